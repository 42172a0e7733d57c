/*
 * Sorts queued commands into five groups and presents them as one sequence. push_back picks the
 * group, sort orders within groups, and indexing walks them in drawing order; sort must therefore
 * follow the last push_back and precede reading.
 */
#include "engine/renderer/RenderQueue.h"

#include <algorithm>

#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {

RenderQueue::RenderQueue() = default;

// The 3D and transparency flags count only at global order zero: a 3D command of order -1 goes to
// the negative group. They are read now, so later changes do not move it.
void RenderQueue::push_back(RenderCommand* command) {
  const float z = command->getGlobalOrder();
  if (z < 0.0f)
    commands_[GLOBALZ_NEG].push_back(command);
  else if (z > 0.0f)
    commands_[GLOBALZ_POS].push_back(command);
  else if (!command->is3D())
    commands_[GLOBALZ_ZERO].push_back(command);
  else if (command->isTransparent())
    commands_[TRANSPARENT_3D].push_back(command);
  else
    commands_[OPAQUE_3D].push_back(command);
}

ssize_t RenderQueue::size() const {
  size_t n = 0;
  for (const auto& list : commands_) n += list.size();
  return static_cast<ssize_t>(n);
}

// Stable: commands of equal depth or order keep the order they were queued in, so that a
// node's bracketing commands (scissor, blending, texture units) stay around its drawing.
void RenderQueue::sort() {
  std::stable_sort(commands_[TRANSPARENT_3D].begin(), commands_[TRANSPARENT_3D].end(),
            [](const RenderCommand* a, const RenderCommand* b) {
              return a->getDepth() > b->getDepth();
            });
  const auto byOrder = [](const RenderCommand* a, const RenderCommand* b) {
    return a->getGlobalOrder() < b->getGlobalOrder();
  };
  std::stable_sort(commands_[GLOBALZ_NEG].begin(), commands_[GLOBALZ_NEG].end(), byOrder);
  std::stable_sort(commands_[GLOBALZ_POS].begin(), commands_[GLOBALZ_POS].end(), byOrder);
}

// With group sizes 2, 0 and 3, index 3 drops to 1 after the first group and picks the second
// command of the third.
RenderCommand* RenderQueue::operator[](ssize_t index) const {
  if (index < 0) return nullptr;
  for (const auto& list : commands_) {
    if (static_cast<size_t>(index) < list.size()) return list[index];
    index -= static_cast<ssize_t>(list.size());
  }
  return nullptr;
}

void RenderQueue::clear() {
  for (auto& list : commands_) list.clear();
}

// Swapping with an empty vector releases the old storage, which clear would keep, before reserving
// anew for each group.
void RenderQueue::realloc(size_t reserveSize) {
  for (auto& list : commands_) {
    std::vector<RenderCommand*>().swap(list);
    list.reserve(reserveSize);
  }
}

// There is one saved set, so a second save overwrites the first and pairs cannot nest.
void RenderQueue::saveRenderState() {
  isDepthEnabled_ = GL::isDepthTestEnabled();
  isCullEnabled_ = GL::isCullFaceEnabled();
  isDepthWrite_ = GL::isDepthWriteEnabled();
}

void RenderQueue::restoreRenderState() {
  GL::setCullFace(isCullEnabled_);
  GL::setDepthTest(isDepthEnabled_);
  GL::setDepthWrite(isDepthWrite_);
}

}  // namespace ge
