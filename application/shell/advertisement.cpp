/*
 * Fetches the current advertisement into the settings and opens its page or the advice page. The
 * two halves meet only in the settings: update() stores the reply when it arrives, while
 * pageUrl(), pageTitle() and openPage() read what was stored last and send nothing. The advice
 * address is not stored but built again at each call.
 */
#include "application/shell/advertisement.h"

#include "application/shell/AppConfig.h"
#include "application/shell/httpCenter.h"
#include "engine/platform/Application.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace {
advertisement* s_advertisement = nullptr;

bool isHttps(const std::string& url) { return url.compare(0, 8, "https://") == 0 && url.size() > 8; }

bool open(const std::string& url) {
  ge::Application* app = ge::Application::getInstance();
  return !url.empty() && app != nullptr && app->openURL(url.c_str());
}
}  // namespace

advertisement* advertisement::getInstance() {
  if (s_advertisement == nullptr) s_advertisement = new advertisement();
  return s_advertisement;
}

void advertisement::destroyInstance() {
  delete s_advertisement;
  s_advertisement = nullptr;
}

bool advertisement::update() {
  AppConfig::getInstance();  // the install identity
  const httpCenter::Fields fields = {{"version", AppConfig::kVersion},
                                     {"identifier", readEncodedSetting("app_identifier", "", true)}};
  return httpCenter::getInstance()->post("/ud/u.php", fields, [](bool ok, const std::string& body) {
    // A failed request leaves the advertisement kept so far in place.
    if (!ok) return;
    const std::string url = KyUI::UIJson::getJsonString(body, "url");
    // One test decides for the three settings, so a reply without an https page clears the id and
    // the title along with the address.
    const bool keep = isHttps(url);
    writeEncodedSetting("app_ad_id", keep ? KyUI::UIJson::getJsonString(body, "id") : "", true);
    writeEncodedSetting("app_ad_title", keep ? KyUI::UIJson::getJsonString(body, "title") : "",
                        true);
    writeEncodedSetting("app_ad_url", keep ? url : "", true);
  });
}

std::string advertisement::pageUrl() const { return readEncodedSetting("app_ad_url", "", true); }

std::string advertisement::pageTitle() const {
  return readEncodedSetting("app_ad_title", "", true);
}

std::string advertisement::adviceUrl() {
  const std::string base = AppConfig::getInstance()->getServerBaseUrl();
  if (base.empty()) return std::string();
  return base + "/advice.php?" +
         httpCenter::encodeForm({{"version", AppConfig::kVersion},
                                 {"identifier", readEncodedSetting("app_identifier", "", true)}});
}

bool advertisement::openPage() { return open(pageUrl()); }

bool advertisement::openAdvicePage() { return open(adviceUrl()); }
