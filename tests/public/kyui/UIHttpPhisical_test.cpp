/*
 * Runs HTTP requests against a test peer and checks what reaches the peer and what comes back to
 * the sender. A test sends through an Owner, whose callback stores each answer, then pumps until
 * the expected number of answers is there. Echoed headers and bodies show the request as the peer
 * saw it, while request counts show which ones never left. Later tests cover cancelling, owner
 * tags and the reference counts of queued pictures. The last two tests need no peer and call
 * static helpers directly.
 */
#include "public/kyui/UIHttpPhisical.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HttpsPeer.h"
#include "engine/2d/Node.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Ref.h"
#include "engine/ui/ImageView.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIHttpResponse.h"
#include "public/kyui/UIJson.h"
#include "tests/support/Processes.h"

namespace {

using KyUI::UIHttpPhisical;
using KyUI::UIHttpResponse;
using KyUI::UIJson;

// Holds copies of the response's fields, so a test can read them after the callback has returned.
// It is filled by position in Owner and in waitOne, so a change in the field order must be made
// there too.
struct Answer {
  std::string tag;
  bool succeeded;
  long long code;
  std::string body;
  std::string requestBody;
};

// An owner as scenes and panels are after their init: its requests carry itself.
class Owner : public UIHttpPhisical {
 public:
  Owner() { setHttpOwner(this); }
  void onHttpResponse(UIHttpResponse* r) override {
    answers.push_back({r->tag, r->succeeded, r->responseCode, r->body, r->requestBody});
  }
  std::vector<Answer> answers;
};

// A panel that is a control generator; a queued picture holds one retain on its view.
struct Panel : ge::Node, KyUI::UIControlGenerater {};
// Has no generator base, so a picture loaded for it has no queue to go to.
struct PlainNode : ge::Node {};

class UIHttpPhisicalPeer : public kytest::HttpsPeerTest {
 protected:
  // Waits for one answer more than the owner holds at the call, so call it after sending and
  // before any other pumping for that request. The result refers into the answers vector; a later
  // answer may move the elements, so finish with it before waiting again.
  const Answer& waitOne(Owner& owner) {
    const size_t want = owner.answers.size() + 1;
    EXPECT_TRUE(pumpFor([&] { return owner.answers.size() >= want; }));
    // After a timeout a placeholder keeps back() valid even for an empty vector. Its code -2
    // differs from the -1 of a request that got no HTTP status.
    if (owner.answers.size() < want) owner.answers.push_back({"<none>", false, -2, "", ""});
    return owner.answers.back();
  }
};

TEST_F(UIHttpPhisicalPeer, DefaultHeaderIsJsonContentType) {
  Owner owner;
  owner.httpPost(url("/echo"), "{\"a\":\"1\"}", "post", "", "");
  const Answer& a = waitOne(owner);
  ASSERT_TRUE(a.succeeded) << a.body;
  EXPECT_EQ("post", a.tag);
  EXPECT_EQ("{\"a\":\"1\"}", a.requestBody);
  kytest::Echo echo;
  ASSERT_TRUE(echo.parse(a.body)) << a.body;
  EXPECT_EQ("application/json; charset=utf-8", echo.header("Content-Type"));
  EXPECT_EQ(-1, echo.indexOf("Authorization"));
}

TEST_F(UIHttpPhisicalPeer, CredentialsFirstThenExtraHeader) {
  Owner owner;
  owner.post(url("/echo"), "x", "p", "user:pass", "X-Extra: yes");
  kytest::Echo echo;
  ASSERT_TRUE(echo.parse(waitOne(owner).body));
  // Presence is asserted first: a missing header has index -1, and any X-Extra index would pass
  // the order check against that.
  ASSERT_GE(echo.indexOf("Authorization"), 0);
  EXPECT_GT(echo.indexOf("X-Extra"), echo.indexOf("Authorization"));
  EXPECT_EQ("Basic dXNlcjpwYXNz", echo.header("Authorization"));
  EXPECT_EQ("yes", echo.header("X-Extra"));
  // The JSON content type seen with httpPost and an empty extra header must not be sent here.
  EXPECT_EQ(std::string::npos, echo.header("Content-Type").find("json"));
}

TEST_F(UIHttpPhisicalPeer, EachOperationUsesItsMethod) {
  Owner owner;
  owner.get(url("/echo"), "ignored", "get", "", "");
  owner.put(url("/echo"), "b", "put", "", "");
  owner.remove(url("/echo"), "", "delete", "", "");
  // All three answers must be there before the loop indexes them, and matching them to methods by
  // index relies on answers coming in the order sent.
  ASSERT_TRUE(pumpFor([&] { return owner.answers.size() == 3; }));
  const char* methods[] = {"GET", "PUT", "DELETE"};
  for (int i = 0; i < 3; ++i) {
    kytest::Echo echo;
    ASSERT_TRUE(echo.parse(owner.answers[i].body)) << owner.answers[i].body;
    EXPECT_EQ(methods[i], echo.method);
  }
}

TEST_F(UIHttpPhisicalPeer, UploadSendsFileAndInfo) {
  zxtest::TempDir dir;
  const std::string bytes = kytest::peerBytes(70000);
  ASSERT_TRUE(zxtest::writeFile(dir.file("a.dcm"), bytes));
  Owner owner;
  owner.uploadFile("dicom", "{\"study\":\"1.2.3\"}", dir.file("a.dcm"), "application/dicom", "up",
                   url("/upload"), "", "X-Up: 1");
  const Answer& a = waitOne(owner);
  ASSERT_TRUE(a.succeeded) << a.body;
  rapidjson::Document doc;
  doc.Parse(a.body.c_str());
  // IsObject has to come first, since RapidJSON's member lookups require an object, and the
  // indexing below requires that both members exist.
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("dicom") && doc.HasMember("uploadInfo")) << a.body;
  EXPECT_STREQ("application/dicom", doc["dicom"]["type"].GetString());
  EXPECT_EQ(bytes, UIHttpPhisical::base64Decode(doc["dicom"]["data"].GetString()));
  EXPECT_EQ("{\"study\":\"1.2.3\"}", UIHttpPhisical::base64Decode(doc["uploadInfo"]["data"].GetString()));
}

TEST_F(UIHttpPhisicalPeer, DownloadMakesFolderAndAnswersWithFileAndSize) {
  zxtest::TempDir dir;
  // The test creates none of a, b and c, so the download has to make them before it can write the
  // file.
  const std::string path = dir.path() + "/a/b/c/file.bin";
  Owner owner;
  owner.downloadFile(url("/bytes?n=12345"), "", path, "dl", "", "");
  const Answer& a = waitOne(owner);
  ASSERT_TRUE(a.succeeded) << a.body;
  // The size is a quoted string, not a JSON number.
  EXPECT_EQ("{\"localFile\":\"" + path + "\",\"fileSize\":\"12345\"}", a.body);
  std::string written;
  ASSERT_TRUE(zxtest::readFile(path, &written));
  EXPECT_EQ(kytest::peerBytes(12345), written);

  owner.downloadFile(url("/missing"), "", path, "dl404", "", "");
  const Answer& missing = waitOne(owner);
  EXPECT_FALSE(missing.succeeded);
  EXPECT_EQ(404, missing.code);
  // A plain GET of this URL yields the peer's text "no such record"; a failed download leaves the
  // body empty instead.
  EXPECT_EQ("", missing.body);
}

// A failure with a body keeps it; one without carries the transfer's error text as its body.
TEST_F(UIHttpPhisicalPeer, AFailureWithoutBodyCarriesTheErrorText) {
  Owner owner;
  owner.httpGet(url("/missing"), "", "404", "", "");
  const Answer& missing = waitOne(owner);
  EXPECT_EQ(404, missing.code);
  EXPECT_EQ("no such record", missing.body);
  owner.httpGet("https://127.0.0.1:" + std::to_string(zxtest::freeLoopbackPort()) + "/", "", "c", "", "");
  const Answer& closed = waitOne(owner);
  EXPECT_FALSE(closed.succeeded);
  EXPECT_EQ(-1, closed.code);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_NE(std::string::npos, closed.body.find("onnect")) << closed.body;  // libcurl's text
  // Credentials never travel over plain http.
  owner.httpGet("http://127.0.0.1:" + std::to_string(zxtest::freeLoopbackPort()) + "/", "", "h",
                "user:secret", "");
  const Answer& plain = waitOne(owner);
  EXPECT_FALSE(plain.succeeded);
  EXPECT_FALSE(plain.body.empty());
}

TEST_F(UIHttpPhisicalPeer, CleanupAndDestructionCancelOutstandingRequests) {
  // Only the variable's address serves as the tag; its value plays no part.
  int sceneTag = 0;
  Owner cancelled;
  cancelled.setHttpOwner(&sceneTag);
  cancelled.httpGet(url("/slow"), "", "running", "", "");
  cancelled.httpGet(url("/echo"), "", "queued", "", "");
  // Makes sure /slow has reached the peer before the cancel, so one request is cancelled while
  // running and the other while still waiting behind it.
  ASSERT_TRUE(pumpFor([this] { return requestsFor("GET /slow") == 1; }));
  cancelled.cancelHttpRequests();
  {
    auto destroyed = std::make_unique<Owner>();
    destroyed->httpGet(url("/echo"), "", "gone", "", "");
  }
  // An owner tag replaced after a request went out is cancelled too.
  int panelTag = 0;
  {
    auto moved = std::make_unique<Owner>();
    // This request carries the Owner's own address as its tag. The Owner then dies with a
    // different tag set, so cancelling by the current tag alone would miss it.
    moved->httpGet(url("/echo"), "", "first tag", "", "");
    moved->setHttpOwner(&panelTag);
  }
  // Sent last, so its answer shows that the earlier requests have had their turn; only then do the
  // checks for no answers and no /echo mean anything.
  Owner witness;
  witness.httpGet(url("/bytes?n=1"), "", "after", "", "");
  EXPECT_EQ("after", waitOne(witness).tag);
  EXPECT_TRUE(cancelled.answers.empty());
  EXPECT_EQ(0, requestsFor("GET /echo"));
}

// Requests sent while the owner tag is null are performed but never answered.
TEST_F(UIHttpPhisicalPeer, RequestsWithoutOwnerTagAreSentButNeverAnswered) {
  Owner owner;
  owner.resetHttpOwner();
  owner.httpGet(url("/echo"), "", "unowned", "", "");
  // Setting the tag again does not adopt the earlier request: a request keeps the tag it was sent
  // with.
  owner.setHttpOwner(&owner);
  owner.httpGet(url("/bytes?n=1"), "", "owned", "", "");
  EXPECT_EQ("owned", waitOne(owner).tag);
  EXPECT_EQ(1, requestsFor("GET /echo"));
  // Answers are delivered in the order sent: the first was dropped, not delayed.
  EXPECT_EQ(1u, owner.answers.size());
}

// Without a texture cache the queued picture waits in the generator's queue, holding its
// view; the generator's end drops it.
TEST_F(UIHttpPhisicalPeer, RemotePictureIsQueuedOnTheGeneratorNode) {
  zxtest::TempDir dir;
  ge::ui::ImageView* view = ge::ui::ImageView::create();
  // The retain followed by the pool's clear leaves the test holding the only reference, so the
  // counts below start at 1 and a queued job raises them to 2.
  view->retain();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  auto* panel = new Panel();
  ge::Node* plainNode = new PlainNode();
  Owner owner;
  const std::string path = dir.path() + "/thumbs/p.png";
  // A node that is no generator gets nothing; the record stays.
  owner.loadHttpImage(url("/bytes?n=64"), path, view, plainNode, "", "");
  const Answer& a = waitOne(owner);
  EXPECT_EQ(UIHttpPhisical::kImageTagPrefix + path, a.tag);
  EXPECT_EQ(64, UIJson::getJsonInt(a.body, "fileSize", 0));
  EXPECT_EQ(1u, view->getReferenceCount());

  // Owner's onHttpResponse does not call the base method, yet the view gains a reference, so the
  // queueing does not depend on that callback.
  owner.loadHttpImage(url("/bytes?n=64"), path, view, panel, "", "");
  waitOne(owner);
  EXPECT_EQ(2u, view->getReferenceCount()) << "queued on the panel's generator";

  // A picture that fails stays pending and queues nothing.
  owner.loadHttpImage(url("/missing"), path, view, panel, "", "");
  EXPECT_FALSE(waitOne(owner).succeeded);
  EXPECT_EQ(2u, view->getReferenceCount());

  panel->release();
  EXPECT_EQ(1u, view->getReferenceCount()) << "the generator's end drops its job";
  plainNode->release();
  view->release();
}

TEST(UIHttpPhisical, StandardBase64) {
  // The inputs cover each padding length. The last one reaches the end of the alphabet: FB FF
  // splits into 62, 63 and 60, giving "+", "/" and "8", then one "=".
  static const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
               {"user:pa:ss", "dXNlcjpwYTpzcw=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& c : cases) {
    const std::string bytes = c.bytes;
    EXPECT_EQ(c.text, UIHttpPhisical::base64Encode(
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(bytes, UIHttpPhisical::base64Decode(c.text)) << c.text;
  }
  // Three characters carry 18 bits: two whole bytes come out and the two bits left over are
  // dropped.
  EXPECT_EQ("fo", UIHttpPhisical::base64Decode("Zm8"));       // final partial group
  EXPECT_EQ("f", UIHttpPhisical::base64Decode("Zg==Zm9v"));   // stops at "="
  EXPECT_EQ("foo", UIHttpPhisical::base64Decode("Zm9v Zm9v"));  // and at a stranger
}

TEST(UIHttpPhisical, ConvertNeedsClientAndResponse) {
  EXPECT_EQ(nullptr, UIHttpPhisical::convertResponse(nullptr, nullptr));
  UIHttpResponse* fresh = UIHttpResponse::create();
  ASSERT_NE(nullptr, fresh);
  // A new response starts out as a failure, with the same code -1 that a refused connection
  // reports.
  EXPECT_EQ("-1", fresh->tag);
  EXPECT_EQ(-1, fresh->responseCode);
  EXPECT_FALSE(fresh->succeeded);
}

}  // namespace
