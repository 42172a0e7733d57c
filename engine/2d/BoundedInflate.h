#pragma once
#include <cstddef>
#include <vector>

namespace ge {

/// Inflates a zlib or gzip stream (told apart by its header) into at most maxBytes bytes.
/// @param out [out] the inflated bytes; empty on failure.
/// @return false for a damaged or truncated stream, or one that unpacks to more than
///   maxBytes; out is then empty.
bool boundedInflate(const unsigned char* in, size_t inLength, size_t maxBytes,
                    std::vector<unsigned char>* out);

}  // namespace ge
