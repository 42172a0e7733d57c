#pragma once
// Bounds on what the DICOM layer writes to the log hook: repeated lines of one kind held
// back, and the library's own messages (warnings and above only) passed on escaped.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dcmSDK {

/// Holds back repeated log lines. Of each key (a kind of line and the address it is
/// about) at most `perWindow` lines pass in one window, which starts with the first line
/// that passes; the others are counted, and the next line of the key that is written
/// ends in " (N more like it held back)". Thread-safe.
class dcmLogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  dcmLogThrottle(std::chrono::milliseconds window, int perWindow, size_t maxKeys = 512);

  /// The text to log for `line` at `now`: the line, with the count held back before it,
  /// or empty when this one is held back.
  std::string pass(const std::string& key, const std::string& line, Clock::time_point now);
  /// For every key whose window is over with lines held back: its last line held back,
  /// with the count of the others, to be logged now (it opens the key's next window).
  std::vector<std::string> due(Clock::time_point now);

 private:
  struct Key {
    Clock::time_point windowStart;
    int passed = 0;                   // lines written in the window
    unsigned long long held = 0;      // lines held back since the last one written
    std::string lastHeld;
  };
  static std::string withCount(const std::string& line, unsigned long long held);

  const Clock::duration window_;
  const int perWindow_;
  const size_t maxKeys_;
  std::mutex mutex_;
  std::map<std::string, Key> keys_;  // guarded by mutex_
};

/// printf-style like log(), for lines a peer can repeat at will (refused or cut
/// associations): at most one a second per `key` reaches the log hook, with the count of
/// those held back (dcmLogThrottle).
void logLimited(const std::string& key, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/// Writes what logLimited() and the library's messages held back, where their second is
/// over. The storage server calls it as it polls; any thread may.
void flushLimitedLogs();

/// Sends the DICOM library's own log messages to the log hook instead of the console:
/// warnings and above only ("W: logger: text"), control bytes written as \xNN, at most
/// 1,020 characters, and at most 10 a second per logger (dcmLogThrottle). Called when the
/// log hook is installed; later calls change nothing.
void routeLibraryLog();

/// `text` with control characters (below 0x20, 0x7f, and U+0080 to U+009F) and bytes that
/// are no well-formed UTF-8 written as \xNN, so that a peer's text cannot start a line of
/// its own or steer a terminal; other characters stay.
std::string escapeControls(const std::string& text);

}  // namespace dcmSDK
