#pragma once
#include <cstdint>
#include <functional>

#include "engine/renderer/RenderCommand.h"

namespace ge {

/// Runs a function inside the renderer's draw loop, after everything queued before it has
/// been flushed; the function may issue any GL calls.
class CustomCommand : public RenderCommand {
 public:
  CustomCommand();
  ~CustomCommand() override;

  void init(float globalOrder, const Mat4& modelView, uint32_t flags);
  /// Sets only the global order (3D flag and depth keep their values).
  void init(float globalOrder);

  /// Calls func when it is set.
  void execute();

  std::function<void()> func;
};

}  // namespace ge
