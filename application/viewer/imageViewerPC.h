#pragma once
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

/// The desktop viewer: one panel "imageViewPC" filling a scene. A tool column 304 points
/// wide below a 120-point header (landscape), or a 300-point tool band along the bottom
/// below an 80-point header (portrait); the rest is the window area of its window manager.
/// Buttons, keys and menus become viewer commands through two data tables (commandTable,
/// menuTable); 31 observers answer the viewers, menus and side panels.
/// Main thread only (see viewerSceneBase for the loading and save threads).
class imageViewerPC : public viewerSceneBase {
 public:
  /// One row of the command table: a button name and what it does to the current viewer.
  struct Command {
    enum Way {
      kCommand,      ///< command with no data
      kIntCommand,   ///< command with `value`
      kPost,         ///< post with the viewer as scope, ordinary queue
      kPostNow,      ///< the same on the immediate queue
      kPostHideBar,  ///< post, then hide the quick tool bar
      kAction        ///< handled by name (menus, scenes, phases)
    };
    const char* name;
    Way way;
    int id;
    int value;
    bool blocked;  ///< does nothing while the cine plays
  };
  static const std::vector<Command>& commandTable();

  /// One menu item: title (or language key), icon, value, message id and target.
  struct MenuItem {
    enum Target { kNone, kPanel, kWindows, kViewer };
    std::string title;
    std::string icon;
    std::string value;
    int id;
    Target target;
  };
  /// The items of a named menu for the panel's present state.
  std::vector<MenuItem> menuItems(const std::string& menu) const;

  static imageViewerPC* create();
  static ge::Scene* createScene(const std::string& study);

  bool init() override;
  void buildLayout();
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void onKeyPressed(ge::EventKeyboard::KeyCode code, ge::Event* event) override;
  void onKeyReleased(ge::EventKeyboard::KeyCode code, ge::Event* event) override;
  bool onMouseMove(float x, float y) override;

  void onButton(ge::Ref* sender);
  void onSlider(ge::Ref* sender, ge::ui::Slider::EventType type);
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data);

  void createToolPanel(int kind);
  void syncSliceSlider() override;
  void showMessage(const std::string& text) override;
  /// Builds (when asked and missing) and shows or hides a menu of menuTable by name.
  KyUI::KyMenu* showMenu(const std::string& name, bool show);
  toolDisk* getToolDisk();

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
  bool isPlaying();
  void runAction(const std::string& name, ge::ui::Button* button);
  void placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::Node* button);
  void onViewKindChanged(KyUI::KyNotificationData* data);
  void onQuickToolShown(KyUI::KyNotificationData* data);
  void stepPhase(int delta);
  bool cleanedUp_ = false;
};
