/*
 * Sends version checks, account requests and usage statistics to the configured server as
 * form-encoded POST requests and stores what the answers bring. The public calls build their
 * fields and go through post, which turns a response into a success flag and a body for the
 * caller's lambda. Sessions are kept by login, the update offer in encoded settings and pending
 * events in statApplication. Requests and the upload timer are tied to this object, so its
 * destructor can cancel both before the object goes away.
 */
#include "application/shell/httpCenter.h"

#include <cstdlib>

#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/statApplication.h"
#include "engine/base/Scheduler.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyHttpRequest.h"
#include "public/kyui/KyHttpResponse.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/UIJson.h"

namespace {
httpCenter* s_httpCenter = nullptr;
bool s_caSet = false;
const char* const kUploadTimer = "statisticsUpload";

// The transport and the service must both agree: a body without "result" reads as 0 and is not
// accepted.
bool accepted(bool ok, const std::string& body) {
  return ok && KyUI::UIJson::getJsonInt(body, "result", 0) == 1;
}

// Keeps the session of an answer {"result": 1, "id", "token"}; false for anything else.
bool takeSession(bool ok, const std::string& body, const std::string& email) {
  const std::string id = KyUI::UIJson::getJsonString(body, "id");
  const std::string token = KyUI::UIJson::getJsonString(body, "token");
  // An answer lacking the id or the token stores nothing, so a session already held stays as it
  // was.
  if (!accepted(ok, body) || id.empty() || token.empty()) return false;
  login::storeSession(id, email, token);
  return true;
}
}  // namespace

httpCenter* httpCenter::getInstance() {
  if (s_httpCenter == nullptr) s_httpCenter = new httpCenter();
  return s_httpCenter;
}

void httpCenter::destroyInstance() {
  delete s_httpCenter;
  s_httpCenter = nullptr;
}

httpCenter::~httpCenter() {
  // The timer and the upload's answer both hold a bare pointer to this object, so both must be
  // cancelled here. Either may be missing by now, hence the null checks.
  if (ge::Scheduler* scheduler = KyUI::getMainScheduler()) scheduler->unschedule(kUploadTimer, this);
  if (KyUI::KyHttpClient* client = KyUI::KyHttpClient::peekInstance())
    client->cancelRequests(this);
}

std::string httpCenter::encodeForm(const Fields& fields) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& field : fields) {
    if (!out.empty()) out += '&';
    for (int pass = 0; pass < 2; ++pass) {
      // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 as an index; a signed
      // char above 127 would give a negative one. A blank becomes "%20", and the UTF-8 bytes C3 A9
      // become "%C3%A9".
      for (unsigned char c : pass == 0 ? field.first : field.second) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
          out += static_cast<char>(c);
        } else {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
      }
      if (pass == 0) out += '=';
    }
  }
  return out;
}

// Compares number by number, not as text: "1.10" is newer than "1.9" because 10 > 9. A version
// that has ended counts as 0 in the remaining places, so "1.2" equals "1.2.0".
int httpCenter::compareVersions(const std::string& a, const std::string& b) {
  const char* pa = a.c_str();
  const char* pb = b.c_str();
  while (*pa || *pb) {
    char* endA = nullptr;
    char* endB = nullptr;
    const long na = std::strtol(pa, &endA, 10);
    const long nb = std::strtol(pb, &endB, 10);
    if (na != nb) return na < nb ? -1 : 1;
    pa = *endA == '.' ? endA + 1 : endA;
    pb = *endB == '.' ? endB + 1 : endB;
    // Stop on anything that is not a number (a malformed answer compares as equal).
    if (pa == endA && *pa) pa = "";
    if (pb == endB && *pb) pb = "";
  }
  return 0;
}

// True means only that the request was handed to the client; the outcome comes through the answer.
// Without a server address it returns false and the answer is never called, which holds for the
// done callbacks of the methods built on it too.
bool httpCenter::post(const std::string& path, const Fields& fields, Answer answer) {
  const std::string base = AppConfig::getInstance()->getServerBaseUrl();
  if (base.empty()) return false;
  // Done once per process, before the first request; the flag outlives destroyInstance, so a CA
  // file changed later is not taken up.
  if (!s_caSet) {
    KyUI::KyHttpClient::setSSLVerification(AppConfig::getInstance()->getServerCaFile());
    s_caSet = true;
  }
  auto* request = new KyUI::KyHttpRequest();
  request->setRequestType(KyUI::KyHttpRequest::Type::POST);
  request->setUrl(base + path);
  const std::string body = encodeForm(fields);
  request->setRequestData(body.data(), body.size());
  request->setHeaders({"Content-Type: application/x-www-form-urlencoded"});
  // The tag by which the destructor finds and cancels the requests of this object.
  request->setOwnerTag(this);
  request->setResponseCallback([answer](KyUI::KyHttpClient*, KyUI::KyHttpResponse* response) {
    const std::vector<char>& data = response->getResponseData();
    // Any status but 200 counts as a failure; the body is passed on all the same.
    const bool ok = response->isSucceed() && response->getResponseCode() == 200;
    answer(ok, std::string(data.begin(), data.end()));
  });
  KyUI::KyHttpClient::getInstance()->send(request);
  request->release();
  return true;
}

bool httpCenter::checkVersion() {
  AppConfig::getInstance();  // the install identity is made on first use
  const Fields fields = {{"version", AppConfig::kVersion},
                         {"identifier", readEncodedSetting("app_identifier", "", true)}};
  return post("/ud/cv2.php", fields, [](bool ok, const std::string& body) {
    // A failed answer, or one without a version, leaves the stored offer as it is.
    if (!ok) return;
    const std::string latest = KyUI::UIJson::getJsonString(body, "version");
    if (latest.empty()) return;
    writeEncodedSetting("app_latest_version", latest, true);
    const bool newer = compareVersions(latest, AppConfig::kVersion) > 0;
    const std::string url = KyUI::UIJson::getJsonString(body, "url");
    // Written for an answer that is not newer as well, so that an offer stored earlier is
    // withdrawn once the program is up to date.
    writeEncodedSetting("update_now", newer ? "1" : "0", true);
    // Only an https page is offered to the user; nothing is fetched or run from it.
    writeEncodedSetting("update_nowPath1",
                        newer && url.compare(0, 8, "https://") == 0 ? url : "", true);
  });
}

bool httpCenter::login(const std::string& email, const std::string& password,
                       std::function<void(bool)> done) {
  // The email is copied into the answer because the session is stored only when it arrives, after
  // the caller's text may be gone.
  return post("/lg/lg.php", {{"email", email}, {"password", password}},
              [email, done](bool ok, const std::string& body) {
                const bool loggedIn = takeSession(ok, body, email);
                if (done) done(loggedIn);
              });
}

// A successful registration signs the user in at once: the answer carries a session just as a
// login does.
bool httpCenter::registerAccount(const std::string& email, const std::string& password,
                                 const std::string& code, std::function<void(bool)> done) {
  return post("/lg/rg.php", {{"email", email}, {"password", password}, {"code", code}},
              [email, done](bool ok, const std::string& body) {
                const bool made = takeSession(ok, body, email);
                if (done) done(made);
              });
}

bool httpCenter::requestCode(const std::string& email, bool forNewPassword,
                             std::function<void(bool)> done) {
  return post(forNewPassword ? "/lg/sdvr.php" : "/lg/sd.php", {{"email", email}},
              [done](bool ok, const std::string& body) {
                if (done) done(accepted(ok, body));
              });
}

// Only reports whether the service took the new password; no session is stored, so a login has to
// follow.
bool httpCenter::resetPassword(const std::string& email, const std::string& code,
                               const std::string& password, std::function<void(bool)> done) {
  return post("/lg/cg.php", {{"email", email}, {"code", code}, {"password", password}},
              [done](bool ok, const std::string& body) {
                if (done) done(accepted(ok, body));
              });
}

bool httpCenter::checkSession(std::function<void(bool)> done) {
  // Signed out there is nothing to check: false is returned and done is not called.
  const std::string id = login::getLoggedInId();
  if (id.empty()) return false;
  const std::string token = readEncodedSetting("app_login_string", "", true);
  return post("/lg/rlc.php", {{"id", id}, {"token", token}},
              [id, done](bool ok, const std::string& body) {
                // Only a refusal ends the session: an unreachable service does not.
                if (ok && KyUI::UIJson::getJsonInt(body, "result", -1) == 0 &&
                    login::getLoggedInId() == id)
                  login::logout();
                if (done) done(!login::getLoggedInId().empty());
              });
}

void httpCenter::scheduleStatisticsUploads(float seconds) {
  ge::Scheduler* scheduler = KyUI::getMainScheduler();
  if (scheduler == nullptr) return;
  // Removing the old timer first lets a second call change the interval, and a call with 0 or less
  // stops the uploads.
  scheduler->unschedule(kUploadTimer, this);
  if (seconds <= 0) return;
  // Sent at once as well, as the timer first fires only after a full interval.
  uploadStatistics();
  scheduler->schedule([this](float) { uploadStatistics(); }, this, seconds, false, kUploadTimer);
}

bool httpCenter::uploadStatistics() {
  // One upload at a time: a second one started before the answer would send the same events again.
  if (uploading_) return false;
  statApplication* stats = statApplication::getInstance();
  long long last = 0;
  const std::string events = stats->eventsAsJson(&last);
  // No last event number means that nothing is waiting, so no request is made.
  if (last == 0) return false;
  AppConfig::getInstance();
  const Fields fields = {{"identifier", readEncodedSetting("app_identifier", "", true)},
                         {"version", AppConfig::kVersion},
                         {"events", events}};
  uploading_ = post("/st/gi.php", fields, [this, last](bool ok, const std::string& body) {
    uploading_ = false;  // the destructor cancels this answer: `this` is alive here
    if (accepted(ok, body))
      if (statApplication* current = statApplication::current()) current->removeEventsUpTo(last);
  });
  return uploading_;
}
