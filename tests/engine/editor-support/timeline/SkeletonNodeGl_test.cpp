// Bones and skeletons of 2D skeleton layouts in a real window: the bone and skin lists,
// the skeleton's bone map, the global draw order of skins, racks drawn in one batch, and
// skeletons loaded from converted layout sources.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/editor-support/BoneNodeReader.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/timeline/BoneNode.h"
#include "engine/editor-support/timeline/SkeletonNode.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace studio {
namespace timeline {
namespace {

const ge::BlendFunc kStraight{0x0302u, 0x0303u};

class SkeletonGl : public zxtest::DrawGlTest {
 protected:
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    FlatBuffersSerialize::purge();
    zxtest::DrawGlTest::TearDown();
  }

  // A solid square of side 20 centred on (x, y).
  ge::Sprite* square(const ge::Color3B& colour, float x, float y, const std::string& name = "") {
    if (!white_) {
      static const unsigned char pixels[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                               255, 255, 255, 255, 255, 255, 255, 255};
      white_ = new ge::Texture2D();
      EXPECT_TRUE(white_->initWithData(pixels, 16, ge::Texture2D::PixelFormat::RGBA8888, 2, 2,
                                       ge::Size(2, 2)));
      white_->autorelease();
    }
    ge::Sprite* s = ge::Sprite::createWithTexture(white_, ge::Rect(0, 0, 2, 2));
    s->setScale(10);
    s->setColor(colour);
    s->setPosition(x, y);
    s->setName(name);
    return s;
  }

  static bool is(const Pixel& p, int r, int g, int b) { return p.r == r && p.g == g && p.b == b; }

  ge::Texture2D* white_ = nullptr;
};

const ge::Color3B kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255);

TEST_F(SkeletonGl, ChildrenSortIntoBonesAndSkinsAndTheMapFollowsTheTree) {
  SkeletonNode* skeleton = SkeletonNode::create();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(skeleton->getRootSkeletonNode(), skeleton);

  BoneNode* arm = BoneNode::create();
  arm->setName("arm");
  arm->setBlendFunc(ge::BlendFunc{0x0302u, 1u});
  ge::Sprite* skin = square(kRed, 0, 0);
  arm->addChild(skin);
  EXPECT_EQ(arm->getSkins().size(), 1);
  EXPECT_TRUE(arm->getChildBones().empty());
  EXPECT_EQ(skin->getBlendFunc(), (ge::BlendFunc{0x0302u, 1u})) << "the bone's blend function";

  BoneNode* hand = BoneNode::create();
  hand->setName("hand");
  BoneNode* finger = BoneNode::create();
  finger->setName("finger");
  arm->addChild(hand);
  hand->addChild(finger);
  EXPECT_EQ(arm->getChildBones().size(), 1);
  EXPECT_EQ(arm->getAllSubBones().size(), 2);

  // The subtree joins at once: three bones in the map.
  skeleton->addChild(arm);
  EXPECT_EQ(skeleton->getAllSubBonesMap().size(), 3u);
  for (const char* name : {"arm", "hand", "finger"}) {
    ASSERT_NE(skeleton->getBoneNode(name), nullptr) << name;
    EXPECT_EQ(skeleton->getBoneNode(name)->getRootSkeletonNode(), skeleton) << name;
  }

  // A second "hand" joins without a map entry and leaves the first's alone.
  BoneNode* other = BoneNode::create();
  other->setName("hand");
  skeleton->addChild(other);
  EXPECT_EQ(skeleton->getBoneNode("hand"), hand);
  EXPECT_EQ(other->getRootSkeletonNode(), skeleton);
  skeleton->removeChild(other);
  EXPECT_EQ(skeleton->getBoneNode("hand"), hand) << "the owner of the entry stays";

  // A rename moves the entry; a name already taken does not.
  finger->setName("thumb");
  EXPECT_EQ(skeleton->getBoneNode("thumb"), finger);
  EXPECT_EQ(skeleton->getBoneNode("finger"), nullptr);
  finger->setName("hand");
  EXPECT_EQ(skeleton->getBoneNode("hand"), hand);
  EXPECT_EQ(skeleton->getBoneNode("thumb"), finger);

  // Detaching takes the whole subtree out and clears its root.
  arm->retain();
  skeleton->removeChild(arm);
  EXPECT_TRUE(skeleton->getAllSubBonesMap().empty());
  EXPECT_EQ(arm->getRootSkeletonNode(), nullptr);
  EXPECT_EQ(finger->getRootSkeletonNode(), nullptr);
  arm->release();

  // A child the tree refuses (it has a parent) stays out of the lists.
  BoneNode* first = BoneNode::create();
  BoneNode* second = BoneNode::create();
  ge::Sprite* shared = square(kBlue, 0, 0);
  first->addChild(shared);
  second->addChild(shared);
  EXPECT_EQ(second->getSkins().size(), 0);
  EXPECT_EQ(shared->getParent(), first);
  // Removing every child empties the lists too.
  first->removeAllChildren();
  EXPECT_TRUE(first->getSkins().empty());
}

TEST_F(SkeletonGl, SkinsRacksAndBoxes) {
  BoneNode* bone = BoneNode::create(30);
  EXPECT_EQ(bone->getDebugDrawLength(), 30.0f);
  bone->setDebugDrawLength(12.9f);
  EXPECT_EQ(bone->getDebugDrawLength(), 12.0f);
  EXPECT_EQ(bone->getDebugDrawWidth(), 20.0f);
  EXPECT_EQ(bone->getBlendFunc(), kStraight);

  // No visible skin: a zero rectangle even with the rack shown, carried to the parent.
  bone->setDebugDrawEnabled(true);
  bone->setPosition(40, 30);
  EXPECT_TRUE(bone->getVisibleSkinsRect().equals(ge::Rect::ZERO));
  EXPECT_TRUE(bone->getBoundingBox().equals(ge::Rect(40, 30, 0, 0)));

  ge::Sprite* red = square(kRed, 10, 0, "red");
  ge::Sprite* blue = square(kBlue, -10, 0, "blue");
  bone->addSkin(red, true);
  bone->addSkin(blue, false);
  EXPECT_EQ(bone->getVisibleSkins().size(), 1);
  EXPECT_TRUE(bone->getVisibleSkinsRect().equals(ge::Rect(0, -10, 20, 20)));
  EXPECT_TRUE(bone->getBoundingBox().equals(ge::Rect(40, 20, 20, 20)));
  bone->displaySkin("blue", false);
  EXPECT_EQ(bone->getVisibleSkins().size(), 2) << "others stay without hiding";
  EXPECT_TRUE(bone->getVisibleSkinsRect().equals(ge::Rect(-20, -10, 40, 20)));
  bone->displaySkin(red, true);
  EXPECT_TRUE(red->isVisible());
  EXPECT_FALSE(blue->isVisible());

  // Skin groups switch many bones at once.
  SkeletonNode* skeleton = SkeletonNode::create();
  bone->setName("b");
  skeleton->addChild(bone);
  skeleton->addSkinGroup("cold", {{"b", "blue"}});
  skeleton->addSkinGroup("cold", {{"b", "red"}});  // kept as first given
  skeleton->changeSkins("cold");
  EXPECT_TRUE(blue->isVisible());
  EXPECT_FALSE(red->isVisible());
  skeleton->changeSkins("none");
  EXPECT_TRUE(blue->isVisible());
  // The skeleton's box covers its bones' skins in its parent's space.
  skeleton->setPosition(5, 5);
  EXPECT_TRUE(skeleton->getBoundingBox().equals(ge::Rect(25, 25, 20, 20)));
}

// Top bones a (z 0) and b (z 1); c, a child of a, at z 2: across the skeleton c comes after
// b, so c's skin covers b's where they overlap; in a plain tree a's subtree would come first
// and b would cover c. d (z -1), a child of b, is drawn before b's own skin.
TEST_F(SkeletonGl, SkinsAreDrawnInOneOrderAcrossTheSkeleton) {
  ge::Scene* scene = makeScene();
  SkeletonNode* skeleton = SkeletonNode::create();
  scene->addChild(skeleton);
  BoneNode* a = BoneNode::create();
  BoneNode* b = BoneNode::create();
  BoneNode* c = BoneNode::create();
  BoneNode* d = BoneNode::create();
  b->setLocalZOrder(1);
  c->setLocalZOrder(2);
  d->setLocalZOrder(-1);
  a->addSkin(square(kRed, 20, 40), true);
  c->addSkin(square(kGreen, 40, 40), true);  // overlaps b's from x 40 to 50
  b->addSkin(square(kBlue, 50, 40), true);
  d->addSkin(square(kRed, 60, 40), true);    // under b's from x 50 to 60
  skeleton->addChild(a);
  skeleton->addChild(b);
  a->addChild(c);
  b->addChild(d);

  showFrame(scene);
  EXPECT_TRUE(is(at(45, 40), 0, 255, 0)) << "c over b";
  EXPECT_TRUE(is(at(25, 40), 255, 0, 0)) << "a alone";
  EXPECT_TRUE(is(at(55, 40), 0, 0, 255)) << "b over its child d";
  EXPECT_TRUE(is(at(65, 40), 255, 0, 0)) << "d alone";

  // Hiding a hides its subtree; showing it again brings both back.
  a->setVisible(false);
  showFrame(scene);
  EXPECT_TRUE(is(at(45, 40), 0, 0, 255));
  EXPECT_TRUE(is(at(25, 40), 0, 0, 0));
  a->setVisible(true);
  // A new z order is taken at the next frame: b now over c.
  b->setLocalZOrder(3);
  showFrame(scene);
  EXPECT_TRUE(is(at(45, 40), 0, 0, 255));
  EXPECT_TRUE(is(at(25, 40), 255, 0, 0));

  // A lone bone (no skeleton) visits its children like a node: its child bones' skins
  // with z < 0 first, then its own.
  BoneNode* lone = BoneNode::create();
  BoneNode* under = BoneNode::create();
  under->setLocalZOrder(-1);
  lone->addSkin(square(kGreen, 100, 70), true);
  under->addSkin(square(kRed, 110, 70), true);
  lone->addChild(under);
  scene->addChild(lone);
  showFrame(scene);
  EXPECT_TRUE(is(at(105, 70), 0, 255, 0));
  EXPECT_TRUE(is(at(115, 70), 255, 0, 0));
}

// The batch of racks is one draw even when it holds no rack (every bone hidden).
TEST_F(SkeletonGl, AnEmptyRackBatchStillCountsItsDraw) {
  ge::Scene* scene = makeScene();
  SkeletonNode* skeleton = SkeletonNode::create();
  BoneNode* hidden = BoneNode::create(40);
  hidden->setVisible(false);
  skeleton->addChild(hidden);
  skeleton->setDebugDrawEnabled(true);
  scene->addChild(skeleton);
  const uint64_t batchesBefore = renderer->drawnBatches;
  const uint64_t verticesBefore = renderer->drawnVertices;
  showFrame(scene);
  constexpr uint64_t kFramesPerShow = 3;
  EXPECT_EQ(renderer->drawnBatches - batchesBefore, 2 * kFramesPerShow)
      << "the marker and the empty batch";
  EXPECT_EQ(renderer->drawnVertices - verticesBefore, 8 * kFramesPerShow);
}

// Racks: a kite from the bone's origin along +x, length L, width 20 (widest at 0.1 L).
TEST_F(SkeletonGl, RacksAreDrawnFromOneBatch) {
  ge::Scene* scene = makeScene();
  SkeletonNode* skeleton = SkeletonNode::create();
  skeleton->setPosition(64, 20);
  scene->addChild(skeleton);
  const ge::Color4F yellow(1, 1, 0, 1);
  struct Rack {
    float x, y, rotation;
  };
  const Rack racks[] = {{-50, 10, 0}, {-50, 40, 0}, {20, 10, -90}};  // the last points up
  for (const Rack& r : racks) {
    BoneNode* bone = BoneNode::create(40);
    bone->setPosition(r.x, r.y);
    bone->setRotation(r.rotation);
    bone->setDebugDrawColor(yellow);
    skeleton->addChild(bone);
  }
  skeleton->setDebugDrawEnabled(true);  // the bones' own flags stay off

  // The counters add up over the frames showFrame runs; nothing but racks is drawn here.
  const uint64_t batchesBefore = renderer->drawnBatches;
  const uint64_t verticesBefore = renderer->drawnVertices;
  showFrame(scene);
  constexpr uint64_t kFramesPerShow = 3;
  EXPECT_EQ(renderer->drawnBatches - batchesBefore, 2 * kFramesPerShow)
      << "a draw for the marker and one for all three racks";
  EXPECT_EQ(renderer->drawnVertices - verticesBefore, (8 + 3 * 4) * kFramesPerShow);
  auto yellowAt = [&](int x, int y) { return is(at(x, y), 255, 255, 0); };
  EXPECT_TRUE(yellowAt(64 - 50 + 8, 30)) << "near the widest point";
  EXPECT_TRUE(yellowAt(64 - 50 + 30, 30)) << "along the axis";
  EXPECT_FALSE(yellowAt(64 - 50 + 30, 38)) << "beside the tip";
  EXPECT_FALSE(yellowAt(64 - 50 - 3, 30)) << "behind the origin";
  EXPECT_TRUE(yellowAt(64 - 50 + 20, 60));
  EXPECT_TRUE(yellowAt(64 + 20, 30 + 25)) << "the turned rack points up";
  EXPECT_FALSE(yellowAt(64 + 20 + 10, 30 + 25));
  // The skeleton's own marker has colour (0, 0, 0, 0): nothing shows at its place.
  EXPECT_TRUE(is(at(64, 20), 0, 0, 0));

  // Without racks nothing is drawn.
  skeleton->setDebugDrawEnabled(false);
  const uint64_t batchesWithout = renderer->drawnBatches;
  showFrame(scene);
  EXPECT_FALSE(yellowAt(64 - 50 + 30, 30));
  EXPECT_EQ(renderer->drawnBatches, batchesWithout);

  // With a colour the marker shows.
  skeleton->setDebugDrawEnabled(true);
  skeleton->setDebugDrawColor(ge::Color4F(0, 1, 1, 1));
  showFrame(scene);
  EXPECT_TRUE(is(at(64, 20), 0, 255, 255));

  // A lone bone draws its own rack when its flag is on.
  BoneNode* lone = BoneNode::create(30);
  lone->setPosition(80, 80);
  lone->setDebugDrawColor(yellow);
  lone->setDebugDrawEnabled(true);
  scene->addChild(lone);
  showFrame(scene);
  EXPECT_TRUE(yellowAt(95, 80));
}

// Layout sources put through our converter and loaded.
class SkeletonLayoutGl : public SkeletonGl {
 protected:
  void SetUp() override {
    SkeletonGl::SetUp();
    if (HasFatalFailure()) return;
    const zxtest::RunResult r = zxtest::run(
        {"/usr/bin/python3",
         zxtest::sourceDir() + "/tests/engine/editor-support/timeline/make_skin_images.py",
         dir.path()});
    ASSERT_EQ(0, r.exitCode) << r.output;
  }
  std::string sprite(const std::string& name, const std::string& image, int x, int y) {
    return "<AbstractNodeData Name=\"" + name + "\" ctype=\"SpriteObjectData\">"
           "<Size X=\"20\" Y=\"20\" /><Position X=\"" + std::to_string(x) + "\" Y=\"" +
           std::to_string(y) + "\" /><AnchorPoint ScaleX=\"0.5\" ScaleY=\"0.5\" />"
           "<FileData Type=\"Normal\" Path=\"" + dir.file(image) + "\" /></AbstractNodeData>";
  }
  static std::string bone(const std::string& name, const std::string& attributes,
                          const std::string& inner, const std::string& children,
                          const std::string& element = "AbstractNodeData") {
    return "<" + element + " Name=\"" + name + "\" " + attributes +
           " ctype=\"BoneNodeObjectData\">" + inner + "<Children>" + children + "</Children></" +
           element + ">";
  }
  zxtest::TempDir dir;
};

TEST_F(SkeletonLayoutGl, LoadedSkeletonDrawsInBoneOrder) {
  // The same bones as above from a layout: a (red) with child c (green, z 2), b (blue, z 1)
  // with a "Length" and an additive "BlendFunc"; a second bone named "a" under b.
  const std::string layout =
      "<ObjectData Name=\"skel\" ctype=\"SkeletonNodeObjectData\">"
      "<Position X=\"0\" Y=\"0\" /><Children>" +
      bone("a", "", "",
           sprite("ra", "red.png", 20, 40) +
               bone("c", "ZOrder=\"2\"", "", sprite("gc", "green.png", 40, 40))) +
      bone("b", "ZOrder=\"1\" Length=\"33.7\"", "<BlendFunc Src=\"770\" Dst=\"1\" />",
           sprite("bb", "blue.png", 50, 40) + bone("a", "", "", "")) +
      "</Children></ObjectData>";
  const zxtest::ConvertedNode converted = zxtest::convertNode(dir, layout);
  ASSERT_FALSE(converted.bytes.empty());
  auto* skeleton = converted.load<SkeletonNode>();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(skeleton->getName(), "skel");
  EXPECT_EQ(skeleton->getDebugDrawLength(), 0.0f) << "no Length: 0";

  BoneNode* a = skeleton->getBoneNode("a");
  BoneNode* b = skeleton->getBoneNode("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->getParent(), skeleton) << "the first bone of a name is kept";
  EXPECT_EQ(b->getDebugDrawLength(), 33.0f);
  EXPECT_EQ(a->getBlendFunc(), (ge::BlendFunc{1u, 771u})) << "no BlendFunc: 1, 771";
  auto* redSkin = dynamic_cast<ge::Sprite*>(a->getSkins().at(0));
  ASSERT_NE(redSkin, nullptr);
  EXPECT_EQ(redSkin->getBlendFunc(), (ge::BlendFunc{1u, 771u}));
  auto* blueSkin = dynamic_cast<ge::Sprite*>(b->getSkins().at(0));
  ASSERT_NE(blueSkin, nullptr);
  EXPECT_EQ(blueSkin->getBlendFunc(), (ge::BlendFunc{770u, 1u}));

  ge::Scene* scene = makeScene();
  scene->addChild(skeleton);
  showFrame(scene);
  // Green (c, z 2) is drawn after the additive blue (b, z 1) and covers it.
  EXPECT_TRUE(is(at(45, 40), 0, 255, 0));
  EXPECT_TRUE(is(at(25, 40), 255, 0, 0));
  EXPECT_TRUE(is(at(55, 40), 0, 0, 255));

  // With racks on: the bones' racks show over the skins.
  skeleton->setDebugDrawEnabled(true);
  for (BoneNode* bone : skeleton->getAllSubBones()) {
    bone->setDebugDrawColor(ge::Color4F(1, 1, 1, 1));
    bone->setDebugDrawLength(60);
  }
  showFrame(scene);
  EXPECT_TRUE(is(at(30, 2), 255, 255, 255)) << "the racks start at the skeleton's origin";
}

TEST_F(SkeletonLayoutGl, ReaderTablesAndDefaults) {
  const zxtest::ConvertedNode plain =
      zxtest::convertNode(dir, bone("p", "Tag=\"4\"", "<Position X=\"7\" Y=\"8\" />", "", "ObjectData"));
  const auto* options = plain.options<fb::BoneOptions>();
  ASSERT_NE(options, nullptr);
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(options)->CheckField(
      fb::BoneOptions::VT_LENGTH))
      << "no Length: left out";
  ASSERT_NE(options->blendFunc(), nullptr) << "always written";
  EXPECT_EQ(options->blendFunc()->src(), 1);
  EXPECT_EQ(options->blendFunc()->dst(), 771);

  // setProps alone leaves the common properties alone.
  BoneNode* bone = BoneNode::create();
  bone->setName("keep");
  BoneNodeReader::getInstance()->setPropsWithFlatBuffers(
      bone, reinterpret_cast<const flatbuffers::Table*>(options));
  EXPECT_EQ(bone->getName(), "keep");
  EXPECT_EQ(bone->getPosition(), ge::Vec2(0, 0));
  EXPECT_EQ(bone->getDebugDrawLength(), 0.0f);
  EXPECT_EQ(bone->getBlendFunc(), (ge::BlendFunc{1u, 771u}));

  // The node the loader builds has both.
  auto* loaded = plain.load<BoneNode>();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(dynamic_cast<SkeletonNode*>(loaded), nullptr);
  EXPECT_EQ(loaded->getName(), "p");
  EXPECT_EQ(loaded->getTag(), 4);
  EXPECT_EQ(loaded->getPosition(), ge::Vec2(7, 8));
  EXPECT_EQ(loaded->getDebugDrawLength(), 0.0f);
}

// Hostile attribute texts keep the start values or read as C's number parsers read them;
// lengths out of the int range or not a number do not reach an undefined conversion.
TEST_F(SkeletonLayoutGl, HostileAttributesReadAsNumbersOrKeepTheStartValues) {
  struct Case {
    std::string attributes;
    std::string inner;
    float length;
    unsigned src, dst;
  };
  const float kMax = static_cast<float>(INT_MAX), kMin = static_cast<float>(INT_MIN);
  const std::vector<Case> cases = {
      {"Length=\"12.9\"", "", 12, 1, 771},
      {"Length=\"-7.5\"", "", -7, 1, 771},
      {"Length=\"abc\"", "<BlendFunc Src=\"abc\" Dst=\"\" />", 0, 0, 0},
      {"Length=\"nan\"", "<BlendFunc Src=\"770\" />", 0, 770, 771},
      {"Length=\"1e40\"", "<BlendFunc Dst=\"1\" Other=\"9\" />", kMax, 1, 1},
      {"Length=\"-inf\"", "<BlendFunc Src=\"1\" Dst=\"1\" /><BlendFunc Src=\"774\" />", kMin, 774, 1},
      {"Length=\"3e9\"", "<blendfunc Src=\"770\" Dst=\"1\" /><Length>9</Length>", kMax, 1, 771},
      {"Length=\" 5\" length=\"8\"", "", 5, 1, 771},
      {"Length=\"2\"", "<Size X=\"5\" Y=\"5\" /><BlendFunc Src=\"770\" Dst=\"1\" />", 2, 770, 1},
  };
  for (const Case& c : cases) {
    for (const char* type : {"BoneNodeObjectData", "SkeletonNodeObjectData"}) {
      const std::string element = "<ObjectData Name=\"h\" " + c.attributes + " ctype=\"" + type +
                                  "\">" + c.inner + "</ObjectData>";
      auto* node = zxtest::convertNode(dir, element).load<BoneNode>();
      ASSERT_NE(node, nullptr) << element;
      EXPECT_EQ(node->getDebugDrawLength(), c.length) << element;
      EXPECT_EQ(node->getBlendFunc(), (ge::BlendFunc{c.src, c.dst})) << element;
      EXPECT_EQ(node->getName(), "h");
    }
  }
}

// Odd trees load: a skeleton inside a bone, bones without names, a long chain; and flipped
// bytes of a converted skeleton give a tree or nothing, never a crash (the sanitizers watch).
TEST_F(SkeletonLayoutGl, HostileTreesAndFlippedBytesLoadWhatTheyCan) {
  std::string chain;
  for (int i = 39; i >= 0; --i) chain = bone("n" + std::to_string(i), "", "", chain);
  const std::string layout =
      "<ObjectData Name=\"skel\" ctype=\"SkeletonNodeObjectData\"><Children>" +
      bone("", "", "", bone("", "", "", "")) +
      bone("holder", "", "",
           "<AbstractNodeData Name=\"inner\" ctype=\"SkeletonNodeObjectData\"><Children>" +
               bone("deep", "", "", sprite("r", "red.png", 20, 20)) + "</Children></AbstractNodeData>") +
      bone("chain", "", "", chain) + "</Children></ObjectData>";
  const zxtest::ConvertedNode converted = zxtest::convertNode(dir, layout);
  ASSERT_FALSE(converted.bytes.empty());
  auto* skeleton = converted.load<SkeletonNode>();
  ASSERT_NE(skeleton, nullptr);
  BoneNode* last = skeleton->getBoneNode("n39");
  ASSERT_NE(last, nullptr) << "the whole chain is mapped";
  EXPECT_EQ(last->getRootSkeletonNode(), skeleton);
  ASSERT_NE(skeleton->getBoneNode("chain"), nullptr);
  EXPECT_EQ(skeleton->getBoneNode("chain")->getAllSubBones().size(), 40);
  ge::Scene* scene = makeScene();
  scene->addChild(skeleton);
  skeleton->setDebugDrawEnabled(true);
  showFrame(scene);
  EXPECT_TRUE(is(at(20, 20), 255, 0, 0)) << "the inner skeleton's skin shows";
  skeleton->removeFromParent();

  // Every byte in turn with a bit flipped, and a few cut lengths.
  ge::Node* holder = ge::Node::create();
  scene->addChild(holder);
  const std::string small = zxtest::convertNode(dir, "<ObjectData Name=\"s\" Length=\"40\" ctype=\"SkeletonNodeObjectData\"><Children>" +
                                                         bone("a", "Length=\"9\"", "<BlendFunc Src=\"770\" Dst=\"1\" />",
                                                              sprite("g", "green.png", 60, 60) + bone("b", "", "", "")) +
                                                         "</Children></ObjectData>")
                                .bytes;
  ASSERT_FALSE(small.empty());
  int loaded = 0;
  for (size_t i = 0; i < small.size(); ++i) {
    for (unsigned char bit : {0x01, 0x80}) {
      std::string mutated = small;
      mutated[i] = static_cast<char>(mutated[i] ^ bit);
      if (ge::Node* node = ge::LayoutLoader::getInstance()->createNode(zxtest::dataOf(mutated))) {
        ++loaded;
        if (loaded % 16 == 0) holder->addChild(node);
      }
    }
  }
  for (size_t cut : {size_t{0}, size_t{4}, small.size() / 2, small.size() - 1}) {
    ge::LayoutLoader::getInstance()->createNode(zxtest::dataOf(small.substr(0, cut)));
  }
  EXPECT_GT(loaded, 0);
  showFrame(scene);
}

}  // namespace
}  // namespace timeline
}  // namespace studio
