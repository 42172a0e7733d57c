/*
 * Runs dcmConvertor end to end: each writer test fills a request, lets the converter write a file
 * into a temporary directory, and judges that file with dcmdump, dciodvfy, DCMTK or dcmReader.
 * Three routes are covered: convertWithHeader takes samples from memory and the rest from a header
 * file, convert takes the samples from a raw file through the loader callback, and copyAsDerived
 * rewrites an existing file under a new identity. The request builders give a request that is
 * accepted as it stands, and the tests then change single fields. Refusal tests also check that no
 * output file is left behind.
 */
#include "public/dcmtk/app/dcmConvertor.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReader.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmConvertor;

namespace {

// Generated UIDs start with this prefix and then a kind digit: the tests expect 2 for a study, 3
// for a series and 4 for an instance. The digit follows directly, so the closing dot has to stay.
constexpr const char* kRoot = "1.2.840.987654.88.21.1.";

// Ownership of the returned array passes to the caller. A file that cannot be opened gives nullptr
// and leaves count untouched, while an empty file gives a valid pointer and a count of 0.
unsigned char* readWhole(const char* path, int* count, bool) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function and not a vector.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char* out = new unsigned char[bytes.size() + 1];
  memcpy(out, bytes.data(), bytes.size());
  *count = static_cast<int>(bytes.size());
  return out;
}

// Installs the raw loader for the duration of a test.
struct RawLoader {
  RawLoader() { dcmSDK::setRawLoaderCallback(&readWhole); }
  // Clears the callback and does not bring back an earlier one, so two of these must not be
  // nested.
  ~RawLoader() { dcmSDK::setRawLoaderCallback(nullptr); }
};

// Takes the tag as group and element: 0x0028, 0x0030 asks for Pixel Spacing.
std::string dump(const std::string& file, int g, int e) { return zxtest::dcmdumpValue(file, g, e); }

// A value as stored in the file (dcmdump converts texts to UTF-8 for printing).
std::string stored(const std::string& file, const DcmTagKey& tag) {
  DcmFileFormat f;
  OFString v;
  if (f.loadFile(file.c_str()).bad() || f.getDataset()->findAndGetOFStringArray(tag, v).bad()) return "<none>";
  return v.c_str();
}

bool dcmdumpReads(const std::string& file) { return zxtest::run({"dcmdump", "-q", file}).exitCode == 0; }

// dciodvfy's error lines for a file (empty when it has none).
std::string iodErrors(const std::string& file) {
  const zxtest::RunResult r = zxtest::run({"dciodvfy", file});
  std::string errors;
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    // A last line without a newline still counts: its end becomes the size of the output, and
    // start then moves past it and ends the loop.
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    // Only the first five characters are compared, so a warning or a line shorter than that is
    // passed over.
    if (line.compare(0, 5, "Error") == 0) errors += line + "\n";
    start = end + 1;
  }
  return errors;
}

bool underRoot(const std::string& uid, const std::string& kind) {
  // The prefix alone is not enough, the whole text must also be a valid UID. For kind "4" the
  // first 24 characters are compared, 23 of the root and the digit.
  return uid.compare(0, strlen(kRoot) + kind.size(), kRoot + kind) == 0 && dcmSDK::isValidUID(uid);
}

// Builds a request that convertWithHeader accepts. It only borrows the samples: the pointer goes
// into the caller's vector, which must outlive the request and must not be resized before the
// conversion.
dcmConvertor::HEADER_ConvertorData headerRequest(const std::string& header, const std::string& out,
                                                 const std::vector<uint16_t>& pixels, int rows, int columns) {
  dcmConvertor::HEADER_ConvertorData r;
  // Zeroing first leaves the texts not filled below empty and the flags not set below false.
  memset(&r, 0, sizeof r);
  // The length of a temporary path is not known here, so it is written with the size of the field
  // as limit and always ends in a zero byte.
  snprintf(r.outputPath, sizeof r.outputPath, "%s", out.c_str());
  snprintf(r.headerPath, sizeof r.headerPath, "%s", header.c_str());
  r.pixels = pixels.data();
  r.deriveUIDs = true;
  // Short texts and not full UIDs: with the derive flag set, the writer makes the real UIDs from
  // them and the source, and the tests look for those under the root.
  strcpy(r.studyInstanceUID, "1");
  strcpy(r.seriesInstanceUID, "4");
  strcpy(r.sopInstanceUID, "7");
  strcpy(r.instanceNumber, "7");
  strcpy(r.seriesNumber, "901");
  strcpy(r.studyID, "42");
  strcpy(r.seriesDate, "20260101");
  strcpy(r.seriesTime, "101500");
  r.rows = rows;
  r.columns = columns;
  r.windowWidth = 400;
  r.windowCenter = 40;
  // The two spacings differ, so an exchange of the two in the written Pixel Spacing shows.
  r.spacingAlongRow = 0.5f;
  r.spacingBetweenRows = 0.7f;
  r.position[0] = -10.5f;
  r.position[1] = 20.25f;
  r.position[2] = 3;
  const float o[6] = {1, 0, 0, 0, 1, 0};
  memcpy(r.orientation, o, sizeof o);
  r.highBit = 15;
  // 1/32 is exact in binary, so the slope read back can be compared without allowance for
  // rounding.
  r.rescaleSlope = 0.03125f;
  r.rescaleIntercept = -1024;
  r.pixelRepresentation = 0;
  return r;
}

// A small grey header file; photometric and series number as given.
std::string writeHeader(const zxtest::TempDir& dir, const std::string& name, const char* photometric,
                        const char* seriesNumber, const char* instanceNumber = nullptr) {
  DcmFileFormat file;
  DcmDataset& ds = *file.getDataset();
  ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
  ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5.6");
  ds.putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4");
  ds.putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4.5");
  ds.putAndInsertString(DCM_Modality, "CT");
  ds.putAndInsertString(DCM_PatientName, "Header^Test");
  // A null number leaves the attribute out altogether, which is not the same as an empty value.
  // The raw test needs such a header to see the fallback numbers.
  if (seriesNumber) ds.putAndInsertString(DCM_SeriesNumber, seriesNumber);
  if (instanceNumber) ds.putAndInsertString(DCM_InstanceNumber, instanceNumber);
  zxtest::setGrey16(ds, 2, 2, 12, false, {1, 2, 3, 4});
  // Comes after setGrey16 so that the caller's photometric interpretation is the one that stands
  // in the file.
  ds.putAndInsertString(DCM_PhotometricInterpretation, photometric);
  const std::string path = dir.file(name);
  // An empty path reports a failed save, so a caller can compare the result with the path it
  // expects.
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good() ? path : std::string();
}

}  // namespace

// A DICOM decimal string has room for 16 characters, sign and exponent included. One third keeps
// twelve digits, but -1.0e-20 / 3.0 keeps only ten, since "-3.333333333e-21" already fills all 16.
// Values that are short in decimal come out without padding zeros.
TEST(DcmConvertorFormat, DecimalStringsKeepTheirDigits) {
  static const struct {
    double value;
    const char* text;
  } cases[] = {{0.03125, "0.03125"}, {1.0, "1"}, {0.0001234, "0.0001234"},
               {1.0 / 3.0, "0.333333333333"}, {-1.0 / 3.0, "-0.333333333333"}, {-1.0e-20 / 3.0, "-3.333333333e-21"}, {123456789.125, "123456789.125"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, dcmConvertor::formatDS(c.value)) << c.value;
    EXPECT_LE(dcmConvertor::formatDS(c.value).size(), 16u);
  }
}

TEST(DcmConvertorUIDs, DerivedUIDsAreStableShortAndOurs) {
  // The source text alone has 64 characters, the most a UID may have, so the result cannot be the
  // root with both texts appended. It still has to depend on them: the same input gives the same
  // UID, and changing the last text from "4" to "5" gives another.
  const std::string a = dcmConvertor::deriveUID("1.2.840.987654.88.21.1.3", std::string(64, '9'), "4");
  EXPECT_TRUE(underRoot(a, "3")) << a;
  EXPECT_LE(a.size(), 64u);
  EXPECT_EQ(a, dcmConvertor::deriveUID("1.2.840.987654.88.21.1.3", std::string(64, '9'), "4"));
  EXPECT_NE(a, dcmConvertor::deriveUID("1.2.840.987654.88.21.1.3", std::string(64, '9'), "5"));
  // Unlike deriveUID, two calls with the same root must differ.
  const std::string n1 = dcmConvertor::newUID("1.2.840.987654.88.21.1.4");
  const std::string n2 = dcmConvertor::newUID("1.2.840.987654.88.21.1.4");
  EXPECT_NE(n1, n2);
  EXPECT_TRUE(underRoot(n1, "4")) << n1;
  EXPECT_LE(n1.size(), 64u);
}

TEST(DcmConvertorWriter, DerivedImageReadsBackWithinOneStep) {
  zxtest::TempDir dir;
  const std::string header = zxtest::pydicomFile("CT_small.dcm");
  const int rows = 32, columns = 48;
  // Float values quantised with slope 1/32, as a reformatted slice would be.
  const float slope = 0.03125f, intercept = -1024.0f;
  std::vector<float> values(rows * columns);
  std::vector<uint16_t> samples(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = -1000.0f + 0.37f * static_cast<float>(i);
    // Stores the value as a step count above the intercept. For i = 1 the value is -999.63, which
    // gives 24.37 / 0.03125 = 779.84 and is stored as 780; read back, that is 780 * 0.03125 - 1024
    // = -999.625. The largest sample is near 18942, well inside 16 bits.
    samples[i] = static_cast<uint16_t>(std::lround((values[i] - intercept) / slope));
  }
  const std::string out = dir.file("derived.dcm");
  dcmConvertor conv;
  ASSERT_TRUE(conv.convertWithHeader(headerRequest(header, out, samples, rows, columns)));
  // The .part name beside the output must be gone once the conversion has succeeded.
  EXPECT_FALSE(zxtest::fileExists(out + ".part"));
  ASSERT_TRUE(dcmdumpReads(out));
  EXPECT_EQ("", iodErrors(out));

  dcmSDK::dcmReader reader;
  ASSERT_TRUE(reader.loadFile(out.c_str())) << reader.lastError();
  int kind = -1, count = 0;
  const uint16_t* read = static_cast<const uint16_t*>(reader.getPixels(kind, count));
  ASSERT_NE(nullptr, read);
  // The samples are read as uint16_t below, so the kind and the count are asserted before the
  // first one is touched.
  ASSERT_EQ(1, kind);
  ASSERT_EQ(rows * columns, count);
  char text[256];
  // Slope (0028,1053) and intercept (0028,1052) are taken from the file and not from the constants
  // above, so a slope rounded on writing would show up as an error in the pixels. Rounding to the
  // nearest sample costs half a step at most; the check allows a whole one.
  ASSERT_TRUE(reader.getTagString(0x0028, 0x1053, text, sizeof text));
  const double readSlope = atof(text);
  ASSERT_TRUE(reader.getTagString(0x0028, 0x1052, text, sizeof text));
  const double readIntercept = atof(text);
  EXPECT_DOUBLE_EQ(0.03125, readSlope);
  for (int i = 0; i < count; ++i)
    ASSERT_NEAR(values[i], read[i] * readSlope + readIntercept, slope) << i;

  // Pixel Spacing holds the distance between rows first, so 0.7 comes before 0.5.
  EXPECT_EQ("0.7000000\\0.5000000", dump(out, 0x0028, 0x0030));
  EXPECT_EQ("DERIVED\\SECONDARY\\AXIAL", dump(out, 0x0008, 0x0008));
  EXPECT_EQ("MONOCHROME2", dump(out, 0x0028, 0x0004));
  EXPECT_EQ(dump(header, 0x0010, 0x0010), dump(out, 0x0010, 0x0010));
  EXPECT_EQ("ISO_IR 100", stored(out, DCM_SpecificCharacterSet));
  const std::string sop = dump(out, 0x0008, 0x0018);
  EXPECT_TRUE(underRoot(sop, "4")) << sop;
  EXPECT_TRUE(underRoot(dump(out, 0x0020, 0x000d), "2"));
  EXPECT_TRUE(underRoot(dump(out, 0x0020, 0x000e), "3"));
  EXPECT_NE(dump(header, 0x0008, 0x0018), sop);
  // With -M dcmdump does not load very long values such as the pixel data. It prints UIDs in
  // square brackets, so searching with the brackets matches the whole value and not the start of a
  // longer one.
  const zxtest::RunResult meta = zxtest::run({"dcmdump", "-M", out});
  EXPECT_NE(std::string::npos, meta.output.find("[" + sop + "]")) << meta.output;
  EXPECT_NE(std::string::npos, meta.output.find("[1.2.840.987654.88.21.0.1.0]"));
  EXPECT_NE(std::string::npos, meta.output.find("TORVIK_5.8.7"));
  EXPECT_NE(std::string::npos, meta.output.find("LittleEndianExplicit"));

  // The same source and texts give the same series; another source another study.
  const std::string again = dir.file("again.dcm");
  ASSERT_TRUE(conv.convertWithHeader(headerRequest(header, again, samples, rows, columns)));
  EXPECT_EQ(dump(out, 0x0020, 0x000e), dump(again, 0x0020, 0x000e));
  const std::string mr = dir.file("mr.dcm");
  // The texts "1", "4" and "7" are the same as before and only the header file differs, so a new
  // study UID must come from the source.
  ASSERT_TRUE(conv.convertWithHeader(headerRequest(zxtest::pydicomFile("MR_small.dcm"), mr, samples, rows, columns)));
  EXPECT_NE(dump(out, 0x0020, 0x000d), dump(mr, 0x0020, 0x000d));

  // Without the derive flag every image is a new instance, but the series still follows
  // the source study, so two patients never share one.
  dcmConvertor::HEADER_ConvertorData plain = headerRequest(header, dir.file("p1.dcm"), samples, rows, columns);
  plain.deriveUIDs = false;
  ASSERT_TRUE(conv.convertWithHeader(plain));
  // The request is used again with only the output path changed, so the new instance UID is the
  // writer's doing and not an effect of other input.
  snprintf(plain.outputPath, sizeof plain.outputPath, "%s", dir.file("p2.dcm").c_str());
  ASSERT_TRUE(conv.convertWithHeader(plain));
  EXPECT_NE(dump(dir.file("p1.dcm"), 0x0008, 0x0018), dump(dir.file("p2.dcm"), 0x0008, 0x0018));
  EXPECT_EQ(dump(dir.file("p1.dcm"), 0x0020, 0x000e), dump(dir.file("p2.dcm"), 0x0020, 0x000e));
  snprintf(plain.headerPath, sizeof plain.headerPath, "%s", zxtest::pydicomFile("MR_small.dcm").c_str());
  snprintf(plain.outputPath, sizeof plain.outputPath, "%s", dir.file("p3.dcm").c_str());
  ASSERT_TRUE(conv.convertWithHeader(plain));
  EXPECT_NE(dump(dir.file("p1.dcm"), 0x0020, 0x000e), dump(dir.file("p3.dcm"), 0x0020, 0x000e));
}

// A multi-frame header (rtdose, 15 frames) gives a derived image of one frame: Number of
// Frames goes, so the file holds what it declares and reads back.
TEST(DcmConvertorWriter, MultiFrameHeaderGivesOneFrame) {
  zxtest::TempDir dir;
  const std::string header = zxtest::pydicomFile("rtdose.dcm");
  // Makes sure of the fixture: with a header of one frame the test would prove nothing.
  ASSERT_EQ("15", dump(header, 0x0028, 0x0008));
  std::vector<uint16_t> samples(6 * 4, 700);
  const std::string out = dir.file("one.dcm");
  dcmConvertor conv;
  ASSERT_TRUE(conv.convertWithHeader(headerRequest(header, out, samples, 4, 6)));
  // Had the 15 frames stayed, the file would declare 15 * 24 = 360 samples and hold 24.
  EXPECT_EQ("<none>", stored(out, DCM_NumberOfFrames));
  dcmSDK::dcmReader reader;
  ASSERT_TRUE(reader.loadFile(out.c_str())) << reader.lastError();
  int kind = -1, count = 0;
  ASSERT_NE(nullptr, reader.getPixels(kind, count)) << reader.lastError();
  EXPECT_EQ(24, count);
}

// A colour header (three samples a pixel) gives a grey derived image: one sample a pixel
// and no Planar Configuration, so that the file holds what it declares and reads back.
TEST(DcmConvertorWriter, ColourHeaderGivesOneGreySample) {
  zxtest::TempDir dir;
  const std::string header = zxtest::pydicomFile("SC_rgb_small_odd.dcm");
  // Both attributes must be in the header to begin with, or their change and removal below would
  // show nothing.
  ASSERT_EQ("3", dump(header, 0x0028, 0x0002));
  ASSERT_EQ("0", dump(header, 0x0028, 0x0006));
  std::vector<uint16_t> samples(6 * 4);
  // Every sample differs, from 0 to 2300, so a wrong order or stride on reading back cannot pass.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(100 * i);
  const std::string out = dir.file("grey.dcm");
  dcmConvertor conv;
  ASSERT_TRUE(conv.convertWithHeader(headerRequest(header, out, samples, 4, 6)));
  EXPECT_EQ("1", dump(out, 0x0028, 0x0002));
  EXPECT_EQ("<none>", stored(out, DCM_PlanarConfiguration));
  const std::string errors = iodErrors(out);
  // Only complaints about the pixel description count. Other errors that dciodvfy reports for this
  // file are let through.
  for (const char* about : {"PixelData", "Samples per Pixel", "PlanarConfiguration"})
    EXPECT_EQ(std::string::npos, errors.find(about)) << errors;
  dcmSDK::dcmReader reader;
  ASSERT_TRUE(reader.loadFile(out.c_str())) << reader.lastError();
  int kind = -1, count = 0;
  const auto* read = static_cast<const uint16_t*>(reader.getPixels(kind, count));
  ASSERT_NE(nullptr, read) << reader.lastError();
  EXPECT_EQ(1, kind);
  ASSERT_EQ(24, count);
  EXPECT_EQ(samples, std::vector<uint16_t>(read, read + count));
}

TEST(DcmConvertorWriter, SmallSlopesAreNotRoundedAway) {
  zxtest::TempDir dir;
  std::vector<uint16_t> samples(4, 1000);
  dcmConvertor::HEADER_ConvertorData r =
      headerRequest(zxtest::pydicomFile("CT_small.dcm"), dir.file("s.dcm"), samples, 2, 2);
  // Six fixed decimals would turn this slope into 0.000123, which is off by 4e-7 and far outside
  // the tolerance of 1e-10. The float's own error is around 1e-11 or less and passes.
  r.rescaleSlope = 0.0001234f;
  dcmConvertor conv;
  ASSERT_TRUE(conv.convertWithHeader(r));
  EXPECT_NEAR(0.0001234, atof(dump(dir.file("s.dcm"), 0x0028, 0x1053).c_str()), 1e-10);
}

TEST(DcmConvertorWriter, RefusedRequestsWriteNothing) {
  zxtest::TempDir dir;
  std::vector<uint16_t> samples(4, 1);
  // The cases stand on both sides of each limit: 8 and 16 are refused, 9 and 15 are accepted.
  static const struct {
    int highBit;
    bool ok;
  } cases[] = {{8, false}, {9, true}, {15, true}, {16, false}};
  zxdcm::EventRecorder rec;
  for (const auto& c : cases) {
    const std::string out = dir.file("hb" + std::to_string(c.highBit) + ".dcm");
    dcmConvertor::HEADER_ConvertorData r = headerRequest(zxtest::pydicomFile("CT_small.dcm"), out, samples, 2, 2);
    r.highBit = c.highBit;
    dcmConvertor conv;
    EXPECT_EQ(c.ok, conv.convertWithHeader(r)) << c.highBit;
    EXPECT_EQ(c.ok, zxtest::fileExists(out)) << c.highBit;
  }
  const std::vector<std::string> lines = rec.logLines();
  // One line for each refusal, for 8 and 16; the accepted values must not add any.
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "Write Dicom file: do not support this highbit\n"));

  dcmConvertor::HEADER_ConvertorData r = headerRequest(zxtest::pydicomFile("CT_small.dcm"), dir.file("n.dcm"), samples, 2, 2);
  r.pixels = nullptr;
  dcmConvertor conv;
  EXPECT_FALSE(conv.convertWithHeader(r));
  EXPECT_FALSE(zxtest::fileExists(dir.file("n.dcm")));
}

TEST(DcmConvertorWriter, FailedHeaderLoadIsTriedAgain) {
  zxtest::TempDir dir;
  std::vector<uint16_t> samples(4, 1);
  const std::string header = dir.file("later.dcm");
  dcmConvertor conv;
  // The header does not exist yet. The same converter is asked again once it does, so a failed
  // load must not be remembered for that path.
  EXPECT_FALSE(conv.convertWithHeader(headerRequest(header, dir.file("a.dcm"), samples, 2, 2)));
  ASSERT_EQ(header, writeHeader(dir, "later.dcm", "MONOCHROME2", "3"));
  EXPECT_TRUE(conv.convertWithHeader(headerRequest(header, dir.file("a.dcm"), samples, 2, 2)));
}

// A text file is no header, also after readers in the same process read damaged files
// (tolerantly) before and while the writer loads it.
TEST(DcmConvertorWriter, TextHeaderIsRefusedAfterTolerantReads) {
  zxtest::TempDir dir;
  const std::string text = dir.file("notes.txt");
  ASSERT_TRUE(zxtest::writeFile(text, "Favourites of the day\nCT head, window 80/40\n"));
  const std::vector<std::string> damaged = {zxtest::pydicomFile("MR_truncated.dcm"),
                                            zxtest::pydicomFile("SC_rgb_jpeg.dcm")};
  dcmSDK::dcmReader reader;
  // The reader has to accept these files despite their damage, since the test is about tolerant
  // reading not spilling over into the writer's header load.
  for (const std::string& file : damaged) ASSERT_TRUE(reader.loadFile(file.c_str())) << file;

  std::vector<uint16_t> samples(4, 1);
  const std::string out = dir.file("favourite.dcm");
  dcmConvertor conv;
  EXPECT_FALSE(conv.convertWithHeader(headerRequest(text, out, samples, 2, 2)));
  EXPECT_FALSE(zxtest::fileExists(out));
  // The buffer goes both ways: it brings in a short text and receives the new instance UID when a
  // copy succeeds.
  char uid[1024] = "5";
  EXPECT_FALSE(conv.copyAsDerived(text.c_str(), out.c_str(), "XXXXXX", uid));
  EXPECT_FALSE(zxtest::fileExists(out));

  // The same while another thread keeps reading damaged files.
  std::atomic<bool> readsDone{false};
  std::atomic<int> readsFailed{0};
  // The thread uses the locals by reference and only counts its failures; they are checked after
  // the join. It loads the two files in turn, 30 times each.
  std::thread readers([&] {
    dcmSDK::dcmReader r;
    for (int i = 0; i < 60; ++i)
      if (!r.loadFile(damaged[i % 2].c_str())) ++readsFailed;
    readsDone = true;
  });
  int tries = 0, accepted = 0;
  // Goes on until the reads are over and at least 20 tries are made, whichever side is faster. No
  // ASSERT may stand in this loop: leaving the function before the join would destroy a running
  // thread object and end the process.
  while (!readsDone.load() || tries < 20) {
    dcmConvertor c;
    if (c.convertWithHeader(headerRequest(text, out, samples, 2, 2))) ++accepted;
    ++tries;
  }
  readers.join();
  EXPECT_EQ(0, accepted) << "of " << tries;
  EXPECT_EQ(0, readsFailed.load());
  EXPECT_FALSE(zxtest::fileExists(out));
  // A real header still makes a file.
  const std::string header = zxtest::pydicomFile("CT_small.dcm");
  EXPECT_TRUE(conv.convertWithHeader(headerRequest(header, out, samples, 2, 2)));
}

namespace {
// Asks for 2 rows of 3 columns, so the raw file must hold 6 samples of 2 bytes, 12 bytes in all.
// High bit 11 means 12-bit samples, up to 4095. The two increment flags stay false until a test
// sets them.
dcmConvertor::PIXEL_ConvertorData pixelRequest(const std::string& raw, const std::string& out,
                                               const std::string& header) {
  dcmConvertor::PIXEL_ConvertorData r;
  memset(&r, 0, sizeof r);
  snprintf(r.rawPath, sizeof r.rawPath, "%s", raw.c_str());
  snprintf(r.outputPath, sizeof r.outputPath, "%s", out.c_str());
  snprintf(r.headerPath, sizeof r.headerPath, "%s", header.c_str());
  r.rows = 2;
  r.columns = 3;
  r.windowWidth = 100;
  r.windowCenter = 50;
  r.spacingAlongRow = 1;
  r.spacingBetweenRows = 1;
  const float o[6] = {1, 0, 0, 0, 1, 0};
  memcpy(r.orientation, o, sizeof o);
  r.sliceThickness = 2.5f;
  r.highBit = 11;
  r.rescaleSlope = 0.5f;
  r.rescaleIntercept = -100;
  strcpy(r.seriesDate, "20260102");
  strcpy(r.seriesTime, "120000");
  return r;
}
}  // namespace

TEST(DcmConvertorRaw, RawSamplesOverAHeader) {
  // The converter gets the raw bytes through this callback, so it must stay installed for all
  // conversions of the test.
  RawLoader loader;
  zxdcm::EventRecorder rec;
  zxtest::TempDir dir;
  const uint16_t samples[6] = {0, 1, 2, 1000, 2000, 4095};
  ASSERT_TRUE(zxtest::writeFile(dir.file("ok.raw"), std::string(reinterpret_cast<const char*>(samples), 12)));
  ASSERT_TRUE(zxtest::writeFile(dir.file("short.raw"), std::string(reinterpret_cast<const char*>(samples), 10)));
  const std::string numbered = writeHeader(dir, "numbered.dcm", "MONOCHROME2", "5", "8");
  const std::string bare = writeHeader(dir, "bare.dcm", "MONOCHROME2", nullptr);
  const std::string mono1 = writeHeader(dir, "mono1.dcm", "MONOCHROME1", "5");

  dcmConvertor conv;
  const std::string ct = zxtest::pydicomFile("CT_small.dcm");
  dcmConvertor::PIXEL_ConvertorData r = pixelRequest(dir.file("ok.raw"), dir.file("a.dcm"), ct);
  // With these flags the new numbers are those of the header plus one.
  r.incrementInstanceNumber = r.incrementSeriesNumber = true;
  ASSERT_TRUE(conv.convert(r));
  const std::string a = dir.file("a.dcm");
  EXPECT_TRUE(dcmdumpReads(a));
  EXPECT_EQ("", iodErrors(a));
  EXPECT_EQ(std::to_string(std::stoi(dump(ct, 0x0020, 0x0013)) + 1), dump(a, 0x0020, 0x0013));
  EXPECT_EQ(std::to_string(std::stoi(dump(ct, 0x0020, 0x0011)) + 1), dump(a, 0x0020, 0x0011));
  EXPECT_TRUE(underRoot(dump(a, 0x0020, 0x000e), "3"));
  EXPECT_TRUE(underRoot(dump(a, 0x0008, 0x0018), "4"));
  // The study UID stays that of the header on this route, so the new series belongs to the same
  // study.
  EXPECT_EQ(dump(ct, 0x0020, 0x000d), dump(a, 0x0020, 0x000d));
  EXPECT_EQ("0.5", dump(a, 0x0028, 0x1053));

  r = pixelRequest(dir.file("ok.raw"), dir.file("n.dcm"), numbered);
  r.incrementInstanceNumber = r.incrementSeriesNumber = true;
  ASSERT_TRUE(conv.convert(r));
  // The header says instance 8 and series 5, which gives 9 and 6.
  EXPECT_EQ("9", dump(dir.file("n.dcm"), 0x0020, 0x0013));
  EXPECT_EQ("6", dump(dir.file("n.dcm"), 0x0020, 0x0011));
  EXPECT_EQ("2.500", dump(a, 0x0018, 0x0050));
  dcmSDK::dcmReader reader;
  ASSERT_TRUE(reader.loadFile(a.c_str()));
  int kind = -1, count = 0;
  const uint16_t* read = static_cast<const uint16_t*>(reader.getPixels(kind, count));
  ASSERT_NE(nullptr, read);
  ASSERT_EQ(6, count);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(samples[i], read[i]) << i;

  r = pixelRequest(dir.file("ok.raw"), dir.file("b.dcm"), bare);
  r.incrementInstanceNumber = r.incrementSeriesNumber = true;
  ASSERT_TRUE(conv.convert(r));
  // Without numbers in the header there is nothing to count on from: the series becomes 9999 and
  // the instance 1.
  EXPECT_EQ("9999", dump(dir.file("b.dcm"), 0x0020, 0x0011));
  EXPECT_EQ("1", dump(dir.file("b.dcm"), 0x0020, 0x0013));

  // Refusals: wrong size, MONOCHROME1 header, missing raw file; none writes a file.
  rec.clear();
  const struct {
    std::string raw, header;
  } refused[] = {{dir.file("short.raw"), numbered}, {dir.file("ok.raw"), mono1}, {dir.file("none.raw"), numbered}};
  for (const auto& c : refused) {
    const std::string out = dir.file("refused.dcm");
    EXPECT_FALSE(conv.convert(pixelRequest(c.raw, out, c.header))) << c.raw << " " << c.header;
    EXPECT_FALSE(zxtest::fileExists(out)) << c.raw;
  }
  const std::vector<std::string> lines = rec.logLines();
  // Only the 10-byte file is refused for its size, with the expected 2 * 3 * 2 = 12 in the text.
  // The clear above keeps lines of the earlier conversions out of the count.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Write dicom file: fileSize should be 12 bytes\n"));
}

TEST(DcmConvertorCopy, DerivedCopyGetsNewUIDsAndTheGivenName) {
  zxtest::TempDir dir;
  const std::string source = zxtest::pydicomFile("CT_small.dcm");
  const std::string out = dir.file("copy.dcm");
  char uid[1024] = "77";
  dcmConvertor conv;
  ASSERT_TRUE(conv.copyAsDerived(source.c_str(), out.c_str(), "XXXXXX", uid));
  EXPECT_TRUE(dcmdumpReads(out));
  // The buffer went in as "77" and now holds the instance UID of the copy, which must be the one
  // in the file.
  EXPECT_EQ(std::string(uid), dump(out, 0x0008, 0x0018));
  EXPECT_TRUE(underRoot(uid, "4")) << uid;
  EXPECT_EQ(dump(source, 0x0020, 0x000e) + ".77", dump(out, 0x0020, 0x000e)) << "the source's, \".\" and the text";
  EXPECT_EQ(dump(source, 0x0020, 0x000d), dump(out, 0x0020, 0x000d));
  EXPECT_EQ("XXXXXX", dump(out, 0x0010, 0x0010));
  EXPECT_EQ("Unknown", dump(out, 0x0008, 0x0080));
  EXPECT_EQ("DERIVED\\SECONDARY\\AXIAL", dump(out, 0x0008, 0x0008));
  EXPECT_EQ("XXX." + dump(source, 0x0020, 0x0011), dump(out, 0x0020, 0x0011));
  dcmSDK::dcmReader a, b;
  ASSERT_TRUE(a.loadFile(source.c_str()));
  ASSERT_TRUE(b.loadFile(out.c_str()));
  int ka, kb, ca, cb;
  const uint16_t* pa = static_cast<const uint16_t*>(a.getPixels(ka, ca));
  const uint16_t* pb = static_cast<const uint16_t*>(b.getPixels(kb, cb));
  ASSERT_TRUE(pa && pb);
  ASSERT_EQ(ca, cb);
  // The count is in samples of two bytes, hence the factor.
  EXPECT_EQ(0, memcmp(pa, pb, ca * 2));

  // Without Series Number the copy is still written; without SOP Instance UID it is not.
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(source.c_str()).good());
  // remove takes the element out of the dataset and hands it to the caller, who must delete it.
  delete file.getDataset()->remove(DCM_SeriesNumber);
  ASSERT_TRUE(file.saveFile(dir.file("noseries.dcm").c_str()).good());
  // The same object is saved again, so this file lacks both attributes. The copy of the first file
  // shows that a missing Series Number alone is no reason to refuse.
  delete file.getDataset()->remove(DCM_SOPInstanceUID);
  ASSERT_TRUE(file.saveFile(dir.file("nosop.dcm").c_str()).good());
  strcpy(uid, "1");
  EXPECT_TRUE(conv.copyAsDerived(dir.file("noseries.dcm").c_str(), dir.file("c1.dcm").c_str(), "X", uid));
  // The successful copy has overwritten the buffer, so the text is set again; after a refusal it
  // must still read "1".
  strcpy(uid, "1");
  EXPECT_FALSE(conv.copyAsDerived(dir.file("nosop.dcm").c_str(), dir.file("c2.dcm").c_str(), "X", uid));
  EXPECT_STREQ("1", uid);
  EXPECT_FALSE(zxtest::fileExists(dir.file("c2.dcm")));
}

TEST(DcmConvertorCopy, CopyKeepsTheSourceTransferSyntax) {
  zxtest::TempDir dir;
  static const char* const files[] = {"MR_small_implicit.dcm", "MR_small_bigendian.dcm",
                                      "MR_small_RLE.dcm", "JPEG-lossy.dcm", "MR_small_jp2klossless.dcm"};
  for (const char* name : files) {
    const std::string source = zxtest::pydicomFile(name);
    const std::string out = dir.file(std::string(name) + ".copy");
    char uid[1024] = "5";
    dcmConvertor conv;
    ASSERT_TRUE(conv.copyAsDerived(source.c_str(), out.c_str(), "XXXXXX", uid)) << name;
    const zxtest::RunResult a = zxtest::run({"dcmdump", "-M", "+P", "0002,0010", source});
    const zxtest::RunResult b = zxtest::run({"dcmdump", "-M", "+P", "0002,0010", out});
    ASSERT_EQ(0, b.exitCode) << name << b.output;
    // Drops whatever is printed before the tag. If the tag were not there, substr would throw and
    // the test would fail.
    const auto syntax = [](const std::string& dump) { return dump.substr(dump.find("(0002,0010)")); };
    EXPECT_EQ(syntax(a.output), syntax(b.output)) << name;
    dcmSDK::dcmReader reader;
    EXPECT_TRUE(reader.loadFile(out.c_str())) << name;
    // Loading alone proves little, as the reader also accepts damaged files.
    EXPECT_FALSE(reader.isDamaged()) << name;
  }
}
