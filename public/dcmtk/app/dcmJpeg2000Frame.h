#pragma once

// Decoding of one JPEG 2000 frame of encapsulated pixel data for dcmReader.
namespace dcmSDK {

/// Decodes one JPEG 2000 code stream (starting at its SOC marker) into `out`.
/// @param kind [in] pixel kind of the reader: 0 gives one byte per pixel, 1 one 16-bit
///   value per pixel in machine byte order, 2 interleaved 8-bit R, G, B.
/// @param out [out] receives at most `capacity` bytes.
/// @param columns, rows [in] the image size the caller expects.
/// @param reason [out] on failure, a static text saying why; untouched on success.
/// @return bytes written (> 0; a whole frame is N, 2N or 3N bytes for N pixels by kind),
///   or -1 on failure.
int decodeJpeg2000Frame(int kind, const unsigned char* stream, int length, unsigned char* out,
                        int capacity, int columns, int rows, const char** reason);

/// Signature of a frame decoder as above.
using Jpeg2000FrameDecoder = int (*)(int kind, const unsigned char* stream, int length,
                                     unsigned char* out, int capacity, int columns, int rows,
                                     const char** reason);

/// Replaces the decoder for tests (null restores the built-in one). Not thread-safe:
/// set it before the readers run.
void TEST_setJpeg2000FrameDecoder(Jpeg2000FrameDecoder decoder);

}  // namespace dcmSDK
