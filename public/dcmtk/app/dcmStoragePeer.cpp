// What one peer may hold an association of the storage server for: the clocks of each
// association, and the connection type that reads and writes under their deadlines.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace storage {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut in slices this long, so that a deadline or an eviction is seen soon.
constexpr int kPollSliceMs = 200;
// A write after the peer was cut (the abort) gets this long.
constexpr int kFarewellMs = 1000;

// The association the calling thread serves.
thread_local PeerSession* t_session = nullptr;

// Sessions of sockets handed to the library, until its connection for them is made.
std::mutex g_pendingMutex;
std::map<int, std::shared_ptr<PeerSession>> g_pending;  // guarded by g_pendingMutex

long long msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Milliseconds left before the earliest deadline of `s`; sets its cut reason and gives 0
// once one has passed.
long long remainingMs(PeerSession& s) {
  if (s.cut != nullptr) return 0;
  if (s.evict.load()) {
    s.cut = "idle while other peers wait";
    return 0;
  }
  const Clock::time_point now = Clock::now();
  const PeerLimits& l = s.limits;
  long long left = l.silenceSeconds * 1000LL - msBetween(s.lastByte, now);
  const char* reason = "peer silent";
  long long limit = 0;
  if (s.inObject.load()) {
    // The object may take its grace, and then must have averaged the minimum rate.
    const long long allowed = std::max<long long>(
        l.graceSeconds * 1000LL,
        l.minBytesPerSecond == 0 ? (1LL << 50)
                                 : static_cast<long long>(s.objectBytes * 1000ULL /
                                                          l.minBytesPerSecond));
    limit = allowed - msBetween(s.objectStart, now);
    if (limit < left) {
      left = limit;
      reason = "object slower than the minimum rate";
    }
  } else {
    limit = l.idleSeconds * 1000LL - msBetween(s.idleSince, now);
    if (limit < left) {
      left = limit;
      reason = "association idle too long";
    }
  }
  if (left <= 0) {
    s.cut = reason;
    return 0;
  }
  return left;
}

// Polls until the socket is ready for `events` or a deadline passes; false then.
bool waitReady(PeerSession& s, int fd, short events, bool farewell) {
  for (;;) {
    long long left = farewell ? kFarewellMs : remainingMs(s);
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (farewell && n == 0) return false;
  }
}

class DeadlineConnection : public DcmTCPConnection {
 public:
  DeadlineConnection(DcmNativeSocketType socket, std::shared_ptr<PeerSession> session)
      : DcmTCPConnection(socket), session_(std::move(session)) {}

  ssize_t read(void* buf, size_t nbyte) override {
    PeerSession& s = *session_;
    // The association request the server read before it gave the socket to the library.
    if (s.prefetchAt < s.prefetch.size()) {
      const size_t n = std::min(nbyte, s.prefetch.size() - s.prefetchAt);
      memcpy(buf, s.prefetch.data() + s.prefetchAt, n);
      s.prefetchAt += n;
      if (s.prefetchAt == s.prefetch.size()) std::string().swap(s.prefetch);
      return static_cast<ssize_t>(n);
    }
    const int fd = getSocket();
    if (!waitReady(s, fd, POLLIN, false)) {
      errno = ETIMEDOUT;
      return -1;
    }
    ssize_t got;
    do {
      got = ::recv(fd, buf, nbyte, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      s.lastByte = Clock::now();
      if (s.inObject.load()) s.objectBytes += static_cast<unsigned long long>(got);
    }
    return got;
  }

  // The library's waits for data (command slices, blocking reads with a time-out) end
  // at the deadline too.
  OFBool networkDataAvailable(int timeout) override {
    PeerSession& s = *session_;
    if (s.prefetchAt < s.prefetch.size()) return OFTrue;
    const int fd = getSocket();
    const auto end = Clock::now() + std::chrono::seconds(std::max(timeout, 0));
    for (;;) {
      const long long left = std::min<long long>(remainingMs(s), msBetween(Clock::now(), end));
      if (left <= 0) {
        // Data already waiting still counts; the deadline then ends the read itself.
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
      }
      pollfd p = {fd, POLLIN, 0};
      const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
      if (n > 0) return OFTrue;
      if (n < 0 && errno != EINTR) return OFFalse;
    }
  }

  ssize_t write(void* buf, size_t nbyte) override {
    PeerSession& s = *session_;
    const int fd = getSocket();
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < nbyte) {
      if (!waitReady(s, fd, POLLOUT, s.cut != nullptr)) {
        errno = ETIMEDOUT;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
      }
      const ssize_t n = ::send(fd, p + done, nbyte - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

 private:
  std::shared_ptr<PeerSession> session_;
};

class DeadlineLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType socket,
                                           OFBool useSecureLayer) override {
    if (useSecureLayer) return nullptr;
    std::shared_ptr<PeerSession> session;
    {
      std::lock_guard<std::mutex> lock(g_pendingMutex);
      auto it = g_pending.find(socket);
      if (it != g_pending.end()) {
        session = it->second;
        g_pending.erase(it);
      }
    }
    if (!session) return nullptr;  // not a socket the server handed over
    setNoDelay(socket);
    return new DeadlineConnection(socket, std::move(session));
  }
};

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

PeerSession::PeerSession(const std::string& peerAddress, const PeerLimits& peerLimits)
    : address(peerAddress), limits(peerLimits) {
  idleSince = lastByte = Clock::now();
  progressMs.store(nowMs());
}

bool PeerSession::evictable(long long minIdleMs) const {
  return !inObject.load() && !evict.load() && nowMs() - progressMs.load() >= minIdleMs;
}

long long PeerSession::idleMs() const { return nowMs() - progressMs.load(); }

bool usePeerDeadlines(T_ASC_Network* net) {
  auto* layer = new DeadlineLayer;
  if (ASC_setTransportLayer(net, layer, 1).good()) return true;
  delete layer;
  return false;
}

void handOverSocket(int fd, std::shared_ptr<PeerSession> session) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  g_pending[fd] = std::move(session);
}

bool forgetSocket(int fd) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  return g_pending.erase(fd) > 0;
}

void setCurrentPeer(PeerSession* session) { t_session = session; }

void peerObjectStarted() {
  if (t_session == nullptr) return;
  t_session->inObject.store(true);
  t_session->objectStart = Clock::now();
  t_session->objectBytes = 0;
}

void peerObjectEnded() {
  if (t_session == nullptr) return;
  t_session->inObject.store(false);
  t_session->idleSince = Clock::now();
  t_session->progressMs.store(nowMs());
}

void peerServed() {
  if (t_session != nullptr) t_session->progressMs.store(nowMs());
}

bool peerIdleTooLong() {
  return t_session != nullptr && !t_session->inObject.load() && remainingMs(*t_session) == 0;
}

const char* peerCutReason() { return t_session != nullptr ? t_session->cut : nullptr; }

}  // namespace storage
}  // namespace dcmSDK
