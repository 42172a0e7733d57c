#pragma once

#include <string>

#include "engine/base/Ref.h"

/// A DICOM transfer the task list shows; its object id is the task id the sender reports.
class dcmTask : public ge::Ref {
 public:
  static constexpr int kSend = 1;
  static constexpr int kRetrieve = 2;
  explicit dcmTask(int type) : taskType(type) {}
  int taskType;
};

/// A folder or file to send to a DICOM node. Main thread only.
class dcmSendingObject : public dcmTask {
 public:
  enum State { kWaiting = 0, kSending = 1, kSent = 2, kFailed = 3 };
  dcmSendingObject() : dcmTask(kSend) {}
  std::string address;
  std::string port = "4587";
  std::string nodeName;
  std::string calledTitle = "ANY-SCP";  ///< empty means "ANY-SCP"
  std::string path;
  float progress = 0.0f;  ///< percent
  std::string description;
  int sendState = kWaiting;
  std::string failure;  ///< why the last transfer failed, as the sender tells it
};

/// A series to retrieve: the ten texts of the get driver's request. Main thread only.
class dcmGetingObject : public dcmTask {
 public:
  enum State { kQueued = 0, kRetrieving = 1, kRetrieved = 2, kFailed = 3 };
  static constexpr int kFields = 10;
  dcmGetingObject() : dcmTask(kRetrieve) {}
  /// address, port, called title, (unused), study UID, series UID, output folder and
  /// three display texts.
  std::string fields[kFields];
  std::string extra;
  float progress = 0.0f;
  int getState = kQueued;
  const std::string& seriesUID() const { return fields[5]; }
};
