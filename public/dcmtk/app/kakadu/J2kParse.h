#pragma once
#include <string>
#include <vector>

// Strict parsers for option and attribute values: the whole text must be used.
namespace j2k {

std::vector<std::string> splitList(const std::string& text, char separator);
bool parseReal(const std::string& text, double* value);
bool parseInt(const std::string& text, int* value);
/// "{<top>,<left>},{<height>,<width>}" with four non-negative reals.
bool parseRectangle(const std::string& text, double* top, double* left, double* height,
                    double* width);

}  // namespace j2k
