#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "public/imageSDK/viewer/rzActorObject.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class rzClut;
class rzImageData;
class rzImagePlane;
class rzImageReslice2D;
class rzImageSlice;
class rzNodeImage;
struct rzSlice;

/// Shows one plane of image data in a render window: a native or orthogonal plane chosen by
/// orientation and slice index (reformatting, through rzImagePlane) or an arbitrary plane
/// given as a matrix (oblique, through rzImageReslice2D), then rzImageSlice, then a slice
/// node (the shader node when its program builds). Keeps slice index and count, slab,
/// window and the slice-location text, and posts 9098, 9103, 9104, 9127 and 9128 scoped to
/// its window.
///
/// Main thread only.
class rzActorImage : public rzActorObject, public KyUI::KyNotificationKey {
 public:
  /// Autoreleased; null when init fails.
  static rzActorImage* create();
  ~rzActorImage() override;

  bool init() override;
  void clear() override;
  void setRenderWindow(rzRenderWindowBase* window) override;
  void setShown(bool shown) override;

  /// Retains the data; back to orientation 0, middle slice, the data's default window.
  virtual void setImageData(rzImageData* data);
  rzImageData* getImageData() const { return data_; }
  void setPhase(int phase);

  /// 0 the data's own slices, 1 across the first axis, 2 across the second.
  void usePlaneOrientation(int orientation);
  /// A negative index shows the middle slice.
  void showPlaneAt(int orientation, int index);
  /// Picks the orthogonal orientation along the plane's normal, then the slice at its origin.
  void setPlane(const ge::Mat4& matrix);
  void setSliceAtPoint(float x, float y, float z);
  void setSliceIndex(int index);
  void nextSlice(int n) {
    if (reformatting_) setSliceIndex(index_ + n);
  }
  void previousSlice(int n) {
    if (reformatting_) setSliceIndex(index_ - n);
  }
  void showMiddleSlice();
  int getSliceIndex() const { return index_; }
  int getOrientation() const { return orientation_; }
  bool reformatting() const { return reformatting_; }
  /// The plane filter's count while reformatting with data, else -1.
  int getSliceCount() const;
  bool hasValidSlice() const;
  int getSlicesAfter() const;
  int getSlicesBefore() const;

  /// The plane in world millimetres (columns: x axis, y axis, normal, origin).
  void setObliquePlane(const ge::Mat4& matrix);
  void setObliquePlaneFromAxes(const ge::Vec3& origin, const ge::Vec3& x, const ge::Vec3& y,
                               const ge::Vec3& normal);
  float getObliqueStep() const { return obliqueStep_; }
  void setObliqueStep(float step) { obliqueStep_ = step; }

  void setSlabThickness(float thickness);
  void addSlabThickness(float delta) { setSlabThickness(slabThickness_ + delta); }
  float getSlabThickness() const { return slabThickness_; }
  void setSlabMode(int mode);
  int getSlabMode() const { return slabMode_; }

  void setWindowF(float width, float centre);
  void getWindowF(float* width, float* centre) const;
  void setWindow(int width, int centre);
  void getWindow(int* width, int* centre) const;
  /// The window drag: steps by pixel type, PET windows keep starting at 0.
  void adjustWindow(float dx, float dy);
  void setClutColors(const unsigned char* rgb);
  /// 768 bytes: red, green and blue of the 256 entries.
  void getClutColors(unsigned char* rgb) const;
  void setRampMode(int mode);

  /// Record 0 of what is shown after a full update, or null.
  rzSlice* getDisplayedSlice();
  /// Record 0 of the plane or reslice output after an information update, or null.
  rzSlice* getDisplayedSliceInfo();
  /// With a label colour table: its entry 255 takes the colour of entry index.
  virtual void setLabelHighlight(int index);
  /// The shown plane's matrix (columns: row direction, column direction, normal, the first
  /// pixel's centre); the identity without data.
  ge::Mat4 getSliceMatrix();
  /// The matrix's four columns; false without data.
  bool getSliceGeometry(ge::Vec3* origin, ge::Vec3* xAxis, ge::Vec3* yAxis, ge::Vec3* normal);
  /// The world point halfway between the first and the last pixel's centres; zero without
  /// data.
  ge::Vec3 getSliceCenter();
  /// The centres of the first pixel, the last of the first row, the last pixel and the first
  /// of the last row; false without data.
  bool getSliceCorners(ge::Vec3 corners[4]);
  /// The slice node's current frame; 0 without node.
  int getNodeFrame() const;
  const std::string& getLocationText() const { return location_; }
  rzNodeImage* getSliceNode() const { return node_; }
  rzClut* getClut() const { return clut_; }
  /// Patient coordinates (x left, y posterior, z head) of a point by the record's pose and
  /// entry.
  static void mapAxes(const rzSlice& slice, ge::Vec3* point);
  /// The location text of a slice: a letter and millimetres, empty for oblique slices.
  static std::string locationText(const rzSlice& slice);

  /// Statistics of the shown slice's pixels in a region, in the series' output units (the
  /// stored values after its rescale: Hounsfield units for CT), as its window is.
  struct RegionStats {
    int count = 0;
    double minimum = 0, maximum = 0, total = 0, average = 0, deviation = 0;
    double area = 0, width = 0, height = 0;  // square centimetres, centimetres
  };
  /// The stored value of the shown pixel nearest to a world point; false without data,
  /// outside the slice or on colour pixels.
  bool getPixelValue(const ge::Vec3& world, double* value);
  /// Pixels (k, i) with (k sx - c.x)^2 + (i sy - c.y)^2 <= r^2, c the centre's slice
  /// position, r the distance from the centre to the rim point.
  bool measureCircle(const ge::Vec3& centre, const ge::Vec3& rim, RegionStats* stats);
  /// Pixels inside the polygon of world vertices by the even-odd rule.
  bool measurePolygon(const std::vector<ge::Vec3>& vertices, RegionStats* stats);
  /// The answers shown next to point, circle and polygon ROIs; values in output units, the
  /// point's position in patient coordinates.
  std::string pointText(const ge::Vec3& world);
  static std::string regionText(const RegionStats& stats);
  /// Answers a point, circle or polygon ROI copy of 9129 with its text (9129, immediate,
  /// the request's raw pointer and int); nothing without a shown slice with pixels.
  void answerMeasurement(KyUI::KyNotificationData* request);

  /// postJson posts nothing from then on.
  void disablePosting() { posting_ = false; }

  /// Layers of the fusion actor: drawn with opacity (fusion) or label colours without
  /// interpolation (label); they post nothing.
  void makeFusionLayer();
  void makeLabelLayer();
  bool isLayer() const { return fusionLayer_ || labelLayer_; }
  /// Replaces a shader slice node by a processor one (layers blend RGBA textures).
  void convertToProcessorNode();
  /// The shown plane changed (the slice matrix, or the oblique plane); empty here.
  virtual void onPlaneChanged(const ge::Mat4&) {}
  virtual void onLabelPlaneChanged(const ge::Mat4&) {}
  void postState();

  /// A label volume (by object id) changed; nothing here (the fusion actor cuts it again).
  virtual void onLabelDataChanged(int) {}
  /// The 9132, 9154 and 9156 handling (layers ignore everything).
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  /// Cuts the rectangle of four world corners (the visible part of the shown slice) out of
  /// every slice of the current orientation on a worker thread, each piece posted as 9166
  /// (owned data: an rzSlice; string: the export's time stamp; int: slices still to come;
  /// the actor's notification key). The settings are taken now. False when nothing starts:
  /// not reformatting, no shown slice, or the corners miss the slice.
  bool exportRegion(const ge::Vec3& p0, const ge::Vec3& p1, const ge::Vec3& p2,
                    const ge::Vec3& p3);
  /// The pixel box (x0, y0, x1, y1) of the corners on a slice, clamped to it; false when
  /// it is empty.
  static bool regionBox(const rzSlice& slice, const ge::Vec3 corners[4], int box[4]);
  /// Rows y0..y1, columns x0..x1 of the source's first frame in a new record (owning its
  /// pixels, loaded), placed where they lie in the source; null without memory.
  static rzSlice* cropSlice(const rzSlice& source, const int box[4]);

 protected:
  rzActorImage() = default;
  void postJson(int id, const std::string& json, bool immediate);
  rzImageData* currentPhase() const;
  float spacingAlong(int axis) const;
  /// The shown record with pixels, not a colour one; null otherwise.
  rzSlice* measuredSlice();
  /// A stored value in the series' output units (its first slice's rescale, as the colour
  /// table takes it).
  double outputValue(double stored) const;
  /// Scans the box (pixel units) and gathers the statistics, in output units, of the
  /// pixels `inside` accepts.
  void scan(const rzSlice& slice, double u0, double u1, double v0, double v1,
            const std::function<bool(int, int)>& inside, RegionStats* stats) const;

  rzImageData* data_ = nullptr;
  rzNodeImage* node_ = nullptr;
  rzClut* clut_ = nullptr;
  rzImagePlane* plane_ = nullptr;
  rzImageReslice2D* reslice_ = nullptr;
  rzImageSlice* slice_ = nullptr;
  bool reformatting_ = true;
  int orientation_ = 0;
  int index_ = 0;
  float slabThickness_ = 1.0f;
  int slabMode_ = 2;
  float obliqueStep_ = 0.0f;
  std::string location_;
  bool posting_ = true;
  bool fusionLayer_ = false;
  bool labelLayer_ = false;
};

}  // namespace rzImageSDK
