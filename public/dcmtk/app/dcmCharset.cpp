/*
 * Converts DICOM text to UTF-8 in one pass over the bytes, tracking which code set is designated
 * to G0 and which to G1. The constructor turns the first term into the starting designations or
 * into one charset for entire values. decode() clears the loss flag and calls decodeInto(), which
 * switches sets at escape sequences and passes runs of bytes to the helpers for high bytes and for
 * double-byte G0 text. Apart from half-width Katakana, these end in convert(), whose iconv
 * descriptors are opened on first use and kept until the decoder is destroyed.
 */
#include "public/dcmtk/app/dcmCharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dcmSDK {
namespace {

const char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

enum class SetKind { Ascii, Roman, DoubleG0, Katakana, IconvG1 };

// A row's position in kSets is its identity: kTerms, the decoder's State and the tests against 3
// and 4 refer to sets by index, so inserting or moving rows means changing those as well.
struct CodeSet {
  const char* escape;  // designating escape sequence
  SetKind kind;
  const char* iconvName;
  bool g1;  // designated to G1 (high bytes) rather than G0
};

// The code elements of the standard's character sets with code extensions.
const CodeSet kSets[] = {
    {"\x1b(B", SetKind::Ascii, nullptr, false},         // 0: ISO 646 (ISO 2022 IR 6)
    {"\x1b(J", SetKind::Roman, nullptr, false},         // 1: JIS X 0201 Roman
    {"\x1b$B", SetKind::DoubleG0, "EUC-JP", false},     // 2: JIS X 0208 (IR 87)
    {"\x1b$(D", SetKind::DoubleG0, "EUC-JP", false},    // 3: JIS X 0212 (IR 159)
    {"\x1b)I", SetKind::Katakana, nullptr, true},       // 4: JIS X 0201 Katakana (IR 13)
    {"\x1b-A", SetKind::IconvG1, "ISO-8859-1", true},   // 5: IR 100
    {"\x1b-B", SetKind::IconvG1, "ISO-8859-2", true},   // 6: IR 101
    {"\x1b-C", SetKind::IconvG1, "ISO-8859-3", true},   // 7: IR 109
    {"\x1b-D", SetKind::IconvG1, "ISO-8859-4", true},   // 8: IR 110
    {"\x1b-L", SetKind::IconvG1, "ISO-8859-5", true},   // 9: IR 144
    {"\x1b-G", SetKind::IconvG1, "ISO-8859-6", true},   // 10: IR 127
    {"\x1b-F", SetKind::IconvG1, "ISO-8859-7", true},   // 11: IR 126
    {"\x1b-H", SetKind::IconvG1, "ISO-8859-8", true},   // 12: IR 138
    {"\x1b-M", SetKind::IconvG1, "ISO-8859-9", true},   // 13: IR 148
    {"\x1b-b", SetKind::IconvG1, "ISO-8859-15", true},  // 14: IR 203
    {"\x1b-T", SetKind::IconvG1, "TIS-620", true},      // 15: IR 166
    {"\x1b$)C", SetKind::IconvG1, "EUC-KR", true},      // 16: KS X 1001 (IR 149)
    {"\x1b$)A", SetKind::IconvG1, "GB2312", true},      // 17: GB 2312 (IR 58)
};

// Defined terms, in both forms, by the set they designate.
const struct {
  const char* number;  // "IR nnn"
  int set;
} kTerms[] = {
    {"IR 6", 0},     {"IR 87", 2},    {"IR 159", 3},   {"IR 13", 4},    {"IR 100", 5},
    {"IR 101", 6},   {"IR 109", 7},   {"IR 110", 8},   {"IR 144", 9},   {"IR 127", 10},
    {"IR 126", 11},  {"IR 138", 12},  {"IR 148", 13},  {"IR 203", 14},  {"IR 166", 15},
    {"IR 149", 16},  {"IR 58", 17},
};

// Terms without code extensions whose values convert as a whole.
const struct {
  const char* term;
  const char* iconvName;
} kWholeTerms[] = {{"ISO_IR 192", "UTF-8"}, {"GB18030", "GB18030"}, {"GBK", "GBK"}};

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return text.substr(begin, end - begin);
}

// Splits at backslashes and trims each part. An empty value still yields one empty term, so
// callers may read element 0 without a check.
std::vector<std::string> terms(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = value.find('\\', start);
    out.push_back(trimmed(value.substr(start, end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The set a term designates: "ISO 2022 IR nnn" or "ISO_IR nnn"; -1 when unknown.
int setOfTerm(const std::string& term) {
  std::string number;
  // Both forms are reduced to "IR nnn": "ISO_IR 100" and "ISO 2022 IR 100" each become "IR 100"
  // and give set 5. Text in neither form leaves the number empty, which matches no row.
  if (term.compare(0, 9, "ISO 2022 ") == 0) number = term.substr(9);
  else if (term.compare(0, 7, "ISO_IR ") == 0) number = "IR " + term.substr(7);
  for (const auto& t : kTerms)
    if (number == t.number) return t.set;
  return -1;
}

bool isDelimiter(unsigned char c, dcmCharsetDecoder::Kind kind) {
  switch (kind) {
    case dcmCharsetDecoder::Kind::PersonName:
      return c == '^' || c == '=' || c == '\\';
    case dcmCharsetDecoder::Kind::MultiValued:
      return c == '\\';
    case dcmCharsetDecoder::Kind::Text:
      return false;
  }
  return false;
}

// Covers code points up to U+FFFF, enough for the half-width Katakana it is called with. U+FF61,
// for example, becomes EF BD A1.
void appendUtf8(unsigned code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Length of the UTF-8 sequence at text[i] (1 to 4), or 0 when it is not well formed.
size_t utf8Length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned min;
  unsigned code;
  if (c < 0x80) return 1;
  // C0 and C1 could start only overlong forms, and F5 upwards would exceed U+10FFFF, so they are
  // no lead bytes.
  if (c >= 0xc2 && c <= 0xdf) { length = 2; min = 0x80; code = c & 0x1f; }
  else if (c >= 0xe0 && c <= 0xef) { length = 3; min = 0x800; code = c & 0x0f; }
  else if (c >= 0xf0 && c <= 0xf4) { length = 4; min = 0x10000; code = c & 0x07; }
  else return 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code = code << 6 | (next & 0x3f);
  }
  // Overlong forms and surrogates pass the byte checks above and are caught here: E0 80 80 decodes
  // to 0, below the minimum of 0x800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

bool isKnownCharacterSet(const std::string& specificCharacterSet) {
  const std::vector<std::string> values = terms(specificCharacterSet);
  for (size_t i = 0; i < values.size(); ++i) {
    bool whole = false;
    for (const auto& w : kWholeTerms) whole = whole || values[i] == w.term;
    if (!(values[i].empty() || setOfTerm(values[i]) >= 0 || (whole && values.size() == 1)))
      return false;
  }
  return true;
}

std::string toValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8Length(text, i);
    if (length == 0) {
      out += kReplacement;
      // Only one byte is skipped, so a valid sequence that begins inside the broken one is still
      // kept.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

dcmCharsetDecoder::dcmCharsetDecoder(const std::string& specificCharacterSet) {
  const std::vector<std::string> values = terms(specificCharacterSet);
  // Only the first term shapes the decoder; decodeInto() looks escape sequences up in the full
  // kSets table and not in the later terms.
  const std::string& first = values[0];
  for (const auto& w : kWholeTerms)
    if (first == w.term) wholeCharset_ = w.iconvName;
  const int set = setOfTerm(first);
  if (set == 4) initial_ = State{1, 4};  // JIS X 0201: Roman in G0, Katakana in G1
  else if (set >= 0 && kSets[set].g1) initial_ = State{0, set};
  // An empty first value, ISO 2022 IR 6, a double-byte G0 set and unknown terms start
  // in ISO 646 with nothing in G1.
}

dcmCharsetDecoder::~dcmCharsetDecoder() {
  // iconv_open() reports failure as -1, and such entries stay in the map too; they must not be
  // closed.
  for (auto& c : converters_)
    if (c.second != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(c.second));
}

void dcmCharsetDecoder::convert(const char* charset, const std::string& bytes,
                                std::string& out) {
  auto found = converters_.find(charset);
  if (found == converters_.end())
    found = converters_.emplace(charset, reinterpret_cast<void*>(iconv_open("UTF-8", charset)))
                .first;
  iconv_t cd = static_cast<iconv_t>(found->second);
  // The failed open is cached, so a charset iconv lacks is tried once per decoder, and each byte
  // of such text becomes one U+FFFD.
  if (found->second == reinterpret_cast<void*>(-1)) {
    replace(out, bytes.size());
    return;
  }
  // Null buffers put the descriptor back into its initial state, since it is reused and the
  // previous text may have stopped midway.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (done != static_cast<size_t>(-1)) break;
    // The buffer is full but its content is already appended, and in and inLeft point at the rest,
    // so the loop continues with an empty buffer.
    if (errno == E2BIG) continue;
    replace(out);  // a byte that is not in the set, or a character cut short
    // EINVAL means the input ends inside a character: one mark stands for what is left. After
    // EILSEQ, conversion resumes one byte further on.
    if (errno != EILSEQ) break;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

void dcmCharsetDecoder::replace(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out += kReplacement;
  if (count > 0) lost_ = true;
}

// Takes a run of bytes from 0x80 up. With nothing in G1 each byte becomes one mark; Katakana maps
// by a fixed offset, 0xB1 to U+FF71 for instance.
void dcmCharsetDecoder::decodeHigh(const std::string& run, int g1, std::string& out) {
  if (g1 < 0) {
    replace(out, run.size());
  } else if (kSets[g1].kind == SetKind::Katakana) {
    for (unsigned char c : run) {
      if (c >= 0xa1 && c <= 0xdf) appendUtf8(0xff61 + (c - 0xa1), out);  // half-width
      else replace(out);
    }
  } else {
    convert(kSets[g1].iconvName, run, out);
  }
}

void dcmCharsetDecoder::decodeDoubleG0(const std::string& pairs, int g0, std::string& out) {
  // The same characters in EUC-JP: high bits set, JIS X 0212 after the SS3 byte.
  std::string euc;
  // The pair 24 22 becomes A4 A2 for set 2 and 8F A4 A2 for set 3.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (g0 == 3) euc += '\x8f';
    euc += static_cast<char>(pairs[i] | 0x80);
    euc += static_cast<char>(pairs[i + 1] | 0x80);
  }
  convert(kSets[g0].iconvName, euc, out);
}

std::string dcmCharsetDecoder::decode(const std::string& bytes, Kind kind, bool* whole) {
  std::string out;
  lost_ = false;
  decodeInto(bytes, kind, out);
  if (whole != nullptr) *whole = !lost_;
  return out;
}

void dcmCharsetDecoder::decodeInto(const std::string& bytes, Kind kind, std::string& out) {
  if (!wholeCharset_.empty()) {
    if (wholeCharset_ == "UTF-8") {
      out = toValidUtf8(bytes);
      // A mark is longer than the byte it replaces, so any loss shows as a difference. A U+FFFD
      // already present in the input passes unchanged and is no loss.
      lost_ = out != bytes;
    } else {
      convert(wholeCharset_.c_str(), bytes, out);
    }
    return;
  }
  State state = initial_;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      int matched = -1;
      // No escape sequence in the table is the beginning of another, so at most one row matches;
      // one cut short by the end of the value matches none.
      for (int s = 0; s < static_cast<int>(sizeof kSets / sizeof kSets[0]); ++s)
        if (bytes.compare(i, strlen(kSets[s].escape), kSets[s].escape) == 0) matched = s;
      if (matched < 0) {
        // Only the ESC byte is replaced; the bytes after it are decoded as ordinary text in the
        // current sets.
        replace(out);
        ++i;
        continue;
      }
      (kSets[matched].g1 ? state.g1 : state.g0) = matched;
      i += strlen(kSets[matched].escape);
      continue;
    }
    // In a double-byte set 0x5C or 0x5E can be half of a character, so delimiters count only while
    // G0 is single-byte. The line breaks lie below 0x21, outside such pairs, and reset the state
    // in either case.
    const bool doubleG0 = kSets[state.g0].kind == SetKind::DoubleG0;
    const bool lineBreak = c == '\r' || c == '\n' || c == '\t' || c == '\f';
    if (lineBreak || (!doubleG0 && isDelimiter(c, kind))) {
      state = initial_;
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t end = i;
    if (c >= 0x80) {
      while (end < n && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
      decodeHigh(bytes.substr(i, end - i), state.g1, out);
    } else if (doubleG0 && c > 0x20 && c < 0x7f) {
      const auto graphic = [&bytes](size_t k) {
        const unsigned char b = static_cast<unsigned char>(bytes[k]);
        return b > 0x20 && b < 0x7f;
      };
      while (end + 1 < n && graphic(end) && graphic(end + 1)) end += 2;
      // A lone graphic byte before a space, a control, a high byte or the end forms no pair;
      // stepping over it keeps the loop moving.
      if (end == i) {
        replace(out);  // half a character
        end = i + 1;
      } else {
        decodeDoubleG0(bytes.substr(i, end - i), state.g0, out);
      }
    } else {
      // ISO 646 and JIS X 0201 Roman alike, so that delimiters stay themselves.
      out += static_cast<char>(c);
      end = i + 1;
    }
    i = end;
  }
}

}  // namespace dcmSDK
