/*
 * Drives the assets manager through update checks, downloads and installs, then checks the events
 * it sent, the files left in storage and the requests an nginx peer logged. An update test
 * typically serves one version, ships that manifest as the application's, serves a newer version
 * over it, makes a manager and pumps the director's scheduler until a wanted event has been
 * recorded. One listener per manager fills a record keyed by manager, and the waits and lookups
 * read that record. The fixture also owns the temporary folders and restores the engine's search
 * paths after each test.
 */
#include "engine/extensions/AssetsManagerEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/Base64.h"
#include "engine/platform/Director.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/base/StringUtils.h"
#include "engine/extensions/EventAssetsManagerEx.h"
#include "engine/extensions/EventListenerAssetsManagerEx.h"
#include "engine/extensions/Manifest.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Processes.h"
#include "tests/support/SchedulerPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::extension::AssetsManagerEx;
using ge::extension::EventAssetsManagerEx;
using ge::extension::EventListenerAssetsManagerEx;
using Code = EventAssetsManagerEx::EventCode;
using State = AssetsManagerEx::State;

// A copy of one event's fields, so that a test can look at them after the callback has returned.
struct Seen {
  Code code;
  std::string assetId;
  std::string message;
  float percent;
  float percentByFile;
  int curleCode;
};

// Digests and hashes from the system's tools, independent of the program's own.
std::string toolDigest(const char* tool, const std::string& path) {
  zxtest::RunResult r = zxtest::run({tool, path});
  // The tools print the digest, blanks and then the file's name, so the digest is the text before
  // the first space. A failed run gives an empty string.
  const size_t space = r.output.find(' ');
  return r.exitCode == 0 && space != std::string::npos ? r.output.substr(0, space) : "";
}

std::string fileText(const std::string& path) {
  std::string text;
  // The marker keeps a file that cannot be read apart from an empty one, which gives "".
  return zxtest::readFile(path, &text) ? text : std::string("<missing>");
}

// A zip written by Python's zipfile with exactly the given entry names (no folder entries
// unless named), each holding its name as text.
bool writeZip(const std::string& path, const std::vector<std::string>& names) {
  // After "-c" Python sees the zip's path as sys.argv[1] and the entry names from sys.argv[2] on.
  // A name ending in a slash becomes a folder entry with no content; "res/a.txt" holds the text
  // "in res/a.txt", which the tests look for after unpacking.
  std::vector<std::string> argv{
      "/usr/bin/python3", "-c",
      "import os, sys, zipfile\n"
      "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for n in sys.argv[2:]: z.writestr(n, '' if n.endswith('/') else 'in ' + n)\n",
      path};
  argv.insert(argv.end(), names.begin(), names.end());
  return zxtest::run(argv).exitCode == 0;
}

// One asset as a test describes it to serveVersion(). The constructor's defaults let a plain file
// be written as just {"keep.txt", "kept"}.
struct AssetSpec {
  AssetSpec(std::string k, std::string c, bool z = false, std::string m = std::string())
      : key(std::move(k)), content(std::move(c)), compressed(z), md5Of(std::move(m)) {}
  std::string key;
  std::string content;  // served content (packages are written by the test)
  bool compressed;
  std::string md5Of;  // file whose md5 goes into the manifest (default: the served file)
};

// Shared by all the suites below. The test holds one reference to each manager it makes, and
// either dropManager() or TearDown() gives it back.
class AssetsManagerExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    director_ = ge::Director::getInstance();
    director_->startAnimation();
    dispatcher_ = ge::connectEventDispatcher();
    dispatcher_->setEnabled(true);  // the director does this once it has a view
    // The search paths belong to the FileUtils singleton and an installed manifest adds to them,
    // so they are put back in TearDown().
    savedPaths_ = ge::FileUtils::getInstance()->getSearchPaths();
    storage_ = home_.path() + "/storage/";
  }

  void TearDown() override {
    // The listeners go first, while the dispatcher is still connected: their callbacks hold this
    // fixture and write into seen_. Only then are the managers released and the dispatcher
    // disconnected.
    for (auto& entry : listeners_) dispatcher_->removeEventListener(entry.second);
    for (AssetsManagerEx* m : managers_) m->release();
    ge::disconnectEventDispatcher();
    ge::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    director_->end();
    director_->mainLoop();
  }

  // A retained manager whose events go to seen_[manager].
  AssetsManagerEx* makeManager(const std::string& manifest, bool encoded = false) {
    AssetsManagerEx* m = AssetsManagerEx::create(manifest, storage_, encoded);
    // This reference keeps the manager alive through the pool clear below.
    m->retain();
    managers_.push_back(m);
    auto* listener = EventListenerAssetsManagerEx::create(m, [this, m](EventAssetsManagerEx* e) {
      // The callback captures the manager it was made for, so each event lands in that manager's
      // own record, in order of arrival.
      seen_[m].push_back({e->getEventCode(), e->getAssetId(), e->getMessage(), e->getPercent(),
                          e->getPercentByFile(), e->getCurleCode()});
    });
    dispatcher_->addEventListenerWithFixedPriority(listener, 1);
    listeners_[m] = listener;
    // Emptying the pool now leaves no pending autorelease behind, so a later release() in
    // dropManager() is not delayed by one.
    ge::PoolManager::getInstance()->getMainPool()->clear();
    return m;
  }
  void dropManager(AssetsManagerEx* m) {
    // The listener and the manager leave both containers before the release, so TearDown() does
    // not touch them a second time.
    dispatcher_->removeEventListener(listeners_[m]);
    listeners_.erase(m);
    managers_.erase(std::find(managers_.begin(), managers_.end(), m));
    m->release();
  }

  bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    // The wait runs the director's scheduler, with 30 seconds as the default limit.
    return zxtest::pumpSchedulerUntil(director_->getScheduler(), done, seconds);
  }
  bool pumpUntilCode(AssetsManagerEx* m, std::set<Code> codes) {
    // The whole record is searched from its start, so an event that came before the call ends the
    // wait at once. To wait a second time for the same codes on one manager, clear its record
    // first.
    return pumpUntil([&] {
      for (const Seen& s : seen_[m])
        if (codes.count(s.code)) return true;
      return false;
    });
  }
  // The codes other than progress, in order.
  std::vector<Code> steps(AssetsManagerEx* m) {
    std::vector<Code> out;
    for (const Seen& s : seen_[m])
      if (s.code != Code::UPDATE_PROGRESSION) out.push_back(s.code);
    return out;
  }
  // Gives the first match, or null. The pointer goes into the manager's vector, so it must not be
  // used after more events arrive or the record is cleared.
  const Seen* find(AssetsManagerEx* m, Code code, const std::string& assetId) {
    for (const Seen& s : seen_[m])
      if (s.code == code && s.assetId == assetId) return &s;
    return nullptr;
  }

  // Compares the full text, so a changed count or wording in the message is a miss.
  bool sawMessage(AssetsManagerEx* m, const std::string& message) {
    for (const Seen& s : seen_[m])
      if (s.message == message) return true;
    return false;
  }

  // Starts the server on first use and again after a stop(). The rate is read only at a start, so
  // bytesPerSecond_ has to be set before the first call that needs a URL, or while the server is
  // stopped. A failed start is recorded as a test failure but does not end the test.
  zxtest::NginxPeer& nginx() {
    if (!nginx_.running() && !nginx_.start(server_.path(), work_.path(), bytesPerSecond_))
      ADD_FAILURE() << "no nginx";
    return nginx_;
  }

  // Serves the assets and a manifest of the given version under the server's root, with
  // version.manifest beside it; returns the manifest's JSON.
  std::string serveVersion(const std::string& version, const std::vector<AssetSpec>& assets,
                           bool encoded = false) {
    std::string list;
    for (const AssetSpec& a : assets) {
      // A compressed asset is not written here: its zip must already lie at this path, because the
      // digest below is taken from it.
      const std::string served = server_.file("pkg/" + a.key);
      if (!a.compressed) {
        EXPECT_TRUE(zxtest::writeFile(served, a.content));
      }
      // Naming another file in md5Of puts that file's digest into the manifest, which makes the
      // served content fail verification.
      const std::string md5 = toolDigest("md5sum", a.md5Of.empty() ? served : a.md5Of);
      if (!list.empty()) list += ",";
      list += "\"" + a.key + "\": {\"md5\": \"" + md5 + "\"" +
              (a.compressed ? ", \"compressed\": true" : "") + "}";
    }
    // packagePath_ is read at each call, so a test that wants the slow path sets it before
    // serving. The "res" search path is expected in front of the storage folder once the manifest
    // is installed.
    const std::string json = header(version) + ", \"packageUrl\": \"" + nginx().url(packagePath_) +
                             "\", \"searchPaths\": [\"res\"], \"assets\": {" + list + "}}";
    const std::string versionJson = header(version) + "}";
    // Each call overwrites both manifests, so a manager sees the version served last. The returned
    // JSON is always plain; a test that ships it encoded calls encode() itself.
    EXPECT_TRUE(zxtest::writeFile(server_.file("project.manifest"), encode(json, encoded)));
    EXPECT_TRUE(zxtest::writeFile(server_.file("version.manifest"), encode(versionJson, encoded)));
    return json;
  }
  std::string header(const std::string& version) {
    // The object is left open: callers append either "}" or a comma and more keys. Asking for the
    // URLs also starts the server.
    return "{\"version\": \"" + version + "\", \"remoteManifestUrl\": \"" +
           nginx().url("/project.manifest") + "\", \"remoteVersionUrl\": \"" +
           nginx().url("/version.manifest") + "\"";
  }
  static std::string encode(const std::string& json, bool encoded) {
    return encoded ? ge::textEncodeToString(json) : json;
  }
  // The application's manifest, shipped in its own folder.
  std::string ship(const std::string& text) {
    // There is one such path per test, so shipping again replaces the earlier manifest, as a newer
    // release of the application would.
    const std::string path = home_.file("app/project.manifest");
    EXPECT_TRUE(zxtest::writeFile(path, text));
    return path;
  }
  int gets(const std::string& path) {
    int n = 0;
    // rfind() with position 0 is a test for a prefix, adding 0 or 1 to the count. The space after
    // the path keeps "/pkg/a.txt" from also counting a longer name that begins the same way.
    for (const std::string& line : nginx_.requests()) n += line.rfind("GET " + path + " ", 0) == 0;
    return n;
  }

  ge::Director* director_ = nullptr;
  ge::EventDispatcher* dispatcher_ = nullptr;
  std::vector<std::string> savedPaths_;
  // Storage is a subfolder of this one, so whatever climbs one level out of storage lands here,
  // where a test can look for it.
  zxtest::TempDir home_;    // the application's folder and the storage folder
  zxtest::TempDir server_;  // served files
  zxtest::TempDir work_;
  zxtest::NginxPeer nginx_;
  int bytesPerSecond_ = 0;            // nginx's rate under "/slow/"
  std::string packagePath_ = "/pkg";  // where the manifests say the assets are
  // Ends with a slash, so file names are appended to it directly.
  std::string storage_;
  // Each entry stands for one reference that the fixture has to release.
  std::vector<AssetsManagerEx*> managers_;
  std::map<AssetsManagerEx*, EventListenerAssetsManagerEx*> listeners_;
  std::map<AssetsManagerEx*, std::vector<Seen>> seen_;
};

// Runs the cycle twice, with the manifests as plain JSON and as encoded text.
class AssetsManagerExPeer : public AssetsManagerExTest,
                            public ::testing::WithParamInterface<bool> {};  // encoded

// Check, download, verify, unpack and install: the installed files are the server's.
TEST_P(AssetsManagerExPeer, FullUpdateCycle) {
  const bool encoded = GetParam();
  // The zip has to exist before version 1.1 is served, since serveVersion() takes its digest from
  // the file.
  ASSERT_TRUE(
      writeZip(server_.file("pkg/pack.zip"), {"res/", "res/a.txt", "res/deep/", "res/deep/b.txt"}));
  // One file for each case: keep.txt stays the same, old.txt changes and gone.txt is missing from
  // 1.1.
  const std::vector<AssetSpec> v1 = {
      {"keep.txt", "kept"}, {"old.txt", "old"}, {"gone.txt", "gone"}};
  const std::string shipped = ship(encode(serveVersion("1.0", v1), encoded));
  // Stands for a file of an earlier install; since 1.1 no longer lists it, the update must delete
  // it.
  ASSERT_TRUE(zxtest::writeFile(storage_ + "gone.txt", "installed earlier"));
  const std::vector<AssetSpec> v2 = {{"keep.txt", "kept"},
                                     {"old.txt", "new content"},
                                     {"new/sub.txt", "added"},
                                     {"pack.zip", "", true}};
  serveVersion("1.1", v2, encoded);

  AssetsManagerEx* m = makeManager(shipped, encoded);
  EXPECT_EQ(State::UNCHECKED, m->getState());
  m->update();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  // A full update reports the new version twice, then one ASSET_UPDATED for each of the three
  // fetched assets: old.txt, new/sub.txt and pack.zip. The lookup by key further down does not
  // depend on the order in which they finish.
  EXPECT_EQ(
      (std::vector<Code>{Code::NEW_VERSION_FOUND, Code::NEW_VERSION_FOUND, Code::ASSET_UPDATED,
                         Code::ASSET_UPDATED, Code::ASSET_UPDATED, Code::UPDATE_FINISHED}),
      steps(m));
  EXPECT_NE(nullptr, find(m, Code::UPDATE_PROGRESSION, "@version"));
  EXPECT_NE(nullptr, find(m, Code::UPDATE_PROGRESSION, "@manifest"));
  const Seen* start = find(m, Code::UPDATE_PROGRESSION, "@updateFileList");
  ASSERT_NE(nullptr, start);
  // Three, not four: keep.txt has the same digest in both versions. The deletion of gone.txt does
  // not count either.
  EXPECT_EQ("Start to update 3 files from remote package.", start->message);
  EXPECT_FLOAT_EQ(100.f, seen_[m].back().percentByFile);
  for (const char* key : {"old.txt", "new/sub.txt", "pack.zip"})
    EXPECT_NE(nullptr, find(m, Code::ASSET_UPDATED, key)) << key;

  EXPECT_EQ(State::UP_TO_DATE, m->getState());
  EXPECT_EQ("1.1", m->getLocalManifest()->getVersion());
  for (const char* name : {"old.txt", "new/sub.txt"})
    EXPECT_EQ(toolDigest("sha256sum", server_.file(std::string("pkg/") + name)),
              toolDigest("sha256sum", storage_ + name))
        << name;
  EXPECT_EQ("in res/a.txt", fileText(storage_ + "res/a.txt"));
  EXPECT_EQ("in res/deep/b.txt", fileText(storage_ + "res/deep/b.txt"));
  // Once unpacked, the package itself is removed; only its entries stay.
  EXPECT_FALSE(zxtest::fileExists(storage_ + "pack.zip"));
  EXPECT_FALSE(zxtest::fileExists(storage_ + "gone.txt"));
  EXPECT_FALSE(zxtest::fileExists(storage_ + "keep.txt"));  // unchanged: never fetched
  EXPECT_TRUE(zxtest::fileExists(storage_ + "project.manifest"));
  // The manifest carries the .temp name until the update is complete, so this file must be gone
  // after success.
  EXPECT_FALSE(zxtest::fileExists(storage_ + "project.manifest.temp"));
  const auto paths = ge::FileUtils::getInstance()->getSearchPaths();
  ASSERT_GE(paths.size(), 2u);
  // The manifest's "res" comes ahead of the storage root, so files in it are found first.
  EXPECT_EQ(storage_ + "res/", paths[0]);
  EXPECT_EQ(storage_, paths[1]);
  EXPECT_EQ(storage_ + "old.txt", m->getAssetStoragePath("old.txt"));

  // The next start installs the cached manifest and finds nothing new.
  dropManager(m);
  // The shipped manifest still says 1.0, so a local version of 1.1 can only come from the one
  // saved in storage.
  AssetsManagerEx* again = makeManager(shipped, encoded);
  EXPECT_EQ("1.1", again->getLocalManifest()->getVersion());
  again->checkUpdate();
  ASSERT_TRUE(pumpUntilCode(again, {Code::ALREADY_UP_TO_DATE, Code::NEW_VERSION_FOUND}));
  EXPECT_EQ((std::vector<Code>{Code::ALREADY_UP_TO_DATE}), steps(again));
}

INSTANTIATE_TEST_SUITE_P(Manifests, AssetsManagerExPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Encoded" : "Plain";
                         });

using AssetsManagerExServerPeer = AssetsManagerExTest;

// A file that does not match its manifest's digest replaces nothing; the next start
// resumes with only that file.
TEST_F(AssetsManagerExServerPeer, TamperedAssetIsRefusedThenResumed) {
  const std::string shipped = ship(serveVersion("1.0", {{"a.txt", "a1"}, {"b.txt", "b1"}}));
  // An installed copy of b.txt, to show later that the refused download did not replace it.
  ASSERT_TRUE(zxtest::writeFile(storage_ + "b.txt", "installed b"));
  ASSERT_TRUE(zxtest::writeFile(home_.file("genuine"), "b2 genuine"));
  // The manifest holds the digest of "b2 genuine" while the server hands out "b2 tampered", so
  // only b.txt fails its check.
  serveVersion(
      "2.0",
      {{"a.txt", "a2"}, {"b.txt", "b2 tampered", false, home_.file("genuine")}, {"c.txt", "c2"}});

  AssetsManagerEx* m = makeManager(shipped);
  m->update();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  const Seen* refused = find(m, Code::ERROR_UPDATING, "b.txt");
  ASSERT_NE(nullptr, refused);
  EXPECT_NE(std::string::npos, refused->message.find("digest")) << refused->message;
  EXPECT_EQ(Code::UPDATE_FAILED, steps(m).back());
  EXPECT_EQ(State::FAIL_TO_UPDATE, m->getState());
  EXPECT_EQ("installed b", fileText(storage_ + "b.txt"));
  // The refused partial file is removed as well, so the next start does not resume from bad bytes.
  EXPECT_FALSE(zxtest::fileExists(storage_ + "b.txt.temp"));
  EXPECT_EQ("1.0", m->getLocalManifest()->getVersion());
  // a.txt and c.txt arrived and b.txt did not: 2 of 3 files is 66.67 percent.
  EXPECT_NEAR(66.67f, seen_[m].back().percentByFile, 0.01f);
  dropManager(m);

  // The server now has the genuine file; a new start resumes with it alone.
  ASSERT_TRUE(zxtest::writeFile(server_.file("pkg/b.txt"), "b2 genuine"));
  // The requests so far for the two files that are already done. The same sum after the second
  // update shows that neither was asked for again.
  const int before = gets("/pkg/a.txt") + gets("/pkg/c.txt");
  AssetsManagerEx* next = makeManager(shipped);
  next->update();
  ASSERT_TRUE(pumpUntilCode(next, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  EXPECT_EQ(Code::UPDATE_FINISHED, steps(next).back());
  EXPECT_TRUE(sawMessage(
      next, "Resuming from previous unfinished update, 1 files remains to be finished."));
  EXPECT_EQ(before, gets("/pkg/a.txt") + gets("/pkg/c.txt"));
  EXPECT_EQ("b2 genuine", fileText(storage_ + "b.txt"));
  EXPECT_EQ("2.0", next->getLocalManifest()->getVersion());
}

// Packages with an entry that is absolute or climbs out of the folder unpack nothing of
// it, and the update fails instead of installing the new manifest. So does one whose
// file lies in a folder that neither exists nor comes before it as a folder entry.
TEST_F(AssetsManagerExServerPeer, UnsafePackagesFailTheUpdate) {
  const std::string shipped = ship(serveVersion("1.0", {}));
  // fine.txt comes ahead of the climbing entry, so its absence from storage later shows that even
  // a good entry before a bad one is not written.
  ASSERT_TRUE(writeZip(server_.file("pkg/climb.zip"), {"fine.txt", "../outside.txt"}));
  // Storage is the "storage" folder of home_, so "../outside.txt" from the zip above would land in
  // home_ itself. The absolute entry aims at the same folder, and both places are checked below.
  ASSERT_TRUE(writeZip(server_.file("pkg/abs.zip"), {home_.path() + "/absolute.txt"}));
  ASSERT_TRUE(writeZip(server_.file("pkg/nofolder.zip"), {"sub/x.txt"}));
  serveVersion("1.1", {{"climb.zip", "", true}, {"abs.zip", "", true}, {"nofolder.zip", "", true}});

  AssetsManagerEx* m = makeManager(shipped);
  m->update();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  // A set, since the order in which the packages fail is not part of the check.
  std::set<std::string> messages;
  for (const Seen& s : seen_[m])
    if (s.code == Code::ERROR_DECOMPRESS) messages.insert(s.message);
  EXPECT_EQ((std::set<std::string>{"Unable to decompress file " + storage_ + "climb.zip",
                                   "Unable to decompress file " + storage_ + "abs.zip",
                                   "Unable to decompress file " + storage_ + "nofolder.zip"}),
            messages);
  EXPECT_FALSE(zxtest::fileExists(storage_ + "sub/x.txt"));
  EXPECT_EQ(Code::UPDATE_FAILED, steps(m).back());
  EXPECT_EQ(State::FAIL_TO_UPDATE, m->getState());
  EXPECT_EQ("1.0", m->getLocalManifest()->getVersion());
  EXPECT_FALSE(zxtest::fileExists(home_.file("outside.txt")));
  EXPECT_FALSE(zxtest::fileExists(home_.file("absolute.txt")));
  EXPECT_FALSE(zxtest::fileExists(storage_ + "fine.txt"));
  // With no new manifest in storage, the version in use stays the shipped 1.0.
  EXPECT_FALSE(zxtest::fileExists(storage_ + "project.manifest"));

  // The packages count as failed: fetched again, they fail again.
  seen_[m].clear();
  m->downloadFailedAssets();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  EXPECT_EQ(Code::UPDATE_FAILED, steps(m).back());
  EXPECT_EQ("1.0", m->getLocalManifest()->getVersion());
}

// A package that arrives but cannot be unpacked waits again: the failed update counts two
// of three files, and fetching it again brings the count to 100, not past it.
TEST_F(AssetsManagerExServerPeer, PackageFetchedAgainAfterItsUnpackFailedCountsOnce) {
  const std::string shipped = ship(serveVersion("1.0", {}));
  ASSERT_TRUE(writeZip(server_.file("pkg/pack.zip"), {"res/", "res/a.txt"}));
  serveVersion("1.1", {{"a.txt", "a"}, {"b.txt", "b"}, {"pack.zip", "", true}});
  // A file where the package's folder goes.
  ASSERT_TRUE(zxtest::writeFile(storage_ + "res", "in the way"));

  AssetsManagerEx* m = makeManager(shipped);
  m->update();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  // The error for a package that does not unpack carries its path in the message and leaves the
  // asset id empty.
  EXPECT_NE(nullptr, find(m, Code::ERROR_DECOMPRESS, ""));
  EXPECT_EQ(Code::UPDATE_FAILED, steps(m).back());
  // The two text files count and the package does not, even though its download succeeded: 2 of 3.
  EXPECT_NEAR(66.67f, seen_[m].back().percentByFile, 0.01f);

  // With the obstacle gone, the same package can be unpacked on the second try.
  ASSERT_EQ(0, std::remove((storage_ + "res").c_str()));
  seen_[m].clear();
  m->downloadFailedAssets();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  // Only the package is fetched again; a.txt and b.txt were finished in the first round and send
  // no second event.
  EXPECT_EQ((std::vector<Code>{Code::ASSET_UPDATED, Code::UPDATE_FINISHED}), steps(m));
  // If the package were counted at both downloads, the total would be 4 of 3 files, or 133
  // percent.
  for (const Seen& s : seen_[m]) EXPECT_LE(s.percentByFile, 100.f) << int(s.code);
  EXPECT_FLOAT_EQ(100.f, seen_[m].back().percentByFile);
  EXPECT_EQ("in res/a.txt", fileText(storage_ + "res/a.txt"));
  EXPECT_EQ("1.1", m->getLocalManifest()->getVersion());
}

// The server goes away in the middle of the batch: the update fails, and the next start
// asks for the rest of each file from the size of its partial file.
TEST_F(AssetsManagerExServerPeer, KilledBatchFailsAndResumesWithRanges) {
  const size_t kSize = 300000;
  // At 60000 bytes a second a file of 300000 takes about five seconds, which leaves time to stop
  // the server halfway. Both settings must come before the first serveVersion(), which starts the
  // server and writes the package URL.
  bytesPerSecond_ = 60000;
  packagePath_ = "/slow/pkg";
  const std::string shipped = ship(serveVersion("1.0", {}));
  std::vector<AssetSpec> assets;
  std::string content[3];
  for (int i = 0; i < 3; ++i) {
    content[i] = std::string(kSize, static_cast<char>('a' + i));
    // Every 1000th byte holds its block's number, wrapping after 256 blocks, so a resume that
    // joins the parts at the wrong place changes the text instead of going unnoticed in a run of
    // equal letters.
    for (size_t j = 0; j < kSize; j += 1000) content[i][j] = static_cast<char>(j / 1000);
    assets.emplace_back("big" + std::to_string(i), content[i]);
  }
  serveVersion("1.1", assets);

  AssetsManagerEx* m = makeManager(shipped);
  m->update();
  // Size of the file still being downloaded, or 0 while there is none.
  auto partialSize = [&](int i) {
    std::string text;
    return zxtest::readFile(storage_ + "big" + std::to_string(i) + ".temp", &text) ? text.size()
                                                                                   : 0;
  };
  // All three files must have begun before the stop, so that each one later resumes from a size
  // above 0.
  ASSERT_TRUE(pumpUntil([&] {
    return partialSize(0) >= 60000 && partialSize(1) >= 60000 && partialSize(2) >= 60000;
  }));
  nginx_.stop();
  ASSERT_TRUE(pumpUntilCode(m, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  EXPECT_EQ(
      (std::vector<Code>{Code::NEW_VERSION_FOUND, Code::NEW_VERSION_FOUND, Code::ERROR_UPDATING,
                         Code::ERROR_UPDATING, Code::ERROR_UPDATING, Code::UPDATE_FAILED}),
      steps(m));
  size_t partial[3];
  // Sizes are taken again after the failure, because more bytes may have arrived between the wait
  // and the stop. The final name must not exist yet: unfinished content stays under ".temp".
  for (int i = 0; i < 3; ++i) {
    partial[i] = partialSize(i);
    EXPECT_LT(partial[i], kSize) << i;
    EXPECT_FALSE(zxtest::fileExists(storage_ + "big" + std::to_string(i))) << i;
  }
  dropManager(m);

  // The server is stopped, so the new rate takes effect at the start on the next line. The port
  // must not change, since the manifests already written hold URLs with it.
  bytesPerSecond_ = 50000000;
  nginx();  // back, on the same port
  AssetsManagerEx* next = makeManager(shipped);
  next->update();
  ASSERT_TRUE(pumpUntilCode(next, {Code::UPDATE_FINISHED, Code::UPDATE_FAILED}));
  EXPECT_EQ(Code::UPDATE_FINISHED, steps(next).back());
  EXPECT_TRUE(sawMessage(
      next, "Resuming from previous unfinished update, 3 files remains to be finished."));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "big" + std::to_string(i);
    EXPECT_EQ(content[i], fileText(storage_ + name)) << name;
    int ranged = 0;
    // The log line must match in full. A partial file of 70000 bytes, for example, has to be asked
    // for with "bytes=70000-", from the first byte not yet held to the end.
    for (const std::string& line : nginx_.requests())
      ranged += line == "GET /slow/pkg/" + name + " bytes=" + std::to_string(partial[i]) + "-";
    EXPECT_EQ(1, ranged) << name;
  }
}

// After a failed manifest transfer the manager stays in DOWNLOADING_MANIFEST, where checks
// and updates do nothing: a new check needs a new manager.
TEST_F(AssetsManagerExServerPeer, FailedManifestTransferNeedsANewManager) {
  // Building the header starts the server, so the requests get an answer, just not a file.
  const std::string shipped = ship(header("1.0") + "}");
  AssetsManagerEx* m = makeManager(shipped);  // nothing is served: every request is 404
  m->update();
  ASSERT_TRUE(pumpUntilCode(m, {Code::ERROR_DOWNLOAD_MANIFEST}));
  const Seen* e = find(m, Code::ERROR_DOWNLOAD_MANIFEST, "@manifest");
  ASSERT_NE(nullptr, e);
  // libcurl's code 22 is CURLE_HTTP_RETURNED_ERROR, which is how an HTTP status such as 404 is
  // reported.
  EXPECT_EQ(22, e->curleCode);
  // One event in all: it names the manifest, and no separate error is sent for the version file.
  EXPECT_EQ((std::vector<Code>{Code::ERROR_DOWNLOAD_MANIFEST}), steps(m));
  EXPECT_EQ(State::DOWNLOADING_MANIFEST, m->getState());

  // From here on the server has good manifests, so a manager that still does nothing is held back
  // by its state and not by missing files.
  serveVersion("1.0", {});
  const int before = gets("/project.manifest") + gets("/version.manifest");
  m->checkUpdate();
  m->update();
  EXPECT_EQ(State::DOWNLOADING_MANIFEST, m->getState());
  EXPECT_EQ((std::vector<Code>{Code::ERROR_DOWNLOAD_MANIFEST}), steps(m));
  EXPECT_EQ(before, gets("/project.manifest") + gets("/version.manifest"));
  dropManager(m);

  AssetsManagerEx* fresh = makeManager(shipped);
  fresh->checkUpdate();
  ASSERT_TRUE(pumpUntilCode(fresh, {Code::ALREADY_UP_TO_DATE}));
}

// Shipped against installed update: versions compare number by number.
TEST_F(AssetsManagerExTest, ShippedVersionAgainstInstalledUpdate) {
  // As text "1.9" would beat "1.10", and "2.0" would beat "10.0"; by number, 10 is above 9 and
  // above 2. For equal versions the cached manifest stays, and "1.2.0" is kept over a shipped
  // "1.2".
  const struct {
    const char* shipped;
    const char* cached;
    const char* installed;
  } cases[] = {{"1.10", "1.9", "1.10"},
               {"2.0", "10.0", "10.0"},
               {"1.0", "1.0", "1.0"},
               {"1.0.1", "1.0", "1.0.1"},
               {"1.2", "1.2.0", "1.2.0"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(zxtest::writeFile(storage_ + "project.manifest",
                                  std::string("{\"version\": \"") + c.cached + "\"}"));
    // Any file in storage will do to tell whether the folder was emptied.
    ASSERT_TRUE(zxtest::writeFile(storage_ + "marker", "x"));
    AssetsManagerEx* m = makeManager(ship(std::string("{\"version\": \"") + c.shipped + "\"}"));
    EXPECT_EQ(c.installed, m->getLocalManifest()->getVersion()) << c.shipped << " " << c.cached;
    // A newer shipped manifest empties the storage folder.
    EXPECT_EQ(std::string(c.installed) == c.cached, zxtest::fileExists(storage_ + "marker"))
        << c.shipped << " " << c.cached;
    dropManager(m);
  }
}

TEST_F(AssetsManagerExTest, ListenersHearTheirOwnManagerOnly) {
  // Without URLs a check fails at once with ERROR_DOWNLOAD_MANIFEST.
  const std::string shipped = ship("{\"version\": \"1\"}");
  AssetsManagerEx* a = makeManager(shipped);
  AssetsManagerEx* b = makeManager(shipped);
  EXPECT_NE(a->getEventName(), b->getEventName());
  std::vector<std::string> order;
  auto* first = EventListenerAssetsManagerEx::create(a, [&](EventAssetsManagerEx* e) {
    order.push_back("first");
    EXPECT_EQ(a, e->getAssetsManagerEx());
  });
  // The clone carries the same callback, so it too records "first".
  auto* clone = first->clone();
  dispatcher_->addEventListenerWithFixedPriority(clone, 3);
  dispatcher_->addEventListenerWithFixedPriority(first, 2);
  // No pumping is needed: the check fails inside the call, and its event is delivered before the
  // call returns.
  a->checkUpdate();
  EXPECT_EQ((std::vector<std::string>{"first", "first"}), order);
  // The fixture's own listener for this manager, added in makeManager(), heard the same single
  // event.
  EXPECT_EQ(1u, seen_[a].size());
  EXPECT_TRUE(seen_[b].empty());
  b->checkUpdate();
  // Still 2, so neither listener of the first manager reacted to the second one's event.
  EXPECT_EQ(2u, order.size());
  ASSERT_EQ(1u, seen_[b].size());
  EXPECT_EQ(Code::ERROR_DOWNLOAD_MANIFEST, seen_[b][0].code);
  // These two are not in listeners_, so TearDown() would not remove them, and their callback
  // refers to locals of this test.
  dispatcher_->removeEventListener(first);
  dispatcher_->removeEventListener(clone);

  // The name is the prefix and the manager's address alone, on both sides, so a manager
  // made later at a released one's address is heard by a listener left behind.
  EXPECT_EQ(EventListenerAssetsManagerEx::LISTENER_ID + ge::StringUtils::format("%p", a),
            a->getEventName());
  // Never added to the dispatcher; it is made only to compare its ID with the manager's event
  // name.
  auto* byAddress = EventListenerAssetsManagerEx::create(a, [](EventAssetsManagerEx*) {});
  ASSERT_NE(nullptr, byAddress);
  EXPECT_EQ(a->getEventName(), byAddress->getListenerID());
  AssetsManagerEx* c = makeManager(shipped);

  // No manager, or no callback: the dispatcher refuses the listener.
  auto* none = EventListenerAssetsManagerEx::create(nullptr, [](EventAssetsManagerEx*) {});
  // Creation still gives an object; only checkAvailable() says that it cannot be used.
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(EventListenerAssetsManagerEx::LISTENER_ID + ge::StringUtils::format("%p", nullptr),
            none->getListenerID());
  EXPECT_FALSE(none->checkAvailable());
  auto* silent = EventListenerAssetsManagerEx::create(c, nullptr);
  ASSERT_NE(nullptr, silent);
  EXPECT_FALSE(silent->checkAvailable());
  // Lets go of the autoreleased listeners that were never registered.
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

TEST_F(AssetsManagerExTest, WithoutShippedManifestEveryCallReportsIt) {
  // The path is named but no file is written there, so the manager starts without a local
  // manifest.
  AssetsManagerEx* m = makeManager(home_.file("app/missing.manifest"));
  m->checkUpdate();
  m->update();
  m->updateAssets({});  // acts only with both manifests loaded
  // One error each from checkUpdate() and update(); updateAssets() adds no event of its own.
  EXPECT_EQ((std::vector<Code>{Code::ERROR_NO_LOCAL_MANIFEST, Code::ERROR_NO_LOCAL_MANIFEST}),
            steps(m));
  EXPECT_EQ(State::UNCHECKED, m->getState());
}

}  // namespace
