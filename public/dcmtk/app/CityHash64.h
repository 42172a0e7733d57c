#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The 64-bit string hash used for every folder and file name of the DICOM store and by
// KyUI::hashText. It is CityHash64 of CityHash 1.0.3, which is also what libc++ returns
// for std::hash<std::string> on 64-bit targets, so names stay those that earlier builds
// produced. Standard library only: any module may call it.
namespace dcmSDK {

/// Hash of `len` bytes at `data` (which may be null when len is 0).
uint64_t cityHash64(const void* data, size_t len);

/// Decimal text of cityHash64 over the bytes of `text`: no sign, no leading zeros.
std::string cityHash64Text(const std::string& text);

}  // namespace dcmSDK
