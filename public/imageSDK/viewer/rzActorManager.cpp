#include "public/imageSDK/viewer/rzActorManager.h"

#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"

namespace rzImageSDK {

rzActorManager* rzActorManager::create() {
  rzActorManager* manager = new rzActorManager();
  if (!manager->init()) {
    manager->release();
    return nullptr;
  }
  manager->autorelease();
  return manager;
}

rzActorManager::~rzActorManager() { rzActorManager::clear(); }

void rzActorManager::clear() {
  releaseActors();
  if (window_) window_->release();
  window_ = nullptr;
  rzObject::clear();
}

void rzActorManager::setRenderWindow(rzRenderWindowBase* window) {
  releaseActors();
  if (window) window->retain();
  if (window_) window_->release();
  window_ = window;
}

rzActorFusionImage* rzActorManager::getImageActor() {
  if (!window_) return nullptr;
  if (!imageActor_) {
    rzActorFusionImage* actor = rzActorFusionImage::create();
    if (!actor) return nullptr;
    actor->setRenderWindow(window_);
    actor->setNotificationKey(getNotificationKey(), nullptr);
    actor->setSliceIndex(0);
    actor->retain();
    imageActor_ = actor;
  }
  return imageActor_;
}

rzActorOverlay* rzActorManager::getOverlayActor() {
  if (!window_) return nullptr;
  if (!overlayActor_) {
    rzActorOverlay* actor = rzActorOverlay::create();
    if (!actor) return nullptr;
    actor->setRenderWindow(window_);
    actor->retain();
    overlayActor_ = actor;
  }
  return overlayActor_;
}

void rzActorManager::releaseOverlayActor() {
  if (!overlayActor_) return;
  overlayActor_->reset();
  overlayActor_->release();
  overlayActor_ = nullptr;
}

void rzActorManager::releaseActors() {
  // The nodes leave the window with their actor: otherwise an old slice would stay drawn,
  // and observing, under the next data.
  if (imageActor_) {
    imageActor_->detachNodes();
    imageActor_->release();
    imageActor_ = nullptr;
  }
  releaseOverlayActor();
}

}  // namespace rzImageSDK
