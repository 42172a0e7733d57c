#pragma once
#include <memory>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kCodestream.h"

namespace j2k {
class J2kArgs;
class J2kParams;
}  // namespace j2k

/// Region-of-interest source of the encoder: a rectangle on the canvas, or a grey
/// mask image (PGM) with a threshold.
class kdu_roi_image {
 public:
  static std::unique_ptr<kdu_roi_image> rectangle(const j2k::Dims& region);
  static std::unique_ptr<kdu_roi_image> mask(const std::string& file, double threshold);

  bool isRectangle() const { return rectangle_; }
  const j2k::Dims& region() const { return region_; }
  const std::string& maskFile() const { return maskFile_; }
  double threshold() const { return threshold_; }

 private:
  bool rectangle_ = true;
  j2k::Dims region_;
  std::string maskFile_;
  double threshold_ = 0.0;
};

// Rate control, visual weights and region of interest of the encode driver.
namespace j2k {

/// Per-layer byte targets from "-rate" (consumed), counting "-slope" values without
/// consuming them; sets "Clayers" in `coding`. `area` is the largest component height
/// times the largest width. False (message written) on a bad value or count.
bool layerByteTargets(J2kArgs& args, J2kParams& coding, double area, std::vector<long>* targets);

/// Per-layer slope thresholds from "-slope" (consumed) for `layers` layers.
bool layerSlopeThresholds(J2kArgs& args, int layers, std::vector<int>* slopes);

/// Sets "Cycc" and the default "Cband_weights" for three compatible components
/// (see the driver); prints a note unless quiet.
void setDefaultVisualWeights(const J2kParams& size, J2kParams& coding, int components, bool quiet);

/// Parses a "-roi" value against the canvas region. False (message written) when bad.
bool parseRoi(const std::string& value, const Dims& canvas, std::unique_ptr<kdu_roi_image>* roi);

}  // namespace j2k
