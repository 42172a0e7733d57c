// The device key's pairing code, the storing of received files and the allowance of a peer.
#include "application/transfer/transfer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "application/transfer/transferTls.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/application/transfer/TransferSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Each row pairs a text with the code it must normalise to, and an empty result means refused.
// Case is folded to lower and separators are dropped, so the code split by " - " after 16 digits
// is still taken. The refused rows are one digit short, one digit long, and the right length with
// a "g" in it.
TEST(TransferCode, OnlySixtyFourHexDigitsAreACode) {
  const std::string code = xfertest::kCode;
  std::string upper = code;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string text, stored;
  } cases[] = {
      {code, code},
      {upper, code},
      {code.substr(0, 16) + " - " + code.substr(16), code},
      {code.substr(1), ""},
      {code + "0", ""},
      {code.substr(1) + "g", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stored, transferTls::normalizeCode(c.text)) << c.text;
  // A fresh code must equal its own normalised form, so it can be stored and compared as it is.
  // The set drops duplicates, so a size of 8 proves that no two were alike.
  std::set<std::string> made;
  for (int i = 0; i < 8; ++i) {
    const std::string fresh = transferTls::makeCode();
    EXPECT_EQ(fresh, transferTls::normalizeCode(fresh));
    made.insert(fresh);
  }
  EXPECT_EQ(8u, made.size());
  EXPECT_EQ(nullptr, transferTls::newContext(true, "not a code"));
}

TEST(TransferCode, IsKeptInTheSettingsFileOnlyWhenValid) {
  ge::UserDefault::destroyInstance();  // settings of this home only
  zxtest::TempHome home;
  EXPECT_EQ("", transferTls::deviceCode());
  EXPECT_FALSE(transferTls::setDeviceCode("12345"));
  EXPECT_EQ("", transferTls::deviceCode());
  // The dash after the tenth digit is accepted but not stored: both the getter and the raw
  // settings key below return the bare digits.
  ASSERT_TRUE(transferTls::setDeviceCode(std::string(xfertest::kCode).substr(0, 10) + "-" +
                                         std::string(xfertest::kCode).substr(10)));
  EXPECT_EQ(xfertest::kCode, transferTls::deviceCode());
  EXPECT_EQ(xfertest::kCode, KyUI::UILocalConfig::getStringForKey("transfer_device_key", "", false));
  // Runs while the temporary home still exists, so the next test does not inherit settings loaded
  // from it.
  ge::UserDefault::destroyInstance();
}

// Gives each test its own home, settings, scheduler and notification centre, and records the
// notices of stored files as text in notices_. A test must call frames() before it looks at them.
class TransferStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::UserDefault::destroyInstance();
    home_ = std::make_unique<zxtest::TempHome>();
    ge::PoolManager::getInstance();
    ge::FileUtils::getInstance()->setWritablePath(home_->path() + "/Documents/");
    scheduler_ = new ge::Scheduler();
    KyUI::setMainScheduler(scheduler_);
    // Both ids are registered under the same listener_, which is why TearDown removes it by that
    // one name.
    for (int id : {1004, 9145})
      KyUI::KyNotificationCenter::getInstance()->addObserver(
          listener_, nullptr,
          [this](ge::Ref*, int messageId, KyUI::KyNotificationData* d) {
            // A record reads "9145 100 <path>": message id, integer value, then the string, which
            // is the path of the stored file.
            notices_.push_back(std::to_string(messageId) + " " + std::to_string(d->getIntValue()) +
                               " " + d->getString());
          },
          id, nullptr);
  }
  // The order matters: the observers hold this fixture, so they go first. The main scheduler is
  // unset before its last reference here is released, and the home is removed after the settings
  // that live in it.
  void TearDown() override {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    scheduler_->release();
    ge::FileUtils::getInstance()->setWritablePath("");
    ge::UserDefault::destroyInstance();
    home_.reset();
  }
  // Nothing else in the fixture advances the scheduler, so work handed to it waits for these four
  // steps of 16 ms.
  void frames() {
    for (int i = 0; i < 4; ++i) scheduler_->update(0.016f);
  }
  std::string documents() const { return home_->path() + "/Documents/"; }

  std::unique_ptr<zxtest::TempHome> home_;
  ge::Scheduler* scheduler_ = nullptr;
  // Serves only as the identity under which the observers are added and removed. The reference
  // made here is given back in TearDown.
  ge::Ref* listener_ = new KyUI::KyNotificationData();
  std::vector<std::string> notices_;
};

TEST_F(TransferStore, FilesGoToTheirFolderUnderFreeNamesAndAreAnnounced) {
  transferCommand command;
  const std::string dcm = command.makeReceivePath("dcm");
  const std::string jpg = command.makeReceivePath("jpg");
  const std::string other = command.makeReceivePath("");
  EXPECT_EQ(documents() + "dr/favorite/", dcm.substr(0, dcm.rfind('/') + 1));
  EXPECT_EQ(".dcm", dcm.substr(dcm.size() - 4));
  EXPECT_EQ(documents() + "dr/tmp/capture/", jpg.substr(0, jpg.rfind('/') + 1));
  // What follows the last underscore differs from call to call, so only the part before it is
  // compared.
  EXPECT_EQ(documents() + "dr/tmp/trans/trans_", other.substr(0, other.rfind('_') + 1));
  // The folders of captures are made with their paths (the owner's only); the other one
  // comes with its file.
  struct stat st {};
  ASSERT_EQ(0, stat((documents() + "dr/favorite").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((documents() + "dr/tmp/capture").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_FALSE(fs::exists(documents() + "dr/tmp/trans"));

  // Two files received in the same microsecond keep both.
  const unsigned char first[] = {1, 2, 3}, second[] = {9};
  // a and b start from the same path to force a clash. storeReceivedFile takes the path by
  // reference and changes it to the name really used: for b, "x.dcm" becomes "x-1.dcm", and a's
  // bytes stay untouched.
  std::string a = dcm, b = dcm, c = other;
  ASSERT_EQ(0, command.storeReceivedFile("dcm", a, first, 3));
  ASSERT_EQ(0, command.storeReceivedFile("dcm", b, second, 1));
  ASSERT_EQ(0, command.storeReceivedFile("", c, second, 1));
  EXPECT_EQ(dcm, a);
  EXPECT_EQ(dcm.substr(0, dcm.size() - 4) + "-1.dcm", b);
  std::string bytes;
  ASSERT_TRUE(xfertest::readWhole(a, &bytes));
  EXPECT_EQ(std::string("\1\2\3"), bytes);
  ASSERT_TRUE(xfertest::readWhole(b, &bytes));
  EXPECT_EQ(std::string("\x09"), bytes);
  frames();
  // Three files were stored but only two notices came: the one without a type raises neither of
  // the observed ids.
  EXPECT_EQ((std::vector<std::string>{"9145 100 " + a, "9145 100 " + b}), notices_);
  // No temporary is left behind.
  EXPECT_EQ(3u, xfertest::filesUnder(documents() + "dr").size());
}

TEST_F(TransferStore, AFileThatCannotBeWrittenIsNeitherKeptNorAnnounced) {
  transferCommand command;
  const std::string folder = documents() + "dr/tmp/capture/";
  fs::create_directories(folder);
  // Without write permission on the folder no file can be created in it, though it can still be
  // listed.
  chmod(folder.c_str(), 0500);
  std::string path = folder + "1.jpg";
  const unsigned char byte = 7;
  const bool root = geteuid() == 0;  // root writes anyway; then the store must succeed
  EXPECT_EQ(root ? 0 : -1, command.storeReceivedFile("jpg", path, &byte, 1));
  // Restored before the listing below and before the home is deleted.
  chmod(folder.c_str(), 0700);
  frames();
  EXPECT_EQ(root ? 1u : 0u, notices_.size());
  EXPECT_EQ(root ? 1u : 0u, xfertest::filesUnder(folder).size());
}

// A field that is not whole, a closed stream, a missing connection and another tag fail
// alike with -1; the held bytes stay for the next read.
TEST(TransferFields, ReadFailuresAndTheirResults) {
  transferBase base;
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  ::close(pair[1]);
  unsigned char payload[4];
  transferConnection closed;
  closed.socket = pair[0];
  EXPECT_EQ(-1, base.readField(closed, payload, 4, transferBase::kCommandTag));
  transferConnection none;
  EXPECT_EQ(-1, base.readField(none, payload, 4, transferBase::kCommandTag));
  // Its socket is the same ended stream, so whatever is read successfully must come from the held
  // bytes.
  transferConnection held;
  held.socket = pair[0];
  const std::string put = std::string(transferBase::kPutTag) + xfertest::le32(100);
  transferBase::appendReceived(held, put.data(), put.size());
  // The held field is a put tag followed by the number 100. Asking for a command tag fails without
  // consuming it, so the next call still finds it and returns 4, the payload's length without the
  // tag.
  EXPECT_EQ(-1, base.readField(held, payload, 4, transferBase::kCommandTag));
  EXPECT_EQ(4, base.readField(held, payload, 4, transferBase::kPutTag));
  EXPECT_EQ(100, transferCommand::getInt(payload));
  ::close(pair[0]);
}

// A text that is no dotted address fails the connect and leaves the socket closed (0).
TEST(TransferFields, ConnectToATextThatIsNoAddress) {
  transferCommand command;
  // Must be valid, so that the failures below come from the address and not from the context.
  ssl_ctx_st* context = transferTls::newContext(false, xfertest::kCode);
  ASSERT_NE(nullptr, context);
  for (const char* text : {"not.an.address", "10.0.0", "256.1.1.1"}) {
    transferConnection connection;
    EXPECT_EQ(-1, command.connect(text, connection, context)) << text;
    EXPECT_EQ(0, connection.socket) << text;
  }
  transferTls::freeContext(context);
}

TEST_F(TransferStore, APeerGetsTwoHundredMebibytesAnHourAndNeverTheDiskReserve) {
  transferAllowance allowance;
  const std::string folder = documents() + "dr/favorite/";
  const std::int64_t mib = 1024 * 1024;
  // 150 MiB fit; 51 more would make 201 and are refused. A refused request is not counted, so 50
  // still fit and reach exactly 200, after which even one byte is too much. The next address has
  // its own count.
  EXPECT_TRUE(allowance.admit("10.0.0.2", 150 * mib, folder));
  EXPECT_FALSE(allowance.admit("10.0.0.2", 51 * mib, folder));
  EXPECT_TRUE(allowance.admit("10.0.0.2", 50 * mib, folder));
  EXPECT_FALSE(allowance.admit("10.0.0.2", 1, folder));
  EXPECT_TRUE(allowance.admit("10.0.0.3", 10 * mib, folder));
  // A reserve of 2^60 bytes exceeds the free space of the disk, so one byte is refused although
  // this peer has used nothing.
  transferAllowance::TEST_setLimits(transferAllowance::kBytesPerHour, std::int64_t(1) << 60);
  transferAllowance full;
  EXPECT_FALSE(full.admit("10.0.0.4", 1, folder));
  // The limits are static and outlive this test, so the defaults are put back for later ones.
  transferAllowance::TEST_setLimits(transferAllowance::kBytesPerHour,
                                    transferAllowance::kDiskReserve);
}

TEST_F(TransferStore, WithoutADeviceKeyNothingListensOrConnects) {
  transfer* service = transfer::getInstance();
  service->setTarget("10.213.7.2");
  service->queueFile("jpeg", "/nowhere.jpg");
  // The server thread ends by itself without a key; up to 2 seconds (200 waits of 10 ms) are
  // allowed for that. The client keeps running and holds its queue.
  for (int i = 0; i < 200 && service->isServerRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(service->isServerRunning());
  EXPECT_TRUE(service->isClientRunning());
  EXPECT_FALSE(service->isConnected());
  ASSERT_EQ(1u, service->queueLength());
  // The type is cut to three characters, "jpeg" to "jpe", and the entry stays queued although no
  // such file was ever made.
  EXPECT_EQ("{\"type\":\"jpe\",\"file\":\"/nowhere.jpg\"}", service->TEST_queue().front().text);
  transfer::destroyInstance();
}

}  // namespace
