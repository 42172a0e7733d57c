#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/math/Mat4.h"

namespace rzImageSDK {

/// Pixel types of slices and volumes.
enum rzPixelType {
  kPixelUInt8 = 0,
  kPixelInt16 = 1,
  kPixelFloat = 2,
  kPixelUInt16 = 3,
  kPixelRGB = 4,
};

/// Modality codes.
enum rzModality {
  kModalityCT = 0,
  kModalityPT = 1,
  kModalityUS = 2,
  kModalityMR = 3,
  kModalityDX = 4,  ///< DR and DX (and CR)
  kModalityNM = 5,
  kModalityXA = 6,
  kModalityOther = 7,
};

/// Photometric codes: 0 colour (or any other), 1 MONOCHROME2, 2 MONOCHROME1.
enum rzPhotometric { kPhotometricColor = 0, kPhotometricMono2 = 1, kPhotometricMono1 = 2 };

/// One slice record: the header of an image (one DICOM file, all its frames) and its
/// pixels. Records belong to their rzImageData.
///
/// Threads: the header is written before loading starts and only read afterwards; the
/// loading threads write the pixels and then set `loaded` (release), so a reader that
/// sees loaded == true (acquire) may read them.
struct rzSlice {
  rzSlice() = default;
  rzSlice(const rzSlice&) = delete;
  rzSlice& operator=(const rzSlice&) = delete;
  ~rzSlice();

  int columns = 0;
  int rows = 0;
  int frames = 1;         ///< frames stored one after the other in `pixels`
  int components = 1;     ///< 3 for RGB
  float spacingX = 1.0f;  ///< millimetres between columns
  float spacingY = 1.0f;  ///< millimetres between rows
  float thickness = 0.0f;
  int pixelType = kPixelInt16;
  int patientPosition = 0;  ///< 0 supine, 1 prone, 2 decubitus right, 3 decubitus left
  int patientEntry = 2;     ///< 0 head first, 1 feet first, 2 not recorded
  /// In scene coordinates (see patientFromScene). Columns: unit row direction, unit
  /// column direction, normal; translation: the centre of the first pixel, millimetres.
  ge::Mat4 matrix;
  bool hasPosition = false;  ///< the file gave Image Position (Patient)
  /// The file gave Image Orientation (Patient); without it the axes are the default
  /// (rows along x, columns along y) and name no patient direction.
  bool hasOrientation = true;
  int modality = kModalityOther;
  int imageKind = kModalityOther;  ///< window/level preset family (the modality code)
  float windowWidth = 0.0f;
  float windowCenter = 0.0f;
  /// The file stores no window: windowWidth and windowCenter span its stored bits until
  /// the reader takes them from the values (valueWindow).
  bool windowMadeUp = false;
  float rescaleSlope = 1.0f;
  float rescaleIntercept = 0.0f;
  int photometric = kPhotometricMono2;
  int instanceNumber = 0;
  std::string name;       ///< full path of the file
  uint64_t fileHash = 0;  ///< rzSlice::hashName(name)
  /// Byte offset of the pixels in the file when it keeps them as stored (uncompressed
  /// little-endian): they are read straight from there. 0: they are decoded.
  uint64_t storedOffset = 0;
  /// Bits stored of 8- and 16-bit samples read as stored that must be masked (and, for
  /// kPixelInt16, sign-extended); 0 for none.
  int storedBits = 0;
  /// kPixelFloat slices hold the file's values after this rescale (the file's own Rescale
  /// Slope and Intercept), so that slices of one series share one scale; rescaleSlope and
  /// rescaleIntercept are then 1 and 0.
  float fileSlope = 1.0f;
  float fileIntercept = 0.0f;

  void* pixels = nullptr;           ///< all frames; null when not allocated
  bool ownsPixels = false;          ///< pixels were allocated for this slice alone
  size_t ownedBytes = 0;            ///< bytes allocated when owned (freed as allocated)
  std::atomic<bool> loaded{false};  ///< pixels hold the decoded image
  std::atomic<bool> failed{false};  ///< decoding was tried and failed

  /// Bytes of one sample: 1 for 8-bit and RGB (per component), 2 for 16-bit, 4 for float.
  static int bytesPerSample(int pixelType);
  /// Bytes of all frames.
  size_t pixelBytes() const;
  /// The hash of a file name as readers and viewers compare it.
  static uint64_t hashName(const std::string& name);
  /// Copies every header field (not the pixels or the flags).
  void copyHeader(const rzSlice& other);
  /// Frees the pixels when owned, forgets them otherwise; loaded becomes false.
  void dropPixels();
};

/// The viewers' scene coordinates are those of the table: for a head-first supine patient
/// x runs to the patient's left, y to the head and z to the front; other body positions
/// turn them as the patient lies (pose 0 supine, 1 prone, 2 decubitus right, 3 decubitus
/// left; entry 0 head first, 1 feet first). As in the orientation letters, an entry that was
/// not recorded (2) reads as head-first supine, other entries as feet first, and a pose out
/// of range as supine.
/// patientFromScene gives DICOM patient coordinates (x left, y posterior, z head);
/// sceneFromPatient is its inverse.
ge::Vec3 patientFromScene(int pose, int entry, const ge::Vec3& p);
ge::Vec3 sceneFromPatient(int pose, int entry, const ge::Vec3& p);

}  // namespace rzImageSDK
