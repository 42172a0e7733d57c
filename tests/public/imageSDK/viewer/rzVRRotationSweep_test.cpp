/*
 * Exercises a rotation sweep that renders a volume at a series of angles, writes the frames to a
 * file and posts progress and frame messages. Small synthetic volumes go through writeSweep; the
 * file is then read back as records, each followed by three bytes per pixel, and the queued
 * messages are delivered by ticking the notification centre. Observers must be registered before a
 * sweep starts, and what the listener collected can be checked only after drain. Expected sizes
 * and positions are worked out from the geometry of the volumes.
 */
#include "public/imageSDK/viewer/rzVRRotationSweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/support/TempDir.h"

using namespace rzImageSDK;

namespace {

constexpr int kSweepN = 40;
constexpr float kSweepRadius = 12.0f;

// A uniform sphere of 1000 in 0, centred in the volume (voxel centres 0 .. n - 1).
std::vector<float> sweepSpherePhantom() {
  std::vector<float> v(static_cast<size_t>(kSweepN) * kSweepN * kSweepN, 0.0f);
  // The centre is 19.5, between two voxels, so a middle row such as y = z = 19 is filled from x =
  // 8 to 31: 24 voxels, twice the radius.
  const float c = (kSweepN - 1) / 2.0f;
  for (int z = 0; z < kSweepN; ++z)
    for (int y = 0; y < kSweepN; ++y)
      for (int x = 0; x < kSweepN; ++x)
        if (std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) <= kSweepRadius)
          v[x + kSweepN * (y + kSweepN * z)] = 1000.0f;
  return v;
}

// The descriptor borrows the vector's storage, so the vector must outlive it and must not be
// resized meanwhile.
vrVolumeDesc sweepDescOf(const std::vector<float>& voxels) {
  vrVolumeDesc d;
  d.voxels = voxels.data();
  d.dims[0] = d.dims[1] = d.dims[2] = kSweepN;
  d.pixelType = 2;
  return d;
}

struct SweepFrame {
  vrFrameRecord record;
  std::vector<uint8_t> pixels;
};

// Reads until a record can't be read in full, taking the length of each pixel block from the
// record before it. clean turns false when the file can't be opened, when a pixel block is short,
// or when reading stops without reaching the end of the file; frames completed before that are
// still returned.
std::vector<SweepFrame> readSweepFile(const std::string& path, bool* clean) {
  std::vector<SweepFrame> frames;
  FILE* f = std::fopen(path.c_str(), "rb");
  *clean = f != nullptr;
  if (!f) return frames;
  SweepFrame frame;
  while (std::fread(&frame.record, sizeof frame.record, 1, f) == 1) {
    const size_t bytes = static_cast<size_t>(frame.record.width) * frame.record.height * 3;
    frame.pixels.resize(bytes);
    if (bytes > 0 && std::fread(frame.pixels.data(), 1, bytes, f) != bytes) {
      *clean = false;
      break;
    }
    // Stores a copy, so the same buffer can be resized and refilled for the next frame.
    frames.push_back(frame);
  }
  *clean = *clean && std::feof(f);
  std::fclose(f);
  return frames;
}

class SweepListener : public ge::Ref {
 public:
  std::vector<float> progress;
  // The pixels pointers in these copies are dangling, since the handler frees the buffers; only
  // the other fields may be read.
  std::vector<vrFrameRecord> frames;
};

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override {
    // The handlers capture the fixture while the centre is a singleton that outlives it, so they
    // must go before the listener is destroyed.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&listener);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  // Delivers everything queued, one per tick.
  void drain() {
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    // The cap on ticks ends the loop even if the queue never empties.
    for (int i = 0; i < 2000 && centre->getPendingCount() > 0; ++i) centre->tick(0.0f);
  }
  void listen(bool frames) {
    auto* centre = KyUI::KyNotificationCenter::getInstance();
    centre->addObserver(
        &listener, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
          listener.progress.push_back(d->getFloatValue());
        },
        kSweepProgressMessage, nullptr);
    if (!frames) return;
    // The receiver owns the posted record and its pixel array, and frees both after copying the
    // record. Two live frame handlers would delete them twice.
    centre->addObserver(
        &listener, nullptr,
        [this](ge::Ref*, int, KyUI::KyNotificationData* d) {
          auto* r = static_cast<vrFrameRecord*>(d->getData());
          listener.frames.push_back(*r);
          delete[] r->pixels;
          delete r;
        },
        kSweepFrameMessage, nullptr);
  }
  SweepListener listener;
  zxtest::TempDir dir;
};

TEST_F(SweepTest, StepsClampAndFrameRecords) {
  vrRotationSweep sweep;
  EXPECT_EQ(sweep.getSteps(), 100);
  // Pairs of requested and expected steps. The range is 1 to 360, so -5 becomes 1 and 500 becomes
  // 360.
  const int cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {360, 360}, {500, 360}, {8, 8}};
  for (const auto& c : cases) {
    sweep.setSteps(c[0]);
    EXPECT_EQ(sweep.getSteps(), c[1]) << c[0];
  }
  vrVolumeDesc d;
  d.dims[0] = 30;
  d.dims[1] = 20;
  d.dims[2] = 20;
  d.spacing[0] = 0.5f;
  d.spacing[1] = 0.8f;
  d.spacing[2] = 2.0f;
  sweep.setSteps(8);
  const vrFrameRecord first = sweep.frameRecord(d, 0, 0);
  EXPECT_EQ(first.width, 30);
  EXPECT_EQ(first.height, 20);
  EXPECT_EQ(first.depth, 20);
  EXPECT_FLOAT_EQ(first.spacing1, 0.8f);
  EXPECT_FLOAT_EQ(first.spacing2, 2.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(first.transform[r * 4 + c], r == c ? 1 : 0, 1e-6);
  // At 135 degrees the sums of absolute parts keep the box whole (the signed sums gave 0).
  const vrFrameRecord turned = sweep.frameRecord(d, 0, 3);
  // Step 3 of 8 is 135 degrees, where sine and cosine both have size 0.7071. The 20 voxels along Y
  // and the 20 along Z add up to 28.28, cut to 28.
  EXPECT_EQ(turned.height, static_cast<int>(std::sqrt(0.5f) * 40));
  EXPECT_EQ(turned.depth, turned.height);
  // Its box is centred on the volume: t + M h = C.
  const float h[3] = {turned.width * turned.spacing0 / 2, turned.height * turned.spacing1 / 2,
                      turned.depth * turned.spacing2 / 2};
  // Half of each dimension times its spacing, which gives (7.5, 8, 20) mm.
  const float C[3] = {15 * 0.5f, 10 * 0.8f, 10 * 2.0f};
  for (int r = 0; r < 3; ++r) {
    // The matrix is stored by rows, so the fourth element of each row is the translation.
    float p = turned.transform[r * 4 + 3];
    for (int c = 0; c < 3; ++c) p += turned.transform[r * 4 + c] * h[c];
    EXPECT_NEAR(p, C[r], 1e-4) << r;
  }
  // The Z sweep's second axis runs along the volume's Z axis.
  const vrFrameRecord z = sweep.frameRecord(d, 2, 0);
  // This is the Z part of the second axis; -1 means that frame rows advance towards lower Z.
  EXPECT_NEAR(z.transform[2 * 4 + 1], -1.0f, 1e-6);
  // 20 slices of 2.0 mm cover 40 mm, which takes 80 rows at the X spacing of 0.5 mm.
  EXPECT_EQ(z.height, static_cast<int>(20 * 2.0f / 0.5f));
}

TEST_F(SweepTest, FileFramesProgressAndDiscs) {
  const std::vector<float> voxels = sweepSpherePhantom();
  const vrVolumeDesc desc = sweepDescOf(voxels);
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    listener.progress.clear();
    listener.frames.clear();
    // listen runs once per axis, so the registration from the previous axis has to go first.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&listener);
    listen(true);
    vrRotationSweep sweep;
    sweep.setSteps(8);
    // A window of 2000 centred on 1000 spans 0 to 2000, which puts the sphere halfway up and the
    // empty voxels at the bottom.
    sweep.setWindowLevel(2000.0f, 1000.0f);
    const std::string path = dir.file("sweep" + std::to_string(axis) + ".bin");
    ASSERT_TRUE(sweep.writeSweep(desc, axis, path));
    bool clean = false;
    const std::vector<SweepFrame> frames = readSweepFile(path, &clean);
    ASSERT_TRUE(clean);
    ASSERT_EQ(frames.size(), 8u);
    drain();
    ASSERT_EQ(listener.progress.size(), 8u);
    // Progress counts the frames before the current one, so it runs from 0 to 0.875 and does not
    // reach 1.
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(listener.progress[i], i / 8.0f);
    ASSERT_EQ(listener.frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); ++i) {
      const vrFrameRecord& r = frames[i].record;
      EXPECT_EQ(r.pixels, nullptr);  // no address in the file
      EXPECT_EQ(listener.frames[i].width, r.width);
      // The sphere's disc in the middle of the frame, of its radius in millimetres.
      ASSERT_GT(r.width, 2);
      ASSERT_GT(r.height, 2);
      auto at = [&](int c, int k) { return frames[i].pixels[(static_cast<size_t>(k) * r.width + c) * 3]; };
      EXPECT_GT(at(r.width / 2, r.height / 2), 100) << i;
      EXPECT_EQ(at(0, 0), 0) << i;
      // These start values make a row with no lit pixel give a negative width, which fails the
      // check below.
      int left = r.width, right = -1;
      const int row = r.height / 2;
      for (int c = 0; c < r.width; ++c)
        if (at(c, row) > 60) {
          left = std::min(left, c);
          right = std::max(right, c);
        }
      const float widthMm = (right - left + 1) * r.width * r.spacing0 / r.width;
      // The edge is found by a threshold, so the diameter of 24 mm gets a tolerance of three
      // pixels plus 1.5 mm.
      EXPECT_NEAR(widthMm, 2 * kSweepRadius, 3 * r.spacing0 + 1.5f) << i;
      EXPECT_NEAR((left + right) / 2.0f, (r.width - 1) / 2.0f, 1.5f) << i;
    }
  }
}

// SweepFrame pixel (column, row) lies along the frame's first and second axes from its corner.
TEST_F(SweepTest, FramesKeepTheirAxesOrientation) {
  std::vector<float> voxels(static_cast<size_t>(kSweepN) * kSweepN * kSweepN, 0.0f);
  // The blob's centre is (31.5, 29.5, 19.5). A mirrored frame would put it near column 7.5 or row
  // 9.5, and swapped axes would miss by 2, more than the tolerance of 1.5.
  for (int z = 18; z < 22; ++z)
    for (int y = 28; y < 32; ++y)
      for (int x = 30; x < 34; ++x) voxels[x + kSweepN * (y + kSweepN * z)] = 1000.0f;  // +x, +y
  const vrVolumeDesc desc = sweepDescOf(voxels);
  vrRotationSweep sweep;
  // A single step leaves just the unrotated frame, whose columns and rows follow the volume's X
  // and Y.
  sweep.setSteps(1);
  sweep.setWindowLevel(2000.0f, 1000.0f);
  const std::string path = dir.file("blob.bin");
  ASSERT_TRUE(sweep.writeSweep(desc, 0, path));
  bool clean = false;
  const auto frames = readSweepFile(path, &clean);
  ASSERT_EQ(frames.size(), 1u);
  const vrFrameRecord& r = frames[0].record;
  int sumC = 0, sumK = 0, n = 0;
  for (int k = 0; k < r.height; ++k)
    for (int c = 0; c < r.width; ++c)
      if (frames[0].pixels[(static_cast<size_t>(k) * r.width + c) * 3] > 60) {
        sumC += c;
        sumK += k;
        ++n;
      }
  // Guards the divisions below; the blob's face covers 4 by 4 voxels.
  ASSERT_GT(n, 4);
  EXPECT_NEAR(sumC / static_cast<float>(n), 31.5f, 1.5f);
  EXPECT_NEAR(sumK / static_cast<float>(n), 29.5f, 1.5f);
}

TEST_F(SweepTest, UnobservedFramesAreNotPostedAndBadPathsFail) {
  const std::vector<float> voxels = sweepSpherePhantom();
  const vrVolumeDesc desc = sweepDescOf(voxels);
  vrRotationSweep sweep;
  sweep.setSteps(2);
  listen(false);
  ASSERT_TRUE(sweep.writeSweep(desc, 1, dir.file("quiet.bin")));
  // Only the two progress posts are waiting: no frame copies were made.
  EXPECT_EQ(KyUI::KyNotificationCenter::getInstance()->getPendingCount(), 2u);
  drain();
  // Emptied so that progress seen later can come only from the failing sweep.
  listener.progress.clear();
  EXPECT_FALSE(sweep.writeSweep(desc, 0, dir.file("missing/folder/sweep.bin")));
  drain();
  EXPECT_TRUE(listener.progress.empty());
  EXPECT_FALSE(std::ifstream(dir.file("missing/folder/sweep.bin")).good());
}

}  // namespace
