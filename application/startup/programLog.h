#pragma once
#include <cstddef>
#include <string>

/// The program's log: every line of the engine's log goes to a file, stamped with the local
/// time, and the warnings and errors among them to standard error as well. Lines come from
/// any thread; each is written whole.
namespace programLog {

/// The file's name in the data folder.
constexpr const char* kFileName = "zerbanix.log";
/// Bytes of a line kept, its stamp and line end not counted; a longer one ends in "...".
constexpr size_t kMaxLine = 2048;
/// Bytes of the file before it starts afresh; the old one becomes "NAME.1", replacing an
/// older one, so the log never holds much more than twice this.
constexpr long kMaxBytes = 2L << 20;

/// Appends to the file at `path` (made owner-only) and takes the engine's log. False when
/// the file cannot be opened: warnings and errors then go to standard error only.
bool start(const std::string& path, long maxBytes = kMaxBytes);
/// start() with the file in the data folder, which it makes when it is missing.
bool startInDataFolder();
/// Gives the engine's log back (discarding) and closes the file.
void stop();
/// Writes one line as the engine's log would.
void write(const char* line);
/// Whether the line reads as a warning or an error: it has one of the words "cannot",
/// "refused", "cut", "error", "failed", "failure", "faild", "replacing", "not served" or
/// "too slow" (any case).
bool isWarning(const char* line);

}  // namespace programLog
