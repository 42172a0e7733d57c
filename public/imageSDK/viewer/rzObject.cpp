/*
 * Resets tag and name before calling onInit, so values a subclass sets there survive.
 */
#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

rzObject::rzObject() = default;
rzObject::~rzObject() = default;

void rzObject::clear() {}

bool rzObject::init() {
  tag_ = -1;
  name_.clear();
  onInit();
  return true;
}

void rzObject::onInit() {}

}  // namespace rzImageSDK
