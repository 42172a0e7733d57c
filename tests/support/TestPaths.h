#pragma once
#include <string>

namespace zxtest {

/// Root of the source tree (ZX_SOURCE_DIR when set, else the tree the tests were built from).
std::string sourceDir();
/// Root of the build tree (ZX_BINARY_DIR when set, else the tree the tests were built in).
std::string binaryDir();
/// A path inside the source tree, e.g. sourcePath("tests/engine/renderer/data").
std::string sourcePath(const std::string& relative);
/// A path inside the build tree, e.g. binaryPath("resources"). Test folders name their
/// data by such relative paths (compile definitions), so that an object compiled in one
/// checkout serves every other from the compiler cache.
std::string binaryPath(const std::string& relative);
/// Folder of pydicom's real DICOM test files.
std::string pydicomDataDir();
/// Path of one pydicom test file, e.g. pydicomFile("CT_small.dcm").
std::string pydicomFile(const std::string& name);
/// True when the file exists and is a regular file.
bool fileExists(const std::string& path);

}  // namespace zxtest
