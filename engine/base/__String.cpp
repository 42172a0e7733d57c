/*
 * Holds text in a std::string and adds printf-style formatting, number parsing and splitting for
 * use in Ref containers. The formatting methods meet in formatInto, which writes to a temporary
 * buffer and then replaces or extends the text. Objects made by the create functions are
 * autoreleased, so a caller that keeps one must retain it or put it in a container that does. Some
 * paths work on the full byte length and others stop at the first NUL, which matters for text with
 * embedded NULs.
 */
#include "engine/base/__String.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/base/DataVisitor.h"
#include "engine/base/FileSource.h"
#include "engine/base/Utils.h"
#include "engine/base/__Array.h"

namespace ge {
namespace {

constexpr size_t kFormatLimit = 102400;  // bytes, terminator included

// Formats into out; false when the buffer cannot be had (out unchanged then).
bool formatInto(std::string* out, bool append, const char* format, va_list ap) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFormatLimit]);
  if (!buffer) return false;
  // The text is formatted completely before out changes, so appendWithFormat can take this
  // string's own characters as an argument. Output that is cut still counts as success.
  std::vsnprintf(buffer.get(), kFormatLimit, format, ap);
  if (append)
    *out += buffer.get();
  else
    *out = buffer.get();
  return true;
}

}  // namespace

__String::__String() = default;
__String::__String(const char* str) : _string(str ? str : "") {}
__String::__String(const std::string& str) : _string(str) {}
// Ref is default-constructed, so the copy starts with a reference count of its own instead of the
// other's.
__String::__String(const __String& other) : Ref(), Clonable(), _string(other.getCString()) {}
__String::~__String() = default;

__String& __String::operator=(const __String& other) {
  // Only the text is assigned; the reference count belongs to the object and stays. Unlike the
  // copy constructor, this keeps bytes after a NUL.
  if (this != &other) _string = other._string;
  return *this;
}

__String* __String::create(const std::string& str) {
  __String* s = new (std::nothrow) __String(str);
  if (s) s->autorelease();
  return s;
}

__String* __String::createWithData(const unsigned char* data, size_t length) {
  if (!data) return nullptr;
  // The extra byte is for a terminator, since the input need not have one.
  std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
  if (!text) return nullptr;
  std::memcpy(text.get(), data, length);
  text[length] = '\0';
  return create(text.get());
}

__String* __String::createWithFormat(const char* format, ...) {
  __String* s = create(std::string());
  if (!s) return nullptr;
  va_list ap;
  va_start(ap, format);
  s->initWithFormatAndValist(format, ap);
  va_end(ap);
  return s;
}

__String* __String::createWithContentsOfFile(const std::string& filename) {
  return create(fileSource().getStringFromFile(filename));
}

int __String::compare(const char* str) const { return std::strcmp(getCString(), str); }

int __String::intValue() const { return _string.empty() ? 0 : std::atoi(_string.c_str()); }

unsigned int __String::uintValue() const {
  // Parsed as a signed int and then converted, so "-1" gives 4294967295 with a 32-bit int.
  return _string.empty() ? 0 : static_cast<unsigned int>(std::atoi(_string.c_str()));
}

// The engine's atof keeps at most 7 digits after the point.
float __String::floatValue() const {
  return _string.empty() ? 0.0f : static_cast<float>(utils::atof(_string.c_str()));
}

double __String::doubleValue() const {
  return _string.empty() ? 0.0 : utils::atof(_string.c_str());
}

bool __String::boolValue() const {
  // The match is exact: "False", "00" and " 0" all count as true.
  return !(_string.empty() || _string == "0" || _string == "false");
}

void __String::append(const std::string& str) { _string += str; }

void __String::appendWithFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  formatInto(&_string, true, format, ap);
  va_end(ap);
}

bool __String::initWithFormat(const char* format, ...) {
  _string.clear();
  va_list ap;
  va_start(ap, format);
  const bool ok = initWithFormatAndValist(format, ap);
  va_end(ap);
  return ok;
}

bool __String::initWithFormatAndValist(const char* format, va_list ap) {
  return formatInto(&_string, false, format, ap);
}

__Array* __String::componentsSeparatedByString(const char* separators) {
  __Array* result = __Array::createWithCapacity(10);
  if (!result) return nullptr;
  auto add = [result](const std::string& part) {
    if (__String* s = __String::create(part)) result->addObject(s);
  };
  // With no separators the whole text is the single part, or the array stays empty for an empty
  // text.
  if (!separators || !*separators) {
    if (!_string.empty()) add(_string);
    return result;
  }
  std::string rest = _string;
  size_t cut;
  // A separator at position 0 marks an empty part and is just dropped. With separators ",;" the
  // text "a,,b;c" gives a, b and c. A separator at the very end leaves an empty rest, which ends
  // the loop.
  while ((cut = rest.find_first_of(separators)) != std::string::npos) {
    if (cut > 0) add(rest.substr(0, cut));
    rest = rest.substr(cut + 1);
  }
  if (!rest.empty()) add(rest);
  return result;
}

bool __String::equals(const Ref* object) const {
  // The cast gives null for a null object or one of another type, so both compare unequal.
  const __String* other = dynamic_cast<const __String*>(object);
  return other && other->_string == _string;
}

void __String::acceptVisitor(DataVisitor& visitor) { visitor.visit(this); }

// Goes through the std::string, not the copy constructor, so bytes after a NUL are kept.
__String* __String::clone() const { return create(_string); }

}  // namespace ge
