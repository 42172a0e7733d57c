#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ge {

/// Replaces the file at path with the bytes, so that a reader (or a crash) sees either the
/// old file or the whole new one: the bytes go to a new file beside it, which is flushed to
/// disk and renamed over path. The new file gets the permission bits `mode` (reduced by the
/// umask).
/// @return true only when every byte was written, the file closed without error and the
///   rename succeeded; on failure the temporary file is removed and path is untouched.
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size,
                         mode_t mode = 0666);

}  // namespace ge
