/*
 * Runs the layout loader over binary, XML and JSON layouts and checks the trees, the loader's
 * state and the callbacks that come out. Most tests read prepared fixtures or build a small
 * FlatBuffers layout in memory, load it, and compare the result with describe() or with lists of
 * recorded names. Small reader and node classes of the tests' own are registered by name to see
 * which reader is chosen and which callback handler a widget asks. The loader and the object
 * factory are shared by the process, so the fixture ends the loader after each test. Later tests
 * cover files that nest themselves, files that change between loads, and damaged buffers.
 */
#include "engine/editor-support/LayoutLoader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"
#include "engine/base/Base64.h"
#include "engine/base/Data.h"
#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/NodeReader.h"
#include "engine/editor-support/WidgetCallBackHandlerProtocol.h"
#include "engine/editor-support/WidgetReader.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/LayoutComponent.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::LayoutLoader;
using ge::Node;
using zxtest::dataOf;
using zxtest::readAll;

// The build passes both folders in as macros. The converted layouts (.gsb and .bin) are read from
// this one, the XML and JSON sources from the one below.
const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);
const std::string kSources = zxtest::sourcePath(ZX_STUDIO_SOURCES);



// Everything a reader sets on a plain node, one line per node, children indented.
void describe(const Node* node, int depth, std::ostringstream& out) {
  // A longer line is cut by snprintf and still ends in a zero; the line break is added apart from
  // it, so nodes never run together.
  char line[512];
  const auto& p = node->getPosition();
  const auto& a = node->getAnchorPoint();
  const auto& s = node->getContentSize();
  const auto& c = node->getColor();
  // "%*s" with an empty text pads to the given width, which makes the indent: depth 2 gives four
  // spaces. "%g" drops trailing zeros, so expected texts can say 0.5 and 1.
  std::snprintf(line, sizeof line,
                "%*s%s tag=%d z=%d pos=(%g,%g) scale=(%g,%g) skew=(%g,%g) anchor=(%g,%g) "
                "size=(%g,%g) visible=%d opacity=%d rgb=(%d,%d,%d)",
                depth * 2, "", node->getName().c_str(), node->getTag(), node->getLocalZOrder(),
                p.x, p.y, node->getScaleX(), node->getScaleY(), node->getRotationSkewX(),
                node->getRotationSkewY(), a.x, a.y, s.width, s.height, node->isVisible(),
                node->getOpacity(), c.r, c.g, c.b);
  out << line;
  // The component is looked up by the layout component's own name, and the static_cast relies on
  // that. Nodes without one leave this part out, as a JSON tree does.
  if (auto* lc = static_cast<ge::ui::LayoutComponent*>(
          node->getComponent(ge::ui::LayoutComponent::kName))) {
    out << " layout(px=" << lc->isPositionPercentXEnabled() << "," << lc->getPositionPercentX()
        << " h=" << static_cast<int>(lc->getHorizontalEdge()) << " r=" << lc->getRightMargin()
        << ")";
  }
  out << "\n";
  // The children follow in their stored order, so two trees with the same nodes in another order
  // give different texts.
  for (const Node* child : node->getChildren()) describe(child, depth + 1, out);
}

std::string describe(const Node* node) {
  std::ostringstream out;
  // A null tree gives an empty text, so a failed load shows as a plain difference.
  if (node) describe(node, 0, out);
  return out.str();
}

// Gives each test a new loader, so that version, path and other state of one load do not reach the
// next test.
class LayoutLoaderTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    // The pointer is good until the loader is destroyed; a test that destroys it itself must fetch
    // it again before using the member.
    loader = LayoutLoader::getInstance();
    ASSERT_NE(loader, nullptr);
  }
  void TearDown() override {
    // The base fixture was set up first and goes last, after the loader and the serializer that
    // work on top of it.
    LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    SceneGraphTest::TearDown();
  }
  LayoutLoader* loader = nullptr;
};

// The same screen as a JSON layout: equal but for what that format has no key for (node
// names, the layout component) and its own "visible" rule (absent means hidden).
TEST_F(LayoutLoaderTest, JsonLayoutOfTheSameScreenBuildsTheSameTree) {
  // Both trees stay alive side by side, so they can be compared although one loader built them.
  Node* fromXml = loader->createNodeWithFlatBuffersFile(kLayouts + "/scene.gsb", false);
  Node* fromLayout = loader->createNode(kSources + "/scene_layout.json", false, false);
  ASSERT_NE(fromXml, nullptr);
  ASSERT_NE(fromLayout, nullptr);
  std::string expected = describe(fromXml);
  // Cuts out a part such as " layout(px=0,0.25 h=2 r=5)". The text inside has no closing bracket
  // of its own, so the match ends at the right place.
  expected = std::regex_replace(expected, std::regex(" layout\\([^)]*\\)"), "");
  // Takes the name off the start of each line and keeps the indent: "  a tag=3" becomes "
  // tag=3", which is what describe() writes for a node without a name. It works for names without
  // spaces.
  expected = std::regex_replace(expected, std::regex("(^|\n)( *)[^ \n]+ tag="), "$1$2 tag=");
  EXPECT_EQ(describe(fromLayout), expected);
  EXPECT_EQ(loader->getJsonPath(), kSources + "/");
}

TEST_F(LayoutLoaderTest, AJsonLayoutThatNestsItselfEnds) {
  zxtest::TempDir dir;
  // The file refers to itself by its full path, so the nesting works without a search path.
  ASSERT_TRUE(zxtest::writeFile(dir.file("self.json"), R"({"engineVersion": "3.x",
    "nodeTree": {"classname": "Node", "options": {"tag": 1}, "children": [
      {"classname": "SubGraph", "options": {"fileName": ")" + dir.file("self.json") +
                                                    R"(", "tag": 2}}]}})"));
  Node* root = loader->createNode(dir.file("self.json"), false, false);
  ASSERT_NE(root, nullptr);
  int depth = 0;
  // Each level has one child, so the first child leads all the way down.
  for (Node* node = root; node && node->getChildrenCount() > 0; node = node->getChildren().at(0))
    ++depth;
  EXPECT_EQ(depth, 17) << "sixteen nested files, then a plain node";
  // The nested loads set version and path too; after the last of them the loader must hold the
  // outermost file's values.
  EXPECT_EQ(loader->getLayoutVersion(), "3.x");
  EXPECT_EQ(loader->getJsonPath(), dir.path() + "/");
}

// A JSON text that gives no document (a missing or empty file, a text that does not parse)
// loads nothing and leaves the layout version empty, not the previous load's.
TEST_F(LayoutLoaderTest, AJsonTextWithoutADocumentEmptiesTheVersion) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("good.json"), R"({"engineVersion": "2.1.0.0",
    "nodeTree": {"classname": "Node", "options": {}}})"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("empty.json"), ""));
  // The text breaks off after the version, so a reader that took the version from a half-read text
  // would report "3.x".
  ASSERT_TRUE(zxtest::writeFile(dir.file("broken.json"), R"({"engineVersion": "3.x",)"));
  // This one is valid JSON but an array, which has no members to look up.
  ASSERT_TRUE(zxtest::writeFile(dir.file("list.json"), R"(["engineVersion", "3.x"])"));
  for (const char* name : {"missing.json", "empty.json", "broken.json", "list.json"}) {
    ASSERT_NE(loader->createNode(dir.file("good.json"), false, false), nullptr);
    ASSERT_EQ(loader->getLayoutVersion(), "2.1.0.0");
    EXPECT_EQ(loader->createNode(dir.file(name), false, false), nullptr) << name;
    EXPECT_EQ(loader->getLayoutVersion(), "") << name;
  }
}

// The two files hold the same screen, one written by the converter from XML and the other by flatc
// from JSON. The loader is the same for both, so a difference points to the writing side.
TEST_F(LayoutLoaderTest, XmlAndFlatcFixturesLoadToTheSameTree) {
  Node* fromXml = loader->createNodeWithFlatBuffersFile(kLayouts + "/scene.gsb", false);
  Node* fromJson = loader->createNodeWithFlatBuffersFile(kLayouts + "/scene.bin", false);
  ASSERT_NE(fromXml, nullptr);
  ASSERT_NE(fromJson, nullptr);
  EXPECT_EQ(describe(fromXml), describe(fromJson));

  // Independent answers: the node without a reader ("m") is gone with its subtree; "Visible"
  // and "Rotation" have no effect; anchor (0.5, 0.5) and scale 1 are not applied; the
  // layout component's edge switches its axis' percent mode off.
  const std::string none = " layout(px=0,0 h=0 r=0)\n";
  // The text is written out by hand, because comparing the two trees alone would miss a mistake
  // they share. The indent shows the nesting: a1 is a child of a, and b and c are children of the
  // root.
  EXPECT_EQ(describe(fromXml),
            "root tag=1 z=0 pos=(0,0) scale=(1,1) skew=(0,0) anchor=(0,0) size=(200,100) "
            "visible=1 opacity=255 rgb=(255,255,255)" + none +
            "  a tag=3 z=2 pos=(10,20) scale=(2,0.5) skew=(15,0) anchor=(0,0) size=(40,30) "
            "visible=1 opacity=128 rgb=(10,20,30)" + none +
            "    a1 tag=11 z=0 pos=(1,2) scale=(1,1) skew=(0,0) anchor=(0,0) size=(0,0) "
            "visible=0 opacity=255 rgb=(255,255,255)" + none +
            "  b tag=0 z=0 pos=(0,0) scale=(1,1) skew=(0,0) anchor=(0.2,0.8) size=(0,0) "
            "visible=1 opacity=255 rgb=(255,255,255) layout(px=0,0.25 h=2 r=5)\n"
            "  c tag=9 z=0 pos=(-3.5,4) scale=(1,1) skew=(0,0) anchor=(0,0) size=(0,0) "
            "visible=0 opacity=255 rgb=(255,255,255)" + none);
}

// Looks at the stored tables directly, without the loader, so that mistakes of the converter and
// of the readers cannot cancel out.
TEST_F(LayoutLoaderTest, ConverterWritesLayoutTablesAsTheFormatSays) {
  const std::string bytes = readAll(kLayouts + "/scene.gsb");
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // The tables are views into bytes and copy nothing, so bytes must stay alive and unchanged until
  // the end of the test.
  const auto* layout = studio::fb::GetLayoutBinary(bytes.data());
  EXPECT_EQ(layout->version()->str(), "2.1.0.0");
  // An empty list and an absent one are different things in this format: the texture lists are
  // present with no entries.
  ASSERT_NE(layout->textures(), nullptr);
  EXPECT_EQ(layout->textures()->size(), 0u);
  EXPECT_EQ(layout->texturesPng()->size(), 0u);
  const auto* root = layout->nodeTree();
  EXPECT_EQ(root->classname()->str(), "Node");  // GameLayerObjectData
  // The custom class name is written even when it is empty, while an unused callback type further
  // down is left out and reads as null.
  ASSERT_NE(root->customClassName(), nullptr);
  EXPECT_EQ(root->customClassName()->str(), "");
  const auto* a = root->children()->Get(0);
  const auto* options = a->options()->data();
  EXPECT_EQ(options->customProperty()->str(), "note & more");
  EXPECT_EQ(options->color()->a(), 200);
  EXPECT_TRUE(options->visible());
  EXPECT_EQ(options->callBackType(), nullptr);
  // The converter keeps a node of a class it does not know, with its place among the children; it
  // is the loader that drops it.
  EXPECT_EQ(root->children()->Get(2)->classname()->str(), "Mystery");
  EXPECT_EQ(root->children()->Get(2)->options(), nullptr);  // no reader, no options
  // A leaf has a child list of length 0, not a null one.
  EXPECT_EQ(a->children()->Get(0)->children()->size(), 0u);
}

TEST_F(LayoutLoaderTest, LoadCallbackSeesEveryNodeButTheRootInPostOrder) {
  std::vector<std::string> seen;
  // The callback stores names and not pointers, so it records what each node was called at the
  // moment it was reported.
  Node* root = loader->createNode(kLayouts + "/scene.gsb", false,
                                  [&](ge::Ref* node) {
                                    seen.push_back(static_cast<Node*>(node)->getName());
                                  });
  ASSERT_NE(root, nullptr);
  // A node is reported once its own children are done, so a1 comes before a. The node without a
  // reader is never built and so never reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "a", "b", "c"}));
}

TEST_F(LayoutLoaderTest, NestedLayoutsCarryTheOuterOptionsAndChildren) {
  // The outer file names its nested file without a folder, so the layouts folder has to be
  // searched.
  ge::FileUtils::getInstance()->addSearchPath(kLayouts, true);
  std::vector<std::string> seen;
  Node* root = loader->createNode(kLayouts + "/outer.gsb", false,
                                  [&](ge::Ref* node) {
                                    seen.push_back(static_cast<Node*>(node)->getName());
                                  });
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 2);
  Node* nested = root->getChildren().at(0);
  // The nested root keeps its own children first, takes the outer name, tag and position.
  EXPECT_EQ(nested->getName(), "nested");
  // The options of the outer node are applied over the nested root after it has loaded, so the tag
  // 50 stands for the outer file's view of it.
  EXPECT_EQ(nested->getTag(), 50);
  EXPECT_EQ(nested->getPosition(), ge::Vec2(5, 6));
  EXPECT_TRUE(nested->getContentSize().equals(ge::Size(0, 0)));  // the outer size, applied over
  // One child comes from the nested file and one from the outer file; the outer one is added
  // behind.
  ASSERT_EQ(nested->getChildrenCount(), 2);
  EXPECT_EQ(nested->getChildren().at(0)->getName(), "innerChild");
  EXPECT_EQ(nested->getChildren().at(1)->getName(), "extra");
  // A missing nested file leaves an empty node with the outer options and children.
  Node* lost = root->getChildren().at(1);
  EXPECT_EQ(lost->getName(), "lost");
  EXPECT_EQ(lost->getPosition(), ge::Vec2(7, 8));
  // The children listed in the outer file are kept even though the file they were meant to join is
  // missing.
  ASSERT_EQ(lost->getChildrenCount(), 1);
  EXPECT_EQ(lost->getChildren().at(0)->getName(), "lostChild");
  EXPECT_EQ(seen, (std::vector<std::string>{"innerChild", "extra", "nested", "lostChild",
                                            "lost"}));
}

// Nodes of a tree, the root included.
int countLayoutNodes(Node* node) {
  int count = 1;
  for (Node* child : node->getChildren()) count += countLayoutNodes(child);
  return count;
}

// Builds its layout in code, since the number of references to itself changes from one pass to the
// next.
TEST_F(LayoutLoaderTest, ALayoutThatNestsItselfEnds) {
  namespace fb = studio::fb;
  zxtest::TempDir dir;
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  // A file naming itself once nests to the depth limit; twice, it would load 2^16 copies:
  // the whole load stops nesting after its budget of files.
  for (int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    flatbuffers::FlatBufferBuilder b(1024);
    std::vector<flatbuffers::Offset<fb::NodeTree>> children;
    for (int i = 0; i < copies; ++i) {
      // The common options go in first: a FlatBuffers table has to be finished before another one
      // that refers to it is begun.
      auto common = fb::CreateWidgetOptionsDirect(b, "again");
      auto project = fb::CreateProjectNodeOptionsDirect(b, common, "self.gsb", 1.0f);
      // The options slot is typed for widget options, while this class stores its own table there.
      // Wrapping the bare offset again changes the type for the compiler and nothing in the
      // buffer.
      children.push_back(fb::CreateNodeTreeDirect(
          b, "ProjectNode", nullptr,
          fb::CreateOptions(b, flatbuffers::Offset<fb::WidgetOptions>(project.o)), ""));
    }
    auto root = fb::CreateNodeTreeDirect(
        b, "Node", &children, fb::CreateOptions(b, fb::CreateWidgetOptionsDirect(b, "top")), "");
    b.Finish(fb::CreateLayoutBinaryDirect(b, "t", nullptr, nullptr, root));
    // The buffer belongs to the builder and contains zero bytes, so it is copied with its length.
    ASSERT_TRUE(zxtest::writeFile(dir.file("self.gsb"),
                                  std::string(reinterpret_cast<const char*>(b.GetBufferPointer()),
                                              b.GetSize())));
    // The second pass writes another file under the same name; nothing the file utilities kept for
    // the first one may be used.
    ge::FileUtils::getInstance()->purgeCachedEntries();
    Node* top = loader->createNode("self.gsb", false, false);
    ASSERT_NE(top, nullptr);
    int depth = 0;
    // Going down by the first child gives the full depth with one copy and the depth of the
    // leftmost branch with two.
    for (Node* n = top; n->getChildrenCount() > 0; n = n->getChildren().at(0)) ++depth;
    const int nodes = countLayoutNodes(top);
    if (copies == 1) {
      EXPECT_EQ(depth, 17);  // sixteen nested files, then an empty stand-in
    } else {
      // With two copies the budget of files may run out before a branch reaches the depth limit,
      // so the depth has only an upper bound.
      EXPECT_LE(depth, 17);
      // The top file and 64 nested ones with two children each give at most 1 + 2 * 65 = 131
      // nodes, below the limit of 160.
      EXPECT_LT(nodes, 2 * 80) << "64 nested files and their stand-ins at most";
      EXPECT_GT(nodes, 64);
    }
    // The next load has its own budget.
    Node* again = loader->createNode("self.gsb", false, false);
    ASSERT_NE(again, nullptr);
    // An equal count shows that the first load left nothing used up; a budget shared between loads
    // would give a smaller tree.
    EXPECT_EQ(countLayoutNodes(again), nodes);
  }
}

// A layout read again is the file as it is now: kept bytes go when the file changes.
TEST_F(LayoutLoaderTest, ALayoutReadAgainIsTheFileAsItIsNow) {
  namespace fb = studio::fb;
  zxtest::TempDir dir;
  // The name of the root is the only thing that differs between two such layouts, so reading it
  // back tells which bytes were loaded.
  auto layout = [](const char* name) {
    flatbuffers::FlatBufferBuilder b(256);
    auto root = fb::CreateNodeTreeDirect(
        b, "Node", nullptr, fb::CreateOptions(b, fb::CreateWidgetOptionsDirect(b, name)), "");
    b.Finish(fb::CreateLayoutBinaryDirect(b, "t", nullptr, nullptr, root));
    return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
  };
  const std::string path = dir.file("screen.gsb");
  // Names of one length: the files differ in their bytes, not their size.
  const std::string first = layout("first"), second = layout("other");
  // Equal sizes are needed for the steps below: a check by size alone could not tell the two files
  // apart.
  ASSERT_EQ(first.size(), second.size());
  // Goes through the entry that reads a file by its path and turns a null result into a text, so
  // the removed file fits into the same table.
  auto load = [&] {
    Node* node = loader->createNodeWithFlatBuffersFile(path, false);
    return node != nullptr ? node->getName() : std::string("(none)");
  };
  auto stamp = [&](time_t seconds) {  // an old file, as installed layouts are
    // utimensat takes the access time and the modification time as a pair; both are set to the
    // same second.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  // An hour back, so that the first file does not count as just written.
  const time_t old = std::time(nullptr) - 3600;
  // The rows build on each other: each one finds the file as the row before left it. Times above 0
  // are set on the file, 0 leaves the time alone, and -1 removes the file.
  const struct {
    const char* what;
    const std::string* bytes;  // written before the load, or null
    time_t stamp;              // 0: the time of writing
    const char* name;
  } steps[] = {
      {"read", &first, old, "first"},
      {"read again, unchanged", nullptr, 0, "first"},
      {"rewritten, the same size and an older time", &second, old - 60, "other"},
      {"rewritten just now", &first, 0, "first"},
      {"rewritten just now again", &second, 0, "other"},
      {"removed", nullptr, -1, "(none)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The file is written before it is stamped, since writing sets a new modification time.
    if (step.bytes != nullptr) ASSERT_TRUE(zxtest::writeFile(path, *step.bytes));
    if (step.stamp > 0) ASSERT_TRUE(stamp(step.stamp));
    if (step.stamp < 0) ASSERT_EQ(0, std::remove(path.c_str()));
    // In the third row the new bytes carry a time 60 seconds before the old one, so any change of
    // time has to count, not just a later one. The two quick rewrites may end up with nearly or
    // exactly the same time.
    EXPECT_EQ(step.name, load());
  }
}

TEST_F(LayoutLoaderTest, SimulatorEntryLoadsXmlSourcesWithNestedSources) {
  // The nested source is named without a folder, as in the binary test, but has to be found among
  // the XML sources this time.
  ge::FileUtils::getInstance()->addSearchPath(kSources, true);
  Node* root = loader->createNodeWithFlatBuffersForSimulator(kSources + "/outer.gsd");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 2);
  Node* nested = root->getChildren().at(0);
  EXPECT_EQ(nested->getName(), "nested");
  // The same two children as in the binary form: the nested file's own and the outer file's behind
  // it.
  ASSERT_EQ(nested->getChildrenCount(), 2);
  EXPECT_EQ(nested->getChildren().at(0)->getName(), "innerChild");
  EXPECT_EQ(loader->createNodeWithFlatBuffersForSimulator(kSources + "/none.gsd"), nullptr);
}

TEST_F(LayoutLoaderTest, NameEncodedLayoutsAreFoundThroughTheSearchPaths) {
  zxtest::TempDir dir;
  const std::string bytes = readAll(kLayouts + "/scene.gsb");
  // The name is encoded as a whole, its extension included, so the file on disk does not end in
  // ".gsb".
  const std::string encoded = ge::textEncodeToString(std::string("dcmSend.gsb"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("res/" + encoded), bytes));
  // Here only the file part stands under an encoded name, inside a folder with its plain name; the
  // loader does not look there.
  ASSERT_TRUE(zxtest::writeFile(dir.file("res/imageSDK/" +
                                         ge::textEncodeToString(std::string("imageSDK/txtEdit.gsb"))),
                                bytes));
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->addSearchPath(dir.file("res"), true);

  // The caller passes the plain name and the last flag makes the loader encode it. The format is
  // still chosen by the plain name's extension.
  Node* root = loader->createNode("dcmSend.gsb", false, true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getName(), "root");
  EXPECT_EQ(loader->createNode("dcmSend.gsb", false, false), nullptr);  // no such plain file
  // The encoding covers the folder part too: the encoded name has no "/".
  EXPECT_EQ(loader->createNode("imageSDK/txtEdit.gsb", false, true), nullptr);
  // The same bytes under the encoding of folder and file together, straight in the search folder,
  // are found.
  ASSERT_TRUE(zxtest::writeFile(dir.file("res/" + ge::textEncodeToString(
                                                      std::string("imageSDK/txtEdit.gsb"))),
                                bytes));
  EXPECT_NE(loader->createNode("imageSDK/txtEdit.gsb", false, true), nullptr);
  // A plain name with its folder part, through the search paths.
  ASSERT_TRUE(zxtest::writeFile(dir.file("res/login/login.login.gsb"), bytes));
  EXPECT_NE(loader->createNode("login/login.login.gsb", false, false), nullptr);
}

TEST_F(LayoutLoaderTest, ExtensionsChooseTheFormatExactly) {
  struct Case {
    const char* name;
    const char* extension;
  };
  for (const Case& c : {Case{"login.login.gsb", "gsb"}, Case{"gsb", "gsb"},
                        Case{"a/b.ExportJson", "ExportJson"}, Case{"x.GSB", "GSB"},
                        Case{"noext", "noext"}}) {
    // The extension is what follows the last dot, with its case unchanged. A name without a dot is
    // returned whole, so "noext" gives "noext".
    EXPECT_EQ(LayoutLoader::getExtensionName(c.name), c.extension) << c.name;
  }
  zxtest::TempDir dir;
  const std::string bytes = readAll(kLayouts + "/scene.gsb");
  ASSERT_TRUE(zxtest::writeFile(dir.file("gsb"), bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("x.GSB"), bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("x.json"), bytes));
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  // A file named just "gsb" loads as a binary layout, because its whole name counts as its
  // extension.
  EXPECT_NE(loader->createNode("gsb", false, false), nullptr);
  // The bytes are good and the file is there; the upper-case extension is what makes it fail.
  EXPECT_EQ(loader->createNode("x.GSB", false, false), nullptr);
  EXPECT_EQ(loader->createNode("x.json", false, false), nullptr);  // JSON layouts: not here
  EXPECT_EQ(loader->createNode("missing.gsb", false, false), nullptr);
  // The entry with a load callback takes binary layouts only.
  ASSERT_TRUE(zxtest::writeFile(dir.file("real.json"),
                                R"({"nodeTree": {"classname": "Node", "options": {}}})"));
  // Proves that the file is good, so that the null from the callback entry below can only come
  // from the entry.
  EXPECT_NE(loader->createNode("real.json", false, false), nullptr);
  int calls = 0;
  const ge::geNodeLoadCallback count = [&](ge::Ref*) { ++calls; };
  EXPECT_EQ(loader->createNode("real.json", false, count), nullptr);
  EXPECT_NE(loader->createNode("gsb", false, count), nullptr);
  EXPECT_GT(calls, 0);
}

TEST_F(LayoutLoaderTest, ContentEncodedFilesAreDecodedFirst) {
  zxtest::TempDir dir;
  // Only the content is encoded here; the file keeps its plain name, so the first flag is set and
  // the second is not.
  const std::string encoded = ge::textEncodeToString(readAll(kLayouts + "/scene.gsb"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("enc.gsb"), encoded));
  ASSERT_TRUE(zxtest::writeFile(dir.file("nothing.gsb"), "~~~~"));
  Node* root = loader->createNode(dir.file("enc.gsb"), true, false);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getName(), "root");
  // Without the flag the encoded text itself is taken for a layout and refused.
  EXPECT_EQ(loader->createNode(dir.file("enc.gsb"), false, false), nullptr);  // not a layout
  EXPECT_EQ(loader->createNode(dir.file("nothing.gsb"), true, false), nullptr);
  // Empty data gives null as well, and a null callback is accepted.
  EXPECT_EQ(loader->createNode(ge::Data(), nullptr), nullptr);
}

TEST_F(LayoutLoaderTest, LegacyClassNamesMapToTheCurrentOnes) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Panel", "Layout"},        {"TextArea", "Text"},         {"TextButton", "Button"},
      {"Label", "Text"},          {"LabelAtlas", "TextAtlas"},  {"LabelBMFont", "TextBMFont"},
      {"Node", "Node"},           {"panel", "panel"},           {"", ""}};
  // The table is matched by exact spelling: "panel" is not "Panel" and comes back unchanged, as
  // does an empty name or one that is already current.
  for (const auto& row : table) EXPECT_EQ(LayoutLoader::getGUIClassName(row.first), row.second);
}

// A node class of the tests' own: remembers the reader's lookups and is a callback handler.
class HandlerNode : public Node, public studio::WidgetCallBackHandlerProtocol {
 public:
  // The node is handed to the pool at once, so it lives on only through its parent, a retain, or a
  // pool that has not been drained yet.
  static HandlerNode* create() {
    auto* node = new HandlerNode();
    node->init();
    node->autorelease();
    return node;
  }
  ge::ui::Widget::ccWidgetTouchCallback locateTouchCallback(const std::string& name) override {
    // The request is written down before the name is checked, so that refused names show up too.
    asked.push_back("touch:" + name);
    // Null tells the loader that the handler has no such callback, and the binding fails.
    if (name != "onTouch") return nullptr;
    return [](ge::Ref*, ge::ui::Widget::TouchEventType) {};
  }
  ge::ui::Widget::ccWidgetClickCallback locateClickCallback(const std::string& name) override {
    asked.push_back("click:" + name);
    if (name != "onClick") return nullptr;
    // The callback keeps a bare pointer to this node, so it may be called only while the handler
    // lives.
    return [this](ge::Ref*) { ++clicks; };
  }
  ge::ui::Widget::ccWidgetEventCallback locateEventCallback(const std::string& name) override {
    asked.push_back("event:" + name);
    if (name != "onEvent") return nullptr;
    return [](ge::Ref*, int) {};
  }
  int clicks = 0;
  std::vector<std::string> asked;
};

// Takes over the options handling of the plain node reader and changes only the class of node that
// is made.
class HandlerReader : public studio::NodeReader {
 public:
  static ge::Ref* createInstance() {
    // One static reader serves all requests and is never deleted. It has to outlast the factory
    // entry that hands it out.
    static HandlerReader reader;
    return &reader;
  }
  Node* createNodeWithFlatBuffers(const flatbuffers::Table* options) override {
    HandlerNode* node = HandlerNode::create();
    // The inherited method applies the name and the other common options, so the handler node
    // looks like any other node to the loader.
    setPropsWithFlatBuffers(node, options);
    return node;
  }
};

// Builds a layout: a root of the given class and custom class with widget children.
std::string handlerLayout(const std::string& rootClass, const std::string& customClass,
                          const std::vector<std::pair<std::string, std::string>>& callbacks) {
  namespace fb = studio::fb;
  // The buffer belongs to this builder and dies with it, which is why the function returns a copy.
  flatbuffers::FlatBufferBuilder b(1024);
  std::vector<flatbuffers::Offset<fb::NodeTree>> children;
  for (const auto& cb : callbacks) {
    // The pair is (type, callback name). The callback name also serves as the widget's name, and
    // the arguments in between are filled in only to reach the last two.
    auto data = fb::CreateWidgetOptionsDirect(b, cb.second.c_str(), 0, nullptr, 0, true, 255, 0,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                              false, false, false, "", "", cb.first.c_str(),
                                              cb.second.c_str());
    children.push_back(fb::CreateNodeTreeDirect(b, "Widget", nullptr,
                                                fb::CreateOptions(b, data), ""));
  }
  // An empty custom class name means none: the loader then goes by the class name of the root.
  auto rootData = fb::CreateWidgetOptionsDirect(b, "handler");
  auto root = fb::CreateNodeTreeDirect(b, rootClass.c_str(), &children,
                                       fb::CreateOptions(b, rootData), customClass.c_str());
  b.Finish(fb::CreateLayoutBinaryDirect(b, "t", nullptr, nullptr, root));
  return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

TEST_F(LayoutLoaderTest, WidgetsBindToTheEnclosingCallbackHandler) {
  // A reader is found under the class name with "Reader" behind it, so the custom class
  // "TestHandler" leads here.
  loader->registReaderObject("TestHandlerReader", &HandlerReader::createInstance);
  loader->registReaderObject("WidgetReader", &studio::WidgetReader::createInstance);
  const std::string bytes = handlerLayout(
      "Panel", "TestHandler",
      {{"Click", "onClick"}, {"Touch", "onTouch"}, {"Event", "onEvent"}, {"click", "onClick"},
       {"Click", "nobody"}});
  Node* root = loader->createNode(dataOf(bytes), nullptr);
  auto* handler = dynamic_cast<HandlerNode*>(root);
  ASSERT_NE(handler, nullptr) << "the custom class name chooses the reader";
  ASSERT_EQ(root->getChildrenCount(), 5);

  // Each widget asked the handler for its callback while loading; unknown types ask nothing.
  EXPECT_EQ(handler->asked, (std::vector<std::string>{"click:onClick", "touch:onTouch",
                                                      "event:onEvent", "click:nobody"}));
  auto* button = static_cast<ge::ui::Widget*>(root->getChildren().at(0));
  // Type and name are kept on the widget, so the binding can be looked at or made again later.
  EXPECT_EQ(button->getCallbackType(), "Click");
  EXPECT_EQ(button->getCallbackName(), "onClick");
  // bindCallback answers as the binding went.
  EXPECT_TRUE(loader->bindCallback("onClick", "Click", button, root));
  EXPECT_TRUE(loader->bindCallback("onTouch", "Touch", button, root));
  EXPECT_TRUE(loader->bindCallback("onEvent", "Event", button, root));
  // Each of the four refusals has another cause: an unknown type, a name the handler does not
  // know, no root at all, and a root that is no callback handler.
  EXPECT_FALSE(loader->bindCallback("onClick", "click", button, root));
  EXPECT_FALSE(loader->bindCallback("nobody", "Click", button, root));
  EXPECT_FALSE(loader->bindCallback("onClick", "Click", button, nullptr));
  EXPECT_FALSE(loader->bindCallback("onClick", "Click", button, Node::create()));

  // The file's root handler is popped after its load: a later layout binds to nobody.
  const size_t asked = handler->asked.size();
  ASSERT_NE(loader->createNode(dataOf(handlerLayout("Node", "", {{"Click", "onClick"}})), nullptr),
            nullptr);
  // The handler is still in the pool and can be asked; an unchanged count shows that the second
  // layout's widget did not reach it.
  EXPECT_EQ(handler->asked.size(), asked);

  // Without the custom class name the legacy name is mapped: no "LayoutReader" here.
  EXPECT_EQ(loader->createNode(dataOf(handlerLayout("Panel", "", {})), nullptr), nullptr);
  // "Node" maps to itself and has a reader, so the null above comes from the class and not from
  // the layout.
  EXPECT_NE(loader->createNode(dataOf(handlerLayout("Node", "", {})), nullptr), nullptr);
}

// The XML entry ignores custom class names, binds the widgets to the first node it built,
// and leaves no callback root behind for the next load.
TEST_F(LayoutLoaderTest, SimulatorEntryBindsToTheFirstNodeAndForgetsIt) {
  // The reader is found from the XML type: "TestHandlerObjectData" without "ObjectData" gives
  // "TestHandler".
  loader->registReaderObject("TestHandlerReader", &HandlerReader::createInstance);
  zxtest::TempDir dir;
  // The custom class "Elsewhere" is a decoy: if it chose the reader, the root would not become a
  // HandlerNode.
  ASSERT_TRUE(zxtest::writeFile(dir.file("handler.gsd"), R"(<GameFile>
    <Content ctype="GameProjectContent"><Content>
      <ObjectData Name="handler" ctype="TestHandlerObjectData" CustomClassName="Elsewhere">
        <Children>
          <AbstractNodeData Name="w" CallBackType="Click" CallBackName="onClick"
                            ctype="WidgetObjectData" />
        </Children>
      </ObjectData>
    </Content></Content></GameFile>)"));
  auto* handler =
      dynamic_cast<HandlerNode*>(loader->createNodeWithFlatBuffersForSimulator(dir.file("handler.gsd")));
  ASSERT_NE(handler, nullptr) << "the class, not the custom class, chose the reader";
  // The root is itself the first node built, so the widget below it asks it, and asks once.
  EXPECT_EQ(handler->asked, (std::vector<std::string>{"click:onClick"}));
  auto* widget = dynamic_cast<ge::ui::Widget*>(handler->getChildByName("w"));
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->getCallbackName(), "onClick");

  // This layout has a widget with the same callback but no handler of its own, so a root left over
  // from the XML load would be asked.
  Node* plain = loader->createNode(dataOf(handlerLayout("Node", "", {{"Click", "onClick"}})),
                                   nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(handler->asked.size(), 1u) << "a later load does not bind to the old handler";
}

// A sound reader of the tests' own: applies the common options like the node reader and
// makes a component only when asked to.
class SoundReader : public studio::NodeReader, public studio::ComponentReaderProtocol {
 public:
  // As with the handler reader, one static object answers every request, so a switch on the class
  // takes effect without a new registration.
  static ge::Ref* createInstance() {
    static SoundReader reader;
    return &reader;
  }
  ge::Component* createComponentWithFlatBuffers(const flatbuffers::Table*) override {
    // Null stands for a sound that could not be made; the loader then has to do without a
    // component.
    if (!makes) return nullptr;
    ge::Component* component = ge::Component::create();
    component->setName("sound");
    return component;
  }
  // Static because the loader makes its own calls to the reader and leaves the test no object to
  // set it on.
  static inline bool makes = false;
};

// A sound node takes the reader's options only with its component; without one it stays a
// plain node.
TEST_F(LayoutLoaderTest, SoundNodesWithoutAComponentStayPlainNodes) {
  namespace fb = studio::fb;
  flatbuffers::FlatBufferBuilder b(512);
  // The tag 33 and the name "speaker" are there to be missed: they reach the node only together
  // with the component.
  auto sound = fb::CreateNodeTreeDirect(
      b, "SimpleAudio", nullptr,
      fb::CreateOptions(b, fb::CreateWidgetOptionsDirect(b, "speaker", 0, nullptr, 0, true, 255,
                                                         33)),
      "");
  std::vector<flatbuffers::Offset<fb::NodeTree>> kids{sound};
  auto root = fb::CreateNodeTreeDirect(
      b, "Node", &kids, fb::CreateOptions(b, fb::CreateWidgetOptionsDirect(b, "top")), "");
  b.Finish(fb::CreateLayoutBinaryDirect(b, "t", nullptr, nullptr, root));
  const std::string bytes(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());

  ge::ObjectFactory* factory = ge::ObjectFactory::getInstance();
  // The name is freed first, so that the tests' reader answers to it whatever was registered
  // before.
  factory->unregisterType("ComAudioReader");
  loader->registReaderObject("ComAudioReader", &SoundReader::createInstance);
  for (bool makes : {false, true}) {
    SCOPED_TRACE(makes);
    // The same bytes are loaded in both passes; this switch is the only difference between them.
    SoundReader::makes = makes;
    Node* top = loader->createNode(dataOf(bytes), nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->getChildrenCount(), 1);
    Node* speaker = top->getChildren().at(0);
    EXPECT_EQ(speaker->getComponent("sound") != nullptr, makes);
    EXPECT_EQ(speaker->getName(), makes ? "speaker" : "");
    // The tag of a new node is asked for and not written as a number, so the check follows
    // whatever the default is.
    EXPECT_EQ(speaker->getTag(), makes ? 33 : Node::create()->getTag());
    // The extension data is attached along with the reader's options, so it is absent from the
    // plain node as well.
    EXPECT_EQ(speaker->getComponent(studio::ComExtensionData::kName) != nullptr, makes);
  }
  // The factory outlives the test, and a later one must not be given this reader.
  factory->unregisterType("ComAudioReader");
}

// Ending the loader ends its timeline cache only: the readers and the older UI reader are
// ended by the studio tear-down.
TEST_F(LayoutLoaderTest, DestroyingTheLoaderLeavesTheReadersAlone) {
  // The instances are fetched before the loader ends, so that their addresses can be compared
  // afterwards.
  studio::NodeReader* reader = studio::NodeReader::getInstance();
  studio::Node3DReader* reader3D = studio::Node3DReader::getInstance();
  // The path serves as a mark: it would be gone if the GUI reader had been ended and made anew.
  studio::GUIReader::getInstance()->setFilePath("older/");
  LayoutLoader::destroyInstance();
  EXPECT_EQ(studio::NodeReader::getInstance(), reader);
  EXPECT_EQ(studio::Node3DReader::getInstance(), reader3D);
  EXPECT_EQ(studio::GUIReader::currentFilePath(), "older/");
  // The test ends the readers itself, since ending the loader leaves them running.
  studio::GUIReader::destroyInstance();
  studio::Node3DReader::destroyInstance();
  studio::NodeReader::destroyInstance();
  // The member still points to the destroyed loader, so it is fetched again.
  loader = LayoutLoader::getInstance();
  ASSERT_NE(loader, nullptr);
}

// The loads here are run for their memory accesses, so their results are mostly ignored: a damaged
// layout may still load, with other values, and that is fine.
TEST_F(LayoutLoaderTest, DamagedBuffersNeverReadOutside) {
  // Every truncation and every single-bit flip of two real layouts; each buffer is an
  // exact-size allocation, so the address checker sees any read past it.
  for (const std::string name : {"scene.gsb", "scene.bin", "outer.gsb"}) {
    const std::string bytes = readAll(kLayouts + "/" + name);
    // A FlatBuffers buffer opens with an offset of four bytes, so three bytes cannot even say
    // where the root is.
    EXPECT_EQ(loader->createNode(dataOf(bytes.substr(0, 3)), nullptr), nullptr);
    // The loop stops one short of the full length, so each buffer lacks at least its last byte.
    for (size_t length = 1; length < bytes.size(); ++length)
      loader->createNode(dataOf(bytes.substr(0, length)), nullptr);
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      std::string flipped = bytes;
      // Bit 13, for example, lies in byte 13 / 8 = 1 and is flipped with the mask 1 << 5 = 32.
      // Each pass starts from a fresh copy, so only one bit is wrong at a time.
      flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
      loader->createNode(dataOf(flipped), nullptr);
    }
    // The layouts that do load leave a tree in the pool, up to eight for each byte of the file, so
    // the pool is drained after each file.
    zxtest::SceneGraphTest::drainPool();
  }
}

}  // namespace
