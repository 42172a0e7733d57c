#include "public/dcmtk/app/dcmCodecRegistry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "public/dcmtk/app/dcmReader.h"
#include "tests/support/TestPaths.h"

namespace {

// No codec of the library's list decodes JPEG 2000: a decoder there that "succeeded"
// without pixels would hand out blank images. The reader decodes those files itself.
TEST(DcmCodecRegistry, JpegTwoThousandIsDecodedByTheReaderOnly) {
  dcmSDK::registerCodecs();
  const char* const files[] = {"JPEG2000.dcm", "MR_small_jp2klossless.dcm", "693_J2KI.dcm",
                               "GDCMJ2K_TextGBR.dcm", "J2K_pixelrep_mismatch.dcm"};
  for (const char* name : files) {
    const std::string path = zxtest::pydicomFile(name);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good()) << name;
    DcmDataset* ds = file.getDataset();
    const E_TransferSyntax stored = ds->getOriginalXfer();
    ASSERT_TRUE(stored == EXS_JPEG2000 || stored == EXS_JPEG2000LosslessOnly) << name;
    EXPECT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) << name;
    EXPECT_FALSE(ds->canWriteXfer(EXS_LittleEndianExplicit)) << name;
    EXPECT_TRUE(ds->canWriteXfer(stored)) << name;  // the code stream is still there
  }
  for (const char* name : {"JPEG2000.dcm", "MR_small_jp2klossless.dcm", "693_J2KI.dcm"}) {
    dcmSDK::dcmReader reader;
    const std::string path = zxtest::pydicomFile(name);
    ASSERT_TRUE(reader.loadFile(path.c_str())) << name << ": " << reader.lastError();
    uint16_t rows = 0, columns = 0;
    ASSERT_TRUE(reader.getTagUint16(0x0028, 0x0010, rows) &&
                reader.getTagUint16(0x0028, 0x0011, columns));
    int kind = 0, count = 0;
    EXPECT_NE(nullptr, reader.getPixels(kind, count)) << name << ": " << reader.lastError();
    EXPECT_EQ(rows * columns, count) << name;
  }
}

bool decodesJpegLossless() {
  return DcmCodecList::canChangeCoding(EXS_JPEGProcess14SV1, EXS_LittleEndianExplicit);
}

bool encodesJpegLossless() {
  return DcmCodecList::canChangeCoding(EXS_LittleEndianExplicit, EXS_JPEGProcess14SV1);
}

// Runs after every exit handler installed later, the registry's among them.
void exitWithWhatIsStillRegistered() {
  std::_Exit((decodesJpegLossless() ? 1 : 0) | (encodesJpegLossless() ? 2 : 0));
}

struct ExitCase {
  const char* name;
  bool encodersOnly;
  bool releasedAndRegisteredAgain;
};
const ExitCase kExitCases[] = {{"decoders and encoders", false, false},
                               {"encoders alone", true, false},
                               {"released, then registered again", false, true}};
const char* const kExitCaseVariable = "ZX_CODEC_EXIT_CASE";

// In a new process of this test (a forked one would inherit the test's registrations).
[[noreturn]] void runExitCase(const ExitCase& c) {
  std::atexit(exitWithWhatIsStillRegistered);
  if (c.encodersOnly) {
    dcmSDK::registerJpegEncoders();
    if (decodesJpegLossless() || !encodesJpegLossless()) std::_Exit(10);
  } else {
    dcmSDK::registerCodecs();
    if (!decodesJpegLossless() || !encodesJpegLossless()) std::_Exit(10);
  }
  if (c.releasedAndRegisteredAgain) {
    dcmSDK::releaseCodecs();
    if (decodesJpegLossless() || encodesJpegLossless()) std::_Exit(11);
    dcmSDK::registerCodecs();
  }
  std::exit(0);
}

// What a process registered is released when it exits (a decoder or encoder left in the
// library's list outlives the list's own storage), whether or not it released it itself.
TEST(DcmCodecRegistry, WhatIsRegisteredIsReleasedAtExit) {
  if (const char* index = std::getenv(kExitCaseVariable)) runExitCase(kExitCases[std::atoi(index)]);
  for (size_t i = 0; i < sizeof kExitCases / sizeof kExitCases[0]; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv(kExitCaseVariable, std::to_string(i).c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe",
            "--gtest_filter=DcmCodecRegistry.WhatIsRegisteredIsReleasedAtExit",
            static_cast<char*>(nullptr));
      std::_Exit(12);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << kExitCases[i].name;
    EXPECT_EQ(0, WEXITSTATUS(status))
        << kExitCases[i].name << " (1: a decoder left, 2: an encoder left)";
  }
}

}  // namespace
