#pragma once
#include <string>

namespace ge {
class Node;
}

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

  /// The sign-in window ("login") over the parent: "editEmail" and "editPassword";
  /// "btnSignIn" signs in through the web service and closes on success, "btnRegister"
  /// and "btnForgot" open the registration and new-password windows, "btnCancel" closes.
  static ge::Node* createWindow(ge::Node* parent);
  /// The registration window ("register"): e-mail, password twice and the mailed code;
  /// "btnSendCode" asks for the code, "btnRegister" makes the account and signs in.
  static ge::Node* createRegisterWindow(ge::Node* parent);
  /// The new-password window ("resetPassword"): e-mail, the mailed code and the new
  /// password twice; "btnSendCode" asks for the code, "btnReset" sets the password.
  static ge::Node* createResetWindow(ge::Node* parent);

  /// Something before and after one "@", with a dot in the part after it.
  static bool validEmail(const std::string& email);
  /// At least 6 characters.
  static bool validPassword(const std::string& password);

  static constexpr int kLoginChanged = 2036;
};
