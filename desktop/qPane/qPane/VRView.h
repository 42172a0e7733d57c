#pragma once
// The engine node through which the image SDK's volume driver shows a volume rendered by
// the desktop viewer: it owns an off-screen MedicalViewNode and passes its frames on.
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "engine/2d/Node.h"

struct CameraRecord;
class MedicalViewNode;
namespace KyUI {
class KyNotificationData;
}
namespace rzImageSDK {
class rzImageData;
struct rzVRPreset;
}  // namespace rzImageSDK

/// Threads: main thread only. Frames arrive from the child's main-thread delivery; the
/// child's worker never calls into this node.
class VRView : public ge::Node, public QMSDK::CCallbackBase {
 public:
  static constexpr int kChildTag = 10000;
  static constexpr float kOffscreenX = 5000.0f;

  static VRView* create();
  ~VRView() override;
  bool init() override;
  void setContentSize(const ge::Size& size) override;
  void cleanup() override;

  /// Receives every frame (not owned; the frame stays the caller's).
  void setFrameSink(QMSDK::CCallbackBase* sink) { frameSink_ = sink; }
  /// Makes the off-screen child at (5000, 0) with the content size and starts its view.
  /// False, with no child kept, when the view is refused (no free host view).
  bool startRendering();
  void stopRendering();

  void postCommand(int type, KyUI::KyNotificationData* data);
  void setPreset(const rzImageSDK::rzVRPreset* preset);
  void setVolume(rzImageSDK::rzImageData* volume, const rzImageSDK::rzVRPreset* preset,
                 const CameraRecord* camera);
  /// Outputs unchanged without a child.
  void getWindowLevel(float* width, float* level) const;
  MedicalViewNode* getChild() const { return child_; }
  int getMaskTarget() const { return maskTarget_; }
  int getVolumeTarget() const { return volumeTarget_; }

  /// A finished frame of the child: to the frame sink, or dropped without one.
  void onFrame(int kind, QMSDK::FrameRecord* frame);
  /// The frame-sink entry the child calls: onFrame.
  void receive(int channel, QMSDK::FrameRecord* frame) override { onFrame(channel, frame); }
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

 protected:
  VRView() = default;

 private:
  MedicalViewNode* child_ = nullptr;  // owned through the scene graph
  int maskTarget_ = -1;
  int volumeTarget_ = 0;
  QMSDK::CCallbackBase* frameSink_ = nullptr;
};
