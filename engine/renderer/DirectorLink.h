#pragma once
#include <functional>
#include <string>

namespace ge {

class Mat4;

/// What the renderer reads of the director: the tops of its projection and model-view
/// stacks, its frame count and animation interval, the reset of its matrix stacks, and
/// its event dispatcher for custom events. The director installs the hooks when it
/// starts; a hook left null reads as the identity matrix, 0 frames, 1/60 s, no reset,
/// and custom listeners that are never registered. Main thread only.
struct DirectorLink {
  const Mat4& (*projectionTop)() = nullptr;
  const Mat4& (*modelViewTop)() = nullptr;
  unsigned int (*totalFrames)() = nullptr;
  double (*animationInterval)() = nullptr;
  void (*resetMatrixStacks)() = nullptr;
  /// Adds a custom-event listener with a fixed priority; returns a handle for
  /// removeEventListener, or null when nothing was registered.
  void* (*addCustomEventListener)(const std::string& eventName, std::function<void()> callback,
                                  int fixedPriority) = nullptr;
  /// Removes a listener by handle; a handle that is already gone is ignored.
  void (*removeEventListener)(void* handle) = nullptr;
};

/// Installs the hooks (copied); pass a default-constructed link to remove them.
void setDirectorLink(const DirectorLink& link);
const DirectorLink& getDirectorLink();

/// The hooks with their defaults applied.
const Mat4& directorProjectionTop();
const Mat4& directorModelViewTop();
unsigned int directorTotalFrames();
double directorAnimationInterval();

}  // namespace ge
