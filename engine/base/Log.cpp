#include "engine/base/Log.h"

#include <cstdio>

namespace ge {

void log(const char* /*format*/, ...) {}

void logToStdout(const char* text) {
  std::fputs(text ? text : "", stdout);
  std::fputc('\n', stdout);
}

const char* engineVersion() { return "ge-x 1.0"; }

}  // namespace ge
