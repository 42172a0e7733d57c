#include "public/dcmtk/app/dcmFileWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "public/dcmtk/app/dcmConditions.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using dcmSDK::dcmCondition;
using dcmSDK::makeCondition;

// A secondary-capture object of `pixelBytes` bytes of pixel data for `patient`.
std::unique_ptr<DcmFileFormat> makeObject(const std::string& patient, size_t pixelBytes = 4096) {
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset* ds = file->getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.10.511.9.1");
  ds->putAndInsertString(DCM_PatientName, patient.c_str());
  std::vector<Uint8> pixels(pixelBytes, 0x5A);
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(),
                             static_cast<unsigned long>(pixels.size()));
  return file;
}

OFCondition write(const std::string& patient, const std::string& path, size_t pixelBytes = 4096) {
  return dcmSDK::writeFileAtomically(*makeObject(patient, pixelBytes), path,
                                     dcmSDK::dcmFileEncoding());
}

std::string contents(const std::string& path) {
  std::string bytes;
  return zxtest::readFile(path, &bytes) ? bytes : "<unreadable>";
}

TEST(DcmFileWriter, WritesAFileWithTheProgramsIdentity) {
  zxtest::TempDir dir;
  const std::string path = dir.file("a.dcm");
  ASSERT_TRUE(write("First^Patient", path).good());
  EXPECT_EQ("First^Patient", zxtest::dcmdumpValue(path, 0x0010, 0x0010));
  EXPECT_EQ("TORVIK_5.8.7", zxtest::dcmdumpValue(path, 0x0002, 0x0013));
  EXPECT_EQ("1.2.826.0.1.3680043.10.511.9.1", zxtest::dcmdumpValue(path, 0x0002, 0x0003));
  EXPECT_EQ(std::vector<std::string>{"a.dcm"}, zxdcm::listFiles(dir.path()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666u & ~mask, st.st_mode & 0777u);  // as any file the library writes
}

// Before a file counts as stored, its data and its name are on disk: a new name takes one
// flush (the rename goes with the file's), a replacement two (data, then the folder), and
// every folder made for it one flush of its parent.
TEST(DcmFileWriter, FlushesDataNameAndNewFolders) {
  zxtest::TempDir dir;
  const std::string series = dir.file("Patient_1/11/22");
  unsigned long long before = dcmSDK::writerSyncCount();
  ASSERT_TRUE(dcmSDK::createFoldersDurably(series));
  EXPECT_EQ(3u, dcmSDK::writerSyncCount() - before);  // three new folders
  struct stat st;
  ASSERT_EQ(0, stat(series.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  before = dcmSDK::writerSyncCount();
  ASSERT_TRUE(dcmSDK::createFoldersDurably(series));
  EXPECT_EQ(0u, dcmSDK::writerSyncCount() - before);  // nothing new
  before = dcmSDK::writerSyncCount();
  ASSERT_TRUE(write("First^Patient", series + "/33").good());
  EXPECT_EQ(1u, dcmSDK::writerSyncCount() - before);
  before = dcmSDK::writerSyncCount();
  ASSERT_TRUE(write("Second^Patient", series + "/33").good());
  EXPECT_EQ(2u, dcmSDK::writerSyncCount() - before);
  EXPECT_NE(std::string::npos, contents(series + "/33").find("Second^Patient"));
  EXPECT_FALSE(dcmSDK::createFoldersDurably(series + "/33/44"));  // a file is in the way
}

TEST(DcmFileWriter, ReplacesAnExistingFileWhole) {
  zxtest::TempDir dir;
  const std::string path = dir.file("a.dcm");
  ASSERT_TRUE(write("First^Patient", path, 100000).good());
  ASSERT_TRUE(write("Second^Patient", path, 10).good());
  EXPECT_EQ("Second^Patient", zxtest::dcmdumpValue(path, 0x0010, 0x0010));
  EXPECT_EQ(std::vector<std::string>{"a.dcm"}, zxdcm::listFiles(dir.path()));
}

TEST(DcmFileWriter, FailuresKeepWhatIsAtTheTargetAndLeaveNoTemporary) {
  zxtest::TempDir dir;
  const std::string old = dir.file("old.dcm");
  ASSERT_TRUE(write("Old^Patient", old).good());
  const std::string oldBytes = contents(old);
  ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0700));
  ASSERT_TRUE(zxtest::writeFile(dir.file("folder/inside"), "kept"));
  ASSERT_EQ(0, mkdir(dir.file("empty").c_str(), 0700));
  const std::vector<std::string> before = zxdcm::listFiles(dir.path());

  const struct {
    std::string path;
    dcmCondition expected;
  } cases[] = {
      {dir.file("missing/a.dcm"), dcmCondition::TemporaryFile},
      {"/proc/zx-not-writable.dcm", dcmCondition::TemporaryFile},  // not even for root
      {dir.file("folder"), dcmCondition::Rename},                  // a folder with a file in it
      {dir.file("empty"), dcmCondition::Rename},                   // a file never replaces a folder
      {dir.path() + "/", dcmCondition::TemporaryFile},             // no file name at all
  };
  for (const auto& c : cases) {
    const OFCondition cond = write("New^Patient", c.path);
    EXPECT_TRUE(cond == makeCondition(c.expected)) << c.path << ": " << cond.text();
  }
  EXPECT_EQ(before, zxdcm::listFiles(dir.path()));
  EXPECT_EQ(oldBytes, contents(old));
  EXPECT_EQ("kept", contents(dir.file("folder/inside")));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("empty").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Runs a write in a child whose files may not grow beyond `limit` bytes; returns the
// child's exit code: 0 written, 1 refused as an incomplete file, 2 refused otherwise,
// -1 no exit.
int writeUnderSizeLimit(const std::string& path, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit r = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    const OFCondition cond = write("New^Patient", path, 1 << 20);
    if (cond.good()) _exit(0);
    fprintf(stderr, "refused: %s\n", cond.text());
    _exit(cond == makeCondition(dcmCondition::WriteIncomplete) ? 1 : 2);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DcmFileWriter, FileSizeLimitMidWriteKeepsTheOldTarget) {
  zxtest::TempDir dir;
  const std::string path = dir.file("a.dcm");
  ASSERT_TRUE(write("Old^Patient", path).good());
  const std::string oldBytes = contents(path);
  EXPECT_EQ(1, writeUnderSizeLimit(path, 64 * 1024));
  EXPECT_EQ(oldBytes, contents(path));
  EXPECT_EQ(std::vector<std::string>{"a.dcm"}, zxdcm::listFiles(dir.path()));
  // The same write within the limit goes through.
  EXPECT_EQ(0, writeUnderSizeLimit(path, 4 << 20));
  EXPECT_EQ("New^Patient", zxtest::dcmdumpValue(path, 0x0010, 0x0010));
}

TEST(DcmFileWriter, ConcurrentWritersOfOneTargetLeaveOneWholeFile) {
  zxtest::TempDir dir;
  const std::string path = dir.file("a.dcm");
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        if (write("Writer^" + std::to_string(t), path, 20000 + 1000 * t).bad()) ++failures;
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(std::vector<std::string>{"a.dcm"}, zxdcm::listFiles(dir.path()));
  DcmFileFormat back;
  ASSERT_TRUE(back.loadFile(path.c_str()).good());
  OFString name;
  ASSERT_TRUE(back.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
  EXPECT_EQ(0u, name.find("Writer^"));
}

}  // namespace

namespace {

// The count of a file's bytes is the size of the file the writer then writes, in every
// encoding (lengths, padding, deflate, compressed pixel data kept as it came, sequences);
// where the data set cannot be encoded as asked, the count fails with the write's own
// condition and the write leaves nothing.
TEST(DcmFileWriter, CountedBytesAreTheSizeOfTheFileWritten) {
  zxtest::TempDir dir;
  const std::string jpeg = zxtest::pydicomFile("JPEG-lossy.dcm");
  auto withSequence = [](DcmFileFormat& file) {
    DcmItem* item = nullptr;
    ASSERT_TRUE(file.getDataset()
                    ->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2)
                    .good());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.10.511.9.2");
  };
  struct Case {
    const char* name;
    std::string source;  // a file to load, or empty for the secondary-capture object
    E_TransferSyntax xfer;  // EXS_Unknown: the one the file came in
    E_EncodingType lengths;
    E_PaddingEncoding padding;
    bool written;
  };
  const Case cases[] = {
      {"explicit little endian", "", EXS_LittleEndianExplicit, EET_ExplicitLength, EPD_noChange, true},
      {"implicit, undefined lengths", "", EXS_LittleEndianImplicit, EET_UndefinedLength, EPD_noChange, true},
      {"big endian, padded", "", EXS_BigEndianExplicit, EET_ExplicitLength, EPD_withPadding, true},
      {"deflated", "", EXS_DeflatedLittleEndianExplicit, EET_UndefinedLength, EPD_noChange, true},
      {"JPEG as it came", jpeg, EXS_Unknown, EET_ExplicitLength, EPD_noChange, true},
      {"JPEG as it came, undefined lengths", jpeg, EXS_Unknown, EET_UndefinedLength,
       EPD_noChange, true},
      {"JPEG written uncompressed", jpeg, EXS_LittleEndianExplicit, EET_ExplicitLength,
       EPD_noChange, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DcmFileFormat loaded;
    std::unique_ptr<DcmFileFormat> made;
    DcmFileFormat* file = &loaded;
    if (c.source.empty()) {
      made = makeObject("Count^Patient", 70001);
      file = made.get();
    } else {
      ASSERT_TRUE(loaded.loadFile(c.source.c_str()).good());
      loaded.loadAllDataIntoMemory();
    }
    withSequence(*file);
    dcmSDK::dcmFileEncoding enc;
    enc.xfer = c.xfer == EXS_Unknown ? file->getDataset()->getOriginalXfer() : c.xfer;
    enc.lengths = c.lengths;
    enc.padding = c.padding;
    enc.filePad = 1024;
    enc.itemPad = 64;
    unsigned long long bytes = 0;
    const OFCondition counted = dcmSDK::encodedFileBytes(*file, enc, bytes);
    const std::string path = dir.file("counted" + std::to_string(++n) + ".dcm");
    const OFCondition cond = dcmSDK::writeFileAtomically(*file, path, enc);
    ASSERT_EQ(c.written, counted.good()) << counted.text();
    ASSERT_EQ(c.written, cond.good()) << cond.text();
    if (!c.written) {
      EXPECT_EQ(std::string(cond.text()), counted.text());
      EXPECT_EQ(0u, bytes);
      EXPECT_FALSE(zxtest::fileExists(path));
      continue;
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(static_cast<unsigned long long>(st.st_size), bytes);
  }
}

}  // namespace
