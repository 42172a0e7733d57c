#pragma once
#include <string>

namespace ge {
class Node;
}

/// The DICOM nodes as the other screens reach them: the query panel, the send window for
/// a folder and the node list of the DICOM settings. The DICOM screens implement it
/// (dicomScreens); the start-up makes that once and hands it over in the screenLinks.
///
/// Threads: main thread only. Each window comes autoreleased and the caller adds it.
class dicomNodeDirectory {
 public:
  virtual ~dicomNodeDirectory() = default;
  /// The DICOM query panel; null when it cannot be built.
  virtual ge::Node* queryPanel() = 0;
  /// The send window with the folder (and its title) to send; null when it cannot be built.
  virtual ge::Node* sendWindow(const std::string& folder, const std::string& title) = 0;
  /// The same send panel as a scene of its own, pushed (the phone layout's way).
  virtual void showSendScene(const std::string& folder, const std::string& title) = 0;
  /// The node list (the send panel without a send path) for the settings' "btnNodeList";
  /// null when it was shown otherwise (pushed as a scene of its own in the portrait layout).
  virtual ge::Node* nodeListWindow() = 0;
};
