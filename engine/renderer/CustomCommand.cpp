/*
 * Lets a caller-supplied function run as a queued render command: the constructor sets the type
 * tag, and execute() invokes func, skipping an empty one.
 */
#include "engine/renderer/CustomCommand.h"

namespace ge {

CustomCommand::CustomCommand() { type_ = Type::CUSTOM_COMMAND; }
CustomCommand::~CustomCommand() = default;

void CustomCommand::init(float globalOrder, const Mat4& modelView, uint32_t flags) {
  RenderCommand::init(globalOrder, modelView, flags);
}

void CustomCommand::init(float globalOrder) { globalOrder_ = globalOrder; }

void CustomCommand::execute() {
  if (func) func();
}

}  // namespace ge
