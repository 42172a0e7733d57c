// PVR, PKM, DDS and KTX files built by hand from known blocks, and headers that lie.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/platform/Configuration.h"
#include "engine/platform/Image.h"
#include "tests/engine/platform/ImageTestUtil.h"

namespace {

using ge::Image;
using imagetest::Bytes;
using imagetest::ImageHolder;
using imagetest::putLE16;
using imagetest::putLE32;
using imagetest::putLE64;
using imagetest::setLE32;
using PF = ge::PixelFormat;

// Header fields are little-endian, with height at 4 ahead of width at 8 and the tag at 44 of the
// 52 bytes. dataLength is what the header claims and payload is how many bytes really follow, so a
// test can make the two disagree. Payload bytes count up from 0 and wrap at 256, which lets a test
// tell an offset from a value.
Bytes pvr2(uint32_t width, uint32_t height, uint32_t type, uint32_t dataLength, size_t payload) {
  Bytes v(52, 0);
  setLE32(v, 0, 52);
  setLE32(v, 4, height);
  setLE32(v, 8, width);
  setLE32(v, 16, type);
  setLE32(v, 20, dataLength);
  std::memcpy(&v[44], "PVR!", 4);
  for (size_t i = 0; i < payload; ++i) v.push_back(uint8_t(i));
  return v;
}

// The header is built by appending, so the order of the puts fixes the offsets: height lands at
// 24, width at 28, levels at 44 and the metadata length at 48. A test that patches a field
// afterwards relies on them. No pixels are added here; the caller appends them after the metadata.
Bytes pvr3(uint32_t width, uint32_t height, uint64_t format, uint32_t levels, uint32_t metadata,
           uint32_t flags = 0) {
  Bytes v;
  v.insert(v.end(), {'P', 'V', 'R', 3});
  putLE32(v, flags);
  putLE64(v, format);
  putLE32(v, 0);
  putLE32(v, 0);
  putLE32(v, height);
  putLE32(v, width);
  putLE32(v, 1);
  putLE32(v, 1);
  putLE32(v, 1);
  putLE32(v, levels);
  putLE32(v, metadata);
  // The filler differs from the pixel bytes, which start at 0 in the metadata test, so a decoder
  // that did not skip it would show 0xEE first.
  for (uint32_t i = 0; i < metadata; ++i) v.push_back(0xEE);
  return v;
}

// One PVRTC word per block: colour A opaque red, colour B opaque blue, all index 0.
void addRedPvrtcWords(Bytes& v, int count) {
  for (int i = 0; i < count; ++i) {
    putLE32(v, 0);
    // The low half is colour A: 0xFC00 sets the opaque bit 15 and the five red bits 10 to 14.
    // 0x801F is colour B, the opaque bit and five blue bits. Since the words are all equal,
    // blending between neighbouring blocks still gives pure red.
    putLE32(v, (uint32_t(0x801F) << 16) | 0xFC00);
  }
}

// ETC1 block decoding to (138, 138, 138) everywhere.
const Bytes kGreyEtcBlock = {0x88, 0x88, 0x88, 0x00, 0, 0, 0, 0};

TEST(ImagePvr, Version2LevelsPointIntoTheData) {
  // 4 x 4 RGBA8888 and its 2 x 2 level.
  ImageHolder image;
  // The header's level count stays 0, so the levels follow from the data length: 4 * 4 * 4 = 64
  // bytes and 2 * 2 * 4 = 16 make up the 80.
  ASSERT_TRUE(imagetest::decode(image.image, pvr2(4, 4, 0x12, 80, 80)));
  EXPECT_EQ(Image::Format::PVR, image->getFileType());
  EXPECT_EQ(PF::RGBA8888, image->getRenderFormat());
  EXPECT_FALSE(image->hasPremultipliedAlpha());
  ASSERT_EQ(2, image->getNumberOfMipmaps());
  EXPECT_EQ(64, image->getMipmaps()[0].len);
  EXPECT_EQ(16, image->getMipmaps()[1].len);
  EXPECT_EQ(image->getData() + 64, image->getMipmaps()[1].address);
  // The payload byte at offset 64 has the value 64, which shows that the second level starts right
  // after the first and that the header was skipped.
  EXPECT_EQ(64, image->getMipmaps()[1].address[0]);
}

// BGRA8888 (type 0x1A) without BGRA support fails at its first level: a file without
// level data decodes to no level at all.
TEST(ImagePvr, Version2BgraWithoutSupportFailsAtItsFirstLevel) {
  // The rest of the test means nothing if BGRA support was gathered earlier in the process, so it
  // stops here in that case.
  ASSERT_FALSE(ge::Configuration::getInstance()->supportsBGRA8888());
  ImageHolder empty;
  // The header claims no data although 16 bytes follow. The claim decides, so no level is tried
  // and the unsupported format never causes a failure.
  EXPECT_TRUE(imagetest::decode(empty.image, pvr2(4, 4, 0x1A, 0, 16)));
  EXPECT_EQ(0, empty->getNumberOfMipmaps());
  ImageHolder levels;
  EXPECT_FALSE(imagetest::decode(levels.image, pvr2(4, 4, 0x1A, 64, 64)));
  EXPECT_EQ(0, levels->getNumberOfMipmaps());
}

TEST(ImagePvr, Version2PremultipliedFlagIsProcessWide) {
  Image::setPVRImagesHavePremultipliedAlpha(true);
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, pvr2(4, 4, 0x12, 64, 64)));
  EXPECT_TRUE(image->hasPremultipliedAlpha());
  // The flag outlives the image, and other version 2 tests in the same process expect it to be
  // off.
  Image::setPVRImagesHavePremultipliedAlpha(false);
}

TEST(ImagePvr, Version2PvrtcIsDecodedInSoftware) {
  // At 4 bits per pixel, 8 x 8 pixels take 32 bytes, which are four 8-byte blocks. The payload is
  // 0 because the blocks are appended by hand.
  Bytes file = pvr2(8, 8, 0x19, 32, 0);
  addRedPvrtcWords(file, 4);
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, file));
  EXPECT_EQ(PF::RGBA8888, image->getRenderFormat());
  ASSERT_EQ(1, image->getNumberOfMipmaps());
  EXPECT_EQ(8 * 8 * 4, image->getDataLen());
  // The level must point into the decoded buffer, not into the compressed input.
  EXPECT_EQ(image->getMipmaps()[0].address, image->getData());
  EXPECT_EQ((Bytes{255, 0, 0, 255}), Bytes(image->getData(), image->getData() + 4));
}

TEST(ImagePvr, Version3WithMetadataAndEtc1) {
  // The low half of the format spells the channel order r, g, b, a in ASCII and the high half
  // gives 8 bits to each. Flag value 2 is bit 1, premultiplied alpha. The two levels need 2 * 2 *
  // 4 = 16 and 1 * 1 * 4 = 4 bytes.
  Bytes rgba = pvr3(2, 2, 0x0808080861626772ULL, 2, 8, 2);
  for (int i = 0; i < 16 + 4; ++i) rgba.push_back(uint8_t(i));
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, rgba));
  EXPECT_EQ(PF::RGBA8888, image->getRenderFormat());
  EXPECT_TRUE(image->hasPremultipliedAlpha());
  EXPECT_EQ(20, image->getDataLen());
  ASSERT_EQ(2, image->getNumberOfMipmaps());
  EXPECT_EQ(0, image->getData()[0]);  // the metadata is skipped
  EXPECT_EQ(4, image->getMipmaps()[1].len);

  Bytes etc = pvr3(4, 4, 6, 1, 0);
  etc.insert(etc.end(), kGreyEtcBlock.begin(), kGreyEtcBlock.end());
  ImageHolder decoded;
  ASSERT_TRUE(imagetest::decode(decoded.image, etc));
  EXPECT_EQ(PF::RGB888, decoded->getRenderFormat());
  EXPECT_TRUE(decoded->hasPremultipliedAlpha()) << "flags without bit 1 leave the initial value";
  EXPECT_EQ(48, decoded->getDataLen());
  // The block's base colour 8 widens from 4 bits to 0x88 = 136, and index 0 of the first modifier
  // table adds 2, giving 138. Byte 47 is the last of 4 * 4 * 3 = 48.
  EXPECT_EQ(138, decoded->getData()[47]);
}

TEST(ImagePkm, DecodesToRgbOfTheRealSize) {
  // PKM sizes are big-endian 16-bit values: the padded size 8 x 4 comes first, then the real size
  // 5 x 3. The padded size sets the number of blocks, two here, while the output has the real
  // size.
  Bytes pkm = {'P', 'K', 'M', ' ', '1', '0', 0, 0, 0, 8, 0, 4, 0, 5, 0, 3};
  for (int i = 0; i < 2; ++i) pkm.insert(pkm.end(), kGreyEtcBlock.begin(), kGreyEtcBlock.end());
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, pkm));
  EXPECT_EQ(Image::Format::ETC, image->getFileType());
  EXPECT_EQ(PF::RGB888, image->getRenderFormat());
  EXPECT_EQ(5, image->getWidth());
  EXPECT_EQ(3, image->getHeight());
  EXPECT_TRUE(image->hasPremultipliedAlpha()) << "PKM decoding leaves the initial flag";
  ASSERT_EQ(5 * 3 * 3, image->getDataLen());
  for (int i = 0; i < 45; ++i) ASSERT_EQ(138, image->getData()[i]) << i;
  pkm.pop_back();  // one byte short of the second block
  ImageHolder truncated;
  EXPECT_FALSE(imagetest::decode(truncated.image, pkm));
}

// The 128 bytes are the 4-byte magic and a 124-byte header whose size field is set at 4. Exactly
// four characters of code are copied to offset 84, so it must have at least that many.
Bytes dds(uint32_t width, uint32_t height, uint32_t levels, const char* code) {
  Bytes v(128, 0);
  std::memcpy(&v[0], "DDS ", 4);
  setLE32(v, 4, 124);
  setLE32(v, 12, height);
  setLE32(v, 16, width);
  setLE32(v, 28, levels);
  std::memcpy(&v[84], code, 4);
  return v;
}

// A DXT1 block of one colour: red.
void addRedDxt1Blocks(Bytes& v, int count) {
  // Colour 0 is 0xF800 in little-endian order, full red in 5-6-5, and the zero indices select it
  // for each pixel. The software decoder shifts 31 left by 3, so tests expect 248 and not 255.
  for (int i = 0; i < count; ++i) v.insert(v.end(), {0x00, 0xF8, 0, 0, 0, 0, 0, 0});
}

class ImageWithS3tc : public ::testing::Test {
 protected:
  // A window made earlier in the process leaves its GPU's figures (S3TC among them) in
  // the configuration: every test starts without them.
  void SetUp() override { ge::Configuration::destroyInstance(); }
  void TearDown() override { ge::Configuration::destroyInstance(); }
  // Support is learned from the extension string, and getInstance makes a new configuration after
  // SetUp destroyed the old one. The setting then holds until TearDown, so software cases must run
  // before this call.
  void enableS3tc() {
    ge::Configuration::GPUInfo info;
    info.extensions = "GL_ARB_texture_non_power_of_two GL_EXT_texture_compression_s3tc";
    ge::Configuration::getInstance()->gatherGPUInfo(info);
  }
};

TEST_F(ImageWithS3tc, DdsLevelsInSoftwareAndHardware) {
  // 8 x 4 with three levels: 8x4 (2 blocks), 4x2 (1 block), 2x1 (1 block).
  Bytes file = dds(8, 4, 3, "DXT1");
  addRedDxt1Blocks(file, 4);
  ImageHolder soft;
  ASSERT_TRUE(imagetest::decode(soft.image, file));
  EXPECT_EQ(PF::RGBA8888, soft->getRenderFormat());
  ASSERT_EQ(3, soft->getNumberOfMipmaps());
  // Levels smaller than 4 x 4 still use a whole block in the file, yet decode to their true size:
  // 32 + 8 + 2 = 42 pixels, or 168 bytes.
  EXPECT_EQ((8 * 4 + 4 * 2 + 2 * 1) * 4, soft->getDataLen());
  EXPECT_EQ(2 * 1 * 4, soft->getMipmaps()[2].len);
  EXPECT_EQ((Bytes{248, 0, 0, 255}), Bytes(soft->getMipmaps()[2].address, soft->getMipmaps()[2].address + 4));

  enableS3tc();
  // A level count of 0 is read as one level.
  Bytes one = dds(8, 4, 0, "DXT1");
  addRedDxt1Blocks(one, 2);
  ImageHolder hard;
  ASSERT_TRUE(imagetest::decode(hard.image, one));
  EXPECT_EQ(PF::S3TC_DXT1, hard->getRenderFormat());
  ASSERT_EQ(1, hard->getNumberOfMipmaps());
  EXPECT_EQ(16, hard->getMipmaps()[0].len);
  EXPECT_TRUE(hard->hasCompressedData());
  // Compressed levels are handed over undecoded, so there are no plain pixels to write and saving
  // is refused.
  EXPECT_FALSE(hard->saveToFile("/tmp/never-written.png"));
}

TEST_F(ImageWithS3tc, TheFourCharacterCodeChoosesTheDecoder) {
  // One 4 x 4 level. The alpha half (DXT3: every value 5; DXT5: a0 255, a1 0, every
  // index 7) comes before a red colour block; another code reads 16-byte blocks and
  // decodes none of them.
  const Bytes dxt3Alpha(8, 0x55);
  // The first two bytes are a0 and a1, and the remaining 48 one-bits are sixteen 3-bit indices of
  // 7. With a0 above a1, index 7 means (1 * 255 + 6 * 0) / 7 = 36. In the DXT3 block each 4-bit 5
  // widens to 5 * 17 = 85.
  const Bytes dxt5Alpha = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static const struct {
    const char* code;
    bool withAlpha;
    Bytes alpha;
    Bytes softwarePixel;
    PF hardwareFormat;
  } cases[] = {
      {"DXT1", false, {}, {248, 0, 0, 255}, PF::S3TC_DXT1},
      {"DXT3", true, dxt3Alpha, {248, 0, 0, 85}, PF::S3TC_DXT3},
      {"DXT5", true, dxt5Alpha, {248, 0, 0, 36}, PF::S3TC_DXT5},
      {"ATI2", true, dxt5Alpha, {0, 0, 0, 0}, PF::NONE},
  };
  // Software has to come first, because enableS3tc stays in force for the rest of the test.
  for (bool hardware : {false, true}) {
    if (hardware) enableS3tc();
    for (const auto& c : cases) {
      Bytes file = dds(4, 4, 1, c.code);
      file.insert(file.end(), c.alpha.begin(), c.alpha.end());
      addRedDxt1Blocks(file, 1);
      ImageHolder image;
      ASSERT_TRUE(imagetest::decode(image.image, file)) << c.code << " hardware " << hardware;
      ASSERT_EQ(1, image->getNumberOfMipmaps()) << c.code;
      if (hardware) {
        EXPECT_EQ(c.hardwareFormat, image->getRenderFormat()) << c.code;
        // A block with an alpha half has 16 bytes and a DXT1 block 8; the hardware path keeps that
        // size.
        EXPECT_EQ(c.withAlpha ? 16 : 8, image->getMipmaps()[0].len) << c.code;
        continue;
      }
      EXPECT_EQ(PF::RGBA8888, image->getRenderFormat()) << c.code;
      ASSERT_EQ(4 * 4 * 4, image->getMipmaps()[0].len) << c.code;
      // Looking at pixel 15, the last of the block, also shows that decoding reached its end.
      const uint8_t* last = image->getMipmaps()[0].address + 15 * 4;
      EXPECT_EQ(c.softwarePixel, Bytes(last, last + 4)) << c.code;
    }
  }
}

TEST_F(ImageWithS3tc, PvrtcThatIsNotAPowerOfTwoFailsEvenWithNpot) {
  enableS3tc();  // also non-power-of-two textures
  ASSERT_TRUE(ge::Configuration::getInstance()->supportsNPOT());
  // The data is complete, 12 * 8 / 2 = 48 bytes in six blocks, so the width of 12 is what gets it
  // refused and not a short file.
  Bytes file = pvr2(12, 8, 0x19, 48, 0);
  addRedPvrtcWords(file, 6);
  ImageHolder image;
  EXPECT_FALSE(imagetest::decode(image.image, file));
  EXPECT_EQ(0, image->getNumberOfMipmaps());
}

// The 12-byte identifier, the byte-order mark and twelve 32-bit fields make 64 bytes, with the
// key/value length last at offset 60. The caller appends the levels, each led by its own 32-bit
// size.
Bytes ktx(uint32_t internalFormat, uint32_t width, uint32_t height, uint32_t levels,
          uint32_t keyValueLength) {
  Bytes v = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  putLE32(v, 0x04030201);
  for (uint32_t x : {0u, 1u, 0u, internalFormat, 0u, width, height, 0u, 0u, 1u, levels,
                     keyValueLength})
    putLE32(v, x);
  for (uint32_t i = 0; i < keyValueLength; ++i) v.push_back(0);
  return v;
}

TEST(ImageKtx, AtcLevelsDecode) {
  // 8 x 8 ATC RGB: 4 blocks, then a 4 x 4 level of 1 block; colour 0 of c0 = 0x001F.
  Bytes file = ktx(0x8C92, 8, 8, 2, 4);
  // Each ATC RGB block has 8 bytes, so the size before the first level is 4 * 8 = 32.
  putLE32(file, 32);
  for (int i = 0; i < 4; ++i) file.insert(file.end(), {0x1F, 0, 0, 0, 0, 0, 0, 0});
  putLE32(file, 8);
  file.insert(file.end(), {0x1F, 0, 0, 0, 0, 0, 0, 0});
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, file));
  EXPECT_EQ(Image::Format::ATITC, image->getFileType());
  EXPECT_EQ(PF::RGBA8888, image->getRenderFormat());
  EXPECT_TRUE(image->hasPremultipliedAlpha()) << "KTX decoding leaves the initial flag";
  ASSERT_EQ(2, image->getNumberOfMipmaps());
  EXPECT_EQ(256, image->getMipmaps()[0].len);
  EXPECT_EQ(64, image->getMipmaps()[1].len);
  // Offset 60 is pixel 15 of the 4 x 4 level, so the second level is decoded to its end.
  const uint8_t* last = image->getMipmaps()[1].address + 60;
  EXPECT_EQ((Bytes{248, 4, 0, 255}), Bytes(last, last + 4));
}

// Headers whose fields promise more than the file holds.
TEST(ImageHeaders, LyingHeadersFail) {
  // The header claims 32 bytes, but three blocks supply 24.
  Bytes pvrtcShort = pvr2(8, 8, 0x19, 32, 0);
  addRedPvrtcWords(pvrtcShort, 3);
  // Seventeen levels would need 64 + 16 + 15 * 4 = 140 bytes. The 4096 supplied are plenty, so the
  // level count itself must cause the refusal. The DDS case below is padded for the same reason.
  Bytes v3Levels = pvr3(4, 4, 0x0808080861626772ULL, 17, 0);
  v3Levels.resize(v3Levels.size() + 4096);
  Bytes v3Short = pvr3(4, 4, 0x0808080861626772ULL, 2, 0);
  v3Short.resize(v3Short.size() + 64);  // the second level is missing
  Bytes ddsLevels = dds(4, 4, 17, "DXT5");
  ddsLevels.resize(ddsLevels.size() + 4096);
  Bytes ddsShort = dds(8, 8, 1, "DXT1");
  addRedDxt1Blocks(ddsShort, 3);
  // The decoded picture would take 2^20 * 2^20 * 4 = 2^42 bytes.
  Bytes ddsHuge = dds(1u << 20, 1u << 20, 1, "DXT1");
  addRedDxt1Blocks(ddsHuge, 4);
  Bytes ktxKeys = ktx(0x8C92, 4, 4, 1, 0);
  // Added to the 64-byte header in 32 bits, this length would wrap round to 48, which lies inside
  // the file. The check has to hold without such a wrap.
  setLE32(ktxKeys, 60, 0xFFFFFFF0u);
  putLE32(ktxKeys, 8);
  ktxKeys.insert(ktxKeys.end(), 8, 0);
  // These blocks have 16 bytes, so 8 x 8 pixels need 64, and the file stops one byte short.
  Bytes ktxShort = ktx(0x87EE, 8, 8, 1, 0);
  putLE32(ktxShort, 64);
  ktxShort.insert(ktxShort.end(), 63, 0);
  Bytes ktxNotAtc = ktx(0x1234, 1u << 14, 1u << 14, 1, 0);  // would decode to 1 GiB of nothing
  putLE32(ktxNotAtc, 0);
  // Both sizes are 65532 x 65532, backed by a single 8-byte block.
  Bytes pkmHuge = {'P', 'K', 'M', ' ', '1', '0', 0, 0, 0xFF, 0xFC, 0xFF, 0xFC, 0xFF, 0xFC, 0xFF, 0xFC};
  pkmHuge.insert(pkmHuge.end(), kGreyEtcBlock.begin(), kGreyEtcBlock.end());
  Bytes tgaHuge = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 0, 0xFF, 1, 2, 3, 4};

  static const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"PVR v2 data length past the file", pvr2(4, 4, 0x12, 80, 64)},
      {"PVR v2 PVRTC level short of its blocks", pvrtcShort},
      {"PVR v2 unknown pixel type", pvr2(4, 4, 0x42, 64, 64)},
      {"PVR v3 metadata past the file", pvr3(4, 4, 0x0808080861626772ULL, 1, 0) /* patched below */},
      {"PVR v3 seventeen levels", v3Levels},
      {"PVR v3 level past the data", v3Short},
      {"DDS seventeen levels", ddsLevels},
      {"DDS blocks missing", ddsShort},
      {"DDS picture too large", ddsHuge},
      {"DDS header only", dds(4, 4, 1, "DXT1")},
      {"KTX key/value length past the file", ktxKeys},
      {"KTX blocks missing", ktxShort},
      {"KTX format that is not ATC", ktxNotAtc},
      {"PKM blocks missing", pkmHuge},
      {"TGA picture too large", tgaHuge},
      // 10000 pixels cannot come out of one 8-bit packet.
      {"TGA run-length data far too short", {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x27, 1, 0, 8, 0, 0xFF, 7}},
      {"TGA 40 bits per pixel", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 40, 0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.bytes;
    // The case is picked out by its text, so renaming it in the table alone would drop the patch.
    // The header then claims 1000 metadata bytes with 64 in the file, enough for the pixels but
    // not for the metadata.
    if (std::string(c.what) == "PVR v3 metadata past the file") {
      setLE32(bytes, 48, 1000);
      bytes.resize(bytes.size() + 64);
    }
    ImageHolder image;
    EXPECT_FALSE(imagetest::decode(image.image, bytes)) << c.what;
    // Refused before the pixels, or (the short second level) after the levels that fit.
    const bool afterALevel = std::string(c.what) == "PVR v3 level past the data";
    // The first level of the short file takes the 64 bytes present and stays recorded when the
    // second one fails.
    EXPECT_EQ(afterALevel ? 1 : 0, image->getNumberOfMipmaps()) << c.what;
    if (!afterALevel) EXPECT_EQ(nullptr, image->getData()) << c.what;
  }
}

TEST(ImageHeaders, ShortRunLengthTgaStillDecodes) {
  // 300 pixels: two full runs, then a packet cut before its pixel; the last 44 pixels
  // stay black.
  Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1, 1, 0, 24, 0};
  // The width bytes 44, 1 give 44 + 256 = 300. Each 0xFF packet repeats one pixel 128 times, so
  // two of them cover pixels 0 to 255. The final 0x00 announces one raw pixel that never comes.
  tga.insert(tga.end(), {0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0x00});
  ImageHolder image;
  ASSERT_TRUE(imagetest::decode(image.image, tga));
  EXPECT_EQ(Image::Format::TGA, image->getFileType());
  EXPECT_EQ(PF::RGB888, image->getRenderFormat());
  // Six bytes from pixel 255 span the border: the last filled pixel, turned from blue-green-red 1,
  // 2, 3 into 3, 2, 1, and the first black one.
  const uint8_t* last = image->getData() + 255 * 3;
  EXPECT_EQ((Bytes{3, 2, 1, 0, 0, 0}), Bytes(last, last + 6));
}

TEST(ImageHeaders, Version2TrailingDataStopsAtSixteenLevels) {
  // 1 x 1 levels are 16 bytes each (2 x 2 blocks minimum): 40 of them fit the data.
  ImageHolder image;
  // The walk stops at the limit and still succeeds, unlike a version 3 header that asks for
  // seventeen levels outright.
  ASSERT_TRUE(imagetest::decode(image.image, pvr2(1, 1, 0x12, 640, 640)));
  EXPECT_EQ(Image::kMaxMipmaps, image->getNumberOfMipmaps());
}

}  // namespace
