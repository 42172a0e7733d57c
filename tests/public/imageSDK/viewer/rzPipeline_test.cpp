// The viewing filters on a series scanned from DICOM files and read by the series reader.
#include <gtest/gtest.h>

#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "public/imageSDK/viewer/rzImageSlice.h"
#include "rzPhantom.h"
#include "rzTestSupport.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

class ViewingPipeline : public rztest::MainLoopTest {};

// Expected pixels come from the phantom's formula at the slice's spatial index. Since names and
// instance numbers are shuffled, a match also shows that the scan ordered the slices by position.
TEST_F(ViewingPipeline, FiltersCutTheScannedSeries) {
  rzphantom::Series series;
  series.folder = home_.path() + "/dicom/ct";
  ASSERT_TRUE(rzphantom::write(series));
  rzBinReader* reader = openSeries(series.folder);
  ASSERT_NE(reader, nullptr);
  rzImageData* data = reader->getOutput();
  ASSERT_TRUE(data->formsVolume());

  // The display chain of an image view: plane filter, then the slice filter.
  rzImagePlane* plane = rzImagePlane::create();
  rzImageSlice* slice = rzImageSlice::create();
  rzImageReslice2D* reslice = rzImageReslice2D::create();
  // The casts give the braced list a single element type, which the loop needs.
  for (rzFilterObject* f :
       {static_cast<rzFilterObject*>(plane), static_cast<rzFilterObject*>(slice),
        static_cast<rzFilterObject*>(reslice)})
    f->retain();  // frames drain the autorelease pool
  slice->setInputData(plane->getOutput());
  plane->setPhaseInput(data);
  ASSERT_EQ(plane->getSliceCount(), series.slices);

  for (int orientation : {0, 1, 2}) {
    plane->setOrientation(orientation);
    // Read after setOrientation, because the number of planes depends on the axis being cut.
    const int index = plane->getSliceCount() / 2;
    plane->setSliceIndex(index);
    // Fetched again for each orientation, so the output reflects the new settings.
    const rzSlice* shown = slice->getOutput()->getSlice(0);
    ASSERT_NE(shown, nullptr) << orientation;
    ASSERT_TRUE(shown->loaded.load());
    for (int r = 0; r < shown->rows; ++r)
      for (int c = 0; c < shown->columns; ++c) {
        // Maps a displayed pixel back to the voxel it came from; orientation 0 shows the stored
        // slice unchanged.
        int x = c, y = r, k = index;
        // These planes count down from the last column: with 64 columns, index 10 shows x = 53.
        // Slices run down the rows.
        if (orientation == 1) x = series.columns - 1 - index, y = c, k = r;
        if (orientation == 2) x = c, y = index, k = r;
        // Exact equality holds only while the cut takes voxels without blending neighbours.
        ASSERT_EQ(rztest::pixelAt(*shown, c, r), rzphantom::value(series, x, y, k))
            << "orientation " << orientation << " at " << c << "," << r;
      }
  }

  // The reslice filter on the plane of stored slice 7 gives that slice back.
  slice->setInputData(reslice->getOutput());
  reslice->setPhaseInput(data);
  float spacing[3];
  data->getSpacing(spacing);
  ge::Mat4 axes;
  // The offset is counted from slice 0 and leaves out the series origin: 7 x 1.25 = 8.75 with the
  // default gap.
  axes.m[14] = 7 * spacing[2];
  reslice->setResliceAxes(axes);
  const rzSlice* shown = slice->getOutput()->getSlice(0);
  ASSERT_NE(shown, nullptr);
  // The size is checked first so that the loop below compares the whole slice, not a smaller
  // output.
  ASSERT_EQ(shown->columns, series.columns);
  ASSERT_EQ(shown->rows, series.rows);
  for (int r = 0; r < shown->rows; ++r)
    for (int c = 0; c < shown->columns; ++c)
      ASSERT_EQ(rztest::pixelAt(*shown, c, r), rzphantom::value(series, c, r, 7)) << c << "," << r;

  // Balances the retain calls above, before the reader that supplied their input is released.
  for (rzFilterObject* f :
       {static_cast<rzFilterObject*>(plane), static_cast<rzFilterObject*>(slice),
        static_cast<rzFilterObject*>(reslice)})
    f->release();
  reader->release();
}

}  // namespace
