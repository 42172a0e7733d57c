/*
 * Exchanges files with other devices over TLS connections keyed by a pairing code. The server
 * thread accepts peers, carries out their handshakes and gives each admitted one a slot with its
 * own thread. The client thread holds one connection to target_ and works through queue_ in order.
 * Callers change the target and the queue under mutex_; connected_ decides whether a new target
 * applies at once or waits in the queue. Notices for the user are posted as notifications and
 * shown as toasts. The threads poll their stop flags, and each clears its running flag when it is
 * done, so that stop() can join it.
 */
#include "application/transfer/transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <vector>

#include "application/transfer/transferTls.h"
#include "engine/base/Ref.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

transfer* s_instance = nullptr;

constexpr int kIdlePassesBeforeKeepAlive = 10;
constexpr int kStopWaitSleeps = 1001;
constexpr float kToastSeconds = 4.0f;
// A warning about one device is shown again only after this long.
constexpr auto kWarningRepeat = std::chrono::seconds(30);

// The first entry of the comma-separated address list, or empty when there is no interface;
// setTarget() uses it to recognise this device.
std::string ownFirstAddress() {
  std::string name, addresses, masks;
  KyUI::getNetworkInterface(name, addresses, masks, false);
  std::vector<std::string> list;
  KyUI::splitString(addresses, ",", list);
  return list.empty() ? std::string() : list.front();
}

// Posted from any thread; the toast follows on the main thread.
void postNotice(int notice, const std::string& address) {
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(notice);
  data->setString(address);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, transfer::kNoticeMessage,
                                                              data, nullptr, false);
  data->release();
}

}  // namespace

// Shows the notices as toasts on the running scene (main thread).
struct transfer::NoticeObserver : ge::Ref {
  std::string lastWarning;
  std::chrono::steady_clock::time_point lastWarningAt;

  void show(int notice, const std::string& address) {
    const std::string text = noticeText(notice, address);
    if (text.empty() || !ge::Director::exists()) return;
    // A sent file is announced each time. A warning is held back while it repeats the last one
    // shown, with the same kind and address, within 30 seconds. Just one is remembered, so
    // warnings about two devices in turn are both shown.
    if (notice != kNoticeSent) {
      const std::string key = std::to_string(notice) + " " + address;
      const auto now = std::chrono::steady_clock::now();
      if (key == lastWarning && now - lastWarningAt < kWarningRepeat) return;
      lastWarning = key;
      lastWarningAt = now;
    }
    KyUI::showMessageBox(text, kToastSeconds);
  }
};

std::string transfer::noticeText(int notice, const std::string& address) {
  const char* key = notice == kNoticeSent           ? "transfer_notice_sent"
                    : notice == kNoticeOtherCode    ? "transfer_notice_other_code"
                    : notice == kNoticeRefusedCode  ? "transfer_notice_refused_code"
                    : notice == kNoticeOtherAccount ? "transfer_notice_other_account"
                                                    : nullptr;
  // An unknown notice gives an empty text, which show() takes as nothing to display.
  if (key == nullptr) return std::string();
  std::string text = KyUI::UILocalConfig::getLanguageText(key);
  const size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, address);
  return text;
}

transfer* transfer::getInstance() {
  if (s_instance == nullptr) {
    ge::FileUtils::getInstance();  // made here, on the main thread, for the receiving threads
    s_instance = new transfer();
    auto* observer = new NoticeObserver();
    s_instance->observer_ = observer;
    KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
    centre->addObserver(
        observer, nullptr,
        [observer](ge::Ref*, int, KyUI::KyNotificationData* data) {
          if (data != nullptr) observer->show(data->getIntValue(), data->getString());
        },
        kNoticeMessage, nullptr);
    // The discovery service reports a device with another code by its own message. It is shown as
    // the same notice as the client thread's, so the two share the repeat limit.
    centre->addObserver(
        observer, nullptr,
        [observer](ge::Ref*, int, KyUI::KyNotificationData* data) {
          if (data != nullptr) observer->show(kNoticeOtherCode, data->getString());
        },
        KyUI::sniffer::kOtherCodeMessage, nullptr);
    // The threads start after both observers are in place, so that their first notice has a
    // receiver.
    s_instance->start();
  }
  return s_instance;
}

void transfer::destroyInstance() {
  if (s_instance == nullptr) return;
  if (s_instance->observer_ != nullptr) {
    // The callbacks hold the observer as a plain pointer, so they are removed before it is
    // released.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(s_instance->observer_);
    s_instance->observer_->release();
    s_instance->observer_ = nullptr;
  }
  delete s_instance;
  s_instance = nullptr;
}

transfer::transfer() = default;

transfer::~transfer() {
  stop();
  // stop() gives up after about two seconds and does nothing in a store build, so the flags are
  // set again and the joins here wait as long as it takes. Destroying a thread object that is
  // still joinable would end the program.
  stopServer_ = 1;
  stopClient_ = 1;
  if (server_.joinable()) server_.join();
  if (client_.joinable()) client_.join();
}

void transfer::start() {
  if (kStoreBuild) return;
  launch(server_, serverRunning_, stopServer_, &transfer::serverThread);
  launch(client_, clientRunning_, stopClient_, &transfer::clientThread);
}

void transfer::launch(std::thread& thread, std::atomic<bool>& running, std::atomic<int>& stopFlag,
                      void (transfer::*body)()) {
  // A thread that was told to stop, or ended on its own, is joined before a new one starts.
  if (thread.joinable() && (!running || stopFlag)) {
    stopFlag = 1;
    thread.join();
  }
  // Still running and not told to stop: it is kept, which makes repeated calls of start()
  // harmless.
  if (thread.joinable()) return;
  // Both flags are set before the thread exists. Set afterwards, they could overwrite what a
  // quickly ending thread had written, and the new thread could see the old stop request.
  stopFlag = 0;
  running = true;
  thread = std::thread(body, this);
}

void transfer::stop() {
  if (kStoreBuild) return;
  stopClient_ = 1;
  stopServer_ = 1;
  // At most 1001 waits of 2 ms, about two seconds for both threads together. A thread still busy
  // then is left unjoined, so that the caller is not held up; launch() or the destructor joins it
  // later.
  for (int i = 0; i < kStopWaitSleeps && (serverRunning_ || clientRunning_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (server_.joinable() && !serverRunning_) server_.join();
  if (client_.joinable() && !clientRunning_) client_.join();
}

// Sleeps in slices of at most 20 ms, so that a wait of 1000 ms still ends soon after the flag is
// set.
void transfer::sleepUnless(const std::atomic<int>& flag, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (flag == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms < 20 ? ms : 20));
}

// --- queue -----------------------------------------------------------------------------------

std::string transfer::getTarget() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return target_;
}

size_t transfer::queueLength() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return queue_.size();
}

std::deque<transferQueueEntry> transfer::TEST_queue() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return queue_;
}

void transfer::clearQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  queue_.clear();
}

// Called when the client thread ends and no connection is left to which the control entries could
// apply. Their effect on target_ is carried out in queue order and the files stay. From file A,
// change to X, disconnect, file B there remain A and B with an empty target.
void transfer::keepQueuedFiles() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::deque<transferQueueEntry> files;
  for (transferQueueEntry& entry : queue_) {
    if (entry.kind == transferQueueEntry::kSendFile) files.push_back(std::move(entry));
    else if (entry.kind == transferQueueEntry::kChangeTarget) target_ = entry.text;
    else target_.clear();
  }
  queue_.swap(files);
}

void transfer::adoptDiscoveredDevice() {
  // setTarget() below locks the mutex again, which works because it is recursive.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A discovered device is taken up only when files are waiting and no target is set; discovery
  // alone opens no connection.
  if (!target_.empty() || queue_.empty()) return;
  setTarget(KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kRemoteDeviceSetting, "", true));
}

bool transfer::takeEntry(transferQueueEntry* entry) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (queue_.empty()) return false;
  *entry = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void transfer::setTarget(const std::string& address) {
  if (kStoreBuild) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (address.empty() || address == target_) return;
  const std::string own = ownFirstAddress();
  // This device's own address is not accepted as a target: it clears the target, so the client
  // thread does not connect to itself.
  if (!own.empty() && own == address) {
    target_.clear();
    return;
  }
  // Files queued while no device was known wait for this first one.
  if (!target_.empty() || connected_) queue_.clear();
  // While connected, the change goes through the queue, so that the client thread says goodbye to
  // the old device before it turns to the new one. The queue has just been emptied, so the entry
  // is next in line.
  if (!connected_)
    target_ = address;
  else
    queue_.push_back({transferQueueEntry::kChangeTarget, address});
}

void transfer::queueFile(const std::string& type, const std::string& path) {
  if (kStoreBuild) return;
  std::string json;
  // The type is cut to its first three characters: "dicom" is sent as "dic".
  KyUI::UIJson::setJsonValue(json, "type", type.substr(0, 3), true);
  KyUI::UIJson::setJsonValue(json, "file", path, true);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  queue_.push_back({transferQueueEntry::kSendFile, json});
}

void transfer::queueDisconnect() {
  if (kStoreBuild) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Entries queued before it are still handled first. Without a connection there is nothing to
  // end, and no entry is added.
  if (connected_) queue_.push_back({transferQueueEntry::kDisconnect, std::string()});
}

// --- server ----------------------------------------------------------------------------------

void transfer::serverThread() {
  const std::string code = transferTls::deviceCode();
  ssl_ctx_st* context = code.empty() ? nullptr : transferTls::newContext(true, code);
  int listening = -1;
  // Where the receivers listen (the DICOM receiving window's address); every interface
  // when none is set.
  in_addr bindAddress{};
  // inet_pton() returns 1 for a valid address only, so an empty or malformed setting leads to
  // listening on every interface.
  if (inet_pton(AF_INET,
                KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kBindAddressSetting, "", false).c_str(),
                &bindAddress) != 1)
    bindAddress.s_addr = htonl(INADDR_ANY);
  if (context == nullptr) {
    log("transfer service: no device key\n");
  } else {
    // A server of an earlier start has been joined: it holds the port no more.
    listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets the port be bound again while connections of an earlier run are still in their closing
    // wait.
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr = bindAddress;
    if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(listening);
      listening = -1;
      log("transfer service: bind failed!\n");
    }
    if (listening >= 0 && listen(listening, kMaxConnections) != 0) {
      close(listening);
      listening = -1;
      log("transfer service: listen error!\n");
    }
  }
  if (listening >= 0) {
    // A peer may vanish between poll() and accept4(); on a blocking socket that call would then
    // hang, and the handshakes under way with it.
    setNonBlocking(listening);
    serveListening(listening, context);
    close(listening);
    // The slot threads end before the context their connections were made from is freed.
    for (Slot& s : slots_)
      if (s.thread.joinable()) s.thread.join();
  }
  transferTls::freeContext(context);
  serverRunning_ = false;
  log("transfer server: server thread quit.");
}

int transfer::freeSlot() {
  for (int i = 0; i < kMaxConnections; ++i) {
    // A socket of 0 marks a free slot. Its last thread may still be joinable and has to be joined,
    // because assigning to a joinable thread object would end the program.
    if (slots_[i].socket != 0) continue;
    if (slots_[i].thread.joinable()) slots_[i].thread.join();
    return i;
  }
  return -1;
}

// Handshakes run here, all on this thread and none in a connection slot, so that peers
// that connect and say nothing hold no slot. A handshake has a few seconds; while more
// than kMaxPendingPerAddress come from one address, those of them that have not said a
// word within kSilentMilliseconds are cut. Every newcomer is let in, so that silent
// clients that keep coming back cannot keep out a device that speaks at once; at
// kMaxPending the oldest silent one makes room.
void transfer::serveListening(int listening, ssl_ctx_st* context) {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    transferConnection connection;
    std::string peer;
    Clock::time_point since;
    short events = POLLIN;
    bool heard = false;  // bytes came from the peer
  };
  std::deque<Pending> pending;
  std::map<std::string, int> fromAddress;  // pending per address
  auto remove = [&](size_t i) {
    // The count is lowered before the erase, while the entry's address can still be read.
    if (--fromAddress[pending[i].peer] == 0) fromAddress.erase(pending[i].peer);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  const auto handshakeTime =
      std::chrono::seconds(timeout < kHandshakeSeconds ? timeout : kHandshakeSeconds);
  // Worked out anew on each use, since it depends on how many handshakes the address has pending:
  // a silent peer's time shrinks when others join it and grows back when they leave.
  auto deadline = [&](const Pending& p) {
    if (!p.heard && fromAddress[p.peer] > kMaxPendingPerAddress)
      return p.since + std::chrono::milliseconds(kSilentMilliseconds);
    return p.since + handshakeTime;
  };
  // A device that keeps trying with another code is told of once in a while.
  std::string refusedPeer;
  Clock::time_point refusedAt;
  std::vector<pollfd> fds;
  while (stopServer_ == 0) {
    fds.assign(1, pollfd{listening, POLLIN, 0});
    // The longest wait is 200 ms, so that a stop request is noticed; a nearer deadline shortens
    // it. With 50 ms left poll() waits 50 ms, and with the deadline past it returns at once.
    int wait = 200;
    const Clock::time_point now = Clock::now();
    for (const Pending& p : pending) {
      fds.push_back(pollfd{p.connection.socket, p.events, 0});
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline(p) - now).count();
      if (left < wait) wait = left > 0 ? static_cast<int>(left) : 0;
    }
    // A failing poll() returns at once, so the short sleep keeps the loop from spinning. The
    // revents fields are then still 0, as they were set up.
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) sleepUnless(stopServer_, 10);

    // Handshakes that can go on, then those out of time.
    for (size_t i = pending.size(); i-- > 0;) {
      // Going backwards, removing entry i moves only entries already handled, so pending[i] and
      // fds[i + 1] keep belonging together.
      Pending& p = pending[i];
      int step = 0;
      if (fds[i + 1].revents != 0) {
        if ((fds[i + 1].revents & POLLIN) != 0) p.heard = true;
        step = transferTls::stepHandshake(p.connection, &p.events);
      }
      // A step of 0 means the handshake needs more data, 1 that it is finished, and another value
      // that it failed. An unfinished one stays until its deadline.
      if (step == 0 && Clock::now() < deadline(p)) continue;
      if (step == transferTls::kOtherKey &&
          (p.peer != refusedPeer || Clock::now() - refusedAt > kWarningRepeat)) {
        refusedPeer = p.peer;
        refusedAt = Clock::now();
        log("transfer service: a device with another pairing code was refused");
        postNotice(kNoticeRefusedCode, p.peer);
      }
      if (step == 1) {
        // Looked up again, because the slot that was free when the peer was accepted may have been
        // taken since.
        const int slot = freeSlot();
        if (slot >= 0) {
          // Marked as taken before the thread starts. Written afterwards, the value could
          // overwrite the 0 with which a short connection frees its slot, and the slot would be
          // lost.
          slots_[slot].socket = p.connection.socket;
          slots_[slot].thread = std::thread(
              [this, slot, c = std::move(p.connection), peer = p.peer]() mutable {
                connectionThread(slot, std::move(peer), std::move(c));
              });
          // The connection was moved into the thread but the address was copied, because the log
          // and remove() still read it here.
          log(p.peer.c_str());
          log("transfer service: connected...");
          remove(i);
          continue;
        }
      }
      // Reached by a failed handshake, one out of time, and a finished one for which no slot is
      // left.
      closeConnection(p.connection);
      remove(i);
    }

    if ((fds[0].revents & POLLIN) == 0) continue;
    // A few at a time: the handshakes under way go on between them.
    for (int accepts = 0; accepts < kMaxPendingPerAddress; ++accepts) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int accepted = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) break;
      char text[INET_ADDRSTRLEN] = {};
      // A connection beyond the five served is closed at once, before its handshake.
      if (freeSlot() < 0 || inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        close(accepted);
        continue;
      }
      if (pending.size() >= static_cast<size_t>(kMaxPending)) {
        // Newcomers are added at the back, so the first entry that has not been heard is the
        // oldest silent one.
        size_t oldest = 0;
        while (oldest < pending.size() && pending[oldest].heard) ++oldest;
        if (oldest == pending.size()) {  // all of them are under way
          close(accepted);
          continue;
        }
        closeConnection(pending[oldest].connection);
        remove(oldest);
      }
      Pending p;
      p.connection.socket = accepted;
      p.connection.stop = &stopServer_;
      p.peer = text;
      p.since = Clock::now();
      if (!transferTls::beginHandshake(p.connection, context, true)) {
        closeConnection(p.connection);
        continue;
      }
      // Counted together with the push below, so that remove() finds a matching count for each
      // entry.
      ++fromAddress[p.peer];
      pending.push_back(std::move(p));
    }
  }
  for (Pending& p : pending) closeConnection(p.connection);
}

void transfer::connectionThread(int slot, std::string peer, transferConnection connection) {
  if (stopServer_ == 0) serve(connection, peer);
  closeConnection(connection);
  // Freed after the connection is closed. From here on freeSlot() may join this thread, which has
  // just a log line left to write.
  slots_[slot].socket = 0;
  log("transfer service: bye, client!");
}

// --- client ----------------------------------------------------------------------------------

void transfer::sendQueuedFile(transferConnection& connection, const std::string& json) {
  const std::string path = KyUI::UIJson::getJsonString(json, "file", "");
  const std::string type = KyUI::UIJson::getJsonString(json, "type", "");
  int size = 0;
  // The buffer belongs to this function and is freed at its end, whether the sending worked or
  // not.
  char* bytes = KyUI::getFileData(path.c_str(), &size, true);
  if (bytes == nullptr) return;  // unreadable or empty: dropped
  if (size > 0) {
    if (putFile(connection, reinterpret_cast<unsigned char*>(bytes), size, type) == 0)
      postNotice(kNoticeSent, getTarget());
    else
      log("transfer client: failed to upload file...\n");
  }
  delete[] bytes;
}

void transfer::clientThread() {
  connected_ = false;
  transferConnection connection;
  connection.stop = &stopClient_;
  std::string contextCode;
  ssl_ctx_st* context = nullptr;
  int idle = 0;
  // The target and code last told of as holding another code: told once, until either changes.
  std::string toldOtherCode;
  while (stopClient_ == 0) {
    if (connection.isOpen() && connected_) {
      transferQueueEntry entry;
      if (!takeEntry(&entry)) {
        // Ten idle passes of about 200 ms come first, so a keep-alive goes out after roughly two
        // seconds without work. When it fails the connection is given up, and the next pass
        // connects again.
        if (idle < kIdlePassesBeforeKeepAlive) {
          ++idle;
        } else {
          idle = 0;
          if (keepAlive(connection) != 0) {
            sendBye(connection);
            connected_ = false;
          }
        }
        sleepUnless(stopClient_, 200);
        continue;
      }
      switch (entry.kind) {
        case transferQueueEntry::kChangeTarget: {
          sendBye(connection);
          connected_ = false;
          // The mutex is taken after the goodbye, so that callers do not wait for the network.
          std::lock_guard<std::recursive_mutex> lock(mutex_);
          target_ = entry.text;
          break;
        }
        case transferQueueEntry::kDisconnect: {
          sendBye(connection);
          connected_ = false;
          std::lock_guard<std::recursive_mutex> lock(mutex_);
          target_.clear();
          break;
        }
        case transferQueueEntry::kSendFile:
          // The entry has already left the queue, so a file that fails is not tried again.
          sendQueuedFile(connection, entry.text);
          // A failed exchange may leave the connection out of step; the next one starts afresh.
          if (!connection.isOpen()) connected_ = false;
          break;
      }
      idle = 0;
      continue;
    }
    adoptDiscoveredDevice();
    const std::string target = getTarget();
    const std::string code = transferTls::deviceCode();
    if (target.empty() || code.empty()) {
      sleepUnless(stopClient_, 100);
      continue;
    }
    // The context belongs to one pairing code and is made anew when the code changes, so a new
    // code takes effect at the next attempt to connect.
    if (code != contextCode) {
      transferTls::freeContext(context);
      context = transferTls::newContext(false, code);
      contextCode = code;
    }
    const int connectedTo = connect(target, connection, context);
    if (connectedTo != 0) {
      connection.socket = 0;
      // The queued files wait: they go once both devices hold the same code.
      if (connectedTo == kOtherCode && toldOtherCode != target + " " + code) {
        toldOtherCode = target + " " + code;
        postNotice(kNoticeOtherCode, target);
      }
      sleepUnless(stopClient_, 1000);
      continue;
    }
    log("transfer client: ------connect successfaully!-----");
    toldOtherCode.clear();
    connected_ = true;
    idle = 0;
    const int greeted = sendHello(connection);
    if (greeted != 0) {
      if (greeted == kOtherAccount) postNotice(kNoticeOtherAccount, target);
      // When the greeting fails the waiting entries are dropped and a disconnect is queued. It has
      // to be this order, or the disconnect would be cleared too, and it needs connected_ set, or
      // it would not be queued. The next pass takes it, says goodbye and clears the target.
      clearQueue();
      queueDisconnect();
    }
  }
  if (connection.isOpen() && connected_) sendBye(connection);
  closeConnection(connection);
  // Files not yet sent stay in the queue for the next start().
  keepQueuedFiles();
  transferTls::freeContext(context);
  connected_ = false;
  // Cleared near the end, when the connection and context are gone, because stop() joins the
  // thread once it reads false.
  clientRunning_ = false;
  log("transfer client: client thread quit.");
}
