// Needs an X display. Opens a 512 x 512 x 300 CT series (one DICOM file per slice, written
// once to a temporary folder, its image rows in a study database beside it) in the desktop
// viewer as the study list does: the list selects the series, begins reading its middle
// file (firstSlicePrefetch) and makes the viewer's screen ahead (prepareViewerScene), which
// shows the slice once it is read; the user comes to the open button (100 ms of frames,
// outside the clock; a hand takes longer), and the click takes the read and calls
// createViewerScene with the study list's first protocol, "2dview"; then the director's
// next frames. The time runs from the click until the first slice's pixels are read back
// from the screen, against reading that one slice's file with DCMTK, drawing it through a
// bare 16-bit texture upload and one quad in the same window and reading the same pixels
// back. The first path opens cold (no scan cache of the folder, no reader left from the
// last opening; the folder's files stay in the page cache, as the reference's file does),
// the second with the scan cache an earlier opening wrote, the third cold with nothing
// ahead (the middle file looked up and read and the screen made from the click on, as an
// opening from elsewhere than the list). Each opening's series loads completely (and its
// reader goes) before the next measurement. Each round takes five openings of each kind and
// five references in turn and keeps the median of each (one opening of 5 ms is too short to
// stand for a round on a shared machine); rounds interleave the paths (rzRounds.h). Every
// path, the reference too, starts after the same 100 ms of frames: the software
// rasteriser's threads run where the frames before left them, and after frames of a loaded
// viewer they are spread over more processors than after frames of an empty screen, which
// made a reference that followed the viewer's last frames 0.3 ms quicker than one that
// follows the openings' frames. Goal: at most 1.5 x the reference.
//   zxbench_viewer_open --benchmark_filter=FirstSlice
// Where the time goes: ZX_OPEN_PHASES=1 prints the phases of each opening.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "application/shell/AppConfig.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/imageViewerPC.h"
#include "application/viewer/viewerScenes.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/services/EngineServices.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/kyui/KyMainScheduler.h"
#include "rzRounds.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kSide = 512;
constexpr int kSlices = 300;
constexpr int kRounds = 5;
constexpr int kPerRound = 5;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ge::Director* g_director = nullptr;
ge::GLView* g_view = nullptr;

// The temporary folder: the series in "series", the viewer's writable files beside it.
struct Folder {
  std::string root;
  Folder() {
    char pattern[] = "/tmp/zxbench-open-XXXXXX";
    if (mkdtemp(pattern) != nullptr) root = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  std::string series() const { return root + "/series"; }
  static std::string sliceName(int k) { return "ct" + std::to_string(k) + ".dcm"; }
  std::string slice(int k) const { return series() + "/" + sliceName(k); }
};

Folder& folder() {
  static Folder f;
  return f;
}

// A body of soft tissue (an ellipse at 40 HU with a gentle ramp) in air, stored as HU +
// 1024 in 12 bits with intercept -1024 and the window 400 / 40, 1 mm apart.
bool writeSeries() {
  std::filesystem::create_directories(folder().series());
  std::vector<Uint16> px(static_cast<size_t>(kSide) * kSide);
  for (int k = 0; k < kSlices; ++k) {
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const double ex = (i - 256) / 240.0, ey = (j - 256) / 200.0;
        const int hu = ex * ex + ey * ey <= 1.0 ? 40 + (i + j + k) % 20 - 10 : -1000;
        px[static_cast<size_t>(j) * kSide + i] = static_cast<Uint16>(hu + 1024);
      }
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    bool ok = true;
    auto put = [&](const DcmTagKey& tag, const std::string& v) {
      ok = ok && ds->putAndInsertString(tag, v.c_str()).good();
    };
    const std::string series = "1.2.826.0.1.3680043.10.511.106.1";
    put(DCM_SOPClassUID, UID_CTImageStorage);
    put(DCM_SOPInstanceUID, series + "." + std::to_string(k + 1));
    put(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.511.106");
    put(DCM_SeriesInstanceUID, series);
    put(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.10.511.106.9");
    put(DCM_PatientName, "Bench^Open");
    put(DCM_PatientID, "B106");
    put(DCM_Modality, "CT");
    put(DCM_SeriesNumber, "1");
    put(DCM_InstanceNumber, std::to_string(k + 1));
    put(DCM_PatientPosition, "HFS");
    put(DCM_ImagePositionPatient, "-256\\-256\\" + std::to_string(k));
    put(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    put(DCM_PixelSpacing, "1\\1");
    put(DCM_SliceThickness, "1");
    put(DCM_PhotometricInterpretation, "MONOCHROME2");
    put(DCM_RescaleIntercept, "-1024");
    put(DCM_RescaleSlope, "1");
    put(DCM_WindowCenter, "40");
    put(DCM_WindowWidth, "400");
    ok = ok && ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good();
    ok = ok && ds->putAndInsertUint16(DCM_Rows, kSide).good();
    ok = ok && ds->putAndInsertUint16(DCM_Columns, kSide).good();
    ok = ok && ds->putAndInsertUint16(DCM_BitsAllocated, 16).good();
    ok = ok && ds->putAndInsertUint16(DCM_BitsStored, 12).good();
    ok = ok && ds->putAndInsertUint16(DCM_HighBit, 11).good();
    ok = ok && ds->putAndInsertUint16(DCM_PixelRepresentation, 0).good();
    ok = ok && ds->putAndInsertUint16Array(DCM_PixelData, px.data(),
                                           static_cast<unsigned long>(px.size()))
                   .good();
    if (!ok || ff.saveFile(folder().slice(k).c_str(), EXS_LittleEndianExplicit).bad())
      return false;
  }
  return true;
}

void passFrame() {
  g_director->mainLoop();
  glFinish();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

// The frames while the hand goes to the button, before every path's clock.
constexpr double kHandMs = 100;
void handFrames() {
  const auto start = Clock::now();
  while (msSince(start) < kHandMs) passFrame();
}

dicomDB* g_db = nullptr;
std::string g_seriesID;

// The study database's rows of the series, as an import leaves them (image rows in the
// order the files came, not by instance), in a database under the temporary home.
bool writeDatabase() {
  g_db = new dicomDB();
  g_db->prepareFolders();
  g_db->reopenDatabase();  // the file and its tables; no storage server
  for (int i = 0; i < kSlices; ++i) {
    const int k = (i * 7) % kSlices;  // 7 and 300 share no factor: every slice once
    dicomFileRecord r;
    dicomFileRecord::set(r.modality, "CT");
    dicomFileRecord::set(r.studyUID, "1.2.826.0.1.3680043.10.511.106");
    dicomFileRecord::set(r.seriesUID, "1.2.826.0.1.3680043.10.511.106.1");
    dicomFileRecord::set(r.imageUID, "1.2.826.0.1.3680043.10.511.106.1." + std::to_string(k + 1));
    dicomFileRecord::set(r.name, "Bench^Open");
    dicomFileRecord::set(r.patientIDHospital, "B106");
    dicomFileRecord::set(r.instanceID, std::to_string(k + 1));
    dicomFileRecord::set(r.file, Folder::sliceName(k));
    dicomFileRecord::set(r.path, "series/");
    dicomRecordIds ids;
    if (!g_db->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID, ids) ||
        !(ids.imageFound || g_db->saveRecord(r, ids)))
      return false;
    g_seriesID = ids.seriesID;
  }
  return !g_seriesID.empty();
}

bool setUp() {
  static bool tried = false, ready = false;
  if (tried) return ready;
  tried = true;
  if (folder().root.empty()) return false;
  // Settings and the study database live in a home of the run's own.
  const std::string home = folder().root + "/home";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
  if (!writeSeries() || !writeDatabase()) return false;
  ge::connectEngineServices();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  ge::GLViewImpl* view =
      ge::GLViewImpl::createWithRect("open", ge::Rect(0, 0, kWidth, kHeight), 1.0f);
  if (view == nullptr) return false;
  g_view = view;
  g_director = ge::Director::getInstance();
  g_director->setOpenGLView(view);
  view->setDesignResolutionSize(kWidth, kHeight, ge::ResolutionPolicy::SHOW_ALL);
  KyUI::setMainScheduler(g_director->getScheduler());
  const std::string res = ZX_RES_ROOT;
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->setSearchPaths({res + "/app/", res + "/imageSDK/", res + "/"});
  files->setWritablePath(folder().root + "/writable/");
  AppConfig::getInstance()->setWinSize(g_director->getWinSize());  // as the delegate does
  g_director->runWithScene(ge::Scene::create());
  passFrame();
  ready = true;
  return ready;
}

// The grey of the screen at a point (window pixels, rows from the bottom).
void greyAt(int x, int y, int* r, int* g, int* b) {
  unsigned char rgba[4] = {0, 0, 0, 0};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  *r = rgba[0], *g = rgba[1], *b = rgba[2];
}

// Soft tissue at the window 400 / 40: a middle grey.
bool bodyGrey(int r, int g, int b) {
  return r > 80 && r < 180 && std::abs(r - g) < 8 && std::abs(r - b) < 8;
}

// True once the active view of the panel shows the body: three points left of, right of
// and below its centre (the centre itself may hold the loading overlay).
bool firstSliceShown(imageViewerPC* panel) {
  rzImageSDK::rzViewerMulti* viewer = panel ? panel->currentViewer() : nullptr;
  ge::Rect view;
  if (viewer == nullptr || viewer->getParent() == nullptr || !viewer->getActiveViewRect(&view))
    return false;
  const ge::Vec2 o = viewer->getParent()->convertToWorldSpace(view.origin);
  const int cx = static_cast<int>(o.x + view.size.width / 2);
  const int cy = static_cast<int>(o.y + view.size.height / 2);
  const int d = static_cast<int>(std::min(view.size.width, view.size.height) / 5);
  const int points[3][2] = {{cx - d, cy}, {cx + d, cy}, {cx, cy - d}};
  for (const auto& p : points) {
    int r, g, b;
    greyAt(p[0], p[1], &r, &g, &b);
    if (!bodyGrey(r, g, b)) return false;
  }
  return true;
}

// The reader of the series while it is registered, or null.
rzImageSDK::rzBinReader* seriesReader() {
  return dynamic_cast<rzImageSDK::rzBinReader*>(
      rzImageSDK::rzSharedObjects::getInstance()->findObject(folder().series()));
}

// The study list's read ahead of the selected series' first slice.
firstSlicePrefetch& readAhead() {
  static firstSlicePrefetch* prefetch = new firstSlicePrefetch();  // cleared at the end
  return *prefetch;
}

// One opening from the click that opens the series to the first slice on screen, with no
// scan cache of the folder (cold) or with the one an earlier opening wrote, and with the
// first slice's read begun and the screen made when the series was selected (readsAhead) or
// not; then the rest of the series loads (its pixel file written) and the viewer goes,
// outside the time.
double openOnce(bool cold, bool readsAhead = true) {
  if (cold) {
    rzImageSDK::rzDcmScan::removeBuffer(folder().series());
  } else if (rzImageSDK::rzDcmScan::getBufferPath(folder().series()).empty()) {
    rzImageSDK::rzDcmScan scan;
    scan.createBuffer(folder().series());
  }
  const bool phases = std::getenv("ZX_OPEN_PHASES") != nullptr;
  if (readsAhead) {
    readAhead().select(g_db, g_seriesID, folder().series());
    prepareViewerScene(folder().series(), readAhead().file(), readAhead().read());
  }
  handFrames();
  const auto start = Clock::now();
  std::string first;
  std::shared_ptr<firstSliceRead> read;
  if (!readAhead().take(g_seriesID, &first, &read))
    first = viewerSceneBase::middleSliceFile(g_db, g_seriesID, folder().series());
  ge::Scene* scene =
      createViewerScene(folder().series(), "2dview", screenLinks(), first, std::move(read));
  if (scene == nullptr) return 0;
  const double created = msSince(start);
  g_director->replaceScene(scene);
  auto* panel = dynamic_cast<imageViewerPC*>(scene->getChildByName("imageViewPC"));
  double shown = 0;
  int frames = 0;
  while (msSince(start) < 60000) {
    passFrame();
    ++frames;
    if (firstSliceShown(panel)) {
      shown = msSince(start);
      break;
    }
  }
  // The rest loads before the next measurement, then the viewer goes.
  double series = 0, complete = 0;
  while (panel && (panel->showsFirstSlice() || panel->isLoading()) && msSince(start) < 60000) {
    passFrame();
    if (series == 0 && !panel->showsFirstSlice()) series = msSince(start);
  }
  complete = msSince(start);
  if (series == 0) series = complete;
  while (seriesReader() && seriesReader()->isLoading() && msSince(start) < 60000) passFrame();
  if (phases)
    std::printf("    opening (%s%s): scene made %.1f ms, first slice on screen %.1f ms (%d "
                "frames), the series in its place %.1f ms, complete %.1f ms\n",
                cold ? "cold" : "scanned before", readsAhead ? "" : ", nothing ahead", created,
                shown, frames, series, complete);
  for (int i = 0; i < 20; ++i) passFrame();
  g_director->replaceScene(ge::Scene::create());
  for (int i = 0; i < 3; ++i) passFrame();
  return shown;
}

// The reference: the file of the slice the viewer shows first (the middle one) read with
// DCMTK, its pixels uploaded into a new 16-bit texture, drawn on one quad over the window and
// three pixels read back, as the viewer's path reads them.
double referenceOnce() {
  handFrames();
  const auto start = Clock::now();
  DcmFileFormat ff;
  const Uint16* pixels = nullptr;
  if (ff.loadFile(folder().slice((kSlices - 1) / 2).c_str()).bad() ||
      ff.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels).bad() || pixels == nullptr)
    return 0;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, kSide, kSide, 0, GL_LUMINANCE,
               GL_UNSIGNED_SHORT, pixels);
  // A bare draw: none of the tests or the blending the engine's last frame may have left on.
  glUseProgram(0);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glViewport(0, 0, kWidth, kHeight);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float w = static_cast<float>(kHeight) / kWidth;  // square, the window's height
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 1);
  glVertex2f(-w, -1);
  glTexCoord2f(1, 1);
  glVertex2f(w, -1);
  glTexCoord2f(0, 0);
  glVertex2f(-w, 1);
  glTexCoord2f(1, 0);
  glVertex2f(w, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  g_view->swapBuffers();
  glFinish();
  int r, g, b;
  for (int i = 0; i < 3; ++i) greyAt(kWidth / 2 - 100 + 100 * i, kHeight / 2, &r, &g, &b);
  const double ms = msSince(start);
  glDeleteTextures(1, &texture);
  // The engine no longer knows the GL state: it sets it up again (clearing the window's
  // depth and stencil) in a frame of its own, before the next opening's clock starts.
  ge::GL::invalidateStateCache();
  passFrame();
  return ms;
}

void BM_FirstSliceRounds(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display, layouts or temporary folder");
    return;
  }
  openOnce(true);  // layouts, fonts and programs load once per process
  referenceOnce();
  if (std::getenv("ZX_OPEN_PHASES")) {
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      rzImageSDK::rzDcmScan scan;
      scan.createBuffer(folder().series());
      std::printf("    the scan alone: %.1f ms\n", msSince(start));
    }
  }
  for (auto _ : state) {
    const std::vector<rzbench::Path> paths = {
        {"viewer", [] { return openOnce(true); }},
        {"viewer_scanned", [] { return openOnce(false); }},
        {"viewer_nothing_ahead", [] { return openOnce(true, false); }}};
    const auto measured = rzbench::interleaveMedians(kRounds, kPerRound, referenceOnce, paths);
    rzbench::report(state,
                    "first slice of a 512 x 512 x 300 CT series on screen from the click "
                    "(viewer: cold, its read begun and its screen made at the selection; "
                    "viewer_scanned: the folder's scan cache written before; "
                    "viewer_nothing_ahead: cold, read and made from the click)",
                    "DCMTK read of the slice's file and a bare texture upload and quad", paths,
                    measured, rzbench::Goal{1.5, true}, "ms");
  }
  readAhead().clear();
  dropPreparedViewerScene();
}

}  // namespace

BENCHMARK(BM_FirstSliceRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
