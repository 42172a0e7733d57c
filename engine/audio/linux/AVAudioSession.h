#pragma once
#include <string>

namespace ge {
namespace audio {

/// Told by the platform audio session about interruptions.
class AVAudioSessionDelegate {
 public:
  virtual ~AVAudioSessionDelegate() = default;
  virtual void beginInterruption() {}
  virtual void endInterruption() {}
};

/// The desktop has no audio session: there is no shared instance, so every request the
/// audio manager makes answers false and no interruption is ever reported.
class AVAudioSession {
 public:
  static AVAudioSession* sharedInstance() { return nullptr; }
};

/// The audio-session property queries: nothing is known on the desktop.
/// @return whether other audio is playing (never), and the audio route ("" = none).
inline bool SDAudioSessionOtherAudioIsPlaying() { return false; }
inline std::string SDAudioSessionRoute() { return std::string(); }

}  // namespace audio
}  // namespace ge
