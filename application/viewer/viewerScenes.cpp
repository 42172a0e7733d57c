/*
 * Picks the viewer screen that fits the device and hands it the protocol, the links and the first
 * slice as far as that viewer takes them. Tablets and portrait phones return early; everything
 * else, including a phone without the portrait layout, gets the desktop viewer. On a desktop that
 * screen can also be made ahead and dropped again.
 */
#include "application/viewer/viewerScenes.h"

#include "application/shell/AppConfig.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/imageViewerPad.h"
#include "application/viewer/imageViewerPhone.h"
#include "engine/2d/Scene.h"
#include "public/kyui/KyPlatformFunctions.h"

ge::Scene* createViewerScene(const std::string& study, const std::string& protocol,
                             const screenLinks& links, const std::string& firstSlice,
                             std::shared_ptr<firstSliceRead> read) {
  // A read begun before stands for the first slice only when it is of that file.
  const bool first = viewerSceneBase::isFirstSliceOf(study, firstSlice);
  const std::string path = first ? viewerSceneBase::dicomFolder() + firstSlice : std::string();
  // Without a valid first slice the read is dropped whatever file it is of; otherwise its path
  // must equal the full path.
  if (read != nullptr && (!first || read->path() != path)) read.reset();
  if (!KyUI::isDesktopPlatform()) {
    if (KyUI::isTabletDevice()) {
      ge::Scene* scene = imageViewerPad::createScene(study);
      if (auto* pad = scene != nullptr ? dynamic_cast<imageViewerPad*>(scene->getChildByName("imageViewPad")) : nullptr) {
        if (!protocol.empty()) pad->setProtocolName(protocol);
        // No read is started here for a tablet, so the one handed over may be null.
        pad->setFirstSlice(firstSlice, std::move(read));
        pad->setLinks(links);
      }
      return scene;
    }
    if (AppConfig::getInstance()->usesPortraitLayout()) {
      const auto folders = viewerSceneBase::parseStudyText(study);
      // A study text without folders opens the phone viewer with an empty folder.
      ge::Scene* scene = imageViewer::createScene(folders.empty() ? std::string() : folders.front());
      if (auto* phone = scene != nullptr ? dynamic_cast<imageViewer*>(scene->getChildByName("imageViewer")) : nullptr)
        phone->setLinks(links);
      return scene;
    }
  }
  // The first slice is read beside the making of the screen, unless its read began before.
  if (first && read == nullptr) read = firstSliceRead::start(path);
  ge::Scene* scene = imageViewerPC::createScene(study);
  // The scene is returned even when the viewer is not found in it; only the settings are then
  // skipped.
  if (auto* viewer = scene != nullptr ? dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC")) : nullptr) {
    if (!protocol.empty()) viewer->setProtocol(protocol);
    viewer->setFirstSlice(firstSlice, std::move(read));
    viewer->setLinks(links);
  }
  return scene;
}

void prepareViewerScene(const std::string& study, const std::string& firstSlice,
                        std::shared_ptr<firstSliceRead> read) {
  if (KyUI::isDesktopPlatform()) imageViewerPC::prepareNext(study, firstSlice, std::move(read));
}

void dropPreparedViewerScene() { imageViewerPC::dropPrepared(); }
