/*
 * Runs picture and raw pixel files through the converter and inspects the DICOM files it writes.
 * Each request is built by one helper, converted, then read back with dcmdump, the toolkit's own
 * file class or the reader, and some outputs also go through dciodvfy. Raw input reaches the
 * converter through a process-wide loader hook, which has to be installed before the conversion
 * starts. The remaining tests cover refused inputs, which must not touch an existing output file,
 * and the raw source used on its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "public/dcmtk/app/I2DRawSource.h"
#include "public/dcmtk/app/dcmConditions.h"
#include "public/dcmtk/app/dcmConvertor.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReader.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmConvertor;

namespace {

// Loader hook that reads a file in one go. It hands the caller an array made with new[] and keeps
// no pointer to it; count is the file's size, without the one extra byte allocated. A file that
// cannot be opened gives null, which is how the missing.raw case fails.
unsigned char* readWhole(const char* path, int* count, bool) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char* out = new unsigned char[bytes.size() + 1];
  memcpy(out, bytes.data(), bytes.size());
  *count = static_cast<int>(bytes.size());
  return out;
}

// Keeps the hook installed for one scope. The tests declare it first, so it is destroyed last,
// after the converters that may call the hook.
struct RawLoader {
  RawLoader() { dcmSDK::setRawLoaderCallback(&readWhole); }
  ~RawLoader() { dcmSDK::setRawLoaderCallback(nullptr); }
};

std::string dump(const std::string& file, int g, int e) { return zxtest::dcmdumpValue(file, g, e); }

// A value as stored in the file (dcmdump converts texts to UTF-8 for printing).
std::string stored(const std::string& file, const DcmTagKey& tag) {
  DcmFileFormat f;
  OFString v;
  // The marker keeps a missing element or unreadable file apart from a value that is present but
  // empty.
  if (f.loadFile(file.c_str()).bad() || f.getDataset()->findAndGetOFStringArray(tag, v).bad()) return "<none>";
  return v.c_str();
}

// Keeps only the lines that dciodvfy starts with "Error", so warnings do not fail a test and an
// empty result means no error was reported. A last line without a newline is taken up to the end
// of the output.
std::string iodErrors(const std::string& file) {
  const zxtest::RunResult r = zxtest::run({"dciodvfy", file});
  std::string errors;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    if (line.compare(0, 5, "Error") == 0) errors += line + "\n";
    start = end + 1;
  }
  return errors;
}

dcmConvertor::IMAGE_ConvertorData imageRequest(const std::string& in, const std::string& out, int kind,
                                               const std::string& series = "") {
  dcmConvertor::IMAGE_ConvertorData r;
  // Zeroing the plain struct leaves both increment flags off, so a test that wants them has to set
  // them itself.
  memset(&r, 0, sizeof r);
  snprintf(r.inputPath, sizeof r.inputPath, "%s", in.c_str());
  snprintf(r.outputPath, sizeof r.outputPath, "%s", out.c_str());
  snprintf(r.seriesSourcePath, sizeof r.seriesSourcePath, "%s", series.c_str());
  r.kind = kind;
  // Each request carries these dimensions, but they matter for raw input: 3 rows x 4 columns x 3
  // samples is 36 bytes, the size the raw files are measured against.
  r.rawRows = 3;
  r.rawColumns = 4;
  return r;
}

// A series source in UTF-8 with a name outside ASCII.
std::string writeSeriesSource(const zxtest::TempDir& dir) {
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
  ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
  ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5.6");
  ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
  ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4.5");
  ds.putAndInsertString(DCM_PatientName, "M\xc3\xbcller^J\xc3\xb6rg");
  ds.putAndInsertString(DCM_PatientID, "P1");
  ds.putAndInsertString(DCM_PatientBirthDate, "19700101");
  ds.putAndInsertString(DCM_PatientSex, "M");
  ds.putAndInsertString(DCM_StudyDate, "20260101");
  ds.putAndInsertString(DCM_StudyTime, "101010");
  ds.putAndInsertString(DCM_ReferringPhysicianName, "");
  ds.putAndInsertString(DCM_StudyID, "1");
  ds.putAndInsertString(DCM_AccessionNumber, "");
  ds.putAndInsertString(DCM_Modality, "CT");
  // Series 3 and instance 4 are the starting points for the increments: the converted file is
  // expected to hold 4 and 5.
  ds.putAndInsertString(DCM_SeriesNumber, "3");
  ds.putAndInsertString(DCM_InstanceNumber, "4");
  const std::string path = dir.file("series.dcm");
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good() ? path : std::string();
}

}  // namespace

TEST(DcmConvertorImage, RawRgbBecomesASecondaryCapture) {
  RawLoader loader;
  zxtest::TempDir dir;
  std::string rgb;
  // The 36 bytes run from 0 to 35 * 7 = 245, so none wraps or repeats, and a swapped or shifted
  // sample shows up in the comparison below.
  for (int i = 0; i < 3 * 4 * 3; ++i) rgb += static_cast<char>(i * 7);
  ASSERT_TRUE(zxtest::writeFile(dir.file("in.raw"), rgb));
  const std::string series = writeSeriesSource(dir);
  ASSERT_FALSE(series.empty());
  dcmConvertor conv;
  dcmConvertor::IMAGE_ConvertorData r = imageRequest(dir.file("in.raw"), dir.file("sc.dcm"), 2, series);
  r.incrementInstanceNumber = r.incrementSeriesNumber = true;
  ASSERT_TRUE(conv.convertImageFile(r));
  const std::string out = dir.file("sc.dcm");
  EXPECT_EQ(0, zxtest::run({"dcmdump", "-q", out}).exitCode);
  EXPECT_EQ("RGB", dump(out, 0x0028, 0x0004));
  EXPECT_EQ("ISO_IR 192", stored(out, DCM_SpecificCharacterSet));
  EXPECT_EQ("M\xc3\xbcller^J\xc3\xb6rg", stored(out, DCM_PatientName));
  EXPECT_EQ("1.2.3.4", dump(out, 0x0020, 0x000d));
  EXPECT_EQ("5", dump(out, 0x0020, 0x0013));
  EXPECT_EQ("4", dump(out, 0x0020, 0x0011));
  // The study UID is carried over from the source, but a file with a new series number must not
  // keep the old series UID.
  EXPECT_NE("1.2.3.4.5", dump(out, 0x0020, 0x000e));
  // A find() result of 0 means the UID starts with this prefix; the rest is generated and cannot
  // be compared.
  EXPECT_EQ(0u, dump(out, 0x0008, 0x0018).find("1.2.840.987654.88.21.1.4."));
  dcmSDK::dcmReader reader;
  ASSERT_TRUE(reader.loadFile(out.c_str()));
  int kind = -1, count = 0;
  const unsigned char* px = static_cast<const unsigned char*>(reader.getPixels(kind, count));
  ASSERT_NE(nullptr, px);
  EXPECT_EQ(2, kind);
  // The count is in pixels, 3 x 4 = 12, while the comparison after it covers all 36 bytes of the
  // three samples.
  ASSERT_EQ(12, count);
  EXPECT_EQ(0, memcmp(rgb.data(), px, rgb.size()));

  // With a real series source the file is a valid secondary capture.
  const std::string valid = dir.file("valid.dcm");
  ASSERT_TRUE(conv.convertImageFile(imageRequest(dir.file("in.raw"), valid, 2, zxtest::pydicomFile("CT_small.dcm"))));
  EXPECT_EQ("", iodErrors(valid));
}

TEST(DcmConvertorImage, PicturesFromTheLibrarySources) {
  if (!zxtest::haveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  zxtest::TempDir dir;
  ASSERT_EQ(0, zxtest::run({"convert", "-size", "16x8", "gradient:red-blue", dir.file("in.jpg")}).exitCode);
  // TrueColor stops ImageMagick from writing a palette image, and the BMP3 prefix selects the
  // version 3 header.
  ASSERT_EQ(0, zxtest::run({"convert", "-size", "16x8", "gradient:red-blue", "-type", "TrueColor",
                            "BMP3:" + dir.file("in.bmp")}).exitCode);
  const std::string series = zxtest::pydicomFile("CT_small.dcm");
  static const struct {
    const char* in;
    int kind;
    // The JPEG keeps its compressed stream, so its transfer syntax is baseline JPEG; the bitmap is
    // stored as uncompressed pixels.
    const char* syntax;
  } cases[] = {{"in.jpg", 0, "JPEGBaseline"}, {"in.bmp", 1, "LittleEndianExplicit"}};
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string(c.in) + ".dcm");
    dcmConvertor conv;
    ASSERT_TRUE(conv.convertImageFile(imageRequest(dir.file(c.in), out, c.kind, series))) << c.in;
    EXPECT_EQ("", iodErrors(out)) << c.in;
    // ImageMagick's 16x8 is width by height, hence 16 columns and 8 rows.
    EXPECT_EQ("16", dump(out, 0x0028, 0x0011)) << c.in;
    EXPECT_EQ("8", dump(out, 0x0028, 0x0010)) << c.in;
    const zxtest::RunResult meta = zxtest::run({"dcmdump", "-M", out});
    EXPECT_NE(std::string::npos, meta.output.find(c.syntax)) << c.in << meta.output;
    // Without a series source, the converter's Latin-1 is named.
    const std::string bare = dir.file(std::string(c.in) + ".bare.dcm");
    // The series path "x" names no series file, and the conversion must still succeed, with a
    // study UID of the converter's own.
    ASSERT_TRUE(conv.convertImageFile(imageRequest(dir.file(c.in), bare, c.kind, "x"))) << c.in;
    EXPECT_EQ("ISO_IR 100", stored(bare, DCM_SpecificCharacterSet)) << c.in;
    EXPECT_EQ(0u, dump(bare, 0x0020, 0x000d).find("1.2.840.987654.88.21.1.2.")) << c.in;
  }
}

// Covers raw data one byte too short and one too long, a file that does not exist, and kinds other
// than the 0, 1 and 2 used above.
TEST(DcmConvertorImage, RefusedInputsLeaveTheOutputAlone) {
  RawLoader loader;
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("short.raw"), std::string(35, 'x')));  // 3 x 4 x 3 is 36
  ASSERT_TRUE(zxtest::writeFile(dir.file("long.raw"), std::string(37, 'x')));
  ASSERT_TRUE(zxtest::writeFile(dir.file("keep.dcm"), "untouched"));
  static const struct {
    const char* in;
    int kind;
  } cases[] = {{"short.raw", 2}, {"long.raw", 2}, {"short.raw", 3}, {"missing.raw", 2}, {"short.raw", -1}};
  for (const auto& c : cases) {
    dcmConvertor conv;
    EXPECT_FALSE(conv.convertImageFile(imageRequest(dir.file(c.in), dir.file("keep.dcm"), c.kind))) << c.in << c.kind;
    // Reading the old content back shows that the output was neither truncated nor replaced by the
    // refused conversion.
    std::ifstream in(dir.file("keep.dcm"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("untouched", content) << c.in << c.kind;
  }
  dcmConvertor conv;
  EXPECT_FALSE(conv.convertImageFile(imageRequest("", dir.file("x.dcm"), 2)));
  EXPECT_FALSE(conv.convertImageFile(imageRequest(dir.file("short.raw"), "", 2)));
}

TEST(DcmConvertorImage, RawSourceReportsTheConvertersCondition) {
  // With the hook cleared the source has nothing to load pixels with, so readPixelData must fail
  // whatever the file name is.
  dcmSDK::setRawLoaderCallback(nullptr);
  dcmSDK::I2DRawSource source(2, 2);
  EXPECT_EQ("RAW", source.inputFormat());
  source.setImageFile("nothing");
  Uint16 rows, cols, spp, ba, bs, hb, pr, pc, ah, av;
  OFString pi;
  char* data = nullptr;
  Uint32 length = 0;
  E_TransferSyntax ts;
  const OFCondition cond = source.readPixelData(rows, cols, spp, pi, ba, bs, hb, pr, pc, ah, av, data, length, ts);
  EXPECT_TRUE(cond.bad());
  EXPECT_STREQ("Failed to load RAW data.", cond.text());
  EXPECT_EQ(1, cond.module());
  EXPECT_EQ(18, cond.code());
  // Starts as true so that the false expected below can only come from the call.
  OFBool lossy = OFTrue;
  OFString method;
  EXPECT_TRUE(source.getLossyComprInfo(lossy, method).good());
  EXPECT_FALSE(lossy);
}
