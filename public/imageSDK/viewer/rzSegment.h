#pragma once
#include <string>
#include <vector>

namespace rzImageSDK {

class rzImageData;

/// A volume as the segmentation tool takes it.
struct rzVolumeInfo {
  float matrix[16];  ///< world matrix, row-major (row r, column c at 4r + c), last row 0 0 0 1
  void* voxels;      ///< the data's volume buffer (not owned)
  int dimensions[3];
  float spacing[3];
  int voxelType;     ///< 0 unsigned 16-bit, 1 signed 16-bit, 2 float, 3 unsigned 8-bit
  int reserved;
};

/// The segmentation tool's entry points, as the layer above provides them. Points are in
/// the volume's own coordinates. Called on the engine thread.
class rzSegmentTool {
 public:
  virtual ~rzSegmentTool() = default;
  virtual void growRegion(const rzVolumeInfo& source, const rzVolumeInfo& mask,
                          const float seed[3], int flag1, int flag2, float seedValue,
                          float label) = 0;
  /// source may be null.
  virtual void applyBrush(const rzVolumeInfo& mask, const rzVolumeInfo* source,
                          const float point[3], int flag, float operation, float size) = 0;
  virtual void fillPoints(const rzVolumeInfo& data, const float* points, int count,
                          const float point[3], int flag, float value) = 0;
  /// Resets to 0 the mask voxels under the points the tool has stored.
  virtual void erasePoints(const rzVolumeInfo& mask) = 0;
};

/// The bridge from image data to the segmentation tool: describes the volumes, calls the
/// tool, frees the descriptors. The voxels stay the data's and are changed in place. Each
/// entry does nothing when a descriptor it needs cannot be made or no tool is set.
/// One bridge per click, on the stack; engine thread.
class rzSegment {
 public:
  virtual ~rzSegment() = default;

  /// The tool the bridges call (not owned); null: none.
  static void setTool(rzSegmentTool* tool);
  static rzSegmentTool* getTool();

  /// A new descriptor (the caller frees it), or null when the data is null, not a volume,
  /// without volume buffer or of a pixel type the tool does not take (RGB).
  static rzVolumeInfo* makeVolumeInfo(rzImageData* data);

  void growRegion(rzImageData* source, rzImageData* mask, const float seed[3], int flag1,
                  int flag2, float seedValue, float label);
  void applyBrush(rzImageData* mask, rzImageData* source, const float point[3], int flag,
                  float operation, float size);
  void fillPoints(rzImageData* data, const float* points, int count, const float point[3],
                  int flag, float value);
  void erasePoints(rzImageData* mask);
};

/// A tool for tests: records every call with copies of its descriptors and arguments,
/// and changes no voxel.
class rzSegmentRecorder : public rzSegmentTool {
 public:
  struct Call {
    std::string entry;  ///< "growRegion", "applyBrush", "fillPoints", "erasePoints"
    rzVolumeInfo first{};   ///< source (growRegion, fillPoints) or mask
    bool hasSecond = false;
    rzVolumeInfo second{};  ///< mask (growRegion) or source (applyBrush)
    float point[3] = {0, 0, 0};
    std::vector<float> points;
    int flag1 = 0, flag2 = 0;
    float value = 0, label = 0;  ///< seed value / operation / fill value; label / size
  };

  void growRegion(const rzVolumeInfo& source, const rzVolumeInfo& mask, const float seed[3],
                  int flag1, int flag2, float seedValue, float label) override;
  void applyBrush(const rzVolumeInfo& mask, const rzVolumeInfo* source, const float point[3],
                  int flag, float operation, float size) override;
  void fillPoints(const rzVolumeInfo& data, const float* points, int count,
                  const float point[3], int flag, float value) override;
  void erasePoints(const rzVolumeInfo& mask) override;

  std::vector<Call> calls;
};

}  // namespace rzImageSDK
