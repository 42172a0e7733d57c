#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmDriver.h"

namespace dcmSDK {

/// Sends one file or one folder (recursively) of DICOM files to a DICOM node with
/// C-STORE, on a thread of its own. Progress and outcome leave only through the event
/// hook: event 0 per instance handled ({"taskID","value"}), then exactly one of event 1
/// (all sent, {"taskID"}) or event 2 ({"taskID","reason"}: why, e.g. "Connection
/// refused", or "cancelled"). Each transfer leaves one line in the log hook: the node,
/// the instances stored of those to send, and the outcome with the exit code.
///
/// setTarget, startSendThread, getBusy and setCancel belong to the owner's thread; the
/// transfer runs on a detached worker. The destructor waits until no worker runs.
class dcmSender : public dcmDriver {
 public:
  dcmSender();
  ~dcmSender() override;  ///< waits for a running transfer; call setCancel(true) first to hurry it

  /// The node of the next transfer and the title it is called by. Returns false and
  /// changes nothing when a text is too long (peer and port 19 characters, title 16) or
  /// empty.
  bool setTarget(const char* peer, const char* port, const char* calledTitle = "ANY-SCP");

  /// Starts sending `path` for task `taskID`. Returns false at once, changing nothing,
  /// while a transfer runs, when `path` is longer than 255 characters, or when no thread
  /// could be started (then busy is clear again and no event comes). An empty path is sent
  /// like any other: it holds no input file, and event 2 follows (code 23).
  bool startSendThread(int32_t taskID, const char* path);

  /// True from startSendThread until just before the outcome event.
  bool getBusy() const { return busy_.load(); }

  /// Asks the running transfer to end after the instance being sent; it then reports
  /// event 2 with "reason":"cancelled". Cleared by the next startSendThread.
  void setCancel(bool value) { cancel_.store(value); }

  /// The tool function: sends like a storage command-line tool would. Exit codes: 0 all
  /// sent, 21 no input files, 22 invalid input file while halting on them, 23 no valid
  /// instance, 60 no network, 61 negotiation failed, 62 an instance was not stored,
  /// 65 presentation contexts could not be added, 70 cancelled.
  int send(int argc, char** argv);

  int32_t lastResult() const { return result_.load(); }

  static constexpr int kCancelled = 70;

 private:
  /// The node of one transfer, copied when it starts.
  struct Target {
    std::string peer, port, calledTitle;
  };
  /// One transfer on the worker thread: send() with `args`, then the outcome event.
  void sendThreadMain(const std::vector<std::string>& args, const Target& target);
  void finish(const Target& target);

  std::string peer_ = "127.0.0.1";  // owner's thread; read by the worker it starts
  std::string port_ = "4587";
  std::string calledTitle_ = "ANY-SCP";
  std::string path_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> busy_{false};
  std::atomic<int32_t> taskID_{0};
  std::atomic<int32_t> result_{0};
  // The worker's account of its transfer, for finish(): why it failed, and the instances
  // stored of those to send.
  std::string failure_;
  size_t stored_ = 0;
  size_t instances_ = 0;
};

}  // namespace dcmSDK
