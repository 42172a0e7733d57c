// The desktop viewer's command table, keys and menu places.
#include <cstdio>

#include "application/browsing/favoriteList.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/quickTool.h"
#include "application/viewtools/toolDisk.h"
#include "engine/2d/Scene.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"

using Cmd = imageViewerPC::Command;

namespace {
// While a text field has the keys (a label's note, the window/level editor), what is
// typed is its text, not the viewer's shortcuts.
bool ivpcTypingInAField() { return ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate() != nullptr; }
}  // namespace

// The table is a function-local static: it is built on the first call, and the same object is
// handed out by reference from then on. Rows are keyed by button name, and several names may share
// one id: "arrow" and "btnCmdSelection" both carry 9041, "remove" and "btnCmdRemoveROI" both 9060.
// The six orientation rows share 9072 and differ only in the number after it, 1 to 6, so that
// number must stay distinct per row.
const std::vector<Cmd>& imageViewerPC::commandTable() {
  static const std::vector<Cmd> table = {
      {"btnSegHand", Cmd::kCommand, 9073, 0, false},
      {"btnSegEraser", Cmd::kCommand, 9074, 0, false},
      {"btnSegContour", Cmd::kCommand, 9075, 0, false},
      {"btnSegGrow", Cmd::kCommand, 9076, 0, false},
      {"btnSegThreshold", Cmd::kCommand, 9077, 0, false},
      {"btnSegCut", Cmd::kCommand, 9078, 0, false},
      {"btnCmdChoosePatient", Cmd::kAction, 9021, 0, false},
      {"btnCmdWindow", Cmd::kAction, 0, 0, false},
      {"btnCmdProtocal", Cmd::kAction, 0, 0, false},
      {"btnCmdFavorite", Cmd::kAction, 0, 0, false},
      {"favorite", Cmd::kAction, 0, 0, false},
      {"document", Cmd::kCommand, 9051, 0, false},
      {"goBack", Cmd::kAction, 0, 0, false},
      {"btnCmdOriS", Cmd::kIntCommand, 9072, 1, true},
      {"btnCmdOriI", Cmd::kIntCommand, 9072, 2, true},
      {"btnCmdOriA", Cmd::kIntCommand, 9072, 3, true},
      {"btnCmdOriP", Cmd::kIntCommand, 9072, 4, true},
      {"btnCmdOriR", Cmd::kIntCommand, 9072, 5, true},
      {"btnCmdOriL", Cmd::kIntCommand, 9072, 6, true},
      {"btnTile1x1", Cmd::kPost, 9023, 0, true},
      {"btnTile1x2", Cmd::kPost, 9024, 0, true},
      {"btnTile2x1", Cmd::kPost, 9025, 0, true},
      {"btnTile2x2", Cmd::kPost, 9026, 0, true},
      {"btnTileAuto", Cmd::kPost, 9027, 0, true},
      {"btnViewAxial", Cmd::kPostHideBar, 9012, 0, true},
      {"btnViewSagittal", Cmd::kPostHideBar, 9013, 0, true},
      {"btnViewCoronal", Cmd::kPostHideBar, 9014, 0, true},
      {"btnViewVR", Cmd::kPostHideBar, 9016, 0, true},
      {"btnOblique", Cmd::kPostHideBar, 9010, 0, true},
      {"btnCmdAngle", Cmd::kPostNow, 9055, 0, true},
      {"btnCmdPolygon", Cmd::kPostNow, 9057, 0, true},
      {"btnCmdPoint", Cmd::kPostNow, 9054, 0, true},
      {"btnCmdCircle", Cmd::kPostNow, 9056, 0, true},
      {"btnROILabel", Cmd::kPostNow, 9058, 0, true},
      {"btnROISelection", Cmd::kPostNow, 9059, 0, true},
      {"btnCmdLine", Cmd::kPostNow, 9053, 0, true},
      {"btnCmdSelection", Cmd::kCommand, 9041, 0, true},
      {"arrow", Cmd::kCommand, 9041, 0, true},
      {"btnCmdMove", Cmd::kCommand, 9044, 0, false},
      {"btnCmdZoom", Cmd::kCommand, 9043, 0, false},
      {"btnCmdFlipX", Cmd::kCommand, 9048, 0, false},
      {"btnCmdFlipY", Cmd::kCommand, 9049, 0, false},
      {"btnCmdCapture", Cmd::kAction, 0, 0, true},
      {"btnCmdRemoveROI", Cmd::kCommand, 9060, 0, true},
      {"remove", Cmd::kCommand, 9060, 0, true},
      {"btnCmdRotate", Cmd::kCommand, 9045, 0, false},
      {"btnCmdRotateImage", Cmd::kCommand, 9046, 0, false},
      {"btnCmdPlay", Cmd::kCommand, 9068, 0, false},
      {"btnCmdPrior", Cmd::kCommand, 9069, 0, false},
      {"btnCmdNext", Cmd::kCommand, 9070, 0, false},
      {"btnCmdWL", Cmd::kAction, 0, 0, false},
      {"btnCmdClut", Cmd::kAction, 0, 0, false},
      {"btnCmdWLOpaticy", Cmd::kAction, 0, 0, false},
      {"layout", Cmd::kAction, 0, 0, false},
      {"btnFlip", Cmd::kAction, 0, 0, false},
      {"btnSlab", Cmd::kAction, 0, 0, false},
      {"btnCmdSlab", Cmd::kAction, 0, 0, false},
      {"view", Cmd::kAction, 0, 0, false},
      {"wwwl", Cmd::kAction, 0, 0, false},
      {"roi", Cmd::kAction, 0, 0, false},
      {"btn4DPrior", Cmd::kAction, 0, 0, false},
      {"btn4DNext", Cmd::kAction, 0, 0, false},
      {"btn4DMenu", Cmd::kAction, 0, 0, false},
  };
  return table;
}

// There is no branching per button here: the sender and the whole table go to the base's
// runCommandRow, so the rows decide what a press does.
void imageViewerPC::onButton(ge::Ref* sender) { runCommandRow(sender, commandTable()); }

// ---- keys --------------------------------------------------------------------------------

void imageViewerPC::onKeyPressed(ge::EventKeyboard::KeyCode code, ge::Event* event) {
  // Both early returns come before stopPropagation, so a key typed into a field, or pressed with
  // no viewer, still reaches the other listeners.
  if (ivpcTypingInAField() || currentViewer() == nullptr) return;
  const int key = static_cast<int>(code);
  // Page Up/Down come as 22/25 and, from the desktop window's key map, as 38/44.
  if (key == 22 || key == 38 || key == 26 || key == 28) sendCommand(9002);
  else if (key == 25 || key == 44 || key == 27 || key == 29) sendCommand(9001);
  // Every press goes no further once a viewer has it (Escape closes on its release).
  if (event != nullptr) event->stopPropagation();
}

// Presets and letter shortcuts act on release, while the paging keys act on press. The two
// handlers therefore stop events by different rules: a press is stopped for any key once there is
// a viewer, a release only when its code falls in one of the ranges below.
void imageViewerPC::onKeyReleased(ge::EventKeyboard::KeyCode code, ge::Event* event) {
  // The order matters, since a word is picked by its distance from the start of a key range. Both
  // digit ranges are exactly nine codes wide, matching the nine words; a change to the list needs
  // the same change to both ranges, or the index leaves the array.
  static const char* const kPresetWords[] = {"Chest", "Lung", "Bone", "Liver", "Brain",
                                             "Abdomen", "Vessel", "Spine", "Angio"};
  if (ivpcTypingInAField()) return;
  const int key = static_cast<int>(code);
  bool handled = false;
  // Two separate code ranges lead to the same words: 48 and 77 both give index 0, "Chest", while
  // 56 and 85 both give index 8, "Angio".
  if (key >= 48 && key <= 56) {
    applyPresetByName(kPresetWords[key - 48]);
    handled = true;
  } else if (key >= 77 && key <= 85) {
    applyPresetByName(kPresetWords[key - 77]);
    handled = true;
  } else if ((key >= 105 && key <= 118) || (key >= 136 && key <= 149)) {
    // Both letter ranges cover the fourteen letters M to Z, so one offset from 'M' serves them.
    // Code 110 gives 'M' + 5 = 'R', and code 141 gives the same letter from the second range.
    const char letter = static_cast<char>('M' + (key >= 136 ? key - 136 : key - 105));
    // Zero means that the letter has no command. 'N', for example, sends nothing, yet it counts as
    // handled below and its release goes no further.
    int id = 0;
    if (letter == 'M' || letter == 'P') id = 9044;
    if (letter == 'R') id = 9046;
    if (letter == 'S') id = 9051;
    if (letter == 'W') id = 9042;
    if (letter == 'Z') id = 9043;
    if (id != 0) sendCommand(id);
    handled = true;
  }
  // Other keys go on, so that Escape still closes the scene.
  if (handled && event != nullptr) event->stopPropagation();
}

// ---- menus -------------------------------------------------------------------------------

void imageViewerPC::placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::ui::Button* button) {
  // Without a button the place falls back to the origin, and the clamping at the end still applies
  // to the result.
  const ge::Vec2 p = button != nullptr ? button->getPosition() : ge::Vec2(0, 0);
  const float mw = menu->getMenuSize().width;
  const float mh = static_cast<float>(menu->getMenuHeight());
  if (name == "windowMenu" || name == "protocalMenu") {
    // These hang in the panel; their buttons in the header node, whose origin is not the
    // panel's: the button's place in the panel.
    ge::Vec2 b = p;
    if (button != nullptr && button->getParent() != nullptr)
      b = convertToNodeSpace(button->getParent()->convertToWorldSpace(p));
    // In landscape the menu starts at the tool column's right edge: with a 384-point column, b.y
    // 700 and a height of 200 it goes to (384, 500). In portrait it goes to the left of the button
    // and 50 points lower: b.x 500 and a width of 200 give (300, 450).
    menu->setPosition(!portrait ? ge::Vec2(toolbarWidth, b.y - mh) : ge::Vec2(b.x - mw, b.y - mh - 50));
  } else if (name == "phaseMenu") {
    auto* widget = dynamic_cast<ge::ui::Widget*>(button);
    const ge::Vec2 q = widget != nullptr ? widget->getWorldPosition() : ge::Vec2(0, 0);
    // Centred on the button and ending 30 points below its position: a button at (600, 200) with a
    // menu of 200 by 100 gives (500, 70).
    menu->setPosition(ge::Vec2(q.x - 0.5f * mw, q.y - mh - 30));
  } else {
    // The layouts hold their buttons in group nodes: the button's place in the node the
    // menu hangs in.
    ge::Vec2 b = p;
    // The conversion goes through world coordinates because button and menu may hang in different
    // nodes. It needs both parents; if either is absent, the button's own position is used
    // unchanged.
    if (button != nullptr && button->getParent() != nullptr && menu->getParent() != nullptr)
      b = menu->getParent()->convertToNodeSpace(button->getParent()->convertToWorldSpace(p));
    placeToolMenu(menu, b, mw, mh);
  }
  // This runs last, after whichever branch has set the position, because it reads that position
  // back from the menu.
  keepMenuOnScreen(menu);
}

// Expects `p` in the coordinates of the menu's parent. Portrait opens the menu 30 points above the
// button. Landscape lines its right edge up with the tool column's: a 300-point menu in a
// 384-point column starts at x 84.
void imageViewerPC::placeToolMenu(KyUI::KyMenu* menu, const ge::Vec2& p, float mw, float mh) {
  if (portrait) {
    menu->setPosition(ge::Vec2(p.x, p.y + 30));
  } else {
    float y = p.y;
    if (toolHolder != nullptr) {
      const int overflow = static_cast<int>(toolHolder->getInnerContainer()->getContentSize().height -
                                            toolHolder->getContentSize().height);
      // Only a tool list taller than its holder can scroll; when everything fits, the menu stays
      // at the button's height.
      if (overflow > 0) {
        // The inner container sits at -overflow when its top is showing and at 0 when its end is,
        // so the sum is the distance scrolled down. With an overflow of 200 and the container at
        // -150 the shift is 50, and the menu opens 50 points lower. The lowering never exceeds the
        // menu's own height.
        const int shift = static_cast<int>(toolHolder->getInnerContainer()->getPositionY() + overflow);
        y = p.y - std::min(mh, static_cast<float>(shift));
      }
    }
    menu->setPosition(ge::Vec2(toolbarWidth - mw, y));
  }
}

// Treats the menu's position as its lower left corner and compares it in panel coordinates, since
// the parent may be a group node with another origin.
void imageViewerPC::keepMenuOnScreen(KyUI::KyMenu* menu) {
  // A menu that would reach past the panel's edges is moved inside them.
  ge::Node* parent = menu->getParent();
  // Without a parent there is no coordinate space to convert from, so the position is left alone.
  if (parent == nullptr) return;
  const float mw = menu->getMenuSize().width;
  const float mh = static_cast<float>(menu->getMenuHeight());
  const ge::Size size = getContentSize();
  const ge::Vec2 corner = convertToNodeSpace(parent->convertToWorldSpace(menu->getPosition()));
  ge::Vec2 moved = corner;
  // The outer max with 0 wins when the menu is larger than the panel. In a panel 1000 wide, a
  // 300-point menu at x 850 moves to 700, while a 1200-point one goes to 0 and reaches past the
  // right edge instead of the left.
  moved.x = std::max(0.f, std::min(moved.x, size.width - mw));
  moved.y = std::max(0.f, std::min(moved.y, size.height - mh));
  // A menu already inside keeps the exact position it was given, with no rounding from a
  // conversion there and back.
  if (moved == corner) return;
  menu->setPosition(parent->convertToNodeSpace(convertToWorldSpace(moved)));
}
