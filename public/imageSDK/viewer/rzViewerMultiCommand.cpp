// The multi-viewer's command router: target slot, linked fan-out, forwarding to the views'
// own dispatchers, reposts to the scene and the view switches carried out in place.
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIJson.h"

namespace rzImageSDK {

namespace {

// Shorthand for the shared notification center; the posts below go through it.
KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr int kReportVolume = 9159;
constexpr const char* kNormalSizeFirst = "Go back to the normal size firstly";

// Kind tests rely on the numeric order of the view kinds, native 0 up to oblique 4, then the two
// volume kinds. Native and oblique count as 2D but not as planar, so cross points and linked pan
// or zoom skip them as a source.
bool is2D(int kind) { return kind >= kViewNative && kind <= kViewOblique; }
bool isVolume(int kind) { return kind == kViewVR || kind == kViewMIP; }
bool isPlanar(int kind) { return kind >= kViewAxial && kind <= kViewCoronal; }

// Reads one number from a JSON text with 0 as the default. cutLine relies on this: a text without
// nx, ny and nz gives a zero normal and is dropped.
float json(const std::string& text, const char* key) {
  return KyUI::UIJson::getJsonFloat(text, key, 0.0f);
}

}  // namespace

// Tries the browser first, then the volume viewer. A slot for which both lookups give null drops
// the command silently, so callers need no check of their own.
void rzViewerMulti::forward(KeyViewProperty* slot, int id, KyUI::KyNotificationData* data) {
  if (rzViewerBrowser* browser = browserOf(slot))
    browser->command(id, data, this);
  else if (rzViewerVR* volume = volumeOf(slot))
    volume->command(id, data, this);
}

// The kind range is inclusive at both ends, and all receivers get the same data object. With the
// default null exception no slot is skipped.
void rzViewerMulti::forwardAll(const std::vector<KeyViewProperty*>& slots, int id,
                               KyUI::KyNotificationData* data, int minKind, int maxKind,
                               const KeyViewProperty* except) {
  for (KeyViewProperty* slot : slots) {
    if (slot == except) continue;
    // The kind is read just before each forward, so a slot that an earlier receiver switched is
    // judged by its present kind.
    const int kind = slot->getViewKind();
    if (kind >= minKind && kind <= maxKind) forward(slot, id, data);
  }
}

// The scope is the parent, not this node, so a reposted id is not addressed to the scope this
// router itself listens on.
void rzViewerMulti::postToScene(int id, KyUI::KyNotificationData* data) {
  centre()->postNotification(this, id, data, getParent(), true);
}

void rzViewerMulti::reportVolumeState(bool volume, bool immediate) {
  centre()->postIntNotification(this, kReportVolume, volume ? 1 : 0, getParent(), immediate);
}

// Returns true when the switch must not go on. Callers ask before replaceView, which copies the
// old node's current position and size and would otherwise give the new view the maximised
// rectangle.
bool rzViewerMulti::refuseMaximised(KeyViewProperty* slot) {
  bool maximised = false;
  if (rzViewerBrowser* browser = browserOf(slot)) maximised = browser->getMaximized();
  if (rzViewerVR* volume = volumeOf(slot)) maximised = volume->getMaximized();
  if (maximised) KyUI::showMessageBox(kNormalSizeFirst, 2.0f);
  return maximised;
}

// Swaps the slot's viewer for a browser or a volume viewer at the same place. The view kind is
// left to the caller: setViewKind after a browser, setVR or setMIP after a volume viewer. Whatever
// is needed from the old view (window, scale, focus) must be read before this call.
void rzViewerMulti::replaceView(KeyViewProperty* slot, bool volume) {
  ge::Node* old = viewNode(slot);
  ge::Vec2 position;
  // The slot's own rectangle supplies the size only when there is no old node; otherwise the
  // node's current size wins.
  ge::Size size = slot->rect.size;
  if (old) {
    position = old->getPosition();
    size = old->getContentSize();
    // The actor is released while the old node is still in place, ahead of the removal with
    // cleanup.
    if (rzViewerVR* oldVolume = volumeOf(slot)) oldVolume->releaseActor();
    if (old->getParent() == this) removeChild(old, true);
  }
  rzViewer* viewer = nullptr;
  if (volume) {
    rzViewerVR* created = rzViewerVR::create();
    if (!created) return;
    // The new viewer takes over this multi-viewer's notification key before it joins the node
    // tree.
    created->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    created->setContentSize(size);
    created->setPosition(position);
    addChild(created);
    created->setOwner(this);
    viewer = created;
  } else {
    rzViewerBrowser* created = rzViewerBrowser::create();
    if (!created) return;
    created->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    created->setContentSize(size);
    created->setPosition(position);
    addChild(created);
    created->setOwner(this);
    // Tiles are laid out once the browser has its size, parent and owner.
    created->layoutTiles();
    viewer = created;
  }
  // The slot must point to the new viewer before the data is handed over. Fusion data does not
  // survive the swap; image data does, since the slot keeps it.
  slot->setViewer(viewer);
  slot->setFusionData(nullptr);
  if (rzImageData* data = slot->getImageData()) viewer->setImageData(data);
}

// Sends the slot's current point to the linked planar views of the other kinds. An axial slot with
// an axial, a sagittal and a coronal partner reaches the last two; the other axial one is left to
// syncView. The message goes straight to the views' dispatchers, so it does not run through this
// router's own cursor case.
void rzViewerMulti::crossPointFanOut(KeyViewProperty* slot) {
  rzViewerBrowser* browser = browserOf(slot);
  if (!browser || !isPlanar(slot->getViewKind()) || !slot->getLinked()) return;
  ge::Vec3 point;
  browser->getCurrentPoint(&point);
  std::string text;
  KyUI::UIJson::setJsonFloat(text, "x", point.x);
  KyUI::UIJson::setJsonFloat(text, "y", point.y);
  KyUI::UIJson::setJsonFloat(text, "z", point.z);
  std::vector<KeyViewProperty*> planar;
  collectMultiPlanar(slot, &planar);
  // A linked slot that fails the multi-planar test is absent from its own group. It then has
  // nothing in common with the others, and no point is sent.
  bool member = false;
  for (KeyViewProperty* s : planar) member = member || s == slot;
  if (!member) return;
  auto* data = new KyUI::KyNotificationData();
  data->setString(text);
  for (KeyViewProperty* s : planar)
    if (s->getViewKind() != slot->getViewKind()) forward(s, kMsgSetCursor, data);
  // Drops the reference held since new; the payload was shared by all receivers above.
  data->release();
}

// Moves one slice and lets linked views follow. The scene is told first, without data, even when
// the step turns out to be impossible.
void rzViewerMulti::stepSlices(KeyViewProperty* slot, int id, KyUI::KyNotificationData* data) {
  postToScene(id, nullptr);
  const int kind = slot->getViewKind();
  // An oblique view steps alone: no range check here, and no linked view follows.
  if (kind == kViewOblique) {
    forward(slot, id, data);
    return;
  }
  rzViewerBrowser* browser = browserOf(slot);
  if (kind > kViewOblique || !browser) return;
  // At the first or last slice nothing is forwarded, so the linked views stay where they are too.
  if (id == kMsgNextSlice ? !browser->canStepForward() : !browser->canStepBack()) return;
  forward(slot, id, data);
  if (!slot->getLinked()) return;
  std::vector<KeyViewProperty*> same;
  // Followers copy the slice of this slot, so the step must already have been made. Scale, focus
  // and window stay their own.
  collectSameKind(slot, &same);
  for (KeyViewProperty* other : same)
    if (other != slot) syncView(other, slot, true, false, false, false);
  // Last, because the point sent out is read from the view after its step.
  if (isPlanar(kind)) crossPointFanOut(slot);
}

// A planar view changes kind in place, while a volume view is first replaced by a browser. A
// maximised volume view is refused and nothing is reported; otherwise the parent learns that the
// view is no longer a volume, even for a native view, which is left unchanged.
void rzViewerMulti::switchToOblique(KeyViewProperty* slot) {
  const int kind = slot->getViewKind();
  if (isPlanar(kind)) {
    slot->setViewKind(kViewOblique);
  } else if (isVolume(kind)) {
    if (refuseMaximised(slot)) return;
    replaceView(slot, false);
    // The fresh browser passes through coronal so that, as in the branch above, the oblique kind
    // is set on a planar view.
    slot->setViewKind(kViewCoronal);
    slot->setViewKind(kViewOblique);
  }
  reportVolumeState(false, true);
}

// The result tells the caller whether to report the volume state: false when the view already
// shows plane k or is maximised, true otherwise. A native view is left as it is.
bool rzViewerMulti::switchToPlane(KeyViewProperty* slot, int k) {
  const int kind = slot->getViewKind();
  if (isPlanar(kind) && kind == k) return false;
  std::vector<KeyViewProperty*> linkedOfKind;
  if (kind >= kViewAxial && kind <= kViewOblique) {
    rzViewerBrowser* browser = browserOf(slot);
    if (!browser) return true;
    // Collected before the kind changes, so this slot, still of another kind, cannot appear in the
    // list and be taken as its own source.
    collectLinkedOfKind(k, &linkedOfKind);
    if (linkedOfKind.empty()) {
      ge::Vec3 point;
      // Point and scale are read before the kind changes and put back afterwards, so the new plane
      // passes through the same spot at the same zoom.
      browser->getCurrentPoint(&point);
      const float scale = browser->getScale();
      slot->setViewKind(k);
      browser->moveToPoint(point);
      browser->setScale(scale);
      browser->centerTilesOn(point);
    } else {
      slot->setViewKind(k);
      // With a linked view of this plane present, slice, scale and focus come from it; the window
      // stays as it was.
      syncView(slot, linkedOfKind.front(), true, true, true, false);
    }
    return true;
  }
  if (isVolume(kind)) {
    if (refuseMaximised(slot)) return false;
    rzViewerVR* volume = volumeOf(slot);
    // The focus and scale must be saved now, since replaceView removes the volume viewer they come
    // from.
    const ge::Vec3 focus = volume ? volume->getCameraFocus() : ge::Vec3();
    const float scale = volume ? volume->getScale() : 1.0f;
    float w = 0, c = 0;
    rzImageData* data = slot->getImageData();
    // The new browser starts with the data's default window, not with the one used in the volume
    // view.
    const bool hasWindow = data && data->getDefaultWindowLevel(&w, &c);
    replaceView(slot, false);
    rzViewerBrowser* browser = browserOf(slot);
    if (!browser) return true;
    if (hasWindow) browser->setWindowLevel(w, c);
    collectLinkedOfKind(k, &linkedOfKind);
    std::vector<KeyViewProperty*> resliced;
    // Sources in order of preference: linked views already showing plane k, then the resliced
    // group, and with neither the saved focus and scale of the volume view.
    if (linkedOfKind.empty()) collectResliced(slot, &resliced);
    const std::vector<KeyViewProperty*>& others = linkedOfKind.empty() ? resliced : linkedOfKind;
    if (others.empty()) {
      slot->setViewKind(k);
      browser->moveToPoint(focus);
      browser->setScale(scale);
      browser->centerTilesOn(focus);
    } else {
      // The first candidate is the fallback; one that shows the same image data is preferred. If
      // the candidates show data X and Y and this slot shows Y, the second is followed.
      KeyViewProperty* source = others.front();
      for (KeyViewProperty* s : others)
        if (s->getImageData() == data) {
          source = s;
          break;
        }
      slot->setViewKind(k);
      // The window is left out because the default was applied above.
      syncView(slot, source, true, true, true, false);
    }
    return true;
  }
  return true;
}

bool rzViewerMulti::switchToVolume(KeyViewProperty* slot, int id) {
  // Mobile devices other than Android get a message and no switch.
  if (KyUI::isMobileDevice() && !KyUI::isAndroidPlatform()) {
    KyUI::showMessageBox(KyUI::UILocalConfig::getLanguageText("VRNotSupported"), 5.0f);
    return false;
  }
  const int kind = slot->getViewKind();
  // From a plane or oblique view the browser is replaced. A slot that already has a volume viewer
  // keeps it and just changes mode, so its camera and data need no transfer.
  if (kind >= kViewAxial && kind <= kViewOblique) {
    if (refuseMaximised(slot)) return false;
    float w = 0, c = 0;
    // Read before the swap, as the browser is removed by it.
    if (rzViewerBrowser* browser = browserOf(slot)) browser->getWindowLevel(&w, &c);
    // The slot keeps its data while the new viewer takes it: switch first, then hand it.
    rzImageData* data = slot->getImageData();
    if (data) data->retain();
    replaceView(slot, true);
    if (rzViewerVR* volume = volumeOf(slot)) {
      if (id == 9016)
        volume->setVR();
      else
        volume->setMIP();
      // replaceView has handed over the data already; it is given again now that the rendering
      // mode is chosen.
      volume->setImageData(data);
      // The 2D window is carried over on platforms other than desktop, after the data has been
      // set.
      if (!KyUI::isDesktopPlatform()) volume->setWindowLevel(w, c);
    }
    if (data) data->release();
  } else if (rzViewerVR* volume = volumeOf(slot)) {
    if (kind == kViewVR && id == 9017) volume->setMIP();
    if (kind == kViewMIP && id == 9016) volume->setVR();
  }
  return true;
}

// Describes the current slice for a locator in two texts: 9160 holds its centre and plane name,
// 9161 its centre and normal. They match what locatorFromPoint and cutLine read. Without a current
// slice nothing is posted.
void rzViewerMulti::reportObliquePlane(KeyViewProperty* slot) {
  rzViewerBrowser* browser = browserOf(slot);
  rzSlice* r = browser ? browser->getCurrentSlice() : nullptr;
  if (!r) return;
  const int kind = nativeViewKind(r);
  // The matrix is stored by columns: elements 0 to 2 are the row direction, 4 to 6 the column
  // direction, 12 to 14 the origin.
  const float* m = r->matrix.m;
  const ge::Vec3 row(m[0], m[1], m[2]), column(m[4], m[5], m[6]), origin(m[12], m[13], m[14]);
  std::string name = kind == 3 ? "cor" : kind == 2 ? "sag" : kind == 1 ? "axial" : "slice";
  if (std::fabs(row.z) > 0.999f || std::fabs(column.z) > 0.999f) name = "axial";
  // Centre of the slice, measured between the centres of the outer pixels, hence the minus one:
  // 512 columns at spacing 0.5 move 511 * 0.5 * 0.5 = 127.75 along the row.
  const ge::Vec3 c = origin + row * ((r->columns - 1) * r->spacingX * 0.5f) +
                     column * ((r->rows - 1) * r->spacingY * 0.5f);
  ge::Vec3 position, focus, up;
  browser->getCameraFrame(&position, &focus, &up);
  ge::Vec3 d = focus - position;
  d.normalize();
  // The double cross product leaves the viewing direction without its part along up. With up
  // (0,1,0) and d (0,0,1), the first product is (-1,0,0) and the second (0,0,1), which is d again
  // because it was already perpendicular.
  ge::Vec3 n = -up;
  n.cross(d);
  n.cross(-up);
  std::string point;
  KyUI::UIJson::setJsonFloat(point, "x", c.x);
  KyUI::UIJson::setJsonFloat(point, "y", c.y);
  KyUI::UIJson::setJsonFloat(point, "z", c.z);
  KyUI::UIJson::setJsonString(point, "type", name);
  std::string plane;
  KyUI::UIJson::setJsonFloat(plane, "px", c.x);
  KyUI::UIJson::setJsonFloat(plane, "py", c.y);
  KyUI::UIJson::setJsonFloat(plane, "pz", c.z);
  KyUI::UIJson::setJsonFloat(plane, "nx", n.x);
  KyUI::UIJson::setJsonFloat(plane, "ny", n.y);
  KyUI::UIJson::setJsonFloat(plane, "nz", n.z);
  // The point goes first: its handler chooses the plane of the view, into which the line of 9161
  // is then put.
  centre()->postStringNotification(this, 9160, point, getParent(), true);
  centre()->postStringNotification(this, 9161, plane, getParent(), true);
}

// Shows the plane in which the reported slice is to be located: "axial" opens the coronal view,
// "sag" and "cor" the axial one. Other types, "slice" among them, return before anything has
// changed.
void rzViewerMulti::locatorFromPoint(KeyViewProperty* slot, const std::string& text) {
  rzViewerBrowser* browser = browserOf(slot);
  if (!browser) return;
  const std::string type = KyUI::UIJson::getJsonString(text, "type");
  int kind = 0;
  if (type == "axial") kind = kViewCoronal;
  if (type == "sag" || type == "cor") kind = kViewAxial;
  if (!kind) return;
  slot->setViewKind(kind);
  browser->moveToPoint(ge::Vec3(json(text, "x"), json(text, "y"), json(text, "z")));
  // Leaving the fitted layout must not alter the zoom, so the scale is saved and set again
  // afterwards.
  const float scale = browser->getScale();
  browser->setTilesFitted(false);
  browser->setScale(scale);
}

// Adds the plane through p with normal n to the browser. The kind of view is not changed here.
void rzViewerMulti::cutLine(KeyViewProperty* slot, const std::string& text) {
  rzViewerBrowser* browser = browserOf(slot);
  if (!browser) return;
  ge::Vec3 normal(json(text, "nx"), json(text, "ny"), json(text, "nz"));
  if (normal.length() < 1e-6f) return;  // no plane
  browser->addCutPlane(ge::Vec3(json(text, "px"), json(text, "py"), json(text, "pz")), normal);
}

// Builds the oblique plane from a point and two in-plane axes. The axes are used at the length
// they arrive with; nothing is normalised here.
void rzViewerMulti::obliqueFromVectors(KeyViewProperty* slot, const std::string& text) {
  rzViewerBrowser* browser = browserOf(slot);
  if (!browser) return;
  const ge::Vec3 point(json(text, "x1"), json(text, "y1"), json(text, "z1"));
  const ge::Vec3 first(json(text, "nx1"), json(text, "ny1"), json(text, "nz1"));
  const ge::Vec3 second(json(text, "nx2"), json(text, "ny2"), json(text, "nz2"));
  ge::Vec3 normal = first;
  // Axes (1,0,0) and (0,1,0) give (0,0,1); (1,0,0) and (2,0,0) give zero and are refused below.
  normal.cross(second);
  if (normal.length() < 1e-6f) return;  // parallel axes give no plane
  ge::Mat4 plane;
  // The loop fills three elements of each column, so the identity supplies the rest: 0, 0, 0 and 1
  // at elements 3, 7, 11 and 15.
  plane.setIdentity();
  const ge::Vec3 axes[4] = {first, second, normal, point};
  for (int c = 0; c < 4; ++c) {
    plane.m[4 * c] = axes[c].x;
    plane.m[4 * c + 1] = axes[c].y;
    plane.m[4 * c + 2] = axes[c].z;
  }
  const float scale = browser->getScale();
  browser->setObliquePlane(plane);
  browser->setTilesFitted(false);
  browser->setScale(scale);
}

// Chooses the target, then dispatches by id. Forwarded commands go to the views' dispatchers and
// not back into this function, except for 9019, which calls it again. Ids without a case are
// ignored.
void rzViewerMulti::command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) {
  // Without views nothing is addressed; the sender, which may have gone meanwhile, is not
  // looked at then.
  if (slots_.empty()) return;
  KeyViewProperty* target = active_;
  KeyViewProperty* own = nullptr;
  // Compared by address alone. The null test matters: a slot without a viewer has a null node and
  // would otherwise match a null sender.
  for (KeyViewProperty* slot : slots_)
    if (sender && static_cast<ge::Ref*>(viewNode(slot)) == sender) own = slot;
  if (own) {
    // The sender's slot takes precedence over the active one, so a view can be addressed without
    // being activated.
    target = own;
  } else if (sender && dynamic_cast<rzViewer*>(sender)) {
    return;  // a viewer of no slot here
  }
  if (!target) return;
  // Keep the slot for the whole command: a view switch or a callee may drop others.
  target->retain();
  // The destructor gives the reference back on whichever return the switch takes.
  struct Release {
    KeyViewProperty* slot;
    ~Release() { slot->release(); }
  } hold{target};

  // Kind, the flags and the text are a snapshot; they are not updated when a case below switches
  // the view.
  const int kind = target->getViewKind();
  const bool twoD = is2D(kind);
  const bool volume = isVolume(kind);
  // A slot without a viewer counts as not linked, whatever its flag says.
  const bool linked = target->getViewer() && target->getLinked();
  const std::string text = data ? data->getString() : std::string();
  std::vector<KeyViewProperty*> group;

  switch (id) {
    case kMsgNextSlice:
    case kMsgPreviousSlice:
      stepSlices(target, id, data);
      return;
    case 9005:
      if (twoD) forward(target, id, data);
      return;
    case 9006:
    case 9008:
      if (kind < kViewAxial || kind > kViewOblique) return;
      // Text input is turned into numbers in the caller's own object: "12.5" becomes int 12 and
      // float 12.5. Empty text leaves the values already there.
      if (data && !text.empty()) {
        data->setIntValue(std::atoi(text.c_str()));
        data->setFloatValue(static_cast<float>(std::atof(text.c_str())));
      }
      forward(target, id, data);
      return;
    case 9009:
      if (volume) forward(target, id, data);
      return;
    case 9010:
      if (kind == kViewOblique) return;
      switchToOblique(target);
      return;
    case 9011:
      if (kind == kViewOblique) reportObliquePlane(target);
      return;
    case 9012:
    case 9013:
    case 9014:
      // The offset gives the kind: 9012 is axial (1), 9013 sagittal (2), 9014 coronal (3).
      if (switchToPlane(target, id - 9011)) reportVolumeState(false, false);
      return;
    case 9015:
      if (twoD) forward(target, id, data);
      else if (rzViewerVR* v = volumeOf(target)) v->onSizeChanged();
      return;
    case 9016:
    case 9017:
      if (switchToVolume(target, id)) reportVolumeState(true, false);
      return;
    case 9019:
      // Cycles axial, sagittal, coronal and back to axial. The kind was read before the nested
      // call, so a single step is taken although the three tests follow each other.
      if (kind == kViewAxial) command(9013, nullptr, nullptr);
      if (kind == kViewSagittal) command(9014, nullptr, nullptr);
      if (kind == kViewCoronal) command(9012, nullptr, nullptr);
      return;
    case 9020:
      if (!isPlanar(kind) || !linked) return;
      // Views of the same kind take over the slice; planar views of other kinds get the cross
      // point instead.
      collectSameKind(target, &group);
      for (KeyViewProperty* other : group)
        if (other != target) syncView(other, target, true, false, false, false);
      crossPointFanOut(target);
      return;
    case kMsgFitCamera:
      // A volume view is fitted alone, while a 2D view takes its linked 2D views with it.
      if (volume) {
        forward(target, id, data);
        return;
      }
      collectLinked(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      return;
    case 9023: case 9024: case 9025: case 9026: case 9027: case 9032: case 9033: case 9034:
    case 9048: case 9049: case 9147: case 9153:
      if (twoD) forward(target, id, data);
      return;
    case 9028:
    case 9035:
      if (volume) {
        forward(target, id, data);
        return;
      }
      collectSameData(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      // Views that share the image data receive 9028 itself; those that share the fusion data
      // receive it as 9031 with the same payload.
      if (id == 9028) {
        collectSameFusion(target, &group);
        forwardAll(group, 9031, data, kViewNative, kViewOblique);
      }
      return;
    case 9029:
    case 9071:
    case 9087:
      postToScene(id, data);
      return;
    case 9036:
      forward(target, id, data);
      return;
    case 9037:
      if (volume) {
        forward(target, id, data);
        return;
      }
      collectSameData(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      return;
    case 9041:
      if (!twoD) return;
      collectLinked(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      return;
    case 9042:
      if (volume) {
        forward(target, id, data);
        return;
      }
      collectLinked(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      return;
    case 9043:
    case 9044:
      collectLinked(target, &group);
      // No kind limit here: linked volume views receive these two as well.
      for (KeyViewProperty* s : group) forward(s, id, data);
      return;
    case 9045:
      // The payload is deliberately not passed on.
      if (volume) forward(target, id, nullptr);
      return;
    case 9046:
      if (kind == kViewOblique) forward(target, id, data);
      return;
    case 9050:
      if (!twoD) return;
      if (data && !text.empty()) data->setFloatValue(static_cast<float>(std::atof(text.c_str())));
      forward(target, id, data);
      return;
    case 9051:
      if (!twoD) return;
      collectLinked(target, &group);
      for (KeyViewProperty* s : group) {
        // A 2D target may have volume views in its linked group; these are told of a size change
        // instead of receiving the command.
        if (rzViewerVR* v = volumeOf(s)) v->onSizeChanged();
        else forward(s, id, data);
      }
      return;
    case 9052: case 9053: case 9054: case 9055: case 9056: case 9057: case 9058: case 9059:
      if (twoD) forward(target, id, data);
      // 9052 stays in the view. 9053 to 9059 also go to the scene without data, even when the
      // target is a volume view and nothing was forwarded.
      if (id >= 9053 && getParent()) postToScene(id, nullptr);
      return;
    case 9060: {
      rzViewerBrowser* browser = browserOf(target);
      if (!twoD || !browser) return;
      const int roi = browser->getMeasurementId();
      // Id 0 means there is no measurement to send.
      if (roi == 0) return;
      // The incoming data is not used; a new payload carries the target's measurement id to the
      // views with the same data.
      auto* payload = new KyUI::KyNotificationData();
      payload->setObjectId(roi);
      collectSameData(target, &group);
      forwardAll(group, id, payload, kViewNative, kViewOblique);
      payload->release();
      return;
    }
    case 9068:
    case 9069:
    case 9070:
      forward(target, id, data);
      return;
    case 9072:
    case 9078:
    case 9149:
      if (volume) forward(target, id, data);
      return;
    case 9073: case 9074: case 9075: case 9076: case 9077:
      collectResliced(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique);
      return;
    case kMsgLinkedPan:
      if (!linked || !isPlanar(kind)) return;
      // Panning is shared under these two owner protocols and among views of the same kind;
      // zooming below has no protocol condition and spans the planar kinds.
      if (ownerProtocol() != 10 && ownerProtocol() != 11) return;
      collectSameKind(target, &group);
      // The target is left out, so a pan sent by a view does not return to it.
      forwardAll(group, id, data, kViewNative, kViewMIP, target);
      return;
    case kMsgLinkedZoom:
      if (!linked || !isPlanar(kind)) return;
      collectMultiPlanar(target, &group);
      forwardAll(group, id, data, kViewNative, kViewMIP, target);
      return;
    case kMsgLinkedWindow:
      if (!linked) return;
      collectSameData(target, &group);
      forwardAll(group, id, data, kViewNative, kViewOblique, target);
      // The window reaches views of the same image data under its own id, and views of the same
      // fusion data as 9092.
      collectSameFusion(target, &group);
      forwardAll(group, 9092, data, kViewNative, kViewOblique, target);
      return;
    case kMsgSetCursor:
      if (kind < kViewAxial || kind > kViewOblique) return;
      collectLinked(target, &group);
      // An oblique view can send its cursor but does not receive one here: the range ends at
      // coronal.
      forwardAll(group, id, data, kViewNative, kViewCoronal, target);
      return;
    case 9131:
      // A 9131 still waiting for the parent is withdrawn first, so the new one replaces it.
      centre()->cancelNotification(this, id, getParent());
      postToScene(id, data);
      return;
    case kMsgViewActivated:
      // Set first, so that commands without a sender raised by the calls below already address the
      // new view.
      active_ = target;
      collectLinked(target, &group);
      // The other linked views receive the activation without data; an unlinked slot is alone in
      // its group, so nothing is forwarded.
      for (KeyViewProperty* s : group)
        if (s != target) forward(s, id, nullptr);
      reportVolumeState(volume, true);
      postToScene(id, nullptr);
      return;
    case 9139:
      if (kind == kViewOblique && data) obliqueFromVectors(target, text);
      return;
    case 9146:
      if (twoD)
        if (rzViewerBrowser* browser = browserOf(target)) browser->hidePagingButtons();
      return;
    case 9160:
      if (twoD && data) locatorFromPoint(target, text);
      return;
    case 9161:
      if (twoD && data) cutLine(target, text);
      return;
    default:
      return;
  }
}

}  // namespace rzImageSDK
