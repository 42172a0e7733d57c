#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Ref.h"
#include "engine/base/Scheduler.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace rztest {

// A plain shared object: observer target and requester.
class Probe : public ge::Ref {};

struct Message {
  int id;
  int intValue;
  float floatValue;
  void* pointer;
  int key;
};

// A temporary home (so the cache lands in its Documents), the main loop's scheduler, and
// a record of the image SDK's notifications.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::PoolManager::getInstance();
    scheduler_ = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler_);
    frame();
    observer_ = new Probe();
    for (int id : {1001, 2039, 9155, 9156, 9158}) observe(id, nullptr);
  }

  void TearDown() override {
    rzImageSDK::rzSharedObjects::destroyInstance();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(observer_);
    observer_->release();
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler_->update(kFrame);
    scheduler_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  void observe(int id, ge::Ref* scope) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer_, scope,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          Message m{messageId, 0, 0.0f, nullptr, 0};
          if (data) {
            m.intValue = data->getIntValue();
            m.floatValue = data->getFloatValue();
            m.pointer = data->getData();
            m.key = data->getNotificationKey();
          }
          messages_.push_back(m);
        },
        id, nullptr);
  }

  void frame() {
    scheduler_->update(kFrame);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }

  // Runs frames until the notification centre has nothing pending.
  void drain() {
    for (int i = 0; i < 100000 && KyUI::KyNotificationCenter::getInstance()->getPendingCount(); ++i)
      frame();
    frame();
  }

  // Runs frames until `done` holds or `seconds` pass, then drains. For messages a loading
  // thread posts after it reports idle.
  bool drainUntil(const std::function<bool()>& done, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();  // leave the core to the loading thread
      frame();
      ok = done();
    }
    drain();
    return ok;
  }

  int count(int id) const {
    int n = 0;
    for (const Message& m : messages_) n += m.id == id;
    return n;
  }

  static void copyInto(const std::string& file, const std::string& folder,
                       const std::string& name = std::string()) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(
        file,
        folder + "/" + (name.empty() ? std::filesystem::path(file).filename().string() : name),
        std::filesystem::copy_options::overwrite_existing);
  }

  // Scans the folder (when it has no valid cache) and returns an updated reader that has
  // finished loading; the caller releases it. Null on failure.
  rzImageSDK::rzBinReader* openSeries(const std::string& folder, int key = 7) {
    std::string cachePath = rzImageSDK::rzDcmScan::getBufferPath(folder);
    if (cachePath.empty() || !rzImageSDK::rzDcmScan::checkBufferHeader(cachePath)) {
      rzImageSDK::rzDcmScan scan;
      if (!scan.createBuffer(folder)) return nullptr;
      cachePath = rzImageSDK::rzDcmScan::getBufferPath(folder);
    }
    rzImageSDK::rzBinReader* reader = rzImageSDK::rzBinReader::create();
    reader->setKey(key, nullptr);
    reader->setFileName(folder, cachePath);
    if (!reader->hasValidHeader()) {
      reader->release();
      return nullptr;
    }
    reader->update();
    EXPECT_TRUE(reader->TEST_waitUntilIdle(60000));
    return reader;
  }

  static constexpr float kFrame = 1.0f / 60.0f;
  zxtest::TempHome home_;
  ge::Scheduler* scheduler_ = nullptr;
  Probe* observer_ = nullptr;
  std::vector<Message> messages_;
};

}  // namespace rztest
