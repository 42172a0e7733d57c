/*
 * Builds the tablet viewer's screen and keeps its tool column in step with the active view. init
 * sets the column's measures and the shared base's switches, then loads the fixed layout;
 * buildLayout afterwards wires the fixed buttons, gives the window manager the remaining area and
 * registers the observers. From then on notifications drive the tool panel: a change of view kind
 * swaps its layout, a chosen protocol empties it, and a selection change shows or hides the remove
 * button. Notifications not handled here go on to the base. Nodes are found by name, and lookups
 * tolerate missing ones.
 */
#include "application/viewer/imageViewerPad.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "application/browsing/favoriteList.h"
#include "application/browsing/selectSeries.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/toolDisk.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewer.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace {
// The two encoding flags come from AppConfig, so the fixed layout and the tool panels are read the
// same way. Both callers check the result for null.
ge::Node* ivpadLoadLayout(const std::string& file) {
  return ge::LayoutLoader::getInstance()->createNode(file, AppConfig::layoutContentEncoded(),
                                                     AppConfig::layoutNamesEncoded());
}

// One list serves both tool layouts; showToolPanel skips a name that the loaded layout lacks.
const char* const kIvpadToolButtons[] = {"arrow",        "document",   "layout",     "btnFlip",
                                         "wwwl",         "roi",        "remove",     "btnCmdRotate",
                                         "btnCmdPlay",   "btnCmdClut", "btnCmdCapture"};
}  // namespace

const std::vector<std::pair<int, bool>>& imageViewerPad::observerTable() {
  static const std::vector<std::pair<int, bool>> table = {
      {2000, true},  {9030, false}, {9159, true},  {9081, true},  {9158, false}, {1004, false},
      {9136, false}, {9137, false}, {9138, false}, {2031, false}, {2032, false}, {9144, false},
      {9145, false}, {9040, true},  {9039, true},  {9038, true},  {9134, true},  {9164, true},
      {9162, true},  {9166, false}, {9130, false}, {9029, true},  {9071, true},  {9021, false},
      {2048, true},  {9115, false}, {9116, false}};
  return table;
}

imageViewerPad* imageViewerPad::create() {
  return KyUI::initAutoreleased(new (std::nothrow) imageViewerPad());
}

imageViewerPad::~imageViewerPad() {
  // The flag keeps the base's cleanup from running again for a panel that has already been closed.
  if (!closed) cleanupBase();
}

ge::Scene* imageViewerPad::createScene(const std::string& study) {
  return hostPanel(create(), "imageViewPad", study);
}

bool imageViewerPad::init() {
  if (!KyUI::KyLayout::init()) return false;
  initBase();
  // These values follow initBase and must be in place before buildLayout and showToolPanel, which
  // compute the window area and the holder's place from them.
  toolbarWidth = 80;
  toolPanelTop = 320;
  bottomMargin = 0;
  toolbarHeight = 0;
  headerHeight = 0;
  portrait = false;
  favoriteButtonName = "favorite";
  volumeTakesMpr = false;
  fourDKindAtLoad = false;
  commandsNeedViewer = false;
  offersSlabMenu = false;
  menusInHolder = {"captureMenu", "windowLevelMenu", "opacityMenu"};
  if (ge::Node* root = ivpadLoadLayout("singleView.gsb")) {
    root->setName("root");
    // The size is set before doLayout, which arranges the children for the size their parent has
    // at that moment.
    root->setContentSize(ge::Director::getInstance()->getWinSize());
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "singleView");
    addChild(root);
  }
  // The layout's top bar is the phone's: on the tablet it would cover the window area, and
  // its "remove", "view" and "favorite" (the phone's) would be found instead of the tablet's
  // (the tool panel's "remove" is the one a selection shows, 9130).
  for (const char* name : {"topBk", "btnChoosePatient", "txtRemove", "phoneBar"})
    if (ge::Node* node = getDescendantByName(name)) node->removeFromParent();
  // Shown only while a measurement is selected (9130).
  for (const char* name : {"remove", "lang.txt.22"})
    if (ge::Node* node = getDescendantByName(name)) node->setVisible(false);
  // Init succeeds even when the layout could not be loaded; the panel then has no "root" child, a
  // case showToolPanel checks for.
  return true;
}

void imageViewerPad::buildLayout() {
  for (const char* name : {"goBack", "btnCmdWindow", "btnCmdProtocal", "btnCmdChoosePatient", "view", "favorite"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name));
    // A name that is absent, or belongs to a node that is not a button, is skipped, and the others
    // are still wired.
    if (button == nullptr) continue;
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(1000);
    if (std::string(name) != "goBack") button->setPressedActionEnabled(true);
  }
  const ge::Size size = getContentSize();
  if (windows != nullptr)
    windows->setRect(ge::Rect(toolbarWidth + 1, 0, size.width - toolbarWidth - 1, size.height - bottomMargin - 1));
  registerObservers(observerTable());
}

void imageViewerPad::visit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  if (!isVisible() || !isVisitableByVisitingCamera()) return;
  ge::ui::Layout::visit(renderer, transform, flags);
}

// ---- tool panel --------------------------------------------------------------------------

void imageViewerPad::showToolPanel(int kind) {
  // Repeated notifications of the same kind end here, so the buttons are not torn down and loaded
  // again.
  if (kind == toolKind) return;
  toolKind = kind;
  if (padToolHolder == nullptr) {
    // Without the layout there is no root: the panel stays without tools.
    ge::Node* root = getDescendantByName("root");
    if (root == nullptr) return;
    // Made once and kept for later kinds, which only swap its children. The member is a plain
    // pointer; the root owns the node from addChild on.
    padToolHolder = ge::Node::create();
    if (padToolHolder == nullptr) return;
    padToolHolder->setContentSize(ge::Size(toolbarWidth, 400));
    // With the anchor at the top left, the position names the holder's upper edge: in a panel 768
    // high it lies at 768 - 320 = 448, and the tools extend downwards from there.
    padToolHolder->setAnchorPoint(ge::Vec2(0, 1));
    padToolHolder->setPosition(ge::Vec2(0, getContentSize().height - toolPanelTop));
    padToolHolder->setName("toolHolder");
    root->addChild(padToolHolder, root->getLocalZOrder() + 20);
  }
  // Emptying comes before the test for kind 0, so that 0 clears the column and any other kind
  // starts from an empty holder.
  padToolHolder->removeAllChildren();
  if (kind == 0) return;
  // Only kind 3 has its own layout; every other nonzero kind shares the 2D one.
  ge::Node* node = ivpadLoadLayout(kind == 3 ? "3DVRToolPad.gsb" : "2DToolPad.gsb");
  if (node == nullptr) return;
  AppConfig::getInstance()->applyLanguage(node, "");
  padToolHolder->addChild(node);
  node->setPosition(ge::Vec2(0, 0));
  for (const char* name : kIvpadToolButtons) {
    auto* button = dynamic_cast<ge::ui::Button*>(node->getDescendantByName(name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    button->setLocalZOrder(1000);
  }
  if (ge::Node* play = node->getDescendantByName("btnCmdPlay")) play->setTag(2002);
  // Shown only while a measurement is selected (9130).
  for (const char* name : {"remove", "lang.txt.22"})
    if (ge::Node* hidden = getDescendantByName(name)) hidden->setVisible(false);
}

// Asks the viewer for its present state instead of relying on a notification's data, so it can
// also be called straight after a button press. Without a viewer both nodes are hidden.
void imageViewerPad::showRemoveForSelection() {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  const bool selected = viewer != nullptr && viewer->getInteractionState() != 0;
  for (const char* name : {"remove", "lang.txt.22"})
    if (ge::Node* node = getDescendantByName(name)) node->setVisible(selected);
}

// ---- notifications -----------------------------------------------------------------------

void imageViewerPad::onNotification(ge::Ref*, int id, KyUI::KyNotificationData* data) {
  switch (id) {
    case vmsg::kViewKindChanged:
      // A value of 1 or more selects kind 3 directly. With 0, a negative value or no data, the
      // kind is taken from the active view.
      showToolPanel(data != nullptr && data->getIntValue() >= 1 ? 3 : kindByActiveView());
      break;
    case vmsg::kProtocolChosen:
      hideQuickTool();
      // Kind 0 is also remembered as the current kind, so the next view change to a nonzero kind
      // loads its panel anew, even if it is the one just removed.
      showToolPanel(0);
      break;
    case vmsg::kPlayState:
      // The button exists only while a tool panel is loaded; without it the state is not passed
      // on. Missing data counts as state 0.
      if (auto* play = dynamic_cast<ge::ui::Button*>(getDescendantByName("btnCmdPlay"))) {
        setPlayState(data != nullptr ? data->getIntValue() : 0);
        play->setScale(0.66f);
      }
      break;
    case vmsg::kSelectionChanged: showRemoveForSelection(); break;
    default: onSharedNotification(id, data); break;
  }
}
