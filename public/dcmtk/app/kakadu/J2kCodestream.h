#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class kdu_simple_mem_source;

// The decoding half of our JPEG 2000 kit: a code stream read from a memory source,
// with the input restrictions and appearance changes the decode driver asks for, and
// tiles whose components deliver their lines top to bottom. The engine underneath is
// OpenJPEG; it decodes the restricted image once, when the first tile is opened, and
// applies the inverse component transform itself.
// One object serves one thread.
namespace j2k {

enum class ParseMode { Fast, Fussy, Resilient, ResilientSop };

/// A rectangle on the canvas or in a component, vertical values first.
struct Dims {
  long y0 = 0, x0 = 0, height = 0, width = 0;
};

class J2kTileComponent;

class J2kCodestream {
 public:
  J2kCodestream();
  ~J2kCodestream();
  J2kCodestream(const J2kCodestream&) = delete;
  J2kCodestream& operator=(const J2kCodestream&) = delete;

  /// Reads the main header from the source; false (message written) when it cannot.
  /// The source must outlive this object.
  bool create(kdu_simple_mem_source* source);
  void setParseMode(ParseMode mode) { mode_ = mode; }
  void setTimingStats(int repetitions) { timingRepetitions_ = repetitions; }
  /// Reads at most `bytes` bytes of the code stream (re-reads the main header).
  bool setMaxBytes(size_t bytes);
  /// The parameters met while decoding are written to `record` (not owned).
  void setRecord(FILE* record) { record_ = record; }

  /// Image region of the canvas (origin and size), from the SIZ marker.
  Dims canvasRegion() const;
  /// Largest component height and width of the full image.
  void largestComponentDims(long* height, long* width) const;
  int codestreamComponents() const;

  /// firstComponent: components skipped; maxComponents 0 = all; discardLevels: highest
  /// resolution levels dropped; maxLayers 0 = all; region null = whole image.
  void applyInputRestrictions(int firstComponent, int maxComponents, int discardLevels,
                              int maxLayers, const Dims* region);
  void changeAppearance(bool transpose, bool vflip, bool hflip);

  /// After restrictions and appearance; component indices count from the first kept.
  int numComponents() const;
  Dims componentDims(int c) const;
  int bitDepth(int c) const;
  bool isSigned(int c) const;
  /// Vertical and horizontal sub-sampling of a component, in appearance geometry.
  int subSamplingY(int c) const;
  int subSamplingX(int c) const;
  bool isReversible(int c) const;

  /// Range of valid tiles in appearance geometry: tiles that meet the region.
  int tileRows() const;
  int tileCols() const;

  /// Decodes (once) and opens the tile at (row, col) of the valid range.
  /// Fills one entry per component; false (message written) on a decoding error.
  bool openTile(int row, int col, std::vector<J2kTileComponent>* components);

  /// Dumps the header parameters as text to the record stream, if any.
  void writeRecord();

 private:
  struct Impl;
  bool decodeOnce();
  bool openEngine();
  void closeEngine();
  void computeGeometry();

  std::unique_ptr<Impl> impl_;
  kdu_simple_mem_source* source_ = nullptr;
  ParseMode mode_ = ParseMode::Fast;
  int timingRepetitions_ = 0;
  FILE* record_ = nullptr;
};

/// Lines of one component of one tile, in appearance geometry, top to bottom, as
/// integers in the level-shifted range (unsigned components have 2^(P-1) subtracted).
class J2kTileComponent {
 public:
  long height() const { return height_; }
  long width() const { return width_; }
  bool reversible() const { return reversible_; }
  int subSamplingY() const { return subY_; }
  int bitDepth() const { return bitDepth_; }
  /// Fills `line` (width() values) with the next line; false when none is left.
  bool pull(int32_t* line);

 private:
  friend class J2kCodestream;
  const int32_t* data_ = nullptr;  // decoded component samples, row stride stride_
  long stride_ = 0;
  long rectY0_ = 0, rectX0_ = 0;   // tile rectangle inside the decoded component
  long rectH_ = 0, rectW_ = 0;     // in code-stream geometry
  long height_ = 0, width_ = 0;    // in appearance geometry
  long next_ = 0;
  bool transpose_ = false, vflip_ = false, hflip_ = false;
  bool reversible_ = true;
  int subY_ = 1;
  int bitDepth_ = 8;
  int32_t offset_ = 0;  // subtracted from every sample
};

}  // namespace j2k
