/*
 * Holds the replaceable factory function in a function-local static, so it is constructed on first
 * use, even when another static initializer asks for it.
 */
#include "engine/platform/AudioRecorder.h"

namespace ge {

AudioRecorder::Factory& AudioRecorder::factory() {
  static Factory f;
  return f;
}

}  // namespace ge
