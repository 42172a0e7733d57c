/*
 * Checks the object factory, the script hooks and handler entries, the log and the message box.
 * The factory is a shared instance, so a name registered in one test stays known afterwards; the
 * factory tests therefore use separate names. Objects made by the creation functions are
 * autoreleased and go when the main pool is cleared. The log and message box tests capture the
 * standard streams and compare the text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Log.h"
#include "engine/base/MessageBox.h"
#include "engine/base/ObjectFactory.h"
#include "engine/base/PoolManager.h"
#include "engine/base/ScriptHandlerEntry.h"
#include "engine/base/ScriptSupport.h"
#include "tests/engine/base/LiveObject.h"

using ge::ObjectFactory;
using ge::Ref;
using zxtest::LiveObject;

namespace {

class Widget : public LiveObject {
 public:
  static Ref* createInstance() {
    // Creation functions register their own name on every call.
    ObjectFactory::TInfo info("FactoryTestWidget", &Widget::createInstance);
    // Handed to the pool below, so callers get a borrowed pointer that is valid until the pool is
    // cleared.
    auto* widget = new Widget;
    widget->autorelease();
    return widget;
  }
};

class Other : public LiveObject {
 public:
  static Ref* createInstance() {
    auto* other = new Other;
    other->autorelease();
    return other;
  }
};

class Factory : public ::testing::Test {
 protected:
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

}  // namespace

TEST_F(Factory, FirstRegistrationWins) {
  ObjectFactory* factory = ObjectFactory::getInstance();
  factory->registerType(ObjectFactory::TInfo{});  // empty name: harmless
  ObjectFactory::TInfo first("FactoryTestFirst", &Other::createInstance);
  // Constructing a TInfo is what registers it. This one finds the name taken and changes nothing;
  // the cast proves it, as a Widget is not an Other.
  ObjectFactory::TInfo second("FactoryTestFirst", &Widget::createInstance);
  EXPECT_NE(nullptr, dynamic_cast<Other*>(factory->createObject("FactoryTestFirst")));
}

TEST_F(Factory, LookupOfAnUnknownNameDoesNotBlockItsRegistration) {
  ObjectFactory* factory = ObjectFactory::getInstance();
  // The failed lookup must not leave an empty entry under the name, or the registration below
  // would count as a second one and lose.
  EXPECT_EQ(nullptr, factory->createObject("FactoryTestLate"));
  ObjectFactory::TInfo late("FactoryTestLate", &Other::createInstance);
  EXPECT_NE(nullptr, dynamic_cast<Other*>(factory->createObject("FactoryTestLate")));
}

TEST_F(Factory, CallableAndSelfRegisteringFunction) {
  ObjectFactory* factory = ObjectFactory::getInstance();
  // Static, so the lambda can count without a capture.
  static int calls = 0;
  ObjectFactory::TInfo callable("FactoryTestCallable", ObjectFactory::InstanceFunc([]() -> Ref* {
                                  ++calls;
                                  return Other::createInstance();
                                }));
  EXPECT_NE(nullptr, factory->createObject("FactoryTestCallable"));
  EXPECT_EQ(1, calls);

  EXPECT_EQ(nullptr, factory->createObject("FactoryTestWidget"));
  Widget::createInstance();  // a first direct call registers the name
  EXPECT_NE(nullptr, dynamic_cast<Widget*>(factory->createObject("FactoryTestWidget")));
}

TEST(ScriptHooks, SilentWithoutAnEngine) {
  ge::ScriptEngineManager::getInstance()->removeScriptEngine();
  auto* node = new LiveObject;
  EXPECT_FALSE(ge::ScriptEngineManager::sendNodeEventToJS(node, 0));
  EXPECT_FALSE(ge::ScriptEngineManager::sendNodeEventToJSExtended(node, 0));
  EXPECT_FALSE(ge::ScriptEngineManager::sendNodeEventToLua(node, 0));
  EXPECT_FALSE(ge::ScriptEngineManager::sendAssertToScript("x"));
  node->release();

  ge::ScriptHandlerEntry* a = ge::ScriptHandlerEntry::create(5);
  // Entry ids go up by one with each create(), whatever the handler value.
  ge::ScriptHandlerEntry* b = ge::ScriptHandlerEntry::create(0);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(a->getEntryId() + 1, b->getEntryId());
  EXPECT_EQ(5, a->getHandler());
  ge::TouchScriptHandlerEntry* touch = ge::TouchScriptHandlerEntry::create(3, 2, -2, 1);
  EXPECT_EQ(-2, touch->getPriority());
  // The number passed in comes back as it is, 2, and isn't reduced to 0 or 1.
  EXPECT_EQ(2, touch->isMultiTouches());
  EXPECT_EQ(1, touch->getSwallowsTouches());
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

TEST(EngineLog, DiscardsEverything) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ge::log("%s %d", "text", 42);
  ge::log("no arguments");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  // A second capture is needed, since fetching the captured text ended the first.
  testing::internal::CaptureStdout();
  ge::logToStdout("line");
  EXPECT_EQ("line\n", testing::internal::GetCapturedStdout());
  EXPECT_NE(std::string(), ge::engineVersion());
}

TEST(EngineMessageBox, ReturnsAtOnceAndReportsOnStderr) {
  // Without a display the box goes to standard error only.
  const char* display = std::getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv().
  std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  testing::internal::CaptureStderr();
  ge::MessageBox("OpenGL too old", "Warning");
  ge::MessageBox(nullptr, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  // The message comes first, then the title, each followed by a blank line. The call with two null
  // pointers adds nothing.
  EXPECT_EQ("OpenGL too old\n\nWarning\n\n", err);
}
