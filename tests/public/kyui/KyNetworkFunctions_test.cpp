#include "public/kyui/KyNetworkFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_probes{0};
std::atomic<bool> g_probeMayAnswer{false};
// Answers only once the test lets it, so the first, cached answer is known.
bool ipv6Probe() {
  ++g_probes;
  for (int i = 0; i < 5000 && !g_probeMayAnswer.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

}  // namespace

// One wired or wireless interface counts (the first of the system's order with an
// address), with every bridge; a second wired or wireless one does not.
TEST(KyNetwork, InterfacesThatCount) {
  struct Case {
    std::vector<KyUI::KyInterfaceAddress> table;
    const char* addresses;
    const char* masks;
  };
  const Case cases[] = {
      {{{"lo", "127.0.0.1", "255.0.0.0"},
        {"enp3s0", "192.168.1.10", "255.255.255.0"},
        {"docker0", "172.17.0.1", "255.255.0.0"},
        {"br-lan", "10.0.0.2", "255.255.255.0"},
        {"wlp2s0", "192.168.7.3", "255.255.252.0"},
        {"tun0", "10.8.0.1", "255.255.255.0"}},
       "192.168.1.10,10.0.0.2",
       "255.255.255.0,255.255.255.0"},
      // A wired port without an address leaves the wireless interface behind it.
      {{{"lo", "127.0.0.1", "255.0.0.0"}, {"eth0", "0.0.0.0", "0.0.0.0"},
        {"wlan0", "192.168.7.3", "255.255.252.0"}, {"eth1", "10.1.1.1", "255.255.255.0"}},
       "192.168.7.3",
       "255.255.252.0"},
      {{{"lo", "127.0.0.1", "255.0.0.0"}, {"eth0", "0.0.0.0", "0.0.0.0"}, {"tun0", "10.8.0.1", "255.0.0.0"}},
       "",
       ""},
      // Every address of the interface that counts and of the bridges, in the system's order.
      {{{"br0", "10.0.0.1", "255.255.255.0"}, {"wlan0", "192.168.7.3", "255.255.252.0"},
        {"eth0", "192.168.9.9", "255.255.255.0"}, {"wlan0", "192.168.8.3", "255.255.255.0"}},
       "10.0.0.1,192.168.7.3,192.168.8.3",
       "255.255.255.0,255.255.252.0,255.255.255.0"},
  };
  for (const Case& c : cases) {
    std::string addresses, masks;
    KyUI::selectInterfaceAddresses(c.table, addresses, masks);
    EXPECT_EQ(c.addresses, addresses);
    EXPECT_EQ(c.masks, masks);
  }
}

TEST(KyNetwork, SubnetLists) {
  std::vector<std::string> out = {"stale"};
  KyUI::subnetAddressesOf("192.168.1.10", "255.255.255.0", out);
  ASSERT_EQ(253u, out.size());
  EXPECT_EQ((std::vector<std::string>{"192.168.1.11", "192.168.1.9", "192.168.1.12", "192.168.1.8"}),
            std::vector<std::string>(out.begin(), out.begin() + 4));
  EXPECT_EQ("192.168.1.254", out.back());

  KyUI::subnetAddressesOf("192.168.1.1", "255.255.255.0", out);
  ASSERT_EQ(253u, out.size());
  EXPECT_EQ("192.168.1.2", out[0]);
  EXPECT_EQ("192.168.1.3", out[1]);
  EXPECT_EQ("192.168.1.254", out.back());

  // A 32-bit mask first stops everything; so does a mask shorter than 10 bits.
  KyUI::subnetAddressesOf("10.0.0.5,192.168.1.10", "255.255.255.255,255.255.255.0", out);
  EXPECT_TRUE(out.empty());
  KyUI::subnetAddressesOf("10.0.0.5", "255.0.0.0", out);
  EXPECT_TRUE(out.empty());
  // A small block: 10.0.0.4/30 around .5.
  KyUI::subnetAddressesOf("10.0.0.5", "255.255.255.252", out);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.6", "10.0.0.4", "10.0.0.7"}), out);
  // A pair that does not parse is skipped; pairs go up to the shorter list.
  KyUI::subnetAddressesOf("bad,10.0.0.5,10.9.9.9", "255.255.255.252,255.255.255.252", out);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.6", "10.0.0.4", "10.0.0.7"}), out);

  // Blocks up to /16 are listed whole, nearest first; wider masks are narrowed to the own
  // /16: a /10 lists 65,023 addresses, not four million.
  KyUI::subnetAddressesOf("172.16.5.7", "255.255.240.0", out);  // 172.16.0.0/20
  ASSERT_EQ(16u * 254 - 1, out.size());
  EXPECT_EQ("172.16.5.8", out[0]);
  EXPECT_EQ("172.16.5.6", out[1]);
  EXPECT_EQ("172.16.15.254", out.back());
  KyUI::subnetAddressesOf("10.64.3.7", "255.255.0.0", out);
  ASSERT_EQ(256u * 254 - 1, out.size());
  EXPECT_EQ("10.64.255.254", out.back());
  KyUI::subnetAddressesOf("10.64.3.7", "255.192.0.0", out);
  ASSERT_EQ(256u * 254 - 1, out.size());
  EXPECT_EQ("10.64.3.8", out[0]);
  EXPECT_EQ("10.64.3.6", out[1]);
  for (const std::string& a : out) ASSERT_EQ(0u, a.rfind("10.64.", 0)) << a;
}

TEST(KyNetwork, DeviceName) {
  std::string login;
  if (std::FILE* p = popen("id -un", "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, p) != nullptr) login = line;
    pclose(p);
  }
  while (!login.empty() && (login.back() == '\n' || login.back() == '\r')) login.pop_back();
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(login + " Mac", KyUI::getDeviceName());
  KyUI::TEST_setDeviceName("Ann's {Mac}: [ward \"3\"], bed 2");
  EXPECT_EQ("Ann's Mac ward 3_ bed 2", KyUI::getDeviceName());
  KyUI::TEST_setDeviceName("");
  EXPECT_EQ(login + " Mac", KyUI::getDeviceName());
}

// One probe per 60 seconds, run on its own thread; the first answer is the cached false.
TEST(KyNetwork, IPv6ProbeCache) {
  KyUI::TEST_setIPv6Probe(ipv6Probe);
  EXPECT_FALSE(KyUI::isIPv6Network());
  g_probeMayAnswer = true;
  for (int i = 0; i < 2000 && !KyUI::isIPv6Network(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(KyUI::isIPv6Network());
  EXPECT_EQ(1, g_probes.load());
  std::string name, addresses, masks;
  KyUI::getNetworkInterface(name, addresses, masks, true);
  EXPECT_EQ("local", name);
  EXPECT_EQ("127.0.0.1", addresses);
  EXPECT_EQ("255.255.255.0", masks);
  std::vector<std::string> subnet;
  KyUI::listSubnetAddresses(subnet);
  EXPECT_EQ(253u, subnet.size());  // 127.0.0.1/24 of the fixed answer
  EXPECT_EQ(1, g_probes.load());
}

// The probe resolves through the system's resolver; "localhost" comes from /etc/hosts, so
// nothing leaves the machine. Its answer is whether that file gives it an IPv6 address.
TEST(KyNetwork, ProbeResolvesLocalhost) {
  KyUI::setIPv6ProbeHost("localhost");
  std::string hosts;
  std::FILE* f = std::fopen("/etc/hosts", "r");
  if (f == nullptr) GTEST_SKIP() << "no /etc/hosts";
  char line[512];
  bool v6 = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string l = line;
    if (l.find("::1") == 0 && l.find("localhost") != std::string::npos) v6 = true;
  }
  std::fclose(f);
  EXPECT_EQ(v6, KyUI::probeIPv6Network());
}
