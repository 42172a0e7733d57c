#include "public/kyui/CityHash64.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace

// Every length up to 300 (all code paths: 0-16, 17-32, 33-64 and the 64-byte loop) and
// some long texts, against std::hash<std::string> of libc++.
TEST(CityHash64, EqualsLibcxxStringHash) {
#ifdef ZX_LIBCXX_HASH
  const std::string ref = zxtest::binaryPath(ZX_LIBCXX_HASH);
#else
  const std::string ref;
#endif
  if (ref.empty() || !zxtest::fileExists(ref)) GTEST_SKIP() << "no libc++ reference built (clang, libc++-dev)";
  std::mt19937 rnd(301);
  std::vector<std::string> inputs = {"", "a", "1.2.840.10008.5.1.4.1.1.2", "unknownStudy",
                                     "CT.1.2.826.0.1.3680043.10.511.1.2.1"};
  for (size_t len = 0; len <= 300; ++len)
    for (int k = 0; k < 3; ++k) {
      std::string s(len, '\0');
      for (char& c : s) c = static_cast<char>(rnd());
      inputs.push_back(s);
    }
  inputs.push_back(std::string(5000, 'q'));
  zxtest::TempDir tmp;
  std::string text;
  for (const std::string& s : inputs) text += hex(s) + "\n";
  ASSERT_TRUE(zxtest::writeFile(tmp.file("in.txt"), text));
  zxtest::RunResult r = zxtest::run({"sh", "-c", ref + " < " + tmp.file("in.txt")}, 60);
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::istringstream out(r.output);
  for (const std::string& s : inputs) {
    unsigned long long expected = 0;
    ASSERT_TRUE(static_cast<bool>(out >> expected));
    EXPECT_EQ(expected, KyUI::cityHash64(s.data(), s.size())) << "length " << s.size();
  }
}

TEST(CityHash64, EmptyIsK2) {
  EXPECT_EQ(0x9ae16a3b2f90404fULL, KyUI::cityHash64(nullptr, 0));
  EXPECT_EQ("11160318154034397263", KyUI::hashText(""));
}
