#include "public/dcmtk/app/dcmCodecRegistry.h"

#include <gtest/gtest.h>

#include <string>

#include "dcmtk/config/osconfig.h"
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

}  // namespace
