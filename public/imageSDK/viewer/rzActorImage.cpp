/*
 * Shows one slice of an image series and answers measurements on it. Pixels run from the current
 * phase of data_ through plane_ (slices along the volume's axes) or reslice_ (any plane) into
 * slice_, and node_ draws them with the window and colours of clut_. reformatting_ tells which
 * source is connected; usePlaneOrientation and setObliquePlane switch it and take the input from
 * the other. A shown slice is announced by messages and handed to the plane hooks, which a
 * subclass uses to make its layers follow. Actors turned into fusion or label layers use the same
 * path without those announcements.
 */
#include "public/imageSDK/viewer/rzActorImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "public/imageSDK/viewer/rzImageSlice.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzROIData.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

const char* const kPlaceholder = "imageSDK/spriteExample.png";

// Every value as a quoted string: {"index":"5","count":"120"}.
std::string json(std::initializer_list<std::pair<const char*, std::string>> values) {
  std::string text;
  for (const auto& v : values) KyUI::UIJson::setJsonValue(text, v.first, v.second, true);
  return text;
}

// Nulls the pointer after the release, so clear can run again from the destructor.
template <typename T>
void dropRef(T*& object) {
  if (object) object->release();
  object = nullptr;
}

// 0, 1 or 2: the patient axis a direction mostly runs along.
int dominantAxis(const ge::Vec3& v) {
  // The sign does not matter and a tie goes to the earlier axis: (0.2, -0.9, 0.1) gives 1, (1, 1,
  // 0) gives 0.
  const float a[3] = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
  return a[0] >= a[1] && a[0] >= a[2] ? 0 : (a[1] >= a[2] ? 1 : 2);
}

}  // namespace

rzActorImage* rzActorImage::create() {
  rzActorImage* actor = new rzActorImage();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorImage::~rzActorImage() { rzActorImage::clear(); }

bool rzActorImage::init() {
  if (!rzActorObject::init()) return false;
  rzNodeImage* node = nullptr;
  // The shader node is preferred; the plain node takes over when the program cannot be compiled or
  // the node cannot be made.
  if (rzNodeImageByShader::canCompileProgram()) node = rzNodeImageByShader::create();
  if (!node) node = rzNodeImage::create();
  clut_ = rzClut::create();
  plane_ = rzImagePlane::create();
  reslice_ = rzImageReslice2D::create();
  slice_ = rzImageSlice::create();
  if (!node || !clut_ || !plane_ || !reslice_ || !slice_) return false;
  node->retain();
  node_ = node;
  node_->setTexture(kPlaceholder);  // until the first slice
  clut_->retain();
  plane_->retain();
  reslice_->retain();
  slice_->retain();
  addActorNode(node_);
  node_->setClut(clut_);
  data_ = nullptr;
  index_ = 0;
  obliqueStep_ = 0.0f;
  slabThickness_ = 1.0f;
  slabMode_ = kSlabMean;
  orientation_ = 0;
  // Starts on the axis-aligned source, matching reformatting_.
  slice_->setInputData(plane_->getOutput());
  reformatting_ = true;
  node_->setSliceSource(slice_);
  posting_ = true;
  auto handler = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  // The scope is the actor itself, the same pointer setSliceIndex gives to prioritizeFile.
  centre()->addObserver(this, this, handler, kMsgPriorityFileLoaded, nullptr);
  return true;
}

void rzActorImage::clear() {
  rzActorObject::clear();
  dropRef(slice_);
  dropRef(node_);
  dropRef(data_);
  dropRef(reslice_);
  dropRef(plane_);
  dropRef(clut_);
}

void rzActorImage::setRenderWindow(rzRenderWindowBase* window) {
  rzActorObject::setRenderWindow(window);
  // A layer neither posts nor listens: its window changes must not reach the window's
  // window/level text, nor its node the window's cine commands.
  if (isLayer()) return;
  if (clut_) clut_->setScope(window_);
  // Removes just this one message, because the observer that init registered for loaded files must
  // survive a window change.
  centre()->removeObserverForMessage(kMsgMeasurement, this);
  if (window_) {
    centre()->addObserver(
        this, window_,
        [this](ge::Ref*, int, KyUI::KyNotificationData* data) { answerMeasurement(data); },
        kMsgMeasurement, nullptr);
    auto handler = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
      onNotification(sender, id, data);
    };
    // These two are registered without a scope; onNotification picks out its own by user data or
    // object id.
    centre()->addObserver(this, nullptr, handler, kMsgLoadProgress, nullptr);
    centre()->addObserver(this, nullptr, handler, kMsgLabelDataChanged, nullptr);
  }
  if (node_) node_->setRenderWindow(window_);
}

// Handles a measurement request of the window. Point, circle and polygon are answered; other
// shapes, or a slice that cannot be measured, get no answer.
void rzActorImage::answerMeasurement(KyUI::KyNotificationData* request) {
  auto* roi = request ? dynamic_cast<ROIData*>(request->getObject()) : nullptr;
  if (!roi || !measuredSlice()) return;
  std::string text;
  RegionStats stats;
  switch (roi->getType()) {
    case kROIPoint:
      text = pointText(roi->getPosition(0));
      break;
    case kROICircle:
      if (!measureCircle(roi->getPosition(0), roi->getPosition(1), &stats)) return;
      text = regionText(stats);
      break;
    case kROIPolygon:
      if (!measurePolygon(static_cast<ROIPolygon*>(roi)->getPoints(), &stats)) return;
      text = regionText(stats);
      break;
    default:
      return;
  }
  // Data and integer are copied back so that the asker can match the answer to its request.
  auto* answer = new KyUI::KyNotificationData();
  answer->setData(request->getData());
  answer->setIntValue(request->getIntValue());
  answer->setString(text);
  // The answer uses the request's message id and window, so it arrives at this handler too; no ROI
  // is set on it, and the cast at the top drops it.
  centre()->postNotification(this, kMsgMeasurement, answer, window_, true);
  answer->release();
}

void rzActorImage::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (isLayer() || !data) return;
  switch (messageId) {
    case kMsgLabelDataChanged:
      onLabelDataChanged(data->getObjectId());
      break;
    case kMsgPriorityFileLoaded: {
      // The file asked for in setSliceIndex arrived: draw the slice if it is still missing.
      if (!reformatting_ || !currentPhase()) break;
      rzImageData* out = plane_->getOutput();
      rzSlice* shown = out && out->getSliceCount() > 0 ? out->getSlice(0) : nullptr;
      // In orientation 0 the index names one stored slice. A slice in another orientation crosses
      // all of them, so the first one stands for it, as in setSliceIndex.
      rzSlice* info = currentPhase()->getSliceInfo(orientation_ == 0 ? index_ : 0);
      if (!shown || shown->loaded.load(std::memory_order_acquire) || !info) break;
      // The data pointer carries a hash of the file name, not an address.
      if (reinterpret_cast<uintptr_t>(data->getData()) !=
          static_cast<uintptr_t>(rzSlice::hashName(info->name)))
        break;
      // No setting of the filter has changed, so it has to be marked by hand to run again.
      plane_->markModified();
      node_->requestUpdate();
      break;
    }
    case kMsgLoadProgress:
      // Progress of other series is ignored; that of this one is passed on to the window.
      if (data_ && window_ &&
          reinterpret_cast<uintptr_t>(data->getData()) ==
              static_cast<uintptr_t>(data_->getUserData()))
        centre()->postNotification(this, kMsgLoadingText, data, window_, true);
      break;
    default:
      break;
  }
}

void rzActorImage::setShown(bool shown) {
  rzActorObject::setShown(shown);
  if (node_) node_->setVisible(shown);
}

rzImageData* rzActorImage::currentPhase() const {
  return data_ ? data_->getPhase(data_->getCurrentPhase()) : nullptr;
}

// Connects a new series and shows its middle slice along the stored direction. The same pointer
// again changes nothing, and null leaves the filters without input.
void rzActorImage::setImageData(rzImageData* data) {
  if (data == data_) return;
  // Retained before the old data is released, in case the old data holds the last reference to the
  // new.
  if (data) data->retain();
  dropRef(data_);
  data_ = data;
  // Both sources let go of the old phase before either gets a new one.
  plane_->setPhaseInput(nullptr);
  reslice_->setPhaseInput(nullptr);
  if (!data_) return;
  reformatting_ = true;
  slice_->setInputData(plane_->getOutput());
  plane_->setPhaseInput(currentPhase());
  if (rzSlice* first = data_->getSliceInfo(0)) {
    // The stored window is in output units; the pixels stay as stored.
    clut_->setRescale(first->rescaleSlope, first->rescaleIntercept);
    clut_->setWindowF(first->windowWidth, first->windowCenter);
  }
  node_->markWindowDirty();
  index_ = 0;
  // A negative index means the middle: 120 slices give index 60.
  showPlaneAt(0, -1);
  // Posted here as well because usePlaneOrientation stays silent when the orientation was 0
  // already. The number sent is the orientation plus one.
  postJson(kMsgOrientation, json({{"orient", "1"}}), true);
  if (data_->formsVolume()) {
    float spacing[3];
    data_->getSpacing(spacing);
    // The finest spacing: 0.7 by 0.7 by 5 gives 0.7.
    obliqueStep_ = std::min({spacing[0], spacing[1], spacing[2]});
  } else {
    obliqueStep_ = 0.625f;
  }
}

// Ignores a phase outside the range. Just the connected source gets the new phase; the other
// receives the current one when it is switched in.
void rzActorImage::setPhase(int phase) {
  if (!data_ || phase < 0 || phase >= data_->getPhaseCount()) return;
  data_->setCurrentPhase(phase);
  if (reformatting_) {
    plane_->setPhaseInput(currentPhase());
    plane_->markModified();
  } else {
    reslice_->setPhaseInput(currentPhase());
    reslice_->markModified();
  }
  slice_->markModified();
  node_->requestUpdate();
}

// Returns 1 when the images form no volume. The axis must be 0, 1 or 2, as it indexes the array
// directly.
float rzActorImage::spacingAlong(int axis) const {
  if (!data_ || !data_->formsVolume()) return 1.0f;
  float spacing[3];
  data_->getSpacing(spacing);
  return spacing[axis];
}

// Selects the axis-aligned source and its cutting direction. On an unchanged orientation no slice
// is chosen, so showPlaneAt and setPlane set the index afterwards.
void rzActorImage::usePlaneOrientation(int orientation) {
  if (orientation < 0 || orientation > 2) return;
  if (!reformatting_) {
    plane_->setPhaseInput(currentPhase());
    reslice_->setPhaseInput(nullptr);
    slice_->setInputData(plane_->getOutput());
    // The slab setters reach the connected source alone, so values changed during oblique viewing
    // are copied over now.
    plane_->setSlabMode(slabMode_);
    plane_->setSlabThickness(slabThickness_);
    reformatting_ = true;
  }
  // Orientation 0 steps along volume axis 2, orientation 1 along axis 0 and orientation 2 along
  // axis 1.
  const int axis = orientation == 0 ? 2 : orientation - 1;
  if (orientation == orientation_) {
    if (orientation == 0) setSlabThickness(spacingAlong(axis));
    return;
  }
  plane_->setOrientation(orientation);
  orientation_ = orientation;
  postJson(kMsgOrientation, json({{"orient", std::to_string(orientation + 1)}}), true);
  const int count = plane_->getSliceCount();
  // 51 slices give index 25. With no slices the index ends up negative, and setSliceIndex then
  // hides the actor.
  int index = count < 0 ? 0 : count / 2;
  if (index >= count) index = count - 1;
  setSliceIndex(index);
  // A new orientation drops the former slab and returns to the thickness of one slice step.
  setSlabThickness(spacingAlong(axis));
}

void rzActorImage::showPlaneAt(int orientation, int index) {
  if (!data_) return;
  usePlaneOrientation(orientation);
  if (index < 0) index = std::max(0, plane_->getSliceCount() / 2);
  setSliceIndex(index);
}

// Chooses the orientation whose direction matches the matrix's normal, then the slice through its
// origin. If no axis matches, the orientation stays and only the slice changes.
void rzActorImage::setPlane(const ge::Mat4& matrix) {
  if (!data_) return;
  const ge::Vec3 normal(matrix.m + 8), origin(matrix.m + 12);
  if (data_->formsVolume()) {
    const ge::Mat4& m = data_->getMatrix();
    const int orientations[3] = {1, 2, 0};  // along x, y, z
    for (int a = 0; a < 3; ++a) {
      // A cosine above 0.999 allows about 2.5 degrees of tilt, and the absolute value accepts a
      // reversed normal.
      if (std::fabs(normal.getNormalized().dot(ge::Vec3(m.m + 4 * a).getNormalized())) > 0.999f) {
        usePlaneOrientation(orientations[a]);
        break;
      }
    }
  }
  setSliceAtPoint(origin.x, origin.y, origin.z);
}

void rzActorImage::setSliceAtPoint(float x, float y, float z) {
  // An oblique plane has no index, so the call does nothing then.
  if (reformatting_ && data_) setSliceIndex(plane_->indexAtPoint(x, y, z));
}

int rzActorImage::getSliceCount() const {
  return data_ && reformatting_ ? plane_->getSliceCount() : -1;
}

// An oblique plane counts as valid; it cannot run off the end of the stack.
bool rzActorImage::hasValidSlice() const {
  return !reformatting_ || (index_ >= 0 && index_ < getSliceCount());
}

int rzActorImage::getSlicesAfter() const {
  if (!reformatting_) return 0;
  const int count = getSliceCount();
  // Index 10 of 50 leaves 39 after it, and getSlicesBefore gives 10.
  return index_ >= count - 1 ? 0 : count - index_ - 1;
}

int rzActorImage::getSlicesBefore() const { return reformatting_ ? std::max(index_, 0) : 0; }

void rzActorImage::showMiddleSlice() {
  if (data_ && reformatting_) setSliceIndex(getSliceCount() / 2);
}

// Shows one slice of the axis-aligned source, asks for its file if it is missing, and informs the
// window and the layers. Does nothing while an oblique plane is shown.
void rzActorImage::setSliceIndex(int index) {
  if (!data_) {
    setShown(false);
    return;
  }
  if (!reformatting_) return;
  // Stored even when out of range, so that hasValidSlice reports the miss while the actor is
  // hidden.
  index_ = index;
  const int count = plane_->getSliceCount();
  if (index < 0 || index >= count) {
    setShown(false);
    return;
  }
  plane_->setSliceIndex(index);
  slice_->markModified();  // the slice filter does not see every change of its input
  setShown(true);
  if (rzImageData* out = plane_->getOutput()) {
    rzSlice* shown = out->getSlice(0);
    if (shown && !shown->loaded.load(std::memory_order_acquire)) {
      // Ask the source reader to load this slice's files first; 9154 says it arrived.
      rzFilterObject* source = plane_->getInput();
      while (source && source->getInput()) source = source->getInput();
      if (rzBinReader* reader = dynamic_cast<rzBinReader*>(source)) {
        // A synchronous reader has no queue in which a file could be moved forward.
        if (reader->asynchronous() && currentPhase()) {
          if (rzSlice* info = currentPhase()->getSliceInfo(orientation_ == 0 ? index : 0))
            reader->prioritizeFile(this, info->name);
        }
      }
    }
    if (shown) {
      location_ = locationText(*shown);
      if (!isLayer()) {
        centre()->postStringNotification(this, kMsgSliceLocation, location_, window_, true);
        // The hooks get the matrix of the slice really shown, so the layers are cut there even if
        // the requested plane lay between two slices. A layer skips them.
        onPlaneChanged(shown->matrix);
        onLabelPlaneChanged(shown->matrix);
      }
    }
  }
  node_->requestUpdate();
  // Messages count from 1: index 0 of 120 is sent as "1" of "120". This one is queued, the next is
  // sent immediately.
  postJson(kMsgSliceIndex,
           json({{"index", std::to_string(index + 1)}, {"count", std::to_string(count)}}), false);
  postJson(kMsgSliceShown, json({{"index", std::to_string(index + 1)}}), true);
}

// Cuts the volume along any world plane. The first call after axis-aligned viewing switches the
// source; later calls just move the plane.
void rzActorImage::setObliquePlane(const ge::Mat4& matrix) {
  if (!data_) return;
  setShown(true);
  if (reformatting_) {
    plane_->setPhaseInput(nullptr);
    reslice_->setPhaseInput(currentPhase());
    slice_->setInputData(reslice_->getOutput());
    // Brings over slab settings made while the other source was connected.
    reslice_->setSlabMode(slabMode_);
    reslice_->setSlabThickness(slabThickness_);
    reformatting_ = false;
    // Index -1 with count 0 tells listeners that there is no slice number; the orientation is sent
    // as 100.
    postJson(kMsgSliceIndex, json({{"index", "-1"}, {"count", "0"}}), false);
    postJson(kMsgSliceShown,
             json({{"index", window_ ? std::to_string(window_->getObjectID()) : "-1"}}), true);
    postJson(kMsgOrientation, json({{"orient", "100"}}), true);
  }
  // The filter takes axes relative to the data, so the world matrix is multiplied by the inverse
  // of the data's own. A plane equal to the data matrix gives the identity.
  reslice_->setResliceAxes(data_->getMatrix().getInversed() * matrix);
  slice_->markModified();
  node_->requestUpdate();
  if (!isLayer()) {
    onPlaneChanged(matrix);
    onLabelPlaneChanged(matrix);
  }
}

void rzActorImage::setObliquePlaneFromAxes(const ge::Vec3& origin, const ge::Vec3& x,
                                           const ge::Vec3& y, const ge::Vec3& normal) {
  setObliquePlane(ge::Mat4(x, y, normal, origin));
}

void rzActorImage::setSlabThickness(float thickness) {
  slabThickness_ = thickness;
  if (reformatting_)
    plane_->setSlabThickness(thickness);
  else
    reslice_->setSlabThickness(thickness);
  slice_->markModified();
  node_->requestUpdate();
  if (!isLayer()) centre()->postFloatNotification(this, kMsgSlabThickness, thickness, window_, true);
}

// Without data, or with the mode already set, nothing is stored. The other source learns the mode
// when it is switched in.
void rzActorImage::setSlabMode(int mode) {
  if (!data_ || mode == slabMode_) return;
  slabMode_ = mode;
  if (reformatting_)
    plane_->setSlabMode(mode);
  else
    reslice_->setSlabMode(mode);
  slice_->markModified();
  node_->requestUpdate();
}

void rzActorImage::setWindowF(float width, float centreValue) {
  clut_->setWindowF(width, centreValue);
  // The node is told separately, since the change is made in the colour table and not in the node.
  node_->markWindowDirty();
}

void rzActorImage::getWindowF(float* width, float* centreValue) const {
  clut_->getWindowF(width, centreValue);
}

void rzActorImage::setWindow(int width, int centreValue) {
  clut_->setWindow(width, centreValue);
  node_->markWindowDirty();
}

void rzActorImage::getWindow(int* width, int* centreValue) const {
  clut_->getWindow(width, centreValue);
}

// Turns a drag into a window change, with steps sized by the pixel type: a dx of 3 on 16-bit data
// widens the window by 30.
void rzActorImage::adjustWindow(float dx, float dy) {
  const rzSlice* first = data_ ? data_->getSliceInfo(0) : nullptr;
  const int type = first ? first->pixelType : kPixelUInt8;
  const float step = type == kPixelInt16 || type == kPixelUInt16 ? 10.0f
                     : type == kPixelFloat                       ? 200.0f
                                                                 : 1.0f;
  dx *= step;
  dy *= step;
  int width = 0, centreValue = 0;
  clut_->getWindow(&width, &centreValue);
  float w, c;
  // A PET window that starts near zero keeps its lower edge at zero, so dx is ignored. Width 1000
  // and centre 500 with a scaled dy of 10 become centre 510 and width 1020, a range of 0 to 1020.
  if (first && first->modality == kModalityPT && centreValue - 0.5f * width <= 1.0f) {
    c = std::max(2.0f, centreValue + dy);
    w = 2.0f * c;
  } else {
    // The width never falls below 2, however far the drag goes.
    w = std::max(2.0f, width + dx);
    c = centreValue + dy;
  }
  setWindowF(w, c);
}

void rzActorImage::setClutColors(const unsigned char* rgb) {
  clut_->setColors(rgb);
  node_->markColorsDirty();
}

void rzActorImage::getClutColors(unsigned char* rgb) const { clut_->getColors(rgb); }

void rzActorImage::setRampMode(int mode) {
  if (!clut_ || clut_->getRampMode() == mode) return;
  clut_->setRampMode(mode);
  node_->markColorsDirty();
}

rzSlice* rzActorImage::getDisplayedSlice() {
  if (!data_) return nullptr;
  // This is the output of the last filter, the one the node draws from. getDisplayedSliceInfo asks
  // the connected source instead.
  rzImageData* out = slice_->getOutput();
  return out && out->getSliceCount() > 0 ? out->getSlice(0) : nullptr;
}

rzSlice* rzActorImage::getDisplayedSliceInfo() {
  if (!data_) return nullptr;
  rzImageFilter* source = reformatting_ ? static_cast<rzImageFilter*>(plane_) : reslice_;
  rzImageData* out = source->getOutput();
  return out && out->getSliceCount() > 0 ? out->getSliceInfo(0) : nullptr;
}

// Gives the identity when no slice is shown, so a caller that must tell the difference should use
// getSliceGeometry.
ge::Mat4 rzActorImage::getSliceMatrix() {
  rzSlice* info = getDisplayedSliceInfo();
  return info ? info->matrix : ge::Mat4::IDENTITY;
}

bool rzActorImage::getSliceGeometry(ge::Vec3* origin, ge::Vec3* xAxis, ge::Vec3* yAxis,
                                    ge::Vec3* normal) {
  rzSlice* info = getDisplayedSliceInfo();
  if (!info) return false;
  const float* m = info->matrix.m;
  if (xAxis) *xAxis = ge::Vec3(m[0], m[1], m[2]);
  if (yAxis) *yAxis = ge::Vec3(m[4], m[5], m[6]);
  if (normal) *normal = ge::Vec3(m[8], m[9], m[10]);
  if (origin) *origin = ge::Vec3(m[12], m[13], m[14]);
  return true;
}

ge::Vec3 rzActorImage::getSliceCenter() {
  rzSlice* info = getDisplayedSliceInfo();
  if (!info) return ge::Vec3(0, 0, 0);
  ge::Vec3 centre;
  // Measured between the centres of the first and last pixels, hence columns - 1: 512 columns of
  // 0.5 have their middle at 127.75.
  info->matrix.transformPoint(ge::Vec3((info->columns - 1) * info->spacingX / 2,
                                       (info->rows - 1) * info->spacingY / 2, 0),
                              &centre);
  return centre;
}

bool rzActorImage::getSliceCorners(ge::Vec3 corners[4]) {
  rzSlice* info = getDisplayedSliceInfo();
  if (!info) return false;
  const float x = (info->columns - 1) * info->spacingX, y = (info->rows - 1) * info->spacingY;
  // Runs around the slice from the first pixel; the points are the centres of the corner pixels,
  // not their outer edges.
  const ge::Vec3 local[4] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}};
  for (int i = 0; i < 4; ++i) info->matrix.transformPoint(local[i], &corners[i]);
  return true;
}

int rzActorImage::getNodeFrame() const { return node_ ? node_->getCurrentFrame() : 0; }

void rzActorImage::setLabelHighlight(int index) {
  // Takes effect on a label layer alone, as other actors hold a plain colour table and the cast
  // gives null.
  if (auto* label = dynamic_cast<rzClutForLabel*>(clut_)) label->highlight(index);
}

void rzActorImage::mapAxes(const rzSlice& slice, ge::Vec3* p) {
  *p = patientFromScene(slice.patientPosition, slice.patientEntry, *p);
}

// Names the slice position along the patient axis that neither rows nor columns follow, such as
// "I:35.3" for -35.26 along the head axis.
std::string rzActorImage::locationText(const rzSlice& slice) {
  ge::Vec3 row(slice.matrix.m), column(slice.matrix.m + 4), origin(slice.matrix.m + 12);
  mapAxes(slice, &row);
  mapAxes(slice, &column);
  mapAxes(slice, &origin);
  const int a = dominantAxis(row), b = dominantAxis(column);
  // On a steep oblique slice both directions can favour the same axis; no third axis follows from
  // that, so the text stays empty.
  if (a == b) return "";
  // The axis numbers add up to 3, so rows along 0 and columns along 1 leave 2.
  const int across = 3 - a - b;  // the axis the slice position runs along
  // Positive first: x left, y posterior, z head. A position of 0 is printed without sign,
  // with the second letter.
  static const char kLetters[3][2] = {{'L', 'R'}, {'P', 'A'}, {'S', 'I'}};
  const float value = across == 0 ? origin.x : across == 1 ? origin.y : origin.z;
  char text[32];
  std::snprintf(text, sizeof text, "%c:%.1f", kLetters[across][value > 0 ? 0 : 1],
                value > 0 ? value : (value == 0.0f ? 0.0f : -value));
  return text;
}

// The slice that measurements may read, or null while its pixels are missing or still loading.
// Colour slices are refused too, because storedValue would read them as floats.
rzSlice* rzActorImage::measuredSlice() {
  rzSlice* s = getDisplayedSlice();
  if (!s || !s->pixels || !s->loaded.load(std::memory_order_acquire) || s->pixelType == kPixelRGB)
    return nullptr;
  return s;
}

namespace {

double storedValue(const rzSlice& s, size_t i) {
  switch (s.pixelType) {
    case kPixelUInt8:
      return static_cast<const uint8_t*>(s.pixels)[i];
    case kPixelInt16:
      return static_cast<const int16_t*>(s.pixels)[i];
    case kPixelUInt16:
      return static_cast<const uint16_t*>(s.pixels)[i];
    default:
      return static_cast<const float*>(s.pixels)[i];
  }
}

// Slice millimetres (x, y) of a world point.
ge::Vec2 local(const rzSlice& s, const ge::Vec3& world) {
  ge::Vec3 p;
  s.matrix.getInversed().transformPoint(world, &p);
  // Dropping the third coordinate projects the point onto the slice along its normal.
  return ge::Vec2(p.x, p.y);
}

}  // namespace

// Reads the stored value under a world point, before rescaling; false outside the slice.
bool rzActorImage::getPixelValue(const ge::Vec3& world, double* value) {
  rzSlice* s = measuredSlice();
  if (!s) return false;
  const ge::Vec2 p = local(*s, world);
  // Pixel centres lie at whole multiples of the spacing, so half a pixel is added before cutting
  // off the fraction: 1.3 at spacing 0.5 gives 3.1, column 3.
  const double u = p.x / s->spacingX + 0.5, v = p.y / s->spacingY + 0.5;
  // Tested before the conversion, which cuts towards zero and would turn -0.3 into a valid column
  // 0.
  if (u < 0 || v < 0) return false;
  const int k = static_cast<int>(u), i = static_cast<int>(v);
  if (k >= s->columns || i >= s->rows) return false;
  *value = storedValue(*s, static_cast<size_t>(i) * s->columns + k);
  return true;
}

double rzActorImage::outputValue(double stored) const {
  const rzSlice* first = data_ ? data_->getSliceInfo(0) : nullptr;
  // With slope 1 and intercept -1024 a stored 1100 becomes 76. The first slice's factors serve the
  // whole series.
  return first ? stored * first->rescaleSlope + first->rescaleIntercept : stored;
}

// Gathers the rescaled values of the pixels that `inside` accepts within a box given in pixel
// units, clipped to the image. If none is accepted, only count is written.
void rzActorImage::scan(const rzSlice& s, double u0, double u1, double v0, double v1,
                        const std::function<bool(int, int)>& inside, RegionStats* stats) const {
  std::vector<double> values;
  for (int i = std::max(0, static_cast<int>(v0)); i <= v1 && i < s.rows; ++i)
    for (int k = std::max(0, static_cast<int>(u0)); k <= u1 && k < s.columns; ++k)
      if (inside(k, i))
        values.push_back(outputValue(storedValue(s, static_cast<size_t>(i) * s.columns + k)));
  stats->count = static_cast<int>(values.size());
  if (values.empty()) return;
  // From the first value: a region whose values all lie beyond a fixed start still reports
  // its own extremes.
  stats->minimum = stats->maximum = values[0];
  double total = 0;
  for (double v : values) {
    stats->minimum = std::min(stats->minimum, v);
    stats->maximum = std::max(stats->maximum, v);
    total += v;
  }
  stats->total = total;
  stats->average = total / values.size();
  double squares = 0;
  for (double v : values) squares += (v - stats->average) * (v - stats->average);
  // Divides by n - 1, or by 1 for a single value: 2, 4 and 6 have squares summing to 8, so the
  // deviation is 2.
  stats->deviation = std::sqrt(squares / (values.size() < 2 ? values.size() : values.size() - 1));
}

bool rzActorImage::measureCircle(const ge::Vec3& centre, const ge::Vec3& rim, RegionStats* stats) {
  rzSlice* s = measuredSlice();
  if (!s) return false;
  *stats = RegionStats();
  const ge::Vec2 c = local(*s, centre);
  const double r = (rim - centre).length();
  // Area and size come from the radius, not from counted pixels, and are turned from millimetres
  // into centimetres: a radius of 10 gives 3.14 and a width of 2.
  stats->area = 3.1415926 * r * r * 0.01;
  stats->width = stats->height = 2 * r * 0.1;
  const double sx = s->spacingX, sy = s->spacingY;
  scan(
      *s, (c.x - r) / sx + 0.5, (c.x + r) / sx + 0.5, (c.y - r) / sy + 0.5, (c.y + r) / sy + 0.5,
      [&](int k, int i) {
        const double dx = k * sx - c.x, dy = i * sy - c.y;
        // A pixel belongs to the circle when its centre does, rim included.
        return dx * dx + dy * dy <= r * r;
      },
      stats);
  return true;
}

bool rzActorImage::measurePolygon(const std::vector<ge::Vec3>& vertices, RegionStats* stats) {
  rzSlice* s = measuredSlice();
  if (!s) return false;
  *stats = RegionStats();
  // Without vertices the result is a success with default statistics; the code below needs at
  // least one.
  if (vertices.empty()) return true;
  std::vector<ge::Vec2> mm, px;
  for (const ge::Vec3& v : vertices) mm.push_back(local(*s, v));
  double x0 = mm[0].x, x1 = x0, y0 = mm[0].y, y1 = y0, twice = 0;
  for (size_t j = 0; j < mm.size(); ++j) {
    // The vertex before j; for j = 0 it wraps to the last, which closes the polygon.
    const ge::Vec2& a = mm[(j + mm.size() - 1) % mm.size()];
    const ge::Vec2& b = mm[j];
    // Cross products of neighbouring vertices add up to twice the signed area. A square of 10 mm
    // gives 200 and so 1 square centimetre, in either winding direction.
    twice += a.x * b.y - a.y * b.x;
    x0 = std::min<double>(x0, b.x), x1 = std::max<double>(x1, b.x);
    y0 = std::min<double>(y0, b.y), y1 = std::max<double>(y1, b.y);
  }
  stats->area = std::fabs(twice) / 2 * 0.01;
  stats->width = (x1 - x0) * 0.1;
  stats->height = (y1 - y0) * 0.1;
  const double sx = s->spacingX, sy = s->spacingY;
  for (const ge::Vec2& p : mm) px.emplace_back(p.x / sx + 0.5, p.y / sy + 0.5);
  scan(
      *s, x0 / sx + 0.5, x1 / sx + 0.5, y0 / sy + 0.5, y1 / sy + 0.5,
      [&px](int k, int i) {
        // The pixel's centre, (k + 0.5, i + 0.5) in these units, as for the circle.
        const double x = k + 0.5, y = i + 0.5;
        bool in = false;
        for (size_t l = 0, j = px.size() - 1; l < px.size(); j = l++) {
          const ge::Vec2 &a = px[l], &b = px[j];
          // Each edge crossed to the right of the pixel centre flips the answer. The half-open
          // tests count a vertex shared by two edges once, and they exclude level edges, so the
          // division never meets zero.
          if (((y >= a.y && y < b.y) || (y < a.y && y >= b.y)) &&
              x < (y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
            in = !in;
        }
        return in;
      },
      stats);
  return true;
}

std::string rzActorImage::pointText(const ge::Vec3& world) {
  double value = 0;
  if (!getPixelValue(world, &value)) return "Unknown";
  // The position the user reads is the patient's (as Image Position gives it), not the
  // scene's, whose axes are the table's.
  ge::Vec3 patient = world;
  // measuredSlice cannot be null here, because getPixelValue has just succeeded on the same slice.
  mapAxes(*measuredSlice(), &patient);
  return "Value:" + KyUI::formatFloat(2, outputValue(value)) +
         "\nx=" + KyUI::formatFloat(2, patient.x) + ",y=" + KyUI::formatFloat(2, patient.y) +
         ",z=" + KyUI::formatFloat(2, patient.z);
}

std::string rzActorImage::regionText(const RegionStats& s) {
  return "Area:" + KyUI::formatFloat(2, s.area) + ",W:" + KyUI::formatFloat(2, s.width) +
         " H:" + KyUI::formatFloat(2, s.height) +
         " Unit:cm\nAvg:" + KyUI::formatFloat(2, s.average) +
         ",StdDev:" + KyUI::formatFloat(2, s.deviation) +
         ",Total:" + KyUI::formatFloat(2, s.total) + "\nMin:" + KyUI::formatFloat(2, s.minimum) +
         ",Max:" + KyUI::formatFloat(2, s.maximum);
}

void rzActorImage::postJson(int id, const std::string& text, bool immediate) {
  if (!posting_ || isLayer()) return;
  // Withdraws a pending message of the same kind first, so fast scrolling does not pile up
  // outdated ones.
  centre()->cancelNotification(this, id, window_);
  centre()->postStringNotification(this, id, text, window_, immediate);
}

void rzActorImage::makeFusionLayer() {
  fusionLayer_ = true;
  // Removes the observers registered by init as well; a layer takes its planes from the actor that
  // owns it.
  centre()->removeObserver(this);
  node_->setUseAlpha(true);
}

void rzActorImage::makeLabelLayer() {
  labelLayer_ = true;
  centre()->removeObserver(this);
  rzClut* labels = rzClutForLabel::create();
  // If the label table cannot be made, the layer keeps its present colours.
  if (labels) {
    labels->retain();
    dropRef(clut_);
    clut_ = labels;
    node_->setClut(clut_);
  }
  node_->setUseAlpha(true);
  // Label values are identifiers: interpolating between 2 and 4 would produce 3, a different
  // label.
  reslice_->setInterpolation(rzInterpolation::Nearest);
}

// Swaps the shader node for a plain one that takes over its alpha, colours, source, window and
// visibility. Does nothing if the node is plain already, and keeps the old node if no new one can
// be made.
void rzActorImage::convertToProcessorNode() {
  if (!node_ || !node_->usesShader()) return;
  rzNodeImage* node = rzNodeImage::create();
  if (!node) return;
  node->retain();
  node->setTexture(kPlaceholder);
  node->setUseAlpha(node_->getUseAlpha());
  node->setClut(clut_);
  node->setSliceSource(slice_);
  node->setRenderWindow(window_);
  node->setVisible(node_->isVisible());
  removeActorNode(node_);
  node_->release();
  node_ = node;
  addActorNode(node_);
  node_->requestUpdate();
}

// Sends the slab thickness, location and window values again without changing them.
void rzActorImage::postState() {
  if (!data_ || isLayer()) return;
  centre()->postFloatNotification(this, kMsgSlabThickness, slabThickness_, window_, true);
  centre()->postStringNotification(this, kMsgSliceLocation, location_, window_, true);
  float w = 0, c = 0;
  clut_->getWindowF(&w, &c);
  const rzSlice* first = data_->getSliceInfo(0);
  char ww[32], wl[32];
  // Float data shows one decimal; other types are cut to whole numbers, so 39.9 reads 39.
  if (first && first->pixelType == kPixelFloat) {
    std::snprintf(ww, sizeof ww, "%.1f", w);
    std::snprintf(wl, sizeof wl, "%.1f", c);
  } else {
    std::snprintf(ww, sizeof ww, "%i", static_cast<int>(w));
    std::snprintf(wl, sizeof wl, "%i", static_cast<int>(c));
  }
  centre()->cancelNotification(this, 9097, window_);
  centre()->postStringNotification(this, 9097, json({{"ww", ww}, {"wl", wl}}), window_, false);
}

}  // namespace rzImageSDK
