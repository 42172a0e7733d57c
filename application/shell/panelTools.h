#pragma once
#include <string>

namespace ge {
class Node;
}

/// The first node of the name in the subtree (depth first), null when none.
ge::Node* findNamed(ge::Node* root, const std::string& name);
/// Removes the node from its parent at the next frame, after the touch being handled.
void removeLater(ge::Node* node);
