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
/// The same with another soft-tissue value (lungs, spine and air stay).
int phantomHu(int i, int j, int softTissueHu);

/// Who and what a written phantom series is. The defaults give the chest CT the viewer
/// tests load; other patients, studies, phases (a different soft tissue) and a PET series
/// of the same body change the fields.
struct PhantomSeries {
  std::string patientName = "Phantom^Chest";
  std::string patientID = "PH1";
  std::string studyUID = "1.2.826.0.1.3680043.10.511.7";
  std::string seriesUID = "1.2.826.0.1.3680043.10.511.7.1";
  std::string frameOfReferenceUID = "1.2.826.0.1.3680043.10.511.7.9";
  int seriesNumber = 1;
  int softTissueHu = 40;  ///< the body outside lungs and spine
  /// "PT": a PET series of the same body on a grid half as fine (64 x 64 at 4 mm, stored
  /// activity: body 1000, lungs 200, spine 3000, slope 1, window 1500 / 3000).
  bool pet = false;
};

/// Writes the phantom (stored as Hounsfield + 1024, 12 bits, intercept -1024, window
/// 400 / 40 in the files) as "ph0.dcm".."ph<n-1>.dcm", the same on every slice, 5 mm apart.
bool writePhantomSeries(const std::string& folder, int slices, const PhantomSeries& series = PhantomSeries());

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
