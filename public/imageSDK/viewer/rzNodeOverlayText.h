#pragma once
#include <string>

#include "public/imageSDK/viewer/rzNodeOverlay.h"
#include "public/kyui/KyText.h"

namespace ge::ui {
class Layout;
}
namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

/// A corner text of a viewer: prefix + value + suffix. Set up with one of 9096, 9097,
/// 9098, 9099, 9103, 9104 or 9157 it follows that notification (scoped to the source) and
/// shows its payload; any other id only marks the text (9167: a fixed text). An
/// interactive window/level text (9097) posts 9029 to the source when pressed.
///
/// The text sits on a dark translucent box of its size and its shadow's, so that its
/// letters read on white and grey images as on black ones.
///
/// Main thread only.
class rzNodeOverlayText : public KyUI::KyText, public rzNodeOverlay {
 public:
  /// Autoreleased; null when init fails.
  static rzNodeOverlayText* create();

  bool init() override;
  void cleanup() override;
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;

  /// Drops earlier registrations, stores the texts, follows the id when it is one of the
  /// followed ones and shows prefix + value + suffix.
  void setup(const std::string& value, const std::string& prefix, const std::string& suffix,
             int messageId, bool interactive);
  /// Shows prefix + value + suffix.
  void setValue(const std::string& value);
  const std::string& getPrefix() const { return prefix_; }
  const std::string& getSuffix() const { return suffix_; }
  const std::string& getValue() const { return value_; }
  bool isInteractive() const { return interactive_; }
  /// The box behind the letters (a child below them).
  ge::ui::Layout* getBackground() const { return background_; }
  /// Opacity of that black box: white, yellow and orange letters keep 4.5:1 on white.
  static constexpr int kBackgroundOpacity = 204;
  /// The followed notification's effect (also called by the registration).
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

 protected:
  rzNodeOverlayText() = default;
  void reset();
  void show(const std::string& text);
  void onSizeChanged() override;
  /// The box under the letters and their shadow.
  void fitBackground();

  std::string prefix_;
  std::string suffix_;
  std::string value_;
  bool interactive_ = false;
  ge::ui::Layout* background_ = nullptr;  // child
};

}  // namespace rzImageSDK
