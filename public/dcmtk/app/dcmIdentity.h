#pragma once

// How the DICOM layer names itself on the network and in the files it writes; the echo
// driver recognises the program's own servers by the version name.
namespace dcmSDK {
constexpr const char* kImplementationClassUID = "1.2.840.987654.88.21.0.1.0";
constexpr const char* kImplementationVersionName = "TORVIK_5.8.7";
// Roots of the UIDs the program makes for the objects it writes.
constexpr const char* kUIDRoot = "1.2.840.987654.88.21";
constexpr const char* kStudyUIDRoot = "1.2.840.987654.88.21.1.2";
constexpr const char* kSeriesUIDRoot = "1.2.840.987654.88.21.1.3";
constexpr const char* kInstanceUIDRoot = "1.2.840.987654.88.21.1.4";
}  // namespace dcmSDK
