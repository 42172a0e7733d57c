/*
 * Gives a group command the number of a render queue, taken from the linked renderer's manager and
 * handed back on destruction. Released numbers wait in unusedIDs_ and are used again before the
 * renderer is asked for a new queue. Without a linked renderer, commands neither take nor return a
 * number.
 */
#include "engine/renderer/GroupCommand.h"

#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

GroupCommandManager::GroupCommandManager(Renderer* renderer) : renderer_(renderer) {
  groupMapping_.max_load_factor(1.0f);
}

GroupCommandManager::~GroupCommandManager() = default;

bool GroupCommandManager::init() {
  groupMapping_[0] = true;
  return true;
}

int GroupCommandManager::getGroupID() {
  int id;
  if (!unusedIDs_.empty()) {
    id = unusedIDs_.back();
    unusedIDs_.pop_back();
  } else {
    id = renderer_->createRenderQueue();
  }
  groupMapping_[id] = true;
  return id;
}

void GroupCommandManager::releaseGroupID(int groupID) {
  groupMapping_[groupID] = false;
  unusedIDs_.push_back(groupID);
}

namespace {

GroupCommandManager* linkedManager() {
  Renderer* renderer = linkedRenderer();
  return renderer ? renderer->getGroupCommandManager() : nullptr;
}

}  // namespace

GroupCommand::GroupCommand() {
  type_ = Type::GROUP_COMMAND;
  if (GroupCommandManager* manager = linkedManager()) renderQueueID_ = manager->getGroupID();
}

GroupCommand::~GroupCommand() {
  if (GroupCommandManager* manager = linkedManager()) manager->releaseGroupID(renderQueueID_);
}

void GroupCommand::init(float globalOrder) {
  globalOrder_ = globalOrder;
  if (GroupCommandManager* manager = linkedManager()) {
    // The list is last in, first out, so getGroupID takes back the very number released here.
    manager->releaseGroupID(renderQueueID_);
    renderQueueID_ = manager->getGroupID();
  }
}

}  // namespace ge
