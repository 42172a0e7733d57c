/*
 * Provides text, UID, directory and sleep helpers that share no changing state. The trimming
 * functions edit the string in place and return it, so calls can be nested. Both toFileNameText
 * forms send each byte through fileNameChar, and createDirectories calls itself for the parent
 * before it makes the last folder.
 */
#include "public/dcmtk/app/dcmHelpers.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstring>

namespace dcmSDK {
namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Strings for the bytes 0xC0 to 0xFF: Latin-1 letters folded to ASCII.
const char* const kLatin1Fold[64] = {
    "A", "A", "A", "A", "Ae", "A", "A", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O",  "O", "Oe", "_", "O", "U", "U", "U", "Ue", "Y", "_", "ss",
    "a", "a", "a", "a", "ae", "a", "a", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o",  "o", "oe", "_", "o", "u", "u", "u", "ue", "y", "_", "y",
};

// Returns one or two characters, held either in single, which the next call may overwrite, or in
// the fixed table: 0xC4 has index 4 and gives "Ae". Punctuation and the bytes 0x80 to 0xBF give
// "_".
const char* fileNameChar(unsigned char c, char* single) {
  if (std::isalnum(c) && c < 0x80) {
    single[0] = static_cast<char>(c);
    single[1] = '\0';
    return single;
  }
  if (c >= 0xC0) return kLatin1Fold[c - 0xC0];
  return "_";
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string& trimLeft(std::string& s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  s.erase(0, i);
  return s;
}

std::string& trimRight(std::string& s) {
  size_t n = s.size();
  while (n > 0 && isSpace(s[n - 1])) --n;
  s.erase(n);
  return s;
}

std::string& trim(std::string& s) { return trimLeft(trimRight(s)); }

void split(std::string text, const std::string& delimiter, std::vector<std::string>& out) {
  // An empty delimiter would match at each position without advancing, and the loop would not end.
  if (delimiter.empty()) return;
  text += delimiter;
  size_t i = 0;
  while (i < text.size()) {
    const size_t p = text.find(delimiter, i);
    out.push_back(text.substr(i, p - i));
    i = p + delimiter.size();
  }
}

void toFileNameText(const char* text, char* out) {
  char single[2];
  char* o = out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    for (const char* t = fileNameChar(*p, single); *t; ++t) *o++ = *t;
  }
  *o = '\0';
}

std::string toFileNameText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char single[2];
  for (unsigned char c : text) {
    // Stops at an embedded NUL, as the pointer form does, so both give the same name.
    if (c == 0) break;
    out += fileNameChar(c, single);
  }
  return out;
}

bool isValidUID(const std::string& uid) {
  if (uid.empty() || uid.size() > 64) return false;
  if (uid.front() == '.' || uid.back() == '.') return false;
  char previous = '\0';
  for (char c : uid) {
    if (c == '.' && previous == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    previous = c;
  }
  return true;
}

bool createDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  const size_t slash = path.find_last_of('/');
  // For "/a/b" the parent "/a" is made first; there the slash is at 0, which ends the recursion
  // because the root already exists.
  if (slash != std::string::npos && slash > 0) {
    if (!createDirectories(path.substr(0, slash))) return false;
  }
  // Patient folders hold patient data: only the owner may read or plant files.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  return errno == EEXIST && isDirectory(path);  // another thread may have made it
}

void sleepFor(long seconds, long nanoseconds) {
  struct timespec req = {seconds, nanoseconds};
  struct timespec rem = {0, 0};
  while (nanosleep(&req, &rem) != 0) {
    // After a signal nanosleep leaves the unslept time in rem, and the loop sleeps that; any other
    // error gives up at once.
    if (errno != EINTR) return;
    req = rem;
  }
}

void sleepMs(long milliseconds) {
  // 1500 becomes 1 s and 500,000,000 ns, which keeps the nanoseconds below one full second.
  sleepFor(milliseconds / 1000, (milliseconds % 1000) * 1000000L);
}

}  // namespace dcmSDK
