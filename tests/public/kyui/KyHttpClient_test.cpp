/*
 * Runs the HTTP client against a local HTTPS peer and checks both what reaches the peer and what
 * the callback is given. A test builds a request with make, hands it over with send and runs
 * frames until the callback has copied the response into answers_. Transfers go on beside the main
 * loop while answers are delivered by its frames, and the tests for cancelling and destroying work
 * in the gap between the two. Requests count themselves, so each test's teardown can tell whether
 * one is still held.
 */
#include "public/kyui/KyHttpClient.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "HttpsPeer.h"
#include "engine/base/Base64.h"
#include "public/kyui/KyHttpRequest.h"
#include "public/kyui/KyHttpResponse.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::KyHttpClient;
using KyUI::KyHttpRequest;
using KyUI::KyHttpResponse;
using Type = KyUI::KyHttpRequest::Type;
using kytest::Echo;
using kytest::peerBytes;

// A request that counts how many of its kind are alive.
class CountedRequest : public KyHttpRequest {
 public:
  CountedRequest() { ++alive(); }
  ~CountedRequest() override { --alive(); }
  static std::atomic<int>& alive() {
    static std::atomic<int> count{0};  // the worker releases cancelled ones
    return count;
  }
};

// Only the address matters, as a tag that is not null; a request without one is never answered.
// Tests that cancel use the address of a local instead, so as not to hit other requests.
int kOwner = 0;  // owner tag of the tests' requests

// Copies of what the callback saw, so a test can look at them after the callback has returned. The
// last field records whether the response had no file handle at that moment.
struct Answer {
  std::string tag;
  bool succeeded;
  long long code;
  std::string body;
  std::string header;
  std::string error;
  bool downloadFileClosed;
};

// The upload's part as the peer got it.
std::string decodeBase64(const std::string& text) {
  unsigned char* bytes = nullptr;
  const int length = ge::base64Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()), &bytes);
  // A length of 0 or less gives an empty string, so the buffer is not read when decoding yields
  // nothing.
  std::string out(reinterpret_cast<char*>(bytes), length > 0 ? length : 0);
  // The decoder allocates the buffer and leaves it to the caller to free.
  std::free(bytes);
  return out;
}

// Fixture that collects the answers in the order of their arrival, on top of the peer set up by
// its base class.
class KyHttpClientPeer : public kytest::HttpsPeerTest {
 protected:
  // A request whose answer is recorded in answers_.
  KyHttpRequest* make(Type type, const std::string& path, const std::string& tag = "t",
                      void* owner = &kOwner) {
    auto* request = new CountedRequest();
    request->setRequestType(type);
    // A path that begins with http is taken as a full address, for tests that need another server;
    // anything else is put on the peer's address.
    request->setUrl(path.compare(0, 4, "http") == 0 ? path : url(path));
    request->setTag(tag);
    request->setOwnerTag(owner);
    // The callback captures the fixture, so no answer may be delivered after the test has ended.
    // The check in TearDown that no request is alive covers this too.
    request->setResponseCallback([this](KyHttpClient* client, KyHttpResponse* r) {
      EXPECT_EQ(KyHttpClient::getInstance(), client);
      answers_.push_back({r->getHttpRequest()->getTag(), r->isSucceed(), r->getResponseCode(),
                          std::string(r->getResponseData().begin(), r->getResponseData().end()),
                          std::string(r->getResponseHeader().begin(), r->getResponseHeader().end()),
                          r->getErrorBuffer(), r->getDownloadFile() == nullptr});
    });
    return request;
  }
  // The client keeps its own reference, so the test's is given up at once. The pointer must not be
  // used after this call.
  void send(KyHttpRequest* request) {
    KyHttpClient::getInstance()->send(request);
    request->release();
  }
  // Waits for one answer more than there are now, so it must be called before the answer in
  // question has been delivered. On a time-out it adds a failed answer with code -2, so callers
  // always have something to read. The reference points into answers_ and holds only until the
  // next answer is added.
  const Answer& waitOne() {
    const size_t want = answers_.size() + 1;
    EXPECT_TRUE(pumpFor([&] { return answers_.size() >= want; }));
    if (answers_.size() < want) answers_.push_back({"<none>", false, -2, "", "", "", false});
    return answers_.back();
  }
  // The count is read after the base teardown, when nothing may hold a request any more. A
  // forgotten release shows up here in whichever test caused it.
  void TearDown() override {
    kytest::HttpsPeerTest::TearDown();
    EXPECT_EQ(0, CountedRequest::alive());
  }
  std::vector<Answer> answers_;
};

TEST_F(KyHttpClientPeer, MethodsSendWhatTheyShould) {
  // All four types are given the same data, and bodySent says which of them may put it on the
  // wire: GET and DELETE must leave it out.
  static const struct {
    Type type;
    const char* method;
    bool bodySent;
  } cases[] = {
      {Type::GET, "GET", false},
      {Type::POST, "POST", true},
      {Type::PUT, "PUT", true},
      {Type::DELETE, "DELETE", false},
  };
  // Quotes, a line break and the bytes 01 and FF would show any escaping or conversion on the way.
  const std::string body = "{\"name\":\"O'Brien\"}\r\n\x01\xFF";
  for (const auto& c : cases) {
    KyHttpRequest* request = make(c.type, "/echo?x=1", c.method);
    request->setRequestData(body.data(), body.size());
    request->setHeaders({"X-First: 1", "Content-Type: application/json; charset=utf-8"});
    send(request);
    const Answer& a = waitOne();
    EXPECT_TRUE(a.succeeded) << c.method << " " << a.error;
    EXPECT_EQ(200, a.code);
    EXPECT_EQ(c.method, a.tag);
    EXPECT_NE(std::string::npos, a.header.find("HTTP/1.1 200")) << a.header;
    EXPECT_TRUE(a.error.empty());
    Echo echo;
    ASSERT_TRUE(echo.parse(a.body)) << a.body;
    EXPECT_EQ(c.method, echo.method);
    EXPECT_EQ(c.bodySent ? body : "", echo.body) << c.method;
    EXPECT_EQ("1", echo.header("X-First"));
    EXPECT_EQ("application/json; charset=utf-8", echo.header("Content-Type")) << c.method;
  }
}

TEST_F(KyHttpClientPeer, QueuedRequestsRunAndAnswerInOrder) {
  // The slow answer is asked for first. If transfers ran side by side, the ten bytes of the second
  // request would overtake it.
  send(make(Type::GET, "/slow", "first"));
  send(make(Type::GET, "/bytes?n=10", "second"));
  send(make(Type::UNSET, "/never", "third"));
  ASSERT_TRUE(pumpFor([&] { return answers_.size() == 3; }));
  EXPECT_EQ("first", answers_[0].tag);
  std::string slow;
  for (int i = 0; i < 20; ++i) slow += peerBytes(50);
  EXPECT_EQ(slow, answers_[0].body);
  EXPECT_EQ("second", answers_[1].tag);
  EXPECT_EQ("third", answers_[2].tag);
  EXPECT_TRUE(answers_[2].succeeded);  // no transfer
  // A request of type UNSET contacts no server and still counts as a success, so succeeded alone
  // does not mean that a status such as 200 was received.
  EXPECT_EQ(-1, answers_[2].code);
  EXPECT_EQ(0, requestsFor("GET /never"));
}

TEST_F(KyHttpClientPeer, RedirectsFollowedByTypeAndOnlyToHttps) {
  const std::string target = url("/echo");
  static const struct {
    Type type;
    bool followed;
  } cases[] = {{Type::GET, true}, {Type::POST, true}, {Type::DELETE, true}, {Type::PUT, false}};
  // PUT is the one type here that does not follow: its answer is the 302 itself, reported as a
  // failure.
  for (const auto& c : cases) {
    send(make(c.type, "/redirect?to=" + target));
    const Answer& a = waitOne();
    EXPECT_EQ(c.followed, a.succeeded) << static_cast<int>(c.type);
    EXPECT_EQ(c.followed ? 200 : 302, a.code) << static_cast<int>(c.type);
    Echo echo;
    // A DELETE has to stay a DELETE at the new address and not turn into a GET.
    if (c.followed && c.type == Type::DELETE) {
      ASSERT_TRUE(echo.parse(a.body));
      EXPECT_EQ("DELETE", echo.method);
    }
  }
  // From https to plain http: refused, the target never reached.
  zxtest::PythonHttpPeer plain;
  zxtest::TempDir dir;
  ASSERT_TRUE(plain.start(dir.path(), dir.path()));
  send(make(Type::GET, "/redirect?to=" + plain.url("/plain/x")));
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  EXPECT_FALSE(a.error.empty());
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(KyHttpClientPeer, NotFoundKeepsBodyAndErrorApart) {
  send(make(Type::GET, "/missing"));
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  EXPECT_EQ(404, a.code);
  EXPECT_EQ("no such record", a.body);
  // A 404 is a completed transfer, so its body is kept and the error text, which describes
  // transfer failures, stays empty.
  EXPECT_EQ("", a.error);
  // The next failure's text is its own, not the last one's.
  send(make(Type::GET, "https://127.0.0.1:" + std::to_string(zxtest::freeLoopbackPort()) + "/x"));
  // Taken as a copy, because the next answer may move the storage that the returned reference
  // points into.
  const std::string refused = waitOne().error;
  EXPECT_FALSE(refused.empty());
  send(make(Type::GET, "/missing"));
  EXPECT_EQ("", waitOne().error);
}

TEST_F(KyHttpClientPeer, ClosedPortFailsWithoutStatus) {
  send(make(Type::POST, "https://127.0.0.1:" + std::to_string(zxtest::freeLoopbackPort()) + "/"));
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  // Without a status line from a server, the code stays at -1.
  EXPECT_EQ(-1, a.code);
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(std::string::npos, a.error.find("imed out")) << "refused at once: " << a.error;
  EXPECT_TRUE(a.body.empty());
}

TEST_F(KyHttpClientPeer, UntrustedServerIsRefused) {
  // A second, unrelated set of certificates replaces the one the client checks against, so the
  // peer's certificate no longer leads to a known authority. The failure must come before the
  // request is sent, which is why the peer counts none.
  kytest::TestCertificates other;
  ASSERT_TRUE(other.make(dir_->path(), "other"));
  KyHttpClient::setSSLVerification(other.caFile);
  send(make(Type::GET, "/echo"));
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  EXPECT_EQ(-1, a.code);
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(0, requestsFor("GET /echo"));
}

TEST_F(KyHttpClientPeer, CredentialsGoOnlyOverHttps) {
  KyHttpRequest* request = make(Type::GET, "/echo");
  // The password contains a colon of its own. The whole text is encoded as it stands, so the
  // header below decodes to user:pa:ss.
  request->setCredentials("user:pa:ss");
  request->setHeaders({"X-After: 1"});
  send(request);
  Echo echo;
  ASSERT_TRUE(echo.parse(waitOne().body));
  EXPECT_EQ("Basic dXNlcjpwYTpzcw==", echo.header("Authorization"));
  ASSERT_GE(echo.headers.size(), 2u);

  zxtest::PythonHttpPeer plain;
  zxtest::TempDir dir;
  ASSERT_TRUE(plain.start(dir.path(), dir.path()));
  // Over plain http, a request with credentials must fail as a whole; it is not sent without them
  // either, as the peer sees nothing.
  request = make(Type::GET, plain.url("/plain/x"));
  request->setCredentials("user:secret");
  send(request);
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  EXPECT_FALSE(a.error.empty());
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(KyHttpClientPeer, CookiesGoThroughTheCookieFile) {
  zxtest::TempDir dir;
  const std::string jar = dir.file("cookies.txt");
  KyHttpClient::setCookieFilename(jar.c_str());
  send(make(Type::GET, "/cookie"));
  EXPECT_TRUE(waitOne().succeeded);
  send(make(Type::GET, "/echo"));
  Echo echo;
  ASSERT_TRUE(echo.parse(waitOne().body));
  EXPECT_EQ("session=abc", echo.header("Cookie"));
  std::string stored;
  // The file separates its fields by tabs, so the cookie's name and value appear as session, a tab
  // and abc.
  ASSERT_TRUE(zxtest::readFile(jar, &stored));
  EXPECT_NE(std::string::npos, stored.find("session\tabc")) << stored;

  KyHttpClient::setCookieFilename("");  // none again
  send(make(Type::GET, "/echo"));
  ASSERT_TRUE(echo.parse(waitOne().body));
  EXPECT_EQ("<none>", echo.header("Cookie"));
}

TEST_F(KyHttpClientPeer, MultipartUploadArrivesByteForByte) {
  std::string bytes = peerBytes(200000);
  bytes += "\r\n--boundary\r\n";  // form-like text inside the file
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("study.zip"), bytes));
  KyHttpRequest* request = make(Type::POST_FORM, "/upload");
  request->addFormFile("file", dir.file("study.zip"), "application/zip");
  request->addFormText("uploadInfo", "{\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}");
  send(request);
  const Answer& a = waitOne();
  ASSERT_TRUE(a.succeeded) << a.error;
  rapidjson::Document doc;
  doc.Parse(a.body.c_str());
  ASSERT_TRUE(doc.IsObject()) << a.body;
  ASSERT_TRUE(doc.HasMember("file") && doc.HasMember("uploadInfo")) << a.body;
  // The peer returns each part in Base64, since JSON text cannot carry arbitrary bytes.
  EXPECT_EQ(bytes, decodeBase64(doc["file"]["data"].GetString()));
  EXPECT_STREQ("application/zip", doc["file"]["type"].GetString());
  // Only the last part of the path is sent as the file name; the local folder stays out of the
  // form.
  EXPECT_STREQ("study.zip", doc["file"]["filename"].GetString());
  EXPECT_EQ("{\"name\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}",
            decodeBase64(doc["uploadInfo"]["data"].GetString()));
}

TEST_F(KyHttpClientPeer, DownloadWritesFileAndClosesItBeforeTheCallback) {
  zxtest::TempDir dir;
  const std::string path = dir.file("answer.bin");
  // The old content is longer than the download, 500,000 against 300,000 bytes, so a tail would
  // remain if the file were not emptied first.
  ASSERT_TRUE(zxtest::writeFile(path, std::string(500000, 'x')));  // truncated
  KyHttpRequest* request = make(Type::DOWNLOAD, "/bytes?n=300000");
  request->setLocalFilePath(path);
  send(request);
  const Answer& a = waitOne();
  EXPECT_TRUE(a.succeeded) << a.error;
  EXPECT_TRUE(a.downloadFileClosed);
  EXPECT_TRUE(a.body.empty());
  std::string written;
  ASSERT_TRUE(zxtest::readFile(path, &written));
  EXPECT_EQ(peerBytes(300000), written);
  // A DOWNLOAD goes out as a POST, and its bytes go to the file alone, which is why the answer's
  // body is empty.
  EXPECT_EQ(1, requestsFor("POST /bytes"));
}

TEST_F(KyHttpClientPeer, DownloadIntoUnopenableFileFails) {
  KyHttpRequest* request = make(Type::DOWNLOAD, "/bytes?n=10");
  // Missing folders are not created for a download. The file is opened before the transfer, so the
  // peer is never asked.
  request->setLocalFilePath(dir_->path() + "/no/such/folder/x.bin");
  send(request);
  const Answer& a = waitOne();
  EXPECT_FALSE(a.succeeded);
  EXPECT_FALSE(a.error.empty());
  EXPECT_EQ(0, requestsFor("POST /bytes"));
}

TEST_F(KyHttpClientPeer, StalledServerHitsTotalTimeout) {
  KyHttpClient::getInstance()->TEST_setTimeouts(5, 2);
  const auto start = std::chrono::steady_clock::now();
  send(make(Type::GET, "/stall"));
  const Answer& a = waitOne();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower limit shows that the client waited out the 2 seconds given as the second value and
  // did not fail early for another reason. The 100 ms below that allow for timer precision.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_FALSE(a.succeeded);
  EXPECT_EQ(-1, a.code);
  EXPECT_NE(std::string::npos, a.error.find("imed out")) << a.error;
}

TEST_F(KyHttpClientPeer, CancelDuringTransferDropsTheAnswer) {
  int mine = 0;
  send(make(Type::GET, "/slow", "cancelled", &mine));
  send(make(Type::GET, "/bytes?n=5", "queued", &mine));
  // Once the peer has seen the slow request, one request is certainly in transfer and the other
  // still queued, so a single cancel meets both states.
  ASSERT_TRUE(pumpFor([&] { return requestsFor("GET /slow") == 1; }));
  KyHttpClient::getInstance()->cancelRequests(&mine);
  EXPECT_EQ(1, CountedRequest::alive());  // the running one; the queued one is gone
  send(make(Type::GET, "/bytes?n=1", "after"));
  ASSERT_EQ("after", waitOne().tag);
  EXPECT_EQ(1u, answers_.size());
  EXPECT_EQ(1, requestsFor("GET /bytes"));  // only "after" reached the peer
  // The running request is released only after the cancel has returned, so the test has to wait
  // for the count to fall.
  EXPECT_TRUE(pumpFor([] { return CountedRequest::alive() == 0; }, 5));
}

TEST_F(KyHttpClientPeer, CancelWhileAnswerWaitsForDelivery) {
  int mine = 0;
  zxtest::TempDir dir;
  KyHttpRequest* request = make(Type::DOWNLOAD, "/bytes?n=100", "waiting", &mine);
  request->setLocalFilePath(dir.file("x.bin"));
  send(request);
  // No frames: the answer waits in the client once its delivery is scheduled.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sleeps instead of calling pumpFor, because running frames would deliver the very answer that
  // has to stay waiting.
  while (scheduler_->pendingFunctionCount() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(1u, scheduler_->pendingFunctionCount());
  KyHttpClient::getInstance()->cancelRequests(&mine);
  EXPECT_EQ(0, CountedRequest::alive());
  // The frames give a delivery that was already scheduled its chance to run; it must find nothing
  // to hand over.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(answers_.empty());
}

// Without an owner tag a request is performed and released, its callback never runs; the
// owned one sent after it is answered, so the first was dropped, not delayed.
TEST_F(KyHttpClientPeer, RequestsWithoutOwnerArePerformedButNeverAnswered) {
  send(make(Type::GET, "/echo?queued", "queued", nullptr));
  send(make(Type::GET, "/bytes?n=3", "owned"));
  EXPECT_EQ("owned", waitOne().tag);
  EXPECT_EQ(1, requestsFor("GET /echo"));
  KyHttpRequest* request = make(Type::GET, "/echo?alone", "alone", nullptr);
  KyHttpClient::getInstance()->sendImmediate(request);
  request->release();
  // No callback will announce the end, so the test watches the number of living requests, which
  // falls to 0 once the client has let go of this one.
  ASSERT_TRUE(pumpFor([this] { return CountedRequest::alive() == 0; }));
  // Both requests count, since they differ only in what follows the question mark.
  EXPECT_EQ(2, requestsFor("GET /echo"));
  EXPECT_EQ(1u, answers_.size());
}

TEST_F(KyHttpClientPeer, DestroyingTheClientDropsUndeliveredAnswers) {
  send(make(Type::GET, "/bytes?n=3"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scheduler_->pendingFunctionCount() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // By now one answer waits for its delivery. This adds a transfer that is still running, so the
  // client is destroyed with both kinds of work open.
  KyHttpRequest* alone = make(Type::GET, "/slow");
  KyHttpClient::getInstance()->sendImmediate(alone);
  alone->release();
  KyHttpClient::destroyInstance();  // waits for the immediate transfer
  // The scheduled delivery must be taken back along with the client, or the next frame would call
  // into an object that is gone.
  EXPECT_EQ(0u, scheduler_->pendingFunctionCount());
  EXPECT_EQ(0, CountedRequest::alive());
  frame();
  EXPECT_TRUE(answers_.empty());
}

}  // namespace
