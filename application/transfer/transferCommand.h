#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "application/transfer/transferBase.h"

struct ssl_ctx_st;

/// Bytes each peer may send: a rolling hour's allowance, and never into the last reserve of
/// the disk that receives. Any thread.
class transferAllowance {
 public:
  static constexpr std::int64_t kBytesPerHour = 200ll * 1024 * 1024;
  static constexpr std::int64_t kDiskReserve = 1024ll * 1024 * 1024;

  /// Books size bytes for the peer when its hour's allowance and the free space of the
  /// folder's disk (less the reserve) hold them; false (nothing booked) otherwise.
  bool admit(const std::string& peer, std::int64_t size, const std::string& folder);

  /// Allowance and reserve of objects made from now on. For tests.
  static void TEST_setLimits(std::int64_t bytesPerHour, std::int64_t diskReserve);

 private:
  struct Booking {
    std::int64_t microseconds;
    std::int64_t bytes;
  };
  std::mutex mutex_;
  std::map<std::string, std::vector<Booking>> bookings_;  // guarded by mutex_
};

/// The exchanges of the device transfer protocol, each in the role that runs it. The
/// client sends captures to the user's other device; the server stores what arrives and
/// announces it: "jpg" with notification 1004, "dcm" with 9145, each with the file's path
/// and the int value 100 (from the other device, not to be sent back).
///
/// Every exchange runs on the thread that owns the connection and returns 0 on success
/// and -1 on failure unless said otherwise. A field that does not arrive whole within the
/// wait fails its step; one with another tag fails it and the caller ends the connection.
class transferCommand : public transferBase {
 public:
  static constexpr int kPort = 4421;
  static constexpr int kMaxFileSize = 10 * 1024 * 1024;
  static constexpr int kDataRecordSize = 16384;
  static constexpr int kIdentityBlockSize = 1024;
  static constexpr int kFromOtherDevice = 100;
  static constexpr int kImageReceivedMessage = 1004;
  static constexpr int kDicomReceivedMessage = 9145;

  enum Code {
    kPut = 100,
    kBye = 200,
    kKeepAlive = 205,
    kHello = 206,
    kReady = 300,
    kAccepted = 400,
    kRefused = 500,
    kShort = 600,
    kReceived = 700,
  };

  transferCommand() = default;
  virtual ~transferCommand() = default;
  transferCommand(const transferCommand&) = delete;
  transferCommand& operator=(const transferCommand&) = delete;

  /// Results of connect and sendHello besides 0 and -1.
  static constexpr int kOtherCode = -2;     // the other device holds another pairing code
  static constexpr int kOtherAccount = -2;  // it is not signed in to this device's account

  // Client.
  /// TCP to port 4421 of the IPv4 address, then the TLS handshake under the context;
  /// kOtherCode when the handshake failed on the key.
  int connect(const std::string& address, transferConnection& connection, ssl_ctx_st* context);
  /// Success when the other device answers with this device's own login id while logged in;
  /// kOtherAccount when the greeting arrived and names another account or nobody, or this
  /// device is logged out.
  int sendHello(transferConnection& connection);
  /// Sends one file (1 to 10,485,760 bytes) of the three-letter type; 0 when the server
  /// answered 700 (stored).
  int putFile(transferConnection& connection, const unsigned char* bytes, int size,
              const std::string& type);
  int keepAlive(transferConnection& connection);
  /// Sends goodbye and closes; always 0.
  int sendBye(transferConnection& connection);

  // Server.
  int answerHello(transferConnection& connection);
  /// After a command 100: takes one file from the peer and stores it before answering 700
  /// (600 when it is short or cannot be stored, 500 for a refused size).
  int receiveFile(transferConnection& connection, const std::string& peer);
  /// Serves the commands of one connection until goodbye, a protocol error, three waits
  /// without a command, or the stop request the connection carries.
  void serve(transferConnection& connection, const std::string& peer);
  /// Where a file of the type goes ("dcm", "jpg" or another) and its folder.
  std::string makeReceivePath(const std::string& type);
  /// Writes the bytes under a temporary name and moves them to a free name beside the path
  /// (the path becomes the name used), then posts 1004 or 9145. -1 when nothing was stored.
  int storeReceivedFile(const std::string& type, std::string& path, const unsigned char* bytes,
                        int size);

  /// Event texts of the service; they are neither shown nor stored.
  static void log(const std::string& text) { (void)text; }

  static void putInt(unsigned char out[4], std::int32_t value);
  static std::int32_t getInt(const unsigned char in[4]);

 protected:
  int writeCommand(transferConnection& connection, std::int32_t code);
  int writePutCode(transferConnection& connection, std::int32_t code);
  /// The field's int, or a readField failure code (negative) in *result.
  int readCode(transferConnection& connection, const char* tag, std::int32_t* code);

  transferAllowance allowance_;
};
