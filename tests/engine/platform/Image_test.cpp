/*
 * Checks decoding, format detection and saving of ordinary pictures against known pixels. One
 * group runs over a corpus generated once per run: each manifest entry names a file and what to
 * expect, and the decoded pixels are compared with a raw RGBA reference. The same files are then
 * cut short or patched to see how decoding fails. Other groups build their bytes in memory, wrap
 * them in zlib or gzip, or save an image and decode the result again. Corpus tests drop the shared
 * configuration before and after each run, since it decides whether compressed data is decoded in
 * software.
 */
#include "engine/platform/Image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/Configuration.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/platform/ImageTestUtil.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::Image;
using imagetest::Bytes;
using imagetest::ImageHolder;
using PF = ge::PixelFormat;

// An unreadable file gives an empty vector, the same as an empty file, so callers that go on to
// index the bytes check the size first.
Bytes readBytes(const std::string& path) {
  std::string text;
  if (!zxtest::readFile(path, &text)) return {};
  return Bytes(text.begin(), text.end());
}

// One manifest line. The format FAIL means that decoding must fail. tolerance is the largest
// difference allowed in a channel, premultiplied says the reference colours must be scaled by
// alpha before comparing, bottomFirst that the decoded rows run upwards, and flag is the expected
// hasPremultipliedAlpha.
struct CorpusEntry {
  std::string name, format;
  int width, height, tolerance;
  bool premultiplied, bottomFirst, flag;
};

// The corpus is written once per run by make_image_corpus.py with ImageMagick and cwebp.
class ImageCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tools dir_ stays null, which SetUp takes as the sign to skip each test.
    if (!zxtest::haveProgram("convert") || !zxtest::haveProgram("cwebp")) return;
    dir_ = new zxtest::TempDir();
    const auto result = zxtest::run({"/usr/bin/python3",
                                     zxtest::sourceDir() + "/tests/engine/platform/make_image_corpus.py",
                                     dir_->path()},
                                    120);
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::ifstream manifest(dir_->file("manifest.txt"));
    CorpusEntry e;
    int premultiplied, bottom, flag;
    // Fields are separated by white space and read in this fixed order, so the script must write
    // them the same way and names cannot hold spaces. The loop ends at the first line that does
    // not parse.
    while (manifest >> e.name >> e.format >> e.width >> e.height >> e.tolerance >> premultiplied >>
           bottom >> flag) {
      e.premultiplied = premultiplied;
      e.bottomFirst = bottom;
      e.flag = flag;
      entries_->push_back(e);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    // The vector itself lives as long as the process. Emptying it keeps a repeated run of the
    // suite from appending the entries a second time.
    entries_->clear();
  }
  // A window made earlier in the process leaves its GPU's figures (S3TC among them) in
  // the configuration; the corpus expects the software decoders.
  void SetUp() override {
    // This comes before the skip so that the configuration is reset in either case.
    ge::Configuration::destroyInstance();
    if (!dir_) GTEST_SKIP() << "ImageMagick or cwebp missing";
  }
  void TearDown() override { ge::Configuration::destroyInstance(); }

  static zxtest::TempDir* dir_;
  static std::vector<CorpusEntry>* entries_;
};

zxtest::TempDir* ImageCorpus::dir_ = nullptr;
std::vector<CorpusEntry>* ImageCorpus::entries_ = new std::vector<CorpusEntry>();

// An unknown name gives NONE, which then fails the comparison with the decoded format.
PF formatByName(const std::string& name) {
  if (name == "RGBA8888") return PF::RGBA8888;
  if (name == "RGB888") return PF::RGB888;
  if (name == "I8") return PF::I8;
  return PF::NONE;
}

TEST_F(ImageCorpus, DecodesLikeImageMagick) {
  // An empty or short manifest would let the loop below pass without testing anything.
  ASSERT_GT(entries_->size(), 20u);
  for (const CorpusEntry& e : *entries_) {
    SCOPED_TRACE(e.name);
    const Bytes file = readBytes(dir_->file(e.name));
    const Bytes reference = readBytes(dir_->file(e.name + ".rgba"));
    ASSERT_FALSE(file.empty());
    ImageHolder image;
    const bool ok = imagetest::decode(image.image, file);
    if (e.format == "FAIL") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(nullptr, image->getData());
      continue;
    }
    ASSERT_TRUE(ok);
    // The pixel loop indexes the reference by width and height, so its size has to be confirmed
    // first.
    ASSERT_EQ(size_t(e.width) * e.height * 4, reference.size());
    const PF format = formatByName(e.format);
    EXPECT_EQ(format, image->getRenderFormat());
    EXPECT_EQ(e.width, image->getWidth());
    EXPECT_EQ(e.height, image->getHeight());
    EXPECT_EQ(e.flag, image->hasPremultipliedAlpha());
    const int bytesPerPixel = format == PF::RGBA8888 ? 4 : format == PF::RGB888 ? 3 : 1;
    ASSERT_EQ(ssize_t(e.width) * e.height * bytesPerPixel, image->getDataLen());
    int worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < e.height; ++y) {
      // With a height of 4, decoded row 0 is compared with reference row 3.
      const int sourceRow = e.bottomFirst ? e.height - 1 - y : y;
      for (int x = 0; x < e.width; ++x) {
        const uint8_t* want = reference.data() + (size_t(sourceRow) * e.width + x) * 4;
        const uint8_t* got = image->getData() + (size_t(y) * e.width + x) * bytesPerPixel;
        int expected[4] = {want[0], want[1], want[2], want[3]};
        // This is the decoder's own integer rule: 200 at alpha 128 becomes 200 * 129 / 256 = 100,
        // while alpha 255 multiplies by 256 / 256 and changes nothing.
        if (e.premultiplied)
          for (int c = 0; c < 3; ++c) expected[c] = expected[c] * (want[3] + 1) / 256;
        // RGB888 compares three channels and leaves out alpha; I8 compares its one byte with the
        // reference's red.
        for (int c = 0; c < bytesPerPixel; ++c) {
          const int d = std::abs(int(got[c]) - expected[c]);
          if (d > worst) {
            worst = d;
            worstX = x;
            worstY = y;
          }
        }
      }
    }
    // Checking the worst difference once per file gives one message with its position instead of
    // one for each wrong pixel.
    EXPECT_LE(worst, e.tolerance) << "at " << worstX << "," << worstY;
  }
}

TEST_F(ImageCorpus, FileTypesAreDetected) {
  static const struct {
    const char* name;
    Image::Format type;
  } cases[] = {
      {"rgba.png", Image::Format::PNG},     {"rgba.png.gz", Image::Format::PNG},
      {"rgb.jpg", Image::Format::JPG},      {"rgb.tif", Image::Format::TIFF},
      {"lossy.webp", Image::Format::WEBP},  {"t2_24_top.tga", Image::Format::TGA},
      {"dxt1.dds", Image::Format::S3TC},    {"t1.tga", Image::Format::UNDETECTED},
  };
  for (const auto& c : cases) {
    ImageHolder image;
    // The result is ignored because the type is what counts here; t1.tga is expected to stay
    // undetected. The gzip file reports PNG since unwrapping comes before detection.
    imagetest::decode(image.image, readBytes(dir_->file(c.name)));
    EXPECT_EQ(c.type, image->getFileType()) << c.name;
  }
}

// Every cut of a file either fails or decodes without reading past the bytes (ASan
// checks the reads); files whose pixels must be complete fail.
TEST_F(ImageCorpus, TruncatedFilesFailCleanly) {
  for (const CorpusEntry& e : *entries_) {
    const Bytes file = readBytes(dir_->file(e.name));
    // JPEG fills missing scan lines; a TIFF cut inside tag values it does not need still
    // decodes; run-length TGA data may end early.
    const bool mayDecodePartly = e.name.find(".jpg") != std::string::npos ||
                                 e.name.find(".tif") != std::string::npos ||
                                 e.name.find("t10_") == 0 || e.name.find("magick_rle") == 0;
    std::set<size_t> cuts;
    // Headers lie near the start, so the first 200 lengths are tried one by one. The next loop
    // spreads about 40 cuts over the whole file: 4000 bytes give a step of 101. The set removes
    // lengths found by both.
    for (size_t n = 0; n < std::min<size_t>(file.size(), 200); ++n) cuts.insert(n);
    for (size_t n = 0; n < file.size(); n += file.size() / 40 + 1) cuts.insert(n);
    cuts.insert(file.size() - 1);
    for (size_t n : cuts) {
      // A copy of exactly n bytes, so that ASan sees any read past them.
      Bytes cut(file.begin(), file.begin() + n);
      ImageHolder image;
      // Partly decodable files still run through the decoder, so that their reads are checked even
      // though the result is not.
      const bool ok = image->initWithImageData(n ? cut.data() : nullptr, ssize_t(n));
      if (!mayDecodePartly) EXPECT_FALSE(ok) << e.name << " cut to " << n;
    }
  }
}

// A decoder that fails after the header leaves what it had set (the caller releases the
// image): a PNG cut inside its pixel rows keeps its size, format and pixel buffer.
TEST_F(ImageCorpus, FailedDecodeKeepsWhatTheDecoderSet) {
  const Bytes file = readBytes(dir_->file("rgb.png"));
  ASSERT_GT(file.size(), 100u);
  // Dropping the tail leaves the header whole, so the decoder sets size and format and allocates
  // the pixels before it runs out of input.
  Bytes cut(file.begin(), file.begin() + file.size() - 40);
  ImageHolder image;
  EXPECT_FALSE(image->initWithImageData(cut.data(), ssize_t(cut.size())));
  EXPECT_EQ(Image::Format::PNG, image->getFileType());
  EXPECT_EQ(PF::RGB888, image->getRenderFormat());
  EXPECT_GT(image->getWidth(), 0);
  EXPECT_NE(nullptr, image->getData());
  EXPECT_EQ(ssize_t(image->getWidth()) * image->getHeight() * 3, image->getDataLen());
}

// A TIFF whose strips lie past the end of the file fails instead of showing an
// unfilled buffer.
TEST_F(ImageCorpus, TiffWithoutItsPixelsFails) {
  Bytes file = readBytes(dir_->file("rgba.tif"));
  ASSERT_GT(file.size(), 8u);
  // The two readers below assume little-endian order, which a TIFF announces with the letter I.
  ASSERT_EQ('I', file[0]);
  auto le16 = [&](size_t at) { return uint32_t(file[at] | (file[at + 1] << 8)); };
  auto le32 = [&](size_t at) { return le16(at) | (le16(at + 2) << 16); };
  const size_t ifd = le32(4);
  bool patched = false;
  for (uint32_t i = 0; i < le16(ifd); ++i) {
    // A directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag at 0,
    // type at 2, count at 4 and value at 8.
    const size_t entry = ifd + 2 + 12 * i;
    if (le16(entry) != 273) continue;  // StripOffsets
    const uint32_t count = le32(entry + 4), type = le16(entry + 2);
    // A single value is stored in the entry itself; otherwise the field holds the file offset of
    // the value list.
    const size_t values = count == 1 ? entry + 8 : le32(entry + 8);
    for (uint32_t k = 0; k < count; ++k) {
      // Type 3 is a 16-bit SHORT and the other case is taken as 32 bits. The patched offset
      // becomes 0xFFF0 = 65520 for a SHORT and 0x0FFFFFF0 for the wider type.
      const size_t at = values + k * (type == 3 ? 2 : 4);
      file[at] = 0xF0;
      file[at + 1] = 0xFF;
      if (type != 3) {
        file[at + 2] = 0xFF;
        file[at + 3] = 0x0F;
      }
    }
    patched = true;
  }
  ASSERT_TRUE(patched);
  ImageHolder image;
  EXPECT_FALSE(imagetest::decode(image.image, file));
  EXPECT_EQ(Image::Format::TIFF, image->getFileType());
  // The buffer length is already set at this point, so the failure comes from reading the strips
  // and not from the header.
  EXPECT_EQ(ssize_t(image->getWidth()) * image->getHeight() * 4, image->getDataLen());
}

// Headers announcing 60000 x 60000 pixels fail before the pixels are allocated.
TEST_F(ImageCorpus, OversizedPicturesFail) {
  Bytes jpg = readBytes(dir_->file("rgb.jpg"));
  bool patched = false;
  for (size_t i = 2; i + 9 < jpg.size() && !patched; ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      // 0xEA60 is 60000, stored big-endian. Counted from the marker, the height is at 5 and the
      // width at 7.
      jpg[i + 5] = 0xEA, jpg[i + 6] = 0x60, jpg[i + 7] = 0xEA, jpg[i + 8] = 0x60;
      patched = true;
    }
  ASSERT_TRUE(patched);
  Bytes png = readBytes(dir_->file("rgb.png"));
  ASSERT_EQ('I', png[12]);  // IHDR first: width and height at 16, its CRC at 29
  for (size_t at : {16, 20}) png[at] = 0, png[at + 1] = 0, png[at + 2] = 0xEA, png[at + 3] = 0x60;
  // The CRC covers the chunk type and its 13 data bytes, 17 in all from offset 12. Without a new
  // one the file could fail for a wrong checksum, and the size limit would go untested.
  const uLong crc = crc32(0, &png[12], 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
  for (const Bytes* file : {&jpg, &png}) {
    ImageHolder image;
    EXPECT_FALSE(imagetest::decode(image.image, *file)) << int(image->getFileType());
    // A null buffer shows that the refusal came before the allocation, which at 3 bytes per pixel
    // would be 10.8 billion bytes.
    EXPECT_EQ(nullptr, image->getData());
  }
}

// Several formats need more bytes than their signature has: JPEG and TIFF are not detected in 4
// bytes, nor PNG in 8. DDS is accepted with its three letters alone and KTX with its first four
// bytes.
TEST(ImageDetect, LeadingBytes) {
  static const struct {
    const char* what;
    Bytes bytes;
    Image::Format type;
  } cases[] = {
      {"JPEG marker and three bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, Image::Format::JPG},
      {"JPEG marker in 4 bytes", {0xFF, 0xD8, 0xFF, 0xE0}, Image::Format::UNDETECTED},
      {"PNG signature alone", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Image::Format::UNDETECTED},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, Image::Format::PNG},
      {"TIFF little-endian", {'I', 'I', 0x2A, 0x00, 0}, Image::Format::TIFF},
      {"TIFF big-endian", {'M', 'M', 0x00, 0x2A, 0}, Image::Format::TIFF},
      {"TIFF in 4 bytes", {'M', 'M', 0x00, 0x2A}, Image::Format::UNDETECTED},
      {"WebP", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0}, Image::Format::WEBP},
      {"DDS", {'D', 'D', 'S'}, Image::Format::S3TC},
      {"KTX", {0xAB, 'K', 'T', 'X'}, Image::Format::ATITC},
      {"KTX in 3 bytes", {0xAB, 'K', 'T'}, Image::Format::UNDETECTED},
      {"short PKM", {'P', 'K', 'M', ' ', '1', '0'}, Image::Format::UNDETECTED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.type, Image::detectFormat(c.bytes.data(), ssize_t(c.bytes.size()))) << c.what;
  // A null pointer is refused even when the length claims data.
  EXPECT_EQ(Image::Format::UNDETECTED, Image::detectFormat(nullptr, 10));
}

TEST(ImageRaw, CopiesRgbaAndRefusesEmptySizes) {
  const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  ImageHolder image;
  EXPECT_FALSE(image->initWithRawData(pixels.data(), 8, 0, 1, 8));
  EXPECT_EQ(nullptr, image->getData());
  EXPECT_FALSE(image->initWithRawData(pixels.data(), 8, 2, 0, 8));
  // The passed length 999 is wrong on purpose. The size comes from 2 * 1 * 4 = 8, so a copy that
  // trusted the argument would read past the array.
  ASSERT_TRUE(image->initWithRawData(pixels.data(), 999, 2, 1, 8, true));
  EXPECT_EQ(PF::RGBA8888, image->getRenderFormat());
  EXPECT_EQ(8, image->getDataLen());
  EXPECT_TRUE(image->hasPremultipliedAlpha());
  EXPECT_EQ(0, std::memcmp(pixels.data(), image->getData(), 8));
  EXPECT_EQ(32, image->getBitPerPixel());
  EXPECT_TRUE(image->hasAlpha());
  EXPECT_FALSE(image->hasCompressedData());
}

TEST(ImageData, NullAndEmptyInputFail) {
  ImageHolder image;
  const uint8_t byte = 0;
  EXPECT_FALSE(image->initWithImageData(nullptr, 10));
  EXPECT_FALSE(image->initWithImageData(&byte, 0));
  // One zero byte is valid input but matches no format.
  EXPECT_FALSE(image->initWithImageData(&byte, 1));
}

// zlib (gzip false) or gzip (true) form of the bytes.
Bytes deflated(const Bytes& bytes, bool gzip) {
  z_stream z = {};
  // 15 is the largest window size, and adding 16 asks zlib for a gzip header and trailer instead
  // of its own.
  EXPECT_EQ(Z_OK, deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8,
                               Z_DEFAULT_STRATEGY));
  // deflateBound leaves room for the whole output, so a single deflate call with Z_FINISH can
  // reach the end of the stream. The vector is trimmed to total_out afterwards.
  Bytes out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = uInt(bytes.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The GEZ header ("GEZ!", type 0, version 0, the unpacked length big-endian) and the stream.
Bytes gezWrapped(const Bytes& bytes) {
  Bytes v = {'G', 'E', 'Z', '!', 0, 0, 0, 0, 0, 0, 0, 0};
  // The highest byte goes first: a 24-byte input is written as 0, 0, 0, 24. With the 12 bytes
  // before it this makes a 16-byte header.
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(uint8_t(bytes.size() >> shift));
  const Bytes z = deflated(bytes, false);
  v.insert(v.end(), z.begin(), z.end());
  return v;
}

TEST(ImageData, WrappedBytesAreUnwrappedBeforeDetection) {
  // 2 x 1 true-colour TGA, stored bottom row first: blue-green-red bytes.
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0};
  tga.insert(tga.end(), {30, 20, 10, 60, 50, 40});
  Bytes gezDamaged = gezWrapped(tga);
  // A zlib stream ends in a 4-byte Adler-32 checksum, so the flipped byte lies in it. The pixels
  // would still unpack, and the mismatch alone must fail the file.
  gezDamaged[gezDamaged.size() - 3] ^= 0xFF;
  Bytes gzipCut = deflated(tga, true);
  // The gzip trailer has 8 bytes, a CRC and the length. Cutting 6 leaves the compressed data
  // complete but the trailer unfinished, which must also count as a failure.
  gzipCut.resize(gzipCut.size() - 6);
  static const struct {
    const char* what;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"plain", tga, true},
      {"GEZ", gezWrapped(tga), true},
      {"gzip", deflated(tga, true), true},
      {"GEZ with a damaged stream", gezDamaged, false},
      {"gzip cut short", gzipCut, false},
  };
  for (const auto& c : cases) {
    ImageHolder image;
    ASSERT_EQ(c.ok, imagetest::decode(image.image, c.bytes)) << c.what;
    if (!c.ok) {
      EXPECT_EQ(nullptr, image->getData()) << c.what;
      continue;
    }
    EXPECT_EQ(Image::Format::TGA, image->getFileType()) << c.what;
    EXPECT_EQ(PF::RGB888, image->getRenderFormat()) << c.what;
    ASSERT_EQ(6, image->getDataLen()) << c.what;
    // Each pixel's blue-green-red bytes come out in red-green-blue order, so 30, 20, 10 becomes
    // 10, 20, 30.
    EXPECT_EQ((Bytes{10, 20, 30, 40, 50, 60}), Bytes(image->getData(), image->getData() + 6))
        << c.what;
  }
}

// The chunk types of a PNG file, in order.
std::vector<std::string> pngChunks(const Bytes& png) {
  std::vector<std::string> chunks;
  // Chunks start after the 8-byte signature, and the bound makes sure that length and type can be
  // read.
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = (uint32_t(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) |
                            png[at + 3];
    chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // A chunk takes 4 bytes of length, 4 of type, its data and a 4-byte CRC, hence 12 + length.
    at += 12 + length;
  }
  return chunks;
}

// Gives each test a fresh folder and the same 3 x 2 image, marked as not premultiplied. The 24
// bytes are 3 * 2 * 4.
class ImageSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 x 2 RGBA with a half-transparent pixel.
    pixels_ = {200, 100, 50, 128, 0, 0, 0, 0,     255, 255, 255, 255,
               10,  20,  30, 255, 90, 80, 70, 255, 1,   2,   3,   255};
    ASSERT_TRUE(image_->initWithRawData(pixels_.data(), 24, 3, 2, 8, false));
  }
  zxtest::TempDir dir_;
  Bytes pixels_;
  ImageHolder image_;
};

TEST_F(ImageSave, PngKeepsAlphaUnlessToRgbAndCarriesNoPalette) {
  // The upper-case extension is deliberate: the saver must accept it just like the lower-case one.
  const std::string rgba = dir_.file("rgba.PNG"), rgb = dir_.file("rgb.png");
  ASSERT_TRUE(image_->saveToFile(rgba, false));
  ASSERT_TRUE(image_->saveToFile(rgb, true));

  const Bytes file = readBytes(rgba);
  EXPECT_EQ((std::vector<std::string>{"IHDR", "IDAT", "IEND"}), pngChunks(file));
  ImageHolder back;
  ASSERT_TRUE(imagetest::decode(back.image, file));
  EXPECT_EQ(PF::RGBA8888, back->getRenderFormat());
  EXPECT_TRUE(back->hasPremultipliedAlpha());
  const uint8_t* p = back->getData();
  // The file holds the colours as given and decoding scales them: 200, 100 and 50 times 129 / 256
  // give 100, 50 and 25.
  EXPECT_EQ((Bytes{100, 50, 25, 128}), Bytes(p, p + 4));  // premultiplied on decode
  // Byte 20 starts the sixth and last pixel, whose alpha of 255 leaves its colours unchanged.
  EXPECT_EQ((Bytes{1, 2, 3, 255}), Bytes(p + 20, p + 24));

  ImageHolder opaque;
  const Bytes rgbFile = readBytes(rgb);
  EXPECT_EQ((std::vector<std::string>{"IHDR", "IDAT", "IEND"}), pngChunks(rgbFile));
  ASSERT_TRUE(imagetest::decode(opaque.image, rgbFile));
  EXPECT_EQ(PF::RGB888, opaque->getRenderFormat());
  EXPECT_FALSE(opaque->hasPremultipliedAlpha());
  // Dropping alpha does not blend or scale the colours, so the half-transparent pixel keeps 200,
  // 100, 50.
  EXPECT_EQ((Bytes{200, 100, 50, 0, 0, 0}), Bytes(opaque->getData(), opaque->getData() + 6));

  if (zxtest::haveProgram("identify")) {
    const auto info = zxtest::run({"identify", "-format", "%w %h %[channels]", rgba});
    EXPECT_EQ(0, info.exitCode) << info.output;
    // Comparing the first 9 characters ignores anything identify prints after the channel names.
    EXPECT_EQ("3 2 srgba", info.output.substr(0, 9)) << info.output;
  }
}

TEST_F(ImageSave, JpegDropsAlpha) {
  const std::string path = dir_.file("out.jpg");
  ASSERT_TRUE(image_->saveToFile(path, false));
  ImageHolder back;
  // Size and format are compared but not pixels, since JPEG changes the values slightly.
  ASSERT_TRUE(imagetest::decode(back.image, readBytes(path)));
  EXPECT_EQ(Image::Format::JPG, back->getFileType());
  EXPECT_EQ(PF::RGB888, back->getRenderFormat());
  EXPECT_EQ(3, back->getWidth());
  EXPECT_EQ(2, back->getHeight());
}

TEST_F(ImageSave, OtherExtensionsAndFormatsAreRefused) {
  // The extension must be .png or .jpg at the very end of the name: .jpeg is refused, as are a
  // name without a dot and one that continues after .png.
  for (const char* name : {"a.jpeg", "a.bmp", "png", "a.png.tmp"}) {
    EXPECT_FALSE(image_->saveToFile(dir_.file(name))) << name;
    EXPECT_FALSE(zxtest::fileExists(dir_.file(name))) << name;
  }
  // A folder that does not exist: nothing written, false.
  EXPECT_FALSE(image_->saveToFile(dir_.file("missing/a.png")));
}

TEST_F(ImageSave, FailedSaveKeepsTheOldFile) {
  const std::string path = dir_.file("keep.png");
  ASSERT_TRUE(zxtest::writeFile(path, "old"));
  // An A8 image (from a PVR file) is never saved.
  Bytes pvr(52, 0);
  imagetest::setLE32(pvr, 4, 1);
  imagetest::setLE32(pvr, 8, 1);
  imagetest::setLE32(pvr, 16, 0x1B);
  // A 1 x 1 level still takes the minimum of 2 x 2 one-byte pixels, hence 4 bytes of data.
  imagetest::setLE32(pvr, 20, 4);
  std::memcpy(&pvr[44], "PVR!", 4);
  pvr.insert(pvr.end(), {7, 7, 7, 7});
  ImageHolder a8;
  ASSERT_TRUE(imagetest::decode(a8.image, pvr));
  // The refusal below proves something about A8 only if the image really decoded to that format.
  ASSERT_EQ(PF::A8, a8->getRenderFormat());
  EXPECT_FALSE(a8->saveToFile(path));
  std::string text;
  ASSERT_TRUE(zxtest::readFile(path, &text));
  // A refused save must leave an existing target as it was, neither emptied nor removed.
  EXPECT_EQ("old", text);
}

TEST(ImageFile, ReadsThroughTheFileUtilities) {
  zxtest::TempDir dir;
  const Bytes pixels(4 * 4 * 4, 0x80);
  ImageHolder raw;
  ASSERT_TRUE(raw->initWithRawData(pixels.data(), 64, 4, 4, 8));
  // Saving without alpha is why the thread-safe read below expects RGB888.
  ASSERT_TRUE(raw->saveToFile(dir.file("four.png"), true));

  ImageHolder byPath;
  ASSERT_TRUE(byPath->initWithImageFile(dir.file("four.png")));
  // The path is kept exactly as it was passed in.
  EXPECT_EQ(dir.file("four.png"), byPath->getFilePath());
  EXPECT_EQ(4, byPath->getWidth());

  ImageHolder threadSafe;
  ASSERT_TRUE(threadSafe->initWithImageFileThreadSafe(dir.file("four.png")));
  EXPECT_EQ(PF::RGB888, threadSafe->getRenderFormat());

  ImageHolder missing;
  EXPECT_FALSE(missing->initWithImageFile(dir.file("none.png")));
  EXPECT_FALSE(missing->initWithImageFileThreadSafe(dir.file("none.png")));
}

}  // namespace
