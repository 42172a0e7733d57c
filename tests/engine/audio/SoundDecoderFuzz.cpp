// libFuzzer target: any bytes through both sound readers, decoded from memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/audio/linux/SDOpenALSupport.h"

namespace {
volatile uint8_t g_sink = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool wave : {true, false}) {
    int64_t bytes = 0;
    int format = 0, rate = 0;
    void* block =
        ge::audio::SDGetOpenALAudioDataFromMemory(data, size, wave, &bytes, &format, &rate);
    if (!block) continue;
    // Touch both ends of what the block claims to hold.
    const uint8_t* b = static_cast<const uint8_t*>(block);
    g_sink = g_sink ^ b[0] ^ b[bytes - 1];
    std::free(block);
  }
  return 0;
}
