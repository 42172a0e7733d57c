#pragma once
#include <string>

#include "engine/math/Color.h"
#include "engine/math/Size.h"

namespace ge {
class Node;
}
class screenLinks;

/// The colours and the bar height the panels share.
struct AppTheme {
  ge::Color4B highlight{160, 218, 255, 255};
  // Fields on a light ground.
  ge::Color3B text{88, 88, 88};
  ge::Color3B placeholder{110, 110, 110};
  // Fields on a dark ground.
  ge::Color3B darkText{230, 237, 243};
  ge::Color3B darkPlaceholder{160, 168, 176};
  float topOffset = 80.0f;  // desktop windows hang under the top bar
};

/// The application configuration: language texts, "config.ini", the window size kept at
/// start-up, the web service's address and the install bookkeeping, over the settings.
///
/// Threads: main thread only (the settings it reads are safe from any thread).
class AppConfig {
 public:
  static AppConfig* getInstance();
  static void destroyInstance();

  /// Writes "app_init_db" = "1" on the first run after installation and the install
  /// bookkeeping ("app_current_version", "app_install_time", "app_identifier").
  bool init();

  /// The language text of a key; empty when missing.
  std::string getText(const std::string& key) const;
  /// Sets the language texts of the texts, buttons and text fields under the node from the
  /// keys prefix + "." + name (the name alone for texts whose prefixed key is missing).
  void applyLanguage(ge::Node* node, const std::string& prefix) const;
  /// The value of a key of "config.ini"; empty when absent.
  std::string getConfigValue(const std::string& key) const;

  static constexpr bool layoutContentEncoded() { return false; }
  static constexpr bool layoutNamesEncoded() { return true; }
  static constexpr bool appStoreBuild() { return false; }
  /// The phone's portrait layout: false in this desktop build (tests may turn it on).
  bool usesPortraitLayout() const;
  static void TEST_setPortraitLayout(bool portrait);

  const AppTheme& getThemeColor() const { return theme_; }
  const ge::Size& getWinSize() const { return winSize_; }
  void setWinSize(const ge::Size& size) { winSize_ = size; }

  /// The web service's base address, the setting "app_server_url" without a trailing "/";
  /// only https addresses are given out (empty otherwise).
  std::string getServerBaseUrl() const;
  /// A CA bundle for the web service's certificate ("app_server_ca"), empty for the
  /// system's.
  std::string getServerCaFile() const;
  /// The logged-in account id; empty when nobody is logged in.
  std::string getLoginId() const;
  /// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}-" followed by the time stamp.
  static std::string generateGuid();
  /// Shows the account window over the running scene, with the links for its data-folder
  /// chooser.
  void openAccountPage(const screenLinks& links);

  static const char* const kVersion;

 private:
  AppConfig() = default;
  AppTheme theme_;
  ge::Size winSize_{960, 640};
};

/// A string setting or the default when unset; with `encoded` the key and value are kept in
/// the program's text encoding.
std::string readEncodedSetting(const std::string& key, const std::string& defaultValue,
                               bool encoded);
/// Stores a string setting the same way and flushes the settings.
void writeEncodedSetting(const std::string& key, const std::string& value, bool encoded);
/// The language text of a key through the loaded table; empty without one.
std::string getLanguageText(const std::string& key);
/// Processors of the machine, at most 8, 1 when unknown.
int getCpuCount();
/// The main screen's size in points; 0 by 0 without a screen.
ge::Size getMainScreenSize();
