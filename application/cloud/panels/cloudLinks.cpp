/*
 * Forwards the shell's cloud account calls to the process-wide cloud service and keeps no state of
 * its own beyond the links it hands to the patient window.
 */
#include "application/cloud/panels/cloudLinks.h"

#include <cstdint>

#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPatient.h"
#include "public/kyui/KyResponseWindow.h"

ge::Node* cloudLinks::patientWindow() { return cloudPatient::createWindow(links_); }

long long cloudLinks::space(const std::string& account) {
  // The service fills both figures together; the flow figure is dropped here.
  int64_t space = 0, flow = 0;
  ossService::getInstance()->getCloudInfo(account, &space, &flow);
  return space;
}

void cloudLinks::upload(const std::string& account, int seriesId) {
  ossService::getInstance()->upload(account, seriesId);
}

void cloudLinks::load(const std::string& account) { ossService::getInstance()->refreshCloud(account); }

void cloudLinks::startSync(const std::string& account) { ossService::getInstance()->startSync(account); }
