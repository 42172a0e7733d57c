/*
 * Passes slice 0 of the input through as a single output slice, copying its header in the
 * information step and borrowing its pixels in the data step.
 */
#include "public/imageSDK/viewer/rzImageSlice.h"

#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

rzImageSlice* rzImageSlice::create() {
  rzImageSlice* filter = new rzImageSlice();
  if (!filter->init()) {
    filter->release();
    return nullptr;
  }
  filter->autorelease();
  return filter;
}

rzImageSlice::rzImageSlice() = default;

void rzImageSlice::executeInformation() {
  output_->removeAllSlices();
  rzImageData* in = getInputData();
  const rzSlice* source = in ? in->getSliceInfo(0) : nullptr;
  if (!source) return;
  output_->addSlice()->copyHeader(*source);
  output_->buildGeometry();
}

void rzImageSlice::executeData() {
  rzImageData* in = getInputData();
  const rzSlice* source = in ? in->getSliceInfo(0) : nullptr;
  rzSlice* out = output_->getSliceCount() > 0 ? output_->getSliceInfo(0) : nullptr;
  if (!source || !out) return;
  // Lets go of the previous buffer before the pointer is overwritten.
  out->dropPixels();
  out->pixels = source->pixels;
  // Marks the buffer as borrowed, since the input's slice still holds it.
  out->ownsPixels = false;
  out->loaded.store(source->pixels && source->loaded.load());
}

}  // namespace rzImageSDK
