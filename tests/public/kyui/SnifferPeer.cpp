// A discovery peer for the namespace tests, run inside a network namespace:
//   kyui_sniffer_peer listen HOME UID KEY NAME SECONDS [PORT [BIND]]
//     pairs the device (settings in HOME; BIND the receivers' listen address, "-" none),
//     runs discovery (on PORT when given and not 0) for about
//     SECONDS and prints
//     "BOUND <address>" once the kernel lists its UDP socket on the port (read from
//     /proc/net/udp while it runs, so a short meeting is seen too), "FOUND <json>" for every
//     notification 2017, then "REMOTE <remoteSameUserDevice>".
//   kyui_sniffer_peer meet HOME UID KEY NAME SECONDS [PORT]
//     the same, ending as soon as a device was found (at most SECONDS).
//   kyui_sniffer_peer forge HOME UID KEY TARGET OWN_IP [ROUNDS INTERVAL_MS]
//     sends forged announcements to TARGET, ROUNDS times INTERVAL_MS apart (8 and 500:
//     long enough for a listener that starts meanwhile), then one genuine one named
//     "genuine" four times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

using KyUI::sniffer;

void pair(const std::string& home, const std::string& uid, const std::string& key) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  KyUI::UILocalConfig::setStringForKey("app_logined", "1", true);
  KyUI::UILocalConfig::setStringForKey("app_login_id", uid, true);
  KyUI::UILocalConfig::setStringForKey(sniffer::kDeviceKeySetting, key, false);
}

// The local address of the UDP socket the kernel lists on `port` in this namespace, or "".
std::string boundAddress(unsigned short port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;  // "0100007F:0E4D"
    const size_t colon = local.find(':');
    if (colon != 8 || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
  }
  return "";
}

int listen(const std::string& name, int seconds, int port, bool untilFound) {
  KyUI::TEST_setIPv6Probe([] { return false; });
  KyUI::TEST_setDeviceName(name);
  ge::Scheduler scheduler;
  KyUI::setMainScheduler(&scheduler);
  struct Observer : ge::Ref {} observer;
  bool found = false;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &observer, nullptr,
      [&found](ge::Ref*, int, KyUI::KyNotificationData* data) {
        std::printf("FOUND %s\n", data->getString().c_str());
        std::fflush(stdout);
        found = true;
      },
      sniffer::kDeviceFoundMessage, nullptr);
  sniffer* discovery = sniffer::getInstance();
  discovery->TEST_setSchedule(seconds * 2, 500);
  if (port > 0) discovery->setPort(static_cast<unsigned short>(port));
  discovery->start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 5);
  std::string bound;
  while (std::chrono::steady_clock::now() < end) {
    if (bound.empty()) {
      bound = boundAddress(port > 0 ? static_cast<unsigned short>(port) : sniffer::kPort);
      if (!bound.empty()) std::printf("BOUND %s\n", bound.c_str());
    }
    scheduler.update(0.016f);
    // The discovery finishes the datagram it is on, its answer included, before it stops.
    if (untilFound && found) discovery->stop();
    if (!discovery->isRunning()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 10; ++i) scheduler.update(0.016f);  // deliver the last posts
  sniffer::destroyInstance();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer);
  std::printf("REMOTE %s\n",
              KyUI::UILocalConfig::getStringForKey(sniffer::kRemoteDeviceSetting, "", true).c_str());
  KyUI::setMainScheduler(nullptr);
  return 0;
}

int forge(const std::string& uid, const std::string& key, const std::string& target,
          const std::string& ownIp, int rounds, int intervalMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 2;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(sniffer::kPort);
  inet_pton(AF_INET, target.c_str(), &to.sin_addr);
  auto send = [&](sniffer::Announcement a, const std::string& signingKey) {
    const std::string datagram = sniffer::encodeAnnouncement(a, signingKey);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  sniffer::Announcement base;
  base.ip = ownIp;
  base.port = "4421";
  base.device = "5";
  base.appid = "forger";
  base.uid = uid;
  base.kind = "answer";
  for (int round = 0; round < rounds; ++round) {
    base.time = std::time(nullptr);
    sniffer::Announcement a = base;
    a.name = "wrongkey";
    send(a, key + "x");
    a = base;
    a.name = "spoofed";
    a.ip = "10.212.7.3";  // a neighbour's address, but not the sender's
    send(a, key);
    a = base;
    a.name = "otheruser";
    a.uid = uid + "0";
    send(a, key);
    a = base;
    a.name = "stale";
    a.time -= 3600;
    send(a, key);
    a = base;
    a.name = "unsigned";
    send(a, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  base.time = std::time(nullptr);
  base.name = "genuine";
  for (int i = 0; i < 4; ++i) {
    send(base, key);
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs / 2));
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: kyui_sniffer_peer listen|meet|forge HOME UID KEY ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  pair(argv[2], argv[3], argv[4]);
  if ((mode == "listen" || mode == "meet") && argc > 8 && std::string(argv[8]) != "-")
    KyUI::UILocalConfig::setStringForKey(sniffer::kBindAddressSetting, argv[8], false);
  if (mode == "listen" || mode == "meet")
    return listen(argv[5], std::atoi(argv[6]), argc > 7 ? std::atoi(argv[7]) : 0, mode == "meet");
  if (mode == "forge")
    return forge(argv[3], argv[4], argv[5], argv[6], argc > 7 ? std::atoi(argv[7]) : 8,
                 argc > 8 ? std::atoi(argv[8]) : 500);
  return 2;
}
