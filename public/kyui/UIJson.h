#pragma once

#include <string>

namespace KyUI {

/// Members of a JSON object held as text in a string: payloads, settings blobs, list rows
/// and command arguments are built by setting member after member on an empty text and
/// read back member by member. The text is scanned, not parsed: readers find a member in
/// any text, and writers change only that member's value (or add one at the end) and keep
/// every other character as it was. Values are written as JSON strings, numbers too ("7",
/// "0.500000"), escaped so that quotes, backslashes and control characters stay inside
/// them, and so that ',' ']' '}' '[' and '{' stand as \u00XX escapes; keys are
/// written the same way. A quoted value reads back with JSON's escapes decoded, so what
/// the writers store reads back as given.
///
/// Scanning goes forward one character at a time and knows nothing of strings: a ',', ']'
/// or '}' inside a string value (as other writers leave it) ends the value there, so such
/// a value reads back from its opening quote up to that character. Only a quote that a
/// backslash escapes does not close a quoted text. A key is the first occurrence of the
/// key in quotes that a colon follows, at any depth, written either way. Writers expect an
/// empty text or an object with at least one member: a member is added by replacing the
/// text's last character (its closing brace).
///
/// No state; any thread.
class UIJson {
 public:
  /// The member's value: the text between the quotes of a quoted value that closes before
  /// the next ',', ']' or '}' (escapes decoded), else the text as written between the
  /// member's colon and that character (spaces included); empty (or the default) when the
  /// key is not found.
  static std::string getJsonString(const std::string& text, const std::string& key);
  static std::string getJsonString(const std::string& text, const std::string& key,
                                   const std::string& defaultValue);
  /// atoi of the value, or the default when missing.
  static int getJsonInt(const std::string& text, const std::string& key, int defaultValue);
  /// atof of the value narrowed to float, or the default when missing.
  static float getJsonFloat(const std::string& text, const std::string& key, float defaultValue);
  /// Element count of the root object's array member; 0 when the text is not one JSON
  /// object (parsed, within the nesting bound of ge::parseJson) or has no such array.
  static int getJsonArraySize(const std::string& text, const std::string& key);

  /// Writes the member with the value as a JSON string. replace: the value of the key's
  /// member is replaced in place (an unquoted one gets quotes; a string that holds a
  /// separator is replaced whole); otherwise, or when there is none, the member is added at
  /// the end, even when one of that key exists.
  static void setJsonValue(std::string& text, const std::string& key, const std::string& value,
                           bool replace);
  static void setJsonString(std::string& text, const std::string& key, const std::string& value);
  /// The value written "%i".
  static void setJsonInt(std::string& text, const std::string& key, int value,
                         bool replace = true);
  /// The value written "%.6f".
  static void setJsonFloat(std::string& text, const std::string& key, float value,
                           bool replace = true);
  /// Writes the member with a JSON value given as text (number, object, array, ...) as it
  /// is but for its strings, escaped as values are, always replacing as setJsonValue does
  /// (a quoted value with its quotes). A value that is not one JSON value, or would nest
  /// deeper than ge::kJsonDepthLimit where it stands, is written as a string instead, so
  /// that it can add no member.
  static void setJsonRawValue(std::string& text, const std::string& key, const std::string& value);

  /// Where things stand in the text, as character positions of their two delimiters;
  /// start and end are left as they were when false.
  ///
  /// The value span of the key: from the key's closing quote, the span of kind 0: the two
  /// quotes of a string value, or else the colon and the separator after it.
  static bool findJsonValue(const std::string& text, const std::string& key, int& start,
                            int& end);
  /// The first piece that begins at or after position `from` (a negative one counts as 0),
  /// strings or not: kind 3 a colon and the first ',', ']' or '}' after it; kind 4 a quote
  /// and the next one no backslash escapes; kind 1 a '[' and the ']' that closes it,
  /// counting nested pairs; kind 2 the same with '{' and '}'; kind 0 the quotes of the
  /// first quoted text from the colon of kind 3 when it closes before its separator, else
  /// the span of kind 3. Other kinds: false.
  static bool findJsonToken(const std::string& text, int kind, int from, int& start, int& end);
  /// The brackets of the first array after the key (kind 1 from its closing quote).
  static bool findJsonArray(const std::string& text, const std::string& key, int& start,
                            int& end);
  /// The braces of the index-th object (from 0) inside that array, each one looked for
  /// after the previous one.
  static bool findJsonArrayItem(const std::string& text, const std::string& key, int index,
                                int& start, int& end);

  /// The text of that object as written, braces included; empty when none.
  static std::string getJsonArrayItem(const std::string& text, const std::string& key, int index);
  /// Replaces that object by the value; inserts the value (after a comma, unless the array
  /// is empty) before the array's ']' when it has no such object; adds the member with an
  /// array of the value when the key has no array. The value is written as setJsonRawValue
  /// writes it. An object or array whose span ends inside a string is replaced or
  /// extended up to its end with strings read whole.
  static void setJsonArrayItem(std::string& text, const std::string& key, int index,
                               const std::string& value);
};

}  // namespace KyUI
