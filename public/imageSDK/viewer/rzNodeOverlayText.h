#pragma once
#include <string>

#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/rzNodeOverlay.h"

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

/// A corner text of a viewer: prefix + value + suffix. Set up with one of 9096, 9097,
/// 9098, 9099, 9103, 9104 or 9157 it follows that notification (scoped to the source) and
/// shows its payload; any other id only marks the text (9167: a fixed text). An
/// interactive window/level text (9097) posts 9029 to the source when pressed.
///
/// Main thread only.
class rzNodeOverlayText : public ge::ui::Text, public rzNodeOverlay {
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
  /// The followed notification's effect (also called by the registration).
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

 protected:
  rzNodeOverlayText() = default;
  void reset();
  void show(const std::string& text);

  std::string prefix_;
  std::string suffix_;
  std::string value_;
  bool interactive_ = false;
};

}  // namespace rzImageSDK
