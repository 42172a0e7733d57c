#include "public/dcmtk/app/dcmReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using dcmSDK::dcmReader;

std::string readTag(dcmReader& reader, int group, int element, int size = 1024) {
  std::string buffer(static_cast<size_t>(size), '\x7f');
  if (!reader.getTagString(group, element, &buffer[0], size)) return "<fail>";
  return std::string(buffer.c_str());
}

// Element texts agree with dcmdump for real files: strings, numbers, multi-values.
TEST(DcmReaderTags, AgreeWithDcmdump) {
  static const struct { const char* file; int group, element; } cases[] = {
      {"CT_small.dcm", 0x0010, 0x0010}, {"CT_small.dcm", 0x0028, 0x0010},
      {"CT_small.dcm", 0x0028, 0x0030}, {"CT_small.dcm", 0x0008, 0x0060},
      {"CT_small.dcm", 0x0020, 0x000d}, {"CT_small.dcm", 0x0028, 0x1052},
      {"CT_small.dcm", 0x0020, 0x0032}, {"MR_small.dcm", 0x0028, 0x0011},
      {"MR_small_bigendian.dcm", 0x0028, 0x0100}, {"MR_small_implicit.dcm", 0x0010, 0x0020},
      {"rtdose.dcm", 0x0028, 0x0008}, {"JPEG2000.dcm", 0x0008, 0x0018},
      {"SC_rgb_rle.dcm", 0x0028, 0x0004}, {"rtplan.dcm", 0x300a, 0x0002},
  };
  dcmReader reader;
  for (const auto& c : cases) {
    const std::string path = zxtest::pydicomFile(c.file);
    ASSERT_TRUE(reader.loadFile(path.c_str())) << c.file << ": " << reader.lastError();
    const std::string expected = zxtest::dcmdumpValue(path, c.group, c.element);
    ASSERT_FALSE(expected.empty()) << c.file << " " << std::hex << c.group << "," << c.element;
    EXPECT_EQ(expected, readTag(reader, c.group, c.element))
        << c.file << " " << std::hex << c.group << "," << c.element;
  }
}

// Names written in several character sets read as UTF-8, as dcmdump +U8 gives them,
// while (0008,0005) reads as stored.
TEST(DcmReaderTags, CharacterSetsConvertToUtf8) {
  static const struct { const char* charset; const char* stored; const char* utf8; } cases[] = {
      {"ISO_IR 100", "M\xfcller^Ren\xe9", "M\xc3\xbcller^Ren\xc3\xa9"},
      {"ISO_IR 192", "\xe5\xbc\xa0^\xe4\xb8\x89", "\xe5\xbc\xa0^\xe4\xb8\x89"},
      {"GB18030", "\xd5\xc5^\xc8\xfd", "\xe5\xbc\xa0^\xe4\xb8\x89"},
      {"GBK", "\xd5\xc5^\xc8\xfd", "\xe5\xbc\xa0^\xe4\xb8\x89"},
      {"ISO_IR 144", "\xbf\xe3\xe8\xda\xd8\xdd", "\xd0\x9f\xd1\x83\xd1\x88\xd0\xba\xd0\xb8\xd0\xbd"},
  };
  zxtest::TempDir dir;
  dcmReader reader;
  for (const auto& c : cases) {
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
    dataset.putAndInsertString(DCM_PatientName, c.stored);
    dataset.putAndInsertString(DCM_Modality, "OT");
    const std::string path = dir.file("charset.dcm");
    ASSERT_TRUE(zxtest::writeDicom(path, dataset)) << c.charset;
    ASSERT_TRUE(reader.loadFile(path.c_str())) << c.charset;
    EXPECT_EQ(c.utf8, readTag(reader, 0x0010, 0x0010)) << c.charset;
    EXPECT_EQ(zxtest::dcmdumpValue(path, 0x0010, 0x0010), readTag(reader, 0x0010, 0x0010))
        << c.charset;
    EXPECT_EQ(c.charset, readTag(reader, 0x0008, 0x0005)) << c.charset;
  }
}

// A character set nobody can convert (a term the standard does not define) leaves the
// values as stored; the open still succeeds and (0008,0005) reads as stored.
TEST(DcmReaderTags, UnconvertibleCharacterSetKeepsStoredText) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 999");
  dataset.putAndInsertString(DCM_PatientName, "Yamada^Tarou");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("unknown.dcm"), dataset));
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(dir.file("unknown.dcm").c_str()));
  EXPECT_EQ("Yamada^Tarou", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("ISO_IR 999", readTag(reader, 0x0008, 0x0005));
}

// Values come back as UTF-8 even where the file's bytes are not: a value in ISO_IR 192
// that is not UTF-8 gets U+FFFD, and a buffer too small for a character ends before it.
TEST(DcmReaderTags, TextIsAlwaysUtf8) {
  zxtest::TempDir dir;
  static const struct { const char* charset; const char* stored; int size; const char* utf8; } cases[] = {
      {"ISO_IR 192", "Caf\xc3^\xff", 64, "Caf\xef\xbf\xbd^\xef\xbf\xbd"},
      {"\\ISO 2022 IR 87", "\x1b$B;3ED\x1b(B", 5, "\xe5\xb1\xb1"},
      {"\\ISO 2022 IR 87", "\x1b$B;3ED\x1b(B", 7, "\xe5\xb1\xb1\xe7\x94\xb0"},
      {"ISO_IR 100", "M\xfcller", 3, "M"},
  };
  dcmReader reader;
  for (const auto& c : cases) {
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
    dataset.putAndInsertString(DCM_PatientName, c.stored);
    const std::string path = dir.file("utf8.dcm");
    ASSERT_TRUE(zxtest::writeDicom(path, dataset)) << c.charset;
    ASSERT_TRUE(reader.loadFile(path.c_str())) << c.charset;
    EXPECT_EQ(c.utf8, readTag(reader, 0x0010, 0x0010, c.size)) << c.charset << " " << c.size;
    dcmFileInfo info;
    ASSERT_TRUE(info.open(path.c_str()));
    if (c.size == 64) {
      EXPECT_EQ(c.utf8, std::string(info.getTagString(0x0010, 0x0010))) << c.charset;
    }
  }
}

std::string g_hookInput;
void upperHook(const char* in, char* out, int size) {
  g_hookInput = in;
  snprintf(out, static_cast<size_t>(size), "converted");
}

// The name hook serves files whose values the library could not convert (no character
// set declared), every string text of them, ASCII too; converted files never reach it.
// It is off until the owner switches it on (1, the number of Chinese).
TEST(DcmReaderTags, NameHookOnlyForUnconvertedText) {
  zxtest::TempDir dir;
  dcmSDK::setNameConvertCallback(upperHook);
  dcmReader reader;
  DcmDataset bare;
  bare.putAndInsertString(DCM_PatientName, "\xd5\xc5^\xc8\xfd");
  bare.putAndInsertString(DCM_PatientID, "ID 42");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("bare.dcm"), bare));
  ASSERT_TRUE(reader.loadFile(dir.file("bare.dcm").c_str()));
  g_hookInput.clear();
  EXPECT_EQ(0, reader.convertNames);
  EXPECT_EQ("\xd5\xc5^\xc8\xfd", readTag(reader, 0x0010, 0x0010));
  EXPECT_TRUE(g_hookInput.empty());
  for (int language : {2, 7}) {  // French, Russian
    reader.convertNames = language;
    EXPECT_EQ("\xd5\xc5^\xc8\xfd", readTag(reader, 0x0010, 0x0010)) << language;
  }
  reader.convertNames = 1;
  EXPECT_EQ("converted", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("\xd5\xc5^\xc8\xfd", g_hookInput);
  g_hookInput.clear();
  EXPECT_EQ("converted", readTag(reader, 0x0010, 0x0020));
  EXPECT_EQ("ID 42", g_hookInput);
  dcmFileInfo info;
  info.convertNames = 1;
  ASSERT_TRUE(info.open(dir.file("bare.dcm").c_str()));
  g_hookInput.clear();
  EXPECT_STREQ("converted", info.getTagString(0x0010, 0x0020));
  EXPECT_EQ("ID 42", g_hookInput);

  DcmDataset declared;
  declared.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  declared.putAndInsertString(DCM_PatientName, "M\xfcller");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("latin1.dcm"), declared));
  ASSERT_TRUE(reader.loadFile(dir.file("latin1.dcm").c_str()));
  g_hookInput.clear();
  EXPECT_EQ("M\xc3\xbcller", readTag(reader, 0x0010, 0x0010));
  EXPECT_TRUE(g_hookInput.empty());
  dcmSDK::setNameConvertCallback(nullptr);
}

// Specific Character Set is looked up like any element: declared only inside an item,
// it is cached, reads as stored, and the data set is converted by it (the reader and the
// file information reader alike). A multi-term set of more than 16 characters reads whole.
TEST(DcmReaderTags, CharacterSetOfAnItemAndLongSetsAreFound) {
  zxtest::TempDir dir;
  DcmDataset inItem;
  inItem.putAndInsertString(DCM_Modality, "OT");
  DcmItem* item = nullptr;
  ASSERT_TRUE(inItem.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
  item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  item->putAndInsertString(DCM_PatientName, "M\xfcller^Ren\xe9");
  const std::string itemPath = dir.file("item.dcm");
  ASSERT_TRUE(zxtest::writeDicom(itemPath, inItem));
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(itemPath.c_str()));
  EXPECT_EQ("M\xc3\xbcller^Ren\xc3\xa9", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("ISO_IR 100", readTag(reader, 0x0008, 0x0005));
  dcmFileInfo info;
  ASSERT_TRUE(info.open(itemPath.c_str()));
  EXPECT_STREQ("M\xc3\xbcller^Ren\xc3\xa9", info.getTagString(0x0010, 0x0010));
  EXPECT_STREQ("ISO_IR 100", info.getTagString(0x0008, 0x0005));

  DcmDataset multi;
  const char* terms = "ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 159";
  multi.putAndInsertString(DCM_SpecificCharacterSet, terms);
  multi.putAndInsertString(DCM_PatientName, "Yamada^Tarou");
  const std::string multiPath = dir.file("multi.dcm");
  ASSERT_TRUE(zxtest::writeDicom(multiPath, multi));
  ASSERT_TRUE(reader.loadFile(multiPath.c_str()));
  EXPECT_EQ(terms, readTag(reader, 0x0008, 0x0005));
  EXPECT_EQ("Yamada^Tarou", readTag(reader, 0x0010, 0x0010));
}

// A set declared only inside an item leaves the top level without one, as dcmconv +U8
// finds it: a byte outside ASCII there fails the conversion. Nothing is converted (the
// item's Latin-1 text stays as stored too), (0008,0005) reads as stored, and the names
// go through the hook.
TEST(DcmReaderTags, BytesOutsideAsciiWhereNoSetIsDeclaredStayAsStored) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_PatientName, "\xd5\xc5^\xc8\xfd");  // GB 18030
  DcmItem* item = nullptr;
  ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
  item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  item->putAndInsertString(DCM_StudyDescription, "Ren\xe9");
  const std::string path = dir.file("top.dcm");
  ASSERT_TRUE(zxtest::writeDicom(path, dataset));
  dcmSDK::setNameConvertCallback(upperHook);
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  EXPECT_EQ("\xd5\xc5^\xc8\xfd", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("Ren\xe9", readTag(reader, 0x0008, 0x1030));
  EXPECT_EQ("ISO_IR 100", readTag(reader, 0x0008, 0x0005));
  reader.convertNames = 1;
  g_hookInput.clear();
  EXPECT_EQ("converted", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("\xd5\xc5^\xc8\xfd", g_hookInput);
  dcmFileInfo info;
  ASSERT_TRUE(info.open(path.c_str()));
  EXPECT_STREQ("\xd5\xc5^\xc8\xfd", info.getTagString(0x0010, 0x0010));
  EXPECT_STREQ("Ren\xe9", info.getTagString(0x0008, 0x1030));
  info.convertNames = 1;
  g_hookInput.clear();
  EXPECT_STREQ("converted", info.getTagString(0x0010, 0x0010));
  EXPECT_EQ("\xd5\xc5^\xc8\xfd", g_hookInput);
  dcmSDK::setNameConvertCallback(nullptr);
}

TEST(DcmReaderTags, NumbersStringsAndLimits) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  dataset.putAndInsertUint16(DCM_Rows, 512);
  dataset.putAndInsertString(DCM_PatientName, "  Doe^John  ");
  dataset.putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
  dataset.putAndInsertString(DCM_StudyDescription, "ABCDEFGHIJ");
  dataset.putAndInsertSint16(DcmTagKey(0x0028, 0x0106), -12);  // Smallest Image Pixel Value
  dataset.putAndInsertFloat64(DcmTagKey(0x0018, 0x9087), 2.5);  // Diffusion b-value (FD)
  DcmItem* item = nullptr;
  dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0);
  item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("tags.dcm"), dataset));

  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(dir.file("tags.dcm").c_str()));
  EXPECT_EQ("512", readTag(reader, 0x0028, 0x0010));
  EXPECT_EQ("Doe^John", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("0.5\\0.5", readTag(reader, 0x0028, 0x0030));
  EXPECT_EQ("-12", readTag(reader, 0x0028, 0x0106));
  EXPECT_EQ("<fail>", readTag(reader, 0x0018, 0x9087));  // 64-bit floats give no text
  // An element missing at the top level is found inside a sequence item; one that is
  // nowhere fails.
  EXPECT_EQ("1.2.3", readTag(reader, 0x0008, 0x1155));
  EXPECT_EQ("<fail>", readTag(reader, 0x0010, 0x0030));
  // Cut to size - 1 and terminated.
  char small[5];
  memset(small, 'x', sizeof small);
  ASSERT_TRUE(reader.getTagString(0x0008, 0x1030, small, sizeof small));
  EXPECT_STREQ("ABCD", small);
  uint16_t rows = 1;
  EXPECT_TRUE(reader.getTagUint16(0x0028, 0x0010, rows));
  EXPECT_EQ(512, rows);
  EXPECT_FALSE(reader.getTagUint16(0x0010, 0x0010, rows));
  EXPECT_EQ(0, rows);
}

TEST(DcmReaderTags, Float32ReadsWithFiveDecimals) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  ASSERT_TRUE(dataset.putAndInsertFloat32(DcmTagKey(0x0008, 0x9459), 1.5f).good());
  ASSERT_TRUE(zxtest::writeDicom(dir.file("fl.dcm"), dataset));
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(dir.file("fl.dcm").c_str()));
  EXPECT_EQ("1.50000", readTag(reader, 0x0008, 0x9459));
}

TEST(DcmReaderOpen, RefusesFilesWithoutMetaHeader) {
  static const char* const refused[] = {"no_meta.dcm", "ExplVR_BigEndNoMeta.dcm",
                                        "ExplVR_LitEndNoMeta.dcm", "rtstruct.dcm"};
  dcmReader reader;
  for (const char* name : refused) {
    EXPECT_FALSE(reader.loadFile(zxtest::pydicomFile(name).c_str())) << name;
    EXPECT_NE(std::string(), reader.lastError()) << name;
  }
  zxtest::TempDir dir;
  DcmDataset bare;
  bare.putAndInsertString(DCM_PatientName, "Bare");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("bare.dcm"), bare, /*withMeta=*/false));
  EXPECT_FALSE(reader.loadFile(dir.file("bare.dcm").c_str()));
  EXPECT_FALSE(reader.loadFile(dir.file("missing.dcm").c_str()));
}

// A file is refused as not DICOM exactly where DCMTK finds no meta header; one with the
// preamble and "DICM" but no meta group goes on to be read as a data set.
TEST(DcmReaderOpen, NotDicomExactlyWhereTheLibraryFindsNoMetaHeader) {
  zxtest::TempDir dir;
  DcmDataset bare;
  bare.putAndInsertString(DCM_SOPInstanceUID, "1.2.3");
  bare.putAndInsertString(DCM_PatientName, "Preamble^Only");
  const std::string body = dir.file("body.dcm");
  ASSERT_TRUE(zxtest::writeDicom(body, bare, /*withMeta=*/false));
  const std::string preambled = dir.file("preambled.dcm");
  {
    FILE* in = std::fopen(body.c_str(), "rb");
    FILE* out = std::fopen(preambled.c_str(), "wb");
    ASSERT_TRUE(in != nullptr && out != nullptr);
    const char zeros[128] = {};
    std::fwrite(zeros, 1, sizeof zeros, out);
    std::fwrite("DICM", 1, 4, out);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  std::vector<std::string> files = {preambled, body};
  for (const char* name : {"CT_small.dcm", "MR_small_bigendian.dcm", "no_meta.dcm",
                           "ExplVR_BigEndNoMeta.dcm", "rtstruct.dcm", "meta_missing_tsyntax.dcm",
                           "MR_truncated.dcm", "JPEG2000.dcm"})
    files.push_back(zxtest::pydicomFile(name));
  dcmReader reader;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    DcmMetaInfo meta;
    const bool missing = meta.loadFile(file.c_str()) == EC_FileMetaInfoHeaderMissing;
    const bool loaded = reader.loadFile(file.c_str());
    EXPECT_EQ(missing, reader.refusal() == dcmSDK::dcmRefusal::NotDicom);
    if (file == preambled) {
      EXPECT_FALSE(missing);
      EXPECT_TRUE(loaded) << reader.lastError();
      EXPECT_EQ("Preamble^Only", readTag(reader, 0x0010, 0x0010));
    }
  }
}

TEST(DcmReaderOpen, FailedOpenEmptiesTheReader) {
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile("CT_small.dcm").c_str()));
  EXPECT_EQ("128", readTag(reader, 0x0028, 0x0010));
  EXPECT_FALSE(reader.loadFile(zxtest::pydicomFile("no_meta.dcm").c_str()));
  EXPECT_EQ("<fail>", readTag(reader, 0x0028, 0x0010));
  int kind = 0, count = 0;
  EXPECT_EQ(nullptr, reader.getPixels(kind, count));
  EXPECT_EQ(0, count);
  int w = 0, h = 0;
  EXPECT_EQ(nullptr, reader.getPreviewRGB(w, h, true));
}

TEST(DcmReaderOpen, TruncatedFileIsFlaggedDamaged) {
  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile("MR_truncated.dcm").c_str()));
  EXPECT_TRUE(reader.isDamaged());
  EXPECT_EQ("MR", readTag(reader, 0x0008, 0x0060));  // the header still reads
  int kind = 0, count = 0;
  EXPECT_EQ(nullptr, reader.getPixels(kind, count));
  EXPECT_NE(std::string(), reader.lastError());

  ASSERT_TRUE(reader.loadFile(zxtest::pydicomFile("MR_small.dcm").c_str()));
  EXPECT_FALSE(reader.isDamaged());

  // A copy of a good file cut inside its pixel data.
  zxtest::TempDir dir;
  const std::string path = dir.file("cut.dcm");
  DcmDataset dataset;
  zxtest::setGrey16(dataset, 64, 64, 16, false, std::vector<uint16_t>(64 * 64, 7));
  ASSERT_TRUE(zxtest::writeDicom(path, dataset));
  ASSERT_EQ(0, truncate(path.c_str(), 2000));
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  EXPECT_TRUE(reader.isDamaged());
  EXPECT_EQ(nullptr, reader.getPixels(kind, count));
}

// Files the parser stops at still load as far as they parse (MR_truncated.dcm is cut short,
// SC_rgb_jpeg.dcm holds an implicit VR data set under an explicit syntax), in both readers;
// no open, refused or not, leaves the parser's process-wide options changed.
TEST(DcmReaderOpen, DamagedFilesLoadAndTheParserIsLeftAsFound) {
  static const struct {
    const char* name;
    bool loads;
    const char* modality;
    const char* rows;
  } cases[] = {
      {"MR_truncated.dcm", true, "MR", "64"},
      {"SC_rgb_jpeg.dcm", true, "OT", "256"},
      {"CT_small.dcm", true, "CT", "128"},
      {"no_meta.dcm", false, "<fail>", "<fail>"},
      {"rtplan_truncated.dcm", false, "<fail>", "<fail>"},
  };
  const OFBool ignoring = dcmIgnoreParsingErrors.get();
  const OFBool acceptingImplicit = dcmAcceptUnexpectedImplicitEncoding.get();
  ASSERT_FALSE(ignoring);
  dcmReader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = zxtest::pydicomFile(c.name);
    EXPECT_EQ(c.loads, reader.loadFile(path.c_str())) << reader.lastError();
    EXPECT_EQ(c.modality, readTag(reader, 0x0008, 0x0060));
    EXPECT_EQ(c.rows, readTag(reader, 0x0028, 0x0010));
    EXPECT_EQ(ignoring, dcmIgnoreParsingErrors.get());
    EXPECT_EQ(acceptingImplicit, dcmAcceptUnexpectedImplicitEncoding.get());
    dcmFileInfo info;
    info.open(path.c_str());
    EXPECT_EQ(c.loads ? c.modality : "", std::string(info.getTagString(0x0008, 0x0060)));
    EXPECT_EQ(ignoring, dcmIgnoreParsingErrors.get());
  }
}

// A value whose declared length exceeds the whole file (a damaged length field) is
// dropped at open instead of being allocated at its declared size when read.
TEST(DcmReaderOpen, ImpossibleLengthIsDropped) {
  zxtest::TempDir dir;
  const std::string path = dir.file("length.dcm");
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_PatientName, "Doe^Jane");
  const std::string text(5000, 'x');
  dataset.putAndInsertString(DcmTagKey(0x0040, 0xa160), text.c_str());  // Text Value, UT
  ASSERT_TRUE(zxtest::writeDicom(path, dataset));
  std::string bytes;
  {
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  // Explicit VR: tag 40 00 60 a1, "UT", two reserved bytes, then the 4-byte length.
  const std::string header("\x40\x00\x60\xa1UT\x00\x00", 8);
  const size_t at = bytes.find(header);
  ASSERT_NE(std::string::npos, at);
  const unsigned char huge[4] = {0xf0, 0xff, 0xff, 0x7f};
  memcpy(&bytes[at + 8], huge, 4);
  ASSERT_TRUE(zxtest::writeFile(path, bytes));

  dcmReader reader;
  ASSERT_TRUE(reader.loadFile(path.c_str())) << reader.lastError();
  EXPECT_TRUE(reader.isDamaged());
  EXPECT_EQ("Doe^Jane", readTag(reader, 0x0010, 0x0010));
  EXPECT_EQ("<fail>", readTag(reader, 0x0040, 0xa160));
}

}  // namespace
