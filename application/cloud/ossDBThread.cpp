/*
 * Turns queued requests into calls on this worker's own ossDB and sends the results out as
 * notifications. The request's integer picks the operation and its text carries the argument,
 * either a bare account id or JSON. Tables for the scenes and the allowances are posted without a
 * named receiver, while the two sync results are addressed to the service. A sync takes two
 * requests: kind 3 produces the outgoing text, and kind 4 applies the answer to it.
 */
#include "application/cloud/ossDBThread.h"

#include <cstdint>
#include <string>

#include "application/cloud/ossCloud.h"
#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyThreadRequest.h"
#include "public/kyui/UIJson.h"

namespace {

// Ownership of the table passes to the notification data, whose deleter frees it, so the caller
// must not touch the table afterwards. The release gives up this function's own reference to the
// data.
void postTable(int messageId, KyUI::KyDBDataModel* table, const std::string& text) {
  auto* data = new KyUI::KyNotificationData();
  data->setOwnedData(table, [](void* p) { delete static_cast<KyUI::KyDBDataModel*>(p); });
  data->setString(text);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, messageId, data, nullptr,
                                                              true);
  data->release();
}

}  // namespace

ossDBThread::~ossDBThread() { db_.close(); }

void ossDBThread::run(KyUI::KyThreadRequest* request) {
  using KyUI::UIJson;
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  const std::string& text = request->getText();
  switch (request->getInteger()) {
    case 0: {
      auto* table = new KyUI::KyDBDataModel();
      db_.getPatients(text, table);
      postTable(ossMessage::kPatients, table, "");
      break;
    }
    case 1: {
      auto* table = new KyUI::KyDBDataModel();
      db_.getStudies(UIJson::getJsonString(text, "userid", ""), table,
                     UIJson::getJsonString(text, "patientID", ""));
      // The request text travels with the table, so a receiver can tell which account and patient
      // the rows belong to.
      postTable(ossMessage::kStudies, table, text);
      break;
    }
    case 2: {
      int64_t space = 0, flow = 0;
      if (!db_.getCounts(text, &space, &flow)) break;
      std::string counts;
      UIJson::setJsonValue(counts, "space", std::to_string(space), false);
      UIJson::setJsonValue(counts, "flow", std::to_string(flow), false);
      UIJson::setJsonValue(counts, "userid", text, false);
      center->postStringNotification(nullptr, ossMessage::kCounts, counts, nullptr, true);
      break;
    }
    case 3: {
      std::string data;
      db_.getSyncData(text, data);
      // Posted on failure too, then as an empty text without the account prefix, so the service
      // gets an answer either way. For account 42 a success begins "42," followed by the sync
      // time.
      center->postStringNotification(nullptr, ossMessage::kSyncData,
                                     data.empty() ? data : text + "," + data, service_, true);
      break;
    }
    case 4: {
      ossUrlBase* cloud = cloud_;
      // Without a client the database is left untouched and the result counts as not applied,
      // which the service sees as an empty text.
      const bool applied =
          cloud != nullptr &&
          db_.applySyncResult(UIJson::getJsonString(text, "userid", ""),
                              UIJson::getJsonInt(text, "flow", 0),
                              UIJson::getJsonString(text, "flowinfo", ""),
                              UIJson::getJsonString(text, "spaceinfo", ""),
                              UIJson::getJsonString(text, "time", ""),
                              UIJson::getJsonString(text, "serieslist", ""),
                              UIJson::getJsonString(text, "flowlist", ""),
                              [cloud](const std::string& url) { return cloud->doesObjectExist(url); });
      center->postStringNotification(nullptr, ossMessage::kSyncApplied, applied ? text : "",
                                     service_, true);
      break;
    }
    default:
      break;
  }
}
