#include "application/viewer/viewerScenes.h"

#include "application/shell/AppConfig.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/imageViewerPhone.h"
#include "engine/2d/Scene.h"
#include "public/kyui/KyPlatformFunctions.h"

ge::Scene* createViewerScene(const std::string& study, const std::string& protocol,
                             const screenLinks& links, const std::string& firstSlice) {
  if (!KyUI::isDesktopPlatform()) {
    if (KyUI::isTabletDevice()) {
      ge::Scene* scene = imageViewerPad::createScene(study);
      if (auto* pad = scene != nullptr ? dynamic_cast<imageViewerPad*>(scene->getChildByName("imageViewPad")) : nullptr) {
        if (!protocol.empty()) pad->setProtocolName(protocol);
        pad->setFirstSlice(firstSlice);
        pad->setLinks(links);
      }
      return scene;
    }
    if (AppConfig::getInstance()->usesPortraitLayout()) {
      const auto folders = viewerSceneBase::parseStudyText(study);
      ge::Scene* scene = imageViewer::createScene(folders.empty() ? std::string() : folders.front());
      if (auto* phone = scene != nullptr ? dynamic_cast<imageViewer*>(scene->getChildByName("imageViewer")) : nullptr)
        phone->setLinks(links);
      return scene;
    }
  }
  // The first slice is read beside the making of the screen.
  std::shared_ptr<firstSliceRead> read =
      viewerSceneBase::isFirstSliceOf(study, firstSlice)
          ? firstSliceRead::start(viewerSceneBase::dicomFolder() + firstSlice)
          : nullptr;
  ge::Scene* scene = imageViewerPC::createScene(study);
  if (auto* viewer = scene != nullptr ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr) {
    if (!protocol.empty()) viewer->setProtocol(protocol);
    viewer->setFirstSlice(firstSlice, std::move(read));
    viewer->setLinks(links);
  }
  return scene;
}
