#include "public/imageSDK/viewer/rzViewerMulti.h"

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

rzViewerMulti* rzViewerMulti::create() {
  rzViewerMulti* viewer = new rzViewerMulti();
  viewer->autorelease();
  return viewer;
}

rzViewerMulti::~rzViewerMulti() { removeAllSeries(); }

void rzViewerMulti::addSeries(int kind, bool linked, const ge::Rect& rect, rzImageData* data,
                              rzImageData* fusion) {
  if (!data || kind < 0 || kind > 6) return;
  if (kind != 0 && (!data->formsVolume() || (fusion && !fusion->formsVolume()))) return;
  data->retain();
  if (fusion) fusion->retain();
  views_.push_back({kind, linked, rect, data, fusion});
}

void rzViewerMulti::removeAllSeries() {
  KyUI::KyNotificationCenter::getInstance()->cancelNotificationsTo(this);
  std::vector<View> views;
  views.swap(views_);
  for (View& v : views) {
    v.data->release();
    if (v.fusion) v.fusion->release();
  }
}

int rzViewerMulti::getActiveViewKind() const { return views_.empty() ? 0 : views_.front().kind; }

void rzViewerMulti::setPhase(int index) {
  for (View& v : views_) v.data->setCurrentPhase(index);
}

void rzViewerMulti::setContentSize(float width, float height) {
  frame_.size.width = width;
  frame_.size.height = height;
}

void rzViewerMulti::setPosition(float x, float y) {
  frame_.origin.x = x;
  frame_.origin.y = y;
}

}  // namespace rzImageSDK
