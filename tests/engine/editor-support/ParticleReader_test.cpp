// The particle node reader: converted particle elements, the tables they give and the
// nodes the loader builds from them.
#include "engine/editor-support/ParticleReader.h"

#include <gtest/gtest.h>

#include "engine/2d/ParticleSystemQuad.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"

namespace {

namespace fb = studio::fb;

// A small fountain: 20 particles a second for ever, living 2 s.
const char* kFountain = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>maxParticles</key><integer>40</integer>
<key>duration</key><real>-1</real>
<key>particleLifespan</key><real>2</real>
<key>particleLifespanVariance</key><real>0</real>
<key>emitterType</key><integer>0</integer>
<key>speed</key><real>30</real>
<key>angle</key><real>90</real>
<key>startParticleSize</key><real>8</real>
<key>finishParticleSize</key><real>4</real>
<key>startColorRed</key><real>1</real><key>startColorGreen</key><real>1</real>
<key>startColorBlue</key><real>1</real><key>startColorAlpha</key><real>1</real>
<key>blendFuncSource</key><integer>1</integer>
<key>blendFuncDestination</key><integer>771</integer>
<key>positionType</key><integer>0</integer>
</dict></plist>
)";

// Runs particle elements through the converter and the loader, with the files they name kept in a
// temporary directory.
class ParticleReaderTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    // The loader and the converter are shared instances. Dropping both makes the next test's
    // convertNode() start with new ones.
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    SceneGraphTest::TearDown();
  }
  // Wraps the inner elements in a particle element with a fixed name, tag and position, which the
  // tests look for on the loaded node.
  zxtest::ConvertedNode convert(const std::string& inner) {
    return zxtest::convertNode(
        dir, "<ObjectData Name=\"fx\" Tag=\"7\" ctype=\"ParticleObjectData\">"
             "<Position X=\"30\" Y=\"40\" />" + inner + "</ObjectData>");
  }
  // Must outlive load(), because the layout refers to the particle file by its path.
  zxtest::TempDir dir;
};

TEST_F(ParticleReaderTest, ParticleNodeEmitsInGroupedMode) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("fountain.plist"), kFountain));
  // BlendFunc names only a source, and 770 differs from the 1 in the particle file. Finding 770 on
  // the node shows that the layout's value replaces the file's.
  const auto node = convert("<FileData Type=\"Normal\" Path=\"" + dir.file("fountain.plist") +
                            "\" Plist=\"\" /><BlendFunc Src=\"770\" />");
  const auto* options = node.options<fb::ParticleSystemOptions>();
  ASSERT_NE(options->blendFunc(), nullptr);
  EXPECT_EQ(options->blendFunc()->src(), 770);
  EXPECT_EQ(options->blendFunc()->dst(), 771);  // absent: the default

  auto* particle = node.load<ge::ParticleSystemQuad>();
  ASSERT_NE(particle, nullptr);
  EXPECT_EQ(particle->getPositionType(), ge::ParticleSystem::PositionType::GROUPED);
  EXPECT_EQ(particle->getBlendFunc().src, 770u);
  EXPECT_EQ(particle->getBlendFunc().dst, 771u);
  EXPECT_EQ(particle->getName(), "fx");
  EXPECT_EQ(particle->getPosition(), ge::Vec2(30, 40));
  // Thirty steps make one second. The rate is 40 particles / 2 s = 20 a second and none dies
  // before 2 s, so about 20 are alive; the bound of 10 leaves room for rounding.
  for (int i = 0; i < 30; ++i) particle->update(1.0f / 30);
  EXPECT_GT(particle->getParticleCount(), 10);
}

TEST_F(ParticleReaderTest, MissingOrUnreadableFilesGiveAPlainNodeOrNothing) {
  const auto missing =
      convert("<FileData Type=\"Normal\" Path=\"" + dir.file("none.plist") + "\" />");
  // Loaded as the base type on purpose: load() returns null for a wrong type, which could not be
  // told from no node at all. The common properties must still be applied to the plain node.
  ge::Node* plain = missing.load<ge::Node>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<ge::ParticleSystemQuad*>(plain), nullptr);
  EXPECT_EQ(plain->getName(), "fx");
  EXPECT_EQ(plain->getTag(), 7);
  EXPECT_EQ(plain->getPosition(), ge::Vec2(30, 40));

  // Without a file element: also a plain node.
  EXPECT_NE(convert("").load<ge::Node>(), nullptr);
}

// Calls the reader directly with a handmade table. The particle file does exist, so the plain node
// comes from the resource type and not from a missing file.
TEST_F(ParticleReaderTest, TableWithASpriteFrameResourceBuildsAPlainNode) {
  flatbuffers::FlatBufferBuilder builder;
  ASSERT_TRUE(zxtest::writeFile(dir.file("fountain.plist"), kFountain));
  // FlatBuffers cannot nest construction, so the strings and the resource are finished before the
  // table that refers to them.
  auto path = builder.CreateString(dir.file("fountain.plist"));
  auto plist = builder.CreateString("");
  auto file = fb::CreateResourceData(builder, path, plist, 1);
  // The 0 leaves out the common node options, so the reader must also cope without them.
  builder.Finish(fb::CreateParticleSystemOptions(builder, 0, file));
  ge::Node* node = studio::ParticleReader::getInstance()->createNodeWithFlatBuffers(
      zxtest::tableOf(builder));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(dynamic_cast<ge::ParticleSystemQuad*>(node), nullptr);
}

}  // namespace
