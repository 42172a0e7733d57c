// The data service: DICOM layer events as notifications, find answers as records, send
// and retrieve tasks against real peers on loopback, slices saved as DICOM files.
#include "application/dataService.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include "application/dataServiceHost.h"
#include "application/dcmTask.h"
#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "application/importDcm.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/JsonParse.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Application.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/DeepJson.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A copy by value of what one notification carried, taken in the observer, so that a test can
// compare it after the frame that delivered it.
struct Posted {
  int id;
  std::string text;
  int objectId;
  float value;
  int intValue;
};

// The fixture plays the program's main loop. The service and its worker threads post
// notifications, frame() lets the scheduler deliver them, and the one observer set up here copies
// them into the vectors below. A test therefore acts, pumps frames and then reads the vectors or
// the database file.
class DataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary home comes before the service and is reset last in TearDown, so whatever the
    // service opens under the home directory lies within its lifetime.
    home_ = std::make_unique<zxtest::TempHome>();
    ge::PoolManager::getInstance();
    scheduler_ = new ge::Scheduler();
    // Set before the service is made, because the tests receive the service's notifications
    // through updates of this scheduler.
    KyUI::setMainScheduler(scheduler_);
    dataService::installHooks();
    service_ = dataService::getInstance();
    service_->getDicomDB()->setServerBindAddress("127.0.0.1");
    // Ids that are not in this list are not recorded: the tests post 2017 and 9166 themselves and
    // check their effect instead.
    for (int id : {2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014, 2020, 2021, 2027, 2029})
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          listener_, nullptr,
          [this](ge::Ref*, int messageId, KyUI::KyNotificationData* d) {
            notices_.push_back({messageId, d->getString(), d->getObjectId(), d->getFloatValue(),
                                d->getIntValue()});
            // The message id is what tells the type behind the untyped data pointer: 2009 carries
            // a study record, 2010 a series record. They are copied, since the pointer is not kept
            // beyond the callback.
            if (messageId == 2009)
              studies_.push_back(*static_cast<dcmFindStudyRecord*>(d->getData()));
            if (messageId == 2010)
              series_.push_back(*static_cast<dcmFindSeriesRecord*>(d->getData()));
            // The database takes the record and frees it; where a test removed its
            // observer this one does so in its place.
            if (messageId == 2014 && d->getData() != nullptr) {
              // The copy for stored_ is made before the unique_ptr deletes the record at the end
              // of the block, and the cleared pointer keeps later receivers of the notification
              // from reaching it. While the database's own observer is in place it takes the
              // record, and stored_ is not meant to fill.
              std::unique_ptr<dicomFileRecord> record(static_cast<dicomFileRecord*>(d->getData()));
              d->setData(nullptr);
              stored_.push_back(*record);
            }
          },
          id, nullptr);
  }
  // The observer goes first, so that nothing posted while the service shuts down reaches a fixture
  // that is being taken apart. The listener is released after its removal, as the notification
  // center identifies the observer by that pointer.
  void TearDown() override {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    dataService::destroyInstance();
    // installHooks sets these callbacks for the whole process, so they are cleared for the tests
    // that follow. The plus sign turns each lambda into a plain function pointer; without it the
    // elements of the braced list would have different types and the loop would not compile.
    for (void (*reset)() : {+[] { dcmSDK::setEventCallback(nullptr); },
                            +[] { dcmSDK::setLogCallback(nullptr); },
                            +[] { dcmSDK::setNameConvertCallback(nullptr); },
                            +[] { dcmSDK::setRawLoaderCallback(nullptr); },
                            +[] { dcmSDK::setImageWriterCallback(nullptr); }})
      reset();
    // The global pointer is cleared while the scheduler itself still lives: it gets one more
    // update after the notification center is gone, and is released after that. The pool is
    // drained last, when nothing is scheduled any more.
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler_->update(0.016f);
    scheduler_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
    home_.reset();
  }
  // One turn of the main loop: 16 ms of scheduler time, then the autorelease pool is drained. An
  // autoreleased object that nobody retained does not outlive the turn.
  void frame() {
    scheduler_->update(0.016f);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Tests the condition before every frame and once more after the time is up, so a condition that
  // comes true in the last frame still counts. The predicate runs once per turn, which the send
  // tests use to tick the service from within it. The short sleep leaves time to worker threads
  // and peer processes.
  template <class Pred>
  bool pumpUntil(Pred pred, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }
  // Keeps the order of arrival, so the first element is the earliest notification with that id.
  std::vector<Posted> noticesOf(int id) const {
    std::vector<Posted> out;
    for (const Posted& n : notices_)
      if (n.id == id) out.push_back(n);
    return out;
  }
  // Reads the database file with the sqlite3 program, from outside the service, so it shows what
  // has really been written. The folder is joined without a separator and so has to end in a
  // slash. The output keeps its final line break, which is why the expected strings end in one.
  std::string sql(const std::string& statement) const {
    return zxtest::run({"sqlite3", service_->getDicomDB()->getDicomFolder() + "dicomDB", statement})
        .output;
  }
  // Runs a tool while the main loop goes on (the storage server waits for it).
  zxtest::RunResult runPumping(const std::vector<std::string>& argv) {
    // Written by the tool's thread and read after join(), so it needs no lock; the atomic flag is
    // what the main thread polls meanwhile.
    zxtest::RunResult result;
    std::atomic<bool> done{false};
    std::thread tool([&] {
      result = zxtest::run(argv, 120);
      done = true;
    });
    // The 150 seconds are longer than the 120 given to the tool, so the tool's own limit ends the
    // wait first and join() has little left to wait for.
    pumpUntil([&] { return done.load(); }, 150);
    tool.join();
    return result;
  }
  void findAndGet(int peerPort, const std::string& title, const std::vector<std::string>& files,
                  const zxdcm::CtSeries& ct);
  void retrieveAndImport(int peerPort, const std::string& title, const zxdcm::CtSeries& ct, int count);
  // Starts the receiving side on a free port in place of the default 4587. The order matters: a
  // new service reports its database as not opened, and it is expected to be open once the port
  // has been set. The last line waits until the server accepts connections, so a sender started
  // next finds it.
  void openStore() {
    storePort_ = zxtest::freeLoopbackPort();
    service_->setStorePort(std::to_string(storePort_));
    ASSERT_TRUE(service_->getDicomDB()->isOpened());
    ASSERT_TRUE(zxtest::waitForListener(storePort_, 20));
  }

  std::unique_ptr<zxtest::TempHome> home_;
  ge::Scheduler* scheduler_ = nullptr;
  dataService* service_ = nullptr;
  // Serves as the observer's identity and is not used as notification data; a KyNotificationData
  // is simply a Ref that can be created here. The fixture owns this reference until TearDown.
  ge::Ref* listener_ = new KyUI::KyNotificationData();
  std::vector<Posted> notices_;
  std::vector<dcmFindStudyRecord> studies_;
  std::vector<dcmFindSeriesRecord> series_;
  // Filled by the 2014 branch of the observer, and so in the test that takes the database's
  // observer away.
  std::vector<dicomFileRecord> stored_;
  // Stays 0 until openStore() has chosen a port.
  int storePort_ = 0;
};

using DataServicePeer = DataServiceTest;

// Two calls give the same instance. After destroyInstance() the next call makes a new one, with a
// database object that has not been opened yet.
TEST_F(DataServiceTest, OneInstanceUntilDestroyed) {
  EXPECT_EQ(service_, dataService::getInstance());
  EXPECT_EQ("4587", service_->getStorePort());
  dataService::destroyInstance();
  // Taken anew because the old pointer is dead after destroyInstance(); the rest of the test and
  // TearDown work with the new instance.
  service_ = dataService::getInstance();
  EXPECT_NE(nullptr, service_->getDicomDB());
  EXPECT_FALSE(service_->getDicomDB()->isOpened());
}

// Feeds the DICOM layer's event callback directly and checks which notification comes out: first a
// table of plain texts, then texts of great nesting depth, then the event that carries a record in
// place of a text.
TEST_F(DataServiceTest, EventsBecomeTheirNotifications) {
  // One event code with its text, and the notification expected from it. An id of 0 means that
  // none may come.
  struct Case {
    uint64_t code;
    const char* text;
    int id;
    int objectId;
    float value;
  };
  // Unreadable JSON still gives the notification, with task 0, as the row with "not json" shows.
  // Event 8 announces a file with object id 1, the value retrieveAndImport() below turns into the
  // importer's second argument.
  const Case cases[] = {
      {0, "{\"taskID\":7,\"value\":33.5}", 2011, 7, 33.5f},
      // As the send driver writes them: every value a JSON string.
      {0, "{\"taskID\":\"5\",\"value\":\"33.333332\"}", 2011, 5, 33.333332f},
      {1, "not json", 2012, 0, 0},
      {1, "{\"taskID\":7}", 2012, 7, 0},
      {2, "{\"taskID\":8,\"result\":62}", 2013, 8, 0},
      {4, "{\"ok\":0}", 2003, 0, 0},
      {5, "(0010,0010) PN [A]", 2007, 0, 0},
      {6, "100", 2008, 0, 0},
      {7, "1.2|3|4|0|0", 2004, 0, 0},
      {8, "/tmp/x.dcm", 2027, 1, 0},
      {9, "a,b", 2005, 0, 0},
      {10, "a,b", 2006, 0, 0},
      {11, "ignored", 0, 0, 0},
  };
  for (const Case& c : cases) {
    notices_.clear();
    // The event is turned into a posted notification, which arrives during the frames that follow
    // and not within this call.
    dataService::onDcmEvent(c.code, c.text);
    frames(3);
    if (c.id == 0) {
      EXPECT_TRUE(notices_.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(1u, notices_.size()) << c.code;
    EXPECT_EQ(c.id, notices_[0].id);
    EXPECT_EQ(c.objectId, notices_[0].objectId) << c.code;
    EXPECT_EQ(c.value, notices_[0].value) << c.code;
    // For the task events 0 to 2 the id and the value parsed from the JSON count; from event 4 on
    // the text itself must come through unchanged.
    if (c.code >= 4) EXPECT_EQ(c.text, notices_[0].text) << c.code;
  }
  // The send driver's texts nested past the bound read as no task and no progress.
  std::vector<std::pair<std::string, bool>> nestings = {
      {zxtest::nestedObjects(ge::kJsonDepthLimit - 1), true},
      {zxtest::nestedArrays(ge::kJsonDepthLimit), false}};
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) nestings.push_back({deep.text, false});
  for (const auto& nesting : nestings) {
    // The outer object adds one level of its own. With kJsonDepthLimit - 1 nested objects inside
    // it the text is still read, while kJsonDepthLimit nested arrays bring it one past the limit
    // and it counts as unreadable.
    const std::string text = "{\"taskID\":7,\"value\":33.5,\"x\":" + nesting.first + "}";
    for (uint64_t code : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(nesting.first.size()) + " bytes, event " + std::to_string(code));
      notices_.clear();
      dataService::onDcmEvent(code, text.c_str());
      frames(3);
      ASSERT_EQ(1u, notices_.size());
      EXPECT_EQ(nesting.second ? 7 : 0, notices_[0].objectId);
      // Progress belongs to event 0. Events 1 and 2 leave the value at 0 even though this text has
      // a readable one.
      EXPECT_EQ(nesting.second && code == 0 ? 33.5f : 0, notices_[0].value);
    }
  }
  // Event 3 hands over a record as its observer's own record type, which the observer (the
  // database, here the test in its place) frees: the notification does not own it.
  KyUI::KyNotificationCenter::getInstance()->removeObserverForMessage(2014, service_->getDicomDB());
  // Allocated on the heap and not deleted by the test, since ownership goes along with the event.
  auto* record = new dcmSDK::dcmImageRecord();
  dcmSDK::copyRecordText(record->patientName, sizeof record->patientName, "Doe^Jane");
  dcmSDK::copyRecordText(record->sopInstanceUID, sizeof record->sopInstanceUID, "1.2.3.4");
  dcmSDK::copyRecordText(record->directory, sizeof record->directory, "/p/s/e");
  dcmSDK::copyRecordText(record->fileName, sizeof record->fileName, "f1");
  // Event 3 uses the text parameter to carry a pointer to the record, hence the cast; the code
  // decides how the parameter is read.
  dataService::onDcmEvent(dcmSDK::kEventImageStored, reinterpret_cast<const char*>(record));
  frames(3);
  ASSERT_EQ(1u, stored_.size());
  EXPECT_STREQ("Doe^Jane", stored_[0].name);
  EXPECT_STREQ("1.2.3.4", stored_[0].imageUID);
  // The directory loses its leading slash and gains one at the end, so path and file can be joined
  // directly: "/p/s/e" and "f1" give "p/s/e/f1" relative to the store.
  EXPECT_STREQ("p/s/e/", stored_[0].path);
  EXPECT_STREQ("f1", stored_[0].file);
}

// Find answers arrive as dump text, one tag per line. The parser turns a usable answer into a
// study or a series notification, whose records the fixture collects, so answers that are dropped
// show up as missing from the counts.
TEST_F(DataServiceTest, FindAnswersBecomeStudyAndSeriesRecords) {
  const std::string study =
      "(0008,0020) DA [20100305]                               #   8, 1 StudyDate\n"
      "(0008,0030) TM [101530.123]                             #  10, 1 StudyTime\n"
      "(0008,0080) LO (no value available)                     #   0, 0 InstitutionName\n"
      "(0008,1030) LO [Head [plain]]                           #  12, 1 StudyDescription\n"
      "(0010,0010) PN [Smith^John]                             #  10, 1 PatientName\n"
      "(0010,0020) LO [ID7]                                    #   4, 1 PatientID\n"
      "(0020,000d) UI [1.2.3]                                  #   6, 1 StudyInstanceUID\n";
  service_->parseFindResponse(study);
  // A time of four digits is read as hours and minutes, so 1015 becomes 10:15:00. The answer after
  // this one has no time at all and its record shows the date alone.
  service_->parseFindResponse(
      "(0008,0020) DA [20100305]\n(0008,0030) TM [1015]\n(0010,0010) PN [A]\n(0020,000d) UI [9]\n");
  service_->parseFindResponse("(0008,0020) DA [20100305]\n(0010,0010) PN [B]\n(0020,000d) UI [8]\n");
  // A study answer without a patient name makes no record: four study answers go in and three
  // records are expected.
  service_->parseFindResponse("(0010,0010) PN (no value available)\n(0020,000d) UI [7]\n");
  // Has study and series fields together and counts as a series: it adds to series_ and not to
  // studies_, although it names a patient. Its date and time come from the series tags (0008,0021)
  // and (0008,0031).
  service_->parseFindResponse(
      "(0008,0021) DA [20100305]\n(0008,0031) TM [101530]\n(0008,0060) CS [CT]\n"
      "(0010,0010) PN [Both]\n(0020,000d) UI [1.2.3]\n(0020,000e) UI [1.2.3.4]\n"
      "(0020,0011) IS [2]\n(0020,1209) IS [40]\n");
  // A series answer without its series UID, or without its study's, is dropped.
  service_->parseFindResponse("(0008,0060) CS [MR]\n(0020,000d) UI [1.2.3]\n");
  service_->parseFindResponse("(0008,0060) CS [MR]\n(0020,000e) UI [1.2.3.5]\n");
  // Neither a study UID nor a series UID, so nothing is posted for it.
  service_->parseFindResponse("(0008,0018) UI [1.2]\n");
  frames(3);
  ASSERT_EQ(3u, studies_.size());
  // The fraction of a second in 101530.123 is dropped.
  EXPECT_EQ("2010.03.05 10:15:30", studies_[0].dateTime);
  EXPECT_EQ("", studies_[0].institution);
  // A value runs from the first opening bracket to the first closing one, so the text "Head
  // [plain]" comes back without its last bracket.
  EXPECT_EQ("Head [plain", studies_[0].description);
  EXPECT_EQ("Smith^John", studies_[0].patientName);
  EXPECT_EQ("ID7", studies_[0].patientID);
  EXPECT_EQ("1.2.3", studies_[0].studyUID);
  // The answer had no such tag; a missing tag reads as an empty string, just like one without a
  // value.
  EXPECT_EQ("", studies_[0].studyID);
  EXPECT_EQ("2010.03.05 10:15:00", studies_[1].dateTime);
  EXPECT_EQ("2010.03.05", studies_[2].dateTime);
  ASSERT_EQ(1u, series_.size());
  EXPECT_EQ("2010.03.05 10:15:30", series_[0].dateTime);
  EXPECT_EQ("CT", series_[0].modality);
  EXPECT_EQ("1.2.3.4", series_[0].seriesUID);
  EXPECT_EQ("2", series_[0].seriesNumber);
  EXPECT_EQ("40", series_[0].instances);
  // The search for a value ends with the tag's own line. Otherwise the empty name would pick up
  // the "x" of the patient ID below it.
  EXPECT_EQ("", dataService::extractTagValue("0010,0010", "(0010,0010) PN (no value available)\n(0010,0020) LO [x]"));
}

// The last line of an answer names its query: the records carry its node and reserved
// text, and the line changes no field.
TEST_F(DataServiceTest, FindAnswersCarryTheirQuery) {
  // Of the six parts of the request line, the second to fifth become ip, port, title and reserved.
  // The last part holds the query itself and may contain a closing bracket, as here, without
  // upsetting the others.
  service_->parseFindResponse(
      "(0010,0010) PN [Smith^John]\n(0020,000d) UI [1.2.3]\n"
      "# request [1,127.0.0.1,1104,NODE_A,search7,*a]b*]\n");
  service_->parseFindResponse(
      "(0008,0060) CS [CT]\n(0020,000d) UI [1.2.3]\n(0020,000e) UI [1.2.3.4]\n"
      "# request [2,10.0.0.5,104,PACS,search8,1.2.3]\n");
  // Five parts where six are needed: the record is still made from the tags, but its origin stays
  // empty.
  service_->parseFindResponse("(0010,0010) PN [Short]\n(0020,000d) UI [5]\n# request [1,h,1,T,x]\n");
  // Delivers the posted records before the counts are read.
  frames(6);
  ASSERT_EQ(2u, studies_.size());
  EXPECT_EQ("Smith^John", studies_[0].patientName);
  EXPECT_EQ("1.2.3", studies_[0].studyUID);
  EXPECT_EQ("127.0.0.1", studies_[0].origin.ip);
  EXPECT_EQ("1104", studies_[0].origin.port);
  EXPECT_EQ("NODE_A", studies_[0].origin.title);
  EXPECT_EQ("search7", studies_[0].origin.reserved);
  EXPECT_EQ("5", studies_[1].studyUID) << "a request line of the wrong shape is only dropped";
  EXPECT_EQ("", studies_[1].origin.ip);
  ASSERT_EQ(1u, series_.size());
  EXPECT_EQ("1.2.3.4", series_[0].seriesUID);
  EXPECT_EQ("10.0.0.5", series_[0].origin.ip);
  EXPECT_EQ("PACS", series_[0].origin.title);
  EXPECT_EQ("search8", series_[0].origin.reserved);
}

// The least an engine application needs in order to exist. While an object of this class lives,
// installHooks() can ask the engine for the interface language.
class LanguageApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// The hooks record the engine's interface language for the readers' name conversion.
TEST(DataServiceHooks, ReadersLearnTheInterfaceLanguage) {
  const char* saved = std::getenv("LANGUAGE");
  // A copy is kept because setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  {
    // Lives to the end of this block, so the installHooks() call after the block runs with no
    // application.
    LanguageApp app;
    static const struct { const char* locale; int number; } cases[] = {
        {"zh_CN.UTF-8", 1}, {"en_GB.UTF-8", 0}, {"ru_RU", 7}};
    for (const auto& c : cases) {
      // Set ahead of each call, because the language is recorded at the moment installHooks() runs
      // and does not follow later changes.
      setenv("LANGUAGE", c.locale, 1);
      dataService::installHooks();
      EXPECT_EQ(c.number, dcmSDK::readerNameConversion()) << c.locale;
    }
  }
  dataService::installHooks();  // without an application: English
  EXPECT_EQ(0, dcmSDK::readerNameConversion());
  // The variable belongs to the whole process: it gets its old value back, or is removed where
  // there was none, which is not the same as being empty.
  if (saved) setenv("LANGUAGE", keep.c_str(), 1); else unsetenv("LANGUAGE");
}

TEST(DataServiceHooks, NamesConvertFromGb18030) {
  char out[256];
  // The two-byte characters of the input become three-byte UTF-8 characters, and the caret between
  // the name parts stays as it is.
  dataService::onDcmNameConvert("\xD6\xD0\xCE\xC4^\xC0\xEE", out, sizeof out);
  EXPECT_STREQ("\xE4\xB8\xAD\xE6\x96\x87^\xE6\x9D\x8E", out);
  dataService::onDcmNameConvert("Smith^John", out, sizeof out);
  EXPECT_STREQ("Smith^John", out);
  dataService::onDcmNameConvert("\xFF\xFF\x30", out, sizeof out);  // not GB 18030: as it is
  EXPECT_STREQ("\xFF\xFF\x30", out);
  // Longer than the output buffer of 256: the result is cut to 255 characters, so the terminating
  // zero still fits.
  const std::string longText(300, 'a');
  dataService::onDcmNameConvert(longText.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(255, 'a'), std::string(out));
}

TEST(DataServiceHooks, PngHasTheRowsOfTheBuffer) {
  zxtest::TempDir dir;
  // Two rows of three pixels with three bytes each. All 18 values differ, so swapped rows or
  // colour channels would show in the comparison.
  const unsigned char rgb[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::string path = dir.file("x.png");
  ASSERT_TRUE(dataService::writePngFile(3, 2, rgb, path.c_str()));
  png_image image;
  // libpng's simplified interface wants the structure zeroed and its version set before the first
  // call; begin_read then fills in the size.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(3u, image.width);
  EXPECT_EQ(2u, image.height);
  // Asks for plain RGB whatever the file holds, so the pixels fill exactly the 18 bytes of the
  // buffer. The row stride of 0 in the call below means rows without padding.
  image.format = PNG_FORMAT_RGB;
  unsigned char back[18] = {};
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back, 0, nullptr));
  EXPECT_EQ(0, std::memcmp(rgb, back, sizeof rgb));
  // The folder does not exist, and the failure is reported by the return value.
  EXPECT_FALSE(dataService::writePngFile(3, 2, rgb, dir.file("missing/x.png").c_str()));
}

// countOnline() takes the present time as a text, so the limits can be tested with fixed times
// instead of the clock.
TEST(DataServiceOnline, DevicesSeenLessThanTenSecondsAgoToday) {
  struct Case {
    const char* seen;
    const char* now;
    int counted;
  };
  // The rows sit on the limits: 9 seconds ago counts and 10 does not. The third has equal seconds
  // but lies a minute back, so comparing seconds alone would not do. Five seconds across midnight
  // do not count, since the day must be the same, while a time ahead of now on the same day does.
  // A node with an empty time was not seen.
  const Case cases[] = {
      {"2026-12-16 10:00:01", "2026-12-16 10:00:10", 1},
      {"2026-12-16 10:00:00", "2026-12-16 10:00:10", 0},
      {"2026-12-16 09:59:10", "2026-12-16 10:00:10", 0},
      {"2026-12-15 23:59:58", "2026-12-16 00:00:03", 0},
      {"2026-12-16 10:05:00", "2026-12-16 10:00:10", 1},
      {"", "2026-12-16 10:00:10", 0},
  };
  for (const Case& c : cases) {
    neighborRecord row;
    // This field holds the time at which the device was last seen.
    row.wifi = c.seen;
    EXPECT_EQ(c.counted, dataService::countOnline({row}, c.now)) << c.seen << " " << c.now;
  }
}

// The tick starts the LAN discovery through the host it was handed, every fifth second.
TEST_F(DataServiceTest, EveryFifthTickStartsTheDiscoveryThroughTheHost) {
  // Counts the requests in place of a real discovery, so nothing is sent into the network.
  struct countingHost : dataServiceHost {
    int starts = 0;
    void startDiscovery() override { ++starts; }
    std::string languageText(const std::string&) override { return std::string(); }
  } host;
  openStore();
  service_->setHost(&host);
  // Ten ticks of one second each make two starts.
  for (int i = 0; i < 10; ++i) service_->update(1.0f);
  // The host is a local object and the service lives on until TearDown, so the pointer is taken
  // back before the object goes away.
  service_->setHost(nullptr);
  EXPECT_EQ(2, host.starts);
}

// Echo answers and discovery messages keep the neighbour rows: an answer without "ok" 1
// marks the node as not seen instead of saving it; a discovery message without "device"
// and "port" is a DICOM node on 4587.
TEST_F(DataServiceTest, EchoAnswersAndDiscoveryMessagesKeepTheNeighbours) {
  openStore();
  // Posts the way the network side would and runs two frames, so the service has dealt with the
  // message when post() returns.
  auto post = [&](int id, const std::string& text) {
    KyUI::KyNotificationCenter::getInstance()->postStringNotification(nullptr, id, text, nullptr, true);
    frames(2);
  };
  auto rows = [&] {
    std::vector<neighborRecord> list;
    service_->getNeighbors(list);
    return list;
  };
  const std::string node = "\"name\":\"PACS\",\"ip\":\"127.0.0.1\",\"port\":\"104\",\"appid\":\"pacs\"";
  struct Case {
    std::string answer;
    int online;
  };
  // The four answers concern the same node one after the other, and the order matters. The node is
  // saved as seen, marked as not seen, seen again with "ok" given as a string, and marked once
  // more by an answer without "ok". The list keeps one row throughout.
  const Case cases[] = {
      {"{" + node + ",\"ok\":1}", 1}, {"{" + node + ",\"ok\":0}", 0},
      {"{" + node + ",\"ok\":\"1\"}", 1}, {"{" + node + "}", 0},
  };
  for (const Case& c : cases) {
    post(2003, c.answer);
    const std::vector<neighborRecord> list = rows();
    ASSERT_EQ(1u, list.size()) << c.answer;
    EXPECT_EQ(5, list[0].device);
    EXPECT_EQ("104", list[0].port);
    // Judged against the real clock: the row saved just now is well within the ten seconds.
    EXPECT_EQ(c.online, dataService::countOnline(list, KyUI::getCurrentDateTimeString())) << c.answer;
  }
  // An answer that fails for a node never seen saves nothing.
  post(2003, "{\"name\":\"X\",\"ip\":\"127.0.0.2\",\"port\":\"1\",\"appid\":\"x\",\"ok\":0}");
  EXPECT_EQ(1u, rows().size());
  post(2017, "{\"name\":\"Pad\",\"ip\":\"127.0.0.3\",\"appid\":\"pad\"}");
  post(2017, "{\"device\":2,\"name\":\"Mac\",\"ip\":\"127.0.0.4\",\"port\":\"4600\",\"appid\":\"mac\"}");
  std::map<std::string, std::pair<int, std::string>> byApp;
  // Keyed by appid, because the PACS row from above is still in the list and the order of the rows
  // does not matter here.
  for (const neighborRecord& r : rows()) byApp[r.appid] = {r.device, r.port};
  EXPECT_EQ(std::make_pair(5, std::string("4587")), byApp["pad"]);
  EXPECT_EQ(std::make_pair(2, std::string("4600")), byApp["mac"]);
}

// Two duties in one test: the online count goes out on every second tick, so four ticks give two
// notifications, and a failed retrieve leaves an entry in the task list.
TEST_F(DataServiceTest, TicksPostTheOnlineCountAndAFailedRetrieveIsKeptOnce) {
  openStore();
  for (int i = 0; i < 4; ++i) service_->update(1.0f);
  frames(3);
  EXPECT_EQ(2u, noticesOf(2029).size());
  // Ten fields separated by commas, counted from 0: address, port, title, an empty one, study UID,
  // series UID at 5, target folder at 6, and three more up to "c" at 9.
  const std::string line = "127.0.0.1,1,QR,,1.2,1.2.3,/out,a,b,c";
  // The same line comes twice and is kept once. The text with three fields is too short to be a
  // request and adds no task.
  for (const std::string& text : {line, line, std::string("1,2,3")}) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2006, data, nullptr, true);
    // Gives up the test's own reference. Delivery comes with the frames below, so until then the
    // notification center's reference keeps the data alive.
    data->release();
  }
  frames(3);
  const auto& tasks = service_->getGetTaskList();
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(dcmGetingObject::kFailed, tasks[0]->getState);
  EXPECT_EQ("1.2.3", tasks[0]->seriesUID());
  EXPECT_EQ("c", tasks[0]->fields[9]);
  // Tasks are removed by series UID, the same value that seriesUID() returned above.
  service_->removeGetTask("1.2.3");
  EXPECT_TRUE(service_->getGetTaskList().empty());
}

// The plain receiving road from end to end: a storescu process sends three files, the server
// stores and indexes them, and both the notifications and the rows are counted.
TEST_F(DataServicePeer, StorescuFilesAreIndexedAndAnnounced) {
  openStore();
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  ASSERT_EQ(3u, zxdcm::writeCtSeries(src.path(), ct, 3, zxdcm::Encoding::ExplicitLittle).size());
  // The server answers to the host's name (an AE title of at most 16 characters).
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  const std::string title = std::string(host).substr(0, 16);
  // The sender runs beside the main loop, because the server needs the loop to go on before it can
  // answer. A plain blocking run would leave both sides waiting.
  const zxtest::RunResult sent =
      runPumping({"storescu", "-aec", title, "+sd", "127.0.0.1", std::to_string(storePort_), src.path()});
  ASSERT_EQ(0, sent.exitCode) << sent.output;
  ASSERT_TRUE(pumpUntil([&] { return noticesOf(2002).size() == 3; }));
  EXPECT_EQ(3u, noticesOf(2014).size());
  EXPECT_EQ("3\n", sql("select count() from image"));
  EXPECT_EQ("Test^Case|123\n", sql("select name,patientIDHospital from patient"));
  EXPECT_EQ(ct.seriesUID + "\n", sql("select seriesUID from series"));
}

// What the store keeps of its files and what the lists show of them, without the row ids,
// the times of saving and the names of the stored copies (which differ by road).
std::string storedAndShown(dataService* service, const std::function<void()>& pump,
                           const std::function<std::string(const std::string&)>& sql) {
  // For a study without a date the update time is replaced by an empty string, so it does not take
  // part in the comparison; for the others it must agree between the two roads.
  std::string out = sql(
      "select patient.name,patient.sex,patient.birthday,patient.patientIDHospital,"
      "study.studyUID,study.studyIDHospital,study.studyDesc,study.date,study.time,"
      "case when study.date='' then '' else study.updateTime end,"
      "series.seriesUID,series.date,series.time,series.studyDesc,series.seriesDesc,series.path,"
      "image.imageUID,image.instanceID from patient,study,series,image where "
      "patient.ID=study.patientID and study.ID=series.studyID and series.ID=image.seriesID "
      "order by image.imageUID");
  dicomDB* db = service->getDicomDB();
  std::vector<std::vector<std::string>> patients;
  bool answered = false;
  db->requestPatients([&](KyUI::KyDBDataModel* table) {
    for (int i = 0; i < table->getRowCount(); ++i) {
      patients.emplace_back();
      for (int c = 0; c < table->getRowColumnCount(i); ++c) patients.back().push_back(table->getString(i, c));
    }
    answered = true;
  });
  // The database answers on its own thread; a loaded machine may take seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered && std::chrono::steady_clock::now() < deadline) pump();
  std::vector<std::string> shown;
  // Only its address is used, as the token that names the requester.
  int requester = 0;
  for (const auto& p : patients) {
    // Not the row id (0) nor the time of saving (5).
    std::string row = "patient";
    for (size_t c = 0; c < p.size(); ++c)
      if (c != 0 && c != 5) row += "|" + p[c];
    bool studied = false;
    // Asks with the row id, although the id itself is kept out of the text because it differs
    // between two runs.
    db->requestStudies(
        [&](KyUI::KyDBDataModel* table) {
          for (int i = 0; i < table->getRowCount(); ++i) {
            // The answer mixes two kinds of rows; the first column tells study rows from series
            // rows.
            const bool study = table->getString(i, 0) == "study";
            row += study ? "\n  study" : "\n  series";
            for (int c = 0; c < table->getRowColumnCount(i); ++c) {
              // The columns left out are at different places in the two kinds of row: 1 and 2 for
              // a study, 0, 1 and 12 for a series.
              const bool id = study ? (c == 1 || c == 2) : (c == 0 || c == 1 || c == 12);
              if (!id) row += "|" + table->getString(i, c);
            }
          }
          studied = true;
        },
        p[0], &requester);
      while (!studied && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(60)) pump();
    shown.push_back(row);
  }
  // Sorted by text, so the order in which the patients were saved does not count as a difference.
  std::sort(shown.begin(), shown.end());
  for (const std::string& row : shown) out += row + "\n";
  return out;
}

// The same files, received from storescu and imported from a folder, give the same rows
// and the same list entries: the character-set examples (names in Japanese, Korean,
// Chinese, Arabic, Hebrew, Greek, Cyrillic) and a file with the forms older writers use.
TEST_F(DataServicePeer, ReceivedAndImportedFilesGiveTheSameRowsAndEntries) {
  zxtest::TempDir src;
  // Starts from a file pydicom is known to have and goes two folders up, where charset_files lies
  // beside that file's folder.
  const fs::path charsets =
      fs::path(zxtest::pydicomFile("CT_small.dcm")).parent_path().parent_path() / "charset_files";
  if (!fs::is_directory(charsets)) GTEST_SKIP() << "pydicom's character-set files are missing";
  // Those that are images (the sequence examples have no SOP Instance UID to send by; an
  // import refuses the files without pixel data, which a receive keeps).
  for (const auto& entry : fs::directory_iterator(charsets)) {
    if (entry.path().extension() != ".dcm") continue;
    // Not const, since the lookup below uses operator[], which yields an empty string for a tag
    // the file does not have.
    std::map<std::string, std::string> dumped = zxdcm::dumpDataset(entry.path().string());
    if (!dumped["(0008,0018)"].empty() && dumped.count("(7fe0,0010)"))
      fs::copy_file(entry.path(), src.file(entry.path().filename().string()));
  }
  // ACR-NEMA dates and times, sex O, no series date; and a file without sex (of another
  // patient: a patient's row shows the study saved last, and the two roads save in their
  // own orders).
  const std::string script =
      "import sys, pydicom\n"
      "ds = pydicom.dcmread(sys.argv[1])\n"
      "ds.PatientName = 'Odd^Forms'; ds.PatientID = 'ODD-1'; ds.PatientSex = 'O'\n"
      "ds.PatientBirthDate = '1950.01.02'; ds.StudyDate = '1997.04.24'; ds.StudyTime = '10:15:30'\n"
      "for k in ('SeriesDate', 'SeriesTime', 'AcquisitionDate', 'ContentDate'):\n"
      "    if k in ds: delattr(ds, k)\n"
      "ds.save_as(sys.argv[2])\n"
      "ds.PatientSex = ''; ds.PatientID = 'ODD-2'; ds.SOPInstanceUID = ds.SOPInstanceUID + '.9'\n"
      "ds.StudyTime = '1015'\n"
      "ds.StudyInstanceUID = ds.StudyInstanceUID + '.9'; ds.SeriesInstanceUID = ds.SeriesInstanceUID + '.9'\n"
      "ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID\n"
      "ds.save_as(sys.argv[3])\n";
  ASSERT_EQ(0, zxtest::run({"/usr/bin/python3", "-c", script, zxtest::pydicomFile("CT_small.dcm"),
                            src.file("odd1.dcm"), src.file("odd2.dcm")})
                   .exitCode);
  // A set, because the store keeps one row per instance: files that share an instance UID count
  // once in the expected number of rows.
  std::set<std::string> instances;
  for (const std::string& f : zxdcm::listFiles(src.path()))
    instances.insert(zxdcm::dumpDataset(src.file(f))["(0008,0018)"]);
  const std::string count = std::to_string(instances.size()) + "\n";
  auto pump = [this] { frame(); std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  auto query = [this](const std::string& s) { return sql(s); };

  openStore();
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  const zxtest::RunResult sent = runPumping(
      {"storescu", "-aec", std::string(host).substr(0, 16), "+sd", "127.0.0.1", std::to_string(storePort_), src.path()});
  ASSERT_EQ(0, sent.exitCode) << sent.output;
  ASSERT_TRUE(pumpUntil([&] { return sql("select count() from image") == count; })) << sql("select count() from image");
  // Taken before the rows are deleted, since the import below fills the same tables.
  const std::string received = storedAndShown(service_, pump, query);

  // Empty the store's rows, then import the same folder.
  sql("delete from image; delete from series; delete from study; delete from patient;");
  ASSERT_EQ("0\n", sql("select count() from image"));
  dcmFileInfo reader;
  for (const std::string& f : zxdcm::listFiles(src.path())) {
    std::string summary;
    // The result is not looked at here; the count of rows after the loop shows whether every
    // instance arrived.
    importDcm::importFile(src.file(f), reader, service_->getDicomDB()->getDicomFolder(), false, summary);
  }
  ASSERT_TRUE(pumpUntil([&] { return sql("select count() from image") == count; })) << sql("select count() from image");
  const std::string imported = storedAndShown(service_, pump, query);
  EXPECT_EQ(imported, received);

  // What the old forms became.
  EXPECT_NE(std::string::npos, imported.find("Odd^Forms|O|19500102|ODD_1|")) << imported;
  // Dates lose their dots and times their colons, so 1997.04.24 and 10:15:30 are stored as
  // 19970424 and 101530. The short time 1015 of the second file is filled up to 101500.
  EXPECT_NE(std::string::npos, imported.find("|19970424|101530|1997-04-24 10:15:30|")) << imported;
  EXPECT_NE(std::string::npos, imported.find("|19970424|101500|1997-04-24 10:15:00|")) << imported;
  EXPECT_NE(std::string::npos, imported.find("patient|ODD_1|Odd^Forms|1950.01.02|O|1997.04.24 10:15:30|"))
      << imported;
  // Names in other scripts, decoded as stored (a trailing empty group kept).
  for (const char* name : {"Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=|",
                           "Hong^Gildong=\xe6\xb4\xaa^\xe5\x90\x89\xe6\xb4\x9e=\xed\x99\x8d^\xea\xb8\xb8\xeb\x8f\x99|"})
    EXPECT_NE(std::string::npos, imported.find(name)) << name;
}

// A sender hears of success only for files whose rows were written: with the database
// failing, the file is refused and nothing stays in the store.
TEST_F(DataServicePeer, FilesTheDatabaseCannotIndexAreRefused) {
  openStore();
  zxtest::TempDir src;
  ASSERT_EQ(1u, zxdcm::writeCtSeries(src.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle).size());
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  const std::vector<std::string> send = {"storescu", "-v", "-aec", std::string(host).substr(0, 16), "+sd",
                                         "127.0.0.1", std::to_string(storePort_), src.path()};
  dicomDB* db = service_->getDicomDB();
  // The server goes on listening, so the sender gets its connection and the failure comes when the
  // rows are to be written.
  db->closeDatabase();
  const zxtest::RunResult refused = runPumping(send);
  EXPECT_NE(std::string::npos, refused.output.find("Refused: OutOfResources")) << refused.output;
  std::vector<std::string> left = zxdcm::listFiles(db->getDicomFolder());
  // The database's own files lie in the same folder and stay. What is left after taking them out
  // would be a stored image.
  left.erase(std::remove_if(left.begin(), left.end(),
                            [](const std::string& f) { return f.rfind("dicomDB", 0) == 0; }),
             left.end());
  // The message is evaluated when the check fails, and then the list has at least one element for
  // front() to return.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(noticesOf(2002).empty());

  // The same file goes through once the database is back, so the refusal left nothing behind that
  // stands in its way.
  db->reopenDatabase();
  const zxtest::RunResult stored = runPumping(send);
  EXPECT_EQ(std::string::npos, stored.output.find("Refused")) << stored.output;
  ASSERT_TRUE(pumpUntil([&] { return noticesOf(2002).size() == 1; }));
  EXPECT_EQ("1\n", sql("select count() from image"));
}

// With the receiving screen's limit on, only a node of the node list (its address and its
// title) may send; a known node's copy of a stored instance replaces the file and keeps
// one row, refreshed from the new file.
TEST_F(DataServicePeer, KnownNodesOnlyWhenTheSettingIsOnAndOneRowPerInstance) {
  // In place before the store opens, so it holds for the first sender as well.
  KyUI::UILocalConfig::setStringForKey(dicomDB::kKnownNodesOnlyKey, "1", false);
  // The setting outlives the fixture: later tests of this process take peers of any title.
  struct KnownNodesOff {
    // A destructor, so the setting is also put back when a failing ASSERT leaves the test early.
    ~KnownNodesOff() { KyUI::UILocalConfig::setStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false); }
  } knownNodesOff;
  openStore();
  dicomDB* db = service_->getDicomDB();
  db->saveNeighbor(5, "Ward CT", "127.0.0.1", "104", "127.0.0.1-104", "WARD1");
  zxtest::TempDir src;
  const std::vector<std::string> files =
      zxdcm::writeCtSeries(src.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(1u, files.size());
  const std::string again = src.file("again.dcm");
  ASSERT_EQ(0, zxtest::run({"cp", files[0], again}).exitCode);
  // Changes the instance number and leaves the instance UID alone, so the store sees the same
  // instance with new content. The option -nb keeps dcmodify from leaving a backup file in the
  // source folder.
  ASSERT_EQ(0, zxtest::run({"dcmodify", "-q", "-nb", "-m", "(0020,0013)=77", again}).exitCode);
  char host[256] = {};
  ASSERT_EQ(0, gethostname(host, sizeof host - 1));
  auto send = [&](const std::string& calling, const std::string& file) {
    return runPumping({"storescu", "-aet", calling, "-aec", std::string(host).substr(0, 16),
                       "127.0.0.1", std::to_string(storePort_), file});
  };
  zxtest::RunResult r = send("INTRUDER", files[0]);
  // The sender gives an unknown title from a known address, which is not enough to be let in.
  EXPECT_NE(0, r.exitCode) << r.output;
  EXPECT_EQ("0\n", sql("select count() from image"));

  r = send("WARD1", files[0]);
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(pumpUntil([&] { return noticesOf(2002).size() == 1; }));
  EXPECT_EQ("1\n", sql("select instanceID from image"));

  r = send("WARD1", again);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // Needs no waiting: the sender hears of success after the row was written, and storescu has
  // already ended.
  EXPECT_EQ("77\n", sql("select instanceID from image"));  // one row, refreshed
  // Leaves time for a second 2002 to arrive, so that the count below would show one.
  frames(3);
  EXPECT_EQ(1u, noticesOf(2002).size());  // the lists count no second image
}

TEST_F(DataServicePeer, SendsRunOneAtATimeAndReachStorescp) {
  const int port = zxtest::freeLoopbackPort();
  zxtest::TempDir out, a, b;
  zxtest::Background scp;
  ASSERT_TRUE(scp.start({"storescp", "-od", out.path(), std::to_string(port)}));
  ASSERT_TRUE(zxtest::waitForListener(port, 20));
  zxdcm::CtSeries first, second;
  // Another series of the same study, so the two folders make two separate sends.
  second.seriesUID = "1.2.826.0.1.3680043.10.511.1.3";
  const auto sentA = zxdcm::writeCtSeries(a.path(), first, 3, zxdcm::Encoding::ExplicitLittle);
  const auto sentB = zxdcm::writeCtSeries(b.path(), second, 2, zxdcm::Encoding::ExplicitLittle);
  // The test keeps the reference it gets from new, so it can still read the state of each task
  // after the service is done with it; the last line of the test releases them.
  auto task = [&](const std::string& path) {
    auto* t = new dcmSendingObject();
    t->address = "127.0.0.1";
    t->port = std::to_string(port);
    t->path = path;
    return t;
  };
  // A task without a folder is not tried at all and still waits at the end.
  dcmSendingObject* noPath = task("");
  // Tasks the sender cannot take fail at once, and the ones after them still go.
  dcmSendingObject* longPath = task(a.path() + "/" + std::string(300, 'p'));
  dcmSendingObject* longTitle = task(a.path());
  // One character more than the 16 an AE title may have.
  longTitle->calledTitle = std::string(17, 'T');
  dcmSendingObject* one = task(a.path());
  dcmSendingObject* two = task(b.path());
  for (dcmSendingObject* t : {noPath, longPath, longTitle, one, two}) service_->addSendTask(t);
  ASSERT_TRUE(pumpUntil([&] {
    // The service is ticked from within the predicate: every turn counts as a second for it, and
    // ticks are what lets the next waiting task start.
    service_->update(1.0f);
    return two->sendState == dcmSendingObject::kSent;
  }));
  EXPECT_EQ(dcmSendingObject::kSent, one->sendState);
  EXPECT_EQ(100.0f, one->progress);
  EXPECT_EQ(dcmSendingObject::kWaiting, noPath->sendState);
  EXPECT_EQ(dcmSendingObject::kFailed, longPath->sendState);
  EXPECT_EQ("the folder path is too long", longPath->failure);
  EXPECT_EQ(dcmSendingObject::kFailed, longTitle->sendState);
  EXPECT_EQ("the node's address, port or title is too long", longTitle->failure);
  // Two sends, one after the other: every progress of the first comes before the second's.
  std::vector<int> order;
  // Runs of notifications with the same task id shrink to one entry. Mixed sends would give a list
  // such as one, two, one; sends in sequence leave exactly two entries.
  for (const Posted& n : notices_)
    if (n.id == 2011 && (order.empty() || order.back() != n.objectId)) order.push_back(n.objectId);
  EXPECT_EQ((std::vector<int>{one->getObjectID(), two->getObjectID()}), order);
  const std::vector<std::string> got = zxdcm::listFiles(out.path());
  ASSERT_EQ(5u, got.size());
  // Keyed by instance UID, because the names storescp gives its files need not be those of the
  // sources.
  std::map<std::string, std::map<std::string, std::string>> received;
  for (const std::string& f : got) {
    auto values = zxdcm::dumpDataset(out.file(f));
    received[values["(0008,0018)"]] = values;
  }
  for (const auto& file : {sentA, sentB})
    for (const std::string& path : file) {
      auto values = zxdcm::dumpDataset(path);
      EXPECT_EQ(values, received[values["(0008,0018)"]]) << path;
    }
  for (dcmSendingObject* t : {noPath, longPath, longTitle, one, two}) t->release();
}

// The peer accepts the connection and hangs up, so the send fails after it has begun.
TEST_F(DataServicePeer, AFailedSendLeavesOneFailedTask) {
  zxdcm::HangUpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir src;
  ASSERT_EQ(1u, zxdcm::writeCtSeries(src.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle).size());
  auto* t = new dcmSendingObject();
  t->address = "127.0.0.1";
  t->port = std::to_string(peer.port());
  t->path = src.path();
  service_->addSendTask(t);
  ASSERT_TRUE(pumpUntil([&] {
    service_->update(1.0f);
    return t->sendState == dcmSendingObject::kFailed;
  }));
  // More ticks after the failure must not start the task again: one failure notice, one connection
  // at the peer. The failed task stays in the list until it is removed.
  for (int i = 0; i < 5; ++i) service_->update(1.0f);
  frames(3);
  EXPECT_EQ(1u, noticesOf(2013).size());
  EXPECT_EQ(1, peer.accepted());
  EXPECT_EQ(1u, service_->getSendTasks().size());
  service_->removeSendTask(t);
  EXPECT_TRUE(service_->getSendTasks().empty());
  t->release();
}

// Studies and series found on a peer holding the files, then the series retrieved.
void DataServiceTest::findAndGet(int peerPort, const std::string& title,
                                 const std::vector<std::string>& files, const zxdcm::CtSeries& ct) {
  zxtest::TempDir dest;
  const std::string port = std::to_string(peerPort);
  // The asterisk is a wildcard, so the patient "Test^Case" of the generated files matches.
  service_->findStudies("127.0.0.1", port, title, "", "Test*");
  ASSERT_TRUE(pumpUntil([&] { return !studies_.empty(); }));
  // The expected name and ID are read from the sent file itself, so peer and service are both
  // checked against the source.
  auto source = zxdcm::dumpDataset(files[0]);
  EXPECT_EQ(source["(0010,0010)"], studies_[0].patientName);
  EXPECT_EQ(source["(0010,0020)"], studies_[0].patientID);
  EXPECT_EQ(ct.studyUID, studies_[0].studyUID);
  service_->findSeries("127.0.0.1", port, title, "", ct.studyUID);
  ASSERT_TRUE(pumpUntil([&] { return !series_.empty(); }));
  EXPECT_EQ(ct.seriesUID, series_[0].seriesUID);
  EXPECT_EQ("CT", series_[0].modality);

  // The same ten fields in the same order as in the comma-separated line of a failed retrieve: the
  // series UID at 5, the target folder at 6.
  const std::string fields[10] = {"127.0.0.1", port, title, "", ct.studyUID, ct.seriesUID,
                                  dest.path(), "x", "y", "z"};
  service_->addGetRequest(fields);
  // Waits for one 2027 per file and for the 2005 that ends the retrieve, as the two need not
  // arrive in the same frame.
  ASSERT_TRUE(pumpUntil([&] { return noticesOf(2027).size() == files.size() && !noticesOf(2005).empty(); }));
  for (const Posted& n : noticesOf(2027)) {
    EXPECT_EQ(1, n.objectId);
    EXPECT_TRUE(fs::exists(n.text)) << n.text;
  }
  const auto& tasks = service_->getGetTaskList();
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(dcmGetingObject::kRetrieved, tasks[0]->getState);
  EXPECT_EQ(ct.seriesUID, tasks[0]->seriesUID());
}

TEST_F(DataServicePeer, FindAndGetAgainstDcmqrscp) {
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  const auto files = zxdcm::writeCtSeries(src.path(), ct, 2, zxdcm::Encoding::ExplicitLittle);
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start(files));
  findAndGet(qr.port(), "QRSCP", files, ct);
}

TEST_F(DataServicePeer, FindAndGetAgainstOrthanc) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "Orthanc not installed";
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  const auto files = zxdcm::writeCtSeries(src.path(), ct, 2, zxdcm::Encoding::ExplicitLittle);
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(files));
  findAndGet(orthanc.port(), "TESTPACS", files, ct);
}

// Every file of a retrieve is imported as the home screen does it (each 2027 on its own,
// the source removed once saved): the importer's report counts the whole series, however
// far apart the files arrive, and shows the files still to come while it runs.
void DataServiceTest::retrieveAndImport(int peerPort, const std::string& title, const zxdcm::CtSeries& ct,
                                        int count) {
  zxtest::TempDir dest;
  importDcm* importer = importDcm::create();
  // The test holds a reference of its own, as frame() drains the autorelease pool on every turn
  // while the import is still running.
  importer->retain();
  importer->setTargetFolder(service_->getDicomDB()->getDicomFolder());
  std::vector<std::string> shown;
  // An observer apart from the fixture's listener, so it can be removed on its own before the
  // importer it calls is released.
  ge::Ref* owner = new KyUI::KyNotificationData();
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      owner, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) {
        importer->importPath(d->getString(), d->getObjectId() != 0);
        // The text is taken right after each file was handed over, and so shows what the user
        // would read at that moment.
        shown.push_back(importer->report().text());
      },
      2027, nullptr);
  const std::string fields[10] = {"127.0.0.1", std::to_string(peerPort), title, "", ct.studyUID, ct.seriesUID,
                                  dest.path(), "x", "y", "z"};
  service_->addGetRequest(fields);
  // Both ends are needed: the retrieve has reported its end, and the importer has worked off the
  // files it was given.
  ASSERT_TRUE(pumpUntil([&] { return !noticesOf(2005).empty() && !importer->report().running(); }));
  KyUI::KyNotificationCenter::getInstance()->removeObserver(owner);
  owner->release();
  const importReport report = importer->report();
  importer->close();
  importer->release();
  EXPECT_EQ(count, static_cast<int>(noticesOf(2027).size()));
  EXPECT_EQ(count, report.total);
  EXPECT_EQ("Imported: " + std::to_string(count), report.text());
  EXPECT_EQ(std::to_string(count) + "\n", sql("select count(*) from image;"));
  // From the second file on, the series' size is known: "Importing k / count".
  ASSERT_EQ(static_cast<size_t>(count), shown.size());
  const std::string of = " / " + std::to_string(count);
  // Starts at 1, since the report after the first file may not know the size of the series yet.
  // The check takes the first ten characters and the end, which is " / 12" for twelve files, and
  // leaves the number between them open.
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_TRUE(shown[i].compare(0, 10, "Importing ") == 0 &&
                shown[i].compare(shown[i].size() - of.size(), of.size(), of) == 0)
        << i << ": " << shown[i];
  EXPECT_TRUE(zxdcm::listFiles(dest.path()).empty()) << "every source is removed once saved";
}

TEST_F(DataServicePeer, ARetrieveFromDcmqrscpIsOneImport) {
  openStore();
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  const auto files = zxdcm::writeCtSeries(src.path(), ct, 12, zxdcm::Encoding::ExplicitLittle);
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start(files));
  retrieveAndImport(qr.port(), "QRSCP", ct, 12);
}

TEST_F(DataServicePeer, ARetrieveFromOrthancIsOneImport) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "Orthanc not installed";
  openStore();
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  const auto files = zxdcm::writeCtSeries(src.path(), ct, 12, zxdcm::Encoding::ExplicitLittle);
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start(files));
  retrieveAndImport(orthanc.port(), "TESTPACS", ct, 12);
}

// An echo sent to a running storescp comes back as event 2003, and the service saves the node that
// answered as a neighbour, with device 5 and the port it was asked on.
TEST_F(DataServicePeer, EchoedNodesBecomeNeighbours) {
  zxdcm::StorescpPeer scp;
  ASSERT_TRUE(scp.start("NODEA"));
  openStore();
  service_->echoNode("127.0.0.1", std::to_string(scp.port()));
  ASSERT_TRUE(pumpUntil([&] { return !noticesOf(2003).empty(); }));
  frames(3);
  std::vector<neighborRecord> rows;
  service_->getNeighbors(rows);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(5, rows[0].device);
  EXPECT_EQ("127.0.0.1", rows[0].ip);
  EXPECT_EQ(std::to_string(scp.port()), rows[0].port);
}

// A viewer slice saved as a DICOM file over its source's header: valid new UIDs, the
// samples as 16-bit values with the slope that gives them back.
TEST_F(DataServiceTest, SlicesBecomeDicomFilesForTheImport) {
  openStore();
  zxtest::TempDir src;
  const std::string source = src.file("ct.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(source, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.1.2.1"));
  struct Case {
    int type;
    std::vector<float> values;
    double slope;
    const char* representation;
    std::vector<int> stored;
  };
  // In the second row the largest value, 1600, becomes 32000, which makes the slope 1600 / 32000 =
  // 0.05; then -800 / 0.05 = -16000 and 10.5 / 0.05 = 210. The tiny values of the first row keep a
  // slope of 1 and round to 0. Bytes are stored as they are, as unsigned samples.
  const Case cases[] = {
      {rzImageSDK::kPixelFloat, {-0.004f, 0.003f, 0.001f, 0}, 1, "1", {0, 0, 0, 0}},
      {rzImageSDK::kPixelFloat, {1600, -800, 10.5f, 0}, 0.05, "1", {32000, -16000, 210, 0}},
      {rzImageSDK::kPixelUInt8, {0, 1, 200, 255}, 1, "0", {0, 1, 200, 255}},
  };
  for (const Case& c : cases) {
    notices_.clear();
    rzImageSDK::rzSlice slice;
    slice.rows = 2;
    slice.columns = 2;
    slice.pixelType = c.type;
    slice.name = source;
    slice.instanceNumber = 4;
    slice.windowWidth = 400;
    slice.windowCenter = 40;
    std::vector<float> floats = c.values;
    std::vector<unsigned char> bytes;
    for (float v : c.values) bytes.push_back(static_cast<unsigned char>(v));
    // Points into one of the two vectors above, which therefore have to live as long as the slice
    // uses them.
    slice.pixels = c.type == rzImageSDK::kPixelFloat ? static_cast<void*>(floats.data()) : bytes.data();
    auto* data = new KyUI::KyNotificationData();
    data->setData(&slice);
    data->setString("1765870000123456");
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 9166, data, nullptr, true);
    data->release();
    frames(2);
    // The samples belong to the vectors, so the slice gives up its pointer before it is destroyed.
    // The service has to be done with them after the two frames above, even if the file is written
    // later.
    slice.pixels = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return !noticesOf(2027).empty(); }));
    const std::string path = noticesOf(2027)[0].text;
    EXPECT_EQ(service_->getDicomDB()->getDicomFolder() + "reformat/", path.substr(0, path.rfind('/') + 1));
    auto values = zxdcm::dumpDataset(path);
    EXPECT_NEAR(c.slope, std::stod(values["(0028,1053)"]), 1e-7) << c.type;
    EXPECT_EQ(c.representation, values["(0028,0103)"].substr(0, 1)) << c.type;
    EXPECT_EQ("4", values["(0020,0013)"]);
    // The study, series and instance UIDs of the new file must keep to the DICOM form: at most 64
    // characters, digits and dots alone.
    for (const char* tag : {"(0020,000d)", "(0020,000e)", "(0008,0018)"}) {
      const std::string uid = values[tag];
      EXPECT_LE(uid.size(), 64u) << tag;
      EXPECT_EQ(std::string::npos, uid.find_first_not_of("0123456789.")) << tag << " " << uid;
      EXPECT_NE(std::string::npos, uid.find('.')) << tag;
    }
    EXPECT_EQ(std::string::npos, values["(0020,0011)"].find_first_not_of("0123456789")) << values["(0020,0011)"];
    // 16 characters is the limit DICOM sets for the study ID.
    EXPECT_LE(values["(0020,0010)"].size(), 16u);
    // The samples as dcmdump prints them (16-bit hexadecimal).
    const zxtest::RunResult pixels = zxtest::run({"dcmdump", "+P", "7fe0,0010", "+L", path});
    std::string expected;
    for (int v : c.stored) {
      char word[8];
      // The mask keeps the low 16 bits, so a negative sample appears in two's complement: -16000
      // becomes c180. The second row is thus expected as 7d00, c180, 00d2 and 0000, joined by
      // backslashes.
      std::snprintf(word, sizeof word, "%04x", static_cast<unsigned>(v) & 0xffffu);
      expected += (expected.empty() ? "" : "\\") + std::string(word);
    }
    EXPECT_NE(std::string::npos, pixels.output.find(expected)) << pixels.output;
  }
}

}  // namespace
