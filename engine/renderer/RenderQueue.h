#pragma once
#include <sys/types.h>

#include <vector>

namespace ge {

class RenderCommand;

/// The commands of one render queue in five groups, drawn in this order: negative global
/// order, opaque 3D, transparent 3D, zero global order (2D), positive global order.
/// Does not own its commands. Main thread only.
class RenderQueue {
 public:
  enum QueueGroup {
    GLOBALZ_NEG = 0,
    OPAQUE_3D = 1,
    TRANSPARENT_3D = 2,
    GLOBALZ_ZERO = 3,
    GLOBALZ_POS = 4,
    QUEUE_COUNT = 5,
  };

  RenderQueue();
  void push_back(RenderCommand* command);
  ssize_t size() const;
  /// Transparent 3D by depth, farthest first; negative and positive by global order.
  void sort();
  /// Across the five groups in order; null beyond the end.
  RenderCommand* operator[](ssize_t index) const;
  void clear();
  void realloc(size_t reserveSize);
  std::vector<RenderCommand*>& getSubQueue(QueueGroup group) { return commands_[group]; }
  ssize_t getSubQueueSize(QueueGroup group) const {
    return static_cast<ssize_t>(commands_[group].size());
  }

  /// Notes depth test, face culling and depth writes as the GL state cache has them.
  void saveRenderState();
  /// Puts them back through the cache (which records them in the default state block).
  void restoreRenderState();

 private:
  std::vector<RenderCommand*> commands_[QUEUE_COUNT];
  bool isCullEnabled_ = false;
  bool isDepthEnabled_ = false;
  bool isDepthWrite_ = false;
};

}  // namespace ge
