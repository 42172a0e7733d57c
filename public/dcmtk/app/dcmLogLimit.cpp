/*
 * Limits and escapes log lines on their way to the log hook. Two separate throttles, one for
 * logLimited() and one for the DICOM library's messages, count per key what they hold back. Text
 * is escaped before it enters a throttle, so a held line is ready to be written later. Held lines
 * come out through due(), which both flushLimitedLogs() and the library's appender call, while
 * pass() reports only how many there were.
 */
#include "public/dcmtk/app/dcmLogLimit.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/appender.h"
#include "dcmtk/oflog/logger.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/oflog/spi/logevent.h"
#include "public/dcmtk/app/dcmHooks.h"

namespace dcmSDK {

// A limit below 1 becomes 1, since with 0 pass() would hold back every line.
dcmLogThrottle::dcmLogThrottle(std::chrono::milliseconds window, int perWindow, size_t maxKeys)
    : window_(window), perWindow_(perWindow < 1 ? 1 : perWindow), maxKeys_(maxKeys) {}

std::string dcmLogThrottle::withCount(const std::string& line, unsigned long long held) {
  if (held == 0) return line;
  return line + " (" + std::to_string(held) + " more like it held back)";
}

std::string dcmLogThrottle::pass(const std::string& key, const std::string& line,
                                 Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    if (keys_.size() >= maxKeys_) {
      // Keys with nothing held back and their window over are forgotten first; past that,
      // new keys share one.
      for (auto k = keys_.begin(); k != keys_.end();)
        k = k->second.held == 0 && now - k->second.windowStart >= window_ ? keys_.erase(k)
                                                                           : std::next(k);
    }
    // The shared key is the empty string and may come on top of a full map, so the map holds at
    // most maxKeys_ + 1 entries.
    const std::string use = keys_.size() >= maxKeys_ ? std::string() : key;
    it = keys_.find(use);
    if (it == keys_.end()) it = keys_.emplace(use, Key{now, 0, 0, std::string()}).first;
  }
  Key& k = it->second;
  // With a window of 1 s and a limit of 1, a line at 0.0 s passes, lines at 0.3 s and 0.6 s are
  // held, and one at 1.2 s passes with "2 more" and opens a window up to 2.2 s, unless due() wrote
  // the held ones before.
  if (now - k.windowStart >= window_) {
    k.windowStart = now;
    k.passed = 0;
  }
  if (k.passed >= perWindow_) {
    ++k.held;
    k.lastHeld = line;
    return std::string();
  }
  ++k.passed;
  const std::string out = withCount(line, k.held);
  k.held = 0;
  k.lastHeld.clear();
  return out;
}

std::vector<std::string> dcmLogThrottle::due(Clock::time_point now) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& kv : keys_) {
    Key& k = kv.second;
    if (k.held == 0 || now - k.windowStart < window_) continue;
    // One held line is written itself, so the count is one less: of 3 held, the last appears with
    // "2 more".
    out.push_back(withCount(k.lastHeld, k.held - 1));
    k.windowStart = now;
    // The line written here uses up one place in the new window.
    k.passed = 1;
    k.held = 0;
    k.lastHeld.clear();
  }
  return out;
}

namespace {

// Bytes of the well-formed UTF-8 character at `p` (no overlong forms, no surrogates),
// 0 when there is none.
size_t utf8Length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3f);
  }
  // The sequence 0xe0 0x80 0x80, for example, gives cp 0, which is below 0x800 and so refused as
  // overlong.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
    return 0;
  // C1 controls steer terminals as ESC does.
  if (cp >= 0x80 && cp <= 0x9f) return 0;
  return n;
}

void putHex(std::string& out, unsigned char c) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

}  // namespace

std::string escapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f)
        putHex(out, c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t n = utf8Length(p + i, text.size() - i);
    // Only this one byte is escaped and the scan resumes at the next, so a good character right
    // after a broken one is kept.
    if (n == 0) {
      putHex(out, c);
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

namespace {

dcmLogThrottle& peerLines() {
  static dcmLogThrottle t(std::chrono::seconds(1), 1);
  return t;
}

dcmLogThrottle& libraryLines() {
  static dcmLogThrottle t(std::chrono::seconds(1), 10);
  return t;
}

void logAll(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) log("%s", l.c_str());
}

// The library's messages of warning level and above, as lines of the log hook.
class HookAppender : public dcmtk::log4cplus::Appender {
 public:
  HookAppender() { setThreshold(dcmtk::log4cplus::WARN_LOG_LEVEL); }
  // log4cplus needs this call in the destructor of the derived class, because close() is virtual
  // and can no longer be reached from the base destructor.
  ~HookAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
    const int level = event.getLogLevel();
    const char* mark = level >= dcmtk::log4cplus::FATAL_LOG_LEVEL   ? "F"
                       : level >= dcmtk::log4cplus::ERROR_LOG_LEVEL ? "E"
                                                                    : "W";
    const std::string name = event.getLoggerName().c_str();
    const std::string line = std::string(mark) + ": " + name + ": " +
                             escapeControls(event.getMessage().c_str());
    const auto now = dcmLogThrottle::Clock::now();
    // Held lines that are due go out first, so they appear before the newer message.
    logAll(libraryLines().due(now));
    // The logger's name is the key, so a noisy logger does not use up the allowance of the others.
    const std::string out = libraryLines().pass(name, line, now);
    if (!out.empty()) log("%s", out.c_str());
  }
};

}  // namespace

void logLimited(const std::string& key, const char* fmt, ...) {
  if (logCallback() == nullptr) return;
  // Longer text is cut to 1,020 bytes before escaping, so the escaped line can be longer, and a
  // character cut in half shows as \xNN.
  char buf[1021];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  const std::string out = peerLines().pass(key, escapeControls(buf), dcmLogThrottle::Clock::now());
  if (!out.empty()) log("%s", out.c_str());
}

void flushLimitedLogs() {
  const auto now = dcmLogThrottle::Clock::now();
  logAll(peerLines().due(now));
  logAll(libraryLines().due(now));
}

void routeLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    OFLog::getLogger("dcmtk");  // the library's own set-up first, so that it stays replaced
    dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new HookAppender()));
  });
}

}  // namespace dcmSDK
