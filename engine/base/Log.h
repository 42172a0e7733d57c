#pragma once

#include <cstddef>

namespace ge {

/// Bytes of one line of the engine's log; a longer line is cut and ends in "...".
constexpr size_t kMaxLogLine = 4096;

/// The engine's log: a printf-style line (at most kMaxLogLine bytes) to the program's log
/// sink (LogSink.h), discarded when none is set.
void log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/// Writes text and a line break to standard output.
void logToStdout(const char* text);

/// The engine's fixed name and version.
const char* engineVersion();

}  // namespace ge
