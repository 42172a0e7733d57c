#pragma once
#include <string>

namespace ge {
namespace audio {

/// Installs the desktop recorder as ge::AudioRecorder's factory: it captures 16 kHz mono
/// from the default OpenAL capture device and writes an Ogg Opus file with libsndfile; the
/// meter is the peak of the last block in decibels. Main thread, at start-up.
void installAudioRecorder();

/// Makes the recorder read a sound file (16 kHz, mixed to mono) in place of the capture
/// device, delivered at the pace of the wall clock from the start of each recording and
/// ending with the file. Empty: the capture device again. Main thread.
void setRecorderInputFile(const std::string& path);

}  // namespace audio
}  // namespace ge
