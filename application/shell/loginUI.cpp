// The account windows: sign in, registration and a new password.
#include <memory>

#include "application/shell/AppConfig.h"
#include "application/shell/httpCenter.h"
#include "application/shell/login.h"
#include "application/shell/shellForm.h"
#include "engine/2d/Node.h"

namespace {

std::string text(const char* key) { return getLanguageText(key); }

// Keeps the window alive until the service answers, even when the user closed it.
std::shared_ptr<ge::Node> hold(ge::Node* window) {
  // This retain is paired with the release in the deleter, which runs when the last copy of the
  // pointer goes, so a callback may still use the window after it has left its parent.
  window->retain();
  return std::shared_ptr<ge::Node>(window, [](ge::Node* node) { node->release(); });
}

// The reason a form's e-mail and passwords are refused; empty when they may be sent.
std::string checkForm(const std::string& email, const std::string* password,
                      const std::string* again) {
  // The checks run from address to length to match and the first failure wins: "abc" repeated as
  // "abd" reports the short password, not the difference. Callers take an empty result as
  // accepted, so the texts under these keys must not be empty.
  if (!login::validEmail(email)) return text("login_mail_invalid");
  if (password != nullptr && !login::validPassword(*password)) return text("login_password_short");
  if (again != nullptr && password != nullptr && *again != *password)
    return text("login_password_differ");
  return std::string();
}

// Shared by the registration and new-password forms, which differ only in the flag. Null for both
// passwords limits checkForm to the address, so a code can be asked for before the rest is filled
// in.
void sendCode(ge::Node* window, bool forNewPassword) {
  const std::string email = shellForm::fieldText(window, "editEmail");
  const std::string problem = checkForm(email, nullptr, nullptr);
  if (!problem.empty()) return shellForm::setStatus(window, problem);
  auto held = hold(window);
  const bool sent = httpCenter::getInstance()->requestCode(email, forNewPassword, [held](bool ok) {
    shellForm::setStatus(held.get(), text(ok ? "login_code_sent" : "login_code_failed"));
  });
  // Written after the request is made, so it relies on the answer coming later: an answer
  // delivered inside the call would be overwritten by the busy text.
  shellForm::setStatus(window, text(sent ? "login_busy" : "login_no_service"));
}

}  // namespace

bool login::validEmail(const std::string& email) {
  const size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
    return false;
  const size_t dot = email.find('.', at + 2);
  if (dot == std::string::npos || dot + 1 >= email.size()) return false;
  // Spaces and control characters are refused. Read as unsigned, bytes above 0x7f pass; as signed
  // values they would be negative and fail the comparison with the space.
  for (unsigned char c : email)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

bool login::validPassword(const std::string& password) { return password.size() >= 6; }

ge::Node* login::createWindow(ge::Node* parent) {
  const std::vector<shellForm::Field> fields = {
      {"editEmail", text("login.editEmail"), false, readEncodedSetting("app_login_email", "", true)},
      {"editPassword", text("login.editPassword"), true, ""}};
  const std::vector<shellForm::Action> actions = {{"btnSignIn", text("login.btnSignIn")},
                                                  {"btnRegister", text("login.btnRegister")},
                                                  {"btnForgot", text("login.btnForgot")},
                                                  {"btnCancel", text("login.btnCancel")}};
  return shellForm::create(
      parent, "login", text("login.title"), fields, actions,
      [](ge::Node* window, const std::string& action) {
        if (action == "btnCancel") return shellForm::close(window);
        if (action == "btnRegister" || action == "btnForgot") {
          // The parent is taken first because the next form must hang under it, not under the
          // closing window. The old window is still attached while the new one is created, so
          // raiseOverParent puts the new one on top.
          ge::Node* under = window->getParent();
          shellForm::close(window);
          if (action == "btnRegister") createRegisterWindow(under);
          else createResetWindow(under);
          return;
        }
        const std::string email = shellForm::fieldText(window, "editEmail");
        const std::string password = shellForm::fieldText(window, "editPassword");
        if (!validEmail(email)) return shellForm::setStatus(window, text("login_mail_invalid"));
        // Only an empty password stops here. The minimum length applies to the forms that choose a
        // new password, so a shorter one typed here is still sent and the service decides.
        if (password.empty()) return shellForm::setStatus(window, text("login_password_short"));
        auto held = hold(window);
        const bool sent = httpCenter::getInstance()->login(email, password, [held](bool ok) {
          // A refusal leaves the form open with its fields untouched for another try. On success,
          // close does nothing if the user has already dismissed the window.
          if (!ok) return shellForm::setStatus(held.get(), text("login_failed"));
          shellForm::close(held.get());
        });
        shellForm::setStatus(window, text(sent ? "login_busy" : "login_no_service"));
      });
}

ge::Node* login::createRegisterWindow(ge::Node* parent) {
  const std::vector<shellForm::Field> fields = {
      {"editEmail", text("register.editEmail"), false, ""},
      {"editPassword", text("register.editPassword"), true, ""},
      {"editPasswordAgain", text("register.editPasswordAgain"), true, ""},
      {"editCode", text("register.editCode"), false, ""}};
  const std::vector<shellForm::Action> actions = {{"btnRegister", text("register.btnRegister")},
                                                  {"btnSendCode", text("register.btnSendCode")},
                                                  {"btnCancel", text("register.btnCancel")}};
  return shellForm::create(
      parent, "register", text("register.title"), fields, actions,
      [](ge::Node* window, const std::string& action) {
        if (action == "btnCancel") return shellForm::close(window);
        if (action == "btnSendCode") return sendCode(window, false);
        // Whatever is not handled above falls through to the registration, so a new button needs
        // its own branch before this line.
        const std::string email = shellForm::fieldText(window, "editEmail");
        const std::string password = shellForm::fieldText(window, "editPassword");
        const std::string again = shellForm::fieldText(window, "editPasswordAgain");
        const std::string code = shellForm::fieldText(window, "editCode");
        std::string problem = checkForm(email, &password, &again);
        // The code is looked at last, so a problem with the address or the passwords is reported
        // first.
        if (problem.empty() && code.empty()) problem = text("login_code_missing");
        if (!problem.empty()) return shellForm::setStatus(window, problem);
        auto held = hold(window);
        const bool sent = httpCenter::getInstance()->registerAccount(
            email, password, code, [held](bool ok) {
              if (!ok) return shellForm::setStatus(held.get(), text("register_failed"));
              shellForm::close(held.get());
            });
        shellForm::setStatus(window, text(sent ? "login_busy" : "login_no_service"));
      });
}

ge::Node* login::createResetWindow(ge::Node* parent) {
  const std::vector<shellForm::Field> fields = {
      {"editEmail", text("resetPassword.editEmail"), false,
       readEncodedSetting("app_login_email", "", true)},
      {"editCode", text("resetPassword.editCode"), false, ""},
      {"editPassword", text("resetPassword.editPassword"), true, ""},
      {"editPasswordAgain", text("resetPassword.editPasswordAgain"), true, ""}};
  const std::vector<shellForm::Action> actions = {{"btnReset", text("resetPassword.btnReset")},
                                                  {"btnSendCode", text("resetPassword.btnSendCode")},
                                                  {"btnCancel", text("resetPassword.btnCancel")}};
  return shellForm::create(
      parent, "resetPassword", text("resetPassword.title"), fields, actions,
      [](ge::Node* window, const std::string& action) {
        if (action == "btnCancel") return shellForm::close(window);
        if (action == "btnSendCode") return sendCode(window, true);
        const std::string email = shellForm::fieldText(window, "editEmail");
        const std::string password = shellForm::fieldText(window, "editPassword");
        const std::string again = shellForm::fieldText(window, "editPasswordAgain");
        const std::string code = shellForm::fieldText(window, "editCode");
        std::string problem = checkForm(email, &password, &again);
        if (problem.empty() && code.empty()) problem = text("login_code_missing");
        if (!problem.empty()) return shellForm::setStatus(window, problem);
        auto held = hold(window);
        // The code comes before the password here, while registerAccount takes the password first.
        // All are strings, so the compiler will not notice a swap.
        const bool sent = httpCenter::getInstance()->resetPassword(
            email, code, password, [held](bool ok) {
              // The form stays open to show the result. Both passwords are cleared on either
              // outcome, so another try needs them typed again, while the address and the code
              // remain.
              shellForm::setStatus(held.get(), text(ok ? "reset_done" : "reset_failed"));
              shellForm::setFieldText(held.get(), "editPassword", "");
              shellForm::setFieldText(held.get(), "editPasswordAgain", "");
            });
        shellForm::setStatus(window, text(sent ? "login_busy" : "login_no_service"));
      });
}
