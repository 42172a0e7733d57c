// The cloud panels' side of the home screen's cloud account, and the share panel: the home
// scene with those links over a study database of its own and a running cloud service whose
// store and web service are ports nobody serves.
#include "application/cloud/panels/cloudLinks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "application/browse/patientList.h"
#include "application/cloud/ossDB.h"
#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPatient.h"
#include "application/cloud/panels/cloudStudy.h"
#include "application/viewer/viewerSceneBase.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyResponseWindow.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/notes/shareTo.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appHosts.h"
#include "application/shell/screenLinks.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The observer of the cloud service's notices.
class cloudLinksProbe : public ge::Ref {};

// Builds the application around a temporary home directory: view, local store, settings and cloud
// service, with the home scene opened by each test itself. The usual order is seedCloudAccount,
// logIn, openHome, importPatient and then an action, since opening the home screen is what loads a
// signed-in account. Notices from the service are collected in seen, which tests poll through
// pumpUntil while the main loop runs.
class CloudLinksGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    view = ge::GLViewImpl::createWithRect("links", ge::Rect(0, 0, 1280, 720));
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    view->retain();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    KyUI::setMainScheduler(director->getScheduler());
    ge::FileUtils::getInstance()->setSearchPaths(
        {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    KyUI::UILocalConfig::setStringForKey("oss_endpoint", "https://127.0.0.1:1", true);
    dataService::installHooks();
    dataService* data = dataService::getInstance();
    // The store listens on loopback only, at a port that was free when this test asked, so runs
    // side by side do not compete for one fixed port.
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(data->getDicomDB()->isOpened());
    dicomFolder = data->getDicomDB()->getDicomFolder();
    AppConfig::getInstance();
    writeEncodedSetting("app_init_db", "0", true);
    writeEncodedSetting("app_server_url", "https://127.0.0.1:9/" + std::string(30, 'x'), true);
    service = ossService::getInstance();
    // The service is given host, a member of the fixture, which therefore outlives it: TearDown
    // destroys the service before members are destroyed.
    ASSERT_TRUE(service->start(host));
    links = screenLinks(nullptr, &cloud, nullptr);
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    // Each id is observed twice, without a scope and with the service as scope, so a notice posted
    // either way is recorded. That makes six registrations under one observer, which TearDown
    // removes in a single call. The callback's own id parameter hides the loop variable.
    for (int id : {11016, 11017, 11020})
      for (ge::Ref* scope : {static_cast<ge::Ref*>(nullptr), static_cast<ge::Ref*>(service)})
        centre->addObserver(&probe, scope, [this](ge::Ref*, int id, KyUI::KyNotificationData*) { seen.insert(id); },
                            id, nullptr);
  }
  void TearDown() override {
    if (director == nullptr) return;
    // The observer goes first because its callback writes to this fixture. The scene's panels are
    // then removed while the services and the notification centre they work with still exist, and
    // only after that are those instances destroyed.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&probe);
    if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    ossService::destroyInstance();
    dataService::destroyInstance();
    AppConfig::destroyInstance();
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
  }
  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) director->mainLoop();
  }
  template <class Pred>
  bool pumpUntil(Pred pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The clock is tested first here, so the condition is read once more after the deadline; the
    // result of the last frame counts, and a limit of zero seconds still makes one check.
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      director->mainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  // Seeds an account's cloud database with its space figure (KB); what that posts is forgotten.
  void seedCloudAccount(const std::string& account, int64_t space) {
    ossDB db;
    // The lock is held only while the tables are created and is released before the space figure
    // is written.
    ossDB::lock();
    ASSERT_TRUE(db.createTables(account));
    ossDB::unlock();
    // A space of 0 writes nothing, which is how tests get an account without figures.
    if (space > 0) db.setSpace(account, space);
    db.close();
    // The frames deliver what seeding posted before seen is emptied. In the other order, those
    // notices could arrive later and satisfy a test's wait too early.
    frames();
    seen.clear();
  }
  void logIn(const std::string& account) {
    // Signing in here only writes settings and posts nothing. An account is picked up when the
    // home screen opens afterwards or when a test posts the foreground notification.
    writeEncodedSetting("app_logined", "1", true);
    writeEncodedSetting("app_login_id", account, true);
    writeEncodedSetting("oss_cloud_isready_" + account, "1", true);
  }
  // The home scene, running.
  void openHome() {
    scene = patientList::createScene(links);
    ASSERT_NE(nullptr, scene);
    // The panel is found by type among the scene's direct children. It is kept in list, which
    // importPatient and postAction need, so openHome has to come before them.
    for (ge::Node* child : scene->getChildren())
      if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
    ASSERT_NE(nullptr, list);
    director->runWithScene(scene);
    frames(5);
  }
  // One imported CT patient in the home list, its row selected.
  void importPatient(const std::string& name) {
    // This directory is deleted when the function returns, so the wait for the table's row below
    // also keeps the source files in place while the import reads them.
    zxtest::TempDir source;
    zxdcm::CtSeries ct;
    ct.patientName = name;
    ct.patientID = "ID75";
    // StoredCloudSeriesOpensInTheViewerFromTheStudyPanel spells out this study UID and the series
    // suffix \".1\" again to refer to the imported series, so the two places must change together.
    ct.studyUID = "1.2.826.0.1.3680043.10.511.75.1";
    ct.seriesUID = ct.studyUID + ".1";
    ct.rows = ct.columns = 16;
    const std::string folder = source.path() + "/75";
    fs::create_directories(folder);
    ASSERT_EQ(4u, zxdcm::writeCtSeries(folder, ct, 4, zxdcm::Encoding::ExplicitLittle).size());
    list->importFromPath(source.path(), false);
    ASSERT_TRUE(pumpUntil([&] { return list->getTable()->getItemCount() == 1; }));
    frames();
    // The upload and share actions carry no patient of their own, so the selection made here tells
    // the panel which one is meant.
    list->getTable()->selectIndex(0);
    ASSERT_NE(nullptr, list->getTable()->getTouchedCell());
  }
  // A touch through the window at the middle of a node.
  void tap(ge::Node* node) {
    ASSERT_NE(nullptr, node);
    const ge::Size size = node->getContentSize();
    // The view takes screen coordinates, so the node's middle goes from local to world space and
    // then to the screen. A node of 100 by 40 starts from the local point (50, 20).
    ge::Vec2 screen = director->convertToUI(node->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2)));
    intptr_t id = 0;
    // Begin and end carry the same id, which makes them one touch that did not move.
    view->handleTouchesBegin(1, &id, &screen.x, &screen.y);
    view->handleTouchesEnd(1, &id, &screen.x, &screen.y);
    frames();
  }
  // A notification with an owned table, as the cloud database thread posts it.
  void postTable(int id, const std::string& text, const std::vector<std::vector<std::string>>& rows) {
    auto* model = new KyUI::KyDBDataModel();
    for (const auto& row : rows) {
      for (const std::string& v : row) model->addValue(v);
      model->endRow();
    }
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    // The notification data takes over the model and deletes it through this function, so the
    // model is not deleted here. Releasing data after the post gives up the last reference held by
    // this helper.
    data->setOwnedData(model, [](void* p) { delete static_cast<KyUI::KyDBDataModel*>(p); });
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
    frames();
  }
  void postAction(const std::string& key) {
    // The action is addressed to the home panel, so list must already be set.
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, 2051, key, list, true);
    frames();
  }

  zxtest::TempHome home;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
  patientList* list = nullptr;
  ossService* service = nullptr;
  appCloudHost host;
  // Must stay declared before cloud, which is constructed from it. SetUp later assigns it a value
  // that points back at cloud.
  screenLinks links;
  cloudLinks cloud{links};
  std::string dicomFolder;
  cloudLinksProbe probe;
  std::set<int> seen;
};

// Entering the home screen signed in loads the account's figures and cloud patients; the
// upload action then queues the patient's series with the cloud service.
TEST_F(CloudLinksGl, HomeScreenLoadsTheAccountAndItsUploadReachesTheService) {
  seedCloudAccount("7", 4096);
  logIn("7");
  openHome();
  ASSERT_TRUE(pumpUntil([&] { return seen.count(11016) && seen.count(11017); }));
  EXPECT_EQ(4096, cloud.space("7"));
  EXPECT_EQ(0, cloud.space("8")) << "an account without figures";

  importPatient("Upload^Me");
  // An empty list before the action shows that the single entry found later comes from this
  // upload.
  ASSERT_TRUE(service->getUploadList().empty());
  postAction("upload");
  ASSERT_TRUE(pumpUntil([&] { return service->getUploadList().size() == 1; }));
  const ossService::ossObject* entry = service->getUploadList().at(0);
  EXPECT_EQ("7", entry->userid);
  EXPECT_EQ("Upload^Me", entry->series.slots[ossSeriesRecord::kPatientName]);
}

// Without space the upload stops at the home screen; nothing reaches the service.
TEST_F(CloudLinksGl, UploadWithoutSpaceQueuesNothing) {
  seedCloudAccount("7", 0);
  logIn("7");
  openHome();
  // The account's figures must have been answered before the upload is tried; otherwise an empty
  // queue could merely mean that they were still loading.
  ASSERT_TRUE(pumpUntil([&] { return seen.count(11016) != 0; }));
  EXPECT_EQ(0, cloud.space("7"));
  importPatient("Stay^Here");
  postAction("upload");
  // Something that should not happen cannot be waited for, so the upload gets 20 frames in which
  // it could reach the service.
  frames(20);
  EXPECT_TRUE(service->getUploadList().empty());
}

// Coming back to the foreground signed in starts the account's synchronisation: an account
// without figures runs a cycle, whose data the service gathers.
TEST_F(CloudLinksGl, ForegroundStartsTheSync) {
  seedCloudAccount("8", 0);
  openHome();  // signed out: nothing loaded
  frames(10);
  EXPECT_EQ(0u, seen.count(11016));
  // The settings change while the home screen is already open, so the notification posted next is
  // what makes the program act on them.
  logIn("8");
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2028, nullptr, nullptr, true);
  ASSERT_TRUE(pumpUntil([&] { return seen.count(11020) != 0; }));
}

// The share action packs the patient's folder into the folder chosen, named after the patient.
TEST_F(CloudLinksGl, ShareActionExportsThePatientFolder) {
  openHome();
  importPatient("Share^Me");
  auto* row = static_cast<patientList::listObject*>(list->getTable()->getItem(0));
  postAction("share");
  shareTo* panel = nullptr;
  for (ge::Node* child : list->getChildren())
    if (auto* found = dynamic_cast<shareTo*>(child)) panel = found;
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(dicomFolder + row->folder, panel->getSource());
  // The panel leaves its parent when it is done, which could destroy it. This reference keeps it
  // alive so that its archive path can still be read.
  panel->retain();
  // The folder chooser is looked up in the scene, not in the home panel that holds the share
  // panel.
  ge::Node* chooser = scene->getChildByName("chooseFolder");
  ASSERT_NE(nullptr, chooser);
  tap(chooser->getDescendantByName("btnChoose"));
  ASSERT_TRUE(pumpUntil([&] { return panel->getParent() == nullptr; }));
  const std::string archive = panel->getArchive();
  panel->release();
  ASSERT_FALSE(archive.empty());
  // A find result of 0 means that the file name begins with the patient's name and an underscore;
  // what follows is left open.
  EXPECT_EQ(0u, fs::path(archive).filename().string().find("Share^Me_")) << archive;  // the name as given
  ASSERT_TRUE(fs::exists(archive));
  // The bound is the size of the raw pixels: 4 images of 16 by 16 at two bytes each, 2048 bytes.
  // An archive that was created but left empty fails.
  EXPECT_GT(fs::file_size(archive), 4u * 16 * 16 * 2);
}

// A cloud series already in the local store (status 1) opens in the viewer with its folder
// there, from the cloud window the home screen's link makes.
TEST_F(CloudLinksGl, StoredCloudSeriesOpensInTheViewerFromTheStudyPanel) {
  seedCloudAccount("7", 4096);
  logIn("7");
  openHome();
  importPatient("View^Me");
  ge::Node* window = cloud.patientWindow();
  ASSERT_NE(nullptr, dynamic_cast<KyUI::KyResponseWindow*>(window));
  scene->addChild(window, 100);
  frames(5);
  auto* patients = dynamic_cast<cloudPatient*>(window->getChildByTag(cloudPatient::kPanelTag));
  ASSERT_NE(nullptr, patients);
  // The panel asks for its own patients when it opens. These frames let that answer arrive first,
  // so that it does not replace the table posted next.
  for (int i = 0; i < 50; ++i) frames(1);
  // The leading \"11\" returns as patientID in the study answer posted further down, which ties
  // that answer to this patient.
  postTable(11017, "", {{"11", "ID75", "View^Me", "19800101", "F", "t1"}});
  KyUI::KyListView* plist = patients->getListView();
  ASSERT_EQ(1, plist->getItemCount());
  // The touch lies ten points in from the right edge, so x is 290 in a list 300 wide. It should
  // open the study panel, which is then searched for among the patient panel's children.
  patients->tableCellTouched(plist, plist->cellAtIndex(0), ge::Vec2(plist->getContentSize().width - 10, 10));
  frames();
  cloudStudy* studies = nullptr;
  for (ge::Node* child : patients->getChildren())
    if (auto* found = dynamic_cast<cloudStudy*>(child)) studies = found;
  ASSERT_NE(nullptr, studies);
  for (int i = 0; i < 50; ++i) frames(1);  // the panel's own answer comes and goes
  const std::string study = "1.2.826.0.1.3680043.10.511.75.1";
  // Rows differ only in series and url. They share one study UID, so both series belong to the
  // same study.
  const auto row = [&](const std::string& series, const std::string& url) {
    return std::vector<std::string>{"5", "20150102", "030405", "ST5", "Study", study, "S1", "1", "20150102",
                                    "030405", "Series", "Axial", "Proto", series, "Clinic", "CT", url, "4096"};
  };
  // The stored series (uploaded from here: ".ac." and what follows name the upload) and one
  // that is not in the store.
  postTable(11018, "{\"patientID\":\"11\",\"userid\":\"7\",\"tag\":\"study\"}",
            {row(study + ".1.ac.123", "7_a"), row(study + ".2", "7_b")});
  KyUI::KyListView* slist = studies->getListView();
  // Two rows give three items: one comes before the series, which are therefore read at 1 and 2.
  ASSERT_EQ(3, slist->getItemCount());
  auto* stored = static_cast<cloudStudy::listObject*>(slist->getItem(1));
  auto* missing = static_cast<cloudStudy::listObject*>(slist->getItem(2));
  EXPECT_EQ("7_a", stored->url);
  // Without \".ac.123\" the first row's series is the one importPatient stored, hence status 1.
  // The series ending in \".2\" was never imported and stays at 0.
  EXPECT_EQ(1, stored->status);
  EXPECT_EQ(0, missing->status);

  // The record of opened viewers is static and may already count earlier ones, so the test checks
  // for an increase of one instead of a fixed number.
  const int opened = viewerSceneBase::lastOpened().count;
  studies->tableCellTouched(slist, slist->cellAtIndex(1), ge::Vec2(slist->getContentSize().width - 10, 10));
  ASSERT_EQ(opened + 1, viewerSceneBase::lastOpened().count);
  const std::string folder = viewerSceneBase::lastOpened().study;
  auto* home = static_cast<patientList::listObject*>(list->getTable()->getItem(0));
  // The closing slash makes sure that the folder lies inside the patient's folder and not in a
  // neighbour whose name merely starts the same way.
  EXPECT_EQ(0u, folder.find(dicomFolder + home->folder + "/")) << folder;
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  frames();
  EXPECT_NE(scene, director->getRunningScene()) << "the viewer runs";
  // The home scene has to be running again at the end, because TearDown clears the children of
  // whichever scene is running.
  director->popScene();
  frames();
}

}  // namespace
