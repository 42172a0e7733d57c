#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct ssl_st;

/// One connection of the device transfer, owned by the thread that uses it.
struct transferConnection {
  /// The connected socket; -1 before a client's first attempt, 0 after a close (0 or less:
  /// no connection).
  int socket = -1;
  /// The TLS session over the socket; every field and file byte goes through it.
  ssl_st* tls = nullptr;
  /// Bytes received and not yet consumed, at its front.
  std::vector<unsigned char> buffer;
  /// Waits give up early once this is set (the owning thread's stop request); may be null.
  const std::atomic<int>* stop = nullptr;

  transferConnection() { buffer.reserve(1024); }
  bool isOpen() const { return socket > 0; }
};

/// Socket helpers with one fixed time-out, and the framing of tagged fields: a field is
/// its tag's bytes followed by a payload whose length the reader knows from the step of
/// the exchange. Integers travel as 32-bit little-endian.
///
/// Threads: a connection is used only by its owning thread; the object itself is read-only
/// after construction.
class transferBase {
 public:
  static constexpr const char* kCommandTag = "\"CMD_\"";
  static constexpr const char* kPutTag = "\"PUT_\"";
  static constexpr const char* kHelloTag = "\"HELLO_\"";

  /// readField results besides the payload length.
  static constexpr int kFieldIncomplete = -1;  // the wait or the stream ended first; held bytes stay
  static constexpr int kFieldWrongTag = -2;    // takeField: the held bytes begin with another tag

  transferBase();

  /// Seconds of every wait; 10.
  int timeout;

  static void setNonBlocking(int socket);
  static void setBlocking(int socket);
  /// Waits (poll) until readable, then one read: bytes, 0 at end of stream, -1 on error,
  /// -1 with ETIMEDOUT when the wait expires, -2 when the wait fails.
  static int readWithTimeout(int socket, void* buffer, size_t size, int seconds);
  /// Waits until writable, then one send (MSG_NOSIGNAL): length when all went out, else
  /// -1 (ETIMEDOUT on expiry), -2 on a failed wait.
  static int writeWithTimeout(int socket, const void* data, size_t length, int seconds);
  /// 0 when connected, -1 otherwise (errno says why).
  static int connectWithTimeout(int socket, const sockaddr* address, socklen_t length,
                                int seconds, const std::atomic<int>* stop = nullptr);
  /// The accepted socket (close-on-exec), or -1 (ETIMEDOUT when the wait expired).
  static int acceptWithTimeout(int listening, sockaddr* peer, socklen_t* length, int seconds);

  /// Tag and payload in one new buffer.
  static std::vector<unsigned char> packField(const void* payload, size_t length,
                                              const char* tag);
  /// n when the field went out whole within the wait, else -1.
  int writeField(transferConnection& connection, const void* payload, int n, const char* tag);
  /// Reads until tag + n bytes are held or the wait ends, then takes the field: n, else
  /// kFieldIncomplete (another tag included, told as soon as its bytes are held).
  int readField(transferConnection& connection, void* payload, int n, const char* tag);
  /// n when the held bytes begin with the tag (the n bytes behind it are copied out), else 0.
  static int matchField(void* destination, int n, const std::vector<unsigned char>& held,
                        const char* tag);
  /// Takes a whole held field: n, kFieldIncomplete when fewer bytes are held,
  /// kFieldWrongTag when the tag differs.
  static int takeField(transferConnection& connection, void* payload, int n, const char* tag);
  static void appendReceived(transferConnection& connection, const void* bytes, size_t count);

  /// Writes all bytes through the connection's TLS session within the wait: true when
  /// they went out.
  bool sendBytes(transferConnection& connection, const void* data, size_t length);
  /// Up to size bytes from the session within the wait: bytes, 0 at the end of the
  /// stream or on an error, -1 when the wait ended.
  int receiveBytes(transferConnection& connection, void* buffer, size_t size);

  /// Shuts the session down, closes the socket, sets it to 0 and empties the buffer.
  static void closeConnection(transferConnection& connection);

  /// The wait of objects made from now on (10 s). For tests.
  static void TEST_setTimeout(int seconds);
};
