/*
 * Keeps a dictionary of engine settings and OpenGL facts, with the facts also held in typed
 * fields. init stores the build values, gatherGPUInfo adds what the driver reports, and
 * loadConfigFile merges a property list without replacing keys already there. The order of calls
 * therefore decides which value wins: whatever is stored before the merge stays. Until
 * gatherGPUInfo has run, the extension tests answer false.
 */
#include "engine/platform/Configuration.h"

#include <GL/gl.h>

#include <new>

#include "engine/base/EventDispatcher.h"
#include "engine/base/Log.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace {

Configuration* s_sharedConfiguration = nullptr;

constexpr const char* kConfigFileLoadedEvent = "config_file_loaded";

std::string glString(GLenum name) {
  // glGetString returns null on an error, for example for GL_EXTENSIONS in a core profile context,
  // and a std::string must not be built from null.
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : std::string();
}

GLint glInteger(GLenum name) {
  // The zero remains when the driver rejects the query, so an unknown limit reads as 0.
  GLint v = 0;
  glGetIntegerv(name, &v);
  return v;
}

}  // namespace

Configuration::Configuration() = default;
Configuration::~Configuration() = default;

Configuration* Configuration::getInstance() {
  if (!s_sharedConfiguration) {
    // With nothrow a failed allocation yields null, which the caller receives; the next call tries
    // again.
    s_sharedConfiguration = new (std::nothrow) Configuration();
    if (s_sharedConfiguration) s_sharedConfiguration->init();
  }
  return s_sharedConfiguration;
}

// After this the next getInstance builds an object with only the init values, so GPU facts and
// merged settings have to be gathered again.
void Configuration::destroyInstance() {
  if (s_sharedConfiguration) s_sharedConfiguration->release();
  s_sharedConfiguration = nullptr;
}


bool Configuration::init() {
  valueDict_["ge.x.version"] = Value(engineVersion());
  valueDict_["ge.x.compiled_with_profiler"] = Value(false);
  valueDict_["ge.x.compiled_with_gl_state_cache"] = Value(true);
  valueDict_["ge.x.build_type"] = Value("RELEASE");
  return true;
}

void Configuration::gatherGPUInfo() {
  GPUInfo info;
  info.vendor = glString(GL_VENDOR);
  info.renderer = glString(GL_RENDERER);
  info.version = glString(GL_VERSION);
  info.extensions = glString(GL_EXTENSIONS);
  // glString turns null into an empty string, so the null case is recorded separately.
  info.hasExtensionString = glGetString(GL_EXTENSIONS) != nullptr;
  info.maxTextureSize = glInteger(GL_MAX_TEXTURE_SIZE);
  info.max3DTextureSize = glInteger(GL_MAX_3D_TEXTURE_SIZE);
  info.maxTextureUnits = glInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  gatherGPUInfo(info);
}

void Configuration::gatherGPUInfo(const GPUInfo& info) {
  valueDict_["gl.vendor"] = Value(info.vendor);
  valueDict_["gl.renderer"] = Value(info.renderer);
  valueDict_["gl.version"] = Value(info.version);
  // Both extension members must be set before the checks further down, which search them.
  glExtensions_ = info.extensions;
  haveExtensions_ = info.hasExtensionString;

  maxTextureSize_ = info.maxTextureSize;
  valueDict_["gl.max_texture_size"] = Value(maxTextureSize_);
  max3DTextureSize_ = info.max3DTextureSize;
  valueDict_["gl.max_3dtexture_size"] = Value(max3DTextureSize_);
  maxTextureUnits_ = info.maxTextureUnits;
  valueDict_["gl.max_texture_units"] = Value(maxTextureUnits_);

  supportsETC1_ = checkForGLExtension("GL_OES_compressed_ETC1_RGB8_texture");
  valueDict_["gl.supports_ETC1"] = Value(supportsETC1_);
  supportsS3TC_ = checkForGLExtension("GL_EXT_texture_compression_s3tc");
  valueDict_["gl.supports_S3TC"] = Value(supportsS3TC_);
  supportsATITC_ = checkForGLExtension("GL_AMD_compressed_ATC_texture");
  valueDict_["gl.supports_ATITC"] = Value(supportsATITC_);
  supportsPVRTC_ = checkForGLExtension("GL_IMG_texture_compression_pvrtc");
  valueDict_["gl.supports_PVRTC"] = Value(supportsPVRTC_);
  supportsNPOT_ = true;
  valueDict_["gl.supports_NPOT"] = Value(supportsNPOT_);
  supportsBGRA8888_ = checkForGLExtension("GL_IMG_texture_format_BGRA888");
  valueDict_["gl.supports_BGRA8888"] = Value(supportsBGRA8888_);
  supportsDiscardFramebuffer_ = checkForGLExtension("GL_EXT_discard_framebuffer");
  valueDict_["gl.supports_discard_framebuffer"] = Value(supportsDiscardFramebuffer_);
  // Only part of a name, so it matches GL_ARB_vertex_array_object as well as
  // GL_OES_vertex_array_object.
  supportsShareableVAO_ = checkForGLExtension("vertex_array_object");
  valueDict_["gl.supports_vertex_array_object"] = Value(supportsShareableVAO_);
}

bool Configuration::checkForGLExtension(const std::string& searchName) const {
  return haveExtensions_ && glExtensions_.find(searchName) != std::string::npos;
}

// The result refers to the dictionary entry or to the caller's own defaultValue. With a temporary
// default, copy the result before the full expression ends.
const Value& Configuration::getValue(const std::string& key, const Value& defaultValue) const {
  auto it = valueDict_.find(key);
  return it == valueDict_.end() ? defaultValue : it->second;
}

void Configuration::setValue(const std::string& key, const Value& value) {
  valueDict_[key] = value;
}

std::string Configuration::getInfo() const { return Value(valueDict_).getDescription(); }

void Configuration::loadConfigFile(const std::string& filename) {
  FileUtils* files = FileUtils::getInstance();
  if (!files) return;
  ValueMap dict = files->getValueMapFromFile(filename);
  auto metadata = dict.find("metadata");
  if (metadata == dict.end() || metadata->second.getType() != Value::Type::MAP) return;
  // meta refers into dict, which must stay alive and unchanged while it is read.
  const ValueMap& meta = metadata->second.asValueMap();
  auto format = meta.find("format");
  if (format == meta.end() || format->second.asInt() != 1) return;
  auto data = dict.find("data");
  if (data == dict.end() || data->second.getType() != Value::Type::MAP) return;

  for (const auto& entry : data->second.asValueMap())
    if (valueDict_.find(entry.first) == valueDict_.end()) valueDict_[entry.first] = entry.second;

  // Ties each key to the field that mirrors it through a pointer to member, so a further limit
  // needs only another row.
  static const struct { const char* key; int Configuration::*field; } kLimits[] = {
      {"ge.x.3d.max_dir_light_in_shader", &Configuration::maxDirLightInShader_},
      {"ge.x.3d.max_point_light_in_shader", &Configuration::maxPointLightInShader_},
      {"ge.x.3d.max_spot_light_in_shader", &Configuration::maxSpotLightInShader_},
      {"ge.x.3d.animate_quality", &Configuration::animate3DQuality_},
  };
  // Runs after the merge so that fields and dictionary agree. If the file sets animate_quality to
  // 3 and the key was absent before, the field becomes 3; with no such key at all, the field's
  // current value, 1 by default, is stored in the dictionary.
  for (const auto& limit : kLimits) {
    auto it = valueDict_.find(limit.key);
    if (it != valueDict_.end())
      this->*limit.field = it->second.asInt();
    else
      valueDict_[limit.key] = Value(this->*limit.field);
  }

  // Reached only for an accepted file, as the early returns above leave without sending the event.
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->dispatchCustomEvent(kConfigFileLoadedEvent);
}

}  // namespace ge
