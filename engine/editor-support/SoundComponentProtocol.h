#pragma once

namespace studio {

/// What the JSON layout loader sets on a sound component it gets from the object factory
/// (the component itself lives above this library).
class SoundComponentProtocol {
 public:
  virtual ~SoundComponentProtocol() = default;
  virtual void setFile(const char* path) = 0;
  virtual void setLoop(bool loop) = 0;
};

}  // namespace studio
