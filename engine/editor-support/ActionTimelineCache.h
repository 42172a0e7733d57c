#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include <rapidjson/fwd.h>

namespace ge {
class Data;
}
namespace studio {
namespace fb {
struct TimelineData;
}
}  // namespace studio

namespace studio {
namespace timeline {

class ActionTimeline;
class Frame;
class Timeline;

/// Builds the timeline actions of layout files (binary ".gsb" and JSON), keeps one per
/// file name (exactly as given) and hands out copies; the load operations return the
/// cached instance itself.
///
/// JSON form: {"action": {"duration": N, "speed": S, "timelines": [{"frameType": T,
/// "actionTag": A, "frames": [{"frameIndex": I, "tween": B, "tweenType": E,
/// "easingParams": [...], ...}]}]}}, T a frame class name ("PositionFrame", ...) with its
/// values: "x", "y" (position, scale, skew, rotation skew, anchor), "value" (visible,
/// rotation, alpha, z order, event, texture name), "red", "green", "blue" (colour), "src",
/// "dst" (blend), "innerActionType", "startFrame", "endFrame", "animationName",
/// "singleFrameIndex" (nested action). An absent speed is 1; an absent "tween" is false.
/// Threads: main thread only.
class ActionTimelineCache {
 public:
  using FrameCreateFunc = std::function<Frame*(const rapidjson::Value&)>;

  static ActionTimelineCache* getInstance();
  static void destroyInstance();

  /// A copy of the file's action by its extension ("gsb", "json", "ExportJson"); null
  /// for any other extension or a file that cannot be read.
  static ActionTimeline* createAction(const std::string& fileName, bool contentEncoded = false);

  void purge();
  void removeAction(const std::string& fileName);

  ActionTimeline* createActionWithFlatBuffersFile(const std::string& fileName,
                                                  bool contentEncoded = false);
  ActionTimeline* loadAnimationActionWithFlatBuffersFile(const std::string& fileName,
                                                         bool contentEncoded = false);
  /// A copy of the action of a binary layout in memory, cached under fileName; null when
  /// the bytes are not a layout.
  ActionTimeline* createActionWithDataBuffer(const ge::Data& data, const std::string& fileName);
  ActionTimeline* createActionFromJson(const std::string& fileName, bool contentEncoded = false);
  ActionTimeline* loadAnimationActionWithFile(const std::string& fileName,
                                              bool contentEncoded = false);
  /// Null when the text does not parse.
  ActionTimeline* loadAnimationActionWithContent(const std::string& fileName,
                                                 const std::string& content);
  /// Converts an XML layout source in memory and builds its action; nothing is cached.
  ActionTimeline* createActionWithFlatBuffersForSimulator(const std::string& fileName);

  /// Builds an action from verified binary layout bytes; null when they are not a layout.
  ActionTimeline* loadActionFromFlatBuffers(const uint8_t* bytes, size_t size);
  Timeline* loadTimelineWithFlatBuffers(const fb::TimelineData* record);
  Timeline* loadTimeline(const rapidjson::Value& json);

 private:
  ActionTimelineCache();
  ~ActionTimelineCache();
  void cache(const std::string& fileName, ActionTimeline* action);
  ActionTimeline* cached(const std::string& fileName) const;

  std::unordered_map<std::string, FrameCreateFunc> frameCreateFuncs_;
  std::unordered_map<std::string, ActionTimeline*> actions_;  // retained
};

}  // namespace timeline
}  // namespace studio
