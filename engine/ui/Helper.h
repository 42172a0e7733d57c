#pragma once
#include <cstddef>
#include <string>

#include "engine/math/Rect.h"
#include "engine/math/Size.h"

namespace ge {

class Node;

namespace ui {

class Widget;

/// Free-standing operations of the widget toolkit. Main thread only (the layout switch is
/// a plain flag).
class Helper {
 public:
  /// Depth-first, pre-order searches of the widget tree from root (root first); children
  /// that are not widgets hide their subtrees; protected children are not searched.
  /// @return the first match, or null (also for a null root).
  static Widget* seekWidgetByTag(Widget* root, int tag);
  static Widget* seekWidgetByName(Widget* root, const std::string& name);
  static Widget* seekActionWidgetByActionTag(Widget* root, int tag);

  /// Characters start .. start + length - 1 of a UTF-8 text (std::string::npos as length
  /// takes the rest). Empty for length 0, for start past the end, and for a text with a
  /// malformed lead byte anywhere.
  static std::string getSubStringOfUTF8String(const std::string& text, size_t start,
                                              size_t length);

  /// Switches doLayout on or off for the whole process (on at start).
  static void changeLayoutSystemActiveState(bool active);
  /// Refreshes the layout components of root's direct children (each refresh goes on
  /// down its own subtree).
  static void doLayout(Node* root);

  /// An axis whose inset extent exceeds the texture's collapses to 0 (origin and extent).
  static Rect restrictCapInsetRect(const Rect& capInsets, const Size& textureSize);

  /// The node's box in window frame coordinates, y measured down from the top edge.
  static Rect convertBoundingBoxToScreen(Node* node);
};

}  // namespace ui
}  // namespace ge
