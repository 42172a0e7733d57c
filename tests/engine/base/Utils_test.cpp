#include "engine/base/Utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Utils, NextPowerOfTwo) {
  static const struct { int in, out; } cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {1025, 2048}, {1 << 20, 1 << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, ge::geNextPOT(c.in)) << c.in;
}

TEST(Utils, AtofKeepsSevenDecimals) {
  static const struct { const char* in; double out; } cases[] = {
      {"1.23456789012", 1.2345678}, {"3", 3.0}, {"-0.5", -0.5}, {"2.5e3", 2500.0},
      {"abc", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.out, ge::utils::atof(c.in)) << c.in;
  EXPECT_EQ(0.0, ge::utils::atof(nullptr));
  std::string longText(300, '1');
  EXPECT_GT(ge::utils::atof(longText.c_str()), 1e250) << "cut to 255 characters";
}

TEST(Utils, ClocksAgree) {
  const long long ms = ge::utils::getTimeInMilliseconds();
  const double s = ge::utils::gettime();
  EXPECT_NEAR(static_cast<double>(ms) / 1000.0, s, 1.0);
}

}  // namespace
