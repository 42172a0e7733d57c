#pragma once
#include <cstdint>

// Memory of one JPEG 2000 decode. The budget bounds every buffer a decode holds at once
// (the caller's, the driver's outputs and the engine's own), so that a code stream of a
// few bytes that declares a huge image is refused before anything is allocated for it.
namespace j2k {

/// The most bytes one decode may hold at once, over every buffer. The DICOM reader
/// holds the decode of a whole image to the same figure.
constexpr uint64_t kDecodeBudget = 0x7fffffffULL;

/// What the engine holds per sample of the image it decodes: the tile's 32-bit samples
/// and the image they are moved or copied into.
constexpr uint64_t kEngineBytesPerSample = 8;

/// Bytes of the driver's memory outputs: `outputs` buffers of 4 bytes a pixel.
constexpr uint64_t driverOutputBytes(uint64_t outputs, uint64_t pixels) {
  return outputs * (4 * pixels + 1);
}

/// Bytes one call of the decode driver holds beyond the caller's buffer, for a code
/// stream of `streamBytes` bytes whose `samples` samples (over every component decoded)
/// go to `outputs` outputs of `pixels` pixels.
constexpr uint64_t decodeWorkBytes(uint64_t samples, uint64_t outputs, uint64_t pixels,
                                   uint64_t streamBytes) {
  return samples * kEngineBytesPerSample + driverOutputBytes(outputs, pixels) + streamBytes;
}

}  // namespace j2k
