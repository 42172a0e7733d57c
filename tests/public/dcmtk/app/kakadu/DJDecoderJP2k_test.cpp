// The JPEG 2000 decoder codecs: what they let the library change into, the relabelling of
// lossless streams, and a decompressor that refuses instead of giving an empty frame.
#include "public/dcmtk/app/kakadu/DJDecoderJP2k.h"

#include <gtest/gtest.h>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <memory>
#include <vector>

namespace {

// Each codec may only leave its own source syntax. Both can go to uncompressed data, but the
// lossless one may also become EXS_JPEG2000, because that syntax admits reversible streams too.
// The opposite relabelling would promise something the stream may not keep.
TEST(Jp2kDecoderClasses, ChangesOfCoding) {
  const DJDecoderJP2k lossy;
  const DJDecoderJP2kLossLess lossless;
  static const struct {
    const DJCodecDecoder* codec;
    E_TransferSyntax from, to;
    bool can;
  } cases[] = {
      {&lossy, EXS_JPEG2000, EXS_LittleEndianExplicit, true},
      {&lossy, EXS_JPEG2000, EXS_LittleEndianImplicit, true},
      {&lossy, EXS_JPEG2000, EXS_JPEG2000LosslessOnly, false},  // may be lossy
      {&lossy, EXS_JPEG2000, EXS_JPEGProcess1, false},
      {&lossy, EXS_JPEG2000LosslessOnly, EXS_LittleEndianExplicit, false},
      {&lossy, EXS_JPEG2000LosslessOnly, EXS_JPEG2000, false},
      {&lossless, EXS_JPEG2000LosslessOnly, EXS_LittleEndianExplicit, true},
      {&lossless, EXS_JPEG2000LosslessOnly, EXS_JPEG2000, true},
      {&lossless, EXS_JPEG2000LosslessOnly, EXS_JPEGProcess14SV1, false},
      {&lossless, EXS_JPEG2000, EXS_LittleEndianExplicit, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.can, c.codec->canChangeCoding(c.from, c.to) == OFTrue)
        << (c.codec == &lossy ? ".91 " : ".90 ") << c.from << " to " << c.to;
  EXPECT_EQ(EXS_JPEG2000, lossy.supportedTransferSyntax());
  EXPECT_EQ(EXS_JPEG2000LosslessOnly, lossless.supportedTransferSyntax());
}

// The lossless codec's encode does no coding here: it hands back a second sequence holding the
// same items.
TEST(Jp2kDecoderClasses, LosslessStreamsAreCopiedAsTheyStand) {
  DcmPixelSequence source(DCM_PixelSequenceTag);
  const std::vector<Uint8> table = {0, 0, 0, 0}, stream = {0xFF, 0x4F, 0xFF, 0x51, 1, 2};
  // Item 0 stands for the offset table and item 1 for the code stream, which is why the copy must
  // hold two items and the stream is read back at index 1.
  for (const auto* bytes : {&table, &stream}) {
    DcmPixelItem* item = new DcmPixelItem(DCM_PixelItemTag);
    item->putUint8Array(bytes->data(), static_cast<unsigned long>(bytes->size()));
    // The sequence takes ownership of the inserted item, so nothing here deletes it.
    source.insert(item);
  }
  DcmStack stack;
  OFBool removeOld = OFFalse;
  const DJDecoderJP2kLossLess lossless;
  DcmPixelSequence* target = nullptr;
  ASSERT_TRUE(lossless.encode(EXS_JPEG2000LosslessOnly, nullptr, &source, nullptr, target, nullptr,
                              stack, removeOld).good());
  // The new sequence belongs to the caller. Comparing its address with the source afterwards
  // proves that it is a separate object, which both owners can destroy.
  std::unique_ptr<DcmPixelSequence> copy(target);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(&source, copy.get());
  ASSERT_EQ(2u, copy->card());
  DcmPixelItem* item = nullptr;
  ASSERT_TRUE(copy->getItem(item, 1).good());
  Uint8* bytes = nullptr;
  ASSERT_TRUE(item->getUint8Array(bytes).good());
  EXPECT_EQ(stream, std::vector<Uint8>(bytes, bytes + item->getLength()));

  // Any other source, and every re-coding of a stream that may be lossy, is refused and
  // leaves the target alone.
  DcmPixelSequence* untouched = &source;
  // The target starts out pointing at the source, so a refusal that cleared or replaced it would
  // show in the next check.
  EXPECT_EQ(EC_IllegalCall, lossless.encode(EXS_JPEG2000, nullptr, &source, nullptr, untouched,
                                            nullptr, stack, removeOld));
  EXPECT_EQ(&source, untouched);
  const DJDecoderJP2k lossy;
  EXPECT_EQ(EC_IllegalCall, lossy.encode(EXS_JPEG2000, nullptr, &source, nullptr, untouched,
                                         nullptr, stack, removeOld));
  EXPECT_EQ(&source, untouched);
}

// These answers are asked for before any frame was decoded, so the colour model is still unknown.
TEST(Jp2kDecoderClasses, DecompressorRefusesAndWritesNothing) {
  DJDecompressJP2k decompressor(nullptr, OFTrue);
  EXPECT_TRUE(decompressor.init().good());
  EXPECT_EQ(2, decompressor.bytesPerSample());
  EXPECT_EQ(EPI_Unknown, decompressor.getDecompressedColorModel());
  EXPECT_TRUE(decompressor.ycbcrInput());
  // Four bytes hold two markers and no image size. The frame is filled with 0xA5 beforehand so
  // that even a single written or zeroed byte would show in the comparison.
  std::vector<Uint8> stream = {0xFF, 0x4F, 0xFF, 0x51}, frame(16, 0xA5);
  EXPECT_TRUE(decompressor.decode(stream.data(), 4, frame.data(), 16, OFFalse).bad());
  EXPECT_EQ(std::vector<Uint8>(16, 0xA5), frame);
}

}  // namespace
