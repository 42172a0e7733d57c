/*
 * Runs a volume view on its own worker thread and hands the finished frames to an owner on the
 * main thread. Calls on the node become commands in a queue; the worker creates the view, executes
 * one queue entry per pass and renders. Frames come back through receive, are composited over a
 * background and wait for presentFrame. commandMutex_ guards the queue, the volume requests and
 * the release lists, while frameMutex_ guards the frames. Volume requests go to the worker one at
 * a time: ready_ says that none is under way, and presentFrame posts the next one. startView has
 * to succeed before anything is shown, and cleanup waits for the worker before it takes the rest
 * down.
 */
#include "desktop/qPane/qPane/MedicalViewNode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "desktop/qPane/qPane/CImageViewerController.h"
#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

using TAVOIMAGEVIEWER::CImageViewerController;

namespace {

constexpr int kNotifyViewNotified = 20001;

// A steady clock, so a change of the system time cannot disturb the worker's pacing.
uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Restores the type that a void pointer has lost, so that delete runs the right destructor.
// setPreset passes it along with its copy.
template <typename T>
void deleteObject(void* p) {
  delete static_cast<T*>(p);
}

int createViewThroughFacade(HostViewRecord* host) { return CImageViewerController::CreateView(host); }

// Atomic because a test may swap the function while a worker reads it.
std::atomic<MedicalViewCreateView> s_createView{&createViewThroughFacade};

}  // namespace

void TEST_setMedicalViewCreateView(MedicalViewCreateView creator) {
  // Null brings back the facade's own creation function.
  s_createView = creator ? creator : &createViewThroughFacade;
}

// Commands.

MedicalViewNode::command::~command() {
  if (data_) data_->release();
}

// Creates the data on first use, so the result can be written to at once. Readers that must tell a
// command without data use peekData and check for null.
KyUI::KyNotificationData* MedicalViewNode::command::getData() {
  if (!data_) data_ = new KyUI::KyNotificationData();
  return data_;
}

void MedicalViewNode::command::setData(KyUI::KyNotificationData* data) {
  // Retained before the old data is released, so setting the same object again does not destroy
  // it.
  if (data) data->retain();
  if (data_) data_->release();
  data_ = data;
}

// Life cycle.

MedicalViewNode::MedicalViewNode() = default;

// The node is returned autoreleased: a caller that wants to keep it has to retain it or give it to
// a parent.
MedicalViewNode* MedicalViewNode::create() {
  auto* node = new MedicalViewNode();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

// cleanup comes first because it waits for the worker, which uses these lists. The shown volume
// goes last: the view may borrow its voxels, and the worker has closed the view by then.
MedicalViewNode::~MedicalViewNode() {
  cleanup();
  for (command* c : queue_) c->release();
  queue_.clear();
  for (QMSDK::FrameRecord* f : frames_) freeFrame(f);
  frames_.clear();
  for (VolumeRequest* r : requests_) freeRequest(r);
  requests_.clear();
  drainReleases();
  if (shownVolume_) shownVolume_->release();
  shownVolume_ = nullptr;
}

// Prepares the state but starts no thread and creates no view.
bool MedicalViewNode::init() {
  if (!ge::Node::init()) return false;
  lastTime_ = nowMs();
  // In milliseconds, so the worker aims at about 60 passes a second.
  frameInterval_ = 16;
  // A negative id means that there is no view yet; executeNextCommand then lets nothing but a
  // create command through.
  viewId_ = -1;
  ready_ = true;
  windowWidth_ = 255.0f;
  windowLevel_ = 127.5f;
  background_ = 0;
  // Kept in the node so that other threads can schedule without asking the director. cleanup swaps
  // it for null, which is how receive learns to drop frames.
  if (ge::Director::exists()) scheduler_ = ge::Director::getInstance()->getScheduler();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, this,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onNotification(sender, id, data);
      },
      kNotifyViewNotified, nullptr);
  return true;
}

// Takes a host view, queues the create command and starts the worker. Returns false if the view
// was already started, or if there is no director, host view or thread.
bool MedicalViewNode::startView(int viewKind, const ge::Rect& rect) {
  if (started_ || !ge::Director::exists()) return false;
  ge::GLView* glView = ge::Director::getInstance()->getOpenGLView();
  void* hostView = glView ? glView->takeHostView() : nullptr;
  if (!hostView) {
    std::fprintf(stderr, "volume view: no free host view, the view is refused\n");
    return false;
  }
  // Set only once a host view is in hand, so a call refused for want of one can be repeated later.
  // After this point a second call is refused.
  started_ = true;
  viewKind_ = viewKind;
  floatRect_ = rect;
  rect_[0] = static_cast<int>(rect.origin.x);
  rect_[1] = static_cast<int>(rect.origin.y);
  rect_[2] = static_cast<int>(rect.size.width);
  rect_[3] = static_cast<int>(rect.size.height);
  hostView_ = hostView;
  ge::Application::setHostViewFrame(hostView, rect.origin.x, rect.origin.y, rect.size.width,
                                    rect.size.height);
  // The worker passes host_ to the creation function, so the record has to be complete before the
  // thread starts.
  host_.hostWindow = reinterpret_cast<uintptr_t>(hostView);
  host_.drawWindow = reinterpret_cast<uintptr_t>(ge::Application::getHostView(hostView));
  host_.width = rect_[2];
  host_.height = rect_[3];

  std::string text;
  setJsonFloat(text, "width", rect.size.width);
  setJsonFloat(text, "height", rect.size.height);
  setJsonFloat(text, "x", rect.origin.x);
  setJsonFloat(text, "y", rect.origin.y);
  postTextCommand(kViewCreate, text);

  // VTK's factory list is not safe to change while other workers create objects: the
  // mapper's override is registered here, before any worker can need it.
  CRowVolumeMapper::RegisterOverride();
  // Running from before the thread exists, so a stop in any state waits for it.
  workerRunning_ = true;
  try {
    // The thread is detached, so workerRunning_ is the one means of waiting for its end.
    std::thread([this] { workerMain(); }).detach();
  } catch (const std::system_error&) {
    // No worker will clear the flag now, and stopWorker would otherwise wait for it without end.
    workerRunning_ = false;
    std::fprintf(stderr, "volume view: no worker thread\n");
    return false;
  }
  return true;
}

// Moves the host view at once on the calling thread, while the render view follows when the worker
// reaches the command.
void MedicalViewNode::setContentSize(const ge::Size& size) {
  ge::Node::setContentSize(size);
  rect_[2] = static_cast<int>(size.width);
  rect_[3] = static_cast<int>(size.height);
  if (hostView_)
    ge::Application::setHostViewFrame(hostView_, static_cast<float>(rect_[0]),
                                      static_cast<float>(rect_[1]), size.width, size.height);
  std::string text;
  // The resize command carries the width under "x" and the height under "y", and execute reads
  // them back under the same keys.
  setJsonFloat(text, "x", size.width);
  setJsonFloat(text, "y", size.height);
  postTextCommand(kViewResize, text);
}

// Posting.

void MedicalViewNode::appendLocked(command* c) {
  // The caller holds commandMutex_ and gives up its reference to the command: it is either queued
  // or released here. After a failed view nothing more is accepted.
  if (viewFailed_) {
    c->release();
    return;
  }
  const int type = c->getType();
  if (type == kViewCamera) {
    // Only the newest camera waits.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->getType() == kViewCamera) {
        (*it)->release();
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  } else if (type == kViewWindowDelta) {
    // Deltas add up; none is lost.
    KyUI::KyNotificationData* data = c->getData();
    // A copy, so any other fields of the new command survive when the sums are written back.
    std::string text = data->getString();
    float ww = getJsonFloat(text, "ww", 0.0f), wl = getJsonFloat(text, "wl", 0.0f);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->getType() == kViewWindowDelta) {
        const std::string& queued = (*it)->getData()->getString();
        ww += getJsonFloat(queued, "ww", 0.0f);
        wl += getJsonFloat(queued, "wl", 0.0f);
        (*it)->release();
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    // With 10 and -5 waiting and 3 and 2 arriving, one command with 13 and -3 remains.
    setJsonFloat(text, "ww", ww);
    setJsonFloat(text, "wl", wl);
    data->setString(text);
  }
  // A merged camera or delta takes the newest place, so it runs after commands that were posted
  // behind the older ones.
  queue_.push_back(c);
}

// The command takes its own reference to the data; the caller keeps and releases its own.
void MedicalViewNode::postCommand(int type, KyUI::KyNotificationData* data) {
  auto* c = new command(type);
  if (data) c->setData(data);
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  appendLocked(c);
}

void MedicalViewNode::postTextCommand(int type, const std::string& text) {
  auto* c = new command(type);
  c->getData()->setString(text);
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  appendLocked(c);
}

void MedicalViewNode::postIntCommand(int type, int value) {
  postTextCommand(type, std::to_string(value));
}

// The pointer travels as it is, so the object behind it has to outlive the execution of the
// command on the worker.
void MedicalViewNode::postDataCommand(int type, void* pointer) {
  auto* c = new command(type);
  c->getData()->setData(pointer);
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  appendLocked(c);
}

void MedicalViewNode::postBareCommand(int type) {
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  appendLocked(new command(type));
}

// Puts a create command, built from the last known rectangle, at the front. It has to be in front
// because without a view any other command there holds up the queue.
void MedicalViewNode::requeueCreateCommand() {
  auto* c = new command(kViewCreate);
  std::string text;
  setJsonInt(text, "width", rect_[2]);
  setJsonInt(text, "height", rect_[3]);
  setJsonInt(text, "x", rect_[0]);
  setJsonInt(text, "y", rect_[1]);
  c->getData()->setString(text);
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  // The queue is filled directly here, so the check that appendLocked makes has to be repeated.
  if (viewFailed_) {
    c->release();
    return;
  }
  queue_.push_front(c);
}

// A copy taken under the lock, so the caller can read it while the worker goes on. A command
// without data gives an empty text and 0.
std::vector<MedicalViewNode::QueuedCommand> MedicalViewNode::queuedCommands() const {
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  std::vector<QueuedCommand> out;
  for (command* c : queue_) {
    KyUI::KyNotificationData* d = c->peekData();
    out.push_back({c->getType(), d ? d->getString() : std::string(), d ? d->getIntValue() : 0});
  }
  return out;
}

size_t MedicalViewNode::requestCount() const {
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  return requests_.size();
}

// Volumes and presets.

void MedicalViewNode::setBackground(int r, int g, int b) {
  // One packed value lets another thread read a whole colour, not a mix of two. 255, 128, 0 is
  // stored as 0xFF8000; each channel keeps its low byte, so 256 becomes 0.
  background_ = (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) |
                static_cast<uint32_t>(b & 255);
}

void MedicalViewNode::setBackground(const uint8_t rgb[3]) { setBackground(rgb[0], rgb[1], rgb[2]); }

void MedicalViewNode::getBackground(int rgb[3]) const {
  const uint32_t v = background_;
  rgb[0] = static_cast<int>((v >> 16) & 255);
  rgb[1] = static_cast<int>((v >> 8) & 255);
  rgb[2] = static_cast<int>(v & 255);
}

// Wraps the volume, its slice records and copies of the preset and camera into a request that owns
// them all, so the caller may drop its own objects after the call. The request is posted at once
// if no other is under way, and otherwise waits in requests_.
void MedicalViewNode::setVolume(rzImageSDK::rzImageData* volume,
                                const rzImageSDK::rzVRPreset* preset, const CameraRecord* camera) {
  if (!volume) return;
  auto* r = new VolumeRequest;
  volume->retain();
  r->volume = volume;
  r->volumeId = static_cast<int>(volume->getObjectID());
  // Read here, on the thread that owns the volume's pipeline; the worker only uses them.
  r->records = buildSliceRecords(volume);
  if (preset) {
    r->preset = new rzImageSDK::rzVRPreset(*preset);
    setBackground(preset->bkcolor);
  } else {
    const rzImageSDK::rzSlice* first = volume->getSliceInfo(0);
    const int modality = first ? first->modality : rzImageSDK::kModalityOther;
    // A CT without a preset gets one built from a colour table and the window of its first slice.
    // Other modalities stay without a preset, and so does a CT whose table cannot be read.
    if (first && modality == rzImageSDK::kModalityCT) {
      if (unsigned char* table = rzImageSDK::rzClut::readClutPlist("imageSDK/HotMetal.plist")) {
        r->preset = new rzImageSDK::rzVRPreset();
        buildDefaultPreset(table, first->windowCenter, first->windowWidth, r->preset);
        r->defaultPreset = true;
        std::free(table);
      }
    }
    if (modality == rzImageSDK::kModalityPT)
      setBackground(255, 255, 255);
    else
      setBackground(0, 0, 0);
  }
  if (camera) r->camera = new CameraRecord(*camera);
  // Each request keeps the background it was made with, because a later volume may change the
  // current one before this request's frame arrives.
  r->background = background_;

  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  // Checked here as well as in appendLocked, since the request itself has to be freed and not just
  // its command.
  if (viewFailed_) {
    freeRequest(r);
    return;
  }
  requests_.push_back(r);
  // Clearing ready_ and marking the request as posted happen under one lock, so presentFrame
  // cannot post the same request a second time.
  if (ready_) {
    ready_ = false;
    r->posted = true;
    auto* c = new command(kViewVolume);
    c->getData()->setData(r);
    appendLocked(c);
  }
}

// Sends a copy of the preset to the worker and also gives it to the volume requests that still
// wait.
void MedicalViewNode::setPreset(const rzImageSDK::rzVRPreset* preset) {
  if (!preset) return;
  auto* copy = new rzImageSDK::rzVRPreset(*preset);
  setBackground(preset->bkcolor);
  auto* c = new command(kViewPreset);
  c->getData()->setOwnedData(copy, &deleteObject<rzImageSDK::rzVRPreset>);
  // Held across the append and the loop, so no waiting request can be posted between the two and
  // escape the new preset.
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  appendLocked(c);
  // A request whose command 2 is not queued yet runs after this preset and would put its
  // own (the default one of a CT) over it: the chosen preset is the one it applies.
  for (VolumeRequest* r : requests_) {
    if (r->posted) continue;
    delete r->preset;
    r->preset = new rzImageSDK::rzVRPreset(*preset);
    r->defaultPreset = false;
    r->background = background_;
  }
}

// Either pointer may be null. The values are the last ones stored by the worker, so a posted
// window change shows here only after its command has run.
void MedicalViewNode::getWindowLevel(float* width, float* level) const {
  if (width) *width = windowWidth_;
  if (level) *level = windowLevel_;
}

void MedicalViewNode::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  // A notification without data is queued with the value 0.
  if (messageId == kNotifyViewNotified) postIntCommand(kViewNotified, data ? data->getIntValue() : 0);
}

// Stopping.

void MedicalViewNode::stopWorker() {
  // Polls until workerMain has finished its last access to the node. It must not be called on the
  // worker itself, which would wait for its own end.
  stopRequested_ = true;
  while (workerRunning_) sleepMs(2);
}

// The order matters: the worker is stopped first, as it could schedule further deliveries, and
// only then are the deliveries removed. They capture the node and must not run after it is gone. A
// second call, such as the one from the destructor, finds the scheduler and the host view already
// null.
void MedicalViewNode::cleanup() {
  ge::Node::cleanup();
  stopWorker();
  viewId_ = -1;
  if (ge::Scheduler* s = scheduler_.exchange(nullptr)) {
    s->unscheduleAllForTarget(this);
    s->removePerformFunctionsForOwner(this);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(frameMutex_);
    for (QMSDK::FrameRecord* f : frames_) freeFrame(f);
    frames_.clear();
  }
  drainReleases();
  if (KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance())
    centre->removeObserver(this);
  // Given back only now, because the worker has drawn into it until it closed the view.
  if (hostView_) {
    if (ge::Director::exists())
      if (ge::GLView* glView = ge::Director::getInstance()->getOpenGLView())
        glView->returnHostView(hostView_);
    hostView_ = nullptr;
  }
}

// Copes with a request that showVolume has partly emptied: the volume reference may have moved to
// the node, and the records may have been freed.
void MedicalViewNode::freeRequest(VolumeRequest* r) {
  if (!r) return;
  if (r->volume) r->volume->release();
  FreeSliceHeaderList(r->records);
  delete r->preset;
  delete r->camera;
  delete r;
}

// Hands a volume reference to the main thread, which releases it in drainReleases.
void MedicalViewNode::releaseLater(rzImageSDK::rzImageData* volume) {
  if (!volume) return;
  std::lock_guard<std::recursive_mutex> lock(commandMutex_);
  toRelease_.push_back(volume);
}

// Swaps the lists out under the lock and frees their contents after it, so destructors do not run
// while this method holds the mutex.
void MedicalViewNode::drainReleases() {
  std::vector<rzImageSDK::rzImageData*> volumes;
  std::vector<VolumeRequest*> requests;
  {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    volumes.swap(toRelease_);
    requests.swap(doneRequests_);
  }
  for (VolumeRequest* r : requests) freeRequest(r);
  for (rzImageSDK::rzImageData* v : volumes) v->release();
}

// Worker.

void MedicalViewNode::workerMain() {
  while (!stopRequested_) workerStep();
  // The view is closed by the thread that created it, and before workerRunning_ is cleared, so
  // whoever waits in stopWorker finds it gone.
  const int id = viewId_;
  if (id > 0) CImageViewerController::CloseView(id, true);
  CImageViewerController::Shutdown();
  workerRunning_ = false;  // the last access to the node
}

// One pass: events, at most one command from the queue, a rendering, then a pause. The stop flag
// is checked between the stages so that a stop need not wait for a whole pass.
void MedicalViewNode::workerStep() {
  if (stopRequested_) return;
  CImageViewerController::ProcessEvents();
  if (stopRequested_) return;
  executeNextCommand();
  if (stopRequested_) return;
  if (viewId_ > 0) CImageViewerController::Render(viewId_);
  const uint64_t now = nowMs();
  // With an interval of 16 and a last stamp of 1000, a pass reaching this point at 1010 sleeps 6
  // ms; at 1020 the unsigned difference wraps, the cast turns it into -4, and the sleep is 1 ms.
  // The minimum of 1 leaves time for other threads even when rendering is slow.
  const int32_t d = static_cast<int32_t>(lastTime_ - now + frameInterval_);
  sleepMs(d <= 0 ? 1 : std::min<int32_t>(d, static_cast<int32_t>(frameInterval_)));
  lastTime_ = now;
}

void MedicalViewNode::executeNextCommand() {
  command* c = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    if (queue_.empty()) return;
    c = queue_.front();
    // The command is only looked at, not taken, so whatever stands at the front without a view
    // stays there. A create command has to come first.
    if (viewId_ < 0 && c->getType() != kViewCreate) return;
    queue_.pop_front();
  }
  // Runs outside the lock, so threads that post do not wait for slow view calls. The reference
  // taken from the queue is released afterwards.
  execute(c);
  c->release();
}

void MedicalViewNode::failView() {
  // Nothing queued can run without the view: drop it all and refuse what comes.
  std::vector<command*> dropped;
  std::vector<VolumeRequest*> unapplied;
  {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    // The flag is set under the same lock that empties the queue, so no command can slip in
    // between.
    viewFailed_ = true;
    dropped.assign(queue_.begin(), queue_.end());
    queue_.clear();
  }
  for (command* c : dropped) c->release();
  std::fprintf(stderr, "volume view: the view could not be created; %zu queued commands dropped\n",
               dropped.size());
  if (ge::Scheduler* s = scheduler_.load()) {
    // The requests hold volume references and are freed on the main thread for that reason. The
    // owner's handler runs there too, after they are gone.
    s->performFunctionInMainThreadForOwner(this, [this] {
      std::vector<VolumeRequest*> requests;
      {
        std::lock_guard<std::recursive_mutex> lock(commandMutex_);
        requests.assign(requests_.begin(), requests_.end());
        requests_.clear();
      }
      for (VolumeRequest* r : requests) freeRequest(r);
      if (failureHandler_) failureHandler_();
    });
  }
}

void MedicalViewNode::readWindowLevel() {
  int w = 0, l = 0;
  CImageViewerController::GetWindowLevel(viewId_, &w, &l);
  windowWidth_ = static_cast<float>(w);
  windowLevel_ = static_cast<float>(l);
}

// Row 0 is set for every preset, row 1 only if the preset has a second part. The records belong to
// this method and are deleted right after the view has been given them.
void MedicalViewNode::applyPresetRows(const rzImageSDK::rzVRPreset* preset) {
  const int view = viewId_;
  VRPresetRecord* row = buildRowRecord(preset, 0);
  CImageViewerController::SetVolumeRowPreset(view, 0, row);
  delete row;
  if (preset->num2 >= 1) {
    row = buildRowRecord(preset, 1);
    CImageViewerController::SetVolumeRowPreset(view, 1, row);
    delete row;
  }
}

// Loads the request's series if it is not the one on display, then applies preset and camera and
// asks for one frame. A request for the volume already shown skips the loading and the mouse
// bindings.
void MedicalViewNode::showVolume(VolumeRequest* r) {
  const int view = viewId_;
  const int id = r->volume ? r->volume->getObjectID() : 0;
  if (id != currentVolumeId_) {
    // The view lets go of the old series before the node hands back the old volume, whose voxels
    // it may still use.
    if (currentVolumeId_ != 0) CImageViewerController::SetSeries(view, nullptr);
    currentVolumeId_ = id;
    // The view may borrow the voxels: the node keeps the volume while it is shown.
    rzImageSDK::rzImageData* old = shownVolume_;
    {
      std::lock_guard<std::recursive_mutex> lock(commandMutex_);
      // The reference moves from the request to the node. Clearing the request's pointer keeps
      // freeRequest from releasing the volume a second time.
      shownVolume_ = r->volume;
      r->volume = nullptr;
    }
    releaseLater(old);
    if (!r->records) {
      // 8-bit or RGB: nothing to show, and no frame will consume the request.
      {
        std::lock_guard<std::recursive_mutex> lock(commandMutex_);
        // Taken off the list here, as it would otherwise stay at the front and block the requests
        // behind it. The delivery scheduled below comes without a frame; presentFrame still frees
        // the request and posts the next.
        requests_.remove(r);
        doneRequests_.push_back(r);
      }
      scheduleDelivery();
      return;
    }
    // Read before the records are freed below, and stored as the node's window once the series is
    // set.
    const float width = r->records->Records[0].WindowWidth;
    const float centre = r->records->Records[0].WindowCenter;
    CImageViewerController::SetFrameSink(view, this);
    CImageViewerController::SetSeries(view, r->records);
    {
      std::lock_guard<std::recursive_mutex> lock(commandMutex_);
      FreeSliceHeaderList(r->records);
      r->records = nullptr;
    }
    CImageViewerController::SetMouseBinding(view, 0, 4);
    CImageViewerController::SetMouseBinding(view, 2, 1);
    CImageViewerController::SetMouseBinding(view, 1, 6);
    windowWidth_ = width;
    windowLevel_ = centre;
  }
  if (r->preset) {
    applyPresetRows(r->preset);
    // The default preset's own render is dropped; the request's frame follows below.
    if (r->defaultPreset) CImageViewerController::DisableCurrentRenderer(view);
    // The preset may have changed the window, so the view is asked for the current one.
    readWindowLevel();
  }
  if (r->camera) CImageViewerController::SetCamera(view, *r->camera);
  {
    // Set before the quality call below, since receive gives a frame only to a request already
    // marked as applied.
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    r->applied = true;
  }
  // One frame with everything applied consumes the request.
  CImageViewerController::SetRenderQuality(view, quality_);
}

void MedicalViewNode::execute(command* c) {
  // Bare commands have no data: their text is then empty and their pointer null, which the cases
  // below check for.
  KyUI::KyNotificationData* data = c->peekData();
  const std::string text = data ? data->getString() : std::string();
  void* pointer = data ? data->getData() : nullptr;
  const int view = viewId_;
  switch (c->getType()) {
    case kViewCreate: {
      // A create command for a view that already exists is ignored.
      if (viewKind_ != kVolumeViewKind || view > 0) return;
      const int x = getJsonInt(text, "x", 0), y = getJsonInt(text, "y", 0);
      const int w = getJsonInt(text, "width", 0), h = getJsonInt(text, "height", 0);
      const int id = s_createView.load()(&host_);
      if (id < 0) {
        failView();
        return;
      }
      CImageViewerController::SetViewRect(id, x, y, w, h);
      // Stored after the rectangle is set. From here on executeNextCommand lets other commands
      // through and workerStep renders.
      viewId_ = id;
      return;
    }
    case kViewVolume:
      if (pointer) showVolume(static_cast<VolumeRequest*>(pointer));
      return;
    case kViewPreset: {
      auto* preset = static_cast<const rzImageSDK::rzVRPreset*>(pointer);
      if (!preset) return;
      VRPresetRecord* row = buildRowRecord(preset, 0);
      CImageViewerController::SetVolumeRowPreset(view, 0, row);
      delete row;
      // Read back between the two rows, so the stored window is the one that row 0 leads to.
      readWindowLevel();
      if (preset->num2 >= 1) {
        row = buildRowRecord(preset, 1);
        CImageViewerController::SetVolumeRowPreset(view, 1, row);
        delete row;
      }
      return;
    }
    case kViewMaskPreset: {
      auto* preset = static_cast<const rzImageSDK::rzVRPreset*>(pointer);
      if (!preset) return;
      VRPresetRecord* row = buildRowRecord(preset, 0);
      // The data is not null here, because the pointer that was just checked came from it.
      CImageViewerController::SetVolumeMaskPreset(view, data->getIntValue(), row);
      delete row;
      return;
    }
    case kViewMaskVolume:
      if (pointer)
        CImageViewerController::SetVolumeMask(view, data->getIntValue(),
                                              static_cast<const MaskVolumeRecord*>(pointer));
      return;
    case kViewEvent: {
      std::vector<command*> more;
      {
        std::lock_guard<std::recursive_mutex> lock(commandMutex_);
        // Takes the whole run of events at the front, so a burst of input does not cost one
        // rendering per event. The first command of another type ends the run, which keeps the
        // posting order.
        while (!queue_.empty() && queue_.front()->getType() == kViewEvent) {
          more.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      if (pointer) CImageViewerController::PostEvent(view, *static_cast<ViewEventRecord*>(pointer));
      for (command* m : more) {
        void* p = m->peekData() ? m->peekData()->getData() : nullptr;
        if (p) CImageViewerController::PostEvent(view, *static_cast<ViewEventRecord*>(p));
        m->release();
      }
      return;
    }
    case kViewCamera: {
      std::vector<command*> more;
      {
        std::lock_guard<std::recursive_mutex> lock(commandMutex_);
        // appendLocked leaves one camera waiting at most, but a newer one can arrive after this
        // command was taken from the queue.
        while (!queue_.empty() && queue_.front()->getType() == kViewCamera) {
          more.push_back(queue_.front());
          queue_.pop_front();
        }
      }
      // Only the last pose matters.
      command* last = more.empty() ? c : more.back();
      void* p = last->peekData() ? last->peekData()->getData() : nullptr;
      if (p) CImageViewerController::SetCamera(view, *static_cast<CameraRecord*>(p));
      for (command* m : more) m->release();
      return;
    }
    case kViewQuality:
      // Missing, zero or negative quality becomes 1.0.
      quality_ = data && data->getFloatValue() > 0 ? data->getFloatValue() : 1.0;
      CImageViewerController::SetRenderQuality(view, quality_);
      return;
    case kViewInteractive:
      // The low quality stays until the next kViewQuality command, and showVolume uses it as well.
      quality_ = 0.1;
      CImageViewerController::SetRenderQuality(view, quality_);
      return;
    case kViewResize:
      CImageViewerController::SetViewRect(view, 0, 0, getJsonInt(text, "x", 0),
                                          getJsonInt(text, "y", 0));
      return;
    case kViewWindowDelta:
    case kViewWindowLevel: {
      float width = getJsonFloat(text, "ww", 0.0f), level = getJsonFloat(text, "wl", 0.0f);
      // A delta is added to the window the view has now: 400 and 40 with a delta of 13 and -3
      // become 413 and 37. The node keeps the fractions, while the view gets whole numbers.
      if (c->getType() == kViewWindowDelta) {
        int w = 0, l = 0;
        CImageViewerController::GetWindowLevel(view, &w, &l);
        width += static_cast<float>(w);
        level += static_cast<float>(l);
      }
      windowWidth_ = width;
      windowLevel_ = level;
      CImageViewerController::SetWindowLevel(view, static_cast<int>(width), static_cast<int>(level));
      return;
    }
    case kViewColors:
      if (pointer) CImageViewerController::SetVolumeColors(view, pointer);
      return;
    default:
      return;
  }
}

// Frames.

void MedicalViewNode::freeFrame(QMSDK::FrameRecord* frame) {
  // The frame owns its pixel array, so both are deleted together.
  if (!frame) return;
  delete[] frame->pixels;
  delete frame;
}

// Lays the frame over an opaque background, in place. pixelCount counts pixels of four bytes each,
// with alpha last.
void MedicalViewNode::compositeFrame(QMSDK::FrameRecord* frame, const int background[3]) {
  uint8_t* p = frame->pixels;
  const int n = frame->pixelCount;
  for (int i = 0; i < n; ++i, p += 4) {
    const int a = p[3], rest = 255 - a;
    for (int k = 0; k < 3; ++k) {
      // Premultiplied colour never exceeds its alpha; pixels the renderer never reached
      // (cleared, alpha 0) take the background.
      const int c = p[k] < a ? p[k] : a;
      // Colour 100 with alpha 128 over 255 gives 100 + 255 * 127 / 255 = 227. As the colour is
      // limited to its alpha, the sum is at most 255 and fits the byte.
      p[k] = static_cast<uint8_t>(c + background[k] * rest / 255);
    }
    p[3] = 255;
  }
}

// Takes ownership of the frame: it is either freed here or queued for presentFrame. If a volume
// request has been applied, this frame completes it.
void MedicalViewNode::receive(int, QMSDK::FrameRecord* frame) {
  if (!frame) return;
  // A null scheduler means that cleanup has run or that there was no director, so nobody could
  // present the frame.
  if (!scheduler_.load() || frame->pixelCount < 1 || !frame->pixels) {
    freeFrame(frame);
    return;
  }
  VolumeRequest* r = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    // Only a request whose command has run: an earlier frame must not take it away.
    if (!requests_.empty() && requests_.front()->applied) {
      r = requests_.front();
      // Once off the list, the request is reachable only through r, so its background and preset
      // can be read below without the lock.
      requests_.pop_front();
    }
  }
  // The frame that takes a request shows it over the request's own background; a colour
  // set since (a later volume or preset) stays the current one.
  const uint32_t packed = r ? r->background : background_.load();
  const int bg[3] = {static_cast<int>((packed >> 16) & 255), static_cast<int>((packed >> 8) & 255),
                     static_cast<int>(packed & 255)};
  compositeFrame(frame, bg);
  if (r && r->preset && r->preset->thumbnailScope != 0) writeThumbnail(frame, *r->preset, r->volumeId);

  // Handed over after its last use here, since the main thread may free it as soon as it is on the
  // list.
  if (r) {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    doneRequests_.push_back(r);  // freed on the main thread
  }
  {
    std::lock_guard<std::recursive_mutex> lock(frameMutex_);
    // Queued before the delivery is scheduled, so that the delivery finds it.
    frames_.push_back(frame);
  }
  scheduleDelivery();
}

void MedicalViewNode::scheduleDelivery() {
  // One delivery per frame: every frame reaches the owner, oldest first.
  if (ge::Scheduler* s = scheduler_.load())
    s->performFunctionInMainThreadForOwner(this, [this] { presentFrame(); });
}

// Runs on the main thread once for each scheduled delivery. It passes on one frame if there is
// one, frees what the worker has finished with, and moves the volume requests along.
void MedicalViewNode::presentFrame() {
  QMSDK::FrameRecord* frame = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(frameMutex_);
    if (!frames_.empty()) {
      frame = frames_.front();
      frames_.pop_front();
    }
  }
  if (frame) {
    // The frame is freed right after this call, so the sink has to copy whatever it wants to keep.
    if (frameSink_) frameSink_->receive(0, frame);
    freeFrame(frame);
  }
  drainReleases();
  {
    std::lock_guard<std::recursive_mutex> lock(commandMutex_);
    // With nothing waiting, the next setVolume may post directly. If the front request is already
    // posted it is still being worked on, and nothing changes until its own frame arrives.
    if (requests_.empty()) {
      ready_ = true;
    } else if (!requests_.front()->posted) {
      VolumeRequest* next = requests_.front();
      next->posted = true;
      ready_ = false;
      auto* c = new command(kViewVolume);
      c->getData()->setData(next);
      appendLocked(c);
    }
  }
}
