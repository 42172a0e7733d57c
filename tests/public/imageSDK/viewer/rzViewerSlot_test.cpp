// The viewer interface's defaults and the multi-viewer's view slot: references to data and
// viewer, what reaches the viewer, and the key of a data pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewer.h"

namespace {

using namespace rzImageSDK;

// A viewer that is an engine object and notes what it is given.
class NotingViewer : public ge::Ref, public rzViewer {
 public:
  void retain() override { ge::Ref::retain(); }
  void release() override { ge::Ref::release(); }
  void setViewKind(int kind) override {
    calls.push_back("kind " + std::to_string(kind));
    viewKind_ = kind;
  }
  void setImageData(rzImageData* data) override {
    calls.push_back(data ? "image" : "no image");
  }
  void setFusionData(rzImageData* data) override {
    calls.push_back(data ? "fusion" : "no fusion");
  }
  std::vector<std::string> calls;
};

TEST(rzViewerSlot, FreshViewerIsOfNoKindAndLinked) {
  rzViewer viewer;
  EXPECT_EQ(kViewNone, viewer.getViewKind());
  EXPECT_TRUE(viewer.isLinked());
  EXPECT_EQ(nullptr, viewer.getImageData());
}

// Slots are autoreleased: the pool lets them go.
void drainPool() { ge::PoolManager::getInstance()->getMainPool()->clear(); }

TEST(rzViewerSlot, SlotHoldsOneReferenceOfEachAndHandsTheDataToItsViewer) {
  KeyViewProperty* slot = KeyViewProperty::create();
  slot->retain();
  drainPool();
  EXPECT_EQ(kViewNone, slot->getViewKind());
  slot->setViewKind(kViewAxial);  // no viewer: nothing
  auto* viewer = new NotingViewer();
  rzImageData* image = rzImageData::create();
  rzImageData* fusion = rzImageData::create();
  slot->setViewer(viewer);
  EXPECT_EQ(2u, viewer->getReferenceCount());
  slot->setLinked(false);
  slot->setImageData(image);
  slot->setImageData(image);  // the same object again: nothing
  EXPECT_EQ(2u, image->getReferenceCount());
  EXPECT_FALSE(slot->hasFusion());
  slot->setFusionData(fusion);
  slot->setViewKind(kViewCoronal);
  EXPECT_EQ((std::vector<std::string>{"image", "fusion", "kind 3"}), viewer->calls);
  EXPECT_EQ(kViewCoronal, slot->getViewKind());
  EXPECT_FALSE(slot->getLinked());
  EXPECT_TRUE(slot->hasFusion());
  // Another viewer: the old one is let go.
  auto* other = new NotingViewer();
  slot->setViewer(other);
  EXPECT_EQ(1u, viewer->getReferenceCount());
  slot->release();
  EXPECT_EQ(1u, image->getReferenceCount());
  EXPECT_EQ(1u, fusion->getReferenceCount());
  EXPECT_EQ(1u, other->getReferenceCount());
  for (ge::Ref* r : std::vector<ge::Ref*>{viewer, other, image, fusion}) r->release();
}

TEST(rzViewerSlot, DataKeysOfPairsNeverCollide) {
  KeyViewProperty* slot = KeyViewProperty::create();
  slot->retain();
  drainPool();
  rzImageData* image = rzImageData::create();
  rzImageData* fusion = rzImageData::create();
  slot->setImageData(image);
  EXPECT_EQ(static_cast<uint64_t>(image->getObjectID()), slot->getDataKey());
  slot->setFusionData(fusion);
  const uint64_t key = (static_cast<uint64_t>(fusion->getObjectID()) << 32) |
                       static_cast<uint64_t>(image->getObjectID());
  EXPECT_EQ(key, slot->getDataKey());
  EXPECT_EQ(key, KeyViewProperty::makeDataKey(image, fusion));
  // Swapped, the pair has another key.
  EXPECT_NE(KeyViewProperty::makeDataKey(image, fusion), KeyViewProperty::makeDataKey(fusion, image));
  slot->release();
  image->release();
  fusion->release();
}

}  // namespace
