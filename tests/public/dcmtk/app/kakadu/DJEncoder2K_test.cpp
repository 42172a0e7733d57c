/*
 * Checks JPEG 2000 encoding from the library's side and then class by class. Synthetic or sample
 * data sets are converted with chooseRepresentation, saved, and their fragments decoded and
 * compared with the samples that went in. The library looks codecs up in a process-wide list, so
 * these conversions need registerJpegEncoders first and cleanupJpegEncoders afterwards; the
 * fixture does both, while the registration test does so by hand. The tests of the encoder and
 * compressor classes call them directly and need no registration. Source samples are in machine
 * order but decoded ones come most significant byte first, so words are converted before they are
 * compared. Checks that use dcmdump or opj_decompress are passed over where the program is not
 * installed.
 */
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "public/dcmtk/app/kakadu/DJCompressJP2K.h"
#include "public/dcmtk/app/kakadu/DJEncoder2K.h"
#include "public/dcmtk/app/kakadu/Jp2kCodecRegistration.h"
#include "public/dcmtk/app/kakadu/kduDecompress.h"
#include "tests/public/dcmtk/app/kakadu/J2kTestUtil.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// One pixel layout, filled by position in the tables below, so the order of the fields matters.
// Samples take 8 or 16 allocated bits with the stored bits at the low end. The planar value counts
// only for three samples per pixel: 0 is pixel by pixel, 1 is plane by plane.
struct Frames {
  int columns, rows, frames, spp, allocated, stored;
  bool isSigned;
  int planar;
  const char* photometric;
};

// A secondary-capture data set with the given pixel layout and samples (machine order).
std::unique_ptr<DcmFileFormat> makeFile(const Frames& f, const std::vector<uint8_t>& pixels) {
  auto ff = std::make_unique<DcmFileFormat>();
  DcmDataset* ds = ff->getDataset();
  // One buffer serves all three generated identifiers, because putAndInsertString copies the text
  // before the next call overwrites it.
  char uid[100];
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
  ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
  ds->putAndInsertString(DCM_Modality, "OT");
  ds->putAndInsertString(DCM_PatientName, "Test^J2K");
  ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(f.spp));
  ds->putAndInsertString(DCM_PhotometricInterpretation, f.photometric);
  if (f.spp == 3) ds->putAndInsertUint16(DCM_PlanarConfiguration, static_cast<Uint16>(f.planar));
  // A single frame is left without the attribute, so both the plain and the multi-frame form of a
  // data set get tested.
  if (f.frames > 1) ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(f.frames).c_str());
  ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(f.rows));
  ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(f.columns));
  ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(f.allocated));
  ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(f.stored));
  // The samples sit at the low end of their word, so 12 stored bits give a high bit of 11.
  ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(f.stored - 1));
  ds->putAndInsertUint16(DCM_PixelRepresentation, f.isSigned ? 1 : 0);
  // The 16-bit call counts words and not bytes: a 64x48 frame has 6144 bytes and is passed as 3072
  // words.
  if (f.allocated == 8)
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
  else
    ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.data()),
                                pixels.size() / 2);
  return ff;
}

// Samples of a frame layout, stored in machine order (values within Bits Stored,
// sign-extended to 16 bits when signed).
std::vector<uint8_t> makePixels(const Frames& f, uint32_t seed) {
  size_t perFrame = static_cast<size_t>(f.columns) * f.rows * f.spp;
  std::vector<uint8_t> out;
  for (int k = 0; k < f.frames; ++k) {
    // A colour frame is made as a grey image three times as wide, so 40x30 RGB becomes 120x30 and
    // yields the 3600 samples needed. Adding k to the seed gives each frame its own noise, so
    // frames stored in the wrong order would not compare equal.
    std::vector<int32_t> v = j2ktest::makeImage(f.columns * f.spp, f.rows, f.stored, f.isSigned, seed + k);
    for (size_t i = 0; i < perFrame; ++i) {
      if (f.allocated == 8) {
        out.push_back(static_cast<uint8_t>(v[i]));
      } else {
        // The cast keeps the two's complement pattern: -2048 becomes 0xF800 and is stored as 00
        // F8, low byte first.
        uint16_t w = static_cast<uint16_t>(v[i]);
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
      }
    }
  }
  return out;
}

// Registers the codecs before a test and removes them after it, so that no test depends on what an
// earlier one left registered.
class Jp2kCodecs : public ::testing::Test {
 protected:
  void SetUp() override { registerJpegEncoders(); }
  void TearDown() override { cleanupJpegEncoders(); }
};

// Frame k of a saved file decoded through our decoder, as machine-order samples.
std::vector<uint8_t> decodeFrame(const std::vector<uint8_t>& fragment, const Frames& f) {
  size_t n = static_cast<size_t>(f.columns) * f.rows;
  // Four bytes per sample is more than the 8-bit and 16-bit layouts need; the buffer is cut to the
  // decoder's byte count afterwards.
  std::vector<uint8_t> out(4 * n * f.spp);
  int got = f.spp == 3 ? jp2kDecodeToMemoryRGB(fragment.data(), static_cast<int>(fragment.size()),
                                               out.data(), static_cast<int>(out.size()), f.columns, f.rows)
                       : jp2kDecodeToMemory(fragment.data(), static_cast<int>(fragment.size()),
                                            out.data(), static_cast<int>(out.size()), f.columns, f.rows);
  // A failed decode gives an empty vector, which cannot equal the samples of a real frame, so the
  // caller's comparison fails.
  if (got <= 0) return {};
  out.resize(static_cast<size_t>(got));
  if (f.allocated == 16) {
    // Big-endian words back into machine order, sign-extended from Bits Stored.
    std::vector<int32_t> v = j2ktest::fromWords(out, f.stored, f.isSigned);
    out.clear();
    for (int32_t x : v) {
      uint16_t w = static_cast<uint16_t>(x);
      out.push_back(static_cast<uint8_t>(w & 0xFF));
      out.push_back(static_cast<uint8_t>(w >> 8));
    }
  }
  return out;
}

// Reorders a single frame, with n the number of pixels in a plane. For n = 1200 the second
// component of pixel 5 moves from 1200 + 5 = 1205 to 3 * 5 + 1 = 16.
std::vector<uint8_t> toInterleaved(const std::vector<uint8_t>& planar, size_t n) {
  std::vector<uint8_t> out(planar.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < 3; ++k) out[3 * i + k] = planar[k * n + i];
  return out;
}

}  // namespace

// ---- change of representation through the library --------------------------------------

class LosslessRepresentation : public Jp2kCodecs, public ::testing::WithParamInterface<Frames> {};

// Runs each layout through both syntaxes. Colour and the lossless-only syntax must give the exact
// samples back, while grey in the other syntax may differ by one constant per frame.
TEST_P(LosslessRepresentation, ChangesToJ2kAndReadsBackExactly) {
  const Frames f = GetParam();
  std::vector<uint8_t> pixels = makePixels(f, 42);
  for (E_TransferSyntax xfer : {EXS_JPEG2000LosslessOnly, EXS_JPEG2000}) {
    // The conversion changes the data set, so each syntax starts from a new one built from the
    // same samples.
    std::unique_ptr<DcmFileFormat> ff = makeFile(f, pixels);
    DcmDataset* ds = ff->getDataset();
    std::string what = std::string(DcmXfer(xfer).getXferName()) + " " + f.photometric + " " +
                       std::to_string(f.stored) + (f.isSigned ? " signed" : "");
    // Quality 1 asks for lossy coding; the lossless-only syntax stays reversible.
    DJ_RPLossy rp(xfer == EXS_JPEG2000LosslessOnly ? 1 : 90);
    // Quality 90 has a rate of 0 in the table tested further down, so the lossy-or-lossless syntax
    // is expected to lose nothing here either.
    ASSERT_TRUE(ds->chooseRepresentation(xfer, &rp).good()) << what;
    ASSERT_TRUE(ds->canWriteXfer(xfer)) << what;
    zxtest::TempDir dir;
    std::string path = dir.file("out.dcm");
    // The checks below work on the written file, so they cover the saving as well as the coding.
    ASSERT_TRUE(ff->saveFile(path.c_str(), xfer).good()) << what;

    if (zxtest::haveProgram("dcmdump")) {
      zxtest::RunResult r = zxtest::run({"dcmdump", "-q", path});
      EXPECT_EQ(r.exitCode, 0) << what << "\n" << r.output;
      // The blank after JPEG2000 matters: without it the text would also match the name of the
      // lossless-only syntax.
      EXPECT_NE(r.output.find(xfer == EXS_JPEG2000 ? "=JPEG2000 " : "=JPEG2000LosslessOnly"), std::string::npos)
          << r.output;
      // The sequence holds the offset table and one item per frame, so two frames are listed as
      // #=3.
      EXPECT_NE(r.output.find("PixelSequence #=" + std::to_string(f.frames + 1)), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("compression with JPEG 2K"), std::string::npos) << r.output;
    }
    std::vector<std::vector<uint8_t>> fragments;
    ASSERT_TRUE(j2ktest::fragmentsOfDicomFile(path, &fragments)) << what;
    // One fragment per frame is what lets the loop below use the frame number as the fragment
    // index.
    ASSERT_EQ(fragments.size(), static_cast<size_t>(f.frames)) << what;
    size_t n = static_cast<size_t>(f.columns) * f.rows;
    // Size of a source frame, used to cut it out of the joined pixels: 64x48 grey in 16 bits is
    // 3072 * 2 = 6144 bytes.
    size_t frameBytes = n * f.spp * (f.allocated / 8);
    if (zxtest::haveProgram("dcmdump") && xfer == EXS_JPEG2000) {
      zxtest::RunResult r = zxtest::run({"dcmdump", "-q", path});
      EXPECT_NE(r.output.find("ISO_15444_1"), std::string::npos) << r.output;
      // The code stream holds RGB samples: the label must say so.
      if (f.spp == 3) {
        EXPECT_NE(r.output.find("[RGB]"), std::string::npos) << r.output;
      }
    }
    // The lossy-or-lossless syntax goes through the library's rendering path, which may
    // shift grey values into an unsigned range (adjusting Rescale Intercept where the
    // data set has one): the values must come back up to one common offset.
    double slope = 1.0, intercept = 0.0;
    if (f.spp == 1) {
      // The rescale values are taken from the file just written, since the conversion may have
      // changed them. Where an attribute is absent, slope 1 and intercept 0 stand.
      DcmFileFormat saved;
      ASSERT_TRUE(saved.loadFile(path.c_str()).good());
      OFString text;
      if (saved.getDataset()->findAndGetOFString(DCM_RescaleSlope, text).good()) slope = std::atof(text.c_str());
      if (saved.getDataset()->findAndGetOFString(DCM_RescaleIntercept, text).good())
        intercept = std::atof(text.c_str());
      if (xfer == EXS_JPEG2000LosslessOnly) {
        EXPECT_EQ(slope, 1.0);
        EXPECT_EQ(intercept, 0.0);
      }
    }
    for (int k = 0; k < f.frames; ++k) {
      // DICOM requires items of even length, so a code stream of odd length has to be padded.
      ASSERT_EQ(fragments[k].size() % 2, 0u);
      std::vector<uint8_t> expect(pixels.begin() + static_cast<long>(k * frameBytes),
                                  pixels.begin() + static_cast<long>((k + 1) * frameBytes));
      if (f.spp == 3) {
        // The decoder returns colour pixel by pixel, so a source stored by planes must be
        // reordered before the two can be compared.
        if (f.planar == 1) expect = toInterleaved(expect, n);
        ASSERT_EQ(decodeFrame(fragments[k], f), expect) << what << " frame " << k;
      } else {
        int precision = 0;
        bool isSigned = false;
        // Depth and sign are read from the code stream, because the rendering path may pick others
        // than the data set states. Only the lossless-only syntax must keep both as they were.
        ASSERT_TRUE(j2ktest::sizPrecision(fragments[k], &precision, &isSigned));
        if (xfer == EXS_JPEG2000LosslessOnly) {
          EXPECT_EQ(precision, f.stored) << what;
          EXPECT_EQ(isSigned, f.isSigned) << what;
        }
        std::vector<uint8_t> words(4 * n);
        // This calls the decoder directly, since decodeFrame would read the words by the data
        // set's Bits Stored and not by the depth found in the stream.
        int got = jp2kDecodeToMemory(fragments[k].data(), static_cast<int>(fragments[k].size()),
                                     words.data(), static_cast<int>(words.size()), f.columns, f.rows);
        // A sample takes one byte up to 8 bits and two up to 16, so 12-bit samples of a 64x48
        // frame come to 6144 bytes.
        ASSERT_EQ(got, static_cast<int>(n * ((precision + 7) / 8))) << what;
        words.resize(static_cast<size_t>(got));
        std::vector<int32_t> values = j2ktest::fromWords(words, precision, isSigned);
        double offset = 0.0;
        for (size_t i = 0; i < n; ++i) {
          int32_t original = f.allocated == 8 ? expect[i]
                                              : static_cast<int32_t>(expect[2 * i] | (expect[2 * i + 1] << 8));
          // The two bytes were joined as an unsigned number; the cast restores the sign, turning
          // 63488 (0xF800) back into -2048.
          if (f.allocated == 16 && f.isSigned) original = static_cast<int16_t>(original);
          double value = values[i] * slope + intercept;
          // The first sample fixes the offset for its frame and the others must agree with it. If
          // -2048 comes back as 0, the offset is 2048 and an original 5 must come back as 2053. In
          // the lossless-only syntax the offset stays 0, so no shift is tolerated.
          if (i == 0 && xfer == EXS_JPEG2000) offset = value - original;
          ASSERT_EQ(value - offset, original) << what << " frame " << k << " sample " << i;
        }
      }
      // A second, independent decoder must accept the stream too. Here only the number of its
      // values is checked, not the values.
      if (zxtest::haveProgram("opj_decompress")) {
        std::vector<int32_t> reference;
        ASSERT_TRUE(j2ktest::opjDecompress(fragments[k], &reference)) << what;
        EXPECT_EQ(reference.size(), n * f.spp) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LosslessRepresentation,
    ::testing::Values(Frames{64, 48, 1, 1, 8, 8, false, 0, "MONOCHROME2"},
                      Frames{64, 48, 1, 1, 16, 12, false, 0, "MONOCHROME2"},
                      Frames{64, 48, 2, 1, 16, 12, true, 0, "MONOCHROME2"},
                      Frames{64, 48, 1, 1, 16, 16, false, 0, "MONOCHROME2"},
                      Frames{64, 48, 1, 1, 16, 16, true, 0, "MONOCHROME1"},
                      Frames{40, 30, 2, 3, 8, 8, false, 0, "RGB"},
                      Frames{40, 30, 1, 3, 8, 8, false, 1, "RGB"}),
    [](const ::testing::TestParamInfo<Frames>& i) {
      // Test names must be unique and made of letters, digits or underscores. The third layout
      // becomes Grey12Signedx2 and the last one Rgb8x1Planar; a new row that differs only in its
      // size or photometric text would clash with an existing name.
      return std::string(i.param.spp == 3 ? "Rgb" : "Grey") + std::to_string(i.param.stored) +
             (i.param.isSigned ? "Signed" : "") + "x" + std::to_string(i.param.frames) +
             (i.param.planar ? "Planar" : "");
    });

// A real signed image must come through the lossless-only syntax bit for bit, with no offset
// allowed.
TEST_F(Jp2kCodecs, PydicomCtKeepsItsSignedSamples) {
  std::string path = zxtest::pydicomFile("CT_small.dcm");
  if (!zxtest::fileExists(path)) GTEST_SKIP() << path;
  DcmFileFormat ff;
  ASSERT_TRUE(ff.loadFile(path.c_str()).good());
  DcmDataset* ds = ff.getDataset();
  const Uint16* original = nullptr;
  unsigned long count = 0;
  ASSERT_TRUE(ds->findAndGetUint16Array(DCM_PixelData, original, &count).good());
  // The samples are copied first because the pointer leads into the data set's own buffer, which
  // need not outlive the conversion.
  std::vector<Uint16> before(original, original + count);
  // No parameter is passed, so the codec has to manage with its defaults.
  ASSERT_TRUE(ds->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good());
  zxtest::TempDir dir;
  ASSERT_TRUE(ff.saveFile(dir.file("ct.dcm").c_str(), EXS_JPEG2000LosslessOnly).good());
  std::vector<std::vector<uint8_t>> fragments;
  ASSERT_TRUE(j2ktest::fragmentsOfDicomFile(dir.file("ct.dcm"), &fragments));
  ASSERT_EQ(fragments.size(), 1u);
  int precision = 0;
  bool isSigned = false;
  ASSERT_TRUE(j2ktest::sizPrecision(fragments[0], &precision, &isSigned));
  EXPECT_EQ(precision, 16);
  EXPECT_TRUE(isSigned);  // follows Pixel Representation
  std::vector<uint8_t> out(4 * count);
  ASSERT_EQ(jp2kDecodeToMemory(fragments[0].data(), static_cast<int>(fragments[0].size()), out.data(),
                               static_cast<int>(out.size()), 128, 128),
            static_cast<int>(2 * count));
  // The decoded bytes are joined high byte first and compared as bit patterns, so no sign handling
  // is needed: -2 is 0xFFFE on both sides.
  for (unsigned long i = 0; i < count; ++i)
    ASSERT_EQ(static_cast<Uint16>((out[2 * i] << 8) | out[2 * i + 1]), before[i]) << i;
}

// Lossy coding cannot be compared sample by sample, so the test bounds the error from both sides:
// small enough for the quality asked for, yet not zero.
TEST_F(Jp2kCodecs, LossyQualitiesStayCloseAndDecodeWithOpenJpeg) {
  std::string path = zxtest::pydicomFile("MR_small.dcm");
  if (!zxtest::fileExists(path)) GTEST_SKIP() << path;
  for (int quality : {1, 2, 3}) {
    // The file is loaded anew for each quality, so that no run starts from samples already coded
    // by the one before.
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(path.c_str()).good());
    DcmDataset* ds = ff.getDataset();
    const Uint16* stored = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(ds->findAndGetUint16Array(DCM_PixelData, stored, &count).good());
    std::vector<int32_t> original;
    // The originals are widened to signed integers and kept apart before the conversion, for the
    // error sums at the end.
    for (unsigned long i = 0; i < count; ++i) original.push_back(static_cast<int16_t>(stored[i]));
    DJ_RPLossy rp(quality);
    ASSERT_TRUE(ds->chooseRepresentation(EXS_JPEG2000, &rp).good()) << quality;
    zxtest::TempDir dir;
    ASSERT_TRUE(ff.saveFile(dir.file("mr.dcm").c_str(), EXS_JPEG2000).good());
    if (zxtest::haveProgram("dcmdump")) {
      zxtest::RunResult r = zxtest::run({"dcmdump", "-q", dir.file("mr.dcm")});
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_NE(r.output.find("LossyImageCompression"), std::string::npos) << r.output;
      // The quality must be readable in the saved derivation text, which shows that the parameter
      // reached the codec.
      EXPECT_NE(r.output.find("quality factor " + std::to_string(quality)), std::string::npos) << r.output;
    }
    std::vector<std::vector<uint8_t>> fragments;
    ASSERT_TRUE(j2ktest::fragmentsOfDicomFile(dir.file("mr.dcm"), &fragments));
    ASSERT_EQ(fragments.size(), 1u);
    int precision = 0;
    bool isSigned = true;
    ASSERT_TRUE(j2ktest::sizPrecision(fragments[0], &precision, &isSigned));
    std::vector<uint8_t> ours(4 * 64 * 64);
    int got = jp2kDecodeToMemory(fragments[0].data(), static_cast<int>(fragments[0].size()),
                                 ours.data(), static_cast<int>(ours.size()), 64, 64);
    ASSERT_GT(got, 0) << quality;
    ours.resize(static_cast<size_t>(got));
    std::vector<int32_t> values = j2ktest::fromWords(ours, precision, isSigned);
    if (zxtest::haveProgram("opj_decompress")) {
      std::vector<int32_t> reference;
      ASSERT_TRUE(j2ktest::opjDecompress(fragments[0], &reference)) << quality;
      // Both decoders must agree on each value even though the coding is lossy, so the loss has to
      // come from the encoder and not from a difference in decoding.
      EXPECT_EQ(values, reference) << quality;
    }
    // Against the original samples, up to the rendering path's shift: the error stays
    // near that of a uniform quantiser with the quality's step (4, 6 or 16 units).
    ASSERT_EQ(values.size(), original.size());
    // The mean error is taken as the rendering path's constant shift and removed. Errors of 99,
    // 101, 100 and 100 have a mean of 100 and leave an rms of about 0.71.
    double mean = 0;
    for (size_t i = 0; i < values.size(); ++i) mean += values[i] - original[i];
    mean /= values.size();
    double sum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      double d = values[i] - original[i] - mean;
      sum += d * d;
    }
    // These are the rates of the table below for a 64x64 image; quality 2 would have 8 instead of
    // 6 for a large one.
    double step = quality == 1 ? 4.0 : quality == 2 ? 6.0 : 16.0;
    double rms = std::sqrt(sum / values.size());
    // A uniform quantiser with step s has an rms error of s / sqrt(12). Twice that plus 0.5 gives
    // limits of about 2.8, 4.0 and 9.7 for the three qualities.
    EXPECT_LE(rms, 2.0 * step / std::sqrt(12.0) + 0.5) << "quality " << quality;
    EXPECT_GT(rms, 0.0) << "quality " << quality << " should be lossy";
  }
}

// Registration is a switch and not a count: however many calls were made, also from several
// threads at once, one clean-up must undo them.
TEST(Jp2kRegistration, TwiceRegistersOnceAndCleanupRemovesAll) {
  cleanupJpegEncoders();  // without a registration: nothing happens
  EXPECT_FALSE(jpegEncodersRegistered());
  std::vector<std::thread> threads;
  // Eight threads register at the same time, and the call after the joins is the ninth, made when
  // registration is known to be complete.
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { registerJpegEncoders(); });
  for (auto& t : threads) t.join();
  registerJpegEncoders();
  EXPECT_TRUE(jpegEncodersRegistered());
  Frames f{16, 16, 1, 1, 8, 8, false, 0, "MONOCHROME2"};
  std::unique_ptr<DcmFileFormat> ff = makeFile(f, makePixels(f, 1));
  EXPECT_TRUE(ff->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good());
  cleanupJpegEncoders();
  EXPECT_FALSE(jpegEncodersRegistered());
  // One clean-up removed every encoder: none is left to code a fresh data set.
  std::unique_ptr<DcmFileFormat> again = makeFile(f, makePixels(f, 1));
  // The first data set would prove nothing here, as it already holds this representation and could
  // offer it without an encoder.
  EXPECT_TRUE(again->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).bad());
  // Registering again builds everything anew.
  registerJpegEncoders();
  // The same data set that was just refused now converts, so the failed attempt must have left its
  // uncompressed pixels usable.
  EXPECT_TRUE(again->getDataset()->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good());
  cleanupJpegEncoders();
}

// A refused conversion must report an error and also leave no half-made representation behind,
// which canWriteXfer would reveal.
TEST_F(Jp2kCodecs, UnsupportedLayoutsLeaveTheDataSetUncompressed) {
  const Frames cases[] = {
      {8, 8, 1, 3, 8, 8, false, 0, "YBR_FULL"},   // colour that is not RGB
      {8, 8, 1, 3, 16, 16, false, 0, "RGB"},      // colour above 8 bits
  };
  for (const Frames& f : cases) {
    std::unique_ptr<DcmFileFormat> ff = makeFile(f, makePixels(f, 3));
    DcmDataset* ds = ff->getDataset();
    EXPECT_TRUE(ds->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).bad()) << f.photometric;
    EXPECT_FALSE(ds->canWriteXfer(EXS_JPEG2000LosslessOnly)) << f.photometric;
  }
}

// ---- the codec classes themselves -----------------------------------------------------

TEST(Jp2kEncoderClasses, DerivationDescriptions) {
  // The derivation text is what a reader of the file sees of the coding, so its wording is fixed
  // here to the character, including the blank before the first comma of the lossy form.
  DJEncoder2K lossy;
  DJEncoder2KLossLess lossless;
  OFString text = "old";
  // Without a parameter the quality falls back to 90. The old text must be replaced and not
  // extended, since the comparison starts at the first character.
  lossy.createDerivationDescription(nullptr, nullptr, 8, 2.5, text);
  EXPECT_EQ(text.substr(0, 52), "Lossy compression with JPEG 2K , quality factor 90, ");
  EXPECT_NE(text.find("compression ratio 2.5"), OFString_npos) << text;
  DJ_RPLossy q3(3);
  lossy.createDerivationDescription(&q3, nullptr, 8, 10, text);
  EXPECT_NE(text.find("quality factor 3,"), OFString_npos) << text;
  // The lossless codec is given a quality as well and must leave it out of its text.
  lossless.createDerivationDescription(&q3, nullptr, 8, 3, text);
  EXPECT_EQ(text.substr(0, 53), "LossLess compression with JPEG 2K, compression ratio ");
  EXPECT_EQ(text.find("quality"), OFString_npos);
  EXPECT_EQ(lossy.supportedTransferSyntax(), EXS_JPEG2000);
  EXPECT_FALSE(lossy.isLosslessProcess());
  EXPECT_EQ(lossless.supportedTransferSyntax(), EXS_JPEG2000LosslessOnly);
  EXPECT_TRUE(lossless.isLosslessProcess());
}

// The quality is held in eight bits, so larger values wrap: 300 - 256 = 44. Without a parameter it
// is 90.
TEST(Jp2kEncoderClasses, QualityReachesTheCompressorAsEightBits) {
  DJCodecParameter cp(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_default, EPC_default);
  DJ_RPLossy q300(300);
  // The instance belongs to the caller and keeps the address of cp, not a copy. Since cp is
  // declared before the owners, it is destroyed after them.
  std::unique_ptr<DJEncoder> a(DJEncoder2K().createEncoderInstance(&q300, &cp, 16));
  auto* c = static_cast<DJCompressJP2K*>(a.get());
  EXPECT_EQ(c->quality(), 44);
  EXPECT_EQ(c->mode(), DJCompressJP2K::kModeLossy);
  EXPECT_EQ(c->codecParameter(), &cp);
  EXPECT_EQ(c->bytesPerSample(), 2);
  EXPECT_EQ(c->bitsPerSample(), 16);
  std::unique_ptr<DJEncoder> b(DJEncoder2KLossLess().createEncoderInstance(nullptr, &cp, 8));
  EXPECT_EQ(static_cast<DJCompressJP2K*>(b.get())->quality(), 90);
  EXPECT_EQ(static_cast<DJCompressJP2K*>(b.get())->mode(), DJCompressJP2K::kModeLossless);
  EXPECT_EQ(b->bytesPerSample(), 1);
}

// The rate depends on mode, quality and, for quality 2, on the size. The rows near 600 show that
// both sides must exceed it to get 8 instead of 6: 601x601 does, 600x601 does not, and neither
// does 1024x512 despite its larger area. In mode 6 the quality makes no difference.
TEST(Jp2kEncoderClasses, RateTable) {
  const struct {
    int mode, quality, columns, rows;
    double rate;
  } cases[] = {
      {5, 1, 512, 512, 4.0},    {5, 2, 512, 512, 6.0},   {5, 2, 1024, 1024, 8.0},
      {5, 2, 1024, 512, 6.0},   {5, 2, 512, 1024, 6.0},  {5, 2, 601, 601, 8.0},
      {5, 2, 600, 601, 6.0},    {5, 3, 64, 64, 16.0},    {5, 90, 64, 64, 0.0},
      {5, 0, 64, 64, 0.0},      {6, 1, 64, 64, 0.0},     {6, 2, 1024, 1024, 0.0},
      {6, 3, 64, 64, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DJCompressJP2K::rateFor(c.mode, static_cast<Uint8>(c.quality), static_cast<Uint16>(c.columns),
                                      static_cast<Uint16>(c.rows)),
              c.rate)
        << "mode " << c.mode << " quality " << c.quality << " " << c.columns << "x" << c.rows;
}

// The coder needs the words in another byte order than the machine's, but the frame belongs to the
// caller and must not be changed on the way.
TEST(Jp2kEncoderClasses, SixteenBitFramesAreSwappedIntoACopy) {
  DJCompressJP2K c(nullptr, DJCompressJP2K::kModeLossless, 90, 16);
  c.precision = 16;
  c.byteOrder = 1;
  std::vector<Uint16> frame(32 * 32);
  // The largest value is 1023 * 61 + 7 = 62410, so nothing wraps and no two samples are equal. A
  // missed swap would show at once: sample 1 is 0x0044 and would come back as 0x4400.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<Uint16>(i * 61 + 7);
  std::vector<Uint16> copy = frame;
  Uint8* out = nullptr;
  Uint32 length = 0;
  ASSERT_TRUE(c.encode(32, 32, EPI_Monochrome2, 1, frame.data(), out, length).good());
  // The encoder allocates the output as an array and leaves it to the caller to release.
  std::unique_ptr<Uint8[]> owned(out);
  EXPECT_EQ(frame, copy);
  EXPECT_EQ(length % 2, 0u);
  std::vector<uint8_t> decoded(4 * frame.size());
  ASSERT_EQ(jp2kDecodeToMemory(out, static_cast<int>(length), decoded.data(), static_cast<int>(decoded.size()), 32, 32),
            static_cast<int>(2 * frame.size()));
  for (size_t i = 0; i < frame.size(); ++i)
    ASSERT_EQ(static_cast<Uint16>((decoded[2 * i] << 8) | decoded[2 * i + 1]), frame[i]) << i;

  // Unsupported layouts: nothing written.
  Uint8 rgb[3 * 4 * 4] = {};
  c.precision = 8;
  DJCompressJP2K colour(nullptr, DJCompressJP2K::kModeLossy, 90, 8);
  colour.precision = 8;
  // The earlier buffer is already held by its owner, so the pointer can be cleared. Starting from
  // null shows that a refused call allocates nothing, and length must drop from its earlier value
  // to 0.
  out = nullptr;
  EXPECT_EQ(colour.encode(4, 4, EPI_YBR_Full, 3, rgb, out, length), EC_IllegalParameter);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
  // Here the colour model is supported, but two samples per pixel do not fit it.
  EXPECT_EQ(colour.encode(4, 4, EPI_RGB, 2, rgb, out, length), EC_IllegalParameter);
  EXPECT_EQ(out, nullptr);
}

// An output buffer sized after the raw frame would be too small for this input, and the stream
// would be cut off.
TEST(Jp2kEncoderClasses, CodeStreamLongerThanTheFrameIsKeptWhole) {
  // Noise coded losslessly takes more bytes than the raw frame.
  std::vector<Uint8> noise(64 * 64);
  uint32_t x = 99;
  for (auto& b : noise) {
    // A linear congruential generator, wrapping modulo 2^32 by unsigned arithmetic. The top byte
    // is used because the low bits of such a generator repeat after short periods. The fixed start
    // value gives the same noise on each run.
    x = x * 1664525u + 1013904223u;
    b = static_cast<Uint8>(x >> 24);
  }
  DJCompressJP2K c(nullptr, DJCompressJP2K::kModeLossless, 90, 8);
  c.precision = 8;
  Uint8* out = nullptr;
  Uint32 length = 0;
  ASSERT_TRUE(c.encode(64, 64, EPI_Monochrome2, 1, noise.data(), out, length).good());
  std::unique_ptr<Uint8[]> owned(out);
  // Guards the premise: if the noise did compress below 4096 bytes, the test would no longer reach
  // the case it is about.
  EXPECT_GT(length, noise.size());
  std::vector<uint8_t> back(noise.size());
  ASSERT_EQ(jp2kDecodeToMemory(out, static_cast<int>(length), back.data(), static_cast<int>(back.size()), 64, 64),
            static_cast<int>(noise.size()));
  EXPECT_EQ(0, std::memcmp(back.data(), noise.data(), noise.size()));
}
