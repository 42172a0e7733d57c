#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>

#include "application/dataService.h"
#include "application/dcmTask.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicom/dcmSend.h"
#include "application/dicom/dcmTaskList.h"
#include "application/dicom/dicomScreenTools.h"
#include "application/dicom/dicomScreens.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "application/shell/AppConfig.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/screenLinks.h"
#include "application/shell/statApplication.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/LogSink.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"
#include "tests/application/dicom/DicomScreenPeers.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using Row = dcmFinder::listObject;

// The program's log lines, from any thread.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;
void keepLogLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLines.push_back(line != nullptr ? line : "");
}
// The lines that hold every one of the parts.
std::vector<std::string> logLinesWith(const std::vector<std::string>& parts) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::vector<std::string> found;
  for (const std::string& line : g_logLines)
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      found.push_back(line);
  return found;
}
std::string allLogLines() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string all;
  for (const std::string& line : g_logLines) all += line + "\n";
  return all;
}

// An empty scene in a 1280 x 720 window with the program's resources and a data service
// whose storage server listens on a loopback port.
class DicomScreensGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_logLines.clear();
    }
    ge::TEST_setLogSink(keepLogLine);
    view = ge::GLViewImpl::createWithRect("dicom", ge::Rect(0, 0, 1280, 720));
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    view->retain();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    KyUI::setMainScheduler(director->getScheduler());
    ge::FileUtils::getInstance()->setSearchPaths(
        {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    for (const char* sheet : {"uitool/uitool.plist", "res/res.plist"})
      ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile(sheet);
    // The send panel starts the discovery side: no announcement round leaves this test.
    KyUI::sniffer::getInstance()->TEST_setSchedule(0, 0);
    dataService::installHooks();
    dataService* data = dataService::getInstance();
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(data->getDicomDB()->isOpened());
    // What the patient list under these screens does with retrieved files: imports them,
    // each source going once its rows are saved.
    importer = importDcm::create();
    ASSERT_NE(nullptr, importer);
    importer->retain();
    importer->setTargetFolder(data->getDicomDB()->getDicomFolder());
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        &importObserver, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { importer->importPath(d->getString(), d->getObjectId() != 0); },
        dataServiceMessage::kFileRetrieved, nullptr);
    scene = ge::Scene::create();
    director->runWithScene(scene);
    frames(3);
  }
  void TearDown() override {
    ge::TEST_setLogSink(nullptr);
    if (director == nullptr) return;
    dcmSend::TEST_setClock(nullptr);
    // The scene keeps its toast unretained until the toast's timer: hide it first.
    if (scene != nullptr) scene->hideMessageNode(0);
    if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&importObserver);
    if (importer != nullptr) {
      importer->close();
      importer->release();
    }
    KyUI::sniffer::destroyInstance();  // its thread reads the settings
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
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      director->mainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  template <class Panel>
  Panel* open(ge::Node* window, const std::string& name) {
    EXPECT_NE(nullptr, window);
    if (window == nullptr) return nullptr;
    scene->addChild(window);
    frames(2);
    return dynamic_cast<Panel*>(window->getDescendantByName(name));
  }
  // The next frame as RGBA rows, bottom row first (window pixels = design points here);
  // also saved as <build>/tests/application/dicom/screens/<name>.png.
  std::vector<unsigned char> screenshot(const std::string& name) {
    const ge::Size win = director->getWinSize();
    const int w = static_cast<int>(win.width), h = static_cast<int>(win.height);
    std::vector<unsigned char> pixels;
    auto* listener = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
          pixels.assign(static_cast<size_t>(w) * h * 4, 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
    frames(2);
    ge::getEventDispatcher()->removeEventListener(listener);
    std::vector<unsigned char> flipped(pixels.size());
    for (int y = 0; y < h && !pixels.empty(); ++y)
      std::copy_n(&pixels[static_cast<size_t>(h - 1 - y) * w * 4], w * 4, &flipped[static_cast<size_t>(y) * w * 4]);
    const std::string dir = zxtest::binaryDir() + "/tests/application/dicom/screens";
    fs::create_directories(dir);
    ge::Image image;
    if (!flipped.empty() && image.initWithRawData(flipped.data(), flipped.size(), w, h, 8))
      image.saveToFile(dir + "/" + name + ".png");
    shotWidth = w;
    return pixels;
  }
  // Pixels of the node's world box: how many are mostly green, how many are not white.
  struct Region {
    int green = 0, red = 0, inked = 0, total = 0;
  };
  // Pixels of the node's world box that differ between two screenshots.
  int changed(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after, ge::Node* node) const {
    const ge::Rect box = node->getBoundingBox();
    const ge::Vec2 a = node->getParent()->convertToWorldSpace(box.origin);
    const ge::Vec2 b = node->getParent()->convertToWorldSpace(box.origin + ge::Vec2(box.size.width, box.size.height));
    const int rows = static_cast<int>(std::min(before.size(), after.size()) / 4 / std::max(1, shotWidth));
    int count = 0;
    for (int y = std::max(0, static_cast<int>(a.y)); y < std::min(rows, static_cast<int>(b.y)); ++y)
      for (int x = std::max(0, static_cast<int>(a.x)); x < std::min(shotWidth, static_cast<int>(b.x)); ++x) {
        const size_t at = (static_cast<size_t>(y) * shotWidth + x) * 4;
        count += std::equal(&before[at], &before[at] + 3, &after[at]) ? 0 : 1;
      }
    return count;
  }
  Region region(const std::vector<unsigned char>& pixels, ge::Node* node) const {
    Region r;
    const ge::Rect box = node->getBoundingBox();
    const ge::Vec2 a = node->getParent()->convertToWorldSpace(box.origin);
    const ge::Vec2 b = node->getParent()->convertToWorldSpace(box.origin + ge::Vec2(box.size.width, box.size.height));
    const int rows = static_cast<int>(pixels.size() / 4 / std::max(1, shotWidth));
    for (int y = std::max(0, static_cast<int>(a.y)); y < std::min(rows, static_cast<int>(b.y)); ++y)
      for (int x = std::max(0, static_cast<int>(a.x)); x < std::min(shotWidth, static_cast<int>(b.x)); ++x) {
        const unsigned char* p = &pixels[(static_cast<size_t>(y) * shotWidth + x) * 4];
        ++r.total;
        if (p[1] > p[0] + 40 && p[1] > p[2] + 40) ++r.green;
        if (p[0] > p[1] + 40 && p[0] > p[2] + 40) ++r.red;
        if (p[0] < 200 || p[1] < 200 || p[2] < 200) ++r.inked;
      }
    return r;
  }
  int shotWidth = 0;

  // Input through the X server: xdotool on the test's own window.
  std::string windowId() const {
    return std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  }
  void xdotool(const std::vector<std::string>& args) {
    ASSERT_EQ(0, zxtest::run({"xdotool", "windowraise", windowId()}, 20).exitCode);
    std::vector<std::string> argv{"xdotool", args.at(0), "--window", windowId()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const zxtest::RunResult r = zxtest::run(argv, 20);
    ASSERT_EQ(0, r.exitCode) << r.output;
  }
  // A left click on the middle of the node (window rows count from the top).
  void click(ge::Node* node) {
    ASSERT_NE(nullptr, node);
    const ge::Rect box = node->getBoundingBox();
    const ge::Vec2 middle = node->getParent()->convertToWorldSpace(
        ge::Vec2(box.getMidX(), box.getMidY()));
    const int height = static_cast<int>(director->getWinSize().height);
    xdotool({"mousemove", std::to_string(static_cast<int>(middle.x)),
             std::to_string(height - static_cast<int>(middle.y))});
    xdotool({"click", "1"});
    frames(3);
  }
  // Clicks the field and types into it while the frame loop runs.
  void typeInto(ge::Node* root, const std::string& name, const std::string& text) {
    auto* field = dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name));
    ASSERT_NE(nullptr, field) << name;
    click(field);
    ASSERT_TRUE(pumpUntil([&] { return field->isEditing(); }, 10)) << name;
    std::atomic<bool> done{false};
    zxtest::RunResult r;
    std::thread typist([&] {
      r = zxtest::run({"xdotool", "type", "--window", windowId(), "--delay", "60", "--", text}, 30);
      done = true;
    });
    pumpUntil([&] { return done.load(); }, 40);
    typist.join();
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(pumpUntil([&] { return field->getString() == text; }, 5)) << name << ": " << field->getString();
  }
  static ge::Node* cellPart(KyUI::KyListView* list, int index, int tag) {
    KyUI::KyTableViewCell* cell = list->getOrCreateCell(index);
    return cell ? cell->getChildByTag(tag) : nullptr;
  }
  static int firstRow(KyUI::KyListView* list, const std::function<bool(Row*)>& match) {
    for (int i = 0; i < list->getItemCount(); ++i)
      if (match(static_cast<Row*>(list->getItem(i)))) return i;
    return -1;
  }

  static void setField(ge::Node* root, const std::string& name, const std::string& value) {
    auto* field = dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name));
    ASSERT_NE(nullptr, field) << name;
    field->setString(value);
  }
  // The text of a control in the cell part of the row (tag 0: the cell's only content).
  static std::string cellText(KyUI::KyListView* list, int index, int tag, const std::string& name) {
    KyUI::KyTableViewCell* cell = list->getOrCreateCell(index);
    ge::Node* part = cell ? (tag != 0 ? cell->getChildByTag(tag) : cell->getChildByTag(100)) : nullptr;
    auto* text = part ? dynamic_cast<ge::ui::Text*>(part->getDescendantByName(name)) : nullptr;
    return text ? text->getString() : "<none>";
  }
  // The text drawn no wider than its field.
  static bool cellTextFits(KyUI::KyListView* list, int index, int tag, const std::string& name) {
    KyUI::KyTableViewCell* cell = list->getOrCreateCell(index);
    ge::Node* part = cell ? cell->getChildByTag(tag) : nullptr;
    auto* text = part ? dynamic_cast<ge::ui::Text*>(part->getDescendantByName(name)) : nullptr;
    return text != nullptr && text->getAutoRenderSize().width <= text->getContentSize().width;
  }
  static bool cellShows(KyUI::KyListView* list, int index, int tag, const std::string& name) {
    KyUI::KyTableViewCell* cell = list->getOrCreateCell(index);
    ge::Node* part = cell ? cell->getChildByTag(tag) : nullptr;
    ge::Node* node = part ? part->getDescendantByName(name) : nullptr;
    return node != nullptr && node->isVisible() && part->isVisible();
  }
  // Posts and lets the notification centre deliver.
  void post(int id, const std::string& text) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
    frames(1);
  }
  template <class Record>
  void postRecord(int id, const Record& record) {
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new Record(record), [](void* p) { delete static_cast<Record*>(p); });
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
    frames(1);
  }
  // Two patients, the first with two series, written below dir; returns every file.
  std::vector<std::string> writeStudies(const std::string& dir) {
    std::vector<std::string> files;
    const struct {
      const char* name;
      const char* id;
      const char* study;
      const char* series;
      int images;
    } series[] = {{"Alpha^One", "A1", "1.2.826.0.1.3680043.10.511.60.1", "1.2.826.0.1.3680043.10.511.60.1.1", 3},
                  {"Alpha^One", "A1", "1.2.826.0.1.3680043.10.511.60.1", "1.2.826.0.1.3680043.10.511.60.1.2", 2},
                  {"Beta,Two", "B2", "1.2.826.0.1.3680043.10.511.60.2", "1.2.826.0.1.3680043.10.511.60.2.1", 2}};
    int n = 0;
    for (const auto& s : series) {
      zxdcm::CtSeries ct;
      ct.patientName = s.name;
      ct.patientID = s.id;
      ct.studyUID = s.study;
      ct.seriesUID = s.series;
      ct.rows = ct.columns = 16;
      const std::string folder = dir + "/" + std::to_string(n++);
      fs::create_directories(folder);
      for (const std::string& f : zxdcm::writeCtSeries(folder, ct, s.images, zxdcm::Encoding::ExplicitLittle))
        files.push_back(f);
    }
    return files;
  }

  // The store's files (its database aside) of the series.
  static std::vector<std::string> storedOfSeries(const std::string& seriesUID) {
    std::vector<std::string> found;
    const std::string root = dataService::current()->getDicomDB()->getDicomFolder();
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
      if (entry.is_regular_file() && entry.path().filename().string().rfind("dicomDB", 0) != 0 &&
          zxdcm::dumpDataset(entry.path().string())["(0020,000e)"] == seriesUID)
        found.push_back(entry.path().string());
    return found;
  }
  // The files left in the download folder.
  static int filesLeftToSave() {
    std::error_code error;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dcmFinder::downloadFolder(), error))
      count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  zxtest::TempHome home;
  struct Observer : ge::Ref {} importObserver;
  importDcm* importer = nullptr;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
};

// The node fields are checked; a search lists the studies of the node, each followed by
// its series, with the values the files hold; a series query goes to the node of the
// search even when the fields change meanwhile; a download ends "OK" with the peer's data
// sets in the download folder.
TEST_F(DicomScreensGl, FinderListsStudiesAndSeriesOfTheSearchedNodeAndDownloads) {
  zxtest::TempDir source;
  const std::vector<std::string> files = writeStudies(source.path());
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start(files, "QRSCP"));
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  ASSERT_NE(nullptr, list);

  setField(finder, "editIP", "127.0.0.1");
  setField(finder, "editPort", "");
  finder->search();
  EXPECT_EQ("Check the IP and PORT", dicomScreenTools::lastToast());
  EXPECT_EQ("", KyUI::UILocalConfig::getStringForKey("dicomServerIP", "", true)) << "nothing stored";

  setField(finder, "editPort", std::to_string(peer.port()));
  setField(finder, "editTitle", "QRSCP");
  setField(finder, "editPatient", "  ");  // searches "**": every patient
  finder->search();
  EXPECT_EQ("127.0.0.1", KyUI::UILocalConfig::getStringForKey("dicomServerIP", "", true));
  // A node that hangs up at once: series queries sent to the fields' node would fail.
  zxdcm::HangUpPeer dead;
  ASSERT_TRUE(dead.start());
  setField(finder, "editPort", std::to_string(dead.port()));
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 5; })) << list->getItemCount();
  frames(5);
  EXPECT_EQ(5, list->getItemCount());
  EXPECT_EQ(0, dead.accepted()) << "no query went to the fields' new node";

  // Screenshot: the study row's patient name is drawn; the list below the rows is blank.
  {
    const std::vector<unsigned char> shot = screenshot("dcmFind");
    ge::Node* name = list->getOrCreateCell(0)->getChildByTag(dcmFinder::kStudyTag)->getChildByName("name");
    EXPECT_GT(region(shot, name).inked, 10);
  }

  // Each study row is followed by its own series, with the data sets' values.
  for (int i = 0; i < list->getItemCount(); ++i) {
    auto* row = static_cast<Row*>(list->getItem(i));
    if (row->isStudy) continue;
    int parent = i - 1;
    while (parent >= 0 && !static_cast<Row*>(list->getItem(parent))->isStudy) --parent;
    ASSERT_GE(parent, 0);
    auto* study = static_cast<Row*>(list->getItem(parent));
    EXPECT_EQ(study->studyUID, row->studyUID);
    EXPECT_EQ(study->patientName, row->patientName);
    const std::string file = *std::find_if(files.begin(), files.end(), [&](const std::string& f) {
      return zxdcm::dumpDataset(f)["(0020,000e)"] == row->seriesUID;
    });
    auto tags = zxdcm::dumpDataset(file);
    EXPECT_EQ(tags["(0010,0010)"], study->patientName);
    EXPECT_EQ(tags["(0010,0020)"], study->patientID);
    EXPECT_EQ(tags["(0008,0060)"], row->modality);
    EXPECT_EQ(tags["(0020,0011)"], row->seriesNumber);
    EXPECT_EQ(row->seriesNumber, cellText(list, i, dcmFinder::kSeriesTag, "seriesid"));
    EXPECT_TRUE(cellShows(list, i, dcmFinder::kSeriesTag, "btnDownload"));
    EXPECT_FALSE(cellShows(list, i, dcmFinder::kStudyTag, "name")) << "study part hidden";
    EXPECT_EQ(study->patientName, cellText(list, parent, dcmFinder::kStudyTag, "name"));
  }

  // Download the first series of the list: 1 -> 0 -> 3, files equal to the peer's.
  int index = 0;
  while (static_cast<Row*>(list->getItem(index))->isStudy) ++index;
  auto* row = static_cast<Row*>(list->getItem(index));
  auto* button = dynamic_cast<ge::ui::Button*>(
      list->getOrCreateCell(index)->getChildByTag(dcmFinder::kSeriesTag)->getDescendantByName("btnDownload"));
  ASSERT_NE(nullptr, button);
  EXPECT_EQ(dcmFinder::kNotDownloaded, row->state);
  finder->onButton(button);
  EXPECT_EQ(dcmFinder::kDownloading, row->state);
  EXPECT_TRUE(cellShows(list, index, dcmFinder::kSeriesTag, "txtDownload"));
  ASSERT_TRUE(pumpUntil([&] { return row->state == dcmFinder::kDone; })) << row->state;
  EXPECT_EQ("OK", cellText(list, index, dcmFinder::kSeriesTag, "txtOK"));
  EXPECT_TRUE(cellShows(list, index, dcmFinder::kSeriesTag, "txtOK"));
  EXPECT_EQ(0, dead.accepted()) << "the retrieve went to the row's node";
  // The images are in the study's store, and their downloaded sources are gone.
  EXPECT_EQ(0, filesLeftToSave());
  int compared = 0;
  for (const std::string& got : storedOfSeries(row->seriesUID)) {
    auto tags = zxdcm::dumpDataset(got);
    for (const std::string& f : files) {
      auto expected = zxdcm::dumpDataset(f);
      if (expected["(0008,0018)"] == tags["(0008,0018)"]) {
        EXPECT_EQ(expected, tags) << got;
        ++compared;
      }
    }
  }
  EXPECT_EQ(std::stoi(row->instances.empty() ? "0" : row->instances) > 0 ? std::stoi(row->instances) : compared,
            compared);
  EXPECT_GT(compared, 0);

  // A patient name with "," downloads too.
  int beta = 0;
  while (beta < list->getItemCount() &&
         (static_cast<Row*>(list->getItem(beta))->isStudy || static_cast<Row*>(list->getItem(beta))->patientName != "Beta,Two"))
    ++beta;
  ASSERT_LT(beta, list->getItemCount());
  auto* second = static_cast<Row*>(list->getItem(beta));
  finder->download(second);
  ASSERT_TRUE(pumpUntil([&] { return second->state != dcmFinder::kDownloading; })) << "no row stays downloading";
  EXPECT_EQ(dcmFinder::kDone, second->state);
}

// Retrieve reports on a series row: progress, failure and success, and texts of the
// wrong shape that change nothing.
TEST_F(DicomScreensGl, FinderRowFollowsRetrieveReports) {
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  dcmFindSeriesRecord series{"", "CT", std::string(80, 'd'), "9.9", "9.9.1", "3", "10"};
  postRecord(dataServiceMessage::kFoundSeries, series);  // no study: appended, no name
  ASSERT_EQ(1, list->getItemCount());
  auto* row = static_cast<Row*>(list->getItem(0));
  EXPECT_EQ("", row->patientName);
  // A description of more than 30 characters shows its first 30, marked as cut.
  EXPECT_EQ(std::string(30, 'd') + "\u2026", cellText(list, 0, dcmFinder::kSeriesTag, "desc"));
  EXPECT_TRUE(cellTextFits(list, 0, dcmFinder::kSeriesTag, "desc"));
  const float width = list->getContentSize().width;
  const std::string done = "a,b,c,,9.9,9.9.1,f,g,h,i";
  const struct {
    int id;
    std::string text;
    int state;
    float progress;
  } steps[] = {
      {dataServiceMessage::kGetProgress, "9.9.1|5|5|0|0", dcmFinder::kDownloading, 0.5f},
      {dataServiceMessage::kGetProgress, "9.9.1|5|5|0", dcmFinder::kDownloading, 0.5f},  // four parts
      {dataServiceMessage::kGetProgress, "9.9.1|0|10|0|0", dcmFinder::kDownloading, 0.0f},
      {dataServiceMessage::kGetDone, "a,b,c,,9.9,9.9.1,f,g,h", dcmFinder::kDownloading, 0.0f},  // nine
      {dataServiceMessage::kGetDone, done, dcmFinder::kDone, 0.0f},
      {dataServiceMessage::kGetProgress, "9.9.1|0|9|1|0", dcmFinder::kFailed, 0.0f},
      {dataServiceMessage::kGetProgress, "other|0|9|1|0", dcmFinder::kFailed, 0.0f},
      {dataServiceMessage::kGetDone, done, dcmFinder::kDone, 0.0f},
      // Everything handled, but with a warning: offered again.
      {dataServiceMessage::kGetProgress, "9.9.1|0|10|0|1", dcmFinder::kFailed, 0.0f},
      {dataServiceMessage::kGetDone, done, dcmFinder::kDone, 0.0f},
      {dataServiceMessage::kGetFailed, done, dcmFinder::kFailed, 0.0f},
  };
  for (const auto& step : steps) {
    post(step.id, step.text);
    EXPECT_EQ(step.state, row->state) << step.text;
    EXPECT_FLOAT_EQ(step.progress, row->progress) << step.text;
    ge::Node* bar = list->getOrCreateCell(0)->getChildByTag(dcmFinder::kSeriesTag)->getDescendantByName("cellbk");
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(step.progress > 0, bar->isVisible()) << step.text;
    if (step.progress > 0) {
      EXPECT_FLOAT_EQ(width * step.progress, bar->getContentSize().width);
    }
    EXPECT_EQ(row->state == dcmFinder::kFailed, cellShows(list, 0, dcmFinder::kSeriesTag, "retry")) << step.text;
  }

  // Study rows take their series beneath them; their texts are cut to so many characters
  // (counted as characters, not bytes), a cut one marked "…", and each fits its field.
  dcmFindStudyRecord study{"2020.01.02 03:04:05", "Hospital", "Desc", "CompressedSamples^MR1", "12345678",
                           "19700101", "F", "7.7", "ABCDEFGHIJK"};
  postRecord(dataServiceMessage::kFoundStudy, study);
  series.studyUID = "7.7";
  series.seriesUID = "7.7.1";
  postRecord(dataServiceMessage::kFoundSeries, series);
  ASSERT_EQ(3, list->getItemCount());
  EXPECT_EQ("7.7.1", static_cast<Row*>(list->getItem(2))->seriesUID);
  EXPECT_EQ("CompressedSamples^MR1", static_cast<Row*>(list->getItem(2))->patientName);
  EXPECT_FLOAT_EQ(80, finder->tableCellSizeForIndex(list, 1, list->getItem(1)).height);
  EXPECT_FLOAT_EQ(60, finder->tableCellSizeForIndex(list, 2, list->getItem(2)).height);
  const std::string thirty = "North Clinic of the Upper Vale";  // 30 characters
  const struct {
    const char* field;
    std::string value, shown;
  } cuts[] = {
      {"name", "Twelve^Chars", "Twelve^Char\u2026"},
      {"name", "Remote^Orthanc", "Remote^Orth\u2026"},
      {"name", "Eleven^Char", "Eleven^Char"},
      {"name", "\u00c5sa^\u00d6berg^Li", "\u00c5sa^\u00d6berg^L\u2026"},  // 12 characters, 14 bytes
      {"id", "12345678", "1234567\u2026"},
      {"id", "1234567", "1234567"},
      {"studyid", "ABCDEFGHIJKL", "ABCDEFGHIJK\u2026"},
      {"studyid", "WWWWWWWWWWWWWWWW", "WWWWWWWWWWW\u2026"},  // the widest letters: still eleven
      {"studyid", "ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"hospital", thirty + "s", thirty + "\u2026"},
      {"hospital", thirty, thirty},
      {"desc", thirty + "!", thirty + "\u2026"},
  };
  for (const auto& c : cuts) {
    dcmFindStudyRecord r{"2020.01.02 03:04:05", "H", "D", "P", "I", "19700101", "F", "8." + std::string(c.field), "S"};
    if (std::string(c.field) == "name") r.patientName = c.value;
    if (std::string(c.field) == "id") r.patientID = c.value;
    if (std::string(c.field) == "studyid") r.studyID = c.value;
    if (std::string(c.field) == "hospital") r.institution = c.value;
    if (std::string(c.field) == "desc") r.description = c.value;
    postRecord(dataServiceMessage::kFoundStudy, r);
    const int at = list->getItemCount() - 1;
    EXPECT_EQ(c.shown, cellText(list, at, dcmFinder::kStudyTag, c.field)) << c.value;
    EXPECT_TRUE(cellTextFits(list, at, dcmFinder::kStudyTag, c.field)) << c.value;
  }
  // Widened fields keep clear of each other along the row's upper line and within the row.
  ge::Node* part = list->getOrCreateCell(1)->getChildByTag(dcmFinder::kStudyTag);
  ASSERT_NE(nullptr, part);
  EXPECT_TRUE(cellTextFits(list, 1, dcmFinder::kStudyTag, "studydate"));
  float right = 0;
  for (const char* field : {"name", "sex", "birthday", "studyid", "studydate"}) {
    ge::Node* text = part->getDescendantByName(field);
    ASSERT_NE(nullptr, text) << field;
    EXPECT_GE(text->getPosition().x, right) << field;
    right = text->getPosition().x + text->getContentSize().width;
  }
  EXPECT_LE(right, part->getContentSize().width);
}

// The lists of the query screen and the send panel take their portrait (phone) sizes in
// that layout, and the send panel's rows are taller there; the windows take their places.
TEST_F(DicomScreensGl, ListsRowsAndWindowsTakeTheirSizesAndPlaces) {
  const struct {
    bool portrait;
    int mode;
    float height, y;
  } finderCases[] = {{false, 1, 500 - 190, 35}, {true, 1, 500 - 180, 35}, {false, 2, 500 - 190, 50},
                     {true, 2, 500 - 315, 50}};
  for (const auto& c : finderCases) {
    AppConfig::TEST_setPortraitLayout(c.portrait);
    dcmFinder* finder = dcmFinder::create();
    ASSERT_NE(nullptr, finder);
    finder->setContentSize(ge::Size(600, 500));
    finder->setupLayout(c.mode);
    ASSERT_NE(nullptr, finder->getList());
    const ge::Size size = finder->getList()->getContentSize();
    const ge::Vec2 at = finder->getList()->getPosition();
    EXPECT_FLOAT_EQ(580, size.width) << c.portrait << " " << c.mode;
    EXPECT_FLOAT_EQ(c.height, size.height) << c.portrait << " " << c.mode;
    EXPECT_FLOAT_EQ(10, at.x) << c.portrait << " " << c.mode;
    EXPECT_FLOAT_EQ(c.y, at.y) << c.portrait << " " << c.mode;
  }
  const ge::Size win = director->getWinSize();
  for (bool portrait : {false, true}) {
    AppConfig::TEST_setPortraitLayout(portrait);
    ge::Scene* sendScene = dcmSend::createScene();
    ASSERT_NE(nullptr, sendScene);
    sendScene->retain();
    auto* panel = dynamic_cast<dcmSend*>(sendScene->getDescendantByName("dcmSend"));
    ASSERT_NE(nullptr, panel);
    KyUI::KyListView* list = panel->getList();
    ASSERT_NE(nullptr, list);
    EXPECT_FLOAT_EQ(win.width, list->getContentSize().width) << portrait;
    EXPECT_FLOAT_EQ(portrait ? win.height - 100 - 280 : 370, list->getContentSize().height) << portrait;
    EXPECT_FLOAT_EQ(portrait ? 60 : 0, list->getPosition().y) << portrait;
    EXPECT_FLOAT_EQ(portrait ? 70 : 60, panel->tableCellSizeForIndex(list, 0, nullptr).height) << portrait;
    sendScene->release();
  }
  AppConfig::TEST_setPortraitLayout(false);
  // The windows: the query list at its stated size, below the node fields; both screens
  // hang from the top bar, 30 points lower off the desktop.
  for (int device : {0, 2}) {
    KyUI::TEST_setDeviceKind(device);
    const float top = win.height - 80 - (device == 0 ? 0 : 30);
    ge::Node* window = dcmFinder::createWindow();
    ASSERT_NE(nullptr, window);
    window->retain();
    auto* finder = dynamic_cast<dcmFinder*>(window->getDescendantByName("dcmFinder"));
    ASSERT_NE(nullptr, finder);
    ge::Node* layout = finder->getChildByName("dcmFind.gsb");
    ASSERT_NE(nullptr, layout);
    EXPECT_FLOAT_EQ(top, layout->getPosition().y) << device;
    const ge::Size size = finder->getContentSize();
    KyUI::KyListView* list = finder->getList();
    EXPECT_FLOAT_EQ(size.width - 20, list->getContentSize().width);
    EXPECT_FLOAT_EQ(size.height - 190, list->getContentSize().height);
    EXPECT_FLOAT_EQ(35, list->getPosition().y);
    for (const char* field : {"editIP", "editPort", "editTitle", "editPatient", "btnSearch", "dcmUISending"})
      EXPECT_GE(finder->getDescendantByName(field)->getBoundingBox().getMinY(), list->getBoundingBox().getMaxY()) << field;
    window->release();
    ge::Node* sendWindow = dcmSend::createWindow();
    ASSERT_NE(nullptr, sendWindow);
    sendWindow->retain();
    EXPECT_FLOAT_EQ(top, sendWindow->getDescendantByName("dcmSend")->getPosition().y) << device;
    sendWindow->release();
  }
  KyUI::TEST_setDeviceKind(0);
}

// The records of 2009 and 2010 belong to the notification: two open screens both read
// them, and with none open they are still freed (the sanitizer checks both).
TEST_F(DicomScreensGl, FoundRecordsAreOwnedByTheirNotification) {
  dcmFindStudyRecord study{"", "", "", "Owned^One", "O1", "", "", "5.5", ""};
  dcmFindSeriesRecord series{"", "CT", "", "5.5", "5.5.1", "1", "1"};
  postRecord(dataServiceMessage::kFoundStudy, study);  // no screen
  auto* first = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ge::Node* secondWindow = dcmFinder::createWindow();
  scene->addChild(secondWindow);
  frames(2);
  auto* second = dynamic_cast<dcmFinder*>(secondWindow->getDescendantByName("dcmFinder"));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  ASSERT_NE(first, second);
  postRecord(dataServiceMessage::kFoundStudy, study);
  postRecord(dataServiceMessage::kFoundSeries, series);
  for (dcmFinder* screen : {first, second}) {
    ASSERT_EQ(2, screen->getList()->getItemCount());
    EXPECT_EQ("Owned^One", static_cast<Row*>(screen->getList()->getItem(1))->patientName);
  }
  secondWindow->removeFromParent();
  frames(2);
  postRecord(dataServiceMessage::kFoundSeries, series);
  EXPECT_EQ(3, first->getList()->getItemCount());
}

// The task list: the placeholder without tasks; the retrieve progress cases; deleting a
// running transfer is refused; a retried storage task waits at 0 %.
TEST_F(DicomScreensGl, TaskListFollowsTransfers) {
  auto* empty = open<dcmTaskList>(dcmTaskList::createWindow(), "dcmTask");
  ASSERT_NE(nullptr, empty);
  EXPECT_FALSE(empty->getList()->isVisible());
  ASSERT_NE(nullptr, empty->getChildByTag(dcmTaskList::kNoTasksTag));
  empty->close();
  frames(2);

  dataService* service = dataService::current();
  post(dataServiceMessage::kGetFailed, "127.0.0.1,104,T,,1.2,1.2.3,/tmp/x,Node,Name,CT");
  auto* send = new dcmSendingObject();
  send->autorelease();
  send->nodeName = "PACS";
  send->description = "Study";  // no address: the data service never starts it
  service->addSendTask(send);
  auto* panel = open<dcmTaskList>(dcmTaskList::createWindow(), "dcmTask");
  ASSERT_NE(nullptr, panel);
  // Its frame is its control node and gives it its size.
  ge::Node* frame = panel->getChildByName("dcmTask.gsb");
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(frame, static_cast<KyUI::UIControlBase*>(panel)->getControlNode());
  EXPECT_EQ(frame->getContentSize().width, panel->getContentSize().width);
  KyUI::KyListView* list = panel->getList();
  ASSERT_EQ(2, list->getItemCount());
  EXPECT_TRUE(list->isVisible());
  auto* get = dynamic_cast<dcmGetingObject*>(list->getItem(1));
  ASSERT_NE(nullptr, get);
  EXPECT_EQ(dcmGetingObject::kFailed, get->getState);
  EXPECT_EQ("Node", cellText(list, 1, 0, "ip"));

  const struct {
    const char* text;
    int state;
    float progress;
  } cases[] = {
      {"1.2.3|5|5|0|0", dcmGetingObject::kRetrieving, 50},
      {"1.2.3|5|5|0", dcmGetingObject::kRetrieving, 50},
      {"1.2.3|0|10|0|0", dcmGetingObject::kRetrieved, 50},
      {"1.2.3|0|9|1|0", dcmGetingObject::kFailed, 50},
  };
  for (const auto& c : cases) {
    post(dataServiceMessage::kGetProgress, c.text);
    EXPECT_EQ(c.state, get->getState) << c.text;
    EXPECT_FLOAT_EQ(c.progress, get->progress) << c.text;
  }
  EXPECT_EQ("10", get->extra);
  EXPECT_EQ("Name(CT)", cellText(list, 1, 0, "path"));

  // Running transfers stay.
  post(dataServiceMessage::kGetProgress, "1.2.3|5|5|0|0");
  auto del = [&](int index) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->setName("del");
    button->setUserObject(list->getOrCreateCell(index));
    panel->onButton(button);
  };
  del(1);
  EXPECT_EQ("The downloading task can not be removed.", dicomScreenTools::lastToast());
  EXPECT_EQ(2, list->getItemCount());
  post(dataServiceMessage::kSendProgress, "");  // no task id 0
  auto* data = new KyUI::KyNotificationData();
  data->setObjectId(static_cast<int>(send->getObjectID()));
  data->setFloatValue(40);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, dataServiceMessage::kSendProgress,
                                                              data, nullptr, true);
  data->release();
  frames(1);
  EXPECT_EQ(dcmSendingObject::kSending, send->sendState);
  del(0);
  EXPECT_EQ(AppConfig::getInstance()->getText("dcm_sending_msg"), dicomScreenTools::lastToast());
  EXPECT_EQ(2, list->getItemCount());

  // A failed storage task retried: waiting at 0 %.
  send->sendState = dcmSendingObject::kFailed;
  list->updateItem(send);
  auto* retry = dynamic_cast<ge::ui::Button*>(
      list->getOrCreateCell(0)->getChildByTag(100)->getDescendantByName("dcmNodeSend_retry"));
  ASSERT_NE(nullptr, retry);
  EXPECT_TRUE(retry->isVisible());
  panel->onButton(retry);
  EXPECT_EQ(dcmSendingObject::kWaiting, send->sendState);
  EXPECT_FLOAT_EQ(0, send->progress);
  EXPECT_EQ(AppConfig::getInstance()->getText("dcmtask_send_doing"), cellText(list, 0, 0, "ratio"));
  EXPECT_NE("", cellText(list, 0, 0, "ratio")) << "a waiting transfer says so";
  EXPECT_FALSE(retry->isVisible());
  // Deleting it now drops it from the data service too.
  del(0);
  EXPECT_EQ(1, list->getItemCount());
  EXPECT_TRUE(service->getSendTasks().empty());
}

// The address and port checks of the add button.
TEST_F(DicomScreensGl, SendPanelChecksAddressAndPort) {
  // Without the data service the added nodes are not verified: no echo leaves this machine.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&importObserver);
  importer->close();
  importer->release();
  importer = nullptr;
  dataService::destroyInstance();
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  const struct {
    const char* ip;
    const char* port;
    const char* toast;  // null: added
  } cases[] = {
      {"192.168.1.20", "104", nullptr}, {"192.168.1.20", "7", "Not valid port"},
      {"192.168.1.20", "99999", nullptr}, {"192.168.1.20", "458714242", nullptr},
      {"192.168.1.20", "0104", nullptr},
      {"192.168.1", "104", "Not valid IP"}, {"1.2.3.256", "104", "Not valid IP"},
      {"1.2.3.4.", "104", "Not valid IP"}, {"1..2.3", "104", nullptr},
      {"", "104", "Not valid IP"},
  };
  for (const auto& c : cases) {
    const int before = panel->getList()->getItemCount();
    setField(panel, "editIP", c.ip);
    setField(panel, "editPort", c.port);
    dicomScreenTools::toast("", 0);
    panel->addNode();
    EXPECT_EQ(c.toast ? c.toast : "", dicomScreenTools::lastToast()) << c.ip << ":" << c.port;
    EXPECT_EQ(before + (c.toast ? 0 : 1), panel->getList()->getItemCount()) << c.ip;
  }
  // The same node added again gives a second row, until the list is built again.
  const int count = panel->getList()->getItemCount();
  setField(panel, "editIP", "192.168.1.20");
  setField(panel, "editPort", "104");
  panel->addNode();
  EXPECT_EQ(count + 1, panel->getList()->getItemCount());
  EXPECT_EQ("104", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", true));
  auto* top = static_cast<dcmNodeObject*>(panel->getList()->getItem(0));
  EXPECT_EQ("192.168.1.20", top->ip);
  EXPECT_EQ("192.168.1.20-104", top->appid);
  EXPECT_EQ("Unknown", top->name);
  EXPECT_TRUE(dcmSend::seenRecently(top->wifi));
  // Screenshot: the new row's network icon is green, its name drawn.
  const std::vector<unsigned char> shot = screenshot("dcmSend");
  ge::Node* cell = panel->getList()->getOrCreateCell(0)->getChildByTag(100);
  ASSERT_NE(nullptr, cell);
  const Region wifi = region(shot, cell->getChildByName("wifi"));
  EXPECT_GT(wifi.green, wifi.total / 10) << wifi.green << " of " << wifi.total;
  EXPECT_GT(region(shot, cell->getChildByName("name")).inked, 10);
}

// The DICOM nodes of the database, seen long ago, are verified when the panel opens: one
// that answers turns green under the name it answers with; one that does not stays red
// and keeps its name.
TEST_F(DicomScreensGl, SendPanelVerifiesItsNodesWhenItOpensPeer) {
  zxdcm::StorescpPeer live;
  ASSERT_TRUE(live.start("LIVE"));
  const std::string livePort = std::to_string(live.port());
  const std::string deadPort = std::to_string(zxtest::freeLoopbackPort());
  dicomDB* db = dataService::current()->getDicomDB();
  db->saveNeighbor(5, "Live PACS", "127.0.0.1", livePort, "127.0.0.1-" + livePort, "LIVE");
  db->saveNeighbor(5, "Old PACS", "127.0.0.1", deadPort, "127.0.0.1-" + deadPort, "OLD");
  for (const std::string& port : {livePort, deadPort}) db->setNeighborWifi("127.0.0.1-" + port);
  int answers = 0;
  struct Observer : ge::Ref {} observer;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &observer, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData*) { ++answers; },
      dataServiceMessage::kEchoResult, nullptr);
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getList();
  ASSERT_EQ(2, list->getItemCount());
  auto node = [&](const std::string& port) {
    for (ge::Ref* item : list->getItems())
      if (static_cast<dcmNodeObject*>(item)->port == port) return static_cast<dcmNodeObject*>(item);
    return static_cast<dcmNodeObject*>(nullptr);
  };
  ASSERT_TRUE(pumpUntil([&] { return answers >= 2; }, 20)) << answers;
  frames(2);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer);
  EXPECT_TRUE(dcmSend::seenRecently(node(livePort)->wifi));
  EXPECT_EQ("LIVE", node(livePort)->name);
  EXPECT_FALSE(dcmSend::seenRecently(node(deadPort)->wifi));
  EXPECT_EQ("Old PACS", node(deadPort)->name);
  const std::vector<unsigned char> shot = screenshot("dcmSendVerified");
  for (const auto& [port, green] : {std::pair{livePort, true}, std::pair{deadPort, false}}) {
    int index = 0;
    while (list->getItem(index) != node(port)) ++index;
    ge::Node* cell = list->getOrCreateCell(index)->getChildByTag(100);
    ASSERT_NE(nullptr, cell);
    // The red icon is drawn for the one that did not answer only.
    const Region wifi = region(shot, cell->getChildByName("wifi"));
    EXPECT_EQ(!green, wifi.red > wifi.total / 20) << port << ": " << wifi.red << " of " << wifi.total;
  }
}

// While the panel shows, its DICOM nodes are verified again: a node whose peer goes down
// turns red within a few seconds, one that keeps answering stays green past the 10 s that
// one answer counts for, and a peer that comes back turns its node green again.
TEST_F(DicomScreensGl, NodesFollowTheirPeersWhileThePanelShowsPeer) {
  const int livePort = zxtest::freeLoopbackPort(), downPort = zxtest::freeLoopbackPort();
  zxtest::TempDir out;
  auto storescp = [&](zxtest::Background& scp, int port, const char* title) {
    return scp.start({"storescp", "-aet", title, "-od", out.path(), std::to_string(port)}) &&
           zxtest::waitForListener(port, 20);
  };
  zxtest::Background live, down;
  ASSERT_TRUE(storescp(live, livePort, "LIVE"));
  ASSERT_TRUE(storescp(down, downPort, "DOWN"));
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getList();
  for (const auto& [port, title] : {std::pair{livePort, "LIVE"}, std::pair{downPort, "DOWN"}}) {
    setField(panel, "editIP", "127.0.0.1");
    setField(panel, "editPort", std::to_string(port));
    setField(panel, "editTitle", title);
    panel->addNode();
  }
  auto node = [&](int port) {
    for (ge::Ref* item : list->getItems())
      if (static_cast<dcmNodeObject*>(item)->port == std::to_string(port)) return static_cast<dcmNodeObject*>(item);
    return static_cast<dcmNodeObject*>(nullptr);
  };
  ASSERT_TRUE(pumpUntil([&] { return node(livePort)->name == "LIVE" && node(downPort)->name == "DOWN"; }, 20));
  // The icon drawn: green or red, in a screenshot of the panel.
  auto drawnGreen = [&](int port, const std::string& shotName) {
    const std::vector<unsigned char> shot = screenshot(shotName);
    int index = 0;
    while (list->getItem(index) != node(port)) ++index;
    ge::Node* cell = list->getOrCreateCell(index)->getChildByTag(100);
    const Region wifi = region(shot, cell->getChildByName("wifi"));
    return wifi.green > wifi.total / 10 && wifi.red == 0;
  };
  EXPECT_TRUE(drawnGreen(downPort, "dcmSendBothUp"));
  const auto upSince = std::chrono::steady_clock::now();
  down.stop();
  ASSERT_TRUE(pumpUntil([&] { return !node(downPort)->shownRecent; }, 20)) << "the node of the stopped peer";
  EXPECT_FALSE(drawnGreen(downPort, "dcmSendOneDown"));
  EXPECT_EQ("DOWN", node(downPort)->name) << "a node that does not answer keeps its name";
  // Past the 10 s of one answer, the live node is still green: it was asked again.
  pumpUntil([&] { return std::chrono::steady_clock::now() - upSince > std::chrono::seconds(12); }, 20);
  EXPECT_TRUE(node(livePort)->shownRecent);
  EXPECT_TRUE(drawnGreen(livePort, "dcmSendLiveStaysGreen"));
  ASSERT_TRUE(storescp(down, downPort, "DOWN"));
  ASSERT_TRUE(pumpUntil([&] { return node(downPort)->shownRecent; }, 20)) << "the peer came back";
  EXPECT_TRUE(drawnGreen(downPort, "dcmSendBackUp"));
}

// A send that fails says why in its task row (the sender's reason, "Connection refused"),
// and every send leaves one line in the program's log with its node, the instances stored
// and its result.
TEST_F(DicomScreensGl, FailedSendSaysWhyInItsRowAndEverySendIsLoggedPeer) {
  zxtest::TempDir source;
  writeStudies(source.path());  // folder 2: two instances
  zxdcm::StorescpPeer live;
  ASSERT_TRUE(live.start("LIVE"));
  const std::string deadPort = std::to_string(zxtest::freeLoopbackPort());
  const std::string livePort = std::to_string(live.port());
  auto* panel = open<dcmSend>(dicomScreens().sendWindow(source.path() + "/2", "29"), "dcmSend");
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getList();
  for (const auto& [port, title] : {std::pair{livePort, "LIVE"}, std::pair{deadPort, "DOWN"}}) {
    setField(panel, "editIP", "127.0.0.1");
    setField(panel, "editPort", port);
    setField(panel, "editTitle", title);
    panel->addNode();
  }
  dataService* service = dataService::current();
  auto sendTo = [&](const std::string& port) {
    for (int i = 0; i < list->getItemCount(); ++i)
      if (static_cast<dcmNodeObject*>(list->getItem(i))->port == port) list->selectIndex(i);
    panel->send();
    return service->getSendTasks().back();
  };
  dcmSendingObject* failed = sendTo(deadPort);
  ASSERT_TRUE(pumpUntil([&] { return failed->sendState == dcmSendingObject::kFailed; }, 30)) << failed->sendState;
  EXPECT_NE(std::string::npos, failed->failure.find("Connection refused")) << failed->failure;
  auto* tasks = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"));
  ASSERT_NE(nullptr, tasks);
  ge::Node* row = tasks->getList()->getOrCreateCell(0)->getChildByTag(100);
  ASSERT_NE(nullptr, row);
  const std::string notSent = AppConfig::getInstance()->getText("dcmtask_send_failed");
  ASSERT_FALSE(notSent.empty());
  EXPECT_EQ(notSent + ": Connection refused", cellText(tasks->getList(), 0, 0, "reason"));
  EXPECT_TRUE(row->getChildByName("reason")->isVisible());
  EXPECT_TRUE(row->getDescendantByName("dcmNodeSend_retry")->isVisible());
  EXPECT_FALSE(row->getChildByName("ratio")->isVisible());
  EXPECT_EQ("Unknown---127.0.0.1", cellText(tasks->getList(), 0, 0, "ip")) << "a node never answered";
  EXPECT_EQ("29", cellText(tasks->getList(), 0, 0, "path"));
  {
    const std::vector<unsigned char> shot = screenshot("dcmTaskFailedReason");
    const Region reason = region(shot, row->getChildByName("reason"));
    EXPECT_GT(reason.red, 20) << "the reason is drawn, in red";
  }
  EXPECT_EQ(1u, logLinesWith({"send to DOWN at 127.0.0.1:" + deadPort + " failed (61): ", "Connection refused",
                              "0 of 2 instances stored"}).size())
      << allLogLines();
  // Retried, it waits again and says nothing of the failure.
  tasks->onButton(row->getDescendantByName("dcmNodeSend_retry"));
  EXPECT_FALSE(row->getChildByName("reason")->isVisible());
  tasks->close();
  frames(2);

  dcmSendingObject* sent = sendTo(livePort);
  ASSERT_TRUE(pumpUntil([&] { return sent->sendState == dcmSendingObject::kSent; }, 30)) << sent->sendState;
  EXPECT_EQ(1u, logLinesWith({"send to LIVE at 127.0.0.1:" + livePort + ": 2 of 2 instances stored"}).size())
      << allLogLines();
  for (const std::string& line : logLinesWith({"send to "}))
    EXPECT_NE(std::string::npos, line.find(" instances stored")) << line;
}

// The send window as the patient list opens it, with a study to send and a node listed:
// a click on Send before any row is chosen says to choose one and sends nothing.
TEST_F(DicomScreensGl, SendClickedWithoutAChosenNodeSaysSo) {
  dataService::current()->getDicomDB()->saveNeighbor(5, "PACS", "127.0.0.1", "11112", "127.0.0.1-11112", "PACS");
  dicomScreens screens;
  auto* panel = open<dcmSend>(screens.sendWindow("/tmp/none", "Study"), "dcmSend");
  ASSERT_NE(nullptr, panel);
  ASSERT_EQ(1, panel->getList()->getItemCount());
  ge::Node* send = panel->getDescendantByName("btnSend");
  ASSERT_NE(nullptr, send);
  EXPECT_TRUE(send->isVisible());
  // The fields filled with the listed node's own address, port and title send nothing
  // either: the message says where the node is chosen, shown whole over the window, and
  // for its own time even when an earlier notice is just ending (that one's timer would
  // have hidden it in the same frame).
  setField(panel, "editIP", "127.0.0.1");
  setField(panel, "editPort", "11112");
  setField(panel, "editTitle", "PACS");
  dicomScreenTools::toast("an earlier notice, ending now", 0);
  click(send);
  EXPECT_EQ(AppConfig::getInstance()->getText("dcm_selectIP"), dicomScreenTools::lastToast());
  EXPECT_NE(std::string::npos, dicomScreenTools::lastToast().find("in the list"));
  EXPECT_TRUE(dataService::current()->getSendTasks().empty());
  frames(2);
  ge::Node* box = scene->getChildByName("messageBox");
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(box->isVisible());
  auto* text = dynamic_cast<ge::ui::Text*>(box->getDescendantByName("messageBox.text"));
  ASSERT_NE(nullptr, text);
  EXPECT_LE(text->getContentSize().width, box->getContentSize().width) << "the message fits its box";
}

// Usage statistics: opening the send panel records 9 once; closing it records 10 at its
// exit and again at its clean-up; the task list records 10 at each exit.
TEST_F(DicomScreensGl, ClosingAPanelRecordsItsLeaving) {
  statApplication* stats = statApplication::getInstance();
  ASSERT_NE(nullptr, stats);
  auto count = [&](int type) {
    long long last = 0;
    const std::string json = stats->eventsAsJson(&last);
    const std::string mark = "\"type\":" + std::to_string(type + statApplication::kPlatformOffset) + ",";
    int n = 0;
    for (size_t at = json.find(mark); at != std::string::npos; at = json.find(mark, at + 1)) ++n;
    return n;
  };
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(panel->getChildByName("dcmSend.gsb"), static_cast<KyUI::UIControlBase*>(panel)->getControlNode());
  EXPECT_EQ(1, count(9));
  click(panel->getDescendantByName("btn_back"));
  frames(3);
  EXPECT_EQ(nullptr, scene->getDescendantByName("dcmSend"));
  EXPECT_EQ(1, count(10)) << "the send panel: once per closing";
  auto* tasks = open<dcmTaskList>(dcmTaskList::createWindow(), "dcmTask");
  ASSERT_NE(nullptr, tasks);
  click(tasks->getDescendantByName("btn_back"));
  frames(3);
  EXPECT_EQ(nullptr, scene->getDescendantByName("dcmTask"));
  EXPECT_EQ(2, count(10)) << "and the task list";
  // Each leaving counts: a scene pushed over the task list's scene, popped, then the task
  // list closed.
  ge::Scene* taskScene = dcmTaskList::createScene();
  ASSERT_NE(nullptr, taskScene);
  director->pushScene(taskScene);
  frames(3);
  director->pushScene(ge::Scene::create());
  frames(3);
  EXPECT_EQ(3, count(10)) << "left for the scene over it";
  director->popScene();
  frames(3);
  auto* again = dynamic_cast<dcmTaskList*>(taskScene->getDescendantByName("dcmTask"));
  ASSERT_NE(nullptr, again);
  again->close();
  frames(3);
  EXPECT_EQ(4, count(10)) << "and left again when closed";
  director->popScene();
  frames(3);
  statApplication::destroyInstance();
}

// The task list's scene sizes the panel to the window less its title bar and the list to
// the panel; the panel's own frame keeps its layout's size, as in the window.
TEST_F(DicomScreensGl, TaskListSceneSizesPanelAndListNotTheFrame) {
  auto* windowed = open<dcmTaskList>(dcmTaskList::createWindow(), "dcmTask");
  ASSERT_NE(nullptr, windowed);
  const ge::Size layoutSize = windowed->getChildByName("dcmTask.gsb")->getContentSize();
  windowed->close();
  frames(2);
  ge::Scene* taskScene = dcmTaskList::createScene();
  ASSERT_NE(nullptr, taskScene);
  taskScene->retain();
  auto* panel = dynamic_cast<dcmTaskList*>(taskScene->getDescendantByName("dcmTask"));
  ASSERT_NE(nullptr, panel);
  const ge::Size win = director->getWinSize();
  EXPECT_TRUE(ge::Size(win.width, win.height - 100).equals(panel->getContentSize()));
  EXPECT_TRUE(ge::Size(win.width, win.height - 160).equals(panel->getList()->getContentSize()));
  const ge::Size frame = panel->getChildByName("dcmTask.gsb")->getContentSize();
  EXPECT_TRUE(layoutSize.equals(frame)) << frame.width << " x " << frame.height;
  EXPECT_FALSE(layoutSize.equals(panel->getContentSize())) << "the case shows the difference";
  taskScene->release();
}

// Recency by an injected clock, around midnight.
TEST_F(DicomScreensGl, SendPanelRecencyUsesTheClock) {
  const struct {
    const char* now;
    const char* seen;
    bool recent;
  } cases[] = {
      {"2026-12-16 00:00:03", "2026-12-15 23:59:58", false},
      {"2026-12-16 10:00:09", "2026-12-16 10:00:00", true},
      {"2026-12-16 10:00:10", "2026-12-16 10:00:00", false},
      {"2026-12-16 10:00:00", "2026-12-16 11:00:00", true},
      {"2026-12-16 10:00:00", "garbage", false},
  };
  for (const auto& c : cases) {
    dcmSend::TEST_setClock([&] { return std::string(c.now); });
    EXPECT_EQ(c.recent, dcmSend::seenRecently(c.seen)) << c.now << " " << c.seen;
  }
  // Announcements: a device seen 5 s ago is updated in place, one seen 20 s ago moves up.
  std::string clock = "2026-12-16 10:00:00";
  dcmSend::TEST_setClock([&] { return clock; });
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  KyUI::KyListView* list = panel->getList();
  const int base = list->getItemCount();
  panel->onDeviceFound("10.0.0.1", "4587", "one", "1", "app-1");
  panel->onDeviceFound("10.0.0.2", "4587", "two", "3", "app-2");
  ASSERT_EQ(base + 2, list->getItemCount());
  EXPECT_EQ("two", static_cast<dcmNodeObject*>(list->getItem(0))->name);
  clock = "2026-12-16 10:00:05";
  panel->onDeviceFound("10.0.0.2", "4588", "two again", "3", "app-2");
  EXPECT_EQ("two again", static_cast<dcmNodeObject*>(list->getItem(0))->name);
  clock = "2026-12-16 10:00:25";
  panel->onDeviceFound("10.0.0.1", "4587", "one back", "1", "app-1");
  ASSERT_EQ(base + 2, list->getItemCount());
  EXPECT_EQ("one back", static_cast<dcmNodeObject*>(list->getItem(0))->name);
  // Echo results: a failure turns a known row red, an unknown failure adds nothing.
  panel->onNotification(dataServiceMessage::kEchoResult,
                        [] {
                          auto* d = new KyUI::KyNotificationData();
                          d->setString(R"({"name":"N","ip":"10.0.0.1","port":"4587","appid":"app-1","ok":"0"})");
                          d->autorelease();
                          return d;
                        }());
  EXPECT_FALSE(dcmSend::seenRecently(static_cast<dcmNodeObject*>(list->getItem(0))->wifi));
  panel->onEchoResult("10.0.0.9", "1", "X", "nobody", clock, 0);
  EXPECT_EQ(base + 2, list->getItemCount());
}

// A node added with the called title of Orthanc (which checks it) is echoed and renamed;
// a study sent to it arrives; the same node with a wrong title fails and offers retry.
TEST_F(DicomScreensGl, SendPanelSendsWithTheTypedTitlePeer) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxtest::TempDir source;
  const std::vector<std::string> files = writeStudies(source.path());
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start({}, true));
  ASSERT_EQ(0, orthanc.instanceCount());

  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  EXPECT_FALSE(panel->getDescendantByName("btnSend")->isVisible()) << "no send path";
  KyUI::KyListView* list = panel->getList();
  setField(panel, "editIP", "127.0.0.1");
  setField(panel, "editPort", std::to_string(orthanc.port()));
  setField(panel, "editTitle", "TESTPACS");
  panel->addNode();
  auto* node = static_cast<dcmNodeObject*>(list->getItem(0));
  EXPECT_EQ("Unknown", node->name);
  EXPECT_EQ("TESTPACS", node->title);
  // The echo calls the node's own title, which this node checks: it answers under it and
  // is kept as a known node, title and all.
  ASSERT_TRUE(pumpUntil([&] { return node->name != "Unknown"; })) << "renamed by the echo";
  EXPECT_EQ("TESTPACS", node->name);
  EXPECT_TRUE(dcmSend::seenRecently(node->wifi)) << "shown as reachable";
  std::vector<neighborRecord> known;
  ASSERT_TRUE(pumpUntil([&] {
    dataService::current()->getNeighbors(known);
    return known.size() == 1;
  }, 10));
  EXPECT_EQ("127.0.0.1-" + std::to_string(orthanc.port()), known[0].appid);
  EXPECT_EQ("TESTPACS", known[0].title);

  panel->setSendPath("", "");
  panel->send();
  EXPECT_EQ(AppConfig::getInstance()->getText("cloud_noseries"), dicomScreenTools::lastToast());
  panel->setSendPath(source.path() + "/2", "Beta");
  list->unselectAll();
  panel->send();
  EXPECT_EQ(AppConfig::getInstance()->getText("dcm_selectIP"), dicomScreenTools::lastToast());
  list->selectIndex(0);
  panel->send();
  ASSERT_EQ(1u, dataService::current()->getSendTasks().size());
  dcmSendingObject* task = dataService::current()->getSendTasks()[0];
  EXPECT_EQ("TESTPACS", task->calledTitle);
  ASSERT_TRUE(pumpUntil([&] { return task->sendState == dcmSendingObject::kSent; }, 60)) << task->sendState;
  EXPECT_EQ(2, orthanc.instanceCount());
  {
    // The finished transfer's row says it is done.
    auto* first = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"));
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(task, first->getList()->getItem(0));
    EXPECT_EQ(AppConfig::getInstance()->getText("dcmtask_send_done"), cellText(first->getList(), 0, 0, "ratio"));
    EXPECT_NE("", cellText(first->getList(), 0, 0, "ratio"));
  }

  if (auto* first = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"))) first->close();
  frames(1);
  node->title = "WRONG";
  panel->setSendPath(source.path() + "/0", "Alpha");
  panel->send();
  ASSERT_EQ(2u, dataService::current()->getSendTasks().size());
  dcmSendingObject* wrong = dataService::current()->getSendTasks()[1];
  ASSERT_TRUE(pumpUntil([&] { return wrong->sendState == dcmSendingObject::kFailed; }, 60)) << wrong->sendState;
  EXPECT_EQ(2, orthanc.instanceCount());
  auto* tasks = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"));
  ASSERT_NE(nullptr, tasks) << "the send opened the task list";
  KyUI::KyListView* rows = tasks->getList();
  int at = -1;
  for (int i = 0; i < rows->getItemCount(); ++i)
    if (rows->getItem(i) == wrong) at = i;
  ASSERT_GE(at, 0);
  auto* retry = rows->getOrCreateCell(at)->getChildByTag(100)->getDescendantByName("dcmNodeSend_retry");
  ASSERT_NE(nullptr, retry);
  EXPECT_TRUE(retry->isVisible());
  // Screenshot: the retry button of the failed row is drawn.
  const std::vector<unsigned char> shot = screenshot("dcmTask");
  EXPECT_GT(region(shot, retry).inked, retry->getContentSize().width);
}

// The node rows are drawn straight on the send panel's background: their texts must stand
// out from it.
TEST_F(DicomScreensGl, SendPanelRowTextsStandOutFromThePanel) {
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  auto* root = dynamic_cast<ge::ui::Layout*>(panel->getChildByName("dcmSend.gsb"));
  ASSERT_NE(nullptr, root);
  setField(panel, "editIP", "127.0.0.1");
  setField(panel, "editPort", "104");
  panel->addNode();
  ge::Node* cell = panel->getList()->getOrCreateCell(0)->getChildByTag(100);
  ASSERT_NE(nullptr, cell);
  auto luma = [](int r, int g, int b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
  const ge::Color3B back = root->getBackGroundColor();
  for (const char* name : {"name", "ip"}) {
    auto* text = dynamic_cast<ge::ui::Text*>(cell->getChildByName(name));
    ASSERT_NE(nullptr, text) << name;
    const ge::Color4B ink = text->getTextColor();
    EXPECT_GT(std::abs(luma(ink.r, ink.g, ink.b) - luma(back.r, back.g, back.b)), 80) << name;
  }
}

// A click on the close button of the task list, opened over the query screen or the send
// panel (whose close buttons lie under it), closes the task list only.
TEST_F(DicomScreensGl, ClosingTheTaskListLeavesTheScreenUnderIt) {
  const struct {
    std::function<ge::Node*()> window;
    const char* name;
  } screens[] = {{&dcmFinder::createWindow, "dcmFinder"}, {&dcmSend::createWindow, "dcmSend"}};
  for (const auto& s : screens) {
    ge::Node* window = open<ge::Node>(s.window(), s.name);
    ASSERT_NE(nullptr, window) << s.name;
    click(window->getDescendantByName("dcmUISending"));
    auto* tasks = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"));
    ASSERT_NE(nullptr, tasks) << s.name;
    click(tasks->getDescendantByName("btn_back"));
    frames(3);
    EXPECT_EQ(nullptr, scene->getDescendantByName("dcmTask")) << s.name << ": the task list closed";
    EXPECT_NE(nullptr, scene->getDescendantByName(s.name)) << s.name << ": the screen under it stays";
    if (ge::Node* left = scene->getDescendantByName("dcmTask")) left->getParent()->removeFromParent();
    if (ge::Node* under = scene->getDescendantByName(s.name)) under->getParent()->removeFromParent();
    frames(3);
  }
}

// The DICOM settings' "DICOM nodes" button opens the node list, without a send path.
TEST_F(DicomScreensGl, SettingsNodeButtonOpensTheNodeList) {
  dicomScreens nodes;
  // The peer stored by the settings is the node the query and send screens start with.
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.2", "11112", "PACS"));
  {
    auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
    ASSERT_NE(nullptr, finder);
    const std::string fields[] = {dicomScreenTools::fieldText(finder, "editIP"),
                                  dicomScreenTools::fieldText(finder, "editPort"),
                                  dicomScreenTools::fieldText(finder, "editTitle")};
    EXPECT_EQ("127.0.0.2", fields[0]);
    EXPECT_EQ("11112", fields[1]);
    EXPECT_EQ("PACS", fields[2]);
    finder->getParent()->removeFromParent();
    frames(2);
  }
  ge::Node* window = dcmConfig::createWindow(1, screenLinks(&nodes, nullptr, nullptr));
  ASSERT_NE(nullptr, window);
  scene->addChild(window);
  frames(3);
  ASSERT_EQ(nullptr, scene->getDescendantByName("dcmSend"));
  const std::vector<unsigned char> before = screenshot("dcmConfigPeer");
  click(window->getDescendantByName("btnNodeList"));
  auto* panel = dynamic_cast<dcmSend*>(scene->getDescendantByName("dcmSend"));
  ASSERT_NE(nullptr, panel) << "the click opened the node list";
  frames(3);
  EXPECT_FALSE(panel->getDescendantByName("btnSend")->isVisible()) << "nothing to send";
  // A list of nodes, in the settings' place: the settings and their buttons do not show
  // beside it.
  auto* title = dynamic_cast<ge::ui::Text*>(panel->getDescendantByName("title"));
  ASSERT_NE(nullptr, title);
  EXPECT_EQ("DICOM nodes", title->getString());
  ge::Node* settings = window->getChildByName("dcmConfig");
  ASSERT_NE(nullptr, settings);
  EXPECT_FALSE(settings->isVisible());
  EXPECT_EQ("127.0.0.2", dicomScreenTools::fieldText(panel, "editIP"));
  EXPECT_EQ("PACS", dicomScreenTools::fieldText(panel, "editTitle"));
  const std::vector<unsigned char> after = screenshot("dcmConfigNodes");
  EXPECT_GT(changed(before, after, panel->getChildByName("dcmSend.gsb")), 1000) << "drawn over the settings";
  // It works like the send panel's node list: the add button takes a node.
  setField(panel, "editIP", "127.0.0.1");
  setField(panel, "editPort", "104");
  click(panel->getDescendantByName("dcmAddList"));
  EXPECT_EQ(1, panel->getList()->getItemCount());
  // Closed, it gives the settings back.
  click(panel->getDescendantByName("btn_back"));
  frames(3);
  EXPECT_EQ(nullptr, scene->getDescendantByName("dcmSend"));
  EXPECT_TRUE(settings->isVisible());
}

// Each DICOM screen shows one node whole: whichever screen took a node last (a search,
// an added node, the settings saved), the query screen, the send panel and the settings
// show its address, port and title, never one node's address with another's port or
// title (a search would go to a port no node of that title listens on).
TEST_F(DicomScreensGl, EveryScreenShowsTheLastNodeTakenWhole) {
  dicomScreens nodes;
  struct Node {
    std::string ip, port, title;
    std::string text() const { return ip + " : " + port + " : " + title; }
  };
  auto close = [&](ge::Node* panel) {
    dicomScreenTools::closePanel(panel);
    frames(2);
  };
  auto shownByFinder = [&] {
    auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
    Node shown{dicomScreenTools::fieldText(finder, "editIP"), dicomScreenTools::fieldText(finder, "editPort"),
               dicomScreenTools::fieldText(finder, "editTitle")};
    close(finder);
    return shown;
  };
  auto shownBySend = [&] {
    auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
    Node shown{dicomScreenTools::fieldText(panel, "editIP"), dicomScreenTools::fieldText(panel, "editPort"),
               dicomScreenTools::fieldText(panel, "editTitle")};
    close(panel);
    return shown;
  };
  auto shownBySettings = [&] {
    ge::Node* window = dcmConfig::createWindow(1, screenLinks(&nodes, nullptr, nullptr));
    scene->addChild(window);
    frames(2);
    auto text = [&](const char* name) {
      auto* field = dynamic_cast<ge::ui::TextField*>(window->getDescendantByName(name));
      return field != nullptr ? field->getString() : std::string("(none)");
    };
    Node shown{text("editDevice"), text("editPort"), text("editAETitle")};
    window->removeFromParent();
    frames(2);
    return shown;
  };
  const struct {
    const char* by;
    Node node;
    std::function<void(const Node&)> take;
  } steps[] = {
      {"a search", {"127.0.0.1", "4343", "ORTHANC"},
       [&](const Node& n) {
         auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
         setField(finder, "editIP", n.ip);
         setField(finder, "editPort", n.port);
         setField(finder, "editTitle", n.title);
         finder->search();
         close(finder);
       }},
      {"an added node", {"127.0.0.1", "4999", "NOBODY"},
       [&](const Node& n) {
         auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
         setField(panel, "editIP", n.ip);
         setField(panel, "editPort", n.port);
         setField(panel, "editTitle", n.title);
         panel->addNode();
         close(panel);
       }},
      {"the settings", {"127.0.0.2", "11112", "PACS"},
       [&](const Node& n) { ASSERT_TRUE(dcmConfig::savePeer(n.ip, n.port, n.title)); }},
      {"another added node", {"127.0.0.3", "104", "STORE"},
       [&](const Node& n) {
         auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
         setField(panel, "editIP", n.ip);
         setField(panel, "editPort", n.port);
         setField(panel, "editTitle", n.title);
         panel->addNode();
         close(panel);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.by);
    step.take(step.node);
    EXPECT_EQ(step.node.text(), shownByFinder().text()) << "the query screen";
    EXPECT_EQ(step.node.text(), shownBySend().text()) << "the send panel";
    EXPECT_EQ(step.node.text(), shownBySettings().text()) << "the settings";
  }
}

// Studies with every field the screen shows; the first patient has two studies, one of
// them with two series.
std::vector<zxdcmui::StudySpec> richStudies(const std::string& root) {
  using zxdcmui::StudySpec;
  StudySpec a{"Gamma^Ray", "G100", "19600229", "M", root + ".1", "S11", "20190302", "081500",
              "North Clinic", "Chest survey", root + ".1.1", "3", "CT", "20190302", "082000",
              "Lung window thin slices reconstructed", 2};
  StudySpec b = a;
  b.seriesUID = root + ".1.2";
  b.seriesNumber = "4";
  b.modality = "CT";
  b.seriesDescription = "Soft tissue";
  b.images = 1;
  StudySpec c{"Gamma^Ray", "G100", "19600229", "M", root + ".2", "S12", "20200711", "235959",
              "North Clinic", "Head", root + ".2.1", "1", "MR", "20200711", "235959", "T1", 1};
  StudySpec d{"Delta,Comma", "D200", "19851010", "F", root + ".3", "S31", "20211224", "120000",
              "South Hospital", "Knee", root + ".3.1", "7", "CT", "20211224", "120100", "Axial", 1};
  return {a, b, c, d};
}

// Every query leaves one line in the program's log with its node, its answers and its
// result: a node that does not answer, a search that matches nothing, and one that finds
// two studies (and so two series queries). The note beside the fields keeps its text.
TEST_F(DicomScreensGl, FinderQueriesLeaveOneLogLineEach) {
  zxtest::TempDir source;
  const std::vector<std::string> files = writeStudies(source.path());
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start(files, "QRSCP"));
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  auto* memo = dynamic_cast<ge::ui::Text*>(finder->getDescendantByName("memo"));
  ASSERT_NE(nullptr, memo);
  const std::string note = memo->getString();
  const std::string silent = std::to_string(zxtest::freeLoopbackPort());
  const std::string port = std::to_string(peer.port());
  const struct {
    std::string port;
    const char* patient;
    std::vector<std::string> line;  // parts of the study query's line
    int rows, seriesLines;
  } cases[] = {
      {silent, "", {"study query of QRSCP at 127.0.0.1:" + silent, "failed"}, 0, 0},
      {port, "Nobody^Here", {"study query of QRSCP at 127.0.0.1:" + port + ": 0 answers"}, 0, 0},
      {port, "", {"study query of QRSCP at 127.0.0.1:" + port + ": 2 answers"}, 5, 2},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_logLines.clear();
    }
    setField(finder, "editIP", "127.0.0.1");
    setField(finder, "editPort", c.port);
    setField(finder, "editTitle", "QRSCP");
    setField(finder, "editPatient", c.patient);
    finder->search();
    ASSERT_TRUE(pumpUntil([&] { return logLinesWith({"study query of"}).size() == 1; })) << allLogLines();
    ASSERT_TRUE(pumpUntil([&] {
      return list->getItemCount() == c.rows &&
             static_cast<int>(logLinesWith({"series query of QRSCP at 127.0.0.1:" + c.port}).size()) == c.seriesLines;
    })) << list->getItemCount() << "\n" << allLogLines();
    frames(5);
    EXPECT_EQ(1u, logLinesWith(c.line).size()) << allLogLines();
    EXPECT_EQ(1u, logLinesWith({"study query of"}).size()) << allLogLines();
    for (const std::string& line : logLinesWith({"series query of"}))
      EXPECT_NE(std::string::npos, line.find(" answer")) << line;
    EXPECT_TRUE(logLinesWith({"Nobody"}).empty()) << "no patient in the log";
    EXPECT_EQ(note, memo->getString());
  }
}

// A new search to another node while the first node's answers arrive: none of the first
// node's studies reaches the list or sends its series query to the new node.
TEST_F(DicomScreensGl, FinderDropsAnswersOfAnEarlierSearch) {
  zxtest::TempDir source;
  const std::vector<std::string> first = zxdcmui::writeStudies(source.path() + "/a", richStudies("1.2.826.0.1.3680043.10.511.61"));
  zxdcmui::StudySpec only{"Zeta^Only", "Z1", "", "", "1.2.826.0.1.3680043.10.511.62.1", "", "", "", "", "",
                          "1.2.826.0.1.3680043.10.511.62.1.1", "1", "CT", "", "", "", 1};
  const std::vector<std::string> second = zxdcmui::writeStudies(source.path() + "/b", {only});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  zxdcmui::LoggedQrscp nodeA, nodeB;
  ASSERT_TRUE(nodeA.start({{"NODEA", first}}));
  ASSERT_TRUE(nodeB.start({{"NODEB", second}}));
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();

  setField(finder, "editIP", "127.0.0.1");
  setField(finder, "editPort", std::to_string(nodeA.port()));
  setField(finder, "editTitle", "NODEA");
  finder->search();
  setField(finder, "editPort", std::to_string(nodeB.port()));
  setField(finder, "editTitle", "NODEB");
  finder->search();  // before any answer of the first search is delivered
  // The queries run in order: once the second node's series row is listed, every answer of
  // the first node has been delivered and any series query it caused has been served.
  ASSERT_TRUE(pumpUntil([&] { return firstRow(list, [&](Row* r) { return r->seriesUID == only.seriesUID; }) >= 0; }));
  frames(10);
  EXPECT_NE(std::string::npos, nodeA.log().find("PatientName")) << "the first node was asked";
  const std::string logB = nodeB.log();
  for (const char* study : {".61.1", ".61.2", ".61.3"})
    EXPECT_EQ(std::string::npos, logB.find(std::string("1.2.826.0.1.3680043.10.511") + study)) << study;
  EXPECT_NE(std::string::npos, logB.find("[" + only.studyUID)) << "its own series query";
  EXPECT_EQ(std::string::npos, nodeA.log().find("SERIES")) << "no series query for a dropped study";
  ASSERT_EQ(2, list->getItemCount()) << "only the second node's rows";
  EXPECT_EQ("Zeta^Only", static_cast<Row*>(list->getItem(0))->patientName);
  EXPECT_EQ(only.seriesUID, static_cast<Row*>(list->getItem(1))->seriesUID);
}

// Against dcmqrscp and Orthanc (which checks the called title): an empty patient field
// lists every study, each row equal to findscu's answer field by field, each followed by
// its series as findscu lists them; a download ends "OK" with the peer's data sets.
TEST_F(DicomScreensGl, FinderRowsMatchFindscuOnBothPeers) {
  zxtest::TempDir source;
  const std::vector<std::string> files = zxdcmui::writeStudies(source.path(), richStudies("1.2.826.0.1.3680043.10.511.63"));
  ASSERT_FALSE(files.empty());
  zxdcmui::LoggedQrscp qrscp;
  ASSERT_TRUE(qrscp.start({{"QRSCP", files}}));
  zxdcm::OrthancPeer orthanc;
  const bool haveOrthanc = zxdcm::OrthancPeer::available();
  if (haveOrthanc) ASSERT_TRUE(orthanc.start(files, true));
  struct Peer {
    const char* title;
    int port;
  };
  std::vector<Peer> peers{{"QRSCP", qrscp.port()}};
  if (haveOrthanc) peers.push_back({"TESTPACS", orthanc.port()});

  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  const auto digits = [](std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '.' || c == ' ' || c == ':'; }),
               text.end());
    return text;
  };
  const auto trimmed = [](std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  };
  // findscu leaves out what the peer does not keep.
  const auto value = [](const zxdcmui::Answer& a, const char* tag) {
    const auto it = a.find(tag);
    return it == a.end() ? std::string() : it->second;
  };
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.title);
    const std::vector<zxdcmui::Answer> studies = zxdcmui::findscu(peer.port, peer.title, zxdcmui::studyKeys("**"));
    ASSERT_EQ(3u, studies.size());
    size_t seriesCount = 0;
    std::map<std::string, std::vector<zxdcmui::Answer>> seriesOf;
    for (const auto& study : studies) {
      seriesOf[value(study, "(0020,000d)")] =
          zxdcmui::findscu(peer.port, peer.title, zxdcmui::seriesKeys(value(study, "(0020,000d)")));
      seriesCount += seriesOf[value(study, "(0020,000d)")].size();
    }
    ASSERT_EQ(4u, seriesCount);

    setField(finder, "editIP", "127.0.0.1");
    setField(finder, "editPort", std::to_string(peer.port));
    setField(finder, "editTitle", peer.title);
    setField(finder, "editPatient", "");
    finder->search();
    ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 7; })) << list->getItemCount();
    frames(5);
    ASSERT_EQ(7, list->getItemCount());
    for (int i = 0; i < list->getItemCount(); ++i) {
      auto* row = static_cast<Row*>(list->getItem(i));
      if (!row->isStudy) continue;
      const std::string uid = trimmed(row->studyUID);
      const auto answer = std::find_if(studies.begin(), studies.end(),
                                       [&](const zxdcmui::Answer& a) { return value(a, "(0020,000d)") == uid; });
      ASSERT_NE(studies.end(), answer) << uid;
      const zxdcmui::Answer& a = *answer;
      EXPECT_EQ(value(a, "(0010,0010)"), trimmed(row->patientName));
      EXPECT_EQ(value(a, "(0010,0020)"), trimmed(row->patientID));
      EXPECT_EQ(value(a, "(0010,0030)"), trimmed(row->birthDate));
      EXPECT_EQ(value(a, "(0010,0040)"), trimmed(row->sex));
      EXPECT_EQ(value(a, "(0020,0010)"), trimmed(row->studyID));
      EXPECT_EQ(value(a, "(0008,0080)"), trimmed(row->institution));
      EXPECT_EQ(value(a, "(0008,1030)"), trimmed(row->studyDescription));
      EXPECT_EQ(value(a, "(0008,0020)") + value(a, "(0008,0030)"), digits(row->studyDateTime));
      EXPECT_EQ(trimmed(row->patientName), trimmed(cellText(list, i, dcmFinder::kStudyTag, "name")));
      // Its series follow it, none missing, each equal to findscu's answer.
      const std::vector<zxdcmui::Answer>& expected = seriesOf[uid];
      for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_LT(i + 1 + static_cast<int>(k), list->getItemCount());
        auto* series = static_cast<Row*>(list->getItem(i + 1 + static_cast<int>(k)));
        ASSERT_FALSE(series->isStudy);
        const auto match = std::find_if(expected.begin(), expected.end(), [&](const zxdcmui::Answer& s) {
          return value(s, "(0020,000e)") == trimmed(series->seriesUID);
        });
        ASSERT_NE(expected.end(), match) << series->seriesUID;
        EXPECT_EQ(uid, trimmed(series->studyUID));
        EXPECT_EQ(row->patientName, series->patientName);
        EXPECT_EQ(value(*match, "(0008,0060)"), trimmed(series->modality));
        EXPECT_EQ(value(*match, "(0020,0011)"), trimmed(series->seriesNumber));
        EXPECT_EQ(value(*match, "(0008,103e)"), trimmed(series->seriesDescription));
        EXPECT_EQ(value(*match, "(0020,1209)"), trimmed(series->instances));
        EXPECT_EQ(value(*match, "(0008,0021)") + value(*match, "(0008,0031)"), digits(series->seriesDateTime));
        EXPECT_EQ(trimmed(series->seriesNumber),
                  trimmed(cellText(list, i + 1 + static_cast<int>(k), dcmFinder::kSeriesTag, "seriesid")));
      }
    }
    // Download the two-image series: 1 -> 0 -> 3, the files equal to the sources.
    const int index = firstRow(list, [&](Row* r) { return !r->isStudy && trimmed(r->seriesUID) == "1.2.826.0.1.3680043.10.511.63.1.1"; });
    ASSERT_GE(index, 0);
    auto* row = static_cast<Row*>(list->getItem(index));
    EXPECT_EQ(dcmFinder::kNotDownloaded, row->state);
    finder->onButton(cellPart(list, index, dcmFinder::kSeriesTag)->getDescendantByName("btnDownload"));
    EXPECT_EQ(dcmFinder::kDownloading, row->state);
    ASSERT_TRUE(pumpUntil([&] { return row->state != dcmFinder::kDownloading; })) << "no row stays downloading";
    EXPECT_EQ(dcmFinder::kDone, row->state);
    EXPECT_EQ(0, filesLeftToSave());
    int same = 0;
    for (const std::string& got : storedOfSeries(trimmed(row->seriesUID))) {
      auto tags = zxdcm::dumpDataset(got);
      for (const std::string& f : files) {
        auto original = zxdcm::dumpDataset(f);
        if (original["(0008,0018)"] == tags["(0008,0018)"]) {
          EXPECT_EQ(original, tags) << got;
          ++same;
        }
      }
    }
    EXPECT_EQ(2, same);
  }
}

// A series removed from Orthanc after the search fails and shows retry; once it is stored
// again, the retry ends "OK".
TEST_F(DicomScreensGl, DeletedSeriesRetriesAfterItIsStoredAgainPeer) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxtest::TempDir source;
  const std::vector<std::string> files = zxdcmui::writeStudies(source.path(), richStudies("1.2.826.0.1.3680043.10.511.64"));
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(files, true));
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  setField(finder, "editIP", "127.0.0.1");
  setField(finder, "editPort", std::to_string(orthanc.port()));
  setField(finder, "editTitle", "TESTPACS");
  setField(finder, "editPatient", "Delta");
  finder->search();
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 2; })) << list->getItemCount();
  auto* row = static_cast<Row*>(list->getItem(1));
  ASSERT_FALSE(row->isStudy);
  EXPECT_EQ("Delta,Comma", row->patientName);

  const std::string rest = "http://127.0.0.1:" + std::to_string(orthanc.httpPort());
  const zxtest::RunResult lookup =
      zxtest::run({"curl", "-sf", "-X", "POST", "--data-binary", "1.2.826.0.1.3680043.10.511.64.3.1", rest + "/tools/lookup"}, 30);
  ASSERT_EQ(0, lookup.exitCode);
  const size_t id = lookup.output.find("\"ID\"");
  ASSERT_NE(std::string::npos, id) << lookup.output;
  const size_t quote = lookup.output.find('"', lookup.output.find(':', id) + 1);
  const std::string seriesId = lookup.output.substr(quote + 1, lookup.output.find('"', quote + 1) - quote - 1);
  ASSERT_EQ(0, zxtest::run({"curl", "-sf", "-X", "DELETE", rest + "/series/" + seriesId}, 30).exitCode);
  ASSERT_EQ(4, orthanc.instanceCount());

  finder->download(row);
  ASSERT_TRUE(pumpUntil([&] { return row->state != dcmFinder::kDownloading; })) << "no row stays downloading";
  EXPECT_EQ(dcmFinder::kFailed, row->state);
  ge::Node* retry = cellPart(list, 1, dcmFinder::kSeriesTag)->getDescendantByName("retry");
  ASSERT_NE(nullptr, retry);
  EXPECT_TRUE(retry->isVisible());

  const std::string file = *std::find_if(files.begin(), files.end(), [](const std::string& f) {
    return zxdcm::dumpDataset(f)["(0020,000e)"] == "1.2.826.0.1.3680043.10.511.64.3.1";
  });
  ASSERT_EQ(0, zxtest::run({"curl", "-sf", "-X", "POST", "--data-binary", "@" + file, rest + "/instances"}, 30).exitCode);
  finder->onButton(retry);
  EXPECT_FALSE(retry->isVisible());
  EXPECT_EQ(dcmFinder::kDownloading, row->state);
  ASSERT_TRUE(pumpUntil([&] { return row->state != dcmFinder::kDownloading; }));
  EXPECT_EQ(dcmFinder::kDone, row->state);
}

// Another program holds the study database while a series downloads: its images cannot be
// saved, so the row offers retry (not "OK") and the downloaded files stay; once the
// database is free, retry saves them and the row ends "OK".
TEST_F(DicomScreensGl, DownloadWhoseImagesCannotBeSavedOffersRetryPeer) {
  zxtest::TempDir source;
  const std::string root = "1.2.826.0.1.3680043.10.511.66";
  const std::vector<std::string> files = zxdcmui::writeStudies(source.path(), richStudies(root));
  zxdcmui::LoggedQrscp peer;
  ASSERT_TRUE(peer.start({{"QRSCP", files}}));
  auto* finder = open<dcmFinder>(dcmFinder::createWindow(), "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();
  setField(finder, "editIP", "127.0.0.1");
  setField(finder, "editPort", std::to_string(peer.port()));
  setField(finder, "editTitle", "QRSCP");
  setField(finder, "editPatient", "Gamma");
  finder->search();
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 5; })) << list->getItemCount();
  const std::string uid = root + ".1.2";  // one image
  const int index = firstRow(list, [&](Row* r) { return !r->isStudy && r->seriesUID.compare(0, uid.size(), uid) == 0; });
  ASSERT_GE(index, 0);
  auto* row = static_cast<Row*>(list->getItem(index));

  zxtest::TempDir logs;
  const std::string held = logs.path() + "/holder.log";
  const std::string database = dataService::current()->getDicomDB()->getDicomFolder() + "dicomDB";
  zxtest::Background holder;
  ASSERT_TRUE(holder.start({"python3", "-c",
                            "import sqlite3, sys, time\n"
                            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                            "c.execute('begin immediate')\n"
                            "print('held', flush=True)\n"
                            "time.sleep(600)\n",
                            database},
                           held));
  ASSERT_TRUE(pumpUntil([&] {
    std::string text;
    return zxtest::readFile(held, &text) && text.find("held") != std::string::npos;
  }, 20));
  finder->download(row);
  ASSERT_TRUE(pumpUntil([&] { return row->state != dcmFinder::kDownloading; }, 60)) << "no row stays downloading";
  EXPECT_EQ(dcmFinder::kFailed, row->state);
  EXPECT_TRUE(cellShows(list, index, dcmFinder::kSeriesTag, "retry"));
  EXPECT_FALSE(cellShows(list, index, dcmFinder::kSeriesTag, "txtOK"));
  EXPECT_EQ(1, filesLeftToSave()) << "the downloaded file is kept";
  holder.stop();

  finder->onButton(cellPart(list, index, dcmFinder::kSeriesTag)->getDescendantByName("retry"));
  EXPECT_EQ(dcmFinder::kDownloading, row->state);
  ASSERT_TRUE(pumpUntil([&] { return row->state != dcmFinder::kDownloading; }, 60));
  EXPECT_EQ(dcmFinder::kDone, row->state);
  EXPECT_TRUE(cellShows(list, index, dcmFinder::kSeriesTag, "txtOK"));
  EXPECT_EQ(1u, storedOfSeries(uid).size());
  EXPECT_EQ(0, filesLeftToSave());
}

// The three screens driven through the X server: typed node fields, a clicked search and
// download, the task list opened from the query screen, a node typed and added on the send
// panel; screenshots checked where the results show.
TEST_F(DicomScreensGl, ScreensDrivenWithMouseAndKeys) {
  zxtest::TempDir source;
  const std::vector<std::string> files = zxdcmui::writeStudies(source.path(), richStudies("1.2.826.0.1.3680043.10.511.65"));
  zxdcmui::LoggedQrscp peer;
  ASSERT_TRUE(peer.start({{"QRSCP", files}}));
  ge::Node* window = dcmFinder::createWindow();
  auto* finder = open<dcmFinder>(window, "dcmFinder");
  ASSERT_NE(nullptr, finder);
  KyUI::KyListView* list = finder->getList();

  typeInto(finder, "editIP", "127.0.0.1");
  typeInto(finder, "editPort", std::to_string(peer.port()));
  typeInto(finder, "editTitle", "QRSCP");
  typeInto(finder, "editPatient", "Gamma");
  click(finder->getDescendantByName("btnSearch"));
  ASSERT_TRUE(pumpUntil([&] { return list->getItemCount() == 5; })) << list->getItemCount();
  frames(5);
  EXPECT_NE(std::string::npos, peer.log().find("[*Gamma*]")) << "the typed patient as the pattern";
  EXPECT_EQ("127.0.0.1", KyUI::UILocalConfig::getStringForKey("dicomServerIP", "", true));

  const int index = firstRow(list, [](Row* r) { return !r->isStudy; });
  ASSERT_GE(index, 0);
  auto* row = static_cast<Row*>(list->getItem(index));
  click(cellPart(list, index, dcmFinder::kSeriesTag)->getDescendantByName("btnDownload"));
  EXPECT_NE(dcmFinder::kNotDownloaded, row->state) << "the click started the download";
  ASSERT_TRUE(pumpUntil([&] { return row->state == dcmFinder::kDone; })) << row->state;
  std::vector<unsigned char> finderShot;
  {
    const std::vector<unsigned char> shot = screenshot("dcmFindDriven");
    finderShot = shot;
    ge::Node* name = cellPart(list, 0, dcmFinder::kStudyTag)->getChildByName("name");
    EXPECT_GT(region(shot, name).inked, 10) << "the patient name is drawn";
    ge::Node* ok = cellPart(list, index, dcmFinder::kSeriesTag)->getChildByName("txtOK");
    ASSERT_NE(nullptr, ok);
    EXPECT_TRUE(ok->isVisible());
    EXPECT_GT(region(shot, ok).inked, 5) << "\"OK\" is drawn";
    ge::Node* download = cellPart(list, index, dcmFinder::kSeriesTag)->getDescendantByName("btnDownload");
    EXPECT_FALSE(download->isVisible());
  }

  // The task list from the query screen's button: the finished retrieve is listed.
  click(finder->getDescendantByName("dcmUISending"));
  auto* tasks = dynamic_cast<dcmTaskList*>(scene->getDescendantByName("dcmTask"));
  ASSERT_NE(nullptr, tasks);
  ASSERT_TRUE(pumpUntil([&] { return tasks->getList()->getItemCount() >= 1; }, 10));
  // Shown above the query screen: its window stacks over the query screen's window.
  ge::Node* tasksWindow = tasks->getParent();
  ASSERT_NE(nullptr, tasksWindow);
  EXPECT_GT(tasksWindow->getLocalZOrder(), window->getLocalZOrder());
  {
    const std::vector<unsigned char> shot = screenshot("dcmTaskDriven");
    ge::Node* part = tasks->getList()->getOrCreateCell(0)->getChildByTag(100);
    ASSERT_NE(nullptr, part);
    ge::Node* path = part->getDescendantByName("path");
    ASSERT_NE(nullptr, path);
    EXPECT_GT(region(shot, path).inked, 10) << "the retrieved series is named";
    // Finished before the list opened: its count is not known, its blank stays.
    EXPECT_EQ(row->seriesNumber + "(" + row->modality + " )", cellText(tasks->getList(), 0, 0, "path"));
    EXPECT_EQ(AppConfig::getInstance()->getText("dcmtask_get_done"), cellText(tasks->getList(), 0, 0, "ratio"));
    EXPECT_NE("", cellText(tasks->getList(), 0, 0, "ratio"));
    EXPECT_GT(changed(finderShot, shot, tasks->getList()), 1000) << "the list is drawn over the query screen";
  }
  tasks->close();
  window->removeFromParent();
  frames(3);

  // The send panel: a node typed and added shows as a green "Unknown" row, renamed by the
  // echo of a live peer.
  zxdcm::StorescpPeer storescp;
  ASSERT_TRUE(storescp.start());
  auto* panel = open<dcmSend>(dcmSend::createWindow(), "dcmSend");
  ASSERT_NE(nullptr, panel);
  setField(panel, "editIP", "");
  setField(panel, "editPort", "");
  setField(panel, "editTitle", "");
  const int before = panel->getList()->getItemCount();
  typeInto(panel, "editIP", "127.0.0.1");
  const std::string port = std::to_string(storescp.port());
  typeInto(panel, "editPort", port);
  typeInto(panel, "editTitle", "TYPED");
  click(panel->getDescendantByName("dcmAddList"));
  ASSERT_EQ(before + 1, panel->getList()->getItemCount());
  auto* node = static_cast<dcmNodeObject*>(panel->getList()->getItem(0));
  EXPECT_EQ("127.0.0.1", node->ip);
  EXPECT_EQ(port, node->port);
  EXPECT_EQ("TYPED", node->title);
  ASSERT_TRUE(pumpUntil([&] { return node->name != "Unknown"; })) << "renamed by the echo";
  EXPECT_TRUE(dcmSend::seenRecently(node->wifi));
  const std::vector<unsigned char> shot = screenshot("dcmSendDriven");
  ge::Node* cell = panel->getList()->getOrCreateCell(0)->getChildByTag(100);
  ASSERT_NE(nullptr, cell);
  const Region wifi = region(shot, cell->getChildByName("wifi"));
  EXPECT_GT(wifi.green, wifi.total / 10) << wifi.green << " of " << wifi.total;
  EXPECT_EQ(0, wifi.red) << "the network icon is not the red one";
  EXPECT_GT(region(shot, cell->getChildByName("name")).inked, 10);
}

}  // namespace
