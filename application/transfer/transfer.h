#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "application/transfer/transferCommand.h"

/// Work for the client thread.
struct transferQueueEntry {
  enum Kind { kSendFile = 0, kDisconnect = 1, kChangeTarget = 2 };
  Kind kind = kSendFile;
  /// kSendFile: JSON object text with "type" and "file"; kChangeTarget: the new address.
  std::string text;
};

/// The process-wide device transfer: a server thread that accepts the user's other devices
/// on TCP port 4421 (five connections at a time, each on a thread of its own once the
/// server thread has finished its handshake) and stores what they send, and a client
/// thread that keeps one connection to the target device and sends the queued captures to
/// it one after another. Every connection is TLS keyed by the account's device key
/// (transferTls); without a key neither thread touches the network.
///
/// Queued captures wait for the device: a stop and start keeps them, and those queued
/// before any device was known go to the first one the discovery finds. What the user
/// must know is posted as kNoticeMessage (the int a Notice, the text the other device's
/// address) and shown as a toast: a capture sent, a device that holds another pairing
/// code (found by the handshake, or by the discovery's kOtherCodeMessage) and one that is
/// not signed in to this account.
///
/// Threads: getInstance, destroyInstance, start and stop on the main thread; setTarget,
/// queueFile, queueDisconnect and the queries on any thread. The server, connection and
/// client threads are joined (stop waits about 2 s for them, start and destroyInstance
/// join what is left), so no thread outlives the object. mutex_ guards queue_ and target_;
/// the flags are atomic.
class transfer : public transferCommand {
 public:
  static constexpr int kMaxConnections = 5;
  /// Handshakes in progress from one address before its silent ones are cut after
  /// kSilentMilliseconds, and from all (the oldest silent one then makes room); the
  /// seconds one may take (at most the wait of the other steps).
  static constexpr int kMaxPendingPerAddress = 16;
  static constexpr int kSilentMilliseconds = 250;
  static constexpr int kMaxPending = 128;
  static constexpr int kHandshakeSeconds = 3;
  /// The build channel's switch (the kit's AppConfig::appStoreBuild, false): when true,
  /// start, stop, setTarget, queueFile and queueDisconnect do nothing.
  static constexpr bool kStoreBuild = false;

  static constexpr int kNoticeMessage = 2074;
  enum Notice {
    kNoticeSent = 1,          // a capture reached the device
    kNoticeOtherCode = 2,     // the device holds another pairing code
    kNoticeRefusedCode = 3,   // a device with another pairing code tried to send here
    kNoticeOtherAccount = 4,  // the device is not signed in to this account (or this one is not)
  };
  /// The toast's text of a notice ("" for none), the address put in.
  static std::string noticeText(int notice, const std::string& address);

  /// The instance, made on first use with both threads started.
  static transfer* getInstance();
  /// Stops the threads, joins them and deletes the instance.
  static void destroyInstance();

  /// Starts the server and client threads that are not running. A thread still ending
  /// after a stop is joined first, so both run afterwards.
  void start();
  /// Asks both threads to end and waits up to about 2 s.
  void stop();
  /// The device queued files go to (IPv4 dotted text). The current target, an empty text
  /// or this device's own first address leave the queue, and so does the first target
  /// (none before, no connection); another one clears it.
  void setTarget(const std::string& address);
  /// Queues a file (type cut to three letters) for the target.
  void queueFile(const std::string& type, const std::string& path);
  /// Queues the end of the current connection; nothing when not connected.
  void queueDisconnect();

  std::string getTarget() const;
  bool isServerRunning() const { return serverRunning_; }
  bool isClientRunning() const { return clientRunning_; }
  bool isConnected() const { return connected_; }
  size_t queueLength() const;
  /// A copy of the queue. For tests.
  std::deque<transferQueueEntry> TEST_queue() const;

  ~transfer() override;

 private:
  transfer();

  void launch(std::thread& thread, std::atomic<bool>& running, std::atomic<int>& stopFlag,
              void (transfer::*body)());
  void serverThread();
  void serveListening(int listening, ssl_ctx_st* context);
  int freeSlot();
  void connectionThread(int slot, std::string peer, transferConnection connection);
  void clientThread();
  bool takeEntry(transferQueueEntry* entry);
  void clearQueue();
  // At the end of the client thread: the files stay queued, the target entries are applied.
  void keepQueuedFiles();
  // The device the discovery found, as the target of files queued while there was none.
  void adoptDiscoveredDevice();
  void sendQueuedFile(transferConnection& connection, const std::string& json);
  // Sleeps up to ms, returning early once the flag is set.
  static void sleepUnless(const std::atomic<int>& flag, int ms);

  mutable std::recursive_mutex mutex_;
  std::deque<transferQueueEntry> queue_;  // guarded by mutex_
  std::string target_;                    // guarded by mutex_

  std::atomic<bool> serverRunning_{false};
  std::atomic<bool> clientRunning_{false};
  std::atomic<int> stopClient_{0};
  std::atomic<int> stopServer_{0};
  std::atomic<bool> connected_{false};

  // Main thread only.
  std::thread server_;
  std::thread client_;
  struct NoticeObserver;
  NoticeObserver* observer_ = nullptr;

  // Server thread only, but for the sockets, which connection threads clear as they end.
  struct Slot {
    std::thread thread;
    std::atomic<int> socket{0};
  };
  Slot slots_[kMaxConnections];
};
