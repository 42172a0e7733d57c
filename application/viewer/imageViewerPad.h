#pragma once
#include <string>
#include <utility>
#include <vector>

#include "application/viewer/viewerSceneBase.h"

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

/// The tablet viewer: one panel "imageViewPad" filling a scene. An 80-point tool column on
/// the left (layout "singleView.gsb") holds the fixed buttons and, 320 points below the
/// top, a tool holder whose panel follows the kind of the active view; the rest is the
/// window area of its window manager. Buttons and menus are data rows (commandTable and
/// the base's menuItems); the loading, overlays, menus, messages and captures are the
/// shared base's, with the tablet's differences as its parameters and placements.
/// Main thread only (see viewerSceneBase for the loading and save threads).
class imageViewerPad : public viewerSceneBase {
 public:
  static const std::vector<Command>& commandTable();
  /// The observer table (id, scoped to the panel), in registration order.
  static const std::vector<std::pair<int, bool>>& observerTable();

  static imageViewerPad* create();
  static ge::Scene* createScene(const std::string& study);

  bool init() override;
  void buildLayout() override;
  void setStudy(const std::string& text) { loadStudy(text); }
  void visit(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;

  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int id, KyUI::KyNotificationData* data) override;

  /// Replaces the tool holder's panel by the one of the kind (0 empties it).
  void showToolPanel(int kind);
  ge::Node* getPadToolHolder() const { return padToolHolder; }
  int getToolbarWidth() const { return toolbarWidth; }
  int getToolPanelTop() const { return toolPanelTop; }

 protected:
  imageViewerPad() = default;
  ~imageViewerPad() override;
  void showToolKind(int kind) override { showToolPanel(kind); }
  void runAction(const std::string& name, ge::ui::Button* button) override;
  void placeMenu(KyUI::KyMenu* menu, const std::string& name, ge::ui::Button* button) override;
  void placeToolDisk(toolDisk* disk, const std::string& name, ge::ui::Button* button) override;
  ge::Node* menuHolder() const override { return padToolHolder; }

 private:
  /// "remove" and its caption shown while the viewer has a measurement selected.
  void showRemoveForSelection();

  ge::Node* padToolHolder = nullptr;
  int toolPanelTop = 320;
  int bottomMargin = 0;
};
