/*
 * Carries out both ends of a file exchange over one TLS connection. The client connects, greets,
 * offers a file by type and size, and sends its bytes once the server has accepted. The server's
 * loop reads one command at a time and hands a put to the receiving step, which asks the
 * allowance, collects the bytes in memory, stores them and then answers. Both ends must write and
 * read the same fields in the same order, since a field carries no length. Received bytes not yet
 * consumed wait in the connection's buffer, which field reads and file reads share.
 */
#include "application/transfer/transferCommand.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "application/transfer/transferTls.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/PlatformPaths.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"

namespace {

// admit loads both limits on each call, so a change also reaches objects that already exist. They
// are atomic because connection threads may be inside admit at that moment.
std::atomic<std::int64_t> s_bytesPerHour{transferAllowance::kBytesPerHour};
std::atomic<std::int64_t> s_diskReserve{transferAllowance::kDiskReserve};
constexpr std::int64_t kHourMicroseconds = 3600ll * 1000000;
constexpr int kMaxFailedCommandReads = 3;

// This device's login id, or false when it is logged out.
bool loginId(std::string* id) {
  // The setting is text, so it is compared with "1". When logged out, *id is left as the caller
  // passed it.
  if (KyUI::UILocalConfig::getStringForKey("app_logined", "0", true) != "1") return false;
  *id = KyUI::UILocalConfig::getStringForKey("app_login_id", "", true);
  return true;
}

std::string withSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The study database's data root: the Documents folder's "dr/".
std::string dataRoot() { return withSlash(ge::PlatformPaths::documentsDirectory()) + "dr/"; }

// Twelve hex digits from six random bytes, or the process id when the random source fails. The
// result may name an existing file: storeReceivedFile opens with O_EXCL and fails then.
std::string randomSuffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::to_string(getpid());
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Makes the folder and its missing parents (mode 0700), and the folder the owner's only: it
// receives patient images. True when it is a folder.
bool makePrivateFolder(const std::string& folder) {
  // Calls mkdir at every slash and at the end: "/a/b/" tries "/a/", then "/a/b/", and the size
  // test skips the bare root. The results are ignored because an existing folder makes mkdir fail
  // too; the stat below decides.
  std::string partial;
  for (size_t i = 0; i < folder.size(); ++i) {
    partial += folder[i];
    if ((folder[i] == '/' || i + 1 == folder.size()) && partial.size() > 1)
      ::mkdir(partial.c_str(), 0700);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Tightens the last folder alone; parents that already existed keep their mode.
  if ((st.st_mode & 0777) != 0700) ::chmod(folder.c_str(), 0700);
  return true;
}

// write may take fewer bytes than asked, so the rest is offered again until none is left. An
// interrupted call is repeated; another error, or a write of 0 bytes, ends it with false.
bool writeAll(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// --- allowance ---------------------------------------------------------------------------

void transferAllowance::TEST_setLimits(std::int64_t bytesPerHour, std::int64_t diskReserve) {
  s_bytesPerHour = bytesPerHour;
  s_diskReserve = diskReserve;
}

// Checks the disk first, then the peer's last hour, and books the size when both hold it. The
// booking is made before any file byte arrives and is not taken back if the transfer breaks off
// later.
bool transferAllowance::admit(const std::string& peer, std::int64_t size,
                              const std::string& folder) {
  // The disk of the folder, or of its nearest parent that exists.
  struct statvfs disk {};
  // Walks upwards until statvfs succeeds: "/a/b/c/" is followed by "/a/b/", "/a/" and "/". When no
  // slash is left there is no parent to ask, and the file is refused.
  std::string on = folder;
  while (statvfs(on.c_str(), &disk) != 0) {
    while (!on.empty() && on.back() == '/') on.pop_back();
    const size_t slash = on.rfind('/');
    if (slash == std::string::npos) return false;
    on = on.substr(0, slash + 1);
  }
  const std::int64_t free = static_cast<std::int64_t>(disk.f_bavail) *
                            static_cast<std::int64_t>(disk.f_frsize);
  // With less free space than the reserve the right side is negative, so every positive size is
  // refused.
  if (size > free - s_diskReserve.load()) return false;

  const std::int64_t now = static_cast<std::int64_t>(KyUI::getCurrentMicroseconds());
  // Taken after the file system calls, so a slow disk does not hold up other peers' threads here.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Booking>& booked = bookings_[peer];
  std::int64_t sum = 0;
  // Bookings an hour old or older are dropped here, even when the new size is then refused, so the
  // list does not keep growing with old entries.
  std::vector<Booking> kept;
  for (const Booking& b : booked)
    if (now - b.microseconds < kHourMicroseconds) {
      kept.push_back(b);
      sum += b.bytes;
    }
  booked.swap(kept);
  // Reaching the limit exactly is allowed: with 209,715,200 bytes an hour, twenty files of
  // 10,485,760 bytes fit and a twenty-first is refused until a booking expires.
  if (sum + size > s_bytesPerHour.load()) return false;
  booked.push_back({now, size});
  return true;
}

// --- fields --------------------------------------------------------------------------------

void transferCommand::putInt(unsigned char out[4], std::int32_t value) {
  // Lowest byte first, whatever the machine's byte order: 700 is 0x2BC and becomes BC 02 00 00.
  // The unsigned copy keeps the shifts well defined for negative values.
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t transferCommand::getInt(const unsigned char in[4]) {
  std::uint32_t u = 0;
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

int transferCommand::writeCommand(transferConnection& connection, std::int32_t code) {
  unsigned char payload[4];
  putInt(payload, code);
  return writeField(connection, payload, 4, kCommandTag) == 4 ? 0 : -1;
}

// The same four bytes as a command, but under the put tag, so a reader waiting for a command does
// not take a transfer step for one.
int transferCommand::writePutCode(transferConnection& connection, std::int32_t code) {
  unsigned char payload[4];
  putInt(payload, code);
  return writeField(connection, payload, 4, kPutTag) == 4 ? 0 : -1;
}

int transferCommand::readCode(transferConnection& connection, const char* tag,
                              std::int32_t* code) {
  unsigned char payload[4];
  // Returns 4 with *code set, or readField's negative result with *code untouched, which is why
  // callers compare with 4 and not with 0.
  const int result = readField(connection, payload, 4, tag);
  if (result == 4) *code = getInt(payload);
  return result;
}

// --- client --------------------------------------------------------------------------------

int transferCommand::connect(const std::string& address, transferConnection& connection,
                             ssl_ctx_st* context) {
  // Without a context there is no key for the handshake, so nothing is opened.
  if (address.empty() || context == nullptr) return -1;
  connection.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection.socket <= 0) {
    connection.socket = 0;
    return -1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(kPort);
  // A text that is no dotted address is tried nowhere (it must not become a broadcast).
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    closeConnection(connection);
    return -1;
  }
  const int on = 1;
  setsockopt(connection.socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // putFile writes several small fields before it waits for an answer; with the delay on, a later
  // one could be held back until the earlier ones are acknowledged.
  setsockopt(connection.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Bytes left from an earlier use of this connection object would otherwise be read as the start
  // of the first field.
  connection.buffer.clear();
  bool otherKey = false;
  // The handshake runs only after TCP has connected, and each of the two gets the full timeout, so
  // an attempt can last about twice that long.
  if (connectWithTimeout(connection.socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer,
                         timeout, connection.stop) != 0 ||
      !transferTls::handshake(connection, context, false, timeout, &otherKey)) {
    closeConnection(connection);
    return otherKey ? kOtherCode : -1;
  }
  return 0;
}

// Sends the hello command, expects the same command back, then a block of fixed size with the
// other device's login id. The connection stays open whatever the result; closing is up to the
// caller.
int transferCommand::sendHello(transferConnection& connection) {
  if (!connection.isOpen()) return -1;
  std::int32_t code = 0;
  if (writeCommand(connection, kHello) != 0 || readCode(connection, kCommandTag, &code) != 4 ||
      code != kHello)
    return -1;
  std::vector<unsigned char> block(kIdentityBlockSize);
  if (readField(connection, block.data(), kIdentityBlockSize, kHelloTag) != kIdentityBlockSize)
    return -1;
  std::string own;
  // Looked up after the block has been read, so the stream is still in step when this returns
  // kOtherAccount.
  if (!loginId(&own)) return kOtherAccount;
  // The id ends at the first zero byte; a block without one is taken whole.
  const auto end = std::find(block.begin(), block.end(), 0);
  const std::string theirs(block.begin(), end);
  return theirs == own ? 0 : kOtherAccount;
}

int transferCommand::putFile(transferConnection& connection, const unsigned char* bytes, int size,
                             const std::string& type) {
  // A size of 0 passes here and is turned down by the server, whose lower limit is 1.
  if (!connection.isOpen() || bytes == nullptr || size < 0) return -1;
  unsigned char typeField[3] = {0, 0, 0};
  // The field is exactly three bytes: a shorter type is filled up with zeros and a longer one is
  // cut, so "jpeg" goes out as "jpe", which the server does not treat as "jpg".
  std::memcpy(typeField, type.data(), type.size() < 3 ? type.size() : 3);
  std::int32_t code = 0;
  // Past a refused size both ends are in step; after any other failure they may not be,
  // and the connection ends.
  auto fail = [&connection] {
    closeConnection(connection);
    return -1;
  };
  // Command, type and size go out without waiting in between; the first answer is the server's
  // decision on the size.
  if (writeCommand(connection, kPut) != 0 || writeField(connection, typeField, 3, kPutTag) != 3 ||
      writePutCode(connection, size) != 0 || readCode(connection, kPutTag, &code) != 4)
    return fail();
  if (code == kRefused) return -1;
  // Ready is sent and must come back before the first data byte, so the server has its buffer
  // prepared by then.
  if (code != kAccepted || writePutCode(connection, kReady) != 0 ||
      readCode(connection, kPutTag, &code) != 4 || code != kReady)
    return fail();
  // Inside the session the data goes in records of up to 16 KiB: a record per 1024-byte
  // piece would cost a segment and a system call on each side per piece.
  for (int sent = 0; sent < size; sent += kDataRecordSize) {
    const int piece = size - sent < kDataRecordSize ? size - sent : kDataRecordSize;
    if (!sendBytes(connection, bytes + sent, static_cast<size_t>(piece))) return fail();
  }
  if (readCode(connection, kPutTag, &code) != 4) return fail();
  // This answer comes after the server has tried to store the file. An answer other than kReceived
  // gives -1 but leaves the connection open.
  return code == kReceived ? 0 : -1;
}

// The server echoes the code. A failure does not close the connection here, unlike a broken
// putFile.
int transferCommand::keepAlive(transferConnection& connection) {
  std::int32_t code = 0;
  if (writeCommand(connection, kKeepAlive) != 0 ||
      readCode(connection, kCommandTag, &code) != 4)
    return -1;
  return code == kKeepAlive ? 0 : -1;
}

int transferCommand::sendBye(transferConnection& connection) {
  // The write's result does not matter, since the connection is closed next either way.
  if (connection.isOpen()) writeCommand(connection, kBye);
  closeConnection(connection);
  return 0;
}

// --- server --------------------------------------------------------------------------------

int transferCommand::answerHello(transferConnection& connection) {
  if (!connection.isOpen() || writeCommand(connection, kHello) != 0) return -1;
  // The block goes out at full size even when logged out, because the client reads a fixed length;
  // it then holds zeros alone.
  std::vector<unsigned char> block(kIdentityBlockSize, 0);
  std::string id;
  if (loginId(&id)) {
    // Both branches leave a closing zero for sendHello to find: an id of up to 1023 bytes goes
    // whole, a longer one is cut to 1022.
    const size_t length = id.size() <= kIdentityBlockSize - 1 ? id.size() : kIdentityBlockSize - 2;
    std::memcpy(block.data(), id.data(), length);
  }
  return writeField(connection, block.data(), kIdentityBlockSize, kHelloTag) ==
                 kIdentityBlockSize
             ? 0
             : -1;
}

int transferCommand::receiveFile(transferConnection& connection, const std::string& peer) {
  if (!connection.isOpen()) return -1;
  unsigned char typeField[3];
  std::int32_t size = 0;
  // These reads mirror the writes in putFile: the type first, then the size.
  if (readField(connection, typeField, 3, kPutTag) != 3 || readCode(connection, kPutTag, &size) != 4)
    return -1;
  std::string type;
  if (std::memcmp(typeField, "jpg", 3) == 0) type = "jpg";
  else if (std::memcmp(typeField, "dcm", 3) == 0) type = "dcm";
  // Made before the decision because admit needs the folder to find the disk. A type other than
  // the two known ones stays empty and gets the general path.
  std::string path = makeReceivePath(type);
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  // The range test comes first, so a size outside it books nothing and is not used for the
  // allocation below.
  if (size < 1 || size > kMaxFileSize || !allowance_.admit(peer, size, folder)) {
    writePutCode(connection, kRefused);
    return -1;
  }
  std::vector<unsigned char> file(static_cast<size_t>(size));
  std::int32_t code = 0;
  if (writePutCode(connection, kAccepted) != 0 || readCode(connection, kPutTag, &code) != 4 ||
      code != kReady || writePutCode(connection, kReady) != 0)
    return -1;
  // Bytes a field read brought along come first; every read so far was bounded by its field.
  size_t count = connection.buffer.size() < file.size() ? connection.buffer.size() : file.size();
  std::memcpy(file.data(), connection.buffer.data(), count);
  // Bytes beyond this file stay in the buffer for the next field read.
  connection.buffer.erase(connection.buffer.begin(),
                          connection.buffer.begin() + static_cast<std::ptrdiff_t>(count));
  while (count < file.size()) {
    // Never asks for more than the file still lacks, so a command sent right behind it is not
    // swallowed.
    const size_t want =
        file.size() - count < kDataRecordSize ? file.size() - count : kDataRecordSize;
    const int got = receiveBytes(connection, file.data() + count, want);
    // The end of the stream, an error or an expired wait leaves count short, which is answered
    // with kShort. Each call has its own wait, so the timeout limits a pause and not the whole
    // transfer.
    if (got <= 0) break;
    count += static_cast<size_t>(got);
  }
  if (count != file.size() || storeReceivedFile(type, path, file.data(), size) != 0) {
    writePutCode(connection, kShort);
    return -1;
  }
  // The file is already stored, so if this answer is lost the client reports a failure although
  // the server keeps the file.
  return writePutCode(connection, kReceived);
}

// Returns without closing the connection, so the caller has to do that.
void transferCommand::serve(transferConnection& connection, const std::string& peer) {
  int failedReads = 0;
  bool greeted = false;
  while (connection.isOpen() && (connection.stop == nullptr || connection.stop->load() == 0)) {
    std::int32_t code = 0;
    const int read = readCode(connection, kCommandTag, &code);
    // A failed read (a short field, another tag, the stream's end) empties the buffer;
    // three in a row end the connection.
    if (read != 4) {
      connection.buffer.clear();
      if (++failedReads >= kMaxFailedCommandReads) return;
      continue;
    }
    failedReads = 0;
    switch (code) {
      case kPut:
        // Nothing is taken from a peer that has not been greeted by a logged-in device.
        if (!greeted) {
          log("transfer service: file before greeting refused");
          return;
        }
        // The result is not needed: after a refusal the next command follows, and if the stream is
        // out of step the next reads fail and are counted.
        receiveFile(connection, peer);
        break;
      case kHello: {
        std::string id;
        // answerHello also succeeds when logged out, so the login is checked separately. Once set,
        // greeted holds until serve returns.
        if (answerHello(connection) == 0 && loginId(&id)) greeted = true;
        break;
      }
      case kKeepAlive:
        if (writeCommand(connection, kKeepAlive) != 0) return;
        break;
      case kBye:
        return;
      // An unknown code is skipped, and like every whole command field it has already reset the
      // failure count.
      default:
        break;
    }
  }
}

// The name is a time stamp, so two files can be given the same path; storeReceivedFile settles
// that when it picks the final name.
std::string transferCommand::makeReceivePath(const std::string& type) {
  const std::string name = KyUI::getTimeStampString();
  if (type == "dcm") {
    makePrivateFolder(dataRoot() + "favorite/");
    return dataRoot() + "favorite/" + name + ".dcm";
  }
  const std::string writable = withSlash(ge::FileUtils::getInstance()->getWritablePath());
  if (type == "jpg") {
    makePrivateFolder(writable + "dr/tmp/capture/");
    return writable + "dr/tmp/capture/" + name + ".jpg";
  }
  // Made by the writer of the file, once it comes.
  return writable + "dr/tmp/trans/trans_" + name;
}

int transferCommand::storeReceivedFile(const std::string& type, std::string& path,
                                       const unsigned char* bytes, int size) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || bytes == nullptr || size < 0) return -1;
  const std::string folder = path.substr(0, slash + 1);
  makePrivateFolder(folder);
  // In the target's own folder, because link works only within one file system.
  const std::string temporary = folder + ".receiving-" + randomSuffix();
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Flushed before the file gets its final name, so that name does not appear ahead of the data.
  const bool written = writeAll(fd, bytes, static_cast<size_t>(size)) && fsync(fd) == 0;
  // close stands first in the test so that it also runs after a failed write.
  if (close(fd) != 0 || !written) {
    unlink(temporary.c_str());
    return -1;
  }
  // Two connections may receive in the same microsecond: a taken name gets a number.
  const size_t dot = path.rfind('.');
  // A dot in a folder name is not an extension: in "/a.b/trans_1" the last dot lies before the
  // last slash.
  const bool hasExtension = dot != std::string::npos && dot > slash;
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  const std::string extension = hasExtension ? path.substr(dot) : std::string();
  std::string target = path;
  bool moved = false;
  for (int n = 1; n < 1000 && !moved; ++n) {
    // link fails on a taken name where rename would replace the file. With "x.jpg" taken,
    // "x-1.jpg" is tried, then "x-2.jpg"; an error other than a taken name ends the search.
    if (link(temporary.c_str(), target.c_str()) == 0) moved = true;
    else if (errno == EEXIST) target = stem + "-" + std::to_string(n) + extension;
    else break;
  }
  // Removes the temporary name in both cases; after a successful link the data lives on under the
  // target name.
  unlink(temporary.c_str());
  if (!moved) return -1;
  path = target;

  // Posted once the file is complete under its final name, so a listener can open the path at
  // once. Other types are stored without a message.
  const int message = type == "jpg"   ? kImageReceivedMessage
                      : type == "dcm" ? kDicomReceivedMessage
                                      : 0;
  if (message != 0) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(path);
    data->setIntValue(kFromOtherDevice);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, message, data, nullptr,
                                                                false);
    data->release();
  }
  return 0;
}
