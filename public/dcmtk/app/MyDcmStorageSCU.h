#pragma once
#include <atomic>
#include <cstdint>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dstorscu.h"

namespace dcmSDK {

/// The storage user of the sender: reports each instance handled as event 0 with the
/// percentage sentCount * 100 / total, and stops after the current instance when the
/// sender's cancel flag is set or when the node did not store an instance. Runs on the
/// transfer thread only; the flag it reads is written by the sender's owner.
class MyDcmStorageSCU : public DcmStorageSCU {
 public:
  MyDcmStorageSCU() = default;
  ~MyDcmStorageSCU() override = default;
  MyDcmStorageSCU(const MyDcmStorageSCU&) = delete;
  MyDcmStorageSCU& operator=(const MyDcmStorageSCU&) = delete;

  int32_t total = 1;      ///< input files found for this transfer, valid or not
  int32_t sentCount = 0;  ///< instances handled so far, successful or not
  int32_t taskID = 0;
  const std::atomic<bool>* cancelFlag = nullptr;  ///< not owned; null: never cancelled

  /// True once an instance was refused, failed, or could not be sent.
  bool storeFailed() const { return storeFailed_; }
  /// True when a stop came from the cancel flag.
  bool cancelled() const { return cancelled_; }
  /// Instances the node has taken (success or warning) so far.
  size_t storedCount() const { return stored_; }

  /// The event 0 text for a percentage.
  static std::string progressText(int32_t taskID, float percent);
  /// The percentage as the sender reports it: double precision, then single.
  static float percentage(int32_t sent, int32_t total);

 protected:
  void notifySOPInstanceSent(const TransferEntry& transferEntry) override;
  OFBool shouldStopAfterCurrentSOPInstance() override;

 private:
  bool storeFailed_ = false;
  bool cancelled_ = false;
  size_t stored_ = 0;
};

}  // namespace dcmSDK
