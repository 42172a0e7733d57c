/*
 * Exercises a text field in two settings. The first tests call it directly and compare its text,
 * its displayed string, its colour and what a recording delegate was asked. The last one opens a
 * real window on the X display, attaches the field to the input method, sends keys with xdotool
 * and turns the main loop until they arrive. The field has to be attached before the keys are
 * sent.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/TextFieldTTF.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/DisplayRetry.h"

namespace {

const char kBullet[] = "\xE2\x80\xA2";

class TextField : public zxtest::SceneGraphTest {};

/// Records the delegate's questions and refuses what it is told to.
class Veto : public ge::TextFieldDelegate {
 public:
  // The text is recorded before the answer is given, so refused insertions are counted too.
  // Returning true means refuse.
  bool onTextFieldInsertText(ge::TextFieldTTF*, const char* text, size_t len) override {
    inserts.emplace_back(text, len);
    return refuseInsert;
  }
  bool onTextFieldDeleteBackward(ge::TextFieldTTF*, const char* text, size_t len) override {
    deletes.emplace_back(text, len);
    return refuseDelete;
  }
  std::vector<std::string> inserts, deletes;
  bool refuseInsert = false, refuseDelete = false;
};

TEST_F(TextField, InsertStopsAtALineFeedAndDeleteRemovesWholeCharacters) {
  ge::TextFieldTTF* field = ge::TextFieldTTF::textFieldWithPlaceHolder("Name", "Helvetica", 15);
  EXPECT_EQ("Name", field->getDisplayedString());
  EXPECT_EQ("", field->getString()) << "the placeholder is not the text";
  field->insertText("ab\ncd", 5);
  EXPECT_EQ("ab", field->getString()) << "what follows the line feed is dropped";
  EXPECT_EQ(2, field->getCharCount());
  field->insertText("\n", 1);
  EXPECT_EQ("ab", field->getString());

  field->setString("a\xC3\xA9");
  // Three bytes but two characters: the count and deleteBackward() go by UTF-8 characters.
  EXPECT_EQ(2, field->getCharCount());
  field->deleteBackward();
  EXPECT_EQ("a", field->getString()) << "both bytes of the e-acute go";
  field->deleteBackward();
  EXPECT_EQ("", field->getString());
  EXPECT_EQ("Name", field->getDisplayedString()) << "the placeholder is back";
  EXPECT_EQ(0, field->getCharCount());
  field->deleteBackward();  // nothing left: no change
  EXPECT_EQ("", field->getString());
}

TEST_F(TextField, SecureEntryShowsBulletsAndColoursFollowTheState) {
  ge::TextFieldTTF* field = ge::TextFieldTTF::textFieldWithPlaceHolder("pw", "Helvetica", 15);
  field->setTextColor(ge::Color4B(10, 20, 30, 255));
  // An empty field shows the placeholder colour, whose red is 127 here; the colour set above is
  // kept and appears as 10 with the first text.
  EXPECT_EQ(127, field->getTextColor().r) << "the text colour waits for text";
  field->setSecureTextEntry(true);
  field->setString("\xC3\xA9");
  EXPECT_EQ(std::string(kBullet) + kBullet, field->getDisplayedString()) << "one per byte";
  EXPECT_EQ(10, field->getTextColor().r);
  field->setColorSpaceHolder(ge::Color3B(200, 0, 0));
  EXPECT_EQ(10, field->getTextColor().r) << "the placeholder colour waits for an empty field";
  field->setSecureTextEntry(false);
  EXPECT_EQ("\xC3\xA9", field->getDisplayedString());
  field->setString("");
  EXPECT_EQ(200, field->getTextColor().r);
}

TEST_F(TextField, DelegateRefusesInsertionAndDeletion) {
  ge::TextFieldTTF* field = ge::TextFieldTTF::textFieldWithPlaceHolder("", "Helvetica", 15);
  Veto veto;
  field->setDelegate(&veto);
  field->insertText("xy", 2);
  ASSERT_EQ(1u, veto.inserts.size());
  EXPECT_EQ("xy", veto.inserts[0]);
  veto.refuseInsert = true;
  field->insertText("z\n", 2);
  EXPECT_EQ("xy", field->getString());
  EXPECT_EQ(2u, veto.inserts.size()) << "a refused insertion does not handle the line feed";
  veto.refuseDelete = true;
  field->deleteBackward();
  EXPECT_EQ("xy", field->getString());
  ASSERT_EQ(1u, veto.deletes.size());
  EXPECT_EQ("y", veto.deletes[0]);
  // The delegate is a local object, so the field must let go of it before it goes out of scope.
  field->setDelegate(nullptr);
}

class TypingApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Opens a window for tests with real key events. A failed assertion in SetUp() skips the test body
// but not TearDown(), which therefore asks whether the director exists before ending it.
class TextFieldGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
    ge::connectEventDispatcher();
    // Set before the view is created, since a context's format is fixed at creation.
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy([] {
      return ge::GLViewImpl::createWithRect("TextFieldGl", ge::Rect(0, 0, 200, 100), 1.0f);
    });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    // xdotool takes the X window id as a number, so the handle that comes back as a pointer is
    // printed as a decimal integer.
    window = std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
    director->mainLoop();
  }
  void TearDown() override {
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::disconnectEventDispatcher();
  }
  // Turns the main loop until done() holds or ten seconds have passed. Each pass waits at most 5
  // ms for window events, which keeps the loop from spinning. The final done() decides the result,
  // so a condition met by the last pass still counts.
  template <class F>
  bool runUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director->mainLoop();
      glfwWaitEventsTimeout(0.005);
    }
    return done();
  }

  TypingApp app;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  std::string window;
};

TEST_F(TextFieldGl, TypedTextAndBackspaceArriveThroughTheInputMethod) {
  ge::TextFieldTTF* field = ge::TextFieldTTF::textFieldWithPlaceHolder("", "Helvetica", 15);
  // The test keeps its own reference while the main loop turns, and drops it on the last line.
  field->retain();
  ASSERT_TRUE(field->attachWithIME());
  EXPECT_EQ(field, ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate());
  zxtest::RunResult r =
      zxtest::run({"xdotool", "type", "--window", window, "--delay", "20", "DOE"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // The exit code only tells that xdotool has done its part; the keys reach the field when the
  // loop handles the window's events.
  EXPECT_TRUE(runUntil([&] { return field->getString() == "DOE"; })) << field->getString();
  r = zxtest::run({"xdotool", "key", "--window", window, "BackSpace"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(runUntil([&] { return field->getString() == "DO"; })) << field->getString();
  // A line feed ends editing when no delegate takes it.
  field->insertText("\n", 1);
  EXPECT_EQ(nullptr, ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate());
  field->release();
}

}  // namespace
