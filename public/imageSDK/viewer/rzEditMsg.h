#pragma once
#include <string>

#include "engine/math/Size.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/kyui/KyLayout.h"

namespace KyUI {
class KyTextField;
}

namespace rzImageSDK {

/// The pop-up note editor of a label measurement, built from the layout
/// "imageSDK/txtEdit.gsb": the button "ok" (or the return key) commits, the node "edit"
/// marks where the text input goes. A commit with text posts 9124 (string, scope the
/// target); every commit removes the box from its parent.
///
/// The input is the window system's edit box on desktop platforms and the framework's own
/// text field elsewhere; the box grows with the text field's height.
///
/// The creator adds the box to its host, then calls loadLayout, setText and beginEditing.
///
/// Main thread only.
class rzEditMsg : public KyUI::KyLayout, public ge::ui::EditBoxDelegate, public rzNodeObject {
 public:
  static constexpr const char* kLayoutFile = "imageSDK/txtEdit.gsb";

  /// Autoreleased; null when init fails.
  static rzEditMsg* create();

  bool init() override;
  void cleanup() override;
  /// Leaving the scene closes the input without a commit: a box closed by other means
  /// posts nothing (and must not take itself out of a parent that is leaving).
  void onEnter() override;
  void onExit() override;
  /// Loads the layout and places the text input; a missing file or "edit" node leaves the
  /// box without input.
  void loadLayout();
  void setText(const std::string& text);
  std::string getText() const;
  /// Off the desktop: the text field's text and caret laid out again. On the desktop the
  /// edit box takes the keys, the caret after the text.
  void beginEditing();
  void commit();
  void editBoxReturn(ge::ui::EditBox* editBox) override;

  /// Scope of 9124; not retained.
  void setTarget(ge::Ref* target) { target_ = target; }
  ge::Ref* getTarget() const { return target_; }
  /// The desktop edit box; null elsewhere.
  ge::ui::EditBox* getInput() const { return input_; }
  /// The text field off the desktop; null on it.
  KyUI::KyTextField* getTextField() const { return field_; }
  ge::Node* getRoot() const { return root_; }

 protected:
  rzEditMsg() = default;
  /// Text-field events: 4 (return) commits, 3 (size changed) grows the box.
  void onFieldEvent(int type);

  int fieldHeight_ = 0;                 // the text field's height when made
  ge::Size layoutSize_;
  ge::Node* root_ = nullptr;            // child
  ge::ui::EditBox* input_ = nullptr;    // descendant
  KyUI::KyTextField* field_ = nullptr;  // descendant
  ge::Ref* target_ = nullptr;
};

}  // namespace rzImageSDK
