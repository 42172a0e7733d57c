#pragma once
#include <string>

/// The account state kept in the settings. Only what the web service returns for a
/// session is kept ("app_login_string": the session token); the password is never stored.
///
/// Threads: main thread.
class login {
 public:
  /// The "app_logined" and "app_login_id" settings, "0" when missing.
  static void readLoginState(std::string& loggedIn, std::string& accountId);
  /// The account id when "app_logined" is "1" and the id is not empty; else empty.
  static std::string getLoggedInId();
  /// Stores the session of a successful login and posts 2036 with 1.
  static void storeSession(const std::string& accountId, const std::string& email,
                           const std::string& sessionToken);
  /// Forgets the session and posts 2036 with -1.
  static void logout();

  static constexpr int kLoginChanged = 2036;
};
