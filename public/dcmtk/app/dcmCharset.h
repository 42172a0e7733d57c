#pragma once
#include <map>
#include <string>

namespace dcmSDK {

/// True when every term of a Specific Character Set (0008,0005) value is one
/// dcmCharsetDecoder knows: the standard's defined terms, with and without code
/// extensions (the terms without them only as the one value).
bool isKnownCharacterSet(const std::string& specificCharacterSet);

/// Replaces every byte sequence that is not UTF-8 by U+FFFD.
std::string toValidUtf8(const std::string& text);

/// Decodes text values stored in one Specific Character Set to UTF-8, code extensions
/// included: the text is cut into segments at escape sequences, each segment is converted
/// by iconv from the set its escape sequence designates (JIS X 0208 and X 0212 through
/// EUC-JP, KS X 1001 through EUC-KR, GB 2312, the ISO 8859 parts, TIS 620, JIS X 0201),
/// and the designations return to those of the first value at the delimiters of the
/// value's kind and at CR, LF, TAB and FF. Bytes that cannot be converted, unknown escape
/// sequences and unknown terms come out as U+FFFD, so the result is always UTF-8; the
/// caller learns whether that happened, as such a result has lost what the bytes held.
///
/// One decoder serves one thread; it keeps its iconv descriptors until destroyed.
class dcmCharsetDecoder {
 public:
  /// Where the designations return to those of the first value.
  enum class Kind {
    PersonName,   ///< at '^', '=' and '\\' (PN)
    MultiValued,  ///< at '\\' (SH, LO, UC)
    Text,         ///< only at CR, LF, TAB and FF (ST, LT, UT)
  };

  /// @param specificCharacterSet [in] the value of (0008,0005) as stored; an empty first
  ///   value stands for ISO 2022 IR 6.
  explicit dcmCharsetDecoder(const std::string& specificCharacterSet);
  ~dcmCharsetDecoder();
  dcmCharsetDecoder(const dcmCharsetDecoder&) = delete;
  dcmCharsetDecoder& operator=(const dcmCharsetDecoder&) = delete;

  /// One stored value (all its values, backslashes included) as UTF-8.
  /// @param whole [out] when given: true when every byte was decoded by the declared sets,
  ///   false when something came out as U+FFFD.
  std::string decode(const std::string& bytes, Kind kind, bool* whole = nullptr);

 private:
  struct State {
    int g0;  // index into the set table
    int g1;  // index into the set table, or -1 when nothing is designated
  };

  void convert(const char* charset, const std::string& bytes, std::string& out);
  void replace(std::string& out, size_t count = 1);
  void decodeInto(const std::string& bytes, Kind kind, std::string& out);
  void decodeHigh(const std::string& run, int g1, std::string& out);
  void decodeDoubleG0(const std::string& pairs, int g0, std::string& out);

  State initial_{0, -1};
  std::string wholeCharset_;  // set for terms decoded as a whole (UTF-8, GB18030, GBK)
  std::map<std::string, void*> converters_;  // iconv descriptors by charset name
  bool lost_ = false;  // the current decode put out U+FFFD
};

}  // namespace dcmSDK
