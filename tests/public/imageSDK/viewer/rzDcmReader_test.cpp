/*
 * Checks that a DICOM file becomes the right slice: its pixels, header record, placement matrix
 * and edge letters. A reader takes a file name, does its work in update, and then offers either an
 * output with slices or no output and an error text. Output is examined before the reader is
 * released. The parameterised test compares differently encoded copies of one image with its plain
 * form, while the header tests use known values or files edited on the spot.
 */
#include "public/imageSDK/viewer/rzDcmReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzRenderWindow.h"
#include "rzTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using rzImageSDK::rzDcmReader;
using rzImageSDK::rzSlice;

// Reads one file through the reader filter; the pixels of slice 0 go to `pixels`.
bool readPixels(const std::string& path, std::vector<unsigned char>& pixels, std::string& error) {
  // Fails with false if there is no output, no slice or no loaded pixels, and then leaves the
  // caller's vector as it was.
  rzDcmReader* reader = rzDcmReader::create();
  reader->setFileName(path);
  reader->update();
  bool ok = false;
  if (rzImageSDK::rzImageData* data = reader->getOutput()) {
    rzSlice* s = data->getSlice(0);
    if (s && s->loaded.load()) {
      const auto* p = static_cast<const unsigned char*>(s->pixels);
      // The bytes are copied because the slice is reached through the reader's output, and the
      // reader is released before this function returns.
      pixels.assign(p, p + s->pixelBytes());
      ok = true;
    }
  }
  // The error text is taken on success as well, so it replaces whatever an earlier call left
  // there.
  error = reader->lastError();
  reader->release();
  return ok;
}

// The main loop base is needed for the second half of the test, which opens a folder through
// home_, copyInto and openSeries.
class rzDcmReaderSyntax : public rztest::MainLoopTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(rzDcmReaderSyntax, DecodesToTheSamePixelsAsTheUncompressedFile) {
  std::vector<unsigned char> reference, pixels;
  std::string error;
  ASSERT_TRUE(readPixels(zxtest::pydicomFile("MR_small.dcm"), reference, error)) << error;
  // 64 x 64 pixels of 2 bytes are 8192 bytes. The fixed size keeps an empty or partial reference
  // from matching an equally bad result.
  ASSERT_EQ(64u * 64u * 2u, reference.size());
  const bool ok = readPixels(zxtest::pydicomFile(GetParam()), pixels, error);
  // Skipping needs both a JPEG 2000 file name and an error saying that something is not available.
  // Any other failure, including a wrong decode of the same file, still fails the test.
  if (!ok && std::string(GetParam()).find("jp2k") != std::string::npos &&
      error.find("not available") != std::string::npos)
    GTEST_SKIP() << "JPEG 2000 decoder not available: " << error;
  ASSERT_TRUE(ok) << GetParam() << ": " << error;
  EXPECT_TRUE(pixels == reference) << GetParam();

  // The same through a scanned folder and the loading threads.
  const std::string folder = home_.path() + "/series";
  copyInto(zxtest::pydicomFile(GetParam()), folder);
  rzImageSDK::rzBinReader* reader = openSeries(folder);
  ASSERT_NE(nullptr, reader) << GetParam();
  const rzSlice* s = reader->getOutput()->getSlice(0);
  // The loaded flag is tested before the pixels are read, since loading threads fill them.
  ASSERT_TRUE(s && s->loaded.load()) << GetParam();
  EXPECT_EQ(0, std::memcmp(s->pixels, reference.data(), reference.size())) << GetParam();
  reader->release();
}

// Only the last name contains \"jp2k\", so it is the only case that can be skipped.
INSTANTIATE_TEST_SUITE_P(MRSmall, rzDcmReaderSyntax,
                         ::testing::Values("MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                           "MR_small_expb.dcm", "MR_small_RLE.dcm",
                                           "MR_small_jpeg_ls_lossless.dcm", "MR_small_padded.dcm",
                                           "MR_small_jp2klossless.dcm"));

TEST(rzDcmReaderHeader, FillsTheSliceRecordFromTheFile) {
  rzDcmReader* reader = rzDcmReader::create();
  reader->setFileName(zxtest::pydicomFile("CT_small.dcm"));
  reader->update();
  rzImageSDK::rzImageData* data = reader->getOutput();
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(1, data->getSliceCount());
  const rzSlice* s = data->getSliceInfo(0);
  EXPECT_EQ(128, s->columns);
  EXPECT_EQ(128, s->rows);
  EXPECT_EQ(rzImageSDK::kPixelInt16, s->pixelType);
  EXPECT_EQ(rzImageSDK::kModalityCT, s->modality);
  EXPECT_EQ(rzImageSDK::kModalityCT, s->imageKind);
  EXPECT_NEAR(0.661468f, s->spacingX, 1e-5f);
  EXPECT_NEAR(0.661468f, s->spacingY, 1e-5f);
  EXPECT_TRUE(s->hasPosition);
  EXPECT_TRUE(s->hasOrientation);
  EXPECT_EQ(-1024.0f, s->rescaleIntercept);
  // No window in the file: its values' range, -896 to 1167 after the rescale (pydicom).
  EXPECT_FLOAT_EQ(2063.0f, s->windowWidth);
  EXPECT_FLOAT_EQ(135.5f, s->windowCenter);
  EXPECT_EQ(0, s->patientPosition);
  EXPECT_EQ(1, s->patientEntry);  // FFS
  // Patient coordinates (-158.1, -179.0, -75.7), rows along x and columns along y, become
  // the table's: feet first supine, x runs to the patient's right, y to the feet and z to
  // the front.
  const float expected[16] = {-1, 0, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0,
                              158.135803f, 75.699997f, 179.035797f, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected[i], s->matrix.m[i], 1e-3f) << i;
  EXPECT_EQ(zxtest::pydicomFile("CT_small.dcm"), s->name);
  EXPECT_TRUE(data->getSlice(0)->loaded.load());
  // One slice on its own has no neighbour to give it depth, so it does not count as a volume.
  EXPECT_FALSE(data->formsVolume());
  reader->release();
}

TEST(rzDcmReaderHeader, MultiFrameFileIsOneSliceWithItsFrames) {
  rzDcmReader* reader = rzDcmReader::create();
  reader->setFileName(zxtest::pydicomFile("SC_rgb_rle_2frame.dcm"));
  reader->update();
  ASSERT_NE(nullptr, reader->getOutput());
  const rzSlice* s = reader->getOutput()->getSlice(0);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(2, s->frames);
  EXPECT_EQ(rzImageSDK::kPixelRGB, s->pixelType);
  EXPECT_TRUE(s->loaded.load()) << reader->lastError();
  // Both frames lie in the one slice's buffer, so its size is columns x rows x 2 frames x 3 colour
  // bytes.
  EXPECT_EQ(static_cast<size_t>(s->columns) * s->rows * 2 * 3, s->pixelBytes());
  reader->release();
}

TEST(rzDcmReaderHeader, UnreadableFilesGiveNoOutput) {
  for (const char* name : {"no_meta.dcm", "MR_truncated.dcm", "does-not-exist.dcm"}) {
    rzDcmReader* reader = rzDcmReader::create();
    reader->setFileName(zxtest::pydicomFile(name));
    reader->update();
    // A failed update leaves no output rather than an empty one, so callers must test for null
    // before asking for slices. The reason is in lastError, and the reader still has to be
    // released.
    EXPECT_EQ(nullptr, reader->getOutput()) << name;
    EXPECT_FALSE(reader->lastError().empty()) << name;
    reader->release();
  }
}

// Whatever the body position, a file's row and column directions are patient directions, so
// the letters at the image's edges are those of the file's vectors: an axial slice of
// CT_small (rows to the patient's left, columns to the back) shows A at the top and L at
// the right, and a sagittal slice (rows to the back, columns to the feet) S and P.
TEST(rzDcmReaderHeader, EdgeLettersFollowTheFileWhateverTheBodyPosition) {
  struct Case {
    const char* position;  // empty: not recorded
    // Six numbers separated by single backslashes, doubled here for C++: the first three are the
    // direction along a row, the last three the direction down a column. In \"0, 1, 0, 0, 0, -1\"
    // rows run to the back, so P is on the right and A on the left.
    const char* orientation;
    const char* top;
    const char* right;
    const char* bottom;
    const char* left;
  } cases[] = {
      {"HFS", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"FFS", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"HFP", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"FFP", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"HFDR", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"FFDL", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"", "1\\0\\0\\0\\1\\0", "A", "L", "P", "R"},
      {"HFS", "0\\1\\0\\0\\0\\-1", "S", "P", "I", "A"},
      {"FFDR", "0\\1\\0\\0\\0\\-1", "S", "P", "I", "A"},
      {"HFS", "1\\0\\0\\0\\0\\-1", "S", "L", "I", "R"},
  };
  zxtest::TempDir dir;
  for (const Case& c : cases) {
    const std::string copied = dir.path() + "/CT_small.dcm";
    // Each case starts again from the untouched file under the same name, so overwriting must be
    // allowed and no edit carries over to the next case.
    std::filesystem::copy_file(zxtest::pydicomFile("CT_small.dcm"), copied,
                               std::filesystem::copy_options::overwrite_existing);
    // dcmodify changes the copy in place. -nb suppresses the backup file, and -i adds the element
    // or replaces the one already there.
    std::vector<std::string> args = {"dcmodify", "-nb", "-i",
                                     std::string("(0020,0037)=") + c.orientation};
    if (*c.position) {
      args.insert(args.end(), {"-i", std::string("(0018,5100)=") + c.position});
    } else {
      // The element is erased instead of being written empty, so this case covers a file that has
      // no body position at all.
      args.insert(args.end(), {"-ea", "(0018,5100)"});
    }
    args.push_back(copied);
    const zxtest::RunResult r = zxtest::run(args);
    // A failed edit stops the test here; otherwise the letters would be checked against a file
    // that lacks the case's values.
    ASSERT_EQ(0, r.exitCode) << r.output;
    rzDcmReader* reader = rzDcmReader::create();
    reader->setFileName(copied);
    reader->update();
    ASSERT_NE(nullptr, reader->getOutput()) << c.position;
    const rzSlice* s = reader->getOutput()->getSlice(0);
    // The first two matrix columns are the row and column directions in table coordinates. They
    // depend on how the patient lies, so the position and entry are passed along to turn them back
    // into patient letters.
    const ge::Vec3 right(s->matrix.m[0], s->matrix.m[1], s->matrix.m[2]);
    const ge::Vec3 down(s->matrix.m[4], s->matrix.m[5], s->matrix.m[6]);
    std::string labels[4];
    rzImageSDK::rzRenderWindow::orientationLabels(right, down, s->patientPosition,
                                                  s->patientEntry, labels);
    // The letters come clockwise from the top: top, right, bottom, left.
    EXPECT_EQ(c.top, labels[0]) << c.position << " " << c.orientation;
    EXPECT_EQ(c.right, labels[1]) << c.position << " " << c.orientation;
    EXPECT_EQ(c.bottom, labels[2]) << c.position << " " << c.orientation;
    EXPECT_EQ(c.left, labels[3]) << c.position << " " << c.orientation;
    reader->release();
  }
}

}  // namespace
