#include "application/cloud/panels/cloudLinks.h"

#include "application/browse/browseLinks.h"
#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPatient.h"
#include "application/notes/shareTo.h"
#include "engine/platform/Director.h"
#include "public/kyui/KyResponseWindow.h"

void installCloudLinks() {
  browseLinks& links = browseLinks::get();
  links.cloudWindow = []() -> ge::Node* { return cloudPatient::createWindow(); };
  links.accountSpace = [](const std::string& account) -> long long {
    int64_t space = 0, flow = 0;
    ossService::getInstance()->getCloudInfo(account, &space, &flow);
    return space;
  };
  links.upload = [](const std::string& account, int seriesId) {
    ossService::getInstance()->upload(account, seriesId);
  };
  links.loadAccount = [](const std::string& account) { ossService::getInstance()->refreshCloud(account); };
  links.startSync = [](const std::string& account) { ossService::getInstance()->startSync(account); };
  links.sharePanel = [](const std::string& folder, const std::string& title) -> ge::Node* {
    // The panel asks for its destination over the running scene; without one it has nothing to show.
    if (ge::Director::getInstance()->getRunningScene() == nullptr) return nullptr;
    shareTo* panel = shareTo::create();
    if (panel != nullptr) panel->setShareFolder(folder, title);
    return panel;
  };
}
