// Test support for the device transfer: network namespaces joined by veth pairs, devices
// (transfer_peer) running in them, and a TLS peer of the test that speaks the protocol
// field by field.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

namespace xfertest {

extern const char* const kCode;       // the account's pairing code
extern const char* const kOtherCode;  // another account's
extern const char* const kUser;

/// Runs fn on a thread of its own that has joined the named network namespace; sockets it
/// makes, and threads it starts, live there.
void inNamespace(const std::string& ns, const std::function<void()>& fn);

/// Namespaces of the test, deleted at the end. Each link joins two of them by a veth pair
/// as "eth<n>" with addresses in a /29.
class Namespaces {
 public:
  ~Namespaces();
  /// false when namespaces cannot be made here.
  bool add(const std::string& name);
  bool link(const std::string& a, const std::string& addressA, const std::string& b,
            const std::string& addressB);
  std::string name(const std::string& shortName) const;

 private:
  std::vector<std::string> made_;
  int links_ = 0;
};

/// One device: transfer_peer in a namespace, its standard input and output piped.
class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool start(const std::string& ns, const std::string& home, const std::string& user,
             const std::string& code, const std::vector<std::string>& options = {});
  void send(const std::string& command);
  /// The rest of the first line not yet taken that starts with the prefix (printed before
  /// or within the seconds), which is then taken; "<timeout>" when none comes.
  std::string expect(const std::string& prefix, double seconds = 20);
  /// true when a line starting with the prefix was printed so far (waits for output
  /// briefly first).
  bool printed(const std::string& prefix);
  /// Closes the input and waits for the end: the exit code, -1 when killed.
  int finish(double seconds = 20);
  const std::string& output() const { return output_; }

 private:
  bool readSome(int ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;  // lines that expect took are marked "(taken) "
};

/// A TLS client of the test over TCP to port 4421, with its own memory buffers: what it
/// sends can be cut into TLS records and TCP segments of any size.
class Peer {
 public:
  Peer() = default;
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  /// TCP, then the handshake under the code; false when either fails.
  bool open(const std::string& address, const std::string& code);
  /// TCP pieces of the encrypted bytes (0: as they come), sent with a pause between.
  void setSegmentSize(size_t bytes) { segment_ = bytes; }
  /// Plain bytes, in one record or one record per byte.
  bool send(const std::string& bytes, bool recordPerByte = false);
  bool sendField(const char* tag, int value, bool recordPerByte = false);
  /// Exactly n plain bytes within the seconds.
  bool read(size_t n, std::string* out, double seconds = 15);
  /// The int of a field with the tag, or -100000 when it does not come whole.
  int readField(const char* tag, double seconds = 15);
  /// Command 206 and its answer; the login id in the block, "<failed>" when it fails.
  std::string greet();
  /// A whole put exchange: the server's last answer (400 is never last: 500, 600, 700).
  int put(const std::string& type, const std::string& data);
  /// true when the server ends the connection within the seconds.
  bool closedWithin(double seconds);
  void close();

 private:
  bool flush();
  bool fill(int ms);
  int fd_ = -1;
  ssl_ctx_st* context_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bio_st* in_ = nullptr;   // owned by ssl_
  bio_st* out_ = nullptr;  // owned by ssl_
  size_t segment_ = 0;
  bool eof_ = false;
};

std::string le32(int value);
/// Every regular file under the folder, relative names, sorted.
std::vector<std::string> filesUnder(const std::string& folder);
bool readWhole(const std::string& path, std::string* bytes);
std::string snifferPeer();

}  // namespace xfertest
