// Every text of the program's screens at the default window size (960 x 640, the design
// resolution the program gives it): each label's colour against the pixels behind its
// letters, read from a second frame drawn with the label hidden, at least 4.5:1 (relative
// luminance as WCAG 2.1 defines it), and its font at least 11 window pixels high.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/browse/patientList.h"
#include "application/browsing/selectSeries.h"
#include "application/browse/studyList.h"
#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPatient.h"
#include "application/cloud/panels/cloudStudy.h"
#include "application/dataService.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicom/dcmSend.h"
#include "application/dicom/dicomScreenTools.h"
#include "application/dicomDB.h"
#include "application/notes/cloudLink.h"
#include "application/shell/AppConfig.h"
#include "application/shell/choosePath.h"
#include "application/shell/login.h"
#include "application/shell/dcmConfig.h"
#include "application/startup/AppDelegate.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "application/startup/appScreens.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewtools/dcmInfoList.h"
#include "application/viewtools/vrPreset.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/2d/ProtectedNode.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Layout.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzActorManager.h"
#include "public/imageSDK/viewer/rzActorROI.h"
#include "public/imageSDK/viewer/rzActorROIShapes.h"
#include "public/imageSDK/viewer/rzEditMsg.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzNodeText.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/UIScrollViewBase.h"
#include "public/kyui/sniffer.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMinContrast = 4.5;
constexpr double kMinPixels = 11;

double linear(double c) {
  c /= 255;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(double r, double g, double b) {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The luminance sums and contrasts against which the measure is read.
TEST(Contrast, RelativeLuminanceGivesTheKnownRatios) {
  EXPECT_NEAR(21.0, contrast(luminance(0, 0, 0), luminance(255, 255, 255)), 1e-9);
  EXPECT_NEAR(1.0, contrast(luminance(90, 90, 90), luminance(90, 90, 90)), 1e-9);
  // #767676 is the lightest grey that still reads 4.5:1 on white, #777777 is not.
  EXPECT_GE(contrast(luminance(0x76, 0x76, 0x76), luminance(255, 255, 255)), 4.5);
  EXPECT_LT(contrast(luminance(0x77, 0x77, 0x77), luminance(255, 255, 255)), 4.5);
  EXPECT_NEAR(0.2126, luminance(255, 0, 0), 1e-9);
}

// A frame as RGBA rows, bottom row first.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A label's box in frame pixels (bottom-left origin), clipped.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 past the end
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

class ReadableText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    // The program's frame buffer: colour, depth and the stencil its clipped lists need.
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("readable", ge::Rect(0, 0, 960, 640)); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    view->retain();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    KyUI::setMainScheduler(director->getScheduler());
    // As the program sets itself up: its design size for this frame, search paths and sheets.
    const ge::Size design = AppDelegate::designSize(view->getFrameSize(), ge::Device::getDPI());
    view->setDesignResolutionSize(design.width, design.height, ge::ResolutionPolicy::FIXED_HEIGHT);
    const std::string root = zxtest::binaryPath(ZX_RES_ROOT);
    ge::FileUtils* files = ge::FileUtils::getInstance();
    saved = files->getSearchPaths();
    files->setSearchPaths({root + "/res/pad/", root + "/app/", root + "/imageSDK/", root + "/uitool/",
                           root + "/http/", root + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    AppDelegate::loadSpriteSheets();
    // The controls draw the tool sheet's frames, as in the program.
    ASSERT_TRUE(KyUI::isToolSpriteSheetLoaded());
    ASSERT_NE(nullptr, ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("uitoolres/greyHigh.png"));
    // Nothing announces itself on the network from this test.
    KyUI::sniffer::getInstance()->TEST_setSchedule(0, 0);
    KyUI::UILocalConfig::setStringForKey("oss_endpoint", "https://127.0.0.1:1", true);
    dataService::installHooks();
    dataService* data = dataService::getInstance();
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(data->getDicomDB()->isOpened());
    AppConfig::getInstance()->setWinSize(director->getWinSize());
    writeEncodedSetting("app_init_db", "0", true);
    writeEncodedSetting("app_server_url", "https://127.0.0.1:9/" + std::string(30, 'x'), true);
    writeEncodedSetting("app_logined", "1", true);
    writeEncodedSetting("app_login_id", "7", true);
    writeEncodedSetting("oss_cloud_isready_7", "1", true);
    ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", "ARCHIVE"));
    service = ossService::getInstance();
    ASSERT_TRUE(service->start(screens.cloudServiceHost()));
    afterDraw = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          if (!wantFrame) return;
          const ge::Size size = view->getFrameSize();
          shot.width = static_cast<int>(size.width) * view->getRetinaFactor();
          shot.height = static_cast<int>(size.height) * view->getRetinaFactor();
          shot.rgba.assign(static_cast<size_t>(shot.width) * shot.height * 4, 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, shot.width, shot.height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
          wantFrame = false;
        });
    openHome();
  }

  void TearDown() override {
    if (director == nullptr) {
      ge::disconnectEngineServices();
      return;
    }
    if (afterDraw != nullptr && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(afterDraw);
    director->popToRootScene();
    frames(2);
    if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    KyUI::sniffer::destroyInstance();
    ossService::destroyInstance();
    dataService::destroyInstance();
    AppConfig::destroyInstance();
    KyUI::KyNotificationCenter::destroyInstance();
    KyUI::setMainScheduler(nullptr);
    ge::FileUtils::getInstance()->setSearchPaths(saved);
    if (ge::Director::exists()) {
      director->end();
      director->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    if (view) view->release();
    ge::UserDefault::destroyInstance();
    ge::disconnectEngineServices();
  }

  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) director->mainLoop();
  }
  bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Frames for a while: what slides or fades in has arrived.
  void settle(double seconds = 1.2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Frame grab() {
    wantFrame = true;
    director->mainLoop();
    EXPECT_FALSE(wantFrame) << "no frame was drawn";
    return shot;
  }
  // The child a step adds under the parent (the newest one), or null.
  ge::Node* added(ge::Node* parent, const std::function<void()>& step) {
    std::set<ge::Node*> before(parent->getChildren().begin(), parent->getChildren().end());
    step();
    frames(2);
    ge::Node* found = nullptr;
    for (ge::Node* child : parent->getChildren())
      if (before.count(child) == 0) found = child;
    return found;
  }

  // ---- the screens ----

  void openHome() {
    homeScene = screens.createHomeScene();
    ASSERT_NE(nullptr, homeScene);
    for (ge::Node* child : homeScene->getChildren())
      if (auto* panel = dynamic_cast<patientList*>(child)) home = panel;
    ASSERT_NE(nullptr, home);
    director->runWithScene(homeScene);
    frames(5);
    // One CT patient, its row touched: the studies and the views offered beside it.
    zxtest::TempDir source;
    zxdcm::CtSeries ct;
    ct.patientName = "Reader^Ann";
    ct.patientID = "RT104";
    ct.studyUID = "1.2.826.0.1.3680043.10.511.104.1";
    ct.seriesUID = ct.studyUID + ".1";
    ct.rows = ct.columns = 32;
    // A soft-tissue window, as scanners store one: without it the viewer spans the ramp's
    // values, and its white corner lies under the corner texts.
    ct.windowCenter = "40";
    ct.windowWidth = "400";
    const std::string folder = source.path() + "/ct";
    fs::create_directories(folder);
    ASSERT_EQ(6u, zxdcm::writeCtSeries(folder, ct, 6, zxdcm::Encoding::ExplicitLittle).size());
    home->importFromPath(source.path(), false);
    KyUI::KyListView* table = home->getTable();
    ASSERT_TRUE(pumpUntil([&] { return table->getItemCount() == 1; }));
    frames();
    table->selectIndex(0);
    home->tableCellTouched(table, table->getOrCreateCell(0), ge::Vec2(1, 1));
    ASSERT_NE(nullptr, studies());
    ASSERT_TRUE(pumpUntil([&] { return studies()->isLoaded(); }));
    KyUI::KyListView* rows = studies()->getStudyTable();
    ASSERT_TRUE(pumpUntil([&] { return rows->getItemCount() == 2; }));
    rows->selectIndex(1);
    studies()->tableCellTouched(rows, rows->getOrCreateCell(1), ge::Vec2(1, 1));
    ASSERT_TRUE(pumpUntil([&] { return studies()->getProtocolTable()->getItemCount() > 0; }));
    settle();
  }
  studyList* studies() const { return dynamic_cast<studyList*>(home->getChildByName("studylistpc")); }
  ge::Node* homeButton(const std::string& name) { return homeScene->getDescendantByName(name); }

  // The screen named by the test's parameter, opened from the home screen as a user opens
  // it; the node whose labels are measured, and the nodes left out (measured as screens of
  // their own).
  void openScreen(const std::string& name, ge::Node** root, std::set<ge::Node*>* skip) {
    KyUI::KyListView* table = home->getTable();
    if (name == "home" || name == "homeOffline") {
      // The badges of the side and title bars, or the bar that says the network is gone
      // (the data service's own once-a-second count stays out of it).
      director->getScheduler()->unscheduleAllForTarget(dataService::current());
      auto* centre = KyUI::KyNotificationCenter::getInstance();
      if (name == "home") {
        for (int i = 0; i < 3; ++i) centre->postNotification(nullptr, 1004, nullptr, nullptr, true);
        centre->postIntNotification(nullptr, 2029, 3, nullptr, true);
      } else {
        centre->postIntNotification(nullptr, 2029, -1, nullptr, true);
      }
      frames();
      *root = home;
      skip->insert(studies());
    } else if (name == "studies") {
      *root = studies();
      skip->insert(studies()->getProtocolTable());
    } else if (name == "viewPicker") {
      *root = studies()->getProtocolTable();
    } else if (name == "viewer" || name == "toolColumn" || name == "measurements" || name == "noteBox" ||
               name == "windowMenu" || name == "planeTools" || name == "volumeTools" || name == "obliqueTools" ||
               name == "windowInput" ||
               name == "dicomTags" || name == "chooseSeries" || name == "choosePatients") {
      home->onButtonClicked(homeButton("btnStart"));
      ASSERT_TRUE(pumpUntil([&] { return director->getRunningScene()->getChildByName("imageViewPC") != nullptr; }));
      auto* viewer = dynamic_cast<imageViewerPC*>(director->getRunningScene()->getChildByName("imageViewPC"));
      ASSERT_NE(nullptr, viewer);
      ASSERT_TRUE(pumpUntil([&] { return viewer->getToolHolder() != nullptr; }));
      settle(2);
      if (name == "measurements") drawMeasurements(viewer, nullptr);
      if (name == "windowInput" || name == "dicomTags") {
        // The window/level menu's "Input" and the DICOM menu's tag list, as their items post.
        *root = added(viewer, [&] {
          KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, name == "windowInput" ? 9029 : 9081,
                                                                      nullptr, viewer, true);
        });
        ASSERT_NE(nullptr, *root);
        if (name == "dicomTags") {
          auto* tags = dynamic_cast<dcmInfoList*>((*root)->getDescendantByName("dcmInfo"));
          ASSERT_TRUE(tags != nullptr && tags->getList() != nullptr);
          ASSERT_TRUE(pumpUntil([&] { return tags->getList()->getItemCount() > 0; }));
        }
        settle();
      } else if (name == "chooseSeries" || name == "choosePatients") {
        *root = added(director->getRunningScene(), [&] {
          KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 9021, nullptr, nullptr, true);
        });
        ASSERT_NE(nullptr, *root);
        if (name == "choosePatients") {  // "goBack": the patients and their filter
          selectSeries* picker = nullptr;
          for (ge::Node* child : (*root)->getChildren())
            if (auto* found = dynamic_cast<selectSeries*>(child)) picker = found;
          ASSERT_NE(nullptr, picker);
          ASSERT_TRUE(pumpUntil([&] { return picker->getPatientTable()->getItemCount() > 0; }));
          picker->onButtonClicked(picker->getDescendantByName("goBack"));
        }
        settle();
      } else if (name == "planeTools" || name == "volumeTools" || name == "obliqueTools") {
        // The views of "mpr" and their tools; then the first view turned to volume rendering,
        // with its presets' thumbnails and names. A volume has the plane tools in 2D views
        // too: the wait is for the views of "mpr" themselves.
        KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, 9162, "mpr", viewer->getWindows(),
                                                                          true);
        ASSERT_TRUE(pumpUntil([&] {
          return viewer->getToolKind() == 2 && viewer->currentViewer() != nullptr &&
                 viewer->currentViewer()->getActiveViewKind() != 0;
        }));
        if (name == "obliqueTools") {  // the first view turned oblique, with its locator
          ge::Node* button = viewer->getToolHolder()->getDescendantByName("btnOblique");
          ASSERT_NE(nullptr, button);
          viewer->onButton(button);
          ASSERT_TRUE(pumpUntil([&] { return viewer->getToolKind() == 5; }));
        }
        if (name == "volumeTools") {
          // The presets the program reads at start, with thumbnails beside the series (the
          // volume layer that renders missing ones is not part of this test).
          if (rzImageSDK::rzPresetReader::getPresets().empty())
            ASSERT_TRUE(rzImageSDK::rzPresetReader::loadPresets("preset.dat"));
          rzImageSDK::rzImageData* data = viewer->currentViewer()->getActiveImageData();
          ASSERT_TRUE(data != nullptr && data->getSliceInfo(0) != nullptr);
          const std::string thumbnails = fs::path(data->getSliceInfo(0)->name).parent_path().string() + "/thrumb";
          fs::create_directories(thumbnails);
          const std::string picture = ge::FileUtils::getInstance()->fullPathForFilename("preset.png");
          for (const rzImageSDK::rzVRPreset& preset : rzImageSDK::rzPresetReader::getPresets())
            fs::copy_file(picture, thumbnails + "/" + preset.name + ".png", fs::copy_options::overwrite_existing);
          ge::Node* button = viewer->getToolHolder()->getDescendantByName("btnViewVR");
          ASSERT_NE(nullptr, button);
          viewer->onButton(button);
          ASSERT_TRUE(pumpUntil([&] { return viewer->getToolKind() == 3; }));
          auto* presets = dynamic_cast<vrPreset*>(viewer->getToolHolder()->getDescendantByName("presetList"));
          ASSERT_NE(nullptr, presets);
          ASSERT_TRUE(pumpUntil([&] { return presets->getList()->getItemCount() > 0; }));
        }
        settle(2);
        *root = viewer->getToolHolder();
      } else if (name == "noteBox") {
        drawMeasurements(viewer, root);  // the box covers the view's top letter: measured alone
      } else if (name == "windowMenu") {  // the window/level presets, a menu of the tool column
        ge::Node* button = viewer->getToolHolder()->getDescendantByName("btnCmdWL");
        ASSERT_NE(nullptr, button);
        viewer->onButton(button);
        frames();
        *root = viewer->getDescendantByName("windowLevelMenu");
      } else if (name == "viewer" || name == "measurements") {
        *root = viewer;
        skip->insert(viewer->getToolHolder());
      } else {
        *root = viewer->getToolHolder();
      }
    } else if (name == "query" || name == "queryResults") {
      *root = added(home, [&] { home->onButtonClicked(homeButton("search")); });
      if (name == "queryResults" && *root != nullptr) {
        // A node's answer as the screen lists it: a study and two of its series, one
        // being retrieved.
        auto* finder = dynamic_cast<dcmFinder*>((*root)->getDescendantByName("dcmFinder"));
        ASSERT_TRUE(finder != nullptr && finder->getList() != nullptr);
        auto row = [&](bool study, const char* modality, const char* description, float progress) {
          auto* r = new dcmFinder::listObject();
          r->isStudy = study;
          r->studyDateTime = "2024.01.02 10:12:13";
          r->institution = "General Hospital";
          r->studyDescription = "Chest CT";
          r->patientName = "Reader^Ann";
          r->patientID = "RT104";
          r->birthDate = "1970.01.01";
          r->sex = "F";
          r->seriesDateTime = "2024.01.02 10:14:00";
          r->modality = modality;
          r->seriesDescription = description;
          r->seriesNumber = "2";
          r->instances = "120";
          r->progress = progress;
          r->state = progress > 0 ? dcmFinder::kDownloading : dcmFinder::kNotDownloaded;
          finder->getList()->pushBackItem(r);
          r->release();
        };
        row(true, "", "", 0);
        row(false, "CT", "Axial 1mm", 0);
        row(false, "CT", "Coronal 3mm", 0.4f);
      }
    } else if (name == "send" || name == "sendNodes") {
      *root = added(home, [&] { home->sendPatient(table->getOrCreateCell(0)); });
      if (name == "sendNodes" && *root != nullptr) {
        // Two nodes, the first one chosen.
        auto* panel = dynamic_cast<dcmSend*>((*root)->getDescendantByName("dcmSend"));
        ASSERT_TRUE(panel != nullptr && panel->getList() != nullptr);
        for (const char* ip : {"10.1.2.3", "10.1.2.4"}) {
          auto* node = new dcmNodeObject();
          node->appid = std::string(ip) + "-104";
          node->ip = ip;
          node->port = "104";
          node->name = "PACS";
          node->wifi = "2000-01-01 00:00:00";
          node->device = 5;
          panel->getList()->pushBackItem(node);
          node->release();
        }
        panel->getList()->reloadData();
        frames(2);
        panel->getList()->selectIndex(0);
      }
    } else if (name == "taskList") {
      *root = added(homeScene, [&] { dicomScreenTools::openTaskList(home); });
    } else if (name == "dicomSettings") {
      *root = dcmConfig::createWindow(1, screens.links());
      if (*root != nullptr) home->addChild(*root);
    } else if (name == "receiveSettings") {
      *root = added(home, [&] { home->onButtonClicked(homeButton("btnReceive")); });
    } else if (name == "mainMenu") {
      home->onButtonClicked(homeButton("btnMenu"));
      frames();
      *root = home->getChildByName("menuMain");
    } else if (name == "shareLink") {  // a study's share link, as the cloud lists show it
      cloudLink* link = cloudLink::create(home);
      ASSERT_NE(nullptr, link);
      link->setLink(1, "https://share.example.invalid/s/6f1c2a9e");
      *root = link;
    } else if (name == "signIn") {
      *root = login::createWindow(home);
    } else if (name == "changeFolder") {
      *root = choosePath::createWindow(home, screens.links());
    } else if (name == "account") {
      *root = added(home, [&] { home->onButtonClicked(homeButton("logo")); });
    } else if (name == "remoteView") {
      *root = added(home, [&] { home->onButtonClicked(homeButton("btnProject")); });
    } else if (name == "cloudPatients" || name == "cloudStudies") {
      ge::Node* window = added(homeScene, [&] { home->onButtonClicked(homeButton("btnCloud")); });
      ASSERT_NE(nullptr, window);
      auto* patients = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
      ASSERT_NE(nullptr, patients);
      settle();
      post(11016, "{\"space\":\"4096\",\"flow\":\"1048577\",\"userid\":\"7\"}");
      post(11017, "", rowsOf({{"11", "P1", "Ann ONE", "19800101", "F", "t1"},
                             {"12", "P2", "Bo TWO", "19700101", "M", "t2"}}));
      ASSERT_TRUE(pumpUntil([&] { return patients->getListView()->getItemCount() == 2; }));
      if (name == "cloudPatients") {
        patients->getListView()->selectIndex(0);  // a selected row among them
        *root = window;
      } else {
        KyUI::KyListView* list = patients->getListView();
        patients->tableCellTouched(list, list->cellAtIndex(0), ge::Vec2(list->getContentSize().width - 10, 10));
        frames();
        cloudStudy* panel = nullptr;
        for (ge::Node* child : patients->getChildren())
          if (auto* found = dynamic_cast<cloudStudy*>(child)) panel = found;
        ASSERT_NE(nullptr, panel);
        settle();
        post(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}",
             rowsOf({studyRow("7", "1", "1.2.10", "7_a"), studyRow("7", "2", "1.2.11", "7_b")}));
        *root = panel;
      }
    } else if (name == "notes") {
      dicomDB* db = dataService::getInstance()->getDicomDB();
      ASSERT_GT(db->addFavoriteTimeMark(), 0);
      ASSERT_GT(db->addFavoriteText("Lesion grew 2 mm since March"), 0);
      frames();
      home->onButtonClicked(homeButton("btnFavorite"));
      ASSERT_TRUE(pumpUntil([&] { return director->getRunningScene() != homeScene; }));
      settle();
      *root = director->getRunningScene();
    } else if (name == "chooser") {
      *root = added(homeScene, [&] { home->onButtonClicked(homeButton("importImage")); });
    } else {
      FAIL() << "no such screen " << name;
    }
    ASSERT_NE(nullptr, *root) << name << " did not open";
    settle();
  }

  // A length, an angle, a circle's statistics and a label on the shown slice, as the tools
  // leave them; with `box`, the label's note box opened and given there.
  void drawMeasurements(imageViewerPC* viewer, ge::Node** box) {
    rzImageSDK::rzViewerMulti* multi = viewer->currentViewer();
    ASSERT_NE(nullptr, multi);
    rzImageSDK::rzViewerBrowser* browser = rzImageSDK::rzViewerMulti::browserOf(multi->getActiveSlot());
    ASSERT_NE(nullptr, browser);
    rzImageSDK::rzViewerImage* tile = browser->getActiveTile();
    ASSERT_NE(nullptr, tile);
    rzImageSDK::rzActorManager* manager = tile->getActorManager();
    ASSERT_NE(nullptr, manager);
    rzImageSDK::rzSlice* slice = manager->getImageActor()->getDisplayedSliceInfo();
    ASSERT_NE(nullptr, slice);
    const float across = slice->columns * slice->spacingX, down = slice->rows * slice->spacingY;
    auto at = [&](float x, float y) {  // fractions of the slice's width and height
      ge::Vec3 w;
      slice->matrix.transformPoint(ge::Vec3(x * across, y * down, 0), &w);
      return w;
    };
    rzImageSDK::rzActorROI* rois = manager->getROIActor();
    rzImageSDK::rzActorROIBase* line = rois->createLine(at(0.2f, 0.3f), at(0.2f, 0.3f));
    line->moveActivePoint(at(0.6f, 0.3f));
    auto* angle = static_cast<rzImageSDK::rzActorROIAngle*>(rois->createAngle(at(0.2f, 0.6f)));
    angle->moveActivePoint(at(0.45f, 0.6f));
    angle->advance();
    angle->moveActivePoint(at(0.45f, 0.45f));
    angle->advance();
    rzImageSDK::rzActorROIBase* circle = rois->createCircle(at(0.7f, 0.75f), at(0.7f, 0.75f));
    circle->moveActivePoint(at(0.8f, 0.75f));
    rzImageSDK::rzActorROIBase* note = rois->createLabel(at(0.3f, 0.85f), at(0.4f, 0.9f));
    for (rzImageSDK::rzActorROIBase* a : {line, static_cast<rzImageSDK::rzActorROIBase*>(angle), circle, note})
      a->deselect();
    settle(2);
    for (rzImageSDK::rzActorROIBase* a : {line, static_cast<rzImageSDK::rzActorROIBase*>(angle), circle, note})
      ASSERT_TRUE(a->getLabel() != nullptr && !a->getLabel()->getString().empty());
    if (box == nullptr) return;
    // The label's note box, opened by a tap on its text.
    rzImageSDK::rzNodeText* text = note->getLabel();
    const ge::Size size = text->getContentSize();
    const ge::Vec2 ui = director->convertToUI(text->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2)));
    ge::Touch* touch = new ge::Touch();
    touch->setTouchInfo(0, ui.x, ui.y);
    ASSERT_TRUE(text->onTouchBegan(touch, nullptr));
    text->onTouchEnded(touch, nullptr);
    touch->release();
    settle(2);
    for (ge::Node* n = text->getParent(); n != nullptr && *box == nullptr; n = n->getParent())
      for (ge::Node* child : n->getChildren())
        if (dynamic_cast<rzImageSDK::rzEditMsg*>(child) != nullptr) *box = child;
    ASSERT_NE(nullptr, *box) << "the note box did not open";
  }

  static KyUI::KyDBDataModel* rowsOf(const std::vector<std::vector<std::string>>& rows) {
    auto* model = new KyUI::KyDBDataModel();
    for (const auto& row : rows) {
      for (const std::string& v : row) model->addValue(v);
      model->endRow();
    }
    return model;
  }
  static std::vector<std::string> studyRow(const std::string& study, const std::string& number,
                                           const std::string& uid, const std::string& url) {
    return {study, "20150102", "030405", "ST" + study, "Study " + study, "1.9." + study,
            "S" + number, number, "20150102", "030405.123", "Series " + number, "Axial",
            "Proto", uid, "Clinic", "CT", url, "1048577"};
  }
  void post(int id, const std::string& text, KyUI::KyDBDataModel* rows = nullptr) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    if (rows != nullptr) data->setOwnedData(rows, [](void* p) { delete static_cast<KyUI::KyDBDataModel*>(p); });
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
    frames();
  }

  // ---- the measure ----

  static bool shown(ge::Node* node) {
    for (ge::Node* n = node; n != nullptr; n = n->getParent())
      if (!n->isVisible()) return false;
    return true;
  }
  // A scroll view lists its inner panel's children as its own: each label is taken once.
  static void collect(ge::Node* node, const std::set<ge::Node*>& skip, std::vector<ge::Label*>* out) {
    if (node == nullptr || skip.count(node) != 0 || !node->isVisible()) return;
    if (auto* label = dynamic_cast<ge::Label*>(node))
      if (std::find(out->begin(), out->end(), label) == out->end()) out->push_back(label);
    for (ge::Node* child : node->getChildren()) collect(child, skip, out);
    if (auto* holder = dynamic_cast<ge::ProtectedNode*>(node))
      for (ge::Node* child : holder->getProtectedChildren()) collect(child, skip, out);
  }
  // The names from the screen's root down to the label.
  static std::string pathOf(ge::Node* node, ge::Node* root) {
    std::vector<std::string> names;
    for (ge::Node* n = node; n != nullptr; n = n->getParent()) {
      if (!n->getName().empty()) names.push_back(n->getName());
      if (n == root) break;
    }
    if (node->getName().empty()) names.insert(names.begin(), "(text)");
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
    return path;
  }
  // A world rectangle of design points as frame pixels, clipped to the frame.
  Box pixelsOf(const ge::Rect& world, const Frame& frame) const {
    const ge::Rect& port = view->getViewPortRect();
    const float k = static_cast<float>(view->getRetinaFactor());
    Box box;
    if (world.size.width <= 0 || world.size.height <= 0) return box;
    box.x0 = std::max(0, static_cast<int>(std::floor((world.getMinX() * view->getScaleX() + port.origin.x) * k)));
    box.y0 = std::max(0, static_cast<int>(std::floor((world.getMinY() * view->getScaleY() + port.origin.y) * k)));
    box.x1 = std::min(frame.width, static_cast<int>(std::ceil((world.getMaxX() * view->getScaleX() + port.origin.x) * k)));
    box.y1 = std::min(frame.height, static_cast<int>(std::ceil((world.getMaxY() * view->getScaleY() + port.origin.y) * k)));
    return box;
  }
  static ge::Rect worldBox(ge::Node* node) {
    const ge::Size size = node->getContentSize();
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const ge::Vec2& corner : {ge::Vec2(0, 0), ge::Vec2(size.width, 0), ge::Vec2(0, size.height),
                                   ge::Vec2(size.width, size.height)}) {
      const ge::Vec2 p = node->convertToWorldSpace(corner);
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    ge::Rect box(x0, y0, x1 - x0, y1 - y0);
    // Inside the rectangles its clipping panels cut.
    for (ge::Node* n = node->getParent(); n != nullptr; n = n->getParent())
      if (auto* layout = dynamic_cast<ge::ui::Layout*>(n); layout != nullptr && layout->isClippingEnabled()) {
        const ge::Rect clip = layout->getClippingRect();
        const float cx0 = std::max(box.getMinX(), clip.getMinX()), cy0 = std::max(box.getMinY(), clip.getMinY());
        const float cx1 = std::min(box.getMaxX(), clip.getMaxX()), cy1 = std::min(box.getMaxY(), clip.getMaxY());
        box = ge::Rect(cx0, cy0, std::max(0.0f, cx1 - cx0), std::max(0.0f, cy1 - cy0));
      }
    return box;
  }
  // The label's font height in frame pixels.
  float fontPixels(ge::Label* label) const {
    float size = 0;
    switch (label->getLabelType()) {
      case ge::Label::LabelType::TTF: size = label->getTTFConfig().fontSize; break;
      case ge::Label::LabelType::SYSTEM_FONT: size = label->getSystemFontSize(); break;
      default: size = label->getLineHeight(); break;
    }
    const ge::Vec2 a = label->convertToWorldSpace(ge::Vec2(0, 0));
    const ge::Vec2 b = label->convertToWorldSpace(ge::Vec2(0, 1));
    return size * a.distance(b) * view->getScaleY() * static_cast<float>(view->getRetinaFactor());
  }

  // What is unreadable on the screen, one line a label.
  std::vector<std::string> unreadable(const std::string& screen, ge::Node* root, const std::set<ge::Node*>& skip) {
    std::vector<ge::Label*> labels;
    collect(root, skip, &labels);
    EXPECT_TRUE(shown(root)) << screen << " is hidden";
    // Pixels that change from frame to frame (a blinking caret, a turning spinner) say
    // nothing about a label.
    std::vector<Frame> baseline;
    for (int i = 0; i < 4; ++i) {
      baseline.push_back(grab());
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const Frame& shownFrame = baseline.front();
    std::vector<char> steady(static_cast<size_t>(shownFrame.width) * shownFrame.height, 1);
    for (size_t i = 1; i < baseline.size(); ++i)
      for (size_t p = 0; p < steady.size(); ++p)
        if (std::memcmp(&shownFrame.rgba[p * 4], &baseline[i].rgba[p * 4], 3) != 0) steady[p] = 0;
    saveFrame(screen, shownFrame);

    std::vector<std::string> failures;
    int measured = 0;
    for (ge::Label* label : labels) {
      std::string text = label->getString();
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      const ge::Color3B tint = label->getDisplayedColor();
      double r = tint.r, g = tint.g, b = tint.b, alpha = label->getDisplayedOpacity() / 255.0;
      if (label->getLabelType() == ge::Label::LabelType::TTF ||
          label->getLabelType() == ge::Label::LabelType::SYSTEM_FONT) {
        const ge::Color4B ink = label->getTextColor();
        r *= ink.r / 255.0;
        g *= ink.g / 255.0;
        b *= ink.b / 255.0;
        alpha *= ink.a / 255.0;
      }
      if (alpha <= 0) continue;  // switched off by its opacity
      const Box box = pixelsOf(worldBox(label), shownFrame);
      if (box.empty()) continue;  // outside the window or scrolled out of its list
      label->setVisible(false);
      const Frame hidden = grab();
      label->setVisible(true);
      // Behind the letters: the pixels the label changes.
      std::vector<double> ratios;
      double darkest = 255 * 3, lightest = 0;
      for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
          if (!steady[static_cast<size_t>(y) * shownFrame.width + x]) continue;
          const unsigned char* with = shownFrame.at(x, y);
          const unsigned char* behind = hidden.at(x, y);
          if (std::abs(with[0] - behind[0]) + std::abs(with[1] - behind[1]) + std::abs(with[2] - behind[2]) < 6)
            continue;
          const double fr = alpha * r + (1 - alpha) * behind[0];
          const double fg = alpha * g + (1 - alpha) * behind[1];
          const double fb = alpha * b + (1 - alpha) * behind[2];
          ratios.push_back(contrast(luminance(fr, fg, fb), luminance(behind[0], behind[1], behind[2])));
          const double sum = behind[0] + behind[1] + behind[2];
          darkest = std::min(darkest, sum);
          lightest = std::max(lightest, sum);
        }
      const float pixels = fontPixels(label);
      std::ostringstream line;
      if (text.size() > 24) text = text.substr(0, 21) + "...";
      if (ratios.empty()) {
        // Drawn nowhere: covered, or in the colour of what lies behind it.
        std::vector<double> behind;
        for (int y = box.y0; y < box.y1; ++y)
          for (int x = box.x0; x < box.x1; ++x) {
            const unsigned char* p = hidden.at(x, y);
            behind.push_back(contrast(luminance(r, g, b), luminance(p[0], p[1], p[2])));
          }
        std::sort(behind.begin(), behind.end());
        if (behind.empty() || behind[behind.size() / 2] >= kMinContrast) continue;
        line << screen << ": " << pathOf(label, root) << " \"" << text << "\" not drawn against what lies"
             << " behind it (contrast " << behind[behind.size() / 2] << ")";
        failures.push_back(line.str());
        continue;
      }
      ++measured;
      // Nearly all of what lies behind the letters (a stray pixel of a border aside).
      std::sort(ratios.begin(), ratios.end());
      const double ratio = ratios[ratios.size() / 20];
      if (ratio >= kMinContrast && pixels >= kMinPixels) continue;
      char colour[96];
      std::snprintf(colour, sizeof colour, "(%.0f,%.0f,%.0f a%.2f)", r, g, b, alpha);
      line << screen << ": " << pathOf(label, root) << " \"" << text << "\"";
      if (ratio < kMinContrast) line << " contrast " << std::round(ratio * 100) / 100 << " " << colour;
      if (pixels < kMinPixels) line << " " << std::round(pixels * 10) / 10 << " px";
      failures.push_back(line.str());
    }
    EXPECT_GT(measured, 0) << screen << " shows no text";
    return failures;
  }
  void saveFrame(const std::string& name, const Frame& frame) {
    std::vector<unsigned char> flipped(frame.rgba.size());
    const size_t row = static_cast<size_t>(frame.width) * 4;
    for (int y = 0; y < frame.height; ++y)
      std::copy_n(&frame.rgba[static_cast<size_t>(frame.height - 1 - y) * row], row, &flipped[y * row]);
    const std::string dir = zxtest::binaryDir() + "/tests/application/readability/screens";
    fs::create_directories(dir);
    ge::Image image;
    if (image.initWithRawData(flipped.data(), flipped.size(), frame.width, frame.height, 8))
      image.saveToFile(dir + "/" + name + ".png");
  }

  zxtest::TempHome tempHome;
  appScreens screens;  // the program's links between the screens
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* homeScene = nullptr;
  patientList* home = nullptr;
  ossService* service = nullptr;
  std::vector<std::string> saved;
  ge::EventListenerCustom* afterDraw = nullptr;
  bool wantFrame = false;
  Frame shot;
};

class ReadableTextGl : public ReadableText, public ::testing::WithParamInterface<const char*> {};
class ReadableMeasureGl : public ReadableText {};

// Each screen as a user opens it; every failure is listed by screen and node. The frames
// measured are kept as <build>/tests/application/readability/screens/<screen>.png.
TEST_P(ReadableTextGl, EveryLabelReadsAgainstWhatLiesBehindIt) {
  ge::Node* root = nullptr;
  std::set<ge::Node*> skip;
  openScreen(GetParam(), &root, &skip);
  if (HasFatalFailure()) return;
  const std::vector<std::string> failures = unreadable(GetParam(), root, skip);
  std::string list;
  for (const std::string& f : failures) list += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " unreadable:" << list;
}

// The measure itself, on a white panel over the home screen: light grey text, text too
// small, text in the colour it lies on and text faded by its opacity are listed; black text
// of a good size and text scrolled out of a clipping panel are not.
TEST_F(ReadableMeasureGl, ListsFaintSmallAndFadedText) {
  auto* panel = ge::LayerColor::create(ge::Color4B(255, 255, 255, 255));
  ASSERT_NE(nullptr, panel);
  panel->setName("probe");
  homeScene->addChild(panel, 5000);
  const ge::Size win = director->getWinSize();
  const auto add = [&](const std::string& name, const ge::Color4B& colour, float size, float y) {
    ge::Label* label = ge::Label::createWithSystemFont("Readable text " + name, "", size);
    label->setName(name);
    label->setTextColor(colour);
    label->setAnchorPoint(ge::Vec2(0, 0));
    label->setPosition(ge::Vec2(100, y));
    panel->addChild(label);
    return label;
  };
  add("good", ge::Color4B(0, 0, 0, 255), 24, win.height - 100);
  add("faint", ge::Color4B(170, 170, 170, 255), 24, win.height - 200);
  add("small", ge::Color4B(0, 0, 0, 255), 14, win.height - 300);
  add("white", ge::Color4B(255, 255, 255, 255), 24, win.height - 400);
  // Black text at a fifth of its opacity: grey on white.
  add("thin", ge::Color4B(0, 0, 0, 255), 24, win.height - 500)->setOpacity(50);
  auto* clip = ge::ui::Layout::create();
  clip->setClippingEnabled(true);
  clip->setContentSize(ge::Size(400, 40));
  clip->setPosition(ge::Vec2(100, win.height - 600));
  panel->addChild(clip);
  ge::Label* out = ge::Label::createWithSystemFont("Scrolled out", "", 8);
  out->setName("scrolledOut");
  out->setTextColor(ge::Color4B(250, 250, 250, 255));
  out->setPosition(ge::Vec2(100, 300));
  clip->addChild(out);
  settle(0.3);
  const std::vector<std::string> failures = unreadable("probe", panel, {});
  std::string list;
  for (const std::string& f : failures) list += "\n  " + f;
  const auto listed = [&](const std::string& name) {
    return std::any_of(failures.begin(), failures.end(),
                       [&](const std::string& f) { return f.find("probe/" + name + " ") != std::string::npos; });
  };
  EXPECT_EQ(4u, failures.size()) << list;
  EXPECT_FALSE(listed("good")) << list;
  EXPECT_TRUE(listed("faint")) << list;
  EXPECT_TRUE(listed("small")) << list;
  EXPECT_TRUE(listed("white")) << list;
  EXPECT_TRUE(listed("thin")) << list;
  EXPECT_FALSE(listed("scrolledOut")) << list;
}

INSTANTIATE_TEST_SUITE_P(Screens, ReadableTextGl,
                         ::testing::Values("home", "homeOffline", "studies", "viewPicker", "viewer",
                                           "toolColumn", "planeTools", "volumeTools", "obliqueTools", "measurements", "noteBox",
                                           "windowMenu", "windowInput", "dicomTags", "chooseSeries", "choosePatients", "mainMenu",
                                           "query",
                                           "queryResults", "send", "sendNodes", "taskList", "dicomSettings", "receiveSettings",
                                           "remoteView", "account", "signIn", "changeFolder", "shareLink", "cloudPatients", "cloudStudies", "notes",
                                           "chooser"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
