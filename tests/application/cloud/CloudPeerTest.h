#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CloudPeers.h"
#include "tests/public/kyui/KyTestSupport.h"
#include "tests/support/TempDir.h"

namespace cloudtest {

/// One notification as the main thread received it.
struct Notice {
  int id;
  std::string text;
  int intValue;
  bool hasData;
};

/// A fresh home per test, one s3rver with its own test authority for the suite, and an
/// observer that records the given notification ids (no scope unless one is set).
class StorePeerTest : public kytest::MainLoopTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  /// Records every id of the list posted to the scope (null: no scope).
  void observe(const std::vector<int>& ids, ge::Ref* scope);
  std::vector<int> idsSeen() const;
  /// The notices of one id.
  std::vector<Notice> noticesOf(int id) const;
  bool pumpFor(const std::function<bool()>& done, double seconds = 60);

  static std::string caFile() { return certificates_->caFile; }

  std::unique_ptr<zxtest::TempHome> home_;
  ge::Ref* listener_ = nullptr;
  std::vector<Notice> notices_;

  static inline zxtest::TempDir* dir_ = nullptr;
  static inline kytest::TestCertificates* certificates_ = nullptr;
  static inline S3rverPeer* store_ = nullptr;
  static inline std::string skip_;
};

/// A file of n bytes that does not compress: byte i of a fixed xorshift stream.
std::string noise(size_t n, uint32_t seed);
/// MD5 of a file as 32 lower-case hex digits; empty when it cannot be read.
std::string md5Hex(const std::string& path);
/// The files of a DICOM store below the folder (its database files left out), as MD5s.
std::multiset<std::string> storeDigests(const std::string& folder);

}  // namespace cloudtest
