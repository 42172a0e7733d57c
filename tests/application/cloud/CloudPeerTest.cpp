#include "CloudPeerTest.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/platform/UserDefault.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyNotificationData.h"

namespace cloudtest {

void StorePeerTest::SetUpTestSuite() {
  skip_ = S3rverPeer::install();
  if (!skip_.empty()) return;
  dir_ = new zxtest::TempDir();
  certificates_ = new kytest::TestCertificates();
  store_ = new S3rverPeer();
  if (!certificates_->make(dir_->path(), "store") || !store_->start(*certificates_, dir_->file("s3")))
    skip_ = "openssl or s3rver did not start";
}

void StorePeerTest::TearDownTestSuite() {
  delete store_;
  delete certificates_;
  delete dir_;
  store_ = nullptr;
  certificates_ = nullptr;
  dir_ = nullptr;
}

void StorePeerTest::SetUp() {
  if (!skip_.empty()) GTEST_SKIP() << "s3rver tests skipped: " << skip_;
  home_ = std::make_unique<zxtest::TempHome>();
  MainLoopTest::SetUp();
  if (!store_->running()) ASSERT_TRUE(store_->start(*certificates_, dir_->file("s3")));
  useStore(store_->endpoint(), caFile());
  listener_ = new kytest::Probe();
}

void StorePeerTest::TearDown() {
  if (listener_ != nullptr) {
    KyUI::KyNotificationCenter::getInstance()->removeObserver(listener_);
    listener_->release();
    listener_ = nullptr;
  }
  if (home_ == nullptr) return;
  MainLoopTest::TearDown();
  ge::UserDefault::destroyInstance();
  home_.reset();
}

void StorePeerTest::observe(const std::vector<int>& ids, ge::Ref* scope) {
  for (int id : ids)
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        listener_, scope,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
          notices_.push_back({messageId, data != nullptr ? data->getString() : "",
                              data != nullptr ? data->getIntValue() : 0, data != nullptr});
        },
        id, nullptr);
}

std::vector<int> StorePeerTest::idsSeen() const {
  std::vector<int> ids;
  for (const Notice& n : notices_) ids.push_back(n.id);
  return ids;
}

std::vector<Notice> StorePeerTest::noticesOf(int id) const {
  std::vector<Notice> out;
  for (const Notice& n : notices_)
    if (n.id == id) out.push_back(n);
  return out;
}

bool StorePeerTest::pumpFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string noise(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

std::string md5Hex(const std::string& path) {
  std::string bytes;
  if (!zxtest::readFile(path, &bytes)) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::multiset<std::string> storeDigests(const std::string& folder) {
  std::vector<std::string> files;
  KyUI::listFiles(folder, files, true, true);
  std::multiset<std::string> out;
  for (const std::string& f : files)
    if (std::filesystem::path(f).filename().string().compare(0, 7, "dicomDB") != 0) out.insert(md5Hex(f));
  return out;
}

}  // namespace cloudtest
