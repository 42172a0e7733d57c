/*
 * Builds the engine's built-in shader programs and keeps them, with programs added from elsewhere,
 * in a map from key to retained GLProgram. A built-in is identified by its type number, which
 * indexes the tables of stage texts and keys; the text goes through compile, attribute binding,
 * link and uniform lookup before the program is stored. The first getInstance call does all of
 * this and then starts listening for the configuration event. That event rebuilds the lit programs
 * inside their existing objects, so pointers handed out earlier stay valid.
 */
#include "engine/renderer/GLProgramCache.h"

#include <cstdio>
#include <new>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/Log.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/BuiltinShaders.h"
#include "engine/renderer/GLProgram.h"

namespace ge {
namespace {

GLProgramCache* s_sharedCache = nullptr;

// Addresses of the stage texts: some of them are joined during static initialisation.
struct BuiltInStages {
  // The outer pointer is followed in loadDefaultGLProgram, so the text is read when a program is
  // built and not when this table is filled.
  const char* const* vertex;
  const char* const* fragment;
};

// By type; the lit programs (20 to 22) get the light macros in front of both stages.
const BuiltInStages kStages[GLProgramCache::kShaderType_MAX] = {
    {&shaders::kPositionTextureColorVert, &shaders::kPositionTextureColorFrag},
    {&shaders::kPositionTextureColorNoMVPVert, &shaders::kPositionTextureColorFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kPositionTextureColorAlphaTestFrag},
    {&shaders::kPositionTextureColorNoMVPVert, &shaders::kPositionTextureColorAlphaTestFrag},
    {&shaders::kPositionColorVert, &shaders::kPositionColorFrag},
    {&shaders::kPositionColorPointSizeVert, &shaders::kPositionColorFrag},
    {&shaders::kPositionTextureColorNoMVPVert, &shaders::kPositionColorFrag},
    {&shaders::kPositionTextureVert, &shaders::kPositionTextureFrag},
    {&shaders::kPositionTextureVert, &shaders::kPositionTextureUColorFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kPositionTextureA8ColorFrag},
    {&shaders::kPositionUColorVert, &shaders::kPositionColorFrag},
    {&shaders::kPositionLengthTextureColorVert, &shaders::kPositionLengthTextureColorFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kLabelDistanceFieldNormalFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kLabelDistanceFieldGlowFrag},
    {&shaders::kPositionTextureColorNoMVPVert, &shaders::kUIGrayScaleFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kLabelNormalFrag},
    {&shaders::kPositionTextureColorVert, &shaders::kLabelOutlineFrag},
    {&shaders::k3DPositionTextureVert, &shaders::k3DColorFrag},
    {&shaders::k3DPositionTextureVert, &shaders::k3DColorTextureFrag},
    {&shaders::k3DSkinPositionTextureVert, &shaders::k3DColorTextureFrag},
    {&shaders::k3DPositionNormalTextureVert, &shaders::k3DColorNormalFrag},
    {&shaders::k3DPositionNormalTextureVert, &shaders::k3DColorNormalTextureFrag},
    {&shaders::k3DSkinPositionNormalTextureVert, &shaders::k3DColorNormalTextureFrag},
    {&shaders::k3DParticleVert, &shaders::k3DParticleTextureFrag},
    {&shaders::k3DParticleVert, &shaders::k3DParticleColorFrag},
    {&shaders::k3DSkyboxVert, &shaders::k3DSkyboxFrag},
    {&shaders::k3DTerrainVert, &shaders::k3DTerrainFrag},
    {&shaders::kCameraClearVert, &shaders::kCameraClearFrag},
};

// The order in which the cache builds them (particle colour before particle texture).
const int kBuildOrder[GLProgramCache::kShaderType_MAX] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
    14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 23, 25, 26, 27,
};

// The list here has to match kLit in reloadDefaultGLProgramsRelativeToLights. A type named only
// here would keep its old light counts after a configuration load, and one named only there would
// be rebuilt without the macros.
bool isLit(int type) {
  return type == GLProgramCache::kShaderType_3DPositionNormal ||
         type == GLProgramCache::kShaderType_3DPositionNormalTex ||
         type == GLProgramCache::kShaderType_3DSkinPositionNormalTex;
}

}  // namespace

// Position is the type number, so the order must follow the enum and kStages: type 23 is
// "Shader3DParticleTexture" in all three. A type added to the enum without a string here would get
// a null key, which cannot be turned into the map's std::string.
const char* const GLProgramCache::kBuiltInKeys[kShaderType_MAX] = {
    "ShaderPositionTextureColor",
    "ShaderPositionTextureColor_noMVP",
    "ShaderPositionTextureColorAlphaTest",
    "ShaderPositionTextureColorAlphaTest_NoMV",
    "ShaderPositionColor",
    "ShaderPositionColorTexAsPointsize",
    "ShaderPositionColor_noMVP",
    "ShaderPositionTexture",
    "ShaderPositionTexture_uColor",
    "ShaderPositionTextureA8Color",
    "ShaderPosition_uColor",
    "ShaderPositionLengthTextureColor",
    "ShaderLabelDFNormal",
    "ShaderLabelDFGlow",
    "ShaderUIGrayScale",
    "ShaderLabelNormal",
    "ShaderLabelOutline",
    "Shader3DPosition",
    "Shader3DPositionTexture",
    "Shader3DSkinPositionTexture",
    "Shader3DPositionNormal",
    "Shader3DPositionNormalTexture",
    "Shader3DSkinPositionNormalTexture",
    "Shader3DParticleTexture",
    "Shader3DParticleColor",
    "Shader3DSkybox",
    "Shader3DTerrain",
    "ShaderCameraClear",
};

GLProgramCache::GLProgramCache() = default;

// The listener's lambda holds a raw this, so it must be gone from the dispatcher before the object
// is. The cache then gives back the one reference it holds on each stored program; programs
// retained elsewhere live on.
GLProgramCache::~GLProgramCache() {
  // The dispatcher ignores a listener it no longer holds.
  if (configListener_) {
    if (EventDispatcher* dispatcher = getEventDispatcher())
      dispatcher->removeEventListener(configListener_);
  }
  for (auto& entry : programs_) entry.second->release();
}

GLProgramCache* GLProgramCache::getInstance() {
  if (!s_sharedCache) {
    // The pointer is stored before init() runs, so a getInstance call made while the built-ins are
    // being built gets this same object and does not start a second cache.
    s_sharedCache = new (std::nothrow) GLProgramCache();
    if (s_sharedCache) s_sharedCache->init();
  }
  return s_sharedCache;
}

void GLProgramCache::destroyInstance() {
  if (s_sharedCache) s_sharedCache->release();
  s_sharedCache = nullptr;
}

bool GLProgramCache::init() {
  loadDefaultGLPrograms();
  // Without a dispatcher the built-ins still work, but their light counts stay as they were at
  // this first build.
  if (EventDispatcher* dispatcher = getEventDispatcher()) {
    configListener_ = EventListenerCustom::create(
        "config_file_loaded", [this](EventCustom*) { reloadDefaultGLProgramsRelativeToLights(); });
    if (configListener_) dispatcher->addEventListenerWithFixedPriority(configListener_, -1);
  }
  return true;
}

void GLProgramCache::loadDefaultGLPrograms() {
  // A program that cannot be allocated or built is skipped and the loop goes on, so one broken
  // shader does not cost the others.
  for (int type : kBuildOrder) {
    GLProgram* program = new (std::nothrow) GLProgram();
    if (!program) continue;
    if (!loadDefaultGLProgram(program, type)) {
      std::fprintf(stderr, "ge: built-in program \"%s\" is left out\n", kBuiltInKeys[type]);
      program->release();
      continue;
    }
    // emplace leaves an existing entry alone. If the key is already taken, the new program is
    // released and the one that callers may hold stays. On success the map takes over the creation
    // reference, so there is no retain.
    if (!programs_.emplace(kBuiltInKeys[type], program).second) program->release();
  }
}

bool GLProgramCache::loadDefaultGLProgram(GLProgram* program, int type) {
  if (type < 0 || type >= kShaderType_MAX) return false;
  const BuiltInStages& stages = kStages[type];
  bool built;
  // The joined strings are locals of this branch, so compilation has to happen inside it, while
  // c_str() is still valid.
  if (isLit(type)) {
    const std::string macros = getShaderMacrosForLights();
    const std::string vertex = macros + *stages.vertex;
    const std::string fragment = macros + *stages.fragment;
    built = program->initWithByteArrays(vertex.c_str(), fragment.c_str());
  } else {
    built = program->initWithByteArrays(*stages.vertex, *stages.fragment);
  }
  // Draw nodes feed this program's "a_texcoord" at the texture-coordinate index.
  if (built && type == kShaderType_PositionLengthTexureColor)
    program->bindAttribLocation("a_texcoord", GLProgram::VERTEX_ATTRIB_TEX_COORD);
  // GL applies attribute bindings at link time, so the binding above has to come before link().
  // Uniform locations exist only after linking, which is why updateUniforms() follows.
  if (!built || !program->link()) {
    log("built-in program %s failed", kBuiltInKeys[type]);
    return false;
  }
  program->updateUniforms();
  return true;
}

void GLProgramCache::reloadDefaultGLProgramsRelativeToLights() {
  static const int kLit[] = {kShaderType_3DPositionNormal, kShaderType_3DPositionNormalTex,
                             kShaderType_3DSkinPositionNormalTex};
  for (int type : kLit) {
    auto it = programs_.find(kBuiltInKeys[type]);
    // A lit program that failed earlier has no entry and is not tried again here.
    if (it == programs_.end()) continue;
    GLProgram* program = it->second;
    program->reset();
    if (!loadDefaultGLProgram(program, type)) {
      std::fprintf(stderr, "ge: built-in program \"%s\" is left out\n", kBuiltInKeys[type]);
      // The map entry goes first and the cache's reference second, through the saved pointer
      // because the iterator is dead after erase. Other holders keep their object, but lookups by
      // this key now give null.
      programs_.erase(it);
      program->release();
    }
  }
}

GLProgram* GLProgramCache::getGLProgram(const std::string& key) const {
  auto it = programs_.find(key);
  // The pointer is borrowed: no reference is added, so a caller that keeps it has to retain it.
  return it == programs_.end() ? nullptr : it->second;
}

void GLProgramCache::addGLProgram(GLProgram* program, const std::string& key) {
  auto it = programs_.find(key);
  if (it != programs_.end()) {
    // Storing the same program again must stop here. Otherwise the release below could destroy it,
    // if the cache held the last reference, before the retain.
    if (it->second == program) return;
    it->second->release();
    programs_.erase(it);
  }
  // A null program just removes the entry stored under key.
  if (program) {
    program->retain();
    programs_[key] = program;
  }
}

std::string GLProgramCache::getShaderMacrosForLights() const {
  // One light of each kind is assumed when there is no configuration object.
  int dirLights = 1, pointLights = 1, spotLights = 1;
  if (Configuration* config = Configuration::getInstance()) {
    dirLights = config->getMaxDirLightsInShader();
    pointLights = config->getMaxPointLightsInShader();
    spotLights = config->getMaxSpotLightsInShader();
  }
  // The fixed text is about 100 characters and an int prints as at most 11, so three counts fit
  // with room to spare.
  char text[256];
  std::snprintf(text, sizeof(text),
                "\n#define MAX_DIRECTIONAL_LIGHT_NUM %d \n\n#define MAX_POINT_LIGHT_NUM %d "
                "\n\n#define MAX_SPOT_LIGHT_NUM %d \n",
                dirLights, pointLights, spotLights);
  return text;
}

}  // namespace ge
