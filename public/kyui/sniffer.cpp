/*
 * Finds the same user's other devices on the local IPv4 subnets by UDP. A worker thread sends an
 * authenticated "hello" to the subnet addresses in each round, then listens until the interval
 * ends and answers a first hello from each source. Received datagrams go through onReceive, which
 * checks account, HMAC, clock and sender address before it stores the device's address and posts a
 * notification. Both sides must share the device key and the login id, which are read from the
 * local settings. start and stop control the thread under one mutex, and a second mutex guards the
 * single instance.
 */
#include "public/kyui/sniffer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "engine/base/Base64.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace KyUI {
namespace {

// Applies in both directions: a timestamp 600 seconds old or ahead still passes, 601 does not.
constexpr long long kMaxClockDifference = 600;  // seconds
constexpr const char* kDeviceKind = "5";
constexpr const char* kTransferPort = "4421";
constexpr size_t kMaxDatagram = 2048;
constexpr const char* kApplicationIdSetting = "app_discovery_id";

sniffer* s_sniffer = nullptr;
// Guards creation and deletion of the instance only; a pointer obtained earlier is invalid after
// destroyInstance.
std::mutex s_snifferMutex;

struct Subnet {
  uint32_t address;  // host order
  uint32_t mask;
};

// Addresses are kept in host order so that masks and host parts can be computed with plain integer
// operations. On failure *address is left as it was.
bool parseIPv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

// The receivers' listen address (host order), 0 for every interface.
uint32_t boundAddress() {
  uint32_t address = 0;
  // A setting that does not parse as an IPv4 address counts as no binding.
  return parseIPv4(UILocalConfig::getStringForKey(sniffer::kBindAddressSetting, "", false), &address)
             ? address
             : 0;
}

// The subnets of this device's addresses; only the bound address's when one is set.
std::vector<Subnet> ownSubnets() {
  const uint32_t bound = boundAddress();
  std::string name, addresses, masks;
  getNetworkInterface(name, addresses, masks, false);
  std::vector<std::string> a, m;
  splitString(addresses, ",", a);
  splitString(masks, ",", m);
  std::vector<Subnet> subnets;
  // The two lists are parallel, address i going with mask i; entries beyond the shorter list are
  // dropped.
  for (size_t i = 0; i < a.size() && i < m.size(); ++i) {
    Subnet s{};
    if (parseIPv4(a[i], &s.address) && parseIPv4(m[i], &s.mask) && s.address != 0x7f000001 &&
        (bound == 0 || s.address == bound))
      subnets.push_back(s);
  }
  return subnets;
}

std::string dottedAddress(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The text the signature covers: every member but the signature, in a fixed order.
std::string signedText(const sniffer::Announcement& a) {
  std::string text;
  for (const std::string* field : {&a.ip, &a.port, &a.name, &a.device, &a.appid, &a.uid, &a.kind}) {
    // The length prefix fixes where each field ends. Without it "ab","c" and "a","bc" would give
    // the same text; with it they give "2:ab1:c" and "1:a2:bc". Sender and receiver must build
    // identical text, so changing the order or the fields breaks matching with devices that keep
    // the old form.
    text += std::to_string(field->size());
    text += ':';
    text += *field;
  }
  return text + std::to_string(a.time);
}

std::string hexOf(const unsigned char* bytes, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

// SHA-256 gives 32 bytes, hence 64 hex digits. Empty means the calculation failed, and onReceive
// must not treat that as a value to match.
std::string hmacHex(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
           &length) == nullptr)
    return std::string();
  return hexOf(digest, length);
}

// The members other devices are shown by, in this order.
std::string shownJson(const sniffer::Announcement& a) {
  std::string json;
  UIJson::setJsonValue(json, "ip", a.ip, true);
  UIJson::setJsonValue(json, "port", a.port, true);
  UIJson::setJsonValue(json, "name", a.name, true);
  UIJson::setJsonValue(json, "device", a.device, true);
  UIJson::setJsonValue(json, "appid", a.appid, true);
  return json;
}

long long secondsNow() { return static_cast<long long>(std::time(nullptr)); }

bool loggedIn(std::string* loginId) {
  if (UILocalConfig::getStringForKey("app_logined", "0", true) != "1") return false;
  *loginId = UILocalConfig::getStringForKey("app_login_id", "0", true);
  // "0" is also the default for an absent setting, so it means no login.
  return !loginId->empty() && *loginId != "0";
}

std::string deviceKey() {
  return UILocalConfig::getStringForKey(sniffer::kDeviceKeySetting, "", false);
}

// The device's own id among the user's devices, made once.
std::string applicationId() {
  std::string id = UILocalConfig::getStringForKey(kApplicationIdSetting, "", true);
  if (!id.empty()) return id;
  unsigned char bytes[8];
  // Nothing is stored on failure, so the next call tries again; a success stores 16 hex digits
  // that later calls return.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  id = hexOf(bytes, sizeof bytes);
  UILocalConfig::setStringForKey(kApplicationIdSetting, id, true);
  return id;
}

// What this device announces, read once per round; false when it may not announce.
struct Identity {
  std::string key, loginId, name, appid;
  std::vector<Subnet> subnets;
};

// Read anew in each round, so a login, key or network change takes effect without restarting the
// thread. With no usable subnet there is no address to announce, and the round only listens.
bool readIdentity(Identity* me) {
  me->key = deviceKey();
  if (me->key.empty() || !loggedIn(&me->loginId)) return false;
  me->name = getDeviceName();
  me->appid = applicationId();
  me->subnets = ownSubnets();
  return !me->subnets.empty();
}

void announceTo(int socket, unsigned short port, const Identity& me, const std::string& target,
                const std::string& kind) {
  uint32_t to = 0;
  if (!parseIPv4(target, &to)) return;
  // Our address on the target's subnet is the one the target sees.
  sniffer::Announcement a;
  // With a 24-bit mask, hosts 5 and 20 of one network agree in the upper 24 bits and match. If
  // several subnets match, the last one wins; if none does, nothing is sent, since the receiver
  // demands that the announced address equal the sender's.
  for (const Subnet& s : me.subnets)
    if ((to & s.mask) == (s.address & s.mask)) a.ip = dottedAddress(s.address);
  if (a.ip.empty()) return;
  a.port = kTransferPort;
  a.name = me.name;
  a.device = kDeviceKind;
  a.appid = me.appid;
  a.uid = me.loginId;
  a.kind = kind;
  a.time = secondsNow();
  const std::string datagram = sniffer::encodeAnnouncement(a, me.key);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(to);
  // UDP does not guarantee delivery, so the datagram goes out twice. A receiver may handle both
  // copies; the answered set in run keeps the second from causing another answer.
  for (int copy = 0; copy < 2; ++copy)
    sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
}

}  // namespace

sniffer* sniffer::getInstance() {
  std::lock_guard<std::mutex> lock(s_snifferMutex);
  if (s_sniffer == nullptr) s_sniffer = new sniffer();
  return s_sniffer;
}

void sniffer::destroyInstance() {
  std::lock_guard<std::mutex> lock(s_snifferMutex);
  // The destructor joins the worker while the lock is held, so getInstance blocks until the thread
  // has ended.
  delete s_sniffer;
  s_sniffer = nullptr;
}

sniffer::~sniffer() { stop(); }

// Call before start(), because the worker reads both values while it runs.
void sniffer::TEST_setSchedule(int rounds, int intervalMs) {
  rounds_ = rounds;
  intervalMs_ = intervalMs;
}

void sniffer::start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (running_ || isIPv6Network()) return;
  // A thread that has ended still counts as joinable, and assigning a new one over it would
  // terminate the program.
  if (thread_.joinable()) thread_.join();  // a finished run
  // Both flags are set before the thread exists: a second start() then sees a run in progress, and
  // the worker does not see a stop request left from the last run.
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void sniffer::stop() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  stopping_ = true;
  // Waits for the worker, so this must not be called on the worker thread itself, which can't join
  // itself. run() does not take threadMutex_, so holding it here does not block the worker's exit.
  if (thread_.joinable()) thread_.join();
}

std::string sniffer::encodeAnnouncement(const Announcement& a, const std::string& key) {
  std::string json = shownJson(a);
  UIJson::setJsonValue(json, "uid", a.uid, true);
  UIJson::setJsonValue(json, "kind", a.kind, true);
  UIJson::setJsonValue(json, "ts", std::to_string(a.time), true);
  // The HMAC covers the field values, not the JSON text, so the receiver can recompute it from the
  // decoded members whatever their order or escaping.
  UIJson::setJsonValue(json, "mac", hmacHex(key, signedText(a)), true);
  return ge::textEncodeToString(json);
}

// Checks the form only; account, HMAC, time and address are left to onReceive. On false, *a and
// *mac may be partly filled.
bool sniffer::decodeAnnouncement(const std::string& datagram, Announcement* a, std::string* mac) {
  if (datagram.empty() || datagram.size() > kMaxDatagram) return false;
  const std::string json = ge::textDecodeToString(datagram);
  // A marker default tells an absent member from an empty one: an empty name is accepted, a
  // datagram without "name" is refused.
  const std::string missing("\x01", 1);
  std::string* fields[] = {&a->ip,    &a->port, &a->name, &a->device,
                           &a->appid, &a->uid,  &a->kind, mac};
  // Runs parallel to fields above; the two arrays and the count 8 must change together.
  const char* keys[] = {"ip", "port", "name", "device", "appid", "uid", "kind", "mac"};
  for (size_t i = 0; i < 8; ++i) {
    *fields[i] = UIJson::getJsonString(json, keys[i], missing);
    if (*fields[i] == missing) return false;
  }
  const std::string ts = UIJson::getJsonString(json, "ts", "");
  // Twelve digits fit easily in a long long, so the conversion below can't overflow.
  if (ts.empty() || !isNumberString(ts) || ts.size() > 12) return false;
  a->time = std::atoll(ts.c_str());
  return true;
}

bool sniffer::onReceive(const std::string& datagram, const std::string& sourceAddress) {
  Announcement a;
  std::string mac;
  if (!decodeAnnouncement(datagram, &a, &mac)) return false;
  std::string loginId;
  const std::string key = deviceKey();
  // Comes before the HMAC step, so another account's datagrams are dropped silently and the
  // mismatch notice below concerns only the same login id.
  if (key.empty() || !loggedIn(&loginId) || a.uid != loginId) return false;
  const std::string expected = hmacHex(key, signedText(a));
  if (expected.empty() || mac.size() != expected.size() ||
      CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0) {
    // Same account but a different device key: listeners are told the address, provided it is the
    // one the datagram came from.
    if (!expected.empty() && a.ip == sourceAddress)
      KyNotificationCenter::getInstance()->postStringNotification(nullptr, kOtherCodeMessage,
                                                                  a.ip, nullptr, false);
    return false;
  }
  const long long age = secondsNow() - a.time;
  if (age > kMaxClockDifference || age < -kMaxClockDifference) return false;
  // The claimed address must be the real sender, a neighbour on one of our subnets.
  uint32_t sender = 0;
  if (a.ip != sourceAddress || !parseIPv4(a.ip, &sender)) return false;
  bool neighbour = false;
  for (const Subnet& s : ownSubnets()) {
    // Drops this device's own announcements.
    if (s.address == sender) return false;
    const uint32_t host = sender & ~s.mask;
    // Under a 24-bit mask the host part is the last byte: 0 names the network and 255 is
    // broadcast, so 1 to 254 pass. A 32-bit mask leaves only host 0 and thus no neighbours.
    if ((sender & s.mask) == (s.address & s.mask) && host != 0 && host != ~s.mask) neighbour = true;
  }
  if (!neighbour) return false;

  // Holds one address, so a device found later replaces the earlier one.
  UILocalConfig::setStringForKey(kRemoteDeviceSetting, a.ip, true);
  KyNotificationCenter::getInstance()->postStringNotification(nullptr, kDeviceFoundMessage,
                                                              shownJson(a), nullptr, false);
  return true;
}

// Zero selects the default port. The worker copies the value once before binding, so a change
// during a run applies to the next one.
void sniffer::setPort(unsigned short port) { port_ = port == 0 ? kPort : port; }

void sniffer::run() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const unsigned short port = port_;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(boundAddress());  // 0: INADDR_ANY
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // Lives outside the round loop, so a source is answered once per run, not once per round.
      std::set<std::string> answered;
      for (int round = 0; round < rounds_ && !stopping_; ++round) {
        Identity me;
        const bool announcing = readIdentity(&me);
        std::vector<std::string> targets;
        if (announcing) listSubnetAddresses(targets);
        for (const std::string& target : targets) announceTo(fd, port, me, target, "hello");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs_);
        while (!stopping_ && std::chrono::steady_clock::now() < end) {
          pollfd p{fd, POLLIN, 0};
          // The 50 ms limit lets the loop notice stopping_ and the end of the interval when no
          // datagrams arrive.
          if (poll(&p, 1, 50) <= 0) continue;
          // One byte more than the limit: an oversized datagram is cut to 2,049 bytes, which
          // decodeAnnouncement still recognises as too long.
          char buffer[kMaxDatagram + 1];
          sockaddr_in from{};
          socklen_t fromLength = sizeof from;
          const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
          if (n <= 0 || fromLength != sizeof from) continue;
          const std::string datagram(buffer, static_cast<size_t>(n));
          const std::string source = dottedAddress(ntohl(from.sin_addr.s_addr));
          if (!onReceive(datagram, source)) continue;
          Announcement a;
          std::string mac;
          // Only "hello" gets a reply; answering an "answer" would make two devices reply to each
          // other. The datagram is decoded again because onReceive returns just a verdict.
          if (announcing && decodeAnnouncement(datagram, &a, &mac) && a.kind == "hello" &&
              answered.insert(source).second)
            announceTo(fd, port, me, source, "answer");
        }
      }
    }
    close(fd);
  }
  // Reached after a failed socket or bind as well, so a later start() can try again.
  running_ = false;
}

}  // namespace KyUI
