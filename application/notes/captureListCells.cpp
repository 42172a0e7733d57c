/*
 * Measures, draws and handles the rows of the capture list. The height given by
 * tableCellSizeForIndex comes back to tableCellAtIndex as the cell size, and for text notes the
 * measured text size is kept on the row for drawing, so measuring has to come first. Drawing in
 * turn leaves tags, user objects and the voice bubble's rectangle behind, which the touch, check
 * box and delete handlers use to find their way back to the row. One speaker at a time is animated
 * through playingIcon_, with a timer that moves it through three frames.
 */
#include <cmath>
#include <cstdlib>

#include "application/notes/captureList.h"
#include "application/notes/captureListInternal.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Scale9Sprite.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"

namespace {

// Touch handling finds the picture and the speaker in a cell by these tags.
enum : int {
  kPictureTag = 100,
  kBadgeTag = 101,
  kCheckTag = 200,
  kLabelTag = 300,
  kBubbleTag = 301,
  kSpeakerTag = 302,
};
constexpr const char* kVoiceKey = "captureListVoice";

// Gives null when no label can be made, so callers test it. White is just the starting colour;
// each caller sets its own.
ge::Label* captureCellLabel(const std::string& text, int fontSize) {
  ge::Label* label = ge::Label::createWithSystemFont(text, "", static_cast<float>(fontSize));
  if (label != nullptr) label->setTextColor(ge::Color4B::WHITE);
  return label;
}

}  // namespace

// Grows with the logarithm, so long notes still fit: 4 seconds give 64.4 and are raised to 70, 10
// seconds give about 95.9, and 180 seconds give about 208 and are cut to 200.
float captureList::voiceBubbleWidth(double seconds) {
  const double w = 40.0 * std::log(seconds + 1.0);
  // Written as a negation so that NaN, which the logarithm gives for lengths below -1, also ends
  // up at 70.
  if (!(w >= 70.0)) return 70.0f;
  if (w > 200.0) return 200.0f;
  return static_cast<float>(w);
}

ge::Size captureList::tableCellSizeForIndex(KyUI::KyTableView*, int index, ge::Ref* item) {
  auto* row = dynamic_cast<listObject*>(item);
  // The item handed over is preferred; the index is used when it is not one of our rows.
  if (row == nullptr) row = rowAt(index);
  const float width = static_cast<float>(rowWidth_);
  if (row == nullptr) return ge::Size(width, static_cast<float>(minRowHeight_));
  // Scales from 0.99 up get the landscape height of 80, smaller ones the portrait height of 160.
  const bool landscape = static_cast<double>(row->scale) >= 0.99;
  const int picture = landscape ? landscapePictureHeight_ : portraitPictureHeight_;
  switch (row->type) {
    case kJpeg: return ge::Size(width, static_cast<float>(topMargin_ + picture));
    // A DICOM row has a second margin and 20 more below the picture for the badge: with a scale of
    // 0.5 it is 160 + 20 + 20 = 200 high.
    case kDicom: return ge::Size(width, static_cast<float>(picture + 2 * topMargin_ + 20));
    case kTimeMark: return ge::Size(width, timeTextSize_.height + 20);
    case kPlaceholder: return ge::Size(width, 250);
    case kTextNote: {
      // A zero height means not measured yet. The text is wrapped at 70% of the row width, and the
      // result is kept on the row so that later layouts need no label.
      if (row->cellSize.height <= 0) {
        ge::Label* probe = ge::Label::createWithSystemFont(row->message, "", static_cast<float>(textFontSize_),
                                                           ge::Size(width * 0.7f, 0), ge::TextHAlignment::LEFT);
        row->textSize = probe != nullptr ? probe->getContentSize() : ge::Size::ZERO;
        // Text 25 high gives a row of 45 where the minimum is 40, but 80 in portrait layout, where
        // the minimum is 80.
        row->cellSize = ge::Size(width, std::max(row->textSize.height + 20, static_cast<float>(minRowHeight_)));
      }
      return row->cellSize;
    }
    default: return ge::Size(width, static_cast<float>(minRowHeight_));
  }
}

void captureList::tableCellWillRecycle(KyUI::KyTableView*, KyUI::KyTableViewCell* cell) {
  // The speaker being animated goes with its cell.
  if (playingIcon_ != nullptr && cell != nullptr && playingIcon_->getParent() == cell) stopVoiceIcon();
}

KyUI::KyTableViewCell* captureList::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                     const ge::Size& size) {
  // Takes the cell already at this index first, then a recycled one, and creates one when there is
  // neither.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) cell = KyUI::KyTableViewCell::create();
  // Must come before removeAllChildren: after that the speaker has no parent, the test would fail,
  // and the timer would go on animating a sprite that is no longer shown.
  if (playingIcon_ != nullptr && playingIcon_->getParent() == cell) stopVoiceIcon();
  cell->removeAllChildren();
  listObject* row = rowAt(index);
  if (row == nullptr) return cell;
  const int z = getLocalZOrder();
  // X is the right edge of the content, left of the check box column, and Y its top edge. A cell
  // 300 wide with a 30 column and a margin of 3 gives X = 267.
  const float X = size.width - checkColumnWidth_ - rightMargin_;
  const float Y = size.height - topMargin_;
  const bool portrait = AppConfig::getInstance()->usesPortraitLayout();

  switch (row->type) {
    case kJpeg:
    case kDicom: {
      ge::Sprite* picture = ge::Sprite::createWithSpriteFrameName("res/sprite.png");
      // An empty sprite stands in for a missing frame, so the loader and the touch test still have
      // a picture to work with.
      if (picture == nullptr) picture = ge::Sprite::create();
      picture->setAnchorPoint(ge::Vec2(1, 1));
      picture->setTag(kPictureTag);
      picture->setPosition(ge::Vec2(X, Y));
      if (KyUI::isDesktopPlatform()) picture->setScale(0.5f);
      cell->addChild(picture);
      if (row->type == kJpeg) {
        // For a JPEG, Y equals the picture height, because the row is just that height plus one
        // margin.
        loader_.loadSpriteAsync(picture, row->image, ge::Size(X, Y), 1.0f);
      } else {
        const std::string thumbnail = thumbnailPath(row->image);
        if (ge::FileUtils::getInstance()->fileExists(thumbnail)) {
          // The height passed takes off what tableCellSizeForIndex added: 200 - 20 - 20 leaves
          // 160.
          loader_.loadSpriteAsync(picture, thumbnail, ge::Size(X, size.height - 2 * topMargin_ - 20), row->scale);
        } else {
          // makeThumbnail reads these two keys. When it reports the id, onNotification updates the
          // visible cell and this method then finds the file.
          std::string json;
          KyUI::UIJson::setJsonValue(json, "file", row->image, true);
          KyUI::UIJson::setJsonInt(json, "id", row->id);
          captureQueueThumbnail(thumbnails_, json, row->id);
        }
      }
      ge::Sprite* badge = ge::Sprite::createWithSpriteFrameName("chat/chat_dicom.png");
      if (badge == nullptr) badge = ge::Sprite::create();
      badge->setAnchorPoint(ge::Vec2(1, 1));
      badge->setScale(0.7f);
      badge->setTag(kBadgeTag);
      badge->setPosition(ge::Vec2(X, topMargin_ * 0.8f + 20));
      // Both kinds get a badge, but it is visible for DICOM only.
      badge->setVisible(row->type == kDicom);
      cell->addChild(badge);
      ge::ui::CheckBox* box = ge::ui::CheckBox::create("imgs/chkNone.png", "imgs/chkDone.png",
                                                       ge::ui::Widget::TextureResType::PLIST);
      if (box != nullptr) {
        box->setAnchorPoint(ge::Vec2(1, 1));
        box->setLocalZOrder(z + 200);
        box->setScale(portrait ? 0.6f : 0.35f);
        box->addEventListener([this](ge::Ref* sender, ge::ui::CheckBox::EventType type) {
          onCheckBox(sender, static_cast<int>(type));
        });
        box->setTag(kCheckTag);
        box->setVisible(true);
        box->setPosition(ge::Vec2(size.width - rightMargin_, Y));
        // The box carries the row itself, not its index, which changes when rows above are
        // removed.
        box->setUserObject(row);
        // The tick lives on the row, since boxes are thrown away whenever a cell is rebuilt.
        box->setSelected(row->checked);
        cell->addChild(box);
      }
      break;
    }
    case kTimeMark: {
      ge::Label* label = captureCellLabel(row->updateTime, textFontSize_);
      if (label == nullptr) break;
      label->setLocalZOrder(z + 200);
      label->setTag(kLabelTag);
      label->setPosition(ge::Vec2(size.width / 2, size.height / 2));
      label->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      label->setAlignment(ge::TextHAlignment::CENTER);
      label->setSystemFontSize(static_cast<float>(smallFontSize_));
      label->setTextColor(ge::Color4B(250, 250, 250, 255));
      // Uses the width of the sample measured in init; the background below is made 10 wider and 5
      // higher than that sample.
      label->setDimensions(timeTextSize_.width, label->getDimensions().height);
      cell->addChild(label);
      if (auto* back = ge::ui::Scale9Sprite::createWithSpriteFrameName("chat/chat_txtbk.png", ge::Rect(2, 2, 10, 4))) {
        // Backgrounds use z + 99 and labels z + 200, so the text is drawn on top although it is
        // added first.
        back->setLocalZOrder(z + 99);
        back->setTag(kBubbleTag);
        back->setPosition(label->getPosition());
        back->setAnchorPoint(label->getAnchorPoint());
        back->setContentSize(ge::Size(timeTextSize_.width + 10, timeTextSize_.height + 5));
        cell->addChild(back);
      }
      break;
    }
    case kPlaceholder: {
      if (ge::Sprite* none = ge::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png")) {
        none->setPosition(ge::Vec2(size.width / 2, size.height / 2));
        none->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
        none->setLocalZOrder(z + 1);
        cell->addChild(none);
      }
      break;
    }
    case kTextNote: {
      ge::Label* label = captureCellLabel(row->message, textFontSize_);
      if (label == nullptr) break;
      label->setLocalZOrder(z + 200);
      label->setTag(kLabelTag);
      label->setPosition(ge::Vec2(X, size.height * 0.5f));
      label->setAnchorPoint(ge::Vec2(1, 0.5f));
      label->setAlignment(ge::TextHAlignment::LEFT);
      label->setSystemFontSize(static_cast<float>(textFontSize_));
      // The same width that tableCellSizeForIndex measured, so lines break as they did there and
      // fit the row height.
      label->setDimensions(row->textSize.width, label->getDimensions().height);
      label->setTextColor(ge::Color4B(50, 50, 50, 255));
      cell->addChild(label);
      if (auto* bubble = ge::ui::Scale9Sprite::createWithSpriteFrameName("chat/chat_msgbk.png", ge::Rect(4, 4, 12, 4))) {
        bubble->setLocalZOrder(z + 99);
        bubble->setTag(kBubbleTag);
        // The text ends at X. A bubble 40 wider than the text that ends at X + 5 leaves 5 to its
        // right and 35 to its left.
        bubble->setPosition(ge::Vec2(X + 5, size.height * 0.5f));
        bubble->setAnchorPoint(ge::Vec2(1, 0.5f));
        bubble->setContentSize(ge::Size(row->textSize.width + 40, row->textSize.height + 10));
        cell->addChild(bubble);
      }
      break;
    }
    case kVoiceNote: {
      // The message of a voice note is its length in seconds. The label shows it with a quote
      // mark, so 12 reads 12".
      const float w = voiceBubbleWidth(std::atof(row->message.c_str()));
      ge::Label* label = captureCellLabel(row->message + "\"", textFontSize_);
      if (label != nullptr) {
        label->setAnchorPoint(ge::Vec2(0, 0.5f));
        label->setPosition(ge::Vec2(X - w + 10, size.height * 0.5f));
        label->setLocalZOrder(z + 200);
        label->setTag(kLabelTag);
        label->setAlignment(ge::TextHAlignment::LEFT);
        label->setSystemFontSize(static_cast<float>(textFontSize_));
        label->setTextColor(ge::Color4B(50, 50, 50, 255));
        cell->addChild(label);
      }
      if (auto* bubble = ge::ui::Scale9Sprite::createWithSpriteFrameName("chat/chat_msgbk.png", ge::Rect(4, 4, 12, 4))) {
        bubble->setAnchorPoint(ge::Vec2(1, 0.5f));
        bubble->setLocalZOrder(z + 99);
        bubble->setTag(kBubbleTag);
        bubble->setPosition(ge::Vec2(X, size.height * 0.5f));
        bubble->setContentSize(ge::Size(w, size.height * 0.8f));
        cell->addChild(bubble);
      }
      // Covers the bubble in cell coordinates; tableCellTouched reads its left edge.
      row->voiceRect = ge::Rect(X - w, 0, w, size.height);
      if (ge::Sprite* speaker = ge::Sprite::createWithSpriteFrameName("chat/voiceplay1.png")) {
        speaker->setAnchorPoint(ge::Vec2(1, 0.5f));
        speaker->setPosition(ge::Vec2(X - 10, size.height * 0.5f));
        speaker->setTag(kSpeakerTag);
        // The user string holds the number of the frame shown, which updateVoiceIcon reads to
        // choose the next one.
        speaker->setUserString("1");
        speaker->setLocalZOrder(z + 100);
        speaker->setScale(0.7f);
        cell->addChild(speaker);
      }
      break;
    }
    default: break;
  }
  return cell;
}

void captureList::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                   const ge::Vec2& point) {
  if (cell == nullptr) return;
  listObject* row = rowAt(static_cast<int>(cell->getIdx()));
  if (row == nullptr) return;
  (void)table;
  if (row->type == kJpeg || row->type == kDicom) {
    ge::Node* picture = cell->getChildByTag(kPictureTag);
    auto* sprite = dynamic_cast<ge::Sprite*>(picture);
    if (sprite == nullptr) return;
    const ge::Rect rect = sprite->getTextureRect();
    // The picture is anchored at its top right corner, so the touch area reaches left and down
    // from its position. Each side is at least 50: a texture 60 wide at scale 0.5 would give 30
    // and is raised to 50.
    const float w = std::max(rect.size.width * sprite->getScaleX(), 50.0f);
    const float h = std::max(rect.size.height * sprite->getScaleY(), 50.0f);
    const ge::Vec2 p = sprite->getPosition();
    if (p.x - w < point.x && point.x < p.x && p.y - h < point.y && point.y < p.y) select(row);
    return;
  }
  // Only the left edge of the bubble is tested, so a touch anywhere to the right of it also plays
  // the note.
  if (row->type != kVoiceNote || !(point.x > row->voiceRect.origin.x)) return;
  auto* speaker = dynamic_cast<ge::Sprite*>(cell->getDescendantByTag(kSpeakerTag));
  if (speaker != nullptr) {
    // The earlier speaker goes back to its first frame while it is still referenced, since
    // stopVoiceIcon releases it and clears the pointer.
    if (playingIcon_ != nullptr) {
      playingIcon_->setSpriteFrame("chat/voiceplay1.png");
      playingIcon_->setUserString("1");
    }
    stopVoiceIcon();
    playingIcon_ = speaker;
    // Balanced by the release in stopVoiceIcon or the destructor.
    playingIcon_->retain();
    speaker->setSpriteFrame("chat/voiceplay1.png");
    speaker->setUserString("1");
    // atoi cuts off fractions, so 7.9 animates as 7 seconds.
    playDuration_ = std::atoi(row->message.c_str());
    KyUI::getTimeOfDay(playStart_);
    schedule([this](float dt) { updateVoiceIcon(dt); }, 0.2f, kVoiceKey);
  }
  sound::SimpleAudioEngine* audio = sound::SimpleAudioEngine::getInstance();
  // Stops the note that is playing, so touching the same one again starts it from the beginning.
  if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic();
  audio->preloadBackgroundMusic(row->image.c_str(), true);
  audio->playBackgroundMusic(row->image.c_str(), false, true);
}

void captureList::updateVoiceIcon(float) {
  if (playingIcon_ == nullptr) {
    unschedule(kVoiceKey);
    return;
  }
  KyUI::KyTimeOfDay now;
  KyUI::getTimeOfDay(now);
  // Compares whole seconds with a strict test, so a 3 second note is animated until the seconds
  // differ by 4. The icon stays retained afterwards; just the timer ends.
  if (now.seconds - playStart_.seconds > playDuration_) {
    unschedule(kVoiceKey);
    playingIcon_->setSpriteFrame("chat/voiceplay1.png");
    playingIcon_->setUserString("1");
    return;
  }
  const int n = std::atoi(playingIcon_->getUserString().c_str());
  // Runs 1, 2, 3 and back to 1, one step per timer call, which is every 0.2 seconds.
  const int next = n < 3 ? n + 1 : 1;
  playingIcon_->setSpriteFrame("chat/voiceplay" + std::to_string(next) + ".png");
  playingIcon_->setUserString(std::to_string(next));
}

void captureList::onCheckBox(ge::Ref* sender, int) {
  auto* box = dynamic_cast<ge::ui::CheckBox*>(sender);
  if (box == nullptr) return;
  // Reads the state from the box, so the event type is not needed.
  if (auto* row = dynamic_cast<listObject*>(box->getUserObject())) row->checked = box->isSelected();
}

void captureList::tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) {
  if (menu == nullptr) return;
  listObject* row = rowAt(static_cast<int>(menu->getIndex()));
  // deleteItem refuses these two kinds as well, so their rows offer no delete menu.
  if (row == nullptr || row->type == kTimeMark || row->type == kPlaceholder) {
    menu->setVisible(false);
    return;
  }
  ge::ui::Button* button = ge::ui::Button::create("imgs/trash_small.png", "", "",
                                                  ge::ui::Widget::TextureResType::PLIST);
  if (button == nullptr) return;
  button->setAnchorPoint(ge::Vec2(0, 0.5f));
  button->setPosition(ge::Vec2(0, menu->getContentSize().height * 0.5f));
  button->addClickEventListener([this](ge::Ref* sender) { onDeleteButton(sender); });
  button->setLocalZOrder(table->getLocalZOrder() + 1);
  button->setName("del");
  // onDeleteButton takes the row from here, so the button does not depend on an index.
  button->setUserObject(row);
  if (!AppConfig::getInstance()->usesPortraitLayout()) button->setScale(0.6f);
  menu->addChild(button);
  menu->setContentSize(ge::Size(button->getNormalTextureSize().width, menu->getContentSize().height));
}

void captureList::onDeleteButton(ge::Ref* sender) {
  auto* node = dynamic_cast<ge::Node*>(sender);
  if (node == nullptr || node->getName() != "del") return;
  // The id is passed by value, so nothing here touches the row after deleteItem has removed it.
  if (auto* row = dynamic_cast<listObject*>(node->getUserObject())) deleteItem(row->id);
}
