#pragma once
#include <string>

namespace zxtest {

/// Root of the source tree (ZX_SOURCE_DIR when set, else the tree the tests were built from).
std::string sourceDir();
/// Root of the build tree (ZX_BINARY_DIR when set, else the tree the tests were built in).
std::string binaryDir();
/// Folder of pydicom's real DICOM test files.
std::string pydicomDataDir();
/// Path of one pydicom test file, e.g. pydicomFile("CT_small.dcm").
std::string pydicomFile(const std::string& name);
/// True when the file exists and is a regular file.
bool fileExists(const std::string& path);

}  // namespace zxtest
