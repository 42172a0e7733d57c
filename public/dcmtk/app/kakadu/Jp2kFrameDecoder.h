#pragma once
#include <cstddef>

// One frame of encapsulated JPEG 2000 pixel data (transfer syntaxes .90 and .91) into
// the DICOM reader's frame buffer. Safe to call from several threads at once.

/// Pixel kinds of the DICOM reader.
enum Jp2kPixelKind {
  kJp2kGrey8 = 0,   ///< one byte per pixel
  kJp2kGrey16 = 1,  ///< one 16-bit value per pixel, machine byte order
  kJp2kRgb8 = 2,    ///< three bytes per pixel, R, G, B
};

/// Finds the start of the code stream (the bytes 0xFF 0x4F 0xFF 0x51) in `data`, decodes
/// from there to the end, and stores exactly one frame of `columns` x `rows` pixels of
/// `kind` at `out`. 16-bit values come in machine order, signed ones sign-extended from
/// their precision; an 8-bit or narrower code stream for kind 1 is widened to 16 bits.
/// Colour components of 9 to 16 bits (all three of one precision P) are scaled to 8 bits,
/// v x 255 / (2^P - 1) rounded, their P bits taken as unsigned.
/// @param data [in] the frame's fragments joined (`length` bytes).
/// @param out [out] at least the frame size (`capacity` bytes); on failure its content is
///   undefined up to the frame size.
/// @return the frame size in bytes (N, 2N or 3N for N = columns x rows), or -1 when
///   there is no code stream, its image size is not columns x rows, its precision does
///   not fit the kind (above 8 bits for kind 0, above 16 for the others), or it does not
///   decode into exactly one frame.
int jp2kDecodeFrame(const unsigned char* data, size_t length, int kind, int columns, int rows,
                    unsigned char* out, size_t capacity);
