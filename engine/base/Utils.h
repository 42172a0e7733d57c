#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/math/AffineTransform.h"
#include "engine/math/Rect.h"

namespace ge {

/// The smallest power of two not below x (0 gives 0, 1 gives 1, 3 gives 4).
int geNextPOT(int x);

namespace utils {

/// Converts text to a number after cutting it to 255 characters and to at most
/// 7 decimals after the point; null gives 0.
double atof(const char* str);
/// Wall-clock milliseconds since the Unix epoch.
long long getTimeInMilliseconds();
/// Wall-clock seconds since the Unix epoch.
double gettime();

/// Every node that node.enumerateChildren reports for name, in that order.
/// Written for the scene graph's node class (any class with enumerateChildren
/// taking a name and a bool(NodeT*) callback).
template <class NodeT>
std::vector<NodeT*> findChildren(const NodeT& node, const std::string& name) {
  std::vector<NodeT*> found;
  const_cast<NodeT&>(node).enumerateChildren(name, [&found](NodeT* n) -> bool {
    found.push_back(n);
    return false;  // keep searching
  });
  return found;
}

/// The world-space box of node and every visible descendant: children's
/// boxes (empty ones skipped) merged with the node's own content rectangle
/// transformed to world space. Written for the scene graph's node class
/// (getChildren, isVisible, getContentSize, getNodeToWorldAffineTransform).
template <class NodeT>
Rect getCascadeBoundingBox(NodeT* node) {
  Rect box;
  bool merged = false;
  const Size content = node->getContentSize();
  for (auto* child : node->getChildren()) {
    if (!child->isVisible()) continue;
    const Rect childBox = getCascadeBoundingBox(child);
    if (childBox.size.width <= 0 || childBox.size.height <= 0) continue;
    if (merged) {
      box.merge(childBox);
    } else {
      box = childBox;
      merged = true;
    }
  }
  if (content.width > 0 && content.height > 0) {
    const Rect own = RectApplyAffineTransform(Rect(0, 0, content.width, content.height),
                                              node->getNodeToWorldAffineTransform());
    if (merged) {
      box.merge(own);
    } else {
      box = own;
    }
  }
  return box;
}

}  // namespace utils
}  // namespace ge
