#include "public/kyui/KyMenu.h"

#include <algorithm>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCreateInternal.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace KyUI {
namespace {

constexpr int kMenuZOrder = 10000;
constexpr float kCloseDelay = 0.1f;

// One-by-one touches, swallowed, at scene-graph priority.
void takeTouches(ge::Layer* layer) {
  layer->setLocalZOrder(kMenuZOrder);
  layer->setTouchMode(1);
  layer->setSwallowsTouches(true);
  layer->setTouchEnabled(true);
}

ge::Node* loadLayoutFile(const std::string& file, bool contentEncoded, bool nameEncoded) {
  return ge::LayoutLoader::getInstance()->createNode(file, contentEncoded, nameEncoded);
}

}  // namespace

KyMenu* KyMenu::create() { return initAndAutorelease(new KyMenu()); }

KyMenu::~KyMenu() {
  for (menuObject* item : pending_) item->release();
  for (menuObject* item : items_) item->release();
}

bool KyMenu::init() {
  if (!ge::Layer::init()) return false;
  takeTouches(this);
  if (isMobileLayout()) {
    rowHeight = 50;
    fontSize = 25;
  } else if (isTabletDevice()) {
    rowHeight = 40;
    fontSize = 20;
  }
  if (isToolSpriteSheetLoaded()) {
    rowImage = "uitoolres/greyHigh.png";
    rowImageIsFrame = 1;
  }
  setControlNode(this);
  return true;
}

void KyMenu::addItem(const std::string& title, ge::Ref* target, int messageId,
                     const std::string& value, const std::string& icon, int iconIsFrame,
                     ge::Ref* target2, int messageId2, const std::string& value2) {
  auto* item = new menuObject();
  item->title = title;
  item->target = target;
  item->messageId = messageId;
  item->value = value;
  item->icon = icon;
  item->iconIsFrame = iconIsFrame;
  item->target2 = target2;
  item->messageId2 = messageId2;
  item->value2 = value2;
  pending_.push_back(item);
}

void KyMenu::addItems(menuObject* first, int iconLimit, int maxHeight) {
  for (menuObject* item = first; item != nullptr; item = item->next) {
    item->retain();
    pending_.push_back(item);
  }
  layoutMenu(iconLimit, maxHeight);
}

ge::Node* KyMenu::makeImage(const std::string& name, int isFrame) const {
  if (name.empty()) return nullptr;
  if (isFrame != 0) {
    if (ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(name) == nullptr) return nullptr;
    return ge::Sprite::createWithSpriteFrameName(name);
  }
  return ge::Sprite::create(name);
}

int KyMenu::measureIcon(int iconLimit) const {
  for (const menuObject* item : pending_) {
    if (item->icon.empty()) continue;
    int width = 0;
    if (item->iconIsFrame != 0) {
      if (ge::SpriteFrame* frame =
              ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(item->icon))
        width = static_cast<int>(frame->getOriginalSize().width);
    } else if (auto* sprite = static_cast<ge::Sprite*>(makeImage(item->icon, 0))) {
      if (sprite->getTexture() != nullptr) width = sprite->getTexture()->getPixelsWide();
    }
    if (width > 0) return std::min(width, iconLimit);
  }
  return 0;
}

void KyMenu::layoutMenu(int iconLimit, int maxHeight) {
  if (pending_.empty()) return;
  iconWidth = measureIcon(iconLimit);
  size_t titleLength = 0;
  for (const menuObject* item : pending_) titleLength = std::max(titleLength, item->title.size());
  noIcon = iconWidth <= 0;
  noTitle = titleLength == 0;
  float width = static_cast<float>(static_cast<double>(titleLength) * fontSize * 0.6 +
                                   iconWidth + 10);
  if (noIcon) width += 20;
  width = std::max(width, static_cast<float>(minWidth));
  const float height =
      std::min(static_cast<float>(pending_.size()) * rowHeight, static_cast<float>(maxHeight));

  if (list_ != nullptr) list_->removeFromParent();
  rows_.clear();
  list_ = ge::ui::ScrollView::create();
  list_->setDirection(ge::ui::ScrollView::Direction::VERTICAL);
  list_->setScrollBarEnabled(false);
  list_->setContentSize(ge::Size(width, height));
  const float listHeight = static_cast<float>(pending_.size()) * rowHeight;
  list_->setInnerContainerSize(ge::Size(width, listHeight));
  list_->setAnchorPoint(ge::Vec2::ZERO);
  list_->setPosition(listPosition);
  list_->setLocalZOrder(getLocalZOrder() + 1);
  addChild(list_);
  for (menuObject* item : items_) item->release();
  items_.clear();
  items_.swap(pending_);
  // Rows from the top. Touches go to higher local z-orders first: the rows sit above the
  // menu's own listener.
  for (size_t i = 0; i < items_.size(); ++i) {
    ge::ui::Widget* row = makeRow(items_[i], static_cast<int>(i), width);
    row->setPosition(ge::Vec2(0, listHeight - static_cast<float>(i + 1) * rowHeight));
    list_->addChild(row, getLocalZOrder() + 1);
    row->stackChildrenZOrder();
    rows_.push_back(row);
  }
  list_->jumpToTop();
  setContentSize(ge::Size(listPosition.x + extraSize.width + width,
                          listPosition.y + extraSize.height + height));

  if (backgroundLayout.empty()) return;
  ge::Node* background =
      loadLayoutFile(backgroundLayout, backgroundContentEncoded, backgroundNameEncoded);
  if (background == nullptr) return;
  background->setContentSize(getContentSize());
  ge::ui::Helper::doLayout(background);
  addChild(background);
  background->setLocalZOrder(getLocalZOrder() - 10);
  background->stackChildrenZOrder();
}

ge::ui::Widget* KyMenu::getRow(int index) const {
  return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[index] : nullptr;
}

ge::ui::Widget* KyMenu::makeRow(const menuObject* item, int index, float width) {
  const float h = rowHeight;
  ge::ui::Layout* row = ge::ui::Layout::create();
  row->setContentSize(ge::Size(width, h));
  row->setAnchorPoint(ge::Vec2::ZERO);
  row->setTouchEnabled(true);
  row->addClickEventListener([this, index](ge::Ref*) { selectRow(index); });
  if (ge::Node* image = makeImage(rowImage, rowImageIsFrame)) {
    const ge::Size size = image->getContentSize();
    image->setAnchorPoint(ge::Vec2::ZERO);
    if (size.width > 0 && size.height > 0) image->setScale(width / size.width, h / size.height);
    image->setOpacity(240);
    row->addChild(image, -1);
  }
  if (ge::Node* line = makeImage(separatorImage, separatorIsFrame)) {
    const ge::Size size = line->getContentSize();
    line->setAnchorPoint(ge::Vec2::ZERO);
    line->setPosition(ge::Vec2(0, h - 1));
    if (size.width > 0 && size.height > 0) line->setScale(width / size.width, 1 / size.height);
    row->addChild(line, 1);
  }
  if (ge::Node* icon = makeImage(item->icon, item->iconIsFrame)) {
    const ge::Size size = icon->getContentSize();
    if (size.width > 0 && size.height > 0)
      icon->setScale(std::min(iconWidth / size.width, (h - 10) / size.height));
    if (noTitle) {
      icon->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      icon->setPosition(ge::Vec2(width * 0.5f, h * 0.5f));
    } else {
      icon->setAnchorPoint(ge::Vec2(0, 0.5f));
      icon->setPosition(ge::Vec2(5, h * 0.5f));
    }
    row->addChild(icon, 1, 100);
  }
  ge::ui::Text* title = ge::ui::Text::create(item->title, "", fontSize);
  if (noIcon) {
    title->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    title->setPosition(ge::Vec2(width * 0.5f, h * 0.5f));
  } else {
    title->setAnchorPoint(ge::Vec2(0, 0.5f));
    title->setPosition(ge::Vec2(iconWidth + 10.0f, h * 0.5f));
  }
  title->setTextColor(titleColor);
  row->addChild(title, 1, 101);
  return row;
}

void KyMenu::setBackground(const std::string& layoutFile, const ge::Vec2& position,
                           const ge::Size& extra, bool contentEncoded, bool nameEncoded) {
  backgroundLayout = layoutFile;
  rowImage.clear();
  listPosition = position;
  extraSize = extra;
  backgroundContentEncoded = contentEncoded;
  backgroundNameEncoded = nameEncoded;
}

const std::vector<KyMenu::menuObject*>* KyMenu::getItems() const {
  return list_ != nullptr ? &items_ : nullptr;
}

void KyMenu::setItemsTarget(ge::Ref* target) {
  for (menuObject* item : items_) item->target = target;
}

void KyMenu::onItemSelected(const std::string&) {}

void KyMenu::selectRow(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  menuObject* item = items_[index];
  if (item->messageId == 0) {
    onItemSelected(item->value);
    return;
  }
  // The row's touch handling goes on after this; the menu stays alive until the frame ends.
  auto post = [this](int id, const std::string& text, ge::Ref* scope) {
    auto* data = new KyNotificationData();
    data->setString(text);
    data->setObjectId(getNotificationKey());
    data->setNotificationKey(getNotificationKey(), nullptr);
    KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, scope, true);
    data->release();
  };
  retain();
  autorelease();
  post(item->messageId, item->value, item->target);
  if (item->messageId2 != 0) post(item->messageId2, item->value2, item->target2);
  removeFromParent();
}

bool KyMenu::onTouchBegan(ge::Touch*, ge::Event*) {
  scheduleOnce([this](float) { removeFromParent(); }, kCloseDelay, "kymenu");
  return true;
}

KyMenuLoader* KyMenuLoader::create() { return initAndAutorelease(new KyMenuLoader()); }

bool KyMenuLoader::init() {
  if (!ge::Layer::init()) return false;
  takeTouches(this);
  return true;
}

void KyMenuLoader::cleanup() {
  unschedule("KyMenuLoader");
  ge::Layer::cleanup();
}

ge::Node* KyMenuLoader::loadLayout(const std::string& file, bool contentEncoded, bool nameEncoded) {
  ge::Node* layout = loadLayoutFile(file, contentEncoded, nameEncoded);
  if (layout == nullptr) return nullptr;
  addChild(layout);
  layout->setLocalZOrder(getLocalZOrder() + 1);
  layout->stackChildrenZOrder();
  setContentSize(layout->getContentSize());
  return layout;
}

bool KyMenuLoader::onTouchBegan(ge::Touch*, ge::Event*) {
  scheduleOnce([this](float) { setVisible(false); }, kCloseDelay, "KyMenuLoader");
  return true;
}

}  // namespace KyUI
