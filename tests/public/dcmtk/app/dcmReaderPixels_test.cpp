/*
 * Runs dcmReader over pydicom's sample files, forged files and files built here, and checks the
 * samples, formats, stored offsets, previews and JPEG 2000 frames it hands out. A typical test
 * loads a file, asks for pixels or a preview and compares them with a reference: another encoding
 * of the same image, the values the test wrote, or the output of DCMTK's or OpenJPEG's command
 * line tools. The kind returned with the pixels decides how many bytes one unit of the count
 * takes. Some tests swap process-wide state, namely the image writer, the JPEG 2000 frame decoder
 * and the codec registration, and have to leave it usable for the tests after them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmJpeg2000Frame.h"
#include "public/dcmtk/app/dcmReader.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/public/dcmtk/app/ForgedFiles.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using dcmSDK::dcmReader;

// Bytes behind one unit of count: two for a 16-bit word (kind 1), three for a whole RGB pixel
// (kind 2), otherwise one. So 10,000 pixels of 8-bit colour count as 10,000, but 16-bit colour of
// the same size, served as kind 1, counts as 30,000 samples.
size_t sampleSize(int kind) { return kind == 1 ? 2 : (kind == 2 ? 3 : 1); }

// Copies the samples so that a test can hold them while the same reader loads another file. A null
// pointer from the reader becomes an empty vector.
std::vector<uint8_t> copyPixels(dcmReader& reader, int& kind, int& count) {
  const void* p = reader.getPixels(kind, count);
  if (p == nullptr) return {};
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(count) * sampleSize(kind));
}

// Every file of the pydicom set opens and gives pixels, or fails with a reason.
TEST(DcmReaderPixels, EveryPydicomFileReadsOrFailsClearly) {
  const std::string folder = zxtest::pydicomDataDir();
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(nullptr, dir);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    // The name is copied because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    // The length test comes first because size() - 4 would wrap around for names such as "." and
    // "..".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0) names.push_back(name);
  }
  closedir(dir);
  // Without a minimum, an empty or incomplete data folder would let the loop below pass without
  // testing anything.
  ASSERT_GT(names.size(), 50u);
  // One reader serves all files, so a damaged file must not spoil the loading of the next one.
  dcmReader reader;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (!reader.loadFile(path.c_str())) {
      EXPECT_STRNE("", reader.lastError()) << name;
      continue;
    }
    char text[256];
    // The results of this call and of the preview and compression calls below are ignored: they
    // only have to get through whatever the file holds.
    reader.getTagString(0x0010, 0x0010, text, sizeof text);
    int kind = -1, count = 0;
    const void* pixels = reader.getPixels(kind, count);
    if (pixels == nullptr) {
      EXPECT_STRNE("", reader.lastError()) << name;
      EXPECT_EQ(0, count) << name;
    } else {
      EXPECT_GT(count, 0) << name;
    }
    int w = 0, h = 0;
    reader.getPreviewRGB(w, h, true);
    reader.usesCompression();
  }
}

// Kilobytes of this process's line `key` of /proc/self/status.
long statusKiB(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  // Stays -1 when no line starts with the key.
  long value = -1;
  // The key includes its colon, and atol skips the blanks after it and stops before the unit:
  // "VmHWM:    5120 kB" gives 5120.
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
  std::fclose(f);
  return value;
}

// JPEG-LS, JPEG and RLE files whose header declares far more than their code streams
// hold are refused before a decoder runs: the decoders would allocate and fill the
// declared frames (65535 by 65535 16-bit pixels wrap to 4 GB) whatever the stream holds.
// Each refusal comes without memory for the claim, on the layout the series scan reads
// and on the samples.
TEST(DcmReaderPixels, DeclaredFramesBeyondTheirStreamsAreRefusedBeforeDecoding) {
  zxtest::TempDir tmp;
  const std::string jpegLS = zxtest::pydicomFile("MR_small_jpeg_ls_lossless.dcm");
  const std::string baseline = zxtest::pydicomFile("SC_rgb_jpeg_dcmtk.dcm");
  const std::string extended = zxtest::pydicomFile("JPEG-lossy.dcm");
  const std::string rle = zxtest::pydicomFile("MR_small_RLE.dcm");
  // One size is declared for both sides. At 65535 x 65535 16-bit pixels need 8,589,672,450 bytes,
  // which cut to 32 bits is 4,294,705,154. At 12000 x 12000 they need 288,000,000 bytes, which no
  // size type wraps, so there the comparison with the stream has to catch the claim.
  const struct {
    const char* name;
    std::string source;
    uint16_t size;
    int frames;
    bool streamSize;
    dcmSDK::dcmRefusal refusal;
  } cases[] = {
      {"JPEG-LS 65535", jpegLS, 65535, 0, false, dcmSDK::dcmRefusal::TooLarge},
      {"JPEG-LS 12000", jpegLS, 12000, 0, false, dcmSDK::dcmRefusal::PixelDataShort},
      {"JPEG-LS 65535 in the stream too", jpegLS, 65535, 0, true, dcmSDK::dcmRefusal::TooLarge},
      {"JPEG baseline 65535", baseline, 65535, 0, false, dcmSDK::dcmRefusal::PixelDataShort},
      {"JPEG baseline 12000", baseline, 12000, 0, false, dcmSDK::dcmRefusal::PixelDataShort},
      {"JPEG baseline 12000 in the stream too", baseline, 12000, 0, true,
       dcmSDK::dcmRefusal::PixelDataShort},
      {"JPEG extended 20000 in the stream too", extended, 20000, 0, true,
       dcmSDK::dcmRefusal::PixelDataShort},
      {"JPEG-LS 64 in 5000 frames", jpegLS, 64, 5000, false, dcmSDK::dcmRefusal::PixelDataShort},
      {"RLE 64 in 5000 frames", rle, 64, 5000, false, dcmSDK::dcmRefusal::PixelDataShort},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case a file of its own in the shared folder.
    const std::string file = zxtest::forgeCompressedFile(
        c.source, tmp.file("forged" + std::to_string(++n) + ".dcm"), c.size, c.frames, c.streamSize);
    ASSERT_FALSE(file.empty());
    // VmHWM is the peak of resident memory. It does not fall when memory is freed, so a large
    // buffer that a call allocates, fills and releases again still shows in the difference.
    const long before = statusKiB("VmHWM:");
    dcmReader reader;
    // Loading has to succeed: the header can be parsed, and the refusal is expected only when the
    // layout or the pixels are asked for.
    ASSERT_TRUE(reader.loadFile(file.c_str())) << reader.lastError();
    dcmSDK::dcmPixelLayout layout;
    EXPECT_FALSE(reader.getPixelLayout(layout));
    // The enum values are cast to int so that a failure prints numbers.
    EXPECT_EQ(static_cast<int>(c.refusal), static_cast<int>(reader.refusal())) << reader.lastError();
    int kind = -1, count = 0;
    EXPECT_EQ(nullptr, reader.getPixels(kind, count));
    EXPECT_EQ(0, count);
    int w = 0, h = 0;
    EXPECT_EQ(nullptr, reader.getPreviewRGB(w, h, true));
    // The bound is 64 MiB, far below the 288,000,000 bytes that a 12000 x 12000 16-bit frame would
    // fill.
    EXPECT_LT(statusKiB("VmHWM:") - before, 64 * 1024) << "KiB more at the peak";
  }
  // The files as they are still decode.
  for (const std::string& source : {jpegLS, baseline, extended, rle}) {
    // Without this part, a reader that refused every compressed file would pass the cases above.
    dcmReader reader;
    ASSERT_TRUE(reader.loadFile(source.c_str())) << source;
    int kind = -1, count = 0;
    EXPECT_NE(nullptr, reader.getPixels(kind, count)) << source << ": " << reader.lastError();
  }
}

// The same MR image in every transfer syntax decodes to the same samples.
TEST(DcmReaderPixels, MrSmallFamilyDecodesIdentically) {
  static const char* const family[] = {"MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                       "MR_small_expb.dcm", "MR_small_RLE.dcm",
                                       "MR_small_jpeg_ls_lossless.dcm"};
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile("MR_small.dcm").c_str()));
  int kind = 0, count = 0;
  // Taken as a copy, since the same reader loads the other members of the family next.
  const std::vector<uint8_t> reference = copyPixels(reader, kind, count);
  ASSERT_EQ(1, kind);
  ASSERT_EQ(64 * 64, count);
  for (const char* name : family) {
    ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(name).c_str())) << name;
    int k = -1, n = 0;
    const std::vector<uint8_t> pixels = copyPixels(reader, k, n);
    EXPECT_EQ(1, k) << name;
    EXPECT_EQ(count, n) << name << ": " << reader.lastError();
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print 8192 bytes twice.
    EXPECT_TRUE(pixels == reference) << name;
  }
}

TEST(DcmReaderPixels, PixelFormat) {
  // For kind 2 the count is in pixels (3 x 3 = 9), while 16-bit colour comes as kind 1 and counts
  // single samples (100 x 100 x 3 = 30,000). Frames are part of the count: 10 x 10 x 15 = 1500.
  static const struct { const char* file; int kind; int count; } cases[] = {
      {"CT_small.dcm", 1, 128 * 128},
      {"SC_rgb_small_odd.dcm", 2, 3 * 3},
      {"SC_ybr_full_422_uncompressed.dcm", 2, 100 * 100},  // YBR turned into RGB
      {"rtdose.dcm", 3, 10 * 10 * 15},                     // 32-bit values, 15 frames
      {"SC_rgb_rle_16bit.dcm", 1, 100 * 100 * 3},
  };
  dcmReader reader;
  for (const auto& c : cases) {
    ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(c.file).c_str())) << c.file;
    int format = -1;
    // The format is asked for before any pixels are fetched, so it has to be known without a
    // getPixels call.
    EXPECT_TRUE(reader.getPixelFormat(format)) << c.file;
    EXPECT_EQ(c.kind, format) << c.file;
    int kind = -1, count = -1;
    const void* pixels = reader.getPixels(kind, count);
    EXPECT_EQ(c.count, count) << c.file << ": " << reader.lastError();
    EXPECT_EQ(c.count > 0, pixels != nullptr) << c.file;
  }
}

TEST(DcmReaderPixels, CompressionQuery) {
  // The question is about the pixel data alone. The deflated file answers no, because deflate
  // packs the whole dataset and the pixels inside it are plain.
  static const struct { const char* file; bool compressed; } cases[] = {
      {"MR_small.dcm", false}, {"MR_small_implicit.dcm", false},
      {"MR_small_bigendian.dcm", false}, {"image_dfl.dcm", false},
      {"MR_small_RLE.dcm", true}, {"MR_small_jpeg_ls_lossless.dcm", true},
      {"JPEG-lossy.dcm", true}, {"SC_rgb_jpeg_gdcm.dcm", true},
      {"MR_small_jp2klossless.dcm", true}, {"JPEG2000.dcm", true},
  };
  dcmReader reader;
  // Asked before any file is loaded, the answer has to be no.
  EXPECT_FALSE(reader.usesCompression());
  for (const auto& c : cases) {
    ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(c.file).c_str())) << c.file;
    EXPECT_EQ(c.compressed, reader.usesCompression()) << c.file;
  }
}

// Pixel Representation 1 with Bits Stored 12: bit 11 decides, bits above 12 are junk.
TEST(DcmReaderPixels, SignExtensionMasksToBitsStored) {
  // The expected value comes from masking to 12 bits and then copying bit 11 upwards: 0x3800 &
  // 0x0FFF is 0x0800, bit 11 is set, so the result is 0xF800. 0x17FF masks to 0x07FF, where bit 11
  // is clear, and stays positive.
  static const struct { uint16_t stored, expected; } cases[] = {
      {0x0800, 0xF800}, {0x07FF, 0x07FF}, {0x0000, 0x0000}, {0x0FFF, 0xFFFF},
      {0x17FF, 0x07FF},  // junk bit 12 over a positive value
      {0x3800, 0xF800},  // junk bits 12 and 13 over a negative value
  };
  std::vector<uint16_t> values;
  for (const auto& c : cases) values.push_back(c.stored);
  // Zeros fill the list up to the 16 samples of a 4 x 4 image.
  values.resize(16, 0);
  zxtest::TempDir dir;
  DcmDataset dataset;
  zxtest::setGrey16(dataset, 4, 4, 12, true, values);
  ASSERT_TRUE(zxtest::writeDicom(dir.file("s12.dcm"), dataset));
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(dir.file("s12.dcm").c_str()));
  for (int pass = 0; pass < 2; ++pass) {  // a second call must not change the samples
    int kind = 0, count = 0;
    const uint16_t* samples = static_cast<const uint16_t*>(reader.getPixels(kind, count));
    ASSERT_NE(nullptr, samples);
    ASSERT_EQ(16, count);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      EXPECT_EQ(cases[i].expected, samples[i]) << std::hex << cases[i].stored << " pass " << pass;
  }
  // The stored samples read straight from the file give the same after extension.
  uint64_t offset = 0, length = 0;
  ASSERT_TRUE(reader.getStoredPixelOffset(offset, length));
  std::vector<uint16_t> read(16);
  // The size is given in bytes, 16 samples of two bytes each.
  ASSERT_TRUE(dcmReader::readStoredPixels(dir.file("s12.dcm").c_str(), offset, read.data(), 32));
  // readStoredPixels hands over the words as they lie in the file, so a caller has to extend the
  // sign itself. The length here is in samples, not bytes.
  dcmReader::extendSign(read.data(), read.size(), 12);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].expected, read[i]) << std::hex << cases[i].stored;
}

// Pixel data kept as stored is found in the file and reads as the decoded samples; other
// layouts say no.
TEST(DcmReaderPixels, StoredPixelOffsetOnlyForUncompressedLittleEndian) {
  // The layouts that say no have nothing that could be read directly: big endian words would need
  // swapping, a deflated dataset has no pixel bytes at a fixed place in the file, and encapsulated
  // pixels lie in coded fragments.
  static const struct { const char* file; bool stored; } cases[] = {
      {"MR_small.dcm", true},            // explicit VR, trailing padding after the pixels
      {"MR_small_implicit.dcm", true},   // implicit VR, pixels last
      {"MR_small_padded.dcm", true},     // pixel value longer than the image
      {"CT_small.dcm", true},
      {"SC_rgb_small_odd.dcm", true},
      {"MR_small_bigendian.dcm", false}, {"MR_small_expb.dcm", false},
      {"image_dfl.dcm", false},          {"MR_small_RLE.dcm", false},
      {"MR_small_jpeg_ls_lossless.dcm", false}, {"MR_small_jp2klossless.dcm", false},
  };
  dcmReader reader;
  for (const auto& c : cases) {
    const std::string path = zxtest::pydicomFile(c.file);
    ASSERT_TRUE(reader.loadFile(path.c_str())) << c.file;
    uint64_t offset = 0, length = 0;
    ASSERT_EQ(c.stored, reader.getStoredPixelOffset(offset, length)) << c.file;
    if (!c.stored) {
      // A refusal must also leave the offset at 0, so that a caller cannot pick up a stale
      // position.
      EXPECT_EQ(0u, offset) << c.file;
      continue;
    }
    int kind = 0, count = 0;
    const std::vector<uint8_t> decoded = copyPixels(reader, kind, count);
    ASSERT_FALSE(decoded.empty()) << c.file;
    // The stored value may be longer than the image. The 3 x 3 RGB file needs 27 bytes, and a
    // DICOM value has an even length, so at least 28 are stored.
    ASSERT_GE(length, decoded.size()) << c.file;
    std::vector<uint8_t> read(decoded.size());
    // The offset less two, tried below, lies inside the length field just before the value, so it
    // is no start of a pixel value.
    ASSERT_TRUE(dcmReader::readStoredPixels(path.c_str(), offset, read.data(), read.size()))
        << c.file;
    EXPECT_TRUE(read == decoded) << c.file;
    // Not a pixel value there, or more bytes than the value holds.
    EXPECT_FALSE(dcmReader::readStoredPixels(path.c_str(), offset - 2, read.data(), read.size()))
        << c.file;
    // Two bytes more than the stored length, not than the image, so that padding after the pixels
    // cannot satisfy the request.
    std::vector<uint8_t> more(length + 2);
    EXPECT_FALSE(dcmReader::readStoredPixels(path.c_str(), offset, more.data(), more.size()))
        << c.file;
  }
}

// A file changed after its offset was taken is refused, not read at the old place.
TEST(DcmReaderPixels, StoredPixelsOfAChangedFileAreRefused) {
  zxtest::TempDir dir;
  const std::string path = dir.file("image.dcm");
  std::vector<uint16_t> values(64, 0x1234);
  DcmDataset dataset;
  zxtest::setGrey16(dataset, 8, 8, 16, false, values);
  ASSERT_TRUE(zxtest::writeDicom(path, dataset));
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  uint64_t offset = 0, length = 0;
  ASSERT_TRUE(reader.getStoredPixelOffset(offset, length));
  EXPECT_EQ(128u, length);
  std::vector<uint8_t> read(128);
  // Shows that the read works while the file is unchanged, so the refusals below come from the
  // changes.
  ASSERT_TRUE(dcmReader::readStoredPixels(path.c_str(), offset, read.data(), read.size()));
  // Rewritten with a longer header: the pixels moved.
  dataset.putAndInsertString(DCM_PatientName, "A^Much^Longer^Name^Than^Before");
  // The dataset is the one written before with only the name changed. The pixel value keeps its
  // 128 bytes, so its position is what differs.
  ASSERT_TRUE(zxtest::writeDicom(path, dataset));
  // The offset is on purpose the one taken before the rewrite.
  EXPECT_FALSE(dcmReader::readStoredPixels(path.c_str(), offset, read.data(), read.size()));
  // Cut short.
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  ASSERT_TRUE(reader.getStoredPixelOffset(offset, length));
  // Cut in the middle of the value: the header still declares 128 bytes but only 64 remain. The
  // file was loaded again first, so the offset itself is right.
  ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(offset + 64)));
  EXPECT_FALSE(dcmReader::readStoredPixels(path.c_str(), offset, read.data(), read.size()));
  EXPECT_FALSE(dcmReader::readStoredPixels(dir.file("missing.dcm").c_str(), offset, read.data(),
                                           read.size()));
}

// Colour stored by plane is served interleaved, like the same image stored by pixel.
TEST(DcmReaderPixels, PlanarConfigurationIsHonoured) {
  std::vector<uint8_t> rgb(6 * 5 * 3);
  // The factor 7 is odd, so i * 7 + 3 gives 90 different bytes here, and a swapped sample or plane
  // cannot go unnoticed.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + 3);
  zxtest::TempDir dir;
  dcmReader reader;
  for (int planar = 0; planar < 2; ++planar) {
    DcmDataset dataset;
    // The writer gets the same interleaved samples for both layouts, so one array is the reference
    // for both rounds.
    zxtest::setRgb8(dataset, 5, 6, planar, rgb);
    const std::string path = dir.file("rgb" + std::to_string(planar) + ".dcm");
    ASSERT_TRUE(zxtest::writeDicom(path, dataset));
    ASSERT_TRUE(reader.loadFile(path.c_str()));
    int kind = 0, count = 0;
    const uint8_t* samples = static_cast<const uint8_t*>(reader.getPixels(kind, count));
    ASSERT_NE(nullptr, samples) << planar;
    EXPECT_EQ(2, kind);
    ASSERT_EQ(30, count);
    EXPECT_EQ(0, memcmp(samples, rgb.data(), rgb.size())) << "planar " << planar;
    int w = 0, h = 0;
    // At 6 x 5 pixels nothing is shrunk and colour passes no window, so the preview has to equal
    // the samples byte for byte.
    const uint8_t* preview = reader.getPreviewRGB(w, h, true);
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ(6, w);
    EXPECT_EQ(5, h);
    EXPECT_EQ(0, memcmp(preview, rgb.data(), rgb.size())) << "planar " << planar;
  }
}

// The library's RLE decoder hands colour back by plane; the samples come out
// interleaved and agree with dcm2pnm's picture of the same file, frame by frame.
TEST(DcmReaderPixels, ColourAgreesWithDcm2pnm) {
  if (!zxtest::haveProgram("dcm2pnm")) GTEST_SKIP() << "dcm2pnm missing";
  static const struct { const char* file; int frames; } cases[] = {
      {"SC_rgb_rle.dcm", 1}, {"SC_rgb_rle_2frame.dcm", 2}, {"SC_rgb_small_odd.dcm", 1},
      {"SC_rgb_jpeg_dcmtk.dcm", 1},
  };
  zxtest::TempDir dir;
  dcmReader reader;
  for (const auto& c : cases) {
    const std::string path = zxtest::pydicomFile(c.file);
    ASSERT_TRUE(reader.loadFile(path.c_str())) << c.file;
    int kind = 0, count = 0;
    int format = -1;
    ASSERT_TRUE(reader.getPixelFormat(format));
    EXPECT_EQ(2, format) << c.file;
    const std::vector<uint8_t> samples = copyPixels(reader, kind, count);
    ASSERT_EQ(2, kind) << c.file << ": " << reader.lastError();
    // Frames count from 1 for dcmj2pnm, the DCMTK converter that also decodes JPEG. The same
    // picture file is overwritten for each frame.
    for (int frame = 1; frame <= c.frames; ++frame) {
      const std::string pnm = dir.file("ref.ppm");
      const zxtest::RunResult r =
          zxtest::run({"dcmj2pnm", "+F", std::to_string(frame), path, pnm}, 60);
      ASSERT_EQ(0, r.exitCode) << c.file << r.output;
      int w = 0, h = 0, channels = 0;
      std::vector<uint8_t> ref;
      ASSERT_TRUE(zxtest::readPnm(pnm, w, h, channels, ref));
      ASSERT_EQ(3, channels);
      // The count covers all frames together, while the picture holds one.
      ASSERT_EQ(static_cast<size_t>(c.frames) * w * h, static_cast<size_t>(count)) << c.file;
      // Frame k starts (k - 1) pictures into the samples, and one picture is w x h x 3 bytes.
      EXPECT_TRUE(std::equal(ref.begin(), ref.end(), samples.begin() + (frame - 1) * ref.size()))
          << c.file << " frame " << frame;
    }
  }
}

// 16-bit colour comes back from the RLE decoder by plane as well; interleaved, it is its
// 8-bit twin scaled by 257, frame after frame.
TEST(DcmReaderPixels, SixteenBitColourIsInterleaved) {
  static const struct { const char* eight; const char* sixteen; } cases[] = {
      {"SC_rgb_rle.dcm", "SC_rgb_rle_16bit.dcm"},
      {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_16bit_2frame.dcm"},
  };
  dcmReader reader;
  for (const auto& c : cases) {
    ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(c.eight).c_str())) << c.eight;
    int kind = 0, count = 0;
    // Copied before the reader moves on to the 16-bit file.
    const std::vector<uint8_t> eight = copyPixels(reader, kind, count);
    ASSERT_EQ(2, kind) << c.eight;
    ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(c.sixteen).c_str())) << c.sixteen;
    const uint16_t* samples = static_cast<const uint16_t*>(reader.getPixels(kind, count));
    ASSERT_NE(nullptr, samples) << c.sixteen << ": " << reader.lastError();
    EXPECT_EQ(1, kind);
    // The sizes agree although the kinds differ: the copy holds three bytes a pixel, and the
    // 16-bit count has three samples a pixel.
    ASSERT_EQ(eight.size(), static_cast<size_t>(count)) << c.sixteen;
    // Mismatches are counted and reported once instead of once per sample. The factor 257 repeats
    // the byte in both halves of the word: 0x80 becomes 0x8080, and 255 becomes 65535.
    int wrong = 0;
    for (int i = 0; i < count; ++i)
      if (samples[i] != eight[static_cast<size_t>(i)] * 257) ++wrong;
    EXPECT_EQ(0, wrong) << c.sixteen;
  }
}

TEST(DcmReaderPixels, PreviewShrinkSteps) {
  // The longer side alone does not decide, since 300 x 200 stays and 257 x 256 is halved. The
  // results fit a limit of 65,536 pixels: 60,000 is below it, 65,792 is above it and becomes 128 x
  // 128 with 257 / 2 rounded down, and 1024 x 1024 is halved twice.
  static const struct { int columns, rows, width, height; } cases[] = {
      {1024, 1024, 256, 256}, {300, 200, 300, 200}, {256, 256, 256, 256}, {257, 256, 128, 128},
  };
  zxtest::TempDir dir;
  dcmReader reader;
  for (const auto& c : cases) {
    DcmDataset dataset;
    std::vector<uint16_t> values(static_cast<size_t>(c.columns) * c.rows);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i % 256);
    // Rows come before columns in this call, the reverse of their order in the table.
    zxtest::setGrey16(dataset, c.rows, c.columns, 16, false, values);
    const std::string path = dir.file("big.dcm");
    ASSERT_TRUE(zxtest::writeDicom(path, dataset));
    ASSERT_TRUE(reader.loadFile(path.c_str()));
    int w = 0, h = 0;
    ASSERT_NE(nullptr, reader.getPreviewRGB(w, h, true)) << c.columns << "x" << c.rows;
    EXPECT_EQ(c.width, w) << c.columns << "x" << c.rows;
    EXPECT_EQ(c.height, h) << c.columns << "x" << c.rows;
  }
}

// Window defaults and inversion by modality and photometric interpretation.
TEST(DcmReaderPixels, PreviewWindowDefaultsAndInversion) {
  // The greys fit (sample - centre + width / 2) x 255 / width, cut to 0..255 and rounded down.
  // Sample 128 at 128/255 gives 127.5, so 127. With width 1, sample 100 gives 127.5, 101 gives
  // 382.5, cut to 255, and 99 a negative value, cut to 0. An inverted picture shows 255 minus the
  // grey, so PT sample 0 is 255.
  static const struct {
    const char* modality; const char* photometric; const char* centre; const char* width;
    uint16_t sample; int grey;
  } cases[] = {
      {"CT", "MONOCHROME2", nullptr, nullptr, 128, 127},   // centre 128, width 255
      {"CT", "MONOCHROME2", nullptr, nullptr, 300, 255},
      {"PT", "MONOCHROME2", nullptr, nullptr, 0, 255},     // 10,000 / 20,000, inverted
      {"PT", "MONOCHROME2", nullptr, nullptr, 20000, 0},
      {"CT", "MONOCHROME1", "100", "200", 0, 255},
      {"NM", "MONOCHROME2", "100", "200", 200, 0},
      {"MR", "MONOCHROME2", "100", "0", 100, 127},         // width 0 is taken as 1
      {"MR", "MONOCHROME2", "100", "0", 101, 255},
      {"MR", "MONOCHROME2", "100", "0", 99, 0},
      {"MR", "MONOCHROME2", "100", "-5", 100, 127},
  };
  zxtest::TempDir dir;
  dcmReader reader;
  for (const auto& c : cases) {
    DcmDataset dataset;
    // All 16 pixels have the same value, so the first pixel speaks for the whole preview.
    zxtest::setGrey16(dataset, 4, 4, 16, false, std::vector<uint16_t>(16, c.sample));
    dataset.putAndInsertString(DCM_Modality, c.modality);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, c.photometric);
    // A null entry leaves the attribute out of the file, which is what brings the defaults into
    // play.
    if (c.centre) dataset.putAndInsertString(DCM_WindowCenter, c.centre);
    if (c.width) dataset.putAndInsertString(DCM_WindowWidth, c.width);
    const std::string path = dir.file("w.dcm");
    ASSERT_TRUE(zxtest::writeDicom(path, dataset));
    ASSERT_TRUE(reader.loadFile(path.c_str()));
    int w = 0, h = 0;
    const uint8_t* rgb = reader.getPreviewRGB(w, h, true);
    ASSERT_NE(nullptr, rgb) << c.modality << " " << c.sample;
    EXPECT_EQ(c.grey, rgb[0]) << c.modality << " " << c.photometric << " " << c.sample;
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[0], rgb[2]);
  }
}

// Previews at a given window agree with DCMTK's dcm2pnm at the same window.
TEST(DcmReaderPixels, PreviewAgreesWithDcm2pnm) {
  if (!zxtest::haveProgram("dcm2pnm")) GTEST_SKIP() << "dcm2pnm missing";
  static const struct { const char* file; const char* centre; const char* width; } cases[] = {
      {"CT_small.dcm", "40", "400"}, {"CT_small.dcm", "200", "1000"},
      {"MR_small.dcm", "600", "1200"}, {"MR_small.dcm", "300", "400"},
      {"MR_small_RLE.dcm", "600", "1200"},
  };
  zxtest::TempDir dir;
  dcmReader reader;
  for (const auto& c : cases) {
    // The window goes into a copy of the file, so both programs read it from there.
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(zxtest::pydicomFile(c.file).c_str()).good());
    // The pixels are decoded first, because the copy is saved uncompressed and one source is RLE.
    // DCMTK can do this only while a decoder for that syntax is registered in the process.
    ASSERT_TRUE(file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    file.getDataset()->putAndInsertString(DCM_WindowCenter, c.centre);
    file.getDataset()->putAndInsertString(DCM_WindowWidth, c.width);
    const std::string path = dir.file("windowed.dcm");
    ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    const std::string pnm = dir.file("ref.pnm");
    const zxtest::RunResult r =
        zxtest::run({"dcmj2pnm", "+Ww", c.centre, c.width, path, pnm}, 60);
    ASSERT_EQ(0, r.exitCode) << r.output;
    int rw = 0, rh = 0, channels = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(zxtest::readPnm(pnm, rw, rh, channels, ref)) << c.file << r.output;
    ASSERT_TRUE(reader.loadFile(path.c_str()));
    int w = 0, h = 0;
    // The size has to equal the reference picture's, so no shrinking is asked for.
    const uint8_t* rgb = reader.getPreviewRGB(w, h, false);
    ASSERT_NE(nullptr, rgb) << c.file << ": " << reader.lastError();
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // The preview has three bytes a pixel, while the reference may have one or three, so it is
    // stepped by its own channel count. One grey level of difference is allowed for rounding.
    int worst = 0;
    for (int i = 0; i < w * h; ++i)
      worst = std::max(worst, std::abs(int(rgb[3 * i]) - int(ref[static_cast<size_t>(i) * channels])));
    EXPECT_LE(worst, 1) << c.file << " window " << c.centre << "/" << c.width;
  }
}

// The image writer is a plain function without a context argument, so it can report to the test
// only through globals.
bool g_written = false;
int g_writtenWidth = 0, g_writtenHeight = 0;
bool recordWriter(unsigned width, int height, const unsigned char* rgb, const char* path) {
  // Notes only whether the arguments were there. The pixel pointer is not kept after the call, and
  // nothing is written to disk.
  g_written = rgb != nullptr && path != nullptr && std::string(path).size() > 0;
  g_writtenWidth = static_cast<int>(width);
  g_writtenHeight = height;
  return true;
}

TEST(DcmReaderPixels, ThumbnailGoesThroughTheImageWriter) {
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile("CT_small.dcm").c_str()));
  // Without a writer the thumbnail has to fail, and the caller learns of it from the result.
  dcmSDK::setImageWriterCallback(nullptr);
  EXPECT_FALSE(reader.saveThumbnail("/tmp/none.png", true));
  // The writer's true becomes the result of saveThumbnail. It has to be removed at the end,
  // because the hook stays set for the whole process.
  dcmSDK::setImageWriterCallback(recordWriter);
  EXPECT_TRUE(reader.saveThumbnail("thumb.png", true));
  EXPECT_TRUE(g_written);
  EXPECT_EQ(128, g_writtenWidth);
  EXPECT_EQ(128, g_writtenHeight);
  dcmSDK::setImageWriterCallback(nullptr);
}

// Fake code streams are padded with this byte to the length of the smallest real one.
constexpr uint8_t kPad = 0xFD;
// The reader refuses anything shorter before it calls a decoder, so fake frames have to reach this
// length. The number is even, so the file writer adds no byte of its own.
constexpr size_t kSmallestCodeStream = 78;

// A fake JPEG 2000 frame decoder that "decodes" a stream into its own bytes after the
// four marker bytes, padding left out, so the tests see how the reader cuts and joins
// the fragments.
int copyDecoder(int, const unsigned char* stream, int length, unsigned char* out, int capacity,
                int, int, const char** reason) {
  // A first byte of 0xEE after the markers makes the fake decoder fail on demand. The length is
  // tested first because a stream may end right after its markers.
  if (length > 4 && stream[4] == 0xEE) {
    *reason = "broken frame";
    return -1;
  }
  int n = 0;
  for (int i = 4; i < length; ++i) {
    // Because the padding byte is dropped wherever it occurs, no test may use it as a pixel value.
    if (stream[i] == kPad) continue;
    // Checked before the write, so a stream with more bytes than the frame holds fails instead of
    // running past the buffer.
    if (n == capacity) {
      *reason = "too small";
      return -1;
    }
    out[n++] = stream[i];
  }
  // The reader learns the size of the frame from this count. Two bytes for a 2 x 2 frame make the
  // whole image fail, as the bad frame test shows.
  return n;
}

// Writes an 8-bit grey JPEG 2000 file of `frames` frames of 2x2 pixels with the given
// fragments (each a list of bytes) and offset table.
std::string writeJ2k(const zxtest::TempDir& dir, int frames,
                     const std::vector<std::vector<uint8_t>>& fragments,
                     const std::vector<uint32_t>& table) {
  DcmDataset dataset;
  dataset.putAndInsertUint16(DCM_Rows, 2);
  dataset.putAndInsertUint16(DCM_Columns, 2);
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
  dataset.putAndInsertUint16(DCM_BitsStored, 8);
  dataset.putAndInsertUint16(DCM_HighBit, 7);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  dataset.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  DcmPixelData* pixelData = new DcmPixelData(DCM_PixelData);
  DcmPixelSequence* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  // The first item of an encapsulated sequence is the offset table. It has to be there even
  // without entries, or the first fragment would be taken for it.
  DcmPixelItem* offsets = new DcmPixelItem(DCM_PixelItemTag);
  if (!table.empty()) {
    std::vector<uint8_t> bytes;
    // Entries are 32-bit little endian, low byte first: 96 is written as 60 00 00 00.
    for (uint32_t v : table)
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    offsets->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  sequence->insert(offsets);
  for (const auto& f : fragments) {
    DcmPixelItem* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(f.data(), static_cast<unsigned long>(f.size()));
    sequence->insert(item);
  }
  // Ownership moves upwards: the sequence owns its items, the pixel data owns the sequence and the
  // dataset owns the pixel data, so nothing is deleted here.
  pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
  dataset.insert(pixelData);
  const std::string path = dir.file("j2k.dcm");
  DcmFileFormat file(&dataset);
  // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return nothing.
  // The path is returned even when saving failed.
  EXPECT_TRUE(file.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).good());
  return path;
}

// A fake code stream: the markers, the bytes and padding up to the smallest real length.
std::vector<uint8_t> soc(std::vector<uint8_t> tail) {
  std::vector<uint8_t> v = {0xFF, 0x4F, 0xFF, 0x51};
  v.insert(v.end(), tail.begin(), tail.end());
  // The test on the size keeps resize from cutting a tail that is already longer.
  if (v.size() < kSmallestCodeStream) v.resize(kSmallestCodeStream, kPad);
  return v;
}

std::vector<uint8_t> decodeAll(dcmReader& reader, const std::string& path, int& count) {
  // Set before loading, so that a file that does not open also reports a count of 0.
  count = 0;
  if (!reader.loadFile(path.c_str())) return {};
  int kind = 0;
  const uint8_t* p = static_cast<const uint8_t*>(reader.getPixels(kind, count));
  if (p == nullptr) return {};
  // The count serves as the number of bytes because the fake files are 8-bit grey, one byte a
  // pixel.
  return std::vector<uint8_t>(p, p + count);
}

// Every byte of the decoded pixels (kind 0: one byte a pixel, 1: two, 2: three).
std::vector<uint8_t> decodeAllBytes(dcmReader& reader, const std::string& path) {
  if (!reader.loadFile(path.c_str())) return {};
  int kind = 0, count = 0;
  const uint8_t* p = static_cast<const uint8_t*>(reader.getPixels(kind, count));
  if (p == nullptr) return {};
  const size_t bytes = static_cast<size_t>(count) * (kind == 1 ? 2 : kind == 2 ? 3 : 1);
  return std::vector<uint8_t>(p, p + bytes);
}

// JPEG 2000 lossless pixels equal those of the same image in the other transfer syntaxes.
TEST(DcmReaderJ2K, LosslessMatchesUncompressed) {
  dcmReader reader;
  const std::vector<uint8_t> plain = decodeAllBytes(reader, zxtest::pydicomFile("MR_small.dcm"));
  ASSERT_EQ(64u * 64 * 2, plain.size());
  const std::vector<uint8_t> j2k =
      decodeAllBytes(reader, zxtest::pydicomFile("MR_small_jp2klossless.dcm"));
  // 64 x 64 pixels of two bytes, 8192 in all. The sizes are checked first so that two empty
  // results cannot pass as equal.
  ASSERT_EQ(64u * 64 * 2, j2k.size()) << reader.lastError();
  EXPECT_EQ(plain, j2k);
}

TEST(DcmReaderJ2K, FramesFromFragments) {
  // The replacement holds for the whole process, so it has to be taken back at the end of the
  // test.
  dcmSDK::TEST_setJpeg2000FrameDecoder(copyDecoder);
  zxtest::TempDir dir;
  dcmReader reader;
  int count = 0;

  // One fragment per frame.
  std::vector<uint8_t> got = decodeAll(reader, writeJ2k(dir, 2, {soc({1, 2, 3, 4}), soc({5, 6, 7, 8})}, {}), count);
  // Two frames of 2 x 2 pixels at one byte each.
  EXPECT_EQ(8, count);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), got);

  // A frame in two fragments is joined (without offset table: a new frame starts at a
  // code stream start).
  got = decodeAll(reader, writeJ2k(dir, 2, {soc({1, 2}), {3, 4}, soc({5, 6, 7, 8})}, {}), count);
  EXPECT_EQ(8, count);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), got);

  // The same with the offset table: frame 2 starts at the third fragment.
  got = decodeAll(reader,
                  writeJ2k(dir, 2, {soc({1, 2}), {3, 4}, soc({5, 6, 7, 8})},
                           {0, 8 + kSmallestCodeStream + 8 + 2}),
                  count);
  // Table entries count from the end of the table item, and each fragment has an 8-byte item
  // header. The first fragment takes 8 + 78 bytes and the second 8 + 2, so frame 2 starts at 96.
  EXPECT_EQ(8, count);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}), got);

  // A single frame takes every fragment.
  // (Fragments have even lengths: the writer pads odd ones.)
  got = decodeAll(reader, writeJ2k(dir, 1, {soc({9, 8}), {7, 6}}, {}), count);
  // The second fragment has no start marker, and the fake decoder sees one stream of 80 bytes,
  // from which the padding in the middle drops out.
  EXPECT_EQ(4, count);
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), got);

  // More frames announced than fragments: as many frames as there are fragments.
  got = decodeAll(reader, writeJ2k(dir, 5, {soc({1, 2, 3, 4})}, {}), count);
  EXPECT_EQ(4, count);
  // Puts the built-in decoder back, which later tests need for real code streams.
  dcmSDK::TEST_setJpeg2000FrameDecoder(nullptr);
}

TEST(DcmReaderJ2K, BadFrameFailsTheImage) {
  dcmSDK::TEST_setJpeg2000FrameDecoder(copyDecoder);
  zxtest::TempDir dir;
  dcmReader reader;
  int count = 0;
  // In each case only the first frame is bad, so the test shows that one bad frame fails the whole
  // image instead of leaving a partial one. The fake decoder would accept the 8-byte frame of the
  // last case and return its four bytes, so that refusal has to come from the reader's own length
  // check.
  static const struct { const char* what; std::vector<std::vector<uint8_t>> fragments; } cases[] = {
      {"frame of the wrong size", {soc({1, 2}), soc({5, 6, 7, 8})}},
      {"frame that fails", {soc({0xEE, 2, 3, 4}), soc({5, 6, 7, 8})}},
      {"no code stream start", {std::vector<uint8_t>(kSmallestCodeStream, 1), soc({5, 6, 7, 8})}},
      {"frame too short for a code stream", {{0xFF, 0x4F, 0xFF, 0x51, 1, 2, 3, 4}, soc({5, 6, 7, 8})}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> got = decodeAll(reader, writeJ2k(dir, 2, c.fragments, {}), count);
    EXPECT_TRUE(got.empty()) << c.what;
    EXPECT_EQ(0, count) << c.what;
    EXPECT_STRNE("", reader.lastError()) << c.what;
  }
  dcmSDK::TEST_setJpeg2000FrameDecoder(nullptr);
}

// Re-encoding as lossless JPEG 2000 keeps every sample (unsigned MR, signed CT, RGB);
// with nothing open it fails and leaves no file.
// An RGB image of `precision` bits in 16-bit words as JPEG 2000 lossless, coded by
// opj_compress with its colour transform. `values` gets its samples (R, G, B by pixel).
bool writeDeepColourJ2k(const zxtest::TempDir& dir, int precision, std::vector<uint16_t>& values,
                        std::string& path) {
  const int rows = 12, columns = 16;
  // The highest sample value: 4095 for 12 bits, 65535 for 16.
  const uint32_t top = (1u << precision) - 1;
  values.resize(static_cast<size_t>(rows) * columns * 3);
  // The odd factor scatters the 576 samples over the range without repeating one before the next
  // two lines set the extremes.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint16_t>((i * 2654435761u) % (top + 1));
  // The first red and green samples are pinned to the two ends of the range, which the caller
  // checks as 0 and 255 after decoding.
  values[0] = 0;
  values[1] = static_cast<uint16_t>(top);
  const std::string ppm = dir.file("deep.ppm"), j2k = dir.file("deep.j2k");
  {
    // A binary PPM whose maximum is above 255 has two bytes a sample, the high byte first.
    std::string bytes = "P6\n" + std::to_string(columns) + " " + std::to_string(rows) + "\n" +
                        std::to_string(top) + "\n";
    for (uint16_t v : values) {
      bytes.push_back(static_cast<char>(v >> 8));
      bytes.push_back(static_cast<char>(v & 0xFF));
    }
    FILE* f = fopen(ppm.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
    // The file has to be closed, and so flushed, before the other program reads it.
    fclose(f);
  }
  // Three resolution levels halve 16 x 12 twice, down to 4 x 3, which suits so small an image.
  if (zxtest::run({"opj_compress", "-i", ppm, "-o", j2k, "-n", "3"}, 60).exitCode != 0)
    return false;
  std::string stream;
  if (!zxtest::readFile(j2k, &stream)) return false;
  // A fragment needs an even length, so an odd stream gets one zero byte.
  if (stream.size() % 2) stream.push_back('\0');
  DcmDataset dataset;
  dataset.putAndInsertUint16(DCM_Rows, rows);
  dataset.putAndInsertUint16(DCM_Columns, columns);
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 3);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
  dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
  dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(precision));
  dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(precision - 1));
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  DcmPixelSequence* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  // An empty offset table: the single fragment after it is the whole frame.
  sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
  DcmPixelItem* fragment = new DcmPixelItem(DCM_PixelItemTag);
  fragment->putUint8Array(reinterpret_cast<const Uint8*>(stream.data()),
                          static_cast<unsigned long>(stream.size()));
  sequence->insert(fragment);
  DcmPixelData* pixelData = new DcmPixelData(DCM_PixelData);
  pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
  dataset.insert(pixelData);
  path = dir.file("deep" + std::to_string(precision) + ".dcm");
  DcmFileFormat file(&dataset);
  return file.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).good();
}

// Colour of more than 8 bits stored as JPEG 2000 decodes to 8-bit R, G, B, each sample
// v x 255 / (2^P - 1) rounded: what the viewer makes of the same values stored
// uncompressed (16-bit values of kind 1).
TEST(DcmReaderJ2K, DeepColourDecodesToEightBitRgb) {
  if (!zxtest::haveProgram("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  zxtest::TempDir dir;
  dcmReader reader;
  for (int precision : {12, 16}) {
    std::vector<uint16_t> values;
    std::string path;
    ASSERT_TRUE(writeDeepColourJ2k(dir, precision, values, path)) << precision;
    int kind = -1;
    ASSERT_TRUE(reader.loadFile(path.c_str())) << precision;
    // The format already has to say 8-bit RGB before decoding, although the header allocates 16
    // bits a sample.
    ASSERT_TRUE(reader.getPixelFormat(kind));
    EXPECT_EQ(2, kind);
    int count = 0;
    const uint8_t* rgb = static_cast<const uint8_t*>(reader.getPixels(kind, count));
    ASSERT_NE(nullptr, rgb) << precision << ": " << reader.lastError();
    EXPECT_EQ(2, kind);
    ASSERT_EQ(values.size() / 3, static_cast<size_t>(count)) << precision;
    const uint32_t top = (1u << precision) - 1;
    // Adding half the divisor rounds to the nearest value. For 12 bits, v = 8 gives (2040 + 2047)
    // / 4095 = 0, and v = 9 gives (2295 + 2047) / 4095 = 1. The largest product, 65535 x 255, fits
    // in 32 bits.
    int wrong = 0;
    for (size_t i = 0; i < values.size(); ++i)
      if (rgb[i] != (values[i] * 255u + top / 2) / top) ++wrong;
    EXPECT_EQ(0, wrong) << precision;
    EXPECT_EQ(0, rgb[0]) << precision;
    EXPECT_EQ(255, rgb[1]) << precision;
  }
}

// An 8-bit grey image of `columns` x `rows` as a JPEG 2000 code stream coded by
// opj_compress (lossless); empty when it fails.
std::string greyCodeStream(const zxtest::TempDir& dir, int columns, int rows,
                           const std::vector<uint8_t>& values) {
  const std::string pgm = dir.file("frame.pgm"), j2k = dir.file("frame.j2k");
  std::string bytes = "P5\n" + std::to_string(columns) + " " + std::to_string(rows) + "\n255\n";
  bytes.append(values.begin(), values.end());
  // The steps are joined by ||, so each runs only if the one before it succeeded, and the first
  // failure gives the empty result.
  std::string stream;
  if (!zxtest::writeFile(pgm, bytes) ||
      zxtest::run({"opj_compress", "-i", pgm, "-o", j2k, "-n", "3"}, 60).exitCode != 0 ||
      !zxtest::readFile(j2k, &stream))
    return std::string();
  return stream;
}

// The samples opj_decompress makes of `stream`; empty when it fails.
std::vector<uint8_t> opjSamples(const zxtest::TempDir& dir, const std::string& stream) {
  const std::string j2k = dir.file("check.j2k"), pgm = dir.file("check.pgm");
  std::string bytes;
  if (!zxtest::writeFile(j2k, stream) ||
      zxtest::run({"opj_decompress", "-i", j2k, "-o", pgm}, 60).exitCode != 0 ||
      !zxtest::readFile(pgm, &bytes))
    return {};
  // "P5", width, height and maximum, each followed by white space or a "#" comment line.
  size_t at = 0;
  // Each round skips blanks and comment lines and then one field, which leaves the position on the
  // white space right after that field.
  for (int field = 0; field < 4; ++field) {
    while (at < bytes.size() && (isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#'))
      at = bytes[at] == '#' ? bytes.find('\n', at) : at + 1;
    while (at < bytes.size() && !isspace(static_cast<unsigned char>(bytes[at]))) ++at;
  }
  // Exactly one white space byte separates the maximum from the samples. For the header "P5", "24
  // 20", "255" on three lines the position is 12, so the samples start at byte 13.
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at + 1), bytes.end());
}

// A Part 10 file of `frames` 8-bit grey frames of `columns` x `rows` stored as JPEG 2000
// lossless, with these fragments and offset table.
std::string j2kFramesFile(const zxtest::TempDir& dir, int columns, int rows, int frames,
                          const std::vector<std::string>& fragments,
                          const std::vector<uint32_t>& table) {
  DcmDataset dataset;
  dataset.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows));
  dataset.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns));
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
  dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
  dataset.putAndInsertUint16(DCM_BitsStored, 8);
  dataset.putAndInsertUint16(DCM_HighBit, 7);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  dataset.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  DcmPixelSequence* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
  DcmPixelItem* offsets = new DcmPixelItem(DCM_PixelItemTag);
  std::vector<uint8_t> entries;
  for (uint32_t v : table)
    for (int b = 0; b < 4; ++b) entries.push_back(static_cast<uint8_t>(v >> (8 * b)));
  if (!entries.empty())
    offsets->putUint8Array(entries.data(), static_cast<unsigned long>(entries.size()));
  sequence->insert(offsets);
  // Taken by value, because an odd fragment gets a padding byte that must not reach the caller's
  // stream.
  for (std::string f : fragments) {
    if (f.size() % 2) f.push_back('\0');
    DcmPixelItem* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(reinterpret_cast<const Uint8*>(f.data()),
                        static_cast<unsigned long>(f.size()));
    sequence->insert(item);
  }
  DcmPixelData* pixelData = new DcmPixelData(DCM_PixelData);
  pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
  dataset.insert(pixelData);
  const std::string path = dir.file("frames.dcm");
  DcmFileFormat file(&dataset);
  EXPECT_TRUE(file.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).good());
  return path;
}

// Frames of one fragment each, followed by fragments past the last frame, under an
// offset table that places none of them: frame k is the k-th fragment, decoded as
// opj_decompress decodes it, on the samples' road and on the frames' own.
TEST(DcmReaderJ2K, FramesAnOffsetTableMisplacesDecodeFromTheirFragments) {
  if (!zxtest::haveProgram("opj_compress") || !zxtest::haveProgram("opj_decompress"))
    GTEST_SKIP() << "opj_compress or opj_decompress missing";
  zxtest::TempDir dir;
  const int frames = 3, columns = 24, rows = 20;
  std::vector<std::string> streams;
  std::vector<uint8_t> want;
  for (int f = 0; f <= frames; ++f) {  // one more than the frames: an extra fragment
    std::vector<uint8_t> values(static_cast<size_t>(columns) * rows);
    // Step and start differ for each frame (7 from 0, 12 from 31, 17 from 62), so frames in the
    // wrong order cannot compare equal.
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<uint8_t>((i * (7 + 5 * f) + 31 * f) % 251);
    streams.push_back(greyCodeStream(dir, columns, rows, values));
    ASSERT_FALSE(streams.back().empty());
    // The fourth stream is kept only as an extra fragment and adds nothing to the expected
    // samples.
    if (f == frames) break;
    const std::vector<uint8_t> decoded = opjSamples(dir, streams.back());
    // The coding is lossless, so this confirms the tool chain before its output serves as the
    // reference.
    ASSERT_EQ(values, decoded) << "frame " << f + 1;
    want.insert(want.end(), decoded.begin(), decoded.end());
  }
  const struct {
    const char* name;
    std::vector<std::string> extra;
  } extras[] = {
      {"another code stream", {streams[frames]}},
      {"bytes of no code stream", {std::string(200, '\x5a'), std::string(64, '\0')}},
  };
  // No table gives three usable starts. The first points past the end from frame 2 on, the second
  // begins 16 bytes in, inside the first fragment, and the third puts every frame at the same
  // place.
  const struct {
    const char* name;
    std::vector<uint32_t> entries;
  } tables[] = {{"entries past the data", {0, 0xffffff00u, 0xffffff10u}},
                {"a first entry after the first fragment", {16, 3000, 6000}},
                {"every entry 0", {0, 0, 0}}};
  for (const auto& extra : extras) {
    for (const auto& table : tables) {
      SCOPED_TRACE(std::string(extra.name) + ", " + table.name);
      // The first three fragments are the frames. One or two extras follow, so the number of
      // fragments does not match the number of frames either.
      std::vector<std::string> fragments(streams.begin(), streams.begin() + frames);
      fragments.insert(fragments.end(), extra.extra.begin(), extra.extra.end());
      const std::string path =
          j2kFramesFile(dir, columns, rows, frames, fragments, table.entries);
      dcmReader reader;
      ASSERT_TRUE(reader.loadFile(path.c_str())) << reader.lastError();
      dcmSDK::dcmPixelLayout layout;
      EXPECT_TRUE(reader.getPixelLayout(layout)) << reader.lastError();
      int kind = -1, count = 0;
      const auto* got = static_cast<const uint8_t*>(reader.getPixels(kind, count));
      ASSERT_NE(nullptr, got) << reader.lastError();
      EXPECT_EQ(0, kind);
      // Three frames of 24 x 20 one-byte pixels, 1440 in all.
      ASSERT_EQ(static_cast<int>(want.size()), count);
      EXPECT_EQ(want, std::vector<uint8_t>(got, got + count));

      // A second reader, so that samples already decoded by getPixels cannot stand in for the
      // frames' own road.
      dcmReader direct;
      ASSERT_TRUE(direct.loadFile(path.c_str()));
      int pixels = 0;
      const unsigned char* frameBytes = direct.getJ2KPixels(pixels, 0);
      ASSERT_NE(nullptr, frameBytes) << direct.lastError();
      ASSERT_EQ(static_cast<int>(want.size()), pixels);
      EXPECT_EQ(want, std::vector<uint8_t>(frameBytes, frameBytes + pixels));
    }
  }
}

TEST(DcmReaderJ2K, SaveAsJpeg2000RoundTrips) {
  zxtest::TempDir dir;
  dcmReader reader;
  // No file has been loaded yet, so saving has to fail, and the next check makes sure that no
  // empty file is left behind.
  EXPECT_FALSE(reader.saveAsJpeg2000(dir.file("none.dcm").c_str(), 100));
  EXPECT_FALSE(zxtest::fileExists(dir.file("none.dcm")));
  for (const char* name : {"MR_small.dcm", "CT_small.dcm", "SC_rgb_small_odd.dcm"}) {
    const std::vector<uint8_t> before = decodeAllBytes(reader, zxtest::pydicomFile(name));
    ASSERT_FALSE(before.empty()) << name << ": " << reader.lastError();
    const std::string out = dir.file(std::string("j2k-") + name);
    ASSERT_TRUE(reader.saveAsJpeg2000(out.c_str(), 100)) << name << ": " << reader.lastError();
    // The result is read by a reader of its own, so nothing held for the source can be mistaken
    // for the saved pixels.
    dcmReader back;
    const std::vector<uint8_t> after = decodeAllBytes(back, out);
    EXPECT_EQ(before, after) << name << ": " << back.lastError();
  }
}

// Files open and decode on 8 threads at once; the codecs register exactly once.
TEST(DcmReaderThreads, EightThreadsOpenConcurrently) {
  static const char* const files[] = {"MR_small.dcm", "MR_small_RLE.dcm",
                                      "MR_small_jpeg_ls_lossless.dcm", "CT_small.dcm",
                                      "SC_rgb_jpeg_dcmtk.dcm", "JPEG-lossy.dcm",
                                      "MR_small_bigendian.dcm", "SC_rgb_rle.dcm"};
  std::vector<std::vector<uint8_t>> expected;
  {
    // The block ends this reader's life before the codecs are released below.
    dcmReader reader;
    for (const char* name : files) {
      ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile(name).c_str())) << name;
      int kind = 0, count = 0;
      // The expected samples are decoded on one thread first, so the threads are compared with
      // results that no race could touch.
      expected.push_back(copyPixels(reader, kind, count));
      ASSERT_FALSE(expected.back().empty()) << name << ": " << reader.lastError();
    }
  }
  // Undo the registration so that the eight threads race to make the first readers.
  const int registrations = dcmSDK::TEST_decoderRegistrations();
  // The count is taken before the release, so that the check at the end sees only what the threads
  // add.
  dcmSDK::releaseCodecs();
  std::atomic<int> mismatches{0};
  // A start gate: each thread takes one off and spins until the count is 0, so all eight make
  // their first reader at nearly the same moment.
  std::atomic<int> waiting{8};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads only read the expected samples, so these need no lock. Failures go into an
    // atomic counter that the main thread checks after the joins.
    threads.emplace_back([t, &expected, &mismatches, &waiting] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      dcmReader reader;
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < expected.size(); ++i) {
          // Thread t starts at file t, so in each step the eight threads work on different files
          // and several decoders run side by side.
          const size_t f = (i + static_cast<size_t>(t)) % expected.size();
          int kind = 0, count = 0;
          if (!reader.loadFile(zxtest::pydicomFile(files[f]).c_str()) ||
              copyPixels(reader, kind, count) != expected[f])
            ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
  // Eight threads that made readers at once may have added only one registration.
  EXPECT_EQ(registrations + 1, dcmSDK::TEST_decoderRegistrations());
}

}  // namespace
