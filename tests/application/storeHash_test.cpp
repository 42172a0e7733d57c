#include <string>

#include <gtest/gtest.h>

#include "public/dcmtk/app/dcmHelpers.h"
#include "public/kyui/CityHash64.h"
#include "tests/support/HashReference.h"

// The importer and the cloud panels name the store's folders and files with the
// framework's hash, the storage server with the DICOM layer's own: a study imported and
// the same study received must land in one folder, so the two agree on every text.
TEST(StoreHash, ImporterAndStorageServerAgree) {
  for (const std::string& text : zxtest::hashTestTexts())
    EXPECT_EQ(KyUI::hashText(text), dcmSDK::hashText(text)) << "length " << text.size();
}
