#pragma once
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "public/kyui/KyNotificationKey.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace KyUI {
class KyResponseWindow;
}

/// The window width and level editor: four fields (width, level, lower and upper bound)
/// kept in step while typing. Accepting posts 9030 (queued, no scope) with {"ww", "wl"}
/// and the key the opener set; an invalid entry shows a toast and keeps the editor open.
/// Shown in a modal window (createWindow) or as a scene of its own (createScene); the
/// opener finds it by the name "editWW_view".
///
/// Main thread only.
class editWW : public ge::Node,
               public KyUI::UIControlGenerater,
               public KyUI::UILocalConfig,
               public KyUI::UIControlBase,
               public KyUI::UIJson,
               public KyUI::KyNotificationKey {
 public:
  /// A modal window holding a new editor; the caller adds it.
  static KyUI::KyResponseWindow* createWindow();
  /// A scene holding a new editor; the caller pushes it.
  static ge::Scene* createScene();

  ~editWW() override;
  bool init() override;
  void cleanup() override;
  /// Pops the scene (scene form), removes the modal window, or removes the editor.
  bool close() override;

  /// Fills the four fields from a width and level ("%.0f").
  void setWindowLevel(float width, float level);
  void setValues(float width, float level) { setWindowLevel(width, level); }
  /// Validates; posts 9030 and answers true, or shows an error toast and answers false.
  bool applyValues();

  void onButton(ge::Ref* sender);
  void onTextChanged(ge::Ref* sender, KyUI::KyTextField::EventType type);
  bool closesByPop() const { return closeByPop_; }

 protected:
  editWW() = default;
  friend class editWWScene;

 private:
  void setupControls();
  KyUI::KyTextField* field(const char* name);

  bool closeByPop_ = false;
};

/// The scene form of the editor.
class editWWScene : public ge::Scene {
 public:
  static editWWScene* create();
  ~editWWScene() override;
  /// Pops the scene; true.
  bool close() override;

 protected:
  editWWScene() = default;
};
