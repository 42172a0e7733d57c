#pragma once
// A chest phantom series and the comparison of a shown slice with dcm2pnm's picture of
// the same file, shared by the viewer scenes' tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace viewerphantom {

/// Columns and rows of every slice.
constexpr int kPhantomSize = 128;

/// The phantom's Hounsfield value at a pixel (column i, row j from the top): air, a body of
/// soft tissue, two lungs and a spine.
int phantomHu(int i, int j);

/// Writes the phantom (stored as Hounsfield + 1024, 12 bits, intercept -1024, window
/// 400 / 40 in the files) as "ph0.dcm".."ph<n-1>.dcm", the same on every slice.
bool writePhantomSeries(const std::string& folder, int slices);

/// An 8-bit binary PGM (as dcm2pnm writes it).
bool readGreyPgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* out);

struct Grey {
  int r, g, b;
};

/// What a comparison of the screen's view box with the reference found.
struct Comparison {
  double scale = 0;        ///< screen pixels per reference pixel, from the body's width
  double centreX = 0;      ///< the body's centre on the screen
  int compared = 0;        ///< pixels away from the phantom's edges
  int differing = 0;       ///< of those, off by more than 8 in a channel
  std::string firstFault;  ///< the first differing pixel, described
};

/// Compares the screen box (x, y, w, h; rows from the bottom) with the reference (rows
/// from the top): the body's box gives scale and place, then every pixel not next to an
/// edge of the phantom is checked against the reference pixel under it. The corner texts
/// and orientation letters along the box's edges are left out.
Comparison compareView(const std::function<Grey(int, int)>& screen, int x, int y, int w, int h,
                       const std::vector<uint8_t>& reference, int rw, int rh);

}  // namespace viewerphantom
