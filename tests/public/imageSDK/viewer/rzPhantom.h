#pragma once
// A synthetic CT series written as DICOM files through DCMTK (a test and benchmark tool).
#include <cstdint>
#include <string>
#include <vector>

namespace rzphantom {

struct Series {
  std::string folder;  ///< created when missing
  int columns = 64;
  int rows = 64;
  int slices = 40;
  float pixelSpacing = 0.7f;
  float sliceGap = 1.25f;
  float origin[3] = {-22.0f, -22.0f, -30.0f};
  float rowDir[3] = {1, 0, 0};
  float colDir[3] = {0, 1, 0};
  /// Gantry tilt in degrees: each slice moves along the column direction by
  /// sliceGap x tan(tilt) (a sheared volume).
  float gantryTilt = 0.0f;
  std::string patientPosition = "HFS";  ///< Patient Position (0018,5100)
  int seriesNumber = 1;  ///< also makes the UIDs unique
  uint32_t seed = 301;   ///< shuffles the file names and the instance numbers
  std::string namePrefix = "img";
  std::string modality = "CT";                ///< also picks the storage class (CT, DX)
  std::string photometric = "MONOCHROME2";
  bool storesWindow = true;  ///< Window Center 40 and Width 400 in every file
  enum class Coding { Uncompressed, Rle, JpegLossless };
  Coding coding = Coding::Uncompressed;  ///< how the pixel data is stored
};

/// The stored value of the phantom at column x, row y of slice k (k counted from the
/// lowest position along the normal): air outside an elliptic body, a ramp inside.
int16_t value(const Series& s, int x, int y, int k);

/// Writes the series, one file per slice, in slice order k but under shuffled names and
/// with shuffled instance numbers. Appends the paths (by k) to `files` when given.
bool write(const Series& s, std::vector<std::string>* files = nullptr);

}  // namespace rzphantom
