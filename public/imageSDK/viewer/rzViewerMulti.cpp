/*
 * Arranges several image viewers in one widget and keeps a slot for each, holding the viewer, its
 * rectangle, its image and fusion data and whether it is linked. Notifications and direct calls
 * both end in command, while the queries answer for the active slot. The collect methods pick the
 * linked slots that share some property, and the sync methods copy slice, focus, scale or window
 * from one slot to another. The slot list holds a reference on each slot, so whatever empties the
 * list must release them, and active_ must be cleared with it.
 */
#include "public/imageSDK/viewer/rzViewerMulti.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzInteractorImage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

constexpr const char* kAddButton = "addSeries";

}  // namespace

// Returns an autoreleased viewer, or null when init fails, so a caller that wants to keep it must
// retain it or add it to a parent.
rzViewerMulti* rzViewerMulti::create() {
  auto* viewer = new rzViewerMulti();
  if (!viewer->init()) {
    delete viewer;
    return nullptr;
  }
  viewer->autorelease();
  return viewer;
}

rzViewerMulti::~rzViewerMulti() {
  // The registered callback holds a plain pointer to this object, so it has to be removed before
  // the object goes.
  centre()->removeObserver(this);
  releaseSlots();
}

bool rzViewerMulti::init() {
  if (!ge::ui::Layout::init()) return false;
  active_ = nullptr;
  registerObservers();
  owner_ = nullptr;
  // Opaque black while no series is shown; addSeries later sets the opacity to 0.
  setBackGroundColor(ge::Color3B::BLACK);
  setBackGroundColorOpacity(255);
  setBackGroundColorType(BackGroundColorType::SOLID);
  if (ge::Director* director = ge::Director::getInstance())
    director->setClearColor(ge::Color4F(0.2f, 0.2f, 0.2f, 1.0f));
  return true;
}

void rzViewerMulti::registerObservers() {
  static const int ids[] = {9089, 9090, 9091, 9087, 9028, 9036, 9035, 9032, 9033, 9034, 9042,
                            9044, 9043, 9045, 9012, 9013, 9014, 9010, 9011, 9016, 9017, 9020,
                            9134, 9009, 9015, 9022, 9051, 9111, 9037, 9053, 9054, 9055, 9056,
                            9057, 9058, 9059, 9001, 9002, 9023, 9024, 9025, 9026, 9027, 9049,
                            9048, 9050, 9008, 9006, 9029, 9071, 9046, 9149, 9131};
  // One callback serves all ids and passes them on unchanged; ids missing from the list reach
  // command through direct calls alone.
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : ids)
    centre()->addObserver(this, this, callback, id, nullptr);
}

void rzViewerMulti::onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
  command(id, data, sender);
}

void rzViewerMulti::command(int id, KyUI::KyNotificationData* data) { command(id, data, nullptr); }

// Wraps the value in a record for the length of the call. The reference is dropped straight after,
// so code behind command must retain the record if it needs it longer.
void rzViewerMulti::commandWithInt(int id, int value) {
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(value);
  command(id, data);
  data->release();
}

void rzViewerMulti::commandWithFloat(int id, float value) {
  auto* data = new KyUI::KyNotificationData();
  data->setFloatValue(value);
  command(id, data);
  data->release();
}

void rzViewerMulti::releaseSlots() {
  std::vector<KeyViewProperty*> old;
  // The list is emptied before the slots are released, so code that runs during a release finds no
  // slots and no active view instead of half-freed ones.
  old.swap(slots_);
  active_ = nullptr;
  for (KeyViewProperty* slot : old) slot->release();
}

// Lets go of observers and slots as soon as the node is cleaned up, even if something still holds
// a reference to it. The destructor repeats this and then finds an empty list.
void rzViewerMulti::cleanup() {
  ge::ui::Layout::cleanup();
  centre()->removeObserver(this);
  releaseSlots();
}

// ---- Views ---------------------------------------------------------------------------------

ge::Node* rzViewerMulti::viewNode(const KeyViewProperty* slot) {
  if (!slot) return nullptr;
  if (rzViewerBrowser* browser = browserOf(slot)) return browser;
  if (rzViewerVR* volume = volumeOf(slot)) return volume;
  return nullptr;
}

// Accepts null and answers null for a slot with another viewer type, which lets callers pass
// active_ without testing it first. volumeOf works the same way.
rzViewerBrowser* rzViewerMulti::browserOf(const KeyViewProperty* slot) {
  return slot ? dynamic_cast<rzViewerBrowser*>(slot->getViewer()) : nullptr;
}

rzViewerVR* rzViewerMulti::volumeOf(const KeyViewProperty* slot) {
  return slot ? dynamic_cast<rzViewerVR*>(slot->getViewer()) : nullptr;
}

// Creates a viewer for one series, places it at rect and adds its slot. Kinds from kViewVR up get
// a volume viewer, lower ones a browser. Without data it does nothing, and kinds outside 0 to 6
// are refused.
void rzViewerMulti::addSeries(int kind, bool linked, const ge::Rect& rect, rzImageData* data,
                              rzImageData* fusion) {
  if (!data) return;
  if (ge::Node* button = getChildByName(kAddButton)) button->setVisible(false);
  if (kind > 6 || kind < 0) return;
  // Kind 0 shows the slices as they are; the other kinds need a volume, from the fusion data too
  // when there is any.
  if (kind != 0 && (!data->formsVolume() || (fusion && !fusion->formsVolume()))) return;

  rzViewer* viewer = nullptr;
  if (kind >= kViewVR) {
    rzViewerVR* volume = rzViewerVR::create();
    if (!volume) return;
    // The key, size and position are set before addChild, so the viewer has them by the time it
    // joins the tree.
    volume->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    volume->setContentSize(rect.size);
    volume->setPosition(rect.origin);
    addChild(volume);
    volume->setOwner(this);
    if (kind == kViewVR)
      volume->setVR();
    else
      volume->setMIP();
    viewer = volume;
  } else {
    rzViewerBrowser* browser = rzViewerBrowser::create();
    if (!browser) return;
    browser->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
    browser->setContentSize(rect.size);
    browser->setPosition(rect.origin);
    addChild(browser);
    browser->setOwner(this);
    browser->layoutTiles();
    viewer = browser;
  }
  KeyViewProperty* slot = KeyViewProperty::create();
  if (!slot) return;
  // This is the list's own reference, given back in releaseSlots or removeAllSeries.
  slot->retain();
  slot->setViewer(viewer);
  slot->rect = rect;
  slot->setLinked(linked);
  slot->setImageData(data);
  slot->setFusionData(fusion);
  viewer->setViewKind(kind);
  // Runs before the slot joins the list, so a partner found for it is an earlier view and not the
  // slot itself.
  syncNewView(slot);
  // The first series added to an empty list becomes the active one; later ones leave the choice
  // alone.
  if (slots_.empty()) active_ = slot;
  slots_.push_back(slot);
  setBackGroundColorOpacity(0);
}

// Takes down all views but keeps the widget usable, as the observers stay registered.
// Notifications addressed to it are cancelled first, so none still waiting acts on views that are
// about to go.
void rzViewerMulti::removeAllSeries() {
  centre()->cancelNotificationsTo(this);
  std::vector<KeyViewProperty*> old;
  old.swap(slots_);
  active_ = nullptr;
  for (KeyViewProperty* slot : old) {
    // The volume viewer gives up its actor while it is still in the tree, and the slot is released
    // last because the calls before it reach the viewer through the slot.
    if (rzViewerVR* volume = volumeOf(slot)) volume->releaseActor();
    if (ge::Node* node = viewNode(slot))
      if (node->getParent() == this) removeChild(node, true);
    slot->release();
  }
}

void rzViewerMulti::createAddButton() {
  // The name marks the button, so a second call adds no second one.
  if (getChildByName(kAddButton)) return;
  ge::ui::Button* button = ge::ui::Button::create("imageSDK/addImage.png");
  if (!button) return;
  button->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  button->setName(kAddButton);
  button->setPosition(ge::Vec2(getContentSize().width * 0.5f, getContentSize().height * 0.5f));
  button->setPressedActionEnabled(true);
  button->addClickEventListener([this](ge::Ref* sender) { onAddButton(sender); });
  // Order 100 draws it above the viewers, which are added with the default order.
  addChild(button, 100);
}

void rzViewerMulti::onAddButton(ge::Ref* sender) {
  auto* widget = dynamic_cast<ge::Node*>(sender);
  if (!widget || widget->getName() != kAddButton) return;
  auto* data = new KyUI::KyNotificationData();
  // The first notification carries the owner as its object; the second, 9021, has no data.
  data->setObject(owner_);
  centre()->postNotification(this, 9135, data, nullptr, true);
  data->release();
  centre()->postNotification(this, 9021, nullptr, nullptr, false);
}

// Resizes the widget and scales the child views with it. Between the two loops each slot's rect
// holds fractions of the old size, and afterwards it holds positions in the new one. A view at x =
// 400 in a width of 800 becomes 0.5 and then 500 in a width of 1000.
void rzViewerMulti::setContentSize(const ge::Size& size) {
  const ge::Size old = getContentSize();
  // With a zero side there is no ratio to work out, so the views stay as they are and just the add
  // button is centred again.
  const bool scalable = old.width > 0 && old.height > 0;
  if (scalable) {
    for (KeyViewProperty* slot : slots_) {
      ge::Node* node = viewNode(slot);
      if (!node) continue;
      // Read from the node and not from slot->rect, so a view moved since it was added keeps its
      // present place.
      const ge::Vec2 p = node->getPosition();
      const ge::Size s = node->getContentSize();
      slot->rect = ge::Rect(static_cast<float>(double(p.x) / old.width),
                            static_cast<float>(double(p.y) / old.height),
                            static_cast<float>(double(s.width) / old.width),
                            static_cast<float>(double(s.height) / old.height));
    }
  }
  ge::ui::Layout::setContentSize(size);
  if (scalable) {
    for (KeyViewProperty* slot : slots_) {
      ge::Node* node = viewNode(slot);
      if (!node) continue;
      ge::Rect& r = slot->rect;
      r = ge::Rect(r.origin.x * size.width, r.origin.y * size.height, r.size.width * size.width,
                   r.size.height * size.height);
      node->setPosition(r.origin);
      node->setContentSize(r.size);
      if (rzViewerBrowser* browser = browserOf(slot)) browser->requestLayout();
      if (rzViewerVR* volume = volumeOf(slot)) volume->setCrossLinesActive(false);
    }
  }
  if (ge::Node* button = getChildByName(kAddButton))
    button->setPosition(ge::Vec2(size.width * 0.5f, size.height * 0.5f));
}

// ---- Queries -------------------------------------------------------------------------------

int rzViewerMulti::getActiveViewKind() const { return active_ ? active_->getViewKind() : 0; }

// Adds up the positions from this widget down to the browser's active tile, or to the volume view.
// It is false without an active view or, for a browser, without an active tile.
bool rzViewerMulti::getActiveViewRect(ge::Rect* rect) const {
  if (!active_ || !rect) return false;
  if (rzViewerBrowser* browser = browserOf(active_)) {
    rzViewerImage* tile = browser->getActiveTile();
    if (!tile) return false;
    rect->origin = getPosition() + browser->getPosition() + tile->getPosition();
    rect->size = tile->getContentSize();
    return true;
  }
  if (rzViewerVR* volume = volumeOf(active_)) {
    rect->origin = getPosition() + volume->getPosition();
    rect->size = volume->getContentSize();
  }
  return true;
}

// A volume view changes alone. A browser passes the window to the linked browsers showing the same
// image data, up to the oblique kind; if it is not linked, collect returns just itself.
void rzViewerMulti::setWindowLevel(float width, float centreValue) {
  if (!active_) return;
  if (rzViewerVR* volume = volumeOf(active_)) {
    volume->setWindowLevel(width, centreValue);
    return;
  }
  std::vector<KeyViewProperty*> group;
  collectSameData(active_, &group);
  for (KeyViewProperty* slot : group)
    if (rzViewerBrowser* browser = browserOf(slot))
      if (slot->getViewKind() <= kViewOblique) browser->setWindowLevel(width, centreValue);
}

bool rzViewerMulti::getWindowLevel(float* width, float* centreValue) const {
  if (!active_) return false;
  if (rzViewerBrowser* browser = browserOf(active_)) {
    browser->getWindowLevel(width, centreValue);
    return true;
  }
  if (rzViewerVR* volume = volumeOf(active_)) {
    volume->getWindowLevel(width, centreValue);
    return true;
  }
  return false;
}

// Each output may be null. Without slices modality is left as it was, so the caller should set it
// beforehand.
bool rzViewerMulti::getActiveViewInfo(int* kind, int* modality, int* slotId) const {
  if (!active_) return false;
  if (kind) *kind = active_->getViewKind();
  rzImageData* data = active_->getImageData();
  if (modality && data && data->getSliceCount() > 0) *modality = data->getSliceInfo(0)->modality;
  if (slotId) *slotId = static_cast<int>(active_->getObjectID());
  return true;
}

bool rzViewerMulti::getSliceRange(int* current, int* count) const {
  const int kind = getActiveViewKind();
  rzViewerBrowser* browser = browserOf(active_);
  // Slice numbers are given for kinds 0 to kViewCoronal in a browser, so oblique and volume views
  // answer false.
  if (!active_ || kind > kViewCoronal || !browser) return false;
  if (current) *current = browser->getCurrentSliceIndex();
  if (count) *count = browser->getSliceCount();
  return true;
}

rzImageData* rzViewerMulti::getActiveImageData() const {
  if (!active_ || !active_->getViewer() || active_->getViewKind() > kViewMIP) return nullptr;
  return active_->getViewer()->getImageData();
}

void rzViewerMulti::getSeriesText(std::string* text) const {
  if (!text) return;
  // Cleared first, so the text is empty and not stale when there is no active view.
  text->clear();
  if (rzViewerBrowser* browser = browserOf(active_)) *text = browser->getSeriesText();
  else if (rzViewerVR* volume = volumeOf(active_)) *text = volume->getSeriesText();
}

bool rzViewerMulti::getInteractionState() const {
  rzViewerBrowser* browser = browserOf(active_);
  if (!browser || !browser->getActiveTile()) return false;
  auto* interactor = dynamic_cast<rzInteractorImage*>(browser->getActiveTile()->getInteractor());
  // True while the active tile's interactor has a current ROI with an id other than 0.
  return interactor && interactor->getCurrentRoiId() != 0;
}

bool rzViewerMulti::getAnimationFlag() const {
  // For a browser this is the running cine, for a volume view its rotation.
  if (rzViewerBrowser* browser = browserOf(active_)) return browser->getCineRunning();
  if (rzViewerVR* volume = volumeOf(active_)) return volume->getRotating();
  return false;
}

void rzViewerMulti::clearOverlays() {
  if (rzViewerBrowser* browser = browserOf(active_)) browser->clearTileOverlays();
}

void rzViewerMulti::clearMeasurements() {
  if (rzViewerBrowser* browser = browserOf(active_)) browser->clearTileMeasurements();
}

// Reaches each slot, linked or not, unlike the window setting.
void rzViewerMulti::setPhase(int index) {
  for (KeyViewProperty* slot : slots_) {
    if (rzViewerVR* volume = volumeOf(slot))
      volume->setPhase(index);
    else if (rzViewerBrowser* browser = browserOf(slot))
      browser->setPhase(index);
  }
}

namespace {

// Letters of the world axes 0, 1, 2 (positive end first) for a patient entry and position.
void axisLetters(int entry, int position, char letters[3][2]) {
  static const char* const first[4] = {"LRSIAP", "RLSIPA", "PASILR", "APSIRL"};
  static const char* const other[4] = {"RLISAP", "LRISPA", "APISLR", "PAISRL"};
  // Entry 2 ignores the position, and a position outside 0 to 3 counts as 0, so the index below
  // stays within the tables.
  if (entry == 2) position = 0;
  if (position < 0 || position > 3) position = 0;
  const char* row = (entry == 0 || entry == 2) ? first[position] : other[position];
  for (int a = 0; a < 3; ++a) letters[a][0] = row[2 * a], letters[a][1] = row[2 * a + 1];
}

// Finds the axis a direction mostly follows and returns the sum of that axis's two letter codes.
// On a tie the lower axis wins; a zero vector gives axis 0.
int endLetters(const ge::Vec3& d, const char letters[3][2]) {
  const float v[3] = {d.x, d.y, d.z};
  int best = 0;
  float magnitude = -1.0f;
  for (int a = 0; a < 3; ++a) {
    float m = std::fabs(v[a]);
    if (m < 1e-5f) m = 0.0f;
    if (m > magnitude) magnitude = m, best = a;
  }
  // Both ends of the direction are named, so the sign only swaps the pair's order.
  return letters[best][0] + letters[best][1];
}

}  // namespace

// Works out which standard plane a slice was taken in from its row and column directions. Returns
// 1, 2 or 3, numbered like the view kinds, or 0 for no slice or no match.
int rzViewerMulti::nativeViewKind(const rzSlice* slice) {
  if (!slice) return 0;
  char letters[3][2];
  axisLetters(slice->patientEntry, slice->patientPosition, letters);
  const float* m = slice->matrix.m;
  const ge::Vec3 row(m[0], m[1], m[2]);
  const ge::Vec3 column(-m[4], -m[5], -m[6]);
  // The pairs add up to 158 for L and R, 145 for A and P, and 156 for S and I. Two different axes
  // therefore give 303, 301 or 314 whichever is the row, while the same axis twice gives 316, 290
  // or 312 and falls to the default.
  const int sum = endLetters(row, letters) + endLetters(column, letters);
  switch (sum) {
    case 303:
      return 1;
    case 301:
      return 2;
    case 314:
      return 3;
    default:
      return 0;
  }
}

// ---- Linked groups -------------------------------------------------------------------------

void rzViewerMulti::collect(KeyViewProperty* slot, Test test,
                            std::vector<KeyViewProperty*>* out) const {
  // Replaces what out held. A null slot gives nothing, and a slot that is unlinked or has no
  // viewer gives itself alone, without the test. Otherwise the linked slots that pass the test are
  // returned in list order.
  out->clear();
  if (!slot) return;
  if (!slot->getViewer() || !slot->getLinked()) {
    out->push_back(slot);
    return;
  }
  for (KeyViewProperty* s : slots_) {
    const bool linked = s == slot || (s->getViewer() && s->getLinked());
    if (linked && test(s, slot)) out->push_back(s);
  }
}

void rzViewerMulti::collectSameData(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty* s, const KeyViewProperty* r) {
    return s->getImageData() == r->getImageData();
  }, out);
}

// Compares pointers, so for a linked view without fusion data the group is the linked views that
// have none either.
void rzViewerMulti::collectSameFusion(KeyViewProperty* slot,
                                      std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty* s, const KeyViewProperty* r) {
    return s->getFusionData() == r->getFusionData();
  }, out);
}

void rzViewerMulti::collectSameKind(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty* s, const KeyViewProperty* r) {
    return s->getViewKind() == r->getViewKind();
  }, out);
}

// The test also applies to the given slot, so a linked volume view gets the resliced views without
// itself. collectMultiPlanar does the same but leaves out the oblique kind.
void rzViewerMulti::collectResliced(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty* s, const KeyViewProperty*) {
    return s->getViewKind() >= kViewAxial && s->getViewKind() <= kViewOblique;
  }, out);
}

void rzViewerMulti::collectMultiPlanar(KeyViewProperty* slot,
                                       std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty* s, const KeyViewProperty*) {
    return s->getViewKind() >= kViewAxial && s->getViewKind() <= kViewCoronal;
  }, out);
}

void rzViewerMulti::collectLinked(KeyViewProperty* slot, std::vector<KeyViewProperty*>* out) const {
  collect(slot, [](const KeyViewProperty*, const KeyViewProperty*) { return true; }, out);
}

// Has no reference slot, so unlike the collect methods above it does not return an unlinked view.
void rzViewerMulti::collectLinkedOfKind(int kind, std::vector<KeyViewProperty*>* out) const {
  out->clear();
  for (KeyViewProperty* s : slots_)
    if (s->getViewer() && s->getLinked() && s->getViewKind() == kind) out->push_back(s);
}

KeyViewProperty* rzViewerMulti::findSlotOfViewer(const rzViewer* viewer) const {
  if (!viewer) return nullptr;
  for (KeyViewProperty* s : slots_)
    if (s->getViewer() == viewer) return s;
  return nullptr;
}

// Returns the first linked slot in the list that is not a volume view, which can be the given slot
// itself.
KeyViewProperty* rzViewerMulti::findLinkedPartner(KeyViewProperty* slot) const {
  if (!slot || !slot->getViewer() || !slot->getLinked()) return nullptr;
  for (KeyViewProperty* s : slots_)
    if (s->getViewer() && s->getLinked() && s->getViewKind() <= kViewOblique) return s;
  return nullptr;
}

// Gives 0 when the owner is missing or is not an appManager.
int rzViewerMulti::ownerProtocol() const {
  auto* manager = dynamic_cast<appManager*>(owner_);
  return manager ? manager->getProtocol() : 0;
}

// Copies the chosen settings from source to destination. Just the destination has to be linked;
// with none, or with a missing viewer, nothing is copied.
void rzViewerMulti::syncView(KeyViewProperty* destination, KeyViewProperty* source, bool slice,
                             bool scale, bool focus, bool windowLevel) {
  if (!destination || !source || !destination->getViewer() || !destination->getLinked()) return;
  rzViewerBrowser* from = browserOf(source);
  rzViewerBrowser* to = browserOf(destination);
  rzViewerVR* volume = volumeOf(destination);
  const int kind = destination->getViewKind();
  rzViewerVR* fromVolume = volumeOf(source);
  // The window is handled before the browser test below, because it can pass between browsers and
  // volume views in either direction.
  if (windowLevel && (from || fromVolume)) {
    float w = 0, c = 0;
    bool read = true;
    if (from) from->getWindowLevel(&w, &c);
    else read = fromVolume->getWindowLevel(&w, &c);
    if (read && volume) volume->setWindowLevel(w, c);
    else if (read && to) to->setWindowLevel(w, c);
  }
  // Slices, focus and scale are those of a browser's tiles.
  if (!from || !to || kind > kViewCoronal) return;
  if (slice) {
    if (kind >= kViewAxial) {
      ge::Vec3 point;
      from->getCurrentPoint(&point);
      // Views of the same kind share the slice direction, so the step is taken over along with the
      // point. Other planes are just moved to pass through the point, and kind 0 takes over the
      // slice index as its page start.
      if (kind == source->getViewKind()) {
        ge::Vec3 step;
        from->getSliceStep(&step);
        to->placeAroundPoint(point, step);
      } else {
        to->moveToPoint(point);
      }
    } else {
      to->setPageStart(from->getCurrentSliceIndex());
    }
  }
  if (focus) to->centerTilesOn(from->getCameraFocus());
  if (scale) to->setScale(from->getScale());
}

// Gives a view its starting slice. A linked view follows its partner; another one opens near the
// middle of its series. The window is not copied.
void rzViewerMulti::syncNewView(KeyViewProperty* slot) {
  // A slot already in the list may be its own partner (syncAllViews): it keeps its place.
  KeyViewProperty* partner = findLinkedPartner(slot);
  if (partner && slot->getLinked()) {
    // Under owner protocols 10 and 11 focus and scale are copied as well as the slice.
    const bool fusion = ownerProtocol() == 10 || ownerProtocol() == 11;
    syncView(slot, partner, true, fusion, fusion, false);
    return;
  }
  if (slot->getViewKind() > kViewCoronal) return;
  if (rzViewerBrowser* browser = browserOf(slot)) {
    const int n = browser->getSliceCount();
    const int t = browser->getRows() * browser->getColumns();
    // Centres the page when there are more than two pages of tiles: 101 slices on 4 tiles start at
    // 48, cut down from 48.5, while 8 slices on 4 tiles start at 0.
    browser->setPageStart(n > 2 * t ? static_cast<int>((n - t) * 0.5) : 0);
  }
}

void rzViewerMulti::syncAllViews() {
  // Works on a copy, so a change to slots_ during the syncing does not upset the loop. Linked
  // views all follow the same partner, the first one that findLinkedPartner meets.
  const std::vector<KeyViewProperty*> all = slots_;
  for (KeyViewProperty* slot : all) syncNewView(slot);
}

}  // namespace rzImageSDK
