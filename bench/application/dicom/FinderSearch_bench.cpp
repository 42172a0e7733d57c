// The query screen against dcmqrscp holding 600 generated studies: from the search to the
// full study list, against findscu's study query on the same peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/dataService.h"
#include "application/dicom/dcmFinder.h"
#include "application/dicomDB.h"
#include "bench/public/dcmtk/app/BenchSupport.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Each study gets one series with one image, so the list counts as full at 600 study rows and as
// settled at 1200 items.
constexpr int kStudies = 600;

struct Setup {
  zxtest::TempHome home;
  zxtest::TempDir files;
  zxdcm::QrscpPeer peer;
  ge::Scene* scene = nullptr;
  // Set only as the last step of setup(). A failed first attempt leaves it false, so later calls
  // return null at once instead of building everything again.
  bool ready = false;
};

Setup* setup() {
  static Setup* s = nullptr;
  if (s != nullptr) return s->ready ? s : nullptr;
  s = new Setup();
  ge::connectEngineServices();
  ge::GLView* view = ge::GLViewImpl::createWithRect("finder", ge::Rect(0, 0, 1280, 720));
  if (view == nullptr) return nullptr;
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(view);
  KyUI::setMainScheduler(director->getScheduler());
  ge::FileUtils::getInstance()->setSearchPaths({std::string(ZX_RES_ROOT) + "/app/", std::string(ZX_RES_ROOT) + "/"});
  KyUI::UILocalConfig::loadLanguageTable();
  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxbench::freePort()));
  std::vector<std::string> paths;
  // Study 0 becomes Bench^0 with ID B0, a study UID ending in .61.1 and a series UID ending in
  // .61.1.1, so no two studies share an ID or a UID.
  for (int i = 0; i < kStudies; ++i) {
    zxdcm::CtSeries ct;
    ct.patientName = "Bench^" + std::to_string(i);
    ct.patientID = "B" + std::to_string(i);
    ct.studyUID = "1.2.826.0.1.3680043.10.511.61." + std::to_string(i + 1);
    ct.seriesUID = ct.studyUID + ".1";
    ct.rows = ct.columns = 8;
    const std::string dir = s->files.path() + "/" + std::to_string(i);
    std::filesystem::create_directories(dir);
    for (const std::string& f : zxdcm::writeCtSeries(dir, ct, 1, zxdcm::Encoding::ExplicitLittle)) paths.push_back(f);
  }
  // One file per study must have been written before the peer starts, since the wait loops of the
  // search benchmark end only when all 600 studies arrive.
  if (paths.size() != static_cast<size_t>(kStudies) || !s->peer.start(paths, "QRSCP", true)) return nullptr;
  s->scene = ge::Scene::create();
  director->runWithScene(s->scene);
  s->ready = true;
  return s;
}

// The waits are loops of this, so the measured time includes the frames run until the rows arrive.
void pump() {
  ge::Director::getInstance()->mainLoop();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

// Walks the whole list on each call, since study rows and other rows share it. The static_cast is
// unchecked, so every item must be a dcmFinder::listObject.
int studyRows(KyUI::KyListView* list) {
  int n = 0;
  for (ge::Ref* item : list->getItems()) n += static_cast<dcmFinder::listObject*>(item)->isStudy ? 1 : 0;
  return n;
}

// A missing name, or a node of another type, leaves the form unchanged without an error; root
// itself must not be null.
void setField(ge::Node* root, const char* name, const std::string& text) {
  if (auto* field = dynamic_cast<KyUI::KyTextField*>(root->getDescendantByName(name))) field->setString(text);
}

void BM_FinderSearchToFullList(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) {
    state.SkipWithError("no window or no dcmqrscp");
    return;
  }
  ge::Node* window = dcmFinder::createWindow();
  s->scene->addChild(window);
  auto* finder = dynamic_cast<dcmFinder*>(window->getDescendantByName("dcmFinder"));
  setField(finder, "editIP", "127.0.0.1");
  setField(finder, "editPort", std::to_string(s->peer.port()));
  setField(finder, "editTitle", "QRSCP");
  KyUI::KyListView* list = finder->getList();
  for (auto _ : state) {
    // The clock covers the query, the replies and the frames until the 600th study row is in the
    // list.
    finder->search();
    while (studyRows(list) < kStudies) pump();
    state.PauseTiming();
    // The series queries each study queued run on; the next search waits for them.
    while (list->getItemCount() < 2 * kStudies) pump();
    state.ResumeTiming();
  }
  window->removeFromParent();
  pump();
}
// Real time, because work done in the peer's process does not count as this thread's CPU time.
BENCHMARK(BM_FinderSearchToFullList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FindscuReference(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) {
    state.SkipWithError("no window or no dcmqrscp");
    return;
  }
  // -S selects the study root model and -aec the called title, which must match the one the peer
  // was started with. The name key ** matches every patient; the two keys without a value only ask
  // for those attributes to be returned.
  const std::vector<std::string> args = {"findscu", "-S", "-aec", "QRSCP", "-k", "0008,0052=STUDY",
                                         "-k", "0010,0010=**", "-k", "0020,000d", "-k", "0010,0020",
                                         "127.0.0.1", std::to_string(s->peer.port())};
  for (auto _ : state)
    if (zxbench::runToEnd(args) != 0) state.SkipWithError("findscu failed");
}
BENCHMARK(BM_FindscuReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
