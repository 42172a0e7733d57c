// The corner information of a series: the JSON built from a header's elements (formats,
// fallbacks, absent members), and the loader reading a real file on its own thread and
// handing the text to the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzDicomInfo.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/public/imageSDK/viewer/rzPhantom.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using namespace rzImageSDK;
using Tags = std::map<std::pair<int, int>, std::string>;

std::string infoOf(const Tags& tags) {
  return dicomInfoJson([&tags](int group, int element, std::string* text) {
    auto it = tags.find({group, element});
    if (it == tags.end()) return false;
    *text = it->second;
    return true;
  });
}

std::string member(const std::string& json, const char* key) {
  return KyUI::UIJson::getJsonString(json, key, "<absent>");
}

TEST(rzDicomInfoJson, MembersInOrderWithTheirFormats) {
  const std::string json = infoOf({{{0x0020, 0x0010}, "S17"},
                                   {{0x0020, 0x0011}, "4"},
                                   {{0x0008, 0x0080}, "Hospital A, Ward 3"},
                                   {{0x0008, 0x0021}, "20240131"},
                                   {{0x0008, 0x0031}, "093015.250"},
                                   {{0x0010, 0x0010}, "DOE^JANE"},
                                   {{0x0010, 0x0040}, "F"},
                                   {{0x0010, 0x1010}, "045Y"},
                                   {{0x0010, 0x1030}, "60"},
                                   {{0x0018, 0x1030}, "Chest"},
                                   {{0x0008, 0x103E}, "not this"}});
  EXPECT_EQ(R"({"studyID":"S17","seriesID":"4","hospital":"Hospital A_ Ward 3",)"
            R"("seriesTime":"2024.01.31 09:30:15","patient":"DOE^JANE",)"
            R"("patientInfo":"F 045Y W=60","imageDesc":"Chest"})",
            json);
}

TEST(rzDicomInfoJson, FallbacksAndAbsentSources) {
  const struct {
    Tags tags;
    const char* key;
    const char* expected;
  } cases[] = {
      // Study date and acquisition time when the series has none.
      {{{{0x0008, 0x0020}, "19991231"}, {{0x0008, 0x0032}, "235959"}}, "seriesTime",
       "1999.12.31 23:59:59"},
      // A date without any time writes nothing; a short time leaves its parts empty.
      {{{{0x0008, 0x0021}, "20240131"}}, "seriesTime", "<absent>"},
      {{{{0x0008, 0x0031}, "0930"}}, "seriesTime", ""},
      // Dates and times in every form are shown in one.
      {{{{0x0008, 0x0021}, "1997.04.24"}, {{0x0008, 0x0031}, "10:15:30.5"}}, "seriesTime",
       "1997.04.24 10:15:30"},
      {{{{0x0008, 0x0021}, "20240131"}, {{0x0008, 0x0031}, "0930"}}, "seriesTime", "2024.01.31 09:30:00"},
      // The birth date takes the age's place; a weight of 0, however written, is left out. Sex reads as the
      // lists show it: F, M or O, else U.
      {{{{0x0010, 0x0040}, "M"}, {{0x0010, 0x0030}, "19700101"}, {{0x0010, 0x1030}, "0"}},
       "patientInfo", "M 1970.01.01"},
      {{{{0x0010, 0x0040}, "F"}, {{0x0010, 0x1010}, "061Y"}, {{0x0010, 0x1030}, "0.000000"}},
       "patientInfo", "F 061Y"},
      {{{{0x0010, 0x0040}, "F"}, {{0x0010, 0x1030}, "0.5"}}, "patientInfo", "F W=0.5"},
      {{{{0x0010, 0x0040}, "0000"}, {{0x0010, 0x1010}, "030Y"}}, "patientInfo", "U 030Y"},
      {{{{0x0010, 0x0040}, "O"}}, "patientInfo", "O"},
      {{{{0x0010, 0x0040}, "X"}}, "patientInfo", "U"},
      {{}, "patientInfo", "U"},
      {{}, "hospital", "<absent>"},
      {{{{0x0008, 0x103E}, "Series"}, {{0x0008, 0x1030}, "Study"}}, "imageDesc", "Series"},
      {{{{0x0008, 0x1030}, "Study"}}, "imageDesc", "Study"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, member(infoOf(c.tags), c.key)) << c.key;
}

class Scope : public ge::Ref {};

class rzDicomInfoLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler);
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        &scope, &scope,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { posted.push_back(d->getString()); },
        kMsgDicomInfo, nullptr);
  }
  void TearDown() override {
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler->release();
  }
  // Main-loop passes for about the given time or until a text arrived.
  void run(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (posted.empty() && std::chrono::steady_clock::now() < until) {
      scheduler->update(0.01f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 5; ++i) scheduler->update(0.01f);  // what the last pass queued
  }
  static rzImageData* dataOf(const std::string& file) {
    rzImageData* data = rzImageData::create();
    data->addSlice()->name = file;
    return data;
  }

  ge::Scheduler* scheduler = nullptr;
  Scope scope;
  std::vector<std::string> posted;
};

TEST_F(rzDicomInfoLoader, ReadsTheFirstFileAndKeepsTheTextAsTheDataName) {
  zxtest::TempDir dir;
  rzphantom::Series series;
  series.folder = dir.path();
  series.slices = 2;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(series, &files));
  const zxtest::RunResult r = zxtest::run(
      {"dcmodify", "-nb", "-i", "(0008,0080)=Hospital A, Ward 3", "-i", "(0008,0021)=20240131",
       "-i", "(0008,0031)=093015", "-i", "(0010,0040)=F", "-i", "(0010,1010)=045Y", files[0]});
  ASSERT_EQ(0, r.exitCode) << r.output;
  rzImageData* data = dataOf(files[0]);
  loadDicomInfoText(data, &scope);
  run(5000);
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ("Hospital A_ Ward 3", member(posted[0], "hospital"));
  EXPECT_EQ("2024.01.31 09:30:15", member(posted[0], "seriesTime"));
  EXPECT_EQ("F 045Y", member(posted[0], "patientInfo").substr(0, 6));
  EXPECT_EQ(posted[0], data->getName());
  EXPECT_EQ(1u, data->getReferenceCount());  // the loader let it go
  data->release();
}

TEST_F(rzDicomInfoLoader, UnreadableOrMissingFilesPostNothing) {
  zxtest::TempDir dir;
  rzImageData* missing = dataOf(dir.file("none.dcm"));
  rzImageData* unnamed = dataOf("");
  // A bare name is not looked up along the engine's search paths, where a file of that
  // name would be another's.
  rzphantom::Series series;
  series.folder = dir.file("search");
  series.slices = 1;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(series, &files));
  ge::FileUtils* fileUtils = ge::FileUtils::getInstance();
  const std::vector<std::string> paths = fileUtils->getSearchPaths();
  fileUtils->addSearchPath(series.folder, true);
  rzImageData* bare = dataOf(files[0].substr(files[0].rfind('/') + 1));
  missing->setName("before");
  loadDicomInfoText(missing, &scope);
  loadDicomInfoText(unnamed, &scope);
  loadDicomInfoText(bare, &scope);
  loadDicomInfoText(nullptr, &scope);
  run(300);
  // Nothing is posted either way; the loader's hold goes once its thread has looked.
  auto held = [&] { return missing->getReferenceCount() > 1 || bare->getReferenceCount() > 1; };
  for (int i = 0; i < 1000 && held(); ++i) run(10);
  fileUtils->setSearchPaths(paths);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ("before", missing->getName());
  EXPECT_TRUE(bare->getName().empty());
  EXPECT_EQ(1u, missing->getReferenceCount());
  missing->release();
  unnamed->release();
  bare->release();
}

std::string g_converted;  // what the name hook was given
void recordingHook(const char* in, char* out, int size) {
  g_converted = in;
  std::snprintf(out, static_cast<size_t>(size), "Zhang^San");
}

// A name stored without a character set goes through the name hook when the interface
// language recorded at start-up is Chinese (1), and is read as stored in any other.
TEST_F(rzDicomInfoLoader, NamesWithoutCharacterSetAreConvertedForAChineseInterface) {
  zxtest::TempDir dir;
  rzphantom::Series series;
  series.folder = dir.path();
  series.slices = 1;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(series, &files));
  const std::string gb = "\xD5\xC5^\xC8\xFD";  // Zhang^San in GB 18030
  const zxtest::RunResult r =
      zxtest::run({"dcmodify", "-nb", "-i", "(0010,0010)=" + gb, files[0]});
  ASSERT_EQ(0, r.exitCode) << r.output;
  dcmSDK::setNameConvertCallback(recordingHook);
  static const struct { int language; bool converted; } cases[] = {
      {1, true}, {0, false}, {2, false}};  // Chinese, English, French
  for (const auto& c : cases) {
    dcmSDK::setReaderLanguage(c.language);
    g_converted.clear();
    posted.clear();
    rzImageData* data = dataOf(files[0]);
    loadDicomInfoText(data, &scope);
    run(5000);
    ASSERT_EQ(1u, posted.size()) << c.language;
    EXPECT_EQ(c.converted ? gb : "", g_converted) << c.language;
    EXPECT_EQ(c.converted, member(posted[0], "patient") == "Zhang^San") << c.language;
    data->release();
  }
  dcmSDK::setNameConvertCallback(nullptr);
  dcmSDK::setReaderLanguage(0);
}

// The reader starts in the scheduler's next update; a scheduler that goes first gives the
// data back and starts nothing.
TEST_F(rzDicomInfoLoader, ASchedulerGoneBeforeItsNextUpdateGivesTheDataBack) {
  zxtest::TempDir dir;
  rzphantom::Series series;
  series.folder = dir.path();
  series.slices = 1;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(series, &files));
  rzImageData* data = dataOf(files[0]);
  loadDicomInfoText(data, &scope);
  EXPECT_EQ(2u, data->getReferenceCount());
  KyUI::setMainScheduler(nullptr);
  scheduler->release();
  scheduler = new ge::Scheduler();  // for TearDown
  EXPECT_EQ(1u, data->getReferenceCount());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(data->getName().empty());
  data->release();
}

}  // namespace
