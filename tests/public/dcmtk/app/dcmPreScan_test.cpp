#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"
#include "tests/public/dcmtk/app/HostileFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// Each hostile file is refused as damaged before the library parses it, or opens; the
// file information reader gives the same answer. Nesting past the limit would overflow
// the stack inside the library's parser, so a miss crashes this test.
TEST(DcmPreScan, HostileFilesAreRefusedOrOpen) {
  zxtest::TempDir dir;
  dcmSDK::dcmReader reader;
  for (const zxtest::HostileFile& f : zxtest::hostileFiles()) {
    const std::string path = dir.file(f.name);
    ASSERT_TRUE(zxtest::writeFile(path, f.bytes)) << f.name;
    const bool opened = reader.loadFile(path.c_str());
    EXPECT_EQ(!f.refused, opened) << f.name << ": " << reader.lastError();
    if (f.refused) {
      EXPECT_NE(std::string::npos, std::string(reader.lastError()).find("damaged file"))
          << f.name << ": " << reader.lastError();
    } else {
      char name[64];
      EXPECT_TRUE(reader.getTagString(0x0010, 0x0010, name, sizeof name)) << f.name;
      uint16_t rows = 0;
      EXPECT_TRUE(reader.getTagUint16(0x0028, 0x0010, rows)) << f.name;
      EXPECT_EQ(2, rows) << f.name;
    }
    dcmFileInfo info;
    info.open(path.c_str());
    EXPECT_EQ(f.refused, std::string(info.getTagString(0x0010, 0x0010)).empty()) << f.name;
    // The nesting at the limit is what the library parses: the innermost element sits
    // 64 levels down.
    if (!f.refused && f.name.compare(0, 7, "nested-") == 0) {
      int count = 0;
      dcmFileInfo::Row** rows = info.dumpTags(count);
      int innerDepth = -1;
      for (int i = 0; i < count; ++i) {
        if (std::string(rows[i]->tag) == "(0010,0020)") innerDepth = rows[i]->depth;
        delete rows[i];
      }
      EXPECT_EQ(2 * dcmSDK::reader::kMaxSequenceNesting, innerDepth) << f.name;
    }
  }
}

// Real files in every encoding pydicom ships (deflated, big endian, encapsulated, nested
// sequences, damaged) pass the pre-scan: it refuses nothing the library could read.
TEST(DcmPreScan, RealFilesPass) {
  const fs::path data = fs::path(zxtest::pydicomFile("CT_small.dcm")).parent_path();
  int scanned = 0;
  for (const fs::path& folder : {data, data.parent_path() / "charset_files"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".dcm") continue;
      const std::string path = it->path().string();
      const OFCondition cond = dcmSDK::reader::preScanFile(path.c_str(), false);
      EXPECT_TRUE(cond.good()) << path << ": " << cond.text();
      ++scanned;
    }
  }
  EXPECT_GT(scanned, 50);
}

}  // namespace
