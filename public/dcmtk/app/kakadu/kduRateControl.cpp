/*
 * Turns the encoder's rate, slope, colour-weighting and region-of-interest options into per-layer
 * numbers, coding attributes and a region object. The layer count comes first: layerByteTargets()
 * settles it from "Clayers", the rates and the slopes and stores it in `coding`, while
 * layerSlopeThresholds() takes a count as an argument and fills that many entries. The first
 * therefore only peeks at "-slope" and leaves it for the second to consume. An absent "-rate" or
 * "-slope" is no failure and yields zeros; a bad value writes a message and returns false.
 */
#include "public/dcmtk/app/kakadu/kduRateControl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>

#include "public/dcmtk/app/kakadu/J2kArgs.h"
#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kParams.h"
#include "public/dcmtk/app/kakadu/J2kParse.h"

// Leaves maskFile_ empty and threshold_ at 0; isRectangle() tells a reader which set of fields
// counts.
std::unique_ptr<kdu_roi_image> kdu_roi_image::rectangle(const j2k::Dims& region) {
  std::unique_ptr<kdu_roi_image> r(new kdu_roi_image);
  r->rectangle_ = true;
  r->region_ = region;
  return r;
}

// Keeps only the file's name and does not open it; region_ stays at its default.
std::unique_ptr<kdu_roi_image> kdu_roi_image::mask(const std::string& file, double threshold) {
  std::unique_ptr<kdu_roi_image> r(new kdu_roi_image);
  r->rectangle_ = false;
  r->maskFile_ = file;
  r->threshold_ = threshold;
  return r;
}

namespace j2k {
namespace {

// Commas plus one: "0.5,1,2" gives 3 and an empty string still gives 1. Null, meaning an absent
// option, gives 0.
size_t countList(const char* text) {
  return text ? static_cast<size_t>(std::count(text, text + std::char_traits<char>::length(text), ',')) + 1 : 0;
}

const char* kWeightsC0 = "Cband_weights:C0={0.0901},{0.2758},{0.2758},{0.7018},{0.8378},{0.8378},{1}";
const char* kWeightsC1 =
    "Cband_weights:C1={0.0263},{0.0863},{0.0863},{0.1362},{0.2564},{0.2564},{0.3346},{0.4691},"
    "{0.4691},{0.5444},{0.6523},{0.6523},{0.7078},{0.7797},{0.7797},{1}";
const char* kWeightsC2 =
    "Cband_weights:C2={0.0773},{0.1835},{0.1835},{0.2598},{0.4130},{0.4130},{0.5040},{0.6464},"
    "{0.6464},{0.7220},{0.8254},{0.8254},{0.8769},{0.9424},{0.9424},{1}";

}  // namespace

bool layerByteTargets(J2kArgs& args, J2kParams& coding, double area, std::vector<long>* targets) {
  size_t slopeCount = countList(args.peekValue("-slope"));
  const char* rates = nullptr;
  if (args.find("-rate")) {
    rates = args.advance();
    if (!rates) {
      error("\"-rate\" argument must be followed by a string identifying one or more bit-rates, "
            "separated by commas.");
      return false;
    }
  }
  size_t rateCount = countList(rates);
  int layers = 0;
  coding.getInt("Clayers", -1, 0, &layers);
  // A positive "Clayers" wins; otherwise the longer list decides, so two rates with three slopes
  // make three layers.
  if (layers <= 0) layers = static_cast<int>(std::max(rateCount, slopeCount));
  if (layers <= 0) layers = 1;
  size_t L = static_cast<size_t>(layers);
  // Accepts no rate, one rate, one per layer, or two rates as the ends of a longer run of layers.
  // Three rates for five layers are refused, as nothing says which layers they belong to.
  if (!(rateCount == 0 || rateCount == 1 || rateCount == L || (rateCount == 2 && L >= 2))) {
    error("The relationship between the number of bit-rates specified by the \"-rate\" argument "
          "and the number of quality layers explicitly specified via \"Clayers\" does not "
          "conform to the rules supplied in the description of the \"-rate\" argument.  Use "
          "\"-u\" to print the usage statement.");
    return false;
  }
  coding.set("Clayers=" + std::to_string(layers));
  targets->assign(L, 0);
  bool dash = false;
  std::vector<long> given;
  if (rates) {
    std::vector<std::string> parts = splitList(rates, ',');
    for (size_t j = 0; j < parts.size(); ++j) {
      // Only a leading "-" is special. INT_MAX keeps its place in the list and sorts it to the
      // end, where the last step replaces it with 0.
      if (j == 0 && parts[j] == "-") {
        given.push_back(INT_MAX);
        dash = true;
        continue;
      }
      double r = 0.0;
      // The negated test also refuses NaN, which a plain r <= 0 would let through.
      if (!parseReal(parts[j], &r) || !(r > 0.0)) {
        error("Illegal sub-string encoutered in parameter string supplied to the \"-rate\" "
              "argument.  Rate parameters must be strictly positive real numbers, with multiple "
              "parameters separated by commas only.  Problem encountered at sub-string: \"" +
              parts[j] + "\".");
        return false;
      }
      // Converts bits per sample position to whole bytes: rate 0.5 over an area of 80000 gives 0.5
      // x 0.125 x 80000 = 5000.
      given.push_back(static_cast<long>(std::floor(r * 0.125 * area)));
    }
  }
  // Rates may come in any order; the smallest target goes to the first layer.
  std::sort(given.begin(), given.end());
  for (size_t j = 0; j < given.size(); ++j) (*targets)[j] = given[j];
  // With fewer rates than layers the largest moves to the last layer and its old slot is cleared.
  // For five layers and targets {5000, 20000} the result is 5000, 0, 0, 0, 20000; a single rate
  // lands on the last layer alone.
  if (!given.empty() && given.size() < L) {
    (*targets)[L - 1] = given.back();
    (*targets)[given.size() - 1] = 0;
  }
  // Must follow the move above, which may just have put INT_MAX in the last slot. "-,0.5" over
  // five layers thus ends as 5000, 0, 0, 0, 0 for the same area.
  if (dash) (*targets)[L - 1] = 0;
  return true;
}

bool layerSlopeThresholds(J2kArgs& args, int layers, std::vector<int>* slopes) {
  size_t L = static_cast<size_t>(std::max(layers, 1));
  slopes->assign(L, 0);
  if (!args.find("-slope")) return true;
  const char* value = args.advance();
  if (!value) {
    error("The `-slope' argument must be followed by a comma-separated list of slope values.");
    return false;
  }
  std::vector<int> read;
  for (const std::string& part : splitList(value, ',')) {
    // Values beyond the layer count are dropped before they are parsed, so they are not checked
    // either.
    if (read.size() >= L) break;
    int v = 0;
    if (!parseInt(part, &v) || v < 0 || v > 65535) {
      error("The `-slope' argument must be followed by a comma-separated  list of integer "
            "distortion-length slope values, each of which must be in the range 0 to 65535, "
            "inclusive.");
      return false;
    }
    read.push_back(v);
  }
  if (read.size() > 1) std::sort(read.begin(), read.end(), std::greater<int>());
  // Thresholds run from high to low and the lowest one fills the remaining layers: "100,300" for
  // four layers gives 300, 100, 100, 100.
  for (size_t i = 0; i < L; ++i) (*slopes)[i] = i < read.size() ? read[i] : read.empty() ? 0 : read.back();
  return true;
}

void setDefaultVisualWeights(const J2kParams& size, J2kParams& coding, int components, bool quiet) {
  if (components != 3) return;
  // Starts from the fallback, so an attribute that getInt() does not find compares as its default:
  // precision 0, sampling 1.
  auto intOr = [](const J2kParams& p, const char* name, int c, int field, int fallback) {
    int v = fallback;
    p.getInt(name, c, field, &v);
    return v;
  };
  bool rev0 = false;
  coding.getBool("Creversible", 0, &rev0);
  // Components 1 and 2 must match component 0 in precision, both sampling factors and
  // reversibility. A mismatch returns before "Cycc" is touched.
  for (int c = 1; c < 3; ++c) {
    bool rev = false;
    coding.getBool("Creversible", c, &rev);
    if (intOr(size, "Sprecision", c, 0, 0) != intOr(size, "Sprecision", 0, 0, 0) ||
        intOr(size, "Ssampling", c, 0, 1) != intOr(size, "Ssampling", 0, 0, 1) ||
        intOr(size, "Ssampling", c, 1, 1) != intOr(size, "Ssampling", 0, 1, 1) || rev != rev0)
      return;
  }
  if (!coding.has("Cycc")) coding.set("Cycc=yes");
  bool ycc = false;
  coding.getBool("Cycc", -1, &ycc);
  // The weights are set only with the colour transform on, so an explicit "Cycc=no" rules them
  // out. Weights already given, by level or by band, for the whole image or for one component, are
  // kept.
  if (!ycc || coding.has("Clev_weights") || coding.has("Cband_weights") ||
      coding.has("Cband_weights", 0) || coding.has("Cband_weights", 1) || coding.has("Cband_weights", 2))
    return;
  coding.set(kWeightsC0);
  coding.set(kWeightsC1);
  coding.set(kWeightsC2);
  if (!quiet)
    note("Note:\n\tColour images are rate-controlled with visual (contrast sensitivity) "
         "weights; use \"-no_weights\" to minimise the plain mean squared error instead.");
}

bool parseRoi(const std::string& value, const Dims& canvas, std::unique_ptr<kdu_roi_image>* roi) {
  if (!value.empty() && value[0] == '{') {
    double t, l, h, w;
    if (!parseRectangle(value, &t, &l, &h, &w)) {
      error("The `-roi' argument requires a set of coordinates of the form, "
            "\"{<top>,<left>},{<height>,<width>}\", where all quantities must be real numbers "
            "in the range 0 to 1.");
      return false;
    }
    // The fractions are relative to the canvas, whose origin need not be 0. Top and left round
    // down, height and width round up: top 0.25 and height 0.5 of 101 rows give an offset of 25
    // and a height of 51.
    Dims r = canvas;
    r.y0 += static_cast<long>(std::floor(t * canvas.height));
    r.x0 += static_cast<long>(std::floor(l * canvas.width));
    r.height = static_cast<long>(std::ceil(h * canvas.height));
    r.width = static_cast<long>(std::ceil(w * canvas.width));
    *roi = kdu_roi_image::rectangle(r);
    return true;
  }
  // The first comma ends the file name, and everything after it must parse as the threshold. A
  // leading comma, meaning an empty name, is refused.
  size_t comma = value.find(',');
  double threshold = -1.0;
  if (comma == std::string::npos || comma == 0 || !parseReal(value.substr(comma + 1), &threshold) ||
      threshold < 0.0 || threshold >= 1.0) {
    error("The `-roi' argument must be followed by either the four coordinates of a rectangular "
          "foreground region or the name of a grey-image file and a threshold (no less than 0 "
          "and strictly less than 1), separated by a comma.");
    return false;
  }
  std::string file = value.substr(0, comma);
  // Opened only to report an unreadable file at once; the region object carries the name, not the
  // handle.
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    error("Unable to open the region-of-interest image, \"" + file + "\".");
    return false;
  }
  std::fclose(f);
  *roi = kdu_roi_image::mask(file, threshold);
  return true;
}

}  // namespace j2k
