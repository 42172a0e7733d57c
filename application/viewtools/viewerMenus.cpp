/*
 * Builds two pop-up lists, one of window and level commands and one of colour tables, and turns a
 * touched row into a notification scoped to the target. Each init creates the list through a
 * shared helper, which makes the menu the list's delegate, and then adds the rows. The table asks
 * the menu for row sizes and cells and reports touches to it. Cells are reused, so their text or
 * icon is written again on each request. init clears the target, so setTarget has to come after
 * it.
 */
#include "application/viewtools/viewerMenus.h"

#include "application/shell/AppConfig.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"
#include "application/viewtools/viewToolShared.h"

namespace {

using viewtools::kMsgDefaultWindow;
using viewtools::kMsgWindowEditor;
using viewtools::kMsgWindowJson;
using viewtools::kMsgClut;
using viewtools::kMsgWindowByTouch;

// Finds the label or icon of a reused cell again; both menus use it, each in its own table.
constexpr int kContentTag = 100;
constexpr int kListZ = 1000;

// The list becomes a child of the menu, so the menus keep only a plain pointer to it. The delegate
// is set before reloadData, so the reload already has someone to ask for sizes and cells.
KyUI::KyListView* makeList(ge::Layer* menu, KyUI::KyTableViewDelegate* delegate,
                           const ge::Size& size) {
  KyUI::KyListView* list = KyUI::KyListView::create();
  if (list == nullptr) return nullptr;
  menu->addChild(list, kListZ);
  list->setContentSize(size);
  list->setAnchorPoint(ge::Vec2::ZERO);
  list->delegate = delegate;
  delegate->enableHighlight();
  list->reloadData();
  return list;
}

// A cell with the row background ("uitoolres/greyHigh.png" stretched to the row).
KyUI::KyTableViewCell* reuseOrMakeCell(KyUI::KyTableView* table, int index, const ge::Size& size,
                                       bool* made) {
  *made = false;
  // A cell already standing at this index comes first, then a recycled one; only when both are
  // missing is a new one made, and `made` tells the caller to add its own content.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell != nullptr) return cell;
  *made = true;
  cell = KyUI::KyTableViewCell::create();
  if (ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/greyHigh.png")) {
    ge::Sprite* back = ge::Sprite::createWithSpriteFrameName("uitoolres/greyHigh.png");
    if (back != nullptr) {
      back->setAnchorPoint(ge::Vec2::ZERO);
      back->setPosition(ge::Vec2::ZERO);
      // The background is stretched by scale, so a frame without size is left alone instead of
      // being divided by. A 50 x 20 frame in a 250 x 40 row gets the scales 5 and 2.
      const ge::Size frame = back->getContentSize();
      if (frame.width > 0 && frame.height > 0) {
        back->setScaleX(size.width / frame.width);
        back->setScaleY(size.height / frame.height);
      }
      back->setOpacity(240);
      // The negative order keeps the background behind the content, which is added at 0.
      cell->addChild(back, -105);
    }
  }
  return cell;
}

void post(ge::Ref* sender, int id, const std::string& text, ge::Node* target, bool immediate) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(text);
  KyUI::KyNotificationCenter::getInstance()->postNotification(sender, id, data, target, immediate);
  // Drops the reference that came with new; nothing here holds the data after the post.
  data->release();
}

}  // namespace

// ---- windowLevelMenu ----------------------------------------------------------------------

windowLevelMenu* windowLevelMenu::create() {
  return KyUI::initAutoreleased(new (std::nothrow) windowLevelMenu());
}

bool windowLevelMenu::init() {
  if (!ge::Layer::init()) return false;
  target_ = nullptr;
  const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
  // Set before the list is built, because the delegate answers row sizes from it.
  rowHeight_ = portrait ? 60 : 40;
  const ge::Size size = portrait ? ge::Size(350, 400) : ge::Size(250, 500);
  setControlNode(this);
  list_ = makeList(this, this, size);
  if (list_ == nullptr) return false;
  AppConfig* config = AppConfig::getInstance();
  // The order is fixed: tableCellTouched picks the message of these three rows by index 0, 1 and
  // 2. The platform changes only the text of the second.
  const char* keys[] = {"tool_ww_Input",
                        KyUI::isMobileDevice() ? "tool_ww_ByTouch" : "tool_ww_ByMouse",
                        "tool_ww_Default"};
  for (const char* key : keys) {
    auto* item = new listObject();
    item->name = config->getText(key);
    list_->pushBackItem(item);
    item->release();
  }
  return true;
}

// Level comes before width here, while the item declares width first; both are floats, so a
// swapped call still compiles.
void windowLevelMenu::addPreset(const std::string& name, float level, float width) {
  auto* item = new listObject();
  item->name = name;
  item->width = width;
  item->level = level;
  list_->pushBackItem(item);
  item->release();
  // The height follows the item count and replaces the fixed one from init: three commands and two
  // presets at 40 make 200.
  list_->setContentSize(
      ge::Size(list_->getContentSize().width, list_->getItemCount() * rowHeight_));
}

ge::Size windowLevelMenu::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  return ge::Size(table->getContentSize().width, rowHeight_);
}

KyUI::KyTableViewCell* windowLevelMenu::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                          const ge::Size& size) {
  bool made = false;
  KyUI::KyTableViewCell* cell = reuseOrMakeCell(table, index, size, &made);
  if (made) {
    ge::Label* label = ge::Label::createWithSystemFont("", "", 0.6f * size.height);
    label->setPosition(ge::Vec2(40, size.height / 2));
    label->setAnchorPoint(ge::Vec2(0, 0.5f));
    label->setTextColor(ge::Color4B(220, 220, 220, 255));
    cell->addChild(label, 0, kContentTag);
  }
  // The text is written on every call, since a reused cell may still show another row; a missing
  // item clears it.
  auto* item = dynamic_cast<listObject*>(table->getItem(index));
  if (auto* label = dynamic_cast<ge::Label*>(cell->getChildByTag(kContentTag)))
    label->setString(item != nullptr ? item->name : "");
  return cell;
}

void windowLevelMenu::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                       const ge::Vec2&) {
  if (cell == nullptr) return;
  const int index = static_cast<int>(cell->getIdx());
  auto* item = dynamic_cast<listObject*>(table->getItem(index));
  if (item == nullptr) return;
  // Hidden before posting, so the handlers of an immediate post already find the menu closed.
  setVisible(false);
  switch (index) {
    case 0: return post(this, kMsgWindowEditor, "", target_, false);
    case 1: return post(this, kMsgWindowByTouch, "", target_, true);
    case 2: return post(this, kMsgDefaultWindow, "", target_, true);
    // Rows from 3 on are presets. Their values come from the item, not the index, and travel as
    // JSON under "ww" and "wl".
    default: {
      std::string text;
      setJsonFloat(text, "ww", item->width, false);
      setJsonFloat(text, "wl", item->level, false);
      return post(this, kMsgWindowJson, text, target_, true);
    }
  }
}

// ---- clutMenu -----------------------------------------------------------------------------

clutMenu* clutMenu::create() { return KyUI::initAutoreleased(new (std::nothrow) clutMenu()); }

// The match is exact and case-sensitive, and file names may differ in case: "HotMetal" gives
// "imgs/hotMetal.png". An empty result makes tableCellAtIndex hide the icon.
std::string clutMenu::iconOf(const std::string& name) {
  static const char* const kIcons[][2] = {{"noClut", "imgs/noClut.png"},
                                          {"bwInverse", "imgs/bwInverse.png"},
                                          {"HotMetal", "imgs/hotMetal.png"},
                                          {"GEcolor", "imgs/geColor.png"},
                                          {"Perfusion", "imgs/perfusion.png"}};
  for (const auto& entry : kIcons)
    if (name == entry[0]) return entry[1];
  return "";
}

bool clutMenu::init() {
  if (!ge::Layer::init()) return false;
  target_ = nullptr;
  const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
  rowHeight_ = portrait ? 100 : 70;
  setControlNode(this);
  // The 5 matches the names added below, giving a height of 350 with rows of 70 and 500 with rows
  // of 100. Another name needs a larger factor and an entry in iconOf.
  list_ = makeList(this, this, ge::Size(200, 5 * rowHeight_));
  if (list_ == nullptr) return false;
  // Each name is both the key for iconOf and the stem of the posted text, so its spelling matters
  // in both places.
  for (const char* name : {"bwInverse", "HotMetal", "GEcolor", "Perfusion", "noClut"}) {
    auto* item = new listObject();
    item->name = name;
    list_->pushBackItem(item);
    item->release();
  }
  return true;
}

ge::Size clutMenu::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  return ge::Size(table->getContentSize().width, rowHeight_);
}

KyUI::KyTableViewCell* clutMenu::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                   const ge::Size& size) {
  bool made = false;
  KyUI::KyTableViewCell* cell = reuseOrMakeCell(table, index, size, &made);
  if (made) {
    ge::Sprite* icon = ge::Sprite::create();
    icon->setPosition(ge::Vec2(size.width / 2, size.height / 2));
    icon->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    cell->addChild(icon, 0, kContentTag);
  }
  auto* item = dynamic_cast<listObject*>(table->getItem(index));
  auto* icon = dynamic_cast<ge::Sprite*>(cell->getChildByTag(kContentTag));
  if (icon != nullptr) {
    const std::string frame = item != nullptr ? iconOf(item->name) : "";
    // Records the wanted frame even when the sprite cache does not hold it.
    icon->setName(frame);
    if (!frame.empty() && ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame))
      icon->setSpriteFrame(frame);
    // Set in both directions, because a reused cell may have had its icon hidden for an earlier
    // row.
    icon->setVisible(!frame.empty());
  }
  return cell;
}

void clutMenu::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                const ge::Vec2&) {
  if (cell == nullptr) return;
  auto* item = dynamic_cast<listObject*>(table->getItem(static_cast<int>(cell->getIdx())));
  if (item == nullptr) return;
  setVisible(false);
  // The text comes from the item, so the row order is free here. "HotMetal" is sent as
  // "HotMetal.plist", and "noClut" goes the same way as "noClut.plist".
  post(this, kMsgClut, item->name + ".plist", target_, true);
}
