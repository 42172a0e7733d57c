/*
 * Runs the sync cycle as a chain of callbacks in which each step starts the next: a database
 * request, a post, a second database request and a second post. The flag syncing_ and the account
 * in syncAccount_ are the only state. Steps that arrive while no cycle runs are ignored, and the
 * ways out of a running cycle lead through endSync, without which no new cycle could start.
 */
#include "application/cloud/ossService.h"

#include <cstdlib>

#include "application/cloud/cloudHost.h"
#include "application/cloud/ossMessage.h"
#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/UIHttpResponse.h"
#include "public/kyui/UIJson.h"

using KyUI::UIJson;

namespace {
constexpr char kPlainAnswer[] = "{\"Status\":\"0\"";
}

// An empty account means the logged-in one. Any positive local allowance is enough to refresh from
// the database instead of asking the web service.
void ossService::startSync(const std::string& account) {
  std::string id = account;
  if (id.empty()) id = host().loginId();
  if (id.empty()) return;
  if (syncing_) {
    ge::log("oss is syncing.");
    return;
  }
  int64_t space = 0, flow = 0;
  if (!db_.getCounts(id, &space, &flow)) return;
  if (space > 0 || flow > 0) {
    refreshCloud(id);
    return;
  }
  requestSync(id);
}

// The worker is checked before the flag is set; otherwise the flag would stay set with nobody to
// clear it.
void ossService::requestSync(const std::string& account) {
  if (syncing_ || dbThread_ == nullptr) return;
  syncing_ = true;
  syncAccount_ = account;
  queueDatabase(3, account);
}

void ossService::onSyncTimer(float) {
  const std::string account = host().loginId();
  if (!account.empty()) requestSync(account);
}

// The state is reset before the immediate post, so a listener may start the next cycle from its
// handler.
void ossService::endSync(bool succeeded) {
  syncing_ = false;
  syncAccount_.clear();
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  if (succeeded)
    center->postIntNotification(this, ossMessage::kSyncEnded, 1, nullptr, true);
  else
    center->postNotification(this, ossMessage::kSyncEnded, nullptr, nullptr, true);
}

void ossService::postSync(const std::string& path, const std::string& body, const std::string& tag) {
  // The web service is reached over verified https only; without its address the cycle ends.
  const std::string base = host().serverBaseUrl();
  if (base.compare(0, 8, "https://") != 0) {
    endSync(false);
    return;
  }
  if (!caSet_) {
    const std::string ca = host().serverCaFile();
    if (!ca.empty()) KyUI::KyHttpClient::setSSLVerification(ca);
    caSet_ = true;
  }
  httpPost(base + path, ge::textEncodeToString(body), tag, "", "");
}

// The comma is part of the comparison: for account u1 the text must start with "u1,", so data of
// u10 is refused.
void ossService::onSyncData(const std::string& text) {
  if (!syncing_) return;
  // The data must be the asked account's: "<account>,<sync data>".
  if (text.empty() || text.compare(0, syncAccount_.size() + 1, syncAccount_ + ",") != 0) {
    endSync(false);
    return;
  }
  postSync("/cloudlink/sync.php", text, "synced");
}

void ossService::onSyncApplied(const std::string& answer) {
  if (!syncing_) return;
  if (answer.empty()) {
    endSync(false);
    return;
  }
  std::string body;
  UIJson::setJsonValue(body, "userid", UIJson::getJsonString(answer, "userid", ""), false);
  UIJson::setJsonValue(body, "space", UIJson::getJsonString(answer, "space", ""), false);
  postSync("/cloudlink/update.php", body, "update");
}

void ossService::onHttpResponse(KyUI::UIHttpResponse* response) {
  if (response == nullptr || !syncing_) return;
  const bool synced = response->tag == "synced";
  if (!synced && response->tag != "update") return;
  if (!response->succeeded || response->responseCode != 200) {
    ge::log(synced ? "oss:synced:fail" : "oss:update:fail");
    endSync(false);
    return;
  }
  // A sync answer may come as plain JSON, known by its first characters, or encoded; an update
  // answer is always decoded.
  std::string answer = response->body;
  if (!synced || answer.compare(0, sizeof kPlainAnswer - 1, kPlainAnswer) != 0)
    answer = ge::textDecodeToString(answer);
  // An answer is applied only to the account that asked, and only when accepted.
  if (UIJson::getJsonInt(answer, "Status", 0) != 0 ||
      UIJson::getJsonString(answer, "userid", "") != syncAccount_) {
    endSync(false);
    return;
  }
  if (synced) {
    queueDatabase(4, answer);
    return;
  }
  // Must come before endSync, which clears syncAccount_.
  db_.setSpace(syncAccount_, UIJson::getJsonInt(answer, "space", 0));
  endSync(true);
}
