// The query screen's search of 600 studies (one series each) on dcmqrscp, from the search
// to the full list, against findscu on the same peer in the same run. dcmqrscp keeps at
// most 500 studies in one storage area, so the studies sit in two areas of 300 (two called
// titles) and each side searches both. Counters: seconds to every study row and to the
// full list (studies and their series) of ours and of findscu (a study query, then every
// series query on one association), and their ratios (ours / findscu).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "application/dataService.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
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
#include "public/kyui/KyTextField.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/application/dicom/DicomScreenPeers.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Each study brings one series, so a complete list for one area has 2 * 300 = 600 rows, the count
// the search loop waits for.
constexpr int kStudiesPerArea = 300;
const char* const kTitles[] = {"BENCHA", "BENCHB"};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Points the home and XDG folders at a temporary tree. It is the benchmark's first local, so it is
// destroyed last, after the peer that works on files inside it.
struct Home {
  Home() {
    char pattern[] = "/tmp/zxbench-dicom-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

// Used both for the stored studies and for findscu's queries, so the two must stay in step. Area 1
// and i 4 end in ".66.2.5", as both parts count from 1.
std::string studyUID(int area, int i) {
  return "1.2.826.0.1.3680043.10.511.66." + std::to_string(area + 1) + "." + std::to_string(i + 1);
}

// One series query file per study of the area, for findscu's single association.
std::vector<std::string> seriesQueries(const std::string& dir, int area) {
  std::vector<std::string> files;
  fs::create_directories(dir);
  for (int i = 0; i < kStudiesPerArea; ++i) {
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    d->putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    d->putAndInsertString(DCM_StudyInstanceUID, studyUID(area, i).c_str());
    // Elements inserted empty are the return keys: they restrict nothing and ask the peer to fill
    // them in. Only the study UID selects.
    for (const DcmTagKey& key : {DCM_SeriesDescription, DCM_SeriesDate, DCM_SeriesTime, DCM_Modality,
                                 DCM_SeriesInstanceUID, DCM_NumberOfSeriesRelatedInstances, DCM_SeriesNumber})
      d->insertEmptyElement(key);
    const std::string path = dir + "/q" + std::to_string(i) + ".dcm";
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) files.push_back(path);
  }
  return files;
}

// Does nothing when the name is not found or belongs to another kind of node.
void setField(ge::Node* root, const char* name, const std::string& text) {
  if (auto* field = dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name))) field->setString(text);
}

void BM_SearchFullList(benchmark::State& state) {
  Home home;
  const std::string data = home.root + "/studies";
  std::vector<zxdcmui::LoggedQrscp::Area> areas;
  for (int area = 0; area < 2; ++area) {
    std::vector<zxdcmui::StudySpec> specs;
    for (int i = 0; i < kStudiesPerArea; ++i) {
      zxdcmui::StudySpec s;
      s.patientName = "Bench^P" + std::to_string(area) + "_" + std::to_string(i);
      // The numbers run on across the areas, so patient IDs stay unique: area 1, i 5 gives B305.
      s.patientID = "B" + std::to_string(area * kStudiesPerArea + i);
      s.studyUID = studyUID(area, i);
      s.seriesUID = s.studyUID + ".1";
      specs.push_back(s);
    }
    areas.push_back({kTitles[area], zxdcmui::writeStudies(data + "/" + std::to_string(area), specs)});
    // A short set could never reach the row count awaited below and would only end at the time
    // limit.
    if (areas.back().files.size() != static_cast<size_t>(kStudiesPerArea)) {
      state.SkipWithError("could not write the studies");
      return;
    }
  }
  zxdcmui::LoggedQrscp peer;
  if (!peer.start(areas, false)) {
    state.SkipWithError("dcmqrscp did not start");
    return;
  }
  std::vector<std::vector<std::string>> queries;
  // Written ahead of the loop, so building the query files is not charged to findscu.
  for (int area = 0; area < 2; ++area) queries.push_back(seriesQueries(home.root + "/q" + std::to_string(area), area));

  // Engine start-up: services first, then the context attributes before the view that uses them,
  // then the director. The teardown at the end undoes this, disconnecting the services last.
  ge::connectEngineServices();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  ge::GLView* view = ge::GLViewImpl::createWithRect("search", ge::Rect(0, 0, 1280, 720), 1.0f);
  if (view == nullptr) {
    state.SkipWithError("no window (DISPLAY?)");
    return;
  }
  // This reference is paired with the release() in the teardown and keeps the view alive until the
  // director has ended.
  view->retain();
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(view);
  KyUI::setMainScheduler(director->getScheduler());
  ge::FileUtils::getInstance()->setSearchPaths({std::string(ZX_RES_ROOT) + "/app/", std::string(ZX_RES_ROOT) + "/"});
  KyUI::UILocalConfig::loadLanguageTable();
  dataService::installHooks();
  dataService* service = dataService::getInstance();
  service->getDicomDB()->setServerBindAddress("127.0.0.1");
  // A free loopback port keeps the application's own store from colliding with another process.
  service->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ge::Scene* scene = ge::Scene::create();
  director->runWithScene(scene);
  // A few frames let the new scene start before the window is added to it.
  for (int i = 0; i < 3; ++i) director->mainLoop();
  ge::Node* window = dcmFinder::createWindow();
  scene->addChild(window);
  auto* finder = dynamic_cast<dcmFinder*>(window->getDescendantByName("dcmFinder"));
  KyUI::KyListView* list = finder ? finder->getList() : nullptr;

  double ours = 0, oursStudies = 0, reference = 0, referenceStudies = 0;
  // A missing finder or list sets failed, which keeps the loop below from touching a null pointer
  // and still lets the teardown run.
  bool failed = list == nullptr;
  for (auto _ : state) {
    for (int area = 0; area < 2 && !failed; ++area) {
      // The cast is unchecked, so it relies on every item of the list being a listObject.
      auto countStudies = [&] {
        int n = 0;
        for (ge::Ref* item : list->getItems()) n += static_cast<dcmFinder::listObject*>(item)->isStudy ? 1 : 0;
        return n;
      };
      // The fields are filled before the clock starts; only the search itself is timed.
      setField(finder, "editIP", "127.0.0.1");
      setField(finder, "editPort", std::to_string(peer.port()));
      setField(finder, "editTitle", kTitles[area]);
      setField(finder, "editPatient", "");
      const Clock::time_point start = Clock::now();
      finder->search();
      bool studiesSeen = false;
      // The answers are awaited by running frames on this thread. For the second area this depends
      // on search() having dropped the first area's 600 rows before the first check.
      while (list->getItemCount() < 2 * kStudiesPerArea) {
        director->mainLoop();
        // Taken once per area, at the first frame that shows exactly 300 study rows; after that
        // the list is no longer scanned.
        if (!studiesSeen && countStudies() == kStudiesPerArea) {
          oursStudies += seconds(start);
          studiesSeen = true;
        }
        // Each area gets 300 seconds, so a lost answer ends in a reported failure and not in an
        // endless loop.
        if (seconds(start) > 300) {
          failed = true;
          break;
        }
      }
      // If no frame showed that exact count, for example because the last studies arrived together
      // with the end of the list, the full time stands in for the study time.
      if (!studiesSeen) oursStudies += seconds(start);
      ours += seconds(start);

      // findscu quiet, as the screen shows nothing of the exchange either; its answers are
      // counted in a verbose run outside the timing.
      std::vector<std::string> studyQuery = {"findscu", "-S", "-aec", kTitles[area]};
      for (const std::string& key : zxdcmui::studyKeys("**")) {
        studyQuery.push_back("-k");
        studyQuery.push_back(key);
      }
      studyQuery.push_back("127.0.0.1");
      studyQuery.push_back(std::to_string(peer.port()));
      std::vector<std::string> seriesQuery = {"findscu", "-S", "-aec", kTitles[area], "127.0.0.1",
                                              std::to_string(peer.port())};
      // All 300 files go on one command line, which is what puts the series queries on a single
      // association.
      seriesQuery.insert(seriesQuery.end(), queries[area].begin(), queries[area].end());
      const Clock::time_point refStart = Clock::now();
      const int studyStatus = zxtest::run(studyQuery, 300).exitCode;
      // An intermediate reading of the same clock: with 1 s for the studies and 4 s for the
      // series, the study figure is 1 and the full figure 5, matching how our side counts.
      referenceStudies += seconds(refStart);
      const int seriesStatus = zxtest::run(seriesQuery, 300).exitCode;
      reference += seconds(refStart);
      // The timed runs yield only exit codes, so this extra query checks that the peer really
      // returns all 300 studies.
      const size_t answers = zxdcmui::findscu(peer.port(), kTitles[area], zxdcmui::studyKeys("**")).size();
      if (answers != static_cast<size_t>(kStudiesPerArea) || studyStatus != 0 || seriesStatus != 0) failed = true;
    }
    // Hands over our two searches alone, summed over both areas; findscu's time stays out of the
    // reported time.
    state.SetIterationTime(ours);
  }
  // No return here: the window, the singletons and the view still have to be taken down after a
  // failure.
  if (failed) state.SkipWithError("the list or findscu did not get every answer");
  state.counters["ours_studies_s"] = oursStudies;
  state.counters["ours_full_s"] = ours;
  state.counters["findscu_studies_s"] = referenceStudies;
  state.counters["findscu_full_s"] = reference;
  state.counters["ratio_studies"] = oursStudies / referenceStudies;
  state.counters["ratio_full"] = ours / reference;

  // The window goes first, with two frames to let its removal settle, while the services it may
  // use still exist. finder and list must not be used from here on.
  window->removeFromParent();
  for (int i = 0; i < 2; ++i) director->mainLoop();
  dataService::destroyInstance();
  AppConfig::destroyInstance();
  KyUI::KyNotificationCenter::destroyInstance();
  // Cleared before the director ends, so KyUI is not left pointing at a scheduler that is gone.
  KyUI::setMainScheduler(nullptr);
  director->end();
  // One more pass of the loop lets the director carry out the end requested above, before the pool
  // is emptied and the view released.
  director->mainLoop();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  view->release();
  ge::UserDefault::destroyInstance();
  ge::disconnectEngineServices();
}

}  // namespace

// UseManualTime makes the benchmark report the value from SetIterationTime. That value is a
// running total, so the count must stay at one iteration.
BENCHMARK(BM_SearchFullList)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
