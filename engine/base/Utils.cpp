/*
 * Rounds integers up to powers of two, parses decimal text and reads the wall clock.
 */
#include "engine/base/Utils.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

namespace ge {

int geNextPOT(int x) {
  // Subtracting first keeps exact powers: 8 becomes 7 and returns to 8. For 5, the shifts spread 4
  // to 7, and adding 1 gives 8.
  x = x - 1;
  x = x | (x >> 1);
  x = x | (x >> 2);
  x = x | (x >> 4);
  x = x | (x >> 8);
  x = x | (x >> 16);
  return x + 1;
}

namespace utils {

double atof(const char* str) {
  if (str == nullptr) return 0.0;
  char buf[256];
  strncpy(buf, str, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  // Long decimal expansions (version texts, layout files) are cut to 7 decimals.
  const char* dot = strchr(buf, '.');
  // Keeps the point and seven digits: "1.23456789" becomes "1.2345678".
  if (dot != nullptr && dot - buf + 8 < static_cast<long>(sizeof buf))
    buf[dot - buf + 8] = '\0';
  return ::atof(buf);
}

long long getTimeInMilliseconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

double gettime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace utils
}  // namespace ge
