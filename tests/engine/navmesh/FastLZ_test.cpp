/*
 * Exercises the byte compressor and the Detour adapters built around it. Generated data goes
 * through compress and decompress at both levels and must come back unchanged; damaged or
 * oversized input must be refused with -1 or a failed status. compress is not told how large its
 * output buffer is, so callers have to reserve the worst case beforehand. The last tests cover the
 * linear allocator, whose memory comes back through reset, and the step that fills in polygon
 * flags and off-mesh connections.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <DetourNavMeshBuilder.h>

#include "engine/navmesh/FastLZ.h"
#include "engine/navmesh/NavMeshUtils.h"

namespace {

namespace fastlz = ge::fastlz;

// The same seed gives the same bytes. An alphabet of 1 yields zeros throughout, the most
// compressible input.
std::vector<uint8_t> sampleBytesLz(size_t n, unsigned seed, int alphabet) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    // Runs and repeats with noise, like layer heights and areas.
    if (i > 40 && rng() % 3 == 0) {
      // Copies a byte from 1 to 40 places back; the i > 40 check keeps that index inside the data.
      out[i] = out[i - 1 - rng() % 40];
    } else {
      out[i] = static_cast<uint8_t>(rng() % alphabet);
    }
  }
  return out;
}

std::vector<uint8_t> roundTripLz(int level, const std::vector<uint8_t>& in, int* packed) {
  // Room for data that grows: the input plus 5% plus 66 bytes, so even one byte gets 67.
  std::vector<uint8_t> comp(in.size() + in.size() / 20 + 66);
  *packed = fastlz::compress(level, in.data(), static_cast<int>(in.size()), comp.data());
  std::vector<uint8_t> out(in.size());
  const int n = fastlz::decompress(comp.data(), *packed, out.data(), static_cast<int>(out.size()));
  // A fatal ASSERT can't be used in a function that returns a value, so a wrong length is recorded
  // and the caller's comparison still runs.
  EXPECT_EQ(static_cast<int>(in.size()), n);
  return out;
}

struct LzCase {
  const char* name;
  size_t size;
  int alphabet;
};

TEST(FastLZ, BothLevelsRoundTrip) {
  const LzCase cases[] = {{"one byte", 1, 256},        {"tiny", 5, 4},
                          {"noise", 3000, 256},        {"text-like", 20000, 12},
                          {"one value", 70000, 1},     {"long, far repeats", 200000, 3}};
  for (int level : {1, 2}) {
    for (const LzCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
      const std::vector<uint8_t> in = sampleBytesLz(c.size, 7, c.alphabet);
      int packed = 0;
      EXPECT_EQ(in, roundTripLz(level, in, &packed));
      EXPECT_LE(static_cast<size_t>(packed), c.size + c.size / 20 + 66);
      // A single repeated value must shrink at least fiftyfold: 70000 bytes to under 1400.
      if (c.alphabet == 1) EXPECT_LT(packed, static_cast<int>(c.size / 50));
    }
  }
}

TEST(FastLZ, FarMatchesNeedLevelTwo) {
  // A 40000-byte block repeated: only level 2 reaches back that far.
  std::vector<uint8_t> block = sampleBytesLz(40000, 3, 256);
  std::vector<uint8_t> in = block;
  in.insert(in.end(), block.begin(), block.end());
  int level1 = 0, level2 = 0;
  EXPECT_EQ(in, roundTripLz(1, in, &level1));
  EXPECT_EQ(in, roundTripLz(2, in, &level2));
  // Level 2 can store the second block as references to the first, ideally halving the size; two
  // thirds leaves room for overhead.
  EXPECT_LT(level2, level1 * 2 / 3);
  std::vector<uint8_t> comp(in.size() * 2);
  fastlz::compress(in.data(), static_cast<int>(in.size()), comp.data());
  // The top three bits of the first byte hold the level minus one, so level 2 reads as 0x20.
  EXPECT_EQ(1 << 5, comp[0] & 0xe0);  // 80000 bytes choose level 2
}

TEST(FastLZ, DamagedInputIsRefusedWithinBounds) {
  const std::vector<uint8_t> in = sampleBytesLz(5000, 11, 16);
  std::vector<uint8_t> comp(6000);
  const int packed = fastlz::compress(1, in.data(), static_cast<int>(in.size()), comp.data());
  std::vector<uint8_t> out(in.size());
  // Output one byte short.
  EXPECT_EQ(-1, fastlz::decompress(comp.data(), packed, out.data(), static_cast<int>(in.size()) - 1));
  // Truncated input: never past its end, and never claims the full length.
  for (int cut : {1, 2, packed / 2, packed - 1}) {
    // A copy of exactly cut bytes, so that a read past the end leaves the allocation and a memory
    // checker can catch it.
    std::vector<uint8_t> part(comp.begin(), comp.begin() + cut);
    EXPECT_NE(static_cast<int>(in.size()),
              fastlz::decompress(part.data(), cut, out.data(), static_cast<int>(out.size())))
        << cut;
  }
  // A match reaching before the start of the output.
  const uint8_t early[] = {0x00, 'a', 0x3f, 0xff};
  // After one literal, the match bytes 0x3f, 0xff encode an offset of 31 x 256 + 255 = 8191, with
  // a single byte written so far.
  EXPECT_EQ(-1, fastlz::decompress(early, sizeof early, out.data(), 100));
  // An unknown level.
  const uint8_t level3[] = {0x40, 'a'};
  // 0x40 has 2 in its top three bits, which would be level 3.
  EXPECT_EQ(-1, fastlz::decompress(level3, sizeof level3, out.data(), 100));
  // Level 2 length bytes running off the end.
  const uint8_t endless[] = {0x20, 'a', 0xe0, 0xff, 0xff};
  EXPECT_EQ(-1, fastlz::decompress(endless, sizeof endless, out.data(), 100000));
}

TEST(FastLZ, DetourCompressorReportsFailureOnDamage) {
  ge::FastLZCompressor comp;
  // n x 1.05, truncated; a small input that needs more room than that is refused.
  EXPECT_EQ(1050, comp.maxCompressedSize(1000));
  // 2 x 1.05 = 2.1, cut to 2, although two literals also need a control byte.
  EXPECT_EQ(2, comp.maxCompressedSize(2));
  {
    const uint8_t two[2] = {7, 9};
    // Eight guard bytes follow the two that compress is told about, so an overrun changes a 0xee.
    std::vector<uint8_t> tight(2 + 8, 0xee);
    int small = 0;
    EXPECT_TRUE(dtStatusFailed(comp.compress(two, 2, tight.data(), 2, &small)));
    for (size_t i = 2; i < tight.size(); ++i) EXPECT_EQ(0xee, tight[i]) << "written past the room";
  }
  const std::vector<uint8_t> in = sampleBytesLz(1000, 5, 8);
  std::vector<uint8_t> packed(static_cast<size_t>(comp.maxCompressedSize(1000)));
  int size = 0;
  ASSERT_TRUE(dtStatusSucceed(comp.compress(in.data(), 1000, packed.data(),
                                            static_cast<int>(packed.size()), &size)));
  std::vector<uint8_t> out(1000);
  int outSize = 0;
  ASSERT_TRUE(dtStatusSucceed(comp.decompress(packed.data(), size, out.data(), 1000, &outSize)));
  EXPECT_EQ(1000, outSize);
  EXPECT_EQ(in, out);
  // One byte too little room is a failure, not a shortened result.
  EXPECT_TRUE(dtStatusFailed(comp.decompress(packed.data(), size, out.data(), 999, &outSize)));
}

TEST(FastLZ, LinearAllocatorBumpsAndResets) {
  ge::LinearAllocator alloc(100);
  void* a = alloc.alloc(40);
  void* b = alloc.alloc(40);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // 80 of 100 bytes are taken, and the remaining 20 can't hold 40.
  EXPECT_EQ(nullptr, alloc.alloc(40));  // past the capacity
  alloc.free(a);                        // no effect
  EXPECT_EQ(nullptr, alloc.alloc(40));
  alloc.reset();
  // The peak survives the reset, and the refused requests don't count towards it.
  EXPECT_EQ(80, alloc.highWaterMark());
  // The same address is handed out again, so pointers from before a reset must no longer be used.
  EXPECT_EQ(a, alloc.alloc(8));
}

TEST(FastLZ, MeshProcessMarksWalkableAreaAndAddsConnections) {
  ge::OffMeshConnectionSet set;
  set.count = 2;
  ge::MeshProcess process(&set);
  // Value-initialised, so the connection fields checked below can't hold leftovers.
  dtNavMeshCreateParams params{};
  params.polyCount = 3;
  unsigned char areas[3] = {DT_TILECACHE_WALKABLE_AREA, 5, 0};
  unsigned short flags[3] = {0, 8, 0};
  process.process(&params, areas, flags);
  // The walkable marker becomes area 0 with flag 1. Area 5 keeps its value and its flag 8, and a
  // polygon already in area 0 gets flag 1 as well.
  EXPECT_EQ(0, areas[0]);
  EXPECT_EQ(1, flags[0]);
  EXPECT_EQ(5, areas[1]);
  EXPECT_EQ(8, flags[1]);
  EXPECT_EQ(1, flags[2]);
  EXPECT_EQ(2, params.offMeshConCount);
  // params points into set and holds no copy, so set must outlive the use of params.
  EXPECT_EQ(set.verts, params.offMeshConVerts);
}

}  // namespace
