/*
 * Forwards each host call to AppConfig, the language table or the framework's sniffer; the hosts
 * hold no state of their own and hand back what those return.
 */
#include "application/shell/appHosts.h"

#include "application/shell/AppConfig.h"
#include "public/kyui/sniffer.h"

std::string appCloudHost::loginId() { return AppConfig::getInstance()->getLoginId(); }

std::string appCloudHost::serverBaseUrl() { return AppConfig::getInstance()->getServerBaseUrl(); }

std::string appCloudHost::serverCaFile() { return AppConfig::getInstance()->getServerCaFile(); }

std::string appCloudHost::guid() { return AppConfig::generateGuid(); }

void appDataServiceHost::startDiscovery() { KyUI::sniffer::getInstance()->start(); }

std::string appDataServiceHost::languageText(const std::string& key) { return getLanguageText(key); }
