// Scene triggers: the test's own condition and action classes, events by decimal id,
// duplicate ids and names the registry does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

using studio::TriggerMng;

std::vector<std::string>* g_triggerLog = nullptr;

// Holds when its "pass" data item is 1.
class FlagCondition : public studio::BaseTriggerCondition {
 public:
  bool detect() override { return pass_; }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("pass") && v["pass"].IsInt()) pass_ = v["pass"].GetInt() == 1;
  }
 private:
  bool pass_ = false;
};

// Writes its "say" text to the log when done.
class SayAction : public studio::BaseTriggerAction {
 public:
  void done() override {
    if (g_triggerLog) g_triggerLog->push_back(say_);
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("say") && v["say"].IsString()) say_ = v["say"].GetString();
  }
 private:
  std::string say_;
};

class TriggersTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    zxtest::SceneGraphTest::SetUp();
    ge::getEventDispatcher()->setEnabled(true);  // on once a director runs; tests start none
    g_triggerLog = &log_;
    studio::TriggerClassRegistry::registerClass("FlagCondition", [] {
      auto* c = new FlagCondition();
      c->autorelease();
      return static_cast<ge::Ref*>(c);
    });
    studio::TriggerClassRegistry::registerClass("SayAction", [] {
      auto* a = new SayAction();
      a->autorelease();
      return static_cast<ge::Ref*>(a);
    });
  }
  void TearDown() override {
    TriggerMng::destroyInstance();
    studio::TriggerClassRegistry::unregisterAll();
    g_triggerLog = nullptr;
    zxtest::SceneGraphTest::TearDown();
  }
  void raise(const char* name) {
    ge::EventCustom event(name);
    TriggerMng::getInstance()->dispatchEvent(&event);
  }
  std::vector<std::string> log_;
};

const char kScene[] = R"({"Triggers": [
  {"id": 1, "events": [{"id": 0}],
   "conditions": [{"classname": "FlagCondition", "pass": 0},
                  {"classname": "FlagCondition", "pass": 1}],
   "actions": [{"classname": "SayAction", "say": "one"}, {"classname": "NoSuchAction"},
               {"classname": "FlagCondition", "pass": 1}]},
  {"id": 2, "events": [{"id": 5}, {"id": -3}],
   "conditions": [{"classname": "FlagCondition", "pass": 0}],
   "actions": [{"classname": "SayAction", "say": "never"}]},
  {"id": 3, "events": [{"id": 5}],
   "actions": [{"classname": "SayAction", "say": "three"}]},
  {"id": 3, "events": [{"id": 5}, {"id": 0}],
   "actions": [{"classname": "SayAction", "say": "duplicate"}]}]})";

TEST_F(TriggersTest, EventsFireTheirTriggersActions) {
  rapidjson::Document doc;
  doc.Parse(kScene);
  TriggerMng::getInstance()->parse(doc);
  drainPool();  // the second trigger of id 3 is kept alive all the same
  EXPECT_NE(TriggerMng::getInstance()->getTriggerObj(1), nullptr);
  ASSERT_NE(TriggerMng::getInstance()->getTriggerObj(3), nullptr);
  studio::TriggerObj* third = TriggerMng::getInstance()->getTriggerObj(3);

  // The table holds the first trigger of id 3; both react to their events.
  raise("0");
  EXPECT_EQ(log_, std::vector<std::string>({"one", "duplicate"}));
  log_.clear();
  raise("5");
  EXPECT_EQ(log_, std::vector<std::string>({"three", "duplicate"}))
      << "a false condition holds trigger 2";
  log_.clear();
  raise("-3");
  raise("7");
  EXPECT_TRUE(log_.empty());

  // A disabled trigger detects but does nothing; the second of id 3 still acts.
  third->setEnabled(false);
  raise("5");
  EXPECT_EQ(log_, std::vector<std::string>({"duplicate"}));
  log_.clear();

  // Removed triggers stop listening.
  EXPECT_TRUE(TriggerMng::getInstance()->removeTriggerObj(1u));
  EXPECT_FALSE(TriggerMng::getInstance()->removeTriggerObj(1u));
  raise("0");
  EXPECT_EQ(log_, std::vector<std::string>({"duplicate"}));
  log_.clear();

  // Removing by trigger removes the table's trigger of that id.
  rapidjson::Document three;
  three.Parse(R"({"id": 3})");
  studio::TriggerObj* other = studio::TriggerObj::create();
  other->serialize(three);
  EXPECT_FALSE(TriggerMng::getInstance()->removeTriggerObj(static_cast<studio::TriggerObj*>(nullptr)));
  EXPECT_TRUE(TriggerMng::getInstance()->removeTriggerObj(other));
  EXPECT_EQ(TriggerMng::getInstance()->getTriggerObj(3), nullptr);

  // The manager's removeAll ends the table's triggers only; its destruction ends all.
  TriggerMng::getInstance()->removeAll();
  EXPECT_TRUE(TriggerMng::getInstance()->isEmpty());
  raise("5");
  EXPECT_EQ(log_, std::vector<std::string>({"duplicate"}));
  log_.clear();
  TriggerMng::destroyInstance();
  ge::EventCustom event("5");
  ge::getEventDispatcher()->dispatchEvent(&event);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
