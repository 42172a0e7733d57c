#include "public/imageSDK/viewer/rzImageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/math/Vec2.h"
#include "public/imageSDK/viewer/rzImageFilter.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "public/imageSDK/viewer/rzSharedObjects.h"
#include "rzTestSupport.h"

namespace {

using rzImageSDK::rzImageData;
using rzImageSDK::rzSlice;

// A source that makes `count` axial 4x4 slices at the given positions and counts its runs.
class CountingSource : public rzImageSDK::rzImageFilter {
 public:
  static CountingSource* create() {
    auto* f = new CountingSource();
    f->init();
    return f;
  }
  std::vector<float> positions{0.0f, 2.0f, 4.0f};
  std::vector<ge::Vec2> lateral;  // in-plane (x, y) of each slice; none: 0, 0
  int informationRuns = 0;
  int dataRuns = 0;

 protected:
  void executeInformation() override {
    ++informationRuns;
    output_->removeAllSlices();
    for (size_t k = 0; k < positions.size(); ++k) {
      rzSlice* s = output_->addSlice();
      s->columns = s->rows = 4;
      s->pixelType = rzImageSDK::kPixelInt16;
      s->hasPosition = true;
      if (k < lateral.size()) {
        s->matrix.m[12] = lateral[k].x;
        s->matrix.m[13] = lateral[k].y;
      }
      s->matrix.m[14] = positions[k];
      s->windowWidth = 400;
      s->windowCenter = 40;
      s->modality = rzImageSDK::kModalityCT;
    }
  }
  void executeData() override {
    ++dataRuns;
    output_->allocateVolume();
  }
};

// Passes its input on and counts its runs.
class PassFilter : public rzImageSDK::rzImageFilter {
 public:
  static PassFilter* create() {
    auto* f = new PassFilter();
    f->init();
    return f;
  }
  int informationRuns = 0;

 protected:
  void executeInformation() override { ++informationRuns; }
};

TEST(rzPipeline, UpdatesRunUpstreamFirstAndOnlyWhenMarked) {
  CountingSource* source = CountingSource::create();
  PassFilter* pass = PassFilter::create();
  pass->setInputData(source->getOutput());
  EXPECT_EQ(source->getOutput(), pass->getInputData());
  EXPECT_EQ(source, source->getOutput()->getInput());
  EXPECT_EQ(nullptr, source->getInput());

  EXPECT_EQ(3, source->getOutput()->getSliceCount());  // information pass only
  EXPECT_EQ(1, source->informationRuns);
  EXPECT_EQ(0, source->dataRuns);
  ASSERT_NE(nullptr, source->getOutput()->getSliceInfo(0));
  EXPECT_EQ(nullptr, source->getOutput()->getSliceInfo(3));
  EXPECT_EQ(nullptr, source->getOutput()->getSliceInfo(-1));

  pass->update();
  EXPECT_EQ(1, source->informationRuns);
  EXPECT_EQ(1, source->dataRuns);
  EXPECT_EQ(1, pass->informationRuns);
  EXPECT_FALSE(pass->checkModified());

  pass->update();  // nothing marked: nothing runs
  EXPECT_EQ(1, source->dataRuns);
  EXPECT_EQ(1, pass->informationRuns);

  source->markModified();
  EXPECT_TRUE(pass->checkModified());
  EXPECT_TRUE(pass->checkDataModified());
  pass->update();
  EXPECT_EQ(2, source->informationRuns);
  EXPECT_EQ(2, source->dataRuns);
  EXPECT_EQ(2, pass->informationRuns);  // follows its input
  EXPECT_FALSE(pass->asynchronous());
  pass->release();
  source->release();
}

TEST(rzImageDataGeometry, VolumesAndIrregularStacks) {
  static const struct {
    const char* what;
    std::vector<float> positions;
    std::vector<ge::Vec2> lateral;
    bool volume;
    float gap;
    ge::Vec2 shear;
    const char* reason = "";  // what the 2D stack is told by
  } cases[] = {
      {"even", {0, 2, 4, 6}, {}, true, 2.0f, {}},
      {"uneven gap", {0, 2, 5, 6}, {}, false, 0, {}, "unevenly spaced (3.00 mm after slice 2"},
      {"missing slice", {0, 2, 4, 8, 10}, {}, false, 0, {}, "missing between 4.0 and 8.0 mm"},
      {"missing slice of three", {0, 5, 7.5}, {}, false, 0, {}, "missing between 0.0 and 5.0 mm"},
      {"repeated position", {0, 2, 2, 4}, {}, false, 0, {}, "slices 2 and 3 lie at the same"},
      {"single slice", {3}, {}, false, 0, {}},
      // A tilted gantry: the same in-plane step from slice to slice is a sheared volume.
      {"tilt 15 degrees",
       {0, 2, 4, 6},
       {{0, 0}, {0, 0.5359f}, {0, 1.0718f}, {0, 1.6077f}},
       true,
       2.0f,
       {0, 0.5359f}},
      {"shift along both axes",
       {0, 2, 4, 6},
       {{1, 1}, {0.7f, 1.4f}, {0.4f, 1.8f}, {0.1f, 2.2f}},
       true,
       2.0f,
       {-0.3f, 0.4f}},
      {"shift below the tolerance", {0, 2, 4}, {{0, 0}, {0.01f, 0}, {0.02f, 0}}, true, 2.0f, {}},
      {"shift that changes", {0, 2, 4, 6}, {{0, 0}, {0, 0.5f}, {0, 1.5f}, {0, 1.5f}}, false, 0, {},
       "shifted within its plane"},
      {"shift that turns back", {0, 2, 4}, {{0, 0}, {0.5f, 0}, {0, 0}}, false, 0, {},
       "shifted within its plane"},
  };
  for (const auto& c : cases) {
    CountingSource* source = CountingSource::create();
    source->positions = c.positions;
    source->lateral = c.lateral;
    rzImageData* data = source->getOutput();
    EXPECT_EQ(c.volume, data->formsVolume()) << c.what;
    const std::string reason = data->stackReason();
    if (c.reason[0] == '\0') {
      EXPECT_EQ("", reason) << c.what;
    } else {
      EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.what << ": " << reason;
    }
    int dims[3];
    float spacing[3], shear[2];
    data->getDimensions(dims);
    data->getSpacing(spacing);
    data->getShear(shear);
    EXPECT_EQ(static_cast<int>(c.positions.size()), dims[2]) << c.what;
    if (c.volume) {
      EXPECT_FLOAT_EQ(c.gap, spacing[2]) << c.what;
      EXPECT_NEAR(c.shear.x, shear[0], 1e-5f) << c.what;
      EXPECT_NEAR(c.shear.y, shear[1], 1e-5f) << c.what;
      // The first voxel stays that of the first slice.
      EXPECT_FLOAT_EQ(c.lateral.empty() ? 0.0f : c.lateral[0].y, data->getMatrix().m[13]);
    }
    EXPECT_TRUE(data->hasGeometry());
    source->release();
  }
  // A tilted slice in an otherwise regular stack.
  CountingSource* source = CountingSource::create();
  source->positions = {0, 2, 4};
  rzImageData* data = source->getOutput();
  data->getSliceInfo(1)->matrix.m[4 + 1] = 0.9f;
  data->buildGeometry();
  EXPECT_FALSE(data->formsVolume());
  EXPECT_EQ("slice 2 of 3 lies in another orientation", data->stackReason());
  source->release();
}

TEST(rzImageDataPixels, VolumeBufferHoldsTheSlicesInOrder) {
  CountingSource* source = CountingSource::create();
  rzImageData* data = source->getOutput();
  ASSERT_NE(nullptr, data->getSlice(0));
  ASSERT_TRUE(data->hasVolumeBuffer());
  auto* volume = static_cast<unsigned char*>(data->getVolumeBuffer());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(volume + k * 32, data->getSliceInfo(k)->pixels);
  data->releasePixels();
  EXPECT_FALSE(data->hasVolumeBuffer());
  EXPECT_EQ(nullptr, data->getSliceInfo(0)->pixels);
  // A slice loaded into its own buffer keeps its pixels when the volume is made.
  rzSlice* own = data->getSliceInfo(1);
  ASSERT_TRUE(data->allocateSlicePixels(own));
  static_cast<int16_t*>(own->pixels)[3] = 1234;
  own->loaded.store(true);
  EXPECT_TRUE(data->allocateVolume());
  EXPECT_FALSE(own->ownsPixels);
  EXPECT_TRUE(own->loaded.load());
  EXPECT_FALSE(data->getSliceInfo(0)->loaded.load());
  EXPECT_EQ(1234, static_cast<int16_t*>(data->getVolumeBuffer())[16 + 3]);
  float w = 0, c = 0;
  EXPECT_TRUE(data->getDefaultWindowLevel(&w, &c));
  EXPECT_EQ(400.0f, w);
  EXPECT_EQ(40.0f, c);
  EXPECT_FALSE(data->hasMonochrome1());

  rzImageData* label = data->getDerivedCopy();
  ASSERT_NE(nullptr, label);
  EXPECT_EQ(label, data->getDerivedCopy());
  EXPECT_EQ(label, data->getLabelData());
  EXPECT_EQ(rzImageSDK::kPixelUInt8, label->getPixelType());
  ASSERT_TRUE(label->hasVolumeBuffer());
  int dims[3];
  label->getDimensions(dims);
  EXPECT_EQ(3, dims[2]);
  EXPECT_EQ(0, static_cast<unsigned char*>(label->getVolumeBuffer())[47]);
  EXPECT_EQ(rzImageSDK::kModalityCT, label->getSliceInfo(0)->modality);
  source->release();
}

class rzImageDataBudget : public rztest::MainLoopTest {};

TEST_F(rzImageDataBudget, AVolumeBeyondTheBudgetIsRefusedAndReported) {
  CountingSource* source = CountingSource::create();
  rzImageData* data = source->getOutput();
  ASSERT_EQ(3, data->getSliceCount());
  const size_t before = rzImageSDK::memoryBudget::inUse();
  rzImageSDK::memoryBudget::setLimit(before + 50);  // less than 3 x 32 bytes
  EXPECT_FALSE(data->allocateVolume());
  EXPECT_FALSE(data->hasVolumeBuffer());
  EXPECT_EQ(before, rzImageSDK::memoryBudget::inUse());
  rzImageSDK::memoryBudget::setLimit(0);
  drain();
  EXPECT_EQ(1, count(2039));
  EXPECT_TRUE(data->allocateVolume());
  source->release();
  EXPECT_EQ(before, rzImageSDK::memoryBudget::inUse());
}

// A slice gives back what it was given, small or mapped, even when its header changes
// while it holds the pixels.
TEST(rzImageDataBudgetFigures, SlicePixelsGiveBackWhatTheyTook) {
  rzImageData* data = rzImageData::create();
  const size_t before = rzImageSDK::memoryBudget::inUse();
  const struct {
    int columns, rows, pixelType;
  } cases[] = {{4, 4, rzImageSDK::kPixelInt16},
               {1024, 1024, rzImageSDK::kPixelInt16},  // exactly the large-block size
               {1001, 1003, rzImageSDK::kPixelRGB}};
  for (const auto& c : cases) {
    rzSlice* s = data->addSlice();
    s->columns = c.columns;
    s->rows = c.rows;
    s->pixelType = c.pixelType;
    const size_t bytes = s->pixelBytes();
    ASSERT_TRUE(data->allocateSlicePixels(s)) << c.columns;
    EXPECT_EQ(before + rzImageSDK::memoryBudget::blockBytes(bytes),
              rzImageSDK::memoryBudget::inUse())
        << c.columns;
    EXPECT_EQ(0, static_cast<unsigned char*>(s->pixels)[bytes - 1]) << c.columns;
    s->columns = c.columns / 2;  // a reformat reusing the record
    s->dropPixels();
    EXPECT_EQ(before, rzImageSDK::memoryBudget::inUse()) << c.columns;
  }
  data->release();
}

TEST(rzImageDataPhases, MergeMakesOnePhaseChainOfMatchingVolumes) {
  CountingSource* a = CountingSource::create();
  CountingSource* b = CountingSource::create();
  CountingSource* odd = CountingSource::create();
  odd->positions = {0, 2};
  b->positions = {10, 12, 14};
  ge::PoolManager::getInstance();
  {
    rzImageData* merged = rzImageData::mergeSeries({a->getOutput(), b->getOutput()});
    ASSERT_NE(nullptr, merged);
    merged->retain();
    ge::PoolManager::getInstance()->getMainPool()->clear();
    EXPECT_TRUE(merged->hasPhases());
    EXPECT_EQ(2, merged->getPhaseCount());
    EXPECT_EQ(a->getOutput(), merged->getPhase(0));
    EXPECT_EQ(nullptr, merged->getPhase(2));
    EXPECT_EQ(merged, b->getOutput()->getPhaseHead());
    EXPECT_EQ(0.0f, merged->getMatrix().m[14]);
    merged->setCurrentPhase(1);
    EXPECT_EQ(1, merged->getCurrentPhase());
    EXPECT_EQ(10.0f, merged->getSliceInfo(0)->matrix.m[14]);
    merged->setCurrentPhase(5);  // ignored
    EXPECT_EQ(1, merged->getCurrentPhase());
    merged->setUserData(99);
    merged->setName("four-d");
    EXPECT_EQ(99u, a->getOutput()->getUserData());
    EXPECT_EQ("four-d", b->getOutput()->getName());
    merged->release();
  }
  EXPECT_EQ(nullptr, rzImageData::mergeSeries({a->getOutput(), odd->getOutput()}));
  EXPECT_EQ(nullptr, rzImageData::mergeSeries({a->getOutput()}));
  EXPECT_EQ(a->getOutput(), a->getOutput()->getPhase(0));
  EXPECT_EQ(1, a->getOutput()->getPhaseCount());
  a->release();
  b->release();
  odd->release();
}

TEST(rzSharedObjectsRegistry, ListsRetainedObjectsByName) {
  auto* registry = rzImageSDK::rzSharedObjects::getInstance();
  rzImageData* data = rzImageData::create();
  data->setName("series/1");
  registry->addObject(data);
  registry->addObject(data);  // listed once
  EXPECT_EQ(1, registry->getCount());
  EXPECT_EQ(2u, data->getReferenceCount());
  EXPECT_EQ(data, registry->findObject("series/1"));
  EXPECT_EQ(nullptr, registry->findObject("series/2"));
  registry->removeObject("series/2");
  registry->removeObject("series/1");
  EXPECT_EQ(1u, data->getReferenceCount());
  EXPECT_EQ(nullptr, registry->findObject("series/1"));
  data->release();
  rzImageSDK::rzSharedObjects::destroyInstance();
}

// Loading threads list and drop readers while the main thread looks them up.
TEST(rzSharedObjectsRegistry, ListingsFromSeveralThreadsAtOnce) {
  auto* registry = rzImageSDK::rzSharedObjects::getInstance();
  rzImageData* kept = rzImageData::create();
  kept->setName("series/kept");
  registry->addObject(kept);
  constexpr int kThreads = 4, kEach = 300;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> loaders;
  for (int t = 0; t < kThreads; ++t)
    loaders.emplace_back([registry, t, &running] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "series/" + std::to_string(t) + "/" + std::to_string(i);
        rzImageData* data = rzImageData::create();
        data->setName(name);
        registry->addObject(data);
        data->release();
        if (i % 2 == 1) registry->removeObject(name);  // every second one goes again
      }
      --running;
    });
  int lookups = 0;
  while (running.load() > 0) {
    EXPECT_EQ(kept, registry->findObject("series/kept"));
    registry->findObject("series/0/0");
    registry->getCount();
    ++lookups;
  }
  for (std::thread& loader : loaders) loader.join();
  EXPECT_GT(lookups, 0);
  EXPECT_EQ(1 + kThreads * kEach / 2, registry->getCount());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(nullptr, registry->findObject("series/" + std::to_string(t) + "/0"));
    EXPECT_EQ(nullptr, registry->findObject("series/" + std::to_string(t) + "/1"));
  }
  kept->release();
  rzImageSDK::rzSharedObjects::destroyInstance();
}

}  // namespace
