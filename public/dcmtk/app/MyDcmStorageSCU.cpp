/*
 * Counts the outcome of each instance in a C-STORE transfer, emits a progress event for it, and
 * makes the transfer stop after the current instance once one was not stored or the cancel flag is
 * set.
 */
#include "public/dcmtk/app/MyDcmStorageSCU.h"

#include <string>

#include "dcmtk/dcmnet/dimse.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmJson.h"

namespace dcmSDK {

float MyDcmStorageSCU::percentage(int32_t sent, int32_t total) {
  // With no files expected the transfer counts as complete, which also keeps zero out of the
  // division.
  if (total <= 0) return 100.0f;
  return static_cast<float>(static_cast<double>(sent) * 100.0 / static_cast<double>(total));
}

std::string MyDcmStorageSCU::progressText(int32_t taskID, float percent) {
  return jsonObject({{"taskID", format("%i", taskID)},
                     {"value", format("%.6f", static_cast<double>(percent))}});
}

void MyDcmStorageSCU::notifySOPInstanceSent(const TransferEntry& entry) {
  ++sentCount;
  // A refused or failed store ends the transfer; warnings (0xB...) count as stored.
  const Uint16 status = entry.ResponseStatusCode;
  if (!entry.RequestSent || (status != STATUS_Success && (status & 0xF000) != 0xB000))
    storeFailed_ = true;
  else
    ++stored_;
  const std::string text = progressText(taskID, percentage(sentCount, total));
  emitEvent(kEventSendProgress, text.c_str());
}

OFBool MyDcmStorageSCU::shouldStopAfterCurrentSOPInstance() {
  // Latched: a stop stays in force even if the flag is cleared afterwards.
  if (cancelFlag != nullptr && cancelFlag->load()) cancelled_ = true;
  return cancelled_ || storeFailed_;
}

}  // namespace dcmSDK
