// The cloud worker against s3rver: upload, duplicate, download with import, remove, and the
// failures of each step, with the notifications an observer sees in order.
#include "application/cloud/ossThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "CloudPeerTest.h"
#include "application/cloud/ossMessage.h"
#include "application/dicomDB.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyDBUtil.h"
#include "public/kyui/KyThreadSafeDestroy.h"
#include "public/kyui/UIJson.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"

namespace fs = std::filesystem;

namespace {

using KyUI::UIJson;
namespace msg = ossMessage;

// A stage list that a test compares can hold only ids named here, so an id the worker starts to
// post must be added before a test can expect it. Their order here does not matter; the tests
// check the order of arrival.
const std::vector<int> kWorkerIds = {
    msg::kZipProgress, msg::kImported, msg::kZipped,   msg::kFetched,       msg::kUploadStarted,
    msg::kDecoded,     msg::kEncoded,  msg::kDownloadStarted, msg::kUnzipped, msg::kImportSummary,
    msg::kAlreadyInCloud, msg::kSucceeded, msg::kFailedInWorker};

// Set by the tests that act from inside a transfer; read by the progress callback.
std::atomic<cloudtest::S3rverPeer*> g_killStore{nullptr};
// Not owned: the request has to stay alive until the callback has taken the pointer out, which
// holds while the worker still has its own reference.
std::atomic<KyUI::KyThreadRequest*> g_cancel{nullptr};
// Acts strictly inside a transfer: with a total of 200, the calls for 0 and 200 bytes return at
// once and the one for 50 acts. The exchange empties the pointer, so one arming gives one kill or
// cancel however many progress calls follow, and a test can check for null to prove that the
// moment came.
void actMidway(int64_t done, int64_t total) {
  if (done <= 0 || done >= total) return;
  if (cloudtest::S3rverPeer* store = g_killStore.exchange(nullptr)) store->kill();
  if (KyUI::KyThreadRequest* request = g_cancel.exchange(nullptr)) request->cancel();
}

class OssThreadPeer : public cloudtest::StorePeerTest {
 protected:
  void SetUp() override {
    StorePeerTest::SetUp();
    // A skip in the base class returns from the base SetUp alone, so this one has to stop by
    // itself before it uses a store that may not be there.
    if (IsSkipped()) return;
    observe(kWorkerIds, nullptr);
    // Downloads go into a study database, which commits each file's rows before its
    // download counts as imported.
    studies_ = new dicomDB();
    ASSERT_TRUE(studies_->init());
    studies_->setServerBindAddress("127.0.0.1");
    studies_->openDatabase(std::to_string(zxtest::freeLoopbackPort()));
    ASSERT_TRUE(studies_->isOpened());
    // Must follow openDatabase and come before newThread, which hands this folder to the worker as
    // the place for its imports.
    store_folder_ = studies_->getDicomFolder();
    thread_ = newThread();
  }
  // Runs after a skipped or half-done SetUp as well, hence the null checks. The worker goes first
  // because it may still be importing into the study database or using the store; the armed
  // pointers are cleared so that no later test acts on them.
  void TearDown() override {
    if (thread_ != nullptr) waiter_.destroyThread(thread_);
    if (studies_ != nullptr) {
      studies_->close();
      studies_->release();
    }
    g_killStore = nullptr;
    g_cancel = nullptr;
    StorePeerTest::TearDown();
  }
  // Needs store_folder_ to be set. Tests that replace the worker come through here too, so the new
  // one also gets the import folder and the callback that kills or cancels.
  ossThread* newThread() {
    auto* thread = new ossThread();
    thread->setStoreFolder(store_folder_);
    thread->setProgressCallback(actMidway);
    return thread;
  }

  // A series folder of n CT slices (and extra files), with the record the service makes.
  std::unique_ptr<ossSeriesRecord> series(int n, const std::string& name = "s1") {
    const std::string folder = home_->path() + "/series/" + name;
    fs::create_directories(folder);
    zxdcm::CtSeries ct;
    ct.patientName = "Cloud^Patient";
    ct.patientID = "C77";
    ct.studyUID = "1.2.826.0.1.3680043.10.511.74.1";
    // The UIDs depend on the name alone, so two calls with the same name describe the same series,
    // which the duplicate and retry tests rely on. A different name gives another series of the
    // same study.
    ct.seriesUID = ct.studyUID + "." + name;
    // Replaces the list of the previous call: later digest checks compare against the latest
    // series. Files a test adds to the folder afterwards are not in it.
    originals_ = zxdcm::writeCtSeries(folder, ct, n, zxdcm::Encoding::ExplicitLittle);
    EXPECT_EQ(static_cast<size_t>(n), originals_.size());
    auto record = std::make_unique<ossSeriesRecord>();
    record->slots[ossSeriesRecord::kPatientName] = ct.patientName;
    record->slots[ossSeriesRecord::kPatientIDHospital] = ct.patientID;
    record->slots[ossSeriesRecord::kStudyUID] = ct.studyUID;
    record->slots[ossSeriesRecord::kSeriesUID] = ct.seriesUID;
    record->slots[ossSeriesRecord::kModality] = "CT";
    record->slots[ossSeriesRecord::kProtocolName] = "Chest";
    record->slots[ossSeriesRecord::kImageDesc] = "Axial";
    // Has no trailing slash; tests that add a file put "/" in front of its name.
    record->slots[ossSeriesRecord::kLocalFolder] = folder;
    return record;
  }
  // The hash serves as the object's key in the bucket and as the stem of the ".zip" and ".coder"
  // work files. A first upload carries clear 1 and override 0, a retry the reverse: it may reuse
  // work files left behind and replaces the copy already recorded.
  static std::string uploadRecord(const std::string& index, const std::string& hash, bool retry) {
    std::string r;
    UIJson::setJsonValue(r, "userid", "7", false);
    UIJson::setJsonValue(r, "commandIndex", index, false);
    UIJson::setJsonValue(r, "hashcode", hash, false);
    UIJson::setJsonValue(r, "clear", retry ? "0" : "1", false);
    UIJson::setJsonValue(r, "override", retry ? "1" : "0", false);
    UIJson::setJsonValue(r, "ossCommand", "upload", false);
    return r;
  }
  // Here the hash names just the local work folder and ".coder" file, apart from the object's key.
  // The size is whatever the caller claims, not measured from the object.
  static std::string downloadRecord(const std::string& index, const std::string& object,
                                    const std::string& hash, const std::string& size = "1") {
    std::string r;
    UIJson::setJsonValue(r, "object", object, false);
    UIJson::setJsonValue(r, "hashcode", hash, false);
    UIJson::setJsonValue(r, "commandIndex", index, false);
    UIJson::setJsonValue(r, "userid", "7", false);
    UIJson::setJsonValue(r, "ossCommand", "download", false);
    UIJson::setJsonValue(r, "urlSize", size, false);
    return r;
  }
  KyUI::KyThreadRequest* queue(int kind, const std::string& record,
                               std::unique_ptr<ossSeriesRecord> s = nullptr) {
    auto* request = new ossCommandRequest(kind, record, std::move(s));
    EXPECT_TRUE(thread_->addRequest(request));
    // Gives up the reference from new. The pointer returned is therefore not owned, and the worker
    // may already be through with it.
    request->release();
    return request;
  }
  // The ids of one command, once it posted 11013, 11014 or 11015 (progress ids left out).
  std::vector<int> runToEnd(const std::string& index) {
    EXPECT_TRUE(pumpFor([&] { return ended(index); }, 120)) << "command " << index;
    std::vector<int> ids;
    // notices_ keeps what earlier commands of the test posted, hence the filter by index. After a
    // timeout the list holds the stages reached so far, so the caller's comparison shows where the
    // command stopped.
    for (const cloudtest::Notice& n : notices_)
      if (n.id != msg::kZipProgress && n.id != msg::kImported && n.id != msg::kImportSummary &&
          UIJson::getJsonString(n.text, "commandIndex", "") == index)
        ids.push_back(n.id);
    return ids;
  }
  // Looks through all notices since the test began, so each command in a test needs an index of
  // its own; a reused one would count as ended at once.
  bool ended(const std::string& index) const {
    for (const cloudtest::Notice& n : notices_)
      if ((n.id == msg::kSucceeded || n.id == msg::kFailedInWorker ||
           n.id == msg::kAlreadyInCloud) &&
          UIJson::getJsonString(n.text, "commandIndex", "") == index)
        return true;
    return false;
  }
  std::string last(int id, const std::string& index, const std::string& key) const {
    std::string value = "<none>";
    for (const cloudtest::Notice& n : notices_)
      if (n.id == id && UIJson::getJsonString(n.text, "commandIndex", "") == index)
        value = UIJson::getJsonString(n.text, key, "<none>");
    return value;
  }
  // Runs in a process of its own and so sees what the worker has committed. Each row ends in a
  // newline and no row at all gives an empty text, which is why expected values end in "\n".
  std::string sql(const std::string& statement) const {
    const std::string file =
        ge::FileUtils::getInstance()->getWritablePath() + "dr/cloud/cloudDB_7";
    return zxtest::run({"sqlite3", "-batch", "-separator", "|", file, statement}).output;
  }
  // Joined without a separator: the work folder's path has to end in one.
  std::string work(const std::string& name) const { return thread_->getWorkFolder() + name; }
  // MD5s of the files under a folder, as a multiset.
  static std::multiset<std::string> digests(const std::vector<std::string>& files) {
    // A multiset, so that a file stored twice or missing once shows up even when its bytes equal
    // another's.
    std::multiset<std::string> out;
    for (const std::string& f : files) out.insert(cloudtest::md5Hex(f));
    return out;
  }
  // The same for a store, its database files left out.
  static std::multiset<std::string> digestsUnder(const std::string& folder) {
    return cloudtest::storeDigests(folder);
  }

  KyUI::KyThreadSafeDestroy waiter_;
  ossThread* thread_ = nullptr;
  dicomDB* studies_ = nullptr;
  std::string store_folder_;
  std::vector<std::string> originals_;
};

// The stages of an upload that succeeds. A retry that reuses its work files posts the same four,
// so this list alone does not prove that anything was packed.
const std::vector<int> kUploaded = {msg::kUploadStarted, msg::kZipped, msg::kEncoded, msg::kSucceeded};

TEST(OssThread, SizeTexts) {
  static const struct { int64_t bytes; const char* text; } cases[] = {
      {0, " (0 Byte)"},           {1024, " (1024 Byte)"},       {1025, " (1.00 KB)"},
      {1048576, " (1024.00 KB)"}, {1048577, " (1.00 MB)"},      {1572864, " (1.50 MB)"},
      {1073741825, " (1.00 GB)"},
      // Past 32 bits: 4 GiB would wrap to 0, 5 GiB to 1 GiB, 3 GiB to a negative size.
      {3221225472LL, " (3.00 GB)"},  {4294967296LL, " (4.00 GB)"}, {5368709120LL, " (5.00 GB)"},
      {4294968320LL, " (4.00 GB)"},
  };
  // A unit starts one byte past its limit: 1024 stays in bytes, 1025 / 1024 prints as 1.00 KB. The
  // last case is 4 GiB plus 1024 bytes, which would read as 1024 Byte if cut to 32 bits.
  for (const auto& c : cases) EXPECT_EQ(c.text, ossThread::sizeText(c.bytes)) << c.bytes;
}

TEST_F(OssThreadPeer, UploadDuplicateAndDownloadImportTheSameBytes) {
  queue(0, uploadRecord("1", "7_key1", false), series(50));
  ASSERT_EQ(kUploaded, runToEnd("1"));
  EXPECT_EQ("1", last(msg::kSucceeded, "1", "localPatientID"));
  EXPECT_FALSE(fs::exists(work("7_key1.zip")));
  EXPECT_FALSE(fs::exists(work("7_key1.coder")));

  // The object is the salted text and the store's ETag is its MD5.
  const std::string object = home_->path() + "/object.coder";
  ASSERT_TRUE(store_->curlGet(caFile(), "7_key1", object));
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(object, &bytes));
  // Ten characters of base64 carry 60 bits, which lie within the 64 bits of the fixed eight-byte
  // prefix. The eleventh would already mix in the random salt.
  EXPECT_EQ("U2FsdGVkX1", bytes.substr(0, 10));  // "Salted__"
  EXPECT_EQ(cloudtest::md5Hex(object), store_->curlHeadEtag(caFile(), "7_key1"));
  EXPECT_EQ("7_key1|" + std::to_string(bytes.size()) + "|0\n",
            sql("select url,size,synced from series"));

  // The same series again: reported, nothing written.
  queue(0, uploadRecord("2", "7_key2", false), series(50));
  // The second command uses another key, so the match comes from the series itself. It ends before
  // the zip stage, and the bucket holds nothing under the new key.
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kAlreadyInCloud}), runToEnd("2"));
  EXPECT_EQ("[CT] Chest  Axial" + ossThread::sizeText(static_cast<int64_t>(bytes.size())),
            last(msg::kAlreadyInCloud, "2", "detail"));
  EXPECT_FALSE(fs::exists(work("7_key2.zip")));
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), "7_key2"));

  // The size is a made-up 5 MiB, unrelated to the object's length: 5242880 / 1024 gives the 5120
  // that the flow table must show below.
  queue(1, downloadRecord("3", "7_key1", "dl3", "5242880"));
  ASSERT_EQ((std::vector<int>{msg::kDownloadStarted, msg::kFetched, msg::kDecoded, msg::kUnzipped,
                              msg::kSucceeded}),
            runToEnd("3"));
  std::vector<int> percents;
  for (const cloudtest::Notice& n : noticesOf(msg::kImported)) percents.push_back(n.intValue);
  // One notice per file: the first of 50 stands at 2 %, the last at 100 %.
  ASSERT_EQ(50u, percents.size());
  EXPECT_EQ(2, percents.front());
  EXPECT_EQ(100, percents.back());
  ASSERT_EQ(1u, noticesOf(msg::kImportSummary).size());
  EXPECT_EQ("3", UIJson::getJsonString(noticesOf(msg::kImportSummary)[0].text, "commandIndex", ""));
  EXPECT_EQ(digests(originals_), digestsUnder(store_folder_));
  EXPECT_FALSE(fs::exists(work("dl3")));
  EXPECT_FALSE(fs::exists(work("dl3.coder")));
  // Traffic is the size the command gives.
  EXPECT_EQ("5120\n", sql("select flow from cloud_flow"));

  // Removal drops the object and the record.
  const std::string ids = sql("select study.patientID,series.studyID,series.id from series,study "
                              "where series.studyID=study.id");
  // For "1|1|1\n" the bars are at 1 and 3 and the length is 6, so the last id takes 6 - 3 - 2 = 1
  // character, which leaves the newline out.
  const size_t a = ids.find('|'), b = ids.find('|', a + 1);
  std::string r;
  UIJson::setJsonValue(r, "userid", "7", false);
  UIJson::setJsonValue(r, "object", "7_key1", false);
  UIJson::setJsonValue(r, "patientID", ids.substr(0, a), false);
  UIJson::setJsonValue(r, "studyID", ids.substr(a + 1, b - a - 1), false);
  UIJson::setJsonValue(r, "seriesID", ids.substr(b + 1, ids.size() - b - 2), false);
  UIJson::setJsonValue(r, "commandIndex", "4", false);
  queue(2, r);
  ASSERT_EQ(std::vector<int>{msg::kSucceeded}, runToEnd("4"));
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), "7_key1"));
  // The row stays in the table and is marked invalid, so a query for existing series has to look
  // at "valid".
  EXPECT_EQ("0\n", sql("select valid from series"));
}

TEST_F(OssThreadPeer, FailuresNameTheirStep) {
  queue(1, downloadRecord("1", "7_missing", "dl1"));
  ASSERT_EQ((std::vector<int>{msg::kDownloadStarted, msg::kFailedInWorker}), runToEnd("1"));
  EXPECT_EQ("This url is not valid now", last(msg::kFailedInWorker, "1", "info"));

  // The tests use kinds 0, 1 and 2 for upload, download and removal. A kind the worker does not
  // know must still end in a failure notice, or whoever waits for the command would wait forever.
  queue(5, "{\"commandIndex\":\"2\"}");
  ASSERT_EQ(std::vector<int>{msg::kFailedInWorker}, runToEnd("2"));
  EXPECT_EQ("<none>", last(msg::kFailedInWorker, "2", "info"));

  // Wrong credentials: the put is refused and the files stay for a retry.
  waiter_.destroyThread(thread_);
  // Set between the two workers: the old one is gone before the settings change, and the new one
  // is created with the wrong secret already in place.
  cloudtest::useStore(store_->endpoint(), caFile(), "not-the-secret");
  thread_ = newThread();
  queue(0, uploadRecord("3", "7_wrong", false), series(3));
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kZipped, msg::kEncoded, msg::kFailedInWorker}),
            runToEnd("3"));
  EXPECT_EQ("Failed to upload the data", last(msg::kFailedInWorker, "3", "info"));
  EXPECT_TRUE(fs::exists(work("7_wrong.zip")));
  EXPECT_TRUE(fs::exists(work("7_wrong.coder")));
  // Empty output means no row: a series is recorded after its put has succeeded, so a refused put
  // leaves no trace in the database.
  EXPECT_EQ("", sql("select url from series"));
}

TEST_F(OssThreadPeer, KilledStoreFailsThePutAndTheRetryReusesItsFiles) {
  std::unique_ptr<ossSeriesRecord> record = series(50);
  // 24 MiB of noise hardly compress, so the put is long enough for a progress call between its
  // first and last byte, where the store is killed.
  ASSERT_TRUE(zxtest::writeFile(record->slots[ossSeriesRecord::kLocalFolder] + "/noise.bin",
                                cloudtest::noise(24 << 20, 3)));
  // The request takes the record over, so the retry needs a copy made before the move.
  const ossSeriesRecord copy = *record;
  g_killStore = store_;
  queue(0, uploadRecord("1", "7_killed", false), std::move(record));
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kZipped, msg::kEncoded, msg::kFailedInWorker}),
            runToEnd("1"));
  EXPECT_EQ("Failed to upload the data", last(msg::kFailedInWorker, "1", "info"));
  // Proves that the store died during the transfer; otherwise the failure above could have another
  // cause.
  EXPECT_EQ(nullptr, g_killStore.load());
  store_->stop();
  // Taken before the retry, which removes its work files once it succeeds.
  const std::string coderMd5 = cloudtest::md5Hex(work("7_killed.coder"));
  ASSERT_FALSE(coderMd5.empty());
  ASSERT_TRUE(fs::exists(work("7_killed.zip")));

  ASSERT_TRUE(store_->start(*certificates_, dir_->file("s3")));
  const size_t progressBefore = noticesOf(msg::kZipProgress).size();
  queue(0, uploadRecord("2", "7_killed", true), std::make_unique<ossSeriesRecord>(copy));
  ASSERT_EQ(kUploaded, runToEnd("2"));
  // Nothing was packed again, and the object is the ".coder" left by the failed put.
  EXPECT_EQ(progressBefore, noticesOf(msg::kZipProgress).size());
  EXPECT_EQ(coderMd5, store_->curlHeadEtag(caFile(), "7_killed"));
}

// A cancel that comes while the put runs is not looked at again: the put ends, the series
// is recorded and the upload succeeds.
TEST_F(OssThreadPeer, ACancelDuringThePutLetsTheUploadEnd) {
  std::unique_ptr<ossSeriesRecord> record = series(3);
  ASSERT_TRUE(zxtest::writeFile(record->slots[ossSeriesRecord::kLocalFolder] + "/noise.bin",
                                cloudtest::noise(24 << 20, 4)));
  auto* request = new ossCommandRequest(0, uploadRecord("1", "7_cancel", false), std::move(record));
  // Armed before the request is queued, since the transfer could otherwise pass its middle first.
  // That is why this test does not use queue(), which returns after queueing.
  g_cancel = request;
  ASSERT_TRUE(thread_->addRequest(request));
  request->release();
  ASSERT_EQ(kUploaded, runToEnd("1"));
  EXPECT_EQ(nullptr, g_cancel.load());
  EXPECT_NE("", store_->curlHeadEtag(caFile(), "7_cancel"));
  EXPECT_EQ("7_cancel\n", sql("select url from series"));
  EXPECT_FALSE(fs::exists(work("7_cancel.coder")));
}

// A file the importer refuses goes with the download's folder and counts; the download
// succeeds.
TEST_F(OssThreadPeer, FilesTheImporterRefusesGoAndCount) {
  std::unique_ptr<ossSeriesRecord> record = series(3);
  ASSERT_TRUE(zxtest::writeFile(record->slots[ossSeriesRecord::kLocalFolder] + "/notes.txt", "x"));
  queue(0, uploadRecord("1", "7_mixed", false), std::move(record));
  ASSERT_EQ(kUploaded, runToEnd("1"));
  queue(1, downloadRecord("2", "7_mixed", "dl2"));
  ASSERT_EQ((std::vector<int>{msg::kDownloadStarted, msg::kFetched, msg::kDecoded, msg::kUnzipped,
                              msg::kSucceeded}),
            runToEnd("2"));
  // Three slices and the text file: refused files count towards the 100 % too.
  EXPECT_EQ(4u, noticesOf(msg::kImported).size());
  EXPECT_EQ(100, noticesOf(msg::kImported).back().intValue);
  EXPECT_FALSE(fs::exists(work("dl2")));
  // The originals list just the three slices, so this also shows that the text file did not get
  // into the store.
  EXPECT_EQ(digests(originals_), digestsUnder(store_folder_));
}

// Files the store could not keep stay where they are, and the download says it failed.
TEST_F(OssThreadPeer, FilesTheStoreCannotKeepStayAndTheDownloadFails) {
  queue(0, uploadRecord("1", "7_kept", false), series(3));
  ASSERT_EQ(kUploaded, runToEnd("1"));
  // A plain file in the place of a parent folder makes creating the store fail whatever rights the
  // test runs with; read-only permissions would not stop root.
  const std::string blocker = home_->path() + "/not-a-folder";
  ASSERT_TRUE(zxtest::writeFile(blocker, "x"));
  thread_->setStoreFolder(blocker + "/store");
  queue(1, downloadRecord("2", "7_kept", "dl2"));
  ASSERT_EQ((std::vector<int>{msg::kDownloadStarted, msg::kFetched, msg::kDecoded, msg::kUnzipped,
                              msg::kFailedInWorker}),
            runToEnd("2"));
  EXPECT_EQ("Failed to import the data", last(msg::kFailedInWorker, "2", "info"));
  std::vector<std::string> left;
  KyUI::listFiles(work("dl2/"), left, true, false);
  EXPECT_EQ(3u, left.size());
}

// A retry whose old object cannot be deleted says so and uploads all the same; the record
// keeps the old copy's url.
TEST_F(OssThreadPeer, RetryWhoseOldObjectStaysUploadsAllTheSame) {
  std::unique_ptr<ossSeriesRecord> record = series(3);
  const ossSeriesRecord copy = *record;
  queue(0, uploadRecord("1", "7_old", false), std::move(record));
  ASSERT_EQ(kUploaded, runToEnd("1"));
  // A key that no DELETE of the bucket reaches.
  sql("update series set url='../elsewhere/7_old'");
  // The worker finds the old copy through the url in the database, not through this command's key,
  // so the changed url makes the deletion fail while the new key can still be written.
  queue(0, uploadRecord("2", "7_new", true), std::make_unique<ossSeriesRecord>(copy));
  ASSERT_EQ(kUploaded, runToEnd("2"));
  // The command succeeded, so this text is a warning: the info of a success notice can tell of a
  // step that failed on the way.
  EXPECT_EQ("Failed to clear the old data", last(msg::kSucceeded, "2", "info"));
  EXPECT_NE("", store_->curlHeadEtag(caFile(), "7_new"));
  EXPECT_NE("", store_->curlHeadEtag(caFile(), "7_old"));
  // Still one row with the old url, although the bucket now holds both objects.
  EXPECT_EQ("../elsewhere/7_old|1|0\n", sql("select url,valid,synced from series"));

  // With the store down the put fails too, and its text is the last one.
  store_->stop();
  queue(0, uploadRecord("3", "7_newer", true), std::make_unique<ossSeriesRecord>(copy));
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kZipped, msg::kEncoded, msg::kFailedInWorker}),
            runToEnd("3"));
  EXPECT_EQ("Failed to upload the data", last(msg::kFailedInWorker, "3", "info"));
  // Brings the store back so that it is not left down for what runs after this test.
  ASSERT_TRUE(store_->start(*certificates_, dir_->file("s3")));
}

// Once the old object is gone its record must go too: while the database is held by
// another writer the retry stops there.
TEST_F(OssThreadPeer, RetryWhoseOldRecordCannotBeRemovedFails) {
  std::unique_ptr<ossSeriesRecord> record = series(3);
  const ossSeriesRecord copy = *record;
  queue(0, uploadRecord("1", "7_gone", false), std::move(record));
  ASSERT_EQ(kUploaded, runToEnd("1"));
  KyUI::KyDBUtil writer;
  ASSERT_TRUE(writer.open((ge::FileUtils::getInstance()->getWritablePath() + "dr/cloud/cloudDB_7").c_str()));
  // The open transaction keeps the write lock on a second connection, so the worker can read the
  // record but not remove it. It has to begin after the first upload has ended, as that one writes
  // its own row.
  ASSERT_TRUE(writer.beginTransaction(1));
  queue(0, uploadRecord("2", "7_fresh", true), std::make_unique<ossSeriesRecord>(copy));
  // Stops before packing, unlike the case where the old object itself stays: there the same text
  // comes with a success, here with a failure.
  ASSERT_EQ((std::vector<int>{msg::kUploadStarted, msg::kFailedInWorker}), runToEnd("2"));
  writer.rollback();
  writer.close();
  EXPECT_EQ("Failed to clear the old data", last(msg::kFailedInWorker, "2", "info"));
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), "7_fresh"));
}

}  // namespace
