#pragma once

#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"

namespace ge {

/// The animation values one source (an animation, named by tag) wrote into a
/// bone since the bone's last local update.
struct BoneBlendState {
  Vec3 localTranslate{0.0f, 0.0f, 0.0f};
  Quaternion localRot{0.0f, 0.0f, 0.0f, 1.0f};
  Vec3 localScale{1.0f, 1.0f, 1.0f};
  float weight = 1.0f;
  /// Names the source; compared by address, never dereferenced.
  void* tag = nullptr;
};

}  // namespace ge
