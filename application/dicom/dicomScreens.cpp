#include "application/dicom/dicomScreens.h"

#include "application/browse/browseLinks.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicom/dcmSend.h"
#include "application/shell/AppConfig.h"
#include "application/shell/dcmConfig.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"

void installDicomScreens() {
  browseLinks& links = browseLinks::get();
  links.finderPanel = [] { return dcmFinder::createWindow(); };
  links.sendWindow = [](const std::string& folder, const std::string& title) -> ge::Node* {
    ge::Node* window = dcmSend::createWindow();
    if (auto* panel = window != nullptr ? dynamic_cast<dcmSend*>(window->getDescendantByName("dcmSend")) : nullptr)
      panel->setSendPath(folder, title);
    return window;
  };
  // The DICOM settings' node list: the send panel without a send path.
  dcmConfig::nodeListWindow = []() -> ge::Node* {
    if (AppConfig::getInstance()->usesPortraitLayout()) {
      if (ge::Scene* scene = dcmSend::createScene()) ge::Director::getInstance()->pushScene(scene);
      return nullptr;
    }
    return dcmSend::createWindow();
  };
}
