#pragma once
#include <string>

namespace KyUI {

/// Settings, the language table and "config.ini", as a mixin of panels and scroll views
/// (every operation is static, so callers without the mixin use them too).
///
/// Settings live in the engine's user defaults: strings as they are, integers "%i",
/// floats "%f", booleans "1"/"0". With `encoded` the key and the value are both stored in
/// the program's text encoding (the application's own "app_" keys); every setter flushes.
///
/// The language table is a property list of key -> text: "language.dat" (the list's bytes
/// in the text encoding) or, when that is missing, "lang.xml", found through the search
/// paths. "config.ini" is a property list of strings (ports and service choices). Both are
/// read on first use; the load functions read them again.
///
/// Threads: settings from any thread (the user defaults lock); the language table and the
/// configuration on the main thread.
class UILocalConfig {
 public:
  virtual ~UILocalConfig() = default;

  static std::string getStringForKey(const std::string& key, const std::string& defaultValue,
                                     bool encoded);
  static void setStringForKey(const std::string& key, const std::string& value, bool encoded);
  /// atoi of the stored text, or the default when the key is missing.
  static int getIntegerForKey(const std::string& key, int defaultValue, bool encoded);
  static void setIntegerForKey(const std::string& key, int value, bool encoded);
  /// atof of the stored text, or the default when the key is missing.
  static float getFloatForKey(const std::string& key, bool encoded, float defaultValue);
  static void setFloatForKey(const std::string& key, bool encoded, float value);
  /// True for a stored "1", false for anything else; the default when missing.
  static bool getBoolForKey(const std::string& key, bool defaultValue, bool encoded);
  static void setBoolForKey(const std::string& key, bool value, bool encoded);

  /// The text of the key in the language table; empty when missing or without a table.
  static std::string getLanguageText(const std::string& key);
  /// Reads the language table again (the time texts read it too).
  /// @return false when neither file gives a property list (the table is then empty).
  static bool loadLanguageTable();

  /// The value of the key in "config.ini", or the default when it is missing.
  static std::string getConfigString(const std::string& key, const std::string& defaultValue);
  static int getConfigInt(const std::string& key, int defaultValue);
  /// Reads "config.ini" again; false when it is missing or not a property list.
  static bool loadConfig();
};

}  // namespace KyUI
