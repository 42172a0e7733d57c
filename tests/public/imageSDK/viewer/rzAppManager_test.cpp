/*
 * Checks how a selection of series becomes a list of viewer protocols, how a merged series is
 * stepped through its phases, and how rendering presets are loaded and offered with thumbnails.
 * The code under test works on process-wide state: resource search paths, LANG, the loaded preset
 * list and the thumbnail renderer. The fixture points these at the test resources and resets them,
 * so the tests do not depend on their order. In the preset menu test, presets are loaded first,
 * then read() announces those with a thumbnail by notification and passes others to the renderer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "rzTestSupport.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

// Gives a test the bundled resources and an English locale. Tests may change LANG, the search
// paths and the presets freely, since TearDown() resets all of these.
class ResourceTest : public rztest::MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    ge::FileUtils* files = ge::FileUtils::getInstance();
    // Taken before the two additions below, so that TearDown() restores the list without them.
    saved_ = files->getSearchPaths();
    files->addSearchPath(rztest::resourceRoot(), true);
    files->addSearchPath(rztest::resourceRoot() + "/imageSDK");
    const char* lang = std::getenv("LANG");
    // getenv() returns null for an unset variable, which a std::string cannot be built from. The
    // text is copied before setenv(), which may invalidate the pointer.
    savedLang_ = lang ? lang : "";
    // Tells an unset LANG from an empty one, as savedLang_ is "" for both.
    hadLang_ = lang != nullptr;
    setenv("LANG", "en_GB.UTF-8", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG in the usual locale lookup, so they are
    // cleared to let LANG decide.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void TearDown() override {
    ge::FileUtils::getInstance()->setSearchPaths(saved_);
    if (hadLang_)
      setenv("LANG", savedLang_.c_str(), 1);
    else
      unsetenv("LANG");
    rzPresetReader::clearPresets();
    // The renderer is a local of the test body and is gone by now, so the static pointer to it
    // must not survive.
    rzPresetReader::setThumbnailRenderer(nullptr);
    MainLoopTest::TearDown();
  }
  std::vector<std::string> saved_;
  std::string savedLang_;
  bool hadLang_ = false;
};

// Every voxel holds its x index, the same on all slices. The caller releases the result.
rzImageData* volume(int modality, int slices = 8) {
  rztest::VolumeSpec spec;
  spec.dims[2] = slices;
  spec.modality = modality;
  return rztest::makeVolume(spec, [](int x, int, int) { return x; });
}

// Keeps order and duplicates, so comparing two results also compares the order of the entries.
std::vector<std::string> types(const std::vector<rzProtocolEntry>& list) {
  std::vector<std::string> t;
  for (const auto& e : list) t.push_back(e.type);
  return t;
}

bool has(const std::vector<std::string>& v, const char* s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Names match exactly, and 0 means unknown: "MPR", "mpr " and "vr3" show that case, trailing
// spaces and longer names are not forgiven.
TEST(AppManager, ProtocolIdsByName) {
  static const struct {
    const char* name;
    int id;
  } cases[] = {{"2dview", 1},       {"browser2d", 2},
               {"mpr3d", 3},        {"mpr", 4},
               {"mpr2", 5},         {"2dslice", 6},
               {"compare2d", 7},    {"compare4d", 8},
               {"vr", 9},           {"petctfusionsimple", 10},
               {"petctfusion", 11}, {"ctvr", 12},
               {"petmip", 13},      {"", 0},
               {"MPR", 0},          {"mpr ", 0},
               {"vr3", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(appManager::protocolFromName(c.name), c.id) << '"' << c.name << '"';
}

TEST_F(ResourceTest, ProtocolListsFollowTheSelection) {
  std::vector<rzProtocolEntry> list;
  // One CT volume of 200 images.
  ASSERT_TRUE(appManager::listProtocols(&list, 1, 200, true, true, false, false));
  auto t = types(list);
  for (const char* p : {"2dview", "mpr", "mpr3d", "vr", "ctvr"}) EXPECT_TRUE(has(t, p)) << p;
  for (const char* p : {"compare2d", "petctfusion", "petmip"}) EXPECT_FALSE(has(t, p)) << p;
  EXPECT_EQ(list[0].file, "app/protocal/2dview.png");
  EXPECT_EQ(list[0].title, "2D View");
  // Three images: no volume protocols.
  ASSERT_TRUE(appManager::listProtocols(&list, 1, 3, false, true, false, false));
  t = types(list);
  EXPECT_TRUE(has(t, "2dview"));
  // The same vector held "mpr" after the first call, so this also shows that a call replaces the
  // contents and does not append.
  EXPECT_FALSE(has(t, "mpr"));
  EXPECT_FALSE(has(t, "vr"));
  // A CT and a PT volume.
  ASSERT_TRUE(appManager::listProtocols(&list, 2, 400, true, true, false, true));
  t = types(list);
  for (const char* p : {"compare2d", "petctfusion", "petctfusionsimple"}) EXPECT_TRUE(has(t, p)) << p;
  // The viewer shows only one series in these.
  for (const char* p : {"mpr", "2dview", "petmip"}) EXPECT_FALSE(has(t, p)) << p;
  // Three series: side by side.
  std::vector<rzProtocolEntry> three;
  // A separate vector keeps list and t at the two-series result, which the Chinese list is
  // compared with below.
  ASSERT_TRUE(appManager::listProtocols(&three, 3, 600, true, true, false, false));
  EXPECT_EQ(std::vector<std::string>{"compare2d"}, types(three));
  // The Chinese configuration lists the same protocols under other titles.
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(appManager::protocolFile(), "app/protocal/protocal.xml");
  std::vector<rzProtocolEntry> zh;
  ASSERT_TRUE(appManager::listProtocols(&zh, 2, 400, true, true, false, true));
  EXPECT_EQ(types(zh), t);
  EXPECT_NE(zh[0].title, list[0].title);
  // Without the configuration nothing is listed.
  ge::FileUtils::getInstance()->setSearchPaths({"/nonexistent"});
  // Lookups made earlier may be cached, so replacing the search paths alone might still find the
  // configuration.
  ge::FileUtils::getInstance()->purgeCachedEntries();
  EXPECT_FALSE(appManager::listProtocols(&zh, 1, 200, true, true, false, false));
  // zh was filled by the call before, so a failed call must empty it.
  EXPECT_TRUE(zh.empty());
}


TEST_F(ResourceTest, PhasesOfTheOnlySeries) {
  appManager* window = appManager::create();
  rzImageData* a = volume(kModalityCT);
  rzImageData* b = volume(kModalityCT);
  rzImageData* merged = rzImageData::mergeSeries({a, b});
  ASSERT_NE(merged, nullptr);
  window->setSingleSeries(merged, ge::Rect(0, 0, 100, 100), 1);
  EXPECT_EQ(window->getPhaseCount(), 2);
  EXPECT_EQ(window->getCurrentPhase(), 0);
  EXPECT_TRUE(window->hasNextPhase());
  window->setPhase(1);
  EXPECT_EQ(window->getCurrentPhase(), 1);
  EXPECT_FALSE(window->hasNextPhase());
  // Phase 5 is out of range. The current phase 1 is also the last one, so the result fits both
  // ignoring the call and clamping it.
  window->setPhase(5);
  EXPECT_EQ(window->getCurrentPhase(), 1);
  // With a list of separate series there are no phases, and both getters give -1.
  window->setSeriesList({a, b}, ge::Rect(0, 0, 100, 100));
  EXPECT_EQ(window->getPhaseCount(), -1);
  EXPECT_EQ(window->getCurrentPhase(), -1);
  a->release();
  b->release();
}

// ----------------------------------------------------------------------------------------

TEST_F(ResourceTest, PresetFileFillsTheRecords) {
  ASSERT_TRUE(rzPresetReader::loadPresets());
  const auto& list = rzPresetReader::getPresets();
  ASSERT_GE(list.size(), 5u);
  // Points into the static preset list, so it must not be used after the next loadPresets(), which
  // replaces that list.
  const rzVRPreset* vessels = nullptr;
  for (const rzVRPreset& p : list)
    if (std::string(p.name) == "CT Vessels") vessels = &p;
  ASSERT_NE(vessels, nullptr);
  EXPECT_EQ(vessels->type, 1);
  EXPECT_EQ(vessels->num, 3);
  EXPECT_EQ(vessels->num2, 2);
  EXPECT_FLOAT_EQ(vessels->pixel[1].red, 0.8f);
  EXPECT_FLOAT_EQ(vessels->pixel[1].position, 200.0f);
  EXPECT_FLOAT_EQ(vessels->pixel2[1].opacity, 1.0f);
  EXPECT_TRUE(vessels->shading);
  EXPECT_FLOAT_EQ(vessels->specularPower, 15.0f);
  EXPECT_EQ(vessels->thumbnailScope, 0);
  // A failed load also drops the presets loaded before.
  EXPECT_FALSE(rzPresetReader::loadPresets("no-such-preset.dat"));
  EXPECT_TRUE(rzPresetReader::getPresets().empty());

  // Counts are clamped to the points given; a preset without a name is dropped.
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("p.dat"),
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>presets</key><array>"
      "<dict><key>name</key><string>A</string><key>num</key><integer>9</integer><key>pixel</key>"
      "<array><array><real>1</real><real>0</real><real>0</real><real>0.5</real><real>10</real></"
      "array></array>"
      "<key>bkcolor</key><array><integer>300</integer><integer>2</integer><integer>3</integer></"
      "array></dict>"
      "<dict><key>num</key><integer>1</integer></dict></array></dict></plist>"));
  ASSERT_TRUE(rzPresetReader::loadPresets(dir.file("p.dat")));
  ASSERT_EQ(rzPresetReader::getPresets().size(), 1u);
  // num says 9 but pixel has a single point, so the count becomes 1.
  EXPECT_EQ(rzPresetReader::getPresets()[0].num, 1);
  // 300 is limited to 255; plain narrowing to a byte would give 44.
  EXPECT_EQ(rzPresetReader::getPresets()[0].bkcolor[0], 255);
  EXPECT_EQ(rzPresetReader::getPresets()[0].num2, 0);
}

TEST_F(ResourceTest, PresetMenuGetsThePresetsOfTheModality) {
  ASSERT_TRUE(rzPresetReader::loadPresets());
  zxtest::TempDir dir;
  rzImageData* ct = volume(kModalityCT);
  // The folder of the slice names decides where "thrumb" is looked for. The image files themselves
  // are never created.
  for (int k = 0; k < ct->getSliceCount(); ++k)
    ct->getSliceInfo(k)->name = dir.file("img" + std::to_string(k));
  // Thumbnails exist for two presets; the others go to the renderer.
  std::filesystem::create_directories(dir.file("thrumb"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("thrumb/CT Bone.png"), "png"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("thrumb/MIP.png"), "png"));
  // Records the requests and writes no image, so the presets passed to it stay without a thumbnail
  // and are not announced.
  struct recordingRenderer : rzPresetThumbnailRenderer {
    rzImageData* shown = nullptr;
    std::string folder;
    std::vector<std::string> rendered;
    void render(rzImageData* data, const rzVRPreset& p) override {
      EXPECT_EQ(data, shown);
      rendered.push_back(p.name);
      // The target path is already filled in when the renderer is called.
      EXPECT_EQ(std::string(p.thumbnail), folder + p.name + ".png");
    }
  } renderer;
  renderer.shown = ct;
  renderer.folder = dir.file("thrumb/");
  std::vector<std::string>& rendered = renderer.rendered;
  rzPresetReader::setThumbnailRenderer(&renderer);
  rztest::Probe* menu = new rztest::Probe();
  std::vector<std::pair<std::string, rzVRPreset>> got;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      observer_, menu,
      [&](ge::Ref* sender, int, KyUI::KyNotificationData* d) {
        EXPECT_EQ(sender, nullptr);
        // The preset is copied, so the checks below do not rely on the notification's data
        // outliving the callback.
        got.emplace_back(d->getString(), *static_cast<rzVRPreset*>(d->getData()));
      },
      9148, nullptr);
  rzPresetReader reader;
  // Counts the presets whose thumbnail already exists, here CT Bone and MIP.
  EXPECT_EQ(reader.read(ct, menu), 2);
  drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, dir.file("thrumb/CT Bone.png"));
  EXPECT_STREQ(got[0].second.name, "CT Bone");
  EXPECT_STREQ(got[0].second.thumbnail, got[0].first.c_str());
  EXPECT_EQ(got[0].second.spriteFrame, 0);
  // The preset carries the ID of the object it was read for; straight after loading this field is
  // 0.
  EXPECT_EQ(got[0].second.thumbnailScope, menu->getObjectID());
  EXPECT_STREQ(got[1].second.name, "MIP");  // kind 0 suits every modality
  for (const char* name : {"CT Soft Tissue", "CT Lung", "CT Vessels"})
    EXPECT_TRUE(has(rendered, name)) << name;
  EXPECT_FALSE(has(rendered, "MR Default"));
  EXPECT_FALSE(has(rendered, "PET Inverse"));

  // The thumbnail folder is made when missing; nothing is offered when it cannot be.
  rzImageData* pt = volume(kModalityPT);
  for (int k = 0; k < pt->getSliceCount(); ++k) pt->getSliceInfo(k)->name = dir.file("pet/img");
  std::filesystem::create_directories(dir.file("pet"));
  rendered.clear();
  renderer.shown = pt;
  renderer.folder = dir.file("pet/thrumb/");
  // The folder is new and empty, so no preset can be offered yet, though the renderer is still
  // asked for them.
  EXPECT_EQ(reader.read(pt, menu), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("pet/thrumb")));
  EXPECT_TRUE(has(rendered, "PET Inverse"));
  // Here two parent levels are missing as well, so the thumbnail folder cannot be made and the
  // renderer is not called.
  for (int k = 0; k < pt->getSliceCount(); ++k)
    pt->getSliceInfo(k)->name = dir.file("missing/deeper/img");
  rendered.clear();
  EXPECT_EQ(reader.read(pt, menu), 0);
  EXPECT_TRUE(rendered.empty());
  // The callback captures got by reference, so it is removed before the locals go out of scope.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(observer_);
  menu->release();
  ct->release();
  pt->release();
}

}  // namespace
