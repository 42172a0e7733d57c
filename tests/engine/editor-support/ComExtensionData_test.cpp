/*
 * Covers the component that carries an action tag and a custom property on a node: its defaults,
 * its state after removal, and how readers attach it. Options built in memory go through
 * NodeReader and WidgetReader, and the last test loads a whole layout file. The reader and loader
 * instances are shared by whoever asks for them, so the fixture destroys them after each test.
 */
#include "engine/editor-support/ComExtensionData.h"

#include <gtest/gtest.h>

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/ui/Layout.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using studio::ComExtensionData;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);

class ComExtensionDataTest : public zxtest::SceneGraphTest {
 protected:
  // This override replaces the base version, which therefore has to be called by hand at the end.
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::LayoutReader::destroyInstance();
    studio::WidgetReader::destroyInstance();
    studio::NodeReader::destroyInstance();
    SceneGraphTest::TearDown();
  }
};

// Gives null when the node has no component under that name and also when the one found is of
// another type.
ComExtensionData* dataOf(const ge::Node* node) {
  return dynamic_cast<ComExtensionData*>(node->getComponent(ComExtensionData::kName));
}

TEST_F(ComExtensionDataTest, FreshComponentAndRemoval) {
  ComExtensionData* data = ComExtensionData::create();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->getName(), "ComExtensionData");
  EXPECT_EQ(data->getActionTag(), 0);
  EXPECT_EQ(data->getCustomProperty(), "");
  data->setCustomProperty("abc");
  // Changing a copy of the returned text must leave the component's own text as it was.
  std::string copy = data->getCustomProperty();
  copy += "!";
  EXPECT_EQ(data->getCustomProperty(), "abc");
  // The tag is set while the component has no owner yet and must still be 9 once it sits on a
  // node.
  data->setActionTag(9);
  ge::Node* node = ge::Node::create();
  node->addComponent(data);
  EXPECT_EQ(dataOf(node)->getActionTag(), 9);
  // Removal gives up the node's reference, so the test takes its own to go on using the component;
  // the release further down balances it.
  data->retain();
  node->removeComponent(data);
  // Without its record the component reads tag 0 and ignores a new one.
  EXPECT_EQ(data->getActionTag(), 0);
  data->setActionTag(4);
  EXPECT_EQ(data->getActionTag(), 0);
  data->release();
  // Made by name too.
  EXPECT_NE(dynamic_cast<ComExtensionData*>(
                ge::ObjectFactory::getInstance()->createObject("ComExtensionData")),
            nullptr);
}

flatbuffers::DetachedBuffer options(int actionTag, const char* property) {
  flatbuffers::FlatBufferBuilder b;
  // FlatBuffers does not allow a string to be created while a table is being built, so both
  // strings come before the options builder.
  auto name = b.CreateString("n");
  auto custom = b.CreateString(property);
  fb::WidgetOptionsBuilder w(b);
  w.add_name(name);
  w.add_actionTag(actionTag);
  w.add_customProperty(custom);
  b.Finish(w.Finish());
  // The returned buffer owns the bytes, so they outlive the local builder.
  return b.Release();
}

// The second pass has to update the component left by the first: tag 3 becomes 8. Had it added
// another one, the removal by name at the end would leave one behind.
TEST_F(ComExtensionDataTest, ANodeBuiltTwiceCarriesOneComponent) {
  auto first = options(3, "first");
  auto second = options(8, "second");
  // The table is a view into the buffer, so both buffers must live until the readers are done.
  auto table = [](const flatbuffers::DetachedBuffer& buffer) {
    return flatbuffers::GetRoot<flatbuffers::Table>(buffer.data());
  };
  ge::Node* node = ge::Node::create();
  studio::WidgetReader* widgets = studio::WidgetReader::getInstance();
  ge::ui::Layout* panel = ge::ui::Layout::create();
  for (const auto* buffer : {&first, &second}) {
    studio::NodeReader::getInstance()->setPropsWithFlatBuffers(node, table(*buffer));
    widgets->setPropsWithFlatBuffers(panel, table(*buffer));
  }
  // The cast gives both entries the type ge::Node*; a braced list of two different pointer types
  // would not compile here.
  for (ge::Node* n : {node, static_cast<ge::Node*>(panel)}) {
    ASSERT_NE(dataOf(n), nullptr);
    EXPECT_EQ(dataOf(n)->getActionTag(), 8);
    EXPECT_EQ(dataOf(n)->getCustomProperty(), "second");
    // Exactly one: none is left once it is removed.
    n->removeComponent(ComExtensionData::kName);
    EXPECT_EQ(n->getComponent(ComExtensionData::kName), nullptr);
  }
}

TEST_F(ComExtensionDataTest, EveryLoadedNodeCarriesItsTag) {
  ge::Data data = zxtest::dataOf(zxtest::readAll(kLayouts + "/panels.gsb"));
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(data);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(dataOf(root), nullptr);
  int expectedTag = 1;
  // The tags in this layout run 1, 2, 3 in the order of the root's children, so the counter checks
  // that order as well.
  for (ge::Node* child : root->getChildren()) {
    ASSERT_NE(dataOf(child), nullptr) << child->getName();
    EXPECT_EQ(dataOf(child)->getActionTag(), expectedTag++);
  }
  EXPECT_EQ(dataOf(root->getChildByName("frame"))->getCustomProperty(), "swatch");
}

}  // namespace
