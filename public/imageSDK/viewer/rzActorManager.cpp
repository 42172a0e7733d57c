/*
 * Builds the standard actors of one render window on demand and holds one reference to each. The
 * getters go through attached, or the longer path in getImageActor, and give null until
 * setRenderWindow has supplied a window. Teardown goes through drop, which detaches an actor's
 * nodes before releasing it; the volume actor is the exception and is only released. Changing the
 * window or clearing the manager releases the actors first, so a caller must fetch them again
 * afterwards.
 */
#include "public/imageSDK/viewer/rzActorManager.h"

#include "public/imageSDK/viewer/rzActorCrossLine.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorOverlay.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorVR.h"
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
  // An actor takes a window only once, so the old actors cannot be moved to the new window and
  // have to be made afresh.
  releaseActors();
  // Retaining before the release below keeps the window alive when the same one is set again.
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
    // The manager's own reference, given back by drop in releaseActors.
    actor->retain();
    imageActor_ = actor;
  }
  return imageActor_;
}

namespace {

// Takes the address of the member: it stays null when T::create fails, so the next call tries
// again.
template <typename T>
T* attached(T** actor, rzRenderWindowBase* window) {
  if (!window) return nullptr;
  if (!*actor) {
    T* made = T::create();
    if (!made) return nullptr;
    made->setRenderWindow(window);
    made->retain();
    *actor = made;
  }
  return *actor;
}

template <typename T>
void drop(T** actor) {
  if (!*actor) return;
  (*actor)->detachNodes();
  (*actor)->release();
  *actor = nullptr;
}

}  // namespace

rzActorROI* rzActorManager::getROIActor() { return attached(&roiActor_, window_); }

rzActorVR* rzActorManager::getVRActor() { return attached(&vrActor_, window_); }

void rzActorManager::ensureCrossLineActor() { attached(&crossLineActor_, window_); }

rzActorCrossLine* rzActorManager::getCrossLineActor() {
  ensureCrossLineActor();
  return crossLineActor_;
}

bool rzActorManager::crossLinesShown() const {
  return crossLineActor_ && crossLineActor_->getVisible();
}

void rzActorManager::showCrossLineNode() {
  if (rzActorCrossLine* actor = getCrossLineActor()) actor->setVisible(true);
}

void rzActorManager::hideCrossLineNode() {
  if (crossLineActor_) crossLineActor_->setVisible(false);
}

// Even false creates a missing actor, unlike hideCrossLineNode.
void rzActorManager::setCrossLinesActive(bool active) {
  rzActorCrossLine* actor = getCrossLineActor();
  if (!actor) return;
  if (active)
    actor->postViewFrame(true);
  else
    actor->hideViewFrame();
}

rzActorOverlay* rzActorManager::getOverlayActor() { return attached(&overlayActor_, window_); }

void rzActorManager::releaseOverlayActor() {
  // Its reset takes the nodes out of the window.
  if (overlayActor_) overlayActor_->reset();
  // reset has emptied the plain node list, so the detachNodes inside drop finds none of those left
  // to remove.
  drop(&overlayActor_);
}

void rzActorManager::releaseActors() {
  // The volume viewer keeps its volume actor across new data: its image stays.
  if (vrActor_) vrActor_->release();
  vrActor_ = nullptr;
  // The other nodes leave the window with their actor: otherwise an old slice would stay
  // drawn, and observing, under the next data.
  drop(&imageActor_);
  releaseOverlayActor();
  drop(&crossLineActor_);
  drop(&roiActor_);
}

}  // namespace rzImageSDK
