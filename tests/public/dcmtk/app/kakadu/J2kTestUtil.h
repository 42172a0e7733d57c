#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Helpers of the JPEG 2000 tests: synthetic frames, raw big-endian words, and
// OpenJPEG's own command-line tools as the reference.
namespace j2ktest {

/// columns x rows samples of precision P: a smooth ramp with seeded noise, covering
/// the full range (two's complement range when isSigned).
std::vector<int32_t> makeImage(int columns, int rows, int precision, bool isSigned, uint32_t seed);
/// Samples as big-endian words of (P + 7) / 8 bytes (two's complement when negative).
std::vector<uint8_t> toWords(const std::vector<int32_t>& samples, int precision);
/// Decodes big-endian words back into values.
std::vector<int32_t> fromWords(const std::vector<uint8_t>& bytes, int precision, bool isSigned);

/// Runs opj_decompress on the code stream and returns the sample values of its ".raw"
/// output (one plane per component, in component order). The tool writes words of one
/// or two bytes, least significant first, signed values cut to P bits; they are turned
/// back into values with the precision and signedness of the code stream's first
/// component. False when the tool fails.
bool opjDecompress(const std::vector<uint8_t>& codestream, std::vector<int32_t>* values,
                   const std::vector<std::string>& extraArgs = {});

/// Precision and signedness of component 0 from the SIZ marker.
bool sizPrecision(const std::vector<uint8_t>& codestream, int* precision, bool* isSigned);

/// The JPEG 2000 code stream of a single-frame DICOM file: its fragments joined, from
/// the first SOC/SIZ marker pair on. Also reads rows, columns and samples per pixel.
bool codestreamOfDicomFile(const std::string& path, std::vector<uint8_t>* codestream,
                           int* columns, int* rows, int* samplesPerPixel);

/// The fragments after the offset table of a DICOM file's encapsulated pixel data.
bool fragmentsOfDicomFile(const std::string& path, std::vector<std::vector<uint8_t>>* fragments);

/// Encodes with the grey entry point, capacity twice the raw size; empty on failure.
std::vector<uint8_t> encodeGray(const std::vector<uint8_t>& words, int columns, int rows,
                                int precision, bool isSigned, bool reversible, float factor);

}  // namespace j2ktest
