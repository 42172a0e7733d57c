#pragma once

// Decoding of one JPEG 2000 code stream (Part 1, no JP2 wrapper) held in memory into a
// caller's buffer. Every call keeps its state to itself, so calls may overlap on
// several threads; only their messages (standard output and error) may interleave.

/// Decodes a grey code stream: the first component's samples in raster order as
/// big-endian words of (P + 7) / 8 bytes for precision P (unsigned 0..2^P-1, signed
/// as two's complement).
/// @param stream [in] the code stream (from its SOC marker), `length` bytes.
/// @param out [out] receives at most `capacity` bytes; untouched on failure.
/// @param columns, rows [in] the image size the caller expects (sizes the work buffers).
/// @return bytes written to `out` (at most the capacity); 0 for a stream with more
///   than one component; -1 on failure.
int jp2kDecodeToMemory(const unsigned char* stream, int length, unsigned char* out,
                       int capacity, int columns, int rows);

/// Decodes a three-component code stream into interleaved 8-bit R, G, B bytes (the
/// first byte of each component's sample word). At most capacity / 3 whole pixels are
/// written. @return 3 x pixels written, or -1 on failure (also for fewer than three
/// components).
int jp2kDecodeToMemoryRGB(const unsigned char* stream, int length, unsigned char* out,
                          int capacity, int columns, int rows);

/// Decodes a three-component code stream into interleaved R, G, B sample words, each of
/// (P + 7) / 8 bytes, most significant byte first (for components of more than 8 bits,
/// which jp2kDecodeToMemoryRGB would cut to their high bytes). At most capacity / (3 x
/// word) whole pixels are written. @return bytes written, or -1 on failure (also for
/// fewer than three components, or components stored in words of different sizes).
int jp2kDecodeToMemoryRGBWords(const unsigned char* stream, int length, unsigned char* out,
                               int capacity, int columns, int rows);

/// The driver behind them: steered by a command-line style vector of `argc` strings in
/// 256-byte slots, the first a program name. Understands "-i", "-o" (one output per
/// comma-separated name), "-rate", "-skip_components", "-raw_components", "-reduce",
/// "-rotate", "-precise", "-cpu", "-mem", "-quiet", "-record", "-fussy", "-resilient",
/// "-resilient_sop", "-region", "-s", "-u" and "-usage".
/// "-u" and "-usage" print their usage texts and the call goes on.
/// Before anything is allocated, the buffers of the decode (the engine's, the outputs,
/// the code stream and as much of the caller's `capacity` as the result can fill) are
/// counted against j2k::kDecodeBudget.
/// @return as above: 3 x pixels for three components and three outputs, the bytes of
///   the first output for one component, 0 for any other component count, -1 on
///   failure (missing or bad option, JP2 input name, unreadable stream, unrecognised
///   arguments, a decode beyond the budget, decoding error, an exception); nothing is
///   written to `out` on failure.
int jp2kDecodeWithArgs(int argc, char (*argv)[256], const unsigned char* stream, int length,
                       unsigned char* out, int capacity, int columns, int rows);

/// Tests: `fault` (null: none) runs in every decode once the buffers are counted, where
/// the decode's allocations begin; a fault that throws stands for an allocation that
/// fails. Not thread-safe: set it before decoding.
void TEST_setJp2kDecodeFault(void (*fault)());
