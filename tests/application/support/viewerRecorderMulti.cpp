/*
 * Builds autoreleased multi-viewers that hand each command to the installed recorder, if there is
 * one, before the base class acts on it.
 */
#include "tests/application/support/viewerRecorderMulti.h"

#include "public/kyui/KyCreate.h"

namespace zxtest {

recordingViewerMulti* recordingViewerMulti::create() {
  return KyUI::initAutoreleased(new (std::nothrow) recordingViewerMulti());
}

void recordingViewerMulti::command(int id, KyUI::KyNotificationData* data, ge::Ref* sender) {
  if (viewerRecorder* recorder = viewerRecorder::current()) recorder->recordCommand(this, id, data);
  rzViewerMulti::command(id, data, sender);
}

}  // namespace zxtest
