/*
 * Gives the application one shared configuration object and the helpers around it. The first
 * getInstance call creates the object and runs init, which records first-start data and the
 * current version in the local settings. Settings and language texts are not cached here: every
 * lookup goes through the free functions to UILocalConfig. applyLanguage walks a loaded layout and
 * replaces widget texts by node name.
 */
#include "application/shell/AppConfig.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "application/shell/login.h"
#include "application/shell/myaccount.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"

const char* const AppConfig::kVersion = "1.0.0";

namespace {

AppConfig* s_config = nullptr;

// Looks up texts by node name: with prefix "login", a text node "title" tries "login.title", then
// plain "title". Buttons and text fields try only the prefixed key. A missing text leaves what the
// layout had. The prefix is passed down unchanged, so keys do not grow with depth, and children of
// these three widget kinds are not visited.
void applyLanguageTo(ge::Node* node, const std::string& prefix, const AppConfig& config) {
  for (ge::Node* child : node->getChildren()) {
    const std::string name = child->getName();
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (auto* text = dynamic_cast<ge::ui::Text*>(child)) {
      std::string value = config.getText(key);
      if (value.empty()) value = config.getText(name);
      if (!value.empty()) text->setString(value);
      continue;
    }
    if (auto* button = dynamic_cast<ge::ui::Button*>(child)) {
      const std::string value = config.getText(key);
      if (!value.empty()) button->setTitleText(value);
      continue;
    }
    if (auto* field = dynamic_cast<ge::ui::TextField*>(child)) {
      const std::string value = config.getText(key);
      if (!value.empty()) field->setPlaceHolder(value);
      continue;
    }
    applyLanguageTo(child, prefix, config);
  }
}

}  // namespace

namespace {
std::atomic<bool> g_appConfigPortrait{false};
}  // namespace

bool AppConfig::usesPortraitLayout() const { return g_appConfigPortrait.load(); }
void AppConfig::TEST_setPortraitLayout(bool portrait) { g_appConfigPortrait.store(portrait); }

AppConfig* AppConfig::getInstance() {
  if (s_config == nullptr) {
    // The pointer is set before init runs, so a getInstance call made during init would get this
    // object instead of creating another.
    s_config = new AppConfig();
    s_config->init();
  }
  return s_config;
}

// Pointers obtained earlier become invalid. The next getInstance call builds a new object and runs
// init again.
void AppConfig::destroyInstance() {
  delete s_config;
  s_config = nullptr;
}

bool AppConfig::init() {
  // An empty stored version marks the first start. A different version later updates only the
  // version, so the install time and identifier survive upgrades.
  const std::string installed = readEncodedSetting("app_current_version", "", true);
  if (installed.empty()) {
    writeEncodedSetting("app_init_db", "1", true);
    writeEncodedSetting("app_install_time", std::to_string(std::time(nullptr)), true);
    writeEncodedSetting("app_identifier", generateGuid(), true);
  }
  // Written last: if the first start is interrupted before this, the version is still empty and
  // the block above runs again.
  if (installed != kVersion) writeEncodedSetting("app_current_version", kVersion, true);
  return true;
}

std::string AppConfig::getText(const std::string& key) const { return getLanguageText(key); }

void AppConfig::applyLanguage(ge::Node* node, const std::string& prefix) const {
  if (node != nullptr) applyLanguageTo(node, prefix, *this);
}

std::string AppConfig::getConfigValue(const std::string& key) const {
  return KyUI::UILocalConfig::getConfigString(key, "");
}

std::string AppConfig::getServerBaseUrl() const {
  std::string url = readEncodedSetting("app_server_url", "", true);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Account and statistics calls carry the session: never over plain HTTP.
  if (url.compare(0, 8, "https://") != 0) return std::string();
  return url;
}

std::string AppConfig::getServerCaFile() const {
  return readEncodedSetting("app_server_ca", "", true);
}

std::string AppConfig::getLoginId() const { return login::getLoggedInId(); }

std::string AppConfig::generateGuid() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  unsigned v[7];
  for (unsigned& value : v) value = static_cast<unsigned>(std::rand());
  char buffer[64];
  // %04X sets only a minimum width, so the masks keep each group at four digits: 0x12345 prints as
  // 2345. The braced part is 38 characters and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%04X-%04X%04X%04X}", v[0],
                v[1] & 0xFFFF, v[2] & 0xFFFF, v[3] & 0xFFFF, v[4] & 0xFFFF, v[5] & 0xFFFF,
                v[6] & 0xFFFF);
  return std::string(buffer) + "-" + KyUI::getTimeStampString();
}

void AppConfig::openAccountPage(const screenLinks& links) {
  // Without a running scene there is nothing to attach the window to, and the call does nothing.
  if (ge::Scene* scene = ge::Director::getInstance()->getRunningScene())
    myaccount::createWindow(scene, links);
}

std::string readEncodedSetting(const std::string& key, const std::string& defaultValue,
                               bool encoded) {
  return KyUI::UILocalConfig::getStringForKey(key, defaultValue, encoded);
}

void writeEncodedSetting(const std::string& key, const std::string& value, bool encoded) {
  KyUI::UILocalConfig::setStringForKey(key, value, encoded);
}

std::string getLanguageText(const std::string& key) {
  return KyUI::UILocalConfig::getLanguageText(key);
}

int getCpuCount() {
  // sysconf returns -1 on failure, which becomes 1. The result stays within 1 to 8, so 16
  // processors give 8.
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return 1;
  return count > 8 ? 8 : static_cast<int>(count);
}

ge::Size getMainScreenSize() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  // GLFW owns the returned mode, so it is not freed here. Without a monitor or mode the size is 0
  // by 0, which callers must expect.
  const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
  if (!mode) return ge::Size(0, 0);
  return ge::Size(static_cast<float>(mode->width), static_cast<float>(mode->height));
}
