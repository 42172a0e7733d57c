#include "public/kyui/UIJson.h"

#include <rapidjson/document.h>

#include <climits>
#include <cstdlib>

#include "engine/base/JsonParse.h"
#include "public/kyui/KyStringFunctions.h"

namespace KyUI {

namespace {

constexpr size_t kNone = std::string::npos;

// Positions are ints at the interface: a longer text holds nothing to find.
bool scannable(const std::string& text) { return text.size() < static_cast<size_t>(INT_MAX); }

// The quote that closes the string opened at `open`: the next one no backslash escapes;
// kNone when the string does not close.
size_t closingQuote(const std::string& text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return kNone;
}

// Whether a backslash escapes the character at `at`: an odd run of them stands before it.
bool escapedAt(const std::string& text, size_t at) {
  size_t run = 0;
  while (run < at && text[at - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// The bracket that closes the one at `open`, counting nested pairs of that kind. With
// `wholeStrings` the brackets inside strings do not count.
size_t closingBracket(const std::string& text, size_t open, char opening, char closing,
                      bool wholeStrings) {
  size_t depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && wholeStrings) {
      i = closingQuote(text, i);
      if (i == kNone) return kNone;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing && --depth == 0) {
      return i;
    }
  }
  return kNone;
}

// Arrays and objects open outside strings before `at` and not closed before it.
long depthAt(const std::string& text, size_t at) {
  long depth = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = closingQuote(text, i);
      if (i == kNone) break;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return depth;
}

struct Span {
  size_t start = kNone, end = kNone;
  bool found() const { return start != kNone; }
};

// The pieces are found character by character from `from`, strings or not.

// Kind 3: the first colon and the first ',', ']' or '}' after it.
Span memberToken(const std::string& text, size_t from) {
  const size_t colon = text.find(':', from);
  if (colon == kNone) return {};
  const size_t separator = text.find_first_of(",]}", colon + 1);
  if (separator == kNone) return {};
  return {colon, separator};
}

// Kind 4: the first quote and the next one that no backslash escapes.
Span quotedToken(const std::string& text, size_t from) {
  const size_t open = text.find('"', from);
  if (open == kNone) return {};
  const size_t close = closingQuote(text, open);
  if (close == kNone) return {};
  return {open, close};
}

// Kinds 1 and 2: the first opening bracket and the one that closes it.
Span bracketToken(const std::string& text, size_t from, char opening, char closing) {
  const size_t open = text.find(opening, from);
  if (open == kNone) return {};
  const size_t close = closingBracket(text, open, opening, closing, false);
  if (close == kNone) return {};
  return {open, close};
}

// Kind 0: the quotes of the first quoted text from the member's colon when it closes
// before the separator, else the colon and the separator.
Span valueToken(const std::string& text, size_t from) {
  const Span member = memberToken(text, from);
  if (!member.found()) return {};
  const Span quoted = quotedToken(text, member.start);
  return quoted.found() && quoted.end < member.end ? quoted : member;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at text[at..at+3] as a code unit, or -1.
long hex4(const std::string& text, size_t at, size_t end) {
  if (at + 4 > end) return -1;
  long unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int d = hexDigit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

void appendUtf8(std::string* out, unsigned long cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The characters of text[begin, end) with JSON's escapes decoded; anything that is not
// one of them (a lone surrogate, an unknown letter, a cut escape) stays as written.
std::string unescaped(const std::string& text, size_t begin, size_t end) {
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\\' || i + 1 >= end) {
      out += text[i];
      continue;
    }
    const char e = text[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple != nullptr) {
      out += simple;
      ++i;
      continue;
    }
    const long unit = e == 'u' ? hex4(text, i + 2, end) : -1;
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
      out += text[i];
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = i + 7 < end && text[i + 6] == '\\' && text[i + 7] == 'u'
                           ? hex4(text, i + 8, end)
                           : -1;
      if (low < 0xDC00 || low > 0xDFFF) {
        out += text[i];
        continue;
      }
      appendUtf8(&out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                           (static_cast<unsigned long>(low) - 0xDC00));
      i += 11;
      continue;
    }
    appendUtf8(&out, static_cast<unsigned long>(unit));
    i += 5;
  }
  return out;
}

// What the scan takes for the end or start of a piece: ',' ']' '}' end a value, '[' '{'
// open arrays and objects. A ':' only counts after a key, so it stays as it is.
bool structural(char c) {
  return c == ',' || c == ']' || c == '}' || c == '[' || c == '{';
}

void appendUnit(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += "\\u00";
  *out += kHex[c >> 4];
  *out += kHex[c & 0xF];
}

// The value in double quotes, escaped so that no character of it ends the string or
// breaks the text: quotes, backslashes and control characters; with `stopsToo` also the
// characters the scan stops at, as \u00XX, so that the value reads back whole.
std::string quoted(const std::string& value, bool stopsToo = true) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (stopsToo && structural(ch)))
          appendUnit(&out, c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

// One JSON value as given, with the characters the scan stops at escaped inside its
// strings (keys included): the same value to any JSON reader, and each of its strings
// reads back whole.
std::string withStringsEscaped(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  bool inString = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!inString) {
      out += c;
      inString = c == '"';
    } else if (c == '\\' && i + 1 < value.size()) {
      out += c;
      out += value[++i];
    } else if (structural(c)) {
      appendUnit(&out, static_cast<unsigned char>(c));
    } else {
      out += c;
      inString = c != '"';
    }
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The closing quote of the first occurrence of `name` (a key in quotes) opened by a quote
// no backslash escapes and followed by a colon (blanks between allowed).
size_t nameEnd(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != kNone; at = text.find(name, at + 1)) {
    if (escapedAt(text, at)) continue;
    size_t after = at + name.size();
    while (after < text.size() && isBlank(text[after])) ++after;
    if (after < text.size() && text[after] == ':') return at + name.size() - 1;
  }
  return kNone;
}

// The closing quote of the first member key equal to `key`: the key in quotes as the
// writers write it, or, for a key holding a character the scan stops at, as other
// writers leave it. The same text as a string value is no key.
size_t keyEnd(const std::string& text, const std::string& key) {
  const std::string written = quoted(key);
  const size_t end = nameEnd(text, written);
  const std::string plain = quoted(key, false);
  if (plain == written) return end;
  const size_t other = nameEnd(text, plain);
  if (end == kNone) return other;
  return other == kNone || end - written.size() < other - plain.size() ? end : other;
}

Span valueOf(const std::string& text, const std::string& key) {
  if (!scannable(text)) return {};
  const size_t end = keyEnd(text, key);
  return end == kNone ? Span{} : valueToken(text, end + 1);
}

bool readValue(const std::string& text, const std::string& key, std::string* out) {
  const Span s = valueOf(text, key);
  if (!s.found()) return false;
  *out = text[s.start] == '"' ? unescaped(text, s.start + 1, s.end)
                              : text.substr(s.start + 1, s.end - s.start - 1);
  return true;
}

// Writes the member with the value token (a quoted string or a JSON value as written):
// an empty text becomes an object of that member; with replace, an existing member gets
// the token for its value; else the last character (the closing brace) gives way to the
// member and a new closing brace.
void putMember(std::string& text, const std::string& key, const std::string& token,
               bool replace) {
  if (text.empty()) {
    text = "{" + quoted(key) + ":" + token + "}";
    return;
  }
  if (replace) {
    const Span s = valueOf(text, key);
    if (s.found()) {
      if (text[s.start] == '"') {
        text.replace(s.start, s.end - s.start + 1, token);
        return;
      }
      // A string that opens the value and holds the separator ("a,b") is replaced whole,
      // so that no rest of it is left behind outside the new value.
      size_t first = s.start + 1;
      while (first < s.end && isBlank(text[first])) ++first;
      const size_t close = first < s.end && text[first] == '"' ? closingQuote(text, first) : kNone;
      const size_t last = close != kNone && close > s.end ? close + 1 : s.end;
      text.replace(s.start + 1, last - s.start - 1, token);
      return;
    }
  }
  text.pop_back();
  text += "," + quoted(key) + ":" + token + "}";
}

// A value given as JSON text, written as it is (its strings escaped as the writers escape
// values) when it is one JSON value that stays within the nesting bound at `depth` (the
// arrays and objects around it), else as a string: so a value can add no member and the
// text stays readable.
std::string jsonToken(const std::string& value, long depth) {
  if (depth < 1) depth = 1;
  const long limit = static_cast<long>(ge::kJsonDepthLimit);
  const unsigned room = depth < limit ? static_cast<unsigned>(limit - depth) : 0;
  rapidjson::Document parsed;
  if (room > 0 && ge::parseJson(parsed, value.data(), value.size(), room))
    return withStringsEscaped(value);
  return quoted(value);
}

bool giveSpan(const Span& s, int& start, int& end) {
  if (!s.found()) return false;
  start = static_cast<int>(s.start);
  end = static_cast<int>(s.end);
  return true;
}

// The array after the key (kind 1 from its closing quote).
Span arrayOf(const std::string& text, const std::string& key) {
  if (!scannable(text)) return {};
  const size_t end = keyEnd(text, key);
  return end == kNone ? Span{} : bracketToken(text, end + 1, '[', ']');
}

// The index-th object inside the array span, each search after the previous object.
Span itemOf(const std::string& text, const Span& array, int index) {
  if (!array.found() || index < 0) return {};
  const std::string inside = text.substr(array.start, array.end - array.start + 1);
  size_t from = 0;
  for (int i = 0;; ++i) {
    const Span item = bracketToken(inside, from, '{', '}');
    if (!item.found()) return {};
    if (i == index) return {array.start + item.start, array.start + item.end};
    from = item.end + 1;
  }
}

// Where a writer takes the array or object of the span to end: past a bracket the scan
// met inside a string, at the bracket that closes it with strings read whole, so that the
// rest of the string is not left behind outside it.
size_t wholeEnd(const std::string& text, const Span& span, char opening, char closing) {
  const size_t whole = closingBracket(text, span.start, opening, closing, true);
  return whole != kNone && whole > span.end ? whole : span.end;
}

}  // namespace

std::string UIJson::getJsonString(const std::string& text, const std::string& key) {
  return getJsonString(text, key, std::string());
}

std::string UIJson::getJsonString(const std::string& text, const std::string& key,
                                  const std::string& defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? value : defaultValue;
}

int UIJson::getJsonInt(const std::string& text, const std::string& key, int defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? std::atoi(value.c_str()) : defaultValue;
}

float UIJson::getJsonFloat(const std::string& text, const std::string& key, float defaultValue) {
  std::string value;
  return readValue(text, key, &value) ? static_cast<float>(std::atof(value.c_str())) : defaultValue;
}

int UIJson::getJsonArraySize(const std::string& text, const std::string& key) {
  rapidjson::Document doc;
  if (!ge::parseJson(doc, text) || !doc.IsObject()) return 0;
  const rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  auto member = doc.FindMember(name);
  if (member == doc.MemberEnd() || !member->value.IsArray()) return 0;
  return static_cast<int>(member->value.Size());
}

void UIJson::setJsonValue(std::string& text, const std::string& key, const std::string& value,
                          bool replace) {
  putMember(text, key, quoted(value), replace);
}

void UIJson::setJsonString(std::string& text, const std::string& key, const std::string& value) {
  setJsonValue(text, key, value, true);
}

void UIJson::setJsonInt(std::string& text, const std::string& key, int value, bool replace) {
  setJsonValue(text, key, format("%i", value), replace);
}

void UIJson::setJsonFloat(std::string& text, const std::string& key, float value, bool replace) {
  setJsonValue(text, key, format("%.6f", static_cast<double>(value)), replace);
}

void UIJson::setJsonRawValue(std::string& text, const std::string& key, const std::string& value) {
  const Span s = text.empty() ? Span{} : valueOf(text, key);
  const long depth = s.found() ? depthAt(text, s.start) : 1;
  putMember(text, key, jsonToken(value, depth), true);
}

std::string UIJson::getJsonArrayItem(const std::string& text, const std::string& key, int index) {
  const Span item = itemOf(text, arrayOf(text, key), index);
  return item.found() ? text.substr(item.start, item.end - item.start + 1) : std::string();
}

void UIJson::setJsonArrayItem(std::string& text, const std::string& key, int index,
                              const std::string& value) {
  const Span array = arrayOf(text, key);
  const Span item = itemOf(text, array, index);
  if (item.found()) {
    const size_t end = wholeEnd(text, item, '{', '}');
    text.replace(item.start, end - item.start + 1, jsonToken(value, depthAt(text, item.start)));
    return;
  }
  if (array.found()) {
    const size_t end = wholeEnd(text, array, '[', ']');
    // An empty array takes the value without a comma before it, so the text stays JSON.
    bool empty = true;
    for (size_t i = array.start + 1; i < end && empty; ++i) empty = isBlank(text[i]);
    const std::string token = jsonToken(value, depthAt(text, end));
    text.insert(end, empty ? token : "," + token);
    return;
  }
  const std::string member = quoted(key) + ":[" + jsonToken(value, 2) + "]}";
  if (text.empty()) {
    text = "{" + member;
  } else {
    text.pop_back();
    text += "," + member;
  }
}

bool UIJson::findJsonToken(const std::string& text, int kind, int from, int& start, int& end) {
  if (!scannable(text)) return false;
  const size_t at = from < 0 ? 0 : static_cast<size_t>(from);
  switch (kind) {
    case 0: return giveSpan(valueToken(text, at), start, end);
    case 1: return giveSpan(bracketToken(text, at, '[', ']'), start, end);
    case 2: return giveSpan(bracketToken(text, at, '{', '}'), start, end);
    case 3: return giveSpan(memberToken(text, at), start, end);
    case 4: return giveSpan(quotedToken(text, at), start, end);
    default: return false;
  }
}

bool UIJson::findJsonValue(const std::string& text, const std::string& key, int& start, int& end) {
  return giveSpan(valueOf(text, key), start, end);
}

bool UIJson::findJsonArray(const std::string& text, const std::string& key, int& start, int& end) {
  return giveSpan(arrayOf(text, key), start, end);
}

bool UIJson::findJsonArrayItem(const std::string& text, const std::string& key, int index,
                               int& start, int& end) {
  return giveSpan(itemOf(text, arrayOf(text, key), index), start, end);
}

}  // namespace KyUI
