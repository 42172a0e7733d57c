/*
 * Opens the account window over a parent node. createWindow loads the layout, fills in its texts,
 * wires the buttons and attaches the window last, so a failed load leaves the parent unchanged.
 * The helpers setText and onButton look widgets up by name and do nothing when one is absent or of
 * another type, so a layout may leave parts out.
 */
#include "application/shell/myaccount.h"

#include <functional>

#include "application/shell/AppConfig.h"
#include "application/shell/advertisement.h"
#include "application/shell/choosePath.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "application/shell/screenLinks.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyResponseWindow.h"

namespace {

void setText(ge::Node* panel, const char* name, const std::string& value) {
  if (auto* text = dynamic_cast<ge::ui::Text*>(findNamed(panel, name))) text->setString(value);
}

void onButton(ge::Node* panel, const char* name, std::function<void()> action) {
  if (auto* button = dynamic_cast<ge::ui::Button*>(findNamed(panel, name)))
    button->addClickEventListener([action](ge::Ref*) { action(); });
}

}  // namespace

ge::Node* myaccount::createWindow(ge::Node* parent, const screenLinks& links) {
  if (parent == nullptr) return nullptr;
  ge::Node* panel = ge::LayoutLoader::getInstance()->createNode(
      "my.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (panel == nullptr) return nullptr;
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  window->setName("myaccount");
  AppConfig* config = AppConfig::getInstance();
  // The language texts go in before the values below, so the account, folder and button texts set
  // here have the last word.
  config->applyLanguage(panel, "my");
  const ge::Size win = config->getWinSize();
  const ge::Size size = panel->getContentSize();
  panel->setPosition(ge::Vec2((win.width - size.width) / 2, (win.height - size.height) / 2));

  // Read once and captured by the click handler, so the button's title and its action agree for as
  // long as the window is open.
  const bool signedIn = !login::getLoggedInId().empty();
  setText(panel, "account", signedIn ? readEncodedSetting("app_login_email", "", true)
                                     : config->getText("my_signed_out"));
  setText(panel, "cloudInfo", signedIn ? std::string() : config->getText("account_need_login"));
  setText(panel, "dataPath", choosePath::currentFolder());
  if (auto* button = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnLogout"))) {
    const std::string title = config->getText(signedIn ? "btnLogout" : "login.btnSignIn");
    if (!title.empty()) button->setTitleText(title);
  }
  onButton(panel, "btnLogout", [window, parent, signedIn] {
    // The removal waits until this click is over. The sign-in form hangs under the parent, not
    // under this window, and so survives it.
    removeLater(window);
    if (signedIn)
      login::logout();
    else
      login::createWindow(parent);
  });
  // The links are copied into the handler, since the caller's reference may be gone by the time of
  // the click.
  onButton(panel, "btnDataPath", [window, parent, links] {
    removeLater(window);
    choosePath::createWindow(parent, links);
  });
  const std::string adTitle = advertisement::getInstance()->pageTitle();
  if (auto* button = dynamic_cast<ge::ui::Button*>(findNamed(panel, "btnAd"))) {
    button->setVisible(!advertisement::getInstance()->pageUrl().empty());
    button->setTitleText(adTitle);
  }
  onButton(panel, "btnAd", [] { advertisement::getInstance()->openPage(); });
  onButton(panel, "btnAdvice", [] { advertisement::openAdvicePage(); });
  onButton(panel, "btn_back", [window] { removeLater(window); });
  window->addChild(panel, 1, "my");
  parent->addChild(window, 100);
  return window;
}
