/*
 * Drives the panel controls in a real window: menus, overlays, text fields, layouts and a progress
 * bar are put into a scene, worked with mouse clicks and keys from xdotool, and checked through
 * callbacks, notifications and pixels. Input arrives asynchronously, so a test acts, runs frames
 * until the effect shows, and uses a fixed wait where nothing may happen. The fixture connects the
 * notification centre to the director's scheduler and logs what it posts. The pinch test feeds
 * touches to the view directly, since a mouse has a single pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventMouse.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/Button.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "engine/ui/UIEditBox/EditBoxImpl.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyImage.h"
#include "public/kyui/KyInteractorImage.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyProgress.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyText.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIControlGenerater.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::Size;
using ge::Vec2;
using KyUI::KyMenu;
using KyUI::KyTextField;

// A copy of one delivery. The text is "<null>" and the object id -1 when the post carried no data.
struct Posted {
  int id;
  std::string text;
  int objectId;
  ge::Ref* sender;
};

// Only its address counts: menu items post with it as scope, and the tests observe under that same
// scope.
class Target : public ge::Ref {};

// Records the values that reach the selection hook, which is where rows without a target end up.
class RecordingMenu : public KyMenu {
 public:
  static RecordingMenu* create() {
    auto* menu = new RecordingMenu();
    if (!menu->init()) {
      delete menu;
      return nullptr;
    }
    menu->autorelease();
    return menu;
  }
  void onItemSelected(const std::string& value) override { selected.push_back(value); }
  std::vector<std::string> selected;
};

// The window is 160 x 120; xdotool takes window pixels from the top left, the scene
// GL points from the bottom left: window y = 120 - y.
class KyPanelsGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    // A fatal failure in the base SetUp returns from that method only; without this check the
    // lines below would use a director and a view that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
    // Without a scheduler the centre does not tick, and no post would reach the log.
    KyUI::setMainScheduler(director->getScheduler());
    // Design size = window size, so that mouse points are scene points.
    view->setDesignResolutionSize(kW, kH, ge::ResolutionPolicy::SHOW_ALL);
    // The search paths belong to a shared object, so they are saved here and put back in TearDown.
    savedPaths_ = ge::FileUtils::getInstance()->getSearchPaths();
    ge::FileUtils::getInstance()->addSearchPath(zxtest::binaryPath(ZX_KYUI_LAYOUTS) + "/", true);
  }
  void TearDown() override {
    KyUI::KyActivity::hide();
    // The centre outlives the fixture while the callbacks capture it, so the registrations must go
    // before the fixture does.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer_);
    ge::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    KyUI::setMainScheduler(nullptr);  // before the director and its scheduler go
    UiGlTest::TearDown();
  }
  // Records the posts of the id (scope: the scope object or none).
  void observe(int id, ge::Ref* scope) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        &observer_, scope,
        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
          posted.push_back({messageId, data ? data->getString() : "<null>",
                            data ? data->getObjectId() : -1, sender});
        },
        id, nullptr);
  }
  // Takes window coordinates, with y counted from the top. Buttons are X numbers: 1 left, 3 right,
  // 4 wheel up.
  void click(int x, int windowY, const std::string& button = "1") {
    xdotool({"mousemove", std::to_string(x), std::to_string(windowY)});
    xdotool({"click", button});
  }
  // Types while the frame loop polls the window (a character missing from the keymap
  // is mapped on a spare key only for the length of its press).
  void typeLive(const std::string& text) {
    // xdotool wants the window as a number, so the native handle is written out in decimal.
    const std::string window = std::to_string(
        reinterpret_cast<uintptr_t>(static_cast<ge::GLViewImpl*>(view)->getCocoaWindow()));
    std::atomic<bool> done{false};
    zxtest::RunResult r;
    // xdotool blocks until the whole text is typed, so it runs on a thread of its own while this
    // one keeps the frames going.
    std::thread typist([&] {
      r = zxtest::run({"xdotool", "type", "--window", window, "--delay", "150", "--", text}, 30);
      done = true;
    });
    runUntil([&] { return done.load(); });
    // Joins even if the wait above gave up: the result may be read only after the thread has
    // ended, and a running std::thread must not be destroyed.
    typist.join();
    ASSERT_EQ(0, r.exitCode) << r.output;
  }
  // A white backdrop, so that overlays show as darker grey.
  ge::Scene* whiteScene() {
    ge::Scene* scene = makeScene();
    // Order -100 puts the backdrop behind whatever a test adds at the default order.
    scene->addChild(ge::LayerColor::create(ge::Color4B(255, 255, 255, 255), kW, kH), -100);
    return scene;
  }
  // Reads the green channel alone; for white, grey and black it equals the other two.
  int grey(int x, int y) const { return at(x, y).g; }
  // Runs frames for that long (for what must not happen).
  void settle(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    runUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }

  Target target;
  std::vector<Posted> posted;

 private:
  // An object of its own as the target of all the fixture's registrations, so that one call in
  // TearDown removes them together.
  struct Observer : ge::Ref {} observer_;
  std::vector<std::string> savedPaths_;
};

TEST_F(KyPanelsGl, MenuRowsClickedPostTheirMessagesInOrderAndClose) {
  ge::Scene* scene = makeScene();
  RecordingMenu* menu = RecordingMenu::create();
  menu->setKey(77, nullptr);
  menu->setRowHeight(30);  // 30-point rows in 15-point type, to fit the test's window
  menu->setFontSize(15);
  // A row may carry two messages, which go out in this order when it is clicked.
  menu->addItem("Zoom", &target, 501, "zoom-in", "", 0, &target, 502, "then-this");
  // Without a target nothing is posted; the value goes to onItemSelected instead.
  menu->addItem("Reset window", nullptr, 0, "reset", "", 0, nullptr, 0, "");
  menu->addItem("Measure", &target, 503, "measure", "", 0, nullptr, 0, "");
  // The frame layout of the test goes behind the list.
  menu->setBackground("menuFrame.gsb", Vec2(10, 10), Size(0, 10), false, false);
  menu->layoutMenu(40, 600);
  // Three rows of 30 make 90. The background's offset adds 10 below and its extra size 10 above,
  // hence 110. Sideways the offset adds 10 to the list's 138, hence 148.
  EXPECT_EQ("148x110", zxtest::sizeText(menu->getMenuSize()));
  ge::Node* frame = menu->getChildByName("menuFrame");
  ASSERT_NE(nullptr, frame) << "the background layout loads";
  EXPECT_EQ("148x110", zxtest::sizeText(frame->getContentSize()));
  EXPECT_EQ(menu->getLocalZOrder() - 10, frame->getLocalZOrder());
  observe(501, &target);
  observe(502, &target);
  observe(503, &target);
  scene->addChild(menu);
  // The menu takes itself out of the scene later; the extra reference keeps it readable after
  // that.
  menu->retain();
  frames(scene);

  // The list spans x 10..148 and y 10..100: rows from the top, 30 high.
  click(79, 120 - 55);  // "Reset window": the hook, and the menu stays
  ASSERT_TRUE(runUntil([&] { return !menu->selected.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"reset"}, menu->selected);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(scene, menu->getParent());

  click(79, 120 - 85);  // "Zoom": two posts in order, then the menu goes
  ASSERT_TRUE(runUntil([&] { return posted.size() >= 2 && menu->getParent() == nullptr; }));
  // Leaves time for a stray third post before the count is checked.
  settle(0.2);
  ASSERT_EQ(2u, posted.size());
  EXPECT_EQ(501, posted[0].id);
  EXPECT_EQ("zoom-in", posted[0].text);
  EXPECT_EQ(502, posted[1].id);
  EXPECT_EQ("then-this", posted[1].text);
  for (const Posted& p : posted) {
    EXPECT_EQ(77, p.objectId) << "the menu's key, also as object id";
    EXPECT_EQ(nullptr, p.sender);
  }
  menu->release();
}

TEST_F(KyPanelsGl, MenuClosesATenthOfASecondAfterATouchOutsideItsRows) {
  ge::Scene* scene = makeScene();
  KyMenu* menu = KyMenu::create();
  menu->addItem("Only", &target, 600, "v", "", 0, nullptr, 0, "");
  menu->layoutMenu(40, 600);
  observe(600, &target);
  scene->addChild(menu);
  menu->retain();
  frames(scene);
  // Scene point (150, 110), away from the menu's one row.
  click(150, 10);
  // The menu closes after a delay, so frames run until it has left its parent.
  ASSERT_TRUE(runUntil([&] { return menu->getParent() == nullptr; }));
  // Closing by a touch outside is not a selection.
  EXPECT_TRUE(posted.empty());
  menu->release();
}

TEST_F(KyPanelsGl, MenuLoaderShowsALayoutAndHidesAfterATouch) {
  ge::Scene* scene = makeScene();
  KyUI::KyMenuLoader* loader = KyUI::KyMenuLoader::create();
  // A layout that cannot be loaded gives false and leaves the loader usable for the next call.
  EXPECT_FALSE(loader->loadLayout("missing.gsb", false, false));
  ASSERT_TRUE(loader->loadLayout("loaderPanel.gsb", false, false));
  ge::Node* layout = loader->getChildByName("loaderPanel");
  ASSERT_NE(nullptr, layout);
  EXPECT_EQ("120x60", zxtest::sizeText(loader->getContentSize()));
  EXPECT_EQ(loader->getLocalZOrder() + 1, layout->getLocalZOrder());
  // The layout's "pick" box (30..90 x 15..45) gets a button; it stays above the loader.
  ge::Node* pick = layout->getChildByName("pick");
  ASSERT_NE(nullptr, pick);
  std::vector<std::string> calls;
  ge::ui::Button* button = ge::ui::Button::create();
  // Turned off so that the size set next is kept instead of one taken from the button's own
  // content.
  button->ignoreContentAdaptWithSize(false);
  button->setContentSize(pick->getContentSize());
  button->setAnchorPoint(Vec2::ZERO);
  button->addClickEventListener([&](ge::Ref*) { calls.push_back("pick"); });
  pick->addChild(button);
  layout->stackChildrenZOrder();
  scene->addChild(loader);
  frames(scene);

  click(60, 120 - 30);  // on "pick": the button takes it
  ASSERT_TRUE(runUntil([&] { return !calls.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"pick"}, calls);
  // Waits well beyond the 0.1 s hiding delay, so a hide wrongly started by the button's touch
  // would show.
  settle(0.3);
  EXPECT_TRUE(loader->isVisible());

  click(140, 10);  // elsewhere: hidden 0.1 s later, still in the scene
  ASSERT_TRUE(runUntil([&] { return !loader->isVisible(); }));
  // Unlike the menu, the loader stays in its parent and is merely made invisible.
  EXPECT_EQ(scene, loader->getParent());
}

TEST_F(KyPanelsGl, ResponseWindowsStackSwallowAndCloseOnTouch) {
  ge::Scene* scene = whiteScene();
  int clicks = 0;
  ge::ui::Button* below = ge::ui::Button::create();
  below->ignoreContentAdaptWithSize(false);
  // Covers the whole window, so a touch that gets past the response windows is counted wherever it
  // lands.
  below->setContentSize(Size(160, 120));
  below->setPosition(Vec2(80, 60));
  below->addClickEventListener([&](ge::Ref*) { ++clicks; });
  scene->addChild(below);
  frames(scene);
  EXPECT_EQ(255, grey(80, 60));

  KyUI::KyResponseWindow* first = KyUI::KyResponseWindow::create();
  KyUI::KyResponseWindow* second = KyUI::KyResponseWindow::create();
  // Retained because it removes itself when touched and its parent is read afterwards.
  second->retain();
  // A button of the window's content (30 x 30 at the lower left) takes its touches.
  int inner = 0;
  ge::ui::Button* content = ge::ui::Button::create();
  content->ignoreContentAdaptWithSize(false);
  content->setContentSize(Size(30, 30));
  content->setAnchorPoint(Vec2::ZERO);
  content->addClickEventListener([&](ge::Ref*) { ++inner; });
  first->addChild(content);
  EXPECT_GT(content->getLocalZOrder(), first->getLocalZOrder());
  // Each newly created window sits 20000 higher, which leaves room for the first one's content
  // below the second.
  EXPECT_EQ(first->getLocalZOrder() + 20000, second->getLocalZOrder());
  EXPECT_EQ("160x120", zxtest::sizeText(first->getContentSize()));
  scene->addChild(first);
  frames(scene);
  // (22, 22, 22) at opacity 100 over white.
  EXPECT_NEAR(164, grey(80, 60), 3);
  click(80, 60);
  settle(0.3);
  EXPECT_EQ(0, clicks) << "the window swallows the touch";
  click(15, 120 - 15);
  ASSERT_TRUE(runUntil([&] { return inner == 1; }));
  // Closing on touch has to be asked for; neither touch on the first window has removed it.
  EXPECT_EQ(scene, first->getParent());

  second->closeOnTouch = true;
  scene->addChild(second);
  frames(scene);
  // The second window darkens the result of the first: 164 - (164 - 22) * 100 / 255 is about 108.
  EXPECT_NEAR(108, grey(80, 60), 3);
  click(80, 60);
  ASSERT_TRUE(runUntil([&] { return second->getParent() == nullptr; }));
  EXPECT_EQ(scene, first->getParent()) << "only the top window closes";
  second->release();
  frames(scene);
  // Back to the shade of a single window, so the second one left nothing behind.
  EXPECT_NEAR(164, grey(80, 60), 3);
  EXPECT_EQ(0, clicks);
  // With the last window gone the covered button gets touches again, which also shows that it
  // worked all along.
  first->removeFromParent();
  click(80, 60);
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
}

TEST_F(KyPanelsGl, ActivityOverlayShowsTakesTouchesCancelsAndHides) {
  ge::Scene* scene = whiteScene();
  int clicks = 0;
  ge::ui::Button* below = ge::ui::Button::create();
  below->ignoreContentAdaptWithSize(false);
  below->setContentSize(Size(40, 40));
  below->setPosition(Vec2(130, 100));
  below->addClickEventListener([&](ge::Ref*) { ++clicks; });
  scene->addChild(below);
  // Centre 180 points up, so that the cancel button (150 below it) is in the window.
  KyUI::KyLayout* panel = KyUI::KyLayout::create();
  // The panel's centre is (80, 180) and the cancel button sits 150 lower, at (80, 30), inside the
  // 120-point window.
  panel->setContentSize(Size(160, 360));
  scene->addChild(panel);
  EXPECT_EQ(nullptr, KyUI::KyActivity::show(nullptr));
  KyUI::KyActivity* overlay = KyUI::KyActivity::show(panel);
  ASSERT_NE(nullptr, overlay);
  // Asking for another parent while the overlay is shown returns the same overlay, still under the
  // first panel.
  EXPECT_EQ(overlay, KyUI::KyActivity::show(scene)) << "one overlay, unchanged";
  EXPECT_EQ(panel, overlay->getParent());
  overlay->setText("Loading");
  overlay->setTextColor(ge::Color4B(255, 0, 0, 255));
  overlay->showCancelButton("Cancel", ge::Color3B(255, 255, 255), 14);
  ASSERT_NE(nullptr, overlay->getCancelButton());
  EXPECT_EQ(Vec2(80, 30), overlay->getCancelButton()->getPosition());
  // Observed without a scope, because the cancel message is posted without one.
  observe(KyUI::KyActivity::kCancelMessage, nullptr);
  frames(scene);
  // Worked out: 255 * (1 - 150 / 255) is 105.
  EXPECT_NEAR(105, grey(150, 70), 3) << "black at opacity 150 over white";

  // Window y 20 is scene y 100, the centre of the 40-point button.
  click(130, 20);  // the button below is covered
  settle(0.3);
  EXPECT_EQ(0, clicks);
  EXPECT_TRUE(posted.empty());
  click(80, 120 - 30);  // the cancel button
  ASSERT_TRUE(runUntil([&] { return !posted.empty(); }));
  EXPECT_EQ(KyUI::KyActivity::kCancelMessage, posted[0].id);
  EXPECT_EQ(overlay, posted[0].sender);
  EXPECT_EQ("<null>", posted[0].text) << "no data";

  KyUI::KyActivity::hide();
  EXPECT_EQ(nullptr, KyUI::KyActivity::current());
  KyUI::KyActivity::hide();  // nothing shown: nothing happens
  frames(scene);
  // Full white again: hiding removed the overlay itself and not just the pointer to it.
  EXPECT_EQ(255, grey(150, 70));
  click(130, 20);
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
}

TEST_F(KyPanelsGl, TextFieldTypedTextReachesTheListener) {
  ge::Scene* scene = whiteScene();
  KyTextField* field = KyTextField::create(Size(120, 30));
  ASSERT_NE(nullptr, field);
  // A new field has a single space as its place-holder, not an empty string.
  EXPECT_EQ(" ", field->getPlaceHolder());
  field->setPlaceHolder("Level");
  field->setAnchorPoint(Vec2(0.5f, 0.5f));
  field->setPosition(Vec2(80, 60));
  field->setTextColor(ge::Color3B(0, 0, 0));
  field->setFontSize(16);
  field->setInputMode(KyTextField::kSignedDecimal);
  field->setMaxLength(6);
  std::vector<int> events;
  // The test compares event types as numbers. As the steps below show them: 5 editing starts, 0
  // text goes in, 1 text is deleted, 4 Enter, 6 editing ends.
  field->addEventListener([&](ge::Ref* sender, KyTextField::EventType type) {
    EXPECT_EQ(field, sender);
    events.push_back(static_cast<int>(type));
  });
  scene->addChild(field);
  frames(scene);

  click(80, 60);
  ASSERT_TRUE(runUntil([&] { return field->isEditing(); }));
  EXPECT_EQ(std::vector<int>{5}, events);
  // Letters, a second "-" and a second "." are refused; six characters at most.
  typeLive("-1a.5-.27");
  ASSERT_TRUE(runUntil([&] { return field->getString() == "-1.527"; })) << field->getString();
  xdotool({"key", "BackSpace"});
  ASSERT_TRUE(runUntil([&] { return field->getString() == "-1.52"; })) << field->getString();
  xdotool({"key", "Return"});
  ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back() == 4; }));
  frames(scene, 1);
  // The caret or the text shows dark pixels inside the field.
  int dark = 0;
  // Stays inside the field, which covers x 20..140 and y 45..75, so the darkness counted is its
  // own.
  for (int x = 22; x < 138; ++x)
    for (int y = 50; y < 70; ++y) dark += grey(x, y) < 100;
  EXPECT_GT(dark, 10);
  // A touch outside the field ends the editing.
  click(10, 10);
  ASSERT_TRUE(runUntil([&] { return !field->isEditing(); }));
  // Six 0s for the six accepted characters: the three refused ones fire no event.
  const std::vector<int> expected = {5, 0, 0, 0, 0, 0, 0, 1, 4, 6};
  EXPECT_EQ(expected, events);

  // Digits-only and any-text modes, through the input method as the keyboard feeds it.
  field->setString("");
  // A limit of 0 does not shut the field: the text below goes in with it set.
  field->setMaxLength(0);
  field->setInputMode(KyTextField::kDigits);
  ASSERT_TRUE(field->attachWithIME());
  // The last argument is the length in bytes. Refused characters are dropped one by one, so "4x-2"
  // still leaves "42".
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("4x-2", 4);
  EXPECT_EQ("42", field->getString());
  field->setInputMode(KyTextField::kAnyText);
  // Four bytes but three characters, as the accented letter takes two in UTF-8.
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("\xC3\xA9 z", 4);
  EXPECT_EQ("42\xC3\xA9 z", field->getString());
  // Three deletions take away "z", the space and the accented letter.
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  EXPECT_EQ("42", field->getString()) << "a two-byte character goes at once";
  field->detachWithIME();
}

// An Enter handler that closes the field's form (the last reference goes) ends the
// typing there: the rest of the pasted text is not applied to a freed field.
TEST_F(KyPanelsGl, TextFieldClosedByItsEnterHandlerStopsTyping) {
  ge::Scene* scene = whiteScene();
  KyTextField* field = KyTextField::create(Size(120, 30));
  ASSERT_NE(nullptr, field);
  scene->addChild(field);
  frames(scene);  // the creation's autorelease is over: the scene holds the only reference
  std::vector<int> events;
  field->addEventListener([&](ge::Ref* sender, KyTextField::EventType type) {
    // Logged before the removal: that may free the field together with this very callback, after
    // which its captures must not be used.
    events.push_back(static_cast<int>(type));
    if (type == KyTextField::EventType::ENTER) static_cast<ge::Node*>(sender)->removeFromParent();
  });
  ASSERT_TRUE(field->attachWithIME());
  // A single dispatch gives one insert event for "ab" and then the Enter; "cd" must not be
  // applied.
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("ab\ncd", 5);
  const auto& children = scene->getChildren();
  // Looks for the address only and does not follow the pointer, since the field may be gone by
  // now.
  EXPECT_EQ(children.end(), std::find(children.begin(), children.end(), field));
  // The text before the Enter reaches the listener first; nothing follows the closing.
  EXPECT_EQ((std::vector<int>{5, 0, 4}), events);
}

// A background named after a frame of a loaded sheet is that frame (the fields' frames live
// in the controls' sheet, not in files of their own).
TEST_F(KyPanelsGl, TextFieldBackgroundComesFromALoadedSheetsFrame) {
  ge::Scene* scene = whiteScene();
  ge::Texture2D* texture = makeTexture(std::vector<uint32_t>(16 * 16, 0xC80000FFu), 16, 16);
  ASSERT_NE(nullptr, texture);
  const std::string name = "kyuitest/fieldframe.png";
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, ge::Rect(0, 0, 16, 16)), name);
  // Drops the test's reference; the cached frame keeps the texture in use for both rounds.
  texture->release();
  // Both ways of drawing the background have to find the frame by its name.
  for (bool scale9 : {true, false}) {
    KyTextField* field = KyTextField::create(Size(120, 30));
    ASSERT_NE(nullptr, field);
    field->setAnchorPoint(Vec2(0, 0));
    field->setPosition(Vec2(20, 40));
    field->setBackgroundImage(name, name, scale9);
    scene->addChild(field);
    frames(scene, 2);
    int red = 0, cells = 0;
    // Samples a grid of 29 by 7 points within the field's area, x 20..140 and y 40..70. The inner
    // loop counts the points as it goes, and every one has to be red.
    for (int x = 22; x < 138; x += 4)
      for (int y = 42; y < 68; y += 4, ++cells) red += at(x, y).r > 150 && at(x, y).g < 60;
    EXPECT_EQ(cells, red) << (scale9 ? "nine-patch" : "stretched");
    EXPECT_GT(at(10, 55).g, 200) << "white beside the field";
    field->removeFromParent();
  }
  // The frame cache is shared, so the name is taken out again for the tests that follow.
  ge::SpriteFrameCache::getInstance()->removeSpriteFrameByName(name);
}

namespace {
// Writes both kinds of call into one log, so the order between text changes and the return is
// checked too.
class EditRecorder : public ge::ui::EditBoxDelegate {
 public:
  void editBoxTextChanged(ge::ui::EditBox*, const std::string& text) override {
    log.push_back("changed:" + text);
  }
  void editBoxReturn(ge::ui::EditBox*) override { log.push_back("return"); }
  std::vector<std::string> log;
};
}  // namespace

TEST_F(KyPanelsGl, EditBoxTypedTextReachesTheDelegate) {
  ge::Scene* scene = makeScene();
  KyUI::KyEditBox* box = KyUI::KyEditBox::create(Size(120, 30), nullptr);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(box, box->getControlNode());
  EditRecorder recorder;
  box->setDelegate(&recorder);
  box->setAnchorPoint(Vec2(0.5f, 0.5f));
  box->setPosition(Vec2(80, 60));
  scene->addChild(box);
  frames(scene);
  click(80, 60);
  // Typing starts only once the click has opened the box for editing; keys sent earlier could be
  // lost.
  ASSERT_TRUE(runUntil([&] { return box->getImpl()->isEditing(); }));
  typeLive("ok");
  xdotool({"key", "Return"});
  ASSERT_TRUE(runUntil([&] { return !recorder.log.empty() && recorder.log.back() == "return"; }));
  // Each key reports the whole text so far, not just the new character.
  EXPECT_EQ((std::vector<std::string>{"changed:o", "changed:ok", "return"}), recorder.log);
}

TEST_F(KyPanelsGl, GeneratorBuildsTextFields) {
  KyUI::UIControlGenerater generator;
  KyTextField* made = generator.createTextField("Level", Vec2(10, 20), 16, Vec2(0, 1));
  ASSERT_NE(nullptr, made);
  // The height is the font size that was passed, 16; the width of 150 comes from the generator.
  EXPECT_EQ("150x16", zxtest::sizeText(made->getContentSize()));
  EXPECT_EQ("Level", made->getPlaceHolder());
  EXPECT_EQ(Vec2(10, 20), made->getPosition());
  EXPECT_EQ(Vec2(0, 1), made->getAnchorPoint());
  EXPECT_EQ("", made->getString());
  // The place-holder keeps its own font size.
  EXPECT_EQ(KyTextField::create(Size(1, 1))->getPlaceHolderFontSize(), made->getPlaceHolderFontSize());
  // Makes the comparison above mean something: if the default were 16 too, it could not tell
  // whether the size had been passed on.
  EXPECT_NE(16, made->getPlaceHolderFontSize());
}

TEST_F(KyPanelsGl, TextWidgetOfALayoutIsReplacedByATextField) {
  // The casts choose between the two overloads, for text field widgets and for plain nodes; both
  // give null back.
  EXPECT_EQ(nullptr, KyUI::UIControlGenerater::replaceWithTextField(static_cast<ge::ui::TextField*>(nullptr)));
  EXPECT_EQ(nullptr, KyUI::UIControlGenerater::replaceWithTextField(static_cast<ge::Node*>(nullptr)));
  EXPECT_EQ(nullptr, KyUI::UIControlGenerater::replaceWithTextField(ge::ui::Text::create()))
      << "a widget without a parent stays";
  ge::Scene* scene = whiteScene();
  ge::Node* form = ge::LayoutLoader::getInstance()->createNode("form.gsb", false, false);
  ASSERT_NE(nullptr, form);
  scene->addChild(form);
  // A text field widget in the layout's slot, as a layout reader makes it.
  ge::Node* slot = form->getChildByName("slot");
  ASSERT_NE(nullptr, slot);
  ge::ui::TextField* input = ge::ui::TextField::create("Window width", "", 14);
  // The replacement takes over this name, so code that looks the control up by name finds the new
  // field.
  input->setName("input");
  input->ignoreContentAdaptWithSize(false);
  input->setContentSize(slot->getContentSize());
  input->setAnchorPoint(Vec2(0.5f, 0.5f));
  input->setPosition(slot->getPosition());
  input->setString("w");  // the engine field reports the shown text's colour
  input->setTextColor(ge::Color4B(10, 20, 30, 200));
  input->setPlaceHolderColor(ge::Color4B(40, 50, 60, 255));
  form->addChild(input, slot->getLocalZOrder());
  KyTextField* field = KyUI::UIControlGenerater::replaceWithTextField(input);
  ASSERT_NE(nullptr, field);
  EXPECT_EQ(form, field->getParent());
  EXPECT_EQ(field, form->getChildByName("input"));
  // The widget is out of the tree but can still be read: no frame has run since its creation, so
  // its autorelease is pending.
  EXPECT_EQ(nullptr, input->getParent());
  EXPECT_EQ("100x24", zxtest::sizeText(field->getContentSize()));
  EXPECT_EQ(Vec2(80, 60), field->getPosition());
  EXPECT_EQ(Vec2(0.5f, 0.5f), field->getAnchorPoint());
  // The replacement goes in 100 above the order of what it replaces; the two cases below show the
  // same, 7 becoming 107 and 2 becoming 102.
  EXPECT_EQ(103, field->getLocalZOrder());
  EXPECT_EQ("Window width", field->getPlaceHolder());
  // The look of the loaded field carries over: text colour, place-holder colour and size.
  EXPECT_EQ(ge::Color3B(10, 20, 30), field->getTextColor());
  EXPECT_EQ(ge::Color3B(40, 50, 60), field->getPlaceHolderColor());
  EXPECT_EQ(14, field->getPlaceHolderFontSize());
  // Any other node gives only its place.
  ge::Node* plain = ge::Node::create();
  plain->setName("plain");
  plain->setContentSize(Size(40, 10));
  plain->setPosition(Vec2(5, 6));
  form->addChild(plain, 7);
  KyTextField* fromNode = KyUI::UIControlGenerater::replaceWithTextField(plain);
  ASSERT_NE(nullptr, fromNode);
  EXPECT_EQ(fromNode, form->getChildByName("plain"));
  EXPECT_EQ("40x10", zxtest::sizeText(fromNode->getContentSize()));
  EXPECT_EQ(Vec2(5, 6), fromNode->getPosition());
  EXPECT_EQ(107, fromNode->getLocalZOrder());
  EXPECT_EQ(" ", fromNode->getPlaceHolder());
  // Taken out again so that it does not lie over the field that is clicked at the end.
  fromNode->removeFromParent();
  // A text field handed over as a node gives its place only, not its look.
  ge::ui::TextField* asNode = ge::ui::TextField::create("Level", "", 14);
  asNode->setTextColor(ge::Color4B(10, 20, 30, 255));
  form->addChild(asNode, 2);
  // The cast selects the overload for nodes: the pointer's declared type decides, not the object
  // behind it.
  KyTextField* placeOnly = KyUI::UIControlGenerater::replaceWithTextField(static_cast<ge::Node*>(asNode));
  ASSERT_NE(nullptr, placeOnly);
  EXPECT_EQ(" ", placeOnly->getPlaceHolder());
  // Compared with a freshly made field, so the test does not depend on what the defaults are.
  EXPECT_EQ(KyTextField::create(Size(1, 1))->getTextColor(), placeOnly->getTextColor());
  EXPECT_EQ(KyTextField::create(Size(1, 1))->getPlaceHolderFontSize(), placeOnly->getPlaceHolderFontSize());
  EXPECT_EQ(102, placeOnly->getLocalZOrder());
  placeOnly->removeFromParent();
  std::string typed;
  field->addEventListener([&](ge::Ref*, KyTextField::EventType type) {
    // Updated by insert events alone, so the final check covers the new field's listener and not
    // just its text.
    if (type == KyTextField::EventType::INSERT_TEXT) typed = field->getString();
  });
  frames(scene);
  click(80, 60);
  ASSERT_TRUE(runUntil([&] { return field->isEditing(); }));
  typeLive("Hi 5");
  ASSERT_TRUE(runUntil([&] { return typed == "Hi 5"; })) << typed;
}

// A layout that logs its mouse hooks. Each hook returns take, which tells the dispatcher whether
// the event stops here.
class MousePanel : public KyUI::KyLayout {
 public:
  static MousePanel* create() {
    auto* panel = new MousePanel();
    if (!panel->init()) {
      delete panel;
      return nullptr;
    }
    panel->autorelease();
    return panel;
  }
  bool onMouseDown(float x, float y) override { return note("down", x, y); }
  bool onMouseUp(float x, float y) override { return note("up", x, y); }
  bool onMouseMove(float x, float y) override {
    // Moves are kept out of the log, because how many of them come with a click varies and would
    // upset exact comparisons.
    moves.push_back({x, y});
    return take;
  }
  bool onMouseScroll(float x, float y, float amount) override {
    return note(amount > 0 ? "scroll+" : "scroll-", x, y);
  }
  // Adds the buttons held at that moment and cuts the coordinates to whole points, so an entry
  // reads "down 20,20 b1".
  bool note(const std::string& what, float x, float y) {
    log.push_back(what + " " + std::to_string(static_cast<int>(x)) + "," +
                  std::to_string(static_cast<int>(y)) + " b" + std::to_string(getMouseButtons()));
    return take;
  }
  std::vector<std::string> log;
  std::vector<Vec2> moves;
  bool take = false;
};

TEST_F(KyPanelsGl, LayoutMouseHooksSeeEventsInsideTheVisibleLayout) {
  ge::Scene* scene = makeScene();
  ge::Node* holder = ge::Node::create();
  scene->addChild(holder);
  MousePanel* panel = MousePanel::create();
  panel->setContentSize(Size(100, 80));
  panel->setPosition(Vec2(30, 20));  // x 30..130, y 20..100
  holder->addChild(panel);
  EXPECT_EQ(panel, panel->getControlNode());
  panel->setMouseEnabled(true, 0);
  EXPECT_TRUE(panel->isMouseEnabled());
  // Sees what reaches the listeners after the panel's.
  int later = 0;
  auto* watcher = ge::EventListenerMouse::create();
  watcher->onMouseDown = [&](ge::Event*) { ++later; };
  // Registered with fixed priority, so the watcher is tied to no node and hears presses wherever
  // they land.
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(watcher, 1);
  frames(scene);

  // Scene point (50, 40) less the panel's position (30, 20) gives (20, 20).
  click(50, 120 - 40);        // (20, 20) in the panel
  click(50, 120 - 40, "3");   // right button
  click(50, 120 - 40, "4");   // wheel up
  ASSERT_TRUE(runUntil([&] { return panel->log.size() >= 5; })) << panel->log.size();
  // The button state is 1 for left and 2 for right, and still includes the button being released.
  // Wheel up comes as a negative amount with no button held.
  EXPECT_EQ((std::vector<std::string>{"down 20,20 b1", "up 20,20 b1", "down 20,20 b2",
                                      "up 20,20 b2", "scroll- 20,20 b0"}),
            panel->log);
  // The watcher counts presses; the wheel turn is not one of them.
  EXPECT_EQ(2, later) << "nothing taken: the later listener sees both presses";

  panel->log.clear();
  panel->moves.clear();
  xdotool({"mousemove", "70", "60"});  // (40, 40)
  ASSERT_TRUE(runUntil([&] { return !panel->moves.empty(); }));
  EXPECT_EQ(Vec2(40, 40), panel->moves.back());
  // The place of the earlier clicks, kept by the layout when the pointer moved on.
  EXPECT_EQ(Vec2(20, 20), panel->getPreviousMouseLocation());

  // Taken events stop; outside points and hidden ancestors count for nothing.
  panel->take = true;
  later = 0;
  click(70, 60);
  ASSERT_TRUE(runUntil([&] { return panel->log.size() >= 2; }));
  // Gives a press that slipped past the panel time to reach the watcher.
  settle(0.2);
  EXPECT_EQ(0, later);
  panel->log.clear();
  click(140, 60);  // x 140 is outside
  ASSERT_TRUE(runUntil([&] { return later == 1; }));
  // The panel itself stays visible; a hidden ancestor alone must be enough to silence it.
  holder->setVisible(false);
  click(70, 60);
  ASSERT_TRUE(runUntil([&] { return later == 2; }));
  EXPECT_TRUE(panel->log.empty());

  // Cleanup (removal) removes the listener.
  holder->setVisible(true);
  // The holder has the only other reference, which the removal gives up.
  panel->retain();
  panel->removeFromParentAndCleanup(true);
  EXPECT_FALSE(panel->isMouseEnabled());
  // Adding the panel back does not switch the mouse on again, so the click below passes it by.
  holder->addChild(panel);
  panel->release();
  click(70, 60);
  ASSERT_TRUE(runUntil([&] { return later == 3; }));
  EXPECT_TRUE(panel->log.empty());
  // Has to be removed by hand, as no node takes it along, and its callback refers to a local of
  // this test.
  ge::getEventDispatcher()->removeEventListener(watcher);
}

}  // namespace

namespace {

TEST_F(KyPanelsGl, TextImageAndProgressBar) {
  KyUI::KyText* text = KyUI::KyText::create("Series 3", "", 14, Size(100, 40));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(text, text->getControlNode());
  EXPECT_EQ("Series 3", text->getString());
  EXPECT_EQ("100x40", zxtest::sizeText(text->getContentSize()));
  KyUI::KyImage* image = KyUI::KyImage::create();
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(image, image->getControlNode());

  // A bar 120 points long at 100 % and 10 high, at 25 %: red over x 20..50.
  ge::Scene* scene = whiteScene();
  KyUI::KyProgress* bar = KyUI::KyProgress::create();
  ASSERT_NE(nullptr, bar);
  bar->setPosition(Vec2(20, 60));
  bar->setSize(120, 10);
  // A quarter of 120 is 30 points, from x 20 to 50: x 35 is inside and x 55 beyond.
  bar->setPercent(0.25f);
  scene->addChild(bar);
  frames(scene);
  const Pixel inside = at(35, 60);
  EXPECT_EQ(255, inside.r);
  EXPECT_LT(inside.g, 10);
  EXPECT_EQ(255, at(55, 60).g) << "beyond a quarter";
  EXPECT_EQ(255, at(35, 70).g) << "above the bar";
  bar->setPercent(2);  // at most the full length
  frames(scene);
  // Held to the full length, the bar ends at x 140. At twice the length it would reach 260 and
  // cover x 145 as well.
  EXPECT_LT(at(135, 60).g, 10);
  EXPECT_EQ(255, at(145, 60).g);
}

}  // namespace

namespace {

// Stands in for a picture: it holds the scale and adds up the moves. The scale starts at 2, so
// that multiplying it by a factor can be told from setting it to that factor.
class Picture : public KyUI::KyImageInteractive {
 public:
  float getImageScale() const override { return scale; }
  void setImageScale(float s) override { scale = s; }
  void moveImageBy(float dx, float dy) override { offset += Vec2(dx, dy); }
  float scale = 2;
  Vec2 offset;
};

// Touches of the window's own entry (frame pixels, y down), as a touch screen gives them.
TEST_F(KyPanelsGl, InteractorDragsWithOneFingerAndPinchesWithTwo) {
  Picture picture;
  KyUI::KyInteractorImage* interactor = KyUI::KyInteractorImage::create();
  interactor->retain();
  interactor->attach(&picture);
  // Forwards the touches by hand, since the interactor is not registered with the dispatcher here.
  auto* listener = ge::EventListenerTouchAllAtOnce::create();
  listener->onTouchesBegan = [&](const std::vector<ge::Touch*>& t, ge::Event* e) {
    interactor->onTouchesBegan(t, e);
  };
  listener->onTouchesMoved = [&](const std::vector<ge::Touch*>& t, ge::Event* e) {
    interactor->onTouchesMoved(t, e);
  };
  listener->onTouchesEnded = [&](const std::vector<ge::Touch*>& t, ge::Event* e) {
    interactor->onTouchesEnded(t, e);
  };
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
  frames(makeScene());
  // Calls one of the view's touch entries with parallel arrays. The vectors come by value because
  // the entries take non-const pointers.
  auto send = [&](void (ge::GLView::*entry)(int, intptr_t[], float[], float[]),
                  std::vector<intptr_t> ids, std::vector<float> xs, std::vector<float> ys) {
    (view->*entry)(static_cast<int>(ids.size()), ids.data(), xs.data(), ys.data());
  };

  send(&ge::GLView::handleTouchesBegin, {1}, {50}, {50});
  // The y of frame pixels runs down, so 50 to 40 is a move of 10 up, and the picture moves by (10,
  // 10).
  send(&ge::GLView::handleTouchesMove, {1}, {60}, {40});  // right and up
  // Frame pixels map to scene points within a small factor.
  auto near = [](const Vec2& a, const Vec2& b) { return a.distance(b) < 0.1f; };
  EXPECT_TRUE(near(Vec2(10, 10), picture.offset)) << picture.offset.x << "," << picture.offset.y;
  EXPECT_FLOAT_EQ(2, picture.scale);
  // Lifts the finger, so that the next part starts with exactly two touches.
  send(&ge::GLView::handleTouchesEnd, {1}, {60}, {40});

  picture.offset = Vec2::ZERO;
  send(&ge::GLView::handleTouchesBegin, {1, 2}, {40, 80}, {60, 60});
  // The distance grows from 40 to 60, so the scale becomes 2 * 60 / 40 = 3. The midpoint stays at
  // x 60, so the picture does not move.
  send(&ge::GLView::handleTouchesMove, {1, 2}, {30, 90}, {60, 60});  // 40 apart, then 60
  EXPECT_FLOAT_EQ(3, picture.scale);
  EXPECT_EQ(Vec2::ZERO, picture.offset);
  // Both fingers move 10 to the right: the distance is still 60 and the scale stays, while the
  // midpoint goes from 60 to 70 and moves the picture.
  send(&ge::GLView::handleTouchesMove, {1, 2}, {40, 100}, {60, 60});
  EXPECT_FLOAT_EQ(3, picture.scale);
  EXPECT_TRUE(near(Vec2(10, 0), picture.offset)) << picture.offset.x << "," << picture.offset.y;
  send(&ge::GLView::handleTouchesEnd, {1, 2}, {40, 100}, {60, 60});
  // Detached, nothing moves.
  interactor->attach(nullptr);
  send(&ge::GLView::handleTouchesBegin, {3}, {10}, {10});
  send(&ge::GLView::handleTouchesMove, {3}, {20}, {20});
  send(&ge::GLView::handleTouchesEnd, {3}, {20}, {20});
  EXPECT_TRUE(near(Vec2(10, 0), picture.offset));
  // Removed before the interactor is released, because the callbacks reach it through a local
  // pointer.
  ge::getEventDispatcher()->removeEventListener(listener);
  interactor->release();
}

}  // namespace
