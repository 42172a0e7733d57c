#include "public/kyui/CityHash64.h"

#include <gtest/gtest.h>

#include "tests/support/HashReference.h"

// Every length up to 300 (all code paths: 0-16, 17-32, 33-64 and the 64-byte loop) and
// some long texts, against std::hash<std::string> of libc++.
TEST(CityHash64, EqualsLibcxxStringHash) {
  const std::vector<std::string> texts = zxtest::hashTestTexts();
  std::vector<uint64_t> expected;
  std::string why;
  if (!zxtest::libcxxStringHashes(texts, &expected, &why)) GTEST_SKIP() << why;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(expected[i], KyUI::cityHash64(texts[i].data(), texts[i].size()))
        << "length " << texts[i].size();
    EXPECT_EQ(std::to_string(expected[i]), KyUI::hashText(texts[i])) << "length " << texts[i].size();
  }
}

TEST(CityHash64, EmptyIsK2) {
  EXPECT_EQ(0x9ae16a3b2f90404fULL, KyUI::cityHash64(nullptr, 0));
  EXPECT_EQ("11160318154034397263", KyUI::hashText(""));
}
