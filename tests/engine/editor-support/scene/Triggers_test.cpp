// Scene triggers: the test's own condition and action classes, events by decimal id,
// duplicate ids and names the registry does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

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

// Takes the trigger of its "trigger" id out of the manager, and says so: when done, or with
// "onRemove" 1 when removed; as a condition, when asked (and then holds).
bool dropTrigger(unsigned int id) {
  if (!TriggerMng::getInstance()->removeTriggerObj(id)) return false;
  if (g_triggerLog) g_triggerLog->push_back("dropped " + std::to_string(id));
  return true;
}

class DropAction : public studio::BaseTriggerAction {
 public:
  void done() override {
    if (!onRemove_) dropTrigger(id_);
  }
  void removeAll() override {
    if (onRemove_) dropTrigger(id_);
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("trigger") && v["trigger"].IsUint()) id_ = v["trigger"].GetUint();
    onRemove_ = v.HasMember("onRemove");
  }
 private:
  unsigned int id_ = 0;
  bool onRemove_ = false;
};

// When removed, says whether the manager still finds the trigger of its "trigger" id.
class LookAction : public studio::BaseTriggerAction {
 public:
  void removeAll() override {
    const bool found = TriggerMng::getInstance()->getTriggerObj(id_) != nullptr;
    if (g_triggerLog) g_triggerLog->push_back((found ? "sees " : "lost ") + std::to_string(id_));
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("trigger") && v["trigger"].IsUint()) id_ = v["trigger"].GetUint();
  }
 private:
  unsigned int id_ = 0;
};

class DropCondition : public studio::BaseTriggerCondition {
 public:
  bool detect() override {
    dropTrigger(id_);
    return true;
  }
  void serialize(const rapidjson::Value& v) override {
    if (v.HasMember("trigger") && v["trigger"].IsUint()) id_ = v["trigger"].GetUint();
  }
 private:
  unsigned int id_ = 0;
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
    studio::TriggerClassRegistry::registerClass("DropAction", [] {
      auto* a = new DropAction();
      a->autorelease();
      return static_cast<ge::Ref*>(a);
    });
    studio::TriggerClassRegistry::registerClass("LookAction", [] {
      auto* a = new LookAction();
      a->autorelease();
      return static_cast<ge::Ref*>(a);
    });
    studio::TriggerClassRegistry::registerClass("DropCondition", [] {
      auto* c = new DropCondition();
      c->autorelease();
      return static_cast<ge::Ref*>(c);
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

  // The manager's removeAll ends the table's triggers only, and so does its destruction:
  // the later trigger of id 3 is still held and reacting once the manager is gone.
  TriggerMng::getInstance()->removeAll();
  EXPECT_TRUE(TriggerMng::getInstance()->isEmpty());
  raise("5");
  EXPECT_EQ(log_, std::vector<std::string>({"duplicate"}));
  log_.clear();
  TriggerMng::destroyInstance();
  drainPool();
  for (const char* name : {"5", "0"}) {
    ge::EventCustom event(name);
    ge::getEventDispatcher()->dispatchEvent(&event);
  }
  EXPECT_EQ(log_, std::vector<std::string>({"duplicate", "duplicate"}));
}

// A trigger taken out of the manager by one of its own conditions or actions, while it fires
// or while it is removed: the walk ends whole, the trigger is gone, nothing freed is read.
TEST_F(TriggersTest, ATriggerRemovedByItsOwnElementsEndsItsWalkWhole) {
  rapidjson::Document doc;
  doc.Parse(R"({"Triggers": [
    {"id": 7, "events": [{"id": 1}],
     "actions": [{"classname": "SayAction", "say": "before"},
                 {"classname": "DropAction", "trigger": 7},
                 {"classname": "SayAction", "say": "after"}]},
    {"id": 8, "events": [{"id": 2}],
     "actions": [{"classname": "DropAction", "trigger": 8, "onRemove": 1},
                 {"classname": "SayAction", "say": "eight"}]},
    {"id": 9, "events": [{"id": 3}],
     "conditions": [{"classname": "DropCondition", "trigger": 9}],
     "actions": [{"classname": "SayAction", "say": "nine"}]}]})");
  TriggerMng::getInstance()->parse(doc);
  drainPool();  // the manager holds the only references

  // The firing runs every action it started with.
  raise("1");
  EXPECT_EQ(log_, std::vector<std::string>({"before", "dropped 7", "after"}));
  EXPECT_EQ(TriggerMng::getInstance()->getTriggerObj(7), nullptr);
  log_.clear();
  raise("1");
  EXPECT_TRUE(log_.empty()) << "its listener went with it";

  // Removed directly, one of its actions removes it through the manager meanwhile.
  studio::TriggerObj* eight = TriggerMng::getInstance()->getTriggerObj(8);
  ASSERT_NE(eight, nullptr);
  eight->removeAll();
  EXPECT_EQ(log_, std::vector<std::string>({"dropped 8"}));
  EXPECT_EQ(TriggerMng::getInstance()->getTriggerObj(8), nullptr);
  log_.clear();
  raise("2");
  EXPECT_TRUE(log_.empty());

  // A condition that removes its trigger holds, and the emptied trigger does nothing.
  raise("3");
  EXPECT_EQ(log_, std::vector<std::string>({"dropped 9"}));
  EXPECT_TRUE(TriggerMng::getInstance()->isEmpty());
}

// Removal ends a trigger while the table still holds it: its elements find it by id, and
// one that takes it out itself, or takes out another, leaves nothing to end twice.
TEST_F(TriggersTest, RemovalEndsATriggerWhileTheTableStillHoldsIt) {
  rapidjson::Document doc;
  doc.Parse(R"({"Triggers": [
    {"id": 11, "events": [{"id": 1}], "actions": [{"classname": "LookAction", "trigger": 11}]},
    {"id": 12, "events": [{"id": 2}],
     "actions": [{"classname": "DropAction", "trigger": 12, "onRemove": 1},
                 {"classname": "LookAction", "trigger": 12},
                 {"classname": "SayAction", "say": "twelve"}]},
    {"id": 13, "events": [{"id": 3}],
     "actions": [{"classname": "LookAction", "trigger": 13},
                 {"classname": "DropAction", "trigger": 14, "onRemove": 1}]},
    {"id": 14, "events": [{"id": 3}],
     "actions": [{"classname": "DropAction", "trigger": 13, "onRemove": 1},
                 {"classname": "SayAction", "say": "fourteen"}]}]})");
  TriggerMng* manager = TriggerMng::getInstance();
  manager->parse(doc);
  drainPool();  // the manager holds the only references

  EXPECT_TRUE(manager->removeTriggerObj(11u));
  EXPECT_EQ(log_, std::vector<std::string>({"sees 11"}));
  EXPECT_EQ(manager->getTriggerObj(11), nullptr);
  log_.clear();

  // Its own action takes it out of the table; the rest of its walk still runs, once.
  EXPECT_TRUE(manager->removeTriggerObj(12u));
  EXPECT_EQ(log_, std::vector<std::string>({"dropped 12", "lost 12"}));
  EXPECT_EQ(manager->getTriggerObj(12), nullptr);
  EXPECT_FALSE(manager->removeTriggerObj(12u));
  log_.clear();
  raise("2");
  EXPECT_TRUE(log_.empty()) << "its listener went with it";

  // The manager's removeAll: whichever of 13 and 14 ends first takes the other along.
  manager->removeAll();
  EXPECT_TRUE(manager->isEmpty());
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(log_, std::vector<std::string>({"dropped 13", "dropped 14", "sees 13"}));
  log_.clear();
  raise("3");
  EXPECT_TRUE(log_.empty());
}

// ---- Armature movement fan-out -------------------------------------------------------------

int g_armaturesFreed = 0;

struct WatchedArmature : studio::Armature {
  ~WatchedArmature() override { ++g_armaturesFreed; }
};

// An armature of one bone and a 10-frame movement that does not loop, owned by the pool.
studio::Armature* makeMover() {
  zxtest::ArmatureBuilder b("mover");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("walk", 10, false), "b", {{0, 0}, {9, 90}});
  b.registerAll();
  auto* armature = new WatchedArmature();
  EXPECT_TRUE(armature->init("mover"));
  armature->autorelease();
  return armature;
}

void playThrough(studio::Armature* armature) {
  armature->getAnimation()->play("walk");
  for (int i = 0; i < 20; ++i) armature->update(1.0f / 60);
}

class MovementTarget : public ge::Ref {
 public:
  explicit MovementTarget(std::string name) : name_(std::move(name)) {}
  void heard(studio::Armature*, studio::MovementEventType type, const std::string& id) {
    say(type == studio::START ? "start" : type == studio::COMPLETE ? "complete" : "loop", id);
  }
  void heardElsewhere(studio::Armature*, studio::MovementEventType, const std::string& id) {
    say("elsewhere", id);
  }

 private:
  void say(const std::string& what, const std::string& id) {
    if (g_triggerLog) g_triggerLog->push_back(name_ + " " + what + " " + id);
  }
  std::string name_;
};

studio::SEL_MovementEventCallFunc selector(
    void (MovementTarget::*method)(studio::Armature*, studio::MovementEventType,
                                   const std::string&)) {
  return static_cast<studio::SEL_MovementEventCallFunc>(method);
}

// Every target registered for an armature hears its movements (a second registration of a
// target keeps the first selector); the manager holds the armature while it has callbacks,
// so one its owner let go meanwhile is still there when they are removed or the manager
// ends, and goes then.
TEST_F(TriggersTest, ArmatureMovementsReachEveryTargetWhileTheManagerHoldsTheArmature) {
  g_armaturesFreed = 0;
  auto* one = new MovementTarget("one");
  auto* two = new MovementTarget("two");
  // One still registered when the manager ends: it reaches the armature's animation then.
  studio::Armature* early = makeMover();
  TriggerMng::getInstance()->addArmatureMovementCallback(early, two,
                                                         selector(&MovementTarget::heard));
  drainPool();  // the program let the armature go
  TriggerMng::destroyInstance();
  EXPECT_EQ(g_armaturesFreed, 1) << "it goes with the manager";

  TriggerMng* manager = TriggerMng::getInstance();
  studio::Armature* armature = makeMover();
  manager->addArmatureMovementCallback(armature, one, selector(&MovementTarget::heard));
  manager->addArmatureMovementCallback(armature, two, selector(&MovementTarget::heard));
  manager->addArmatureMovementCallback(armature, one, selector(&MovementTarget::heardElsewhere));
  manager->addArmatureMovementCallback(nullptr, one, selector(&MovementTarget::heard));
  manager->addArmatureMovementCallback(armature, nullptr, selector(&MovementTarget::heard));
  drainPool();
  ASSERT_EQ(g_armaturesFreed, 1);
  playThrough(armature);
  std::sort(log_.begin(), log_.end());
  EXPECT_EQ(log_, std::vector<std::string>({"one complete walk", "one start walk",
                                            "two complete walk", "two start walk"}));
  log_.clear();

  manager->removeArmatureMovementCallback(armature, two, selector(&MovementTarget::heardElsewhere));
  playThrough(armature);
  EXPECT_EQ(log_, std::vector<std::string>({"one start walk", "one complete walk"}));
  log_.clear();

  armature->retain();
  manager->removeAllMovementCallbacksOfArmature(armature);
  playThrough(armature);
  EXPECT_TRUE(log_.empty()) << "its callback went with its dispatcher";
  EXPECT_EQ(g_armaturesFreed, 1);
  armature->release();
  drainPool();  // events in flight hold it to the end of their frame
  EXPECT_EQ(g_armaturesFreed, 2);
  one->release();
  two->release();
  studio::ArmatureDataManager::destroyInstance();
}

// A trigger of the program's own that goes without removeAll: its elements are released
// unasked (the action that would remove the table's trigger 8 is not run), and its
// listeners go with it.
TEST_F(TriggersTest, ATriggerFreedWhileListeningLeavesNoListener) {
  rapidjson::Document table;
  table.Parse(R"({"Triggers": [{"id": 8}]})");
  TriggerMng::getInstance()->parse(table);
  rapidjson::Document doc;
  doc.Parse(R"({"id": 8, "events": [{"id": 4}],
               "actions": [{"classname": "DropAction", "trigger": 8, "onRemove": 1},
                           {"classname": "SayAction", "say": "four"}]})");
  studio::TriggerObj* trigger = studio::TriggerObj::create();
  ASSERT_NE(trigger, nullptr);
  trigger->serialize(doc);
  raise("4");
  EXPECT_EQ(log_, std::vector<std::string>({"four"}));
  log_.clear();
  drainPool();
  raise("4");
  EXPECT_TRUE(log_.empty());
  EXPECT_NE(TriggerMng::getInstance()->getTriggerObj(8), nullptr);

  // One removed after the manager that registered it is gone stops listening all the same
  // (a listener left behind would call the freed trigger).
  rapidjson::Document plain;
  plain.Parse(R"({"events": [{"id": 4}], "actions": [{"classname": "SayAction", "say": "four"}]})");
  trigger = studio::TriggerObj::create();
  ASSERT_NE(trigger, nullptr);
  trigger->serialize(plain);
  TriggerMng::destroyInstance();
  trigger->removeAll();
  drainPool();
  ge::EventCustom event("4");
  ge::getEventDispatcher()->dispatchEvent(&event);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
