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
  /// setJsonFloat of each key with its value in turn (replacing), parsed and written once.
  static void setJsonFloats(std::string& text, const char* const* keys, const float* values,
                            int count);
  /// The same with the flag before the value, as some callers pass them; overload
  /// resolution picks the form whose order matches the arguments' types.
  static void setJsonFloat(std::string& text, const std::string& key, bool replace, float value) {
    setJsonFloat(text, key, value, replace);
  }
  /// Writes the member with a JSON value given as text (number, object, array, ...),
  /// always replacing; a value that is not JSON is stored as a string.
  static void setJsonRawValue(std::string& text, const std::string& key, const std::string& value);

  /// Where things stand in the text, as character positions of their two delimiters. The
  /// text must be one JSON value; every finder is false for a text that does not parse,
  /// and start and end are then left as they were.
  ///
  /// The value span of the key's first member (depth first, in document order): the two
  /// quotes of a string value, or else the member's colon and the ',' or '}' after the
  /// value, so that the text strictly between them is the value as written, spaces
  /// included. Escapes inside a string are not decoded there.
  static bool findJsonValue(const std::string& text, const std::string& key, int& start,
                            int& end);
  /// The first piece that begins at or after position `from` (a negative one counts as 0):
  /// kind 3 a member's colon and the separator after its value; kind 4 the quotes of a
  /// string (key or value); kind 1 the brackets of an array; kind 2 the braces of an
  /// object; kind 0 the value span (as findJsonValue) of the member of kind 3. Quotes,
  /// brackets, braces and colons inside strings are not pieces. Other kinds: false.
  static bool findJsonToken(const std::string& text, int kind, int from, int& start, int& end);
  /// The brackets of the key's first member when its value is an array.
  static bool findJsonArray(const std::string& text, const std::string& key, int& start,
                            int& end);
  /// The braces of the index-th object (from 0) among the elements of that array.
  static bool findJsonArrayItem(const std::string& text, const std::string& key, int index,
                                int& start, int& end);

  /// The JSON text of the index-th object (from 0) in the key's array; empty when none.
  static std::string getJsonArrayItem(const std::string& text, const std::string& key, int index);
  /// Replaces the index-th object in the key's array by the object text; appends it when
  /// the array has no such object; adds the member with an array of it when the key has
  /// no array. A value that is not a JSON object is stored as a string.
  static void setJsonArrayItem(std::string& text, const std::string& key, int index,
                               const std::string& value);
};

}  // namespace KyUI
