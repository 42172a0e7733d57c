/*
 * Keeps one view's image, fusion data and viewer together, holding a reference on each. Data set
 * here is also handed to the viewer if one is present.
 */
#include "public/imageSDK/viewer/rzViewer.h"

#include "public/imageSDK/viewer/rzDataKey.h"
#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

KeyViewProperty* KeyViewProperty::create() {
  auto* slot = new KeyViewProperty();
  if (!slot->init()) {
    delete slot;
    return nullptr;
  }
  slot->autorelease();
  return slot;
}

KeyViewProperty::~KeyViewProperty() { KeyViewProperty::clear(); }

bool KeyViewProperty::init() {
  if (!rzObject::init()) return false;
  image_ = fusion_ = nullptr;
  viewer_ = nullptr;
  return true;
}

// Nulling the pointers makes a second call harmless, which matters because the destructor clears
// again after an explicit clear.
void KeyViewProperty::clear() {
  rzObject::clear();
  if (image_) image_->release();
  if (fusion_) fusion_->release();
  if (viewer_) viewer_->release();
  image_ = fusion_ = nullptr;
  viewer_ = nullptr;
}

void KeyViewProperty::setViewer(rzViewer* viewer) {
  if (viewer_) viewer_->release();
  viewer_ = viewer;
  if (viewer_) viewer_->retain();
}

// A null argument drops the held data and passes the null on to the viewer.
void KeyViewProperty::setImageData(rzImageData* data) {
  if (data == image_) return;
  if (image_) image_->release();
  image_ = data;
  if (viewer_) viewer_->setImageData(data);
  if (data) data->retain();
}

void KeyViewProperty::setFusionData(rzImageData* data) {
  if (data == fusion_) return;
  if (fusion_) fusion_->release();
  fusion_ = data;
  if (viewer_) viewer_->setFusionData(data);
  if (data) data->retain();
}

int KeyViewProperty::getViewKind() const { return viewer_ ? viewer_->getViewKind() : kViewNone; }

void KeyViewProperty::setViewKind(int kind) {
  if (viewer_) viewer_->setViewKind(kind);
}

uint64_t KeyViewProperty::getDataKey() const { return makeDataKey(image_, fusion_); }

uint64_t KeyViewProperty::makeDataKey(const rzImageData* image, const rzImageData* fusion) {
  // The namespace qualifier is needed: the bare name would find this member and recurse without
  // end.
  return rzImageSDK::makeDataKey(image, fusion);
}

}  // namespace rzImageSDK
