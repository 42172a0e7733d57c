/*
 * Lets engine code load test models straight from disk. Constructing a DiskFiles registers the one
 * shared source, and destroying it registers null, so loads that go through the file source belong
 * within its lifetime. Text and binary reads both end in readFile.
 */
#include "tests/engine/3d/ModelFiles.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/base/FileSource.h"
#include "tests/support/TestPaths.h"

namespace ge {
namespace test {

namespace {
class Disk : public FileSource {
 public:
  std::string getStringFromFile(const std::string& filename) override {
    Data d = getDataFromFile(filename);
    return std::string(reinterpret_cast<const char*>(d.getBytes()), d.getSize());
  }
  Data getDataFromFile(const std::string& filename) override { return readFile(filename); }
  ValueVector getValueVectorFromFile(const std::string&) override { return {}; }
};
Disk g_disk;
}  // namespace

std::string modelDir() { return zxtest::binaryPath(ZX_MODELS); }
std::string objDir() { return zxtest::sourcePath(ZX_OBJ_MODELS); }

DiskFiles::DiskFiles() { setFileSource(&g_disk); }
DiskFiles::~DiskFiles() { setFileSource(nullptr); }

Data readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Data data;
  // A file that cannot be opened gives no bytes, just like an empty one, so callers get an empty
  // Data for both.
  if (!bytes.empty()) data.copy(bytes.data(), static_cast<ssize_t>(bytes.size()));
  return data;
}

}  // namespace test
}  // namespace ge
