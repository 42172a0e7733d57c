// The pixel allocator and its budget, checked against what the system reports of the
// mappings (/proc/self/smaps, mincore).
#include "public/imageSDK/viewer/rzMemoryBudget.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace budget = rzImageSDK::memoryBudget;

// Exercises the allocator and checks its answers against the kernel's view of the same address:
// smaps flags show whether huge pages were advised, mincore whether a range is mapped. One
// parameterised test takes a large block through allocation, zero check, writing and release for
// both huge-page settings; the plain tests cover accounting and refusals. The usage counter is
// shared state, so each test reads inUse() first and compares against that baseline, not against
// zero.
constexpr size_t kMiB = static_cast<size_t>(1) << 20;

size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// The VmFlags line of the mapping that holds `p`, empty when none does.
std::string vmFlagsAt(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    // Only a mapping's header line has two hex numbers joined by a dash. An attribute line such as
    // "Anonymous:" yields at most its leading hex letter, so `inside` keeps the value of the last
    // header until the next one.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = a >= start && a < end;
    } else if (inside && line.compare(0, 8, "VmFlags:") == 0) {
      return line;
    }
  }
  return std::string();
}

bool hasFlag(const std::string& flags, const char* flag) {
  // Compares whole words, so a two-letter flag is not found inside another token.
  std::istringstream words(flags);
  std::string w;
  while (words >> w)
    if (w == flag) return true;
  return false;
}

// True when every page of [p, p + bytes) is mapped.
bool mapped(const void* p, size_t bytes) {
  std::vector<unsigned char> residency((bytes + page() - 1) / page());
  // mincore fails when part of the range is unmapped, so only its result matters and the residency
  // bytes are ignored. The start must be page aligned.
  return mincore(const_cast<void*>(p), bytes, residency.data()) == 0;
}

bool kernelHasHugePages() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  // The selected mode stands in brackets, as in "always [madvise] never". A missing file leaves
  // the text empty and counts as no support.
  return !text.empty() && text.find("[never]") == std::string::npos;
}

class rzMemoryBudgetBlocks : public ::testing::TestWithParam<bool> {  // huge pages refused
 protected:
  void SetUp() override { budget::TEST_refuseHugePages(GetParam()); }
  // Resets the switch so a refusal does not carry over into later tests.
  void TearDown() override { budget::TEST_refuseHugePages(false); }
};

TEST_P(rzMemoryBudgetBlocks, LargeBlockIsAnAlignedZeroedMappingUntilReleased) {
  const bool refused = GetParam();
  // The odd 123 bytes force rounding: with 4096-byte pages, 8388731 bytes count as 2049 pages, or
  // 8392704.
  const size_t bytes = 8 * kMiB + 123;
  const size_t before = budget::inUse();
  auto* p = static_cast<unsigned char*>(budget::allocate(bytes, false));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % (2 * kMiB));
  // The budget counts the whole mapping: the bytes up to the next page.
  const size_t counted = (bytes + page() - 1) / page() * page();
  EXPECT_EQ(before + counted, budget::inUse());
  EXPECT_TRUE(mapped(p, counted));

  const std::string flags = vmFlagsAt(p);
  ASSERT_FALSE(flags.empty());
  if (refused) {
    EXPECT_FALSE(hasFlag(flags, "hg")) << flags;
  } else if (kernelHasHugePages()) {
    EXPECT_TRUE(hasFlag(flags, "hg")) << flags;
  }

  size_t nonZero = 0;
  // A stride just under 4096 touches every 4 KiB page at least once; the last byte is checked
  // separately because the stride can miss it.
  for (size_t i = 0; i < bytes; i += 4093) nonZero += p[i] != 0;
  nonZero += p[bytes - 1] != 0;
  EXPECT_EQ(0u, nonZero);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7);
  size_t wrong = 0;
  for (size_t i = 0; i < bytes; ++i) wrong += p[i] != static_cast<unsigned char>(i * 7);
  EXPECT_EQ(0u, wrong);

  budget::release(p, bytes);
  EXPECT_EQ(before, budget::inUse());
  EXPECT_FALSE(mapped(p, page()));
}

INSTANTIATE_TEST_SUITE_P(HugePages, rzMemoryBudgetBlocks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Refused" : "Advised";
                         });

TEST(rzMemoryBudget, AccountingIsExactAcrossSizesAndOrders) {
  const size_t large = budget::kLargeBlock;
  // Sizes sit on both sides of the page size and of the large-block threshold, where the counting
  // rule changes.
  const size_t sizes[] = {1,         100,          page() - 1,          page(),
                          large - 1, large,        large + 1,           large + page(),
                          3 * large, 5 * kMiB + 7, 512 * 512 * 2 * 300, 64 * 64 * 40 * 2};
  const size_t before = budget::inUse();
  struct Block {
    void* p;
    size_t bytes;
  };
  std::vector<Block> blocks;
  size_t expected = 0;
  for (int round = 0; round < 3; ++round)
    for (size_t n : sizes) {
      // The middle round flips the second argument, which must not change what is counted.
      void* p = budget::allocate(n, round == 1);
      ASSERT_NE(nullptr, p) << n;
      blocks.push_back({p, n});
      const size_t counted = budget::blockBytes(n);
      if (n < large) {
        EXPECT_EQ(n, counted) << n;
      } else {
        EXPECT_EQ(0u, counted % page()) << n;
        EXPECT_LT(counted - n, page()) << n;
        EXPECT_TRUE(mapped(p, counted)) << n;
      }
      expected += counted;
      ASSERT_EQ(before + expected, budget::inUse()) << n;
    }
  // Freed out of order: every other block, then the rest from the back.
  for (size_t i = 0; i < blocks.size(); i += 2) {
    budget::release(blocks[i].p, blocks[i].bytes);
    expected -= budget::blockBytes(blocks[i].bytes);
    ASSERT_EQ(before + expected, budget::inUse()) << blocks[i].bytes;
  }
  // The unsigned index is tested before it is decremented, so the loop ends after 0 without
  // wrapping. Even entries are already released.
  for (size_t i = blocks.size(); i-- > 0;)
    if (i % 2) budget::release(blocks[i].p, blocks[i].bytes);
  EXPECT_EQ(before, budget::inUse());
}

TEST(rzMemoryBudget, RefusedBlocksTakeNothing) {
  const size_t before = budget::inUse();
  EXPECT_EQ(nullptr, budget::allocate(0, true));
  // The limit covers total usage, so the baseline is added to leave room for exactly one large
  // block.
  budget::setLimit(before + budget::kLargeBlock);
  // The large block's page rounding is what tips it over the limit.
  EXPECT_EQ(nullptr, budget::allocate(budget::kLargeBlock + 1, false));
  EXPECT_EQ(before, budget::inUse());
  void* fits = budget::allocate(budget::kLargeBlock, false);
  EXPECT_NE(nullptr, fits);
  EXPECT_EQ(nullptr, budget::allocate(1, false));
  budget::release(fits, budget::kLargeBlock);
  budget::setLimit(0);
  EXPECT_EQ(before, budget::inUse());
  // Releasing null must not lower the counter, even with a nonzero size.
  budget::release(nullptr, 100);
  EXPECT_EQ(before, budget::inUse());
}

}  // namespace
