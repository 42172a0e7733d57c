#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/cloud/ossDB.h"
#include "application/cloud/ossSeriesRecord.h"
#include "tests/support/TempDir.h"

namespace cloudtest {

/// One notification as an observer on the main thread received it.
struct Posted {
  int id;
  std::string text;
  bool operator==(const Posted& o) const { return id == o.id && text == o.text; }
};
std::ostream& operator<<(std::ostream& out, const Posted& p);

/// The text with each ".ac." followed by 16 digits of microseconds as ".ac.T".
std::string maskTimeStamps(std::string text);

/// The JSON text of 11016 for account 7.
std::string counts(int64_t space, int64_t flow);

/// A fresh home, one ossDB on it and an observer of 11016, 11019 and 11023.
class CloudDBTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "7";

  void SetUp() override;
  void TearDown() override;

  /// Output of the sqlite3 tool on the account's file (rows by newlines, columns by "|").
  std::string sql(const std::string& statement, const std::string& user = kUser) const;
  std::string file(const std::string& user = kUser) const;
  /// Delivers what was posted and returns it (in order) since the last call.
  std::vector<Posted> posted();
  /// A record of patient p, study s, series e with a size.
  static ossSeriesRecord record(int p, int s, int e, int64_t size);
  bool add(const ossSeriesRecord& r, bool rename = false, int synced = 0);
  /// Stores space and flow directly.
  void setCounts(int64_t space, int64_t flow);

  std::unique_ptr<zxtest::TempHome> home_;
  ossDB* db_ = nullptr;

 private:
  struct Observer;
  Observer* observer_ = nullptr;
  std::vector<Posted> received_;
};

}  // namespace cloudtest
