#pragma once

#include <string>

namespace KyUI {

/// Members of a JSON object held as text in a string: payloads, settings blobs, list rows
/// and command arguments are built by setting member after member on an empty text and
/// read back member by member. The text is parsed and written by a JSON parser, so any
/// value (quotes, commas, braces, backslashes, UTF-8) is stored escaped and reads back
/// unchanged. Values are written as JSON strings, numbers too ("7", "0.500000").
///
/// A key is looked up depth first in document order: the first member of that name at
/// any depth. Readers give the default for a key that is missing or a text that is not a
/// JSON object. Writers start a new object from an empty text, "{}" or a text that is not
/// a JSON object, and otherwise keep the members and their order.
///
/// No state; any thread.
class UIJson {
 public:
  /// The member's value: a string as it is, a number, true, false or null as written in
  /// JSON, an object or array as its JSON text; empty (or the default) when missing.
  static std::string getJsonString(const std::string& text, const std::string& key);
  static std::string getJsonString(const std::string& text, const std::string& key,
                                   const std::string& defaultValue);
  /// atoi of the value, or the default when missing.
  static int getJsonInt(const std::string& text, const std::string& key, int defaultValue);
  /// atof of the value narrowed to float, or the default when missing.
  static float getJsonFloat(const std::string& text, const std::string& key, float defaultValue);
  /// Element count of the root object's array member; 0 otherwise.
  static int getJsonArraySize(const std::string& text, const std::string& key);

  /// Writes the member with the value as a JSON string. replace: the first member of that
  /// key gets the value; otherwise (or when there is none) a member is appended to the
  /// root object, even when one of that key exists.
  static void setJsonValue(std::string& text, const std::string& key, const std::string& value,
                           bool replace);
  static void setJsonString(std::string& text, const std::string& key, const std::string& value);
  /// The value written "%i".
  static void setJsonInt(std::string& text, const std::string& key, int value,
                         bool replace = true);
  /// The value written "%.6f".
  static void setJsonFloat(std::string& text, const std::string& key, float value,
                           bool replace = true);
  /// The same with the flag before the value, as some callers pass them; overload
  /// resolution picks the form whose order matches the arguments' types.
  static void setJsonFloat(std::string& text, const std::string& key, bool replace, float value) {
    setJsonFloat(text, key, value, replace);
  }
  /// Writes the member with a JSON value given as text (number, object, array, ...),
  /// always replacing; a value that is not JSON is stored as a string.
  static void setJsonRawValue(std::string& text, const std::string& key, const std::string& value);

  /// The JSON text of the index-th object (from 0) in the key's array; empty when none.
  static std::string getJsonArrayItem(const std::string& text, const std::string& key, int index);
  /// Replaces the index-th object in the key's array by the object text; appends it when
  /// the array has no such object; adds the member with an array of it when the key has
  /// no array. A value that is not a JSON object is stored as a string.
  static void setJsonArrayItem(std::string& text, const std::string& key, int index,
                               const std::string& value);
};

}  // namespace KyUI
