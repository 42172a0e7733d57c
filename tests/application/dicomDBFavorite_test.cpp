// Favourites written from the capture and note notices: rows, ids, time marks, the
// notifications that follow, the capture count and forwarding to the user's other device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "application/dicomDB.h"
#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/audio/SimpleAudioEngine.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"
#include "tests/application/StudyTree.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;
using apptest::Rows;

namespace {

// One notice as the listener received it. Scales are compared exactly, so an expected value has to
// be the same float, as 640.0f / 480.0f is for a 640 x 480 picture.
struct Notice {
  int id;
  std::string text;
  int value;
  float scale;
  int objectId;
  bool operator==(const Notice& o) const {
    return id == o.id && text == o.text && value == o.value && scale == o.scale &&
           objectId == o.objectId;
  }
};

// Lets gtest print readable notices when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << n.id << " '" << n.text << "' " << n.value << " " << n.scale << " " << n.objectId;
}

// The files queued on the transfer service, as "type path".
std::vector<std::string> queuedFiles() {
  std::vector<std::string> files;
  // The text of an entry is JSON, and the entries keep their queue order, so comparing the result
  // checks the order too.
  for (const transferQueueEntry& e : transfer::getInstance()->TEST_queue())
    files.push_back(KyUI::UIJson::getJsonString(e.text, "type") + " " +
                    KyUI::UIJson::getJsonString(e.text, "file"));
  return files;
}

// Posts the notices that announce captures and notes, and records what comes back. The observed
// ids leave out the ones the tests post (1004, 2043, 2044, 9145), so notices_ holds only the
// answers.
class FavoriteTest : public apptest::StudyDBTest {
 protected:
  void SetUp() override {
    // OpenAL Soft reads this variable when it starts, so it has to be set before the engine does;
    // the null driver needs no sound hardware.
    setenv("ALSOFT_DRIVERS", "null", 1);
    StudyDBTest::SetUp();
    ge::FileUtils::getInstance();
    writable_ = home_->path() + "/Documents/";
    fs::create_directories(writable_ + "capture");
    for (int id : {2041, 2042, 2045, 2064, 2065}) {
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          listener_, nullptr,
          [this](ge::Ref*, int messageId, KyUI::KyNotificationData* d) {
            notices_.push_back({messageId, d->getString(), d->getIntValue(), d->getFloatValue(),
                                d->getObjectId()});
          },
          id, nullptr);
    }
  }
  // The transfer service is a singleton, so it is destroyed here lest its queue reach the next
  // test. The listener's callback captures this fixture and must be removed before the fixture
  // goes.
  void TearDown() override {
    transfer::destroyInstance();
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    StudyDBTest::TearDown();
    sound::SimpleAudioEngine::end();
  }
  void post(int id, const std::string& text, int value, float scale = 0) {
    auto* data = new KyUI::KyNotificationData();
    data->setString(text);
    data->setIntValue(value);
    data->setFloatValue(scale);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, id, data, nullptr, true);
    data->release();
    // Delivery takes frames: the posted notice has to arrive first, then its answers, which are
    // two for a first note (2045 and 2041). Tests read notices_ straight after this call.
    for (int i = 0; i < 3; ++i) frame();
  }
  std::string picture(const std::string& name, int width, int height) {
    const std::string path = writable_ + "capture/" + name;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this method
    // returns a string.
    EXPECT_EQ(0, zxtest::run({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                              "xc:#336699", path})
                     .exitCode);
    return path;
  }
  // Serves only as the identity under which the callbacks are registered and removed; its contents
  // are not used.
  ge::Ref* listener_ = new KyUI::KyNotificationData();
  std::vector<Notice> notices_;
  // The other device the discovery found; without a device key nothing is sent to it.
  static void setRemote(const std::string& address) {
    // The setting outlives a test, so each test that looks at the queue sets it first, with an
    // empty address for no device.
    KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kRemoteDeviceSetting, address, true);
  }
  static constexpr const char* kRemote = "10.212.9.2";
  std::string writable_;
};

TEST_F(FavoriteTest, NotesFollowOneTimeMarkAndReadBackUnchanged) {
  // Quotes, a semicolon and SQL words show that the text is stored as data and never becomes part
  // of a statement.
  const std::string note = "say \"cheese\"; drop table favorite; --";
  post(2043, note, 0);
  post(2043, "second", 0);
  post(2044, "voice/n1.m4a", 7);
  // The value of each answer is the new row's id. The first note makes the time mark take id 1 and
  // announce it with 2045, so the notes get 2 and 3 and the voice note 4. The 7 posted with the
  // voice note comes back as the object id.
  EXPECT_EQ((std::vector<Notice>{{2045, "", 1, 0, 0},
                                 {2041, note, 2, 0, 0},
                                 {2041, "second", 3, 0, 0},
                                 {2042, "voice/n1.m4a", 4, 0, 7}}),
            notices_);
  // Text notes (type 5) are stored encoded, so their message is blanked here and compared further
  // down, after the favourites request has decoded it. For the voice note the message column holds
  // the posted 7.
  EXPECT_EQ("1|3|||1|1.0\n2|5|||1|1.0\n3|5|||1|1.0\n4|6|7|voice/n1.m4a|1|1.0\n",
            sql("select ID,type,case when type=5 then '' else message end,image,valid,scale "
                "from favorite order by ID"));
  Rows rows;
  bool done = false;
  db_->requestFavorites([&](KyUI::KyDBDataModel* t) {
    rows = apptest::rowsOf(*t);
    done = true;
  });
  // The list arrives through a callback while frames run; stopping here on a timeout keeps the row
  // accesses below within bounds.
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ(note, rows[1][2]);
  // The table holds the path relative to the writable folder, and the request puts the folder back
  // in front.
  EXPECT_EQ(writable_ + "voice/n1.m4a", rows[3][4]);
  EXPECT_EQ(0, db_->getNewCaptureCount());
}

TEST_F(FavoriteTest, CapturesBecomeFavouritesAndOwnOnesAreForwarded) {
  setRemote(kRemote);
  const std::string wide = picture("wide.jpg", 640, 480);
  const std::string square = picture("square.jpg", 200, 200);
  post(1004, wide, 0);
  post(1004, square, 100);  // from the other device: not sent back
  const std::string dcm = writable_ + "capture/view.dcm";
  zxdcm::CtSeries ct;
  ASSERT_TRUE(zxdcm::writeCtImage(dcm, ct, "1.2.826.0.1.3680043.10.511.7.1"));
  // Adds a Pixel Spacing of 0.5 between rows and 1.25 between columns, a pixel aspect of 1.25 /
  // 0.5 = 2.5. The own capture keeps the posted 0.75, while the received one takes 2.5 from the
  // file.
  ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-i", "(0028,0030)=0.5\\1.25", dcm}).exitCode);
  post(9145, dcm, 0, 0.75f);
  post(9145, dcm, 100, 0.75f);  // received: the file's own pixel aspect
  post(9145, "", 0, 1.0f);      // no path: ignored
  // A mark first (no 2045 for captures), then each capture with its id and scale.
  EXPECT_EQ((std::vector<Notice>{{2064, wide, 2, 640.0f / 480.0f, 0},
                                 {2064, square, 3, 1.0f, 0},
                                 {2065, dcm, 4, 0.75f, 0},
                                 {2065, dcm, 5, 2.5f, 0}}),
            notices_);
  // The table rounds the scale, 640 / 480 to 1.33, while the notice above carries the full float.
  EXPECT_EQ("1|3||1.0\n2|1|capture/wide.jpg|1.33\n3|1|capture/square.jpg|1.0\n"
            "4|2|capture/view.dcm|0.75\n5|2|capture/view.dcm|2.5\n",
            sql("select ID,type,image,scale from favorite order by ID"));
  // Own and received captures both count; the time mark and the notice without a path do not.
  EXPECT_EQ(4, db_->getNewCaptureCount());
  EXPECT_EQ(kRemote, transfer::getInstance()->getTarget());
  EXPECT_EQ((std::vector<std::string>{"jpg " + wide, "dcm " + dcm}), queuedFiles());
  db_->resetNewCaptureCount();
  EXPECT_EQ(0, db_->getNewCaptureCount());
}

// A capture goes to the user's other device: the one the discovery found, or, while none is
// known but this computer is paired, the first one found later. Unpaired and with no device
// known, nothing is queued.
TEST_F(FavoriteTest, CapturesAreQueuedOnlyWhenAnotherDeviceIsKnownOrThisOneIsPaired) {
  const std::string shot = picture("shot.jpg", 40, 30);
  setRemote("");
  ASSERT_TRUE(transferTls::deviceCode().empty());
  post(1004, shot, 0);
  EXPECT_TRUE(queuedFiles().empty()) << "no device known, none paired";
  ASSERT_TRUE(transferTls::setDeviceCode(transferTls::makeCode()));
  post(1004, shot, 0);
  // One entry, not two: the shot posted before pairing was dropped and not held back for later.
  EXPECT_EQ(std::vector<std::string>{"jpg " + shot}, queuedFiles()) << "kept for the first device found";
  EXPECT_EQ("", transfer::getInstance()->getTarget());
}

TEST_F(FavoriteTest, WithoutStoreOrOutsideTheWritableFolderNothingIsStoredButTheRestHappens) {
  setRemote(kRemote);
  const std::string outside = home_->path() + "/elsewhere.jpg";
  ASSERT_EQ(0, zxtest::run({"convert", "-size", "20x10", "xc:red", outside}).exitCode);
  post(1004, outside, 0);
  // The mark is written before the capture's path is turned down, so it stays although no capture
  // row follows.
  EXPECT_EQ("1|3\n", sql("select ID,type from favorite"));  // the mark only
  db_->closeDatabase();
  const std::string inside = picture("late.jpg", 30, 10);
  post(1004, inside, 0);
  post(2043, "note", 0);
  EXPECT_TRUE(notices_.empty());
  // Both pictures count and are queued, the one outside the folder and the one taken with the
  // database closed. The note adds to neither.
  EXPECT_EQ(2, db_->getNewCaptureCount());
  EXPECT_EQ(2u, queuedFiles().size());
  EXPECT_EQ(-1, db_->addFavoriteTimeMark());
}

// A new favourite takes the highest id plus one: a deleted favourite at the top gives its
// id again, one below it does not.
TEST_F(FavoriteTest, IdsFollowTheHighestRow) {
  for (const char* note : {"a", "b", "c"}) post(2043, note, 0);  // mark 1, notes 2 to 4
  // With 4 gone the highest id is 3, so "d" takes 4 again. Removing 2 leaves 4 the highest, so "e"
  // takes 5 and the gap stays.
  ASSERT_TRUE(db_->deleteFavorite(4));
  post(2043, "d", 0);
  ASSERT_TRUE(db_->deleteFavorite(2));
  post(2043, "e", 0);
  EXPECT_EQ((std::vector<int>{4, 5}), (std::vector<int>{notices_[notices_.size() - 2].value, notices_.back().value}));
  EXPECT_EQ("1\n3\n4\n5\n", sql("select ID from favorite order by ID"));
}

TEST_F(FavoriteTest, MaxIdReadsOnlyPlainNames) {
  post(2043, "a", 0);
  EXPECT_EQ(2, db_->getMaxId("favorite", "ID"));
  // A name that is more than a plain identifier gives 0 without being run, the same answer as the
  // empty patient table below. The row count at the end shows that the table survived.
  EXPECT_EQ(0, db_->getMaxId("favorite", "ID) from favorite; drop table favorite; --"));
  EXPECT_EQ(0, db_->getMaxId("patient", "ID"));
  EXPECT_EQ("2\n", sql("select count() from favorite"));
}

}  // namespace
