#pragma once
#include <string>

#include "application/cloud/cloudHost.h"
#include "application/dataServiceHost.h"

/// The cloud service's host over the settings (AppConfig): the signed-in account, the web
/// service's address and CA bundle, and AppConfig's ids. Main thread only.
class appCloudHost final : public cloudHost {
 public:
  std::string loginId() override;
  std::string serverBaseUrl() override;
  std::string serverCaFile() override;
  std::string guid() override;
};

/// The data service's host: the framework's LAN discovery and the language table. Main
/// thread only.
class appDataServiceHost final : public dataServiceHost {
 public:
  void startDiscovery() override;
  std::string languageText(const std::string& key) override;
};
