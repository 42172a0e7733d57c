/*
 * Shows one slice of a series, as stored or as a plane cut through the volume, and keeps the
 * camera, cursor point and cross lines in step with it. A change of data, kind, index or point
 * goes to imageActor_, which selects the slice; the code then reads the displayed slice back,
 * brings planeMatrix_, cursorPoint_ and the camera into line and posts the plane to the viewer's
 * own scope. That order matters, since fitting and plane are measured on the slice now displayed.
 * Observed notifications and direct calls meet in command().
 */
#include "public/imageSDK/viewer/rzViewerImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "public/imageSDK/viewer/rzActorCrossLine.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzNodeImage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace rzImageSDK {

namespace {

constexpr int kViPostEdgeLetters = 9095;
constexpr int kViPostProbe = 9096;
constexpr int kViPostViewName = 9099;
constexpr int kViPostPlane = 9113;
constexpr int kViPostRemoved = 9138;
// This id and the two below are not posted here but observed, with the viewer itself as scope.
constexpr int kViVisibleRegion = 9165;
constexpr int kViRoiInProgress = 9125;
constexpr int kViRoiSelection = 9126;

KyUI::KyNotificationCenter* viewerCentre() { return KyUI::KyNotificationCenter::getInstance(); }

// The matrix is stored column by column, so column 3 is m[12] to m[14]. Columns 0 and 1 run along
// the slice's rows and columns, 2 is the normal and 3 the position.
ge::Vec3 planeColumn(const ge::Mat4& m, int c) {
  return ge::Vec3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}

ge::Vec3 crossProduct(const ge::Vec3& a, const ge::Vec3& b) {
  ge::Vec3 out;
  ge::Vec3::cross(a, b, &out);
  return out;
}

float angleOfVectors(const ge::Vec3& a, const ge::Vec3& b) {
  const float la = a.length(), lb = b.length();
  // A vector without length counts as parallel to everything, which avoids a division by zero.
  if (la <= 0.0f || lb <= 0.0f) return 0.0f;
  float c = a.dot(b) / (la * lb);
  // Rounding can push the cosine slightly past 1, where acos would return NaN.
  c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
  return std::acos(c);
}

// Where the line through `origin` along `direction` meets the plane; false when parallel.
bool rayPlaneHit(const ge::Vec3& origin, const ge::Vec3& direction, const ge::Vec3& planePoint,
               const ge::Vec3& normal, ge::Vec3* out) {
  const float d = direction.dot(normal);
  if (std::fabs(d) < 1e-12f) return false;
  // Neither vector needs unit length. From z = 10 along (0, 0, -2) to the plane z = 0, t is -10 /
  // -2 = 5. A negative t is accepted too, so a plane behind the origin is also hit.
  const float t = (planePoint - origin).dot(normal) / d;
  *out = origin + direction * t;
  return true;
}

// Width and height of the drawn slice in millimetres.
ge::Vec2 sliceExtent(const rzSlice& slice) {
  // Whole pixels are counted here, while the centre below spans one pixel less, from the first
  // pixel's centre to the last one's.
  return ge::Vec2(slice.columns * slice.spacingX, slice.rows * slice.spacingY);
}

// The world point at the middle of the drawn slice.
ge::Vec3 sliceCentre(const rzSlice& slice) {
  // Five columns of 2 mm put the middle 4 mm from the first pixel's centre, which is the centre of
  // the third pixel.
  return planeColumn(slice.matrix, 3) +
         planeColumn(slice.matrix, 0) * ((slice.columns - 1) * slice.spacingX / 2.0f) +
         planeColumn(slice.matrix, 1) * ((slice.rows - 1) * slice.spacingY / 2.0f);
}

// 1 axial, 2 sagittal, 3 coronal from the sum of the edge letters' codes, else 0.
int viewKindFromLetters(const std::string labels[4]) {
  // A sum does not depend on which edge carries which letter, so flipped or turned images give the
  // same kind. The three sums are 303, 301 and 314. Only the first letter of an edge counts, so a
  // slightly tilted plane still gets the kind of its main directions.
  int sum = 0;
  for (int k = 0; k < 4; ++k)
    if (!labels[k].empty()) sum += static_cast<unsigned char>(labels[k][0]);
  switch (sum) {
    case 'A' + 'P' + 'L' + 'R': return kViewAxial;
    case 'A' + 'P' + 'S' + 'I': return kViewSagittal;
    case 'S' + 'I' + 'L' + 'R': return kViewCoronal;
    default: return kViewNative;
  }
}

}  // namespace

rzViewerImage* rzViewerImage::create() {
  auto* viewer = new rzViewerImage();
  if (!viewer->init()) {
    // Not yet autoreleased at this point, so it is deleted directly.
    delete viewer;
    return nullptr;
  }
  viewer->autorelease();
  return viewer;
}

rzViewerImage::rzViewerImage() {
  planeMatrix_ = ge::Mat4();
  clearReferences();
}

rzViewerImage::~rzViewerImage() { rzViewerImage::cleanup(); }

// The pointers are set to null without a release, so this is meant for a viewer that holds no
// reference yet, as in the constructor.
void rzViewerImage::clearReferences() {
  rzRenderWindow::clearReferences();
  groupNode_ = nullptr;
  imageActor_ = nullptr;
}

bool rzViewerImage::init() {
  if (!rzRenderWindow::init()) return false;
  panMarginFraction_ = 0.15f;
  // A missing interactor does not make init fail, which is why later uses test the pointer after
  // the cast.
  if (rzInteractorImage* interactor = rzInteractorImage::create()) setInteractor(interactor);
  planeMatrix_.setIdentity();
  cursorPoint_ = ge::Vec3();
  crossLinesEnabled_ = 0;
  showFullDicomInfo_ = KyUI::UILocalConfig::getBoolForKey("sdk_show_dcmFullInfo", false, true);
  overlayDirty_ = false;
  actorsHiddenForResize_ = false;
  // The callback holds a bare pointer to the viewer, so the observers have to be removed before
  // the viewer goes; cleanup does that.
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : {kCmdHideFullInfo, kCmdShowFullInfo})
    viewerCentre()->addObserver(this, nullptr, callback, id, nullptr);
  for (int id : {kViVisibleRegion, kViRoiInProgress, kViRoiSelection})
    viewerCentre()->addObserver(this, this, callback, id, nullptr);
  // With no kind set yet, the first request for the native view is not taken for a repeat and
  // skipped.
  viewKind_ = kViewNone;
  return true;
}

void rzViewerImage::registerMessages() {
  for (int id : {9094, 9086, 9087, 9085, 9091, 9088, 9111, 9093, 9082, 9089, 9083, 9084,
                 9090, 9001, 9002, 9042, 9044, 9043, 9028, 9032, 9033, 9034, 9035, 9134,
                 9022, 9053, 9054, 9055, 9056, 9057, 9058, 9059, 9029, 9046, 9131})
    messageIds_.push_back(id);
}

void rzViewerImage::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  command(id, data, sender);
}

void rzViewerImage::cleanup() {
  rzRenderWindow::cleanup();
  // The destructor runs cleanup again after an explicit call; the null pointer prevents a second
  // release.
  if (imageActor_) {
    imageActor_->release();
    imageActor_ = nullptr;
  }
  viewerCentre()->removeObserver(this);
  notifyRemoved();
}

void rzViewerImage::notifyRemoved() {
  auto* data = new KyUI::KyNotificationData();
  // The viewer may be in its destructor here, so it is not passed as sender: receivers get its
  // object id and key, and the post is immediate.
  data->setObjectId(getObjectID());
  data->setNotificationKey(getNotificationKey(), nullptr);
  viewerCentre()->postNotification(nullptr, kViPostRemoved, data, nullptr, true);
  data->release();
}

// ---- Data ---------------------------------------------------------------------------------

void rzViewerImage::setImageData(rzImageData* data) {
  if (data == imageData_) return;
  rzRenderWindow::setImageData(data);
  // The viewer keeps its own reference to the actor besides the manager's. The old one is given
  // back before the pointer is replaced, and without a manager the viewer goes on with no actor.
  if (imageActor_) imageActor_->release();
  imageActor_ = actorManager_ ? actorManager_->getImageActor() : nullptr;
  if (imageActor_) {
    imageActor_->retain();
    imageActor_->setImageData(data);
  }
  if (!data) {
    loadClut("noClut.plist");
    return;
  }
  // A volume can be cut in any orientation and starts with orientation 0, where reformat places
  // the camera. Loose slices start at index 0 in the native kind, and the camera is placed here.
  if (data->formsVolume()) {
    reformat(-1, 0);
    if (imageActor_)
      if (rzSlice* slice = imageActor_->getDisplayedSliceInfo()) {
        planeFromSlice(*slice);
        postPlane();
      }
  } else {
    viewKind_ = kViewNative;
    if (imageActor_) {
      imageActor_->setSliceIndex(0);
      if (rzSlice* slice = imageActor_->getDisplayedSliceInfo()) {
        planeFromSlice(*slice);
        placeCameraOnSlice(*slice);
        postPlane();
      }
    }
    postViewName("Slice");
  }
  rzSlice* first = data->getSliceCount() > 0 ? data->getSliceInfo(0) : nullptr;
  // PT and NM series and MONOCHROME1 images start with the inverted grey table. The count is
  // tested above because an empty series has no first slice to ask.
  const bool inverse = first && (first->modality == kModalityPT || first->modality == kModalityNM ||
                                 first->photometric == kPhotometricMono1);
  loadClut(inverse ? "bwInverse.plist" : "noClut.plist");
}

void rzViewerImage::setFusionData(rzImageData* data) {
  if (fusionData_ == data) return;
  rzRenderWindow::setFusionData(data);
  if (imageActor_) imageActor_->setFusionData(data);
}

void rzViewerImage::loadClut(const std::string& name) {
  unsigned char* colours = rzClut::readClutPlist(name);
  // If the table cannot be read, the current colours and the scale bar stay as they are.
  if (!colours) return;
  setScaleBarWhite(false);
  if (imageActor_) imageActor_->setClutColors(colours);
  if (name == "bwInverse.plist") {
    rzSlice* first = imageData_ && imageData_->getSliceCount() > 0 ? imageData_->getSliceInfo(0)
                                                                  : nullptr;
    // The inverted table turns the white scale bar on, except for MONOCHROME1 images: a PT series
    // stored as MONOCHROME2 gets it, a MONOCHROME1 radiograph does not.
    if (!(first && first->photometric == kPhotometricMono1)) setScaleBarWhite(true);
  }
  std::free(colours);
}

void rzViewerImage::getClutColors(unsigned char* rgb) const {
  if (imageActor_ && imageActor_->getClut()) imageActor_->getClut()->getColors(rgb);
}

void rzViewerImage::setClutColors(const unsigned char* rgb) {
  if (imageActor_) imageActor_->setClutColors(rgb);
  // The first entry of the table decides: the scale bar is set white just when that entry is pure
  // white.
  setScaleBarWhite(rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255);
}

void rzViewerImage::getWindowLevel(float* width, float* centre) const {
  if (imageActor_) imageActor_->getWindowF(width, centre);
}

void rzViewerImage::setWindowLevel(float width, float centre) {
  if (imageActor_) imageActor_->setWindowF(width, centre);
}

std::string rzViewerImage::getSeriesText() const {
  rzSlice* slice = getSliceInfo();
  return slice ? slice->name : std::string();
}

rzSlice* rzViewerImage::getSliceInfo() const {
  return imageActor_ ? imageActor_->getDisplayedSliceInfo() : nullptr;
}

bool rzViewerImage::hasValidSlice() const { return imageActor_ && imageActor_->hasValidSlice(); }
int rzViewerImage::getSliceIndex() const { return imageActor_ ? imageActor_->getSliceIndex() : 0; }
int rzViewerImage::getSliceCount() const {
  // Without an actor the count is -1, unlike the 0 of the neighbouring getters, so callers can
  // tell it from an empty series.
  return imageActor_ ? imageActor_->getSliceCount() : -1;
}
int rzViewerImage::getSlicesBefore() const {
  return imageActor_ ? imageActor_->getSlicesBefore() : 0;
}
int rzViewerImage::getSlicesAfter() const {
  return imageActor_ ? imageActor_->getSlicesAfter() : 0;
}

void rzViewerImage::setPhase(int phase) {
  if (imageActor_) imageActor_->setPhase(phase);
}

bool rzViewerImage::interactorState() const {
  auto* interactor = dynamic_cast<rzInteractorImage*>(interactor_);
  return interactor && interactor->getCurrentRoi();
}

int rzViewerImage::getEditedROIId() const {
  auto* interactor = dynamic_cast<rzInteractorImage*>(interactor_);
  return interactor ? interactor->getCurrentRoiId() : 0;
}

void rzViewerImage::setCrossLinesEnabled(uint8_t enabled) {
  crossLinesEnabled_ = enabled;
  if (actorManager_) actorManager_->setCrossLinesActive(enabled != 0);
}

bool rzViewerImage::getDisplaySize(ge::Size* size) {
  rzSlice* slice = getSliceInfo();
  if (!slice) return false;
  const float angle = angleOfVectors(planeColumn(slice->matrix, 0), getViewport().right);
  float c, d, b, f;
  // The limits are about 45 and 135 degrees. Within 45 degrees of the screen's horizontal, either
  // way round, the image rows count as the width; otherwise the image lies on its side and rows
  // and columns change places.
  if (angle < 0.785375f || angle > 2.356125f) {
    c = static_cast<float>(slice->rows);
    d = slice->rows * slice->spacingY;
    b = static_cast<float>(slice->columns);
    f = slice->spacingX;
  } else {
    c = static_cast<float>(slice->columns);
    d = slice->columns * slice->spacingX;
    b = static_cast<float>(slice->rows);
    f = slice->spacingY;
  }
  // d is a divisor below. The result keeps the larger pixel count and stretches the other side to
  // the true proportions: 512 columns of 0.5 mm by 256 rows of 1 mm give 512 by 256 / 0.5 = 512, a
  // square.
  if (d < 0.001f) return false;
  *size = c < b ? ge::Size(b, d / f) : ge::Size(f * b * c / d, c);
  return true;
}

// ---- Viewer interface and engine hooks ----------------------------------------------------

void rzViewerImage::setViewKind(int kind) {
  if (kind == viewKind_) return;
  // Indexed by the kind, so the order must follow the values 0 to 4 from native to oblique.
  const int commands[] = {kCmdNative, kCmdAxial, kCmdSagittal, kCmdCoronal, kCmdOblique};
  if (kind >= kViewNative && kind <= kViewOblique) {
    command(commands[kind], nullptr, getGroupNode());
    if (kind != kViewNative) {
      if (actorManager_) actorManager_->releaseOverlayActor();
      // The overlay is not rebuilt here but at the end of the next visit.
      overlayDirty_ = true;
    }
  }
  // Stored last: showAxial and its siblings return early when viewKind_ already matches. It also
  // replaces the kind that reformat worked out from the edge letters.
  viewKind_ = kind;
}

void rzViewerImage::setContentSize(const ge::Size& size) {
  rzRenderWindow::setContentSize(size);
  // Hidden until the next frame is drawn.
  if (imageActor_ && imageActor_->getSliceNode() && imageActor_->getSliceNode()->isVisible()) {
    // Set only if this call hides the node, so that visit does not reveal a slice that was hidden
    // for another reason.
    actorsHiddenForResize_ = true;
    imageActor_->getSliceNode()->setVisible(false);
    if (rzActorROI* rois = getROIActor()) rois->setActorsVisible(false);
  }
}

void rzViewerImage::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                          uint32_t flags) {
  if (!isVisible() || !isVisitableByVisitingCamera()) return;
  rzRenderWindow::visit(renderer, parentTransform, flags);
  // The frame has just been drawn without the slice and its regions; they are shown again from the
  // next one on.
  if (actorsHiddenForResize_) {
    actorsHiddenForResize_ = false;
    if (imageActor_ && imageActor_->getSliceNode()) imageActor_->getSliceNode()->setVisible(true);
    if (rzActorROI* rois = getROIActor()) rois->setActorsVisible(true);
  }
  if (overlayDirty_) {
    // Cleared first, so that a rebuild requested during updateOverlay is kept for the next frame.
    overlayDirty_ = false;
    updateOverlay(true);
    if (imageActor_) imageActor_->postState();
  }
}

bool rzViewerImage::onMouseScroll(float, float, float scrollY) {
  if (!isWheelEnabled() || !isShownOnScreen()) return false;
  // The wheel turned down (towards the user) steps forward. X11 reports that turn as it
  // is, a positive scroll here, where the desktop with natural scrolling reports it
  // reversed.
  if (scrollY > 0.0f) command(kCmdNextSlice, nullptr, this);
  else if (scrollY < 0.0f) command(kCmdPreviousSlice, nullptr, this);
  return true;
}

// ---- Planes ---------------------------------------------------------------------------------

void rzViewerImage::postViewName(const char* name) {
  viewerCentre()->postStringNotification(nullptr, kViPostViewName, name, this, false);
}

void rzViewerImage::dropRoiInProgress() {
  if (auto* interactor = dynamic_cast<rzInteractorImage*>(interactor_)) interactor->dropCurrentRoi();
}

void rzViewerImage::reformat(int index, int orientation) {
  if (!imageActor_ || !imageData_) return;
  imageActor_->setShown(true);
  const bool volume = imageData_->formsVolume();
  // Data that forms no volume has just its stored slices, so orientations other than 0 are
  // refused.
  if (!volume) {
    postViewName("Slice");
    if (orientation != 0) return;
  }
  // A repeat of the displayed plane stops here; going on would drop the region being drawn and
  // refit the camera, losing the user's zoom and pan.
  if (imageActor_->reformatting() && imageActor_->getOrientation() == orientation &&
      imageActor_->getSliceIndex() == index)
    return;
  dropRoiInProgress();
  int dims[3];
  float spacing[3];
  imageData_->getDimensions(dims);
  imageData_->getSpacing(spacing);
  const ge::Mat4 world = imageData_->getMatrix();
  // This has to precede placeCamera, which ends by fitting the view to the slice the actor now
  // displays.
  imageActor_->showPlaneAt(orientation, index);
  placeCamera(dims, spacing, world, orientation);

  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  int pose = 0, entry = 2;
  imageData_->getBodyPosition(&pose, &entry);
  std::string labels[4];
  orientationLabels(planeColumn(slice->matrix, 0), planeColumn(slice->matrix, 1), pose, entry, labels);
  // The kind follows the body directions at the edges, not the orientation number: orientation 0
  // of a series acquired sagittally becomes the sagittal kind. It must be set before
  // setCrossLinesVisible, which shows lines for axial to oblique kinds only.
  viewKind_ = viewKindFromLetters(labels);
  planeFromSlice(*slice);
  if (rzActorCrossLine* lines = getCrossLineActor()) lines->setPlaneIndex(imageActor_->getOrientation());
  setCrossLinesVisible(true);
  postPlane();
  static const char* const names[] = {nullptr, "Axial", "Sagittal", "Coronal"};
  if (viewKind_ >= kViewAxial && viewKind_ <= kViewCoronal) postViewName(names[viewKind_]);
}

void rzViewerImage::showNativeSlice() {
  if (viewKind_ != kViewNative) reformat(-1, 0);
}

void rzViewerImage::showAxial() {
  // Orientation numbers refer to the axes of the stored volume, not of the body, so findViewAxes
  // picks the one for the wanted view.
  if (viewKind_ != kViewAxial && imageActor_) reformat(-1, findViewAxes(0));
}

void rzViewerImage::showSagittal() {
  if (viewKind_ != kViewSagittal && imageActor_) reformat(-1, findViewAxes(1));
}

void rzViewerImage::showCoronal() {
  if (viewKind_ != kViewCoronal && imageActor_) reformat(-1, findViewAxes(2));
}

void rzViewerImage::setSliceIndex(int index, bool keepCursor) {
  if (!imageActor_) {
    rzRenderWindow::setVisible(false);
    return;
  }
  // These values are copied before the index changes, since the actor may reuse the slice object.
  // Afterwards `before` serves only as a test for null.
  rzSlice* before = imageActor_->getDisplayedSliceInfo();
  const ge::Vec3 oldNormal = before ? planeColumn(before->matrix, 2) : ge::Vec3();
  const ge::Vec2 oldExtent = before ? sliceExtent(*before) : ge::Vec2();
  const ge::Vec3 oldCentre = before ? sliceCentre(*before) : ge::Vec3();
  const bool oldPlaced = before && before->hasPosition;
  imageActor_->setSliceIndex(index);
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  // An index without a slice, as in a tile beyond the end of the series, hides the viewer; a later
  // valid index shows it again.
  if (!slice || !imageActor_->hasValidSlice()) {
    rzRenderWindow::setVisible(false);
  } else {
    rzRenderWindow::setVisible(true);
    const ge::Vec3 normal = planeColumn(slice->matrix, 2);
    const bool volume = imageData_ && imageData_->formsVolume();
    const bool parallel = before && angleOfVectors(oldNormal, normal) < 0.0001f;
    // Here the cursor is moved along the normal onto the new slice. In the other branch the camera
    // is placed afresh and the cursor goes to the middle of the slice.
    if ((parallel || volume) && !keepCursor) {
      projectCursorOnto(*slice);
      // A slice of another size is fitted again: at the zoom that fitted the last one it
      // could lie almost wholly outside the window, or fill it from a few pixels. So is one
      // at another place of the plane when either of the two has no position from its file:
      // that place says nothing of the anatomy, and the slice could lie partly outside.
      // Slices placed by their files keep the camera, with the user's zoom and pan.
      const ge::Vec2 extent = sliceExtent(*slice);
      // The tolerance is a thousandth of the old size: 0.2 mm for a slice 200 mm wide.
      const bool sameSize = std::fabs(extent.x - oldExtent.x) <= 1e-3f * std::fabs(oldExtent.x) &&
                            std::fabs(extent.y - oldExtent.y) <= 1e-3f * std::fabs(oldExtent.y);
      bool moved = false;
      if (before && (!oldPlaced || !slice->hasPosition)) {
        const float tolerance = 1e-3f * std::max(std::fabs(oldExtent.x), std::fabs(oldExtent.y));
        ge::Vec3 shift = sliceCentre(*slice) - oldCentre;
        // The part along the normal is the ordinary step between slices and does not count. With
        // the normal along z, a shift of (3, 0, 5) leaves 3 mm, and (0, 0, 5) leaves none.
        shift = shift - normal.getNormalized() * shift.dot(normal.getNormalized());
        moved = shift.length() > tolerance;
      }
      if (!volume && (!sameSize || moved)) placeCameraOnSlice(*slice);
      postPlane();
    } else {
      placeCameraOnSlice(*slice);
      planeFromSlice(*slice);
      postPlane();
    }
  }
  if (viewKind_ == kViewNative) setCrossLinesVisible(false);
}

void rzViewerImage::projectCursorOnto(const rzSlice& slice) {
  const ge::Vec3 origin = planeColumn(slice.matrix, 3);
  const ge::Vec3 n = planeColumn(slice.matrix, 2).getNormalized();
  // A cursor at z = 5 and a slice at z = 8 differ by -3 along the normal, and subtracting that
  // puts the cursor at 8. Its position within the plane does not change.
  cursorPoint_ = cursorPoint_ - n * (cursorPoint_ - origin).dot(n);
  // postPlane sends planeMatrix_ and not cursorPoint_, so the matrix has to follow the cursor.
  setCursorColumn();
}

void rzViewerImage::updatePlaneFromSlice(const rzSlice& slice, ge::Mat4* out) {
  ge::Mat4 shift;
  ge::Mat4::createTranslation((slice.columns - 1) * slice.spacingX / 2.0f,
                              (slice.rows - 1) * slice.spacingY / 2.0f, 0.0f, &shift);
  // The shift stands on the right, so it is taken along the slice's own axes; the other order
  // would move the plane along the world axes.
  ge::Mat4::multiply(slice.matrix, shift, out);
}

void rzViewerImage::planeFromSlice(const rzSlice& slice) {
  updatePlaneFromSlice(slice, &planeMatrix_);
  cursorPoint_ = planeColumn(planeMatrix_, 3);
}

std::string rzViewerImage::planeJson(const ge::Mat4& plane) {
  static const char* const keys[12] = {"nx1", "nx2", "nx3", "ny1", "ny2", "ny3",
                                       "nz1", "nz2", "nz3", "x",   "y",   "z"};
  std::string json;
  // Nine direction values come first, then the position. The bottom row of the matrix is left out.
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r)
      KyUI::UIJson::setJsonFloat(json, keys[3 * c + r], plane.m[4 * c + r]);
  }
  return json;
}

void rzViewerImage::postPlane() {
  auto* data = new KyUI::KyNotificationData();
  data->setString(planeJson(planeMatrix_));
  // A plane posted earlier in the same frame is cancelled before the new post, so the cancel
  // cannot hit the new one. Sender and scope of each cancel match its post, and both posts share
  // one payload.
  viewerCentre()->cancelPostedThisFrame(this, kViPostPlane, this);
  viewerCentre()->postNotification(this, kViPostPlane, data, this, true);
  viewerCentre()->cancelPostedThisFrame(nullptr, kViPostProbe, this);
  viewerCentre()->postNotification(nullptr, kViPostProbe, data, this, true);
  data->release();
}

// ---- Camera ---------------------------------------------------------------------------------

void rzViewerImage::placeCameraOnSlice(const rzSlice& slice) {
  // The slice is treated as a volume one layer deep, which makes its half depth 0 and puts the
  // centre in the slice itself.
  const int dims[3] = {slice.columns, slice.rows, 1};
  const float spacing[3] = {slice.spacingX, slice.spacingY, 0.0f};
  placeCamera(dims, spacing, slice.matrix, 0);
}

void rzViewerImage::placeCamera(const int dims[3], const float spacing[3], const ge::Mat4& m,
                                int orientation) {
  // Half the distance between the outer voxel centres: 11 voxels of 2 mm give 10 mm.
  const float hx = spacing[0] * (dims[0] - 1) / 2.0f;
  const float hy = spacing[1] * (dims[1] - 1) / 2.0f;
  const float hz = spacing[2] * (dims[2] - 1) / 2.0f;
  ge::Vec3 centre;
  m.transformPoint(ge::Vec3(hx, hy, hz), &centre);
  const ge::Vec3 c0 = planeColumn(m, 0), c1 = planeColumn(m, 1), c2 = planeColumn(m, 2);
  // a and b span the displayed plane and n is its normal, used if the letters below give no known
  // pair.
  ge::Vec3 a = c0, b = c1, n = c2;
  if (orientation == 1) {
    a = c2;
    b = c1;
    n = -c0;
  } else if (orientation == 2) {
    a = c2;
    b = c0;
    n = c1;
  }
  // In the order of the labels. The lengths do not fit orientations 1 and 2, but only directions
  // are taken from them, as normal and up are normalised.
  const ge::Vec3 edges[4] = {b * hy, -(a * hx), -(b * hy), a * hx};
  int pose = 0, entry = 2;
  if (imageData_) imageData_->getBodyPosition(&pose, &entry);
  std::string labels[4];
  orientationLabels(a, b, pose, entry, labels);
  // The edge offset from the centre paired with each first letter; later ones win.
  ge::Vec3 letter[128];
  bool has[128] = {};
  for (int k = 0; k < 4; ++k) {
    if (labels[k].empty()) continue;
    // The mask keeps the index within the 128 entries.
    const auto ch = static_cast<unsigned char>(labels[k][0]) & 127;
    letter[ch] = edges[k];
    has[ch] = true;
  }
  ge::Vec3 normal, up;
  // Taking the directions from the body letters shows the patient the same way up however the
  // series is stored. With A = (0, -1, 0) and R = (-1, 0, 0) the normal is (0, 0, -1), and the
  // camera stands on that side.
  if (has['A'] && has['R']) {
    normal = crossProduct(letter['A'], letter['R']);
    up = letter['A'];
  } else if (has['A'] && has['S']) {
    normal = crossProduct(letter['S'], letter['A']);
    up = letter['S'];
  } else if (has['S'] && has['R']) {
    normal = crossProduct(letter['S'], letter['R']);
    up = letter['S'];
  } else {
    // Without a usable pair of letters the image's own axes are used, with its rows running
    // downwards.
    normal = n;
    up = -b;
  }
  normal.normalize();
  up.normalize();
  // One unit away is provisional. fitToView keeps the view direction set here and finds the
  // distance, so it comes last.
  setCameraPosition(centre + normal);
  setCameraLookAt(centre, -up);
  fitToView();
}

void rzViewerImage::fitToView() {
  if (!imageActor_) return;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  const ge::Vec3 x = planeColumn(slice->matrix, 0), y = planeColumn(slice->matrix, 1);
  const ge::Vec3 centre = planeColumn(slice->matrix, 3) +
                          x * ((slice->columns - 1) * slice->spacingX / 2.0f) +
                          y * ((slice->rows - 1) * slice->spacingY / 2.0f);
  // The drawn image reaches half a pixel beyond its edge pixels' centres: a slice of a few
  // pixels fits whole, not by its inner part stretched over the window.
  const ge::Vec3 w = x * (slice->columns * slice->spacingX / 2.0f);
  const ge::Vec3 h = y * (slice->rows * slice->spacingY / 2.0f);
  const std::vector<ge::Vec3> bounds = {centre - w - h, centre + w - h, centre + w + h,
                                        centre - w + h};
  const rzViewport view = getViewport();
  // The camera looks at the slice's centre before anything is measured, so that zoom and distance
  // are worked out for a centred slice.
  setCameraFocus(centre);
  setCameraPosition(centre - view.direction * view.distance);
  rzCamera* camera = getCamera();
  if (!camera->usesPerspective()) setZoom(camera->fitZoom(bounds));
  float distance = camera->fitDistance(bounds);
  if (distance < 10.0f) distance = 10.0f;
  // A slice exactly on the near plane is clipped or not by rounding: keep it beyond.
  float nearPlane = 0.0f, farPlane = 0.0f;
  camera->getNearFar(&nearPlane, &farPlane);
  // Half as far again as the near plane, but no farther than midway to the far one: planes at 100
  // and 1000 give at least 150, planes at 100 and 120 give 110.
  distance = std::max(distance, std::min(nearPlane * 1.5f, (nearPlane + farPlane) / 2));
  setCameraPosition(centre - view.direction * distance);
  // Fitted is scale 1.
  setReferenceLength(camera->usesPerspective() ? camera->getViewport().distance
                                               : camera->getZoom());
}

void rzViewerImage::cameraChanged(bool keepReference) {
  rzRenderWindow::cameraChanged(keepReference);
  if (!imageData_ || !imageData_->hasGeometry() || !imageActor_) return;
  // A window without a real area offers nothing to fit to.
  if (getContentSize().width < 1.0f || getContentSize().height < 1.0f) return;
  // Saved first, because placing the camera ends in fitToView, which overwrites the reference.
  const float reference = referenceLength_;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (imageActor_->reformatting() && imageData_->formsVolume()) {
    int dims[3];
    float spacing[3];
    imageData_->getDimensions(dims);
    imageData_->getSpacing(spacing);
    placeCamera(dims, spacing, imageData_->getMatrix(), imageActor_->getOrientation());
  } else if (slice) {
    placeCameraOnSlice(*slice);
  }
  if (keepReference) {
    // With the old reference back, the scale is still counted from the earlier fit; otherwise the
    // new fit becomes scale 1.
    setReferenceLength(reference);
  } else {
    rzCamera* camera = getCamera();
    setReferenceLength(camera->usesPerspective() ? camera->getViewport().distance
                                                 : camera->getZoom());
  }
}

void rzViewerImage::refresh() {
  rzSlice* slice = getSliceInfo();
  if (!imageData_ || !slice || slice->hasOrientation) {
    rzRenderWindow::refresh();
    return;
  }
  // Letters of the default axes would name directions the image does not have.
  viewerCentre()->postStringNotification(this, kViPostEdgeLetters,
                                         R"({"t":"","r":"","b":"","l":""})", this, true);
}

// ---- Cursor point -------------------------------------------------------------------------

void rzViewerImage::setCursorPoint(const ge::Vec3& point) {
  if (!imageData_ || !imageData_->formsVolume()) return;
  if (!imageActor_) {
    rzRenderWindow::setVisible(false);
    return;
  }
  // Stored before the test for a valid slice, so a point outside the volume is remembered although
  // the viewer is hidden.
  cursorPoint_ = point;
  setCursorColumn();
  imageActor_->setSliceAtPoint(point.x, point.y, point.z);
  if (!imageActor_->hasValidSlice()) {
    rzRenderWindow::setVisible(false);
    return;
  }
  rzRenderWindow::setVisible(true);
  postPlane();
  followCursor();
}

void rzViewerImage::followCursor() {
  const ge::Vec2 s = worldToScreenPoint(cursorPoint_);
  const float width = getContentSize().width, height = getContentSize().height;
  // The cursor is kept out of a border of this share of the window, and the view pans just far
  // enough. In a width of 400 with a share of 0.15 the border is 60: a cursor at 20 gives dx =
  // -40, one at 390 gives 50. The vertical shift has the opposite sign.
  const float mx = width * panMarginFraction_, my = height * panMarginFraction_;
  float dx = 0.0f, dy = 0.0f;
  if (s.x < mx) dx = s.x - mx;
  else if (s.x > width - mx) dx = s.x - (width - mx);
  if (s.y < my) dy = my - s.y;
  else if (s.y > height - my) dy = (height - my) - s.y;
  panByPixels(dx, dy);
}

void rzViewerImage::getCursorPoint(ge::Vec3* point) const {
  if (imageActor_) *point = cursorPoint_;
}

bool rzViewerImage::getCrossPoint(ge::Vec3* point) const {
  if (actorManager_) {
    rzActorCrossLine* lines = actorManager_->getCrossLineActor();
    // Hidden lines mean there is no cross point. If there is no manager or no line actor, the
    // cursor point is still returned.
    if (lines && !lines->getVisible()) return false;
  }
  *point = cursorPoint_;
  return true;
}

bool rzViewerImage::hasFocusInView() {
  const ge::Vec2 s = worldToScreenPoint(cursorPoint_);
  return s.x >= 0.0f && s.x <= getContentSize().width && s.y >= 0.0f &&
         s.y <= getContentSize().height;
}

bool rzViewerImage::pickPoint(const ge::Vec2& windowPoint, ge::Vec3* world) {
  rzSlice* slice = getSliceInfo();
  if (!slice) return false;
  ge::Vec3 origin, direction;
  getPickRay(windowPoint, &origin, &direction);
  // The plane has no bounds here, so a point beside the image also yields a world position.
  return rayPlaneHit(origin, direction, planeColumn(slice->matrix, 3), planeColumn(slice->matrix, 2), world);
}

void rzViewerImage::getSliceSpacing(ge::Vec3* step) {
  if (!imageActor_ || !imageData_ || !imageData_->formsVolume()) return;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  float spacing[3];
  imageData_->getSpacing(spacing);
  const int orientation = imageActor_->getOrientation();
  // The spacing is that of the axis the plane cuts across: with voxels of 0.5, 0.5 and 3 mm,
  // orientation 0 steps by 3 mm and orientation 1 by 0.5 mm. For data that is no volume the step
  // is left untouched.
  const float s = orientation == 1 ? spacing[0] : (orientation == 2 ? spacing[1] : spacing[2]);
  *step = planeColumn(slice->matrix, 2) * s;
}

// ---- Oblique plane, cross lines, cut plane ------------------------------------------------

void rzViewerImage::setObliquePlane(const ge::Mat4& matrix, float spacing) {
  // The oblique kind has to be set first; in other kinds the call has no effect.
  if (viewKind_ != kViewOblique || !imageActor_) return;
  imageActor_->setObliquePlane(matrix);
  obliqueSpacing_ = spacing;
  dropRoiInProgress();
  // Finished regions were drawn on the old plane and go together with the one in progress.
  if (rzActorROI* rois = getROIActor()) rois->removeAllROIs();
  if (rzSlice* slice = imageActor_->getDisplayedSliceInfo()) planeFromSlice(*slice);
}

void rzViewerImage::getObliquePlane(ge::Mat4* matrix, float* spacing) {
  // Both outputs stay untouched in other kinds, so callers check the kind or preset them.
  if (viewKind_ != kViewOblique || !imageActor_) return;
  if (rzSlice* slice = imageActor_->getDisplayedSliceInfo()) *matrix = slice->matrix;
  *spacing = obliqueSpacing_;
}

void rzViewerImage::setCrossLinesVisible(bool visible) {
  if (!actorManager_) return;
  if (rzActorOverlay* overlay = actorManager_->getOverlayActor())
    if (ge::Node* node = overlay->findItem("mousePos")) node->setVisible(visible);
  auto* interactor = dynamic_cast<rzInteractorImage*>(interactor_);
  const int mode = interactor ? interactor->getMode() : 0;
  rzActorCrossLine* lines = actorManager_->getCrossLineActor();
  // In interactor modes 15 to 22 a request to show the lines hides them instead.
  if (visible && !(mode >= 15 && mode <= 22)) {
    // Lines already visible end the call here, so the plane is posted just when they appear.
    // Native slices get no lines.
    if (!imageActor_ || !lines || lines->getVisible() || viewKind_ < kViewAxial ||
        viewKind_ > kViewOblique)
      return;
    lines->setVisible(true);
    lines->setPlaneIndex(imageActor_->getOrientation());
    postPlane();
  } else if (lines) {
    lines->setVisible(false);
  }
}

void rzViewerImage::addCutPlane(const ge::Vec3& point, const ge::Vec3& normal) {
  if (!actorManager_ || !imageActor_) return;
  rzSlice* slice = imageActor_->getDisplayedSliceInfo();
  if (!slice) return;
  const ge::Vec3 origin = planeColumn(slice->matrix, 3);
  const ge::Vec3 x = planeColumn(slice->matrix, 0), y = planeColumn(slice->matrix, 1);
  const ge::Vec3 sliceNormal = planeColumn(slice->matrix, 2);
  const float W = (slice->columns - 1) * slice->spacingX;
  const float H = (slice->rows - 1) * slice->spacingY;
  // Listed round the rectangle, so that each corner and the next one form an edge.
  const ge::Vec3 corners[4] = {origin, origin + x * W, origin + x * W + y * H, origin + y * H};
  // A cut plane parallel to the slice has no line in common with it.
  if (crossProduct(normal, sliceNormal).length() < 0.00001f) return;
  // Each rectangle edge meets the cut plane where the signed distances change sign.
  std::vector<ge::Vec3> hits;
  for (int k = 0; k < 4 && hits.size() < 2; ++k) {
    const ge::Vec3& p = corners[k];
    const ge::Vec3& q = corners[(k + 1) % 4];
    const float dp = (p - point).dot(normal), dq = (q - point).dot(normal);
    // Equal distances mean the edge runs parallel to the cut plane; skipping it also keeps the
    // divisor below from being 0.
    if ((dp > 0.0f && dq > 0.0f) || (dp < 0.0f && dq < 0.0f) || dp == dq) continue;
    // With distances 3 and -1 the hit lies 3 / 4 of the way from p to q.
    const ge::Vec3 hit = p + (q - p) * (dp / (dp - dq));
    // A cut through a corner meets two edges at the same point, which counts once.
    if (hits.empty() || (hit - hits[0]).length() > 1e-4f) hits.push_back(hit);
  }
  // A plane that misses the slice or touches one corner ends here, before the existing cut line is
  // removed.
  if (hits.size() != 2) return;
  rzActorROI* rois = getROIActor();
  if (!rois) return;
  const ge::Vec3 a = hits[0], b = hits[1];
  rois->removeCutPlanes();
  // Both ends are drawn in towards the middle by the same share of the line's length.
  rois->createCutPlane(a - (a - b) * kCutLineShrink, b + (a - b) * kCutLineShrink);
  dropRoiInProgress();
}

}  // namespace rzImageSDK
