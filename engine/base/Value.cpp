/*
 * Implements a variant that holds one scalar, string, vector or map at a time. type_ says which
 * member of field_ is in use; strings and containers sit behind owning pointers, scalars directly
 * in field_. Constructors start from the empty state and hand over to the assignment operators;
 * the typed ones call reset to switch type, and clear frees whatever is held. Scalar readers
 * convert between types without changing the Value, whereas the non-const container accessors turn
 * it into the requested container type.
 */
#include "engine/base/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ge {

const Value Value::Null;
// The const container accessors return these by reference when the type differs, so the caller
// gets an empty container that outlives the call.
const ValueVector ValueVectorNull;
const ValueMap ValueMapNull;
const ValueMapIntKey ValueMapIntKeyNull;

namespace {

// An absolute tolerance, used by operator== for FLOAT and DOUBLE alike: 0.0 and 0.00000001 compare
// equal.
constexpr float kEpsilon = 1.1920929e-7f;

// C atof on at most 7 digits after the decimal point.
double engineAtof(const char* text) {
  if (!text) return 0.0;
  char buf[256];
  std::strncpy(buf, text, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';
  if (char* dot = std::strchr(buf, '.')) {
    // 247 + 8 is 255, the buffer's last index. "3.14159265" is cut to "3.1415926".
    if (dot - buf <= 247) dot[8] = '\0';
  }
  return std::atof(buf);
}

// Truncation toward zero that saturates instead of overflowing.
int truncToInt(double v) {
  // Casting NaN or an out-of-range double to int is undefined, so these cases are settled before
  // the cast: 1e10 gives 2147483647, while -2.9 is simply cut to -2.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

std::string tabs(int n) { return std::string(static_cast<size_t>(n), '\t'); }

// Appends v as indented text and calls itself for each element one level deeper. v is const, so
// the const accessors are chosen and printing cannot change a value's type.
void dump(const Value& v, int depth, std::string& out) {
  switch (v.getType()) {
    case Value::Type::VECTOR: {
      // A nested container begins on its own line below its index or key; at depth 0
      // getDescription has already written the newline.
      if (depth > 0) out += "\n";
      out += tabs(depth) + "[\n";
      int i = 0;
      for (const Value& e : v.asValueVector()) {
        out += tabs(depth + 1) + std::to_string(i++) + ": ";
        dump(e, depth + 1, out);
      }
      out += tabs(depth) + "]\n";
      break;
    }
    case Value::Type::MAP: {
      if (depth > 0) out += "\n";
      out += tabs(depth) + "{\n";
      for (const auto& e : v.asValueMap()) {
        out += tabs(depth + 1) + e.first + ": ";
        dump(e.second, depth + 1, out);
      }
      out += tabs(depth) + "}\n";
      break;
    }
    case Value::Type::INT_KEY_MAP: {
      if (depth > 0) out += "\n";
      out += tabs(depth) + "{\n";
      for (const auto& e : v.asIntKeyMap()) {
        out += tabs(depth + 1) + std::to_string(e.first) + ": ";
        dump(e.second, depth + 1, out);
      }
      out += tabs(depth) + "}\n";
      break;
    }
    default:
      out += v.asString() + "\n";
      break;
  }
}

}  // namespace

// The other constructors delegate here first, because assignment reads type_ and could otherwise
// delete a garbage pointer.
Value::Value() : type_(Type::NONE) { std::memset(&field_, 0, sizeof(field_)); }

Value::Value(unsigned char v) : Value() { *this = v; }
Value::Value(int v) : Value() { *this = v; }
Value::Value(float v) : Value() { *this = v; }
Value::Value(double v) : Value() { *this = v; }
Value::Value(bool v) : Value() { *this = v; }
Value::Value(const char* v) : Value() { *this = v; }
Value::Value(const std::string& v) : Value() { *this = v; }
Value::Value(const ValueVector& v) : Value() { *this = v; }
Value::Value(ValueVector&& v) : Value() { *this = std::move(v); }
Value::Value(const ValueMap& v) : Value() { *this = v; }
Value::Value(ValueMap&& v) : Value() { *this = std::move(v); }
Value::Value(const ValueMapIntKey& v) : Value() { *this = v; }
Value::Value(ValueMapIntKey&& v) : Value() { *this = std::move(v); }
Value::Value(const Value& other) : Value() { *this = other; }
Value::Value(Value&& other) noexcept : Value() { *this = std::move(other); }

Value::~Value() { clear(); }

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // Each typed assignment copies before it clears, so other may live inside
  // this Value.
  switch (other.type_) {
    case Type::NONE: clear(); return *this;
    // Scalars are passed by value, so they survive even when reset destroys the container that
    // holds other.
    case Type::BYTE: return *this = other.field_.byteVal;
    case Type::INTEGER: return *this = other.field_.intVal;
    case Type::FLOAT: return *this = other.field_.floatVal;
    case Type::DOUBLE: return *this = other.field_.doubleVal;
    case Type::BOOLEAN: return *this = other.field_.boolVal;
    case Type::STRING: return *this = *other.field_.strVal;
    case Type::VECTOR: return *this = *other.field_.vectorVal;
    case Type::MAP: return *this = *other.field_.mapVal;
    case Type::INT_KEY_MAP: return *this = *other.field_.intKeyMapVal;
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // Taken before clearing: other may live inside this Value.
  Field taken = other.field_;
  Type type = other.type_;
  // Emptying other hands its pointer over. If other is an element of this Value's vector, clear()
  // below destroys it, and without this step the taken data would be deleted along with it.
  std::memset(&other.field_, 0, sizeof(other.field_));
  other.type_ = Type::NONE;
  clear();
  field_ = taken;
  type_ = type;
  return *this;
}

Value& Value::operator=(unsigned char v) {
  // Runs before the write, because a change of type zeroes field_.
  reset(Type::BYTE);
  field_.byteVal = v;
  return *this;
}

Value& Value::operator=(int v) {
  reset(Type::INTEGER);
  field_.intVal = v;
  return *this;
}

Value& Value::operator=(float v) {
  reset(Type::FLOAT);
  field_.floatVal = v;
  return *this;
}

Value& Value::operator=(double v) {
  reset(Type::DOUBLE);
  field_.doubleVal = v;
  return *this;
}

Value& Value::operator=(bool v) {
  reset(Type::BOOLEAN);
  field_.boolVal = v;
  return *this;
}

// Null becomes an empty string, not a NONE value. The temporary also keeps the text alive if v
// points into this Value's own string.
Value& Value::operator=(const char* v) { return *this = std::string(v ? v : ""); }

Value& Value::operator=(const std::string& v) {
  // Copy first: v may live inside this Value.
  std::string copy(v);
  reset(Type::STRING);
  // After the swap, copy holds the former text, if there was one, and frees it on return.
  field_.strVal->swap(copy);
  return *this;
}

Value& Value::operator=(const ValueVector& v) {
  // v may lie inside the container this Value holds, so it is copied before reset can delete that
  // container.
  ValueVector copy(v);
  reset(Type::VECTOR);
  field_.vectorVal->swap(copy);
  return *this;
}

Value& Value::operator=(ValueVector&& v) {
  // The elements are taken out first for the same reason: reset may destroy v itself.
  ValueVector taken(std::move(v));
  reset(Type::VECTOR);
  field_.vectorVal->swap(taken);
  return *this;
}

Value& Value::operator=(const ValueMap& v) {
  ValueMap copy(v);
  reset(Type::MAP);
  field_.mapVal->swap(copy);
  return *this;
}

Value& Value::operator=(ValueMap&& v) {
  ValueMap taken(std::move(v));
  reset(Type::MAP);
  field_.mapVal->swap(taken);
  return *this;
}

Value& Value::operator=(const ValueMapIntKey& v) {
  ValueMapIntKey copy(v);
  reset(Type::INT_KEY_MAP);
  field_.intKeyMapVal->swap(copy);
  return *this;
}

Value& Value::operator=(ValueMapIntKey&& v) {
  ValueMapIntKey taken(std::move(v));
  reset(Type::INT_KEY_MAP);
  field_.intKeyMapVal->swap(taken);
  return *this;
}

bool Value::operator==(const Value& other) const {
  if (this == &other) return true;
  // No conversion takes place: INTEGER 1 and DOUBLE 1.0 differ.
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::NONE: return true;
    case Type::BYTE: return field_.byteVal == other.field_.byteVal;
    case Type::BOOLEAN: return field_.boolVal == other.field_.boolVal;
    case Type::INTEGER: return field_.intVal == other.field_.intVal;
    case Type::FLOAT: return std::fabs(field_.floatVal - other.field_.floatVal) <= kEpsilon;
    case Type::DOUBLE: return std::fabs(field_.doubleVal - other.field_.doubleVal) <= kEpsilon;
    case Type::STRING: return *field_.strVal == *other.field_.strVal;
    case Type::VECTOR: {
      const ValueVector& a = *field_.vectorVal;
      const ValueVector& b = *other.field_.vectorVal;
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
      return true;
    }
    case Type::MAP: {
      const ValueMap& a = *field_.mapVal;
      const ValueMap& b = *other.field_.mapVal;
      // With equal sizes and unique keys, finding each key of a in b is enough; b has no room for
      // an extra one.
      if (a.size() != b.size()) return false;
      for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end() || it->second != e.second) return false;
      }
      return true;
    }
    case Type::INT_KEY_MAP: {
      const ValueMapIntKey& a = *field_.intKeyMapVal;
      const ValueMapIntKey& b = *other.field_.intKeyMapVal;
      if (a.size() != b.size()) return false;
      for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end() || it->second != e.second) return false;
      }
      return true;
    }
  }
  return false;
}

unsigned char Value::asByte() const {
  switch (type_) {
    case Type::BYTE: return field_.byteVal;
    // Keeps the low eight bits: 300 gives 44 and -1 gives 255.
    case Type::INTEGER: return static_cast<unsigned char>(field_.intVal);
    // Goes through int so that huge values and NaN are settled first: 300.7 becomes 300, then 44.
    case Type::FLOAT: return static_cast<unsigned char>(truncToInt(field_.floatVal));
    case Type::DOUBLE: return static_cast<unsigned char>(truncToInt(field_.doubleVal));
    case Type::BOOLEAN: return field_.boolVal ? 1 : 0;
    case Type::STRING: return static_cast<unsigned char>(std::atoi(field_.strVal->c_str()));
    default: return 0;
  }
}

int Value::asInt() const {
  switch (type_) {
    case Type::BYTE: return field_.byteVal;
    case Type::INTEGER: return field_.intVal;
    case Type::FLOAT: return truncToInt(field_.floatVal);
    case Type::DOUBLE: return truncToInt(field_.doubleVal);
    case Type::BOOLEAN: return field_.boolVal ? 1 : 0;
    // atoi stops at the first character that is not part of the number: "12px" gives 12, and text
    // without a leading number gives 0.
    case Type::STRING: return std::atoi(field_.strVal->c_str());
    default: return 0;
  }
}

float Value::asFloat() const {
  switch (type_) {
    case Type::BYTE: return field_.byteVal;
    case Type::INTEGER: return static_cast<float>(field_.intVal);
    case Type::FLOAT: return field_.floatVal;
    case Type::DOUBLE: return static_cast<float>(field_.doubleVal);
    case Type::BOOLEAN: return field_.boolVal ? 1.0f : 0.0f;
    case Type::STRING: return static_cast<float>(engineAtof(field_.strVal->c_str()));
    default: return 0.0f;
  }
}

double Value::asDouble() const {
  switch (type_) {
    case Type::BYTE: return field_.byteVal;
    case Type::INTEGER: return field_.intVal;
    case Type::FLOAT: return field_.floatVal;
    case Type::DOUBLE: return field_.doubleVal;
    case Type::BOOLEAN: return field_.boolVal ? 1.0 : 0.0;
    // Digits after the seventh decimal are dropped here too, although the result is a double.
    case Type::STRING: return engineAtof(field_.strVal->c_str());
    default: return 0.0;
  }
}

bool Value::asBool() const {
  switch (type_) {
    case Type::BYTE: return field_.byteVal != 0;
    case Type::INTEGER: return field_.intVal != 0;
    case Type::FLOAT: return field_.floatVal != 0.0f;
    case Type::DOUBLE: return field_.doubleVal != 0.0;
    case Type::BOOLEAN: return field_.boolVal;
    // Only these two exact texts are false; "False", "0.0" and "no" give true.
    case Type::STRING: return *field_.strVal != "0" && *field_.strVal != "false";
    default: return false;
  }
}

std::string Value::asString() const {
  char buf[512];
  switch (type_) {
    // A byte becomes the character with that code, not its digits: 65 gives "A".
    case Type::BYTE: return std::string(1, static_cast<char>(field_.byteVal));
    case Type::INTEGER: return std::to_string(field_.intVal);
    case Type::FLOAT:
      std::snprintf(buf, sizeof(buf), "%.7f", static_cast<double>(field_.floatVal));
      return buf;
    case Type::DOUBLE:
      // The largest double has 309 digits before the point; with sign, point, sixteen decimals and
      // terminator that makes 328 bytes, which fits buf.
      std::snprintf(buf, sizeof(buf), "%.16f", field_.doubleVal);
      return buf;
    case Type::BOOLEAN: return field_.boolVal ? "true" : "false";
    case Type::STRING: return *field_.strVal;
    default: return std::string();
  }
}

// Returns the held vector for editing. A Value of another type first loses its content and becomes
// an empty vector, so read through a const reference when the type is uncertain.
ValueVector& Value::asValueVector() {
  reset(Type::VECTOR);
  return *field_.vectorVal;
}

const ValueVector& Value::asValueVector() const {
  return type_ == Type::VECTOR ? *field_.vectorVal : ValueVectorNull;
}

// Converts in the same way: calling this on a string Value discards the string.
ValueMap& Value::asValueMap() {
  reset(Type::MAP);
  return *field_.mapVal;
}

const ValueMap& Value::asValueMap() const {
  return type_ == Type::MAP ? *field_.mapVal : ValueMapNull;
}

ValueMapIntKey& Value::asIntKeyMap() {
  reset(Type::INT_KEY_MAP);
  return *field_.intKeyMapVal;
}

const ValueMapIntKey& Value::asIntKeyMap() const {
  return type_ == Type::INT_KEY_MAP ? *field_.intKeyMapVal : ValueMapIntKeyNull;
}

std::string Value::getDescription() const {
  std::string out = "\n";
  // For a vector holding the integer 7, the lines after the first newline are "[", a tab followed
  // by "0: 7", and "]".
  dump(*this, 0, out);
  return out;
}

void Value::clear() {
  switch (type_) {
    case Type::STRING: delete field_.strVal; break;
    case Type::VECTOR: delete field_.vectorVal; break;
    case Type::MAP: delete field_.mapVal; break;
    case Type::INT_KEY_MAP: delete field_.intKeyMapVal; break;
    default: break;
  }
  // The zeroed field and the NONE type leave a second clear, such as the destructor's, nothing to
  // delete.
  std::memset(&field_, 0, sizeof(field_));
  type_ = Type::NONE;
}

void Value::reset(Type type) {
  // An unchanged type keeps the existing object and its contents: the assignments swap into it,
  // and the accessors can be called repeatedly without losing elements.
  if (type_ == type) return;
  clear();
  switch (type) {
    case Type::STRING: field_.strVal = new std::string(); break;
    case Type::VECTOR: field_.vectorVal = new ValueVector(); break;
    case Type::MAP: field_.mapVal = new ValueMap(); break;
    case Type::INT_KEY_MAP: field_.intKeyMapVal = new ValueMapIntKey(); break;
    default: break;
  }
  // Set last: if new throws above, the Value stays NONE as clear left it, and its destructor
  // deletes nothing.
  type_ = type;
}

}  // namespace ge
