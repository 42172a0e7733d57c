/*
 * Checks what the study database announces and stores when records reach it as posted notices, and
 * how it treats list requests waiting in its queue. A fixture collects the payloads of the save
 * and new-series notices in two lists, which its tests index in the order of the saves. Those
 * tests follow the summary of a save as fewer levels of the tree are new, and the removal of stale
 * thumbnails and caches. The other tests need only the base fixture: they cancel requests, close
 * the database, and run saves against a second thread. Answers arrive while frames run, so waiting
 * means pumping frames until a condition holds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "tests/application/StudyTree.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"

using apptest::Rows;
using apptest::StudyDBTest;
using KyUI::UIJson;

namespace {

// Keeps the 2002 and 2001 posts of the database.
class NoticeTest : public StudyDBTest {
 protected:
  void SetUp() override {
    StudyDBTest::SetUp();
    observer_ = new KyUI::KyNotificationData();
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    centre->addObserver(observer_, nullptr,
                        [this](ge::Ref*, int, KyUI::KyNotificationData* d) { saved_.push_back(d->getString()); },
                        dicomDBMessage::kRecordSaved, nullptr);
    centre->addObserver(observer_, nullptr,
                        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
                          // The cast relies on new-series notices carrying a KyDBDataModel. Its
                          // rows are read out inside the callback, so the tests need not care how
                          // long the model lives.
                          newSeries_.push_back(apptest::rowsOf(*static_cast<KyUI::KyDBDataModel*>(d->getData())));
                        },
                        dicomDBMessage::kNewSeries, nullptr);
  }
  // Both callbacks push into this fixture's vectors, so they are removed before anything is torn
  // down.
  void TearDown() override {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(observer_);
    observer_->release();
    StudyDBTest::TearDown();
  }
  // Posts the record and waits for its save (or, for a duplicate, for the list after it).
  void store(const dicomFileRecord& r, bool saves = true) {
    // Taken before posting, so that the wait below ends on this record's save and not on an
    // earlier one.
    const size_t before = saved_.size();
    postRecord(r);
    // For a duplicate this round trip is the only wait, since no save notice will come.
    patients();
    if (saves) pumpUntil([&] { return saved_.size() > before; });
    // One more frame gives a notice that is still queued its turn before the test reads the lists.
    frame();
  }
  ge::Ref* observer_ = nullptr;
  std::vector<std::string> saved_;
  std::vector<Rows> newSeries_;
};

}  // namespace

TEST_F(NoticeTest, SummariesTellWhatTheSaveCreated) {
  dicomFileRecord first = record(1, 0, 0, 0);
  // The quotes and the trailing backslash have to survive being written into the JSON summary and
  // read back.
  dicomFileRecord::set(first.name, "Doe^\"Jo\"\\");
  store(first);
  ASSERT_EQ(1u, saved_.size());
  EXPECT_TRUE(newSeries_.empty());  // no study list has loaded yet
  const std::string& s = saved_[0];
  const std::vector<std::pair<const char*, const char*>> full = {
      {"patientID", "1"}, {"studyID", "1"}, {"seriesID", "1"}, {"studyIDHospital", ""},
      {"patientIDHospital", "ID1"}, {"name", "Doe^\"Jo\"\\"}, {"sex", "F"}, {"birthday", "19700101"},
      {"studyDate", "2024.01.02 10:11:10"}, {"studyDesc", "Chest"}, {"studyNumber", "1"},
      {"seriesNumber", "1"}, {"dcmFolder", "P1/S0/E0/"}};
  // The default "?" tells a missing member from an empty one: studyIDHospital must be present and
  // empty here.
  for (const auto& [key, value] : full) EXPECT_EQ(value, UIJson::getJsonString(s, key, "?")) << key;
  // The time of saving differs with each run, so only its length is checked: a date and a time to
  // the second are 19 characters.
  EXPECT_EQ(19u, UIJson::getJsonString(s, "updateTime").size());

  // A study list loads: saves now carry the new-series table.
  studies("1");
  dicomFileRecord again = record(1, 0, 0, 1);
  // record() fills in its own name, and a different name would make this another patient instead
  // of a second image of the known series.
  dicomFileRecord::set(again.name, first.name);
  store(again);
  ASSERT_EQ(2u, saved_.size());
  EXPECT_EQ("?", UIJson::getJsonString(saved_[1], "name", "?"));
  // studyNumber and seriesNumber tell what this save created: 1 for a new study or series, 0 for a
  // known one. A second image gives 0 and 0, a new series 0 and 1, a new study 1 and 1.
  EXPECT_EQ("0", UIJson::getJsonString(saved_[1], "studyNumber"));
  EXPECT_EQ("0", UIJson::getJsonString(saved_[1], "seriesNumber"));
  ASSERT_EQ(1u, newSeries_.size());
  // The notice is posted for a known series too, but its table has no rows.
  EXPECT_TRUE(newSeries_[0].empty());

  dicomFileRecord newSeries = record(1, 0, 1, 0);
  dicomFileRecord::set(newSeries.name, first.name);
  store(newSeries);
  ASSERT_EQ(2u, newSeries_.size());
  // The series file is not in the store: the row ends after the image count.
  EXPECT_EQ((Rows{{"2", "2024.01.02 10:12:11", "Axial 1", "P1/S0/E1/", "1"}}), newSeries_[1]);

  // Saves into the known study carry the six short members: no study's or patient's.
  ASSERT_EQ(3u, saved_.size());
  for (size_t i : {1u, 2u})
    for (const char* key : {"studyIDHospital", "studyDate", "studyDesc", "patientIDHospital", "name", "sex",
                            "birthday", "updateTime"})
      EXPECT_EQ("?", UIJson::getJsonString(saved_[i], key, "?")) << "save " << i << ": " << key;
  EXPECT_EQ("1", UIJson::getJsonString(saved_[2], "seriesNumber"));
  EXPECT_EQ("0", UIJson::getJsonString(saved_[2], "studyNumber"));

  // A duplicate changes nothing and posts nothing.
  store(newSeries, false);
  EXPECT_EQ(3u, saved_.size());
  EXPECT_EQ("3\n", sql("select count() from image"));

  // A new study of the known patient: the study's own members, none of the patient's.
  dicomFileRecord newStudy = record(1, 1, 0, 0);
  dicomFileRecord::set(newStudy.name, first.name);
  dicomFileRecord::set(newStudy.studyIDHospital, "ST2");
  dicomFileRecord::set(newStudy.studyDesc, "Second PH study");
  dicomFileRecord::set(newStudy.studyDate, "20261220");
  store(newStudy);
  ASSERT_EQ(4u, saved_.size());
  // Ids run through the whole table and do not restart in each study: series 1 and 2 belong to the
  // first study, so the first series of study 2 gets 3.
  const std::vector<std::pair<const char*, const char*>> study = {
      {"patientID", "1"}, {"studyID", "2"}, {"seriesID", "3"}, {"studyIDHospital", "ST2"},
      {"studyDate", "2026.12.20 10:11:11"}, {"studyDesc", "Second PH study"}, {"studyNumber", "1"},
      {"seriesNumber", "1"}, {"name", "?"}, {"updateTime", "?"}};
  for (const auto& [key, value] : study) EXPECT_EQ(value, UIJson::getJsonString(saved_[3], key, "?")) << key;
}

TEST_F(NoticeTest, NewSeriesRowReadsTheStoredFile) {
  // Takes the place of loading a study list, without which a save posts no new-series table.
  db_->setNewSeriesFlag(true);
  dicomFileRecord r = record(2, 0, 0, 0);
  zxdcm::CtSeries ct;
  ct.rows = 32;
  ct.columns = 48;
  std::filesystem::create_directories(dicomFolder_ + r.path);
  // The file has to be in place before the record is stored, because the row's later cells are
  // read from it. The row gives columns before rows, so 32 rows by 48 columns show as 48, 32.
  ASSERT_TRUE(zxdcm::writeCtImage(dicomFolder_ + r.path + r.file, ct, "1.2.3", 32, 48));
  store(r);
  ASSERT_EQ(1u, newSeries_.size());
  EXPECT_EQ((Rows{{"1", "2024.01.02 10:12:10", "Axial 0", "P2/S0/E0/", "1", "48", "32", "", "CT", "kV mA", ""}}),
            newSeries_[0]);
}

// A new image of a stored series makes its thumbnails and decoded cache stale. They are
// removed once, and again only after thumbnails were made there (2018) or a cache scan
// started: in between, nothing of the folder is touched.
TEST_F(NoticeTest, StaleThumbnailsAndCacheGoOnceUntilMadeAgain) {
  namespace fs = std::filesystem;
  const std::string folder = dicomFolder_ + "P1/S0/E0/";
  const std::string cache = rzImageSDK::rzDcmScan::cachePathFor(folder);
  ASSERT_FALSE(cache.empty());
  // An ofstream creates no folders, so both parents must exist before make() is used.
  fs::create_directories(fs::path(cache).parent_path());
  fs::create_directories(folder);
  auto make = [](const std::string& path) { ASSERT_TRUE(std::ofstream(path) << "x") << path; };
  auto thumbnailsMade = [&] {
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(
        nullptr, dicomDBMessage::kThumbnailsMade, folder, nullptr, true);
    frame();
  };

  // The series has to be stored first: the removal looked at here comes with a further image of a
  // known series.
  store(record(1, 0, 0, 0));
  for (int i = 0; i < 6; ++i) make(folder + "thrumb" + std::to_string(i));
  make(cache);
  thumbnailsMade();
  store(record(1, 0, 0, 1));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(fs::exists(folder + "thrumb" + std::to_string(i))) << i;
  EXPECT_FALSE(fs::exists(cache));

  struct Step {
    const char* what;
    bool thumbnails, scan;  // 2018 posted, a cache scan started
    bool gone;              // the next save removes the folder's thumbnails and cache
  };
  // The steps build on each other. The save before them has removed the files, so the first step
  // finds nothing reported as made again and leaves the new files alone. The second and third
  // steps each supply one of the two triggers.
  const Step steps[] = {
      {"nothing made again", false, false, false},
      {"thumbnails made again", true, false, true},
      {"a cache scan started", false, true, true},
  };
  // Images 0 and 1 are already stored. Each step needs a fresh number, since a duplicate is not
  // saved and would remove nothing. Three steps on top of two images give the 5 counted at the
  // end.
  int image = 2;
  for (const Step& step : steps) {
    make(folder + "thrumb0");
    make(cache);
    if (step.thumbnails) thumbnailsMade();
    if (step.scan) {
      // The folder does not exist, so the scan fails, but having started one is enough to count.
      EXPECT_FALSE(rzImageSDK::rzDcmScan().createBuffer(dicomFolder_ + "nowhere"));
    }
    store(record(1, 0, 0, image++));
    EXPECT_EQ(step.gone, !fs::exists(folder + "thrumb0")) << step.what;
    EXPECT_EQ(step.gone, !fs::exists(cache)) << step.what;
  }
  EXPECT_EQ("5\n", sql("select count() from image"));
}

TEST_F(StudyDBTest, CancelledRequestersGetNothingAndClosedDatabasesRefuse) {
  // Stores one record, so that the requests below have something to deliver if cancelling did not
  // work.
  ASSERT_TRUE([&] {
    dicomRecordIds ids;
    dicomFileRecord r = record(1, 0, 0, 0);
    return db_->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID, ids) &&
           db_->saveRecord(r, ids);
  }());
  // Only the address matters: it names the requester whose requests are to be cancelled.
  int panel = 0;
  bool studiesCalled = false, seriesCalled = false, listCalled = false;
  db_->lockDatabase();  // keeps the requests queued while the panel goes
  db_->requestStudies([&](KyUI::KyDBDataModel*) { studiesCalled = true; }, "1", &panel);
  db_->requestSeries([&](KyUI::KyDBDataModel*) { seriesCalled = true; }, "{\"seriesid\":\"1\"}", &panel);
  db_->requestPatients([&](KyUI::KyDBDataModel*) { listCalled = true; }, &panel);
  db_->cancelRequestsFor(&panel);
  db_->unlockDatabase();
  bool after = false;
  // Queued after the cancelled requests and without a requester, so its answer shows that the
  // queue is moving again.
  db_->requestPatients([&](KyUI::KyDBDataModel*) { after = true; });
  EXPECT_TRUE(pumpUntil([&] { return after; }));
  EXPECT_FALSE(studiesCalled || seriesCalled || listCalled);

  db_->close();
  bool refused = false;
  db_->requestPatients([&](KyUI::KyDBDataModel*) { refused = true; });
  db_->requestSeries([&](KyUI::KyDBDataModel*) { refused = true; }, "{}", &panel);
  // There is no event to wait for when nothing should happen, so a fixed number of frames gives a
  // wrong answer time to show up.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(refused);
}

// Saves from the notification path race list requests and direct reads of other threads.
TEST_F(StudyDBTest, ThousandSavesRacePanelRequests) {
  constexpr int kSaves = 1000;
  std::atomic<bool> stop{false};
  // Reads and writes directly from a second thread while records are saved. The neighbour keeps
  // one appid, so its row is updated over and over instead of the table growing.
  std::thread reader([&] {
    while (!stop.load()) {
      KyUI::KyDBDataModel model;
      db_->getImageFiles(&model, "1");
      db_->hasPatient("1");
      db_->saveNeighbor(5, "n", "127.0.0.1", "104", "a");
    }
  });
  int delivered = 0;
  int panel = 0;
  int saved = 0;
  ge::Ref* counter = new KyUI::KyNotificationData();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      counter, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData*) { ++saved; },
      dicomDBMessage::kRecordSaved, nullptr);
  for (int i = 0; i < kSaves; ++i) {
    // The remainders 7, 3 and 2 share no factor, so 42 records in a row cover all 7 x 3 x 2
    // series: 7 patients, 21 studies, 42 series. Record 43 falls into the series of record 1 (1,
    // 1, 1) but is a new image, because i itself is the image number.
    postRecord(record(i % 7, i % 3, i % 2, i));
    if (i % 50 == 0) {
      db_->requestPatients([&](KyUI::KyDBDataModel*) { ++delivered; });
      // Row ids start at 1, hence the 1 +: at i = 50 the remainder is 1 and patient 2 is asked
      // for.
      db_->requestStudies([&](KyUI::KyDBDataModel*) { ++delivered; }, std::to_string(1 + i % 7), &panel);
      db_->requestSeries([&](KyUI::KyDBDataModel*) { ++delivered; }, "{\"seriesid\":\"1\"}", &panel);
    }
    if (i % 10 == 0) frame();
  }
  // The result is kept and asserted only after the join. An ASSERT that returned here would
  // destroy a running std::thread, which ends the process, and would leave the counter's callback
  // pointing at dead locals.
  const bool done = pumpUntil([&] { return saved == kSaves; });
  KyUI::KyNotificationCenter::getInstance()->removeObserver(counter);
  counter->release();
  stop.store(true);
  reader.join();
  ASSERT_TRUE(done);
  Rows list = patients();
  ASSERT_EQ(7u, list.size());
  int images = 0;
  // Column 11 of the patient list is the image count, so the sum shows that no save was lost or
  // counted twice.
  for (const auto& row : list) images += std::stoi(row[11]);
  EXPECT_EQ(kSaves, images);
  EXPECT_EQ("7\n", sql("select count() from patient"));
  EXPECT_EQ("21\n", sql("select count() from study"));
  EXPECT_EQ("42\n", sql("select count() from series"));
  // Shows that lists were answered during the race, without fixing how many of the 60 requests
  // were.
  EXPECT_GT(delivered, 0);
}
