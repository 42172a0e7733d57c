#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ge {
namespace audio {

/// OpenAL buffer formats the decoder produces.
constexpr int kSDFormatMono8 = 0x1100;
constexpr int kSDFormatMono16 = 0x1101;
constexpr int kSDFormatStereo8 = 0x1102;
constexpr int kSDFormatStereo16 = 0x1103;

/// The largest block a decode may produce.
constexpr int64_t kSDMaxDecodedBytes = int64_t(512) << 20;

/// True when the path goes to the wave reader: extension "wav" in any case, or none.
bool SDUsesWaveReader(const std::string& path);

/// Decodes a whole sound file into one block of interleaved little-endian PCM.
/// The wave reader (see SDUsesWaveReader) takes RIFF WAV files of linear PCM, unsigned
/// 8 or signed 16 bits, 1 or 2 channels, and returns the data chunk's bytes unchanged.
/// Every other file is converted to signed 16-bit samples of at most 2 channels.
/// Runs on any thread; keeps no state.
/// @param outDataSize [out] bytes in the block
/// @param outFormat [out] kSDFormat…
/// @param outSampleRate [out] frames per second
/// @return a block the caller frees with free(); null on any failure (unreadable,
///   unsupported, damaged, empty or larger than kSDMaxDecodedBytes), outputs unwritten.
void* SDGetOpenALAudioData(const std::string& path, int64_t* outDataSize, int* outFormat,
                           int* outSampleRate);

/// The same on bytes in memory; waveReader picks the reader.
void* SDGetOpenALAudioDataFromMemory(const void* bytes, size_t length, bool waveReader,
                                     int64_t* outDataSize, int* outFormat,
                                     int* outSampleRate);

}  // namespace audio
}  // namespace ge
