/*
 * Works out the device name, the IPv4 addresses and masks that count, and the neighbouring
 * addresses of their subnets. listSubnetAddresses feeds the comma-separated lists of
 * getNetworkInterface into subnetAddressesOf, which pairs them by position, so both lists must
 * grow together. isIPv6Network decides first whether the interface table is read at all; it
 * answers from a cache that a detached thread renews. The name override and the probe host share
 * s_settingsMutex, while the probe state is atomic.
 */
#include "public/kyui/KyNetworkFunctions.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTimeFunctions.h"

namespace KyUI {
namespace {

constexpr uint64_t kProbeInterval = 60000000;  // microseconds
constexpr int kMaxHostBits = 16;               // at most one /16 block per interface

std::mutex s_settingsMutex;
std::string s_deviceName;                        // guarded by s_settingsMutex
std::string s_probeHost = "www.debian.org";      // guarded by s_settingsMutex
std::atomic<IPv6Probe> s_probe{nullptr};

std::atomic<uint64_t> s_lastProbeStart{0};
std::atomic<bool> s_probeRunning{false};
std::atomic<bool> s_ipv6{false};

// compare clips the range to the end of s, so a name shorter than the prefix simply differs: "e"
// does not match "eth".
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Linux names of wired and wireless interfaces. One of them counts: the first in the
// system's order with an address (a wired port left unplugged leaves the wireless one).
bool wiredOrWireless(const std::string& name) {
  return startsWith(name, "eth") || startsWith(name, "en") || startsWith(name, "wl");
}

bool bridge(const std::string& name) { return startsWith(name, "br"); }

// For example, Ann: "a,b" becomes Ann a_b.
std::string cleanName(std::string name) {
  std::string out;
  for (char c : name) {
    if (c == '"' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']') continue;
    out += c == ',' ? '_' : c;
  }
  return out;
}

std::string dotted(uint32_t hostOrder) {
  struct in_addr a;
  a.s_addr = htonl(hostOrder);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? text : "";
}

bool parseIPv4(const std::string& text, uint32_t* hostOrder) {
  struct in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *hostOrder = ntohl(a.s_addr);
  return true;
}

void append(std::string& list, const std::string& item) {
  if (!list.empty()) list += ",";
  list += item;
}

}  // namespace

std::string getDeviceName() {
  {
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    if (!s_deviceName.empty()) return cleanName(s_deviceName);
  }
  std::string login;
  struct passwd entry;
  struct passwd* found = nullptr;
  // The strings of entry live in this buffer, so the name is copied into login before the buffer
  // goes away.
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr)
    login = found->pw_name;
  return cleanName(login + " Mac");
}

void TEST_setDeviceName(const std::string& name) {
  std::lock_guard<std::mutex> lock(s_settingsMutex);
  s_deviceName = name;
}

void selectInterfaceAddresses(const std::vector<KyInterfaceAddress>& table, std::string& addresses,
                              std::string& netmasks) {
  const auto usable = [](const KyInterfaceAddress& e) {
    return !e.address.empty() && !e.netmask.empty() && e.address != "127.0.0.1" &&
           e.address != "0.0.0.0";
  };
  // The first pass picks one interface name, the second collects. Every usable address of that
  // interface is taken, not just the one that selected it, and bridges are added in table order.
  // The output strings are appended to, so the caller clears them beforehand.
  std::string first;
  for (const KyInterfaceAddress& e : table) {
    if (usable(e) && wiredOrWireless(e.interfaceName)) {
      first = e.interfaceName;
      break;
    }
  }
  for (const KyInterfaceAddress& e : table) {
    if (!usable(e)) continue;
    if (e.interfaceName != first && !bridge(e.interfaceName)) continue;
    append(addresses, e.address);
    append(netmasks, e.netmask);
  }
}

void getNetworkInterface(std::string& deviceName, std::string& addresses, std::string& netmasks,
                         bool) {
  if (isIPv6Network()) {
    deviceName = "local";
    addresses = "127.0.0.1";
    netmasks = "255.255.255.0";
    return;
  }
  addresses.clear();
  netmasks.clear();
  deviceName = getDeviceName();
  struct ifaddrs* list = nullptr;
  // On failure the device name is already set and both lists stay empty, which later gives an
  // empty subnet list.
  if (getifaddrs(&list) != 0) return;
  std::vector<KyInterfaceAddress> table;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface may have no address at all, so the pointers are tested before the family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET)
      continue;
    char addr[INET_ADDRSTRLEN];
    char mask[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, addr,
                  sizeof addr) == nullptr ||
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, mask,
                  sizeof mask) == nullptr)
      continue;
    table.push_back({i->ifa_name != nullptr ? i->ifa_name : "", addr, mask});
  }
  freeifaddrs(list);
  selectInterfaceAddresses(table, addresses, netmasks);
}

void subnetAddressesOf(const std::string& addresses, const std::string& netmasks,
                       std::vector<std::string>& out) {
  out.clear();
  if (addresses.empty() || netmasks.empty()) return;
  std::vector<std::string> addrs, masks;
  splitString(addresses, ",", addrs);
  splitString(netmasks, ",", masks);
  const size_t pairs = std::min(addrs.size(), masks.size());
  for (size_t i = 0; i < pairs; ++i) {
    uint32_t own, mask;
    // A pair that does not parse skips only itself, whereas the mask checks below end the listing
    // and keep what earlier pairs added.
    if (!parseIPv4(addrs[i], &own) || !parseIPv4(masks[i], &mask)) continue;
    if ((mask & 1u) != 0) return;  // a 32-bit mask
    int hostBits = 0;
    for (int b = 1; b <= 22 && hostBits == 0; ++b)
      if ((mask & (1u << b)) != 0) hostBits = b;
    if (hostBits == 0) return;  // shorter than 10 bits
    if (hostBits > kMaxHostBits) {
      hostBits = kMaxHostBits;
      mask = ~((1u << kMaxHostBits) - 1u);
    }
    uint32_t first = own & mask;
    if ((first & 0xffu) == 0) ++first;
    uint32_t last = first | ((1u << hostBits) - 1u);
    if ((last & 0xffu) == 0xffu) --last;
    // Steps from the own address to each end, counting itself. In the same example below is 10 and
    // above is 245, so k runs from 1 to 244 and reaches .254. An own address outside first to last
    // counts 0 on that side.
    const uint32_t below = own >= first ? own - first + 1 : 0;
    const uint32_t above = last >= own ? last - own + 1 : 0;
    const uint32_t span = below > above ? below : above;
    if (span < 2) continue;
    for (uint32_t k = 1; k < span; ++k) {
      const uint64_t candidates[2] = {static_cast<uint64_t>(own) + k,
                                      static_cast<uint64_t>(own) - k};
      for (int c = 0; c < 2; ++c) {
        // Without this test the 64-bit subtraction would wrap around.
        if (c == 1 && k > own) continue;
        const uint64_t v = candidates[c];
        if (v < first || v > last) continue;
        const uint32_t low = static_cast<uint32_t>(v) & 0xffu;
        if (low == 0 || low == 0xff) continue;
        out.push_back(dotted(static_cast<uint32_t>(v)));
      }
    }
  }
}

void listSubnetAddresses(std::vector<std::string>& out) {
  out.clear();
  std::string name, addresses, netmasks;
  getNetworkInterface(name, addresses, netmasks, false);
  subnetAddressesOf(addresses, netmasks, out);
}

bool probeIPv6Network() {
  std::string host;
  {
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    // The host is copied so that the lock is not held during the blocking name resolution.
    host = s_probeHost;
  }
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, nullptr, &result) != 0) return false;
  bool v6 = false;
  for (struct addrinfo* a = result; a != nullptr && !v6; a = a->ai_next) v6 = a->ai_family == AF_INET6;
  freeaddrinfo(result);
  return v6;
}

void setIPv6ProbeHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(s_settingsMutex);
  s_probeHost = host;
}

void TEST_setIPv6Probe(IPv6Probe probe) { s_probe = probe; }

bool isIPv6Network() {
  const uint64_t now = getCurrentMicroseconds();
  // s_probeRunning covers a resolution that takes longer than the interval: the old answer is
  // served until it ends.
  if (now - s_lastProbeStart.load() < kProbeInterval || s_probeRunning) return s_ipv6;
  // Stored before the thread starts, because s_probeRunning is set only once the thread runs;
  // calls in between see a fresh start time.
  s_lastProbeStart = now;
  std::thread([] {
    s_probeRunning = true;
    const uint64_t started = getCurrentMicroseconds();
    const IPv6Probe probe = s_probe.load();
    s_ipv6 = probe != nullptr ? probe() : probeIPv6Network();
    s_lastProbeStart = started;
    // Cleared last, after the answer and the start time are stored.
    s_probeRunning = false;
  }).detach();
  return s_ipv6;
}

}  // namespace KyUI
