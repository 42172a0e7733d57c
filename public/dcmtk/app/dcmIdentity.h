#pragma once

// How the DICOM layer names itself on the network and in the files it writes; the echo
// driver recognises the program's own servers by the version name.
namespace dcmSDK {
constexpr const char* kImplementationClassUID = "1.2.840.987654.88.21.0.1.0";
constexpr const char* kImplementationVersionName = "TORVIK_5.8.7";
}  // namespace dcmSDK
