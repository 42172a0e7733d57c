// Runs the whole script pipeline on one input: lexing, parsing, compiling, and translating
// it both as a particle script and as a material script.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/CompileText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  ge::PSAbstractNodeList nodes;
  pstest::compileText(text, "fuzz", nodes);
  ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create();
  system->retain();
  ge::PSTranslateManager::Instance()->translateParticleSystem(system, &nodes);
  {
    ge::PSMaterialCache scratch;
    ge::PSTranslateManager::Instance()->translateMaterialSystem(&scratch, &nodes);
  }
  system->startParticleSystem();
  system->stopParticleSystem();
  system->release();
  ge::psDeleteAbstractNodes(nodes);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return 0;
}
