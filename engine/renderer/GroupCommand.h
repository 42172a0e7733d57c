#pragma once
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/renderer/RenderCommand.h"

namespace ge {

class Renderer;

/// Hands out render-queue ids to group commands; released ids are reused last in, first
/// out. Owned by the renderer. Main thread only.
class GroupCommandManager : public Ref {
 public:
  explicit GroupCommandManager(Renderer* renderer);
  bool init();
  /// A released id, or a new queue of the renderer when none is left.
  int getGroupID();
  void releaseGroupID(int groupID);

 private:
  ~GroupCommandManager() override;
  Renderer* renderer_;  // owner, not retained
  std::unordered_map<int, bool> groupMapping_;
  std::vector<int> unusedIDs_;
};

/// Draws the commands of one inner render queue in place of itself. Takes its queue id
/// from the linked renderer at construction and gives it back at destruction.
///
/// Use: init with the node's global order, Renderer::addCommand(this), pushGroup with
/// getRenderQueueID, queue the children, popGroup.
class GroupCommand : public RenderCommand {
 public:
  GroupCommand();
  ~GroupCommand() override;

  /// Gives the id back and takes one again (normally the same one).
  void init(float globalOrder);
  int getRenderQueueID() const { return renderQueueID_; }

 private:
  int renderQueueID_ = 0;
};

}  // namespace ge
