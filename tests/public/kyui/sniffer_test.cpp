/*
 * Tests the announcements by which devices of one user find each other over UDP, first as plain
 * encoded text and then between running programs. The datagram tests encode, decode and compare
 * signatures in this process. The peer tests build two network namespaces joined by a virtual
 * cable, run a helper program in each and judge it by the lines it prints: FOUND with the JSON of
 * a device, REMOTE with the remembered address and BOUND with the listening address. Each helper
 * run blocks, so one side runs in a second thread, which must be joined before its result is read.
 */
#include "public/kyui/sniffer.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/base/Base64.h"
#include "public/kyui/UIJson.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using KyUI::sniffer;

// Fills the members with distinct values. The quotes in the name make the round trip depend on
// correct JSON escaping.
sniffer::Announcement sample() {
  sniffer::Announcement a;
  a.ip = "10.212.7.2";
  a.port = "4421";
  a.name = "Reading \"room\" 2";
  a.device = "5";
  a.appid = "0f1e2d3c4b5a6978";
  a.uid = "user@example.org";
  a.kind = "hello";
  a.time = 1765850000;
  return a;
}

TEST(SnifferDatagram, RoundTripsInTheTextEncoding) {
  const std::string datagram = sniffer::encodeAnnouncement(sample(), "pairing code");
  // The fill character is allowed beside the alphabet; anything else in the datagram fails the
  // test.
  for (char c : datagram)
    ASSERT_NE(std::string::npos,
              (std::string(ge::kTextEncodingAlphabet) + ge::kTextEncodingFill).find(c))
        << datagram;
  sniffer::Announcement back;
  std::string mac;
  // Decoding is given no pairing code, so it cannot judge the signature itself; it hands it back
  // in mac for the caller to compare.
  ASSERT_TRUE(sniffer::decodeAnnouncement(datagram, &back, &mac));
  EXPECT_EQ(sample().name, back.name);
  EXPECT_EQ(sample().uid, back.uid);
  EXPECT_EQ(sample().time, back.time);
  EXPECT_EQ(64u, mac.size());
  // The signature depends on the key and on every member.
  const std::string json = ge::textDecodeToString(datagram);
  // The same announcement under another pairing code must carry another signature.
  EXPECT_NE(KyUI::UIJson::getJsonString(json, "mac"),
            KyUI::UIJson::getJsonString(
                ge::textDecodeToString(sniffer::encodeAnnouncement(sample(), "other code")), "mac"));
  // Now the code stays the same and one digit of the address changes, which must change the
  // signature too.
  sniffer::Announcement moved = sample();
  moved.ip = "10.212.7.1";
  EXPECT_NE(mac, KyUI::UIJson::getJsonString(
                     ge::textDecodeToString(sniffer::encodeAnnouncement(moved, "pairing code")),
                     "mac"));
}

TEST(SnifferDatagram, RejectsWhatIsNotAnAnnouncement) {
  sniffer::Announcement a;
  std::string mac;
  std::string noTime;
  // Valid JSON with an address and nothing else, built by the JSON helper; the literal among the
  // cases has the same shape. Both are correctly encoded, so they must be refused for the members
  // they lack.
  KyUI::UIJson::setJsonValue(noTime, "ip", "1.2.3.4", true);
  const std::vector<std::string> cases = {
      "",
      "plain text",
      ge::textEncodeToString(std::string("{\"ip\":\"1.2.3.4\"}")),
      ge::textEncodeToString(noTime),
      std::string(5000, 'A'),
  };
  for (const std::string& datagram : cases)
    EXPECT_FALSE(sniffer::decodeAnnouncement(datagram, &a, &mac)) << datagram;
}

// Two hosts on a veth pair, each in a network namespace of the test: 10.212.7.1/29 and
// 10.212.7.2/29 on "eth0". Nothing reaches any other interface.
class SnifferPeer : public ::testing::Test {
 protected:
  // Builds the two hosts step by step. The process id in the names keeps test processes running at
  // the same time apart, and keeps the link names within the 15 characters that Linux allows.
  void SetUp() override {
    const std::string id = std::to_string(getpid());
    nsA_ = "zxsnA" + id;
    nsB_ = "zxsnB" + id;
    // The first command doubles as the test for permission. When it fails nothing has been made,
    // and created_ stays false for TearDown.
    if (!ip({"netns", "add", nsA_})) GTEST_SKIP() << "ip netns is not permitted here";
    // Set before the remaining steps, so that a failure in any of them still has the namespaces
    // removed.
    created_ = true;
    ASSERT_TRUE(ip({"netns", "add", nsB_}));
    const std::string va = "zxa" + id, vb = "zxb" + id;
    // What goes in at one end of a veth pair comes out at the other, so moving the ends into
    // different namespaces connects just these two.
    ASSERT_TRUE(ip({"link", "add", va, "type", "veth", "peer", "name", vb}));
    ASSERT_TRUE(ip({"link", "set", va, "netns", nsA_}));
    ASSERT_TRUE(ip({"link", "set", vb, "netns", nsB_}));
    for (const auto& [ns, dev, address] : {std::tuple{nsA_, va, kA}, std::tuple{nsB_, vb, kB}}) {
      ASSERT_TRUE(ip({"-n", ns, "link", "set", dev, "name", "eth0"}));
      ASSERT_TRUE(ip({"-n", ns, "addr", "add", std::string(address) + "/29", "dev", "eth0"}));
      ASSERT_TRUE(ip({"-n", ns, "link", "set", "eth0", "up"}));
      ASSERT_TRUE(ip({"-n", ns, "link", "set", "lo", "up"}));
    }
  }
  // Also runs after a skipped or half-finished SetUp. Results are ignored, since the second
  // namespace may not exist.
  void TearDown() override {
    if (!created_) return;
    ip({"netns", "del", nsA_});  // takes its veth end, and so the pair, with it
    ip({"netns", "del", nsB_});
  }
  // Whether a UDP socket of the namespace is bound to the port (its /proc/net/udp).
  static bool udpBound(const std::string& ns, unsigned short port) {
    char local[16];
    // The table writes ports as four upper-case hex digits: 12389 becomes ":3065 ". The colon and
    // the space pin the match to a whole port, six characters in all.
    std::snprintf(local, sizeof local, ":%04X ", port);
    const std::string table = zxtest::run({"ip", "netns", "exec", ns, "cat", "/proc/net/udp"}, 20).output;
    // Starting at the first line break skips the heading row. After the last one no ": " follows,
    // and the check on colon ends that pass without a match.
    for (size_t at = table.find('\n'); at != std::string::npos; at = table.find('\n', at + 1)) {
      // "  sl  local_address rem_address ...": the local address is the second field.
      const size_t colon = table.find(": ", at);
      // The address is eight hex digits, so in "12: 00000000:3065 " the port part begins eight
      // characters after the start of the field.
      const size_t address = table.find_first_not_of(' ', colon + 1);
      if (colon != std::string::npos && address != std::string::npos &&
          table.compare(address + 8, 6, local) == 0)
        return true;
    }
    return false;
  }
  static bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zxtest::run(argv, 20).exitCode == 0;
  }
  // Builds the command line that runs the helper program inside the namespace, where it sees that
  // host's interfaces alone.
  std::vector<std::string> peer(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns, zxtest::binaryPath(ZX_SNIFFER_PEER)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // The lines of the output that start with the prefix, without it.
  static std::vector<std::string> lines(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      // The last line may lack a line break.
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      // A line with nothing after its prefix gives an empty string, not a missing entry; the test
      // of unpaired devices relies on this.
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
      start = end + 1;
    }
    return found;
  }

  static constexpr const char* kA = "10.212.7.1";
  static constexpr const char* kB = "10.212.7.2";
  std::string nsA_, nsB_;
  bool created_ = false;
  // One home folder per device, so that the two programs share no stored state.
  zxtest::TempDir homeA_, homeB_;
};

TEST_F(SnifferPeer, TwoDevicesOfOneUserFindEachOther) {
  zxtest::RunResult a, b;
  std::thread other([&] {
    // The arguments are the mode, home folder, user, pairing code, device name and seconds to run.
    // A port and a bind address may follow.
    b = zxtest::run(peer(nsB_, {"meet", homeB_.path(), "u-42", "K7-PAIR", "laptop", "4"}), 60);
  });
  a = zxtest::run(peer(nsA_, {"meet", homeA_.path(), "u-42", "K7-PAIR", "desk", "4"}), 60);
  other.join();
  ASSERT_EQ(0, a.exitCode) << a.output;
  ASSERT_EQ(0, b.exitCode) << b.output;
  for (const auto& [result, otherIp, otherName] :
       {std::tuple{&a, kB, "laptop"}, std::tuple{&b, kA, "desk"}}) {
    const std::vector<std::string> found = lines(result->output, "FOUND ");
    ASSERT_FALSE(found.empty()) << result->output;
    for (const std::string& json : found) {
      EXPECT_EQ(otherIp, KyUI::UIJson::getJsonString(json, "ip")) << json;
      EXPECT_EQ(otherName, KyUI::UIJson::getJsonString(json, "name")) << json;
      EXPECT_EQ("4421", KyUI::UIJson::getJsonString(json, "port")) << json;
      EXPECT_EQ("5", KyUI::UIJson::getJsonString(json, "device")) << json;
      EXPECT_EQ(16u, KyUI::UIJson::getJsonString(json, "appid").size()) << json;
      // The default is returned for a missing member, so this demands that the signature, and
      // below it the user, do not appear in what is shown.
      EXPECT_EQ("none", KyUI::UIJson::getJsonString(json, "mac", "none")) << json;
      EXPECT_EQ("none", KyUI::UIJson::getJsonString(json, "uid", "none")) << json;
    }
    // However many FOUND lines there are, the remote address is printed once and is the other
    // device's.
    EXPECT_EQ(std::vector<std::string>{otherIp}, lines(result->output, "REMOTE ")) << result->output;
  }
}

// Devices find each other on a port set for discovery, and not across different ports.
TEST_F(SnifferPeer, DevicesMeetOnlyOnTheSamePort) {
  const struct {
    const char* portA;
    const char* portB;
    bool meet;
  } cases[] = {{"18899", "18899", true}, {"18899", "12389", false}};
  for (const auto& c : cases) {
    // Fresh homes for each case, so nothing stored by devices that met in the first can help those
    // of the second.
    zxtest::TempDir homeA, homeB;
    zxtest::RunResult a, b;
    // Devices that meet end at once; the others listen their whole three seconds.
    const char* mode = c.meet ? "meet" : "listen";
    std::thread other([&] {
      b = zxtest::run(peer(nsB_, {mode, homeB.path(), "u-42", "K7-PAIR", "laptop", "3", c.portB}), 60);
    });
    a = zxtest::run(peer(nsA_, {mode, homeA.path(), "u-42", "K7-PAIR", "desk", "3", c.portA}), 60);
    other.join();
    ASSERT_EQ(0, a.exitCode) << a.output;
    ASSERT_EQ(0, b.exitCode) << b.output;
    EXPECT_EQ(c.meet, !lines(a.output, "FOUND ").empty()) << c.portA << "/" << c.portB << a.output;
    EXPECT_EQ(c.meet, !lines(b.output, "FOUND ").empty()) << c.portA << "/" << c.portB << b.output;
  }
}

TEST_F(SnifferPeer, UnpairedDevicesAndOtherUsersAreNotShown) {
  zxtest::RunResult a, b;
  std::thread other([&] {
    // User and port are the same on both sides; the pairing code alone differs, and that must be
    // enough to keep the devices hidden from each other.
    b = zxtest::run(peer(nsB_, {"listen", homeB_.path(), "u-42", "OTHER-CODE", "laptop", "3"}), 60);
  });
  a = zxtest::run(peer(nsA_, {"listen", homeA_.path(), "u-42", "K7-PAIR", "desk", "3"}), 60);
  other.join();
  EXPECT_TRUE(lines(a.output, "FOUND ").empty()) << a.output;
  EXPECT_TRUE(lines(b.output, "FOUND ").empty()) << b.output;
  // One REMOTE line with an empty address shows that the program ran and remembered nobody, which
  // an empty FOUND list alone would not prove.
  EXPECT_EQ(std::vector<std::string>{""}, lines(a.output, "REMOTE ")) << a.output;
}

TEST_F(SnifferPeer, ForgedAnnouncementsAreIgnored) {
  zxtest::RunResult a, forger;
  std::thread listener([&] {
    a = zxtest::run(peer(nsA_, {"meet", homeA_.path(), "u-42", "K7-PAIR", "desk", "7"}), 60);
  });
  // Once the listener's socket is bound every datagram reaches it: two rounds of forgeries,
  // then the genuine one, which ends its run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline ends the wait if the listener never binds its port.
  while (!udpBound(nsA_, KyUI::sniffer::kPort) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The forger is given the listener's user and pairing code as well, which its one genuine
  // announcement needs in order to be accepted.
  forger = zxtest::run(peer(nsB_, {"forge", homeB_.path(), "u-42", "K7-PAIR", kA, kB, "2", "50"}), 60);
  listener.join();
  ASSERT_EQ(0, forger.exitCode) << forger.output;
  // Only the one genuine datagram, sent last, is taken.
  const std::vector<std::string> found = lines(a.output, "FOUND ");
  ASSERT_FALSE(found.empty()) << a.output;
  for (const std::string& json : found)
    EXPECT_EQ("genuine", KyUI::UIJson::getJsonString(json, "name")) << json;
  EXPECT_EQ(std::vector<std::string>{kB}, lines(a.output, "REMOTE ")) << a.output;
}

// The discovery keeps the receivers' listen address: bound to the device's network address
// it still meets the other device; bound to 127.0.0.1 it neither announces on the network
// nor hears it; with none it binds every interface.
TEST_F(SnifferPeer, DiscoveryBindsTheReceiversAddress) {
  const struct {
    const char* bind;
    const char* bound;
    bool meet;
  } cases[] = {{"-", "0.0.0.0", true}, {kA, kA, true}, {"127.0.0.1", "127.0.0.1", false}};
  for (const auto& c : cases) {
    zxtest::TempDir homeA, homeB;
    zxtest::RunResult a, b;
    const char* mode = c.meet ? "meet" : "listen";
    std::thread other([&] {
      b = zxtest::run(peer(nsB_, {mode, homeB.path(), "u-42", "K7-PAIR", "laptop", "3"}), 60);
    });
    // The "0" fills the place of the port so that the bind address can follow; this side still
    // meets a peer that was given no port. Only this side gets an address, and the other keeps its
    // defaults throughout.
    a = zxtest::run(peer(nsA_, {mode, homeA.path(), "u-42", "K7-PAIR", "desk", "3", "0", c.bind}), 60);
    other.join();
    ASSERT_EQ(0, a.exitCode) << a.output;
    // The kernel's own table, read by the peer while its discovery ran.
    EXPECT_EQ(std::vector<std::string>{c.bound}, lines(a.output, "BOUND ")) << c.bind << a.output;
    EXPECT_EQ(c.meet, !lines(a.output, "FOUND ").empty()) << c.bind << a.output;
    EXPECT_EQ(c.meet, !lines(b.output, "FOUND ").empty()) << c.bind << b.output;
  }
}

}  // namespace
