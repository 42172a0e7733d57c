/*
 * Builds the shared generator inside a function-local static, so the first draw or reseed seeds
 * it, from 5489 when the device cannot be opened.
 */
#include "engine/particle3d/ps/PSRandom.h"

#include <fstream>

namespace ge {

namespace {
uint32_t psReadDeviceSeed() {
  uint32_t seed = 5489u;
  std::ifstream device("/dev/urandom", std::ios::binary);
  if (device) device.read(reinterpret_cast<char*>(&seed), sizeof(seed));
  return seed;
}
}  // namespace

std::mt19937& psRandomEngine() {
  static std::mt19937 engine(psReadDeviceSeed());
  return engine;
}

void psSeedRandomEngineForTest(uint32_t seed) { psRandomEngine().seed(seed); }

}  // namespace ge
