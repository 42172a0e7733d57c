#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace dcmSDK {

struct dcmImageRecord;

/// Takes the record of each received object in place of the event hook, on the
/// association's thread, and tells whether the object was taken in (indexed): false makes
/// the server answer the sender with a failure and remove the file it newly wrote. The
/// study database implements it.
class dcmRecordSink {
 public:
  virtual ~dcmRecordSink() = default;
  /// Takes the record over (it deletes it).
  virtual bool takeRecord(dcmImageRecord* record) = 0;
};

/// Configuration of the storage server; all texts are NUL-terminated.
struct dcmServerConfig {
  char port[256];            ///< TCP port as decimal text
  char aeTitle[256];         ///< our own AE title; associations must call it
  char storageFolder[1024];  ///< received objects go below it
  int32_t nameConvert;       ///< 1: texts that are not UTF-8 go through the name-conversion hook
  char convertOutput[256];   ///< output buffer of the name-conversion hook
  char bindAddress[64];      ///< IPv4 address of the interface to listen on; empty: all
  int32_t dimseTimeout;      ///< seconds a peer may stay silent inside an association
  int32_t idleTimeout;       ///< seconds an association may go without storing an object
  int32_t objectGrace;       ///< seconds an object may take whatever its rate
  int32_t minRateKB;         ///< KiB/s an object must average after its grace (0: any)
  int32_t requestTimeout;    ///< seconds a whole association request may take to arrive
  int32_t minFreeMB;         ///< MiB the storage folder's disk keeps free
};

/// A DICOM node the server knows: its address and (optionally) its calling AE title.
struct dcmKnownNode {
  std::string address;  ///< IPv4 address as text
  std::string aeTitle;  ///< empty: any calling title from that address
};

/// The program's storage server (C-STORE and C-ECHO provider). One per process: the
/// constructor makes its configuration the process-wide one. start and stop may be
/// called from any thread but not at the same time; the server's work runs on its own
/// detached thread, which also calls the hooks.
class dcmServer {
 public:
  dcmServer();
  virtual ~dcmServer();
  dcmServer(const dcmServer&) = delete;
  dcmServer& operator=(const dcmServer&) = delete;

  /// Copies the port and the title (the default title when `title` is empty); texts are
  /// cut to 255 characters, and an AE title to 16.
  void setConfig(const char* title, const char* port, const char* defaultTitle);
  /// The AE title the server answers to (peers must call it by this title).
  const char* getTitle() const;
  void setOutputFolder(const char* folder);
  const char* getOutputFolder() const;
  void setNameConversion(int32_t on);
  /// Interface address to listen on ("" for all interfaces, the default).
  void setBindAddress(const char* address);
  /// Seconds a peer may stay silent inside an association before it is aborted (30).
  void setDimseTimeout(int32_t seconds);
  /// Bounds what one peer may hold the server for (it serves one association at a time):
  /// an association that stores nothing for `idleSeconds` (60), and an object that after
  /// `graceSeconds` (10) has averaged less than `minRateKB` KiB/s (16; 0: no minimum), are
  /// cut, logged through the log hook, and leave nothing in the store. For the next run.
  void setPeerLimits(int32_t idleSeconds, int32_t graceSeconds, int32_t minRateKB);
  /// Seconds a peer has to send its whole association request (10); its connection is
  /// closed after that. For the next run.
  void setRequestTimeout(int32_t seconds);
  /// MiB the storage folder's disk keeps free (512): an object that would leave less is
  /// refused (0xA700) and logged, and nothing of it is written. For the next run.
  void setMinFreeSpace(int32_t mebibytes);
  /// With `onlyKnown` true, associations are accepted only from these nodes. Takes
  /// effect for the next association; may be called while the server runs.
  void setKnownNodes(const std::vector<dcmKnownNode>& nodes, bool onlyKnown);

  /// The sink for the records of received objects (not owned; it must stay until replaced
  /// and the server stopped); null: event 3. Process-wide like the configuration; set
  /// before start.
  void setRecordSink(dcmRecordSink* sink);

  dcmServerConfig& config() { return config_; }
  bool getRunning() const { return running_.load(); }

  /// Starts the server thread unless it is already running. False when the system
  /// refused a thread (reported through the log hook).
  bool start();
  /// Asks the server to stop and returns once its thread has finished: within about
  /// a second when idle, after the current association when a peer is sending, and at
  /// most the DIMSE time-out when a peer has stalled. Returns at once when not running.
  void stop();

 private:
  static void threadMain(dcmServer* self);

  dcmServerConfig config_;
  std::atomic<bool> running_{false};
};

/// The storage main: listens with the server's fixed option set until stopped or until
/// its network fails; the server thread runs it again and again.
void dcmThread();

/// Starts the network stop switch (true) or clears it; the storage main's wait for an
/// association gives up within a poll slice once it is set.
void DUL_setStopFlag(bool stop);

/// Tests only: `observer` (null: none) hears the pause, in milliseconds, before each new
/// start of a failed storage main, on the server thread.
void TEST_setRetryPauseObserver(void (*observer)(long long milliseconds));

}  // namespace dcmSDK
