// What one peer may hold the storage server for: the clock of the association being
// served, and the connection type that reads and writes under its deadlines.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace storage {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollSliceMs = 1000;
// A write after the peer was cut (the abort) gets this long.
constexpr int kFarewellMs = 1000;

// Server thread only: one association at a time.
struct PeerState {
  PeerLimits limits;
  Clock::time_point idleSince;
  Clock::time_point lastByte;
  Clock::time_point objectStart;
  bool inObject = false;
  unsigned long long objectBytes = 0;
  const char* cut = nullptr;
} g_peer;

long long msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Milliseconds left before the earliest deadline; sets g_peer.cut and gives 0 once one
// has passed.
long long remainingMs() {
  if (g_peer.cut != nullptr) return 0;
  const Clock::time_point now = Clock::now();
  const PeerLimits& l = g_peer.limits;
  long long left = l.silenceSeconds * 1000LL - msBetween(g_peer.lastByte, now);
  const char* reason = "peer silent";
  long long limit = 0;
  if (g_peer.inObject) {
    // The object may take its grace, and then must have averaged the minimum rate.
    const long long allowed = std::max<long long>(
        l.graceSeconds * 1000LL,
        l.minBytesPerSecond == 0 ? (1LL << 50)
                                 : static_cast<long long>(g_peer.objectBytes * 1000ULL /
                                                          l.minBytesPerSecond));
    limit = allowed - msBetween(g_peer.objectStart, now);
    if (limit < left) {
      left = limit;
      reason = "object slower than the minimum rate";
    }
  } else {
    limit = l.idleSeconds * 1000LL - msBetween(g_peer.idleSince, now);
    if (limit < left) {
      left = limit;
      reason = "association idle too long";
    }
  }
  if (left <= 0) {
    g_peer.cut = reason;
    return 0;
  }
  return left;
}

// Polls until the socket is ready for `events` or a deadline passes; false then.
bool waitReady(int fd, short events, bool farewell) {
  for (;;) {
    long long left = farewell ? kFarewellMs : remainingMs();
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
  explicit DeadlineConnection(DcmNativeSocketType socket) : DcmTCPConnection(socket) {}

  ssize_t read(void* buf, size_t nbyte) override {
    const int fd = getSocket();
    if (!waitReady(fd, POLLIN, false)) {
      errno = ETIMEDOUT;
      return -1;
    }
    ssize_t got;
    do {
      got = ::recv(fd, buf, nbyte, 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      g_peer.lastByte = Clock::now();
      if (g_peer.inObject) g_peer.objectBytes += static_cast<unsigned long long>(got);
    }
    return got;
  }

  // The library's waits for data (command slices, blocking reads with a time-out) end
  // at the deadline too.
  OFBool networkDataAvailable(int timeout) override {
    const int fd = getSocket();
    const auto end = Clock::now() + std::chrono::seconds(std::max(timeout, 0));
    for (;;) {
      const long long left = std::min<long long>(remainingMs(), msBetween(Clock::now(), end));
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
    const int fd = getSocket();
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < nbyte) {
      if (!waitReady(fd, POLLOUT, g_peer.cut != nullptr)) {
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
};

class DeadlineLayer : public DcmTransportLayer {
 public:
  DcmTransportConnection* createConnection(DcmNativeSocketType socket,
                                           OFBool useSecureLayer) override {
    if (useSecureLayer) return nullptr;
    setNoDelay(socket);
    return new DeadlineConnection(socket);
  }
};

}  // namespace

bool usePeerDeadlines(T_ASC_Network* net) {
  auto* layer = new DeadlineLayer;
  if (ASC_setTransportLayer(net, layer, 1).good()) return true;
  delete layer;
  return false;
}

void peerConnected(const PeerLimits& limits) {
  g_peer = PeerState();
  g_peer.limits = limits;
  g_peer.idleSince = g_peer.lastByte = Clock::now();
}

void peerObjectStarted() {
  g_peer.inObject = true;
  g_peer.objectStart = Clock::now();
  g_peer.objectBytes = 0;
}

void peerObjectEnded() {
  g_peer.inObject = false;
  g_peer.idleSince = Clock::now();
}

bool peerIdleTooLong() { return !g_peer.inObject && remainingMs() == 0; }

const char* peerCutReason() { return g_peer.cut; }

}  // namespace storage
}  // namespace dcmSDK
