#pragma once
#include "public/imageSDK/viewer/rzImageFilter.h"

namespace rzImageSDK {

/// The last stage before display: its output holds, as slice 0, slice 0 of its input
/// (header copied, pixels shared with the input, which keeps them). Main thread only.
class rzImageSlice : public rzImageFilter {
 public:
  /// Autoreleased; null on failure.
  static rzImageSlice* create();

 protected:
  rzImageSlice();
  void executeInformation() override;
  void executeData() override;
};

}  // namespace rzImageSDK
