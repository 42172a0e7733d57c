#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Scene.h"
#include "engine/base/PoolManager.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/support/TempDir.h"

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
        {std::string(ZX_RES_ROOT) + "/app/", std::string(ZX_RES_ROOT) + "/"});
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

TEST_F(ShellPanelsGl, FolderChooserWalksIntoAFolderAndGivesItsPath) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("study/one.dcm"), "1"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("other/two.dcm"), "1"));
  std::string chosen = "<none>";
  ge::Node* window =
      chooseFolder("Import", "Pick a folder", false, [&](const std::string& p) { chosen = p; },
                   dir.path());
  ASSERT_NE(nullptr, window);
  frames();
  auto* list = dynamic_cast<ge::ui::ListView*>(findNamed(window, "entries"));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(2u, list->getItems().size());
  EXPECT_EQ(dir.path(), dynamic_cast<ge::ui::Text*>(findNamed(window, "folder"))->getString());
  // One touch picks the folder, a second opens it; "Choose" gives the folder shown.
  tap(findNamed(list, "study"));
  tap(findNamed(list, "study"));
  EXPECT_EQ(dir.path() + "/study",
            dynamic_cast<ge::ui::Text*>(findNamed(window, "folder"))->getString());
  EXPECT_EQ(0u, list->getItems().size()) << "files are not listed";
  tap(findNamed(window, "btnChoose"));
  EXPECT_EQ(dir.path() + "/study", chosen);
  EXPECT_EQ(nullptr, scene->getChildByName("chooseFolder")) << "the panel closes";
}

TEST_F(ShellPanelsGl, FolderChooserCancelGivesAnEmptyPathAndFilesWhenAllowed) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("scan.dcm"), "1"));
  std::string chosen = "<none>";
  ge::Node* window =
      chooseFolder("Open", "", true, [&](const std::string& p) { chosen = p; }, dir.path());
  ASSERT_NE(nullptr, window);
  frames();
  tap(findNamed(window, "btnCancel"));
  EXPECT_EQ("", chosen);

  chosen = "<none>";
  window = chooseFolder("Open", "", true, [&](const std::string& p) { chosen = p; }, dir.path());
  frames();
  tap(findNamed(findNamed(window, "entries"), "scan.dcm"));
  EXPECT_EQ(dir.path() + "/scan.dcm", chosen);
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
  EXPECT_EQ(nullptr, dcmConfig::createWindow(4));
  EXPECT_FALSE(dcmConfig::savePeer("127.0.0.1", "99999", "PACS"));
  EXPECT_EQ("<unset>", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "<unset>", false));
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", ""));
  EXPECT_EQ("ANY-SCP", KyUI::UILocalConfig::getStringForKey("dicomServerTitle", "", false));
  ASSERT_TRUE(dcmConfig::savePeer("127.0.0.1", "11112", "PACS"));
  ge::Node* window = dcmConfig::createWindow(1);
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
  port->setString("70000");
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("11112", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", false));
  port->setString("4242");
  tap(findNamed(window, "btnSave"));
  EXPECT_EQ("4242", KyUI::UILocalConfig::getStringForKey("dicomServerPort", "", false));
  window->retain();
  tap(findNamed(window, "btnClose"));
  EXPECT_EQ(nullptr, window->getParent()) << "closed";
  window->release();
  for (int kind : {2, 3}) EXPECT_NE(nullptr, dcmConfig::createWindow(kind)) << kind;
}

}  // namespace
