#pragma once
#include <openjpeg.h>

// OpenJPEG glue shared by the decoding and encoding halves of the kit.
namespace j2k {

/// Routes the codec's error and warning messages into our message streams.
void installMessageHandlers(opj_codec_t* codec);

inline long ceilDiv(long a, long b) { return (a + b - 1) / b; }
inline long ceilDivPow2(long a, int p) { return (a + (1L << p) - 1) >> p; }

}  // namespace j2k
