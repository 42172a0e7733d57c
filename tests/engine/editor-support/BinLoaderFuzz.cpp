// libFuzzer target: any bytes as a compact studio image; a loaded image is walked whole,
// reading every name, type and value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/editor-support/BinLoader.h"

namespace {
volatile size_t g_sink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  studio::BinLoader loader;
  if (!loader.ReadBinBuff(data, size)) return 0;
  std::vector<const studio::stExpBinNode*> pending{loader.GetRootNode()};
  while (!pending.empty()) {
    const studio::stExpBinNode* node = pending.back();
    pending.pop_back();
    g_sink += std::strlen(node->GetName(&loader)) + std::strlen(node->GetValue(&loader)) +
              static_cast<size_t>(node->GetType(&loader));
    const studio::stExpBinNode* children = node->GetChildArray(&loader);
    for (int i = 0; children && i < node->GetChildNum(); ++i) pending.push_back(&children[i]);
  }
  return 0;
}
