#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The program's one 64-bit string hash: folder and file names of the DICOM store, the
// volume caches and every other hashed name use it, so they can never disagree. It is
// CityHash64 of CityHash 1.0.3, which is also what libc++ returns for
// std::hash<std::string> on 64-bit targets, so names stay those that earlier builds
// produced. Standard library only; any thread.
namespace KyUI {

/// Hash of `len` bytes at `data` (which may be null when len is 0).
uint64_t cityHash64(const void* data, size_t len);

/// Decimal text of cityHash64 over the bytes of `text`: no sign, no leading zeros.
std::string hashText(const std::string& text);

}  // namespace KyUI
