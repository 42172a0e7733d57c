/*
 * Keeps a DICOM storage receiver running on one detached thread and starts it again after each run
 * until it is told to stop. The setters fill a configuration, which the thread turns into a
 * command line at the start of each run. The thread state, stop flags, node list and record sink
 * are globals of the process, so several dcmServer objects share a single server thread. start()
 * and stop() meet the thread under g_mutex, and stop() returns when the thread has finished with
 * the object.
 */
#include "public/dcmtk/app/dcmServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace {

constexpr size_t kMaxAETitle = 16;

// Hand-over between stop() and the server thread, and the back-off wait of the thread.
std::mutex g_mutex;
// Serves both directions: stop() ends the thread's pause with it, and the thread tells a waiting
// stop() that it is done.
std::condition_variable g_wake;
bool g_threadActive = false;  // guarded by g_mutex: a server thread exists

// Points into the dcmServer constructed last, without owning it, unless storage::setConfig has
// replaced it.
std::atomic<dcmServerConfig*> g_config{nullptr};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_networkStop{false};

std::mutex g_nodesMutex;
std::vector<dcmKnownNode> g_nodes;  // guarded by g_nodesMutex
bool g_onlyKnown = false;           // guarded by g_nodesMutex
std::mutex g_sinkMutex;
dcmRecordSink* g_sink = nullptr;  // guarded by g_sinkMutex
std::atomic<void (*)(long long)> g_retryObserver{nullptr};

// Cuts src to fit and always terminates dst; null is copied as an empty text. size must be at
// least 1. With size 17, a text of 20 characters keeps its first 16.
void copyText(char* dst, size_t size, const char* src) {
  if (src == nullptr) src = "";
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The storage main's argument vector for `cfg`, as 256-byte texts: the server's option
// set, with its time-outs, then the port.
constexpr int kArgs = 20;
// argv points into the text array of the same object, so an instance must not be copied and must
// outlive the run that uses it.
struct StorageArgs {
  char text[kArgs][256];
  char* argv[kArgs];
  explicit StorageArgs(const dcmServerConfig& cfg) {
    const std::string silence = std::to_string(cfg.dimseTimeout);
    const std::string idle = std::to_string(cfg.idleTimeout);
    const std::string grace = std::to_string(cfg.objectGrace);
    const std::string rate = std::to_string(cfg.minRateKB);
    const std::string request = std::to_string(cfg.requestTimeout);
    const std::string free = std::to_string(cfg.minFreeMB);
    // The number of words has to equal kArgs. With fewer, the rest would be null and reach the
    // storage main as empty arguments, and the port would no longer be last.
    const char* words[kArgs] = {".", "-od", cfg.storageFolder, "+xa", "+t=", "-q", "-spss",
                                "-td", silence.c_str(), "--idle-timeout", idle.c_str(),
                                "--object-grace", grace.c_str(), "--min-rate", rate.c_str(),
                                "--request-timeout", request.c_str(), "--min-free", free.c_str(),
                                cfg.port};
    for (int i = 0; i < kArgs; ++i) {
      copyText(text[i], sizeof text[i], words[i]);
      argv[i] = text[i];
    }
  }
};

}  // namespace

namespace storage {

dcmServerConfig* config() { return g_config.load(); }
void setConfig(dcmServerConfig* cfg) { g_config.store(cfg); }
std::atomic<bool>& stopFlag() { return g_stop; }
dcmRecordSink* recordSink() {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  return g_sink;
}
std::atomic<bool>& networkStop() { return g_networkStop; }

OFLogger& logger() {
  static OFLogger l = OFLog::getLogger("dicom receiver");
  return l;
}

// Accepts every node while g_onlyKnown is off; when it is on, an empty list refuses every node. An
// address may be listed several times with different titles, so a title mismatch moves on to the
// next entry. An entry without a title matches any caller from its address.
bool knownNodeAccepted(const std::string& address, const std::string& callingTitle,
                       bool checkTitle) {
  std::lock_guard<std::mutex> lock(g_nodesMutex);
  if (!g_onlyKnown) return true;
  for (const dcmKnownNode& n : g_nodes) {
    if (n.address != address) continue;
    if (!checkTitle || n.aeTitle.empty() || n.aeTitle == callingTitle) return true;
  }
  return false;
}

void setKnownNodes(const std::vector<dcmKnownNode>& nodes, bool onlyKnown) {
  std::lock_guard<std::mutex> lock(g_nodesMutex);
  g_nodes = nodes;
  g_onlyKnown = onlyKnown;
}

}  // namespace storage

void DUL_setStopFlag(bool stop) { g_networkStop.store(stop); }

void TEST_setRetryPauseObserver(void (*observer)(long long)) { g_retryObserver.store(observer); }

dcmServer::dcmServer() {
  memset(&config_, 0, sizeof config_);
  config_.dimseTimeout = 30;
  config_.idleTimeout = 60;
  config_.objectGrace = 10;
  config_.minRateKB = 16;
  config_.requestTimeout = 10;
  config_.minFreeMB = 512;
  storage::setConfig(&config_);
}

// The thread reads config_ through its self pointer, so it must be gone first. The exchange clears
// g_config just when it still points here, leaving the entry of a server constructed later alone.
dcmServer::~dcmServer() {
  stop();
  dcmServerConfig* self = &config_;
  g_config.compare_exchange_strong(self, nullptr);
}

void dcmServer::setConfig(const char* title, const char* port, const char* defaultTitle) {
  copyText(config_.port, sizeof config_.port, port);
  const char* t = (title != nullptr && title[0] != '\0') ? title : defaultTitle;
  copyText(config_.aeTitle, kMaxAETitle + 1, t);
}

void dcmServer::setOutputFolder(const char* folder) {
  copyText(config_.storageFolder, sizeof config_.storageFolder, folder);
}

const char* dcmServer::getOutputFolder() const { return config_.storageFolder; }

const char* dcmServer::getTitle() const { return config_.aeTitle; }

void dcmServer::setNameConversion(int32_t on) { config_.nameConvert = on; }

void dcmServer::setRecordSink(dcmRecordSink* sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink;
}

void dcmServer::setBindAddress(const char* address) {
  copyText(config_.bindAddress, sizeof config_.bindAddress, address);
}

void dcmServer::setDimseTimeout(int32_t seconds) {
  config_.dimseTimeout = std::max<int32_t>(1, seconds);
}

// Values below the minimum are raised to it rather than refused: (0, -5, 16) is stored as 1, 0 and
// 16.
void dcmServer::setPeerLimits(int32_t idleSeconds, int32_t graceSeconds, int32_t minRateKB) {
  config_.idleTimeout = std::max<int32_t>(1, idleSeconds);
  config_.objectGrace = std::max<int32_t>(0, graceSeconds);
  config_.minRateKB = std::max<int32_t>(0, minRateKB);
}

void dcmServer::setRequestTimeout(int32_t seconds) {
  config_.requestTimeout = std::max<int32_t>(1, seconds);
}

void dcmServer::setMinFreeSpace(int32_t mebibytes) {
  config_.minFreeMB = std::max<int32_t>(0, mebibytes);
}

void dcmServer::setKnownNodes(const std::vector<dcmKnownNode>& nodes, bool onlyKnown) {
  storage::setKnownNodes(nodes, onlyKnown);
}

// Also returns true when another dcmServer object owns the running thread, as g_threadActive is
// shared. Both flags are set before the thread is created and taken back if that fails, so a later
// call can try again.
bool dcmServer::start() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (running_.load() || g_threadActive) return true;
  log("begin dicom thread.");
  running_.store(true);
  g_threadActive = true;
  try {
    std::thread(&dcmServer::threadMain, this).detach();
  } catch (const std::system_error& e) {
    log("cannot start the dicom server thread: %s", e.what());
    running_.store(false);
    g_threadActive = false;
    return false;
  }
  return true;
}

void dcmServer::threadMain(dcmServer* self) {
  log("startup dicom server!");
  // Clears just the network flag. g_stop is left alone, because a stop() may already have set it
  // before this thread got here; it is reset at the end of the thread instead.
  DUL_setStopFlag(false);
  // A run that fails (port in use, folder missing) is tried again after a pause that
  // doubles up to 30 s; stop() cuts the pause short.
  auto backoff = std::chrono::milliseconds(1000);
  while (!g_stop.load()) {
    storage::RunResult result = storage::RunResult::Failed;
    try {
      StorageArgs args(self->config_);
      result = storage::runStorageMain(kArgs, args.argv);
    } catch (...) {
      result = storage::RunResult::Failed;
    }
    if (g_stop.load()) break;
    if (result == storage::RunResult::Failed) {
      if (auto observe = g_retryObserver.load()) observe(backoff.count());
      std::unique_lock<std::mutex> lock(g_mutex);
      // stop() sets g_stop while holding g_mutex, so its wake-up cannot fall between the check of
      // the condition and the wait.
      g_wake.wait_for(lock, backoff, [] { return g_stop.load(); });
      // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds, since 32 is cut to 30.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(30000));
    } else {
      // A run that did not fail is followed by the next one without a pause, and the pause after a
      // later failure starts at one second again.
      backoff = std::chrono::milliseconds(1000);
    }
  }
  // The lock is held until the function ends, so stop() cannot return, and the object cannot be
  // destroyed, while self is still in use here.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stop.store(false);
  log("dicom server stopped!");
  self->running_.store(false);
  g_threadActive = false;
  g_wake.notify_all();
}

// Does nothing when no thread exists. It must not be called on the server thread, which would then
// wait for itself to end.
void dcmServer::stop() {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_threadActive) return;
  DUL_setStopFlag(true);
  g_stop.store(true);
  g_wake.notify_all();
  // Every wait of the server thread is bounded (poll slices, DIMSE time-out).
  g_wake.wait(lock, [] { return !g_threadActive; });
  running_.store(false);
}

// Makes a single run on the calling thread with the registered configuration, without the retries
// of threadMain.
void dcmThread() {
  dcmServerConfig* cfg = storage::config();
  if (cfg == nullptr) return;
  StorageArgs args(*cfg);
  storage::runStorageMain(kArgs, args.argv);
}

}  // namespace dcmSDK
