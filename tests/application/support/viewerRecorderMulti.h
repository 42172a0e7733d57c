#pragma once
// The multi-viewer that records its commands in the current viewerRecorder.
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "tests/application/support/viewerRecorder.h"

namespace zxtest {

/// The multi-viewer, recording every command of its router in the current recorder.
class recordingViewerMulti : public rzImageSDK::rzViewerMulti {
 public:
  static recordingViewerMulti* create();
  using rzImageSDK::rzViewerMulti::command;
  void command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) override;

 protected:
  recordingViewerMulti() = default;
};

}  // namespace zxtest
