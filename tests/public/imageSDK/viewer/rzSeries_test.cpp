// Scanning series folders into caches and loading them with the series reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "engine/base/LogSink.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "rzPhantom.h"
#include "rzTestSupport.h"

namespace {

namespace fs = std::filesystem;
using rzImageSDK::rzBinReader;
using rzImageSDK::rzDcmScan;
using rzImageSDK::rzImageData;
using rzImageSDK::rzSlice;

class rzSeries : public rztest::MainLoopTest {
 protected:
  std::string folder(const std::string& name) const { return home_.path() + "/dicom/" + name; }

  // The test phantom: 64 x 64 x 40 axial slices under shuffled names, with a smaller
  // oblique second series mixed into the same folder.
  void writePhantom(const std::string& dir) {
    main_.folder = dir;
    ASSERT_TRUE(rzphantom::write(main_, &mainFiles_));
    second_.folder = dir;
    second_.columns = second_.rows = 32;
    second_.slices = 12;
    second_.seriesNumber = 2;
    second_.sliceGap = 3.0f;
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float row[3] = {c, s, 0}, col[3] = {0, 0, -1};  // tilted sagittal-like planes
    std::memcpy(second_.rowDir, row, sizeof row);
    std::memcpy(second_.colDir, col, sizeof col);
    second_.namePrefix = "x";
    ASSERT_TRUE(rzphantom::write(second_, &secondFiles_));
  }

  // Every voxel of the data equals the phantom's value at that slice.
  static void expectPhantomPixels(rzImageData* data, const rzphantom::Series& s) {
    ASSERT_EQ(s.slices, data->getSliceCount());
    for (int k = 0; k < s.slices; ++k) {
      const rzSlice* slice = data->getSlice(k);
      ASSERT_TRUE(slice->loaded.load()) << "slice " << k;
      const auto* p = static_cast<const int16_t*>(slice->pixels);
      int wrong = 0;
      for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.columns; ++x)
          wrong += p[y * s.columns + x] != rzphantom::value(s, x, y, k);
      EXPECT_EQ(0, wrong) << "slice " << k;
    }
  }

  rzphantom::Series main_, second_;
  std::vector<std::string> mainFiles_, secondFiles_;
};

TEST_F(rzSeries, PhantomFolderScansIntoTwoSortedVolumes) {
  const std::string dir = folder("phantom");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir + "/")) << scan.lastError();
  EXPECT_EQ(52, scan.getSliceCount());
  EXPECT_EQ(2, scan.getSeriesCount());
  EXPECT_TRUE(scan.getFailedFiles().empty());
  const std::string cachePath = rzDcmScan::getBufferPath(dir);
  ASSERT_FALSE(cachePath.empty());
  EXPECT_EQ(cachePath, rzDcmScan::getBufferPath(dir + "/"));
  EXPECT_EQ(0u, cachePath.find(home_.path()));
  EXPECT_NE(std::string::npos, cachePath.find("/dr/tmp/dcmbuf/"));
  EXPECT_TRUE(rzDcmScan::checkBufferHeader(cachePath));
  drain();
  EXPECT_GT(count(1001), 0);

  rzBinReader* reader = openSeries(dir, 42);
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->allSlicesLoaded());
  EXPECT_FALSE(reader->isLoading());
  EXPECT_TRUE(reader->asynchronous());
  ASSERT_EQ(2, reader->getSeriesCount());
  rzImageData* data = reader->getOutput();
  EXPECT_EQ(data, reader->getSeriesOutput(0));
  EXPECT_EQ(reader, data->getInput());

  // Sorted by position along the normal, whatever the names and instance numbers.
  for (int k = 0; k < main_.slices; ++k) EXPECT_EQ(mainFiles_[k], data->getSliceInfo(k)->name) << k;
  ASSERT_TRUE(data->formsVolume());
  int dims[3];
  float spacing[3];
  data->getDimensions(dims);
  data->getSpacing(spacing);
  EXPECT_EQ(64, dims[0]);
  EXPECT_EQ(64, dims[1]);
  EXPECT_EQ(40, dims[2]);
  EXPECT_NEAR(0.7f, spacing[0], 1e-5f);
  EXPECT_NEAR(1.25f, spacing[2], 1e-4f);
  EXPECT_EQ(rzImageSDK::kPixelInt16, data->getPixelType());
  // The first slice at patient z -30 (head first supine): the scene's y, towards the head.
  EXPECT_NEAR(-30.0f, data->getMatrix().m[13], 1e-4f);
  ASSERT_TRUE(data->hasVolumeBuffer());
  EXPECT_EQ(data->getVolumeBuffer(), data->getSliceInfo(0)->pixels);
  expectPhantomPixels(data, main_);

  rzImageData* oblique = reader->getSeriesOutput(1);
  for (int k = 0; k < second_.slices; ++k)
    EXPECT_EQ(secondFiles_[k], oblique->getSliceInfo(k)->name);
  EXPECT_TRUE(oblique->formsVolume());
  oblique->getSpacing(spacing);
  EXPECT_NEAR(3.0f, spacing[2], 1e-3f);
  expectPhantomPixels(oblique, second_);
  EXPECT_NE(data->getUserData(), oblique->getUserData());
  EXPECT_NE(0u, data->getUserData());

  // The loading thread posts "series loaded" just after it turns idle.
  EXPECT_TRUE(drainUntil([&] { return count(9158) > 0; }));
  EXPECT_EQ(1, count(9158));
  EXPECT_EQ(0, count(9155));
  bool sawComplete = false;
  for (const rztest::Message& m : messages_) {
    if (m.id == 9158) {
      EXPECT_EQ(42, m.key);
    }
    if (m.id == 9156 && m.floatValue == 1.0f &&
        m.pointer == reinterpret_cast<void*>(static_cast<uintptr_t>(data->getUserData())))
      sawComplete = true;
  }
  EXPECT_TRUE(sawComplete);
  EXPECT_TRUE(fs::exists(rzDcmScan::rawPathFor(dir)));
  reader->release();
}

TEST_F(rzSeries, RawCacheReloadsTheSamePixels) {
  const std::string dir = folder("phantom");
  writePhantom(dir);
  rzBinReader* first = openSeries(dir);
  ASSERT_NE(nullptr, first);
  const uint64_t userData = first->getOutput()->getUserData();
  first->release();
  ASSERT_TRUE(fs::exists(rzDcmScan::rawPathFor(dir)));

  // The DICOM files are gone: only the raw cache can give the pixels back.
  for (const std::string& f : mainFiles_) fs::remove(f);
  rzBinReader* again = openSeries(dir);
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(again->allSlicesLoaded());
  EXPECT_EQ(userData, again->getOutput()->getUserData());
  expectPhantomPixels(again->getOutput(), main_);

  // Released pixels come back from the raw file.
  again->getOutput()->releasePixels();
  EXPECT_EQ(nullptr, again->getOutput()->getVolumeBuffer());
  ASSERT_TRUE(again->getOutput()->allocateVolume());
  ASSERT_TRUE(again->loadRaw());
  expectPhantomPixels(again->getOutput(), main_);

  // A raw file of the wrong size is refused.
  fs::resize_file(rzDcmScan::rawPathFor(dir), fs::file_size(rzDcmScan::rawPathFor(dir)) - 2);
  EXPECT_FALSE(again->loadRaw());
  again->release();
  drain();
  EXPECT_EQ(0, count(9155));
}

// A series whose files store no window opens at the range of its middle slice's values
// (air to the brightest voxel), from the scan and again from its cache; a stored window is
// kept as it is.
TEST_F(rzSeries, WindowIsTheStoredOneOrTheMiddleSlicesRange) {
  for (const bool stores : {true, false}) {
    rzphantom::Series s;
    s.folder = folder(stores ? "stored" : "windowless");
    s.storesWindow = stores;
    ASSERT_TRUE(rzphantom::write(s));
    const int middle = (s.slices - 1) / 2;
    int lowest = 32767, highest = -32768;
    for (int y = 0; y < s.rows; ++y)
      for (int x = 0; x < s.columns; ++x) {
        lowest = std::min<int>(lowest, rzphantom::value(s, x, y, middle));
        highest = std::max<int>(highest, rzphantom::value(s, x, y, middle));
      }
    const float width = stores ? 400.0f : static_cast<float>(highest - lowest);
    const float centre = stores ? 40.0f : (highest + lowest) / 2.0f;
    for (const char* pass : {"scanned", "from the cache"}) {
      rzBinReader* reader = openSeries(s.folder);
      ASSERT_NE(nullptr, reader) << pass;
      float w = 0, c = 0;
      ASSERT_TRUE(reader->getOutput()->getDefaultWindowLevel(&w, &c));
      EXPECT_FLOAT_EQ(width, w) << stores << " " << pass;
      EXPECT_FLOAT_EQ(centre, c) << stores << " " << pass;
      for (int k = 0; k < s.slices; ++k)
        EXPECT_FALSE(reader->getOutput()->getSliceInfo(k)->windowMadeUp) << k;
      reader->release();
    }
  }
}

// Uncompressed little-endian pixels are read straight from their place in the file; a file
// rewritten in another layout after the scan is decoded instead, with the same result.
TEST_F(rzSeries, StoredPixelsAreReadInPlaceAndRewrittenFilesDecoded) {
  const std::string dir = folder("stored");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  struct Rewrite {
    int slice;
    E_TransferSyntax syntax;
  };
  const Rewrite rewrites[] = {{3, EXS_LittleEndianImplicit}, {11, EXS_BigEndianExplicit}};
  for (const Rewrite& r : rewrites) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(mainFiles_[r.slice].c_str()).good());
    ASSERT_TRUE(file.loadAllDataIntoMemory().good());  // the file is written over
    file.getDataset()->putAndInsertString(DCM_StudyDescription, "rewritten after the scan");
    ASSERT_TRUE(file.saveFile(mainFiles_[r.slice].c_str(), r.syntax).good());
  }
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  rzImageData* data = reader->getOutput();
  for (int k = 0; k < data->getSliceCount(); ++k)
    EXPECT_NE(0u, data->getSliceInfo(k)->storedOffset) << k;
  expectPhantomPixels(data, main_);
  EXPECT_EQ(0, reader->getFailedCount());
  reader->release();
}

// Signed samples with 12 bits stored and junk above them come out sign-extended, as the
// file reader gives them.
TEST_F(rzSeries, TwelveBitSignedSamplesAreExtended) {
  const std::string dir = folder("twelve");
  std::filesystem::create_directories(dir);
  const Uint16 stored[4] = {0x0800, 0x07ff, 0x17ff, 0x3800};
  const int16_t expected[4] = {-2048, 2047, 2047, -2048};
  std::vector<Uint16> values(16 * 16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = stored[i % 4];
  for (int k = 0; k < 3; ++k) {
    DcmFileFormat file;
    DcmDataset* d = file.getDataset();
    const std::string n = std::to_string(k + 1);
    d->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    d->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.10.1138.12.1." + n).c_str());
    d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.1138.12.2");
    d->putAndInsertString(DCM_Modality, "CT");
    d->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + n).c_str());
    d->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    d->putAndInsertUint16(DCM_Rows, 16);
    d->putAndInsertUint16(DCM_Columns, 16);
    d->putAndInsertUint16(DCM_BitsAllocated, 16);
    d->putAndInsertUint16(DCM_BitsStored, 12);
    d->putAndInsertUint16(DCM_HighBit, 11);
    d->putAndInsertUint16(DCM_PixelRepresentation, 1);
    d->putAndInsertUint16Array(DCM_PixelData, values.data(), values.size());
    ASSERT_TRUE(file.saveFile((dir + "/s" + n + ".dcm").c_str(), EXS_LittleEndianExplicit).good());
  }
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  rzImageData* data = reader->getOutput();
  ASSERT_EQ(3, data->getSliceCount());
  for (int k = 0; k < 3; ++k) {
    const rzSlice* slice = data->getSliceInfo(k);
    EXPECT_NE(0u, slice->storedOffset);
    EXPECT_EQ(12, slice->storedBits);
    ASSERT_TRUE(slice->loaded.load());
    const auto* p = static_cast<const int16_t*>(slice->pixels);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(expected[i % 4], p[i]) << k << " " << i;
  }
  reader->release();
}

TEST_F(rzSeries, IrregularStacksAndMultiFrameFilesStayApart) {
  const std::string dir = folder("mixed");
  writePhantom(dir);
  fs::remove(mainFiles_[17]);  // a gap in the main series
  copyInto(zxtest::pydicomFile("SC_rgb_rle_2frame.dcm"), dir);
  copyInto(zxtest::pydicomFile("SC_rgb_rle_2frame.dcm"), dir + "/sub", "copy2.dcm");
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(4, reader->getSeriesCount());
  rzImageData* main = reader->getOutput();
  EXPECT_EQ(39, main->getSliceCount());
  EXPECT_FALSE(main->formsVolume());
  EXPECT_FALSE(main->hasVolumeBuffer());
  EXPECT_TRUE(main->getSlice(20)->loaded.load());  // slices still load one by one
  EXPECT_TRUE(reader->getSeriesOutput(1)->formsVolume());
  for (int i : {2, 3}) {
    rzImageData* multi = reader->getSeriesOutput(i);
    ASSERT_EQ(1, multi->getSliceCount()) << i;
    EXPECT_EQ(2, multi->getSliceInfo(0)->frames);
    EXPECT_TRUE(multi->getSlice(0)->loaded.load());
    EXPECT_FALSE(multi->formsVolume());
  }
  reader->release();
}

TEST_F(rzSeries, DicomdirTreeScansIntoItsSeries) {
  const std::string dir = zxtest::pydicomDataDir() + "/dicomdirtests";
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir)) << scan.lastError();
  EXPECT_TRUE(scan.getFailedFiles().empty());  // DICOMDIR files are not images: skipped
  EXPECT_EQ(13, scan.getSeriesCount());        // 3 CR, 3 CT and 7 MR series
  EXPECT_EQ(31, scan.getSliceCount());
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  std::map<std::string, rzImageData*> byFolder;  // folder of the first file -> series
  int slices = 0;
  for (int i = 0; i < reader->getSeriesCount(); ++i) {
    rzImageData* d = reader->getSeriesOutput(i);
    slices += d->getSliceCount();
    for (int k = 0; k < d->getSliceCount(); ++k) EXPECT_TRUE(d->getSlice(k)->loaded.load());
    byFolder[fs::path(d->getSliceInfo(0)->name).parent_path().filename().string()] = d;
  }
  EXPECT_EQ(31, slices);
  ASSERT_EQ(1u, byFolder.count("CT5N"));
  ASSERT_EQ(1u, byFolder.count("CT2"));
  // CT5N: five evenly spaced slices, sorted upwards along the normal.
  rzImageData* ct5 = byFolder["CT5N"];
  ASSERT_EQ(5, ct5->getSliceCount());
  EXPECT_TRUE(ct5->formsVolume());
  float spacing[3];
  ct5->getSpacing(spacing);
  EXPECT_NEAR(2.5f, spacing[2], 1e-3f);
  // The lowest slice at patient z -1.2375; feet first supine, the scene's y is minus the
  // patient's z.
  EXPECT_NEAR(1.2375f, ct5->getSliceInfo(0)->matrix.m[13], 1e-3f);
  // CT2: four slices with a large jump: an irregular stack.
  rzImageData* ct2 = byFolder["CT2"];
  EXPECT_EQ(4, ct2->getSliceCount());
  EXPECT_FALSE(ct2->formsVolume());
  reader->release();
}

TEST_F(rzSeries, TruncatedFileIsReportedAndSkipped) {
  const std::string dir = folder("truncated");
  writePhantom(dir);
  copyInto(zxtest::pydicomFile("MR_truncated.dcm"), dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  ASSERT_EQ(1u, scan.getFailedFiles().size());
  EXPECT_EQ(dir + "/MR_truncated.dcm", scan.getFailedFiles()[0]);
  EXPECT_EQ(52, scan.getSliceCount());
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  expectPhantomPixels(reader->getOutput(), main_);
  reader->release();
  drain();
  EXPECT_EQ(1, count(9155));
}

TEST_F(rzSeries, FileThatFailsToDecodeIsReportedAndTheRestLoads) {
  const std::string dir = folder("damaged");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  // The file changes after the scan: its pixel data is cut short.
  fs::resize_file(mainFiles_[5], fs::file_size(mainFiles_[5]) - 1000);
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->allSlicesLoaded());
  EXPECT_EQ(1, reader->getFailedCount());
  rzImageData* data = reader->getOutput();
  for (int k = 0; k < data->getSliceCount(); ++k) {
    EXPECT_EQ(k != 5, data->getSlice(k)->loaded.load()) << k;
    EXPECT_EQ(k == 5, data->getSlice(k)->failed.load()) << k;
  }
  EXPECT_TRUE(reader->getSeriesOutput(1)->getSlice(11)->loaded.load());
  const auto* failed = static_cast<const int16_t*>(data->getSliceInfo(5)->pixels);
  int nonZero = 0;
  for (int i = 0; i < main_.columns * main_.rows; ++i) nonZero += failed[i] != 0;
  EXPECT_EQ(0, nonZero);
  // No pixel file holds the missing slice.
  EXPECT_FALSE(fs::exists(rzDcmScan::rawPathFor(dir)));
  reader->release();
  drain();
  EXPECT_EQ(1, count(9155));
  EXPECT_EQ(1, count(9158));
}

TEST_F(rzSeries, PrioritisedFileIsAnnouncedToItsRequester) {
  const std::string dir = folder("priority");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  rztest::Probe* requester = new rztest::Probe();
  rztest::Probe* other = new rztest::Probe();
  observe(9154, requester);
  rzBinReader* reader = rzBinReader::create();
  reader->setFileName(dir, rzDcmScan::getBufferPath(dir));
  ASSERT_TRUE(reader->hasValidHeader());
  reader->update();
  reader->prioritizeFile(requester, mainFiles_[33]);
  ASSERT_TRUE(reader->TEST_waitUntilIdle(60000));
  reader->prioritizeFile(requester, mainFiles_[2]);  // loaded already: at once
  reader->prioritizeFile(other, mainFiles_[3]);      // another scope
  drain();
  std::vector<void*> hashes;
  for (const rztest::Message& m : messages_)
    if (m.id == 9154) hashes.push_back(m.pointer);
  ASSERT_EQ(2u, hashes.size());
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(rzBinReader::fileHash(mainFiles_[33]))),
            hashes[0]);
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(rzBinReader::fileHash(mainFiles_[2]))),
            hashes[1]);
  EXPECT_EQ(rzBinReader::fileHash(mainFiles_[33]), reader->getOutput()->getSliceInfo(33)->fileHash);
  reader->release();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(requester);
  requester->release();
  other->release();
}

// A slice decoded before the series was known (the viewer's first slice) is taken as it
// is when it matches the series' slice of its file, and decoded again when it does not.
TEST_F(rzSeries, AdoptedSliceStandsForItsFileWhenItMatches) {
  const std::string dir = folder("adopted");
  writePhantom(dir);
  rzImageSDK::rzDcmReader* single = rzImageSDK::rzDcmReader::create();
  single->setFileName(mainFiles_[17]);
  single->update();
  ASSERT_NE(nullptr, single->getOutput());
  const rzSlice* read = single->getOutput()->getSliceInfo(0);
  ASSERT_TRUE(read->loaded.load());
  const std::string name = read->name;
  const int type = read->pixelType;
  const size_t bytes = read->pixelBytes();
  single->release();
  const int16_t kMarker = 1234;  // not a phantom value: tells the adopted pixels apart
  const struct {
    const char* what;
    std::string name;
    size_t bytes;
    bool taken;
  } cases[] = {{"matching", name, bytes, true},
               {"another size", name, bytes - 2, false},
               {"another file", name + ".other", bytes, false}};
  for (const auto& c : cases) {
    rzDcmScan::removeBuffer(dir);  // no pixel cache of an earlier case
    ASSERT_TRUE(rzDcmScan().createBuffer(dir));
    rzBinReader* reader = rzBinReader::create();
    reader->setFileName(dir, rzDcmScan::getBufferPath(dir));
    ASSERT_TRUE(reader->hasValidHeader()) << c.what;
    std::vector<uint8_t> pixels(c.bytes);
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) std::memcpy(&pixels[i], &kMarker, 2);
    reader->adoptDecodedSlice(c.name, type, std::move(pixels));
    reader->update();
    ASSERT_TRUE(reader->TEST_waitUntilIdle(60000)) << c.what;
    rzImageData* data = reader->getOutput();
    ASSERT_EQ(main_.slices, data->getSliceCount()) << c.what;
    int marked = 0, loaded = 0;
    for (int k = 0; k < data->getSliceCount(); ++k) {
      const rzSlice* slice = data->getSlice(k);
      loaded += slice->loaded.load() ? 1 : 0;
      if (slice->name == name) marked = static_cast<const int16_t*>(slice->pixels)[0] == kMarker;
    }
    EXPECT_EQ(main_.slices, loaded) << c.what;
    EXPECT_EQ(c.taken, marked == 1) << c.what;
    if (!c.taken) expectPhantomPixels(data, main_);
    reader->release();
  }
}

TEST_F(rzSeries, ReaderReleasedWhileLoadingStopsItsThreads) {
  const std::string dir = folder("early");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  rzBinReader* reader = rzBinReader::create();
  reader->setName(dir);
  reader->setFileName(dir, rzDcmScan::getBufferPath(dir));
  reader->update();
  rzImageSDK::rzSharedObjects::getInstance()->addObject(reader);
  reader->release();
  rzImageSDK::rzSharedObjects::getInstance()->removeObject(dir);  // joins the threads
  drain();
  EXPECT_EQ(0, count(9155));
}

TEST_F(rzSeries, VolumeBeyondTheMemoryBudgetIsReported) {
  const std::string dir = folder("budget");
  writePhantom(dir);
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  rzImageSDK::memoryBudget::setLimit(rzImageSDK::memoryBudget::inUse() + 100000);  // < 64*64*40*2
  rzBinReader* reader = rzBinReader::create();
  reader->setFileName(dir, rzDcmScan::getBufferPath(dir));
  reader->update();
  ASSERT_TRUE(reader->TEST_waitUntilIdle(60000));
  rzImageSDK::memoryBudget::setLimit(0);
  EXPECT_FALSE(reader->getOutput()->hasVolumeBuffer());
  EXPECT_TRUE(reader->allSlicesLoaded());
  EXPECT_GT(reader->getFailedCount(), 0);  // the budget ran out slice by slice
  EXPECT_FALSE(fs::exists(rzDcmScan::rawPathFor(dir)));
  reader->release();
  drain();
  EXPECT_GE(count(2039), 1);
  EXPECT_GE(count(9155), 1);

  rzBinReader* again = openSeries(dir);  // with memory back, everything loads
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(0, again->getFailedCount());
  expectPhantomPixels(again->getOutput(), main_);
  again->release();
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kCountsCallerFaults = false;  // its bookkeeping faults on the creating thread
#else
constexpr bool kCountsCallerFaults = true;
#endif

// Minor page faults of the calling thread so far.
long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A volume large enough to be mapped: the loading threads (decoding) and the raw-cache
// readers are the first to touch its pages, not the thread that opens the series, and the
// budget holds exactly its mapping while it lives.
TEST_F(rzSeries, LargeVolumeIsFilledByTheLoadingThreads) {
  struct PlainPages {  // a fault per page
    PlainPages() { rzImageSDK::memoryBudget::TEST_refuseHugePages(true); }
    ~PlainPages() { rzImageSDK::memoryBudget::TEST_refuseHugePages(false); }
  } plainPages;
  rzphantom::Series big;
  big.folder = folder("large");
  big.columns = big.rows = 256;
  big.slices = 24;
  ASSERT_TRUE(rzphantom::write(big));
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(big.folder));
  const size_t volumeBytes = 256 * 256 * 24 * 2;
  const long volumePages = static_cast<long>(volumeBytes) / sysconf(_SC_PAGESIZE);
  const size_t before = rzImageSDK::memoryBudget::inUse();
  for (const std::string path : {"decoded", "raw cache"}) {
    EXPECT_EQ(path == "raw cache", fs::exists(rzDcmScan::rawPathFor(big.folder)));
    rzBinReader* reader = rzBinReader::create();
    reader->setFileName(big.folder, rzDcmScan::getBufferPath(big.folder));
    const long faults = threadFaults();
    reader->update();
    const long callerFaults = threadFaults() - faults;
    ASSERT_TRUE(reader->TEST_waitUntilIdle(60000)) << path;
    if (kCountsCallerFaults) {
      EXPECT_LT(callerFaults, volumePages / 4) << path;
    }
    rzImageData* data = reader->getOutput();
    ASSERT_TRUE(data->hasVolumeBuffer()) << path;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data->getVolumeBuffer()) % (2u << 20)) << path;
    EXPECT_EQ(before + rzImageSDK::memoryBudget::blockBytes(volumeBytes),
              rzImageSDK::memoryBudget::inUse())
        << path;
    expectPhantomPixels(data, big);
    reader->release();
    EXPECT_EQ(before, rzImageSDK::memoryBudget::inUse()) << path;
  }
  drain();
  EXPECT_EQ(0, count(9155));
}

// Rewrites a phantom file with `edit` applied, to `to` (the same file when empty).
void rewrite(const std::string& from, const std::function<void(DcmDataset*)>& edit,
             const std::string& to = std::string()) {
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(from.c_str()).good());
  ASSERT_TRUE(file.loadAllDataIntoMemory().good());
  edit(file.getDataset());
  ASSERT_TRUE(file.saveFile((to.empty() ? from : to).c_str(), EXS_LittleEndianExplicit).good());
}

// A copy of a slice under a new SOP Instance UID and instance number.
void copyAsNewInstance(const std::string& from, const std::string& to, int instance) {
  rewrite(
      from,
      [&](DcmDataset* d) {
        const char* uid = nullptr;
        d->findAndGetString(DCM_SOPInstanceUID, uid);
        d->putAndInsertString(DCM_SOPInstanceUID,
                              (std::string(uid) + ".9" + std::to_string(instance)).c_str());
        d->putAndInsertString(DCM_InstanceNumber, std::to_string(instance).c_str());
      },
      to);
}

// Files that repeat an instance UID: a copy of the same bytes, or the same pixels written
// again with another header, is kept once without a word; one with other pixels is refused
// as an unusable file is (listed as failed, 9155), and the series keeps the first.
TEST_F(rzSeries, InstanceUidRepeatedWithOtherPixelsIsReported) {
  const std::string dir = folder("repeated-uid");
  writePhantom(dir);
  fs::copy_file(mainFiles_[3], dir + "/a-copy.dcm");
  rewrite(
      mainFiles_[4],
      [](DcmDataset* d) { ASSERT_TRUE(d->putAndInsertString(DCM_ImageComments, "again").good()); },
      dir + "/b-again.dcm");
  const std::string other = dir + "/z-other.dcm";
  rewrite(
      mainFiles_[5],
      [&](DcmDataset* d) {
        const Uint16* stored = nullptr;
        unsigned long count = 0;
        ASSERT_TRUE(d->findAndGetUint16Array(DCM_PixelData, stored, &count).good());
        std::vector<Uint16> changed(stored, stored + count);
        changed[count / 2] ^= 0x55;
        ASSERT_TRUE(d->putAndInsertUint16Array(DCM_PixelData, changed.data(), count).good());
      },
      other);
  // The same pixels as slice 6, placed 200 mm away.
  const std::string moved = dir + "/y-moved.dcm";
  rewrite(
      mainFiles_[6],
      [](DcmDataset* d) {
        double z = 0;
        ASSERT_TRUE(d->findAndGetFloat64(DCM_ImagePositionPatient, z, 2).good());
        OFString x, y;
        ASSERT_TRUE(d->findAndGetOFString(DCM_ImagePositionPatient, x, 0).good());
        ASSERT_TRUE(d->findAndGetOFString(DCM_ImagePositionPatient, y, 1).good());
        const std::string value =
            std::string(x.c_str()) + "\\" + y.c_str() + "\\" + std::to_string(z + 200);
        ASSERT_TRUE(d->putAndInsertString(DCM_ImagePositionPatient, value.c_str()).good());
      },
      moved);
  static std::mutex loggedLock;
  static std::vector<std::string> logged;  // the reading threads log too
  logged.clear();
  ge::TEST_setLogSink([](const char* line) {
    std::lock_guard<std::mutex> hold(loggedLock);
    logged.push_back(line);
  });
  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir));
  ge::TEST_setLogSink(nullptr);
  std::vector<std::string> failed = scan.getFailedFiles();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ((std::vector<std::string>{moved, other}), failed);
  EXPECT_EQ(52, scan.getSliceCount());
  auto saidOf = [&](const std::string& file, const std::string& words) {
    for (const std::string& line : logged)
      if (line.find("cannot use " + file) != std::string::npos &&
          line.find(words) != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(saidOf(other, "with other pixels"));
  EXPECT_TRUE(saidOf(moved, "with another position, orientation or spacing"));
  drain();
  EXPECT_EQ(2, count(9155));
  rzBinReader* reader = openSeries(dir);
  ASSERT_NE(nullptr, reader);
  expectPhantomPixels(reader->getOutput(), main_);
  reader->release();
}

// Slices that repeat a position form further stacks of their series; the first stack,
// one slice per position, stays a volume.
TEST_F(rzSeries, RepeatedPositionsFormFurtherStacks) {
  struct Copy {
    int slice;     // the slice copied
    int instance;  // the copy's instance number (the phantom's are 1 .. 40)
  };
  static const struct {
    const char* what;
    std::vector<Copy> copies;
    int firstStackCopies;  // copies that stay in the first stack (lowest instance number)
  } cases[] = {
      {"one copy in the middle", {{20, 1000}}, 0},
      {"a copy before the original", {{0, 0}}, 1},
      {"three of one slice", {{7, 1001}, {7, 1002}}, 0},
      {"copies at both ends", {{0, 1003}, {39, 1004}}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rzphantom::Series phantom;
    phantom.folder = folder("repeat" + std::to_string(n++));
    std::vector<std::string> files;
    ASSERT_TRUE(rzphantom::write(phantom, &files));
    std::vector<std::string> copies;
    for (const Copy& copy : c.copies) {
      copies.push_back(phantom.folder + "/copy" + std::to_string(copy.instance) + ".dcm");
      copyAsNewInstance(files[copy.slice], copies.back(), copy.instance);
    }
    rzDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(phantom.folder));
    EXPECT_TRUE(scan.getFailedFiles().empty());
    EXPECT_EQ(40 + static_cast<int>(c.copies.size()), scan.getSliceCount());
    rzBinReader* reader = openSeries(phantom.folder);
    ASSERT_NE(nullptr, reader);
    rzImageData* data = reader->getOutput();
    ASSERT_EQ(40, data->getSliceCount());
    EXPECT_TRUE(data->formsVolume());
    // The first stack: one slice per position, in order; a copy with a lower instance
    // number takes the original's place.
    std::vector<std::string> expected = files;
    if (c.firstStackCopies) expected[c.copies[0].slice] = copies[0];
    for (int k = 0; k < 40; ++k) EXPECT_EQ(expected[k], data->getSliceInfo(k)->name) << k;
    expectPhantomPixels(data, phantom);
    // The others: the second slice at a position in the second stack, the third in the third.
    std::map<std::string, int> stackOf;
    for (int i = 1; i < reader->getSeriesCount(); ++i) {
      rzImageData* more = reader->getSeriesOutput(i);
      for (int k = 0; k < more->getSliceCount(); ++k) stackOf[more->getSliceInfo(k)->name] = i;
    }
    std::map<int, int> seen;  // slice -> copies met so far
    for (size_t i = 0; i < c.copies.size(); ++i) {
      const int rank = ++seen[c.copies[i].slice];
      const std::string& name = c.firstStackCopies && i == 0 ? files[c.copies[0].slice] : copies[i];
      EXPECT_EQ(rank, stackOf[name]) << name;
    }
    EXPECT_EQ(c.copies.size(), stackOf.size());
    reader->release();
  }
  drain();
  EXPECT_EQ(0, count(9155));
}

// Every slice twice at the same positions (two acquisitions in one series): two volumes.
TEST_F(rzSeries, ASeriesRepeatedAtEveryPositionFormsTwoVolumes) {
  rzphantom::Series phantom;
  phantom.folder = folder("twice");
  phantom.slices = 12;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(phantom, &files));
  for (int k = 0; k < phantom.slices; ++k)
    copyAsNewInstance(files[k], phantom.folder + "/second" + std::to_string(k) + ".dcm", 100 + k);
  rzBinReader* reader = openSeries(phantom.folder);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(2, reader->getSeriesCount());
  for (int i = 0; i < 2; ++i) {
    rzImageData* d = reader->getSeriesOutput(i);
    EXPECT_TRUE(d->formsVolume()) << i;
    expectPhantomPixels(d, phantom);
    for (int k = 0; k < phantom.slices; ++k)
      EXPECT_EQ(i == 0 ? files[k] : phantom.folder + "/second" + std::to_string(k) + ".dcm",
                d->getSliceInfo(k)->name);
  }
  EXPECT_NE(reader->getSeriesOutput(0)->getUserData(), reader->getSeriesOutput(1)->getUserData());
  reader->release();
}

// Slices whose position or orientation is not a finite number are reported as unusable;
// the others keep their order along the normal.
TEST_F(rzSeries, NonFinitePositionsAreReportedAndTheRestSorted) {
  static const struct {
    const char* what;
    std::vector<int> slices;
    const char* position;     // Image Position (Patient), or null to keep it
    const char* orientation;  // Image Orientation (Patient), or null to keep it
  } cases[] = {
      {"the first", {0}, "nan\\nan\\nan", nullptr},
      {"three scattered", {5, 17, 33}, "nan\\nan\\nan", nullptr},
      {"the last three", {37, 38, 39}, "nan\\nan\\nan", nullptr},
      {"a block of ten", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, "nan\\nan\\nan", nullptr},
      {"one coordinate", {3, 30}, "-22\\nan\\5", nullptr},
      {"infinite", {8, 9}, "inf\\0\\-inf", nullptr},
      {"orientation", {21, 22}, nullptr, "nan\\0\\0\\0\\1\\0"},
      {"all but two",
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37},
       "nan\\nan\\nan",
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    rzphantom::Series phantom;
    phantom.folder = folder("nan" + std::to_string(n++));
    std::vector<std::string> files;
    ASSERT_TRUE(rzphantom::write(phantom, &files));
    std::set<std::string> bad;
    for (int k : c.slices) {
      rewrite(files[k], [&](DcmDataset* d) {
        if (c.position) d->putAndInsertString(DCM_ImagePositionPatient, c.position);
        if (c.orientation) d->putAndInsertString(DCM_ImageOrientationPatient, c.orientation);
      });
      bad.insert(files[k]);
    }
    rzDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(phantom.folder));
    EXPECT_EQ(bad,
              std::set<std::string>(scan.getFailedFiles().begin(), scan.getFailedFiles().end()));
    rzBinReader* reader = openSeries(phantom.folder);
    ASSERT_NE(nullptr, reader);
    ASSERT_EQ(1, reader->getSeriesCount());
    rzImageData* data = reader->getOutput();
    std::vector<int> kept;
    for (int k = 0; k < phantom.slices; ++k)
      if (!bad.count(files[k])) kept.push_back(k);
    ASSERT_EQ(static_cast<int>(kept.size()), data->getSliceCount());
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(files[kept[i]], data->getSliceInfo(static_cast<int>(i))->name) << i;
    // What is left is a volume when no slice is missing between its ends.
    EXPECT_EQ(kept.back() - kept.front() + 1 == static_cast<int>(kept.size()), data->formsVolume());
    reader->release();
    drain();
    EXPECT_EQ(static_cast<int>(bad.size()), count(9155));
  }

  // A folder of nothing else has no usable image.
  rzphantom::Series phantom;
  phantom.folder = folder("allnan");
  phantom.slices = 3;
  std::vector<std::string> files;
  ASSERT_TRUE(rzphantom::write(phantom, &files));
  for (const std::string& f : files)
    rewrite(
        f, [](DcmDataset* d) { d->putAndInsertString(DCM_ImagePositionPatient, "nan\\nan\\nan"); });
  rzDcmScan scan;
  EXPECT_FALSE(scan.createBuffer(phantom.folder));
  EXPECT_EQ(3u, scan.getFailedFiles().size());
}

// A CT with a tilted gantry: slices along the normal with a constant in-plane shift form
// a sheared volume that reslices like any other.
TEST_F(rzSeries, TiltedGantrySeriesFormsAShearedVolume) {
  for (float tilt : {15.0f, -20.0f}) {
    SCOPED_TRACE(tilt);
    rzphantom::Series phantom;
    phantom.folder = folder("tilt" + std::to_string(static_cast<int>(tilt)));
    phantom.gantryTilt = tilt;
    std::vector<std::string> files;
    ASSERT_TRUE(rzphantom::write(phantom, &files));
    rzBinReader* reader = openSeries(phantom.folder);
    ASSERT_NE(nullptr, reader);
    rzImageData* data = reader->getOutput();
    for (int k = 0; k < phantom.slices; ++k) EXPECT_EQ(files[k], data->getSliceInfo(k)->name);
    ASSERT_TRUE(data->formsVolume());
    ASSERT_TRUE(data->hasVolumeBuffer());
    float spacing[3], shear[2];
    data->getSpacing(spacing);
    data->getShear(shear);
    const float shift = phantom.sliceGap * std::tan(tilt * static_cast<float>(M_PI) / 180.0f);
    EXPECT_NEAR(phantom.sliceGap, spacing[2], 1e-3f);
    EXPECT_NEAR(0.0f, shear[0], 1e-3f);
    EXPECT_NEAR(shift, shear[1], 1e-3f);

    // A nearest-neighbour cut through the planes of slice k: each pixel holds the phantom
    // value of the voxel of slice k that lies nearest to it.
    rzImageSDK::rzImageReslice2D* reslice = rzImageSDK::rzImageReslice2D::create();
    reslice->setNearestInterpolation(true);
    reslice->setPhaseInput(data);
    for (int k : {0, 17, 39}) {
      ge::Mat4 axes;
      axes.m[14] = k * spacing[2];
      reslice->setResliceAxes(axes);
      reslice->update();
      const rzSlice* out = reslice->getOutput()->getSlice(0);
      ASSERT_NE(nullptr, out);
      ge::Mat4 toLocal = data->getMatrix().getInversed();
      int checked = 0;
      for (int j = 0; j < out->rows; ++j)
        for (int i = 0; i < out->columns; ++i) {
          ge::Vec3 world, local;
          out->matrix.transformPoint(ge::Vec3(i * out->spacingX, j * out->spacingY, 0.0f), &world);
          toLocal.transformPoint(world, &local);
          // The voxel of slice k: its first voxel lies k shifts down the column direction.
          const double x = local.x / phantom.pixelSpacing;
          const double y = (local.y - k * shift) / phantom.pixelSpacing;
          const double fy = y - std::floor(y);
          if (std::fabs(fy - 0.5) < 1e-2) continue;  // halfway between two rows
          const int vx = static_cast<int>(std::floor(x + 0.5));
          const int vy = static_cast<int>(std::floor(y + 0.5));
          const auto* p = static_cast<const int16_t*>(out->pixels);
          const int16_t got = p[static_cast<size_t>(j) * out->columns + i];
          if (vx < 0 || vy < 0 || vx >= phantom.columns || vy >= phantom.rows) {
            if (x < -0.51 || y < -0.51 || x > phantom.columns - 0.49 || y > phantom.rows - 0.49) {
              ASSERT_EQ(-32768, got) << "outside at " << i << "," << j;
            }
            continue;
          }
          ++checked;
          ASSERT_EQ(rzphantom::value(phantom, vx, vy, k), got)
              << "slice " << k << " at " << i << "," << j;
        }
      EXPECT_GT(checked, phantom.columns * phantom.rows / 2);
    }
    reader->release();
  }
}

TEST_F(rzSeries, FolderWithoutImagesFailsToScan) {
  const std::string dir = folder("empty");
  fs::create_directories(dir + "/sub");
  rzDcmScan scan;
  EXPECT_FALSE(scan.createBuffer(dir));
  std::ofstream(dir + "/notes.txt") << "not dicom";
  copyInto(zxtest::pydicomDataDir() + "/dicomdirtests/DICOMDIR", dir);
  EXPECT_FALSE(scan.createBuffer(dir));
  EXPECT_TRUE(scan.getFailedFiles().empty());
  EXPECT_TRUE(rzDcmScan::getBufferPath(dir).empty());
  EXPECT_FALSE(scan.createBuffer(folder("missing")));
}

}  // namespace
