// Small files whose headers claim far more than they hold: the series reader and the
// single-file reader refuse them without taking (or touching) the memory the claim asks for.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "tests/public/dcmtk/app/ForgedFiles.h"
#include "tests/public/dcmtk/app/HostileFiles.h"
#include "tests/public/imageSDK/viewer/rzTestSupport.h"

namespace {

using rzImageSDK::rzBinReader;
using rzImageSDK::rzDcmReader;
using rzImageSDK::rzDcmScan;
using rzImageSDK::rzImageData;
namespace memoryBudget = rzImageSDK::memoryBudget;

constexpr char kJpeg2000[] = "1.2.840.10008.1.2.4.90";

struct Claim {
  int columns;
  int rows;
  bool rgb;
  int instance = 1;
};

// A JPEG 2000 file of about 6 KB that claims `c`: its one fragment is no code stream the
// decoder can use.
std::string claimFile(const Claim& c) {
  zxtest::ElementWriter w(true, false);
  const std::string n = std::to_string(c.instance);
  w.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7", '\0');
  w.element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7." + n, '\0');
  w.element(0x0008, 0x0060, "CS", "OT");
  w.element(0x0018, 0x0050, "DS", "1");
  w.element(0x0020, 0x000d, "UI", "1.2.826.0.1.3680043.2.1143.8", '\0');
  w.element(0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1143.8.1", '\0');
  w.element(0x0020, 0x0013, "IS", n);
  w.element(0x0020, 0x0032, "DS", "0\\0\\" + n);
  w.element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  w.us(0x0028, 0x0002, c.rgb ? 3 : 1);
  w.element(0x0028, 0x0004, "CS", c.rgb ? "RGB" : "MONOCHROME2");
  if (c.rgb) w.us(0x0028, 0x0006, 0);
  w.us(0x0028, 0x0010, static_cast<uint16_t>(c.rows));
  w.us(0x0028, 0x0011, static_cast<uint16_t>(c.columns));
  w.element(0x0028, 0x0030, "DS", "1\\1");
  const uint16_t bits = c.rgb ? 8 : 16;
  w.us(0x0028, 0x0100, bits);
  w.us(0x0028, 0x0101, bits);
  w.us(0x0028, 0x0102, bits - 1);
  w.us(0x0028, 0x0103, 0);
  w.element(0x0028, 0x1050, "DS", "100");
  w.element(0x0028, 0x1051, "DS", "400");
  const std::string fragment = std::string("\xff\x4f\xff\x51", 4) + std::string(6000, 'Z');
  w.header(0x7fe0, 0x0010, "OB", zxtest::kUndefinedLength)
      .item(0)
      .item(static_cast<uint32_t>(fragment.size()))
      .raw(fragment)
      .sequenceEnd();
  return zxtest::metaHeader(kJpeg2000) + w.bytes();
}

// Kilobytes of the process's line `key` in /proc/self/status.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

class rzHostileSeries : public rztest::MainLoopTest {
 protected:
  std::string folder(const std::string& name) const { return home_.path() + "/dicom/" + name; }
};

// A budget a little above what is in use: code that took the claimed memory would be
// refused it (and post 2039) instead of taking gigabytes.
struct SmallBudget {
  SmallBudget() { memoryBudget::setLimit(memoryBudget::inUse() + (size_t{64} << 20)); }
  ~SmallBudget() { memoryBudget::setLimit(0); }
};

// A claim within the reader's decode budget is refused on both roads at its decode,
// before any memory is given to it: the budget stays as it was while the readers live,
// and no shortage is reported.
TEST_F(rzHostileSeries, ClaimedSizesTakeNoMemoryBeforeTheDecode) {
  const struct {
    const char* name;
    Claim claim;
  } cases[] = {
      {"grey-2048", {2048, 2048, false}},  // 8 MB: decoded and refused
      {"rgb-1024", {1024, 1024, true}},
      {"grey-4096", {4096, 4096, false}},
  };
  SmallBudget budget;
  const size_t before = memoryBudget::inUse();
  for (const auto& c : cases) {
    const std::string dir = folder(c.name);
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/claim.dcm";
    ASSERT_TRUE(zxtest::writeFile(file, claimFile(c.claim))) << c.name;

    rzDcmScan scan;
    ASSERT_TRUE(scan.createBuffer(dir)) << c.name << ": " << scan.lastError();
    rzBinReader* series = openSeries(dir);
    ASSERT_NE(nullptr, series) << c.name;
    EXPECT_TRUE(series->allSlicesLoaded()) << c.name;
    EXPECT_EQ(1, series->getFailedCount()) << c.name;
    const rzImageSDK::rzSlice* slice = series->getOutput()->getSliceInfo(0);
    ASSERT_NE(nullptr, slice) << c.name;
    EXPECT_EQ(c.claim.columns, slice->columns) << c.name;
    EXPECT_TRUE(slice->failed.load()) << c.name;
    EXPECT_EQ(nullptr, slice->pixels) << c.name;
    EXPECT_EQ(before, memoryBudget::inUse()) << c.name << ", series reader";

    rzDcmReader* single = rzDcmReader::create();
    single->setFileName(file);
    single->update();
    ASSERT_NE(nullptr, single->getOutput()) << c.name;
    const rzImageSDK::rzSlice* one = single->getOutput()->getSliceInfo(0);
    ASSERT_NE(nullptr, one) << c.name;
    EXPECT_TRUE(one->failed.load()) << c.name;
    EXPECT_EQ(nullptr, one->pixels) << c.name;
    EXPECT_FALSE(single->lastError().empty()) << c.name;
    EXPECT_EQ(before, memoryBudget::inUse()) << c.name << ", single-file reader";
    single->release();
    series->release();
  }
  drain();
  EXPECT_EQ(0, count(2039));
  EXPECT_EQ(3, count(9155));
}

// Real JPEG-LS and JPEG files whose header claims a far larger image than their code
// stream (6 KB and less) holds, and JPEG 2000 files of 6 KB claiming images beyond the
// reader's decode budget: the series scan and the single-file reader refuse them before
// a decoder runs, with no memory taken for the claim.
TEST_F(rzHostileSeries, CompressedClaimsAreRefusedBeforeTheirDecoders) {
  const struct {
    const char* name;
    const char* source;  // null: a JPEG 2000 claim
    uint16_t size;
    bool rgb;
  } cases[] = {
      {"jpeg-ls-65535", "MR_small_jpeg_ls_lossless.dcm", 65535, false},
      {"jpeg-ls-12000", "MR_small_jpeg_ls_lossless.dcm", 12000, false},
      {"baseline-65535", "SC_rgb_jpeg_dcmtk.dcm", 65535, false},
      {"baseline-12000", "SC_rgb_jpeg_dcmtk.dcm", 12000, false},
      {"j2k-rgb-65535", nullptr, 65535, true},   // 12.9 GB of RGB
      {"j2k-grey-65535", nullptr, 65535, false},  // 8.6 GB of 16-bit
  };
  SmallBudget budget;
  const size_t before = memoryBudget::inUse();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder(c.name);
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/claim.dcm";
    if (c.source == nullptr)
      ASSERT_TRUE(zxtest::writeFile(file, claimFile({c.size, c.size, c.rgb})));
    else
      ASSERT_FALSE(zxtest::forgeCompressedFile(zxtest::pydicomFile(c.source), file, c.size, 0,
                                               false)
                       .empty());
    const long peak = statusKb("VmHWM:");
    rzDcmScan scan;
    EXPECT_FALSE(scan.createBuffer(dir));
    EXPECT_EQ(1u, scan.getFailedFiles().size());
    rzDcmReader* single = rzDcmReader::create();
    single->setFileName(file);
    single->update();
    if (rzImageData* out = single->getOutput()) {
      const rzImageSDK::rzSlice* one = out->getSliceInfo(0);
      ASSERT_NE(nullptr, one);
      EXPECT_TRUE(one->failed.load());
      EXPECT_EQ(nullptr, one->pixels);
    }
    EXPECT_FALSE(single->lastError().empty());
    single->release();
    EXPECT_EQ(before, memoryBudget::inUse());
    EXPECT_LT(statusKb("VmHWM:") - peak, 64L << 10) << "kB more at the peak";
  }
}

// Two such files form a volume, mapped before the loading starts: their failed decodes
// leave every page of it untouched (not resident), rather than zero-filling it.
TEST_F(rzHostileSeries, FailedSlicesLeaveTheirVolumesPagesUntouched) {
  const std::string dir = folder("volume");
  std::filesystem::create_directories(dir);
  for (int k = 1; k <= 2; ++k)
    ASSERT_TRUE(zxtest::writeFile(dir + "/claim" + std::to_string(k) + ".dcm",
                                  claimFile({4096, 4096, false, k})));
  rzBinReader* series = openSeries(dir);
  ASSERT_NE(nullptr, series);
  EXPECT_EQ(2, series->getFailedCount());
  rzImageData* data = series->getOutput();
  ASSERT_TRUE(data->hasVolumeBuffer());
  const size_t bytes = size_t{4096} * 4096 * 2 * 2;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  ASSERT_EQ(0, mincore(data->getVolumeBuffer(), bytes, resident.data())) << std::strerror(errno);
  size_t touched = 0;
  for (unsigned char r : resident) touched += r & 1;
  EXPECT_EQ(0u, touched) << "of " << resident.size() << " pages";
  series->release();
}

// A deflated data set whose Pixel Data claims 4 GB: the library would allocate the whole
// length before reading it; the file is refused as damaged before the library sees it.
TEST_F(rzHostileSeries, DeflatedValueLongerThanItsDataSetIsRefusedUnread) {
  zxtest::ElementWriter w(true, false);
  w.element(0x0008, 0x0060, "CS", "OT");
  w.element(0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1143.9", '\0');
  zxtest::imageElements(w);
  w.header(0x7fe0, 0x0010, "OB", 0xfffffff0u).raw(std::string(6000, 'x'));
  const std::string dir = folder("deflated");
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/long.dcm";
  ASSERT_TRUE(zxtest::writeFile(
      file, zxtest::metaHeader("1.2.840.10008.1.2.1.99") + zxtest::deflateRaw(w.bytes())));

  const long peak = statusKb("VmPeak:");
  rzDcmReader* single = rzDcmReader::create();
  single->setFileName(file);
  single->update();
  EXPECT_EQ(nullptr, single->getOutput());
  EXPECT_NE(std::string::npos, single->lastError().find("value longer than the data set"))
      << single->lastError();
  single->release();
  rzDcmScan scan;
  EXPECT_FALSE(scan.createBuffer(dir));
  EXPECT_EQ(1u, scan.getFailedFiles().size());
  EXPECT_LT(statusKb("VmPeak:") - peak, 1L << 20) << "kB of address space more at the peak";
}

// Error texts that quote a value of the file are UTF-8 whatever bytes the file holds.
TEST(rzHostileTexts, ErrorTextsQuotingTheFileAreUtf8) {
  const struct {
    const char* what;
    const char* photometric;
    const char* frames;
  } cases[] = {
      {"photometric interpretation", "\xe9T\xe9", nullptr},
      {"number of frames", "MONOCHROME2", "2\xff"},
  };
  zxtest::TempDir dir;
  for (const auto& c : cases) {
    zxtest::ElementWriter w(true, false);
    w.element(0x0008, 0x0060, "CS", "OT");
    w.us(0x0028, 0x0002, 1);
    w.element(0x0028, 0x0004, "CS", c.photometric);
    if (c.frames) w.element(0x0028, 0x0008, "IS", c.frames);
    w.us(0x0028, 0x0010, 2);
    w.us(0x0028, 0x0011, 2);
    w.us(0x0028, 0x0100, 8);
    w.us(0x0028, 0x0101, 8);
    w.us(0x0028, 0x0102, 7);
    w.us(0x0028, 0x0103, 0);
    w.header(0x7fe0, 0x0010, "OB", 4).raw("abcd");
    const std::string file = dir.path() + "/text.dcm";
    ASSERT_TRUE(zxtest::writeFile(file, zxtest::metaHeader("1.2.840.10008.1.2.1") + w.bytes()));
    rzDcmReader* reader = rzDcmReader::create();
    reader->setFileName(file);
    reader->update();
    const std::string error = reader->lastError();
    reader->release();
    EXPECT_NE(std::string::npos, error.find("\xef\xbf\xbd")) << c.what << ": " << error;
    EXPECT_EQ(std::string::npos, error.find_first_of("\xe9\xff")) << c.what << ": " << error;
  }
}

}  // namespace
