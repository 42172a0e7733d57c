#pragma once
// The engine node that runs one desktop-viewer volume view on a worker thread of its own:
// queued commands in, composited RGBA frames out to the main thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/HostViewRecord.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "engine/2d/Node.h"
#include "public/kyui/UIJson.h"

struct CameraRecord;
struct MaskVolumeRecord;
struct SliceHeaderList;
struct VRPresetRecord;

namespace KyUI {
class KyNotificationData;
}
namespace rzImageSDK {
class rzImageData;
struct rzVRPreset;
}  // namespace rzImageSDK

/// Command types (payloads in the comments; "owned" means the payload owns the record
/// and frees it with itself, so a command dropped unrun leaks nothing).
enum MedicalViewCommand {
  kViewCreate = 1,         ///< text {"width", "height", "x", "y"}
  kViewVolume = 2,         ///< data: a VolumeRequest of the node (not owned)
  kViewPreset = 3,         ///< data: rzVRPreset, owned
  kViewMaskPreset = 4,     ///< int: mask index; data: rzVRPreset, owned
  kViewNotified = 5,       ///< text: decimal integer; does nothing
  kViewMaskVolume = 6,     ///< int: mask value; data: MaskVolumeRecord with its voxels, owned
  kViewEvent = 7,          ///< data: ViewEventRecord, owned
  kViewCamera = 8,         ///< data: CameraRecord (96 bytes), owned
  kViewQuality = 9,        ///< float: factor (1.0 unless > 0)
  kViewInteractive = 10,   ///< none: quality 0.1
  kViewResize = 11,        ///< text {"x": width, "y": height}
  kViewWindowDelta = 12,   ///< text {"ww", "wl"}: deltas, merged when queued
  kViewWindowLevel = 13,   ///< text {"ww", "wl"}: absolute
  kViewColors = 14,        ///< data: 768 bytes of RGB, owned
};

/// How the worker makes its view; the controller's CreateView unless a test replaces it
/// (null restores it). Set before any node starts.
using MedicalViewCreateView = int (*)(HostViewRecord* host);
void TEST_setMedicalViewCreateView(MedicalViewCreateView creator);

/// One volume view. Made, started, fed and stopped on the main thread; the view itself
/// lives on the node's worker, which owns every desktop-viewer object of it.
///
/// Threads: every public operation runs on the main thread except receive (the frame
/// sink, called on the worker inside a render). commandMutex_ guards the queue, the
/// requests and ready_; frameMutex_ guards the frames; the two are never held together
/// and no controller call is made under either. stopRequested_, workerRunning_ and the
/// cached window are atomics. Every frame reaches frameSink on the main thread, oldest
/// first, one delivery per frame.
///
/// Lifetime: the worker counts as running from before its thread starts until its last
/// access to the node, so cleanup (and the destructor) can wait for it in every state.
class MedicalViewNode : public ge::Node, public KyUI::UIJson, public QMSDK::CCallbackBase {
 public:
  /// One queued request of the owner.
  class command : public ge::Ref {
   public:
    explicit command(int type) : type_(type) {}
    ~command() override;
    int getType() const { return type_; }
    /// The payload, made empty on first use.
    KyUI::KyNotificationData* getData();
    KyUI::KyNotificationData* peekData() const { return data_; }
    /// Retains the new payload, releases the old one.
    void setData(KyUI::KyNotificationData* data);

   private:
    int type_;
    KyUI::KyNotificationData* data_ = nullptr;
  };

  /// One volume hand-over: made by setVolume, applied by command 2 and consumed by the
  /// first frame after that command ran (its background and thumbnail); freed on the main
  /// thread.
  struct VolumeRequest {
    rzImageSDK::rzImageData* volume = nullptr;  ///< retained
    int volumeId = 0;                           ///< the volume's object id, kept after it moved on
    rzImageSDK::rzVRPreset* preset = nullptr;   ///< owned copy or null
    CameraRecord* camera = nullptr;             ///< owned copy or null
    SliceHeaderList* records = nullptr;         ///< built by setVolume, freed after SetSeries
    bool defaultPreset = false;                 ///< made by setVolume itself
    uint32_t background = 0;                    ///< 0x00RRGGBB its frame is composited over
    bool posted = false;                        ///< its command 2 is queued or ran
    bool applied = false;                       ///< its command 2 ran
  };

  static constexpr int kVolumeViewKind = 2;

  static MedicalViewNode* create();
  ~MedicalViewNode() override;
  bool init() override;

  /// Borrows a host view, places it at `rect` (engine points), starts the worker and queues
  /// the creation of the view. False, with nothing started, when the engine has no free
  /// host view (or no GL view) or the node was started already.
  bool startView(int viewKind, const ge::Rect& rect);
  /// Resizes the host view now and the view one worker cycle later (command 11).
  void setContentSize(const ge::Size& size) override;

  void postCommand(int type, KyUI::KyNotificationData* data);
  void postTextCommand(int type, const std::string& text);
  void postIntCommand(int type, int value);
  /// The pointer is not owned by the payload.
  void postDataCommand(int type, void* pointer);
  void postBareCommand(int type);
  void requeueCreateCommand();

  /// Hands a volume to the view (see VolumeRequest); the preset and camera are copied.
  void setVolume(rzImageSDK::rzImageData* volume, const rzImageSDK::rzVRPreset* preset,
                 const CameraRecord* camera);
  /// Copies the preset, takes its background and queues command 3.
  void setPreset(const rzImageSDK::rzVRPreset* preset);
  /// The width and level the worker last applied.
  void getWindowLevel(float* width, float* level) const;
  /// Ends the worker and waits for it (it closes its view and frees its thread's objects).
  void stopWorker();
  /// Stops the worker, drops undelivered frames and queued deliveries, gives the host view
  /// back. Frames that still arrive are freed unshown.
  void cleanup() override;
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  /// Not owned; receives every frame on the main thread (it must not keep the frame).
  void setFrameSink(QMSDK::CCallbackBase* sink) { frameSink_ = sink; }
  /// Called on the main thread when the view could not be made (its queued commands were
  /// dropped and later ones are refused).
  void setFailureHandler(std::function<void()> handler) { failureHandler_ = std::move(handler); }
  bool viewFailed() const { return viewFailed_.load(); }
  bool workerRunning() const { return workerRunning_.load(); }
  int getViewId() const { return viewId_.load(); }
  const HostViewRecord& getHost() const { return host_; }
  /// Red, green, blue of the colour frames are composited over.
  void getBackground(int rgb[3]) const;

  /// Frame sink (worker thread): composites, writes a thumbnail when the consumed request
  /// asks for one, queues the frame for presentFrame.
  void receive(int channel, QMSDK::FrameRecord* frame) override;
  /// Main thread: hands the oldest waiting frame to the frame sink, frees it, and posts
  /// the next volume request's command 2.
  void presentFrame();

  struct QueuedCommand {
    int type;
    std::string text;
    int intValue;
  };
  /// The queued commands with their payloads' texts and int values, oldest first (tests,
  /// diagnostics).
  std::vector<QueuedCommand> queuedCommands() const;
  size_t requestCount() const;

  // Records (any thread; no state).
  /// The slice list of a volume (freed with FreeSliceHeaderList); null for 8-bit and RGB.
  static SliceHeaderList* buildSliceRecords(rzImageSDK::rzImageData* volume);
  /// The row record of table 0 or 1 of a preset (new; freed with delete).
  static VRPresetRecord* buildRowRecord(const rzImageSDK::rzVRPreset* preset, int table);
  /// The default CT preset over a window from a 768-byte RGB table.
  static void buildDefaultPreset(const uint8_t table[768], float centre, float width,
                                 rzImageSDK::rzVRPreset* out);
  /// c + bg x (255 - a) / 255 per colour channel (the colour is premultiplied; c above a,
  /// as in cleared pixels, counts as a), alpha 255.
  static void compositeFrame(QMSDK::FrameRecord* frame, const int background[3]);
  /// A mask record that owns a copy of `voxelBytes` of the source's voxels; freed with
  /// releaseMaskRecord (a payload deleter).
  static MaskVolumeRecord* copyMaskRecord(const MaskVolumeRecord& source, size_t voxelBytes);
  static void releaseMaskRecord(void* record);
  static void freeFrame(QMSDK::FrameRecord* frame);

 protected:
  MedicalViewNode();

 private:
  void appendLocked(command* c);
  void workerMain();
  void workerStep();
  void executeNextCommand();
  void execute(command* c);
  void showVolume(VolumeRequest* r);
  void applyPresetRows(const rzImageSDK::rzVRPreset* preset);
  void readWindowLevel();
  void failView();
  void writeThumbnail(const QMSDK::FrameRecord* frame, const rzImageSDK::rzVRPreset& preset, int volumeId);
  void scheduleDelivery();
  void freeRequest(VolumeRequest* r);
  void releaseLater(rzImageSDK::rzImageData* volume);
  void drainReleases();
  void setBackground(const uint8_t rgb[3]);
  void setBackground(int r, int g, int b);

  ge::Rect floatRect_;
  int rect_[4] = {0, 0, 0, 0};
  std::atomic<int> viewId_{-1};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> workerRunning_{false};
  bool started_ = false;
  std::deque<command*> queue_;  // retained
  mutable std::recursive_mutex commandMutex_;
  uint64_t lastTime_ = 0;
  uint64_t frameInterval_ = 16;
  int viewKind_ = 0;
  std::list<QMSDK::FrameRecord*> frames_;
  mutable std::recursive_mutex frameMutex_;
  std::atomic<ge::Scheduler*> scheduler_{nullptr};
  QMSDK::CCallbackBase* frameSink_ = nullptr;
  void* hostView_ = nullptr;
  HostViewRecord host_;
  int currentVolumeId_ = 0;                            // worker
  rzImageSDK::rzImageData* shownVolume_ = nullptr;     // reference moved from its request
  std::vector<rzImageSDK::rzImageData*> toRelease_;    // under commandMutex_; main releases
  std::list<VolumeRequest*> requests_;
  std::vector<VolumeRequest*> doneRequests_;  // under commandMutex_; main frees them
  double quality_ = 1.0;                      // worker
  bool ready_ = true;
  std::atomic<float> windowWidth_{255.0f};
  std::atomic<float> windowLevel_{127.5f};
  std::atomic<uint32_t> background_{0};  // 0x00RRGGBB
  std::atomic<bool> viewFailed_{false};
  std::function<void()> failureHandler_;
};
