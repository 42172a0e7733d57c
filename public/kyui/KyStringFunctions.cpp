/*
 * Free helpers for formatting, trimming, splitting, validating and converting text, plus a matrix
 * builder and a node name search. The larger ones build on the smaller: intToString and
 * formatFloat go through format, and isValidIPv4 joins two partial checks. The trim functions and
 * replaceAll edit the caller's string in place and return it, so calls can be nested. The debug
 * sink is the one piece of changeable shared state, and it is atomic.
 */
#include "public/kyui/KyStringFunctions.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "engine/2d/Node.h"
#include "engine/base/__String.h"
#include "public/kyui/CityHash64.h"
#include "public/kyui/KyDebugLogSink.h"

namespace KyUI {

std::string format(const char* fmt, ...) {
  // Each call formats into its own storage, so worker threads may format at once.
  char small[512];
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs this copy.
  va_copy(again, args);
  const int n = vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  // n leaves out the terminator, so 511 characters still fit the small buffer and 512 take the
  // second pass.
  if (n < static_cast<int>(sizeof small)) {
    out.assign(small, n);
  } else {
    // Output longer than kFormatLimit is cut there. The extra byte is room for vsnprintf's
    // terminator and is dropped again afterwards.
    const int kept = n < kFormatLimit ? n : kFormatLimit;
    out.resize(static_cast<size_t>(kept) + 1);
    vsnprintf(&out[0], out.size(), fmt, again);
    out.resize(kept);
  }
  va_end(again);
  return out;
}

std::string intToString(int value) { return format("%i", value); }

namespace {
std::atomic<void (*)(const char*)> s_debugSink{nullptr};
}  // namespace

void TEST_setDebugLogSink(void (*sink)(const char* line)) { s_debugSink = sink; }

void logDebug(const char* fmt, ...) {
  // Loaded once into a local, so a sink reset by another thread cannot turn null between the test
  // and the call.
  void (*sink)(const char*) = s_debugSink.load();
  if (sink == nullptr || fmt == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  // Lines longer than 1023 characters are cut to fit.
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  sink(line);
}

std::string formatFloat(int decimals, float value) {
  // The format is itself formatted: 3 decimals give "%.3f".
  const std::string fmt = format("%%.%if", decimals);
  std::string text = format(fmt.c_str(), static_cast<double>(value));
  // Zeros are stripped only while a point remains: 2.5 with 3 decimals goes from "2.500" to "2.5",
  // and 3 ends as "3". With 0 decimals there is no point, so "100" keeps its zeros.
  while (!text.empty() && text.find('.') != std::string::npos) {
    const char last = text.back();
    if (last == '0') {
      text.pop_back();
    } else if (last == '.') {
      text.pop_back();
      break;
    } else {
      break;
    }
  }
  return text;
}

std::string& trimLeft(std::string& text) {
  // The cast below matters for bytes above 127: as a negative char they would be outside the range
  // isspace accepts.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  text.erase(0, i);
  return text;
}

std::string& trimRight(std::string& text) {
  size_t n = text.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  text.erase(n);
  return text;
}

std::string& trimString(std::string& text) { return trimLeft(trimRight(text)); }

// text is a copy, so appending to it leaves the caller's string alone. Empty pieces are kept:
// "a,,b" split at "," gives "a", "" and "b". An empty text or delimiter gives no pieces.
void splitString(std::string text, const std::string& delimiter, std::vector<std::string>& pieces) {
  pieces.clear();
  if (text.empty() || delimiter.empty()) return;
  text += delimiter;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t p = text.find(delimiter, pos);
    pieces.push_back(text.substr(pos, p - pos));
    pos = p + delimiter.size();
  }
}

std::string& replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop would not end.
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping the inserted text keeps it from being searched again, so replacing "a" with "aa"
    // ends.
    pos += to.size();
  }
  return text;
}

bool isDigitChar(int c) { return c >= '0' && c <= '9'; }

bool isNumberString(const std::string& text) {
  // An empty text passes, while a sign or a decimal point fails.
  for (char c : text)
    if (!isDigitChar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isIPv4Form(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  int dots = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.')
      ++dots;
    else if (!isDigitChar(static_cast<unsigned char>(*p)))
      return false;
  }
  return dots == 3;
}

bool hasValidOctets(const char* text) {
  if (text == nullptr) return true;
  long run = 0;
  bool inRun = false;
  for (const char* p = text;; ++p) {
    if (isDigitChar(static_cast<unsigned char>(*p))) {
      // Clamp so that long runs cannot overflow; anything above 255 fails anyway.
      run = run > 1000 ? run : run * 10 + (*p - '0');
      inRun = true;
      continue;
    }
    if (inRun && run >= 256) return false;
    run = 0;
    inRun = false;
    if (*p == '\0') return true;
  }
}

bool isValidIPv4(const std::string& text) {
  // isIPv4Form rejects an empty text, so back() is not reached without a character to read.
  return hasValidOctets(text.c_str()) && isIPv4Form(text.c_str()) && text.back() != '.';
}

bool isValidEmail(const std::string& text) {
  // Built once, on the first call. The host part is one label with one or two endings of 2 to 5
  // letters or digits, such as abc.co.uk.
  static const std::regex kEmail(
      "([0-9A-Za-z\\-_\\.]+)@([0-9A-Za-z]+\\.[a-z0-9A-Z]{2,5}(\\.[a-z0-9A-Z]{2,5})?)",
      std::regex::ECMAScript);
  return std::regex_match(text, kEmail);
}

bool isValidPassword(const std::string& text) {
  static const std::regex kPassword("[0-9A-Za-z\\-_\\.]+", std::regex::ECMAScript);
  // The whole text must match, so an empty one or one with a space fails.
  return std::regex_match(text, kPassword);
}

// The lead byte gives the length, limited to the bytes left: 0xE4 means 3, but 2 if the text ends
// after two. A stray continuation byte counts as 1. `at` must not lie beyond the end.
size_t utf8CharacterLength(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, text.size() - at);
}

std::string gb18030ToUTF8(std::string text) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // GB 18030 takes at least one byte per character, UTF-8 at most four.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = &text[0];
  size_t inLeft = text.size();
  char* dst = &out[0];
  size_t outLeft = out.size();
  const size_t r = text.empty() ? 0 : iconv(cd, &in, &inLeft, &dst, &outLeft);
  // A sequence cut at the end is not valid text either.
  const bool ok = r != static_cast<size_t>(-1) && inLeft == 0 &&
                  iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // On failure the caller gets the input bytes back unconverted, with no other sign of the error.
  if (!ok) return text;
  // iconv lowers outLeft as it writes, so the difference is the converted length.
  out.resize(out.size() - outLeft);
  return out;
}

std::string hashString(std::string text) { return hashText(text); }

ge::__String* createStringObject(int value) { return ge::__String::createWithFormat("%d", value); }

ge::__String* createStringObject(const char* text) {
  // Going through "%s" keeps percent signs in the text from being read as format specifiers.
  return ge::__String::createWithFormat("%s", text != nullptr ? text : "");
}

ge::__String* createStringObject(const std::string& text) {
  return ge::__String::createWithFormat("%s", text.c_str());
}

int getIntValue(const ge::__String* text) { return text != nullptr ? text->intValue() : 0; }

// atoi stops at the first non-digit: "12ab" gives 12, and a text without a leading number gives 0.
int getIntValue(const std::string& text) { return std::atoi(text.c_str()); }

const char* getCString(const ge::__String* text) {
  return text != nullptr ? text->getCString() : "";
}

// The pointer belongs to the argument and ends with it, so the result for a temporary string must
// not be kept.
const char* getCString(const std::string& text) { return text.c_str(); }

std::string toStdString(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

std::string toStdString(const ge::__String* text) {
  return text != nullptr ? std::string(text->getCString()) : std::string();
}

ge::Mat4 matrixFromRowMajor(const float v[16]) {
  return ge::Mat4(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                  v[12], v[13], v[14], v[15]);
}

bool hasAncestorNamed(ge::Node* node, const std::string& name) {
  // The search starts at the node itself, so its own name counts too; a null node gives false.
  for (ge::Node* n = node; n != nullptr; n = n->getParent())
    if (n->getName() == name) return true;
  return false;
}

}  // namespace KyUI
