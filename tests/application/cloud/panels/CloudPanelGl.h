#pragma once
// The cloud panels' window tests: a 960 x 640 window running a scene, with the program's
// resources and language table, real clicks through X and notifications as the panels'
// sources post them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/math/Vec2.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace ge {
class Director;
class EventListenerMouse;
class GLViewImpl;
class Node;
class Ref;
class Scene;
namespace ui {
class Widget;
}
}  // namespace ge
namespace KyUI {
class KyDBDataModel;
}
class cloudLink;

namespace cloudgl {

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void frames(int count = 3);
  /// Frames until done() holds; false after the given seconds.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 30);
  /// Runs a program while the frame loop keeps going (the window answers X meanwhile).
  zxtest::RunResult runWhileDrawing(const std::vector<std::string>& argv, double seconds = 60);

  /// A touch at a scene point (y up) handed to the widget as the dispatcher would hand it.
  void tapWidget(ge::ui::Widget* widget, const ge::Vec2& world);
  void tapNode(ge::Node* node);
  /// A left click through X on the pixel a scene point is drawn at. The click is sent only
  /// once the view has seen the pointer on that pixel (another program's window may cover
  /// ours or move the pointer), and returns once the view has seen the button go up there.
  void clickAt(const ge::Vec2& world);
  /// clickAt the middle of a node.
  void clickNode(ge::Node* node);
  /// The scene point at the middle of a node.
  static ge::Vec2 middleOf(ge::Node* node);

  zxtest::TempHome home_;
  ge::GLViewImpl* view_ = nullptr;
  ge::Director* director_ = nullptr;
  ge::Scene* scene_ = nullptr;

 private:
  std::vector<std::string> saved_;
  ge::EventListenerMouse* mouse_ = nullptr;
  bool pointerSeen_ = false;
  ge::Vec2 pointer_;  // where the view last saw the pointer (design points, y up)
  int ups_ = 0;
  ge::Vec2 up_;
};

/// A notification as the panels' sources post it (immediate), with an owned table when given.
void post(int id, const std::string& text, int value = 0, KyUI::KyDBDataModel* table = nullptr,
          ge::Ref* scope = nullptr);
/// A new result model of the rows; the caller (or the notification given it) owns it.
KyUI::KyDBDataModel* table(const std::vector<std::vector<std::string>>& rows);
/// The share-link window over the scene, or null.
cloudLink* linkWindowOf(ge::Scene* scene);

}  // namespace cloudgl
