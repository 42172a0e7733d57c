/*
 * Builds an input bar that sends typed text or a recorded sound as notifications. The owner sets
 * the content size and then calls setupControls(), which loads the layout, wires the buttons and
 * adds an edit box on the desktop or a text field elsewhere; textInput_ points to either, and
 * sendText() tells them apart by type. onTouchSpeak() starts and ends a recording, with
 * updateRecordLevel() animating a sprite in the scene meanwhile. A non-empty voicePath_ is the
 * sign that a recording runs, and cleanup() ends such a recording before the bar goes.
 */
#include "application/notes/editMsg.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"

namespace {

constexpr const char* kPromptSetting = "mac_voice_prompt";
constexpr const char* kRecordKey = "editMsgRecordLevel";

// The static is made on the first call, so it is ready whatever the order of static
// initialisation. An empty function selects the real clock in now().
std::function<void(KyUI::KyTimeOfDay&)>& editMsgClock() {
  static std::function<void(KyUI::KyTimeOfDay&)> clock;
  return clock;
}

std::string editMsgRecordTitle() { return AppConfig::getInstance()->getText("chat_recordvoice_prompt"); }

}  // namespace

void editMsg::TEST_setClock(std::function<void(KyUI::KyTimeOfDay&)> clock) { editMsgClock() = std::move(clock); }

void editMsg::now(KyUI::KyTimeOfDay& out) {
  if (editMsgClock())
    editMsgClock()(out);
  else
    KyUI::getTimeOfDay(out);
}

editMsg* editMsg::create() {
  auto* editor = new editMsg();
  if (!editor->init()) {
    delete editor;
    return nullptr;
  }
  editor->autorelease();
  return editor;
}

// Covers a bar destroyed without cleanup(), whose observer would otherwise stay registered with a
// dangling pointer.
editMsg::~editMsg() {
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

bool editMsg::init() {
  if (!KyUI::KyLayout::init()) return false;
  textInput_ = nullptr;
  return true;
}

void editMsg::cleanup() {
  // A recording still running when the bar goes is ended like a release of the button.
  if (!voicePath_.empty()) onTouchSpeak(nullptr, ge::ui::Widget::TouchEventType::CANCELED);
  KyUI::KyLayout::cleanup();
  if (KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance())
    center->removeObserver(this);
}

ge::Node* editMsg::named(const char* name) {
  return layoutRoot_ != nullptr ? layoutRoot_->getDescendantByName(name) : nullptr;
}

void editMsg::setupControls() {
  AppConfig* config = AppConfig::getInstance();
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(
      "editbox.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (root == nullptr) return;
  // Kept as the bar's resting size: sendText() returns to it after the bar has grown with its
  // text.
  editSize_ = getContentSize();
  root->setContentSize(editSize_);
  layoutRoot_ = root;
  ge::ui::Helper::doLayout(root);
  config->applyLanguage(root, "");
  addChild(root);
  const bool portrait = config->usesPortraitLayout();
  const float height = editSize_.height;
  auto click = [this](ge::Ref* sender) { onButton(sender); };

  for (const char* name : {"btnVoice", "btnTxt"}) {
    if (auto* button = dynamic_cast<ge::ui::Button*>(named(name))) {
      button->setPressedActionEnabled(true);
      // The fourth letter tells the two apart: 'V' in "btnVoice" is shown, 'T' in "btnTxt" is
      // hidden, which is the text state that setInputVisible(true) gives.
      button->setVisible(name[3] == 'V');
      button->addClickEventListener(click);
      // Portrait scales the button to the bar's height; the test for a positive height keeps the
      // division off zero. A bar of 80 and a button of 40 give a scale of 2.
      if (portrait && button->getContentSize().height > 0)
        button->setScale(height / button->getContentSize().height);
    }
  }
  if (auto* speak = dynamic_cast<ge::ui::Button*>(named("btnTouchSpeak"))) {
    speak->setPressedActionEnabled(true);
    speak->setVisible(false);
    // The desktop toggles with clicks through onButton(); elsewhere holding the button records, so
    // its touch begin and end go straight to onTouchSpeak().
    if (KyUI::isDesktopPlatform())
      speak->addClickEventListener(click);
    else
      speak->addTouchEventListener(
          [this](ge::Ref* sender, ge::ui::Widget::TouchEventType type) { onTouchSpeak(sender, type); });
    speak->setTitleText(editMsgRecordTitle());
    if (portrait) {
      speak->setContentSize(ge::Size(editSize_.width - 200, height - 30));
      speak->setTitleFontSize(height * 0.4f);
    }
  }
  auto* go = dynamic_cast<ge::ui::Button*>(named("btnGo"));
  if (go != nullptr) {
    go->setPressedActionEnabled(true);
    go->addClickEventListener(click);
    if (portrait && go->getContentSize().height > 0) go->setScale(height / go->getContentSize().height);
  }
  // The input joins the parent of "btnGo", so its position is in that node's coordinates; the
  // offset of 1000 draws it above the button.
  ge::Node* parent = go != nullptr ? go->getParent() : root;
  const int z = (go != nullptr ? go->getLocalZOrder() : 0) + 1000;
  // The bar is dark: typed text in the light text colour of dark fields.
  const ge::Color3B theme = config->getThemeColor().darkText;
  if (KyUI::isDesktopPlatform()) {
    // Inside the field's frame when the layout has one.
    ge::Rect place(55, 10, 190, height - 20);
    // The frame's bounding box is in its parent's coordinates, so it is used only when that parent
    // is also the input's. A frame at (50, 5) of 200 x 40 gives a box at (58, 9) of 184 x 32;
    // max() keeps a tiny frame from giving a negative size.
    if (ge::Node* frame = named("imgTxtBK"); frame != nullptr && frame->getParent() == parent) {
      const ge::Rect f = frame->getBoundingBox();
      place = ge::Rect(f.getMinX() + 8, f.getMinY() + 4, std::max(0.0f, f.size.width - 16),
                       std::max(0.0f, f.size.height - 8));
    }
    KyUI::KyEditBox* box = KyUI::KyEditBox::create(place.size, "imgs/transparent.png",
                                                   ge::ui::Widget::TextureResType::PLIST);
    if (box != nullptr) {
      box->setFontColor(theme);
      box->setFontSize(20);
      parent->addChild(box, z);
      box->setPosition(place.origin);
      box->setAnchorPoint(ge::Vec2(0, 0));
      box->setDelegate(this);
      box->setName("textInput");
      textInput_ = box;
    }
  } else {
    KyUI::KyTextField* field = KyUI::KyTextField::create(ge::Size(190, 25));
    if (field != nullptr) {
      // A bar of 600 x 80 gives a field of 360 x 60, centred and 10 above the bar's lower edge.
      const ge::Size size(editSize_.width - 3 * height, height - 20);
      field->setContentSize(size);
      field->setTouchRect(ge::Rect(0, 0, size.width, size.height));
      field->setTextColor(theme);
      field->setFontSize(portrait ? 30 : 15);
      parent->addChild(field, z);
      field->setPosition(ge::Vec2(editSize_.width * 0.5f, 10));
      field->setAnchorPoint(ge::Vec2(0.5f, 0));
      field->addEventListener(
          [this](ge::Ref* sender, KyUI::KyTextField::EventType type) { onTextFieldEvent(sender, type); });
      field->setSwallowTouches();
      field->setName("textInput");
      initialFieldHeight_ = static_cast<int>(field->getContentSize().height);
      textInput_ = field;
    }
  }
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, this, [this](ge::Ref* s, int id, KyUI::KyNotificationData* d) { onNotification(s, id, d); },
      kMicrophoneAgreed, nullptr);
}

// Swaps the bar between text (true) and voice (false). "btnVoice" leads to the voice state and
// "btnTxt" back, so just one of the two shows at a time.
void editMsg::setInputVisible(bool text) {
  if (ge::Node* speak = named("btnTouchSpeak")) speak->setVisible(!text);
  if (textInput_ != nullptr) textInput_->setVisible(text);
  if (ge::Node* voice = named("btnVoice")) voice->setVisible(text);
  if (ge::Node* back = named("btnTxt")) back->setVisible(!text);
  if (ge::Node* background = named("imgTxtBK")) background->setVisible(text);
}

void editMsg::onButton(ge::Ref* sender) {
  auto* node = dynamic_cast<ge::Node*>(sender);
  if (node == nullptr) return;
  const std::string name = node->getName();
  if (name == "btnGo") {
    sendText();
  } else if (name == "btnVoice") {
    setInputVisible(false);
  } else if (name == "btnTxt") {
    setInputVisible(true);
  } else if (name == "btnTouchSpeak") {
    auto* button = dynamic_cast<ge::ui::Button*>(node);
    if (button == nullptr) return;
    // A stored value of 2 or more means the user has agreed. Below that the click only opens the
    // prompt; "Agree" makes onNotification() store "2", and recording starts with a later click.
    if (std::atoi(readEncodedSetting(kPromptSetting, "0", true).c_str()) >= 2) {
      if (button->getTitleText() != "Stop") {
        onTouchSpeak(button, ge::ui::Widget::TouchEventType::BEGAN);
        button->setTitleText("Stop");
      } else {
        onTouchSpeak(button, ge::ui::Widget::TouchEventType::ENDED);
        button->setTitleText(editMsgRecordTitle());
      }
      return;
    }
    appleMenu* menu = appleMenu::create();
    if (menu == nullptr) return;
    menu->addItem("Agree", this, kMicrophoneAgreed, "", "", 0, nullptr, 0, "");
    menu->addItem("Cancel", nullptr, 0, "", "", 0, nullptr, 0, "");
    menu->title = "PROMPT";
    menu->message = "App requires to visit your microphone";
    menu->setupLayout();
  }
}

void editMsg::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData*) {
  if (messageId == kMicrophoneAgreed) writeEncodedSetting(kPromptSetting, "2", true);
}

std::string editMsg::levelFrameName(float level) {
  const double scaled = static_cast<double>(level) * 1.4;
  const float v = static_cast<float>(scaled) * 10.0f;
  // Out-of-range and NaN levels clamp before the conversion to int.
  int frame = 0;
  // Level 0.25 gives 0.25 * 1.4 * 10 = 3.5 and so frame 03; 1.0 and above give frame 14. NaN fails
  // both comparisons and stays at 0.
  if (v >= 14.0f)
    frame = 14;
  else if (v > 0.0f)
    frame = static_cast<int>(v);
  char name[64];
  snprintf(name, sizeof name, "chat/record_animate_%02d.png", frame);
  return name;
}

void editMsg::onTouchSpeak(ge::Ref*, ge::ui::Widget::TouchEventType type) {
  ge::Application* app = ge::Application::getInstance();
  ge::Scene* scene = getScene();
  if (type == ge::ui::Widget::TouchEventType::BEGAN) {
    if (!voicePath_.empty()) return;
    const std::string folder = ge::FileUtils::getInstance()->getWritablePath() + kVoiceFolder;
    if (!ge::FileUtils::getInstance()->directoryExists(folder))
      ge::FileUtils::getInstance()->createDirectory(folder);
    // Set before the recorder starts and cleared again if it fails, since a non-empty path counts
    // as recording.
    voicePath_ = folder + KyUI::getTimeStampString() + ".ogg";
    if (app == nullptr || !app->startRecording(voicePath_.c_str())) {
      voicePath_.clear();
      showMessage("Failed to startup recoder", 5);
      return;
    }
    schedule([this](float dt) { updateRecordLevel(dt); }, 0.03f, kRecordKey);
    now(recordStartTime_);
    if (scene != nullptr) {
      // The sprite belongs to the scene, not to the bar, and is found by its tag, so one already
      // there is reused and the end of the recording can remove it.
      auto* sprite = dynamic_cast<ge::Sprite*>(scene->getChildByTag(kRecordSpriteTag));
      if (sprite == nullptr) {
        sprite = ge::Sprite::create();
        if (sprite != nullptr) {
          const ge::Size win = ge::Director::getInstance()->getWinSize();
          sprite->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
          sprite->setPosition(ge::Vec2(win.width / 2, win.height / 2));
          scene->addChild(sprite, kRecordSpriteTag, kRecordSpriteTag);
        }
      }
      if (sprite != nullptr) sprite->setSpriteFrame("chat/record_animate_00.png");
    }
    return;
  }
  if (type != ge::ui::Widget::TouchEventType::ENDED &&
      type != ge::ui::Widget::TouchEventType::CANCELED)
    return;
  // The recorder is stopped before the file's size is read. These three steps also run when no
  // recording was started; the empty path then ends the call.
  if (app != nullptr) app->stopRecording();
  unschedule(kRecordKey);
  if (scene != nullptr) scene->removeChildByTag(kRecordSpriteTag);
  if (voicePath_.empty()) return;
  struct stat info;
  const long long size = stat(voicePath_.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  KyUI::KyTimeOfDay end;
  now(end);
  // Whole-second stamps are subtracted: 100 to 101 gives 1 and the file is deleted without a
  // message; 100 to 102 gives 2 and a file with content is posted. An empty file of that length is
  // deleted with the microphone message.
  const long long seconds = end.seconds - recordStartTime_.seconds;
  if (size < 1 || seconds < 2) {
    std::remove(voicePath_.c_str());
    if (seconds >= 2) showMessage("Failed to access the microphone", 1.5f);
  } else {
    const std::string writable = ge::FileUtils::getInstance()->getWritablePath();
    // voicePath_ starts with the writable folder, so the cut leaves "dr/favorite/voice/" and the
    // file name.
    std::string relative = voicePath_.substr(writable.size());
    KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
    auto* data = new KyUI::KyNotificationData();
    data->setString(relative);
    data->setIntValue(static_cast<int>(seconds));
    center->postNotification(this, kVoiceNote, data, nullptr, true);
    data->release();
  }
  voicePath_.clear();
}

void editMsg::updateRecordLevel(float) {
  ge::Scene* scene = getScene();
  auto* sprite = scene != nullptr ? dynamic_cast<ge::Sprite*>(scene->getChildByTag(kRecordSpriteTag)) : nullptr;
  if (sprite == nullptr) return;
  ge::Application* app = ge::Application::getInstance();
  sprite->setSpriteFrame(levelFrameName(app != nullptr ? app->getRecordingLevel() : 0.0f));
}

void editMsg::editBoxReturn(ge::ui::EditBox*) { sendText(); }

// Takes the text out and clears the input before posting, so observers of the note find it empty.
// Empty text posts nothing.
void editMsg::sendText() {
  std::string text;
  if (auto* box = dynamic_cast<ge::ui::EditBox*>(textInput_)) {
    text = box->getText();
    box->setText("");
  } else if (auto* field = dynamic_cast<KyUI::KyTextField*>(textInput_)) {
    text = field->getString();
    field->setString("");
    if (layoutRoot_ != nullptr) {
      // Undoes the growth from onTextFieldEvent(), which ignores a field back at its initial
      // height and so does not bring the bar to rest by itself.
      setContentSize(editSize_);
      layoutRoot_->setContentSize(editSize_);
      ge::ui::Helper::doLayout(layoutRoot_);
      field->setTouchRect(ge::Rect(0, 0, field->getContentSize().width, getContentSize().height));
    }
  }
  if (!text.empty())
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(this, kTextNote, text, nullptr, true);
}

void editMsg::onTextFieldEvent(ge::Ref*, KyUI::KyTextField::EventType type) {
  auto* field = dynamic_cast<KyUI::KyTextField*>(textInput_);
  if (field == nullptr) return;
  switch (type) {
    case KyUI::KyTextField::EventType::SIZE_CHANGED: {
      const float h = field->getContentSize().height;
      if (layoutRoot_ == nullptr || h <= initialFieldHeight_) return;
      // The bar grows by what the field has gained: a field going from 60 to 90 in a bar of 80
      // gives 90 + 80 - 60 = 110.
      const ge::Size grown(editSize_.width, h + editSize_.height - initialFieldHeight_);
      setContentSize(grown);
      layoutRoot_->setContentSize(grown);
      ge::ui::Helper::doLayout(layoutRoot_);
      field->setTouchRect(ge::Rect(0, 0, field->getContentSize().width, grown.height));
      return;
    }
    case KyUI::KyTextField::EventType::ENTER: sendText(); return;
    case KyUI::KyTextField::EventType::ATTACH_WITH_IME:
    case KyUI::KyTextField::EventType::DETACH_WITH_IME:
      if (KyUI::isAndroidPlatform()) {
        if (ge::Scene* running = ge::Director::getInstance()->getRunningScene())
          running->setPositionY(type == KyUI::KyTextField::EventType::ATTACH_WITH_IME
                                    ? getContentSize().width * 0.65f
                                    : 0.0f);
      }
      return;
    default: return;
  }
}
