/*
 * Formats a printf-style line on the stack and hands it to one of two sinks held in atomic
 * pointers, the test sink taking precedence over the program's.
 */
#include "engine/base/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/base/LogSink.h"

namespace ge {

namespace {
std::atomic<void (*)(const char*)> s_programSink{nullptr};
std::atomic<void (*)(const char*)> s_testSink{nullptr};
}  // namespace

void setLogSink(void (*sink)(const char* line)) { s_programSink = sink; }

void TEST_setLogSink(void (*sink)(const char* line)) { s_testSink = sink; }

void log(const char* format, ...) {
  void (*sink)(const char*) = s_testSink.load();
  if (sink == nullptr) sink = s_programSink.load();
  if (sink == nullptr || format == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Output beyond 1023 bytes is cut to leave room for the NUL, which can split a UTF-8 character.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(line);
}

void logToStdout(const char* text) {
  std::fputs(text ? text : "", stdout);
  std::fputc('\n', stdout);
}

const char* engineVersion() { return "ge-x 1.0"; }

}  // namespace ge
