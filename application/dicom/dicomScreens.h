#pragma once
#include <string>

#include "application/shell/dicomNodeDirectory.h"

/// The DICOM screens' side of the node directory: the query panel (dcmFinder), the send
/// window with a send path (dcmSend) and the node list (the send panel without one, pushed
/// as a scene of its own in the portrait layout). The start-up makes one.
///
/// Threads: main thread only.
class dicomScreens final : public dicomNodeDirectory {
 public:
  ge::Node* queryPanel() override;
  ge::Node* sendWindow(const std::string& folder, const std::string& title) override;
  void showSendScene(const std::string& folder, const std::string& title) override;
  ge::Node* nodeListWindow() override;
};
