#pragma once
#include <functional>
#include <string>

#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"

namespace KyUI {
class KyNotificationData;
}

/// The note bar below the favourites history: a typed note (sent with "btnGo" or Return)
/// posts 2043 with its text; a voice note recorded from the microphone posts 2044 with the
/// sound file's path below the writable folder and its length in whole seconds. On the
/// desktop "btnTouchSpeak" is clicked to start and again to stop, after the user agreed to
/// the microphone prompt once ("mac_voice_prompt" = "2").
///
/// Main thread only.
class editMsg : public KyUI::KyLayout, public ge::ui::EditBoxDelegate {
 public:
  static constexpr int kTextNote = 2043;
  static constexpr int kVoiceNote = 2044;
  static constexpr int kMicrophoneAgreed = 2077;
  static constexpr int kRecordSpriteTag = 10000;
  /// Sound files go below the writable folder here.
  static constexpr const char* kVoiceFolder = "dr/favorite/voice/";

  static editMsg* create();
  ~editMsg() override;
  bool init() override;
  void cleanup() override;

  /// Builds the controls for the content size the owner set.
  void setupControls();
  /// Same as setupControls (the favourites panels' name).
  void buildLayout() { setupControls(); }

  void onButton(ge::Ref* sender);
  /// 0 starts a recording, 2 and 3 end it; other kinds do nothing.
  void onTouchSpeak(ge::Ref* sender, ge::ui::Widget::TouchEventType type);
  void sendText();
  void onTextFieldEvent(ge::Ref* sender, KyUI::KyTextField::EventType type);
  void updateRecordLevel(float delta);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  void editBoxReturn(ge::ui::EditBox* editBox) override;
  void editBoxEditingDidEnd(ge::ui::EditBox*) override {}

  /// The level frame for a recorder level: "chat/record_animate_NN.png", NN in 00..14.
  static std::string levelFrameName(float level);

  /// The clock the recording length is measured by (KyUI::getTimeOfDay by default); tests
  /// set their own. Null restores the default.
  static void TEST_setClock(std::function<void(KyUI::KyTimeOfDay&)> clock);

  ge::Node* getTextInput() const { return textInput_; }
  const std::string& getVoicePath() const { return voicePath_; }
  bool isRecording() const { return !voicePath_.empty(); }

 protected:
  editMsg() = default;

 private:
  static void now(KyUI::KyTimeOfDay& out);
  ge::Node* named(const char* name);
  void setInputVisible(bool visible);

  ge::Size editSize_;
  int initialFieldHeight_ = 0;
  ge::Node* layoutRoot_ = nullptr;
  ge::Node* textInput_ = nullptr;  // a child of the layout
  std::string voicePath_;
  KyUI::KyTimeOfDay recordStartTime_;
};
