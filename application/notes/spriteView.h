#pragma once
#include "engine/2d/Scene.h"

/// The picture view: one picture under the title bar ("bkScene.gsb") with a back button
/// and an export button. Its `KyUI::KySpriteView` is the descendant with tag 10000; the
/// owner sets the picture on it and pushes the scene. Escape pops it like "goBack".
/// Main thread only.
class spriteViewScene : public ge::Scene {
 public:
  static constexpr int kSpriteViewTag = 10000;
  /// Same as spriteView::createScene (the favourites panels' name).
  static spriteViewScene* create();
  /// Pops the scene without transition.
  bool close() override;

 protected:
  spriteViewScene() = default;
  friend class spriteView;
};

class spriteView {
 public:
  /// The new autoreleased scene; without its frame layout an empty scene that Escape closes.
  static spriteViewScene* createScene();
  /// Hands the scene's picture to the platform share function.
  static void sharePicture(ge::Node* scene);
};
