/*
 * Places a widget above its source in local z order, and requests layout only from parents that
 * are Layout objects.
 */
#include "public/imageSDK/viewer/rzNodeOverlay.h"

#include "engine/ui/Layout.h"

namespace rzImageSDK {

void rzNodeOverlay::raiseAboveSource(ge::Node* self) const {
  if (source_) self->setLocalZOrder(source_->getLocalZOrder() + 5000);
}

void rzNodeOverlay::requestParentLayout(ge::Node* self) {
  if (auto* layout = dynamic_cast<ge::ui::Layout*>(self->getParent())) layout->requestDoLayout();
}

}  // namespace rzImageSDK
