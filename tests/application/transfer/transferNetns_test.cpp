// Devices in network namespaces of the test: A (10.213.7.1) and B (10.213.7.2) on one veth
// pair, C (10.213.8.2) on a second one to A (10.213.8.1). Port 4421 is the real one; each
// namespace has its own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"
#include "tests/application/transfer/TransferSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;
using xfertest::Device;
using xfertest::Peer;

namespace {

constexpr const char* kA = "10.213.7.1";
constexpr const char* kB = "10.213.7.2";
constexpr const char* kAtoC = "10.213.8.1";
constexpr const char* kC = "10.213.8.2";
const char* const kCmd = "\"CMD_\"";
const char* const kPut = "\"PUT_\"";

class TransferNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!spaces_.add("A")) GTEST_SKIP() << "ip netns is not permitted here";
    ASSERT_TRUE(spaces_.add("B"));
    ASSERT_TRUE(spaces_.link("A", kA, "B", kB));
  }
  void addC() {
    ASSERT_TRUE(spaces_.add("C"));
    ASSERT_TRUE(spaces_.link("A", kAtoC, "C", kC));
  }
  std::string ns(const char* shortName) const { return spaces_.name(shortName); }
  // A device in the namespace, listening on 4421.
  void startDevice(Device& device, const char* space, const zxtest::TempDir& home,
                   const std::vector<std::string>& options = {},
                   const std::string& code = xfertest::kCode) {
    ASSERT_TRUE(device.start(ns(space), home.path(), xfertest::kUser, code, options))
        << device.output();
    device.send("listening");
    ASSERT_EQ("1", device.expect("LISTENING")) << device.output();
  }
  // Runs fn in A's namespace with a peer of the test.
  void fromA(const std::function<void(Peer&)>& fn) {
    xfertest::inNamespace(ns("A"), [&] {
      Peer peer;
      fn(peer);
    });
  }
  std::vector<std::string> received(const zxtest::TempDir& home) const {
    return xfertest::filesUnder(home.path() + "/Documents/dr");
  }
  // The files B holds besides its database.
  std::vector<std::string> stored(const zxtest::TempDir& home) const {
    std::vector<std::string> files;
    for (const std::string& f : received(home))
      if (f.rfind("dicom/", 0) != 0) files.push_back(f);
    return files;
  }

  xfertest::Namespaces spaces_;
  zxtest::TempDir homeA_, homeB_, homeC_;
};

// The captures are the owner's only on both devices (files 0600 in 0700 folders), the
// stamped picture too; the sender is told of each capture sent.
TEST_F(TransferNetns, CapturesOfADeviceArriveAsFavouritesOfTheOtherAndDoNotComeBack) {
  Device a, b;
  const std::string resources = "resources=" + zxtest::binaryDir() + "/resources";
  startDevice(a, "A", homeA_, {resources});
  startDevice(b, "B", homeB_, {resources});
  a.send(std::string("remote ") + kB);
  b.send(std::string("remote ") + kA);  // B knows A too: what it received must not go back
  const std::string captures = homeA_.path() + "/Documents/capture/";
  fs::create_directories(captures);
  const std::string jpg = captures + "view.jpg", dcm = captures + "view.dcm";
  // Wide enough for the corner stamp, which writes the picture anew.
  ASSERT_EQ(0, zxtest::run({"convert", "-size", "640x400", "gradient:red-blue", jpg}).exitCode);
  fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", dcm);
  fs::permissions(jpg, fs::perms::owner_read | fs::perms::owner_write);
  const auto stampedAt = fs::last_write_time(jpg);
  a.send("capture jpg " + jpg);
  a.send("capture dcm " + dcm);

  const std::string jpgNotice = b.expect("NOTICE 1004 100", 60);
  const std::string dcmNotice = b.expect("NOTICE 9145 100", 60);
  ASSERT_NE("<timeout>", jpgNotice) << b.output();
  ASSERT_NE("<timeout>", dcmNotice) << b.output();
  EXPECT_EQ(jpgNotice, b.expect("FAVORITE 2064")) << b.output();
  EXPECT_EQ(dcmNotice, b.expect("FAVORITE 2065")) << b.output();
  EXPECT_EQ(homeB_.path() + "/Documents/dr/tmp/capture/", jpgNotice.substr(0, jpgNotice.rfind('/') + 1));
  EXPECT_EQ(homeB_.path() + "/Documents/dr/favorite/", dcmNotice.substr(0, dcmNotice.rfind('/') + 1));
  std::string sent, got;
  ASSERT_TRUE(xfertest::readWhole(dcm, &sent));
  ASSERT_TRUE(xfertest::readWhole(dcmNotice, &got));
  EXPECT_EQ(sent, got);
  ASSERT_TRUE(xfertest::readWhole(jpgNotice, &got));
  EXPECT_EQ(std::string("\xff\xd8"), got.substr(0, 2));
  EXPECT_EQ(0, zxtest::run({"identify", jpgNotice}).exitCode);
  EXPECT_EQ(kB, a.expect("TOLD 1")) << a.output();
  EXPECT_EQ(kB, a.expect("TOLD 1")) << a.output();
  EXPECT_NE(stampedAt, fs::last_write_time(jpg)) << "the sender's picture was stamped";
  auto mode = [](const std::string& path) {
    return fs::status(path).permissions() & fs::perms::all;
  };
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(file, mode(jpg)) << "the sender's stamped capture";
  EXPECT_EQ(file, mode(jpgNotice));
  EXPECT_EQ(file, mode(dcmNotice));
  EXPECT_EQ(fs::perms::owner_all, mode(homeB_.path() + "/Documents/dr/tmp/capture"));
  EXPECT_EQ(fs::perms::owner_all, mode(homeB_.path() + "/Documents/dr/favorite"));

  // B queued nothing for A and has no target; A saw only its own captures.
  b.send("state");
  EXPECT_EQ("1 1 0 - 0", b.expect("STATE")) << b.output();
  a.send("state");
  EXPECT_EQ(std::string("1 1 1 ") + kB + " 0", a.expect("STATE")) << a.output();
  EXPECT_FALSE(a.printed("NOTICE 1004 100")) << a.output();
  EXPECT_FALSE(a.printed("NOTICE 9145 100")) << a.output();
  EXPECT_EQ(0, a.finish());
  EXPECT_EQ(0, b.finish());
}

TEST_F(TransferNetns, SizesFromOneByteToTenMebibytesArriveAndLargerOnesAreRefused) {
  Device b;
  startDevice(b, "B", homeB_);
  std::string big(10485760, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  fromA([&](Peer& peer) {
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    ASSERT_EQ(xfertest::kUser, peer.greet());
    EXPECT_EQ(700, peer.put("dcm", "x"));
    EXPECT_EQ(700, peer.put("jpg", big));
    EXPECT_EQ(500, peer.put("jpg", big + "!"));
    EXPECT_EQ(500, peer.put("dcm", ""));
    // A refused size leaves both ends in step.
    ASSERT_TRUE(peer.sendField(kCmd, 205));
    EXPECT_EQ(205, peer.readField(kCmd));
    EXPECT_EQ(700, peer.put("bin", "abc"));
  });
  const std::string dcm = b.expect("NOTICE 9145 100");
  const std::string jpg = b.expect("NOTICE 1004 100");
  std::string bytes;
  ASSERT_TRUE(xfertest::readWhole(dcm, &bytes)) << b.output();
  EXPECT_EQ("x", bytes);
  const std::vector<std::string> files = stored(homeB_);
  ASSERT_EQ(3u, files.size()) << ::testing::PrintToString(files);
  ASSERT_EQ(0u, files[2].rfind("tmp/trans/trans_", 0)) << files[2];
  ASSERT_TRUE(xfertest::readWhole(homeB_.path() + "/Documents/dr/" + files[2], &bytes));
  EXPECT_EQ("abc", bytes);
  // The big picture was stamped as a favourite only when it decoded; its length stays.
  EXPECT_EQ(big.size(), fs::file_size(jpg));
}

TEST_F(TransferNetns, ASenderThatStopsMidFileGetsSixHundredAndNothingIsStored) {
  Device b;
  startDevice(b, "B", homeB_, {"timeout=1"});
  fromA([&](Peer& peer) {
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    ASSERT_EQ(xfertest::kUser, peer.greet());
    ASSERT_TRUE(peer.sendField(kCmd, 100));
    ASSERT_TRUE(peer.send(std::string(kPut) + "dcm"));
    ASSERT_TRUE(peer.sendField(kPut, 5000));
    ASSERT_EQ(400, peer.readField(kPut));
    ASSERT_TRUE(peer.sendField(kPut, 300));
    ASSERT_EQ(300, peer.readField(kPut));
    ASSERT_TRUE(peer.send(std::string(2500, 'd')));
    EXPECT_EQ(600, peer.readField(kPut, 10));
  });
  EXPECT_TRUE(stored(homeB_).empty()) << ::testing::PrintToString(stored(homeB_));
  EXPECT_FALSE(b.printed("NOTICE"));
}

TEST_F(TransferNetns, AConnectionWithoutCommandsEndsAfterThreeWaitsAndAKeepAliveKeepsIt) {
  Device b;
  startDevice(b, "B", homeB_, {"timeout=1"});
  fromA([&](Peer& peer) {
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    ASSERT_EQ(xfertest::kUser, peer.greet());
    // Three keep-alives, each after one empty wait: longer in all than three waits.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // one empty wait, not three
      ASSERT_TRUE(peer.sendField(kCmd, 205)) << i;
      ASSERT_EQ(205, peer.readField(kCmd)) << i;
    }
    // Now three waits in a row pass without a command.
    EXPECT_TRUE(peer.closedWithin(10));
  });
}

TEST_F(TransferNetns, FieldsSplitAcrossRecordsAndSegmentsAreTaken) {
  Device b;
  startDevice(b, "B", homeB_);
  fromA([&](Peer& peer) {
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    peer.setSegmentSize(3);
    // Every byte its own TLS record, every record cut into three-byte TCP segments.
    ASSERT_TRUE(peer.sendField(kCmd, 206, true));
    EXPECT_EQ(206, peer.readField(kCmd));
    std::string block;
    ASSERT_TRUE(peer.read(1032, &block));
    ASSERT_TRUE(peer.sendField(kCmd, 100, true));
    ASSERT_TRUE(peer.send(std::string(kPut) + "dcm", true));
    ASSERT_TRUE(peer.sendField(kPut, 2000, true));
    ASSERT_EQ(400, peer.readField(kPut));
    ASSERT_TRUE(peer.sendField(kPut, 300, true));
    ASSERT_EQ(300, peer.readField(kPut));
    peer.setSegmentSize(0);
    // The data in pieces that do not line up with 1024 bytes.
    for (int at = 0; at < 2000; at += 333)
      ASSERT_TRUE(peer.send(std::string(std::min(333, 2000 - at), static_cast<char>('a' + at % 26))));
    EXPECT_EQ(700, peer.readField(kPut));
    // Two fields in one record: the second is kept for the next read.
    ASSERT_TRUE(peer.send(std::string(kCmd) + xfertest::le32(205) + kCmd + xfertest::le32(205)));
    EXPECT_EQ(205, peer.readField(kCmd));
    EXPECT_EQ(205, peer.readField(kCmd));
  });
  const std::string dcm = b.expect("NOTICE 9145 100");
  EXPECT_EQ(2000u, fs::file_size(dcm)) << b.output();
}

// A command read that fails (another tag) empties the server's buffer: the connection
// goes on, and only three such reads in a row end it. A field of another tag inside a put
// fails that put alone. A file before the greeting ends the connection at once.
TEST_F(TransferNetns, WrongTagsEndTheConnectionThreeInARowAndAFileBeforeTheGreetingAtOnce) {
  Device b;
  startDevice(b, "B", homeB_);
  const struct {
    const char* what;
    bool greet;
    std::string bytes;
    bool endsAtOnce;
  } cases[] = {
      {"command with another tag", true, std::string("\"CMX_\"") + xfertest::le32(205), false},
      {"a put tag as command", true, std::string(kPut) + xfertest::le32(205), false},
      {"type with another tag", true,
       std::string(kCmd) + xfertest::le32(100) + "\"PUX_\"dcm" + kPut + xfertest::le32(1), false},
      {"file before the greeting", false,
       std::string(kCmd) + xfertest::le32(100) + kPut + "dcm" + kPut + xfertest::le32(1), true},
  };
  size_t puts = 0;
  for (const auto& c : cases) {
    fromA([&](Peer& peer) {
      ASSERT_TRUE(peer.open(kB, xfertest::kCode)) << c.what;
      if (c.greet) {
        ASSERT_EQ(xfertest::kUser, peer.greet()) << c.what;
      }
      ASSERT_TRUE(peer.send(c.bytes)) << c.what;
      if (c.endsAtOnce) {
        EXPECT_TRUE(peer.closedWithin(5)) << c.what;
        return;
      }
      EXPECT_FALSE(peer.closedWithin(1)) << c.what << ": one failed read";
      // The buffer was emptied: the next exchange is read from its start.
      EXPECT_EQ(700, peer.put("jpg", "after")) << c.what;
      ++puts;
      const std::string wrong = std::string("\"CMX_\"") + xfertest::le32(205);
      ASSERT_TRUE(peer.send(wrong)) << c.what;
      EXPECT_FALSE(peer.closedWithin(1)) << c.what << ": one";
      ASSERT_TRUE(peer.send(wrong)) << c.what;
      EXPECT_FALSE(peer.closedWithin(1)) << c.what << ": two";
      ASSERT_TRUE(peer.send(wrong)) << c.what;
      EXPECT_TRUE(peer.closedWithin(5)) << c.what << ": three in a row";
    });
  }
  EXPECT_EQ(puts, stored(homeB_).size()) << ::testing::PrintToString(stored(homeB_));
}

TEST_F(TransferNetns, APeerWithAnotherKeyFailsTheHandshakeAndStoresNothing) {
  Device b;
  startDevice(b, "B", homeB_);
  fromA([&](Peer& peer) {
    EXPECT_FALSE(peer.open(kB, xfertest::kOtherCode));
    EXPECT_FALSE(peer.put("dcm", "x") == 700);
    // The server goes on serving the account's devices.
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    EXPECT_EQ(xfertest::kUser, peer.greet());
  });
  EXPECT_TRUE(stored(homeB_).empty());
}

// With the receivers' listen address set (the DICOM receiving window's), the transfer
// listens there only: a device on another of its networks cannot connect.
TEST_F(TransferNetns, TheListenerKeepsTheReceiversAddress) {
  addC();
  Device a;
  startDevice(a, "A", homeA_, {std::string("bind=") + kAtoC});
  bool fromB = true, fromC = false;
  xfertest::inNamespace(ns("B"), [&] {
    Peer peer;
    fromB = peer.open(kA, xfertest::kCode);
  });
  xfertest::inNamespace(ns("C"), [&] {
    Peer peer;
    fromC = peer.open(kAtoC, xfertest::kCode);
  });
  EXPECT_FALSE(fromB) << "connected to an address it does not listen on";
  EXPECT_TRUE(fromC);
}

TEST_F(TransferNetns, ASixthConnectionIsClosedAtOnce) {
  Device b;
  startDevice(b, "B", homeB_);
  fromA([&](Peer&) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 5; ++i) {
      peers.push_back(std::make_unique<Peer>());
      ASSERT_TRUE(peers.back()->open(kB, xfertest::kCode)) << i;
      ASSERT_EQ(xfertest::kUser, peers.back()->greet()) << i;
    }
    Peer sixth;
    EXPECT_FALSE(sixth.open(kB, xfertest::kCode));
    // One leaves; its slot serves the next device.
    ASSERT_TRUE(peers[0]->sendField(kCmd, 200));
    EXPECT_TRUE(peers[0]->closedWithin(5));
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
      served = sixth.open(kB, xfertest::kCode) && sixth.greet() == xfertest::kUser;
      if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
    for (size_t i = 1; i < peers.size(); ++i) {
      ASSERT_TRUE(peers[i]->sendField(kCmd, 205)) << i;
      EXPECT_EQ(205, peers[i]->readField(kCmd)) << i;
    }
  });
}

TEST_F(TransferNetns, ALoggedOutDeviceFailsTheGreetingAndTheTargetIsEmptied) {
  Device a, b;
  startDevice(a, "A", homeA_);
  startDevice(b, "B", homeB_, {"logged-out"});
  const std::string file = homeA_.path() + "/Documents/capture/one.dcm";
  ASSERT_TRUE(zxtest::writeFile(file, "DICM"));
  a.send(std::string("remote ") + kB);
  a.send("queue dcm " + file);
  std::string state;
  for (int i = 0; i < 1000 && state != "1 1 0 - 0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.send("state");
    state = a.expect("STATE");
  }
  EXPECT_EQ("1 1 0 - 0", state) << a.output();
  EXPECT_TRUE(stored(homeB_).empty());
  EXPECT_EQ(kB, a.expect("TOLD 4")) << a.output();
  // The logged-out device answers with an empty identity.
  fromA([&](Peer& peer) {
    ASSERT_TRUE(peer.open(kB, xfertest::kCode));
    EXPECT_EQ("", peer.greet());
    ASSERT_TRUE(peer.sendField(kCmd, 100));
    EXPECT_TRUE(peer.closedWithin(5));
  });
}

// A sender whose pairing code differs is told so, and so is the receiver; the capture waits
// and goes once the codes agree (the code saved and the transfer restarted, as the
// receiving window does).
TEST_F(TransferNetns, AnotherCodeIsToldOnBothSidesAndTheCaptureGoesOnceTheCodesAgree) {
  Device a, b;
  startDevice(a, "A", homeA_, {}, xfertest::kOtherCode);
  startDevice(b, "B", homeB_);
  a.send(std::string("remote ") + kB);
  const std::string file = homeA_.path() + "/Documents/capture/one.dcm";
  ASSERT_TRUE(zxtest::writeFile(file, "DICM-made-under-the-wrong-code"));
  a.send("capture dcm " + file);
  EXPECT_EQ(kB, a.expect("TOLD 2", 30)) << a.output();
  EXPECT_EQ(kA, b.expect("TOLD 3", 30)) << b.output();
  EXPECT_TRUE(stored(homeB_).empty());

  a.send(std::string("code ") + xfertest::kCode);
  a.send("restart");
  const std::string got = b.expect("NOTICE 9145 100", 30);
  ASSERT_NE("<timeout>", got) << a.output() << b.output();
  std::string bytes;
  ASSERT_TRUE(xfertest::readWhole(got, &bytes));
  EXPECT_EQ("DICM-made-under-the-wrong-code", bytes);
  EXPECT_EQ(kB, a.expect("TOLD 1")) << a.output();
  EXPECT_FALSE(a.printed("TOLD 2")) << "told once: " << a.output();
}

// Devices paired with different codes hear each other's announcements and trust neither;
// both are told. A capture made meanwhile waits, and goes once the codes agree and the
// discovery finds the device.
TEST_F(TransferNetns, ACaptureMadeBeforeTheDevicesPairGoesOnceTheyDo) {
  Device a, b;
  startDevice(a, "A", homeA_);
  startDevice(b, "B", homeB_, {}, xfertest::kOtherCode);
  a.send("discover 2");
  b.send("discover 2");
  EXPECT_EQ(kB, a.expect("OTHERCODE", 30)) << a.output();
  EXPECT_EQ(kA, b.expect("OTHERCODE", 30)) << b.output();
  EXPECT_EQ("", a.expect("REMOTE", 30)) << a.output();
  EXPECT_EQ("", b.expect("REMOTE", 30)) << b.output();
  const std::string file = homeA_.path() + "/Documents/capture/first.dcm";
  ASSERT_TRUE(zxtest::writeFile(file, "DICM-before-pairing"));
  a.send("capture dcm " + file);
  std::string state;
  for (int i = 0; i < 500 && state != "1 1 0 - 1"; ++i) {
    a.send("state");
    state = a.expect("STATE");
  }
  EXPECT_EQ("1 1 0 - 1", state) << "kept for the device to come: " << a.output();

  b.send(std::string("code ") + xfertest::kCode);
  b.send("restart");
  a.send("discover 2");
  b.send("discover 2");
  EXPECT_EQ(kB, a.expect("REMOTE", 30)) << a.output();
  const std::string got = b.expect("NOTICE 9145 100", 30);
  ASSERT_NE("<timeout>", got) << a.output() << b.output();
  std::string bytes;
  ASSERT_TRUE(xfertest::readWhole(got, &bytes));
  EXPECT_EQ("DICM-before-pairing", bytes);
}

TEST_F(TransferNetns, ForgedAnnouncementsOfTheUserReceiveNoCapture) {
  addC();
  // C listens on 4421 in the clear and keeps what arrives.
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::string heard;
  std::atomic<size_t> heardBytes{0};
  std::atomic<bool> listening{false};
  std::thread listener([&] {
    xfertest::inNamespace(ns("C"), [&] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(4421);
      if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 5) != 0) return;
      listening = true;
      std::vector<int> open;
      while (!stop) {
        std::vector<pollfd> polls{{fd, POLLIN, 0}};
        for (int s : open) polls.push_back({s, POLLIN, 0});
        if (poll(polls.data(), polls.size(), 50) <= 0) continue;
        if (polls[0].revents & POLLIN) {
          open.push_back(accept(fd, nullptr, nullptr));
          ++connections;
        }
        for (size_t i = 1; i < polls.size(); ++i) {
          if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
          char buffer[4096];
          const ssize_t n = recv(polls[i].fd, buffer, sizeof buffer, 0);
          if (n > 0) {
            heard.append(buffer, static_cast<size_t>(n));
            heardBytes += static_cast<size_t>(n);
          }
        }
      }
      for (int s : open) close(s);
      close(fd);
    });
  });
  while (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  Device a;
  startDevice(a, "A", homeA_);
  // C claims the user's id in signed-looking announcements, without the key. Once A's
  // discovery socket is bound, every datagram reaches it: two rounds of them.
  a.send("discover 3");
  bool bound = false;
  for (int i = 0; i < 1000 && !bound; ++i) {
    xfertest::inNamespace(ns("A"), [&] {
      char port[16];
      std::snprintf(port, sizeof port, ":%04X 00000000:0000", KyUI::sniffer::kPort);
      std::string table;
      bound = xfertest::readWhole("/proc/thread-self/net/udp", &table) &&
              table.find(port) != std::string::npos;
    });
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(bound) << a.output();
  zxtest::TempDir forgerHome;
  const zxtest::RunResult forger =
      zxtest::run({"ip", "netns", "exec", ns("C"), xfertest::snifferPeer(), "forge", forgerHome.path(),
                   xfertest::kUser, xfertest::kOtherCode, kAtoC, kC, "2", "50"},
                  60);
  ASSERT_EQ(0, forger.exitCode) << forger.output;
  ASSERT_FALSE(a.printed("REMOTE")) << "the discovery ended before the forgeries were through";
  EXPECT_EQ("", a.expect("REMOTE", 30)) << a.output();
  const std::string file = homeA_.path() + "/Documents/capture/secret.dcm";
  const std::string secret = "PATIENT-SECRET-" + std::string(3000, 's');
  ASSERT_TRUE(zxtest::writeFile(file, secret));
  a.send("capture dcm " + file);
  // A capture for a device it knows leaves A within milliseconds (the one for C below).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(0, connections.load());

  // Even pointed at C, A sends nothing C can read: the handshake needs the key. Its first
  // bytes are its side of the handshake; then it waits for C's.
  a.send(std::string("remote ") + kC);
  a.send("capture dcm " + file);
  for (int i = 0; i < 1000 && heardBytes == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  listener.join();
  EXPECT_GT(connections.load(), 0);
  EXPECT_EQ(std::string::npos, heard.find("PATIENT-SECRET"));
  EXPECT_EQ(std::string::npos, heard.find("CMD_"));
  EXPECT_EQ(std::string::npos, heard.find(xfertest::kUser));
  EXPECT_EQ(0, a.finish());
}

TEST_F(TransferNetns, StopAndStartWithinTwoSecondsLeaveBothThreadsRunning) {
  Device a, b;
  startDevice(a, "A", homeA_);
  startDevice(b, "B", homeB_);
  // The client waits in a connect to a neighbour that never answers.
  a.send("target 10.213.7.5");
  bool connecting = false;
  for (int i = 0; i < 1000 && !connecting; ++i) {
    xfertest::inNamespace(ns("A"), [&] {
      // A's socket in SYN_SENT ("02") toward 10.213.7.5:4421 ("0507D50A:1145").
      std::string table;
      connecting = xfertest::readWhole("/proc/thread-self/net/tcp", &table) &&
                   table.find(" 0507D50A:1145 02 ") != std::string::npos;
    });
    if (!connecting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(connecting) << a.output();
  for (int i = 0; i < 3; ++i) {
    a.send("restart");
    a.send("state");
    EXPECT_EQ("1 1 0 10.213.7.5 0", a.expect("STATE")) << a.output();
  }
  a.send("listening");
  EXPECT_EQ("1", a.expect("LISTENING"));
  // Both threads work: a capture still reaches B, and B still reaches A's server.
  const std::string file = homeA_.path() + "/Documents/capture/after.dcm";
  ASSERT_TRUE(zxtest::writeFile(file, "DICM after restart"));
  a.send(std::string("remote ") + kB);
  a.send("capture dcm " + file);
  EXPECT_NE("<timeout>", b.expect("NOTICE 9145 100", 30)) << a.output();
  xfertest::inNamespace(ns("B"), [&] {
    Peer peer;
    ASSERT_TRUE(peer.open(kA, xfertest::kCode));
    EXPECT_EQ(xfertest::kUser, peer.greet());
  });
}

// A neighbour at 10.213.7.3 keeps twenty TCP connections to B open that never say a word,
// opening a new one as soon as one is closed. They hold no connection slot: B cuts each
// after its few seconds of handshake, those beyond the sixteen it waits for from one
// address sooner, and A's capture, from A's own address, still arrives.
TEST_F(TransferNetns, SilentConnectionsThatKeepComingLeaveRoomForARealPairing) {
  constexpr const char* kSilent = "10.213.7.3";
  ASSERT_EQ(0, zxtest::run({"ip", "-n", ns("A"), "addr", "add", std::string(kSilent) + "/29", "dev", "eth0"})
                   .exitCode);
  Device a, b;
  startDevice(a, "A", homeA_);
  startDevice(b, "B", homeB_);

  // A life is stamped before the connect, so it is never shorter than B's count of it:
  // one cut before the handshake's time was cut sooner than that, however slow the run.
  using Clock = std::chrono::steady_clock;
  constexpr auto kHandshake = std::chrono::seconds(transfer::kHandshakeSeconds);
  constexpr int kFirstRound = 20;
  std::atomic<bool> done{false};
  std::atomic<int> opened{0}, cutAtOnce{0};
  std::atomic<int> firstRoundOpen{0};  // of the first twenty, those B has not cut yet
  std::thread silent([&] {
    xfertest::inNamespace(ns("A"), [&] {
      struct Open {
        int fd;
        Clock::time_point since;
        bool first;
      };
      std::vector<Open> open;
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, kSilent, &from.sin_addr);
      inet_pton(AF_INET, kB, &to.sin_addr);
      to.sin_port = htons(4421);
      while (!done) {
        while (open.size() < 20) {
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const Clock::time_point since = Clock::now();
          if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
              connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            break;
          }
          const bool first = opened++ < kFirstRound;
          if (first) ++firstRoundOpen;
          open.push_back({fd, since, first});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (size_t i = open.size(); i-- > 0;) {
          pollfd p{open[i].fd, POLLIN, 0};
          char byte;
          if (poll(&p, 1, 0) == 1 && recv(open[i].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
            if (Clock::now() - open[i].since < kHandshake) ++cutAtOnce;
            if (open[i].first) --firstRoundOpen;
            ::close(open[i].fd);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          }
        }
      }
      for (const Open& o : open) ::close(o.fd);
    });
  });
  // They have been at it for a while: B has cut every one of the first round.
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while ((opened < kFirstRound || firstRoundOpen > 0) && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, firstRoundOpen.load()) << "B holds silent connections past their handshake";

  const std::string file = homeA_.path() + "/Documents/capture/meanwhile.dcm";
  ASSERT_TRUE(zxtest::writeFile(file, "DICM sent beside the silent ones"));
  a.send(std::string("remote ") + kB);
  a.send("capture dcm " + file);
  const std::string arrived = b.expect("NOTICE 9145 100", 30);
  done = true;
  silent.join();
  ASSERT_NE("<timeout>", arrived) << b.output();
  std::string bytes;
  ASSERT_TRUE(xfertest::readWhole(arrived, &bytes));
  EXPECT_EQ("DICM sent beside the silent ones", bytes);
  EXPECT_GT(opened, kFirstRound);
  EXPECT_GT(cutAtOnce, 0) << "more than sixteen from one address wait at once";
}

// Clients on B's own loopback connect, say nothing and connect again as soon as B lets
// them go, more of them than B waits for from one address; every pairing from that same
// address still gets through, and the silent ones keep being cut.
TEST_F(TransferNetns, SilentClientsOfTheSameAddressLetEveryPairingThrough) {
  Device b;
  startDevice(b, "B", homeB_);
  std::atomic<bool> done{false};
  std::atomic<int> opened{0}, cut{0};
  std::vector<std::thread> silent;
  for (int i = 0; i < 24; ++i)
    silent.emplace_back([&] {
      xfertest::inNamespace(ns("B"), [&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(4421);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        while (!done) {
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
          }
          ++opened;
          // Silent until B closes it (or the test ends).
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (poll(&p, 1, 50) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
              ++cut;
              break;
            }
            if (done) break;
          }
          ::close(fd);
        }
      });
    });
  // They have been at it for a while: each was cut at least once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cut < 24 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  int paired = 0;
  xfertest::inNamespace(ns("B"), [&] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      Peer peer;
      if (peer.open("127.0.0.1", xfertest::kCode) && peer.greet() == xfertest::kUser) ++paired;
    }
  });
  done = true;
  for (std::thread& t : silent) t.join();
  EXPECT_EQ(20, paired) << opened << " silent connections";
  EXPECT_GE(cut, 24);
}

// The service in this process (in A's namespace) destroyed at several moments of a 10 MiB
// transfer to B: nothing it frees is still used (ASan and TSan builds run this).
TEST_F(TransferNetns, DestroyDuringATransferIsClean) {
  Device b;
  startDevice(b, "B", homeB_);
  ge::UserDefault::destroyInstance();  // the settings of this home, not a former one
  zxtest::TempHome home;
  const std::string file = home.path() + "/Documents/capture/big.jpg";
  ASSERT_TRUE(zxtest::writeFile(file, std::string(10485760, 'j')));
  KyUI::UILocalConfig::setStringForKey("app_logined", "1", true);
  KyUI::UILocalConfig::setStringForKey("app_login_id", xfertest::kUser, true);
  ASSERT_TRUE(transferTls::setDeviceCode(xfertest::kCode));
  KyUI::TEST_setIPv6Probe([] { return false; });
  ge::PoolManager::getInstance();
  for (int delayMs : {0, 30, 120, 400, 900}) {
    xfertest::inNamespace(ns("A"), [&] {
      transfer* service = transfer::getInstance();
      service->setTarget(kB);
      service->queueFile("jpg", file);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      transfer::destroyInstance();
    });
  }
  ge::UserDefault::destroyInstance();
  // B went on serving and holds whole files only.
  for (const std::string& f : stored(homeB_))
    EXPECT_EQ(10485760u, fs::file_size(homeB_.path() + "/Documents/dr/" + f)) << f;
}

}  // namespace
