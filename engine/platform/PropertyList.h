#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ge {

/// One value of an XML property list, with its kind kept exactly as in the file.
/// The engine's mapping onto ge::Value lives in PropertyListValues.h; user defaults keep
/// these nodes as they are.
struct PlistNode {
  enum class Kind { Dictionary, Array, String, Integer, Real, Boolean, Data, Date };

  Kind kind = Kind::String;
  std::string text;        ///< String: UTF-8 text; Data: the bytes; Date: the ISO 8601 text
  int64_t integer = 0;     ///< Integer
  double real = 0;         ///< Real
  bool single = false;     ///< Real: came from a single-precision value (written shorter)
  bool boolean = false;    ///< Boolean
  std::vector<std::string> keys;     ///< Dictionary: keys in file order
  std::vector<PlistNode> children;   ///< Dictionary: values (parallel to keys); Array: elements

  static PlistNode makeDictionary();
  static PlistNode makeArray();
  static PlistNode makeString(std::string text);
  static PlistNode makeInteger(int64_t value);
  static PlistNode makeReal(double value, bool single = false);
  static PlistNode makeBoolean(bool value);
  static PlistNode makeData(const void* bytes, size_t size);

  /// Dictionary: the value under key, or null.
  const PlistNode* find(const std::string& key) const;
  PlistNode* find(const std::string& key);
  /// Dictionary: stores value under key, replacing an existing entry in place.
  void set(const std::string& key, PlistNode value);
  /// Dictionary: removes the entry; false when there was none.
  bool erase(const std::string& key);
};

/// Parses an XML property list (the format Apple tools and Python's plistlib write).
/// @param root [out] the top-level value; unchanged on failure.
/// @return false when the bytes are not a well-formed property list.
bool parsePropertyList(const char* bytes, size_t size, PlistNode* root);

/// The XML property-list text of the value, UTF-8, indented with tabs.
std::string writePropertyList(const PlistNode& root);

}  // namespace ge
