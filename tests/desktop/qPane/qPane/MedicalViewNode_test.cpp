// The volume view node without a view: slice and row records, the default preset, the
// posting rules, compositing and the frame hand-off to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using rzImageSDK::rzImageData;
using rzImageSDK::rzVRPreset;

// Copies the bytes out with memcpy because the records are packed: a double at 26 or a pointer at
// 5115 is misaligned, and reading it through a cast pointer would be undefined.
template <typename T>
T readAt(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}

// Reads up to the first zero byte, so the field at the offset must hold its terminator.
std::string textAt(const void* base, size_t offset) {
  return std::string(static_cast<const char*>(base) + offset);
}

// The list goes back through its own free function, not a plain delete, whichever way a test
// leaves its scope.
struct ListDeleter {
  void operator()(SliceHeaderList* l) const { FreeSliceHeaderList(l); }
};
using ListPtr = std::unique_ptr<SliceHeaderList, ListDeleter>;

// The volume is reference counted, so the smart pointer gives up its one reference instead of
// deleting the object.
struct Released {
  void operator()(ge::Ref* r) const {
    if (r) r->release();
  }
};
using VolumePtr = std::unique_ptr<rzImageData, Released>;

// Builds a volume whose voxel value is x + z, so neighbouring slices differ while rows within a
// slice are equal. The caller owns the returned reference. Matrix and spacing matter only to tests
// that check geometry.
VolumePtr volume(int w, int h, int d, int pixelType, int modality,
                 const ge::Mat4& matrix = ge::Mat4(), float sx = 1, float sy = 1, float sz = 1) {
  rztest::VolumeSpec spec;
  spec.dims[0] = w;
  spec.dims[1] = h;
  spec.dims[2] = d;
  spec.spacing[0] = sx;
  spec.spacing[1] = sy;
  spec.spacing[2] = sz;
  spec.pixelType = pixelType;
  spec.modality = modality;
  spec.matrix = matrix;
  return VolumePtr(rztest::makeVolume(spec, [](int x, int, int z) { return x + z; }));
}

// Records.

TEST(MedicalViewRecords, ThreeSlicesOf512Squared) {
  VolumePtr v = volume(512, 512, 3, rzImageSDK::kPixelInt16, rzImageSDK::kModalityCT);
  ASSERT_TRUE(v);
  // The records point into the volume's buffer, so the list must not be used after the volume.
  // Declaring it second gets it destroyed first.
  ListPtr list(MedicalViewNode::buildSliceRecords(v.get()));
  ASSERT_TRUE(list);
  const void* head = list.get();
  // Offsets are checked as raw numbers, not through the struct's members, so a change of packing
  // or field order fails here even if all the code still compiles.
  EXPECT_EQ(readAt<int32_t>(head, 8), 3);
  EXPECT_EQ(readAt<int32_t>(head, 12), 0);
  EXPECT_EQ(readAt<void*>(head, 16), v->getVolumeBuffer());
  EXPECT_EQ(readAt<uint8_t>(head, 24), 1);
  EXPECT_EQ(readAt<uint8_t>(head, 25), 1);
  EXPECT_EQ(readAt<double>(head, 26), 1.0);
  const uint8_t* records = reinterpret_cast<const uint8_t*>(list->Records);
  for (int i = 0; i < 3; ++i) {
    // A record is 5123 bytes: the last field, an 8-byte pointer at 5115, ends exactly there. Any
    // padding would shift every record after the first.
    const uint8_t* r = records + static_cast<size_t>(i) * 5123;
    SCOPED_TRACE(i);
    EXPECT_EQ(textAt(r, 0), "DCMCT");
    EXPECT_EQ(readAt<int32_t>(r, 10), 1);
    EXPECT_EQ(textAt(r, 171), "1");
    EXPECT_EQ(textAt(r, 189), "1");
    EXPECT_EQ(readAt<float>(r, 205), 512.0f);
    EXPECT_EQ(readAt<float>(r, 209), 512.0f);
    EXPECT_EQ(readAt<uint16_t>(r, 213), 512);
    EXPECT_EQ(readAt<uint16_t>(r, 215), 512);
    EXPECT_EQ(textAt(r, 217), std::to_string(i));
    EXPECT_EQ(readAt<float>(r, 269), 40.0f);   // centre
    EXPECT_EQ(readAt<float>(r, 273), 400.0f);  // width
    EXPECT_EQ(readAt<float>(r, 277), 0.0f);
    EXPECT_EQ(readAt<float>(r, 281), 1.0f);
    EXPECT_EQ(readAt<int32_t>(r, 5111), 0);
    // The pixels are not copied. Slice i starts i * 512 * 512 * 2 bytes into the volume's buffer,
    // so slice 2 is at 1048576.
    EXPECT_EQ(readAt<uint8_t*>(r, 5115) - static_cast<uint8_t*>(v->getVolumeBuffer()),
              static_cast<ptrdiff_t>(i) * 524288);
    // Every byte the record does not list is zero (no attribute numbers either).
    struct Field {
      size_t offset, size;
    };
    // Offset and length of each field that may be non-zero. Text fields count only the bytes they
    // may use: the "1" at 171 takes two with its terminator, so 173 to 186 must be zero. A field
    // added to the record must be added here too.
    const Field listed[] = {{0, 10},   {10, 4},   {171, 2},  {187, 1},  {188, 1},  {189, 2},
                            {205, 4},  {209, 4},  {213, 2},  {215, 2},  {217, 16}, {233, 12},
                            {245, 12}, {257, 12}, {269, 4},  {273, 4},  {277, 4},  {281, 4},
                            {5111, 4}, {5115, 8}};
    std::vector<bool> isListed(5123, false);
    for (const Field& f : listed)
      for (size_t k = 0; k < f.size; ++k) isListed[f.offset + k] = true;
    int stray = 0;
    // The condition yields 0 or 1, so this counts unlisted non-zero bytes. The long gap from 285
    // to 5110 is covered as well.
    for (size_t k = 0; k < 5123; ++k) stray += !isListed[k] && r[k] != 0;
    EXPECT_EQ(0, stray);
  }
}

// The volume keeps stored values and its window is in output values: the records carry the
// rescale that joins them (a 12-bit CT read as air-filled box otherwise).
TEST(MedicalViewRecords, RecordsCarryTheRescaleOfStoredValues) {
  VolumePtr v = volume(8, 8, 2, rzImageSDK::kPixelUInt16, rzImageSDK::kModalityCT);
  ASSERT_TRUE(v);
  for (int i = 0; i < v->getSliceCount(); ++i) {
    // Set on the slices after the volume is built, so the voxels stay as stored. With intercept
    // -1024 and slope 1, a stored 1064 stands for an output value of 40.
    v->getSliceInfo(i)->rescaleIntercept = -1024;
    v->getSliceInfo(i)->rescaleSlope = 1;
  }
  ListPtr list(MedicalViewNode::buildSliceRecords(v.get()));
  ASSERT_TRUE(list);
  for (int i = 0; i < 2; ++i) {
    const void* r = &list->Records[i];
    EXPECT_EQ(readAt<float>(r, 277), -1024.0f) << i;
    EXPECT_EQ(readAt<float>(r, 281), 1.0f) << i;
  }
}

// Positions and directions in the records are in the patient's coordinates, while the volume's
// matrix is in the scene's. The test converts a known patient matrix to the scene and expects the
// record builder to convert it back.
TEST(MedicalViewRecords, IdentityMatrixPlacesSliceCentres) {
  // The image SDK keeps the table's coordinates: this volume is the identity in the
  // patient's (no body position recorded reads as head first supine), origin (10, 20, 30).
  ge::Mat4 m;
  const ge::Vec3 columns[4] = {ge::Vec3(1, 0, 0), ge::Vec3(0, 1, 0), ge::Vec3(0, 0, 1),
                               ge::Vec3(10, 20, 30)};
  for (int c = 0; c < 4; ++c) {
    const ge::Vec3 v = rzImageSDK::sceneFromPatient(0, 2, columns[c]);
    // The matrix is stored column by column: entries 4c to 4c + 2 hold the axis c, and column 3
    // holds the origin. The fourth entry of each column keeps its default.
    m.m[4 * c] = v.x;
    m.m[4 * c + 1] = v.y;
    m.m[4 * c + 2] = v.z;
  }
  VolumePtr v = volume(512, 512, 2, rzImageSDK::kPixelInt16, rzImageSDK::kModalityCT, m, 0.5f,
                       0.5f, 2.0f);
  ASSERT_TRUE(v);
  ListPtr list(MedicalViewNode::buildSliceRecords(v.get()));
  ASSERT_TRUE(list);
  const uint8_t* r1 = reinterpret_cast<const uint8_t*>(&list->Records[1]);
  // The position is the middle of the slice, not its corner: 255.5 pixels of 0.5 from the origin
  // is 127.75, giving 10 + 127.75 and 20 + 127.75. Slice 1 lies one spacing of 2 along z, so 30 +
  // 2 = 32.
  const float expected[3] = {137.75f, 147.75f, 32.0f};
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(readAt<float>(r1, 257 + 4 * k), expected[k]) << k;
  const float row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
  for (int k = 0; k < 3; ++k) {
    // Offset 233 holds the direction along a row and 245 the direction down a column, both as unit
    // vectors without the spacing.
    EXPECT_EQ(readAt<float>(r1, 233 + 4 * k), row[k]);
    EXPECT_EQ(readAt<float>(r1, 245 + 4 * k), column[k]);
  }
  EXPECT_EQ(readAt<double>(list.get(), 26), 2.0);
}

// Signed 16-bit, unsigned 16-bit and float voxels map to data types 0, 1 and 2. The 8-bit and RGB
// volumes give a null list, so a caller has to check the result. The MR volume carries the same
// marker as CT; the PT ones have their own.
TEST(MedicalViewRecords, ModalityMarkerAndPixelTypes) {
  struct Case {
    int pixelType, modality;
    bool built;
    int dataType;
    const char* marker;
    ptrdiff_t sliceBytes;
  } cases[] = {
      {rzImageSDK::kPixelInt16, rzImageSDK::kModalityPT, true, 0, "DCMPET", 8 * 8 * 2},
      {rzImageSDK::kPixelUInt16, rzImageSDK::kModalityMR, true, 1, "DCMCT", 8 * 8 * 2},
      {rzImageSDK::kPixelFloat, rzImageSDK::kModalityPT, true, 2, "DCMPET", 8 * 8 * 4},
      {rzImageSDK::kPixelUInt8, rzImageSDK::kModalityCT, false, 0, "", 0},
      {rzImageSDK::kPixelRGB, rzImageSDK::kModalityOther, false, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixelType);
    VolumePtr v = volume(8, 8, 2, c.pixelType, c.modality);
    ASSERT_TRUE(v);
    ListPtr list(MedicalViewNode::buildSliceRecords(v.get()));
    // An assert, since the checks below dereference the list. For a type that is not built, the
    // null list is itself the expected result.
    ASSERT_EQ(static_cast<bool>(list), c.built);
    if (!list) continue;
    EXPECT_EQ(list->PixelType, c.dataType);
    EXPECT_STREQ(list->Records[0].ModalityText, c.marker);
    EXPECT_EQ(static_cast<uint8_t*>(list->Records[1].Pixels) -
                  static_cast<uint8_t*>(list->Records[0].Pixels),
              c.sliceBytes);
  }
}

TEST(MedicalViewRecords, RowRecordClampsColoursAndPicksTheTable) {
  auto preset = std::make_unique<rzVRPreset>();
  preset->num = 3;
  // The values stand in the order red, green, blue, opacity, position. Together the three points
  // cover colours above 1, below 0 and NaN.
  preset->pixel[0] = {1.2f, -0.1f, 0.5f, 0.25f, -100.0f};
  preset->pixel[1] = {0.0f, 1.0f, 0.999f, 0.5f, 0.0f};
  preset->pixel[2] = {NAN, 0.1f, 0.2f, 1.0f, 300.5f};
  preset->num2 = 1;
  preset->pixel2[0] = {0.2f, 0.4f, 0.6f, 0.75f, 42.0f};
  preset->shading = true;
  preset->diffuse = 0.7f;
  preset->ambient = 0.2f;
  preset->specular = 0.4f;
  preset->specularPower = 12.0f;
  struct Point {
    double x, opacity;
    int r, g, b;
  };
  // Colours are clamped to 0..1, scaled by 255 and truncated: 0.5 gives 127.5 and then 127, 0.999
  // gives 254, 0.1 gives 25. NaN becomes 0. Positions and opacities pass through unchanged.
  const Point table0[] = {{-100, 0.25, 255, 0, 127}, {0, 0.5, 0, 255, 254}, {300.5, 1.0, 0, 25, 51}};
  for (int vrtype : {1, 2, 3}) {
    preset->vrtype = vrtype;
    std::unique_ptr<VRPresetRecord> row(MedicalViewNode::buildRowRecord(preset.get(), 0));
    // Only type 2 of the three maps to blend mode 0; types 1 and 3 both map to 2.
    EXPECT_EQ(row->BlendMode, vrtype == 2 ? 0 : 2) << vrtype;
  }
  std::unique_ptr<VRPresetRecord> row(MedicalViewNode::buildRowRecord(preset.get(), 0));
  EXPECT_EQ(row->Shade, 1);
  EXPECT_EQ(row->GradientOpacityOn, 0);
  EXPECT_EQ(row->PointCount, 3);
  EXPECT_EQ(row->GradientPointCount, 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(row->Points[i].X, table0[i].x);
    EXPECT_DOUBLE_EQ(row->Points[i].Opacity, table0[i].opacity);
    EXPECT_EQ(row->Points[i].Red, table0[i].r);
    EXPECT_EQ(row->Points[i].Green, table0[i].g);
    EXPECT_EQ(row->Points[i].Blue, table0[i].b);
  }
  // The record holds doubles widened from floats, so the expected value is 0.7f. The double 0.7
  // differs by more than this comparison allows.
  EXPECT_DOUBLE_EQ(row->Diffuse, 0.7f);
  EXPECT_DOUBLE_EQ(row->SpecularPower, 12.0);
  // The second argument picks the table: 0 reads the points of pixel and num, 1 those of pixel2
  // and num2. Here 0.2 * 255 gives 51 and 0.6 * 255 gives 153.
  std::unique_ptr<VRPresetRecord> second(MedicalViewNode::buildRowRecord(preset.get(), 1));
  EXPECT_EQ(second->PointCount, 1);
  EXPECT_DOUBLE_EQ(second->Points[0].X, 42.0);
  EXPECT_EQ(second->Points[0].Red, 51);
  EXPECT_EQ(second->Points[0].Blue, 153);
}

TEST(MedicalViewRecords, DefaultPresetSpansTheWindow) {
  uint8_t table[768];
  // A grey ramp of 256 RGB triples: bytes 384 to 386 all hold 128, so entry 128 must come out as
  // 128 / 255 in the preset.
  for (int i = 0; i < 768; ++i) table[i] = static_cast<uint8_t>(i / 3);
  struct Case {
    // The ends are centre minus and plus half the width: 40 and 400 give -160 and 240. A zero or
    // negative width counts as 1, so 10 and -30 give 9.5 and 10.5 and the points never collapse or
    // run backwards.
    float centre, width, first, last;
  } cases[] = {
      {40, 400, -160, 240},
      {300, 1000, -200, 800},
      {0, 0, -0.5f, 0.5f},    // no width: one unit
      {10, -30, 9.5f, 10.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto p = std::make_unique<rzVRPreset>();
    MedicalViewNode::buildDefaultPreset(table, c.centre, c.width, p.get());
    EXPECT_EQ(p->num, 256);
    EXPECT_EQ(p->num2, 0);
    EXPECT_EQ(p->vrtype, 1);
    EXPECT_TRUE(p->shading);
    EXPECT_EQ(p->thumbnailScope, 0);
    EXPECT_FLOAT_EQ(p->pixel[0].position, c.first);
    // The 256 points leave 255 steps, so the last one lands on the window's end. The tolerance
    // allows for float rounding along the way.
    EXPECT_NEAR(p->pixel[255].position, c.last, 1e-4);
    EXPECT_FLOAT_EQ(p->pixel[0].opacity, 0.0f);
    EXPECT_NEAR(p->pixel[255].opacity, 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(p->pixel[128].red, 128 / 255.0f);
    // Evenly spaced.
    EXPECT_NEAR(p->pixel[200].position - p->pixel[100].position, (c.last - c.first) * 100 / 255,
                1e-3);
  }
}

TEST(MedicalViewRecords, MaskRecordCarriesItsOwnVoxels) {
  std::vector<uint16_t> live(4 * 4 * 2, 7);
  MaskVolumeRecord source{};
  source.Voxels = live.data();
  source.Dimensions[0] = source.Dimensions[1] = 4;
  source.Dimensions[2] = 2;
  source.VoxelType = 3;
  // The size is passed in bytes: 32 voxels of 2 bytes make 64. Passing the element count would
  // copy only half of the mask.
  MaskVolumeRecord* copy = MedicalViewNode::copyMaskRecord(source, live.size() * 2);
  std::fill(live.begin(), live.end(), 0);  // the viewer edits its live mask meanwhile
  ASSERT_NE(copy->Voxels, live.data());
  // Index 31 is the last of the 4 * 4 * 2 voxels, so a copy that is cut short fails as well as one
  // that shares the live buffer.
  EXPECT_EQ(static_cast<const uint16_t*>(copy->Voxels)[31], 7);
  EXPECT_EQ(copy->Dimensions[2], 2);
  // The copy owns its voxels, so it is freed through the matching release function, not by
  // deleting the record.
  MedicalViewNode::releaseMaskRecord(copy);
}

// Compositing.

TEST(MedicalViewFrames, CompositesPremultipliedColourOverTheBackground) {
  // Each channel is the colour, limited to its alpha, plus bg * (255 - alpha) / 255 truncated. For
  // 60 at alpha 64 over 200, 200 * 191 / 255 gives 149 and the sum is 209. The limit turns 200 at
  // alpha 64 into 64, which keeps the sum within 255.
  struct Case {
    uint8_t in[4];
    int bg[3];
    uint8_t out[3];
  } cases[] = {
      {{100, 50, 25, 128}, {0, 0, 0}, {100, 50, 25}},
      {{100, 50, 25, 128}, {255, 255, 255}, {227, 177, 152}},
      {{0, 0, 0, 0}, {10, 20, 30}, {10, 20, 30}},
      {{200, 100, 50, 255}, {255, 255, 255}, {200, 100, 50}},
      {{60, 60, 60, 64}, {200, 0, 100}, {209, 60, 134}},
      {{255, 255, 255, 0}, {0, 0, 0}, {0, 0, 0}},  // cleared, never reached
      {{200, 30, 90, 64}, {0, 0, 0}, {64, 30, 64}},
  };
  for (const Case& c : cases) {
    QMSDK::FrameRecord f{1, const_cast<uint8_t*>(c.in), 1, 1};
    uint8_t px[4];
    std::memcpy(px, c.in, 4);
    // Compositing writes in place, so the frame is pointed at a local copy and the table's input
    // stays intact.
    f.pixels = px;
    MedicalViewNode::compositeFrame(&f, c.bg);
    EXPECT_EQ(px[0], c.out[0]);
    EXPECT_EQ(px[1], c.out[1]);
    EXPECT_EQ(px[2], c.out[2]);
    // The result is opaque whatever alpha came in, because the background is already mixed in.
    EXPECT_EQ(px[3], 255);
  }
}

// Posting rules (no worker).

class MedicalViewNodeTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    // Needed before a test loads a resource by relative path, such as the colour table.
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    node = MedicalViewNode::create();
    // The fixture holds its own reference, so the node lasts through the test and its main-queue
    // runs until TearDown releases it.
    node->retain();
  }
  void TearDown() override {
    node->release();
    SceneGraphTest::TearDown();
  }
  // The test thread plays the main thread: updating the scheduler runs the work posted to it, and
  // a zero step lets no time pass for timers.
  void runMainQueue() { ge::Director::getInstance()->getScheduler()->update(0.0f); }
  std::string windowText(float ww, float wl) {
    std::string t;
    KyUI::UIJson::setJsonFloat(t, "ww", ww);
    KyUI::UIJson::setJsonFloat(t, "wl", wl);
    return t;
  }
  void postCamera(double x) {
    auto* data = new KyUI::KyNotificationData();
    auto* camera = new CameraRecord{};
    camera->position[0] = x;
    // The record travels with its deleter, so whoever drops the last reference to the data frees
    // the camera too.
    data->setOwnedData(camera, [](void* p) { delete static_cast<CameraRecord*>(p); });
    // The text repeats the position, so a test can tell from the queue which camera survived.
    data->setString(std::to_string(static_cast<int>(x)));
    node->postCommand(kViewCamera, data);
    data->release();
  }
  MedicalViewNode* node = nullptr;
};

// A new camera replaces the waiting one and goes to the back, it does not take the old place.
// Camera 1 was posted before the interactive command, yet camera 3 ends up after it.
TEST_F(MedicalViewNodeTest, OnlyTheNewestCameraWaits) {
  postCamera(1);
  node->postBareCommand(kViewInteractive);
  postCamera(2);
  postCamera(3);
  const auto q = node->queuedCommands();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, kViewInteractive);
  EXPECT_EQ(q[1].type, kViewCamera);
  EXPECT_EQ(q[1].text, "3");
}

// Waiting deltas merge into one at the back of the queue: 10 + 20 - 5 = 25 and 5 - 5 + 0 = 0. The
// first delta was posted before the absolute window but now follows it.
TEST_F(MedicalViewNodeTest, WindowDeltasAreSummed) {
  node->postTextCommand(kViewWindowDelta, windowText(10, 5));
  node->postTextCommand(kViewWindowLevel, windowText(400, 40));
  node->postTextCommand(kViewWindowDelta, windowText(20, -5));
  node->postTextCommand(kViewWindowDelta, windowText(-5, 0));
  const auto q = node->queuedCommands();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].type, kViewWindowLevel);
  EXPECT_EQ(q[1].type, kViewWindowDelta);
  EXPECT_FLOAT_EQ(KyUI::UIJson::getJsonFloat(q[1].text, "ww", -1), 25.0f);
  // The fallback of -1 tells a stored sum of 0 from a missing key.
  EXPECT_FLOAT_EQ(KyUI::UIJson::getJsonFloat(q[1].text, "wl", -1), 0.0f);
}

// Commands without a merging rule are all kept, even two of the same type such as 7 and 8. The
// create command is put ahead of everything already waiting.
TEST_F(MedicalViewNodeTest, OtherCommandsKeepTheirOrderAndTheCreateCommandGoesFirst) {
  node->postIntCommand(kViewNotified, 7);
  node->postBareCommand(kViewInteractive);
  node->postIntCommand(kViewNotified, 8);
  node->requeueCreateCommand();
  const auto q = node->queuedCommands();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].type, kViewCreate);
  EXPECT_EQ(KyUI::UIJson::getJsonInt(q[0].text, "width", -1), 0);
  EXPECT_EQ(q[1].text, "7");
  EXPECT_EQ(q[2].type, kViewInteractive);
  EXPECT_EQ(q[3].text, "8");
  float w = 0, l = 0;
  // No volume was set, so this is the node's starting window: centre 127.5 and width 255 span 0 to
  // 255.
  node->getWindowLevel(&w, &l);
  EXPECT_EQ(w, 255.0f);
  EXPECT_EQ(l, 127.5f);
}

// The second call raises the request count but adds no second volume command while the first still
// waits, so repeated calls cannot pile up in the queue.
TEST_F(MedicalViewNodeTest, OneVolumeCommandInFlight) {
  VolumePtr v = volume(8, 8, 3, rzImageSDK::kPixelInt16, rzImageSDK::kModalityMR);
  node->setVolume(v.get(), nullptr, nullptr);
  node->setVolume(v.get(), nullptr, nullptr);
  auto q = node->queuedCommands();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].type, kViewVolume);
  EXPECT_EQ(node->requestCount(), 2u);
  // A frame before the command ran consumes nothing and posts nothing more.
  auto* frame = new QMSDK::FrameRecord{1, new uint8_t[4]{1, 2, 3, 255}, 1, 1};
  // The node takes over the frame and its buffer; the test does not free them. The delivery itself
  // happens in the main-queue run that follows.
  node->receive(0, frame);
  runMainQueue();
  EXPECT_EQ(node->requestCount(), 2u);
  EXPECT_EQ(node->queuedCommands().size(), 1u);
}

// Without a preset the background follows the modality: white for PT, black for CT and MR. It is
// readable at once, before any queued command has run.
TEST_F(MedicalViewNodeTest, BackgroundAndDefaultPresetByModality) {
  struct Case {
    int modality;
    int bg;
  } cases[] = {{rzImageSDK::kModalityPT, 255}, {rzImageSDK::kModalityCT, 0},
               {rzImageSDK::kModalityMR, 0}};
  for (const Case& c : cases) {
    MedicalViewNode* n = MedicalViewNode::create();
    VolumePtr v = volume(8, 8, 2, rzImageSDK::kPixelInt16, c.modality);
    n->setVolume(v.get(), nullptr, nullptr);
    int rgb[3];
    n->getBackground(rgb);
    EXPECT_EQ(rgb[0], c.bg) << c.modality;
    EXPECT_EQ(rgb[2], c.bg) << c.modality;
  }
  // A given preset brings its own background.
  auto preset = std::make_unique<rzVRPreset>();
  preset->bkcolor[0] = 10;
  preset->bkcolor[1] = 20;
  preset->bkcolor[2] = 30;
  VolumePtr pt = volume(8, 8, 2, rzImageSDK::kPixelInt16, rzImageSDK::kModalityPT);
  // The same modality gave white above, so 10, 20, 30 shows that a given preset wins over the
  // modality.
  node->setVolume(pt.get(), preset.get(), nullptr);
  int rgb[3];
  node->getBackground(rgb);
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 20);
  EXPECT_EQ(rgb[2], 30);
  preset->bkcolor[1] = 99;
  // The background changes right away, while the preset command for the worker is only queued.
  node->setPreset(preset.get());
  node->getBackground(rgb);
  EXPECT_EQ(rgb[1], 99);
  EXPECT_EQ(node->queuedCommands().back().type, kViewPreset);
}

TEST_F(MedicalViewNodeTest, TheDefaultTableLoads) {
  unsigned char* table = rzImageSDK::rzClut::readClutPlist("imageSDK/HotMetal.plist");
  ASSERT_NE(table, nullptr) << "the build makes resources/imageSDK/HotMetal.plist";
  // The table is a malloc-style buffer owned by the caller, so it needs free, not delete.
  std::free(table);
}

// Frames.

struct RecordingSink : QMSDK::CCallbackBase {
  // The red byte of each frame's first pixel, which frameOf sets to the frame's number, so this
  // list shows the order of delivery.
  std::vector<int> firsts;
  std::vector<std::vector<uint8_t>> pixels;
  void receive(int, QMSDK::FrameRecord* f) override {
    firsts.push_back(f->pixels[0]);
    // The bytes are copied out, so the checks do not depend on how long the frame lives after the
    // call.
    pixels.emplace_back(f->pixels, f->pixels + f->pixelCount * 4);
  }
};

// Makes a 2 by 2 frame with the value in red only. Passing it to receive hands over the record and
// its pixels. At the default alpha of 255 compositing leaves the value alone; it must fit a byte.
QMSDK::FrameRecord* frameOf(int value, uint8_t alpha = 255) {
  auto* f = new QMSDK::FrameRecord{4, new uint8_t[16], 2, 2};
  for (int i = 0; i < 4; ++i) {
    f->pixels[i * 4] = static_cast<uint8_t>(value);
    f->pixels[i * 4 + 1] = f->pixels[i * 4 + 2] = 0;
    f->pixels[i * 4 + 3] = alpha;
  }
  return f;
}

TEST_F(MedicalViewNodeTest, FramesFromAWorkerArriveInOrder) {
  RecordingSink sink;
  node->setFrameSink(&sink);
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) {
      node->receive(0, frameOf(i));
      // Raised only after receive has returned, so once the main loop reads 40 every frame has
      // been handed over.
      sent = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (sent < 40) runMainQueue();
  producer.join();
  // Frames handed over after the loop's last update are still waiting, so the queue is run again
  // before counting.
  runMainQueue();
  runMainQueue();
  ASSERT_EQ(sink.firsts.size(), 40u) << "every frame is delivered";
  for (size_t i = 0; i < sink.firsts.size(); ++i) EXPECT_EQ(sink.firsts[i], static_cast<int>(i));
}

TEST_F(MedicalViewNodeTest, FramesMadeWhileTheMainThreadIsBusyAreAllDeliveredOldestFirst) {
  RecordingSink sink;
  node->setFrameSink(&sink);
  // All five arrive before the main queue runs once. A hand-off that kept only the newest frame
  // would deliver just 4.
  for (int i = 0; i < 5; ++i) node->receive(0, frameOf(i));
  runMainQueue();
  EXPECT_EQ(sink.firsts, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MedicalViewNodeTest, FramesAreCompositedOverTheCurrentBackgroundWithoutARequest) {
  RecordingSink sink;
  node->setFrameSink(&sink);
  auto preset = std::make_unique<rzVRPreset>();
  preset->bkcolor[0] = preset->bkcolor[1] = preset->bkcolor[2] = 255;
  preset->thumbnailScope = 5;  // not consumed by a plain frame: no thumbnail
  node->setPreset(preset.get());
  // No volume was set and no request made, so the background comes from the preset alone: at alpha
  // 64 white adds 255 * 191 / 255 = 191 to each channel.
  node->receive(0, frameOf(40, 64));
  runMainQueue();
  ASSERT_EQ(sink.pixels.size(), 1u);
  EXPECT_EQ(sink.pixels[0][0], 40 + 191);
  EXPECT_EQ(sink.pixels[0][1], 191);
  EXPECT_EQ(sink.pixels[0][3], 255);
}

TEST_F(MedicalViewNodeTest, FramesAfterCleanupAreFreedUnshown) {
  RecordingSink sink;
  node->setFrameSink(&sink);
  node->receive(0, frameOf(1));  // its delivery is queued
  // Comes between the hand-over and the main-queue run, so the delivery already queued must find
  // the node cleaned up and leave the sink alone.
  node->cleanup();
  node->receive(0, frameOf(2));  // freed at once
  runMainQueue();
  EXPECT_TRUE(sink.firsts.empty());
}

}  // namespace
