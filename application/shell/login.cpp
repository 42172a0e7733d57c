/*
 * Keeps the signed-in account in encoded settings and announces each change. storeSession writes
 * the account, logout takes back the flag and the token, and getLoggedInId reads the flag and the
 * id, so the settings are the only state here.
 */
#include "application/shell/login.h"

#include <ctime>

#include "application/shell/AppConfig.h"
#include "public/kyui/KyNotificationCenter.h"

void login::readLoginState(std::string& loggedIn, std::string& accountId) {
  loggedIn = readEncodedSetting("app_logined", "0", true);
  accountId = readEncodedSetting("app_login_id", "0", true);
}

std::string login::getLoggedInId() {
  std::string loggedIn, id;
  readLoginState(loggedIn, id);
  // The "0" default stands for a missing id.
  if (loggedIn != "1" || id.empty() || id == "0") return std::string();
  return id;
}

void login::storeSession(const std::string& accountId, const std::string& email,
                         const std::string& sessionToken) {
  writeEncodedSetting("app_login_id", accountId, true);
  writeEncodedSetting("app_login_email", email, true);
  writeEncodedSetting("app_login_string", sessionToken, true);
  writeEncodedSetting("app_login_time", std::to_string(std::time(nullptr)), true);
  // The flag goes last, so a listener that sees "1" finds the id and the token already written.
  writeEncodedSetting("app_logined", "1", true);
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(nullptr, kLoginChanged, 1,
                                                                 nullptr, false);
}

void login::logout() {
  // The id and the e-mail stay, so the sign-in form can offer the address again; the flag alone
  // marks the account as signed out.
  writeEncodedSetting("app_logined", "0", true);
  writeEncodedSetting("app_login_string", "", true);
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(nullptr, kLoginChanged, -1,
                                                                 nullptr, false);
}
