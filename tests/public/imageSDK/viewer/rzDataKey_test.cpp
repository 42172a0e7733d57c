// Keys of shown data pairs: distinct for distinct pairs, in range for every object id.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "engine/base/Ref.h"
#include "public/imageSDK/viewer/rzDataKey.h"

namespace {

using rzImageSDK::makeDataKey;

class Thing : public ge::Ref {};

TEST(rzDataKey, PairsNeverShareAKey) {
  struct Case {
    int image, fusion;
    uint64_t key;
  };
  for (const Case& c : {Case{12, 0, 12}, Case{12, 3, (3ull << 32) + 12}, Case{0, 3, 0},
                        Case{INT_MAX, INT_MAX, (uint64_t(INT_MAX) << 32) + INT_MAX},
                        Case{1000012, 0, 1000012}, Case{12, 1, (1ull << 32) + 12}}) {
    SCOPED_TRACE(testing::Message() << c.image << "," << c.fusion);
    EXPECT_EQ(c.key, makeDataKey(c.image, c.fusion));
  }
  // The old sum image + 1,000,000 x fusion made these pairs collide (or overflow).
  std::set<uint64_t> keys;
  for (int image : {12, 1000012, 2000012, 3000, 2147})
    for (int fusion : {0, 1, 2, 3000, 2148})
      EXPECT_TRUE(keys.insert(makeDataKey(image, fusion)).second) << image << "," << fusion;
}

TEST(rzDataKey, ObjectsGiveTheirIds) {
  Thing* image = new Thing();
  Thing* fusion = new Thing();
  EXPECT_EQ(makeDataKey(image->getObjectID(), 0), makeDataKey(image, nullptr));
  EXPECT_EQ(makeDataKey(image->getObjectID(), fusion->getObjectID()), makeDataKey(image, fusion));
  EXPECT_NE(makeDataKey(image, fusion), makeDataKey(fusion, image));
  EXPECT_EQ(0u, makeDataKey(nullptr, fusion));
  image->release();
  fusion->release();
}

}  // namespace
