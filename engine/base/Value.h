#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace ge {

class Value;

using ValueVector = std::vector<Value>;
using ValueMap = std::unordered_map<std::string, Value>;
using ValueMapIntKey = std::unordered_map<int, Value>;

extern const ValueVector ValueVectorNull;
extern const ValueMap ValueMapNull;
extern const ValueMapIntKey ValueMapIntKeyNull;

/// A tagged variant: nothing, a byte, int, float, double, bool, string, or a
/// vector or map of values. Scalars live in place; strings and containers are
/// owned on the heap and copied, never shared.
class Value {
 public:
  static const Value Null;

  enum class Type {
    NONE = 0,
    BYTE,
    INTEGER,
    FLOAT,
    DOUBLE,
    BOOLEAN,
    STRING,
    VECTOR,
    MAP,
    INT_KEY_MAP
  };

  Value();
  explicit Value(unsigned char v);
  explicit Value(int v);
  explicit Value(float v);
  explicit Value(double v);
  explicit Value(bool v);
  /// Null gives an empty string.
  explicit Value(const char* v);
  explicit Value(const std::string& v);
  explicit Value(const ValueVector& v);
  explicit Value(ValueVector&& v);
  explicit Value(const ValueMap& v);
  explicit Value(ValueMap&& v);
  explicit Value(const ValueMapIntKey& v);
  explicit Value(ValueMapIntKey&& v);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  ~Value();

  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  Value& operator=(unsigned char v);
  Value& operator=(int v);
  Value& operator=(float v);
  Value& operator=(double v);
  Value& operator=(bool v);
  Value& operator=(const char* v);
  Value& operator=(const std::string& v);
  Value& operator=(const ValueVector& v);
  Value& operator=(ValueVector&& v);
  Value& operator=(const ValueMap& v);
  Value& operator=(ValueMap&& v);
  Value& operator=(const ValueMapIntKey& v);
  Value& operator=(ValueMapIntKey&& v);

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  unsigned char asByte() const;
  int asInt() const;
  float asFloat() const;
  double asDouble() const;
  bool asBool() const;
  std::string asString() const;

  /// The held container; only valid on a Value of that type.
  ValueVector& asValueVector();
  const ValueVector& asValueVector() const;
  ValueMap& asValueMap();
  const ValueMap& asValueMap() const;
  ValueMapIntKey& asIntKeyMap();
  const ValueMapIntKey& asIntKeyMap() const;

  bool isNull() const { return type_ == Type::NONE; }
  Type getType() const { return type_; }
  /// Indented text dump, starting with a line break.
  std::string getDescription() const;

  /// Releases what is held; the type becomes NONE.
  void clear();
  /// Changes the type, holding an empty object of it; nothing when unchanged.
  void reset(Type type);

 private:
  union Field {
    unsigned char byteVal;
    int intVal;
    float floatVal;
    double doubleVal;
    bool boolVal;
    std::string* strVal;
    ValueVector* vectorVal;
    ValueMap* mapVal;
    ValueMapIntKey* intKeyMapVal;
  };

  Field field_;
  Type type_;
};

}  // namespace ge
