/*
 * Builds the viewer screen for landscape and portrait windows: image windows beside or above a
 * tool area whose panel changes with the kind of view in use. Notifications arrive in
 * onNotification, where a change of view kind leads to createToolPanel and then to a slider sync.
 * Slider moves travel the other way: onSlider collects them in pending values, which visit hands
 * over while drawing a frame. One screen can also be built before it is needed. prepareNext makes
 * it and a scheduled check puts the first slice on it once read; createScene then uses it or drops
 * it.
 */
#include "application/viewer/imageViewerPC.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "application/browsing/selectSeries.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/obliqueLocator.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Scene.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Slider.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyResponseWindow.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"

namespace {
// Null is an answer callers have to handle: init goes on without a root, and createToolPanel
// leaves the panel empty.
ge::Node* ivpLoadLayout(const std::string& file) {
  return ge::LayoutLoader::getInstance()->createNode(file, AppConfig::layoutContentEncoded(),
                                                     AppConfig::layoutNamesEncoded());
}

// The names createToolPanel looks up in a freshly loaded panel. One list serves all the layouts,
// since a name a layout lacks is skipped; a button whose name is not here gets no click handler
// from that loop.
const char* const kIvpToolButtons[] = {
    "btn4DPrior", "btn4DNext", "btn4DMenu", "btnTile1x1", "btnTile1x2", "btnTile2x1",
    "btnTile2x2", "btnTileAuto", "btnViewAxial", "btnViewSagittal", "btnViewCoronal",
    "btnViewVR", "btnOblique", "btnCmdSelection", "btnCmdMove", "btnCmdZoom", "btnCmdRotate",
    "btnCmdRotateImage", "btnCmdFlipX", "btnCmdFlipY", "btnCmdPlay", "btnCmdPrior",
    "btnCmdNext", "btnCmdOriS", "btnCmdOriI", "btnCmdOriA", "btnCmdOriP", "btnCmdOriR",
    "btnCmdOriL", "btnCmdWL", "btnCmdClut", "btnCmdWLOpaticy", "btnCmdSlab", "btnCmdPoint",
    "btnCmdLine", "btnCmdAngle", "btnCmdPolygon", "btnCmdCircle", "btnROILabel",
    "btnROISelection", "btnCmdRemoveROI", "btnCmdCapture", "btnSegContour", "btnSegGrow",
    "btnSegThreshold", "btnSegHand", "btnSegEraser", "btnSegCut"};
}  // namespace

// Built on the first call and kept for the whole run, so the returned reference stays valid.
// buildLayout registers these ids, and onNotification receives them.
const std::vector<std::pair<int, bool>>& imageViewerPC::observerTable() {
  static const std::vector<std::pair<int, bool>> table = {
      {2000, true},  {9030, false}, {9159, true},  {9160, true},  {9161, true},  {9081, true},
      {9158, false}, {1004, false}, {9136, false}, {9137, false}, {9138, false}, {2031, false},
      {2032, false}, {9144, false}, {9145, false}, {9040, true},  {9039, true},  {9038, true},
      {9134, true},  {9164, true},  {9162, true},  {9166, false}, {9130, false}, {9029, true},
      {9071, true},  {9021, false}, {2048, true},  {9115, false}, {9133, false}, {9116, false},
      {9131, false}};
  return table;
}

// The panel comes back autoreleased: whoever keeps it past the current frame has to retain it, as
// prepareNext does.
imageViewerPC* imageViewerPC::create() {
  return KyUI::initAutoreleased(new (std::nothrow) imageViewerPC());
}

// Cleans up only when the panel was not closed before, so the base cleanup does not run a second
// time here.
imageViewerPC::~imageViewerPC() {
  if (!closed) cleanupBase();
}

namespace {

// The screen made ahead for the next opening (retained), the window size it was made for,
// and the first slice it is to show (or shows) ahead.
imageViewerPC* g_prepared = nullptr;
// Compared with the current window size before the screen is reused, because init lays the screen
// out for the size it finds then.
ge::Size g_preparedSize;
// The state of the slice awaited: a null read means that no slice is wanted, and shown turns true
// only once the prepared screen has accepted the slice. While shown is false the screen is still
// neutral and can serve another study.
struct Ahead {
  std::string study;
  std::string file;
  std::shared_ptr<firstSliceRead> read;
  bool shown = false;
};
// Never destroyed: a slice read and not yet shown would go after the libraries it needs.
Ahead& g_ahead = *new Ahead();
// Together with the address of g_ahead this identifies the scheduled check; unscheduling has to
// use the same pair.
const char* const kAheadKey = "firstSliceAhead";

// Each frame until the read has ended: the screen made ahead shows its slice.
void showAheadWhenRead(float) {
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  // The screen was dropped or taken, or its slice was given up, so there is nothing left to wait
  // for and the check removes itself.
  if (g_prepared == nullptr || g_ahead.read == nullptr) {
    if (scheduler != nullptr) scheduler->unschedule(kAheadKey, &g_ahead);
    return;
  }
  if (!g_ahead.read->isFinished()) return;
  // Unscheduled before the attempt, so the slice is tried once, whether or not the screen accepts
  // it.
  if (scheduler != nullptr) scheduler->unschedule(kAheadKey, &g_ahead);
  g_ahead.shown = g_prepared->showFirstSliceAhead(g_ahead.study, g_ahead.file, g_ahead.read);
}

// The prepared screen is to show this slice once its read has ended.
void awaitAhead(const std::string& study, const std::string& file,
                std::shared_ptr<firstSliceRead> read) {
  // Replaces the whole state, which also resets shown to false and lets an earlier read go.
  g_ahead = Ahead{study, file, std::move(read), false};
  if (ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler())
    scheduler->schedule(showAheadWhenRead, &g_ahead, 0, false, kAheadKey);
}

}  // namespace

// Ends in one of three ways: the prepared screen already fits and stays, it stays but waits for
// another slice, or a new one is built. Passing a null read asks for a screen without a slice.
void imageViewerPC::prepareNext(const std::string& study, const std::string& firstSlice,
                                std::shared_ptr<firstSliceRead> read) {
  const ge::Size size = ge::Director::getInstance()->getWinSize();
  const bool wanted = read != nullptr && isFirstSliceOf(study, firstSlice);
  // Compares the read object itself, not just the names: a new read of the same file counts as a
  // different slice.
  const bool same = g_ahead.read == read && g_ahead.study == study && g_ahead.file == firstSlice;
  if (g_prepared != nullptr && g_preparedSize.equals(size)) {
    // With a slice wanted, the screen must be waiting for or showing that very one; with none
    // wanted, it must have none assigned.
    if (wanted ? same : g_ahead.read == nullptr) return;
    // A screen that has not shown a slice can be given another without being rebuilt. One that has
    // shown a slice falls through and is replaced.
    if (!g_ahead.shown) {  // nothing shown yet: another slice (or none) to show
      g_ahead = Ahead();
      if (wanted) awaitAhead(study, firstSlice, std::move(read));
      return;
    }
  }
  dropPrepared();
  // Set only around create, so that the panel is built knowing it is not an opening yet;
  // createScene calls countOpening when it takes the panel.
  makingAhead = true;  // not opened yet: counted when an opening takes it
  imageViewerPC* panel = create();
  makingAhead = false;
  if (panel == nullptr) return;
  // Balances the autorelease in create; dropPrepared releases this reference, or createScene turns
  // it back into an autoreleased one.
  panel->retain();
  g_prepared = panel;
  g_preparedSize = size;
  // Comes after g_prepared is set, because the scheduled check gives up when it finds no prepared
  // screen.
  if (wanted) awaitAhead(study, firstSlice, std::move(read));
}

// Also safe to call with nothing prepared: it then just forgets the awaited slice and stops the
// check. The pointer is cleared before the release, so code run by the panel's destruction already
// finds no prepared screen.
void imageViewerPC::dropPrepared() {
  imageViewerPC* panel = g_prepared;
  g_prepared = nullptr;
  g_ahead = Ahead();
  if (ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler())
    scheduler->unschedule(kAheadKey, &g_ahead);
  if (panel != nullptr) panel->release();
}

bool imageViewerPC::hasPrepared() { return g_prepared != nullptr; }

bool imageViewerPC::hasPreparedFirstSlice() { return g_prepared != nullptr && g_ahead.shown; }

ge::Scene* imageViewerPC::createScene(const std::string& study) {
  imageViewerPC* panel = nullptr;
  // Made for another window size, it would place its layout for that one; one showing the
  // slice of another study would show it until its first entering.
  if (g_prepared != nullptr && g_preparedSize.equals(ge::Director::getInstance()->getWinSize()) &&
      (!g_ahead.shown || g_ahead.study == study)) {
    panel = g_prepared;
    // Cleared so that the dropPrepared below does not release the panel being opened.
    g_prepared = nullptr;
    panel->autorelease();  // as create gives it
    panel->countOpening();
  }
  // Releases a prepared screen that did not fit. When one was taken, this only clears the slice
  // state and its check.
  dropPrepared();
  return hostPanel(panel != nullptr ? panel : create(), "imageViewPC", study);
}

bool imageViewerPC::init() {
  if (!KyUI::KyLayout::init()) return false;
  // Runs before the sizes below are set, so the values assigned here are the ones that remain.
  initBase();
  toolbarWidth = 384;
  toolbarHeight = 0;
  toolPanelInset = 4;
  headerHeight = 120;
  // Decided once, at creation. It selects the layout file and the shape of the tool area: a column
  // 384 wide under a header of 120, or a strip 300 high at the bottom with a header of 80.
  portrait = KyUI::isPortraitScreen();
  std::string file = "singleViewPC.gsb";
  if (portrait) {
    file = "singleViewPS.gsb";
    toolbarWidth = 0;
    toolbarHeight = 300;
    headerHeight = 80;
  }
  if (ge::Node* root = ivpLoadLayout(file)) {
    root->setName("root");
    // The size has to be set before doLayout, which arranges the children within it.
    root->setContentSize(ge::Director::getInstance()->getWinSize());
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "singleView");
    addChild(root);
  }
  setMouseEnabled(true, 0);
  setKeyboardEnabled(true);
  return true;
}

void imageViewerPC::buildLayout() {
  for (const char* name : {"goBack", "btnCmdFavorite", "btnCmdProtocal", "btnCmdChoosePatient", "btnCmdWindow"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name));
    if (button == nullptr) continue;
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(1000);
    button->setPressedActionEnabled(true);
  }
  placeWindows();
  registerObservers(observerTable());
}

// Gives the image windows what the tool area leaves. Landscape 1920 x 1080 gives x 384, width 1536
// and the full height 1080. Portrait 1080 x 1920 gives y 301 and height 1920 - 80 - 300 - 1 =
// 1539, leaving the header and the strip free.
void imageViewerPC::placeWindows() {
  if (windows == nullptr) return;
  const ge::Size size = getContentSize();
  if (!portrait)
    windows->setRect(ge::Rect(toolbarWidth, 0, size.width - toolbarWidth, size.height));
  else
    windows->setRect(ge::Rect(0, toolbarHeight + 1, size.width,
                              size.height - headerHeight - toolbarHeight - 1));
}

void imageViewerPC::visit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  if (!isVisible() || !isVisitableByVisitingCamera()) return;
  ge::ui::Layout::visit(renderer, transform, flags);
  // Done once per drawn frame, so several slider events between two frames cost one update. It
  // precedes the sync below, which must not put the slider back while a chosen slice is still
  // waiting.
  handOverSliderValues();
  // The slider follows slices changed elsewhere (wheel, keys, cine, linked views), but not
  // under the user's hand.
  if (!sliderHeld && getPendingSlice() < 0) syncSliceSlider();
}

// Takes the move only over the tool area, where the point marker has no place; elsewhere it
// returns false. The portrait strip lies at the bottom, where y is small.
bool imageViewerPC::onMouseMove(float x, float y) {
  if (!KyUI::isDesktopPlatform()) return false;
  const bool overTools = portrait ? y < toolbarHeight : x < toolbarWidth;
  if (!overTools) return false;
  hidePointMarker();
  return true;
}

// ---- tool panels -------------------------------------------------------------------------

void imageViewerPC::createToolPanel(int kind) {
  // A repeated request keeps the present panel, and with it the scroll position and the state of
  // its controls.
  if (kind == toolKind) return;
  toolKind = kind;
  const ge::Size size = getContentSize();
  const float w = size.width, h = size.height;
  auto* frame = toolHolder != nullptr ? dynamic_cast<ge::ui::Layout*>(toolHolder->getParent()) : nullptr;
  // The scroll view and its frame are made on the first call and reused afterwards; only their
  // size and content change with the kind.
  if (toolHolder == nullptr) {
    toolHolder = KyUI::UIScrollViewBase::create();
    frame = ge::ui::Layout::create();
    if (toolHolder == nullptr || frame == nullptr) {
      // Forgets a half-made pair, so that a later call for another kind builds both again.
      toolHolder = nullptr;
      return;
    }
    toolHolder->blueIndicator = true;
    toolHolder->setAnchorPoint(ge::Vec2(0, 0));
    frame->setAnchorPoint(ge::Vec2(0, 0));
    frame->setPosition(ge::Vec2(0, 0));
    frame->addChild(toolHolder);
    addChild(frame);
    if (!portrait) {
      const ge::Size box(toolbarWidth - toolPanelInset, h - headerHeight);
      toolHolder->setContentSize(box);
      frame->setContentSize(box);
      toolHolder->setDirection(1);
    } else {
      const ge::Size box(w, toolbarHeight);
      toolHolder->setContentSize(box);
      frame->setContentSize(box);
      frame->setLocalZOrder(10);
      toolHolder->setDirection(2);
    }
    toolHolder->setName("imageTool");
  }
  toolHolder->getInnerContainer()->removeAllChildren();
  const char* files[6][2] = {{"2DTool.gsb", "2DToolPS.gsb"},        {"2DTool.gsb", "2DToolPS.gsb"},
                             {"3DTool.gsb", "3DToolPS.gsb"},        {"3DVRTool.gsb", "3DVRToolPS.gsb"},
                             {"4DTool.gsb", "4DToolPS.gsb"},        {"3DObliqueTool.gsb", "3DToolObliquePS.gsb"}};
  // The kind is the row: 1 for 2D, 2 for 3D, 3 for volume rendering, 4 for 4D, 5 for oblique. A
  // kind outside 1 to 5 falls back to row 1.
  const int row = (kind >= 1 && kind <= 5) ? kind : 1;
  const std::string file = files[row][portrait ? 1 : 0];
  // The side of the square kept free for the locator, equal to the thickness of the tool area: 384
  // in landscape, 300 in portrait, 0 for other kinds.
  const float oblique = row == 5 ? static_cast<float>(portrait ? toolbarHeight : toolbarWidth) : 0.f;
  // In a landscape window 1080 high the oblique panel gets 380 x (1080 - 384 - 120 = 576), placed
  // at y 384 above the square; other panels get 380 x 960 at y 0. In portrait the strip becomes
  // 300 narrower instead.
  if (!portrait) {
    const ge::Size box(toolbarWidth - toolPanelInset, h - oblique - headerHeight);
    toolHolder->setContentSize(box);
    frame->setContentSize(box);
    frame->setPosition(ge::Vec2(0, oblique));
  } else {
    const ge::Size box(w - oblique, toolbarHeight);
    toolHolder->setContentSize(box);
    frame->setContentSize(box);
  }
  if (!portrait) {
    // The locator's view is drawn before the interface, so the column's background leaves
    // the locator's square below the tool panel open.
    ge::Node* root = getChildByName("root");
    if (ge::Node* back = root != nullptr ? root->getChildByName("toolBk") : nullptr) {
      back->setPosition(ge::Vec2(back->getPositionX(), oblique));
      // The lower bound matters in low windows: at a height of 480, 480 - 120 - 384 would be -24.
      back->setContentSize(ge::Size(back->getContentSize().width, std::max(0.f, h - headerHeight - oblique)));
    }
  }
  ge::Node* locator = getChildByName("obliqueLocator");
  // The locator belongs to the oblique panel alone, so any other kind removes it.
  if (row != 5 && locator != nullptr) {
    locator->removeFromParent();
    locator = nullptr;
  }
  ge::Node* node = ivpLoadLayout(file);
  if (node == nullptr) return;
  if (!portrait) {
    // A panel shorter than the room is stretched to fill it and laid out again. A taller one keeps
    // its size and scrolls.
    if (h - oblique - headerHeight > node->getContentSize().height) {
      node->setContentSize(ge::Size(node->getContentSize().width, h - oblique - headerHeight));
      ge::ui::Helper::doLayout(node);
    }
  } else if (w - oblique > node->getContentSize().width) {
    node->setContentSize(ge::Size(w - oblique, node->getContentSize().height));
    ge::ui::Helper::doLayout(node);
  }
  AppConfig::getInstance()->applyLanguage(node, "");
  toolHolder->getInnerContainer()->addChild(node);
  // The scroll range follows the panel, so it has to be set after any stretching above.
  toolHolder->setInnerContainerSize(node->getContentSize());
  for (const char* name : kIvpToolButtons) {
    auto* button = dynamic_cast<ge::ui::Button*>(node->getDescendantByName(name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(100);
  }
  if (ge::Node* play = node->getDescendantByName("btnCmdPlay")) play->setTag(2002);
  if (auto* slice = dynamic_cast<ge::ui::Slider*>(node->getDescendantByName("sliderSlice"))) {
    slice->setLocalZOrder(100);
    slice->addEventListener([this](ge::Ref* s, ge::ui::Slider::EventType t) { onSlider(s, t); });
  }
  if (auto* lod = dynamic_cast<ge::ui::Slider*>(node->getDescendantByName("slideLod"))) {
    lod->setLocalZOrder(100);
    lod->addEventListener([this](ge::Ref* s, ge::ui::Slider::EventType t) { onSlider(s, t); });
    // Restores the stored percentage, 0 when none is stored. The direct onSlider call then plays
    // the part of a released slider, so the stored level is also posted to the viewer.
    lod->setPercent(KyUI::UILocalConfig::getFloatForKey("_vr_dynamic_lod", true, 0.f));
    onSlider(lod, ge::ui::Slider::EventType::BALL_UP);
  }
  // Hidden until a selection change reports something to remove; see kSelectionChanged in
  // onNotification.
  if (ge::Node* remove = node->getDescendantByName("btnCmdRemoveROI")) remove->setVisible(false);
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (row == 3) {
    // The layout's presetList is a placeholder: the real list takes over its size, position,
    // anchor, name and drawing order before it is removed. If the list cannot be made, the
    // placeholder stays.
    if (ge::Node* place = node->getChildByName("presetList")) {
      if (vrPreset* presets = vrPreset::create()) {
        presets->setContentSize(place->getContentSize());
        presets->setPosition(place->getPosition());
        presets->setAnchorPoint(place->getAnchorPoint());
        presets->setName("presetList");
        place->getParent()->addChild(presets, place->getLocalZOrder());
        if (viewer != nullptr) {
          presets->createList();
          presets->setViewer(static_cast<int>(viewer->getObjectID()), viewer->getActiveImageData());
        }
      }
      place->removeFromParent();
    }
  }
  if (row == 5) {
    auto* oblique_ = dynamic_cast<obliqueLocator*>(locator);
    if (oblique_ == nullptr) {
      oblique_ = obliqueLocator::create();
      if (oblique_ == nullptr) return;
      // The key lets onNotification tell this screen's locator from another's when kObliqueMoved
      // arrives.
      oblique_->setKey(getNotificationKey(), nullptr);
      // Leaves 20 of the square free: in landscape 364 x 364 at (10, 10), in portrait 280 x 280
      // starting at x = w - 300.
      oblique_->setContentSize(ge::Size(oblique - 20, oblique - 20));
      oblique_->setPosition(portrait ? ge::Vec2(w - oblique, 0) : ge::Vec2(10, 10));
      oblique_->setAnchorPoint(ge::Vec2(0, 0));
      addChild(oblique_, 200);
      oblique_->setName("obliqueLocator");
    }
    oblique_->setVisible(true);
    if (viewer != nullptr) {
      oblique_->setImageData(viewer->getActiveImageData());
      int kindOut = 0, modality = 0, slot = 0;
      // The tag records which view slot the locator follows; onViewKindChanged compares it to see
      // whether the active view has changed.
      if (viewer->getActiveViewInfo(&kindOut, &modality, &slot)) oblique_->setTag(slot);
    }
  }
}

// Chooses the panel in order of precedence: a value of 1 or more means volume rendering, then an
// all-4D series outside protocol 8 means 4D, and otherwise the active view decides. Without a
// viewer the result is the 2D panel.
void imageViewerPC::onViewKindChanged(KyUI::KyNotificationData* data) {
  const int value = data != nullptr ? data->getIntValue() : 0;
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  int kind;
  if (value >= 1) {
    kind = 3;
  } else if (window != nullptr && window->getSeriesInfo().all4D && window->getProtocol() != 8) {
    kind = 4;
  } else {
    const int active = viewer != nullptr ? viewer->getActiveViewKind() : 0;
    kind = active == 0 ? 1 : active == 4 ? 5 : 2;
  }
  if (kind != 5) {
    createToolPanel(kind);
    syncSliceSlider();
    return;
  }
  int viewKind = 0, modality = 0, slot = -1;
  const bool known = viewer != nullptr && viewer->getActiveViewInfo(&viewKind, &modality, &slot);
  ge::Node* existing = getChildByName("obliqueLocator");
  // Has to be worked out before createToolPanel, which tags a new locator with the current slot
  // and would make it look as if it had been following this view all along.
  const bool same = existing != nullptr && known && existing->getTag() == slot;
  createToolPanel(5);
  if (same) {
    syncSliceSlider();
    return;
  }
  // Reached for a new locator or another slot. createToolPanel returns early when the oblique
  // panel is already up, so the image and the tag are brought up to date here.
  if (auto* locator = dynamic_cast<obliqueLocator*>(getDescendantByName("obliqueLocator"))) {
    if (viewer != nullptr) locator->setImageData(viewer->getActiveImageData());
    if (known) locator->setTag(slot);
    if (viewer != nullptr)
      KyUI::KyNotificationCenter::getInstance()->postNotification(this, vmsg::kLocatorFollow, nullptr, viewer, false);
    syncSliceSlider();
  }
}

void imageViewerPC::onSlider(ge::Ref* sender, ge::ui::Slider::EventType type) {
  if (toolHolder == nullptr) return;
  auto* slider = dynamic_cast<ge::ui::Slider*>(sender);
  if (slider == nullptr) return;
  const float percent = slider->getPercent();
  if (slider->getName() == "slideLod") {
    // The level is stored and posted only on release, not at each step of the drag.
    if (type != ge::ui::Slider::EventType::BALL_UP) return;
    KyUI::UILocalConfig::setFloatForKey("_vr_dynamic_lod", true, percent);
    // Maps 0 to 100 percent onto a factor of 1 to 5; 50 percent gives 3.
    const float factor = (percent * 0.01f) * 4.f + 1.f;
    KyUI::KyNotificationCenter::getInstance()->postFloatNotification(this, vmsg::kLevelOfDetail, factor,
                                                                    nullptr, true);
    return;
  }
  if (slider->getName() != "sliderSlice") return;
  switch (type) {
    case ge::ui::Slider::EventType::BALL_DOWN:
      // The starting point for rotation: later moves are measured from here. While sliderHeld is
      // true, visit leaves the slider alone.
      sliderLast = percent / 100.f;
      sliderHeld = true;
      break;
    case ge::ui::Slider::EventType::BALL_UP:
      sliderHeld = false;
      // For volume rendering the slider is a relative control, so it returns to the middle,
      // leaving room to turn either way on the next drag.
      if (toolKind == 3) slider->setPercent(50);
      break;
    case ge::ui::Slider::EventType::BALL_CANCELED:
      sliderHeld = false;
      break;
    case ge::ui::Slider::EventType::PERCENT_CHANGED:
      if (toolKind == 1 || toolKind == 2 || toolKind == 4) {
        rzImageSDK::rzViewerMulti* viewer = currentViewer();
        int current = 0, count = 0;
        if (viewer == nullptr || !viewer->getSliceRange(&current, &count) || count < 1) return;
        // With 40 slices, 50 percent gives index 20; 100 percent gives 40, which the clamp below
        // brings to the last index, 39.
        int index = static_cast<int>(count * (percent / 100.f));
        index = std::max(0, std::min(count - 1, index));
        // A later position replaces an earlier one, so only the last slice chosen before the
        // hand-over is shown.
        if (index != current) pendingSlice = index;
      } else if (toolKind == 3) {
        const float c = percent / 100.f;
        // The whole track is worth 6 pi, three full turns; a move of a tenth of it gives about
        // 1.88 radians.
        const float d = (c - sliderLast) * 6.f * 3.1415926f;
        // A smaller move leaves sliderLast where it was, so slow dragging adds up until it passes
        // the threshold instead of being lost.
        if (std::fabs(d) > 0.001f) {
          pendingRotation += d;  // several moves in one frame add up
          sliderLast = c;
        }
      }
      break;
    default:
      break;
  }
}

void imageViewerPC::syncSliceSlider() {
  if (toolHolder == nullptr) return;
  auto* slider = dynamic_cast<ge::ui::Slider*>(toolHolder->getDescendantByName("sliderSlice"));
  if (slider == nullptr) return;
  // The other panels have no slice position to follow; under volume rendering this slider means
  // rotation.
  if (toolKind != 1 && toolKind != 2 && toolKind != 4) return;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  int index = 0, count = 0;
  if (viewer == nullptr || !viewer->getSliceRange(&index, &count)) return;
  // Divides by count - 1 so that the last slice reaches 100 percent: index 39 of 40 gives 100,
  // index 20 about 51.3, which onSlider turns back into 20. A single slice gives 0 and avoids
  // dividing by zero.
  const float percent = count >= 2 ? static_cast<float>(index) / (count - 1) * 100.f : 0.f;
  if (slider->getPercent() != percent) slider->setPercent(percent);
}

// ---- notifications -----------------------------------------------------------------------

void imageViewerPC::onNotification(ge::Ref*, int id, KyUI::KyNotificationData* data) {
  // May be null when no viewer is current, so the cases below test it before use.
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  switch (id) {
    case vmsg::kViewKindChanged: onViewKindChanged(data); break;
    case vmsg::kPlayState: setPlayState(data != nullptr ? data->getIntValue() : 0); break;
    case vmsg::kSelectionChanged:
      if (ge::Node* remove = getDescendantByName("btnCmdRemoveROI"))
        remove->setVisible(viewer != nullptr && viewer->getInteractionState());
      break;
    case vmsg::kObliqueMoved:
      // Passed on only if the message carries this screen's key and the active view is an oblique
      // one, kind 4.
      if (keyMatches(data) && viewer != nullptr && viewer->getActiveViewKind() == 4)
        sendDataCommand(vmsg::kObliqueToView, data);
      break;
    case vmsg::kMarkPoint: showPointMarker(data != nullptr ? data->getString() : ""); break;
    case vmsg::kLocatorA:
    case vmsg::kLocatorB:
      if (ge::Scene* scene = ge::Director::getInstance()->getRunningScene())
        if (ge::Node* locator = scene->getDescendantByName("obliqueLocator")) {
          // Held across the nested post, so that the data cannot be freed before this call has
          // finished with it.
          if (data != nullptr) data->retain();
          centre->postNotification(this, id, data, locator, true);
          if (data != nullptr) data->release();
        }
      break;
    case vmsg::kProtocolChosen: hideQuickTool(); break;
    // Ids without a case of their own go to the shared handler.
    default: onSharedNotification(id, data); break;
  }
}
