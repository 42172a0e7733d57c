/*
 * Sends HTTP requests from panels and scenes to a local HTTPS peer and checks that each answer
 * comes back to the object that asked, or to nobody once that object is cleaned up or destroyed. A
 * recording subclass copies its answers into a vector owned by the test, and the tests pump frames
 * until the expected answers are there. The vector must be set before a request goes out, because
 * the response hook writes through it unchecked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpsPeer.h"
#include "engine/2d/Camera.h"
#include "engine/2d/SceneGraph.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyScene.h"
#include "public/kyui/UIHttpResponse.h"
#include "public/kyui/UIJson.h"

namespace {

using KyUI::UIJson;

struct PanelAnswer {
  std::string tag;
  bool succeeded;
  long long code;
  std::string body;
};

// Adds answer recording to either a layout or a scene, so both run through the same hook.
template <class Base>
class Recording : public Base {
 public:
  // Returns an autoreleased object, so a test that pumps frames has to retain it. Null if init
  // fails.
  static Recording* create() {
    auto* object = new Recording();
    if (!object->init()) {
      delete object;
      return nullptr;
    }
    object->autorelease();
    return object;
  }
  // Copies the fields, so the record does not depend on how long the response object lives.
  void onHttpResponse(KyUI::UIHttpResponse* r) override {
    answers->push_back({r->tag, r->succeeded, r->responseCode, r->body});
  }
  std::vector<PanelAnswer>* answers = nullptr;  // outlives the panel
};
using Panel = Recording<KyUI::KyLayout>;
using PanelScene = Recording<KyUI::KyScene>;

// Panels and scenes need the scene graph; their requests go to the suite's HTTPS peer.
class KyPanelHttpPeer : public kytest::HttpsPeerTest {
 protected:
  // The event dispatcher and the director are in place before the scene graph is connected;
  // TearDown undoes the connections in reverse.
  void SetUp() override {
    HttpsPeerTest::SetUp();
    ge::connectEventDispatcher();
    ge::Director::getInstance();
    ge::connectSceneGraph();
  }
  void TearDown() override {
    frame();
    // Asks first, because getInstance would create a director just to end it.
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    frame();
    ge::disconnectSceneGraph();
    ge::disconnectEventDispatcher();
    // The visiting camera is global; cleared so that the next test does not start with a pointer
    // from this one.
    ge::Camera::setVisitingCamera(nullptr);
    HttpsPeerTest::TearDown();
  }
  // The request body the peer's echo saw.
  static std::string echoedBody(const std::string& answer) {
    // The peer returns the body in base64 inside its JSON answer; decoding it lets quotes and
    // backslashes be compared exactly as sent.
    return KyUI::UIHttpPhisical::base64Decode(UIJson::getJsonString(answer, "body"));
  }
};

TEST_F(KyPanelHttpPeer, PanelAndSceneAreTheirRequestsOwners) {
  std::vector<PanelAnswer> answers;
  Panel* panel = Panel::create();
  PanelScene* scene = PanelScene::create();
  ASSERT_NE(nullptr, panel);
  ASSERT_NE(nullptr, scene);
  panel->retain();
  scene->retain();
  panel->answers = &answers;
  scene->answers = &answers;
  EXPECT_EQ(panel, panel->getControlNode());
  EXPECT_EQ(scene, scene->getControlNode());

  // A flat JSON body goes out and comes back in the echo.
  std::string body;
  UIJson::setJsonValue(body, "study", "1.2.840.\"5\"", true);
  UIJson::setJsonInt(body, "count", 12, true);
  UIJson::setJsonFloat(body, "zoom", 1.5f, true);
  // Setting a key again replaces its value in place: count stays between study and zoom, now with
  // 13.
  UIJson::setJsonInt(body, "count", 13, true);
  panel->httpPost(url("/echo"), body, "panel", "", "");
  scene->httpPost(url("/echo"), "{}", "scene", "", "");
  ASSERT_TRUE(pumpFor([&] { return answers.size() == 2; }));
  for (const PanelAnswer& a : answers) {
    EXPECT_TRUE(a.succeeded) << a.tag;
    EXPECT_EQ(200, a.code) << a.tag;
    EXPECT_EQ("POST", UIJson::getJsonString(a.body, "method")) << a.body;
  }
  // The two answers may arrive in either order, so the panel's is picked by its tag.
  const PanelAnswer& fromPanel = answers[0].tag == "panel" ? answers[0] : answers[1];
  const std::string echoed = echoedBody(fromPanel.body);
  // Numbers are written as quoted strings, the float with six decimals, and quotes inside the
  // value are escaped.
  EXPECT_EQ("{\"study\":\"1.2.840.\\\"5\\\"\",\"count\":\"13\",\"zoom\":\"1.500000\"}", echoed);
  EXPECT_EQ("1.2.840.\"5\"", UIJson::getJsonString(echoed, "study", ""));
  EXPECT_EQ(13, UIJson::getJsonInt(echoed, "count", 0));
  EXPECT_FLOAT_EQ(1.5f, UIJson::getJsonFloat(echoed, "zoom", 0));
  // A missing key gives the caller's default back.
  EXPECT_EQ(-4, UIJson::getJsonInt(echoed, "missing", -4));
  panel->release();
  scene->release();
}

TEST_F(KyPanelHttpPeer, CleanupAndDestructionDropOutstandingAnswers) {
  std::vector<PanelAnswer> answers;
  Panel* removed = Panel::create();
  Panel* destroyed = Panel::create();
  Panel* kept = Panel::create();
  for (Panel* p : {removed, destroyed, kept}) {
    p->retain();
    p->answers = &answers;
  }
  ge::Node* parent = ge::Node::create();
  parent->retain();
  parent->addChild(removed);
  removed->httpPost(url("/slow"), "", "removed", "", "");
  destroyed->httpPost(url("/slow"), "", "destroyed", "", "");
  // One transfer at a time: the removed panel's is running, the destroyed one's queued.
  ASSERT_TRUE(pumpFor([&] { return requestsFor("POST /slow") == 1; }));
  // The panel is still retained here, so it is the cleanup and not its destruction that drops the
  // running request's answer.
  removed->removeFromParentAndCleanup(true);
  // Drops the last reference, as the frames pumped above have ended the creation's autorelease;
  // the queued request must go with it.
  destroyed->release();
  // Queued behind the others on the single transfer lane, so its answer marks the point by which
  // theirs would have come.
  kept->httpPost(url("/slow"), "", "kept", "", "");
  ASSERT_TRUE(pumpFor([&] { return !answers.empty(); }));
  // The kept panel's answer came after the other two would have.
  for (int i = 0; i < 60; ++i) frame();
  // The two seen by the peer are the removed panel's, already running, and the kept panel's.
  EXPECT_EQ(2, requestsFor("POST /slow")) << "the queued request was dropped";
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("kept", answers[0].tag);
  EXPECT_TRUE(answers[0].succeeded);
  removed->release();
  kept->release();
  parent->release();
}

}  // namespace
