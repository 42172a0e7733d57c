/*
 * Turns option text into lists and numbers, reporting failure by return value and writing the
 * outputs only on success. The number parsers let the C library convert and then check that it
 * stopped exactly at the end of the text.
 */
#include "public/dcmtk/app/kakadu/J2kParse.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace j2k {

// Empty pieces are kept, so "a,,b" gives three entries and an empty text gives one empty entry.
// Callers that forbid empty fields must test for them.
std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool parseReal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject good input.
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

bool parseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, 3000000000 converts without a range error, so the int limits need
  // their own test. Base 10 makes "0x10" fail at the 'x'.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool parseRectangle(const std::string& text, double* top, double* left, double* height,
                    double* width) {
  double v[4];
  int used = 0;
  // %n is not counted in the result and is reached only if the last brace matched. With that brace
  // missing, four numbers are still converted but used stays 0, and the length test below fails.
  if (std::sscanf(text.c_str(), "{%lf,%lf},{%lf,%lf}%n", &v[0], &v[1], &v[2], &v[3], &used) != 4)
    return false;
  if (static_cast<size_t>(used) != text.size()) return false;
  for (double x : v)
    if (!(x >= 0.0)) return false;
  *top = v[0];
  *left = v[1];
  *height = v[2];
  *width = v[3];
  return true;
}

}  // namespace j2k
