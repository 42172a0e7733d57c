#pragma once

namespace ge {

/// The engine's log: accepts a printf-style format and discards it.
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
