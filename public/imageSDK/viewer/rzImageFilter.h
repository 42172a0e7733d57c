#pragma once
#include "public/imageSDK/viewer/rzFilterObject.h"

namespace rzImageSDK {

class rzImageData;

/// A filter with image data in and out: input 0 is the input data, the output is an
/// rzImageData made at init whose producer is this filter.
class rzImageFilter : public rzFilterObject {
 public:
  void clear() override;
  /// Creates the output. False when it cannot be made.
  bool init() override;

  /// The output data (owned by the filter), or null.
  virtual rzImageData* getOutput();
  /// The input data, or null.
  rzImageData* getInputData() const;
  /// Sets (retains) the input data or null; marks the filter modified when it changes.
  void setInputData(rzImageData* data);

 protected:
  rzImageFilter();
  ~rzImageFilter() override;

  rzImageData* output_ = nullptr;  // retained
};

}  // namespace rzImageSDK
