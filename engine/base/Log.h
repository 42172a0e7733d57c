#pragma once

namespace ge {

/// The engine's log: a printf-style line (at most 1023 bytes) to the program's log sink
/// (LogSink.h), discarded when none is set.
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
