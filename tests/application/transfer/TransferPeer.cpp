// One device for the transfer tests, run inside a network namespace with its own settings
// and data folder:
//   transfer_peer HOME UID CODE [timeout=S] [quota=BYTES] [reserve=BYTES] [logged-out]
//                 [bind=ADDRESS]   (the receivers' listen address)
//                 [resources=DIR]  (a search path: the program's resources, for the stamp)
// It opens the study database and the transfer service, reads commands from standard input
// and prints what happens, one line each:
//   capture jpg|dcm PATH   a capture of this device (1004 / 9145 with int 0)
//   queue TYPE PATH        queues a file for the target as it is
//   remote ADDRESS         the other device the discovery found ("remoteSameUserDevice")
//   target ADDRESS         transfer::setTarget
//   code CODE              stores the pairing code (the transfer reads it at its next start)
//   state                  STATE server client connected target queue
//   listening              LISTENING 1 once port 4421 listens (up to 10 s), else 0
//   discover SECONDS       runs the LAN discovery, then REMOTE <remoteSameUserDevice>
//   stop | start | restart | destroy | quit
// Notices: NOTICE <id> <int> <path> for 1004 / 9145, FAVORITE <id> <path> for 2064 / 2065,
// TOLD <notice> <address> for the service's notices (2074) and OTHERCODE <address> for the
// discovery's device with another code (2075).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/dicomDB.h"
#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

std::mutex s_linesMutex;
std::vector<std::string> s_lines;  // guarded by s_linesMutex
bool s_inputEnded = false;         // guarded by s_linesMutex

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool listening() {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line))
    if (line.find(":1145 ") != std::string::npos && line.find(" 0A ") != std::string::npos)
      return true;
  return false;
}

void post(int id, const std::string& path) {
  auto* data = new KyUI::KyNotificationData();
  data->setString(path);
  data->setIntValue(0);
  data->setFloatValue(1.0f);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, false);
  data->release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: transfer_peer HOME UID CODE [options]\n");
    return 2;
  }
  const std::string home = argv[1];
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  setenv("ALSOFT_DRIVERS", "null", 1);
  bool loggedIn = true;
  std::string resources;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    const std::string value = option.substr(option.find('=') + 1);
    if (option.rfind("timeout=", 0) == 0) transferBase::TEST_setTimeout(std::atoi(value.c_str()));
    if (option.rfind("quota=", 0) == 0)
      transferAllowance::TEST_setLimits(std::atoll(value.c_str()), transferAllowance::kDiskReserve);
    if (option.rfind("reserve=", 0) == 0)
      transferAllowance::TEST_setLimits(transferAllowance::kBytesPerHour, std::atoll(value.c_str()));
    if (option == "logged-out") loggedIn = false;
    if (option.rfind("resources=", 0) == 0) resources = value;
    if (option.rfind("bind=", 0) == 0)
      KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kBindAddressSetting, value, false);
  }
  KyUI::TEST_setIPv6Probe([] { return false; });
  KyUI::UILocalConfig::setStringForKey("app_logined", loggedIn ? "1" : "0", true);
  KyUI::UILocalConfig::setStringForKey("app_login_id", argv[2], true);
  if (std::string(argv[3]) != "-") transferTls::setDeviceCode(argv[3]);

  ge::PoolManager::getInstance();
  ge::FileUtils::getInstance();
  if (!resources.empty()) ge::FileUtils::getInstance()->addSearchPath(resources);
  auto* scheduler = new ge::Scheduler();
  KyUI::setMainScheduler(scheduler);
  auto* db = new dicomDB();
  if (!db->init()) return 3;
  db->setServerBindAddress("127.0.0.1");
  db->openDatabase("4587");

  struct Observer : ge::Ref {} observer;
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  for (int id : {1004, 9145})
    centre->addObserver(
        &observer, nullptr,
        [](ge::Ref*, int messageId, KyUI::KyNotificationData* d) {
          say("NOTICE " + std::to_string(messageId) + " " + std::to_string(d->getIntValue()) +
              " " + d->getString());
        },
        id, nullptr);
  for (int id : {2064, 2065})
    centre->addObserver(
        &observer, nullptr,
        [](ge::Ref*, int messageId, KyUI::KyNotificationData* d) {
          say("FAVORITE " + std::to_string(messageId) + " " + d->getString());
        },
        id, nullptr);

  centre->addObserver(
      &observer, nullptr,
      [](ge::Ref*, int, KyUI::KyNotificationData* d) {
        say("TOLD " + std::to_string(d->getIntValue()) + " " + d->getString());
      },
      transfer::kNoticeMessage, nullptr);
  centre->addObserver(
      &observer, nullptr,
      [](ge::Ref*, int, KyUI::KyNotificationData* d) { say("OTHERCODE " + d->getString()); },
      KyUI::sniffer::kOtherCodeMessage, nullptr);

  transfer::getInstance();
  std::thread input([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(s_linesMutex);
      s_lines.push_back(line);
    }
    std::lock_guard<std::mutex> lock(s_linesMutex);
    s_inputEnded = true;
  });
  say("READY");

  bool quit = false;
  bool discovering = false;
  while (!quit) {
    if (discovering && !KyUI::sniffer::getInstance()->isRunning()) {
      discovering = false;
      say("REMOTE " +
          KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kRemoteDeviceSetting, "", true));
    }
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(s_linesMutex);
      lines.swap(s_lines);
      if (s_inputEnded && lines.empty()) quit = true;
    }
    for (const std::string& line : lines) {
      std::istringstream words(line);
      std::string command, a, b;
      words >> command >> a >> b;
      if (command == "capture") {
        post(a == "dcm" ? 9145 : 1004, b);
      } else if (command == "queue") {
        transfer* t = transfer::getInstance();
        t->setTarget(KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kRemoteDeviceSetting, "", true));
        t->queueFile(a, b);
      } else if (command == "remote") {
        KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kRemoteDeviceSetting, a, true);
      } else if (command == "code") {
        transferTls::setDeviceCode(a);
      } else if (command == "target") {
        transfer::getInstance()->setTarget(a);
      } else if (command == "state") {
        transfer* t = transfer::getInstance();
        say("STATE " + std::to_string(t->isServerRunning()) + " " +
            std::to_string(t->isClientRunning()) + " " + std::to_string(t->isConnected()) + " " +
            (t->getTarget().empty() ? "-" : t->getTarget()) + " " + std::to_string(t->queueLength()));
      } else if (command == "listening") {
        bool up = false;
        for (int i = 0; i < 1000 && !(up = listening()); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        say(std::string("LISTENING ") + (up ? "1" : "0"));
      } else if (command == "discover") {
        KyUI::sniffer::getInstance()->TEST_setSchedule(std::atoi(a.c_str()) * 2, 500);
        KyUI::sniffer::getInstance()->start();
        discovering = true;
      } else if (command == "stop") {
        transfer::getInstance()->stop();
      } else if (command == "start") {
        transfer::getInstance()->start();
      } else if (command == "restart") {
        transfer::getInstance()->stop();
        transfer::getInstance()->start();
      } else if (command == "destroy") {
        transfer::destroyInstance();
        say("DESTROYED");
      } else if (command == "quit") {
        quit = true;
      }
    }
    scheduler->update(0.016f);
    ge::PoolManager::getInstance()->getMainPool()->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  transfer::destroyInstance();
  KyUI::sniffer::destroyInstance();
  centre->removeObserver(&observer);
  db->close();
  db->release();
  KyUI::setMainScheduler(nullptr);
  KyUI::KyNotificationCenter::destroyInstance();
  scheduler->update(0.016f);
  scheduler->release();
  ge::PoolManager::getInstance()->getMainPool()->clear();
  say("BYE");
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(s_linesMutex);
    ended = s_inputEnded;
  }
  // After "quit" the input thread may still wait for a line; the process ends with it.
  if (ended) input.join();
  else input.detach();
  return 0;
}
