#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "engine/base/Base64.h"
#include "engine/base/LogSink.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/KyDebugLogSink.h"
#include "tests/application/StudyTree.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;
using apptest::Rows;
using apptest::StudyDBTest;

namespace {

bool save(dicomDB* db, const dicomFileRecord& r, dicomRecordIds* out = nullptr) {
  dicomRecordIds ids;
  if (!db->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID, ids))
    return false;
  if (out != nullptr) *out = ids;
  return ids.imageFound || db->saveRecord(r, ids);
}

std::vector<std::string> g_debugLines;
void keepDebugLine(const char* line) { g_debugLines.push_back(line); }

// Listens to the debug log for the length of a scope.
struct DebugLog {
  DebugLog() {
    g_debugLines.clear();
    KyUI::TEST_setDebugLogSink(keepDebugLine);
  }
  ~DebugLog() { KyUI::TEST_setDebugLogSink(nullptr); }
  std::vector<std::string> take() { return std::exchange(g_debugLines, {}); }
};

}  // namespace

TEST_F(StudyDBTest, FirstStartMakesFoldersSchemaAndIndices) {
  EXPECT_EQ(home_->path() + "/Documents/dr/dicom/", dicomFolder_);
  EXPECT_EQ(home_->path() + "/Documents/dr/", db_->getDataRoot());
  EXPECT_TRUE(fs::is_directory(dicomFolder_ + "reformat"));
  EXPECT_TRUE(db_->isOpened());
  EXPECT_TRUE(db_->isServerRunning());
  EXPECT_EQ("favorite\nfavoriteDetail\nimage\nneighbor\npatient\nseries\nstudy\nversion\n",
            sql("select name from sqlite_master where type='table' and name!='sqlite_sequence' order by name"));
  EXPECT_EQ("4\n", sql("select version from version"));
  EXPECT_EQ("CREATE TABLE patient (ID integer primary key autoincrement,name TEXT,sex  TEXT,birthday "
            "TEXT,patientIDHospital TEXT,updateTime TEXT)\n",
            sql("select sql from sqlite_master where name='patient'"));
  // The lookups of a save use an index, not a scan.
  const std::string plan = sql("explain query plan select ID from image where imageUID='x' and seriesID=1");
  EXPECT_NE(std::string::npos, plan.find("INDEX imageKey")) << plan;
  // A series' files in instance order walk an index: no sort, no temporary tree.
  const std::string ordered =
      sql("explain query plan select file from image where seriesID=1 order by CAST(instanceID as "
          "UNSIGNED), image.ID limit 1 offset 5");
  EXPECT_NE(std::string::npos, ordered.find("INDEX imageInstance")) << ordered;
  EXPECT_EQ(std::string::npos, ordered.find("TEMP B-TREE")) << ordered;
}

TEST_F(StudyDBTest, OpensFilesOfOtherVersionsOrRefusesThem) {
  struct Case {
    const char* setup;
    bool opens;
    const char* version;
  } cases[] = {
      {"update version set version=3; insert into neighbor(appid) values('kept');", true, "4\n"},
      {"update version set version=5;", true, "5\n"},
      {"drop table favoriteDetail;", true, "4\n"},
      {"delete from version;", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    fs::remove(dicomFolder_ + "dicomDB");
    fs::remove(dicomFolder_ + "dicomDB-wal");
    fs::remove(dicomFolder_ + "dicomDB-shm");
    openDB();
    db_->close();
    sql(c.setup);
    openDB();
    EXPECT_EQ(c.opens, db_->isOpened());
    EXPECT_TRUE(db_->isServerRunning()) << "whether or not the database opened";
    EXPECT_EQ(c.version, sql("select version from version"));
    if (c.opens) EXPECT_EQ("1\n", sql("select count() from sqlite_master where name='favoriteDetail'"));
  }
  // The server of the database that did not open refuses what a peer sends: nothing is
  // acknowledged that the lists will never show.
  ASSERT_TRUE(zxtest::waitForListener(storePort_, 20));
  zxtest::TempDir src;
  ASSERT_EQ(1u, zxdcm::writeCtSeries(src.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle).size());
  const zxtest::RunResult sent = zxtest::run(
      {"storescu", "-aec", db_->getServerTitle(), "+sd", "127.0.0.1", std::to_string(storePort_), src.path()});
  EXPECT_NE(0, sent.exitCode) << sent.output;
  EXPECT_EQ("0\n", sql("select count() from image"));
  // The first case kept its rows.
  // A closed database refuses saves and requests.
  bool called = false;
  db_->requestPatients([&](KyUI::KyDBDataModel*) { called = true; });
  EXPECT_FALSE(save(db_, record(0, 0, 0, 0)));
  EXPECT_FALSE(called);
  // A file announced meanwhile saves nothing; its record is the database's to free (the
  // leak check at the end of the run sees one left).
  postRecord(record(0, 0, 0, 0));
  frame();
  frame();
  EXPECT_EQ("0\n", sql("select count() from image"));
}

// The opening path tells the debug log the folder, and which table it could not create;
// the tables after that one are left for the next start.
TEST_F(StudyDBTest, OpeningLogsTheFolderAndTheTableItCannotCreate) {
  db_->close();
  sql("drop table study; drop table patient; create index patient on version(version);");
  DebugLog log;
  openDB();
  EXPECT_FALSE(db_->isOpened());
  // The SQLite helper's own line for the failed statement comes between them.
  std::vector<std::string> lines = log.take();
  const auto helper = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("execute sql failure", 0) == 0;
  });
  ASSERT_NE(lines.end(), helper);
  EXPECT_NE(std::string::npos, helper->find("create table patient"));
  lines.erase(helper);
  EXPECT_EQ((std::vector<std::string>{"dicom folder:" + dicomFolder_, "failed to create table 'patient'.",
                                      "failed to create dicomdb"}),
            lines);
  EXPECT_EQ("0\n", sql("select count() from sqlite_master where name='study'"));
}

TEST_F(StudyDBTest, SavingChainFindsEachLevelInsideTheOneAbove) {
  dicomRecordIds ids;
  ASSERT_TRUE(save(db_, record(1, 1, 1, 1), &ids));
  EXPECT_FALSE(ids.patientFound || ids.studyFound || ids.seriesFound || ids.imageFound);
  ASSERT_TRUE(save(db_, record(1, 1, 1, 2), &ids));
  EXPECT_TRUE(ids.patientFound && ids.studyFound && ids.seriesFound);
  EXPECT_FALSE(ids.imageFound);
  ASSERT_TRUE(save(db_, record(1, 1, 1, 2), &ids));
  EXPECT_TRUE(ids.imageFound);
  // Same name, another Patient ID: another patient.
  dicomFileRecord other = record(1, 1, 1, 3);
  dicomFileRecord::set(other.patientIDHospital, "ID1b");
  ASSERT_TRUE(save(db_, other, &ids));
  EXPECT_FALSE(ids.patientFound);
  EXPECT_EQ("1|Patient^1|ID1|19700101|F\n2|Patient^1|ID1b|19700101|F\n",
            sql("select ID,name,patientIDHospital,birthday,sex from patient order by ID"));
  EXPECT_EQ("1|1|1.2.826.0.1.3680043.10.511.9.1.1|2024-01-02 10:11:11\n"
            "2|2|1.2.826.0.1.3680043.10.511.9.1.1|2024-01-02 10:11:11\n",
            sql("select ID,patientID,studyUID,updateTime from study order by ID"));
  EXPECT_EQ("1|1|P1/S1/E1/|2024-01-02 10:12:11|Axial 1\n2|2|P1/S1/E1/|2024-01-02 10:12:11|Axial 1\n",
            sql("select ID,studyID,path,updateTime,seriesDesc from series order by ID"));
  EXPECT_EQ("1|2\n2|1\n", sql("select seriesID,count() from image group by seriesID"));
}

// Study stamps sort studies by their real date: a date alone stands at midnight, a date in
// the ACR-NEMA form reads as well, and only without a date the time of saving stands in.
TEST_F(StudyDBTest, StampsFallBackToTheTimeOfSavingWithoutADate) {
  struct Case {
    const char* date;
    const char* time;
    const char* stamp;  // null: the time of saving
  } cases[] = {{"20240102", "101112", "2024-01-02 10:11:12"},
               {"1997.04.24", "10:15:30", "1997-04-24 10:15:30"},
               {"20240102", "10111", "2024-01-02 00:00:00"},
               {"20240102", "", "2024-01-02 00:00:00"},
               {"2024010", "101112", nullptr},
               {"20241301", "101112", nullptr},
               {"", "", nullptr}};
  int i = 0;
  for (const Case& c : cases) {
    dicomFileRecord r = record(2, i, 0, 0);
    dicomFileRecord::set(r.studyDate, c.date);
    dicomFileRecord::set(r.studyTime, c.time);
    ASSERT_TRUE(save(db_, r));
    const std::string stamp = sql("select updateTime from study where studyUID='" +
                                  std::string(r.studyUID) + "'");
    if (c.stamp != nullptr)
      EXPECT_EQ(std::string(c.stamp) + "\n", stamp) << c.date << " " << c.time;
    else
      EXPECT_EQ(sql("select updateTime from patient").substr(0, 10), stamp.substr(0, 10)) << c.date;
    ++i;
  }
}

TEST_F(StudyDBTest, HostileTextsAreStoredAndFoundUnchanged) {
  const std::vector<std::string> texts = {"O'Brien^\"Jo\"", "'); drop table patient; --",
                                          "back\\slash\\", "Müller^Jürgen", "name", "%_*"};
  for (size_t i = 0; i < texts.size(); ++i) {
    dicomFileRecord r = record(3, 0, 0, static_cast<int>(i));
    dicomFileRecord::set(r.name, texts[i]);
    dicomFileRecord::set(r.patientIDHospital, texts[i]);
    dicomFileRecord::set(r.seriesDesc, texts[i]);
    ASSERT_TRUE(save(db_, r));
    dicomRecordIds ids;
    ASSERT_TRUE(db_->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID,
                                   r.imageUID, ids));
    EXPECT_TRUE(ids.imageFound) << texts[i];
  }
  EXPECT_EQ(std::to_string(texts.size()) + "\n", sql("select count() from patient"));
  KyUI::KyDBDataModel rows;
  ASSERT_TRUE(db_->dbUtil().getRecords("select name from patient order by ID", &rows));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], rows.getString(static_cast<int>(i), 0));
}

TEST_F(StudyDBTest, InsertSeriesAndImageNeedAnExistingStudy) {
  ASSERT_TRUE(save(db_, record(4, 0, 0, 0)));
  std::string seriesID;
  EXPECT_FALSE(db_->insertSeries("99", "uid", "", "", "", "", "P/S/E/", seriesID));
  EXPECT_FALSE(db_->insertSeries("1 or 1=1", "uid", "", "", "", "", "P/S/E/", seriesID));
  ASSERT_TRUE(db_->insertSeries("1", "new.uid", "20240102", "101112", "d", "s", "P/S/N/", seriesID));
  EXPECT_EQ("2", seriesID);
  EXPECT_TRUE(db_->insertImage(seriesID, "img", "10", "file"));
  EXPECT_EQ("2|new.uid|2024-01-02 10:11:12\n", sql("select ID,seriesUID,updateTime from series where ID=2"));
  EXPECT_EQ("10|file\n", sql("select instanceID,file from image where seriesID=2"));
}

// Saves a record and puts a file into its series folder.
class DeleteTest : public StudyDBTest {
 protected:
  void add(int p, int s, int e, int i = 0) {
    dicomFileRecord r = record(p, s, e, i);
    ASSERT_TRUE(save(db_, r));
    ASSERT_TRUE(zxtest::writeFile(dicomFolder_ + r.path + r.file, "x"));
  }
  // Saves a file of a patient under a stored path of the test's choosing.
  void addAt(const std::string& name, int s, int e, const std::string& uid, const std::string& path) {
    dicomFileRecord r = record(1, s, e, 0);
    dicomFileRecord::set(r.name, name);
    dicomFileRecord::set(r.imageUID, uid);
    dicomFileRecord::set(r.file, uid);
    dicomFileRecord::set(r.path, path);
    ASSERT_TRUE(save(db_, r));
    ASSERT_TRUE(zxtest::writeFile(dicomFolder_ + path + uid, "x"));
  }
  bool folder(const std::string& path) { return fs::exists(dicomFolder_ + path); }
  std::string count(const char* table) { return sql(std::string("select count() from ") + table); }
  // Patient IDs of the 2015 notices posted until the request thread has worked off what
  // was queued before.
  std::vector<std::string> changedPatients() {
    std::vector<std::string> patients;
    auto* observer = new KyUI::KyNotificationData();
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        observer, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { patients.push_back(d->getString()); },
        dicomDBMessage::kPatientChanged, nullptr);
    // Favourites are answered in queue order (a series request would overtake the
    // deletion), and only when there is a row.
    db_->addFavoriteTimeMark();
    bool idle = false;
    db_->requestFavorites([&](KyUI::KyDBDataModel*) { idle = true; });
    EXPECT_TRUE(pumpUntil([&] { return idle; }));
    for (int i = 0; i < 20; ++i) frame();  // queued posts go out one per frame
    KyUI::KyNotificationCenter::getInstance()->removeObserver(observer);
    observer->release();
    return patients;
  }
};

TEST_F(DeleteTest, SeriesClimbsTheTree) {
  add(1, 1, 1);
  add(1, 1, 2);
  add(1, 2, 1);
  add(2, 1, 1);
  // One of two series of a study: only it goes.
  EXPECT_TRUE(db_->deleteSeries("1"));
  EXPECT_FALSE(folder("P1/S1/E1"));
  EXPECT_TRUE(folder("P1/S1/E2"));
  EXPECT_EQ("3\n", count("series"));
  EXPECT_EQ("3\n", count("study"));
  // The last series of one of two studies: the study row goes, its folder stays.
  EXPECT_TRUE(db_->deleteSeries("2"));
  EXPECT_EQ("2\n", count("study"));
  EXPECT_TRUE(folder("P1/S1"));
  EXPECT_TRUE(db_->hasPatient("1"));
  // The last series of the patient: patient row and folder go.
  EXPECT_TRUE(db_->deleteSeries("3"));
  EXPECT_FALSE(db_->hasPatient("1"));
  EXPECT_FALSE(folder("P1"));
  EXPECT_TRUE(folder("P2/S1/E1/f0"));
  EXPECT_EQ("1\n", count("image"));
  // Unknown and non-numeric ids change nothing.
  for (const char* id : {"99", "", "1 or 1=1", "4; delete from image", "-1"}) EXPECT_FALSE(db_->deleteSeries(id)) << id;
  EXPECT_EQ("1\n", count("image"));
}

TEST_F(DeleteTest, PatientTakesAllStudiesAndFolders) {
  for (int s = 0; s < 3; ++s) add(5, s, 0);
  add(5, 0, 1);
  add(6, 0, 0);
  EXPECT_TRUE(db_->deletePatient("1"));
  EXPECT_FALSE(folder("P5"));
  EXPECT_TRUE(folder("P6/S0/E0/f0"));
  EXPECT_EQ("1\n", count("patient"));
  EXPECT_EQ("1\n", count("study"));
  EXPECT_EQ("1\n", count("series"));
  EXPECT_EQ("1\n", count("image"));
  EXPECT_FALSE(db_->deletePatient("1 or 1=1"));
  EXPECT_EQ("1\n", count("patient"));
}

TEST_F(DeleteTest, HostilePathsDeleteRowsButNoFolderOutsideTheirSeries) {
  ASSERT_TRUE(zxtest::writeFile(dicomFolder_ + "keep", "x"));
  ASSERT_TRUE(zxtest::writeFile(db_->getDataRoot() + "keep", "x"));
  ASSERT_TRUE(zxtest::writeFile(home_->path() + "/outside/keep", "x"));
  fs::create_symlink(home_->path() + "/outside", dicomFolder_ + "link");
  const std::vector<std::string> paths = {"",        "../",       "../../x/",   "/",
                                          home_->path() + "/outside/a/b/", "one/", "a/../b/c/",
                                          "link/x/y/", "a/b/..",  "a//b/", "./a/b/"};
  for (size_t i = 0; i < paths.size(); ++i) {
    dicomFileRecord r = record(7, 0, static_cast<int>(i), 0);
    dicomFileRecord::set(r.path, paths[i]);
    ASSERT_TRUE(save(db_, r));
  }
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(db_->deleteSeries(std::to_string(i + 1))) << paths[i];
  EXPECT_EQ("0\n", count("patient"));
  EXPECT_TRUE(fs::exists(dicomFolder_ + "keep"));
  EXPECT_TRUE(fs::exists(dicomFolder_ + "dicomDB"));
  EXPECT_TRUE(fs::exists(db_->getDataRoot() + "keep"));
  EXPECT_TRUE(fs::exists(home_->path() + "/outside/keep"));
}

// A study goes as its series would, one by one: rows, series folders and their caches'
// pixel files, the patient with its last study; other studies and patients stay.
TEST_F(DeleteTest, StudyGoesAsItsSeriesWouldAndOthersStay) {
  add(1, 0, 0, 0);
  add(1, 0, 0, 1);
  add(1, 0, 1, 0);
  add(1, 1, 0, 0);
  add(2, 0, 0, 0);
  const std::string raw = rzImageSDK::rzDcmScan::rawPathFor(dicomFolder_ + "P1/S0/E0/");
  ASSERT_TRUE(zxtest::writeFile(raw, "pixels"));
  EXPECT_TRUE(db_->deleteStudy("1"));
  EXPECT_EQ(std::vector<std::string>{"1"}, changedPatients());
  EXPECT_EQ("", sql("select ID from study where ID=1"));
  EXPECT_EQ("P1/S1/E0/|f0\nP2/S0/E0/|f0\n",
            sql("select path,file from series,image where series.ID=image.seriesID order by path"));
  EXPECT_FALSE(folder("P1/S0/E0"));
  EXPECT_FALSE(folder("P1/S0/E1"));
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_TRUE(folder("P1/S1/E0/f0"));
  EXPECT_TRUE(db_->hasPatient("1"));
  // The patient's last study takes the patient with it.
  EXPECT_TRUE(db_->deleteStudy("2"));
  EXPECT_EQ(std::vector<std::string>{"1"}, changedPatients());
  EXPECT_FALSE(db_->hasPatient("1"));
  EXPECT_FALSE(folder("P1"));
  EXPECT_TRUE(folder("P2/S0/E0/f0"));
  EXPECT_EQ("1|1|1|1\n", sql("select (select count() from patient),(select count() from study),"
                              "(select count() from series),(select count() from image)"));
  // A study without a row is queued but changes and announces nothing; an id that is no
  // row id, or a closed database, queues nothing.
  EXPECT_TRUE(db_->deleteStudy("99"));
  EXPECT_TRUE(changedPatients().empty());
  for (const char* id : {"", "3 or 1=1", "-1"}) EXPECT_FALSE(db_->deleteStudy(id)) << id;
  db_->close();
  EXPECT_FALSE(db_->deleteStudy("3"));
  EXPECT_TRUE(folder("P2/S0/E0/f0"));
}

// Every deletion leaves one line in the program's log: what was deleted (the study it
// belonged to), how much, and whether it went; one that fails says that nothing went.
TEST_F(DeleteTest, EachDeletionLeavesOneLineInTheLog) {
  static std::vector<std::string> lines;
  lines.clear();
  ge::TEST_setLogSink([](const char* line) {
    if (std::string(line).find("delete") != std::string::npos) lines.push_back(line);
  });
  add(1, 0, 0, 0);
  add(1, 0, 0, 1);
  add(1, 0, 1, 0);
  add(1, 1, 0, 0);
  add(2, 0, 0, 0);
  add(2, 1, 0, 0);
  add(2, 1, 1, 0);
  const std::string uid = "1.2.826.0.1.3680043.10.511.9.";
  std::string patient;
  const struct {
    std::function<bool()> run;
    bool ok;
    std::string line;
  } cases[] = {
      {[&] { return db_->deleteSeries("1"); }, true, "deleted series 1 of study 1 (" + uid + "1.0): 2 images"},
      {[&] { return db_->deleteSeries("99"); }, false, "failed to delete series 99: nothing deleted"},
      {[&] { return db_->deleteStudyNow("1", patient); }, true, "deleted study 1 (" + uid + "1.0): 1 series, 1 image"},
      {[&] { return db_->deleteStudyNow("1", patient); }, false, "failed to delete study 1: nothing deleted"},
      {[&] { return db_->deletePatient("2"); }, true, "deleted patient 2: 2 studies, 3 series, 3 images"},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(c.ok, c.run()) << c.line;
    EXPECT_EQ(std::vector<std::string>{c.line}, lines);
  }
  ge::TEST_setLogSink(nullptr);
}

// Two patients whose names map to one folder text share the patient folder; a study sent
// again under a corrected name shares its series folder and the files of its instances.
// Deleting one keeps what the other's rows name.
TEST_F(DeleteTest, SharedFoldersKeepWhatRemainingRowsName) {
  addAt("Doe^John", 0, 0, "a", "Doe_John_ID1/S/E/");
  addAt("Doe^John", 0, 0, "same", "Doe_John_ID1/S/E/");
  addAt("Doe John", 0, 0, "b", "Doe_John_ID1/S/E/");
  addAt("Doe John", 0, 0, "same", "Doe_John_ID1/S/E/");
  addAt("Doe John", 0, 1, "c", "Doe_John_ID1/S/E2/");
  ASSERT_EQ("1|Doe^John\n2|Doe John\n", sql("select ID,name from patient order by ID"));
  EXPECT_TRUE(db_->deletePatient("1"));
  EXPECT_FALSE(folder("Doe_John_ID1/S/E/a"));
  EXPECT_TRUE(folder("Doe_John_ID1/S/E/b"));
  EXPECT_TRUE(folder("Doe_John_ID1/S/E/same"));
  EXPECT_TRUE(folder("Doe_John_ID1/S/E2/c"));
  // The last rows of the folder: it goes whole; the patient folder with the last series.
  EXPECT_TRUE(db_->deleteSeries(sql("select ID from series where path='Doe_John_ID1/S/E/'").substr(0, 1)));
  EXPECT_FALSE(folder("Doe_John_ID1/S/E"));
  EXPECT_TRUE(db_->deleteStudy("2"));
  EXPECT_EQ(std::vector<std::string>{"2"}, changedPatients());
  EXPECT_FALSE(folder("Doe_John_ID1"));
  EXPECT_EQ("0\n", count("image"));
}

// The files the rows name inside a folder of the store, for finding copies without rows.
TEST_F(DeleteTest, StoredFilesOfAFolder) {
  add(1, 0, 0, 0);
  add(1, 0, 0, 1);
  add(1, 0, 1, 0);
  add(2, 0, 0, 0);
  addAt("Bare", 0, 0, "z", "P3/S0/E0");  // a row whose path has no trailing "/"
  const struct {
    const char* folder;
    std::vector<std::string> files;
  } cases[] = {
      {"", {"P1/S0/E0/f0", "P1/S0/E0/f1", "P1/S0/E1/f0", "P2/S0/E0/f0", "P3/S0/E0/z"}},
      {"P1/", {"P1/S0/E0/f0", "P1/S0/E0/f1", "P1/S0/E1/f0"}},
      {"P1/S0/E0", {"P1/S0/E0/f0", "P1/S0/E0/f1"}},
      {"P1/S0/E0/", {"P1/S0/E0/f0", "P1/S0/E0/f1"}},
      {"P3/S0/E0/", {"P3/S0/E0/z"}},
      {"P1/S0/E", {}},  // a folder, not a prefix of names
      {"P%/", {}},
      {"P9/", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files{"left over"};
    EXPECT_TRUE(db_->getStoredFiles(c.folder, files)) << c.folder;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(c.files, files) << c.folder;
  }
  db_->close();
  std::vector<std::string> files{"left over"};
  EXPECT_FALSE(db_->getStoredFiles("", files));
  EXPECT_TRUE(files.empty());
}

class ReceivePeer : public StudyDBTest {
 protected:
  void TearDown() override {
    StudyDBTest::TearDown();
    dcmSDK::setReaderLanguage(0);
    dcmSDK::setNameConvertCallback(nullptr);
  }
  static void convertName(const char*, char* out, int size) { std::snprintf(out, size, "Zhong^Wen"); }
};

// A received name that the file's character set cannot decode goes through the conversion
// hook for a Chinese interface only, as an imported one does.
TEST_F(ReceivePeer, UndecodableNamesConvertForAChineseInterfaceOnly) {
  dcmSDK::setNameConvertCallback(&ReceivePeer::convertName);
  // Settings live for the process: an earlier test may have limited the server to known nodes.
  KyUI::UILocalConfig::setStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false);
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    dcmSDK::setReaderLanguage(language);
    openDB();
    ASSERT_TRUE(zxtest::waitForListener(storePort_, 20));
    zxtest::TempDir src;
    zxdcm::CtSeries ct;
    ct.patientName = "\xD6\xD0\xCE\xC4";  // GB 18030, and no Specific Character Set
    ct.patientID = "L" + std::to_string(language);
    ASSERT_EQ(1u, zxdcm::writeCtSeries(src.path(), ct, 1, zxdcm::Encoding::ExplicitLittle).size());
    const zxtest::RunResult sent = zxtest::run(
        {"storescu", "-aec", db_->getServerTitle(), "+sd", "127.0.0.1", std::to_string(storePort_), src.path()});
    ASSERT_EQ(0, sent.exitCode) << sent.output;
    const std::string name = sql("select name from patient where patientIDHospital='" + ct.patientID + "'");
    if (language == 1)
      EXPECT_EQ("Zhong^Wen\n", name);
    else
      EXPECT_EQ(ct.patientName + "\n", name);
    frame();  // the database takes the record its 2014 announces before it closes
  }
}

TEST_F(StudyDBTest, FavouriteGoesWithItsDetailRowsAndListsDecodeNotes) {
  sql("insert into favorite(type,message,icon,image,valid,updateTime,scale) values"
      "(1,'m','i','fav/a.jpg',1,'2024-01-01 00:00:00',1.5),(2,'x','i','b',1,'2024-01-02 00:00:00',1),"
      "(5,'" + ge::textEncodeToString("note") + "',NULL,'',1,'2024-01-03 00:00:00',1);"
      "insert into favoriteDetail(type,favoriteID) values(1,1),(1,1),(1,2);");
  EXPECT_TRUE(db_->deleteFavorite(2));
  EXPECT_EQ("2\n", sql("select count() from favorite"));
  EXPECT_EQ("1|2\n", sql("select favoriteID,count() from favoriteDetail group by favoriteID"));
  Rows rows;
  bool done = false;
  db_->requestFavorites([&](KyUI::KyDBDataModel* t) {
    rows = apptest::rowsOf(*t);
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  const std::string documents = home_->path() + "/Documents/";
  EXPECT_EQ((Rows{{"1", "1", "m", "i", documents + "fav/a.jpg", "2024-01-01 00:00:00", "1.5"},
                  {"3", "5", "note", "None", documents, "2024-01-03 00:00:00", "1.0"}}),
            rows);
}

TEST_F(StudyDBTest, ImageFilesComeInInstanceOrder) {
  ASSERT_TRUE(save(db_, record(8, 0, 0, 0)));
  for (const char* n : {"10", "2", "x"}) ASSERT_TRUE(db_->insertImage("1", std::string("u") + n, n, std::string("f") + n));
  // Equal numbers come in the table's order, whatever their UIDs.
  ASSERT_TRUE(db_->insertImage("1", "zz", "2", "f2z"));
  ASSERT_TRUE(db_->insertImage("1", "aa", "2", "f2a"));
  KyUI::KyDBDataModel model;
  DebugLog log;
  db_->getImageFiles(&model, "1");
  EXPECT_EQ((Rows{{"x", "fx"}, {"1", "f0"}, {"2", "f2"}, {"2", "f2z"}, {"2", "f2a"}, {"10", "f10"}}),
            apptest::rowsOf(model));
  db_->getImageFiles(&model, "2");
  EXPECT_EQ(0, model.getRowCount());
  EXPECT_TRUE(log.take().empty()) << "a series without images is no failure";
  db_->getImageFiles(&model, "1 or 1=1");
  EXPECT_EQ(0, model.getRowCount());
  EXPECT_EQ(std::vector<std::string>{"failed to search DB."}, log.take());
  // Without a connection the statement fails: an empty model and the line.
  db_->getImageFiles(&model, "1");
  ASSERT_GT(model.getRowCount(), 0);
  db_->close();
  db_->getImageFiles(&model, "1");
  EXPECT_EQ(0, model.getRowCount());
  EXPECT_EQ(std::vector<std::string>{"failed to search DB."}, log.take());
  EXPECT_FALSE(db_->hasPatient("1"));
}

// The studies request lists a study's series in the table's order and reads each one's
// details from its first image row, the one saved first: not in the order of their UIDs. So
// does the series request.
TEST_F(StudyDBTest, SeriesAndTheirFirstImagesComeInTheTableOrder) {
  // Saved first: series E2 (16 x 16), then E1, whose first image (UID ending in 9) is 32 x 32
  // and whose second (ending in 0) 16 x 16.
  struct Saved {
    int series;
    int image;
    int size;
  } saved[] = {{2, 0, 16}, {1, 9, 32}, {1, 0, 16}};
  for (const Saved& f : saved) {
    dicomFileRecord r = record(3, 0, f.series, f.image);
    ASSERT_TRUE(save(db_, r));
    zxdcm::CtSeries ct;
    fs::create_directories(dicomFolder_ + r.path);
    ASSERT_TRUE(zxdcm::writeCtImage(dicomFolder_ + r.path + r.file, ct, r.imageUID, f.size, f.size));
  }
  const Rows rows = studies("1");
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("study", rows[0][0]);
  std::vector<std::string> order, sizes;
  for (size_t i = 1; i < rows.size(); ++i) {
    order.push_back(rows[i][4]);
    sizes.push_back(rows[i][6] + "x" + rows[i][7]);
  }
  EXPECT_EQ((std::vector<std::string>{"P3/S0/E2/", "P3/S0/E1/"}), order);
  EXPECT_EQ((std::vector<std::string>{"16x16", "32x32"}), sizes);
  const Rows detail = series("{\"seriesid\":\"2\"}");
  ASSERT_EQ(1u, detail.size());
  ASSERT_EQ(25u, detail[0].size());
  EXPECT_EQ("32 x 32", detail[0][19]);
}

// Patients saved in one second (an import) share their update time: the list gives them
// in the table's order, whatever order the lookup index keeps them in.
TEST_F(StudyDBTest, PatientsOfOneUpdateTimeComeInTheTableOrder) {
  for (int p : {5, 2, 7, 4}) ASSERT_TRUE(save(db_, record(p, 0, 0, 0)));
  sql("update patient set updateTime='2026-01-01 10:00:00' where ID<>3");
  sql("update patient set updateTime='2026-01-01 09:00:00' where ID=3");
  const Rows list = patients();
  std::vector<std::string> ids;
  for (const auto& row : list) ids.push_back(row.at(0));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "4", "3"}), ids);
}

// The viewer's first slice: the middle row of the ordered files, read alone.
TEST_F(StudyDBTest, MiddleImageFileIsTheMiddleOfTheOrderedFiles) {
  ASSERT_TRUE(save(db_, record(8, 0, 0, 0)));  // one image, instance "1", file "f0"
  EXPECT_EQ("f0", db_->getMiddleImageFile("1"));
  // Instances out of order, one repeated (the table's order decides) and one not a number.
  const char* rows[][2] = {{"7", "u7"}, {"3", "u3"}, {"5", "u5b"}, {"5", "u5a"}, {"x", "ux"}, {"12", "u12"}};
  for (const auto& row : rows) {
    ASSERT_TRUE(db_->insertImage("1", row[1], row[0], std::string("f") + row[1]));
    KyUI::KyDBDataModel model;
    db_->getImageFiles(&model, "1");
    const int n = model.getRowCount();
    SCOPED_TRACE(n);
    EXPECT_EQ(model.getString((n - 1) / 2, 1), db_->getMiddleImageFile("1"));
  }
  KyUI::KyDBDataModel model;
  db_->getImageFiles(&model, "1");
  EXPECT_EQ((Rows{{"x", "fux"}, {"1", "f0"}, {"3", "fu3"}, {"5", "fu5b"}, {"5", "fu5a"}, {"7", "fu7"},
                  {"12", "fu12"}}),
            apptest::rowsOf(model));
  EXPECT_EQ("fu5b", db_->getMiddleImageFile("1"));
  DebugLog log;
  EXPECT_EQ("", db_->getMiddleImageFile("2"));
  EXPECT_EQ("", db_->getMiddleImageFile("1 or 1=1"));
  EXPECT_TRUE(log.take().empty());
  db_->close();
  EXPECT_EQ("", db_->getMiddleImageFile("1"));
  EXPECT_EQ(std::vector<std::string>{"failed to search DB."}, log.take());
}

TEST_F(StudyDBTest, NeighboursAreKeyedByAppid) {
  db_->saveNeighbor(5, "Node \"A\"", "127.0.0.1", "104", "app-a");
  db_->saveNeighbor(3, "Node B", "127.0.0.2", "4587", "app-b");
  db_->saveNeighbor(6, "Node \"A\" renamed", "127.0.0.3", "105", "app-a");
  std::vector<neighborRecord> list;
  db_->getNeighbors(list);
  ASSERT_EQ(2u, list.size());
  const neighborRecord& a = list[0].appid == "app-a" ? list[0] : list[1];
  EXPECT_EQ(1, a.ID);
  EXPECT_EQ(6, a.device);
  EXPECT_EQ("Node \"A\" renamed", a.name);
  EXPECT_EQ("127.0.0.3", a.ip);
  EXPECT_EQ("105", a.port);
  // A node that stopped answering sorts behind one seen today.
  db_->setNeighborWifi("app-a");
  db_->setNeighborWifi("nobody");
  db_->getNeighbors(list);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("app-b", list[0].appid);
  EXPECT_EQ("app-a", list[1].appid);
  EXPECT_EQ(" 00:00:00", list[1].wifi.substr(10));
  EXPECT_EQ(list[0].wifi.substr(0, 10), list[1].wifi.substr(0, 10));
}

TEST_F(StudyDBTest, DumpsListTablesRowByRowAndReadNoOtherName) {
  ASSERT_TRUE(save(db_, record(1, 1, 1, 1)));
  std::string updated = sql("select updateTime from patient");
  updated.pop_back();
  EXPECT_EQ("************** patient *****************\n1|Patient^1|F|19700101|ID1|" + updated + "|\n",
            db_->dumpTable("patient"));
  EXPECT_EQ("", db_->dumpTable("patient; drop table patient"));
  EXPECT_EQ("", db_->dumpTable("sqlite_master"));
  EXPECT_EQ("1\n", sql("select count() from patient"));
  // Headers in their order, favoriteDetail not among them.
  std::string headers;
  const std::string all = db_->dumpAllTables();
  for (size_t at = all.find("** "); at != std::string::npos; at = all.find("** ", at + 3))
    headers += all.substr(at + 3, all.find(' ', at + 3) - at - 3) + ",";
  EXPECT_EQ("version,patient,study,series,image,neighbor,favorite,", headers);
}
