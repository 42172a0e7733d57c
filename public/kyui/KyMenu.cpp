/*
 * Queues menu items, lays them out as a table and turns a touched row into notifications or a call
 * to onItemSelected. Items wait in pending_, each with a reference, until layoutMenu measures
 * them, sizes the layer and hands them to the list, so sizes, images and background should be set
 * before that. The list then calls back for row sizes and cells: buildCell makes the fixed parts,
 * tableCellAtIndex fills them. Both layers here answer a touch with a keyed one-shot timer, after
 * which the menu removes itself and the loader hides.
 */
#include "public/kyui/KyMenu.h"

#include <algorithm>
#include <new>

#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/Helper.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/KyStringFunctions.h"

namespace KyUI {

namespace {

constexpr float kCloseDelay = 0.1f;

ge::Sprite* spriteOf(const std::string& image, int isFrame) {
  return isFrame != 0 ? ge::Sprite::createWithSpriteFrameName(image) : ge::Sprite::create(image);
}

// Untrimmed width of the frame, or pixel width of the file; 0 when neither loads.
int iconWidthOf(const KyMenu::menuObject& item) {
  if (item.iconIsFrame != 0) {
    ge::SpriteFrame* frame = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(item.icon);
    return frame != nullptr ? static_cast<int>(frame->getOriginalSize().width) : 0;
  }
  ge::TextureCache* cache = ge::TextureCache::getInstance();
  ge::Texture2D* texture = cache != nullptr ? cache->addImage(item.icon) : nullptr;
  return texture != nullptr ? texture->getPixelsWide() : 0;
}

}  // namespace

KyMenu* KyMenu::create() {
  return initAutoreleased(new (std::nothrow) KyMenu());
}

KyMenu::~KyMenu() {
  // Items are left here only if layoutMenu has not taken them since they were added.
  for (menuObject* item : pending_) item->release();
}

bool KyMenu::init() {
  if (!ge::Layer::init()) return false;
  setLocalZOrder(kZOrder);
  setTouchMode(1);
  setSwallowsTouches(true);
  setTouchEnabled(true);
  setControlNode(this);
  if (isMobileLayout()) {
    rowHeight_ = 50;
    fontSize_ = 25;
  } else {
    // Tablets and desktops alike: at the desktop's design scale 15 points drew the titles
    // about 8 window pixels high.
    rowHeight_ = 40;
    fontSize_ = 20;
  }
  const bool sheet = isToolSpriteSheetLoaded();
  // The name and its flag change together, because spriteOf reads the name as a sprite frame or as
  // a file depending on the flag.
  rowImage = sheet ? "uitoolres/greyHigh.png" : "UIRes/greyHigh.png";
  rowImageIsFrame = sheet ? 1 : 0;
  return true;
}

void KyMenu::addItem(const std::string& title, ge::Ref* target1, int messageId1,
                     const std::string& value, const std::string& icon, int iconIsFrame,
                     ge::Ref* target2, int messageId2, const std::string& text2) {
  // This only queues the item; nothing shows until layoutMenu runs. The targets are stored as
  // plain pointers and must outlive their use.
  auto* item = new menuObject();
  item->title = title;
  item->target1 = target1;
  item->messageId1 = messageId1;
  item->value = value;
  item->icon = icon;
  item->iconIsFrame = iconIsFrame;
  item->target2 = target2;
  item->messageId2 = messageId2;
  item->text2 = text2;
  pending_.push_back(item);  // the new object's reference
}

void KyMenu::addItems(menuObject* first, int iconWidthLimit, int maxHeight) {
  // The chain does not own its links, so all items must be alive during the walk. The reference
  // taken here is dropped by layoutMenu, or by the destructor.
  for (menuObject* item = first; item != nullptr; item = item->next) {
    item->retain();
    pending_.push_back(item);
  }
  layoutMenu(iconWidthLimit, maxHeight);
}

void KyMenu::setBackground(const std::string& layoutFile, const ge::Vec2& position,
                           const ge::Size& extra, bool contentEncoded, bool nameEncoded) {
  backgroundLayout = layoutFile;
  listPosition = position;
  extraSize = extra;
  backgroundContentEncoded_ = contentEncoded;
  backgroundNameEncoded_ = nameEncoded;
  // Rows would otherwise be drawn over the background; a caller wanting both sets rowImage again
  // after this call.
  rowImage.clear();
}

void KyMenu::layoutMenu(int iconWidthLimit, int maxHeight) {
  if (pending_.empty()) return;
  iconWidth_ = 0;
  for (const menuObject* item : pending_) {
    if (item->icon.empty()) continue;
    // The first icon that yields a positive width sets the column for all rows: a 64 pixel icon
    // under a limit of 40 gives 40. A limit of 0 leaves no icon column.
    iconWidth_ = std::min(iconWidthOf(*item), iconWidthLimit);
    if (iconWidth_ > 0) break;
  }
  int titleMax = 0;
  // In bytes: a title of a multi-byte script is laid out wider than its letters.
  for (const menuObject* item : pending_)
    titleMax = std::max(titleMax, static_cast<int>(item->title.size()));
  noIcon_ = iconWidth_ <= 0;
  noTitle_ = titleMax <= 0;

  // A longest title of 10 bytes at font size 20 with a 32 pixel icon gives 10 * 20 * 0.6 + 32 + 10
  // = 162; without an icon it is 120 + 10 + 20 = 150. minWidth is the lower bound.
  float width = static_cast<float>(static_cast<double>(titleMax) * fontSize_ * 0.6 + iconWidth_ + 10);
  if (noIcon_) width += 20;
  width = std::max(width, static_cast<float>(minWidth));
  const float height =
      std::min(static_cast<float>(pending_.size()) * rowHeight_, static_cast<float>(maxHeight));

  // The menu's size first: the rows take its width as they are inserted.
  setContentSize(ge::Size(listPosition.x + extraSize.width + width,
                          listPosition.y + extraSize.height + height));

  list_ = KyListView::create();
  addChild(list_);
  list_->setContentSize(ge::Size(width, height));
  list_->setAnchorPoint(ge::Vec2::ZERO);
  list_->setLocalZOrder(getLocalZOrder() + 1);
  list_->setPosition(listPosition);
  // The delegate has to be in place before rows are pushed, since it supplies their sizes and
  // cells.
  list_->delegate = this;
  enableHighlight();
  list_->reloadData();
  for (menuObject* item : pending_) list_->pushBackItem(item);
  // Drops the menu's own references only after the list has received every item; clearing pending_
  // then keeps the destructor from releasing them again.
  for (menuObject* item : pending_) item->release();
  pending_.clear();

  if (backgroundLayout.empty()) return;
  ge::Node* background = ge::LayoutLoader::getInstance()->createNode(
      backgroundLayout, backgroundContentEncoded_, backgroundNameEncoded_);
  if (background == nullptr) return;
  // The size is set before doLayout so that the children are arranged for the final menu size. A
  // background that fails to load leaves the menu usable without one.
  background->setContentSize(getContentSize());
  ge::ui::Helper::doLayout(background);
  addChild(background);
  background->setLocalZOrder(getLocalZOrder() - 10);
  background->stackChildrenZOrder();
}

ge::Vector<ge::Ref*>* KyMenu::getItems() { return list_ != nullptr ? &list_->getItems() : nullptr; }

void KyMenu::setItemsTarget(ge::Ref* target) {
  if (list_ == nullptr) return;
  // The cast is unchecked, so whatever is put into the list through getItems or getList must be a
  // menuObject.
  for (ge::Ref* item : list_->getItems()) static_cast<menuObject*>(item)->target1 = target;
}

ge::Size KyMenu::tableCellSizeForIndex(KyTableView* /*table*/, int /*index*/, ge::Ref* /*item*/) {
  return ge::Size(getContentSize().width, rowHeight_);
}

// Builds the parts that do not depend on the item, so a recycled cell fits any row. Icon and title
// stay empty and are found again by their tags.
KyTableViewCell* KyMenu::buildCell(KyTableView* table, const ge::Size& size) {
  const float w = size.width, h = size.height;
  const int z = table->getLocalZOrder();
  KyTableViewCell* cell = KyTableViewCell::create();
  cell->setLocalZOrder(getLocalZOrder() + 1);
  if (!rowImage.empty()) {
    if (ge::Sprite* row = spriteOf(rowImage, rowImageIsFrame)) {
      row->setPosition(ge::Vec2::ZERO);
      row->setAnchorPoint(ge::Vec2::ZERO);
      const ge::Size t = row->getContentSize();
      // A 10 wide image in a 200 wide row is scaled by 20; an image of size zero is left unscaled
      // to avoid the division.
      if (t.width > 0 && t.height > 0) {
        row->setScaleX(w / t.width);
        row->setScaleY(h / t.height);
      }
      row->setOpacity(240);
      cell->addChild(row, z - 1);
    }
  }
  if (!separatorImage.empty()) {
    if (ge::Sprite* line = spriteOf(separatorImage, separatorIsFrame)) {
      line->setPosition(ge::Vec2(0, h - 1));
      line->setAnchorPoint(ge::Vec2::ZERO);
      const ge::Size t = line->getContentSize();
      if (t.width > 0 && t.height > 0) {
        line->setScaleX(w / t.width);
        // An image 4 high is scaled by 0.25, which gives the line a height of 1 whatever its
        // source.
        line->setScaleY(1 / t.height);
      }
      cell->addChild(line, z + 1);
    }
  }
  KySpriteView* icon = KySpriteView::create();
  icon->setContentSize(ge::Size(static_cast<float>(iconWidth_), h - 10));
  if (noTitle_) {
    icon->setPosition(ge::Vec2(w * 0.5f, h * 0.5f));
    icon->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  } else {
    icon->setPosition(ge::Vec2(5, h * 0.5f));
    icon->setAnchorPoint(ge::Vec2(0, 0.5f));
  }
  icon->disableInteraction();
  cell->addChild(icon, z + 1, kIconTag);

  ge::Label* title = ge::Label::createWithSystemFont("", "", fontSize_);
  if (noIcon_) {
    title->setPosition(ge::Vec2(w * 0.5f, h * 0.5f));
    title->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  } else {
    // The icon starts at 5, so one 32 wide ends at 37 and the title begins at 42, 5 further on.
    title->setPosition(ge::Vec2(static_cast<float>(iconWidth_) + 10, h * 0.5f));
    title->setAnchorPoint(ge::Vec2(0, 0.5f));
  }
  title->setTextColor(titleColor);
  cell->addChild(title, z + 1, kTitleTag);
  return cell;
}

KyTableViewCell* KyMenu::tableCellAtIndex(KyTableView* table, int index, const ge::Size& size) {
  auto* item = static_cast<menuObject*>(table->getItem(index));
  if (item == nullptr) return nullptr;
  // Prefers the cell already shown at this index, then a recycled one, and builds a new one last.
  KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) cell = buildCell(table, size);
  if (auto* icon = dynamic_cast<KySpriteView*>(cell->getChildByTag(kIconTag))) {
    // A recycled cell still carries another row's picture, so the icon is hidden when this item
    // has none; the title is rewritten in every case.
    if (!item->icon.empty()) icon->setImage(item->icon, item->iconIsFrame);
    icon->setVisible(!item->icon.empty());
  }
  if (auto* title = dynamic_cast<ge::Label*>(cell->getChildByTag(kTitleTag)))
    title->setString(item->title);
  return cell;
}

void KyMenu::tableCellTouched(KyTableView* table, KyTableViewCell* cell, const ge::Vec2& /*point*/) {
  auto* item = static_cast<menuObject*>(table->getItem(static_cast<int>(cell->getIdx())));
  if (item == nullptr) return;
  // Without a first message the second is not looked at either, and the menu is not closed here:
  // that is left to the onItemSelected override.
  if (item->messageId1 == 0) {
    onItemSelected(item->value);
    return;
  }
  auto post = [this](const std::string& text, int messageId, ge::Ref* scope) {
    auto* data = new KyNotificationData();
    data->setString(text);
    data->setNotificationKey(getNotificationKey(), nullptr);
    data->setObjectId(getNotificationKey());  // the receivers that read the key as object id
    KyNotificationCenter::getInstance()->postNotification(nullptr, messageId, data, scope, true);
    data->release();
  };
  // Each notification gets its own data object, the first with value, the second with text2. The
  // menu closes after both are posted, so its notification key is still at hand.
  post(item->value, item->messageId1, item->target1);
  if (item->messageId2 != 0) post(item->text2, item->messageId2, item->target2);
  closeMenu();
}

void KyMenu::onItemSelected(const std::string& /*value*/) {}

void KyMenu::closeMenu() {
  // removeFromParent takes the menu off the scene at once and may drop the last reference. The
  // retain and autorelease pair delays destruction until the pool drains, so the touch handler or
  // timer that called this can still return.
  retain();
  autorelease();
  removeFromParent();
}

bool KyMenu::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  ge::Layer::onTouchBegan(touch, event);
  // The key keeps further touches within the 0.1 s from adding to or restarting the countdown.
  if (!isScheduled("kymenu")) scheduleOnce([this](float) { closeMenu(); }, kCloseDelay, "kymenu");
  return true;
}

KyMenuLoader* KyMenuLoader::create() {
  return initAutoreleased(new (std::nothrow) KyMenuLoader());
}

bool KyMenuLoader::init() {
  if (!ge::Layer::init()) return false;
  setLocalZOrder(KyMenu::kZOrder);
  setTouchMode(1);
  setSwallowsTouches(true);
  setTouchEnabled(true);
  return true;
}

bool KyMenuLoader::loadLayout(const std::string& layoutFile, bool contentEncoded,
                              bool nameEncoded) {
  ge::Node* layout =
      ge::LayoutLoader::getInstance()->createNode(layoutFile, contentEncoded, nameEncoded);
  // On failure the loader keeps its children and size unchanged.
  if (layout == nullptr) return false;
  addChild(layout);
  layout->setLocalZOrder(getLocalZOrder() + 1);
  layout->stackChildrenZOrder();
  setContentSize(layout->getContentSize());
  return true;
}

bool KyMenuLoader::onTouchBegan(ge::Touch* touch, ge::Event* event) {
  ge::Layer::onTouchBegan(touch, event);
  // Once the timer has fired the key is free again, so a loader made visible later hides on the
  // next touch too.
  if (!isScheduled("KyMenuLoader"))
    scheduleOnce([this](float) { setVisible(false); }, kCloseDelay, "KyMenuLoader");
  return true;
}

}  // namespace KyUI
