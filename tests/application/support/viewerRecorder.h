#pragma once
// A record of everything that reaches a viewer under test: the commands its dispatcher
// receives and the notifications posted with it as scope, each with key, payload and
// immediate flag. The viewer-scene tests share it.
#include <mutex>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzViewerImage.h"

namespace ge {
class Ref;
}
namespace KyUI {
class KyNotificationData;
}

namespace zxtest {

struct ViewerEvent {
  enum Kind { kCommand, kPost };
  Kind kind;
  int id;
  int targetId;   ///< the viewer a command went to, or the scope id of a post (0: none)
  int senderId;   ///< object id of the sender (0: none)
  int key;        ///< the payload's notification key (0 without payload)
  int objectId;   ///< the payload's object id
  int intValue;
  std::string text;
  bool hasData;   ///< a payload was given
  bool owned;     ///< the payload carried a raw buffer
  bool immediate; ///< posts: delivered in the next frame; commands: always true
};

/// Installs itself as the notification centre's post tap while it lives (one at a time).
/// Posts from any thread are recorded; read the record on the main thread.
class viewerRecorder {
 public:
  viewerRecorder();
  ~viewerRecorder();
  viewerRecorder(const viewerRecorder&) = delete;
  viewerRecorder& operator=(const viewerRecorder&) = delete;

  /// Called by recording viewers for every command they receive.
  void recordCommand(const ge::Ref* viewer, int id, const KyUI::KyNotificationData* data);

  std::vector<ViewerEvent> all() const;
  /// Commands to the viewer and posts scoped to it that it did not send itself, in order.
  std::vector<ViewerEvent> reaching(const ge::Ref* viewer) const;
  /// Posts of the id, whatever their scope.
  std::vector<ViewerEvent> posts(int id) const;
  /// The ids of reaching(viewer), in order, of the posts (commands left out) whose id is
  /// one of `only` (all when empty).
  std::vector<int> postIdsReaching(const ge::Ref* viewer, const std::vector<int>& only = {}) const;
  void clear();

  /// The recorder installed now, or null.
  static viewerRecorder* current();

 private:
  void add(ViewerEvent event);

  mutable std::mutex mutex_;
  std::vector<ViewerEvent> events_;
};

/// The 2D slice viewer, recording every command of its dispatcher in the current recorder.
class recordingViewerImage : public rzImageSDK::rzViewerImage {
 public:
  static recordingViewerImage* create();
  void command(int id, KyUI::KyNotificationData* data, ge::Ref* origin) override;

 protected:
  recordingViewerImage() = default;
};

}  // namespace zxtest
