/*
 * Maps stored pixel values to colours in two steps: lookup_ turns a stored value into an index
 * from 0 to 255, and entries_ holds the colour for that index. Window, ramp, rescale and value
 * range shape lookup_, so their setters call changed, which marks the table dirty and rebuilds it
 * at once if immediate_ is set. Colours can be swapped without a rebuild. The label variant
 * replaces the windowing with a plain clamp and fills entries_ with generated hues.
 */
#include "public/imageSDK/viewer/rzClut.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/FileUtils.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

namespace {

constexpr int kMsgWindowText = 9097;

// Red goes in the highest byte and alpha in the lowest. Components are masked, not clamped, so 256
// would become 0.
uint32_t pack(int r, int g, int b, int a) {
  return (static_cast<uint32_t>(r & 255) << 24) | (static_cast<uint32_t>(g & 255) << 16) |
         (static_cast<uint32_t>(b & 255) << 8) | static_cast<uint32_t>(a & 255);
}

std::string number(float v) {
  char text[32];
  // Whole values print without decimals, 400 as "400" and 40.5 as "40.5". The 1e9 limit keeps the
  // cast within the range of int.
  if (v == std::floor(v) && std::fabs(v) < 1e9f)
    std::snprintf(text, sizeof text, "%i", static_cast<int>(v));
  else
    std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

rzClut* rzClut::create() {
  rzClut* clut = new rzClut();
  if (!clut->init()) {
    clut->release();
    return nullptr;
  }
  clut->autorelease();
  return clut;
}

rzClut::rzClut() = default;

bool rzClut::init() {
  if (!rzObject::init()) return false;
  unsigned char grey[768];
  for (int i = 0; i < 256; ++i)
    grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<unsigned char>(i);
  setColors(grey);
  width_ = 256.0f;
  centre_ = 128.0f;
  ramp_ = kRampLinear;
  rangeMin_ = 0;
  rangeMax_ = 255;
  dirty_ = true;
  immediate_ = true;
  buildLookupTable();
  return true;
}

void rzClut::changed() {
  dirty_ = true;
  // Without immediate_ the table stays stale until buildLookupTable is called.
  if (immediate_) buildLookupTable();
}

void rzClut::setValueRange(int pixelType) {
  // Pixel type 0 covers 0 to 255, type 1 covers -32768 to 32767, and other types take 0 to 65535.
  int lo = 0, hi = 65535;
  if (pixelType == 0)
    hi = 255;
  else if (pixelType == 1)
    lo = -32768, hi = 32767;
  if (lo == rangeMin_ && hi == rangeMax_ && !lookup_.empty()) return;
  rangeMin_ = lo;
  rangeMax_ = hi;
  changed();
}

void rzClut::buildLookupTable() {
  if (!dirty_ && !lookup_.empty()) return;
  dirty_ = false;
  // Both ends of the range count, hence the + 1. A stored value sits at value - rangeMin_: with a
  // minimum of -32768, the value -1000 is entry 31768.
  lookup_.resize(static_cast<size_t>(rangeMax_ - rangeMin_) + 1);
  fillLookupTable();
}

int rzClut::windowIndex(double v, double width, double centre, int ramp) {
  // The lower bound on the width prevents a division by zero; a window of width 0 acts as a step
  // at the centre.
  const double w = width > 1e-6 ? width : 1e-6;
  const double lo = centre - w / 2.0, hi = centre + w / 2.0;
  if (ramp == kRampLinear) {
    // Width 400 and centre 40 span -160 to 240, so v = 40 gives 200 / 400 * 255 = 127.5, cut to
    // 127. The limits are tested before the cast, so a far-off value cannot overflow int.
    const double index = (v - lo) / w * 255.0;
    if (index <= 0.0) return 0;
    if (index >= 255.0) return 255;
    return static_cast<int>(index);
  }
  if (v >= hi) return 255;
  if (v <= lo) return 0;
  // Scales the window to 0..9 so that, after adding 1, the logarithm runs from 0 to 1. At the
  // centre log10(5.5) is about 0.74: the log ramp gives 188, and the inverse ramp, measured from
  // the upper end, gives 66.
  const double k = 9.0 / (hi - lo);
  const double index = ramp == kRampLog10 ? std::log10((v - lo) * k + 1.0) * 255.0
                                          : (1.0 - std::log10((hi - v) * k + 1.0)) * 255.0;
  if (index <= 0.0) return 0;
  if (index >= 255.0) return 255;
  return static_cast<int>(index);
}

void rzClut::fillLookupTable() {
  const double w = width_, c = centre_;
  for (size_t i = 0; i < lookup_.size(); ++i) {
    const double stored = rangeMin_ + static_cast<double>(i);
    // The window applies to rescaled values, so each stored value is rescaled first: with slope 1
    // and intercept -1024, stored 1064 is windowed as 40.
    lookup_[i] = static_cast<uint8_t>(windowIndex(stored * slope_ + intercept_, w, c, ramp_));
  }
}

void rzClut::setRescale(float slope, float intercept) {
  // Slope must never be 0, since getStoredWindow divides by it.
  if (slope == 0.0f || !std::isfinite(slope)) slope = 1.0f;
  if (!std::isfinite(intercept)) intercept = 0.0f;
  if (slope == slope_ && intercept == intercept_) return;
  slope_ = slope;
  intercept_ = intercept;
  changed();
}

void rzClut::getStoredWindow(float* width, float* centre) const {
  // Converts the window back to stored units: slope 2 and intercept -1000 turn width 400, centre
  // 40 into width 200, centre 520. The absolute value keeps the width positive for a falling
  // slope.
  if (width) *width = width_ / std::fabs(slope_);
  if (centre) *centre = (centre_ - intercept_) / slope_;
}

void rzClut::setColors(const unsigned char* rgb) {
  if (!rgb) return;
  // The alpha byte carries the entry's own index rather than an opacity from the caller; getColors
  // leaves it out.
  for (int i = 0; i < 256; ++i) entries_[i] = pack(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], i);
}

void rzClut::getColors(unsigned char* rgb) const {
  for (int i = 0; i < 256; ++i) {
    rgb[3 * i] = static_cast<unsigned char>(entries_[i] >> 24);
    rgb[3 * i + 1] = static_cast<unsigned char>(entries_[i] >> 16);
    rgb[3 * i + 2] = static_cast<unsigned char>(entries_[i] >> 8);
  }
}

void rzClut::postWindow() {
  const std::string text = "{\"ww\":\"" + number(width_) + "\",\"wl\":\"" + number(centre_) + "\"}";
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  // A drag changes the window every frame; only the last text matters.
  centre->cancelNotification(this, kMsgWindowText, scope_);
  centre->postStringNotification(this, kMsgWindowText, text, scope_, false);
}

void rzClut::setWindowF(float width, float centre) {
  if (width != width_ || centre != centre_) {
    width_ = width;
    centre_ = centre;
    changed();
  }
  // Sent even when the window did not change, so setting the same values again still refreshes
  // listeners.
  postWindow();
}

void rzClut::setWindow(int width, int centre) {
  // The tolerance preserves a tiny fraction in the current window: 400.005 stays when 400 is set,
  // while 400.5 is replaced.
  if (std::fabs(width - width_) >= 0.01f || std::fabs(centre - centre_) >= 0.01f) {
    width_ = static_cast<float>(width);
    centre_ = static_cast<float>(centre);
    changed();
  }
  postWindow();
}

void rzClut::getWindowF(float* width, float* centre) const {
  if (width) *width = width_;
  if (centre) *centre = centre_;
}

void rzClut::getWindow(int* width, int* centre) const {
  if (width) *width = static_cast<int>(width_);
  if (centre) *centre = static_cast<int>(centre_);
}

void rzClut::setRampMode(int mode) {
  // The range test relies on the ramp constants being consecutive, with linear first and inverse
  // log last.
  if (mode < kRampLinear || mode > kRampInverseLog10 || mode == ramp_) return;
  ramp_ = mode;
  changed();
}

// Returns 768 bytes, red, green and blue for each of 256 entries, allocated with malloc; the
// caller must release them with free. Two names are generated without reading a file. A missing or
// wrongly sized colour array gives null.
unsigned char* rzClut::readClutPlist(const std::string& name) {
  const bool inverse = name == "bwInverse.plist";
  if (inverse || name == "noClut.plist") {
    auto* rgb = static_cast<unsigned char*>(std::malloc(768));
    if (!rgb) return nullptr;
    for (int i = 0; i < 256; ++i)
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] =
          static_cast<unsigned char>(inverse ? 255 - i : i);
    return rgb;
  }
  ge::FileUtils* files = ge::FileUtils::getInstance();
  if (!files || name.empty()) return nullptr;
  const std::string path = files->fullPathForFilename(name);
  if (path.empty()) return nullptr;
  // The arrays pointers below point into this map, so it has to live until the copy is done.
  const ge::ValueMap dict = files->getValueMapFromFile(path);
  const char* keys[3] = {"Red", "Green", "Blue"};
  const ge::ValueVector* arrays[3];
  for (int c = 0; c < 3; ++c) {
    auto it = dict.find(keys[c]);
    if (it == dict.end() || it->second.getType() != ge::Value::Type::VECTOR) return nullptr;
    arrays[c] = &it->second.asValueVector();
    if (arrays[c]->size() != 256) return nullptr;
  }
  auto* rgb = static_cast<unsigned char*>(std::malloc(768));
  if (!rgb) return nullptr;
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) {
      const int v = (*arrays[c])[i].asInt();
      rgb[3 * i + c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return rgb;
}

// ----------------------------------------------------------------------------------------

rzClutForLabel* rzClutForLabel::create() {
  rzClutForLabel* clut = new rzClutForLabel();
  if (!clut->init()) {
    clut->release();
    return nullptr;
  }
  clut->autorelease();
  return clut;
}

rzClutForLabel::rzClutForLabel() = default;

bool rzClutForLabel::init() {
  // The base init writes grey into entries_, so it must run before the label colours are filled
  // in.
  if (!rzClut::init()) return false;
  // Hues a golden angle apart keep neighbouring labels distinct.
  entries_[0] = 0;
  for (int i = 1; i < 256; ++i) {
    // Hue in sixths of the colour circle, from 0 up to but not including 6. Label 1 has h of about
    // 2.29, so green is 1 and blue about 0.29, which packs as (0, 255, 74) with alpha 128. Entry 0
    // stays fully transparent.
    const double h = std::fmod(i * 137.508, 360.0) / 60.0;
    const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
      case 0:
        r = 1, g = x;
        break;
      case 1:
        r = x, g = 1;
        break;
      case 2:
        g = 1, b = x;
        break;
      case 3:
        g = x, b = 1;
        break;
      case 4:
        r = x, b = 1;
        break;
      default:
        r = 1, b = x;
        break;
    }
    entries_[i] =
        pack(static_cast<int>(r * 255), static_cast<int>(g * 255), static_cast<int>(b * 255), 128);
  }
  changed();
  return true;
}

// Overwrites entry 255 with the label's colour, without saving what was there. Labels above 255
// are clamped to that entry by fillLookupTable and so share the colour.
void rzClutForLabel::highlight(int index) { entries_[255] = entries_[index & 255]; }

void rzClutForLabel::fillLookupTable() {
  for (size_t i = 0; i < lookup_.size(); ++i) {
    const long v = rangeMin_ + static_cast<long>(i);
    // Labels are identifiers, so window and rescale play no part: -5 becomes 0, the transparent
    // entry, and 300 becomes 255.
    lookup_[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

}  // namespace rzImageSDK
