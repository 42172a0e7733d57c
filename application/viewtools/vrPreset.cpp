/*
 * Collects volume-rendering presets that arrive one at a time as notifications, lays them out
 * three to a row with thumbnail and name, and posts a copy of the touched one to the bound scope.
 * init registers the observer, createList builds the list once the menu has its size, and
 * setViewer then starts the reading. The stored data id decides which arrivals are accepted, and
 * the scope id says where a choice goes.
 */
#include "application/viewtools/vrPreset.h"

#include <cstring>
#include <string>

#include "application/shell/AppConfig.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"

namespace {

constexpr int kMsgPresetLoaded = 9148;
constexpr int kMsgPresetChosen = 9149;
// Base tags to which the column is added: sprites use 100 to 102, labels 200 to 202.
constexpr int kSpriteTag = 100;
constexpr int kLabelTag = 200;

// The notification data holds the copy as a void pointer, so the cast back is needed to delete it
// as the type tableCellTouched created.
void deletePreset(void* p) { delete static_cast<rzImageSDK::rzVRPreset*>(p); }

// On the desktop the names are 20 points, as the other texts of the tool column (12 points
// drew them under 7 pixels high in the default window), wrapped within their third of the
// row; the row is taller to hold two lines under the thumbnail.
constexpr float kDesktopRow = 140;
constexpr float kDesktopFont = 20;
constexpr float kThumbnailWidth = 90;
constexpr float kDesktopThumbnailHeight = 80;

}  // namespace

vrPreset* vrPreset::create() { return KyUI::initAutoreleased(new (std::nothrow) vrPreset()); }

// init registers the observer before the menu has a parent, so a menu whose cleanup never ran is
// unregistered here. The callback captures this and must not outlive it.
vrPreset::~vrPreset() { KyUI::KyNotificationCenter::getInstance()->removeObserver(this); }

bool vrPreset::init() {
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  if (!ge::LayerColor::initWithColor(ge::Color4B(60, 88, 120, 240), win.width, win.height))
    return false;
  scopeId_ = 0;
  dataId_ = 0;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, this,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onPresetLoaded(sender, id, data);
      },
      kMsgPresetLoaded, nullptr);
  if (KyUI::isMobileDevice()) {
    setTouchMode(1);
    setTouchEnabled(true);
  }
  setLocalZOrder(10000);
  return true;
}

// Registration happens only in init, so after cleanup the menu takes in no more presets.
void vrPreset::cleanup() {
  ge::LayerColor::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// Call it before setViewer: presets that arrive without a list are dropped, and setViewer does not
// read the same data a second time. The size is taken once, so a later resize of the menu does not
// reach the list.
void vrPreset::createList() {
  if (list_ != nullptr) return;
  list_ = KyUI::KyListView::create();
  if (list_ == nullptr) return;
  addChild(list_);
  const ge::Size size = getContentSize();
  // With anchor and position at zero, the 10 units left over fall on the right and top edges.
  list_->setContentSize(ge::Size(size.width - 10, size.height - 10));
  list_->setAnchorPoint(ge::Vec2::ZERO);
  list_->setPosition(ge::Vec2::ZERO);
  list_->delegate = this;
  enableHighlight();
  list_->reloadData();
  list_->setLocalZOrder(getLocalZOrder() + 1);
}

void vrPreset::clearRows() {
  if (list_ == nullptr) return;
  while (list_->getItemCount() > 0) list_->removeLastItem();
  list_->recycleAllCells();
}

void vrPreset::setViewer(int scopeId, rzImageSDK::rzImageData* data) {
  // Updated even when the data is unchanged, so a choice goes to the viewer bound last.
  scopeId_ = scopeId;
  const int id = data != nullptr ? data->getObjectID() : 0;
  // Id 0 means no data and never counts as unchanged.
  if (id != 0 && id == dataId_) return;
  // Set before the read, because onPresetLoaded compares each arrival with it.
  dataId_ = id;
  clearRows();
  if (data == nullptr) return;  // nothing to list
  rzImageSDK::rzPresetReader reader;
  reader.read(data, this);
}

void vrPreset::onPresetLoaded(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (messageId != kMsgPresetLoaded || data == nullptr || data->getData() == nullptr) return;
  // A preset of data the menu no longer lists (a late thumbnail) is dropped.
  if (dataId_ == 0 || data->getObjectId() != dataId_ || list_ == nullptr) return;
  const auto* preset = static_cast<const rzImageSDK::rzVRPreset*>(data->getData());
  const int count = list_->getItemCount();
  auto* last = count > 0 ? dynamic_cast<listObject*>(list_->getItem(count - 1)) : nullptr;
  // A row is full at three used slots, so five presets make one row of three and one of two.
  const bool newRow = last == nullptr || last->usedCount() == 3;
  listObject* row = newRow ? new listObject() : last;
  for (listObject::Slot& slot : row->slots) {
    if (slot.used) continue;
    slot.used = true;
    // A byte copy, which holds only while the preset stays a plain struct that owns no memory. The
    // two terminators set below keep the later string reads inside their arrays.
    std::memcpy(&slot.preset, preset, sizeof slot.preset);
    slot.preset.name[sizeof slot.preset.name - 1] = '\0';
    slot.preset.thumbnail[sizeof slot.preset.thumbnail - 1] = '\0';
    slot.thumbnail = slot.preset.thumbnail;
    break;
  }
  // A new row joins the list only after its first slot is filled; a row already listed has its
  // cell refreshed instead.
  if (newRow) {
    list_->pushBackItem(row);
    row->release();
  } else {
    list_->updateCellAtIndex(count - 1);
  }
}

ge::Size vrPreset::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  // Portrait is tested first, so a desktop in portrait layout gets 125, not the desktop height.
  const float h = AppConfig::getInstance()->usesPortraitLayout() ? 125 : KyUI::isDesktopPlatform() ? kDesktopRow : 100;
  return ge::Size(table->getContentSize().width, h);
}

KyUI::KyTableViewCell* vrPreset::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                   const ge::Size& size) {
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    const float w = size.width, h = size.height;
    // Centres of the three columns, 50, 150 and 250 for a width of 300; tableCellTouched divides
    // the row into the same thirds.
    const float xs[3] = {w / 6, w / 2, 5 * w / 6};
    const bool desktop = KyUI::isDesktopPlatform();
    for (int j = 0; j < 3; ++j) {
      ge::Sprite* sprite = ge::Sprite::create();
      sprite->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      // In a desktop row of 140 the centre lies at 95, so the thumbnail spans 55 to 135 and the
      // name hangs down from 50.
      sprite->setPosition(ge::Vec2(xs[j], desktop ? h - 5 - kDesktopThumbnailHeight / 2 : 0.6f * h));
      sprite->setFlippedY(true);
      cell->addChild(sprite, getLocalZOrder() + 1, kSpriteTag + j);
      ge::Label* label = ge::Label::createWithSystemFont("", "", desktop ? kDesktopFont : 12);
      label->setAnchorPoint(ge::Vec2(0.5f, 1));
      if (desktop) {
        label->setDimensions(w / 3 - 6, 0);
        label->setAlignment(ge::TextHAlignment::CENTER);
        label->setPosition(ge::Vec2(xs[j], h - 10 - kDesktopThumbnailHeight));
      } else {
        label->setPosition(ge::Vec2(xs[j], 15));
      }
      cell->addChild(label, getLocalZOrder() + 1, kLabelTag + j);
    }
  }
  if (row == nullptr) return cell;
  for (int j = 0; j < 3; ++j) {
    auto* sprite = dynamic_cast<ge::Sprite*>(cell->getChildByTag(kSpriteTag + j));
    auto* label = dynamic_cast<ge::Label*>(cell->getChildByTag(kLabelTag + j));
    if (sprite == nullptr || label == nullptr) continue;
    const listObject::Slot& slot = row->slots[j];
    // Places without a picture are hidden explicitly, as a reused cell may still show an earlier
    // row's content.
    if (!slot.used || slot.thumbnail.empty()) {
      sprite->setVisible(false);
      label->setVisible(false);
      continue;
    }
    // A nonzero flag means the thumbnail names a sprite frame; otherwise it is loaded
    // asynchronously for a box 90 wide.
    if (slot.preset.spriteFrame != 0)
      sprite->setSpriteFrame(slot.thumbnail);
    else
      loadSpriteAsync(sprite, slot.thumbnail,
                      ge::Size(kThumbnailWidth, KyUI::isDesktopPlatform() ? kDesktopThumbnailHeight : 0.8f * size.height), 1);
    sprite->setVisible(true);
    label->setString(slot.preset.name);
    label->setVisible(true);
  }
  return cell;
}

void vrPreset::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                const ge::Vec2& point) {
  if (scopeId_ == 0 || cell == nullptr || cell->getIdx() < 0) return;
  auto* row = dynamic_cast<listObject*>(table->getItem(static_cast<int>(cell->getIdx())));
  if (row == nullptr) return;
  // The thirds of the row (as wide as the list), where the thumbnails are drawn.
  const float width = table->getContentSize().width;
  // For a width of 390, x = 200 gives 1, the middle column. A touch exactly on the right edge
  // gives 3, which the choice below turns into the last column, and negative values go to the
  // first.
  const int column = width > 0 ? static_cast<int>(point.x * 3 / width) : 0;
  const listObject::Slot& slot = row->slots[column <= 0 ? 0 : column == 1 ? 1 : 2];
  if (!slot.used) return;  // a free place sends nothing
  // The data object takes ownership of this copy and frees it through deletePreset, so the post
  // does not depend on the row, which clearRows may remove.
  auto* copy = new rzImageSDK::rzVRPreset();
  std::memcpy(copy, &slot.preset, sizeof *copy);
  auto* data = new KyUI::KyNotificationData();
  data->setOwnedData(copy, deletePreset);
  KyUI::KyNotificationCenter::getInstance()->postNotificationToScope(this, kMsgPresetChosen, data,
                                                                     scopeId_, true);
  data->release();
}

// Closes the menu when the layer itself is touched; tableCellTouched does not hide it after a
// choice.
bool vrPreset::onTouchBegan(ge::Touch*, ge::Event*) {
  setVisible(false);
  return true;
}
