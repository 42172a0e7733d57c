#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

/// Ramp of the window lookup between the window's lower and upper value.
enum rzRampMode { kRampLinear = 0, kRampLog10 = 1, kRampInverseLog10 = 2 };

/// A colour table: 256 packed entries (red bits 24-31, green 16-23, blue 8-15, alpha 0-7)
/// and a window lookup table holding one colour index per value of the value range
/// (indexed by value - range minimum).
///
/// With t = (v - lower) / width, lower = centre - width / 2, the index of a value v is
/// linear: t x 255; log10: 255 x log10(1 + 9t); inverse log10: 255 x (1 - log10(1 + 9(1 - t)));
/// truncated and 0 at or below the lower end, 255 at or above the upper end.
///
/// The window is in output units (stored value x slope + intercept, the rescale of the
/// data's first slice); the lookup table and getStoredWindow map it onto stored values.
///
/// Window changes post 9097 (JSON {"ww","wl"}, sender the table, scope its scope node).
/// Main thread only.
class rzClut : public rzObject {
 public:
  /// Grey colours (entry i = (i, i, i) with alpha i), window 256 / 128, unsigned 8-bit
  /// range, linear ramp. Autoreleased; null on failure.
  static rzClut* create();
  bool init() override;

  /// The value range of a pixel type: unsigned 8-bit 0..255, signed 16-bit -32768..32767,
  /// otherwise 0..65535.
  void setValueRange(int pixelType);
  int getRangeMinimum() const { return rangeMin_; }
  int getRangeMaximum() const { return rangeMax_; }
  /// Rebuilds the window lookup table when the window, ramp or range changed.
  void buildLookupTable();
  /// The window lookup table (range size bytes), as last built.
  const uint8_t* getLookupTable() const { return lookup_.data(); }
  /// When set, every change rebuilds the lookup table at once.
  void setImmediateRebuild(bool immediate) { immediate_ = immediate; }
  bool getImmediateRebuild() const { return immediate_; }

  /// 768 RGB bytes: entry i gets that colour and alpha i.
  virtual void setColors(const unsigned char* rgb);
  /// 768 RGB bytes out.
  void getColors(unsigned char* rgb) const;
  uint32_t getEntry(int index) const { return entries_[index & 255]; }
  const uint32_t* getEntries() const { return entries_; }

  void setWindowF(float width, float centre);
  /// Rebuilds when a value changed by 0.01 or more; posts 9097 in any case.
  void setWindow(int width, int centre);
  void getWindowF(float* width, float* centre) const;
  void getWindow(int* width, int* centre) const;

  /// The rescale from stored values to the window's units (slope 0 counts as 1).
  void setRescale(float slope, float intercept);
  float getRescaleSlope() const { return slope_; }
  float getRescaleIntercept() const { return intercept_; }
  /// The window over stored values: width / |slope|, (centre - intercept) / slope.
  void getStoredWindow(float* width, float* centre) const;

  /// rzRampMode; other values are ignored.
  void setRampMode(int mode);
  int getRampMode() const { return ramp_; }

  /// The scope node of the 9097 posts (not retained).
  void setScope(ge::Ref* scope) { scope_ = scope; }

  /// The 768-byte RGB table of a colour-table property list (arrays "Red", "Green" and
  /// "Blue" of 256 integers), found through the search paths; "bwInverse.plist" (255 - i)
  /// and "noClut.plist" (i) are built in. Null when the name cannot be read. The caller
  /// frees the result with std::free.
  static unsigned char* readClutPlist(const std::string& name);

  /// The lookup index of value v for a window and ramp (the rule above).
  static int windowIndex(double v, double width, double centre, int ramp);

 protected:
  rzClut();
  /// Fills the lookup table for the current range; the label table overrides it.
  virtual void fillLookupTable();
  /// Marks the lookup table stale (and rebuilds it at once in immediate mode).
  void changed();

  uint32_t entries_[256];
  std::vector<uint8_t> lookup_;
  int rangeMin_ = 0;
  int rangeMax_ = 255;

 private:
  void postWindow();

  float width_ = 256.0f;
  float centre_ = 128.0f;
  float slope_ = 1.0f;
  float intercept_ = 0.0f;
  int ramp_ = kRampLinear;
  bool dirty_ = true;
  bool immediate_ = true;
  ge::Ref* scope_ = nullptr;
};

/// The colour table of label volumes: label 0 transparent, every other label a
/// semi-transparent colour of its own; values index the colours directly.
class rzClutForLabel : public rzClut {
 public:
  /// Autoreleased; null on failure.
  static rzClutForLabel* create();
  bool init() override;
  /// Entry 255 takes the colour of entry index.
  void highlight(int index);

 protected:
  rzClutForLabel();
  void fillLookupTable() override;
};

}  // namespace rzImageSDK
