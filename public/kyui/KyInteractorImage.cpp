/*
 * Remembers the last point of each finger by touch id and turns the difference at a move into pan
 * and zoom calls on the attached view. Began, ended and cancelled touches just maintain that map.
 */
#include "public/kyui/KyInteractorImage.h"

#include <iterator>

#include "engine/base/Touch.h"

namespace KyUI {

KyInteractorImage* KyInteractorImage::create() {
  auto* interactor = new KyInteractorImage();
  interactor->autorelease();
  return interactor;
}

void KyInteractorImage::attach(KyImageInteractive* view) {
  view_ = view;
  points_.clear();
}

void KyInteractorImage::onTouchesBegan(const std::vector<ge::Touch*>& touches, ge::Event*) {
  for (ge::Touch* touch : touches) points_[touch->getID()] = touch->getLocation();
}

void KyInteractorImage::onTouchesMoved(const std::vector<ge::Touch*>& touches, ge::Event*) {
  if (points_.empty()) return;
  // The two first fingers before and after this move.
  auto first = points_.begin();
  // The map is ordered by touch id, so the pair is the two lowest ids, whichever finger landed
  // first.
  auto second = std::next(first);
  const ge::Vec2 a0 = first->second;
  const ge::Vec2 b0 = second != points_.end() ? second->second : a0;
  // The old points were copied above because this loop overwrites them; it inserts and erases
  // nothing, so both iterators stay valid.
  for (ge::Touch* touch : touches) {
    auto it = points_.find(touch->getID());
    if (it != points_.end()) it->second = touch->getLocation();
  }
  if (view_ == nullptr) return;
  const ge::Vec2 a1 = first->second;
  if (second == points_.end()) {
    view_->moveImageBy(a1.x - a0.x, a1.y - a0.y);
    return;
  }
  const ge::Vec2 b1 = second->second;
  const float before = a0.distance(b0);
  const float after = a1.distance(b1);
  // Fingers going from 100 to 150 points apart multiply the scale by 1.5. A zero distance would
  // divide by zero or set the scale to 0.
  if (before > 0 && after > 0) view_->setImageScale(view_->getImageScale() * after / before);
  const ge::Vec2 move = (a1 + b1) * 0.5f - (a0 + b0) * 0.5f;
  if (move.x != 0 || move.y != 0) view_->moveImageBy(move.x, move.y);
}

void KyInteractorImage::onTouchesEnded(const std::vector<ge::Touch*>& touches, ge::Event*) {
  lift(touches);
}

void KyInteractorImage::onTouchesCancelled(const std::vector<ge::Touch*>& touches, ge::Event*) {
  lift(touches);
}

void KyInteractorImage::lift(const std::vector<ge::Touch*>& touches) {
  for (ge::Touch* touch : touches) points_.erase(touch->getID());
}

}  // namespace KyUI
