#pragma once
#include <string>
#include <vector>

#include "engine/math/Rect.h"
#include "engine/ui/Layout.h"
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/kyui/KyNotificationKey.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class KeyViewProperty;
class rzImageData;
class rzViewer;
class rzViewerBrowser;
class rzViewerVR;
struct rzSlice;

/// The views of one viewing window, side by side: each slot (KeyViewProperty) holds a
/// series browser (view kinds 0 native, 1 axial, 2 sagittal, 3 coronal, 4 oblique) or a
/// volume viewer (5 volume rendering, 6 maximum-intensity projection), a child node placed
/// at the slot's rectangle in this node's coordinates. One slot is active; commands address
/// it by default, and linked slots follow it (window/level, slices, cross points).
///
/// Commands arrive through command(), or as notifications posted with this multi-viewer as
/// scope (53 ids, see registerObservers). The router picks the target slot (the sender's,
/// when the sender is one of the viewers, else the active one), fans the command out to the
/// linked groups, forwards it to the views' own dispatchers, reposts it to the parent node
/// (the scene), or carries it out here: switching a view between 2D, oblique and volume
/// forms in place, and exchanging oblique planes with the oblique locator. Reports go to
/// the parent node: 9159 (int 1: the view is a volume view), 9134, 9160, 9161 and the
/// reposted ids.
///
/// Main thread only.
class rzViewerMulti : public ge::ui::Layout, public rzNodeObject, public KyUI::KyNotificationKey {
 public:
  /// An empty multi-viewer (black background). Autoreleased; null when init fails.
  static rzViewerMulti* create();
  ~rzViewerMulti() override;

  bool init() override;
  /// Ends every registration and releases the slots.
  void cleanup() override;
  void clearReferences() override {}
  /// Keeps every view at the same fraction of the size (from a zero size they stay).
  void setContentSize(const ge::Size& size) override;
  void setContentSize(float width, float height) { setContentSize(ge::Size(width, height)); }

  // Commands.
  virtual void commandWithFloat(int id, float value);
  virtual void commandWithInt(int id, int value);
  virtual void command(int id, KyUI::KyNotificationData* data);
  /// The router; `sender` null or the viewer (or other object) that sent the command.
  virtual void command(int id, KyUI::KyNotificationData* data, ge::Ref* sender);
  virtual void registerObservers();
  virtual void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data);

  // Views.
  /// Adds a view at `rect`. Nothing without data or for kinds above 6; kinds 1 to 6 need
  /// data (and fusion data, when given) that forms a volume. The first view is active.
  void addSeries(int kind, bool linked, const ge::Rect& rect, rzImageData* data,
                 rzImageData* fusion);
  /// Removes every view; the multi-viewer stays usable.
  void removeAllSeries();
  /// The "addSeries" button in the centre; a click posts 9135 (object: the owner) and 9021.
  void createAddButton();
  void onAddButton(ge::Ref* sender);

  const std::vector<KeyViewProperty*>& getSlots() const { return slots_; }
  KeyViewProperty* getActiveSlot() const { return active_; }
  /// The slot's view node (browser or volume viewer), null without viewer.
  static ge::Node* viewNode(const KeyViewProperty* slot);
  static rzViewerBrowser* browserOf(const KeyViewProperty* slot);
  static rzViewerVR* volumeOf(const KeyViewProperty* slot);

  // Queries of the active view.
  /// 0 without active slot, 7 when it has no viewer.
  int getActiveViewKind() const;
  bool getActiveViewRect(ge::Rect* rect) const;
  void setWindowLevel(float width, float centre);
  bool getWindowLevel(float* width, float* centre) const;
  bool getActiveViewInfo(int* kind, int* modality, int* slotId) const;
  bool getSliceRange(int* current, int* count) const;
  rzImageData* getActiveImageData() const;
  void getSeriesText(std::string* text) const;
  bool getInteractionState() const;
  bool getAnimationFlag() const;
  void clearOverlays();
  void clearMeasurements();
  /// Every view shows phase `index` of its data (ignored outside its phase range).
  void setPhase(int index);
  /// 1 axial, 2 sagittal, 3 coronal, 0 other: the patient letters of the slice's row and
  /// reversed column directions.
  static int nativeViewKind(const rzSlice* slice);

  // Linked groups: the slot alone when it is not linked, else every slot (in order) that
  // passes the test and is linked or is the slot itself.
  void collectSameData(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  void collectSameFusion(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  void collectSameKind(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  void collectResliced(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  void collectMultiPlanar(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  void collectLinked(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const;
  /// Every linked slot of the kind.
  void collectLinkedOfKind(int kind, std::vector<KeyViewProperty*>* out) const;
  KeyViewProperty* findSlotOfViewer(const rzViewer* viewer) const;
  /// The first linked slot of kind 0 to 4; null when the slot is not linked.
  KeyViewProperty* findLinkedPartner(KeyViewProperty* slot) const;
  /// The destination follows the source (a browser) in the flagged respects; nothing when
  /// the destination is not linked.
  void syncView(KeyViewProperty* destination, KeyViewProperty* source, bool slice, bool scale,
                bool focus, bool windowLevel);
  void syncNewView(KeyViewProperty* slot);
  void syncAllViews();

  /// The application manager that owns this multi-viewer (not retained).
  void setOwner(ge::Ref* owner) { owner_ = owner; }
  ge::Ref* getOwner() const { return owner_; }

 protected:
  rzViewerMulti() = default;

  using Test = bool (*)(const KeyViewProperty* slot, const KeyViewProperty* reference);
  void collect(KeyViewProperty* slot, Test test, std::vector<KeyViewProperty*>* out) const;
  int ownerProtocol() const;
  void releaseSlots();

  // Routing helpers (rzViewerMultiCommand.cpp).
  /// Hands the command to the slot's own dispatcher, this multi-viewer as sender.
  virtual void forward(KeyViewProperty* slot, int id, KyUI::KyNotificationData* data);
  void forwardAll(const std::vector<KeyViewProperty*>& slots, int id,
                  KyUI::KyNotificationData* data, int minKind, int maxKind,
                  const KeyViewProperty* except = nullptr);
  void postToScene(int id, KyUI::KyNotificationData* data);
  void reportVolumeState(bool volume, bool immediate);
  bool refuseMaximised(KeyViewProperty* slot);
  void replaceView(KeyViewProperty* slot, bool volume);
  void crossPointFanOut(KeyViewProperty* slot);
  void stepSlices(KeyViewProperty* slot, int id, KyUI::KyNotificationData* data);
  void switchToOblique(KeyViewProperty* slot);
  bool switchToPlane(KeyViewProperty* slot, int kind);
  bool switchToVolume(KeyViewProperty* slot, int id);
  void reportObliquePlane(KeyViewProperty* slot);
  void locatorFromPoint(KeyViewProperty* slot, const std::string& text);
  void cutLine(KeyViewProperty* slot, const std::string& text);
  void obliqueFromVectors(KeyViewProperty* slot, const std::string& text);

  std::vector<KeyViewProperty*> slots_;  // one reference each
  KeyViewProperty* active_ = nullptr;
  ge::Ref* owner_ = nullptr;
};

}  // namespace rzImageSDK
