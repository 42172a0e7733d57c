// libFuzzer target: arbitrary bytes through the bounded FastLZ decoder (both levels), and
// every input round-tripped through the compressor at both levels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/navmesh/FastLZ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);
  std::vector<uint8_t> out(static_cast<size_t>(data[0]) * 64 + 1);
  ge::fastlz::decompress(data, n, out.data(), static_cast<int>(out.size()));
  for (int level : {1, 2}) {
    std::vector<uint8_t> packed(size + size / 20 + 66);
    const int m = ge::fastlz::compress(level, data, n, packed.data());
    if (m <= 0 || static_cast<size_t>(m) > packed.size()) abort();
    std::vector<uint8_t> back(size);
    if (ge::fastlz::decompress(packed.data(), m, back.data(), n) != n) abort();
    if (std::memcmp(back.data(), data, size) != 0) abort();
  }
  return 0;
}
