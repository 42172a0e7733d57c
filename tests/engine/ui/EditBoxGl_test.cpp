/*
 * Drives a text box in a live window with synthetic touches and xdotool key presses, then compares
 * its text, the text it shows and the callbacks it made. The usual path is makeScene, addBox,
 * frames to draw the scene once, tap to open the box, then keys. Keys arrive through the window
 * system some time after they are sent, so results are awaited with runUntil; where nothing is
 * expected to happen, a few fixed frames are run instead. Callbacks land in one list of strings in
 * the fixture, which lets a test compare their kind, text and order in a single check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/platform/Device.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "engine/ui/UIEditBox/EditBoxImplLinux.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::EditBox;
using ge::ui::EditBoxImplLinux;

// One character, but four UTF-8 bytes and two UTF-16 units, so a count made in the wrong unit
// gives a visibly wrong result.
const std::string kGrin = "\xF0\x9F\x98\x80";  // outside the basic plane
const std::string kBullet = "\xE2\x80\xA2";

// The box's own stored settings, which it has no getters for.
struct BoxFields : EditBox {
  // The address is taken through the derived class, which gives access to protected members. The
  // pointer keeps the type of the class that declares the member, so it can be applied to a plain
  // EditBox without a cast.
  static constexpr auto kInputMode = &BoxFields::inputMode_;
  static constexpr auto kScriptHandler = &BoxFields::scriptEditBoxHandler_;
  static constexpr auto kBackground = &BoxFields::backgroundSprite_;
};

// Entries are appended in call order, and a change carries the text as it was at that moment.
class Recorder : public ge::ui::EditBoxDelegate {
 public:
  void editBoxEditingDidBegin(EditBox*) override { log.push_back("begin"); }
  void editBoxEditingDidEnd(EditBox*) override { log.push_back("end"); }
  void editBoxTextChanged(EditBox*, const std::string& text) override {
    log.push_back("changed:" + text);
  }
  void editBoxReturn(EditBox*) override { log.push_back("return"); }
  std::vector<std::string> log;
};

class EditBoxGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    // A fatal failure here keeps the test body from running, so a missing tool shows up as a
    // failure and not as a skip.
    ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  }
  // A 120 x 30 box centred in the window: 20..140 x 45..75.
  EditBox* addBox(ge::Scene* scene) {
    // The background sprite is created without an image, so what the tests see in the box is its
    // text and caret.
    EditBox* box = EditBox::create(Size(120, 30), ge::ui::Scale9Sprite::create());
    box->setAnchorPoint(Vec2(0.5f, 0.5f));
    box->setPosition(Vec2(80, 60));
    box->setDelegate(&recorder);
    scene->addChild(box);
    return box;
  }
  void tap(float x, float y) {
    // Both phases are needed: the box opens when a touch that began in it also ends in it.
    touch(Phase::Began, x, y);
    touch(Phase::Ended, x, y);
  }
  // Runs xdotool on the window while the frame loop polls it: a character missing from
  // the keymap is mapped on a spare key only for the length of its press.
  void typeLive(const std::string& text) {
    // xdotool expects the window id as a decimal number, while the view hands it out as a pointer.
    const std::string window = std::to_string(
        reinterpret_cast<uintptr_t>(static_cast<ge::GLViewImpl*>(view)->getCocoaWindow()));
    // Written by the typing thread and read by the frame loop, hence atomic. The result r needs no
    // lock because it is read after join.
    std::atomic<bool> done{false};
    zxtest::RunResult r;
    // The run blocks until xdotool exits. On this thread it would stop the frames, and with them
    // the handling of the keys being typed.
    std::thread typist([&] {
      r = zxtest::run({"xdotool", "type", "--window", window, "--delay", "250", text}, 30);
      done = true;
    });
    runUntil([&] { return done.load(); });
    // Must come before the assertion below, which can return from the function: destroying a
    // thread that is still joinable terminates the program.
    typist.join();
    // Ends this helper on failure, not the calling test, which goes on to its own wait for the
    // text.
    ASSERT_EQ(0, r.exitCode) << r.output;
  }
  // The cast is unchecked and relies on the box having been built with the Linux implementation.
  static EditBoxImplLinux* field(EditBox* box) {
    return static_cast<EditBoxImplLinux*>(box->getImpl());
  }
  // The test framework builds a new fixture for each test, so the log starts empty.
  Recorder recorder;
};

// The frame with the typed text and its caret is saved as EditBoxCaret.png in the working
// folder.
TEST_F(EditBoxGl, TypingBackspaceAndReturnReachTheDelegateInOrder) {
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  frames(scene);
  // A touch that ends outside the box does not open it.
  touch(Phase::Began, 80, 60);
  // The box spans 20..140 x 45..75, so (150, 110) is outside on both axes.
  touch(Phase::Moved, 150, 110);
  touch(Phase::Ended, 150, 110);
  EXPECT_FALSE(box->getImpl()->isEditing());
  tap(80, 60);
  ASSERT_TRUE(box->getImpl()->isEditing());
  typeLive("Z\xC3\xA9" + kGrin);
  // xdotool may exit before the last key has been handled, so frames go on until the text is
  // complete.
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "Z\xC3\xA9" + kGrin; }))
      << box->getText();
  // One more frame, so that the pixels show the final text with the caret behind it.
  frames(scene, 1);
  // Rows are copied in reverse because the frame starts with its bottom row and the image file
  // with its top one: row 0 is filled from row kH - 1. A pixel takes 4 bytes.
  std::vector<unsigned char> flipped(pixels.size());
  for (int y = 0; y < kH; ++y)
    std::copy_n(&pixels[(kH - 1 - y) * kW * 4], kW * 4, &flipped[y * kW * 4]);
  ge::Image image;
  ASSERT_TRUE(image.initWithRawData(flipped.data(), flipped.size(), kW, kH, 8));
  EXPECT_TRUE(image.saveToFile("EditBoxCaret.png"));
  // The caret is drawn in the text colour right of the text.
  const float caretX = box->convertToWorldSpace(Vec2(field(box)->TEST_caretX(), 0)).x;
  // The box starts at x = 20, so a caret beyond 24 has moved away from the left edge.
  EXPECT_GT(caretX, 24.0f);
  const Pixel caret = at(static_cast<int>(caretX), 60);
  // The sum can reach 765; more than 600 means a nearly white pixel, as 200 in each channel would
  // just fail.
  EXPECT_GT(caret.r + caret.g + caret.b, 600) << "caret at " << caretX;

  // One press takes away all four bytes of the last character, so the log goes straight back to
  // the two-character text.
  xdotool({"key", "BackSpace"});
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "Z\xC3\xA9"; }))
      << box->getText();
  xdotool({"key", "Return"});
  ASSERT_TRUE(runUntil([&] { return !box->getImpl()->isEditing(); }));
  // Return adds no change entry; it ends the editing first and is reported after that.
  EXPECT_EQ((std::vector<std::string>{"begin", "changed:Z", "changed:Z\xC3\xA9",
                                      "changed:Z\xC3\xA9" + kGrin, "changed:Z\xC3\xA9", "end",
                                      "return"}),
            recorder.log);
  EXPECT_FALSE(field(box)->TEST_caretShown());
  EXPECT_EQ("Z\xC3\xA9", field(box)->TEST_shownText()) << "the text stays shown";
}

TEST_F(EditBoxGl, LengthLimitCountsUtf16Units) {
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  // a, b and c take three units and the next character two, which makes exactly five. The final d
  // would be the sixth.
  box->setMaxLength(5);
  frames(scene);
  tap(80, 60);
  typeLive("abc" + kGrin + "d");
  ASSERT_TRUE(runUntil([&] { return recorder.log.size() >= 5; })) << recorder.log.size();
  // Gives the refused key time to arrive; without these frames the checks could pass before it was
  // handled.
  frames(scene, 3);
  EXPECT_EQ("abc" + kGrin, std::string(box->getText())) << "the sixth unit is refused";
  EXPECT_EQ(5u, recorder.log.size()) << "begin and four changes, none for the refused key";
}

TEST_F(EditBoxGl, PasswordShowsMasksAndKeepsTheClipboard) {
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  box->setInputFlag(EditBox::InputFlag::PASSWORD);
  box->setText("pw");
  // Masks already apply to text set from code, before the box is opened.
  EXPECT_EQ(kBullet + kBullet, field(box)->TEST_shownText());
  frames(scene);
  tap(80, 60);
  typeLive("1" + kGrin);
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "pw1" + kGrin; }))
      << box->getText();
  EXPECT_EQ(kBullet + kBullet + kBullet + kBullet, field(box)->TEST_shownText())
      << "one mask per character";
  for (const std::string& entry : recorder.log)
    EXPECT_EQ(std::string::npos, entry.find(kBullet)) << "the delegate hears the clear text";

  // A known value is put there first, so a copy or cut that got through would replace it and be
  // noticed.
  ge::Device::setClipboardString("kept");
  // Everything is selected before the copy and the cut. The cut must also leave the text in place,
  // which is checked below.
  xdotool({"key", "ctrl+a", "ctrl+c", "ctrl+x"});
  frames(scene, 3);
  EXPECT_EQ("kept", ge::Device::getClipboardString()) << "no copy out of a secure field";
  EXPECT_EQ("pw1" + kGrin, std::string(box->getText()));
  // Another flag does not switch the secure field back.
  box->setInputFlag(EditBox::InputFlag::INITIAL_CAPS_ALL_CHARACTERS);
  EXPECT_TRUE(field(box)->isSecure());
}

TEST_F(EditBoxGl, PasteCutAndSelectionThroughTheClipboard) {
  if (!zxtest::haveProgram("xclip")) GTEST_SKIP() << "xclip missing";
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  // The text "port " takes 5 and the pasted number 5, which makes 10. A second paste would need 15
  // and is refused whole, not shortened to fit.
  box->setMaxLength(12);
  box->setText("port ");
  frames(scene);
  tap(80, 60);

  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("in.txt"), "11112"));
  zxtest::Background xclip;  // serves the selection until we take it back
  ASSERT_TRUE(xclip.start({"xclip", "-selection", "clipboard", "-i", dir.file("in.txt")}));
  // xclip runs as a separate process, so the paste has to wait until the clipboard really holds
  // its text.
  ASSERT_TRUE(runUntil([] { return ge::Device::getClipboardString() == "11112"; }));
  xdotool({"key", "ctrl+v"});
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "port 11112"; }))
      << box->getText();
  xdotool({"key", "ctrl+v"});
  frames(scene, 3);
  EXPECT_EQ("port 11112", std::string(box->getText())) << "a paste past the limit is refused";

  // Select the number with shift+left and cut it.
  xdotool({"key", "shift+Left", "shift+Left", "shift+Left", "shift+Left", "shift+Left",
           "ctrl+x"});
  // The caret stands at the end after the paste, so five steps to the left cover exactly the five
  // digits.
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "port "; }))
      << box->getText();
  EXPECT_EQ("11112", ge::Device::getClipboardString());
  // Delete works forward from the caret, which Home has put before the p.
  xdotool({"key", "Home", "Delete"});
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText()) == "ort "; })) << box->getText();
  ge::Device::setClipboardString("");
  EXPECT_EQ("changed:ort ", recorder.log.back());
}

TEST_F(EditBoxGl, EditingEndsOnATouchElsewhereCloseOrAnotherBox) {
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  // This box gets no delegate, so its own opening leaves no trace in the log compared below.
  EditBox* other = EditBox::create(Size(60, 20), ge::ui::Scale9Sprite::create());
  other->setAnchorPoint(Vec2(0, 0));
  other->setPosition(Vec2(10, 90));  // 10..70 x 90..110
  scene->addChild(other);
  frames(scene);

  tap(80, 60);
  tap(80, 10);  // outside both boxes
  EXPECT_FALSE(box->getImpl()->isEditing());
  tap(80, 60);
  tap(40, 100);  // the other box takes the keyboard
  EXPECT_FALSE(box->getImpl()->isEditing());
  EXPECT_TRUE(other->getImpl()->isEditing());
  // Setting the text from code reports no change: the expected log has no entry for "abcdef".
  box->setText("abcdef");
  tap(80, 60);
  // The first tap opens the box, the second one lands 2 units inside its left edge and puts the
  // caret at 0.
  tap(22, 60);  // left of the first character
  // Goes straight to the attached box without the window system, so the text can be checked at
  // once. The 1 is the length in bytes.
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("X", 1);
  EXPECT_STREQ("Xabcdef", box->getText()) << "a touch in the field moves the caret";
  box->closeKeyboard();
  EXPECT_FALSE(box->getImpl()->isEditing());
  // Three rounds of editing, closed by an outside touch, by the other box and by code; each ends
  // with the same pair of entries.
  EXPECT_EQ((std::vector<std::string>{"begin", "end", "return", "begin", "end", "return", "begin",
                                      "changed:Xabcdef", "end", "return"}),
            recorder.log);
  EXPECT_EQ(nullptr, ge::IMEDispatcher::sharedDispatcher()->getAttachedDelegate());
}

TEST_F(EditBoxGl, SettingsAreKeptAndForwarded) {
  ge::Scene* scene = makeScene();
  EditBox* box = addBox(scene);
  EXPECT_STREQ("", box->getText());
  // A null pointer must count as empty text, for the placeholder too.
  box->setText(nullptr);
  box->setPlaceHolder(nullptr);
  EXPECT_STREQ("", box->getPlaceHolder());
  box->setText("host");
  box->setPlaceHolder("Host name");
  EXPECT_STREQ("host", box->getText());
  EXPECT_STREQ("Host name", box->getPlaceHolder());
  // The two levels differ before a limit is set: the implementation holds -1, while the box itself
  // reports 0.
  EXPECT_EQ(-1, box->getImpl()->getMaxLength()) << "no limit until one is set";
  EXPECT_EQ(0, box->getMaxLength());
  box->setMaxLength(7);
  EXPECT_EQ(7, box->getImpl()->getMaxLength());
  EXPECT_EQ(EditBox::InputMode::SINGLE_LINE, box->*BoxFields::kInputMode);
  box->setFontName("DejaVu Sans");
  box->setFontColor(ge::Color3B(10, 200, 10));
  box->registerScriptEditBoxHandler(5);
  EXPECT_EQ(5, box->*BoxFields::kScriptHandler);
  box->unregisterScriptEditBoxHandler();
  EXPECT_EQ(0, box->*BoxFields::kScriptHandler);
  box->setContentSize(Size(140, 40));
  box->refreshNativeLayout();
  frames(scene);
  // The background has to follow the box to its new size.
  EXPECT_TRUE(Size(140, 40).equals((box->*BoxFields::kBackground)->getContentSize()));
  EXPECT_EQ("EditBox", box->getDescription());
}

}  // namespace
