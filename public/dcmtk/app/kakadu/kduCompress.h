#pragma once
#include <string>
#include <vector>

// Encoding of one image frame held in memory into a JPEG 2000 code stream (Part 1, no
// JP2 wrapper) in a caller's buffer. Every call keeps its state to itself, so calls may
// overlap on several threads; only their messages may interleave. A code stream that
// does not fit in the output capacity fails the call: nothing is cut silently.

/// Codes a grey frame of big-endian words of (P + 7) / 8 bytes.
/// @param samples [in] rows x columns words, `length` bytes.
/// @param out [out] receives the code stream, at most `capacity` bytes.
/// @param stepFactor [in] quantisation step in sample units (irreversible coding).
/// @param precision [in] bits per sample P (only the low P bits of each word count).
/// @param reversible [in] true: lossless 5/3 coding; stepFactor is not used.
/// @param isSigned [in] samples are two's complement (Pixel Representation 1).
/// @return code-stream bytes in `out`; 0 when nothing was produced.
int jp2kEncodeGrayToMemory(const unsigned char* samples, int length, unsigned char* out,
                           int capacity, int columns, int rows, float stepFactor, int precision,
                           bool reversible, bool isSigned);

/// Codes an 8-bit RGB frame given as three planes (all red, all green, all blue) of
/// columns x rows bytes each. Returns as above.
int jp2kEncodeRGBToMemory(const unsigned char* planes, int length, unsigned char* out,
                          int capacity, int columns, int rows, float stepFactor, bool reversible);

/// The driver behind both: steered by `argc` strings in 256-byte slots, the first a
/// program name. With `planes` false every input gets the whole sample area; with it
/// true input i gets columns x rows bytes from offset columns x rows x i.
/// Understands "-i", "-o", "-full", "-precise", "-rotate", "-cpu", "-no_weights",
/// "-no_palette", "-mem", "-quiet", "-record", "-rate", "-slope", "-roi", "-s", "-u",
/// "-usage" and coding-parameter attributes such as "Sdims={rows,columns}".
/// @return code-stream bytes in `out`; 0 on failure (messages written).
int jp2kEncodeWithArgs(const unsigned char* samples, int length, unsigned char* out, int capacity,
                       int columns, int rows, bool planes, int argc, char (*argv)[256]);

/// The argument vector of jp2kEncodeGrayToMemory (program name first).
std::vector<std::string> jp2kGrayEncodeArguments(int columns, int rows, float stepFactor,
                                                 int precision, bool reversible, bool isSigned);
/// The argument vector of jp2kEncodeRGBToMemory (program name first).
std::vector<std::string> jp2kRGBEncodeArguments(int columns, int rows, float stepFactor,
                                                bool reversible);
