#pragma once
#include <functional>
#include <memory>
#include <string>

namespace ge {

/// The recording format the application asks for.
struct AudioRecorderSettings {
  unsigned int formatId = 0x61616320;   // 'aac ': MPEG-4 AAC
  double sampleRate = 1000;
  int channels = 2;
  int linearPCMBitDepth = 8;
  bool bigEndian = false;
  bool floatSamples = false;
};

/// A sound recorder with metering, written by the audio back end. Main thread only.
class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  /// Starts writing to the recorder's file. @return false when it cannot record.
  virtual bool record() = 0;
  virtual void stop() = 0;
  /// Refreshes the meters.
  virtual void updateMeters() = 0;
  /// Peak power of a channel in decibels (0 is full scale) at the last updateMeters.
  virtual float peakPower(int channel) = 0;

  /// Makes a recorder for a file URL with the settings; null when it cannot. Empty until
  /// an audio back end installs it.
  using Factory = std::function<std::unique_ptr<AudioRecorder>(const std::string& url,
                                                               const AudioRecorderSettings&)>;
  static Factory& factory();
};

}  // namespace ge
