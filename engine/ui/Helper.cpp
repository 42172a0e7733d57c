/*
 * Finds widgets in a tree, cuts UTF-8 text by characters, refreshes layout components and converts
 * rectangles. The three searches share one recursive template and differ in the test they pass to
 * it. The layout switch is a single flag that doLayout reads on entry.
 */
#include "engine/ui/Helper.h"

#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/ui/LayoutComponent.h"
#include "engine/ui/Widget.h"

namespace ge {
namespace ui {

namespace {

bool s_layoutSystemActive = true;

// With duplicate tags or names a parent wins over its descendants, and an earlier child's whole
// subtree over a later sibling.
template <class Match>
Widget* seek(Widget* root, const Match& match) {
  if (!root) return nullptr;
  if (match(root)) return root;
  for (Node* child : root->getChildren()) {
    auto* widget = dynamic_cast<Widget*>(child);
    if (!widget) continue;
    if (Widget* found = seek(widget, match)) return found;
  }
  return nullptr;
}

// Byte length of a UTF-8 character from its lead byte; 0 for a byte that cannot lead.
size_t utf8Length(unsigned char lead) {
  // For example 0xE4 & 0xF0 is 0xE0, so three bytes. A continuation byte such as 0x80 passes none
  // of the tests and ends in 0.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

Widget* Helper::seekWidgetByTag(Widget* root, int tag) {
  return seek(root, [tag](Widget* w) { return w->getTag() == tag; });
}

Widget* Helper::seekWidgetByName(Widget* root, const std::string& name) {
  return seek(root, [&name](Widget* w) { return w->getName() == name; });
}

Widget* Helper::seekActionWidgetByActionTag(Widget* root, int tag) {
  return seek(root, [tag](Widget* w) { return w->getActionTag() == tag; });
}

std::string Helper::getSubStringOfUTF8String(const std::string& text, size_t start,
                                             size_t length) {
  if (length == 0) return std::string();
  const bool toEnd = length == std::string::npos;
  size_t startOffset = std::string::npos;
  size_t endOffset = 0;
  size_t index = 0;
  size_t offset = 0;
  while (offset < text.size()) {
    const size_t n = utf8Length(static_cast<unsigned char>(text[offset]));
    // The walk covers the whole text, so a bad byte after the wanted range empties the result too.
    if (n == 0) return std::string();
    if (index == start) startOffset = offset;
    // The end follows the walk until start + length characters are passed: for "aéb" with start 1
    // and length 1, the start is 1 and the end stops at 3, which cuts out the two bytes of é.
    if (toEnd || index <= start + length) endOffset = offset;
    ++index;
    offset += n;
  }
  // index is now the character count N; offset the end of the walk.
  if (toEnd || index <= start + length) endOffset = offset;
  if (startOffset == std::string::npos) return std::string();
  // A last character cut short carries the walk past the text: a lone 0xE4 at offset 5 of 6 bytes
  // gives 8, pulled back to 6.
  if (endOffset > text.size()) endOffset = text.size();
  return text.substr(startOffset, endOffset - startOffset);
}

void Helper::changeLayoutSystemActiveState(bool active) { s_layoutSystemActive = active; }

void Helper::doLayout(Node* root) {
  if (!s_layoutSystemActive || !root) return;
  for (Node* child : root->getChildren()) {
    auto* component = dynamic_cast<LayoutComponent*>(child->getComponent(LayoutComponent::kName));
    if (component && child->getParent()) component->refreshLayout();
  }
}

Rect Helper::restrictCapInsetRect(const Rect& capInsets, const Size& textureSize) {
  float x = capInsets.origin.x, y = capInsets.origin.y;
  float width = capInsets.size.width, height = capInsets.size.height;
  // A 50 x 10 inset at (5, 5) on a 40 x 20 texture becomes 0 x 10 at (0, 5).
  if (textureSize.width < width) x = width = 0;
  if (textureSize.height < height) y = height = 0;
  return Rect(x, y, width, height);
}

Rect Helper::convertBoundingBoxToScreen(Node* node) {
  Director* director = Director::getInstance();
  GLView* view = director->getOpenGLView();
  const Size frame = view ? view->getFrameSize() : Size::ZERO;
  const Size win = director->getWinSize();
  const float sx = view ? view->getScaleX() : 1;
  const float sy = view ? view->getScaleY() : 1;
  const Size& size = node->getContentSize();
  const Vec2 leftBottom = node->convertToWorldSpace(Vec2::ZERO);
  const Vec2 rightTop = node->convertToWorldSpace(Vec2(size.width, size.height));
  // World y grows upwards and the result's y downwards, so the top corner gives the origin. With
  // frame height 640, window height 320 and scale 2, a top at 300 lands at 320 - 2 * (300 - 160) =
  // 40.
  return Rect(frame.width * 0.5f + sx * (leftBottom.x - win.width * 0.5f),
              frame.height * 0.5f - sy * (rightTop.y - win.height * 0.5f),
              (rightTop.x - leftBottom.x) * sx, (rightTop.y - leftBottom.y) * sy);
}

}  // namespace ui
}  // namespace ge
