#pragma once

namespace ge {
class Node;
}

/// The account window ("my.gsb") in a response window. Main thread only.
class myaccount {
 public:
  /// Adds the window to the parent; null when the layout cannot be loaded.
  static ge::Node* createWindow(ge::Node* parent);
};
