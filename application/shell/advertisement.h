#pragma once
#include <string>

/// The advertisement and advice pages of the web service. `update` asks "/ud/u.php" for
/// the current advertisement ({"id", "title", "url"}) and keeps it in the settings
/// ("app_ad_id", "app_ad_title", "app_ad_url"; only an https page is kept). The advice
/// page is the service's page for the user's suggestions, "/advice.php" with the
/// version and the install identifier. Both open in the desktop's browser.
///
/// Threads: main thread.
class advertisement {
 public:
  static advertisement* getInstance();
  static void destroyInstance();

  /// Asks for the current advertisement; false when nothing was sent.
  bool update();
  /// The kept advertisement page; empty when there is none.
  std::string pageUrl() const;
  std::string pageTitle() const;
  /// The advice page; empty without an https service address.
  static std::string adviceUrl();
  /// Opens a page in the browser; false when there is none or it cannot be opened.
  bool openPage();
  static bool openAdvicePage();

 private:
  advertisement() = default;
};
