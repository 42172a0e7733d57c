/*
 * Exercises a DICOM file reader through its public calls: opening, media directory detection, text
 * values, pixel aspect and the listing of tags. Several tests build a data set in memory, write it
 * to a temporary folder, open it and compare the answers; others read pydicom's sample files. One
 * reader object is often opened on file after file, so a new open has to replace what the previous
 * one left. The listing arrives as row pointers that the tests delete, and it is checked against
 * fixed strings and against the output of dcmdump.
 */
#include "public/dcmtk/app/dcmFileInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

TEST(DcmFileInfo, OpenFailsOnEveryProbeError) {
  zxtest::TempDir dir;
  zxtest::writeFile(dir.file("text.dcm"), "this is not a DICOM file at all");
  // The case that opens comes first, so the failures after it are tried on an object that has
  // already held a file.
  static const struct { std::string path; bool ok; } cases[] = {
      {zxtest::pydicomFile("CT_small.dcm"), true},
      {zxtest::pydicomFile("no_meta.dcm"), false},
      {dir.file("missing.dcm"), false},
      {dir.file("text.dcm"), false},
      {dir.path(), false},
      {"", false},
  };
  dcmFileInfo info;
  for (const auto& c : cases) EXPECT_EQ(c.ok, info.open(c.path.c_str())) << c.path;
}

TEST(DcmFileInfo, MediaDirectoriesAreToldByTheirMetaHeader) {
  static const struct { const char* file; bool directory; } cases[] = {
      {"dicomdirtests/DICOMDIR", true},
      {"dicomdirtests/DICOMDIR-implicit", true},
      {"dicomdirtests/DICOMDIR-bigEnd", true},
      {"dicomdirtests/77654033/CR1/6154", false},
      {"CT_small.dcm", false},
      {"meta_missing_tsyntax.dcm", false},
  };
  dcmFileInfo info;
  for (const auto& c : cases) {
    // The assertion stops the test here because the answer of isMediaDirectory() says something
    // about a case only while that case's file is open.
    ASSERT_TRUE(info.open(zxtest::pydicomFile(c.file).c_str())) << c.file;
    EXPECT_EQ(c.directory, info.isMediaDirectory()) << c.file;
  }
  EXPECT_FALSE(info.open(zxtest::pydicomFile("no_meta.dcm").c_str()));
  // After a failed open the question may still be asked, and the answer is false.
  EXPECT_FALSE(info.isMediaDirectory()) << "nothing open";
}

TEST(DcmFileInfo, ReadsStringsOnly) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
  // The bytes FC and F6 are u and o with umlaut in Latin-1, the character set that ISO_IR 100
  // declares. The reader is expected to hand the name out in UTF-8, as C3 BC and C3 B6.
  dataset.putAndInsertString(DCM_PatientName, "M\xfcller^J\xf6rg");
  // A name keeps its empty component groups, as stored.
  dataset.putAndInsertString(DCM_ReferringPhysicianName, "Doe^Jane==");
  dataset.putAndInsertUint16(DCM_Rows, 512);
  dataset.putAndInsertString(DCM_PixelSpacing, "0.5\\0.25");
  ASSERT_TRUE(zxtest::writeDicom(dir.file("a.dcm"), dataset));
  dcmFileInfo info;
  ASSERT_TRUE(info.open(dir.file("a.dcm").c_str()));
  EXPECT_STREQ("ISO_IR 100", info.getTagString(0x0008, 0x0005));
  EXPECT_STREQ("M\xc3\xbcller^J\xc3\xb6rg", info.getTagString(0x0010, 0x0010));
  EXPECT_STREQ("Doe^Jane==", info.getTagString(0x0008, 0x0090));
  // Asked again after the converted name: the character set is still reported as stored, although
  // the strings handed out are UTF-8.
  EXPECT_STREQ("ISO_IR 100", info.getTagString(0x0008, 0x0005));
  EXPECT_STREQ("", info.getTagString(0x0028, 0x0010));  // numbers give no text here
  // A tag the file lacks gives an empty string, not a null pointer; EXPECT_STREQ tells the two
  // apart.
  EXPECT_STREQ("", info.getTagString(0x0010, 0x0030));
  EXPECT_FLOAT_EQ(0.5f, info.getPixelAspect());
}

TEST(DcmFileInfo, PixelAspect) {
  // The aspect is the second spacing divided by the first: 0.25 / 0.5 = 0.5 and 0.5 / 0.25 = 2. A
  // missing value, or one without exactly two numbers, gives 1. The last two cases fit a first
  // number of 0 or -1 being taken as 1, giving 0.5 / 1 and 2 / 1.
  static const struct { const char* spacing; float aspect; } cases[] = {
      {"0.5\\0.25", 0.5f}, {"0.25\\0.5", 2.0f}, {nullptr, 1.0f}, {"0.5", 1.0f},
      {"0.5\\0.5\\0.5", 1.0f}, {"0\\0.5", 0.5f}, {"-1\\2", 2.0f},
  };
  zxtest::TempDir dir;
  dcmFileInfo info;
  for (const auto& c : cases) {
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_Modality, "CT");
    if (c.spacing) dataset.putAndInsertString(DCM_PixelSpacing, c.spacing);
    // Each round writes over the same path, so an aspect kept from the previous open would show
    // wherever neighbouring cases differ.
    ASSERT_TRUE(zxtest::writeDicom(dir.file("p.dcm"), dataset));
    ASSERT_TRUE(info.open(dir.file("p.dcm").c_str()));
    EXPECT_FLOAT_EQ(c.aspect, info.getPixelAspect()) << (c.spacing ? c.spacing : "none");
  }
}

// Lets a unique_ptr own a row of the listing; rows are released one at a time with plain delete.
struct RowDeleter {
  void operator()(dcmFileInfo::Row* row) const { delete row; }
};

TEST(DcmFileInfo, ListingRows) {
  zxtest::TempDir dir;
  DcmDataset dataset;
  dataset.putAndInsertString(DCM_PatientName, "Doe^John=");
  dataset.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  dataset.putAndInsertString(DCM_AccessionNumber, "");
  dataset.putAndInsertString(DCM_StudyDescription, "Chest  and   abdomen");
  // This element reserves block 10 of group 0029 for its creator, which makes 1001 and 1002
  // private elements of that creator. Their value representation is given explicitly below.
  dataset.putAndInsertString(DcmTagKey(0x0029, 0x0010), "ACME 1.0");
  dataset.putAndInsertString(DcmTag(0x0029, 0x1001, EVR_LO), "a private value longer than 15");
  dataset.putAndInsertString(DcmTag(0x0029, 0x1002, EVR_LO), "short");
  DcmItem* item = nullptr;
  dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0);
  item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
  std::vector<uint16_t> pixels(64 * 64, 1);
  // 64 x 64 pixels of two bytes make 8192 bytes, a value the listing is expected to report as not
  // loaded.
  zxtest::setGrey16(dataset, 64, 64, 16, false, pixels);
  ASSERT_TRUE(zxtest::writeDicom(dir.file("list.dcm"), dataset));

  dcmFileInfo info;
  ASSERT_TRUE(info.open(dir.file("list.dcm").c_str()));
  int count = 0;
  dcmFileInfo::Row** rows = info.dumpTags(count);
  ASSERT_NE(nullptr, rows);
  // Takes ownership of the rows before the first check on them, so that an assertion which leaves
  // the test early still frees them.
  std::vector<std::unique_ptr<dcmFileInfo::Row, RowDeleter>> owned;
  for (int i = 0; i < count; ++i) owned.emplace_back(rows[i]);

  // Returns the first row with this tag at whatever depth, so it suits only tags that occur once
  // in the data set. The text has to match exactly, with parentheses and lower-case hexadecimal
  // digits.
  auto find = [&](const char* tag) -> const dcmFileInfo::Row* {
    for (const auto& row : owned)
      if (std::string(row->tag) == tag) return row.get();
    return nullptr;
  };
  const dcmFileInfo::Row* name = find("(0010,0010)");
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("PatientName", name->attribute);
  EXPECT_STREQ("Doe^John=", name->value);
  EXPECT_EQ(0, name->depth);
  EXPECT_FALSE(name->unknown);

  // Values as the library's printer shows them, words joined by one blank.
  static const struct { const char* tag; const char* value; } shown[] = {
      {"(0008,0016)", "=CTImageStorage"},
      {"(0008,0050)", "(no value available)"},
      {"(0008,1030)", "Chest and abdomen"},
      {"(0028,0010)", "64"},
  };
  for (const auto& c : shown) {
    const dcmFileInfo::Row* row = find(c.tag);
    ASSERT_NE(nullptr, row) << c.tag;
    EXPECT_STREQ(c.value, row->value) << c.tag;
  }

  const dcmFileInfo::Row* sequence = find("(0008,1140)");
  ASSERT_NE(nullptr, sequence);
  EXPECT_EQ(0, sequence->depth);
  const dcmFileInfo::Row* inner = find("(0008,1155)");
  ASSERT_NE(nullptr, inner);
  // The sequence is at depth 0 and its item counts as depth 1 without a row of its own, which puts
  // the element inside the item at depth 2.
  EXPECT_EQ(2, inner->depth);
  EXPECT_STREQ("1.2.3.4", inner->value);
  EXPECT_EQ(nullptr, find("(fffe,e000)"));  // items give no row

  const dcmFileInfo::Row* longPrivate = find("(0029,1001)");
  ASSERT_NE(nullptr, longPrivate);
  EXPECT_TRUE(longPrivate->unknown);
  EXPECT_STREQ("Unknown", longPrivate->attribute);
  // The private text has 30 characters, so its length stands in for it; the five-character one
  // below is shown as it is.
  EXPECT_STREQ("Bytes:30", longPrivate->value);
  const dcmFileInfo::Row* shortPrivate = find("(0029,1002)");
  ASSERT_NE(nullptr, shortPrivate);
  EXPECT_STREQ("short", shortPrivate->value);

  const dcmFileInfo::Row* pixelData = find("(7fe0,0010)");
  ASSERT_NE(nullptr, pixelData);
  EXPECT_STREQ("(not loaded)", pixelData->value);
  EXPECT_NE(nullptr, find("(0002,0010)"));  // the meta information is listed too
}

// dcmdump's values of the top-level elements by tag, as it prints them by default: UIDs
// of the dictionary by name, strings without their brackets, "(no value available)".
std::map<std::string, std::string> dcmdumpValues(const std::string& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(zxtest::runOutput({"dcmdump", "+U8", "-q", file}));
  std::string line;
  while (std::getline(lines, line)) {
    // dcmdump indents nested elements, so an opening parenthesis in the first column marks a
    // top-level one. The tag fills columns 0 to 10, the value representation 12 and 13, and the
    // value starts at 15.
    if (line.size() < 16 || line[0] != '(') continue;
    // Searching from the end finds the mark before the length column even if the value itself
    // contains " #".
    const size_t hash = line.rfind(" #");
    std::string value = line.substr(15, hash == std::string::npos ? std::string::npos : hash - 15);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value.size() > 1 && value.front() == '[' && value.back() == ']')
      value = value.substr(1, value.size() - 2);
    values[line.substr(0, 11)] = value;
  }
  return values;
}

// The listing agrees with dcmdump on the top-level values of real files.
TEST(DcmFileInfo, ListingAgreesWithDcmdump) {
  static const char* const files[] = {"CT_small.dcm", "rtplan.dcm", "MR_small_bigendian.dcm"};
  dcmFileInfo info;
  for (const char* name : files) {
    const std::string path = zxtest::pydicomFile(name);
    ASSERT_TRUE(info.open(path.c_str())) << name;
    int count = 0;
    dcmFileInfo::Row** rows = info.dumpTags(count);
    ASSERT_NE(nullptr, rows) << name;
    const auto reference = dcmdumpValues(path);
    int compared = 0;
    for (int i = 0; i < count; ++i) {
      // Owned before any of the skips below, so that rows left out of the comparison are freed
      // too.
      std::unique_ptr<dcmFileInfo::Row, RowDeleter> row(rows[i]);
      unsigned group = 0, element = 0;
      // The reference map holds top-level elements only, and a row that is nested or unknown to
      // the listing has nothing comparable there.
      if (row->depth != 0 || row->unknown || sscanf(row->tag, "(%4x,%4x)", &group, &element) != 2)
        continue;
      // Pixel data, meta information and (0008,0005), which dcmdump +U8 rewrites.
      if (group == 0x7fe0 || group == 0x0002 || (group == 0x0008 && element == 0x0005)) continue;
      const std::string value = row->value;
      if (value.empty() || value.size() >= 255) continue;
      const auto it = reference.find(row->tag);
      ASSERT_NE(reference.end(), it) << name << " " << row->tag;
      std::string expected = it->second;
      // dcmdump abbreviates long binary values with "...".
      if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        expected.resize(expected.size() - 3);
        // Only the part in front of the dots can be compared; the listing may go on beyond it.
        EXPECT_EQ(expected, value.substr(0, expected.size())) << name << " " << row->tag;
      } else {
        EXPECT_EQ(expected, value) << name << " " << row->tag;
      }
      ++compared;
    }
    // Guards against a pass without substance: if the filters above dropped nearly all rows, no
    // comparison would fail. At least 11 values per file must have been compared.
    EXPECT_GT(compared, 10) << name;
  }
}

}  // namespace
