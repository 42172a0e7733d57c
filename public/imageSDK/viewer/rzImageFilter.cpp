/*
 * Ties one output data object to the filter for its whole life: init creates it once and names the
 * filter as its producer, and clear undoes both.
 */
#include "public/imageSDK/viewer/rzImageFilter.h"

#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

rzImageFilter::rzImageFilter() = default;

rzImageFilter::~rzImageFilter() { rzImageFilter::clear(); }

void rzImageFilter::clear() {
  if (output_) {
    // The producer pointer is not retained, so data that outlives this release must not keep it.
    output_->setProducer(nullptr);
    output_->release();
    output_ = nullptr;
  }
  rzFilterObject::clear();
}

bool rzImageFilter::init() {
  if (!rzFilterObject::init()) return false;
  if (!output_) {
    output_ = rzImageData::create();
    if (!output_) return false;
    output_->setProducer(this);
  }
  return true;
}

rzImageData* rzImageFilter::getOutput() { return output_; }

rzImageData* rzImageFilter::getInputData() const { return static_cast<rzImageData*>(getInput(0)); }

void rzImageFilter::setInputData(rzImageData* data) { setInput(0, data); }

}  // namespace rzImageSDK
