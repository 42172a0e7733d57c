/*
 * Builds materials from a property file or a program state, and applies their passes when a mesh
 * is drawn. Loading walks the nested namespaces from material to technique to pass to shader,
 * creating each object before its contents are read, so a child can reach its parent at once. At
 * draw time a pass uses its own program state or climbs through technique and material to the
 * target's. Parent links are plain pointers, so cloning has to point every copied child at its new
 * parent. Property cursors are shared state: each walk rewinds its namespace first.
 */
#include "engine/renderer/Material.h"

#include <GL/gl.h>

#include <cctype>
#include <cstring>
#include <new>

#include "engine/math/Mat4.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/MaterialTarget.h"
#include "engine/renderer/Properties.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/renderer/VertexAttribBinding.h"

namespace ge {
namespace {

// Null matches nothing, not even another null, so a missing property falls through to the caller's
// default. The loop stops at the end of the shorter string. The characters go through unsigned
// char because toupper is undefined for negative values other than EOF.
bool equalsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  // Equal here means both strings ended together: "LINEAR" against "LINEAR_MIPMAP_LINEAR" compares
  // the terminator with '_' and gives false.
  return *a == *b;
}

// Wrap and filter names of a sampler; an unknown or missing value gives the default.
GLenum parseWrap(const char* value) {
  if (equalsNoCase(value, "REPEAT")) return GL_REPEAT;
  return GL_CLAMP_TO_EDGE;
}

// A null or unknown name gives the fallback, which parseSampler picks according to whether the
// texture has mipmaps.
GLenum parseMinFilter(const char* value, GLenum fallback) {
  static const struct { const char* name; GLenum value; } kFilters[] = {
      {"NEAREST", GL_NEAREST},
      {"LINEAR", GL_LINEAR},
      {"NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST},
      {"LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST},
      {"NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR},
      {"LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR},
  };
  for (const auto& f : kFilters)
    if (equalsNoCase(value, f.name)) return f.value;
  return fallback;
}

GLenum parseMagFilter(const char* value) {
  if (equalsNoCase(value, "NEAREST")) return GL_NEAREST;
  return GL_LINEAR;
}

// Copies just the states whose bit is set in the source, so a state the source never set is not
// turned into an explicit one in the copy. With either block null nothing happens. A new kind of
// state needs its own line here, or clones will lose it.
void copyStateBlock(const RenderState::StateBlock* from, RenderState::StateBlock* to) {
  if (!from || !to) return;
  using SB = RenderState::StateBlock;
  const int64_t bits = from->getBits();
  if (bits & SB::RS_BLEND) to->setBlend(from->getBlend());
  if (bits & SB::RS_BLEND_FUNC) to->setBlendFunc(from->getBlendSrc(), from->getBlendDst());
  if (bits & SB::RS_CULL_FACE) to->setCullFace(from->getCullFace());
  if (bits & SB::RS_CULL_FACE_SIDE) to->setCullFaceSide(from->getCullFaceSide());
  if (bits & SB::RS_FRONT_FACE) to->setFrontFace(from->getFrontFace());
  if (bits & SB::RS_DEPTH_TEST) to->setDepthTest(from->getDepthTest());
  if (bits & SB::RS_DEPTH_WRITE) to->setDepthWrite(from->getDepthWrite());
  if (bits & SB::RS_DEPTH_FUNC) to->setDepthFunction(from->getDepthFunction());
}

}  // namespace

// ---- Pass ----

Pass* Pass::create(Technique* parent) {
  auto* pass = new (std::nothrow) Pass();
  if (!pass) return nullptr;
  pass->setParent(parent);
  pass->autorelease();
  return pass;
}

// The pass takes its own reference on the program state. A null state is accepted and leaves the
// pass to draw with its target's.
Pass* Pass::createWithGLProgramState(Technique* parent, GLProgramState* programState) {
  Pass* pass = create(parent);
  if (pass) pass->setGLProgramState(programState);
  return pass;
}

Pass::Pass() = default;

// Gives back the references taken by the two setters; the parent is not counted and is left alone.
Pass::~Pass() {
  if (glProgramState_) glProgramState_->release();
  if (vertexAttribBinding_) vertexAttribBinding_->release();
}

// The new state is retained before the old one is released, so an object kept alive only through
// the old one survives the swap. Null clears the state.
void Pass::setGLProgramState(GLProgramState* glProgramState) {
  if (glProgramState_ == glProgramState) return;
  if (glProgramState) glProgramState->retain();
  if (glProgramState_) glProgramState_->release();
  glProgramState_ = glProgramState;
}

void Pass::setVertexAttribBinding(VertexAttribBinding* binding) {
  if (vertexAttribBinding_ == binding) return;
  if (binding) binding->retain();
  if (vertexAttribBinding_) vertexAttribBinding_->release();
  vertexAttribBinding_ = binding;
}

// Climbs from pass to technique to material and gives null as soon as a link is missing. The casts
// are unchecked: a pass's parent must be a Technique and a technique's parent a Material.
MaterialTarget* Pass::getTarget() const {
  auto* technique = static_cast<Technique*>(parent_);
  auto* material = technique ? static_cast<Material*>(technique->getParent()) : nullptr;
  return material ? material->getTarget() : nullptr;
}

bool Pass::bind(const Mat4& modelView, bool bindAttributes) {
  GLProgramState* state = glProgramState_;
  // The pass's own state wins over the target's. The choice is made before any binding, so a false
  // return leaves nothing for the caller to undo.
  if (!state) {
    MaterialTarget* target = getTarget();
    state = target ? target->getTargetProgramState() : nullptr;
  }
  if (!state) return false;
  if (bindAttributes && vertexAttribBinding_) vertexAttribBinding_->bind();
  state->applyGLProgram(modelView);
  state->applyUniforms();
  RenderState::bind();
  return true;
}

// Counterpart of a bind that returned true; MeshCommand::drawPasses skips it for a pass that could
// not be bound.
void Pass::unbind() {
  RenderState::StateBlock::restore(0);
  if (vertexAttribBinding_) vertexAttribBinding_->unbind();
}

// The program state is cloned, while the vertex attribute binding is shared and gains a reference.
// A pass without a state of its own stays without one and keeps falling back to its target.
Pass* Pass::clone() const {
  auto* pass = new (std::nothrow) Pass();
  if (!pass) return nullptr;
  copyStateBlock(state_, pass->state_);
  // Still the original's technique; Technique::clone replaces it with the new one.
  pass->parent_ = parent_;
  pass->setTexture(texture_);
  if (glProgramState_) pass->setGLProgramState(glProgramState_->clone());
  pass->setVertexAttribBinding(vertexAttribBinding_);
  pass->autorelease();
  return pass;
}

// ---- Technique ----

Technique* Technique::create(Material* parent) {
  auto* technique = new (std::nothrow) Technique();
  if (!technique) return nullptr;
  technique->setParent(parent);
  technique->autorelease();
  return technique;
}

Technique* Technique::createWithGLProgramState(Material* parent, GLProgramState* state) {
  Technique* technique = create(parent);
  if (!technique) return nullptr;
  Pass* pass = Pass::createWithGLProgramState(technique, state);
  // The technique is already autoreleased, so returning here needs no release.
  if (!pass) return nullptr;
  technique->addPass(pass);
  return technique;
}

Technique::Technique() = default;
Technique::~Technique() = default;

void Technique::addPass(Pass* pass) { passes_.pushBack(pass); }

// The index is signed, so both ends are checked: with two passes, 0 and 1 give a pass while -1 and
// 2 give null.
Pass* Technique::getPassByIndex(ssize_t index) const {
  return index >= 0 && index < passes_.size() ? passes_.at(index) : nullptr;
}

// The copy keeps the original's material as parent until Material::clone sets the new one. A pass
// that cannot be cloned is left out, so the copy may hold fewer passes.
Technique* Technique::clone() const {
  auto* technique = new (std::nothrow) Technique();
  if (!technique) return nullptr;
  technique->name_ = name_;
  copyStateBlock(state_, technique->state_);
  technique->setTexture(texture_);
  technique->parent_ = parent_;
  for (Pass* pass : passes_) {
    Pass* copy = pass->clone();
    if (!copy) continue;
    // Without this the copied pass would climb through the old technique and find the target of
    // the original material.
    copy->setParent(technique);
    technique->passes_.pushBack(copy);
  }
  technique->autorelease();
  return technique;
}

// ---- Material ----

Material* Material::createWithFilename(const std::string& path) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(path);
  if (fullPath.empty()) return nullptr;
  Properties* properties = Properties::create(fullPath);
  if (!properties) return nullptr;
  // An unnamed top level is taken as a wrapper and its first child namespace is the material; a
  // named one is the material itself.
  Properties* materialNs =
      properties->getNamespace()[0] ? properties : properties->getNextNamespace();
  Material* material = materialNs ? createWithProperties(materialNs) : nullptr;
  // Deleted after parsing because materialNs is this object or was obtained from it. The material
  // keeps its names as its own strings.
  delete properties;
  return material;
}

// The result of parsing is not checked, so a namespace without techniques still gives a material.
// Its current technique is then null, and MeshCommand::drawPasses draws nothing.
Material* Material::createWithProperties(Properties* materialProperties) {
  if (!materialProperties) return nullptr;
  auto* material = new (std::nothrow) Material();
  if (!material) return nullptr;
  material->parseProperties(materialProperties);
  material->autorelease();
  return material;
}

Material* Material::createWithGLStateProgram(GLProgramState* programState) {
  auto* material = new (std::nothrow) Material();
  if (!material) return nullptr;
  Technique* technique = Technique::createWithGLProgramState(material, programState);
  if (!technique) {
    // Not autoreleased yet at this point, so the reference from construction is dropped by hand.
    material->release();
    return nullptr;
  }
  material->addTechnique(technique);
  // addTechnique leaves the current technique unchanged, so it is chosen here.
  material->currentTechnique_ = technique;
  material->autorelease();
  return material;
}

Material::Material() = default;
Material::~Material() = default;

// The namespace's id becomes the material's name. Child namespaces with other names than the two
// below are skipped.
bool Material::parseProperties(Properties* properties) {
  name_ = properties->getId();
  properties->rewind();
  while (Properties* space = properties->getNextNamespace()) {
    const char* name = space->getNamespace();
    if (std::strcmp(name, "technique") == 0)
      parseTechnique(space);
    else if (std::strcmp(name, "renderState") == 0)
      parseRenderState(this, space);
  }
  return true;
}

bool Material::parseTechnique(Properties* properties) {
  Technique* technique = Technique::create(this);
  if (!technique) return false;
  addTechnique(technique);
  // The first technique in the file becomes the current one; later ones have to be selected with
  // setTechnique.
  if (!currentTechnique_) currentTechnique_ = technique;
  technique->setName(properties->getId());
  properties->rewind();
  while (Properties* space = properties->getNextNamespace()) {
    const char* name = space->getNamespace();
    if (std::strcmp(name, "pass") == 0)
      parsePass(technique, space);
    else if (std::strcmp(name, "renderState") == 0)
      parseRenderState(this, space);
  }
  return true;
}

bool Material::parsePass(Technique* technique, Properties* properties) {
  Pass* pass = Pass::create(technique);
  if (!pass) return false;
  // Added before its contents are read, so a pass whose shader fails to load stays in the
  // technique without a program state and draws with the target's.
  technique->addPass(pass);
  properties->rewind();
  while (Properties* space = properties->getNextNamespace()) {
    const char* name = space->getNamespace();
    if (std::strcmp(name, "shader") == 0) {
      parseShader(pass, space);
    } else if (std::strcmp(name, "renderState") == 0) {
      parseRenderState(pass, space);
    } else {
      properties->rewind();
      break;
    }
  }
  return true;
}

// Needs both shader paths; with either missing the pass keeps its lack of a program state.
// Properties are read in two walks, first the plain values as uniforms, then the nested sampler
// namespaces.
bool Material::parseShader(Pass* pass, Properties* properties) {
  const char* vertexShader = properties->getString("vertexShader");
  const char* fragmentShader = properties->getString("fragmentShader");
  if (!vertexShader || !fragmentShader) return false;
  const char* defines = properties->getString("defines", "");
  GLProgramState* state =
      GLProgramState::getOrCreateWithShaders(vertexShader, fragmentShader, defines);
  if (!state) return false;
  pass->setGLProgramState(state);
  properties->rewind();
  while (const char* property = properties->getNextProperty()) {
    // These three describe the program itself. Any other property name in the namespace is taken
    // as the name of a uniform.
    if (std::strcmp(property, "defines") == 0 || std::strcmp(property, "vertexShader") == 0 ||
        std::strcmp(property, "fragmentShader") == 0)
      continue;
    parseUniform(state, properties, property);
  }
  properties->rewind();
  while (Properties* space = properties->getNextNamespace())
    if (std::strcmp(space->getNamespace(), "sampler") == 0) parseSampler(state, space);
  return true;
}

// Reads the property the cursor is on, which is why the getters get no name or a null one; call it
// from inside a getNextProperty walk. The value's type picks the setter, so a plain number such as
// 0.5 ends in setUniformFloat.
bool Material::parseUniform(GLProgramState* state, Properties* properties,
                            const char* uniformName) {
  const std::string name = uniformName;
  switch (properties->getType()) {
    case Properties::Type::NUMBER:
      state->setUniformFloat(name, properties->getFloat());
      return true;
    case Properties::Type::VECTOR2: {
      Vec2 v;
      properties->getVec2(nullptr, &v);
      state->setUniformVec2(name, v);
      return true;
    }
    case Properties::Type::VECTOR3: {
      Vec3 v;
      properties->getVec3(nullptr, &v);
      state->setUniformVec3(name, v);
      return true;
    }
    case Properties::Type::VECTOR4: {
      Vec4 v;
      properties->getVec4(nullptr, &v);
      state->setUniformVec4(name, v);
      return true;
    }
    case Properties::Type::MATRIX: {
      Mat4 m;
      properties->getMat4(nullptr, &m);
      state->setUniformMat4(name, m);
      return true;
    }
    default: {
      // A value that is not numeric is taken as the name of an automatic binding for this uniform;
      // a null value is passed on as an empty string.
      const char* value = properties->getString();
      state->setParameterAutoBinding(name, value ? value : "");
      return true;
    }
  }
}

// Returns before touching the program state when the path, the cache or the image is missing. The
// namespace's id is the name of the uniform that receives the texture.
bool Material::parseSampler(GLProgramState* state, Properties* properties) {
  const char* path = properties->getString("path");
  TextureCache* cache = linkedTextureCache();
  Texture2D* texture = path && cache ? cache->addImage(path) : nullptr;
  if (!texture) return false;
  const bool mipmap = equalsNoCase(properties->getString("mipmap", "false"), "true");
  if (mipmap) texture->generateMipmap();
  Texture2D::TexParams params;
  params.wrapS = parseWrap(properties->getString("wrapS", "CLAMP_TO_EDGE"));
  params.wrapT = parseWrap(properties->getString("wrapT", "CLAMP_TO_EDGE"));
  // A mipmap filter on a texture without its mipmap levels makes it incomplete in GL, so the
  // default follows the mipmap flag: "mipmap" true without a "minFilter" gives
  // GL_LINEAR_MIPMAP_NEAREST, otherwise GL_LINEAR.
  const GLenum minDefault = mipmap ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR;
  params.minFilter = parseMinFilter(properties->getString("minFilter"), minDefault);
  params.magFilter = parseMagFilter(properties->getString("magFilter", "LINEAR"));
  texture->setTexParameters(params);
  state->setUniformTexture(properties->getId(), texture);
  return true;
}

// Hands each property to the state block as a pair of strings and leaves their meaning to it. A
// target without a block is skipped.
void Material::parseRenderState(RenderState* target, Properties* properties) {
  RenderState::StateBlock* block = target->getStateBlock();
  if (!block) return;
  properties->rewind();
  while (const char* property = properties->getNextProperty()) {
    const char* value = properties->getString(property);
    block->setState(property, value ? value : "");
  }
}

// The first match wins, so a later technique with the same name can be reached by index but not by
// name.
Technique* Material::getTechniqueByName(const std::string& name) const {
  for (Technique* technique : techniques_)
    if (technique->getName() == name) return technique;
  return nullptr;
}

Technique* Material::getTechniqueByIndex(ssize_t index) const {
  return index >= 0 && index < techniques_.size() ? techniques_.at(index) : nullptr;
}

// Does not set the parent: the technique should already have this material as its parent, since
// its passes find their target through it.
void Material::addTechnique(Technique* technique) { techniques_.pushBack(technique); }

void Material::setTechnique(const std::string& techniqueName) {
  if (Technique* technique = getTechniqueByName(techniqueName)) currentTechnique_ = technique;
}

Material* Material::clone() const {
  auto* material = new (std::nothrow) Material();
  if (!material) return nullptr;
  copyStateBlock(state_, material->state_);
  material->setTexture(texture_);
  material->parent_ = parent_;
  material->name_ = name_;
  for (Technique* technique : techniques_) {
    Technique* copy = technique->clone();
    if (!copy) continue;
    // Technique::clone left the original material as parent; passes of the copy reach their target
    // through this link.
    copy->setParent(material);
    material->techniques_.pushBack(copy);
  }
  // The original's pointer refers to a technique of the original, so the matching copy is looked
  // up by name in the new list.
  if (currentTechnique_) material->currentTechnique_ =
      material->getTechniqueByName(currentTechnique_->getName());
  material->autorelease();
  return material;
}

}  // namespace ge
