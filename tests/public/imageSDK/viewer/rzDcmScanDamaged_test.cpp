// Damaged files in a series folder: each is listed as failed and announced with 9155,
// the rest of the folder scans.
#include <algorithm>
#include <string>

#include "tests/public/dcmtk/app/HostileFiles.h"
#include "tests/public/imageSDK/viewer/rzTestSupport.h"

namespace {

using rzImageSDK::rzDcmScan;

class rzDcmScanDamaged : public rztest::MainLoopTest {};

TEST_F(rzDcmScanDamaged, RefusedFilesAreListedAsFailed) {
  const std::string dir = home_.path() + "/dicom/hostile";
  copyInto(zxtest::pydicomFile("CT_small.dcm"), dir);
  std::vector<std::string> refused;
  for (const zxtest::HostileFile& f : zxtest::hostileFiles()) {
    if (!f.refused) continue;
    ASSERT_TRUE(zxtest::writeFile(dir + "/" + f.name, f.bytes)) << f.name;
    refused.push_back(dir + "/" + f.name);
  }
  std::sort(refused.begin(), refused.end());

  rzDcmScan scan;
  ASSERT_TRUE(scan.createBuffer(dir)) << scan.lastError();
  EXPECT_EQ(1, scan.getSliceCount());
  std::vector<std::string> failed = scan.getFailedFiles();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(refused, failed);
  drain();
  EXPECT_EQ(static_cast<int>(refused.size()), count(9155));
}

}  // namespace
