#pragma once
#include <string>

#include "engine/math/Size.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyLayout.h"

namespace KyUI {
class KyTextField;
}

/// A small modal panel with one input field and "ok": posts the typed text (as typed, when
/// not empty) as a string notification with `answerId` to the scope node `target`, and
/// closes. The phone layout's patient lists open it to filter by name (answer 2071).
/// The field is a KyUI text field on this platform; Enter in it submits, as Return in an
/// edit box does.
///
/// Main thread only.
class searchUI : public KyUI::KyLayout, public ge::ui::EditBoxDelegate {
 public:
  static constexpr int kFilterAnswer = 2071;

  /// Autoreleased; null when init fails.
  static searchUI* create();
  /// The panel in a response window over the running scene, hanging 100 points below the
  /// window's top edge, centred; a touch outside it or Escape closes it without an answer.
  /// The opener then sets `target` and `answerId`.
  static searchUI* createWindow();

  bool init() override;
  void cleanup() override;
  /// Loads "textEdit.gsb"; "ok" gets the title, a text field takes the place of "edit".
  void setupLayout(const std::string& title);
  void onButtonClicked(ge::Ref* sender);
  /// Return in an edit box: submit.
  void editBoxReturn(ge::ui::EditBox* editBox) override;
  void submit();

  KyUI::KyTextField* getInput() const { return input; }

  int textFieldHeight = 0;
  ge::Size baseSize;
  ge::Node* root = nullptr;
  KyUI::KyTextField* input = nullptr;
  int answerId = 0;
  ge::Node* target = nullptr;  ///< not retained; only its id scopes the answer

 protected:
  searchUI() = default;
  ~searchUI() override;
};
