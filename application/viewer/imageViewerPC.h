#pragma once
#include <memory>
#include <string>
#include <vector>

#include "application/viewer/viewerSceneBase.h"
#include "engine/base/EventKeyboard.h"
#include "engine/ui/Slider.h"

namespace ge {
class Scene;
namespace ui {
class Button;
}
}  // namespace ge
namespace KyUI {
class KyMenu;
}
class toolDisk;

/// The desktop viewer: one panel "imageViewPC" filling a scene. A tool column 384 points
/// wide below a 120-point header (landscape), or a 300-point tool band along the bottom
/// below an 80-point header (portrait); the rest is the window area of its window manager.
/// Buttons, keys and menus become viewer commands through data rows (commandTable and the
/// base's menuItems); 31 observers answer the viewers, menus and side panels.
/// Main thread only (see viewerSceneBase for the loading and save threads).
class imageViewerPC : public viewerSceneBase {
 public:
  static const std::vector<Command>& commandTable();

  static imageViewerPC* create();
  /// The scene of a study, with the screen made ahead (prepareNext) when there is one for
  /// the window's size.
  static ge::Scene* createScene(const std::string& study);
  /// Makes the screen of the next opening ahead of it (the layout and the window manager,
  /// no study), unless one for the window's size is kept; it stays inert outside a scene.
  /// With a one-folder `study` and the read of its first slice (`firstSlice`, relative to
  /// the DICOM folder), the screen also shows that slice once the read has ended
  /// (showFirstSliceAhead; the director's scheduler looks each frame); a screen showing
  /// another slice is made again.
  static void prepareNext(const std::string& study = std::string(),
                          const std::string& firstSlice = std::string(),
                          std::shared_ptr<firstSliceRead> read = nullptr);
  /// Lets the screen made ahead go.
  static void dropPrepared();
  static bool hasPrepared();
  /// True when the screen made ahead shows its first slice.
  static bool hasPreparedFirstSlice();

  bool init() override;
  void buildLayout() override;
  void placeWindows() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void onKeyPressed(ge::EventKeyboard::KeyCode code, ge::Event* event) override;
  void onKeyReleased(ge::EventKeyboard::KeyCode code, ge::Event* event) override;
  bool onMouseMove(float x, float y) override;

  void onButton(ge::Ref* sender);
  void onSlider(ge::Ref* sender, ge::ui::Slider::EventType type);
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) override;

  void createToolPanel(int kind);
  void syncSliceSlider() override;

  /// The observer table (id, scoped to the panel), in registration order.
  static const std::vector<std::pair<int, bool>>& observerTable();
  int getToolbarWidth() const { return toolbarWidth; }
  int getToolbarHeight() const { return toolbarHeight; }
  int getHeaderHeight() const { return headerHeight; }
  KyUI::UIScrollViewBase* getToolHolder() const { return toolHolder; }

 protected:
  imageViewerPC() = default;
  ~imageViewerPC() override;
  void showToolKind(int kind) override { createToolPanel(kind); }

 private:
  void placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::ui::Button* button) override;
  void placeToolMenu(KyUI::KyMenu* menu, const ge::Vec2& p, float mw, float mh);
  void keepMenuOnScreen(KyUI::KyMenu* menu);
  void onViewKindChanged(KyUI::KyNotificationData* data);

  bool sliderHeld = false;  // the slice slider's ball is pressed
};
