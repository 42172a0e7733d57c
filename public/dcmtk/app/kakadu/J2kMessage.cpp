/*
 * Wraps message text into lines and writes it to standard output or standard error. Every writer
 * goes through emit(), whose single lock covers both streams, so each text comes out whole.
 */
#include "public/dcmtk/app/kakadu/J2kMessage.h"

#include <cstdio>
#include <mutex>

namespace j2k {
namespace {

// A function-local static is built on first use, so messages work even during static
// initialisation elsewhere.
std::mutex& streamMutex() {
  static std::mutex m;
  return m;
}

void emit(FILE* stream, const std::string& text) {
  std::lock_guard<std::mutex> lock(streamMutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

// Needs a width of at least 1, because the cutting loop removes width characters per turn.
std::string wrapMessage(const std::string& text, int width) {
  std::string out;
  std::string line;
  size_t pendingBlanks = 0;
  auto flushLine = [&]() {
    out += line;
    out += '\n';
    line.clear();
    pendingBlanks = 0;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      flushLine();
      ++i;
      continue;
    }
    if (text[i] == ' ') {
      ++pendingBlanks;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    std::string word = text.substr(i, end - i);
    i = end;
    // Blanks count only between words: at width 10, "hello big" takes 9, and adding "world" would
    // make 15, so it starts a new line.
    if (!line.empty() && line.size() + pendingBlanks + word.size() > static_cast<size_t>(width))
      flushLine();
    // A word longer than a line is cut into pieces of the line width.
    while (word.size() > static_cast<size_t>(width)) {
      if (!line.empty()) flushLine();
      // At width 4, "abcdefghij" yields "abcd" and "efgh"; "ij" stays open for the next word.
      line = word.substr(0, width);
      flushLine();
      word.erase(0, width);
    }
    if (!line.empty()) line.append(pendingBlanks, ' ');
    pendingBlanks = 0;
    line += word;
  }
  if (!line.empty()) flushLine();
  return out;
}

void note(const std::string& text) { emit(stdout, wrapMessage(text)); }
void warning(const std::string& text) { emit(stdout, wrapMessage("Warning: " + text)); }
void error(const std::string& text) { emit(stderr, wrapMessage("Error: " + text)); }
void print(const std::string& text) { emit(stdout, text); }

}  // namespace j2k
