/*
 * Holds what the viewer panels share: turning study text into folders, loading them on a thread,
 * presenting the result and passing commands to the current viewer. loadStudy and startLoading
 * begin a load; the thread registers one reader per folder and posts kSeriesRegistered, on which
 * onSeriesRegistered presents the series. If slices are still decoding then, loading is set again
 * and onSeriesComplete finishes the layout later. A single slice may be shown in the meantime,
 * until the series replaces it. Readers live in a process-wide registry under their folder text
 * until cleanupBase removes them.
 */
#include "application/viewer/viewerSceneBase.h"

#include <algorithm>
#include <cmath>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/statApplication.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/viewerMessages.h"
#include "application/viewtools/quickTool.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Log.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzActorFusionImage.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzNodeImage.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "public/imageSDK/viewer/rzViewerBrowser.h"
#include "public/imageSDK/viewer/rzViewerImage.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace {

// Each slice view of the viewer's slots.
template <typename F>
void forEachTile(rzImageSDK::rzViewerMulti* viewer, F&& f) {
  // Slots that hold no browser are passed over, and a null viewer means there is nothing to visit,
  // so callers can pass currentViewer() directly.
  if (viewer == nullptr) return;
  for (const auto* slot : viewer->getSlots())
    if (rzImageSDK::rzViewerBrowser* browser = rzImageSDK::rzViewerMulti::browserOf(slot))
      for (rzImageSDK::rzViewerImage* tile : browser->getTiles()) f(tile);
}

// One record for the whole process: loadStudy writes the study and setProtocolName the protocol,
// whichever panel they are called on.
viewerSceneBase::Opening g_viewerLastOpened;

KyUI::KyNotificationCenter* vsbCentre() { return KyUI::KyNotificationCenter::getInstance(); }

// Null both for a folder that is not registered and for an object of another type.
rzImageSDK::rzBinReader* vsbReaderOf(const std::string& folder) {
  return dynamic_cast<rzImageSDK::rzBinReader*>(
      rzImageSDK::rzSharedObjects::getInstance()->findObject(folder));
}

std::string vsbDicomFolder() { return viewerSceneBase::dicomFolder(); }
}  // namespace

// Empty when the service or its database is not there yet. Series folders are relative to this one
// and are appended without a separator.
std::string viewerSceneBase::dicomFolder() {
  dataService* service = dataService::getInstance();
  dicomDB* db = service != nullptr ? service->getDicomDB() : nullptr;
  return db != nullptr ? db->getDicomFolder() : std::string();
}

const viewerSceneBase::Opening& viewerSceneBase::lastOpened() { return g_viewerLastOpened; }

viewerSceneBase::~viewerSceneBase() = default;

// While set, initBase does not count an opening, because a panel built in advance has not been
// opened by anyone yet.
bool viewerSceneBase::makingAhead = false;

// The flag belongs to the panel, so calling this again for the same panel adds no second event.
void viewerSceneBase::countOpening() {
  if (openingCounted) return;
  openingCounted = true;
  if (statApplication* stats = statApplication::getInstance()) stats->addEvent(7, "");
}

bool viewerSceneBase::initBase() {
  if (!makingAhead) countOpening();
  // The object id serves as the key that tells this panel's messages from those of others; readers
  // and windows receive the same key.
  setNotificationKey(static_cast<int>(getObjectID()), nullptr);
  loading = false;
  windows = rzImageSDK::winManager::create();
  if (windows != nullptr) {
    // Held until cleanupBase releases it, unless a subclass gives it up earlier, as the phone
    // viewer does.
    windows->retain();
    windows->setNotifyScope(this);
    windows->setNotificationKey(getNotificationKey(), nullptr);
  }
  protocol = 0;
  firstEnter = true;
  // -1 means that no slice is waiting; 0 is a valid slice index.
  pendingSlice = -1;
  lastVisitFrame = 0;
  quickToolPanel = nullptr;
  toolHolder = nullptr;
  toolKind = 0;
  return true;
}

void viewerSceneBase::hideOwnOverlay() {
  // The overlay is process-wide: one shown over this panel must not outlive it.
  if (KyUI::KyActivity* overlay = KyUI::KyActivity::current())
    for (ge::Node* n = overlay->getParent(); n != nullptr; n = n->getParent())
      if (n == this) {
        KyUI::KyActivity::hide();
        break;
      }
}

// Takes apart what initBase and the loads set up. The windows go before the readers are
// unregistered, so no view is left showing data whose reader has been dropped. It clears what it
// releases, so a second call finds nothing more to free.
void viewerSceneBase::cleanupBase() {
  hideOwnOverlay();
  // False leaves the view alone, as the windows are cleared just below.
  dropFirstSlice(false);
  if (windows != nullptr) {
    windows->clearWindows();
    windows->clear();
    windows->release();
    windows = nullptr;
  }
  vsbCentre()->removeObserver(this);
  // Functions the loading thread queued for this panel are dropped, so they do not run once it is
  // gone.
  if (ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler())
    scheduler->removePerformFunctionsForOwner(this);
  rzImageSDK::rzSharedObjects* registry = rzImageSDK::rzSharedObjects::getInstance();
  for (const std::string& folder : seriesFolders) registry->removeObject(folder);
  // Folders of earlier studies were only set aside when another was loaded, so their readers are
  // removed here too.
  for (const std::string& folder : retiredFolders) registry->removeObject(folder);
  seriesFolders.clear();
  retiredFolders.clear();
}

// ---- study text --------------------------------------------------------------------------

std::vector<std::string> viewerSceneBase::parseStudyText(const std::string& text) {
  // Text beginning with a brace is read as JSON: {"num":2,"series1":"a/","series2":"b/"} gives
  // "a/" and "b/", counted from 1. Any other text is one folder, and empty text gives one empty
  // folder, which the loading thread rejects.
  std::vector<std::string> folders;
  if (!text.empty() && text[0] == '{') {
    const int count = KyUI::UIJson::getJsonInt(text, "num", 0);
    for (int i = 1; i <= count; ++i)
      folders.push_back(KyUI::UIJson::getJsonString(text, "series" + std::to_string(i)));
  } else {
    folders.push_back(text);
  }
  return folders;
}

void viewerSceneBase::loadStudy(const std::string& text) {
  // The old folders are kept for cleanupBase, not unregistered here, since views may still show
  // their data. This only records the folders; startLoading does the loading.
  retiredFolders.insert(retiredFolders.end(), seriesFolders.begin(), seriesFolders.end());
  seriesFolders = parseStudyText(text);
  g_viewerLastOpened.study = text;
}

void viewerSceneBase::setProtocolName(const std::string& name) {
  protocol = rzImageSDK::appManager::protocolFromName(name);
  g_viewerLastOpened.protocol = name;
}

// ---- the current viewer ------------------------------------------------------------------

rzImageSDK::rzViewerMulti* viewerSceneBase::currentViewer() const {
  // Subclasses with windows of their own override this, and the send functions below then reach
  // the right viewer.
  if (windows == nullptr) return nullptr;
  rzImageSDK::appManager* window = windows->getCurrentWindow();
  return window != nullptr ? window->getViewer() : nullptr;
}

void viewerSceneBase::deliverCommand(rzImageSDK::rzViewerMulti* viewer, int id,
                                     KyUI::KyNotificationData* data) {
  // Expects a viewer that is not null; sendDataCommand checks that before it calls.
  viewer->command(id, data, nullptr);
}

// False means no viewer was there and nothing was sent. The caller keeps its own reference to data
// and releases it in either case.
bool viewerSceneBase::sendDataCommand(int id, KyUI::KyNotificationData* data) {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (viewer == nullptr) return false;
  deliverCommand(viewer, id, data);
  return true;
}

bool viewerSceneBase::sendCommand(int id) {
  auto* data = new KyUI::KyNotificationData();
  const bool sent = sendDataCommand(id, data);
  data->release();
  return sent;
}

bool viewerSceneBase::sendIntCommand(int id, int value) {
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(value);
  const bool sent = sendDataCommand(id, data);
  data->release();
  return sent;
}

bool viewerSceneBase::sendFloatCommand(int id, float value) {
  auto* data = new KyUI::KyNotificationData();
  data->setFloatValue(value);
  const bool sent = sendDataCommand(id, data);
  data->release();
  return sent;
}

bool viewerSceneBase::postToViewer(int id, bool immediate) {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (viewer == nullptr) return false;
  // Goes through the notification centre with the viewer as an argument, unlike the send
  // functions, which call the viewer directly.
  vsbCentre()->postNotification(this, id, nullptr, viewer, immediate);
  return true;
}

// Passes on slider values at most once per frame, so several moves within one frame cost a single
// command with the latest state.
void viewerSceneBase::handOverSliderValues() {
  const unsigned int frame = ge::Director::getInstance()->getTotalFrames();
  if (frame == lastVisitFrame) return;
  lastVisitFrame = frame;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (viewer == nullptr) return;
  const int kind = viewer->getActiveViewKind();
  // Kinds 5 and 6 turn by an angle, the others take a slice. A value that does not suit the active
  // view stays pending until a suitable one is active.
  if (kind == 5 || kind == 6) {
    // Rotations up to 0.001 are not sent but kept, so tiny moves can add up to one worth drawing.
    if (std::fabs(pendingRotation) > 0.001f) {
      sendFloatCommand(vmsg::kRotateVolume, pendingRotation);
      pendingRotation = 0.f;
    }
  } else if (pendingSlice >= 0) {
    sendIntCommand(vmsg::kSetSlice, pendingSlice);
    pendingSlice = -1;
  }
}

// ---- loading -----------------------------------------------------------------------------

struct viewerSceneBase::LoadJob {
  std::vector<std::string> folders;  // a copy: the panel's list may change meanwhile
  std::string base;
  // The key and the scope id are copied so that the thread can label readers and address its
  // messages without touching the panel.
  int key = 0;
  int scopeId = 0;
  // Used only as a tag for the scheduler, which lets cleanupBase cancel the queued functions; the
  // thread never reads through it.
  void* owner = nullptr;
  // The first slice's decoded pixels, for the reader of the only folder.
  std::string firstName;
  int firstType = 0;
  std::vector<uint8_t> firstPixels;
};

// Builds the path relative to the DICOM folder: "p1/s1/" with "5.dcm" gives "p1/s1/5.dcm". An
// empty result means there is no such file; the text "None" from the database counts as that too.
std::string viewerSceneBase::middleSliceFile(dicomDB* db, const std::string& seriesID, const std::string& folder) {
  if (db == nullptr || folder.empty()) return std::string();
  const std::string file = db->getMiddleImageFile(seriesID);
  if (file.empty() || file == "None") return std::string();
  // The database's series folders end in "/".
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + file;
}

// For the study "a/b/", the file "a/b/3.dcm" passes. "a/bc/3.dcm" fails because the character
// after the prefix is not a slash, and "a/b/c/3.dcm" fails because it lies one folder deeper. A
// study of several series has no single first slice.
bool viewerSceneBase::isFirstSliceOf(const std::string& study, const std::string& file) {
  const std::vector<std::string> folders = parseStudyText(study);
  if (file.empty() || folders.size() != 1) return false;
  // Only a file directly inside the study's folder stands for its series.
  std::string folder = folders[0];
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The length test comes first: it ensures a name of at least one character and keeps the index
  // below within the text.
  if (folder.empty() || file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 ||
      file[folder.size()] != '/')
    return false;
  const std::string name = file.substr(folder.size() + 1);
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// Shows one slice while the series loads. It returns false when none could be shown, and the load
// then simply starts without a picture.
bool viewerSceneBase::showFirstSlice() {
  const std::string& file = firstSliceFile;
  // The read started with the screen, if it is of this file; it goes either way.
  std::shared_ptr<firstSliceRead> started = std::move(firstSliceReading);
  // The screen may have changed its file since the read began; pixels of another file must not
  // appear for this study.
  if (started != nullptr && started->path() != vsbDicomFolder() + file) started.reset();
  const bool stands = windows != nullptr && seriesFolders.size() == 1 && isFirstSliceOf(seriesFolders[0], file);
  // A view made ahead: kept when it is this opening's read and the file is as it was read.
  if (std::shared_ptr<firstSliceRead> ahead = std::move(firstSliceAhead)) {
    // All must hold: the study still fits, the view exists, the read is the very same object and
    // the file has not changed on disk since. Otherwise the prepared view is removed and the slice
    // is presented anew.
    if (stands && firstSliceData != nullptr && started == ahead && ahead->fileUnchanged()) return true;
    dropFirstSlice(true);
    if (started == ahead) started.reset();  // its slice went with the view
  }
  if (!stands) return false;
  return presentFirstSlice(file, std::move(started));
}

bool viewerSceneBase::showFirstSliceAhead(const std::string& study, const std::string& file,
                                          std::shared_ptr<firstSliceRead> read) {
  // Refuses if a slice is already presented, as firstSliceData holds just one and overwriting it
  // would lose the reference.
  if (firstSliceData != nullptr || windows == nullptr || read == nullptr ||
      !isFirstSliceOf(study, file) || read->path() != vsbDicomFolder() + file)
    return false;
  // The panel gets its final size before anything is presented, because presentFirstSlice lays the
  // slice out in the window's rectangle.
  setPosition(ge::Vec2(0, 0));
  setContentSize(hostSize());
  placeWindows();
  if (!presentFirstSlice(file, read)) return false;
  // The slice's texture too, now rather than in the opening's first frame.
  forEachTile(currentViewer(), [](rzImageSDK::rzViewerImage* tile) {
    if (rzImageSDK::rzActorImage* actor = tile->getImageActor())
      if (rzImageSDK::rzNodeImage* node = actor->getSliceNode()) node->bringUpToDate();
  });
  // Kept so that showFirstSlice can tell whether the view made here came from its own read.
  firstSliceAhead = std::move(read);
  return true;
}

bool viewerSceneBase::presentFirstSlice(const std::string& file, std::shared_ptr<firstSliceRead> started) {
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr) return false;
  // With no read under way, the file is read here on the calling thread.
  if (started == nullptr) {
    started = std::make_shared<firstSliceRead>(vsbDicomFolder() + file);
    started->run();
  }
  firstSliceData = started->take();  // retained while it stands for the series
  if (firstSliceData == nullptr) return false;
  // In the panel first: the views place their cameras where they are in the window, so that
  // this frame already draws them.
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer())
    if (viewer->getParent() == nullptr) addChild(viewer);
  window->setSingleSeries(firstSliceData, window->getRect(), 1);
  // No cine buttons for a single frame, as the series' views show once they take their kind.
  forEachTile(window->getViewer(), [](rzImageSDK::rzViewerImage* tile) { tile->refreshCineButtons(); });
  return true;
}

// Gives up the first slice. With clearView the window is emptied too, but only if it still shows
// that slice; once the real series has replaced it, just the reference is released.
void viewerSceneBase::dropFirstSlice(bool clearView) {
  if (firstSliceData == nullptr) return;
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  const std::vector<rzImageSDK::rzImageData*> shown =
      window != nullptr ? window->getSeries() : std::vector<rzImageSDK::rzImageData*>();
  if (clearView && std::find(shown.begin(), shown.end(), firstSliceData) != shown.end()) {
    window->clearSeries();
    if (rzImageSDK::rzViewerMulti* viewer = window->getViewer()) {
      viewer->removeAllSeries();
      // Detached so that the next presentation, which adds only viewers without a parent, attaches
      // it again.
      if (viewer->getParent() == this) viewer->removeFromParent();
    }
  }
  firstSliceData->release();
  firstSliceData = nullptr;
}

void viewerSceneBase::showLoadingOverlay() {
  // Set even if no overlay could be made: the flag guards the logic, the overlay only informs the
  // user.
  loading = true;
  if (KyUI::KyActivity* overlay = KyUI::KyActivity::show(this)) {
    overlay->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
    overlay->setBackGroundColor(ge::Color3B::WHITE);
    overlay->setBackGroundColorOpacity(0);
    overlay->setTextColor(ge::Color4B::WHITE);
  }
}

// Starts the thread for the given folders, or for the panel's own list when the argument is null.
// The outcome arrives as a kSeriesRegistered message, also when the thread cannot be started.
void viewerSceneBase::startLoading(const std::vector<std::string>* folders) {
  // An earlier load's failure gives way to this one.
  if (ge::Node* message = getChildByName("imageViewerMsg"); message != nullptr && message->isVisible()) {
    message->setVisible(false);
    if (rzImageSDK::rzViewerMulti* viewer = currentViewer()) viewer->setVisible(true);
  }
  showLoadingOverlay();
  auto* job = new LoadJob();
  job->folders = folders != nullptr ? *folders : seriesFolders;
  job->base = vsbDicomFolder();
  job->key = getNotificationKey();
  job->scopeId = static_cast<int>(getObjectID());
  job->owner = this;
  if (rzImageSDK::rzSlice* first = firstSliceData != nullptr ? firstSliceData->getSliceInfo(0) : nullptr) {
    // The first slice's pixels can only belong to the series when there is a single folder. They
    // are copied, because the panel may release its slice while the thread runs.
    if (first->pixels != nullptr && job->folders.size() == 1) {
      const auto* bytes = static_cast<const uint8_t*>(first->pixels);
      job->firstName = first->name;
      job->firstType = first->pixelType;
      job->firstPixels.assign(bytes, bytes + first->pixelBytes());
    }
  }
  try {
    KyUI::KyRunableThread::create([](void* arg) { loadSeriesFolders(static_cast<LoadJob*>(arg)); },
                                  job, this, nullptr);
  } catch (const std::exception&) {
    // No thread: report the load as failed rather than leaving the overlay up.
    KyUI::logDebug("failed to start the loading thread");
    delete job;
    // Takes the same route as a failure inside the thread, so the handler hides the overlay and
    // clears the loading flag in one place.
    vsbCentre()->postNotificationToScope(nullptr, vmsg::kSeriesRegistered,
                                         [] {
                                           auto* d = new KyUI::KyNotificationData();
                                           d->setIntValue(-1);
                                           return d;
                                         }(),
                                         static_cast<int>(getObjectID()), false);
  }
}

// Runs on the loading thread and owns the job, which is freed on each return. All folders first
// get a valid cache, and only then are readers made, so a folder that cannot be scanned stops the
// load before any reader is registered. Each path out posts exactly one message.
void viewerSceneBase::loadSeriesFolders(LoadJob* job) {
  std::unique_ptr<LoadJob> hold(job);
  auto overlayText = [job](const std::string& text) {
    // The overlay is a user interface node, so its text is changed on the main thread. The text is
    // copied into the function, since the job may be gone by then.
    if (ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler())
      scheduler->performFunctionInMainThreadForOwner(job->owner, [text] {
        if (KyUI::KyActivity* overlay = KyUI::KyActivity::current()) overlay->setText(text);
      });
  };
  auto post = [job](bool failed) {
    auto* data = new KyUI::KyNotificationData();
    if (failed) data->setIntValue(-1);
    // Addressed by the panel's id rather than its pointer, as the panel may have been closed
    // meanwhile.
    vsbCentre()->postNotificationToScope(nullptr, vmsg::kSeriesRegistered, data, job->scopeId, false);
    data->release();
  };
  overlayText("Scan Dicoms");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& folder : job->folders) {
    const std::string path = job->base + folder;
    if (folder.empty()) {  // not a series: never scan the whole DICOM folder
      post(true);
      return;
    }
    std::string cache = rzImageSDK::rzDcmScan::getBufferPath(path);
    // A cache with a bad header is treated as absent, so the folder is scanned again instead of
    // being read wrongly.
    if (!cache.empty() && !rzImageSDK::rzDcmScan::checkBufferHeader(cache)) cache.clear();
    if (cache.empty()) {
      rzImageSDK::rzDcmScan scan;
      if (!scan.createBuffer(path)) {
        KyUI::logDebug("failed to scan dicom:%s", path.c_str());
        post(true);
        return;
      }
      // The path is looked up and checked again, as a scan that reports success must still have
      // left a usable file.
      cache = rzImageSDK::rzDcmScan::getBufferPath(path);
      if (!cache.empty() && !rzImageSDK::rzDcmScan::checkBufferHeader(cache)) cache.clear();
    }
    if (cache.empty()) {
      post(true);
      return;
    }
    pairs.emplace_back(folder, cache);
  }
  overlayText("Loading dicoms");
  for (const auto& pair : pairs) {
    rzImageSDK::rzBinReader* reader = rzImageSDK::rzBinReader::create();
    if (reader == nullptr) {
      post(true);
      return;
    }
    reader->setNotificationKey(job->key, nullptr);
    reader->setFileName(job->base + pair.first, pair.second);
    // The folder text becomes the reader's name, the same text that vsbReaderOf later looks up.
    reader->setName(pair.first);
    // firstName is filled only for a job with one folder, so the pixels are moved out at most
    // once.
    if (!job->firstName.empty())
      reader->adoptDecodedSlice(job->firstName, job->firstType, std::move(job->firstPixels));
    if (!reader->hasValidHeader()) {
      KyUI::logDebug("failed to read dicom in foloder:%s", pair.first.c_str());
      reader->release();
      post(true);
      return;
    }
    // Registered only after its header proved valid. The registry keeps the reader, so the
    // reference held here can be released below.
    rzImageSDK::rzSharedObjects::getInstance()->addObject(reader);
    reader->update();
    reader->release();
  }
  // Success means that the readers are registered, not that all slices are decoded; the handlers
  // ask allSlicesLoaded for that.
  post(false);
}

// Maps the active view to a tool kind: view kinds 5 and 6 give 3, any other kind but 0 gives 2,
// and 0 or no viewer gives 1.
int viewerSceneBase::kindByActiveView() const {
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  const int kind = viewer != nullptr ? viewer->getActiveViewKind() : 0;
  if (kind == 5 || kind == 6) return 3;
  return kind != 0 ? 2 : 1;
}

bool viewerSceneBase::allFourDimensional() const {
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  return window != nullptr && window->getSeriesInfo().all4D;
}

void viewerSceneBase::onSeriesRegistered(KyUI::KyNotificationData* data) {
  KyUI::KyActivity::hide();
  loading = false;
  if (data != nullptr && data->getIntValue() < 0) {
    dropFirstSlice(true);  // nothing stays presented, as when no slice was shown first
    UIControlBase::showMessage(KyUI::UILocalConfig::getLanguageText("failed_loadSeries").c_str(), 1.5f);
    return;
  }
  // Presenting comes before the drop, so the picture changes directly from the slice to the series
  // without an empty frame between them.
  presentAfterLoad();
  dropFirstSlice(true);  // the series took its place, or nothing could be presented
}

void viewerSceneBase::presentAfterLoad() {
  std::vector<rzImageSDK::rzImageData*> outputs;
  std::vector<rzImageSDK::rzBinReader*> readers;
  for (const std::string& folder : seriesFolders) {
    rzImageSDK::rzBinReader* reader = vsbReaderOf(folder);
    rzImageSDK::rzImageData* output = reader != nullptr ? reader->getOutput() : nullptr;
    // One series without a first slice fails the whole study: all its readers are unregistered and
    // the list is emptied, so no half study is shown.
    if (output == nullptr || output->getSlice(0) == nullptr) {
      showMessage("Failed to load series");
      for (const std::string& f : seriesFolders) rzImageSDK::rzSharedObjects::getInstance()->removeObject(f);
      seriesFolders.clear();
      return;
    }
    readers.push_back(reader);
    outputs.push_back(output);
  }
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr || outputs.empty()) return;
  const ge::Rect rect = window->getRect();
  // True only if no reader is still decoding. Layouts that need whole volumes wait for that: they
  // show plain lists now and set loading, which lets onSeriesComplete continue.
  bool complete = true;
  for (rzImageSDK::rzBinReader* reader : readers) complete = complete && reader->allSlicesLoaded();
  int kind = 0;
  if (protocol == 10 || protocol == 11) {
    if (complete && outputs.size() >= 2) {
      window->setTwoSeries(outputs[0], outputs[1], rect, protocol);
    } else {
      loading = true;
      window->setSeriesList(outputs, rect);
    }
    rzImageSDK::rzViewerMulti* viewer = currentViewer();
    kind = viewer != nullptr && viewer->getActiveViewKind() != 0 ? 2 : 1;
  } else if (protocol == 7) {
    // This protocol shows the list as it is, complete or not, so onSeriesComplete has no layout to
    // do for it either.
    window->setSeriesList(outputs, rect);
    kind = kindByActiveView();
  } else if (protocol == 8) {
    // 0 stands for not decided yet; the test after the branches fills it in from the active view.
    kind = 0;
    if (!complete) {
      loading = true;
      window->setSeriesList(outputs, rect);
    } else if (rzImageSDK::rzImageData* merged = rzImageSDK::rzImageData::mergeSeries(outputs)) {
      // One merged volume in the side-by-side layout would leave its second half empty and
      // offer no phase buttons: it is shown as when the last series completes later, in
      // mpr (with the 4D panel here where the scene gives it at load).
      window->setSingleSeries(merged, rect, 4);
      if (fourDKindAtLoad && allFourDimensional()) kind = 4;
    } else {
      UIControlBase::showMessage("Not 4D Volume", 5.f);
      window->setSeriesList(outputs, rect);
    }
    if (kind == 0) kind = kindByActiveView();
  } else if (outputs.size() == 1) {
    rzImageSDK::rzImageData* output = outputs[0];
    if (!complete) {
      loading = true;
      // A single series still decoding is shown in layout 1. The protocol is left as it is, so
      // that onSeriesComplete can still choose.
      window->setSingleSeries(output, rect, 1);
    } else {
      // The geometry is built before formsVolume is asked, as the answer picks the layout.
      output->buildGeometry();
      // Protocol 0 means that none was chosen: a volume takes 4 if the scene allows it, anything
      // else takes 1. The choice is stored and holds from then on.
      if (protocol == 0) protocol = volumeTakesMpr && output->formsVolume() ? 4 : 1;
      window->setSingleSeries(output, rect, protocol);
      tellWhyStack(output);
    }
    // A volume gets the plane (or volume) tools, also while it loads in 2D views.
    if (fourDKindAtLoad && allFourDimensional()) kind = 4;
    else if (output->formsVolume()) kind = kindByActiveView() == 3 ? 3 : 2;
    else kind = 1;
  } else {
    // Several series under any other protocol are not presented here.
    return;
  }
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer())
    if (viewer->getParent() == nullptr) addChild(viewer);
  showToolKind(kind);
  syncSliceSlider();
  refreshPresets();
}

void viewerSceneBase::tellWhyStack(rzImageSDK::rzImageData* output) {
  const std::string reason = output != nullptr ? output->stackReason() : std::string();
  if (reason.empty()) return;
  const std::string text = "Shown as a 2D stack: " + reason;
  // The reason goes in as an argument, so a percent sign in it is not taken for a format.
  ge::log("%s", text.c_str());
  UIControlBase::showMessage(text.c_str(), 5.f);
}

// Finishes what presentAfterLoad postponed. With two series, the message that finds one still
// decoding returns early, and the one that finds both finished does the work.
void viewerSceneBase::onSeriesComplete(KyUI::KyNotificationData* data) {
  if (!keyMatches(data)) return;
  std::vector<rzImageSDK::rzImageData*> outputs;
  for (const std::string& folder : seriesFolders) {
    rzImageSDK::rzBinReader* reader = vsbReaderOf(folder);
    if (reader == nullptr || !reader->allSlicesLoaded() || reader->getOutput() == nullptr) return;
    outputs.push_back(reader->getOutput());
  }
  // Not loading means that the final layout is already in place, so a late or repeated message
  // must not build it again.
  if (!loading) return;
  loading = false;
  bool volumes = !outputs.empty();
  for (rzImageSDK::rzImageData* output : outputs) {
    output->buildGeometry();
    // The geometry is built for each series, even after one has turned out not to be a volume.
    volumes = volumes && output->formsVolume();
  }
  rzImageSDK::appManager* window = windows != nullptr ? windows->getCurrentWindow() : nullptr;
  if (window == nullptr) return;
  const ge::Rect rect = window->getRect();
  if (protocol == 7) return;
  // The paired layout needs two real volumes; otherwise the list shown during loading stays.
  if ((protocol == 10 || protocol == 11) && volumes && outputs.size() > 1) {
    window->setTwoSeries(outputs[0], outputs[1], rect, protocol);
    showToolKind(kindByActiveView());
  } else if (protocol == 8) {
    rzImageSDK::rzImageData* merged = volumes ? rzImageSDK::rzImageData::mergeSeries(outputs) : nullptr;
    if (merged != nullptr) {
      window->setSingleSeries(merged, rect, 4);
      showToolKind(allFourDimensional() ? 4 : kindByActiveView());
    } else {
      UIControlBase::showMessage("Not 4D Volume", 5.f);
    }
  } else if (outputs.size() == 1) {
    // Protocol 0 was never settled while loading, so a volume takes 4 now. A series that forms no
    // volume keeps its stack, and tellWhyStack explains why.
    if (outputs[0]->formsVolume()) window->applyProtocol(protocol != 0 ? protocol : 4);
    if (allFourDimensional()) showToolKind(4);
    tellWhyStack(outputs[0]);
  }
  if (rzImageSDK::rzViewerMulti* viewer = currentViewer())
    if (viewer->getParent() == nullptr) addChild(viewer);
}

void viewerSceneBase::onOtherStudy(KyUI::KyNotificationData* data) {
  hideQuickTool();
  // Must come before startLoading, which would otherwise hand the old study's slice to the reader
  // of the new one.
  dropFirstSlice(true);
  loadStudy(data != nullptr ? data->getString() : std::string());
  protocol = 4;
  startLoading();
}

// ---- shared handlers ---------------------------------------------------------------------

bool viewerSceneBase::keyMatches(const KyUI::KyNotificationData* data) const {
  // Some observers are not scoped to one panel, so handlers compare keys to ignore messages meant
  // for another. Missing data never matches.
  return data != nullptr && data->getNotificationKey() == getNotificationKey();
}

void viewerSceneBase::hideQuickTool() {
  if (quickToolPanel != nullptr) quickToolPanel->setVisible(false);
}

void viewerSceneBase::onWindowLevelTyped(KyUI::KyNotificationData* data) {
  if (!keyMatches(data)) return;
  rzImageSDK::rzViewerMulti* viewer = currentViewer();
  if (viewer == nullptr) return;
  // Text such as {"ww":400,"wl":40} sets width 400 and level 40; a value left out counts as 0.
  const float width = KyUI::UIJson::getJsonFloat(data->getString(), "ww", 0.f);
  const float level = KyUI::UIJson::getJsonFloat(data->getString(), "wl", 0.f);
  viewer->setWindowLevel(width, level);
  sendCommand(vmsg::kApplyWindowLevel);
}

// Shows the count over a red badge in the upper right. Both nodes are created when first needed
// and removed once the count falls below 1, so a later count builds them afresh.
void viewerSceneBase::setReformatStatus(int count) {
  auto* label = dynamic_cast<ge::Label*>(getChildByName("reformatStatus"));
  if (label == nullptr) {
    label = ge::Label::create();
    if (label == nullptr) return;
    label->setSystemFontSize(20);
    label->setName("reformatStatus");
    const ge::Vec2 at(getContentSize().width - 300, getContentSize().height - 30);
    label->setPosition(at);
    label->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    // One above the badge's 9999, so the number is drawn on top of it.
    addChild(label, 10000);
    // A picture of the "res" sheet, or a loose file.
    ge::Sprite* back = ge::Sprite::createWithSpriteFrameName("res/redCircle.png");
    if (back == nullptr) back = ge::Sprite::create("res/redCircle.png");
    if (back != nullptr) {
      back->setName("reformatStatusBK");
      back->setPosition(at);
      back->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      back->setScale(0.6f);
      addChild(back, 9999);
    }
  }
  label->setString(std::to_string(count));
  if (count > 0) label->setVisible(true);
  if (count < 1) {
    label->removeFromParent();
    if (ge::Node* back = getChildByName("reformatStatusBK")) back->removeFromParent();
  }
}

void viewerSceneBase::applyPresetByName(const std::string& word) {
  // Takes the first preset whose name contains the word, with case taken into account: "one" would
  // match "Bone". No match, or no viewer, changes nothing.
  auto found = std::find_if(wlPresets.begin(), wlPresets.end(), [&word](const windowPreset& p) {
    return p.name.find(word) != std::string::npos;
  });
  if (found == wlPresets.end() || currentViewer() == nullptr) return;
  std::string json;
  KyUI::UIJson::setJsonFloat(json, "ww", found->width, true);
  KyUI::UIJson::setJsonFloat(json, "wl", found->level, true);
  auto* data = new KyUI::KyNotificationData();
  data->setString(json);
  sendDataCommand(vmsg::kWindowPreset, data);
  data->release();
}
