// View records, the image manager's sharing and voxel conversions, and the renderer
// wrapper's layout.
#include "desktop/qPane/qPane/CViewData.h"

#include <gtest/gtest.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSmartPointer.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorRender.h"
#include "desktop/qPane/qPane/CImageManager.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "tests/support/TempDir.h"

namespace {

// Row-major, with the translation in the last column, as in vtkMatrix4x4.
const double kIdentity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// Adapts a 4 x 4 array to the array of four row pointers that the matrix setters take. It points
// into the caller's array and copies nothing, so the array must outlive it; the tests build it as
// a temporary inside the call.
struct Rows {
  explicit Rows(const double (&m)[4][4]) : p{m[0], m[1], m[2], m[3]} {}
  const double* p[4];
};

// A series of w x h x d voxels of one pixel type with the given values, owning its pixels.
class SeriesFixture {
 public:
  // The value function receives the linear voxel index, from 0 to w*h*d - 1, and returns the
  // stored value before any rescale.
  SeriesFixture(int w, int h, int d, int type, const std::function<double(size_t)>& value,
                bool pet = false, float slope = 1, float intercept = 0) {
    const size_t n = static_cast<size_t>(w) * h * d;
    bytes_.assign(n * (type == kSliceFloat ? 4 : 2), 0);
    for (size_t i = 0; i < n; ++i) {
      const double v = value(i);
      if (type == kSliceFloat) {
        const float f = static_cast<float>(v);
        // The buffer is plain bytes, so values go in through memcpy rather than a cast pointer.
        std::memcpy(&bytes_[i * 4], &f, 4);
      } else {
        // The step through int matters: converting a negative double straight to uint16_t is
        // undefined, while -1024 as an int wraps to 64512, the same 16 bits as an int16_t of
        // -1024. One branch therefore serves both the signed and the unsigned type.
        const uint16_t u = static_cast<uint16_t>(static_cast<int>(v));
        std::memcpy(&bytes_[i * 2], &u, 2);
      }
    }
    SliceVolumeSource src;
    src.dims[0] = w, src.dims[1] = h, src.dims[2] = d;
    src.spacing[0] = 0.5, src.spacing[1] = 0.5, src.spacing[2] = 2.0;
    src.pixels = bytes_.data();
    src.pixelType = type;
    src.isPet = pet;
    src.windowWidth = 400;
    src.windowCenter = 40;
    // An x translation of 10, which the manager tests look for in element (0, 3) of the patient
    // matrix.
    src.matrix[0][3] = 10;
    src.rescaleSlope = slope;
    src.rescaleIntercept = intercept;
    SliceHeaderList* list = WriteSliceHeaderList(src);
    series_ = CTavoSeries::Create(nullptr, list);
    FreeSliceHeaderList(list);
    // Paired with the Release in the destructor. That runs before the members are destroyed, so
    // bytes_ is still there when the fixture gives up the series.
    series_->AddRef();
  }
  ~SeriesFixture() { series_->Release(); }
  CTavoSeries* get() const { return series_; }

 private:
  std::vector<unsigned char> bytes_;
  CTavoSeries* series_;
};

TEST(ViewData, NewRecordDefaults) {
  // Serials 1 and 2 can be expected only if nothing was numbered before these two records; a new
  // thread starts with fresh thread-local state. The join keeps the expectations inside the
  // running test.
  std::thread([] {
    auto* a = new CViewData;
    auto* b = new CViewData;
    EXPECT_EQ(1, a->GetSerial());
    EXPECT_EQ(2, b->GetSerial());
    EXPECT_EQ(0, a->GetRefCount());
    float w, l;
    a->GetDefaultWindowLevel(w, l);
    EXPECT_EQ(255.0f, w);
    EXPECT_EQ(127.5f, l);
    EXPECT_TRUE(a->GetWorldMatrix()->IsIdentity());
    EXPECT_EQ(0, a->GetBodyPose());
    EXPECT_EQ(0, a->GetBodyEntry());
    a->Release();
    b->Release();
  }).join();
}

TEST(ViewData, ImageExtentsMatricesAndBounds) {
  auto* d = new CViewData;
  auto* image = vtkImageData::New();
  image->SetDimensions(512, 512, 100);
  image->SetSpacing(0.5, 0.5, 2.0);
  d->SetDefaultWindowLevel(10, 20);
  d->SetImage(image);
  // Extents are dimension times spacing: 512 x 0.5 = 256 and 100 x 2.0 = 200.
  EXPECT_EQ(256, d->GetExtent()[0]);
  EXPECT_EQ(200, d->GetExtent()[2]);
  float w, l;
  d->GetDefaultWindowLevel(w, l);
  EXPECT_EQ(255.0f, w);  // reset by SetImage

  const vtkMTimeType before = d->GetPatientMatrix()->GetMTime();
  d->SetPatientMatrix(Rows(kIdentity).p);
  // Setting an equal matrix must leave the modification time alone, or whatever depends on the
  // matrix in VTK would count as out of date.
  EXPECT_EQ(before, d->GetPatientMatrix()->GetMTime());

  auto* small = vtkImageData::New();
  small->SetDimensions(1, 2, 3);
  // SetImage takes over the reference from New, which is why no image is deleted in this test.
  d->SetImage(small);  // the first image is released
  const double shifted[4][4] = {{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  d->SetPatientMatrix(Rows(shifted).p);
  EXPECT_NE(before, d->GetPatientMatrix()->GetMTime());
  const double scale2[4][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double b[6];
  d->GetWorldBounds(b);
  // The 1 x 2 x 3 image has VTK's default spacing of 1, so its box is 1 by 2 by 3, moved by 10 in
  // x. The box covers whole voxels; VTK's own image bounds run between voxel centres and would be
  // one spacing shorter on each axis.
  const double expected[6] = {10, 11, 0, 2, 0, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], b[i]) << i;
  d->SetUserMatrix(Rows(scale2).p);
  // The user matrix is applied after the patient matrix: the shift of 10 is scaled to 20. In the
  // other order it would stay 10. The upper x bound follows as 11 x 2 = 22.
  EXPECT_EQ(20, d->GetWorldMatrix()->GetElement(0, 3));
  d->GetWorldBounds(b);
  EXPECT_EQ(22, b[1]);
  d->AddRef();
  d->Release();
}

// A record does not wait for a count of zero: the Release that takes it from 2 to 1 already
// destroys it. The remaining count matches the one a record has when the image manager hands it
// out, so a record goes when its last view lets go.
TEST(ViewData, ReleaseCounts) {
  auto* d = new CViewData;
  d->AddRef();
  d->AddRef();
  d->AddRef();
  d->Release();
  EXPECT_EQ(2, d->GetRefCount());
  d->Release();  // count 2: destroyed
}

TEST(ViewData, IdentityTextsAreCut) {
  auto* d = new CViewData;
  const std::string longText(300, 'a');
  d->SetIdentityTexts(longText.c_str(), "B");
  // Text beyond 255 characters is cut, not rejected.
  EXPECT_EQ(std::string(255, 'a'), d->GetIdentityTextA());
  EXPECT_STREQ("B", d->GetIdentityTextB());
  d->Release();
}

TEST(ViewData, PixelScaleRatioFromSettings) {
  // The settings object is shared state, so the test works in its own thread and releases the
  // instance before leaving, while the temporary directory still exists.
  std::thread([] {
    auto* d = new CViewData;
    EXPECT_EQ(1.0, d->GetPixelScaleRatio());
    d->SetIsPet(true);
    // Without a configured value a PET record answers 10, and a record not marked as PET answers
    // 1.
    EXPECT_EQ(10.0, d->GetPixelScaleRatio());
    zxtest::TempDir dir;
    const std::string path = dir.file("v.ini");
    zxtest::writeFile(path, "[General]\nPixelScaleRatioPET=3.5\n");
    CConfigMgr::GetInstance()->SetProfilePath(path.c_str());
    // The same record now gives a new answer, so the ratio is looked up on each call and must not
    // be cached in the record.
    EXPECT_EQ(3.5, d->GetPixelScaleRatio());
    CConfigMgr::ReleaseInstance();
    d->Release();
  }).join();
}

TEST(ViewData, WindowPresetsByScalarType) {
  auto* d = new CViewData;
  float v[4] = {1, 1, 1, 1};
  d->GetWindowPresets(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(1, v[0]);  // no image: nothing written
  auto* image = vtkImageData::New();
  image->SetDimensions(2, 2, 1);
  image->AllocateScalars(VTK_SHORT, 1);
  d->SetImage(image);
  d->GetWindowPresets(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(5120, v[2]);
  // The pointer is reused for a second image because the record owns the first one and drops it in
  // the next SetImage.
  image = vtkImageData::New();
  image->SetDimensions(2, 2, 1);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  d->SetImage(image);
  d->GetWindowPresets(v[0], v[1], v[2], v[3]);
  EXPECT_EQ(4096, v[0]);
  EXPECT_EQ(2048, v[1]);
  d->Release();
}

// ---- image manager ----

template <typename T>
std::vector<double> scalars(CViewData* d) {
  // GetTuple1 returns any scalar type as double, so one helper reads 8-bit, 16-bit and float
  // images. It needs single-component scalars.
  vtkDataArray* a = d->GetImage()->GetPointData()->GetScalars();
  std::vector<double> out(static_cast<size_t>(a->GetNumberOfTuples()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = a->GetTuple1(static_cast<vtkIdType>(i));
  return out;
}

TEST(ImageManager, TwoViewsShareOneRecord) {
  SeriesFixture s(4, 4, 3, kSliceInt16, [](size_t i) { return double(i); });
  CImageManager m;
  CViewData* d = m.GetImageData(s.get());
  // Asking again finds the existing record and adds no reference; the count of 1 belongs to the
  // manager.
  EXPECT_EQ(d, m.GetImageData(s.get()));
  EXPECT_EQ(1, d->GetRefCount());
  m.SetMainImage(1, d);
  m.SetMainImage(2, d);
  // One count from the manager plus one for each of the two views.
  EXPECT_EQ(3, d->GetRefCount());
  // Setting the record a view already shows must be neutral. Releasing first and adding afterwards
  // could destroy a record that has no other view.
  m.SetMainImage(2, d);  // the same record again
  EXPECT_EQ(3, d->GetRefCount());
  EXPECT_EQ(d, m.GetMainImage(1));
  EXPECT_EQ(nullptr, m.GetFusionImage(1));
  m.RemoveView(1);
  EXPECT_EQ(2, d->GetRefCount());
  EXPECT_EQ(1u, m.GetImageCount());
  // The count is 2 here, the manager's and view 2's, so clearing the slot triggers the
  // destruction.
  m.SetMainImage(2, nullptr);  // destroys the record and drops its entry
  EXPECT_EQ(0u, m.GetImageCount());
  EXPECT_EQ(nullptr, m.GetMainImage(2));
  EXPECT_EQ(nullptr, m.GetImageData(nullptr));
  m.RemoveView(42);  // no slot: nothing
}

TEST(ImageManager, FusionAndRemoveAllViewsAndEnd) {
  SeriesFixture a(2, 2, 2, kSliceInt16, [](size_t) { return 5.0; });
  SeriesFixture b(2, 2, 2, kSliceUInt16, [](size_t) { return 5.0; });
  auto* m = new CImageManager;
  CViewData* da = m->GetImageData(a.get());
  CViewData* db = m->GetImageData(b.get());
  m->SetMainImage(7, da);
  m->SetFusionImage(7, db);
  EXPECT_EQ(2, db->GetRefCount());
  // The fusion record now has a count of 3, from the manager and views 7 and 8, so removing the
  // views has to release it twice before it goes.
  m->SetFusionImage(8, db);
  m->RemoveAllViews();
  EXPECT_EQ(0u, m->GetImageCount());
  m->GetImageData(a.get());  // a record no view shows: freed with the manager
  delete m;
}

TEST(ImageManager, SignedSeriesShiftedToUnsignedTable) {
  // The shift is minus the minimum, which brings the lowest voxel to 0: with -1024 to 3071, the
  // shift is 1024 and the top value becomes 4095. The search for the minimum starts at 30000, so
  // 31000 does not lower it and ends up as 1000.
  const struct Case {
    double lo, hi;
    double shift, firstValue, lastValue, rangeMax;
  } cases[] = {
      {-1024, 3071, 1024, 0, 4095, 4095},
      {31000, 31010, -30000, 1000, 1010, 1010},  // min starts at 30000; the range from 0
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int n = 4 * 4 * 100;
    // Dividing by n - 1 makes the last voxel reach hi exactly. The 100 slices stay below the limit
    // at which 8-bit copies begin.
    SeriesFixture s(4, 4, 100, kSliceInt16,
                    [&](size_t i) { return c.lo + std::floor((c.hi - c.lo) * i / (n - 1)); });
    CImageManager m;
    CViewData* d = m.GetImageData(s.get());
    EXPECT_EQ(VTK_UNSIGNED_SHORT, d->GetImage()->GetScalarType());
    EXPECT_EQ(c.shift, d->GetValueShift()) << c.lo;
    EXPECT_EQ(1.0f, d->GetValueScale());
    const std::vector<double> v = scalars<uint16_t>(d);
    EXPECT_EQ(c.firstValue, v.front()) << c.lo;
    EXPECT_EQ(c.lastValue, v.back()) << c.lo;
    const double* range = d->GetImage()->GetScalarRange();
    EXPECT_EQ(0, range[0]) << c.lo;
    EXPECT_EQ(c.rangeMax, range[1]) << c.lo;
    int dims[3];
    d->GetImage()->GetDimensions(dims);
    EXPECT_EQ(100, dims[2]);
    EXPECT_EQ(2.0, d->GetImage()->GetSpacing()[2]);
    float w, l;
    d->GetDefaultWindowLevel(w, l);
    // SetImage resets the window to 255 / 127.5, so the manager has to set the series' window
    // after it hands over the image.
    EXPECT_EQ(400, w);
    EXPECT_EQ(10, d->GetPatientMatrix()->GetElement(0, 3));
  }
}

// Stored values with a rescale: the view data's shift and scale take an output value
// (stored x slope + intercept, the unit of the window) to the image's scalar of that voxel.
TEST(ImageManager, RescaledSeriesMapOutputValuesOntoTheImage) {
  // For the first case, voxel 5 stores 185 and its output value is 185 - 1024 = -839. The image
  // holds 185, so the shift must be 1024 and the scale 1. With slope 2 and intercept -1000, the
  // output is -630, and (-630 + 1000) x 0.5 gives 185 again.
  const struct Case {
    const char* name;
    int type;
    float slope, intercept;
  } cases[] = {
      {"12-bit CT, unsigned", kSliceUInt16, 1, -1024},
      {"signed, slope 2", kSliceInt16, 2, -1000},
      {"float, slope 0.5", kSliceFloat, 0.5f, 10},
      {"slope 0 counts as 1", kSliceUInt16, 0, -1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = [](size_t i) { return static_cast<double>(i * 37 % 4000); };
    SeriesFixture s(4, 4, 3, c.type, stored, false, c.slope, c.intercept);
    CImageManager m;
    CViewData* d = m.GetImageData(s.get());
    vtkDataArray* a = d->GetImage()->GetPointData()->GetScalars();
    // Mirrors the rule under test that a slope of 0 counts as 1; otherwise every voxel would have
    // the same output value.
    const double slope = c.slope != 0 ? c.slope : 1;
    for (size_t i : {size_t(0), size_t(5), size_t(47)}) {
      const double output = stored(i) * slope + c.intercept;
      EXPECT_NEAR(a->GetComponent(static_cast<vtkIdType>(i), 0),
                  (output + d->GetValueShift()) * d->GetValueScale(), 1e-3)
          << "voxel " << i;
    }
    float w, l;
    d->GetDefaultWindowLevel(w, l);
    EXPECT_EQ(400, w);  // the window stays in output values
    EXPECT_EQ(40, l);
  }
}

TEST(ImageManager, FloatAndUnsignedBuffersAreShownUncopied) {
  SeriesFixture f(3, 3, 2, kSliceFloat, [](size_t i) { return i * 0.5; }, true);
  SeriesFixture u(3, 3, 2, kSliceUInt16, [](size_t i) { return 60000.0 + i; });
  // Declared after the fixtures so that it is destroyed first: its images point into the pixels of
  // the series.
  CImageManager m;
  CViewData* df = m.GetImageData(f.get());
  EXPECT_EQ(static_cast<void*>(f.get()->GetFloatPixels()), df->GetImage()->GetScalarPointer());
  EXPECT_TRUE(df->IsPet());
  CViewData* du = m.GetImageData(u.get());
  EXPECT_EQ(static_cast<void*>(u.get()->GetPixels()), du->GetImage()->GetScalarPointer());
  // The last of 18 voxels is 60000 + 17. It lies above the signed 16-bit range, so this also
  // checks that the scalars are read as unsigned.
  EXPECT_EQ(60017, scalars<uint16_t>(du).back());
}

// Over 1,024 slices: 8-bit copies over the data range.
TEST(ImageManager, ReducedCopiesTable) {
  // A byte is (value + shift) x scale, with shift = -min and scale = 255 / (max - min). For -1000
  // to -10, the value -505 gives 495 x 255 / 990 = 127.5, cut to 127. Constant data has no span to
  // divide by, so the scale is 1 and the voxels become 0.
  const int slices = 2000, n = 2 * 2 * slices;
  const struct Case {
    int type;
    std::function<double(size_t)> value;
    float shift, scale;
    std::vector<std::pair<size_t, double>> voxels;  // index, expected byte
  } cases[] = {
      {kSliceFloat, [&](size_t i) { return 1000.0 * i / (n - 1); }, 0, 0.255f, {{0, 0}, {size_t(n - 1), 255}}},
      {kSliceFloat, [&](size_t i) { return i == 0 ? -1000 : i == 1 ? -505 : -10; }, 1000, 255.0f / 990,
       {{0, 0}, {1, 127}, {2, 255}}},
      {kSliceUInt16, [](size_t) { return 77; }, -77, 1, {{0, 0}, {5, 0}}},
      {kSliceInt16, [](size_t i) { return i % 2 ? 100 : -100; }, 100, 255.0f / 200, {{0, 0}, {1, 255}}},
      // Signed bounds start at 32000 and -32000, so values beyond 30000 set them.
      {kSliceInt16, [](size_t i) { return i % 2 ? 31010 : 31000; }, -31000, 25.5f, {{0, 0}, {1, 255}}},
      {kSliceInt16, [](size_t i) { return i % 2 ? -31000 : -31010; }, 31010, 25.5f, {{0, 0}, {1, 255}}},
  };
  for (const Case& c : cases) {
    SeriesFixture s(2, 2, slices, c.type, c.value);
    CImageManager m;
    CViewData* d = m.GetImageData(s.get());
    EXPECT_EQ(VTK_UNSIGNED_CHAR, d->GetImage()->GetScalarType());
    EXPECT_FLOAT_EQ(c.shift, d->GetValueShift()) << c.type;
    EXPECT_FLOAT_EQ(c.scale, d->GetValueScale()) << c.type;
    const std::vector<double> v = scalars<uint8_t>(d);
    for (const auto& [index, byte] : c.voxels) EXPECT_EQ(byte, v[index]) << c.type << " at " << index;
    // The range is set rather than measured: the constant series reports 0 to 255 too, although
    // its voxels are 0.
    const double* range = d->GetImage()->GetScalarRange();  // the whole byte range
    EXPECT_EQ(0, range[0]) << c.type;
    EXPECT_EQ(255, range[1]) << c.type;
  }
}

// The limit is inclusive: 1,024 slices keep their precision and 1,025 are reduced, for all three
// pixel types.
TEST(ImageManager, PrecisionKeptUpTo1024Slices) {
  const struct Case {
    int type, slices, scalarType;
  } cases[] = {
      {kSliceInt16, 1024, VTK_UNSIGNED_SHORT}, {kSliceInt16, 1025, VTK_UNSIGNED_CHAR},
      {kSliceUInt16, 1024, VTK_UNSIGNED_SHORT}, {kSliceUInt16, 1025, VTK_UNSIGNED_CHAR},
      {kSliceFloat, 1024, VTK_FLOAT}, {kSliceFloat, 1025, VTK_UNSIGNED_CHAR},
  };
  for (const Case& c : cases) {
    SeriesFixture s(2, 2, c.slices, c.type, [](size_t i) { return double(i % 4000) - 1000 * (i % 2); });
    CImageManager m;
    CViewData* d = m.GetImageData(s.get());
    EXPECT_EQ(c.scalarType, d->GetImage()->GetScalarType()) << c.type << ", " << c.slices << " slices";
  }
}

TEST(ImageManager, NewSerialMeansNewRecord) {
  SeriesFixture s(2, 2, 2, kSliceInt16, [](size_t) { return 1.0; });
  CImageManager m;
  CViewData* first = m.GetImageData(s.get());
  SliceVolumeSource src;
  std::vector<int16_t> px(8, 3);
  src.dims[0] = src.dims[1] = src.dims[2] = 2;
  src.pixels = px.data();
  SliceHeaderList* list = WriteSliceHeaderList(src);
  s.get()->SetData(list, true);
  FreeSliceHeaderList(list);
  // New data gives the series a new serial, and the manager looks records up by it. The old record
  // is still held, so the new one cannot have its address, and the count rises to 2.
  EXPECT_NE(first, m.GetImageData(s.get()));
  EXPECT_EQ(2u, m.GetImageCount());
}

// ---- renderer wrapper ----

TEST(ActorRender, LayoutTable) {
  auto window = vtkSmartPointer<vtkRenderWindow>::New();
  CActorRender r(window);
  ASSERT_EQ(1, r.GetRendererCount());
  EXPECT_EQ(1, window->GetRenderers()->GetNumberOfItems());
  EXPECT_TRUE(r.GetRenderer()->GetActiveCamera()->GetParallelProjection());
  double v[4];
  // The outputs are xmin, ymin, xmax and ymax, as fractions of the window.
  r.GetViewport(0, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(0, v[0]);
  EXPECT_EQ(1, v[3]);

  r.SetRendererCount(4);
  // Slots fill a row from left to right, starting with the bottom row.
  const double quad[4][4] = {{0, 0, 0.5, 0.5}, {0.5, 0, 1, 0.5}, {0, 0.5, 0.5, 1}, {0.5, 0.5, 1, 1}};
  for (int k = 0; k < 4; ++k) {
    r.GetViewport(k, &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(quad[k][i], v[i]) << k;
  }
  // Asking for the present count must keep the renderers, since callers may hold pointers to them.
  vtkRenderer* third = r.GetRenderer(2);
  r.SetRendererCount(4);
  EXPECT_EQ(third, r.GetRenderer(2));
  r.SetRendererCount(5);  // not a grid: viewports kept
  r.GetViewport(2, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(0.5, v[1]);
  EXPECT_EQ(5, window->GetRenderers()->GetNumberOfItems());
  r.SetRendererCount(6);
  r.GetViewport(5, &v[0], &v[1], &v[2], &v[3]);
  // Six slots make three columns and two rows, so slot 5 is the last column of the upper row,
  // starting at x = 2/3 and y = 1/2.
  EXPECT_DOUBLE_EQ(2.0 / 3, v[0]);
  EXPECT_EQ(0.5, v[1]);
  r.SetRendererCount(2);
  EXPECT_EQ(2, window->GetRenderers()->GetNumberOfItems());

  r.RemoveRenderersFromWindow();
  r.RemoveAllObservers();
  r.RemoveAllViewProps();
  r.DeleteRenderers();
  EXPECT_EQ(0, window->GetRenderers()->GetNumberOfItems());
}

// A slot index out of range, negative included, is harmless: getters answer 1.0 or null,
// GetViewport leaves its outputs as they were, and setters do nothing.
TEST(ActorRender, MissingSlotsAnswerDefaults) {
  auto window = vtkSmartPointer<vtkRenderWindow>::New();
  auto* r = new CActorRender(window);
  EXPECT_EQ(1.0, r->GetCameraDistance(3));
  EXPECT_EQ(1.0, r->GetCameraParallelScale(-1));
  EXPECT_EQ(nullptr, r->GetCameraPosition(3));
  EXPECT_EQ(nullptr, r->GetSize(3));
  double v[4] = {7, 7, 7, 7};
  r->GetViewport(3, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(7, v[0]);
  r->SetCameraPosition(3, 1, 2, 3);  // nothing
  r->SetCameraPosition(0, 1, 2, 30);
  r->SetCameraFocalPoint(0, 1, 2, 0);
  // The position (1, 2, 30) and the focal point (1, 2, 0) differ in z alone, so the distance is
  // 30.
  EXPECT_EQ(30, r->GetCameraDistance(0));
  r->SetCameraParallelScale(0, 4);
  EXPECT_EQ(4, r->GetCameraParallelScale(0));
  vtkRenderer* kept = r->GetRenderer();
  // The test's own reference keeps the pointer valid through the cleanup below, whichever of the
  // other references goes first.
  kept->Register(nullptr);
  delete r;  // the renderers stay in the window
  EXPECT_EQ(1, window->GetRenderers()->GetNumberOfItems());
  window->RemoveRenderer(kept);
  // Deleting the wrapper leaves its reference to the renderer in place, so it is dropped by hand
  // here; the next line drops the test's own.
  kept->Delete();  // the wrapper's reference
  kept->UnRegister(nullptr);
}

}  // namespace
