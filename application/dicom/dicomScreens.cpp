#include "application/dicom/dicomScreens.h"

#include "application/browse/browseLinks.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicom/dcmSend.h"

void installDicomScreens() {
  browseLinks& links = browseLinks::get();
  links.finderPanel = [] { return dcmFinder::createWindow(); };
  links.sendWindow = [](const std::string& folder, const std::string& title) -> ge::Node* {
    ge::Node* window = dcmSend::createWindow();
    if (auto* panel = window != nullptr ? dynamic_cast<dcmSend*>(window->getDescendantByName("dcmSend")) : nullptr)
      panel->setSendPath(folder, title);
    return window;
  };
}
