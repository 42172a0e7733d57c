/*
 * Runs a real windowed engine around each browsing test and lets the test act on it and read it
 * back. SetUp starts services, window, director, database and scene in that order, and TearDown
 * takes them down with the temporary home last. Input goes in as touches at window points,
 * followed by a few loop passes. What comes out is read from two places: a copy of the last drawn
 * frame, which the after-draw listener refreshes, and the database file, which the sqlite3 tool
 * queries from outside the process.
 */
#include "tests/application/browsing/BrowsingGl.h"

#include <GL/gl.h>

#include <cstdlib>
#include <filesystem>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "application/shell/AppConfig.h"
#include "application/shell/statApplication.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"

namespace browsetest {

// A failed ASSERT leaves only this function, so a derived SetUp has to check HasFatalFailure()
// before it goes on.
void BrowsingGl::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  home = std::make_unique<zxtest::TempHome>();
  ge::connectEngineServices();
  // The program's context: clipping panels need the stencil buffer.
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  view = ge::GLViewImpl::createWithRect("browsing", ge::Rect(0, 0, 1280, 800));
  ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
  // This reference is the fixture's own; TearDown gives it back after the director has ended.
  view->retain();
  director = ge::Director::getInstance();
  director->setOpenGLView(view);
  KyUI::setMainScheduler(director->getScheduler());
  // The search paths belong to a shared object that outlives the test, so TearDown puts these
  // back.
  savedPaths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths(
      {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
  KyUI::UILocalConfig::loadLanguageTable();
  for (const char* sheet : {"uitool/uitool.plist", "res/chat.plist", "res/res.plist"})
    ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile(sheet);
  dataService* service = dataService::getInstance();
  ASSERT_NE(nullptr, service->getDicomDB());
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(service->getDicomDB()->isOpened());
  // The listener captures this fixture, so TearDown removes it before anything else.
  afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
        framePixels.assign(1280u * 800u * 4u, 0);
        // Without row padding a pixel's offset is plain arithmetic, as pixel() computes it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 1280, 800, GL_RGBA, GL_UNSIGNED_BYTE, framePixels.data());
      });
  scene = ge::Scene::create();
  director->runWithScene(scene);
  frames();
}

void BrowsingGl::TearDown() {
  if (afterDraw && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(afterDraw);
  dataService::destroyInstance();
  statApplication::destroyInstance();  // its database lies in this test's home
  AppConfig::destroyInstance();
  ge::FileUtils::getInstance()->setSearchPaths(savedPaths);
  KyUI::KyNotificationCenter::destroyInstance();
  KyUI::setMainScheduler(nullptr);
  if (ge::Director::exists()) {
    director->end();
    director->mainLoop();
  }
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  if (view) view->release();
  ge::UserDefault::destroyInstance();
  ge::disconnectEngineServices();
  home.reset();
}

void BrowsingGl::frames(int count) {
  for (int i = 0; i < count; ++i) director->mainLoop();
}

ge::Node* recordingNodes::sendWindow(const std::string& folder, const std::string& title) {
  sent.emplace_back(folder, title);
  ge::Node* window = ge::Node::create();
  window->setName("sendWindow");
  return window;
}

// The centre is converted from world coordinates, which grow upwards, to screen ones, which grow
// downwards: in the 800-point window a world y of 100 becomes 700. A null node fails the test but
// returns only from here.
void BrowsingGl::tap(ge::Node* node) {
  ASSERT_NE(nullptr, node);
  const ge::Size size = node->getContentSize();
  const ge::Vec2 world = node->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
  const ge::Vec2 screen = director->convertToUI(world);
  tapScreen(screen.x, screen.y);
}

// Press and release come at the same point with no frame between them, so nothing is dragged; the
// frames afterwards let the panels react.
void BrowsingGl::tapScreen(float x, float y) {
  intptr_t id = 0;
  view->handleTouchesBegin(1, &id, &x, &y);
  view->handleTouchesEnd(1, &id, &x, &y);
  frames();
}

dicomDB* BrowsingGl::db() const { return dataService::getInstance()->getDicomDB(); }

void BrowsingGl::importFiles(const std::vector<std::string>& files) {
  const std::string before = sql("select count(*) from image");
  dcmFileInfo reader;
  std::string summary;
  for (const std::string& f : files)
    ASSERT_TRUE(importDcm::importFile(f, reader, db()->getDicomFolder(), false, summary)) << f;
  const int want = std::atoi(before.c_str()) + static_cast<int>(files.size());
  // The count must match exactly: with 2 rows before and 3 files it waits for 5. A file that adds
  // no new row makes the wait run out and fail.
  ASSERT_TRUE(pumpUntil([&] { return std::atoi(sql("select count(*) from image").c_str()) == want; }));
}

// The separate process sees only what has been committed. Columns of a row are joined by "|".
std::string BrowsingGl::sql(const std::string& statement) const {
  zxtest::RunResult r = zxtest::run(
      {"sqlite3", "-batch", "-separator", "|", db()->getDicomFolder() + "dicomDB", statement});
  std::string v = r.output;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

void BrowsingGl::pixel(int x, int y, unsigned char rgb[3]) const {
  // For x = 10, y = 2 this is (2 * 1280 + 10) * 4 = 10280. x must stay within 0 to 1279, as a
  // larger one lands in the next row; past the buffer, or before a frame was drawn, the colour is
  // black.
  const size_t at = (static_cast<size_t>(y) * 1280 + x) * 4;
  for (int i = 0; i < 3; ++i) rgb[i] = at + 3 < framePixels.size() ? framePixels[at + i] : 0;
}

double BrowsingGl::meanGrey(int x, int y, int w, int h) const {
  double sum = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      unsigned char rgb[3];
      pixel(i, j, rgb);
      // The channels weigh the same: 30, 60, 90 counts as 60.
      sum += (rgb[0] + rgb[1] + rgb[2]) / 3.0;
    }
  return w > 0 && h > 0 ? sum / (w * h) : 0;
}

std::vector<std::string> writeSeries(const std::string& dir, const std::string& patientName,
                                     const std::string& patientID, const std::string& seriesUID,
                                     int count) {
  std::filesystem::create_directories(dir);
  zxdcm::CtSeries ct;
  ct.patientName = patientName;
  ct.patientID = patientID;
  // The study UID derives from the series UID, so series with different UIDs land in different
  // studies, even for the same patient.
  ct.studyUID = seriesUID + ".0";
  ct.seriesUID = seriesUID;
  ct.rows = ct.columns = 16;
  return zxdcm::writeCtSeries(dir, ct, count, zxdcm::Encoding::ExplicitLittle);
}

}  // namespace browsetest
