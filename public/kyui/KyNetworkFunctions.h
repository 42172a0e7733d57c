#pragma once
#include <string>
#include <vector>

// How this computer is reachable on the local network. Nothing here sends a packet: the
// subnet list is computed from the interface table only. getNetworkInterface and
// listSubnetAddresses keep no state (any thread); the IPv6 probe cache is atomic.
namespace KyUI {

/// One IPv4 address of the interface table.
struct KyInterfaceAddress {
  std::string interfaceName;  ///< "eth0", "enp3s0", "wlan0", "br0", ...
  std::string address;        ///< dotted decimal
  std::string netmask;        ///< dotted decimal
};

/// The device name shown to the user's other devices: the login name of the current user
/// followed by " Mac" (only " Mac" when the user database has no entry); quotes, colons,
/// braces and square brackets removed, commas made "_".
std::string getDeviceName();
/// Replaces the login-name form ("" returns to it), so that peers of one user in one test
/// are told apart. Tests only; any thread.
void TEST_setDeviceName(const std::string& name);

/// Device name, and the addresses and masks ("," separated, same order) of one wired or
/// wireless interface (Linux names eth*, en*, wl*: the first in the system's order that has
/// an IPv4 address) and of every bridge (br*); loopback and 0.0.0.0 are left out. This platform has no cellular
/// interfaces, so includeCellular changes nothing. On an IPv6 network: "local",
/// "127.0.0.1", "255.255.255.0".
void getNetworkInterface(std::string& deviceName, std::string& addresses, std::string& netmasks,
                         bool includeCellular);
/// The address and mask texts of the interfaces that count, from a given table of IPv4
/// entries in the system's order.
void selectInterfaceAddresses(const std::vector<KyInterfaceAddress>& table, std::string& addresses,
                              std::string& netmasks);

/// The other addresses of this computer's subnets, nearest first, without its own.
void listSubnetAddresses(std::vector<std::string>& out);
/// The same as listSubnetAddresses.
inline void getSubnetAddresses(std::vector<std::string>& out) { listSubnetAddresses(out); }
/// The same from address and mask texts. A mask of 32 bits, or one shorter than 10 bits,
/// stops the listing; masks wider than /16 are narrowed to the /16 block around the own
/// address, so one interface gives at most 65,023 addresses (every round of the discovery
/// sends to each, and the data service lists them on the main thread).
void subnetAddressesOf(const std::string& addresses, const std::string& netmasks,
                       std::vector<std::string>& out);

/// The cached answer of the IPv6 probe, refreshed on a detached thread at most once every
/// 60 seconds; returns at once (the first call of the process returns false).
bool isIPv6Network();
/// Resolves the probe host (every address family); true when an IPv6 address comes back.
/// Blocks for the name resolution.
bool probeIPv6Network();
/// The host that probeIPv6Network resolves (a setting).
void setIPv6ProbeHost(const std::string& host);
/// The probe run by isIPv6Network's thread (null: probeIPv6Network). For tests.
using IPv6Probe = bool (*)();
void TEST_setIPv6Probe(IPv6Probe probe);

}  // namespace KyUI
