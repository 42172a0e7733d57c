/*
 * Answers the node directory's calls with dcmFinder and dcmSend windows or scenes: windows are
 * returned for the caller to show, scenes are pushed on the Director here.
 */
#include "application/dicom/dicomScreens.h"

#include "application/dicom/dcmFinder.h"
#include "application/dicom/dcmSend.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"

ge::Node* dicomScreens::queryPanel() { return dcmFinder::createWindow(); }

ge::Node* dicomScreens::sendWindow(const std::string& folder, const std::string& title) {
  ge::Node* window = dcmSend::createWindow();
  // The panel is found by its node name; without a match the window is still returned, just with
  // no send path set.
  if (auto* panel = window != nullptr ? dynamic_cast<dcmSend*>(window->getDescendantByName("dcmSend")) : nullptr)
    panel->setSendPath(folder, title);
  return window;
}

void dicomScreens::showSendScene(const std::string& folder, const std::string& title) {
  ge::Scene* scene = dcmSend::createScene();
  if (scene == nullptr) return;
  if (auto* panel = dynamic_cast<dcmSend*>(scene->getDescendantByName("dcmSend")))
    panel->setSendPath(folder, title);
  ge::Director::getInstance()->pushScene(scene);
}

// In the portrait layout null is returned even after a successful push, so a caller must not read
// it as failure.
ge::Node* dicomScreens::nodeListWindow() {
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    if (ge::Scene* scene = dcmSend::createScene()) ge::Director::getInstance()->pushScene(scene);
    return nullptr;
  }
  return dcmSend::createWindow();
}
