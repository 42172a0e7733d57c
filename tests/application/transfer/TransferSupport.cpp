/*
 * Builds small networks from Linux network namespaces and veth pairs, runs the transfer peer
 * program in them as child processes, and talks to port 4421 as a TLS client. Namespaces are added
 * first, then linked, and devices start under the full namespace name. Device drives its child
 * through two pipes and gathers everything printed in one buffer, which expect and printed search.
 * Peer lets OpenSSL work on memory buffers only, while flush and fill carry the encrypted bytes to
 * and from the socket. Failures come back as false, negative numbers or marker strings.
 */
#include "tests/application/transfer/TransferSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "application/transfer/transferTls.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace xfertest {

const char* const kCode = "3f1c9a7e5b2d4c6e8a0b1d3f5e7c9a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f";
// Differs from kCode in the first two characters only.
const char* const kOtherCode = "aa1c9a7e5b2d4c6e8a0b1d3f5e7c9a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f";
const char* const kUser = "u-42@example.org";

namespace {

using Clock = std::chrono::steady_clock;

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return zxtest::run(argv, 20).exitCode == 0;
}

}  // namespace

std::string snifferPeer() { return zxtest::binaryPath(ZX_SNIFFER_PEER); }

void inNamespace(const std::string& ns, const std::function<void()>& fn) {
  // setns moves only the calling thread, so a separate thread leaves the caller in its own
  // namespace. The join makes capturing by reference valid.
  std::thread worker([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    // When the namespace cannot be entered, fn does not run and the caller gets no sign of it, so
    // a result that fn sets should start out as a failure.
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    fn();
  });
  worker.join();
}

// --- namespaces ----------------------------------------------------------------------------

Namespaces::~Namespaces() {
  // A namespace outlives its deletion while a process still runs in it, so devices should end
  // before this object does.
  for (const std::string& ns : made_) ip({"netns", "del", ns});
}

std::string Namespaces::name(const std::string& shortName) const {
  // The process id keeps test processes running side by side apart: "a" in process 1234 becomes
  // "zxxfa1234".
  return "zxxf" + shortName + std::to_string(getpid());
}

bool Namespaces::add(const std::string& shortName) {
  if (!ip({"netns", "add", name(shortName)})) return false;
  // Recorded before the loopback is brought up, so the destructor deletes the namespace even if
  // that step fails.
  made_.push_back(name(shortName));
  return ip({"-n", name(shortName), "link", "set", "lo", "up"});
}

bool Namespaces::link(const std::string& a, const std::string& addressA, const std::string& b,
                      const std::string& addressB) {
  const std::string id = std::to_string(getpid()) + "_" + std::to_string(links_);
  // Temporary names, since both ends start in the current namespace. Interface names hold at most
  // 15 characters; "zxfa1234567_0" takes 13.
  const std::string va = "zxfa" + id, vb = "zxfb" + id;
  if (!ip({"link", "add", va, "type", "veth", "peer", "name", vb}) ||
      !ip({"link", "set", va, "netns", name(a)}) || !ip({"link", "set", vb, "netns", name(b)}))
    return false;
  // The number counts links over all namespaces, not per namespace: the second link is "eth1" at
  // both ends, even where there is no "eth0".
  const std::string dev = "eth" + std::to_string(links_++);
  for (const auto& [ns, v, address] :
       {std::tuple{name(a), va, addressA}, std::tuple{name(b), vb, addressB}}) {
    if (!ip({"-n", ns, "link", "set", v, "name", dev}) ||
        !ip({"-n", ns, "addr", "add", address + "/29", "dev", dev}) ||
        !ip({"-n", ns, "link", "set", dev, "up"}))
      return false;
  }
  return true;
}

// --- devices -------------------------------------------------------------------------------

Device::~Device() {
  if (pid_ > 0) {
    // The negative id signals the whole process group, so children of the peer end too; waitpid
    // then reaps the peer.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool Device::start(const std::string& ns, const std::string& home, const std::string& user,
                   const std::string& code, const std::vector<std::string>& options) {
  std::vector<std::string> args{"ip", "netns", "exec", ns, zxtest::binaryPath(ZX_TRANSFER_PEER), home, user, code};
  args.insert(args.end(), options.begin(), options.end());
  int toChild[2], fromChild[2];
  // Close-on-exec keeps devices started later from inheriting these pipe ends. An inherited write
  // end would hold back the end of input that finish relies on.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // Set here and again in the parent, so the group exists whichever process runs first and
    // kill(-pid_) finds it.
    setpgid(0, 0);
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // Error output shares the pipe, so it shows up in output() as well.
    dup2(fromChild[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; leaves without running the exit handlers copied from the test
    // process.
    _exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (pid_ < 0) return false;
  setpgid(pid_, pid_);
  // The READY line has nothing after its prefix, so success gives an empty string and only the
  // marker means failure.
  return expect("READY", 30) != "<timeout>";
}

void Device::send(const std::string& command) {
  const std::string line = command + "\n";
  // A failed or short write closes the input, and later sends then do nothing.
  if (in_ >= 0 && write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::close(in_);
    in_ = -1;
  }
}

bool Device::readSome(int ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Searches the whole buffer from its start on each pass, so lines printed before the call count
// too. With prefix "STATE", the line "STATE 1 0" returns "1 0". The character after the prefix is
// dropped as the separator, so pass the prefix without its trailing space.
std::string Device::expect(const std::string& prefix, double seconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  for (;;) {
    size_t start = 0;
    while (start < output_.size()) {
      const size_t newline = output_.find('\n', start);
      // An unfinished line waits until its newline has arrived.
      if (newline == std::string::npos) break;
      const std::string line = output_.substr(start, newline - start);
      if (line.compare(0, prefix.size(), prefix) == 0) {
        // Other lines stay for later looks; this one is marked as taken.
        output_.insert(start, "(taken) ");
        return line.size() > prefix.size() ? line.substr(prefix.size() + 1) : std::string();
      }
      start = newline + 1;
    }
    // Checked after the search, so even zero seconds gives one look at the buffer.
    if (Clock::now() >= end) return "<timeout>";
    readSome(50);
  }
}

bool Device::printed(const std::string& prefix) {
  // Reads until 200 ms pass without output. Lines taken by expect no longer match, as their mark
  // now stands in front.
  while (readSome(200)) {
  }
  std::istringstream lines(output_);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

int Device::finish(double seconds) {
  // End of input makes the peer leave its loop once it has handled the commands already sent.
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  int status = 0;
  while (pid_ > 0) {
    // Reading while waiting keeps the child from blocking on a full pipe before it can exit.
    readSome(50);
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Collects what was still in the pipe when the process ended.
      while (readSome(50)) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= end) break;
  }
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return -1;
}

// --- TLS peer ------------------------------------------------------------------------------

Peer::~Peer() { close(); }

void Peer::close() {
  // Frees in_ and out_ as well, which SSL_set_bio handed over. Their pointers stay set, so the
  // other methods test ssl_ before using them.
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (context_ != nullptr) transferTls::freeContext(context_);
  context_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  eof_ = false;
}

bool Peer::flush() {
  char buffer[16384];
  for (;;) {
    const int n = BIO_read(out_, buffer, sizeof buffer);
    if (n <= 0) return true;
    // With a segment size of 5, 12 encrypted bytes go out as 5, 5 and 2.
    size_t step = segment_ == 0 ? static_cast<size_t>(n) : segment_;
    for (size_t at = 0; at < static_cast<size_t>(n); at += step) {
      const size_t piece = std::min(step, static_cast<size_t>(n) - at);
      if (::send(fd_, buffer + at, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
        return false;
      if (segment_ != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// False means either a timeout or the end of the connection; only the latter sets eof_, and
// closedWithin depends on that difference.
bool Peer::fill(int ms) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buffer[16384];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  BIO_write(in_, buffer, static_cast<int>(n));
  return true;
}

bool Peer::open(const std::string& address, const std::string& code) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Without this the kernel could join the small pieces from flush into larger segments.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(4421);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  context_ = transferTls::newContext(false, code);
  if (context_ == nullptr) return false;
  ssl_ = SSL_new(context_);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry would distort its
    // answer.
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    // Comes before the result is examined, because the last handshake message may still lie in
    // out_ when the handshake reports success.
    if (!flush()) return false;
    if (r == 1) break;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !fill(5000)) return false;
  }
  // The server's Finished message, checked by now, proves it holds the key.
  return SSL_session_reused(ssl_) == 1;
}

bool Peer::send(const std::string& bytes, bool recordPerByte) {
  if (ssl_ == nullptr) return false;
  // Each SSL_write_ex call starts a new record, so a step of one byte gives one record per byte.
  const size_t step = recordPerByte ? 1 : std::max<size_t>(bytes.size(), 1);
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = std::min(step, bytes.size() - at);
    size_t written = 0;
    if (SSL_write_ex(ssl_, bytes.data() + at, n, &written) != 1 || written != n) return false;
    if (!flush()) return false;
  }
  return true;
}

std::string le32(int value) {
  std::string bytes(4, '\0');
  // Low byte first: 400 is 0x190 and becomes 90 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 255);
  return bytes;
}

bool Peer::sendField(const char* tag, int value, bool recordPerByte) {
  return send(std::string(tag) + le32(value), recordPerByte);
}

bool Peer::read(size_t n, std::string* out, double seconds) {
  out->clear();
  if (ssl_ == nullptr) return false;
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  char buffer[16384];
  while (out->size() < n) {
    size_t got = 0;
    ERR_clear_error();
    // Asks for no more than is missing, so bytes of the next field stay inside OpenSSL for the
    // next read.
    const int r = SSL_read_ex(ssl_, buffer, std::min(sizeof buffer, n - out->size()), &got);
    if (r == 1) {
      out->append(buffer, got);
      continue;
    }
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
    // Reading can make OpenSSL produce protocol messages of its own, which must go out before
    // waiting.
    flush();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !fill(static_cast<int>(left))) return false;
  }
  return true;
}

int Peer::readField(const char* tag, double seconds) {
  std::string bytes;
  const size_t tagLength = std::string(tag).size();
  // A wrong tag has already been consumed along with its four value bytes, so the stream cannot be
  // read again from that field.
  if (!read(tagLength + 4, &bytes, seconds) || bytes.compare(0, tagLength, tag) != 0)
    return -100000;
  int value = 0;
  for (int i = 0; i < 4; ++i) value |= (static_cast<unsigned char>(bytes[tagLength + i])) << (8 * i);
  return value;
}

std::string Peer::greet() {
  if (!sendField("\"CMD_\"", 206) || readField("\"CMD_\"") != 206) return "<failed>";
  std::string block;
  // The block has a fixed size, an 8-character tag and 1024 bytes; the id ends at the first zero
  // byte.
  if (!read(8 + 1024, &block) || block.compare(0, 8, "\"HELLO_\"") != 0) return "<failed>";
  return std::string(block.c_str() + 8);
}

// Announces command, type and size, waits for 400, exchanges 300, then sends the data. -1, -2 and
// -3 tell at which stage it failed, and -100000 from readField means that an awaited answer did
// not come whole.
int Peer::put(const std::string& type, const std::string& data) {
  if (!sendField("\"CMD_\"", 100) || !send("\"PUT_\"" + type) ||
      !sendField("\"PUT_\"", static_cast<int>(data.size())))
    return -1;
  const int answer = readField("\"PUT_\"");
  if (answer != 400) return answer;
  if (!sendField("\"PUT_\"", 300) || readField("\"PUT_\"") != 300) return -2;
  // 2500 bytes go out as 1024, 1024 and 452; empty data sends nothing here and goes straight to
  // the final answer.
  for (size_t at = 0; at < data.size(); at += 1024)
    if (!send(data.substr(at, 1024))) return -3;
  return readField("\"PUT_\"", 30);
}

bool Peer::closedWithin(double seconds) {
  if (ssl_ == nullptr) return true;
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  char buffer[256];
  for (;;) {
    size_t got = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
    if (r == 1) continue;  // bytes the server still had to say
    // A TLS close or a fatal error counts as the end, not just a closed socket.
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    if (!fill(static_cast<int>(left))) return eof_;
  }
}

// --- files ---------------------------------------------------------------------------------

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error code overload turns a missing folder into an empty list instead of an exception.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder).string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

bool readWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  // On failure the caller's string keeps its old content.
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace xfertest
