/*
 * Checks how Data owns its byte buffer: copies get a buffer of their own, moves hand over the very
 * same pointer and leave the source empty, and fastSet() adopts a buffer without releasing the
 * previous one.
 */
#include "engine/base/Data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

using ge::Data;

TEST(Data, CopyAndMove) {
  const unsigned char bytes[] = {1, 2, 3, 4};
  Data a;
  EXPECT_TRUE(a.isNull());
  a.copy(bytes, 4);
  ASSERT_FALSE(a.isNull());
  EXPECT_NE(bytes, a.getBytes());
  EXPECT_EQ(0, std::memcmp(bytes, a.getBytes(), 4));

  Data b(a);
  EXPECT_NE(a.getBytes(), b.getBytes());
  EXPECT_EQ(4, b.getSize());

  // The pointer is noted before the move so that the checks below can tell a hand-over of the
  // buffer from a fresh copy.
  unsigned char* held = a.getBytes();
  Data c(std::move(a));
  EXPECT_EQ(held, c.getBytes());
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(0, a.getSize());

  Data d;
  d = c;
  EXPECT_NE(c.getBytes(), d.getBytes());
  EXPECT_EQ(0, std::memcmp(bytes, d.getBytes(), 4));
  d = std::move(c);
  EXPECT_EQ(held, d.getBytes());
  EXPECT_TRUE(c.isNull());
  // Self-assignment must keep both the buffer and its address.
  d = d;
  EXPECT_EQ(held, d.getBytes());
}

TEST(Data, EmptyCases) {
  const unsigned char bytes[] = {9};
  Data a;
  a.copy(bytes, 1);
  a.copy(bytes, 0);  // size 0 leaves it empty
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(nullptr, a.getBytes());

  Data b;
  b.fastSet(static_cast<unsigned char*>(std::malloc(8)), 0);  // bytes but size 0
  EXPECT_TRUE(b.isNull());
  EXPECT_TRUE(Data::Null.isNull());
}

TEST(Data, FastSetTakesTheBufferAndLeavesTheOldOne) {
  Data a;
  auto* first = static_cast<unsigned char*>(std::malloc(3));
  a.fastSet(first, 3);
  EXPECT_EQ(first, a.getBytes());
  // The second fastSet() only swaps the pointer, so first has to be freed here by hand.
  auto* second = static_cast<unsigned char*>(std::malloc(5));
  a.fastSet(second, 5);
  EXPECT_EQ(second, a.getBytes());
  EXPECT_EQ(5, a.getSize());
  first[2] = 7;  // still the caller's (AddressSanitizer checks): not released
  std::free(first);
  a.clear();
  EXPECT_TRUE(a.isNull());
}
