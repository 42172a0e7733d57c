#pragma once
#include <string>

// Message streams of the JPEG 2000 drivers: notes and warnings go to the standard
// output, errors to the standard error stream, each wrapped to lines of at most 79
// characters. Safe to call from several threads; lines of overlapping calls never mix.
namespace j2k {

constexpr int kMessageLineWidth = 79;

/// Wraps text at blanks into lines of at most `width` characters, each ended by '\n'.
std::string wrapMessage(const std::string& text, int width = kMessageLineWidth);

void note(const std::string& text);     ///< standard output
void warning(const std::string& text);  ///< standard output
void error(const std::string& text);    ///< standard error
/// Writes text as it stands (no wrapping) to the standard output.
void print(const std::string& text);

}  // namespace j2k
