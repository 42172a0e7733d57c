#pragma once
#include <string>
#include <vector>

#include "engine/math/Size.h"
#include "public/imageSDK/viewer/rzActorObject.h"

namespace ge {
namespace ui {
class Layout;
}
}  // namespace ge

namespace KyUI {
class KyNotificationData;
}

namespace rzImageSDK {

class rzNodeOverlay;
class rzNodeOverlaySprite;
class rzNodeOverlayText;

/// The texts and buttons over a view: four orientation letters at the middle of the window
/// edges (from 9095) and four corner stacks of rows of texts and buttons, built by the
/// viewer. Texts set up with 9101, 9102, 9105 to 9109 are filled from the DICOM information
/// of 9110. Every widget is a plain node of the window, placed at its window corner or edge
/// by its relative alignment; relayout keeps font and row size in step with the window.
///
/// Corners and edges are named by the relative alignment codes: 1 top-left, 3 top-right,
/// 7 bottom-left, 9 bottom-right; 2 top, 8 bottom, 4 left, 6 right.
///
/// Main thread only.
class rzActorOverlay : public rzActorObject {
 public:
  enum Corner { kTopLeft = 1, kTopRight = 3, kBottomLeft = 7, kBottomRight = 9 };
  enum Edge { kTop = 2, kLeft = 4, kRight = 6, kBottom = 8 };

  /// Autoreleased; null when init fails.
  static rzActorOverlay* create();
  ~rzActorOverlay() override;

  bool init() override;
  void clear() override;
  /// Attaches once (as every actor); then starts from an empty overlay and follows 9095 and
  /// 9110 scoped to the window.
  void setRenderWindow(rzRenderWindowBase* window) override;

  /// Takes every node out of the window and forgets all widgets, containers and rows.
  void reset();
  void setEdgeTexts(const std::string& top, const std::string& bottom, const std::string& left,
                    const std::string& right);
  /// A fixed text in the corner's current row; the caller sets it up again with its prefix,
  /// suffix and message id. Null for an unknown corner.
  rzNodeOverlayText* addText(int corner, const std::string& text);
  /// A button in the corner's current row, sized to the row; null for an unknown corner.
  rzNodeOverlaySprite* addButton(int corner);
  /// Starts a new row in the corner.
  void newRow(int corner);
  /// The first node of that name in the top-left, bottom-left, top-right and bottom-right
  /// containers; null when none.
  ge::Node* findItem(const std::string& name);
  /// Looks the name up only in the first corner that exists, in findItem's order.
  void setItemVisible(const std::string& name, bool visible);
  void setTextsVisible(bool visible);
  /// Width, font size and row height from the window and screen; resizes every widget,
  /// container and row and places them again. Nothing without a window.
  void relayout();
  /// The information texts get the JSON members of their message ids.
  void applyInfoJson(const std::string& json);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  int getWidth() const { return width_; }
  int getFontSize() const { return fontSize_; }
  int getRowHeight() const { return rowHeight_; }
  rzNodeOverlayText* getEdgeText(int edge) const;
  ge::ui::Layout* getContainer(int corner) const;
  int getRowCount(int corner) const;
  /// The font size for a screen height (desktop) or a window size (other platforms).
  static int fontSizeFor(bool desktop, float screenHeight, const ge::Size& window);

 protected:
  struct CornerStack {
    ge::ui::Layout* container = nullptr;  // plain node of the actor
    std::vector<ge::ui::Layout*> rows;    // children of the container
    ge::ui::Layout* current = nullptr;
    int extraRows = 0;
    int itemCount = 0;
  };

  rzActorOverlay() = default;
  CornerStack* stackOf(int corner);
  /// Creates the corner's container and first row when missing; null for an unknown corner.
  CornerStack* ensureCorner(int corner);
  ge::ui::Layout* makeRow(int corner);
  void addItem(int corner, ge::Node* widget, rzNodeOverlay* item);
  /// Puts every plain node at its aligned place in the window.
  void placeNodes();
  static int windowWidthHalf(const ge::Size& size);

  CornerStack corners_[4];  // top-left, bottom-left, top-right, bottom-right
  rzNodeOverlayText* edges_[4] = {nullptr, nullptr, nullptr, nullptr};  // top, bottom, left, right
  std::vector<rzNodeOverlay*> items_;  // nodes of the rows
  int width_ = 100;
  int fontSize_ = 30;
  int rowHeight_ = 34;
};

}  // namespace rzImageSDK
