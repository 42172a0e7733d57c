/*
 * Moves tagged, fixed-size fields over a TLS connection and wraps the plain socket calls beneath
 * it, each with a time limit. Outgoing data is packed as tag plus payload and pushed through one
 * TLS write loop. Incoming bytes collect in the connection's buffer until a field can be cut from
 * its front. Both TLS loops share one sliced wait that also watches the connection's stop flag,
 * while the plain helpers wait in a single poll. Closing frees the TLS state, the socket and the
 * buffer together.
 */
#include "application/transfer/transferBase.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::atomic<int> s_timeout{10};

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, at most one slice so that a stop request is seen.
int sliceUntil(Clock::time_point deadline) {
  // The cast drops fractions, so less than one millisecond left already counts as expired. With
  // 250 ms left, successive waits last at most 100, 100 and 50 ms.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 100 ? 100 : static_cast<int>(left);
}

bool stopped(const std::atomic<int>* stop) { return stop != nullptr && stop->load() != 0; }

int waitFor(int socket, short events, Clock::time_point deadline, const std::atomic<int>* stop);

// The TLS read and write loops; the socket is non-blocking and waits end at the deadline.
bool sendUntil(transferConnection& connection, const unsigned char* bytes, size_t length,
               Clock::time_point deadline) {
  // True means every byte was accepted by the TLS layer; after false, an unknown part may already
  // have gone out, so the stream cannot be resumed with a fresh copy.
  if (!connection.isOpen() || connection.tls == nullptr) return false;
  while (length > 0) {
    size_t written = 0;
    // SSL_get_error also looks at this thread's error queue, so a stale entry from an earlier call
    // could turn a plain "want read" or "want write" into a failure.
    ERR_clear_error();
    if (SSL_write_ex(connection.tls, bytes, length, &written) == 1) {
      bytes += written;
      length -= written;
      continue;
    }
    // TLS may need to read before it can go on writing, and the reverse, so the event to wait for
    // comes from the library and not from the direction of the call.
    const int error = SSL_get_error(connection.tls, 0);
    short events = 0;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    else return false;
    // The same buffer is offered again after the wait, as the library asks.
    if (waitFor(connection.socket, events, deadline, connection.stop) <= 0) return false;
  }
  return true;
}

int receiveUntil(transferConnection& connection, void* buffer, size_t size,
                 Clock::time_point deadline) {
  // Returns the byte count as soon as anything arrives, -1 when the deadline passed or a stop was
  // asked for, and 0 when the stream ended or failed.
  if (!connection.isOpen() || connection.tls == nullptr) return 0;
  for (;;) {
    size_t got = 0;
    ERR_clear_error();
    // The read comes before any poll because decrypted bytes may already sit inside the TLS
    // object, where poll on the socket would not see them.
    if (SSL_read_ex(connection.tls, buffer, size, &got) == 1) return static_cast<int>(got);
    const int error = SSL_get_error(connection.tls, 0);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else return 0;
    const int ready = waitFor(connection.socket, events, deadline, connection.stop);
    if (ready == 0) return -1;
    if (ready < 0) return 0;
  }
}

// Waits for the events until the deadline: 1 ready, 0 expired or stopped, -1 failed.
int waitFor(int socket, short events, Clock::time_point deadline, const std::atomic<int>* stop) {
  for (;;) {
    // The flag is looked at before each slice, so a stop is noticed within about 100 ms. An
    // expired slice or an interrupting signal just goes round again against the same deadline.
    if (stopped(stop)) return 0;
    const int slice = sliceUntil(deadline);
    if (slice == 0) return 0;
    pollfd p{socket, events, 0};
    const int ready = poll(&p, 1, slice);
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

// One poll wait of the plain socket helpers: 1 ready, 0 expired, -1 failed.
int waitOnce(int socket, short events, int seconds, bool restart) {
  // Zero or less means no limit here: nothing is polled and the caller's next socket call waits,
  // or not, as the socket's own mode dictates.
  if (seconds <= 0) return 1;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{socket, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    // With restart, a signal resumes the wait for the time that remains; without it, the caller
    // gets -1 and errno EINTR.
    if (errno != EINTR || !restart) return -1;
  }
}

}  // namespace

transferBase::transferBase() : timeout(s_timeout.load()) {}

// Affects only objects constructed afterwards, since the constructor copies the value.
void transferBase::TEST_setTimeout(int seconds) { s_timeout = seconds; }

void transferBase::setNonBlocking(int socket) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

void transferBase::setBlocking(int socket) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags >= 0) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
}

// Returns recv's result, so 0 is the peer's orderly close. Expiry gives -1 with ETIMEDOUT, and a
// failed poll gives -2.
int transferBase::readWithTimeout(int socket, void* buffer, size_t size, int seconds) {
  const int ready = waitOnce(socket, POLLIN, seconds, true);
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (ready < 0) return -2;
  return static_cast<int>(recv(socket, buffer, size, 0));
}

int transferBase::writeWithTimeout(int socket, const void* data, size_t length, int seconds) {
  const int ready = waitOnce(socket, POLLOUT, seconds, true);
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (ready < 0) return -2;
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
  // would end the process. A partial send also yields -1, although some bytes have left.
  const ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(length) ? static_cast<int>(length) : -1;
}

int transferBase::connectWithTimeout(int socket, const sockaddr* address, socklen_t length,
                                     int seconds, const std::atomic<int>* stop) {
  // Only a non-blocking connect returns at once with EINPROGRESS and so can be timed or stopped.
  // Without a positive limit the socket's mode is left alone.
  if (seconds > 0) setNonBlocking(socket);
  int result = -1;
  if (connect(socket, address, length) == 0) {
    result = 0;
  } else if (errno == EINPROGRESS) {
    const int ready = waitFor(socket, POLLOUT,
                              Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0), stop);
    // A stop request ends the wait the same way as expiry, so the caller sees ETIMEDOUT for both.
    if (ready == 0) {
      errno = ETIMEDOUT;
    } else if (ready > 0) {
      // Writable only means the attempt is over; a refused connection polls ready too. SO_ERROR
      // holds the outcome, for example ECONNREFUSED, which is handed on through errno.
      int pending = 0;
      socklen_t size = sizeof pending;
      if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0)
        result = 0;
      else if (pending != 0)
        errno = pending;
    }
  }
  // The socket ends up blocking whether or not the connect succeeded, so it must be made
  // non-blocking again before the TLS loops can keep their deadlines.
  if (seconds > 0) setBlocking(socket);
  return result;
}

int transferBase::acceptWithTimeout(int listening, sockaddr* peer, socklen_t* length,
                                    int seconds) {
  // A signal ends this wait early with -1, giving the accepting thread a chance to look round
  // before it calls again.
  const int ready = waitOnce(listening, POLLIN, seconds, false);
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (ready < 0) return -1;
  return accept4(listening, peer, length, SOCK_CLOEXEC);
}

// No length or terminator is added, so both ends must agree on the tag and size. A 3-byte tag with
// 4 payload bytes makes 7 bytes, the payload starting at offset 3.
std::vector<unsigned char> transferBase::packField(const void* payload, size_t length,
                                                   const char* tag) {
  const size_t tagLength = std::strlen(tag);
  std::vector<unsigned char> field(tagLength + length);
  std::memcpy(field.data(), tag, tagLength);
  if (length > 0) std::memcpy(field.data() + tagLength, payload, length);
  return field;
}

int transferBase::writeField(transferConnection& connection, const void* payload, int n,
                             const char* tag) {
  if (!connection.isOpen() || n < 0) return -1;
  const std::vector<unsigned char> field = packField(payload, static_cast<size_t>(n), tag);
  // The result counts payload bytes only, without the tag, so an empty payload that was sent gives
  // 0.
  return sendBytes(connection, field.data(), field.size()) ? n : -1;
}

int transferBase::readField(transferConnection& connection, void* payload, int n,
                            const char* tag) {
  if (!connection.isOpen() || n < 0) return kFieldIncomplete;
  const size_t need = std::strlen(tag) + static_cast<size_t>(n);
  // A wrong tag shows as soon as its bytes are held; a right one waits for the whole field.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
  unsigned char piece[1024];
  for (;;) {
    const int taken = takeField(connection, payload, n, tag);
    // The mismatching bytes stay in the buffer, so a later call with another tag can still take
    // them.
    if (taken == kFieldWrongTag) return kFieldIncomplete;
    if (taken != kFieldIncomplete) return taken;
    const size_t held = connection.buffer.size();
    // Asking for no more than the field lacks leaves the next field unread. With a 4-byte tag and
    // n of 2000, 2004 bytes are needed: at most 1024 first, then 980 if that piece came full.
    const size_t want = need - held < sizeof piece ? need - held : sizeof piece;
    const int got = receiveUntil(connection, piece, want, deadline);
    if (got <= 0) return kFieldIncomplete;  // the wait ended, or the stream did
    appendReceived(connection, piece, static_cast<size_t>(got));
  }
}

int transferBase::matchField(void* destination, int n, const std::vector<unsigned char>& held,
                             const char* tag) {
  const size_t tagLength = std::strlen(tag);
  // Copies without consuming; 0 means too short or a different tag, and is also the result of a
  // match with n of 0.
  if (n < 0 || held.size() < tagLength + static_cast<size_t>(n) ||
      std::memcmp(held.data(), tag, tagLength) != 0)
    return 0;
  if (n > 0) std::memcpy(destination, held.data() + tagLength, static_cast<size_t>(n));
  return n;
}

int transferBase::takeField(transferConnection& connection, void* payload, int n,
                            const char* tag) {
  const size_t tagLength = std::strlen(tag);
  const std::vector<unsigned char>& held = connection.buffer;
  // Compares only what has arrived: for tag "abcd", held "abX" is already wrong, while "ab" is
  // merely incomplete. The caller must pass a non-negative n.
  const size_t compared = held.size() < tagLength ? held.size() : tagLength;
  if (std::memcmp(held.data(), tag, compared) != 0) return kFieldWrongTag;
  const size_t need = tagLength + static_cast<size_t>(n);
  if (held.size() < need) return kFieldIncomplete;
  matchField(payload, n, held, tag);
  connection.buffer.erase(connection.buffer.begin(),
                          connection.buffer.begin() + static_cast<std::ptrdiff_t>(need));
  return n;
}

void transferBase::appendReceived(transferConnection& connection, const void* bytes,
                                  size_t count) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  connection.buffer.insert(connection.buffer.end(), b, b + count);
}

bool transferBase::sendBytes(transferConnection& connection, const void* data, size_t length) {
  // One deadline covers the whole buffer, however many writes and waits it takes.
  return sendUntil(connection, static_cast<const unsigned char*>(data), length,
                   Clock::now() + std::chrono::seconds(timeout));
}

int transferBase::receiveBytes(transferConnection& connection, void* buffer, size_t size) {
  return receiveUntil(connection, buffer, size, Clock::now() + std::chrono::seconds(timeout));
}

void transferBase::closeConnection(transferConnection& connection) {
  if (connection.tls != nullptr) {
    // The notice needs the socket still open, so TLS is ended before close. Resetting the fields
    // makes a second call harmless, and clearing the buffer keeps leftover bytes from being
    // matched as a field of a later connection.
    SSL_shutdown(connection.tls);  // one try at a close notice; the socket does not wait
    SSL_free(connection.tls);
    connection.tls = nullptr;
  }
  if (connection.socket > 0) close(connection.socket);
  connection.socket = 0;
  connection.buffer.clear();
}
