#pragma once
#include <cstdint>
#include <random>

namespace ge {

/// The one generator every scripted-particle part draws from. Created and seeded once
/// from /dev/urandom on first use (creation is thread safe); draws are unlocked and come
/// from the scene thread only.
std::mt19937& psRandomEngine();

/// Test-only seam: reseeds the shared engine so a run can be replayed.
void psSeedRandomEngineForTest(uint32_t seed);

/// A float in [a, b) from one draw: draw * 2^-32 * (b - a) + a.
inline float psRandomFloat(float a, float b) {
  return static_cast<float>(psRandomEngine()()) * 2.3283064365386963e-10f * (b - a) + a;
}

}  // namespace ge
