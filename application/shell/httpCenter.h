#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The calls to the maker's web service: the version check ("/ud/cv2.php"), the account
/// (login "/lg/lg.php", registration "/lg/rg.php", a mailed code for registration
/// "/lg/sd.php" or for a new password "/lg/sdvr.php", the new password "/lg/cg.php", the
/// session check "/lg/rlc.php"), the advertisement page ("/ud/u.php") and the statistics
/// upload ("/st/gi.php"). Every call is a form POST over
/// HTTPS to AppConfig::getServerBaseUrl (certificates checked, "app_server_ca" as the CA
/// file when set); without an https address nothing is sent. An update is only noted in
/// the settings ("app_latest_version", "update_now", "update_nowPath1"): nothing
/// downloaded is run.
///
/// Threads: main thread; answers arrive on the main thread through the HTTP client.
class httpCenter {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  /// ok, the answer's body.
  using Answer = std::function<void(bool ok, const std::string& body)>;

  static httpCenter* getInstance();
  static void destroyInstance();

  /// Asks for the latest version; false when no request was sent.
  bool checkVersion();
  /// Logs in; on an answer {"result": 1, "id": ..., "token": ...} keeps the session (never
  /// the password) and posts 2036. The callback gets whether the login succeeded.
  bool login(const std::string& email, const std::string& password,
             std::function<void(bool)> done);
  /// Registers an account with the code mailed by requestCode; on {"result": 1, "id",
  /// "token"} the new account is logged in like login does. The callback gets whether
  /// the account was made.
  bool registerAccount(const std::string& email, const std::string& password,
                       const std::string& code, std::function<void(bool)> done);
  /// Asks the service to mail a code: for a registration, or for a new password.
  bool requestCode(const std::string& email, bool forNewPassword, std::function<void(bool)> done);
  /// Sets a new password with the mailed code; nothing is stored here.
  bool resetPassword(const std::string& email, const std::string& code,
                     const std::string& password, std::function<void(bool)> done);
  /// Asks whether the stored session still holds; a session the service refuses
  /// ({"result": 0}) is forgotten (login::logout). The callback, when given, gets whether
  /// the session is still held once the answer is handled. False when nobody is logged in.
  bool checkSession(std::function<void(bool held)> done = nullptr);
  /// Sends the stored statistics events and removes them once the service took them.
  bool uploadStatistics();
  /// Uploads the statistics now and then every `seconds` on the main loop's scheduler;
  /// 0 stops it.
  void scheduleStatisticsUploads(float seconds);

  /// Posts the fields to the path; false when no https address is set.
  bool post(const std::string& path, const Fields& fields, Answer answer);

  /// "a=1&b=x%20y": the fields, percent-encoded.
  static std::string encodeForm(const Fields& fields);
  /// -1, 0 or 1 as dotted version a is older than, equal to or newer than b.
  static int compareVersions(const std::string& a, const std::string& b);

 private:
  httpCenter() = default;
  ~httpCenter();
  bool uploading_ = false;  // one statistics upload at a time
};
