/*
 * Sets the order, 3D flag and depth by which RenderQueue groups and sorts a command.
 */
#include "engine/renderer/RenderCommand.h"

#include "engine/math/Mat4.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

RenderCommand::RenderCommand() = default;
RenderCommand::~RenderCommand() = default;

void RenderCommand::init(float globalOrder, const Mat4& modelView, uint32_t flags) {
  globalOrder_ = globalOrder;
  if (flags & kFlagRenderAs3D) {
    const RenderCameras* cameras = getRenderCameras();
    float depth = 0.0f;
    // Without a camera depth the command keeps the depth it had before.
    if (cameras && cameras->visitingCameraDepth(modelView, &depth)) depth_ = depth;
    is3D_ = true;
  } else {
    is3D_ = false;
    depth_ = 0.0f;
  }
}

}  // namespace ge
