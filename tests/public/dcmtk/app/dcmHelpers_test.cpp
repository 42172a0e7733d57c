/*
 * Checks the dcmSDK helpers for text, paths, UIDs, hashes, logging, image records and the data
 * dictionary, mainly by running tables of input through a function and comparing the result. The
 * tests do not depend on each other's results, but some change state that the whole process
 * shares: the log and event callbacks, and the dictionary path with its environment variable
 * DCMDICTPATH. Tests that need an outside reference, a hash from libc++ or a dictionary file on
 * disk, skip themselves when it is absent.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "public/dcmtk/app/dcmLibrary.h"
#include "tests/support/TestPaths.h"

#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/HashReference.h"
#include "tests/support/TempDir.h"

using dcmSDK::split;

// Empty pieces are kept, so n separators give n + 1 pieces: the two commas of "a,,b" give three,
// and an empty text gives one empty piece.
TEST(DcmSplit, Pieces) {
  static const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"10.0.0.5,104", {"10.0.0.5", "104"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    split(c.text, ",", out);
    EXPECT_EQ(c.pieces, out) << '"' << c.text << '"';
  }
  // The vector starts filled to show that earlier elements stay, so a caller that reuses a vector
  // has to clear it first.
  std::vector<std::string> keep = {"x"};
  split("a", ",", keep);  // appends
  EXPECT_EQ((std::vector<std::string>{"x", "a"}), keep);
}

TEST(DcmTrim, WhiteSpaceClass) {
  std::string s = " \t\n\v\f\r x y \r\n";
  EXPECT_EQ("x y", dcmSDK::trim(s));
  // A fresh string for each call, so that no result depends on what an earlier call did to its
  // argument.
  std::string l = "  a ";
  EXPECT_EQ("a ", dcmSDK::trimLeft(l));
  std::string r = "  a ";
  EXPECT_EQ("  a", dcmSDK::trimRight(r));
}

// An umlaut becomes two letters, so the output can be longer than the input: the 11 bytes of the
// first case give 12 characters. Bytes without a letter of their own become one underscore each.
TEST(DcmFileNameText, Table) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"M\xFCller^Test", "Mueller_Test"},   // Latin-1
      {"A'B 2", "A_B_2"},
      {"../..\\x", "______x"},
      {"\xC0\xC4\xD6\xD7\xDC\xDE\xDF\xE4\xF7\xFE\xFF", "AAeOe_Ue_ssae__y"},
      {"M\xC3\xBCller", "MA_ller"},          // UTF-8 maps byte by byte
      {"\x7F\x80\xBF", "___"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[1024];
    dcmSDK::toFileNameText(c.in, buf);
    EXPECT_STREQ(c.out, buf) << c.in;
    EXPECT_EQ(c.out, dcmSDK::toFileNameText(std::string(c.in))) << c.in;
  }
}

TEST(DcmHashText, DecimalAndStable) {
  // The literal pins the function itself, so a changed hash shows up even where the comparison
  // with libc++ is skipped.
  EXPECT_EQ("11160318154034397263", dcmSDK::hashText(""));
  const std::string h = dcmSDK::hashText("1.2.840.113619.2.55.3");
  EXPECT_EQ(h, dcmSDK::hashText("1.2.840.113619.2.55.3"));
  EXPECT_NE(h, dcmSDK::hashText("1.2.840.113619.2.55.4"));
  ASSERT_FALSE(h.empty());
  EXPECT_NE('0', h[0]);
  EXPECT_EQ(std::string::npos, h.find_first_not_of("0123456789"));
}

// The store's folder and file names: every path of the hash against libc++'s string hash,
// the names the store was written with.
TEST(DcmHashText, EqualsLibcxxStringHash) {
  const std::vector<std::string> texts = zxtest::hashTestTexts();
  std::vector<uint64_t> expected;
  std::string why;
  if (!zxtest::libcxxStringHashes(texts, &expected, &why)) GTEST_SKIP() << why;
  // The length goes into the message because libc++'s hash takes a different path for different
  // lengths.
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(std::to_string(expected[i]), dcmSDK::hashText(texts[i])) << "length " << texts[i].size();
}

// The table accepts 1 to 64 characters of digits and dots without an empty component, so a dot may
// not come first, last or twice in a row. The last two cases are 64 and 65 digits long.
TEST(DcmUID, Validity) {
  static const struct {
    const char* uid;
    bool ok;
  } cases[] = {
      {"1.2.840.10008.1.1", true},
      {"1.2.840.0113654.2", true},  // leading zero, written by real modalities
      {"", false},
      {"1.2/../../x", false},
      {"../../etc", false},
      {"..", false},
      {"1..2", false},
      {".1.2", false},
      {"1.2.", false},
      {"1.2.3 ", false},
      {"1234567890123456789012345678901234567890123456789012345678901234", true},
      {"12345678901234567890123456789012345678901234567890123456789012345", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, dcmSDK::isValidUID(c.uid)) << '"' << c.uid << '"';
}

TEST(DcmCreateDirectories, MakesParentsPrivate) {
  zxtest::TempDir tmp;
  const std::string deep = tmp.file("a/b/c");
  ASSERT_TRUE(dcmSDK::createDirectories(deep));
  EXPECT_TRUE(dcmSDK::createDirectories(deep));  // existing
  // Parents are checked too, because a directory made on the way could end up with other
  // permissions than the last one.
  for (const std::string& p : {tmp.file("a"), tmp.file("a/b"), deep}) {
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st)) << p;
    EXPECT_EQ(0u, st.st_mode & 077) << p;  // nobody else may read or plant files
  }
  // A regular file where a parent directory is needed has to make the call fail.
  ASSERT_TRUE(zxtest::writeFile(tmp.file("file"), "x"));
  EXPECT_FALSE(dcmSDK::createDirectories(tmp.file("file/sub")));
}

TEST(DcmLog, CutsAt1020AndAddsNewline) {
  zxdcm::EventRecorder rec;
  dcmSDK::log("%s", std::string(2000, 'x').c_str());
  dcmSDK::log("n=%d", 5);
  const std::vector<std::string> lines = rec.logLines();
  ASSERT_EQ(2u, lines.size());
  // The limit counts the text without its newline: 2000 characters become 1020, and the stored
  // line is 1021 long.
  EXPECT_EQ(std::string(1020, 'x') + "\n", lines[0]);
  EXPECT_EQ("n=5\n", lines[1]);
  EXPECT_EQ(1020u, dcmSDK::format("%s", std::string(2000, 'y').c_str()).size());
  EXPECT_EQ("7|a", dcmSDK::format("%d|%s", 7, "a"));
}

TEST(DcmLog, NoHookNoCall) {
  dcmSDK::setLogCallback(nullptr);
  dcmSDK::log("nobody listens");  // must not crash
  dcmSDK::setEventCallback(nullptr);
  EXPECT_FALSE(dcmSDK::emitEvent(4, "x"));
  // A record nobody takes is freed (checked by the leak sanitizer).
  EXPECT_FALSE(dcmSDK::emitImageRecord(new dcmSDK::dcmImageRecord()));
}

TEST(DcmImageRecord, FieldsCut) {
  // The braces give the fields a known start, which the check of the neighbouring field at the end
  // relies on.
  dcmSDK::dcmImageRecord r{};
  const std::string longText(300, 'z');
  dcmSDK::copyRecordText(r.studyID, sizeof r.studyID, longText.c_str());
  EXPECT_EQ(255u, strlen(r.studyID));
  dcmSDK::copyRecordText(r.directory, sizeof r.directory, std::string(2000, 'd').c_str());
  EXPECT_EQ(1023u, strlen(r.directory));
  EXPECT_EQ(0, r.sopInstanceUID[0]);  // neighbour untouched
}

TEST(DcmSleep, SleepsAtLeast) {
  // The steady clock does not jump when the system time is set. There is no upper bound, since a
  // busy machine may wake the thread late.
  const auto t0 = std::chrono::steady_clock::now();
  dcmSDK::sleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST(DcmDictionaryPath, SetKeepsTheDictionaryUsable) {
  const char* kDebian = "/usr/share/libdcmtk17/dicom.dic";
  if (!zxtest::fileExists(kDebian)) GTEST_SKIP() << "no external data dictionary";
  dcmSDK::setDictionaryPath(kDebian);
  EXPECT_STREQ(kDebian, dcmSDK::dictionaryPath());
  EXPECT_STREQ(kDebian, getenv("DCMDICTPATH"));
  // The entry found is reduced to a bool while the read lock is held, so no pointer into the
  // dictionary outlives the lock.
  const DcmDataDictionary& dict = dcmDataDict.rdlock();
  const bool known = dict.findEntry(DCM_PatientName, nullptr) != nullptr;
  dcmDataDict.rdunlock();
  EXPECT_TRUE(known);
  dcmSDK::setDictionaryPath(std::string(2000, 'p').c_str());
  EXPECT_EQ(1023u, strlen(dcmSDK::dictionaryPath()));
  // An empty path removes the variable altogether, which also keeps the cut path above from
  // reaching later tests.
  dcmSDK::setDictionaryPath("");
  EXPECT_EQ(nullptr, getenv("DCMDICTPATH"));
}
