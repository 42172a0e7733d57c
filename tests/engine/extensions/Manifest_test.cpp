/*
 * Checks how a manifest is read from a file or from text, compared with another, and written back
 * with its download states. Each test writes JSON into a temporary folder and has a Manifest parse
 * it, so that folder becomes the manifest's root and shows up in the expected paths. The fixture
 * releases the manifests it made and restores the engine's search paths, which are shared by the
 * whole process.
 */
#include "engine/extensions/Manifest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "engine/base/JsonParse.h"
#include "tests/support/DeepJson.h"
#include "tests/support/TempDir.h"

namespace {

using ge::extension::Manifest;
using State = Manifest::DownloadState;

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override { savedPaths_ = ge::FileUtils::getInstance()->getSearchPaths(); }
  void TearDown() override {
    ge::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    for (Manifest* m : made_) m->release();
  }
  // A manifest parsed from text written to dir/name.
  Manifest* load(const std::string& json, const std::string& name = "project.manifest") {
    // The same name overwrites the earlier file, so tests that keep two manifests side by side
    // give them different names. A failed write is reported, but the manifest is still made.
    EXPECT_TRUE(zxtest::writeFile(dir_.file(name), json));
    made_.push_back(new Manifest(dir_.file(name)));
    return made_.back();
  }
  Manifest* empty() {
    // Has read nothing yet: the test calls one of the parse methods itself, or uses it as a
    // manifest without assets.
    made_.push_back(new Manifest());
    return made_.back();
  }

  zxtest::TempDir dir_;
  std::vector<Manifest*> made_;
  std::vector<std::string> savedPaths_;
};

TEST_F(ManifestTest, ReadsKeysWithTheirDefaults) {
  // The text mixes good values, wrong types and repeated keys. A wrong type counts as a missing
  // key, so the numeric md5 of "odd" reads as empty and its downloadState of 2.5 as UNSTARTED.
  Manifest* m = load(R"({
    "version": "1.2", "engineVersion": 3, "packageUrl": "http://h/p",
    "remoteManifestUrl": "http://h/project.manifest", "remoteVersionUrl": "http://h/v",
    "groupVersions": {"g1": "1", "g2": 5, "g1": "again"},
    "assets": {
      "full": {"md5": "abc", "path": "x/full.png", "compressed": true, "downloadState": 1},
      "bare": {},
      "odd": {"md5": 7, "compressed": 1, "downloadState": 2.5},
      "notObject": 12,
      "full": {"md5": "second"}
    },
    "searchPaths": ["a", 3, "b/"],
    "extra": {"kept": true}
  })");
  ASSERT_TRUE(m->isLoaded());
  EXPECT_TRUE(m->isVersionLoaded());
  EXPECT_EQ("1.2", m->getVersion());
  // A slash is added to the package URL, so asset paths can be appended directly.
  EXPECT_EQ("http://h/p/", m->getPackageUrl());
  EXPECT_EQ("http://h/project.manifest", m->getManifestFileUrl());
  EXPECT_EQ("http://h/v", m->getVersionFileUrl());
  EXPECT_EQ(dir_.path() + "/", m->getManifestRoot());
  // A repeated group is listed twice but keeps its first value, "1". The group with the number 5
  // reads as "0".
  EXPECT_EQ((std::vector<std::string>{"g1", "g2", "g1"}), m->getGroups());
  EXPECT_EQ("1", m->getGroupVersion("g1"));
  EXPECT_EQ("0", m->getGroupVersion("g2"));
  EXPECT_THROW(m->getGroupVersion("g3"), std::out_of_range);

  const auto& assets = m->getAssets();
  // Five members but four assets: the second "full" is dropped and the first one's values stay, as
  // the table shows. An asset without a path uses its key.
  ASSERT_EQ(4u, assets.size());
  const struct {
    const char* key;
    const char* md5;
    const char* path;
    bool compressed;
    State state;
  } cases[] = {{"full", "abc", "x/full.png", true, State::DOWNLOADING},
               {"bare", "", "bare", false, State::UNSTARTED},
               {"odd", "", "odd", false, State::UNSTARTED},
               {"notObject", "", "notObject", false, State::UNSTARTED}};
  for (const auto& c : cases) {
    const Manifest::Asset& a = assets.at(c.key);
    EXPECT_EQ(c.md5, a.md5) << c.key;
    EXPECT_EQ(c.path, a.path) << c.key;
    EXPECT_EQ(c.compressed, a.compressed) << c.key;
    EXPECT_EQ(c.state, a.downloadState) << c.key;
  }

  // Search paths: the string entries, in front of the engine's, root last.
  ge::FileUtils::getInstance()->setSearchPaths({"/earlier/"});
  m->prependSearchPaths();
  const std::string root = dir_.path() + "/";
  std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  // Only the first four entries are compared, so anything the engine adds after them does not
  // matter.
  paths.resize(4);
  EXPECT_EQ((std::vector<std::string>{root + "a/", root + "b/", root, "/earlier/"}), paths);
  // The manifest lists the root first. Putting root, b/ and a/ in front one after another gives
  // the order a/, b/, root seen above.
  EXPECT_EQ((std::vector<std::string>{root, root + "b/", root + "a/"}), m->getSearchPaths());
}

TEST_F(ManifestTest, WhatDoesNotLoad) {
  // Nothing at all, broken JSON, and two texts that are valid JSON but not an object.
  const struct { const char* text; } cases[] = {{""}, {"{ not json"}, {"[1, 2]"}, {"42"}};
  for (const auto& c : cases) {
    Manifest* m = load(c.text);
    EXPECT_FALSE(m->isLoaded()) << c.text;
    EXPECT_FALSE(m->isVersionLoaded()) << c.text;
  }
  Manifest* missing = empty();
  missing->parse(dir_.file("none.manifest"));
  EXPECT_FALSE(missing->isLoaded());

  // A failed second load empties the keys but keeps the root and the package URL.
  Manifest* m = load(R"({"version": "1", "packageUrl": "http://p", "assets": {"a": {}}})");
  ASSERT_TRUE(m->isLoaded());
  m->parse("/nowhere/else/project.manifest");
  EXPECT_FALSE(m->isLoaded());
  EXPECT_EQ("", m->getVersion());
  EXPECT_TRUE(m->getAssets().empty());
  EXPECT_EQ(dir_.path() + "/", m->getManifestRoot());
  EXPECT_EQ("http://p/", m->getPackageUrl());
}

// Manifests are downloaded: one nested past the bound does not load, and nothing overflows.
TEST_F(ManifestTest, TextsNestedTooDeepDoNotLoad) {
  auto manifest = [](const std::string& extra) {
    return R"({"version": "1", "assets": {"a": {}}, "extra": )" + extra + "}";
  };
  const unsigned limit = ge::kJsonDepthLimit;
  // The outer object is one level itself, so limit - 1 levels inside it reach the limit exactly
  // and still load. One level more, as in the third check, does not.
  ASSERT_TRUE(load(manifest(zxtest::nestedArrays(limit - 1)))->isLoaded());
  ASSERT_TRUE(load(manifest(zxtest::nestedObjects(limit - 1)))->isLoaded());
  EXPECT_FALSE(load(manifest(zxtest::nestedObjects(limit)))->isLoaded());
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) {
    Manifest* m = load(manifest(deep.text));
    EXPECT_FALSE(m->isLoaded()) << deep.name;
    EXPECT_TRUE(m->getAssets().empty()) << deep.name;
    // Given as text, as the assets manager hands over a downloaded one.
    Manifest* fromText = empty();
    fromText->parseContent(manifest(deep.text), dir_.file("project.manifest"));
    EXPECT_FALSE(fromText->isLoaded()) << deep.name;
  }
}

TEST_F(ManifestTest, VersionFileReadsOnlyTheVersionKeys) {
  ASSERT_TRUE(zxtest::writeFile(dir_.file("version.manifest"),
                                R"({"version": "3", "groupVersions": {"a": "1"},
                                    "packageUrl": "http://p", "assets": {"x": {}}})"));
  Manifest* m = empty();
  // This sets only the version flag. The package URL, the assets and the root stay empty even
  // though the file has the first two.
  m->parseVersion(dir_.file("version.manifest"));
  EXPECT_TRUE(m->isVersionLoaded());
  EXPECT_FALSE(m->isLoaded());
  EXPECT_EQ("3", m->getVersion());
  EXPECT_EQ("", m->getPackageUrl());
  EXPECT_TRUE(m->getAssets().empty());
  EXPECT_EQ("", m->getManifestRoot());
}

TEST_F(ManifestTest, VersionsCompareTextsAndGroupsInOrder) {
  // Versions are equal only as exact text, so "1" and "1.0" differ. Groups must match in names,
  // values and order, while other keys such as remoteVersionUrl have no say. Each pair is compared
  // both ways.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"version": "1"})", R"({"version": "1", "remoteVersionUrl": "x"})", true},
      {R"({})", R"({})", true},
      {R"({"version": "1"})", R"({"version": "1.0"})", false},
      {R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}})",
       R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}})", true},
      {R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}})",
       R"({"version": "1", "groupVersions": {"b": "2", "a": "1"}})", false},
      {R"({"version": "1", "groupVersions": {"a": "1"}})",
       R"({"version": "1", "groupVersions": {"a": "2"}})", false},
      {R"({"version": "1", "groupVersions": {"a": "1"}})", R"({"version": "1"})", false},
  };
  for (const auto& c : cases) {
    Manifest* a = load(c.a, "a.manifest");
    Manifest* b = load(c.b, "b.manifest");
    EXPECT_EQ(c.equal, a->versionEquals(b)) << c.a << " vs " << c.b;
    EXPECT_EQ(c.equal, b->versionEquals(a)) << c.b << " vs " << c.a;
  }
}

TEST_F(ManifestTest, DiffFromInstalledToNew) {
  Manifest* installed = load(R"({"assets": {
      "same": {"md5": "1", "path": "p1"}, "changed": {"md5": "2"}, "gone": {"md5": "3"},
      "moved": {"md5": "4", "path": "old/place"}, "nomd5": {}}})",
                             "a.manifest");
  Manifest* next = load(R"({"assets": {
      "same": {"md5": "1", "path": "p1"}, "changed": {"md5": "22", "path": "c"},
      "moved": {"md5": "4", "path": "new/place"}, "nomd5": {}, "added": {"md5": "5"}}})",
                        "b.manifest");
  // "moved" keeps its md5 and only changes its path, so it is not in the diff, and neither is
  // "nomd5", whose md5 is empty on both sides. That leaves changed, gone and added.
  const auto diff = installed->generateDiff(next);
  ASSERT_EQ(3u, diff.size());
  EXPECT_EQ(Manifest::DiffType::MODIFIED, diff.at("changed").type);
  EXPECT_EQ("c", diff.at("changed").asset.path);  // the new side's description
  EXPECT_EQ(Manifest::DiffType::DELETED, diff.at("gone").type);
  // A deleted asset is described by the installed side, as the new one has no entry for it.
  EXPECT_EQ("3", diff.at("gone").asset.md5);
  EXPECT_EQ(Manifest::DiffType::ADDED, diff.at("added").type);

  EXPECT_TRUE(installed->generateDiff(installed).empty());
  // Against a manifest with no assets, all five installed ones count as deleted.
  const auto all = installed->generateDiff(empty());
  EXPECT_EQ(5u, all.size());
  for (const auto& d : all) EXPECT_EQ(Manifest::DiffType::DELETED, d.second.type) << d.first;
}

TEST_F(ManifestTest, DownloadStatesAreWrittenBackWithEverythingElse) {
  Manifest* m = load(R"({"version": "1", "packageUrl": "http://p/",
    "assets": {"a": {"md5": "x", "downloadState": 0}, "b": {"path": "d/b"}, "c": {}},
    "custom": [1, {}, []]})");
  m->setAssetDownloadState("a", State::DOWNLOADED);
  m->setAssetDownloadState("b", State::DOWNLOADING);
  // A key the manifest does not have is ignored and adds no asset, hence the count of 3 below.
  m->setAssetDownloadState("unknown", State::DOWNLOADED);
  EXPECT_EQ(State::DOWNLOADED, m->getAssets().at("a").downloadState);
  EXPECT_EQ(3u, m->getAssets().size());

  const std::string saved = dir_.file("saved.manifest");
  m->saveToFile(saved);
  std::string text;
  ASSERT_TRUE(zxtest::readFile(saved, &text));
  // Keys keep their order, and unknown ones such as "custom" are written back too. DOWNLOADED is
  // saved as 2 and DOWNLOADING as 1: "a" has its old 0 replaced, "b" gains the key, and "c", whose
  // state was not set, gets none.
  EXPECT_EQ(R"({
    "version": "1",
    "packageUrl": "http://p/",
    "assets": {
        "a": {
            "md5": "x",
            "downloadState": 2
        },
        "b": {
            "path": "d/b",
            "downloadState": 1
        },
        "c": {}
    },
    "custom": [
        1,
        {},
        []
    ]
}
)",
            text);

  // Read back, the states are those of the record; the units resume what is left.
  Manifest* back = load(text, "back.manifest");
  ge::network::DownloadUnits units;
  // An entry put in beforehand, to check that collecting leaves it alone.
  units["c"].srcUrl = "kept";
  back->collectResumeUnits(&units);
  // "a" is already DOWNLOADED and gets no unit. "b" gets one: its path d/b is appended to the
  // package URL for the source and to the manifest's root for the target, with the asset's key as
  // the id.
  ASSERT_EQ(2u, units.size());
  EXPECT_EQ("http://p/d/b", units.at("b").srcUrl);
  EXPECT_EQ(dir_.path() + "/d/b", units.at("b").storagePath);
  EXPECT_EQ("b", units.at("b").customId);
  EXPECT_TRUE(units.at("b").resumeDownload);
  EXPECT_EQ("kept", units.at("c").srcUrl);
}

}  // namespace
