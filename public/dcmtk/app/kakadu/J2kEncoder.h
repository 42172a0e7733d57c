#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kParams.h"

class kdu_simple_mem_target;

// The encoding half of our JPEG 2000 kit: a code stream made on finalised image-size
// parameters and a memory target, whose tiles accept their components' lines top to
// bottom. The engine underneath is OpenJPEG, which codes the whole image at flush(),
// applying the forward component transform itself.
// One object serves one thread.
namespace j2k {

class J2kTileComponentEncoder;

class J2kEncoder {
 public:
  J2kEncoder();
  ~J2kEncoder();
  J2kEncoder(const J2kEncoder&) = delete;
  J2kEncoder& operator=(const J2kEncoder&) = delete;

  /// Builds the image from `size` (in the orientation of the caller's samples) with
  /// `components` components; the code stream holds it transposed and flipped as asked.
  /// The target must outlive this object. False (message written) on bad parameters.
  bool create(const J2kParams& size, int components, bool transpose, bool vflip, bool hflip,
              kdu_simple_mem_target* target);

  /// Coding parameters ("Creversible", "Qstep", "Clayers", ...), set before flush().
  J2kParams& coding() { return coding_; }

  int numComponents() const;
  int bitDepth(int c) const;
  int subSamplingY(int c) const;  ///< in the orientation of the caller's samples
  bool isReversible(int c) const;
  int tileRows() const;
  int tileCols() const;

  /// Opens tile (row, col) in the orientation of the caller's samples.
  bool openTile(int row, int col, std::vector<J2kTileComponentEncoder>* components);

  /// Codes the image with per-layer byte targets (0 = left to the engine; the last 0
  /// keeps everything) and slope thresholds. False (message written) when the engine
  /// fails or the code stream does not fit the target.
  bool flush(const std::vector<long>& layerBytes, const std::vector<int>& slopes);

  /// Text of the final parameters, for "-record".
  std::string recordText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  J2kParams coding_{J2kParams::Group::Coding};
};

/// Accepts the lines of one component of one tile and stores them in the image.
class J2kTileComponentEncoder {
 public:
  long height() const { return height_; }
  long width() const { return width_; }
  int subSamplingY() const { return subY_; }
  /// Stores the next line (width() level-shifted integers); false when the tile
  /// component is full.
  bool push(const int32_t* line);

 private:
  friend class J2kEncoder;
  int32_t* data_ = nullptr;
  long stride_ = 0;
  long rectY0_ = 0, rectX0_ = 0, rectH_ = 0, rectW_ = 0;  // code-stream geometry
  long height_ = 0, width_ = 0;                          // caller's geometry
  long next_ = 0;
  bool transpose_ = false, vflip_ = false, hflip_ = false;
  int subY_ = 1;
  int32_t offset_ = 0;  // added back to every sample
};

/// Peak signal-to-noise ratio (dB) that stands in for a base quantisation step of
/// `stepInSamples` sample units at precision P: the error of a uniform quantiser,
/// step^2 / 12, against the peak (2^P - 1)^2.
double psnrForStep(double stepInSamples, int precision);

}  // namespace j2k
