// Slice lists written from volumes and the series built from them, against hand-worked
// geometry and against the Image Position and Orientation of real DICOM files.
#include "desktop/qPane/qPane/CTavoSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CImageManager.h"
#include "desktop/qPane/qPane/CView2DImage.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "tests/public/imageSDK/viewer/rzPhantom.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using rzImageSDK::rzImageData;
using rzImageSDK::rzSlice;

// Frees lists made by WriteSliceHeaderList. unique_ptr skips the deleter for null, so a writer
// that returns null can be held in a ListPtr and then tested.
struct ListDeleter {
  void operator()(SliceHeaderList* l) const { FreeSliceHeaderList(l); }
};
using ListPtr = std::unique_ptr<SliceHeaderList, ListDeleter>;

// Destroys a series that has no other holder. A new series starts at count 0 and Release destroys
// it at count 1, so the AddRef lifts the count to 1 first. A series someone still holds would
// survive this, one count unchanged.
struct SeriesReleaser {
  void operator()(CTavoSeries* s) const {
    s->AddRef();
    s->Release();
  }
};
using SeriesPtr = std::unique_ptr<CTavoSeries, SeriesReleaser>;

// A volume source over `pixels` with an identity matrix.
SliceVolumeSource source(std::vector<int16_t>& pixels, int w, int h, int d, double sx = 1,
                         double sy = 1, double sz = 1) {
  // The source keeps a bare pointer into this vector, so the caller's vector must outlive it and
  // must not be resized while it is in use.
  pixels.assign(static_cast<size_t>(w) * h * d, 0);
  // The remainder keeps every value within int16_t: a 512 x 512 x 3 volume has 786432 voxels, far
  // past 32767.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int16_t>(i % 1000);
  SliceVolumeSource s;
  s.dims[0] = w, s.dims[1] = h, s.dims[2] = d;
  s.spacing[0] = sx, s.spacing[1] = sy, s.spacing[2] = sz;
  s.pixels = pixels.data();
  s.windowWidth = 400;
  s.windowCenter = 40.7f;
  return s;
}

// The record is packed: a float at offset 205 has no alignment padding. The unary plus passes a
// copied value to the assertions, which take references and would otherwise refer to unaligned
// storage.
TEST(SliceHeaderList, LayoutOfFields) {
  EXPECT_EQ(171u, offsetof(SliceHeaderRecord, IdentityTextA));
  EXPECT_EQ(205u, offsetof(SliceHeaderRecord, PhysicalWidth));
  EXPECT_EQ(257u, offsetof(SliceHeaderRecord, CenterPosition));
  EXPECT_EQ(285u, offsetof(SliceHeaderRecord, TagPad));
  EXPECT_EQ(5111u, offsetof(SliceHeaderRecord, PixelType));
  EXPECT_EQ(5115u, offsetof(SliceHeaderRecord, Pixels));
  EXPECT_EQ(26u, offsetof(SliceHeaderList, SliceSpacing));
  SliceHeaderRecord r;
  InitSliceHeaderRecord(&r);
  // Initialising a record gives each checked slot its group and element, so a slot's index is part
  // of the format. TagTextTable below writes values by such indices and reads them back by group
  // and element.
  EXPECT_EQ(0x0028, +r.Tags[0].group);
  EXPECT_EQ(0x0004, +r.Tags[0].element);
  EXPECT_EQ(0x0008, +r.Tags[9].group);
  EXPECT_EQ(0x0020, +r.Tags[9].element);
  EXPECT_EQ(0x0050, +r.Tags[62].element);
  EXPECT_EQ(0x0081, +r.Tags[66].element);
  EXPECT_EQ(nullptr, +r.Pixels);
}

// Width is 512 x 0.5 = 256, measured over whole pixels, while the centre lies midway between the
// first and last pixel centres: (512 - 1) x 0.5 x 0.5 = 127.75. Slice 2 lies at 2 x 2.0 = 4.
// Instance texts count from 0, so the third record says 2.
TEST(SliceHeaderList, WriterGeometryOf512Volume) {
  std::vector<int16_t> px;
  ListPtr list(WriteSliceHeaderList(source(px, 512, 512, 3, 0.5, 0.5, 2.0)));
  ASSERT_TRUE(list);
  EXPECT_EQ(3, +list->Count);
  EXPECT_EQ(1, +list->Flags[0]);
  EXPECT_EQ(2.0, +list->SliceSpacing);
  const SliceHeaderRecord& r = list->Records[0];
  EXPECT_EQ(256.0f, +r.PhysicalWidth);
  EXPECT_FLOAT_EQ(127.75f, +r.CenterPosition[0]);
  EXPECT_FLOAT_EQ(127.75f, +r.CenterPosition[1]);
  EXPECT_FLOAT_EQ(0.0f, +r.CenterPosition[2]);
  EXPECT_FLOAT_EQ(4.0f, +list->Records[2].CenterPosition[2]);
  EXPECT_STREQ("2", list->Records[2].InstanceText);
  EXPECT_STREQ("DCMCT", r.ModalityText);
  EXPECT_STREQ("1", r.IdentityTextA);
  EXPECT_EQ(1.0f, +r.RescaleSlope);
  // The first pixel back from the centre.
  const float sx = r.PhysicalWidth / r.Columns, sy = r.PhysicalHeight / r.Rows;
  // The size includes half a pixel beyond the outermost pixel centres on both sides, so one pixel
  // is taken off before halving: 127.75 - (256 - 0.5) x 0.5 = 0. Leaving that out would put the
  // first pixel at -0.25.
  for (int k = 0; k < 3; ++k)
    EXPECT_FLOAT_EQ(0.0f, r.CenterPosition[k] - (r.PhysicalWidth - sx) * 0.5f * r.RowDirection[k] -
                              (r.PhysicalHeight - sy) * 0.5f * r.ColumnDirection[k]);
  // Slices follow each other without gaps, 524288 bytes each. The pointers are cast to char
  // because void pointers cannot be subtracted.
  EXPECT_EQ(512 * 512 * 2, static_cast<char*>(list->Records[1].Pixels) -
                               static_cast<char*>(list->Records[0].Pixels));
}

TEST(SliceHeaderList, OneSliceCentreAndFloatStride) {
  std::vector<int16_t> px;
  SliceVolumeSource s = source(px, 4, 6, 1, 2, 3, 5);
  // The last column of the matrix places the first voxel; the slice centre is that point plus half
  // the in-plane extent along each axis.
  s.matrix[0][3] = 10, s.matrix[1][3] = 20, s.matrix[2][3] = 30;
  ListPtr one(WriteSliceHeaderList(s));
  ASSERT_TRUE(one);
  EXPECT_FLOAT_EQ(10 + 3.0f, +one->Records[0].CenterPosition[0]);  // (4 - 1) x 0.5 x 2
  EXPECT_FLOAT_EQ(20 + 7.5f, +one->Records[0].CenterPosition[1]);  // (6 - 1) x 0.5 x 3
  EXPECT_FLOAT_EQ(30.0f, +one->Records[0].CenterPosition[2]);
  std::vector<float> f(4 * 6 * 2);
  // The same source is reused with four-byte pixels, so the stride between slices becomes 96
  // bytes; a writer that assumed int16_t would give 48. The matrix and the in-plane size stay as
  // set above.
  s.pixels = f.data();
  s.dims[2] = 2;
  s.pixelType = kSliceFloat;
  s.isPet = true;
  ListPtr floats(WriteSliceHeaderList(s));
  EXPECT_EQ(4 * 6 * 4, static_cast<char*>(floats->Records[1].Pixels) -
                           static_cast<char*>(floats->Records[0].Pixels));
  EXPECT_STREQ("DCMPET", floats->Records[1].ModalityText);
  EXPECT_EQ(nullptr, WriteSliceHeaderList(SliceVolumeSource{}));
}

// The match is exact and minds upper and lower case. Code 0 stands for CT and also for any text
// here that is not recognised, so it does not by itself prove that a series is CT.
TEST(SliceHeaderList, ModalityCodes) {
  const struct {
    const char* text;
    int code;
  } cases[] = {{"DCMPET", 1}, {"DCMPT", 1}, {"DCMMR", 2}, {"DCMCT", 0}, {"dcmpet", 0}, {"DCMPETX", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.code, SliceModalityCode(c.text)) << c.text;
}

// A list of `n` slices of 2 x 2 at the given z positions (axial, identity directions).
struct HandList {
  explicit HandList(const std::vector<float>& z, int type = kSliceInt16) : records(z.size()) {
    // Two int16_t are reserved per pixel, so the same buffer is long enough when the list is
    // marked float: 4 pixels x 4 bytes = 16 bytes a slice, or 8 elements.
    pixels.assign(z.size() * 4 * 2, 0);
    // Each element holds its own index, so a test can tell from a value where it came from.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int16_t>(i);
    for (size_t i = 0; i < z.size(); ++i) {
      SliceHeaderRecord& r = records[i];
      InitSliceHeaderRecord(&r);
      std::strcpy(r.ModalityText, "DCMMR");
      std::strcpy(r.IdentityTextA, "A");
      std::strcpy(r.IdentityTextB, "B");
      r.PhysicalWidth = r.PhysicalHeight = 2;
      r.Columns = r.Rows = 2;
      r.RowDirection[0] = 1;
      r.ColumnDirection[1] = 1;
      // With 2 x 2 pixels of size 1, a centre of 0.5 puts the first pixel at 0 in x and y.
      r.CenterPosition[0] = r.CenterPosition[1] = 0.5f;
      r.CenterPosition[2] = z[i];
      // Fractions on both window values, one positive and one negative, let FieldsFromTheRecords
      // tell truncation from rounding.
      r.WindowWidth = 350.9f;
      r.WindowCenter = -20.5f;
      r.BodyPose = 2;
    }
    // The list only points into this object's vectors. Changes to records or pixels are therefore
    // seen through it, but a copied HandList would still point into the original's storage.
    list.Records = records.data();
    list.Count = static_cast<int>(z.size());
    list.PixelType = type;
    list.Pixels = pixels.data();
    // Taken from the first two slices alone and with its sign, so uneven positions give a
    // misleading value and backward ones a negative value. SliceSpacingTable and the multithreaded
    // test depend on that.
    list.SliceSpacing = z.size() > 1 ? z[1] - z[0] : 1;
  }
  std::vector<SliceHeaderRecord> records;
  std::vector<int16_t> pixels;
  SliceHeaderList list{};
};

// Expected spacings fit the distance from first to last slice over the number of gaps, not the
// list's own value: positions 0, 1, 4, 6 give 6 / 3 = 2 where the list says 1. A single slice gets
// 1, and a gap as small as 0.005 is replaced by 0.5. Irregular covers backward, uneven and
// unordered positions.
TEST(Series, SliceSpacingTable) {
  const struct Case {
    std::vector<float> z;
    double spacing;
    bool irregular;
  } cases[] = {
      {{3}, 1.0, false},
      {{0, 0.005f}, 0.5, false},
      {{0, 2.5f}, 2.5, false},
      {{2.5f, 0}, 2.5, true},  // backwards along the normal
      {{0, 2, 4, 6}, 2.0, false},
      {{0, 1, 4, 6}, 2.0, true},  // uneven: the first two would say 1
      {{0, 4, 2, 6}, 2.0, true},  // out of order
  };
  for (const Case& c : cases) {
    // The hand-made list is declared before the series so that it is destroyed after it: a series
    // from Create borrows the list's pixels.
    HandList h(c.z);
    SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(c.spacing, s->GetSpacing()[2]) << c.z.size() << " slices from " << c.z[0];
    EXPECT_EQ(c.irregular, s->IsIrregular()) << c.z.size() << " slices from " << c.z[0];
  }
}

TEST(Series, FieldsFromTheRecords) {
  HandList h({7});
  SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
  EXPECT_EQ(2, s->GetModality());
  EXPECT_EQ(2, s->GetDimensions()[0]);
  EXPECT_EQ(1, s->GetDimensions()[2]);
  // The fraction is cut off towards zero: 350.9 becomes 350 and -20.5 becomes -20, where rounding
  // down would give -21.
  EXPECT_EQ(350, s->GetWindowWidth());
  EXPECT_EQ(-20, s->GetWindowCenter());
  EXPECT_STREQ("A", s->GetIdentityTextA());
  EXPECT_EQ(2, s->GetBodyPose());
  const mv_math::Matrix m = s->GetPatientMatrix();
  EXPECT_DOUBLE_EQ(0.0, m.data[0][3]);  // centre 0.5 minus half of (2 - 1)
  EXPECT_DOUBLE_EQ(7.0, m.data[2][3]);
  // One slice gives no second position to take a direction from; the normal still comes out as row
  // cross column, (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
  EXPECT_DOUBLE_EQ(1.0, m.data[2][2]);
  // An index outside the slices, on either side, gives null rather than the nearest slice.
  EXPECT_EQ(nullptr, s->GetImage(1));
  EXPECT_EQ(nullptr, s->GetImage(-1));
  EXPECT_EQ(0, s->GetImage(0)->GetInstanceNumber());
}

TEST(Series, CopiedOrBorrowedPixels) {
  for (int type : {kSliceInt16, kSliceFloat}) {
    HandList h({0, 1, 2}, type);
    SeriesPtr borrowed(CTavoSeries::Create(nullptr, &h.list));
    // Create borrows: the series points straight at the caller's buffer, which must outlive it.
    // SetData with true, below, makes the series' own copy.
    EXPECT_EQ(static_cast<void*>(h.pixels.data()), borrowed->GetPixels());
    SeriesPtr copied(new CTavoSeries);
    ASSERT_EQ(0, copied->SetData(&h.list, true));
    EXPECT_NE(static_cast<void*>(h.pixels.data()), copied->GetPixels());
    // Three slices of four pixels make 24 bytes as int16_t and 48 as float. The buffer holds 48
    // bytes, so the comparison stays inside it for both types.
    const size_t bytes = (type == kSliceFloat ? 4 : 2) * 3 * 4;
    EXPECT_EQ(0, std::memcmp(h.pixels.data(), copied->GetPixels(), std::min(bytes, h.pixels.size() * 2)));
    EXPECT_EQ(static_cast<char*>(copied->GetImage(0)->GetPixels()) + bytes / 3,
              copied->GetImage(1)->GetPixels());
  }
}

TEST(Series, RefusedListsAndNewSerials) {
  HandList h({0, 1});
  EXPECT_EQ(nullptr, CTavoSeries::Create(nullptr, nullptr));
  // A plain copy of the list shares the records and pixels of h; only the one field changed here
  // differs, so the refusal is due to that field.
  SliceHeaderList empty = h.list;
  empty.Count = 0;
  EXPECT_EQ(nullptr, CTavoSeries::Create(nullptr, &empty));
  SliceHeaderList noRecords = h.list;
  noRecords.Records = nullptr;
  EXPECT_EQ(nullptr, CTavoSeries::Create(nullptr, &noRecords));
  SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
  const int serial = s->GetSerial();
  // Refusal is checked before anything is replaced: the serial and the two slices remain. A
  // successful SetData takes a higher serial, by which a holder can notice that the same object
  // now carries new data.
  EXPECT_EQ(-1, s->SetData(&empty, false));
  EXPECT_EQ(serial, s->GetSerial());
  EXPECT_EQ(2, s->GetDimensions()[2]);
  EXPECT_EQ(0, s->SetData(&h.list, true));
  EXPECT_GT(s->GetSerial(), serial);
}

TEST(Series, ReferenceCount) {
  HandList h({0});
  // Held as a bare pointer because the last Release below destroys the series; a SeriesPtr would
  // then touch it a second time.
  CTavoSeries* s = CTavoSeries::Create(nullptr, &h.list);
  s->AddRef();
  s->AddRef();
  s->AddRef();
  s->Release();
  EXPECT_EQ(2, s->GetRefCount());
  s->Release();
  s->Release();  // count 1: destroyed (the leak checker sees it freed)
}

// Eight corners of three values each. The extent is count times spacing, so two voxels of size 1
// reach from 0 to 2, not to the last voxel's centre at 1. Corner 1, at index 3, is (0, 0, 2), so
// the slice axis changes first; corner 7, at index 21, is the far end of all three.
TEST(Series, CornersOfUnitCube) {
  HandList h({0, 1});
  h.records[0].CenterPosition[0] = h.records[0].CenterPosition[1] = 0.5f;
  SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
  double c[24];
  s->GetCorners(c);
  EXPECT_EQ(2, c[21]);
  EXPECT_EQ(2, c[22]);
  EXPECT_EQ(2, c[23]);
  EXPECT_EQ(0, c[3]);
  EXPECT_EQ(0, c[4]);
  EXPECT_EQ(2, c[5]);
  // The matrix is laid out by rows, with the x shift in element 3, and it is applied to the
  // corners: 2 + 5 = 7.
  const double shift[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  s->SetUserMatrix(shift);
  s->GetCorners(c);
  EXPECT_EQ(7, c[21]);
}

// Eight-digit dates gain dots, dates with too few digits give an empty text, and an already dotted
// date passes through. Times lose their fraction and get 00 for absent seconds, and an hour of 25
// gives an empty text. Other text comes back unchanged, and an unknown tag gives an empty text,
// not null.
TEST(Series, TagTextTable) {
  HandList h({0});
  auto setTag = [&](int index, const char* value) { std::strcpy(h.records[0].Tags[index].value, value); };
  const struct Case {
    int index;
    uint16_t group, element;
    const char* value;
    const char* expected;
  } cases[] = {
      {9, 0x0008, 0x0020, "20240315", "2024.03.15"},
      {26, 0x0010, 0x0030, "19700101", "1970.01.01"},
      {10, 0x0008, 0x0021, "2024", ""},
      {11, 0x0008, 0x0022, "2024031", ""},
      {42, 0x0018, 0x1200, "1997.04.24", "1997.04.24"},  // ACR-NEMA
      {12, 0x0008, 0x0030, "101530.123", "10:15:30"},
      {13, 0x0008, 0x0031, "1015", "10:15:00"},
      {14, 0x0008, 0x0033, "10:15:30", "10:15:30"},
      {15, 0x0008, 0x0032, "2515", ""},
      {2, 0x0010, 0x0010, "Doe^Jane", "Doe^Jane"},
      {0, 0x7FE0, 0x0010, "", ""},  // not in the table
  };
  // Each value goes into its own slot before the series is created, so one series serves all the
  // cases.
  for (const Case& c : cases) setTag(c.index, c.value);
  SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
  for (const Case& c : cases) EXPECT_STREQ(c.expected, s->GetTagText(c.group, c.element)) << c.value;
}

TEST(Series, PatientAxesInvertForEveryPoseAndEntry) {
  HandList h({0});
  // Three different magnitudes make any swapped or sign-flipped axis visible. The cases spelled
  // out below only reorder and negate, so the way back can be compared exactly.
  const double p[3] = {1, 2, 3};
  for (int entry = 0; entry < 3; ++entry) {
    for (int pose = 0; pose < 5; ++pose) {
      h.records[0].BodyEntry = static_cast<uint8_t>(entry);
      h.records[0].BodyPose = static_cast<uint8_t>(pose);
      SeriesPtr s(CTavoSeries::Create(nullptr, &h.list));
      double to[3], back[3];
      MapToPatient(s.get(), p, to);
      MapFromPatient(s.get(), to, back);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], back[k]) << "pose " << pose << " entry " << entry;
      if (pose == 2 && entry == 0) {
        EXPECT_EQ(3, to[0]);
        EXPECT_EQ(1, to[1]);
        EXPECT_EQ(2, to[2]);
      }
      if (pose == 0 && entry == 1) {
        EXPECT_EQ(-1, to[0]);
        EXPECT_EQ(-3, to[1]);
        EXPECT_EQ(-2, to[2]);
      }
    }
  }
  // Without a series nothing is written, so a caller's output keeps whatever it held before.
  double untouched[3] = {9, 9, 9};
  MapToPatient(nullptr, p, untouched);
  EXPECT_EQ(9, untouched[0]);
}

// Loading has two stages. SetData already gives dimensions, spacing, pixels and slice objects, but
// the slices have no records and the series is not ready. CompleteLoading attaches the records and
// makes the series ready, so code that needs records must wait for IsReady.
TEST(Series, MultithreadedFillsFirstThenCompletes) {
  HandList h({0, 3, 6});
  auto* s = new CTavoSeriesMultithread;
  ASSERT_EQ(0, s->SetData(&h.list, true));
  EXPECT_TRUE(s->IsMultithreaded());
  EXPECT_FALSE(s->IsReady());
  EXPECT_DOUBLE_EQ(3.0, s->GetSpacing()[2]);  // from the list
  EXPECT_EQ(nullptr, s->GetImage(1)->GetRecord());
  // Changed after the first copy was made, so finding 777 in the series proves that completion
  // copied the pixels afresh.
  h.pixels[5] = 777;
  s->CompleteLoading(&h.list);  // copies again; the first copy is freed
  EXPECT_TRUE(s->IsReady());
  EXPECT_EQ(777, s->GetPixels()[5]);
  EXPECT_EQ(s, s->GetImage(2)->GetSeries());
  EXPECT_EQ(static_cast<char*>(s->GetImage(0)->GetPixels()) + 2 * 4 * 2, s->GetImage(2)->GetPixels());
  // A null list on a finished series is ignored and does not undo its readiness.
  s->CompleteLoading(nullptr);
  EXPECT_TRUE(s->IsReady());
  SeriesReleaser()(s);
  // Slices listed backwards: the list's negative spacing gives a positive one.
  HandList backwards({6, 3, 0});
  auto* b = new CTavoSeriesMultithread;
  ASSERT_EQ(0, b->SetData(&backwards.list, true));
  // The list's spacing is 3 - 6 = -3; its sign is dropped even before the records are looked at.
  EXPECT_DOUBLE_EQ(3.0, b->GetSpacing()[2]);
  SeriesReleaser()(b);
}

// A null buffer gives slices without pixels, on both roads; a copy that cannot be made
// is refused and leaves the series as it was.
TEST(Series, NullBuffersAndFailedCopiesGiveNoPixelPointers) {
  HandList h({0, 3, 6});
  h.list.Pixels = nullptr;
  // With a null buffer the slice offsets must not be added to it, or slices 1 and 2 would get
  // small non-null addresses that pass a null check.
  for (bool copy : {false, true}) {
    SeriesPtr plain(new CTavoSeries);
    ASSERT_EQ(0, plain->SetData(&h.list, copy));
    auto* threaded = new CTavoSeriesMultithread;
    ASSERT_EQ(0, threaded->SetData(&h.list, copy));
    threaded->CompleteLoading(&h.list);
    EXPECT_TRUE(threaded->IsReady());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(nullptr, plain->GetImage(i)->GetPixels()) << "copy " << copy << ", slice " << i;
      EXPECT_EQ(nullptr, threaded->GetImage(i)->GetPixels()) << "copy " << copy << ", slice " << i;
    }
    EXPECT_EQ(nullptr, plain->GetPixels());
    SeriesReleaser()(threaded);
  }

  HandList full({0, 3, 6});
  SeriesPtr s(new CTavoSeries);
  ASSERT_EQ(0, s->SetData(&full.list, true));
  const int serial = s->GetSerial();
  int16_t* before = s->GetPixels();
  HandList other({0, 1});
  // The switch is static and is used up by one copy, whichever series makes it, so it is set
  // directly before the call that is meant to fail.
  CTavoSeries::TEST_failNextPixelCopy();
  EXPECT_EQ(-1, s->SetData(&other.list, true));
  // Everything still describes the old three slices: the same buffer, serial and contents, and
  // slice 1 still four pixels in. A partial change would leave slice pointers that do not fit the
  // dimensions.
  EXPECT_EQ(3, s->GetDimensions()[2]);
  EXPECT_EQ(before, s->GetPixels());
  EXPECT_EQ(serial, s->GetSerial());
  EXPECT_EQ(5, s->GetPixels()[5]);
  EXPECT_EQ(before + 4, s->GetImage(1)->GetPixels());
  ASSERT_EQ(0, s->SetData(&other.list, true));  // the next copy is made
  EXPECT_EQ(2, s->GetDimensions()[2]);

  auto* threaded = new CTavoSeriesMultithread;
  ASSERT_EQ(0, threaded->SetData(&full.list, true));
  CTavoSeries::TEST_failNextPixelCopy();
  threaded->CompleteLoading(&full.list);
  // A failed completion shows only through IsReady. The pixels copied by SetData stay and the
  // records stay null, so calling CompleteLoading again with the same list can finish the job.
  EXPECT_FALSE(threaded->IsReady());
  EXPECT_EQ(nullptr, threaded->GetImage(1)->GetRecord());
  EXPECT_NE(nullptr, threaded->GetPixels());
  threaded->CompleteLoading(&full.list);
  EXPECT_TRUE(threaded->IsReady());
  EXPECT_EQ(threaded->GetPixels() + 4, threaded->GetImage(1)->GetPixels());
  SeriesReleaser()(threaded);
}

// ---- real files ----

struct DumpedGeometry {
  double position[3];
  // Row direction in the first three values, column direction in the last three.
  double orientation[6];
};

// Image Position and Orientation (Patient) as dcmdump prints them.
bool dumpGeometry(const std::string& path, DumpedGeometry* g) {
  // Runs the external dcmdump tool so that the expected geometry does not come from the reader
  // under test. If it yields no output, nothing is found and the function returns false.
  const zxtest::RunResult r = zxtest::run({"dcmdump", "+P", "0020,0032", "+P", "0020,0037", path});
  std::istringstream lines(r.output);
  std::string line;
  int found = 0;
  while (std::getline(lines, line)) {
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string v = line.substr(open + 1, close - open - 1);
    // DICOM separates multiple values with backslashes; as spaces they can be read with the stream
    // operator.
    for (char& c : v) c = c == '\\' ? ' ' : c;
    std::istringstream values(v);
    if (line.find("(0020,0032)") != std::string::npos) {
      for (double& x : g->position) values >> x;
      found |= 1;
    } else if (line.find("(0020,0037)") != std::string::npos) {
      for (double& x : g->orientation) values >> x;
      found |= 2;
    }
  }
  // Bit 1 marks the position and bit 2 the orientation; the result is usable only when both lines
  // were seen.
  return found == 3;
}

// The files read through the image SDK into one volume, in the given order.
rzImageData* readVolume(const std::vector<std::string>& files) {
  // The caller receives the volume and must release it.
  rzImageData* data = rzImageData::create();
  for (const std::string& f : files) {
    rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
    reader->setFileName(f);
    reader->update();
    const rzSlice* in = reader->getOutput() ? reader->getOutput()->getSlice(0) : nullptr;
    EXPECT_TRUE(in && in->pixels) << f;
    if (in && in->pixels) {
      rzSlice* out = data->addSlice();
      // The header goes first because the allocation is given only the new slice and has to take
      // the size from it. The pixels are copied before the reader is released, and the loaded flag
      // is set last, once they are in place.
      out->copyHeader(*in);
      data->allocateSlicePixels(out);
      std::memcpy(out->pixels, in->pixels, in->pixelBytes());
      out->loaded.store(true);
    }
    reader->release();
  }
  // Runs once all slices are added, since the geometry and the volume buffer cover the whole
  // stack.
  data->buildGeometry();
  EXPECT_TRUE(data->allocateVolume());
  return data;
}

// Takes the files through volume, source, list and series, then compares each slice with the
// dumped headers. File i must be slice i along the normal; the check for irregularity guards that
// order.
void expectSeriesMatchesFiles(const std::vector<std::string>& files) {
  rzImageData* volume = readVolume(files);
  SliceVolumeSource src;
  ASSERT_TRUE(SliceVolumeSourceFrom(volume, &src));
  ListPtr list(WriteSliceHeaderList(src));
  ASSERT_TRUE(list);
  SeriesPtr series(CTavoSeries::Create(nullptr, list.get()));
  ASSERT_TRUE(series);
  EXPECT_FALSE(series->IsIrregular());
  const mv_math::Matrix m = series->GetPatientMatrix();
  const double* sp = series->GetSpacing();
  for (size_t i = 0; i < files.size(); ++i) {
    DumpedGeometry g{};
    ASSERT_TRUE(dumpGeometry(files[i], &g)) << files[i];
    for (int k = 0; k < 3; ++k) {
      // The first pixel of slice i through the series' geometry.
      const double p = m.data[k][3] + i * sp[2] * m.data[k][2];
      EXPECT_NEAR(g.position[k], p, 1e-4) << files[i] << " axis " << k;
      // Columns 0 and 1 of the matrix are the row and column directions, column 2 the normal and
      // column 3 the first pixel.
      EXPECT_NEAR(g.orientation[k], m.data[k][0], 1e-4);
      EXPECT_NEAR(g.orientation[3 + k], m.data[k][1], 1e-4);
      // And through the slice's own record.
      const CSeriesImage* img = series->GetImage(static_cast<int>(i));
      const double first = img->GetBasePosition()[k] -
                           (img->GetPhysicalSize()[0] - sp[0]) * 0.5 * img->GetRowDirection()[k] -
                           (img->GetPhysicalSize()[1] - sp[1]) * 0.5 * img->GetColumnDirection()[k];
      EXPECT_NEAR(g.position[k], first, 1e-4) << files[i] << " axis " << k;
    }
  }
  volume->release();
}

TEST(SeriesFiles, PydicomCtSmall) {
  const std::string path = zxtest::pydicomFile("CT_small.dcm");
  expectSeriesMatchesFiles({path});
}

TEST(SeriesFiles, GeneratedObliqueSeries) {
  zxtest::TempDir dir;
  rzphantom::Series spec;
  spec.folder = dir.path();
  spec.columns = spec.rows = 32;
  spec.slices = 12;
  spec.pixelSpacing = 0.7f;
  spec.sliceGap = 1.25f;
  // The rows are turned by 0.3 radians in x and y, giving a normal of (-s, c, 0), about (-0.30,
  // 0.96, 0). Each slice thus moves along two axes at once, which exposes a wrong axis or sign
  // that an axial stack would hide.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const float row[3] = {c, s, 0}, col[3] = {0, 0, -1};
  std::memcpy(spec.rowDir, row, sizeof row);
  std::memcpy(spec.colDir, col, sizeof col);
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(spec, &files));
  expectSeriesMatchesFiles(files);
}


// The patient axis (0 x left, 1 y posterior, 2 z head) a direction runs along most.
int patientAxis(const double v[3]) {
  // Signs are ignored, and on a tie the lower axis stays.
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(v[i]) > std::fabs(v[k])) k = i;
  return k;
}

// The planes the viewer reads a series as, from its files through the image SDK, the slice
// records and the view data, against the files' Image Orientation (Patient): an acquisition
// is axial, sagittal or coronal as its normal runs along z, x or y, and each layout shows
// the volume cut across the axis it is named for, whatever the patient's position.
TEST(SeriesFiles, PlanesFollowTheFilesOrientation) {
  zxtest::TempDir dir;
  const float c = std::cos(0.4f), s = std::sin(0.4f);
  struct Case {
    const char* name;
    const char* file;  // a pydicom file, or null for a phantom of this orientation
    float row[3], col[3];
    const char* position;
  } cases[] = {
      {"CT_small (feet first)", "CT_small.dcm", {}, {}, nullptr},
      {"MR_small (head first)", "MR_small.dcm", {}, {}, nullptr},
      {"sagittal", nullptr, {0, 1, 0}, {0, 0, -1}, "HFS"},
      {"coronal, prone", nullptr, {1, 0, 0}, {0, 0, -1}, "HFP"},
      {"sagittal, decubitus right", nullptr, {0, -1, 0}, {0, 0, -1}, "HFDR"},
      {"oblique axial, feet first decubitus left", nullptr, {1, 0, 0}, {0, c, -s}, "FFDL"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> files;
    if (t.file) {
      files.push_back(zxtest::pydicomFile(t.file));
    } else {
      rzphantom::Series spec;
      // Each phantom gets its own folder, named from its position and case, so no series finds
      // another's slices.
      spec.folder = dir.file(std::to_string(files.size()) + t.position + t.name);
      spec.columns = spec.rows = 16;
      spec.slices = 6;
      std::memcpy(spec.rowDir, t.row, sizeof t.row);
      std::memcpy(spec.colDir, t.col, sizeof t.col);
      spec.patientPosition = t.position;
      ASSERT_TRUE(rzphantom::write(spec, &files));
    }
    DumpedGeometry g{};
    ASSERT_TRUE(dumpGeometry(files[0], &g));
    const double* row = g.orientation;
    const double* col = g.orientation + 3;
    // Row cross column. For the sagittal case, (0, 1, 0) x (0, 0, -1) = (-1, 0, 0): axis 0, hence
    // plane 1.
    const double normal[3] = {row[1] * col[2] - row[2] * col[1], row[2] * col[0] - row[0] * col[2],
                              row[0] * col[1] - row[1] * col[0]};
    // Axial, sagittal, coronal: cut across z, x, y.
    static const int kAcross[3] = {2, 0, 1};
    // The inverse of the table above: x gives sagittal (1), y coronal (2), z axial (0).
    static const int kPlaneOfAxis[3] = {1, 2, 0};
    // The volume axes of the layout candidates' slices: the normal, the row, the column.
    const int sliceAxis[3] = {patientAxis(normal), patientAxis(row), patientAxis(col)};

    rzImageData* volume = readVolume(files);
    SliceVolumeSource src;
    ASSERT_TRUE(SliceVolumeSourceFrom(volume, &src));
    ListPtr list(WriteSliceHeaderList(src));
    ASSERT_TRUE(list);
    SeriesPtr series(CTavoSeries::Create(nullptr, list.get()));
    ASSERT_TRUE(series);
    CImageManager manager;
    CViewData* data = manager.GetImageData(series.get());
    ASSERT_NE(nullptr, data);
    CView2DImage view(nullptr, nullptr);
    view.SetViewData(data, false);
    EXPECT_EQ(kPlaneOfAxis[patientAxis(normal)], view.NativePlane());
    for (int wanted = 0; wanted < 3; ++wanted) {
      // The result indexes sliceAxis, and a negative one means no match. In the sagittal case
      // sliceAxis is {0, 1, 2}, so the axial layout, cut across z, must choose candidate 2, the
      // column.
      const int k = view.MatchDataPlane(wanted);
      ASSERT_GE(k, 0) << "layout " << wanted;
      EXPECT_EQ(kAcross[wanted], sliceAxis[k]) << "layout " << wanted;
    }
    // The view lets go of the data before the volume is released, since the view itself lives
    // until the end of the loop body.
    view.SetViewData(nullptr, false);
    volume->release();
  }
  // Released once after the loop, when the views and managers of all cases have been destroyed.
  CConfigMgr::ReleaseInstance();
}

}  // namespace
