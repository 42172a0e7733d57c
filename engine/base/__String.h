#pragma once
#include <cstdarg>
#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"

namespace ge {

class __Array;
class DataVisitor;

/// A reference-counted text (bytes, normally UTF-8), for the engine's object containers.
/// create functions return autoreleased objects, or null when memory runs out.
class __String : public Ref, public Clonable {
 public:
  __String();
  explicit __String(const char* str);
  explicit __String(const std::string& str);
  /// Copies the other's text up to its first NUL byte.
  __String(const __String& other);
  ~__String() override;
  __String& operator=(const __String& other);

  static __String* create(const std::string& str);
  /// The text before the first NUL of the bytes; null for null bytes.
  static __String* createWithData(const unsigned char* data, size_t length);
  static __String* createWithFormat(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;
  /// The text of FileUtils::getStringFromFile.
  static __String* createWithContentsOfFile(const std::string& filename);

  const char* getCString() const { return _string.c_str(); }
  /// Length in bytes.
  int length() const { return static_cast<int>(_string.length()); }
  int compare(const char* str) const;

  /// 0 for an empty text, else C atoi.
  int intValue() const;
  unsigned int uintValue() const;
  /// 0 for an empty text, else C atof on at most 7 digits after the decimal point.
  float floatValue() const;
  double doubleValue() const;
  /// False for an empty text, "0" and "false"; true otherwise.
  bool boolValue() const;

  void append(const std::string& str);
  void appendWithFormat(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  /// Replaces the text; results are cut to 102,399 bytes.
  bool initWithFormat(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  bool initWithFormatAndValist(const char* format, va_list ap);

  /// Splits at every character of separators; empty parts are left out.
  /// @return an autoreleased array of new string objects.
  __Array* componentsSeparatedByString(const char* separators);

  /// True for a string object with the same bytes.
  virtual bool equals(const Ref* object) const;
  /// Hands this string to the visitor's string visit.
  virtual void acceptVisitor(DataVisitor& visitor);

  __String* clone() const override;

  std::string _string;
};

}  // namespace ge
