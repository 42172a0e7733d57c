/*
 * Resolves test file locations: each root is looked up in the environment on every call, with a
 * built-in fallback, and a relative name is joined to it with a slash.
 */
#include "tests/support/TestPaths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zxtest {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value && *value ? value : fallback;
}

}  // namespace

std::string sourceDir() { return envOr("ZX_SOURCE_DIR", ZX_DEFAULT_SOURCE_DIR); }
std::string binaryDir() { return envOr("ZX_BINARY_DIR", ZX_DEFAULT_BINARY_DIR); }
std::string sourcePath(const std::string& relative) { return sourceDir() + "/" + relative; }
std::string binaryPath(const std::string& relative) { return binaryDir() + "/" + relative; }

std::string pydicomDataDir() {
  return envOr("ZX_PYDICOM_DATA", "/usr/lib/python3/dist-packages/pydicom/data/test_files");
}

std::string pydicomFile(const std::string& name) { return pydicomDataDir() + "/" + name; }

bool fileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zxtest
