#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/advertisement.h"
#include "application/shell/appleMenu.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/folderPlaces.h"
#include "application/shell/choosePath.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/httpCenter.h"
#include "application/remoteview/httpServerNode.h"
#include "application/shell/homeScreen.h"
#include "application/shell/login.h"
#include "application/shell/myaccount.h"
#include "application/shell/mainUI.h"
#include "application/shell/panelTools.h"
#include "application/shell/screenLinks.h"
#include "application/shell/shellForm.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "application/shell/statApplication.h"
#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/2d/Scene.h"
#include "engine/base/PoolManager.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "engine/2d/Label.h"
#include "engine/2d/SpriteFrameCache.h"
#include "public/kyui/KyTableView.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/sniffer.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/kyui/HttpsPeer.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {


// The program's panels in a 960 x 640 window over a running scene, with the program's
// resources, driven by touches on the window.
class ShellPanelsGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    view = ge::GLViewImpl::createWithRect("panels", ge::Rect(0, 0, 960, 640));
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    view->retain();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    KyUI::setMainScheduler(director->getScheduler());
    saved = ge::FileUtils::getInstance()->getSearchPaths();
    ge::FileUtils::getInstance()->setSearchPaths(
        {zxtest::binaryPath(ZX_RES_ROOT) + "/app/", zxtest::binaryPath(ZX_RES_ROOT) + "/"});
    KyUI::UILocalConfig::loadLanguageTable();
    scene = ge::Scene::create();
    director->runWithScene(scene);
    frames();
  }
  void TearDown() override {
    AppConfig::destroyInstance();
    ge::FileUtils::getInstance()->setSearchPaths(saved);
    KyUI::KyNotificationCenter::destroyInstance();
    KyUI::setMainScheduler(nullptr);
    if (ge::Director::exists()) {
      director->end();
      director->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    if (view) view->release();
    ge::UserDefault::destroyInstance();
    ge::disconnectEngineServices();
  }
  void frames(int count = 3) {
    for (int i = 0; i < count; ++i) director->mainLoop();
  }
  // A tap at the node's centre.
  void tap(ge::Node* node) {
    ASSERT_NE(nullptr, node);
    const ge::Size size = node->getContentSize();
    const ge::Vec2 world = node->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
    const ge::Vec2 screen = director->convertToUI(world);
    intptr_t id = 0;
    float x = screen.x, y = screen.y;
    view->handleTouchesBegin(1, &id, &x, &y);
    view->handleTouchesEnd(1, &id, &x, &y);
    frames();
  }
  zxtest::TempHome home;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
  std::vector<std::string> saved;
};

// The folder chooser, driven as a user does: taps on rows, the wheel, drags, keys and
// typed text.
class FolderChooserGl : public ShellPanelsGl {
 protected:
  void SetUp() override {
    ShellPanelsGl::SetUp();
    ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("res/res.plist");
    ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile("uitool/uitool.plist");
  }
  ge::Node* open(const std::string& folder, bool files = false) {
    chosen = "<none>";
    window = chooseFolder("Import", "Pick a folder", files, [this](const std::string& p) { chosen = p; }, folder);
    if (window == nullptr) return nullptr;
    frames();
    entries = dynamic_cast<KyUI::KyTableView*>(findNamed(window, "entries"));
    field = dynamic_cast<ge::ui::EditBox*>(findNamed(window, "editPath"));
    return entries != nullptr && field != nullptr ? window : nullptr;
  }
  // The placed row of the entry, or null when it is not in view.
  ge::Node* row(const std::string& name) {
    for (ge::Node* cell : entries->getInnerContainer()->getChildren())
      if (cell->getName() == name && cell->isVisible() && inView(cell)) return cell;
    return nullptr;
  }
  bool inView(ge::Node* cell) {
    const ge::Vec2 bottom = entries->convertToNodeSpace(cell->convertToWorldSpace(ge::Vec2(0, 0)));
    const float height = entries->getContentSize().height;
    return bottom.y >= -1 && bottom.y + cell->getContentSize().height <= height + 1;
  }
  void key(ge::EventKeyboard::KeyCode code) {
    ge::EventKeyboard press(code, true);
    ge::getEventDispatcher()->dispatchEvent(&press);
    ge::EventKeyboard release(code, false);
    ge::getEventDispatcher()->dispatchEvent(&release);
    frames();
  }
  void wheel(ge::Node* over, float steps) {
    const ge::Size size = over->getContentSize();
    const ge::Vec2 at = over->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
    ge::EventMouse event(ge::EventMouse::MouseEventType::MOUSE_SCROLL);
    event.setCursorPosition(at.x, at.y);
    event.setScrollData(0, steps);
    ge::getEventDispatcher()->dispatchEvent(&event);
    frames();
  }
  // A drag from the centre of the node by dy design points (upward positive), in steps.
  void drag(ge::Node* over, float dy) {
    const ge::Size size = over->getContentSize();
    const ge::Vec2 from = over->convertToWorldSpace(ge::Vec2(size.width / 2, size.height / 2));
    intptr_t id = 0;
    const auto send = [&](int phase, float offset) {
      const ge::Vec2 screen = director->convertToUI(ge::Vec2(from.x, from.y + offset));
      float x = screen.x, y = screen.y;
      if (phase == 0) view->handleTouchesBegin(1, &id, &x, &y);
      if (phase == 1) view->handleTouchesMove(1, &id, &x, &y);
      if (phase == 2) view->handleTouchesEnd(1, &id, &x, &y);
      director->mainLoop();
    };
    send(0, 0);
    for (int i = 1; i <= 10; ++i) send(1, dy * i / 10);
    send(2, dy);
    frames(30);  // the fling settles
  }
  std::string fieldText() const { return field->getText(); }

  ge::Node* window = nullptr;
  KyUI::KyTableView* entries = nullptr;
  ge::ui::EditBox* field = nullptr;
  std::string chosen;
};

TEST_F(FolderChooserGl, ClickSelectsDoubleClickOpensAndChooseGivesThePath) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("study/one.dcm"), "1"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("other/two.dcm"), "1"));
  ASSERT_NE(nullptr, open(dir.path()));
  EXPECT_EQ(2, entries->getItemCount());
  EXPECT_EQ(dir.path(), fieldText());
  // A row: its icon, then its name from the left.
  ge::Node* study = row("study");
  ASSERT_NE(nullptr, study);
  auto* name = dynamic_cast<ge::Label*>(study->getChildByTag(3));
  ASSERT_NE(nullptr, name);
  EXPECT_EQ("study", name->getString());
  EXPECT_LT(name->getPositionX(), 80.0f) << "left-aligned";
  EXPECT_EQ(0.0f, name->getAnchorPoint().x);
  ASSERT_NE(nullptr, study->getChildByTag(2));
  EXPECT_TRUE(study->getChildByTag(2)->isVisible()) << "the folder icon";

  // One click selects; "Choose" gives the selected folder.
  tap(study);
  EXPECT_EQ(dir.path() + "/study", fieldText());
  tap(findNamed(window, "btnChoose"));
  EXPECT_EQ(dir.path() + "/study", chosen);
  EXPECT_EQ(nullptr, scene->getChildByName("chooseFolder")) << "the panel closes";
  frames();

  // A double click opens; with nothing selected "Choose" gives the folder shown.
  ASSERT_NE(nullptr, open(dir.path()));
  tap(row("study"));
  tap(row("study"));
  EXPECT_EQ(dir.path() + "/study", fieldText());
  EXPECT_EQ(0, entries->getItemCount()) << "files are not listed";
  tap(findNamed(window, "btnChoose"));
  EXPECT_EQ(dir.path() + "/study", chosen);
  frames();

  // Two clicks far apart in time select only.
  ASSERT_NE(nullptr, open(dir.path()));
  tap(row("other"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  tap(row("other"));
  EXPECT_EQ(2, entries->getItemCount()) << "still the first folder";
  tap(findNamed(window, "btnCancel"));
  EXPECT_EQ("", chosen);
}

TEST_F(FolderChooserGl, FilesWhenAllowedAreChosenByDoubleClickAndEscapeCancels) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("scan.dcm"), "1"));
  ASSERT_NE(nullptr, open(dir.path(), true));
  key(ge::EventKeyboard::KeyCode::KEY_ESCAPE);
  EXPECT_EQ("", chosen);
  EXPECT_EQ(nullptr, scene->getChildByName("chooseFolder"));
  frames();

  ASSERT_NE(nullptr, open(dir.path(), true));
  ge::Node* scan = row("scan.dcm");
  ASSERT_NE(nullptr, scan);
  tap(scan);
  EXPECT_EQ("<none>", chosen) << "one click only selects";
  tap(scan);
  EXPECT_EQ(dir.path() + "/scan.dcm", chosen);
}

// Sixty folders: the wheel, a drag and the keys reach the last one; nothing under the
// modal panel hears the keys or the wheel.
TEST_F(FolderChooserGl, ListScrollsByWheelDragAndKeys) {
  zxtest::TempDir dir;
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "folder%02d", i);
    ASSERT_TRUE(zxtest::writeFile(dir.file(std::string(name) + "/x.txt"), "1"));
  }
  int keysBelow = 0, wheelBelow = 0;
  auto* keys = ge::EventListenerKeyboard::create();
  keys->onKeyPressed = [&](ge::EventKeyboard::KeyCode, ge::Event*) { ++keysBelow; };
  ge::getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, scene);
  auto* mouse = ge::EventListenerMouse::create();
  mouse->onMouseScroll = [&](ge::Event*) { ++wheelBelow; };
  ge::getEventDispatcher()->addEventListenerWithSceneGraphPriority(mouse, scene);

  ASSERT_NE(nullptr, open(dir.path()));
  EXPECT_EQ(60, entries->getItemCount());
  ASSERT_NE(nullptr, row("folder00"));
  EXPECT_EQ(nullptr, row("folder59"));

  // The wheel: 20 points a step, down the list.
  const float before = entries->getContentOffset().y;
  wheel(entries, 3);
  EXPECT_FLOAT_EQ(before + 60, entries->getContentOffset().y);
  for (int i = 0; i < 200 && row("folder59") == nullptr; ++i) wheel(entries, 5);
  EXPECT_NE(nullptr, row("folder59")) << "the wheel reaches the end";
  EXPECT_EQ(nullptr, row("folder00"));
  EXPECT_EQ(0, wheelBelow);

  // A drag down brings the top back.
  for (int i = 0; i < 20 && row("folder00") == nullptr; ++i) drag(entries, -400);
  EXPECT_NE(nullptr, row("folder00")) << "drags scroll";

  // Keys: End selects and shows the last, Up moves, Page Up jumps, Home goes back.
  key(ge::EventKeyboard::KeyCode::KEY_END);
  EXPECT_EQ(dir.path() + "/folder59", fieldText());
  EXPECT_NE(nullptr, row("folder59"));
  key(ge::EventKeyboard::KeyCode::KEY_UP_ARROW);
  EXPECT_EQ(dir.path() + "/folder58", fieldText());
  key(ge::EventKeyboard::KeyCode::KEY_PG_UP);
  EXPECT_NE(dir.path() + "/folder58", fieldText());
  key(ge::EventKeyboard::KeyCode::KEY_HOME);
  EXPECT_EQ(dir.path() + "/folder00", fieldText());
  EXPECT_NE(nullptr, row("folder00"));
  for (int i = 0; i < 47; ++i) key(ge::EventKeyboard::KeyCode::KEY_DOWN_ARROW);
  EXPECT_EQ(dir.path() + "/folder47", fieldText());
  EXPECT_NE(nullptr, row("folder47")) << "the selection stays in view";
  // Return opens the folder; Backspace goes up again; Return with nothing selected chooses.
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  EXPECT_EQ(dir.path() + "/folder47", fieldText());
  EXPECT_EQ(0, entries->getItemCount());
  key(ge::EventKeyboard::KeyCode::KEY_BACKSPACE);
  EXPECT_EQ(60, entries->getItemCount());
  EXPECT_EQ(dir.path(), fieldText());
  key(ge::EventKeyboard::KeyCode::KEY_DOWN_ARROW);
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  EXPECT_EQ(dir.path() + "/folder00", chosen);
  EXPECT_EQ(0, keysBelow) << "the keys stayed with the chooser";
  ge::getEventDispatcher()->removeEventListener(keys);
  ge::getEventDispatcher()->removeEventListener(mouse);
}

// The path field: "~", Tab completion of the last component, Return goes there; a path that
// is no folder is told, and the chooser stays where it was.
TEST_F(FolderChooserGl, TypedPathsWithHomeAndCompletion) {
  ASSERT_TRUE(zxtest::writeFile(home.path() + "/scans/study one/a.dcm", "1"));
  ASSERT_TRUE(zxtest::writeFile(home.path() + "/scans/stuff/b.dcm", "1"));
  ASSERT_NE(nullptr, open("/"));
  ge::IMEDispatcher* ime = ge::IMEDispatcher::sharedDispatcher();
  const auto type = [&](const std::string& text) {
    field->setText("");
    tap(field);
    ime->dispatchInsertText(text.c_str(), text.size());
    frames();
  };
  type("~/sc");
  key(ge::EventKeyboard::KeyCode::KEY_TAB);
  EXPECT_EQ("~/scans/", fieldText()) << "one match: completed with its slash";
  ime->dispatchInsertText("st", 2);
  key(ge::EventKeyboard::KeyCode::KEY_TAB);
  EXPECT_EQ("~/scans/stu", fieldText()) << "two matches: their shared beginning";
  ime->dispatchInsertText("dy", 2);
  key(ge::EventKeyboard::KeyCode::KEY_TAB);
  EXPECT_EQ("~/scans/study one/", fieldText());
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  EXPECT_EQ(home.path() + "/scans/study one", fieldText());
  EXPECT_EQ(0, entries->getItemCount());
  EXPECT_EQ("<none>", chosen) << "Return in the field only goes there";

  type("../nowhere");
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  auto* status = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblStatus"));
  ASSERT_NE(nullptr, status);
  EXPECT_NE(std::string::npos, status->getString().find("../nowhere")) << status->getString();
  // A pasted path (the clipboard through Ctrl+V) and Return.
  ge::Device::setClipboardString(home.path() + "/scans");
  field->setText("");
  tap(field);
  ge::EventKeyboard ctrl(ge::EventKeyboard::KeyCode::KEY_LEFT_CTRL, true);
  ge::getEventDispatcher()->dispatchEvent(&ctrl);
  key(ge::EventKeyboard::KeyCode::KEY_V);
  ge::EventKeyboard ctrlUp(ge::EventKeyboard::KeyCode::KEY_LEFT_CTRL, false);
  ge::getEventDispatcher()->dispatchEvent(&ctrlUp);
  key(ge::EventKeyboard::KeyCode::KEY_ENTER);
  EXPECT_EQ(home.path() + "/scans", fieldText());
  EXPECT_EQ(2, entries->getItemCount());
  tap(findNamed(window, "btnChoose"));
  EXPECT_EQ(home.path() + "/scans", chosen);
}

// Places: home and the XDG folders, then the folders imported from; the chooser opens where
// the last choice was made.
TEST_F(FolderChooserGl, PlacesAndTheLastFolderUsed) {
  for (const char* folder : {"Documents", "Desktop", "Downloads", "cd/DICOM", "old"})
    ASSERT_TRUE(zxtest::writeFile(home.path() + "/" + folder + "/x", "1"));
  folderPlaces::rememberImport(home.path() + "/old");
  folderPlaces::rememberImport(home.path() + "/cd/DICOM/x");  // a file: its folder
  ASSERT_NE(nullptr, open(""));
  EXPECT_EQ(home.path(), fieldText()) << "first time: home";
  auto* places = dynamic_cast<KyUI::KyTableView*>(findNamed(window, "places"));
  ASSERT_NE(nullptr, places);
  std::vector<std::string> titles;
  for (int i = 0; i < places->getItemCount(); ++i)
    if (KyUI::KyTableViewCell* cell = places->cellAtIndex(i)) titles.push_back(cell->getName());
  ASSERT_GE(titles.size(), 6u);
  EXPECT_EQ("Documents", titles[1]);
  EXPECT_EQ("Desktop", titles[2]);
  EXPECT_EQ("Downloads", titles[3]);
  EXPECT_EQ("DICOM", titles[titles.size() - 2]) << "the newest import first";
  EXPECT_EQ("old", titles.back());
  tap(places->cellAtIndex(static_cast<int>(titles.size()) - 2));
  EXPECT_EQ(home.path() + "/cd/DICOM", fieldText());
  tap(findNamed(window, "btnChoose"));
  EXPECT_EQ(home.path() + "/cd/DICOM", chosen);
  frames();
  ASSERT_NE(nullptr, open(""));
  EXPECT_EQ(home.path() + "/cd/DICOM", fieldText()) << "opens in the last folder used";
  tap(findNamed(window, "btnCancel"));
}

// Folders with DICOM files (a Part 10 file, one level down, or a DICOMDIR) get a mark once
// the look on the panel's thread has answered.
TEST_F(FolderChooserGl, FoldersHoldingDicomFilesAreMarked) {
  zxtest::TempDir dir;
  const std::string ct = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(ct, &bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("scan/IM0001"), bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("patient/study/series/1.dcm"), "not dicom"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("patient/study/2.dcm"), bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("cd/DICOMDIR"), "x"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("photos/a.jpg"), "jpeg"));
  ASSERT_NE(nullptr, open(dir.path()));
  const auto marked = [&](const char* name) {
    ge::Node* cell = row(name);
    ge::Node* mark = cell ? cell->getChildByName("dicomMark") : nullptr;
    return mark != nullptr && mark->isVisible();
  };
  for (int i = 0; i < 500 && !(marked("scan") && marked("patient") && marked("cd")); ++i) frames(1);
  EXPECT_TRUE(marked("scan"));
  EXPECT_TRUE(marked("patient")) << "a DICOM file one level down";
  EXPECT_TRUE(marked("cd")) << "a DICOMDIR";
  EXPECT_FALSE(marked("photos"));
}

TEST_F(ShellPanelsGl, PopUpMenuShowsTitleMessageAndEntriesOverTheScene) {
  appleMenu* menu = appleMenu::create();
  ASSERT_NE(nullptr, menu);
  menu->addItem("Import folder", nullptr, 0, "import", "", 0, nullptr, 0, "");
  menu->addItem("DICOM settings", nullptr, 0, "dicom", "", 0, nullptr, 0, "");
  menu->title = "Menu";
  menu->message = "Choose an action";
  ASSERT_TRUE(menu->setupLayout());
  frames();
  EXPECT_EQ(scene, menu->getParent());
  auto* title = dynamic_cast<ge::ui::Text*>(findNamed(menu, "title"));
  auto* desc = dynamic_cast<ge::ui::Text*>(findNamed(menu, "desc"));
  ASSERT_NE(nullptr, title);
  ASSERT_NE(nullptr, desc);
  EXPECT_EQ("Menu", title->getString());
  EXPECT_EQ("Choose an action", desc->getString());
  // The header sits above the entries, inside the menu.
  EXPECT_GT(title->getPositionY(), menu->getContentSize().height - appleMenu::kHeaderHeight);
  EXPECT_LT(title->getPositionY(), menu->getContentSize().height);
  EXPECT_EQ(2u, menu->getItems()->size());
  EXPECT_GE(menu->getContentSize().height, appleMenu::kHeaderHeight);
}

TEST_F(ShellPanelsGl, DicomPeerWindowShowsTheStoredPeerAndStoresOnlyAValidPort) {
  EXPECT_EQ(nullptr, dcmConfig::createWindow(4, screenLinks()));
  EXPECT_FALSE(dcmConfig::savePeer("127.0.0.1", "99999", "PACS"));
  EXPECT_EQ("<unset>", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "<unset>", true));
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", ""));
  // Stored where the query and send screens read their node.
  EXPECT_EQ("ANY-SCP", KyUI::UILocalConfig::getStringForKey("dicomServerTitle", "", true));
  EXPECT_EQ("11112", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", true));
  EXPECT_EQ("127.0.0.1", KyUI::UILocalConfig::getStringForKey("dicomServerIP", "", true));
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", "PACS"));
  ge::Node* window = dcmConfig::createWindow(1, screenLinks());
  ASSERT_NE(nullptr, window);
  scene->addChild(window);
  frames();
  auto field = [&](const char* name) {
    auto* f = dynamic_cast<ge::ui::TextField*>(findNamed(window, name));
    return f ? f->getString() : "<no field>";
  };
  EXPECT_EQ("127.0.0.1", field("editDevice"));
  EXPECT_EQ("11112", field("editPort"));
  EXPECT_EQ("PACS", field("editAETitle"));
  // Saving from the window: an invalid port changes nothing, a valid one is stored.
  auto* port = dynamic_cast<ge::ui::TextField*>(findNamed(window, "editPort"));
  ASSERT_NE(nullptr, port);
  auto status = [&] {
    auto* text = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblStatus"));
    return text ? text->getString() : "<no status>";
  };
  port->setString("70000");
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("11112", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", true));
  EXPECT_EQ("The port is a number from 1 to 65535", status());
  port->setString("4242");
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("4242", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", true));
  EXPECT_EQ("Saved: query and send use this node", status());
  // A port that is none is refused with the message when the field is left (a tap beside
  // it, or Return) and when the window is closed, which then stays open; nothing is stored.
  window->retain();
  for (const char* leaveBy : {"lblOwn", static_cast<const char*>(nullptr), "btnClose"}) {
    port->setString("4242");
    tap(findNamed(window, "btnSave"));
    ASSERT_EQ("Saved: query and send use this node", status());
    tap(port);
    port->setString("45874343");
    if (leaveBy) {
      tap(findNamed(window, leaveBy));
    } else {
      ge::EventKeyboard enter(ge::EventKeyboard::KeyCode::KEY_ENTER, true);
      ge::getEventDispatcher()->dispatchEvent(&enter);
    }
    frames();
    EXPECT_EQ("The port is a number from 1 to 65535", status()) << (leaveBy ? leaveBy : "Return");
    EXPECT_EQ(scene, window->getParent()) << "open";
    EXPECT_EQ("4242", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", true));
  }
  port->setString("4242");
  tap(findNamed(window, "btnClose"));
  EXPECT_EQ(nullptr, window->getParent()) << "closed";
  window->release();
  for (int kind : {2, 3}) EXPECT_NE(nullptr, dcmConfig::createWindow(kind, screenLinks())) << kind;
}

// The remote viewing panel tells the address, the user and the password a browser logs in
// with, and copies the address.
TEST_F(ShellPanelsGl, RemoteViewPanelShowsTheLoginAndCopiesTheAddress) {
  // The web server's own login, made and stored at its first use.
  const std::string password = httpServerNode::viewerPassword();
  ASSERT_EQ(32u, password.size());
  ge::Device::setClipboardString("before");
  ge::Node* window = dcmConfig::createWindow(2, screenLinks());
  ASSERT_NE(nullptr, window);
  scene->addChild(window);
  frames();
  auto label = [&](const char* name) {
    auto* text = dynamic_cast<ge::ui::Text*>(findNamed(window, name));
    return text ? text->getString() : "<no label>";
  };
  EXPECT_EQ("http://127.0.0.1:1082/", label("lblAddress"));
  EXPECT_EQ("viewer", label("lblUser"));
  EXPECT_EQ(password, label("lblPassword"));
  for (const char* title : {"lblAddressTitle", "lblUserTitle", "lblPasswordTitle"})
    EXPECT_FALSE(label(title).empty()) << title;
  tap(findNamed(window, "btnCopyAddress"));
  EXPECT_EQ("http://127.0.0.1:1082/", ge::Device::getClipboardString());
  EXPECT_EQ(getLanguageText("remote_address_copied"), label("lblStatus"));
  removeLater(window);
  frames();

  // With LAN access on, the address is one of this computer's own.
  KyUI::UILocalConfig::setBoolForKey("http_lan", true, false);
  std::string device, addresses, masks;
  KyUI::getNetworkInterface(device, addresses, masks, false);
  window = dcmConfig::createWindow(2, screenLinks());
  scene->addChild(window);
  frames();
  EXPECT_EQ(dcmConfig::remoteViewAddress("1082", true, addresses), label("lblAddress"));
  EXPECT_EQ(password, label("lblPassword")) << "the same login again";
}

// The web server's port typed in the remote viewing panel is saved when the field is left
// (a tap beside it, or Return) or the panel closed, and shown the next time; a text that is
// no TCP port is refused with a message (the panel stays open), the field showing the port
// in use again.
TEST_F(ShellPanelsGl, RemoteViewPortIsSavedAndAnInvalidOneRefused) {
  EXPECT_EQ("1082", dcmConfig::httpPort()) << "config.ini's";
  ge::Node* window = dcmConfig::createWindow(2, screenLinks());
  ASSERT_NE(nullptr, window);
  scene->addChild(window);
  window->retain();  // looked at after it closed
  frames();
  ge::ui::TextField* port = nullptr;
  auto label = [&](const char* name) {
    auto* text = dynamic_cast<ge::ui::Text*>(findNamed(window, name));
    return text ? text->getString() : "<no label>";
  };
  const struct {
    const char* typed;
    const char* leaveBy;  // tapped to leave the field; null: Return
    const char* saved;
    const char* status;   // null: the panel closed
  } cases[] = {
      {"99999", "lblHint", "1082", "The port is a number from 1 to 65535"},
      {"", "btnClose", "1082", "The port is a number from 1 to 65535"},
      {"18082", "lblHint", "18082", "Saved: remote viewing uses port 18082."},
      {"18085", nullptr, "18085", "Saved: remote viewing uses port 18085."},
      {"18083", "btnClose", "18083", nullptr},
  };
  for (const auto& c : cases) {
    port = dynamic_cast<ge::ui::TextField*>(findNamed(window, "editHttpPort"));
    ASSERT_NE(nullptr, port);
    tap(port);
    port->setString(c.typed);
    if (c.leaveBy) {
      tap(findNamed(window, c.leaveBy));
    } else {
      ge::EventKeyboard enter(ge::EventKeyboard::KeyCode::KEY_ENTER, true);
      ge::getEventDispatcher()->dispatchEvent(&enter);
    }
    frames();
    EXPECT_EQ(c.saved, dcmConfig::httpPort()) << c.typed;
    EXPECT_EQ(c.status == nullptr, window->getParent() == nullptr) << c.typed;
    if (c.status == nullptr) continue;
    EXPECT_EQ(c.status, label("lblStatus")) << c.typed;
    EXPECT_EQ(c.saved, port->getString()) << c.typed;
  }
  window->release();
  window = dcmConfig::createWindow(2, screenLinks());
  scene->addChild(window);
  frames();
  port = dynamic_cast<ge::ui::TextField*>(findNamed(window, "editHttpPort"));
  ASSERT_NE(nullptr, port);
  EXPECT_EQ("18083", port->getString());
  EXPECT_EQ("http://127.0.0.1:18083/", label("lblAddress"));
  // While remote viewing is on, a new port switches the web server off and on again (2066
  // with 0, then 1), so it serves the new port.
  std::vector<int> posted;
  struct Observer : ge::Ref {} observer;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      &observer, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { posted.push_back(d->getIntValue()); },
      dcmConfig::kRemoteViewOn, nullptr);
  director->setCaptureEnabled(true);
  tap(port);
  port->setString("18084");
  tap(findNamed(window, "lblHint"));
  frames(4);
  director->setCaptureEnabled(false);
  KyUI::KyNotificationCenter::getInstance()->removeObserver(&observer);
  EXPECT_EQ("18084", dcmConfig::httpPort());
  EXPECT_EQ((std::vector<int>{0, 1}), posted);
}

// A form opened over a window whose widgets are stacked deep (as the loaded panels are)
// lies above it, takes the touches on its buttons and shows their titles.
TEST_F(ShellPanelsGl, FormGoesOverADeepWindowAndItsButtonsShowAndTakeTouches) {
  const ge::Size win = director->getWinSize();
  ge::Node* deep = ge::Node::create();
  scene->addChild(deep, 20000);
  int below = 0;
  ge::ui::Button* cover = ge::ui::Button::create();
  cover->ignoreContentAdaptWithSize(false);
  cover->setContentSize(win);
  cover->setAnchorPoint(ge::Vec2(0, 0));
  cover->addClickEventListener([&](ge::Ref*) { ++below; });
  deep->addChild(cover, 60000);
  std::string action;
  ge::Node* form = shellForm::create(scene, "deepForm", "Sign in", {}, {{"btnGo", "GO"}},
                                     [&](ge::Node*, const std::string& name) { action = name; });
  ASSERT_NE(nullptr, form);
  frames();
  EXPECT_GT(form->getLocalZOrder(), 60000);
  // The button's title (light text) shows over its blue fill.
  ge::Node* button = findNamed(form, "btnGo");
  ASSERT_NE(nullptr, button);
  const ge::Vec2 corner = button->convertToWorldSpace(ge::Vec2::ZERO);
  const ge::Size size = button->getContentSize();
  const int w = static_cast<int>(win.width), h = static_cast<int>(win.height);
  std::vector<unsigned char> pixels;
  auto* listener = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
  frames(2);
  ge::getEventDispatcher()->removeEventListener(listener);
  ASSERT_FALSE(pixels.empty());
  int light = 0, blue = 0;
  for (int y = static_cast<int>(corner.y) + 2; y < static_cast<int>(corner.y + size.height) - 2; ++y)
    for (int x = static_cast<int>(corner.x) + 2; x < static_cast<int>(corner.x + size.width) - 2; ++x) {
      const unsigned char* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
      if (p[0] > 150 && p[1] > 150) ++light;
      if (p[2] > 150 && p[0] < 120) ++blue;
    }
  EXPECT_GT(light, 10) << "the title is drawn";
  EXPECT_GT(blue, light) << "over the fill";
  tap(button);
  EXPECT_EQ("btnGo", action);
  EXPECT_EQ(0, below) << "the window below took the touch";
}

// The kit's own home screen: its placeholder home scene, counted.
class countingHome : public homeScreen {
 public:
  ge::Scene* createHomeScene() override {
    ++made;
    return mainUI::createScene();
  }
  int made = 0;
};

// The account windows against the loopback stand-in of the web service, with a study
// database of their own for the data-folder chooser.
class ShellAccountGl : public ShellPanelsGl {
 protected:
  struct Peer : zxtest::HttpPeer {
    bool start(const std::string& dir) {
      port_ = zxtest::freeLoopbackPort();
      logPath_ = dir + "/service.log";
      return launch({"/usr/bin/python3",
                     zxtest::sourceDir() + "/tests/application/shell/webservice_peer.py",
                     std::to_string(port_), certificates_->certFile, certificates_->keyFile,
                     logPath_});
    }
  };
  static void SetUpTestSuite() {
    dir_ = new zxtest::TempDir();
    certificates_ = new kytest::TestCertificates();
    peer_ = new Peer();
    ready_ = certificates_->make(dir_->path(), "service") && peer_->start(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certificates_;
    delete dir_;
  }
  void SetUp() override {
    ShellPanelsGl::SetUp();
    ASSERT_TRUE(ready_) << "the web service stand-in did not start";
    writeEncodedSetting("app_server_url", "https://127.0.0.1:" + std::to_string(peer_->port()),
                        true);
    writeEncodedSetting("app_server_ca", certificates_->caFile, true);
  }
  void TearDown() override {
    if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
    frames(2);
    httpCenter::destroyInstance();
    KyUI::KyHttpClient::destroyInstance();
    dataService::destroyInstance();
    advertisement::destroyInstance();
    statApplication::destroyInstance();
    ShellPanelsGl::TearDown();
  }
  template <class Pred>
  bool pumpUntil(Pred pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      director->mainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static std::string statusOf(ge::Node* window) { return shellForm::status(window); }
  static void setField(ge::Node* window, const char* name, const std::string& text) {
    auto* field = dynamic_cast<ge::ui::TextField*>(findNamed(window, name));
    ASSERT_NE(nullptr, field) << name;
    field->setString(text);
  }
  static inline zxtest::TempDir* dir_ = nullptr;
  static inline kytest::TestCertificates* certificates_ = nullptr;
  static inline Peer* peer_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(ShellAccountGl, SignInWindowChecksTheFormThenSignsInAndTheAccountWindowSignsOut) {
  ge::Node* window = login::createWindow(scene);
  ASSERT_NE(nullptr, window);
  frames();
  setField(window, "editEmail", "tester");
  tap(findNamed(window, "btnSignIn"));
  EXPECT_EQ(getLanguageText("login_mail_invalid"), statusOf(window));
  setField(window, "editEmail", "tester@example.org");
  setField(window, "editPassword", "wrong");
  tap(findNamed(window, "btnSignIn"));
  ASSERT_TRUE(pumpUntil([&] { return statusOf(window) == getLanguageText("login_failed"); }))
      << statusOf(window);
  EXPECT_EQ("", login::getLoggedInId());
  setField(window, "editPassword", "correct horse");
  window->retain();
  tap(findNamed(window, "btnSignIn"));
  ASSERT_TRUE(pumpUntil([&] { return window->getParent() == nullptr; })) << statusOf(window);
  window->release();
  EXPECT_EQ("acct-7", login::getLoggedInId());

  ge::Node* account = myaccount::createWindow(scene, screenLinks());
  ASSERT_NE(nullptr, account);
  frames();
  auto* email = dynamic_cast<ge::ui::Text*>(findNamed(account, "account"));
  ASSERT_NE(nullptr, email);
  EXPECT_EQ("tester@example.org", email->getString());
  tap(findNamed(account, "btnLogout"));
  EXPECT_EQ("", login::getLoggedInId());
  EXPECT_EQ(nullptr, scene->getChildByName("myaccount"));
  // Signed out, the same button opens the sign-in window.
  account = myaccount::createWindow(scene, screenLinks());
  frames();
  tap(findNamed(account, "btnLogout"));
  EXPECT_NE(nullptr, scene->getChildByName("login"));
}

TEST_F(ShellAccountGl, RegistrationWindowAsksForTheCodeAndMakesTheAccount) {
  ge::Node* signIn = login::createWindow(scene);
  frames();
  tap(findNamed(signIn, "btnRegister"));
  ge::Node* window = scene->getChildByName("register");
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(nullptr, scene->getChildByName("login")) << "the sign-in window gives way";
  setField(window, "editEmail", "new@example.org");
  tap(findNamed(window, "btnSendCode"));
  ASSERT_TRUE(pumpUntil([&] { return statusOf(window) == getLanguageText("login_code_sent"); }))
      << statusOf(window);
  setField(window, "editPassword", "s3cret-pw");
  setField(window, "editPasswordAgain", "s3cret-px");
  tap(findNamed(window, "btnRegister"));
  EXPECT_EQ(getLanguageText("login_password_differ"), statusOf(window));
  setField(window, "editPasswordAgain", "s3cret-pw");
  tap(findNamed(window, "btnRegister"));
  EXPECT_EQ(getLanguageText("login_code_missing"), statusOf(window));
  setField(window, "editCode", "246810");
  window->retain();
  tap(findNamed(window, "btnRegister"));
  ASSERT_TRUE(pumpUntil([&] { return window->getParent() == nullptr; })) << statusOf(window);
  window->release();
  EXPECT_EQ("acct-9", login::getLoggedInId());
}

TEST_F(ShellAccountGl, DataFolderChooserMovesTheStudyDatabaseAndShowsANewHomeScene) {
  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(data->getDicomDB()->isOpened());
  EXPECT_EQ(home.path() + "/Documents/dr/dicom/", data->getDicomDB()->getDicomFolder());

  countingHome newHome;
  ge::Node* account = myaccount::createWindow(scene, screenLinks(nullptr, nullptr, &newHome));
  ASSERT_NE(nullptr, account);
  frames();
  auto* shown = dynamic_cast<ge::ui::Text*>(findNamed(account, "dataPath"));
  ASSERT_NE(nullptr, shown);
  EXPECT_EQ(home.path() + "/Documents/dr/dicom/", shown->getString());
  tap(findNamed(account, "btnDataPath"));
  ge::Node* window = scene->getChildByName("choosePath");
  ASSERT_NE(nullptr, window);
  setField(window, "editPath", "studies");
  tap(findNamed(window, "goBack"));
  EXPECT_EQ(getLanguageText("choosePath_invalid"), statusOf(window));
  EXPECT_EQ("<unset>", readEncodedSetting(choosePath::kSetting, "<unset>", true));

  // "Browse" opens the folder chooser above the form, at the folder typed.
  zxtest::TempDir store;
  setField(window, "editPath", store.path());
  tap(findNamed(window, "btnBrowse"));
  ge::Node* chooser = scene->getChildByName("chooseFolder");
  ASSERT_NE(nullptr, chooser);
  EXPECT_GT(chooser->getLocalZOrder(), window->getLocalZOrder());
  tap(findNamed(chooser, "btnChoose"));
  EXPECT_EQ(store.path(), shellForm::fieldText(window, "editPath"));
  EXPECT_EQ(nullptr, scene->getChildByName("chooseFolder"));

  setField(window, "editPath", store.path() + "/studies");
  ge::Scene* before = director->getRunningScene();
  tap(findNamed(window, "goBack"));
  frames();
  EXPECT_EQ(store.path() + "/studies", readEncodedSetting(choosePath::kSetting, "", true));
  dicomDB* db = data->getDicomDB();
  EXPECT_EQ(store.path() + "/studies/", db->getDicomFolder());
  EXPECT_TRUE(db->isOpened());
  EXPECT_TRUE(db->isServerRunning());
  struct stat st;
  EXPECT_EQ(0, ::stat((store.path() + "/studies/dicomDB").c_str(), &st)) << "the database moved";
  EXPECT_NE(before, director->getRunningScene()) << "a new home scene";
  EXPECT_EQ(1, newHome.made);
  EXPECT_EQ("mainUI", director->getRunningScene()->getName());

  // A stored folder that is gone, or an empty one, gives the default folder.
  writeEncodedSetting(choosePath::kSetting, store.path() + "/removed", true);
  choosePath::reopenStore();
  EXPECT_EQ(home.path() + "/Documents/dr/dicom/", db->getDicomFolder());
  ASSERT_TRUE(choosePath::storeFolder(store.path() + "/studies"));
  choosePath::reopenStore();
  EXPECT_EQ(store.path() + "/studies/", db->getDicomFolder());
  choosePath::storeFolder("");
  choosePath::reopenStore();
  EXPECT_EQ(home.path() + "/Documents/dr/dicom/", db->getDicomFolder());
  EXPECT_TRUE(db->isOpened());
}

// The receiving window shows the title and port peers must call, in fields: a peer calling
// them is answered; changed and saved, the server answers the new title on the new port, now
// and after a restart, and the DICOM settings name them; emptied, the defaults come back. A
// title or port that is none is refused with its message and changes nothing.
TEST_F(ShellAccountGl, ReceivingWindowChangesTheTitleAndPortTheServerAnswersTo) {
  // A save restarts the device transfer and the discovery: on loopback, announcing nothing.
  KyUI::UILocalConfig::setStringForKey(dicomDB::kBindAddressKey, "127.0.0.1", false);
  KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kBindAddressSetting, "127.0.0.1", false);
  KyUI::sniffer::getInstance()->setPort(static_cast<unsigned short>(zxtest::freeLoopbackPort()));
  KyUI::sniffer::getInstance()->TEST_setSchedule(0, 0);
  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  const std::string port = std::to_string(zxtest::freeLoopbackPort());
  data->setStorePort(port);
  ASSERT_TRUE(pumpUntil([&] { return data->getDicomDB()->isServerRunning(); }));
  const std::string device = data->getDicomDB()->getServerTitle();
  ASSERT_FALSE(device.empty());
  ge::Node* window = nullptr;
  auto open = [&] {
    if (window != nullptr) window->removeFromParent();
    window = dcmConfig::createWindow(3, screenLinks());
    if (window != nullptr) scene->addChild(window);
    frames();
    return window != nullptr;
  };
  auto field = [&](const char* name) { return dynamic_cast<ge::ui::TextField*>(findNamed(window, name)); };
  auto status = [&] {
    auto* text = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblStatus"));
    return text ? text->getString() : "<no status>";
  };
  auto echo = [](const std::string& title, const std::string& at) {
    return zxtest::run({"echoscu", "-to", "5", "-aec", title, "127.0.0.1", at}).exitCode == 0;
  };
  ASSERT_TRUE(open());
  ASSERT_NE(nullptr, field("editAETitle"));
  ASSERT_NE(nullptr, field("editPort"));
  EXPECT_EQ(device, field("editAETitle")->getString());
  EXPECT_EQ(port, field("editPort")->getString());
  EXPECT_TRUE(echo(device, port));
  // Saved unchanged, nothing is stored as the user's.
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("", KyUI::UILocalConfig::getStringForKey(dicomDB::kReceiveTitleKey, "", false));
  EXPECT_EQ("", KyUI::UILocalConfig::getStringForKey(dicomDB::kReceivePortKey, "", false));

  const struct {
    const char* title;
    const char* port;
    const char* status;
  } refused[] = {
      {"SEVENTEEN-LETTERS", nullptr, "receive_title_invalid"},
      {"WARD\\3", nullptr, "receive_title_invalid"},
      {"WARD\t3", nullptr, "receive_title_invalid"},
      {nullptr, "45874343", "dicom_port_invalid"},
      {nullptr, "0", "dicom_port_invalid"},
  };
  for (const auto& c : refused) {
    ASSERT_TRUE(open());
    if (c.title) field("editAETitle")->setString(c.title);
    if (c.port) field("editPort")->setString(c.port);
    tap(findNamed(window, "btnSave"));
    EXPECT_EQ(getLanguageText(c.status), status()) << (c.title ? c.title : c.port);
    EXPECT_EQ(device, data->getDicomDB()->getServerTitle());
    EXPECT_EQ(port, data->getDicomDB()->getServerPort());
  }
  // A port that is none, left in its field or in the window at closing, is refused too.
  ASSERT_TRUE(open());
  tap(field("editPort"));
  field("editPort")->setString("45874343");
  tap(findNamed(window, "lblPort"));
  EXPECT_EQ(getLanguageText("dicom_port_invalid"), status());
  tap(findNamed(window, "btnClose"));
  EXPECT_EQ(scene, window->getParent()) << "still open";

  // A new title and port, blanks around the title dropped: answered there at once.
  const std::string newPort = std::to_string(zxtest::freeLoopbackPort());
  field("editAETitle")->setString(" WARD3 ");
  field("editPort")->setString(newPort);
  tap(findNamed(window, "btnSave"));
  ASSERT_TRUE(pumpUntil([&] { return data->getDicomDB()->isServerRunning(); }));
  EXPECT_EQ("WARD3", data->getDicomDB()->getServerTitle());
  EXPECT_EQ(newPort, data->getDicomDB()->getServerPort());
  EXPECT_EQ("WARD3", field("editAETitle")->getString());
  EXPECT_TRUE(echo("WARD3", newPort));
  EXPECT_FALSE(echo("WARD3", port)) << "the old port is closed";
  // The DICOM settings name them.
  ge::Node* peer = dcmConfig::createWindow(1, screenLinks());
  ASSERT_NE(nullptr, peer);
  auto* own = dynamic_cast<ge::ui::Text*>(findNamed(peer, "lblOwn"));
  ASSERT_NE(nullptr, own);
  EXPECT_NE(std::string::npos, own->getString().find("WARD3")) << own->getString();
  EXPECT_NE(std::string::npos, own->getString().find(newPort)) << own->getString();
  window->removeFromParent();
  window = nullptr;
  frames();

  // After a restart the server answers them again.
  dataService::destroyInstance();
  data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(port);
  ASSERT_TRUE(pumpUntil([&] { return data->getDicomDB()->isServerRunning(); }));
  EXPECT_EQ("WARD3", data->getDicomDB()->getServerTitle());
  EXPECT_EQ(newPort, data->getDicomDB()->getServerPort());
  EXPECT_TRUE(echo("WARD3", newPort));

  // Emptied, the device name and the data service's port again.
  ASSERT_TRUE(open());
  EXPECT_EQ("WARD3", field("editAETitle")->getString());
  field("editAETitle")->setString("");
  field("editPort")->setString("");
  tap(findNamed(window, "btnSave"));
  ASSERT_TRUE(pumpUntil([&] { return data->getDicomDB()->isServerRunning(); }));
  EXPECT_EQ(device, data->getDicomDB()->getServerTitle());
  EXPECT_EQ(port, data->getDicomDB()->getServerPort());
  EXPECT_TRUE(echo(device, port));
  window->removeFromParent();
  frames();
  transfer::destroyInstance();
  KyUI::sniffer::destroyInstance();
}

// The pairing code can be read off one screen and checked on the other: it shows whole in
// groups over the field, following what is typed, and the field has a caret and keeps the
// end of what is typed in view. A code alone pairs nothing: the window says that both
// computers must be signed in to one cloud account, and whether this one is.
TEST_F(ShellAccountGl, ThePairingCodeShowsWholeAndTheWindowAsksForTheSignIn) {
  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  KyUI::UILocalConfig::setStringForKey("app_logined", "0", true);
  auto open = [&] {
    ge::Node* window = dcmConfig::createWindow(3, screenLinks());
    EXPECT_NE(nullptr, window);
    if (window == nullptr) return window;
    scene->addChild(window);
    frames();
    return window;
  };
  auto text = [](ge::Node* window, const char* name) {
    auto* label = dynamic_cast<ge::ui::Text*>(findNamed(window, name));
    return label != nullptr ? label->getString() : std::string("<none>");
  };
  ge::Node* window = open();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(getLanguageText("transfer_pair_note_signed_out"), text(window, "lblPairNote"));
  auto* field = dynamic_cast<KyUI::KyTextField*>(findNamed(window, "editPairCode"));
  ASSERT_NE(nullptr, field);
  EXPECT_EQ("", text(window, "txtPairCode"));
  // Saved empty, a new code: stored, in the field and shown whole; the message asks for the
  // sign-in. The save stops the transfer and the discovery and starts both 100 frames
  // later, listening on loopback only (the discovery, on a port of its own, announces
  // nothing there).
  auto* bind = dynamic_cast<ge::ui::TextField*>(findNamed(window, "editBindAddress"));
  ASSERT_NE(nullptr, bind);
  bind->setString("127.0.0.1");
  KyUI::sniffer::getInstance()->setPort(static_cast<unsigned short>(zxtest::freeLoopbackPort()));
  KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kBindAddressSetting, "127.0.0.1", false);
  KyUI::sniffer::getInstance()->TEST_setSchedule(1000, 50);  // a run that lasts
  KyUI::sniffer::getInstance()->start();
  ASSERT_TRUE(KyUI::sniffer::getInstance()->isRunning());
  tap(findNamed(window, "btnSave"));
  EXPECT_FALSE(transfer::getInstance()->isClientRunning()) << "stopped at once";
  EXPECT_FALSE(KyUI::sniffer::getInstance()->isRunning()) << "stopped at once";
  frames(100);
  EXPECT_TRUE(transfer::getInstance()->isClientRunning()) << "100 frames later";
  EXPECT_TRUE(transfer::getInstance()->isServerRunning());
  EXPECT_TRUE(KyUI::sniffer::getInstance()->isRunning());
  const std::string code = transferTls::deviceCode();
  ASSERT_EQ(64u, code.size());
  EXPECT_EQ(getLanguageText("transfer_code_saved_signed_out"), text(window, "lblStatus"));
  EXPECT_EQ(code, field->getString());
  const std::string shown = text(window, "txtPairCode");
  EXPECT_EQ(code.substr(0, 4) + " " + code.substr(4, 4), shown.substr(0, 9));
  EXPECT_EQ(code.substr(60), shown.substr(shown.size() - 4));
  std::string digits;
  for (char c : shown)
    if (c != ' ' && c != '\n') digits += c;
  EXPECT_EQ(code, digits) << "all 64 digits on the screen";
  EXPECT_EQ(1, std::count(shown.begin(), shown.end(), '\n')) << "two lines";

  // A tap gives the field the keyboard and its caret; what is typed is shown in groups as
  // it comes, and the end of a long text stays in view.
  tap(field);
  EXPECT_TRUE(field->isEditing());
  ASSERT_NE(nullptr, field->getCursor());
  EXPECT_TRUE(field->getCursor()->isVisible()) << "a caret while typing";
  field->setString("");
  const std::string typed = "AB12-cd34-" + std::string(56, 'e');
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText(typed.data(), typed.size());
  frames();
  EXPECT_EQ(typed, field->getString());
  EXPECT_EQ("ab12 cd34 eeee eeee eeee eeee eeee eeee\neeee eeee eeee eeee eeee eeee eeee eeee",
            text(window, "txtPairCode"));
  ge::Label* typedLabel = field->getTextLabel();
  ASSERT_NE(nullptr, typedLabel);
  const float end = typedLabel->getPositionX() + typedLabel->getContentSize().width;
  EXPECT_GT(typedLabel->getContentSize().width, field->getContentSize().width) << "longer than the field";
  EXPECT_LE(end, field->getContentSize().width) << "the end in view";
  EXPECT_GE(field->getCursor()->getPositionX(), end) << "the caret after the end";
  EXPECT_LE(field->getCursor()->getPositionX(), field->getContentSize().width);
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("ab12cd34" + std::string(56, 'e'), transferTls::deviceCode());

  // Signed in, the note and the message say what is left to do on the other computer.
  KyUI::UILocalConfig::setStringForKey("app_login_id", "acct-5", true);
  KyUI::UILocalConfig::setStringForKey("app_logined", "1", true);
  window->removeFromParent();
  window = open();
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(getLanguageText("transfer_pair_note"), text(window, "lblPairNote"));
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ(getLanguageText("transfer_code_saved"), text(window, "lblStatus"));
  window->removeFromParent();
  frames();
  transfer::destroyInstance();
  KyUI::sniffer::destroyInstance();
}

// The device transfer's notices show as toasts: every capture sent; a warning about a
// device once in a while, the discovery's device with another code as the handshake's.
TEST_F(ShellAccountGl, TransferNoticesShowAsToasts) {
  transfer::getInstance();
  auto toast = [&] {
    ge::Node* box = director->getRunningScene()->getChildByName("messageBox");
    auto* label = box != nullptr ? dynamic_cast<ge::ui::Text*>(box->getDescendantByName("messageBox.text"))
                                 : nullptr;
    return label != nullptr ? label->getString() : std::string();
  };
  auto post = [&](int id, int notice, const std::string& address) {
    auto* d = new KyUI::KyNotificationData();
    d->setIntValue(notice);
    d->setString(address);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, d, nullptr, false);
    d->release();
    frames();
  };
  struct Case {
    int id, notice;
    const char* address;
    const char* shown;  // the notice whose text shows, with the address
  };
  const Case cases[] = {
      {transfer::kNoticeMessage, transfer::kNoticeSent, "10.1.0.2", "sent"},
      {transfer::kNoticeMessage, transfer::kNoticeSent, "10.1.0.3", "sent"},
      {transfer::kNoticeMessage, transfer::kNoticeOtherCode, "10.1.0.2", "other_code"},
      {transfer::kNoticeMessage, transfer::kNoticeSent, "10.1.0.2", "sent"},
      {transfer::kNoticeMessage, transfer::kNoticeOtherCode, "10.1.0.2", nullptr},  // again: not shown
      {KyUI::sniffer::kOtherCodeMessage, 0, "10.1.0.4", "other_code"},
      {transfer::kNoticeMessage, transfer::kNoticeRefusedCode, "10.1.0.5", "refused_code"},
      {transfer::kNoticeMessage, transfer::kNoticeOtherAccount, "10.1.0.6", "other_account"},
  };
  std::string last;
  for (const Case& c : cases) {
    post(c.id, c.notice, c.address);
    if (c.shown != nullptr) {
      std::string expected = getLanguageText(std::string("transfer_notice_") + c.shown);
      ASSERT_NE(std::string::npos, expected.find("%1")) << c.shown;
      expected.replace(expected.find("%1"), 2, c.address);
      last = expected;
    }
    EXPECT_EQ(last, toast()) << c.notice << " " << c.address;
  }
  transfer::destroyInstance();
}

// The node window tells the node queried and sent to from this computer's own receiver:
// the default called title is only a place-holder, and the title and port it names as
// this computer's are those its server answers to (it answers any called title too).
TEST_F(ShellAccountGl, NodeWindowNamesThisComputersOwnTitleApartFromTheNodes) {
  dataService::installHooks();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  const std::string port = std::to_string(zxtest::freeLoopbackPort());
  data->setStorePort(port);
  ASSERT_TRUE(pumpUntil([&] { return data->getDicomDB()->isServerRunning(); }));
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", ""));
  ge::Node* window = dcmConfig::createWindow(1, screenLinks());
  ASSERT_NE(nullptr, window);
  scene->addChild(window);
  frames();
  auto* field = dynamic_cast<ge::ui::TextField*>(findNamed(window, "editAETitle"));
  ASSERT_NE(nullptr, field);
  EXPECT_EQ("", field->getString()) << "the default is no typed title";
  EXPECT_EQ("ANY-SCP", field->getPlaceHolder());
  auto* own = dynamic_cast<ge::ui::Text*>(findNamed(window, "lblOwn"));
  ASSERT_NE(nullptr, own);
  const std::string ownTitle = data->getDicomDB()->getServerTitle();
  EXPECT_NE(std::string::npos, own->getString().find("\u201c" + ownTitle + "\u201d")) << own->getString();
  EXPECT_NE(std::string::npos, own->getString().find(port)) << own->getString();
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aec", ownTitle, "127.0.0.1", port}).exitCode);
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aec", "ANY-SCP", "127.0.0.1", port}).exitCode);
  // Saved without a title, the node keeps the default one.
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("ANY-SCP", KyUI::UILocalConfig::getStringForKey("dicomServerTitle", "", true));
}

}  // namespace
