/*
 * Writes log lines to a size-capped file and repeats those that read as warnings on standard
 * error. start() opens the file and installs sink(), through which the engine's lines reach
 * write(); there a line is stripped of its line ends, escaped, stamped and appended, after a
 * rotation if the file would grow too big. The descriptor, path and sizes are shared by the
 * calling threads and change only under s_mutex.
 */
#include "application/startup/programLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "application/shell/dataFolder.h"
#include "engine/base/LogSink.h"

namespace programLog {

namespace {

std::mutex s_mutex;
// Guarded by s_mutex.
int s_fd = -1;
std::string s_path;
long s_size = 0;
long s_maxBytes = kMaxBytes;

// Writes all of it; false on an error.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take part of the data, so the loop goes on from where it stopped. An interrupted
    // call is repeated; a result of 0 counts as an error, or the loop might never end.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A peer's text must not start lines of its own nor move the terminal: control bytes are
// written as \xNN, the rest (UTF-8 included) as it is.
std::string escaped(const char* line) {
  std::string out;
  for (const char* p = line; *p != '\0' && out.size() <= kMaxLine; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char hex[5];
      // An escape byte becomes the four characters \x1b.
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The loop above stops just past the limit. A line of 3000 plain letters stops at 2049 bytes and
  // is cut to 2045 plus the three dots, which makes 2048.
  if (out.size() > kMaxLine) {
    out.resize(kMaxLine - 3);
    out += "...";
  }
  return out;
}

// The old file becomes "NAME.1" once the next line would pass the cap; a file that cannot be
// renamed is cut to nothing.
void rotateIfFull(size_t next) {
  // With a cap of 2097152 bytes and 2097100 in the file, an entry of 60 bytes rotates it and one
  // of 52 still fits.
  if (s_size + static_cast<long>(next) <= s_maxBytes) return;
  int fd = -1;
  if (std::rename(s_path.c_str(), (s_path + ".1").c_str()) == 0)
    fd = ::open(s_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // The new file is opened before the old descriptor is closed, so when renaming or opening fails
  // s_fd is still valid and is emptied instead.
  if (fd >= 0) {
    ::close(s_fd);
    s_fd = fd;
  } else if (::ftruncate(s_fd, 0) != 0) {
    // The size stays as it was, so the next line tries again.
    return;
  }
  s_size = 0;
}

void sink(const char* line) { write(line); }

// A word counts only when no letter touches it: "cut" inside "execute" is no warning.
bool wordAt(const std::string& text, size_t at, size_t length) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  return (at == 0 || !letter(text[at - 1])) &&
         (at + length == text.size() || !letter(text[at + length]));
}

}  // namespace

bool isWarning(const char* line) {
  if (line == nullptr) return false;
  std::string text(line);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kWords[] = {"cannot", "refused",   "cut",        "error",   "failed",
                                       "failure", "faild",    "replacing",  "not served",
                                       "too slow"};
  for (const char* word : kWords) {
    const size_t length = std::strlen(word);
    // The search goes on after a rejected hit, since the word may stand alone further on, as in
    // "execute: cut".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      if (wordAt(text, at, length)) return true;
  }
  return false;
}

void write(const char* line) {
  if (line == nullptr) return;
  // The engine's lines may end in a line break of their own.
  std::string raw(line);
  while (!raw.empty() && raw.back() == '\n') raw.pop_back();
  const std::string text = escaped(raw.c_str());
  // Judged before escaping, which can put a letter in front of a word: an escape byte followed by
  // "error" would read "\x1berror" and be missed.
  const bool warning = isWarning(raw.c_str());
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_fd >= 0) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S: ", &tm);
    const std::string entry = stamp + text + "\n";
    rotateIfFull(entry.size());
    if (writeAll(s_fd, entry.data(), entry.size())) s_size += static_cast<long>(entry.size());
  }
  if (warning) {
    const std::string entry = "zerbanix: " + text + "\n";
    writeAll(STDERR_FILENO, entry.data(), entry.size());
  }
}

bool start(const std::string& path, long maxBytes) {
  bool opened = false;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_fd >= 0) ::close(s_fd);
    s_fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    s_path = path;
    s_maxBytes = maxBytes;
    struct stat st{};
    // Counting starts from what earlier runs left in the file, so the cap holds across restarts.
    s_size = s_fd >= 0 && ::fstat(s_fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    opened = s_fd >= 0;
  }
  // Set after the lock is released: write() takes the same mutex, which is not recursive.
  ge::setLogSink(&sink);
  return opened;
}

bool startInDataFolder() {
  const std::string folder = dataFolder::root();
  if (folder.empty() || !dataFolder::prepare()) {
    // An empty path opens no file but still installs the sink, so warnings reach standard error.
    start(std::string());
    std::fprintf(stderr, "zerbanix: no data folder: the log goes to standard error only\n");
    return false;
  }
  const std::string path = folder + kFileName;
  if (start(path)) return true;
  const int error = errno;
  std::fprintf(stderr, "zerbanix: cannot open the log %s: %s\n", path.c_str(), std::strerror(error));
  return false;
}

void stop() {
  // The sink goes first; a line still on its way finds s_fd at -1 and skips the file.
  ge::setLogSink(nullptr);
  std::lock_guard<std::mutex> lock(s_mutex);
  if (s_fd >= 0) ::close(s_fd);
  s_fd = -1;
  s_path.clear();
}

}  // namespace programLog
