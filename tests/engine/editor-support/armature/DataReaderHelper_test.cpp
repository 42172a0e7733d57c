/*
 * Checks that armature, animation and texture records load from XML, JSON and binary files with
 * the expected values, and that damaged input does not stop the loader. Tests feed a document to
 * the reader, from a path or from memory, and then look the records up through
 * ArmatureDataManager. That manager is a singleton, so a test that loads several documents
 * destroys it in between to start from empty stores. The later tests drive the asynchronous path,
 * in which a loading thread decodes files and scheduler updates on the main thread hand them back
 * with progress reports.
 */
#include "engine/editor-support/armature/DataReaderHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/base/JsonParse.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/platform/Director.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/DeepJson.h"
#include "tests/support/TestPaths.h"

namespace studio {
namespace {

const std::string kData = zxtest::sourcePath(ZX_ARMATURE_READER_DATA);
const std::string kImages = zxtest::binaryPath(ZX_ARMATURE_READER_IMAGES);

// A path that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the caller loads the path.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The process id keeps test processes that run at the same time from overwriting each other's
// files. An unset or empty TMPDIR falls back to /tmp.
std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/zx_reader_" +
         std::to_string(::getpid()) + "_" + name;
}

// Every field of every record, floats to 4 places, in name order: equal dumps are
// deep-equal stores.
std::string dumpStores() {
  ArmatureDataManager* m = ArmatureDataManager::getInstance();
  std::ostringstream o;
  // Fixed notation with four places lets floats that differ only in their last bits, as
  // conversions from text and from binary can, print alike.
  o << std::fixed << std::setprecision(4);
  auto key = [&o](const BaseData& k) {
    // A conversion that negates, such as the one for y in the XML form, turns 0 into -0, which
    // would print as "-0.0000" and make equal records compare as different text.
    auto n = [](float v) { return v + 0.0f; };  // -0 prints as 0
    o << " x" << n(k.x) << " y" << n(k.y) << " z" << k.zOrder << " kx" << n(k.skewX) << " ky"
      << n(k.skewY) << " cx" << k.scaleX << " cy" << k.scaleY << " tr" << k.tweenRotate
      << " col" << k.useColorInfo << ":" << k.a << "," << k.r << "," << k.g << "," << k.b;
  };
  // Copies the keys out and sorts them, so that the dump does not depend on the iteration order of
  // the map.
  auto sorted = [](const auto& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto& name : sorted(m->getArmatureDatas())) {
    ArmatureData* a = m->getArmatureData(name);
    o << "armature " << a->name << " v" << a->dataVersion << "\n";
    for (const auto& boneName : sorted(a->getBoneDataDic())) {
      BoneData* b = a->getBoneData(boneName);
      o << " bone " << b->name << " parent " << b->parentName;
      key(*b);
      o << "\n";
      for (DisplayData* d : b->displayDataList) {
        o << "  display " << d->displayType << " " << d->displayName;
        // skinData belongs to SpriteDisplayData, so the type has to be checked before the cast.
        if (d->displayType == CS_DISPLAY_SPRITE) key(static_cast<SpriteDisplayData*>(d)->skinData);
        o << "\n";
      }
    }
  }
  for (const auto& name : sorted(m->getAnimationDatas())) {
    AnimationData* a = m->getAnimationData(name);
    o << "animation " << a->name << "\n";
    // Movements are walked in the order of movementNames and not sorted, so a form that lists them
    // in another order gives a different dump.
    for (const auto& movName : a->movementNames) {
      MovementData* mv = a->getMovement(movName);
      o << " mov " << mv->name << " dr" << mv->duration << " sc" << mv->scale << " to"
        << mv->durationTo << " tw" << mv->durationTween << " lp" << mv->loop << " e"
        << mv->tweenEasing << "\n";
      for (const auto& boneName : sorted(mv->movementBoneDataMap)) {
        MovementBoneData* mb = mv->getMovementBoneData(boneName);
        o << "  track " << mb->name << " dl" << mb->delay << " sc" << mb->scale << " dr"
          << mb->duration << "\n";
        for (FrameData* f : mb->frameList) {
          o << "   f i" << f->frameIndex << " d" << f->duration << " e" << f->tweenEasing
            << " dI" << f->displayIndex << " tw" << f->tweenEnabled << " bf"
            << f->blendFunc.src << "/" << f->blendFunc.dst << " evt" << f->eventName
            << " mov" << f->movementName << " p" << f->easingParamCount;
          key(*f);
          o << "\n";
        }
      }
    }
  }
  for (const auto& name : sorted(m->getTextureDatas())) {
    TextureData* t = m->getTextureData(name);
    o << "texture " << t->name << " p" << t->pivotX << "," << t->pivotY << "\n";
    for (ContourData* c : t->contourDataList) {
      o << " contour";
      for (const auto& v : c->vertexList) o << " (" << v.x << "," << v.y << ")";
      o << "\n";
    }
  }
  return o.str();
}

// Gives each test access to the shared manager and reader, helpers that write renamed copies of a
// fixture, and a clean end that empties the stores and deletes the temporary files.
class DataReaderHelperTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    // This goes before the base TearDown so that the reader has dropped its pending requests and
    // its scheduled callback by the time the scene fixture is taken down.
    ArmatureDataManager::destroyInstance();  // purges the reader too
    for (const auto& path : temps_) std::remove(path.c_str());
    zxtest::SceneGraphTest::TearDown();
  }

  ArmatureDataManager* manager() { return ArmatureDataManager::getInstance(); }
  DataReaderHelper* reader() { return DataReaderHelper::getInstance(); }

  // Loads a file through a fresh manager and reader; the stores' dump.
  std::string loadAlone(const std::string& path) {
    // Without this the records of the form loaded before would still be in the stores, and the
    // comparison could pass even if this load added nothing.
    ArmatureDataManager::destroyInstance();
    reader()->addDataFromFile(path);
    return dumpStores();
  }

  std::string writeTemp(const std::string& name, const std::string& bytes) {
    // The path is listed before the file is written, so TearDown deletes the file even if the test
    // ends early.
    temps_.push_back(tempPath(name));
    spit(temps_.back(), bytes);
    return temps_.back();
  }

  // The knight's JSON under another armature name.
  std::string knightNamed(const std::string& name) {
    std::string json = slurp(kData + "/knight.json");
    // The search text includes both quotes, 8 characters in all, so only whole strings equal to
    // knight are renamed and longer names that contain the word are left alone. Moving on by the
    // length of the new name keeps the search from matching its own replacement again.
    for (size_t at = 0; (at = json.find("\"knight\"", at)) != std::string::npos; at += name.size())
      json.replace(at, 8, "\"" + name + "\"");
    return writeTemp(name + ".json", json);
  }

  // Gives null when the animation, the movement or the bone's track is missing, so a test can
  // assert on the result instead of crashing on the way to it.
  FrameData* frame(const std::string& mov, const std::string& bone, int i,
                   const std::string& animation = "knight") {
    AnimationData* a = manager()->getAnimationData(animation);
    if (!a || !a->getMovement(mov) || !a->getMovement(mov)->getMovementBoneData(bone))
      return nullptr;
    return a->getMovement(mov)->getMovementBoneData(bone)->getFrameData(i);
  }

  std::vector<std::string> temps_;
};

// ---- the three forms ----

TEST_F(DataReaderHelperTest, XmlJsonAndBinaryFormsLoadToTheSameRecords) {
  const std::string xml = loadAlone(kData + "/knight.xml");
  const std::string json = loadAlone(kData + "/knight.json");
  const std::string binary = loadAlone(kImages + "/knight.gsb");
  EXPECT_NE(xml.find("armature knight"), std::string::npos) << xml;
  EXPECT_NE(xml.find("texture arm"), std::string::npos) << xml;
  EXPECT_EQ(xml, json);
  // An armature display of a binary image is named by its record's own value, which the
  // image writer leaves empty, not by the "name" member that names it in JSON.
  std::string named = binary;
  // The dump writes a space before the display's name, so an empty name leaves that space at the
  // end of the line and the search text has to contain it.
  const std::string empty = "  display 1 \n";
  const size_t at = named.find(empty);
  ASSERT_NE(at, std::string::npos) << binary;
  // Only the first such line is patched. The dumps can match only if the fixture has exactly one
  // armature display without a name.
  named.replace(at, empty.size(), "  display 1 blade\n");
  EXPECT_EQ(json, named);
}

TEST_F(DataReaderHelperTest, FixtureRecordsHoldTheFormatConversions) {
  reader()->addDataFromFile(kData + "/knight.xml");
  ArmatureData* armature = manager()->getArmatureData("knight");
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->getBoneData("arm")->parentName, "body");
  EXPECT_EQ(armature->getBoneData("arm")->zOrder, -1);
  ASSERT_EQ(armature->getBoneData("body")->displayDataList.size(), 2);
  EXPECT_EQ(armature->getBoneData("sword")->getDisplayData(0)->displayType, CS_DISPLAY_ARMATURE);

  // Durations 2, 3, 4 become indices 0, 2, 5 and a closing copy of the last at 9.
  MovementBoneData* body =
      manager()->getAnimationData("knight")->getMovement("stand")->getMovementBoneData("body");
  ASSERT_EQ(body->frameList.size(), 4);
  const int indices[] = {0, 2, 5, 9};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(body->getFrameData(i)->frameIndex, indices[i]);
  // The track's length is the sum of its frame durations, 2 + 3 + 4, which is also the index of
  // the closing frame.
  EXPECT_FLOAT_EQ(body->duration, 9);
  EXPECT_FALSE(body->getFrameData(3)->tweenEnabled);  // copied from the third
  EXPECT_FLOAT_EQ(body->delay, 0.5f);                 // "dl" 1.5 minus one
  EXPECT_EQ(body->getFrameData(1)->blendFunc.src, 0x302u);
  EXPECT_EQ(body->getFrameData(1)->blendFunc.dst, 1u);

  // Degrees to radians, y negated; 170 then -170 degrees: the first moves a turn down.
  FrameData* arm0 = frame("stand", "body", 0);
  // Both frames come from the track of the body bone, whatever the variables are called.
  FrameData* arm1 = frame("stand", "body", 1);
  ASSERT_TRUE(arm0 && arm1);
  EXPECT_NEAR(arm0->x, 12, 1e-4);
  EXPECT_NEAR(arm0->y, 8, 1e-4);
  EXPECT_NEAR(arm1->skewX, -2.9670597, 1e-5);
  // Taking a full turn off 2.967 gives -3.316, which is 0.349 (20 degrees) away from the next
  // frame's -2.967. Left as it was, the tween would turn 340 degrees the long way round.
  EXPECT_NEAR(arm0->skewX, 2.9670597 - 2 * M_PI, 1e-5);
  EXPECT_NEAR(arm0->skewY, 2.9670597 - 2 * M_PI, 1e-5);  // kY -170 is +2.967 before
  FrameData* sword = frame("attack", "sword", 0);
  ASSERT_NE(sword, nullptr);
  EXPECT_NEAR(sword->skewX, 1.5707963, 1e-6);
  EXPECT_NEAR(sword->skewY, -1.5707963, 1e-6);

  MovementData* attack = manager()->getAnimationData("knight")->getMovement("attack");
  EXPECT_FALSE(attack->loop);
  EXPECT_EQ(attack->durationTo, 2);

  TextureData* bodyTexture = manager()->getTextureData("body");
  EXPECT_FLOAT_EQ(bodyTexture->pivotX, 0.5f);
  EXPECT_FLOAT_EQ(bodyTexture->pivotY, 0.25f);
  ContourData* contour = manager()->getTextureData("arm")->getContourData(0);
  ASSERT_NE(contour, nullptr);
  ASSERT_EQ(contour->vertexList.size(), 3u);
  EXPECT_EQ(contour->vertexList[0], ge::Vec2(1, 2));
  EXPECT_EQ(contour->vertexList[2], ge::Vec2(5, 6));
}

// ---- XML cases ----

// One armature "a" with bones "p" and "c" (child of p); the case's movement and atlas.
std::string xmlDocument(const std::string& version, const std::string& movement,
                        const std::string& atlas = "") {
  return "<skeleton version=\"" + version +
         "\"><armatures><armature name=\"a\"><b name=\"p\"/><b name=\"c\" parent=\"p\"/>"
         "</armature></armatures><animations><animation name=\"a\"><mov name=\"m\">" +
         movement + "</mov></animation></animations><TextureAtlas>" + atlas +
         "</TextureAtlas></skeleton>";
}

TEST_F(DataReaderHelperTest, XmlFrameAttributes) {
  // Each row sets one field, named by a pointer to member so that one loop can check them all.
  // Version 1.5 reads its position from x where 2.0 reads ge_x, and ge_y changes sign, so 5
  // becomes -5. Angles go from degrees to radians, and kY also changes sign: 90 gives 1.5707963
  // for skewX and -1.5707963 for skewY.
  struct Case {
    const char* version;
    const char* frame;
    float BaseData::*field;
    float expected;
  } cases[] = {
      {"2.0", "kX=\"90\"", &BaseData::skewX, 1.5707963f},
      {"2.0", "kY=\"90\"", &BaseData::skewY, -1.5707963f},
      {"1.5", "x=\"3\" ge_x=\"7\"", &BaseData::x, 3},
      {"2.0", "x=\"3\" ge_x=\"7\"", &BaseData::x, 7},
      {"2.0", "ge_y=\"5\"", &BaseData::y, -5},
      {"2.0", "cX=\"2.5\"", &BaseData::scaleX, 2.5f},
      {"2.0", "cX=\"wide\"", &BaseData::scaleX, 1},  // unparsed: the default
      {"2.0", "twR=\"2\"", &BaseData::tweenRotate, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.frame);
    ArmatureDataManager::destroyInstance();
    DataReaderHelper::DataInfo info;
    // The frame is put on p, the bone without a parent. On c the value read back would be relative
    // to the parent's frame and no longer the plain conversion.
    DataReaderHelper::addDataFromCache(
        xmlDocument(c.version, std::string("<b name=\"p\"><f ") + c.frame + "/></b>"), &info);
    FrameData* f = frame("m", "p", 0, "a");
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->*c.field, c.expected, 1e-6);
  }
}

TEST_F(DataReaderHelperTest, XmlEasingColourDelayAndBlend) {
  DataReaderHelper::DataInfo info;
  DataReaderHelper::addDataFromCache(
      xmlDocument("2.0",
                  "<b name=\"p\" dl=\"1\"><f twE=\"NaN\" bd=\"3\"><colorTransform a=\"0\" "
                  "aM=\"100\" r=\"0\" rM=\"50\"/></f><f twE=\"2\" bd=\"5\"/><f twE=\"4\" "
                  "bd=\"1\"/></b>"
                  "<b name=\"c\" dl=\"0.5\"><f/></b><b name=\"c\" dl=\"0\"><f/><f/></b>"),
      &info);
  FrameData* f0 = frame("m", "p", 0, "a");
  FrameData* f1 = frame("m", "p", 1, "a");
  FrameData* f2 = frame("m", "p", 2, "a");
  ASSERT_TRUE(f0 && f1 && f2);
  // A twE of "NaN" reads as 0. A 2 is stored as 3, while a 4 is stored unchanged.
  EXPECT_EQ(f0->tweenEasing, 0);
  EXPECT_EQ(f1->tweenEasing, 3);
  EXPECT_EQ(f2->tweenEasing, 4);
  EXPECT_TRUE(f0->useColorInfo);
  EXPECT_EQ(f0->a, 254);  // 100 x 2.55 in double precision lies just below 255
  // 50 x 2.55 is 127.5, cut to 127. The element names neither g nor b, and such a channel comes
  // out as 100, not 255.
  EXPECT_EQ(f0->r, 127);
  EXPECT_EQ(f0->g, 100);
  EXPECT_EQ(f0->b, 100);
  EXPECT_FALSE(f1->useColorInfo);
  // bd chooses a pair of blend factors. The frames use 3, 5 and 1 in turn, so three different
  // choices are checked.
  EXPECT_EQ(f0->blendFunc.src, 0x306u);
  EXPECT_EQ(f0->blendFunc.dst, 0x303u);
  EXPECT_EQ(f1->blendFunc.src, 1u);
  EXPECT_EQ(f1->blendFunc.dst, 0x301u);
  EXPECT_EQ(f2->blendFunc.dst, 0x303u);
  MovementData* m = manager()->getAnimationData("a")->getMovement("m");
  // One is taken off dl, so 1 becomes 0 here and 0.5 becomes -0.5 below. If the second track of c
  // were used instead, its delay would be -1 and it would have three frames, two and a closing
  // copy.
  EXPECT_FLOAT_EQ(m->getMovementBoneData("p")->delay, 0);
  // The second track of "c" is ignored: one frame and its closing copy.
  EXPECT_FLOAT_EQ(m->getMovementBoneData("c")->delay, -0.5f);
  EXPECT_EQ(m->getMovementBoneData("c")->frameList.size(), 2);
}

TEST_F(DataReaderHelperTest, XmlColourChannelsAreTheOffsetPlusThePercentageTimes255Truncated) {
  // The percentage of 255 is added to the offset before the sum is cut toward zero: 2 with 40
  // percent is 2 + 102 = 104, and -3 with 1 percent is -0.45, which gives 0 and not -1. The last
  // row's sum is far above the int range and has to stop at the largest int.
  const struct {
    const char* attributes;
    int a;
  } cases[] = {
      {"a=\"100\" aM=\"-1\"", 97},   // 97.45
      {"a=\"-3\" aM=\"1\"", 0},      // -0.45 truncated toward zero
      {"a=\"0\" aM=\"-100\"", -254},
      {"a=\"2\" aM=\"40\"", 104},
      {"a=\"2000000000\" aM=\"2000000000\"", 2147483647},
  };
  for (const auto& c : cases) {
    ArmatureDataManager::destroyInstance();
    DataReaderHelper::purge();
    DataReaderHelper::DataInfo info;
    DataReaderHelper::addDataFromCache(
        xmlDocument("2.0", std::string("<b name=\"p\"><f><colorTransform ") + c.attributes +
                               "/></f></b>"),
        &info);
    FrameData* f = frame("m", "p", 0, "a");
    ASSERT_NE(f, nullptr) << c.attributes;
    EXPECT_EQ(f->a, c.a) << c.attributes;
  }
}

TEST_F(DataReaderHelperTest, XmlChildFramesAreMadeRelativeToTheParentFrameOfTheirTime) {
  // Parent frames: x 10 for frames 0-1, x 30 from frame 2 on. Child frames at 0 and 2.
  DataReaderHelper::DataInfo info;
  // The child's track stands before its parent's, so the loader cannot rely on the parent having
  // been read first. Only x is set, so the relative value is a plain difference: 15 - 10 and 35 -
  // 30, both 5. Matching the second child frame with the first parent frame would give 25.
  DataReaderHelper::addDataFromCache(
      xmlDocument("2.0",
                  "<b name=\"c\"><f ge_x=\"15\" dr=\"2\"/><f ge_x=\"35\" dr=\"2\"/></b>"
                  "<b name=\"p\"><f ge_x=\"10\" dr=\"2\"/><f ge_x=\"30\" dr=\"2\"/></b>"),
      &info);
  FrameData* c0 = frame("m", "c", 0, "a");
  FrameData* c1 = frame("m", "c", 1, "a");
  ASSERT_TRUE(c0 && c1);
  EXPECT_NEAR(c0->x, 5, 1e-4);
  EXPECT_NEAR(c1->x, 5, 1e-4);
}

TEST_F(DataReaderHelperTest, XmlSkipsWhatItCannotPlace) {
  DataReaderHelper::DataInfo info;
  // No armature "ghost"; an unnamed armature; a track without frames.
  DataReaderHelper::addDataFromCache(
      "<r><armatures><armature><b name=\"x\"/></armature><armature name=\"a\"/></armatures>"
      "<animations><animation name=\"ghost\"><mov name=\"m\"><b name=\"x\"><f/></b></mov>"
      "</animation><animation name=\"a\"><mov name=\"m\"><b name=\"x\"/><b name=\"y\"><f/>"
      "</b></mov></animation></animations><TextureAtlas><SubTexture name=\"t\" pX=\"3\"/>"
      "</TextureAtlas></r>",
      &info);
  EXPECT_EQ(manager()->getArmatureDatas().size(), 1);
  // The XML form drops an animation whose armature is not loaded, and below it a track without
  // frames. The JSON and binary forms keep both, as their own test on stored names checks.
  EXPECT_EQ(manager()->getAnimationData("ghost"), nullptr);
  MovementData* m = manager()->getAnimationData("a")->getMovement("m");
  EXPECT_EQ(m->getMovementBoneData("x"), nullptr);
  EXPECT_NE(m->getMovementBoneData("y"), nullptr);
  // The pivot is pX divided by the width, as in a later test where 1 over a width of 4 gives 0.25.
  // Without a width there is nothing to divide by, and the 3 is ignored.
  EXPECT_FLOAT_EQ(manager()->getTextureData("t")->pivotX, 0.5f);  // no width: the default
  // These texts pass if the calls return; nothing is asserted about the stores afterwards.
  for (const char* text : {"", "<", "<a><b></a>", "plain text"}) {
    DataReaderHelper::DataInfo other;
    DataReaderHelper::addDataFromCache(text, &other);
  }
}

// ---- JSON cases ----

// Armature files nested past the bound add nothing, and the reader does not overflow.
TEST_F(DataReaderHelperTest, JsonNestedTooDeepIsNotRead) {
  // The object built here adds one level around the extra value. A nest of kJsonDepthLimit - 1
  // therefore lands exactly on the limit and is read, and a nest of kJsonDepthLimit goes one level
  // past it.
  auto text = [](const std::string& extra) {
    return R"({"armature_data": [{"name": "a"}], "extra": )" + extra + "}";
  };
  std::vector<std::pair<std::string, bool>> rows = {
      {text(zxtest::nestedObjects(ge::kJsonDepthLimit - 1)), true},
      {text(zxtest::nestedArrays(ge::kJsonDepthLimit)), false}};
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) rows.push_back({text(deep.text), false});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first.size());
    ArmatureDataManager::destroyInstance();
    DataReaderHelper::DataInfo info;
    DataReaderHelper::addDataFromJsonCache(row.first, &info);
    // Armature a stands in front of the nested value in the texts built here, so its absence shows
    // that the document is refused as a whole and not read up to the point where it gets too deep.
    EXPECT_EQ(row.second, manager()->getArmatureData("a") != nullptr);
  }
}

TEST_F(DataReaderHelperTest, JsonVersionsScaleAndMembers) {
  DataReaderHelper::DataInfo info;
  // Put in front of the name of a particle display's plist, so "f.plist" is expected as
  // "fx/f.plist".
  info.baseFilePath = "fx/";
  // The three leading bytes are a UTF-8 byte order mark, which has to be skipped before the text
  // can be parsed.
  DataReaderHelper::addDataFromJsonCache(
      "\xEF\xBB\xBF{\"content_scale\": 0.5, \"armature_data\": [{\"name\": \"a\", \"version\": "
      "1.1, \"bone_data\": [{\"name\": \"p\", \"x\": 100, \"color\": {\"r\": 9}, "
      "\"display_data\": [{\"displayType\": 0, \"name\": \"s.png\", \"skin_data\": [{}]}, "
      "{\"displayType\": 0, \"name\": \"t.png\"}, {\"displayType\": 2, \"plist\": \"f.plist\"}, "
      "{\"displayType\": 7, \"name\": \"n\"}]}]}], \"animation_data\": [{\"name\": \"a\", "
      "\"mov_data\": [{\"name\": \"m\", \"sc\": 3, \"lp\": 1, \"mov_bone_data\": [{\"name\": "
      "\"p\", \"frame_data\": [{\"fi\": 4, \"dr\": 9, \"tweenFrame\": 0, \"twEP\": [1, null, "
      "3]}, {\"fi\": 8, \"tweenFrame\": false, \"kX\": 3, \"color\": null}]}]}, {\"name\": "
      "\"n\", \"dr\": 5, \"sc\": 2}]}], \"texture_data\": [{\"name\": \"t\", \"contour_data\": "
      "[{\"vertex\": [{\"x\": 1, \"y\": 2}, {\"x\": 3, \"y\": 4}, {\"x\": 5, \"y\": 6}]}]}]}",
      &info);
  EXPECT_FLOAT_EQ(info.contentScale, 0.5f);
  BoneData* bone = manager()->getArmatureData("a")->getBoneData("p");
  ASSERT_NE(bone, nullptr);
  // The file's x of 100 times the content scale of 0.5.
  EXPECT_FLOAT_EQ(bone->x, 50);
  EXPECT_TRUE(bone->useColorInfo);
  // The colour gives only r, and a channel it leaves out reads as 255.
  EXPECT_EQ(bone->a, 255);
  EXPECT_EQ(bone->r, 9);
  ASSERT_EQ(bone->displayDataList.size(), 4);
  auto* skinned = static_cast<SpriteDisplayData*>(bone->getDisplayData(0));
  // There are two defaults for the skews. An empty skin object gives 1, while a display with no
  // skin data at all, like the next one, gives 0.
  EXPECT_FLOAT_EQ(skinned->skinData.skewX, 1.0f);
  EXPECT_FLOAT_EQ(skinned->skinData.skewY, 1.0f);
  EXPECT_FLOAT_EQ(static_cast<SpriteDisplayData*>(bone->getDisplayData(1))->skinData.skewX, 0);
  EXPECT_EQ(bone->getDisplayData(2)->displayName, "fx/f.plist");
  // A type the loader does not know is kept with its number, but its name "n" is not read.
  EXPECT_EQ(bone->getDisplayData(3)->displayType, 7);
  EXPECT_EQ(bone->getDisplayData(3)->displayName, "");

  MovementData* m = manager()->getAnimationData("a")->getMovement("m");
  // The scale of 3 is ignored because this movement has no "dr"; movement n has both members and
  // gets its scale of 2.
  EXPECT_FLOAT_EQ(m->scale, 1.0f);  // "sc" without "dr"
  EXPECT_FALSE(m->loop);            // only the literal true
  EXPECT_FLOAT_EQ(manager()->getAnimationData("a")->getMovement("n")->scale, 2.0f);
  MovementBoneData* track = m->getMovementBoneData("p");
  ASSERT_EQ(track->frameList.size(), 2);  // version 1.1: no closing frame
  // The track's length is not added up for this version either, so the 9 in the first frame's "dr"
  // does not show here.
  EXPECT_FLOAT_EQ(track->duration, 0);
  FrameData* f0 = track->getFrameData(0);
  FrameData* f1 = track->getFrameData(1);
  EXPECT_EQ(f0->frameIndex, 4);
  EXPECT_EQ(f0->duration, 1);  // "dr" is not read from 0.3 on
  // The number 0 and the literal false both switch tweening off.
  EXPECT_FALSE(f0->tweenEnabled);
  EXPECT_FALSE(f1->tweenEnabled);
  ASSERT_EQ(f0->easingParamCount, 3);
  // The null keeps its place in the list and reads as 0. Dropping it would move the 3 to index 1
  // and make the count 2.
  EXPECT_FLOAT_EQ(f0->easingParams[1], 0);
  EXPECT_FLOAT_EQ(f0->easingParams[2], 3);
  EXPECT_TRUE(f1->useColorInfo);  // a null colour reads as an empty one
  EXPECT_EQ(f1->r, 255);
  // The value is stored as the file gives it, without a conversion from degrees such as the XML
  // form makes.
  EXPECT_FLOAT_EQ(f1->skewX, 3);  // 1.1: not unwrapped

  ContourData* contour = manager()->getTextureData("t")->getContourData(0);
  ASSERT_EQ(contour->vertexList.size(), 3u);
  // The file lists (1, 2), (3, 4), (5, 6); the JSON form stores the vertices in reverse order.
  EXPECT_EQ(contour->vertexList[0], ge::Vec2(5, 6));
  EXPECT_EQ(contour->vertexList[2], ge::Vec2(1, 2));
  // An absent pivot reads as 0 here, whereas the XML and binary tests expect 0.5.
  EXPECT_FLOAT_EQ(manager()->getTextureData("t")->pivotX, 0);
}

TEST_F(DataReaderHelperTest, JsonHostileDocumentsLoadWhatTheyCan) {
  // The rows hold broken text, values of the wrong type, durations whose sum passes the int range,
  // a number too large for a float, and a config path without an extension. In the loop a row
  // passes if the load returns. The sixth row is loaded once more afterwards to check what it
  // leaves in the stores.
  const char* documents[] = {
      "",
      "{",
      "[1, 2]",
      "{\"armature_data\": 5, \"animation_data\": {}, \"texture_data\": [null, 1, \"x\"]}",
      "{\"armature_data\": [{\"name\": 3, \"bone_data\": [{\"name\": \"b\", \"display_data\": "
      "[{\"displayType\": 0, \"skin_data\": 4}, {\"displayType\": 0, \"skin_data\": []}, null]}]}]}",
      "{\"armature_data\": [{\"name\": \"a\"}], \"animation_data\": [{\"name\": \"a\", "
      "\"mov_data\": [{\"name\": \"m\", \"mov_bone_data\": [{\"name\": \"b\", \"frame_data\": "
      "[]}, {\"name\": \"c\", \"frame_data\": [{\"dr\": 2147483647}, {\"dr\": 2147483647}, "
      "{\"x\": 1e300, \"twEP\": [\"a\", {}]}]}]}]}]}",
      "{\"config_file_path\": [\"noextension\", null, 3]}",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    ArmatureDataManager::destroyInstance();
    DataReaderHelper::DataInfo info;
    DataReaderHelper::addDataFromJsonCache(text, &info);
  }
  // The last good document: the empty track is kept empty, the huge one indexed without
  // overflow.
  DataReaderHelper::DataInfo info;
  // Index 5 is the document that holds armature a, so inserting a row in front of it means
  // changing this number.
  DataReaderHelper::addDataFromJsonCache(documents[5], &info);
  MovementData* m = manager()->getAnimationData("a")->getMovement("m");
  ASSERT_NE(m->getMovementBoneData("b"), nullptr);
  EXPECT_TRUE(m->getMovementBoneData("b")->frameList.empty());
  ASSERT_NE(m->getMovementBoneData("c"), nullptr);
  // The document gives no version, so the three frames get a closing copy.
  EXPECT_EQ(m->getMovementBoneData("c")->frameList.size(), 4);
}

// Every element of a record array is decoded; one that is null (or not an object) reads
// every member as absent and gives a record of defaults.
TEST_F(DataReaderHelperTest, JsonNullElementsGiveDefaultRecords) {
  DataReaderHelper::DataInfo info;
  DataReaderHelper::addDataFromJsonCache(
      "{\"armature_data\": [null, {\"name\": \"a\", \"version\": 1.1, \"bone_data\": [null, "
      "{\"name\": \"p\", \"display_data\": [null, 5]}]}], \"animation_data\": [null, "
      "{\"name\": \"a\", \"mov_data\": [null, {\"name\": \"m\", \"mov_bone_data\": [null, "
      "{\"name\": \"p\", \"frame_data\": [null]}]}]}], \"texture_data\": [7, {\"name\": "
      "\"t\", \"contour_data\": [null]}]}",
      &info);
  ArmatureData* unnamed = manager()->getArmatureData("");
  ASSERT_NE(unnamed, nullptr);
  // An absent version reads as 0.1, so such a file is treated as one of the oldest.
  EXPECT_FLOAT_EQ(unnamed->dataVersion, 0.1f);
  ArmatureData* a = manager()->getArmatureData("a");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->getBoneData(""), nullptr);
  ASSERT_NE(a->getBoneData("p"), nullptr);
  ASSERT_EQ(a->getBoneData("p")->displayDataList.size(), 2);
  for (DisplayData* display : a->getBoneData("p")->displayDataList) {
    // The default type is the sprite one, which is what makes the cast on the next line valid.
    EXPECT_EQ(display->displayType, CS_DISPLAY_SPRITE);
    EXPECT_FLOAT_EQ(static_cast<SpriteDisplayData*>(display)->skinData.skewX, 0);
  }
  EXPECT_NE(manager()->getAnimationData(""), nullptr);
  AnimationData* animation = manager()->getAnimationData("a");
  ASSERT_NE(animation, nullptr);
  // The null movement is listed under the empty name in its place in the file.
  EXPECT_EQ(animation->movementNames, (std::vector<std::string>{"", "m"}));
  MovementData* m = animation->getMovement("m");
  EXPECT_NE(m->getMovementBoneData(""), nullptr);
  ASSERT_NE(m->getMovementBoneData("p"), nullptr);
  ASSERT_EQ(m->getMovementBoneData("p")->frameList.size(), 1);  // 1.1: no closing frame
  // Tweening is on unless the frame says otherwise.
  EXPECT_TRUE(m->getMovementBoneData("p")->getFrameData(0)->tweenEnabled);
  EXPECT_NE(manager()->getTextureData(""), nullptr);
  ASSERT_NE(manager()->getTextureData("t"), nullptr);
  ASSERT_EQ(manager()->getTextureData("t")->contourDataList.size(), 1);
  EXPECT_TRUE(manager()->getTextureData("t")->getContourData(0)->vertexList.empty());
}

// A skin element that is there but not an object reads every member as absent: the skews
// take their skin defaults of 1. Files before the colour member take a colour from the
// first element of a bone or frame value that is an array.
TEST_F(DataReaderHelperTest, JsonSkinAndOlderColourFromValuesThatAreNotObjects) {
  DataReaderHelper::DataInfo info;
  DataReaderHelper::addDataFromJsonCache(
      "{\"armature_data\": [{\"name\": \"a\", \"version\": 1.0, \"bone_data\": [[{\"r\": 9}], "
      "{\"name\": \"p\", \"display_data\": [{\"displayType\": 0, \"skin_data\": [5]}, "
      "{\"displayType\": 0, \"skin_data\": [null]}]}]}]}",
      &info);
  ArmatureData* a = manager()->getArmatureData("a");
  ASSERT_NE(a, nullptr);
  // An array has no "name" member, so the bone ends up under the empty name. Its first element,
  // {"r": 9}, becomes the colour because the armature's version of 1.0 is one from before the
  // colour member.
  BoneData* fromArray = a->getBoneData("");
  ASSERT_NE(fromArray, nullptr);
  EXPECT_TRUE(fromArray->useColorInfo);
  EXPECT_EQ(fromArray->r, 9);
  EXPECT_EQ(fromArray->a, 255);
  BoneData* p = a->getBoneData("p");
  ASSERT_NE(p, nullptr);
  // This bone is an ordinary object, so there is no first element to take a colour from.
  EXPECT_FALSE(p->useColorInfo);
  ASSERT_EQ(p->displayDataList.size(), 2);
  EXPECT_FLOAT_EQ(static_cast<SpriteDisplayData*>(p->getDisplayData(0))->skinData.skewX, 1.0f);
  // A null element counts as no skin and gives 0, while the 5 checked above is there without being
  // an object and takes the skin default of 1.
  EXPECT_FLOAT_EQ(static_cast<SpriteDisplayData*>(p->getDisplayData(1))->skinData.skewX, 0);
}

// Positions are the value times the read scale, then times the content scale (each product
// rounded as it is made); the binary form converts its text to a double and rounds once.
// Sheet names are cut at the last "." even when it is the first character.
TEST_F(DataReaderHelperTest, PositionsScaleInTheirOrderAndSheetsAreCutAtTheirDot) {
  DataReaderHelper::setPositionReadScale(0.3f);
  // Being volatile, the factor is read at run time, so the products below are not folded in
  // advance by the compiler.
  volatile float third = 0.3f;
  // One factor is the read scale set above and the other is the file's content scale; both are
  // 0.3. The assertion that follows makes sure the grouping changes the result, since the test
  // would prove nothing about the order otherwise.
  const float jsonScaled = 100.0f * third * third;
  ASSERT_NE(jsonScaled, 100.0f * (third * third)) << "the two orders must differ here";
  // In the binary form the bone's position takes one factor and the skin's takes both, so about 30
  // is expected for the bone and about 9 for the skin.
  const float binaryNode = static_cast<float>(100.0 * static_cast<double>(third));
  const float binarySkin =
      static_cast<float>(100.0 * static_cast<double>(third) * static_cast<double>(third));
  struct Form {
    std::string path;
    float boneX, skinX;
  };
  for (const Form& form : {Form{kData + "/scaled.json", jsonScaled, jsonScaled},
                           Form{kImages + "/scaled.gsb", binaryNode, binarySkin}}) {
    SCOPED_TRACE(form.path);
    ArmatureDataManager::destroyInstance();
    // The setting belongs to the manager, and the call above has just destroyed the one it was
    // last made on, so it is made again for each form.
    manager()->setAutoLoadSpriteFile(true);
    reader()->addDataFromFile(form.path);
    ArmatureData* armature = manager()->getArmatureData("s");
    ASSERT_NE(armature, nullptr);
    BoneData* bone = armature->getBoneData("p");
    ASSERT_NE(bone, nullptr);
    // The comparison is exact on purpose. EXPECT_FLOAT_EQ allows a few units in the last place,
    // which could hide the difference between the two orders of multiplication.
    EXPECT_EQ(bone->x, form.boneX);
    auto* skin = static_cast<SpriteDisplayData*>(bone->getDisplayData(0));
    EXPECT_EQ(skin->skinData.x, form.skinX);
  }
  // The binary form loads ".png" unchecked as the folder's ".plist"; "plain" has no dot.
  EXPECT_EQ(manager()->getRelativeData(kImages + "/scaled.gsb")->plistFiles,
            std::vector<std::string>{kImages + "/.plist"});
  // The read scale is static and outlives the manager and the reader, as the loop above relies on.
  // It has to go back to 1 or the positions in later tests would be scaled too.
  DataReaderHelper::setPositionReadScale(1.0f);
}

// ---- binary cases (cases.json written as an image) ----

TEST_F(DataReaderHelperTest, BinaryMembersByNameAndPosition) {
  reader()->addDataFromFile(kImages + "/cases.gsb");
  BoneData* bone = manager()->getArmatureData("a") ? manager()->getArmatureData("a")->getBoneData("p")
                                                   : nullptr;
  ASSERT_NE(bone, nullptr);
  EXPECT_FLOAT_EQ(bone->x, 10);  // the scale comes after the armatures
  EXPECT_TRUE(bone->useColorInfo);
  EXPECT_EQ(bone->a, 1);
  EXPECT_EQ(bone->b, 4);
  // The display whose second member is not "displayType" is left out.
  ASSERT_EQ(bone->displayDataList.size(), 4);
  auto* skin = static_cast<SpriteDisplayData*>(bone->getDisplayData(0));
  EXPECT_EQ(skin->displayName, "s.png");
  EXPECT_FLOAT_EQ(skin->skinData.x, 4);
  EXPECT_FLOAT_EQ(skin->skinData.skewX, 0.5f);
  EXPECT_EQ(bone->getDisplayData(1)->displayName, "skinless.png");
  EXPECT_EQ(bone->getDisplayData(2)->displayType, CS_DISPLAY_ARMATURE);
  // The record's own value (empty in the image), not its first member "sub".
  EXPECT_EQ(bone->getDisplayData(2)->displayName, "");
  EXPECT_EQ(bone->getDisplayData(3)->displayName, kImages + "/fx.plist");

  AnimationData* animation = manager()->getAnimationData("a");
  ASSERT_NE(animation, nullptr);
  // A movement without the flag is expected to loop, but one whose flag is a word or an empty text
  // is not.
  const std::pair<const char*, bool> loops[] = {
      {"zero", false}, {"word", false}, {"empty", false}, {"one", true}, {"absent", true}};
  for (const auto& [name, loop] : loops) {
    ASSERT_NE(animation->getMovement(name), nullptr) << name;
    EXPECT_EQ(animation->getMovement(name)->loop, loop) << name;
  }
  MovementBoneData* track = animation->getMovement("zero")->getMovementBoneData("p");
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->frameList.size(), 2);  // 1.2: "fi" indices, no closing frame
  FrameData* f0 = track->getFrameData(0);
  EXPECT_EQ(f0->frameIndex, 3);
  EXPECT_EQ(f0->duration, 1);
  EXPECT_FALSE(f0->tweenEnabled);  // only "1" is true
  EXPECT_TRUE(track->getFrameData(1)->tweenEnabled);
  // By the time the animations are read the scale is known, which was not so for the bone's x of
  // 10 above.
  EXPECT_FLOAT_EQ(track->getFrameData(1)->x, 4);  // 8 at content scale 0.5
  ASSERT_EQ(f0->easingParamCount, 3);
  EXPECT_FLOAT_EQ(f0->easingParams[2], 0.75f);
  EXPECT_EQ(f0->g, 30);

  TextureData* texture = manager()->getTextureData("t");
  ASSERT_NE(texture, nullptr);
  EXPECT_FLOAT_EQ(texture->width, 8);
  // JSON gives 0 for the same missing member.
  EXPECT_FLOAT_EQ(texture->pivotX, 0.5f);  // no member: the record's default
  ASSERT_EQ(texture->getContourData(0)->vertexList.size(), 2u);
  EXPECT_EQ(texture->getContourData(0)->vertexList[0], ge::Vec2(3, 4));
}

TEST_F(DataReaderHelperTest, BinaryBitFlipsAndTruncationsLoadWithoutHarm) {
  const std::string image = slurp(kImages + "/knight.gsb");
  // With more than 100 bytes the 88-byte cut below is a real truncation, and the loop of flips
  // runs at least 15 times. It also catches an image that could not be opened, since slurp then
  // gives an empty string.
  ASSERT_GT(image.size(), 100u);
  // One bit is flipped in a fresh copy each round. Because 7 and 8 share no factor, at % 8 goes
  // through 0, 7, 6, 5 and so on, and each bit position gets its turn. Nothing is asserted about
  // the records: a round passes when the load returns.
  for (size_t at = 0; at < image.size(); at += 7) {
    std::string damaged = image;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
    ArmatureDataManager::destroyInstance();
    DataReaderHelper::DataInfo info;
    DataReaderHelper::addDataFromBinaryCache(damaged.data(), damaged.size(), &info);
  }
  // Cuts the image to nothing, to two short beginnings and to half its length. The null buffer
  // after the loop is a separate case from a valid pointer with size 0.
  for (size_t size : {size_t{0}, size_t{10}, size_t{88}, image.size() / 2}) {
    DataReaderHelper::DataInfo info;
    DataReaderHelper::addDataFromBinaryCache(image.data(), size, &info);
  }
  DataReaderHelper::DataInfo info;
  DataReaderHelper::addDataFromBinaryCache(nullptr, 0, &info);
}

// JSON and binary records are stored as the file gives them: under the empty name too,
// animations whether or not their armature is loaded, and a bone's later track (with or
// without frames) in place of its earlier one.
TEST_F(DataReaderHelperTest, JsonAndBinaryStoreRecordsAsTheFileNamesThem) {
  for (const std::string& path : {kData + "/names.json", kImages + "/names.gsb"}) {
    SCOPED_TRACE(path);
    ArmatureDataManager::destroyInstance();
    reader()->addDataFromFile(path);
    ArmatureData* armature = manager()->getArmatureData("");
    ASSERT_NE(armature, nullptr);
    EXPECT_NE(armature->getBoneData(""), nullptr);
    ASSERT_NE(armature->getBoneData("p"), nullptr);
    EXPECT_FLOAT_EQ(armature->getBoneData("p")->x, 3);
    ASSERT_NE(manager()->getTextureData(""), nullptr);
    EXPECT_FLOAT_EQ(manager()->getTextureData("")->width, 6);

    AnimationData* ghost = manager()->getAnimationData("ghost");  // no armature "ghost"
    ASSERT_NE(ghost, nullptr);
    // Movements keep the order of the file, and one with an empty name is listed like the others.
    EXPECT_EQ(ghost->movementNames, (std::vector<std::string>{"walk", ""}));
    MovementData* walk = ghost->getMovement("walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->movementBoneDataMap.size(), 2);
    // Here a bone's later track replaces the earlier one, the opposite of the XML form, in which
    // the first track stays.
    MovementBoneData* track = walk->getMovementBoneData("p");
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->frameList.size(), 2);
    EXPECT_FLOAT_EQ(track->getFrameData(0)->x, 2);
    EXPECT_EQ(track->getFrameData(1)->frameIndex, 4);
    // A track without frames is stored like any other, in place of the bone's earlier one.
    ASSERT_NE(walk->getMovementBoneData("q"), nullptr);
    EXPECT_TRUE(walk->getMovementBoneData("q")->frameList.empty());
    // The names that a file added are listed under the path it was loaded by, the empty name
    // included.
    const RelativeData* added = manager()->getRelativeData(path);
    EXPECT_EQ(added->armatures, (std::vector<std::string>{""}));
    EXPECT_EQ(added->animations, (std::vector<std::string>{"ghost"}));
    EXPECT_EQ(added->textures, (std::vector<std::string>{""}));
  }
}

// A second track of a bone passes the walk on to the next element, whatever its name.
TEST_F(DataReaderHelperTest, XmlSecondTrackPassesToTheNextElement) {
  DataReaderHelper::DataInfo info;
  // After the first x the walk looks for the next "b" and finds the second x. Skipping that one
  // moves on to the next sibling of whatever name, so the "track" element of y is read. From y the
  // walk looks for a "b" again and therefore passes over z.
  DataReaderHelper::addDataFromCache(
      "<r><armatures><armature name=\"a\"><b name=\"x\"/><b name=\"y\"/></armature>"
      "</armatures><animations><animation name=\"a\"><mov name=\"m\">"
      "<b name=\"x\"><f dr=\"2\"/></b><b name=\"x\"><f dr=\"7\"/></b>"
      "<track name=\"y\"><f dr=\"3\"/></track><track name=\"z\"><f/></track>"
      "</mov></animation></animations><TextureAtlas><SubTexture width=\"4\" pX=\"1\"/>"
      "</TextureAtlas></r>",
      &info);
  MovementData* m = manager()->getAnimationData("a")->getMovement("m");
  ASSERT_NE(m->getMovementBoneData("x"), nullptr);
  EXPECT_FLOAT_EQ(m->getMovementBoneData("x")->duration, 2);  // the first track stays
  ASSERT_NE(m->getMovementBoneData("y"), nullptr);             // read though not a "b"
  EXPECT_FLOAT_EQ(m->getMovementBoneData("y")->duration, 3);
  EXPECT_EQ(m->getMovementBoneData("z"), nullptr);  // the walk goes on over "b" elements
  // A sub-texture's name is not required: an unnamed one is stored under the empty name.
  ASSERT_NE(manager()->getTextureData(""), nullptr);
  EXPECT_FLOAT_EQ(manager()->getTextureData("")->pivotX, 0.25f);
}

// ---- the reader ----

TEST_F(DataReaderHelperTest, SynchronousLoadsReadEachPathOnce) {
  const std::string path = knightNamed("once");
  reader()->addDataFromFile(path);
  ASSERT_NE(manager()->getArmatureData("once"), nullptr);
  // This takes the record away but leaves the path in the reader's list of loaded files, so the
  // next request for that path does nothing.
  manager()->removeArmatureData("once");
  reader()->addDataFromFile(path);
  EXPECT_EQ(manager()->getArmatureData("once"), nullptr);  // not read again
  // Once the path is off the list, the same file can be read again.
  DataReaderHelper::removeConfigFile(path);
  reader()->addDataFromFile(path);
  EXPECT_NE(manager()->getArmatureData("once"), nullptr);
  // The manager's file removal forgets the path too.
  manager()->removeArmatureFileInfo(path);
  EXPECT_EQ(manager()->getArmatureData("once"), nullptr);
  reader()->addDataFromFile(path);
  EXPECT_NE(manager()->getArmatureData("once"), nullptr);
}

TEST_F(DataReaderHelperTest, ExtensionsChooseTheFormatWhateverTheirCase) {
  // Each file here holds a different armature or animation name, so a check cannot be satisfied by
  // records left from the load before it.
  const std::string mixed = writeTemp("mixed.ExportJson", slurp(knightNamed("mixed")));
  reader()->addDataFromFile(mixed);
  EXPECT_NE(manager()->getArmatureData("mixed"), nullptr);
  const std::string upper = writeTemp("upper.XML", slurp(kData + "/knight.xml"));
  reader()->addDataFromFile(upper);
  EXPECT_NE(manager()->getAnimationData("knight"), nullptr);
  // The content is valid JSON, so it is the extension alone that keeps the file from being read.
  const std::string other = writeTemp("other.txt", slurp(knightNamed("other")));
  reader()->addDataFromFile(other);
  EXPECT_EQ(manager()->getArmatureData("other"), nullptr);
  reader()->addDataFromFile(tempPath("missing.json"));  // unreadable: listed, nothing added
  EXPECT_EQ(DataReaderHelper::getLoadedFiles().back(), tempPath("missing.json"));
}

// Records every progress report with the frame it came in.
class Probe : public ge::Ref {
 public:
  // A report made outside a scheduler update carries the number of the last update, or 0 if there
  // has been none.
  void progress(float value) { reports.emplace_back(frame, value); }
  int frame = 0;
  std::vector<std::pair<int, float>> reports;
};

// The scheduler's selector type points to a member of Ref, so a Probe method needs the cast.
// Calling through it is valid only on a target that really is a Probe.
const ge::SEL_SCHEDULE kProgress = static_cast<ge::SEL_SCHEDULE>(&Probe::progress);

class DataReaderHelperAsyncTest : public DataReaderHelperTest {
 protected:
  ge::Scheduler* scheduler() { return ge::Director::getInstance()->getScheduler(); }
  bool scheduled() {
    // The reader schedules this callback for itself while requests are pending, so the tests can
    // tell from it whether loading has come to an end.
    return scheduler()->isScheduled(
        static_cast<ge::SEL_SCHEDULE>(&DataReaderHelper::addDataAsyncCallBack), reader());
  }
  // Waits until the loading thread has decoded the given number of files that are not yet
  // handed back (bounded).
  bool waitForDecoded(size_t count) {
    // Sleeps 1 ms up to 20000 times, so it waits at least 20 seconds before giving up. The count
    // falls as files are handed back: a caller passes the number that should be waiting now, not a
    // running total.
    for (int i = 0; i < 20000; ++i) {
      if (reader()->getDecodedCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void frames(Probe& probe, int count) {
    // The number goes up before the update, so a report made during the update carries the new
    // number. Decoded files are handed back inside update, on the thread that calls it.
    for (int i = 0; i < count; ++i) {
      ++probe.frame;
      scheduler()->update(1.0f / 60);
    }
  }
};

TEST_F(DataReaderHelperAsyncTest, ThreeRequestsInOneFrameReportInThreeFrames) {
  Probe probe;
  const std::string paths[] = {knightNamed("k1"), knightNamed("k2"), knightNamed("k3")};
  for (const auto& path : paths) reader()->addDataFromFileAsync("", "", path, &probe, kProgress);
  // One reference is the probe's own and each of the three pending requests holds another.
  EXPECT_EQ(probe.getReferenceCount(), 4u);  // retained while pending
  EXPECT_TRUE(scheduled());
  // All three files must be decoded before the frames run. Otherwise an update could find nothing
  // to hand back, and the reports would not fall in consecutive frames.
  ASSERT_TRUE(waitForDecoded(3));
  frames(probe, 5);
  // One a frame, in request order, in consecutive frames.
  ASSERT_EQ(probe.reports.size(), 3u);
  // The test fixes the spacing of the reports and not the number of the first frame. The values
  // are files done over files requested: 1/3, 2/3, 3/3.
  const int first = probe.reports[0].first;
  const std::vector<std::pair<int, float>> expected = {
      {first, 1.0f / 3}, {first + 1, 2.0f / 3}, {first + 2, 1.0f}};
  EXPECT_EQ(probe.reports, expected);
  EXPECT_EQ(probe.getReferenceCount(), 1u);
  EXPECT_FALSE(scheduled());
  EXPECT_NE(manager()->getAnimationData("k2"), nullptr);
  EXPECT_EQ(manager()->getRelativeData(paths[1])->armatures, std::vector<std::string>{"k2"});
}

TEST_F(DataReaderHelperAsyncTest, DuplicatesAndLoadedPathsReportAtOnce) {
  Probe probe;
  const std::string a = knightNamed("dupA");
  const std::string b = knightNamed("dupB");
  reader()->addDataFromFileAsync("", "", a, &probe, kProgress);
  reader()->addDataFromFileAsync("", "", a, &probe, kProgress);  // pending: 0 of 1 done
  // The repeated request is answered inside the call and is not queued. That is why the frames
  // below bring just one more report, for the file itself.
  ASSERT_EQ(probe.reports.size(), 1u);
  EXPECT_FLOAT_EQ(probe.reports[0].second, 0);
  ASSERT_TRUE(waitForDecoded(1));
  // Two updates are needed for one file, because the first one after scheduling hands nothing
  // back.
  frames(probe, 2);
  ASSERT_EQ(probe.reports.size(), 2u);
  EXPECT_FLOAT_EQ(probe.reports[1].second, 1);
  reader()->addDataFromFileAsync("", "", a, &probe, kProgress);  // loaded, nothing pending
  // Nothing is left to load, so the answer is full progress at once and no callback is scheduled
  // for it.
  ASSERT_EQ(probe.reports.size(), 3u);
  EXPECT_FLOAT_EQ(probe.reports[2].second, 1);
  EXPECT_FALSE(scheduled());

  // A target without a selector hears nothing and is let go at the hand-back.
  Probe quiet;
  reader()->addDataFromFileAsync("", "", b, &quiet, nullptr);
  EXPECT_EQ(quiet.getReferenceCount(), 2u);
  ASSERT_TRUE(waitForDecoded(1));
  frames(quiet, 2);
  EXPECT_TRUE(quiet.reports.empty());
  EXPECT_EQ(quiet.getReferenceCount(), 1u);
}

TEST_F(DataReaderHelperAsyncTest, ALoadingThreadThatCannotStartLoadsTheFileAtOnce) {
  Probe probe;
  const std::string a = knightNamed("nothread"), b = knightNamed("later");
  DataReaderHelper::TEST_failThreadStart(true);
  reader()->addDataFromFileAsync("", "", a, &probe, kProgress);
  // The failure is switched off again straight away, so that the second request below can start
  // its thread.
  DataReaderHelper::TEST_failThreadStart(false);
  // With no thread to take the file, the request loads it itself and reports before it returns. No
  // frame has run yet, nothing is scheduled, and the target is not left retained.
  ASSERT_EQ(probe.reports.size(), 1u);
  EXPECT_FLOAT_EQ(probe.reports[0].second, 1.0f);
  EXPECT_NE(manager()->getAnimationData("nothread"), nullptr);
  EXPECT_FALSE(scheduled());
  EXPECT_EQ(probe.getReferenceCount(), 1u);
  // The next request starts the thread and loads as usual.
  reader()->addDataFromFileAsync("", "", b, &probe, kProgress);
  ASSERT_TRUE(waitForDecoded(1));
  frames(probe, 2);
  ASSERT_EQ(probe.reports.size(), 2u);
  EXPECT_FLOAT_EQ(probe.reports[1].second, 1.0f);
  EXPECT_NE(manager()->getAnimationData("later"), nullptr);
}

TEST_F(DataReaderHelperAsyncTest, RequestsAddedWhilePendingRaiseTheTotal) {
  Probe probe;
  const std::string a = knightNamed("r1"), b = knightNamed("r2"), c = knightNamed("r3");
  reader()->addDataFromFileAsync("", "", a, &probe, kProgress);
  reader()->addDataFromFileAsync("", "", b, &probe, kProgress);
  ASSERT_TRUE(waitForDecoded(2));
  // The first update after scheduling hands nothing back, so these two deliver r1 alone, at 1 of
  // 2. With r3 added the total becomes 3 while one is done, so r2 reports 2/3 and r3 reports 3/3.
  // A total that started afresh would give other fractions.
  frames(probe, 2);
  reader()->addDataFromFileAsync("", "", c, &probe, kProgress);
  ASSERT_TRUE(waitForDecoded(2));  // r2 and r3
  frames(probe, 3);
  ASSERT_EQ(probe.reports.size(), 3u);
  EXPECT_FLOAT_EQ(probe.reports[0].second, 0.5f);
  EXPECT_FLOAT_EQ(probe.reports[1].second, 2.0f / 3);
  EXPECT_FLOAT_EQ(probe.reports[2].second, 1.0f);
}

TEST_F(DataReaderHelperAsyncTest, PurgeWithRequestsQueuedReleasesTargetsAndUnschedules) {
  Probe probe;
  for (const char* name : {"p1", "p2", "p3", "p4"})
    reader()->addDataFromFileAsync("", "", knightNamed(name), &probe, kProgress);
  // One reference of its own and one for each of the four requests.
  EXPECT_EQ(probe.getReferenceCount(), 5u);
  DataReaderHelper::purge();
  // The test does not wait for the loading thread, so a request may be queued, in work or already
  // decoded when the purge comes. Whichever it is, its target must be released exactly once.
  EXPECT_EQ(probe.getReferenceCount(), 1u);
  frames(probe, 2);  // nothing scheduled on the gone reader
  // The dropped requests are not reported as done.
  EXPECT_TRUE(probe.reports.empty());
  EXPECT_TRUE(DataReaderHelper::getLoadedFiles().empty());
  // A fresh reader loads again.
  reader()->addDataFromFileAsync("", "", knightNamed("p5"), &probe, kProgress);
  ASSERT_TRUE(waitForDecoded(1));
  frames(probe, 2);
  ASSERT_EQ(probe.reports.size(), 1u);
}

TEST_F(DataReaderHelperAsyncTest, MainThreadReadsTheStoresWhileTheLoaderAdds) {
  Probe probe;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("t" + std::to_string(i));
    reader()->addDataFromFileAsync("", "", knightNamed(names.back()), &probe, kProgress);
  }
  size_t seen = 0;
  // There is no wait for decoding here, so the lookups on this thread overlap with the work of the
  // loader. The loop ends when all reports are in, or after 20000 rounds of at least 200
  // microseconds, about 4 seconds or more.
  for (int spin = 0; spin < 20000 && probe.reports.size() < names.size(); ++spin) {
    for (const auto& name : names) {
      // Reads through the record as well as looking it up, so its contents are touched while other
      // files may still be loading. Adding the sizes to seen gives the reads a use.
      if (ArmatureData* a = manager()->getArmatureData(name)) seen += a->name.size();
      if (AnimationData* a = manager()->getAnimationData(name)) seen += a->movementNames.size();
    }
    frames(probe, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Fails if no lookup found a record while the loop was running, in which case the test would
  // have read nothing from the stores.
  EXPECT_GT(seen, 0u);
  ASSERT_EQ(probe.reports.size(), names.size());
  EXPECT_FLOAT_EQ(probe.reports.back().second, 1.0f);
}

}  // namespace
}  // namespace studio
