// The tablet viewer's command table and where its menus and tool disk open.
#include <cstdio>

#include "application/browsing/favoriteList.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/toolDisk.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

using PadCmd = imageViewerPad::Command;

// Unlike the desktop's table, this one has no rows for the "btnSeg" buttons, the slab menus,
// "btnOblique" or "btnCmdRotateImage", but it adds "btnCmdWindowArrow" and "btnCmdProtocalArrow".
// Names shared by both tables carry the same kinds and ids, so a change to a shared command has to
// be made in both.
const std::vector<PadCmd>& imageViewerPad::commandTable() {
  static const std::vector<PadCmd> table = {
      {"btnCmdChoosePatient", PadCmd::kAction, 9021, 0, false},
      {"btnCmdWindowArrow", PadCmd::kAction, 0, 0, false},
      {"btnCmdWindow", PadCmd::kAction, 0, 0, false},
      {"btnCmdProtocalArrow", PadCmd::kAction, 0, 0, false},
      {"btnCmdProtocal", PadCmd::kAction, 0, 0, false},
      {"btnCmdFavorite", PadCmd::kAction, 0, 0, false},
      {"favorite", PadCmd::kAction, 0, 0, false},
      {"document", PadCmd::kCommand, 9051, 0, false},
      {"goBack", PadCmd::kAction, 0, 0, false},
      {"btnCmdOriS", PadCmd::kIntCommand, 9072, 1, true},
      {"btnCmdOriI", PadCmd::kIntCommand, 9072, 2, true},
      {"btnCmdOriA", PadCmd::kIntCommand, 9072, 3, true},
      {"btnCmdOriP", PadCmd::kIntCommand, 9072, 4, true},
      {"btnCmdOriR", PadCmd::kIntCommand, 9072, 5, true},
      {"btnCmdOriL", PadCmd::kIntCommand, 9072, 6, true},
      {"btnTile1x1", PadCmd::kPost, 9023, 0, true},
      {"btnTile1x2", PadCmd::kPost, 9024, 0, true},
      {"btnTile2x1", PadCmd::kPost, 9025, 0, true},
      {"btnTile2x2", PadCmd::kPost, 9026, 0, true},
      {"btnTileAuto", PadCmd::kPost, 9027, 0, true},
      {"btnViewAxial", PadCmd::kPostHideBar, 9012, 0, true},
      {"btnViewSagittal", PadCmd::kPostHideBar, 9013, 0, true},
      {"btnViewCoronal", PadCmd::kPostHideBar, 9014, 0, true},
      {"btnViewVR", PadCmd::kPostHideBar, 9016, 0, true},
      {"btnCmdLine", PadCmd::kPostNow, 9053, 0, true},
      {"btnCmdPoint", PadCmd::kPostNow, 9054, 0, true},
      {"btnCmdAngle", PadCmd::kPostNow, 9055, 0, true},
      {"btnCmdCircle", PadCmd::kPostNow, 9056, 0, true},
      {"btnCmdPolygon", PadCmd::kPostNow, 9057, 0, true},
      {"btnROILabel", PadCmd::kPostNow, 9058, 0, true},
      {"btnROISelection", PadCmd::kPostNow, 9059, 0, true},
      {"btnCmdSelection", PadCmd::kCommand, 9041, 0, true},
      {"arrow", PadCmd::kCommand, 9041, 0, true},
      {"btnCmdMove", PadCmd::kCommand, 9044, 0, false},
      {"btnCmdZoom", PadCmd::kCommand, 9043, 0, false},
      {"btnCmdFlipX", PadCmd::kCommand, 9048, 0, false},
      {"btnCmdFlipY", PadCmd::kCommand, 9049, 0, false},
      {"btnCmdCapture", PadCmd::kAction, 0, 0, true},
      {"btnCmdRemoveROI", PadCmd::kCommand, 9060, 0, true},
      {"remove", PadCmd::kCommand, 9060, 0, true},
      {"btnCmdRotate", PadCmd::kCommand, 9045, 0, false},
      {"btnCmdPlay", PadCmd::kCommand, 9068, 0, false},
      {"btnCmdPrior", PadCmd::kCommand, 9069, 0, false},
      {"btnCmdNext", PadCmd::kCommand, 9070, 0, false},
      {"btnCmdWL", PadCmd::kAction, 0, 0, false},
      {"btnCmdClut", PadCmd::kAction, 0, 0, false},
      {"btnCmdWLOpaticy", PadCmd::kAction, 0, 0, false},
      {"layout", PadCmd::kAction, 0, 0, false},
      {"btnFlip", PadCmd::kAction, 0, 0, false},
      {"view", PadCmd::kAction, 0, 0, false},
      {"wwwl", PadCmd::kAction, 0, 0, false},
      {"roi", PadCmd::kAction, 0, 0, false},
      {"btn4DPrior", PadCmd::kAction, 0, 0, false},
      {"btn4DNext", PadCmd::kAction, 0, 0, false},
      {"btn4DMenu", PadCmd::kAction, 0, 0, false},
  };
  return table;
}

// The order matters: the command runs first, and only then is the selection state read again. Both
// names that carry command 9060 get this second look.
void imageViewerPad::onButton(ge::Ref* sender) {
  runCommandRow(sender, commandTable());
  // A removed measurement's deselection (9130) goes with its actor: look again.
  if (auto* button = dynamic_cast<ge::ui::Button*>(sender))
    if (button->getName() == "remove" || button->getName() == "btnCmdRemoveROI") showRemoveForSelection();
}

// Receives an action by its button's name and takes over just one of them; the others go to the
// base unchanged.
void imageViewerPad::runAction(const std::string& name, ge::ui::Button* button) {
  // The tablet's colour button opens the preset list, not the colour-table menu.
  if (name != "btnCmdClut") {
    viewerSceneBase::runAction(name, button);
    return;
  }
  // The menu has to be shown before it can be found by name and moved. Its left edge is put at the
  // column's right edge, level with the button; when no such node turns up, nothing is placed.
  showPresetMenu(true);
  if (ge::Node* menu = getDescendantByName("presetMenu"))
    menu->setPosition(ge::Vec2(static_cast<float>(toolbarWidth), button->getWorldPosition().y));
}

// Needs a button, as its position is read at once; the desktop's counterpart accepts null. A
// default place is computed first, and the name tests then replace it for the menus that differ.
// The names exclude each other, so at most one test applies.
void imageViewerPad::placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::ui::Button* button) {
  // The button's place in the node the menu hangs in (the panel or the tool holder; the
  // layout holds some buttons in a header node).
  ge::Vec2 p = button->getPosition();
  // A menu that hangs in no node yet is placed in the panel's own coordinates.
  ge::Node* holder = menu->getParent() != nullptr ? menu->getParent() : this;
  if (button->getParent() != nullptr) p = holder->convertToNodeSpace(button->getParent()->convertToWorldSpace(p));
  // Kept beside `p` because the flip and phase menus are placed from the button's world position,
  // the others from its place in the holder.
  const ge::Vec2 world = button->getWorldPosition();
  const float mw = menu->getMenuSize().width;
  const float mh = static_cast<float>(menu->getMenuHeight());
  const float column = static_cast<float>(toolbarWidth);
  // The default puts the menu to the right of the column and lowers it by its own height: with an
  // 80-point column, p.y 600 and a height of 250 it goes to (80, 350).
  ge::Vec2 at(column, p.y - mh);  // window and protocol menus
  if (name == "captureMenu") at = ge::Vec2(column, p.y + 20);
  // The drop depends on the tool panel in use: for p.y 300 the menu goes to y 200 with kinds 1 and
  // 3, and to y 280 with any other. The x of 20 is measured in the menu's holder.
  if (name == "windowLevelMenu") at = ge::Vec2(20, (toolKind == 1 || toolKind == 3) ? p.y - 100 : p.y - 20);
  if (name == "opacityMenu") at = ge::Vec2(p.x, p.y + 20);
  if (name == "flipMenu") at = ge::Vec2(column, world.y);
  // Opens to the lower left of the button: a button at (500, 200) and a menu of 120 by 150 give
  // (380, 50).
  if (name == "phaseMenu") at = ge::Vec2(world.x - mw, world.y - mh);
  menu->setPosition(at);
}

void imageViewerPad::placeToolDisk(toolDisk* disk, const std::string& name, ge::ui::Button* button) {
  // For "view" the height is the button's position within its own parent, for other names its
  // height in the world. The disk's x is the column's right edge in both cases.
  const float y = name == "view" ? button->getPosition().y : button->getWorldPosition().y;
  disk->setPosition(ge::Vec2(static_cast<float>(toolbarWidth), y));
}
