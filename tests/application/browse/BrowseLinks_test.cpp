// The home screen asks for the interfaces it was handed; one it was not handed stops the
// program with the interface's name, whatever the build type.
#include <gtest/gtest.h>

#include "application/browse/patientList.h"
#include "application/shell/screenLinks.h"
#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/services/EngineServices.h"
#include "tests/support/TempDir.h"

namespace {

class BrowseLinksDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::connectEngineServices(); }
  void TearDown() override {
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    ge::disconnectEngineServices();
  }
  zxtest::TempHome home;
};

// The buttons of the home screen that open another library's screen, with no links: the
// query panel is the DICOM screens', the cloud window the cloud panels'.
TEST_F(BrowseLinksDeathTest, AButtonReachingAnUnconnectedInterfaceAbortsNamingIt) {
  const struct {
    const char* button;
    const char* message;
  } cases[] = {{"search", "application interface not connected: dicomNodeDirectory"},
               {"btnCloud", "application interface not connected: cloudAccount"}};
  ge::Scene* scene = ge::Scene::create();
  patientList* list = patientList::create(screenLinks());
  ASSERT_NE(nullptr, list);
  scene->addChild(list);
  for (const auto& c : cases) {
    ge::Node* button = ge::Node::create();
    button->setName(c.button);
    EXPECT_DEATH(list->onButtonClicked(button), c.message) << c.button;
  }
}

}  // namespace
