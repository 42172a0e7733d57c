/*
 * Holds the uniform values and vertex attribute sources that go with one shader program and sends
 * them to GL when something is drawn. Setters find an entry by name or location and store a value,
 * a pointer or a callback in it; apply() later makes the program current and sends attributes,
 * then uniforms. Sampler names are given texture units that they keep even when the program is
 * changed. Uniforms can also be tied to named bindings, which registered resolvers fill in once a
 * node is set. A separate cache keeps one shared state per program, while create and clone give
 * independent ones.
 */
#include "engine/renderer/GLProgramState.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "engine/base/Log.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"

namespace ge {
namespace {

// The list is a function-local static, so it is constructed on first use. A resolver that is
// itself a global object can therefore register from its constructor, whatever the order of static
// initialisation between source files.
std::vector<GLProgramState::AutoBindingResolver*>& resolvers() {
  static std::vector<GLProgramState::AutoBindingResolver*> list;
  return list;
}

GLProgramStateCache* s_stateCache = nullptr;

constexpr int kFirstStateTextureUnit = 4;

}  // namespace

// ---- UniformValue ----

UniformValue::UniformValue(Uniform* uniform, GLProgram* glprogram)
    : uniform_(uniform), glprogram_(glprogram) {}

// The way of sending is chosen in two steps: type_ says which kind of setter ran last, then the
// uniform's GL type picks the call. GL types without a case send nothing.
void UniformValue::apply() {
  if (!uniform_ || !glprogram_) return;
  const GLint location = uniform_->location;
  switch (type_) {
    case Type::CALLBACK_FN:
      if (callback_) callback_(glprogram_, uniform_);
      return;
    case Type::POINTER: {
      // The size given to the setter arrives here unchanged as the element count, not as a number
      // of floats. For a vec2 uniform, setVec2v(3, p) ends as setUniformLocationWith2fv(location,
      // p, 3), which covers six floats.
      const auto count = static_cast<unsigned int>(value_.floatv.size);
      switch (uniform_->type) {
        case GL_FLOAT:
          glprogram_->setUniformLocationWith1fv(location, value_.floatv.pointer, count);
          break;
        case GL_FLOAT_VEC2:
          glprogram_->setUniformLocationWith2fv(location, value_.floatv.pointer, count);
          break;
        case GL_FLOAT_VEC3:
          glprogram_->setUniformLocationWith3fv(location, value_.floatv.pointer, count);
          break;
        case GL_FLOAT_VEC4:
          glprogram_->setUniformLocationWith4fv(location, value_.floatv.pointer, count);
          break;
        default:
          break;
      }
      return;
    }
    // Which setter stored the value is not recorded; the member read depends on the uniform's
    // declared type. A vec3 uniform reads v3Value, so it has to be set with setVec3.
    case Type::VALUE:
      switch (uniform_->type) {
        case GL_INT:
          glprogram_->setUniformLocationWith1i(location, value_.intValue);
          break;
        case GL_FLOAT:
          glprogram_->setUniformLocationWith1f(location, value_.floatValue);
          break;
        case GL_FLOAT_VEC2:
          glprogram_->setUniformLocationWith2f(location, value_.v2Value[0], value_.v2Value[1]);
          break;
        case GL_FLOAT_VEC3:
          glprogram_->setUniformLocationWith3f(location, value_.v3Value[0], value_.v3Value[1],
                                               value_.v3Value[2]);
          break;
        case GL_FLOAT_VEC4:
          glprogram_->setUniformLocationWith4f(location, value_.v4Value[0], value_.v4Value[1],
                                               value_.v4Value[2], value_.v4Value[3]);
          break;
        case GL_FLOAT_MAT4:
          glprogram_->setUniformLocationWithMatrix4fv(location, value_.matrixValue, 1);
          break;
        case GL_SAMPLER_2D:
          // A sampler uniform holds the number of a texture unit, not a texture name, so two steps
          // are needed: point the sampler at the unit, then bind the texture to that unit.
          glprogram_->setUniformLocationWith1i(location, static_cast<int>(value_.tex.textureUnit));
          GL::bindTexture2DN(value_.tex.textureUnit, value_.tex.textureId);
          break;
        case GL_SAMPLER_CUBE:
          glprogram_->setUniformLocationWith1i(location, static_cast<int>(value_.tex.textureUnit));
          GL::bindTextureN(value_.tex.textureUnit, value_.tex.textureId, GL_TEXTURE_CUBE_MAP);
          break;
        default:
          break;
      }
      return;
  }
}

void UniformValue::setInt(int value) {
  // Dropping the callback, here and in the other value setters, also frees whatever the function
  // object had captured.
  callback_ = nullptr;
  value_.intValue = value;
  type_ = Type::VALUE;
}

void UniformValue::setFloat(float value) {
  callback_ = nullptr;
  value_.floatValue = value;
  type_ = Type::VALUE;
}

void UniformValue::setFloatv(int size, const float* pointer) {
  callback_ = nullptr;
  // Only the address is kept. The array has to stay alive for as long as this value may be
  // applied, and changes made to it show up at the next apply().
  value_.floatv.pointer = pointer;
  value_.floatv.size = size;
  type_ = Type::POINTER;
}

void UniformValue::setVec2(const Vec2& value) {
  callback_ = nullptr;
  value_.v2Value[0] = value.x;
  value_.v2Value[1] = value.y;
  type_ = Type::VALUE;
}

void UniformValue::setVec2v(int size, const Vec2* pointer) {
  // The cast relies on Vec2 being exactly two packed floats, x then y. The Vec3 and Vec4 versions
  // need the same of three and four floats.
  setFloatv(size, reinterpret_cast<const float*>(pointer));
}

void UniformValue::setVec3(const Vec3& value) {
  callback_ = nullptr;
  value_.v3Value[0] = value.x;
  value_.v3Value[1] = value.y;
  value_.v3Value[2] = value.z;
  type_ = Type::VALUE;
}

void UniformValue::setVec3v(int size, const Vec3* pointer) {
  setFloatv(size, reinterpret_cast<const float*>(pointer));
}

void UniformValue::setVec4(const Vec4& value) {
  callback_ = nullptr;
  value_.v4Value[0] = value.x;
  value_.v4Value[1] = value.y;
  value_.v4Value[2] = value.z;
  value_.v4Value[3] = value.w;
  type_ = Type::VALUE;
}

void UniformValue::setVec4v(int size, const Vec4* pointer) {
  setFloatv(size, reinterpret_cast<const float*>(pointer));
}

void UniformValue::setMat4(const Mat4& value) {
  callback_ = nullptr;
  // All 16 floats are copied, so unlike with the pointer setters the caller's matrix may go away
  // afterwards.
  std::copy(value.m, value.m + 16, value_.matrixValue);
  type_ = Type::VALUE;
}

void UniformValue::setCallback(const std::function<void(GLProgram*, Uniform*)>& callback) {
  // The function runs on every apply() and has to send the uniform itself, since no stored value
  // is sent in this mode.
  callback_ = callback;
  type_ = Type::CALLBACK_FN;
}

void UniformValue::setTexture(unsigned int textureId, unsigned int textureUnit) {
  callback_ = nullptr;
  // Just the GL name is stored, with no reference to a texture object, so the owner must keep the
  // texture alive while this value is in use.
  value_.tex.textureId = textureId;
  value_.tex.textureUnit = textureUnit;
  type_ = Type::VALUE;
}

// ---- VertexAttribValue ----

VertexAttribValue::VertexAttribValue(VertexAttrib* vertexAttrib) : vertexAttrib_(vertexAttrib) {}

void VertexAttribValue::apply() {
  // An attribute is enabled by setPointer or setCallback; one that neither has touched is skipped.
  if (!enabled_ || !vertexAttrib_) return;
  if (useCallback_) {
    if (callback_) callback_(vertexAttrib_);
    return;
  }
  // GL reads the pointer as an offset when a buffer is bound to GL_ARRAY_BUFFER and as a client
  // memory address otherwise. What counts is the buffer bound now, not the one bound when
  // setPointer was called.
  glVertexAttribPointer(vertexAttrib_->index, pointer_.size, pointer_.type,
                        pointer_.normalized ? GL_TRUE : GL_FALSE, pointer_.stride,
                        pointer_.pointer);
}

void VertexAttribValue::setPointer(int size, unsigned int type, bool normalized, int stride,
                                   const void* pointer) {
  callback_ = nullptr;
  pointer_.size = size;
  pointer_.type = type;
  pointer_.normalized = normalized;
  pointer_.stride = stride;
  pointer_.pointer = pointer;
  useCallback_ = false;
  enabled_ = true;
}

void VertexAttribValue::setCallback(const std::function<void(VertexAttrib*)>& callback) {
  // An empty function still enables the attribute; apply() then makes no GL call for it.
  callback_ = callback;
  useCallback_ = true;
  enabled_ = true;
}

// ---- AutoBindingResolver ----

GLProgramState::AutoBindingResolver::AutoBindingResolver() { resolvers().push_back(this); }

GLProgramState::AutoBindingResolver::~AutoBindingResolver() {
  auto& list = resolvers();
  // applyAutoBinding calls through these raw pointers, so a resolver must leave the list before it
  // is gone.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// ---- GLProgramState ----

GLProgramState::GLProgramState() = default;

GLProgramState::~GLProgramState() {
  if (glprogram_) glprogram_->release();
}

GLProgramState* GLProgramState::create(GLProgram* glprogram) {
  if (!glprogram) return nullptr;
  GLProgramState* state = new (std::nothrow) GLProgramState();
  if (!state) return nullptr;
  if (!state->init(glprogram)) {
    state->release();
    return nullptr;
  }
  // The caller gets an autoreleased state and has to retain it to keep it.
  state->autorelease();
  return state;
}

GLProgramState* GLProgramState::getOrCreateWithGLProgramName(const std::string& glProgramName) {
  GLProgramCache* cache = GLProgramCache::getInstance();
  GLProgram* program = cache ? cache->getGLProgram(glProgramName) : nullptr;
  // An unknown name gives null; no program is built for it.
  return program ? getOrCreateWithGLProgram(program) : nullptr;
}

// The state is shared: two callers with the same program get the same object, so a uniform set by
// one is seen by the other. Use create or clone where separate values are needed.
GLProgramState* GLProgramState::getOrCreateWithGLProgram(GLProgram* glprogram) {
  GLProgramStateCache* cache = GLProgramStateCache::getInstance();
  return cache ? cache->getGLProgramState(glprogram) : nullptr;
}

GLProgramState* GLProgramState::getOrCreateWithShaders(const std::string& vertexShader,
                                                       const std::string& fragShader,
                                                       const std::string& compileTimeDefines) {
  GLProgramCache* cache = GLProgramCache::getInstance();
  if (!cache) return nullptr;
  // The defines are part of the key because the same two files compile to different programs under
  // different defines. For "a.vert" and "a.frag" with the define "FOG" the key is
  // "a.vert+a.frag+FOG".
  const std::string key = vertexShader + "+" + fragShader + "+" + compileTimeDefines;
  GLProgram* program = cache->getGLProgram(key);
  if (!program) {
    program = GLProgram::createWithFilenames(vertexShader, fragShader, compileTimeDefines);
    if (!program) return nullptr;
    cache->addGLProgram(program, key);
  }
  // The program is reused through the cache, but each call makes a new state, so values are not
  // shared between callers.
  return create(program);
}

GLProgramState* GLProgramState::clone() const {
  GLProgramState* copy = new (std::nothrow) GLProgramState();
  if (!copy) return nullptr;
  copy->glprogram_ = glprogram_;
  // The copy needs its own reference because its destructor releases the program. The uniform and
  // attribute entries copied below keep pointing at descriptors that belong to this same program.
  if (glprogram_) glprogram_->retain();
  copy->uniformsByName_ = uniformsByName_;
  copy->uniforms_ = uniforms_;
  copy->attributes_ = attributes_;
  copy->vertexAttribsFlags_ = vertexAttribsFlags_;
  copy->uniformAttributeValueDirty_ = uniformAttributeValueDirty_;
  // The next free unit and the name-to-unit map have to be copied together; otherwise the copy
  // could give a new sampler a unit that another name already holds.
  copy->textureUnitIndex_ = textureUnitIndex_;
  copy->boundTextureUnits_ = boundTextureUnits_;
  copy->autoBindings_ = autoBindings_;
  copy->autorelease();
  return copy;
}

bool GLProgramState::init(GLProgram* glprogram) {
  glprogram_ = glprogram;
  // The entries built below store pointers to descriptors inside the program, so the program has
  // to be kept alive as long as they are.
  glprogram_->retain();
  for (auto& entry : glprogram_->getVertexAttribs())
    attributes_[entry.first] =
        VertexAttribValue(const_cast<VertexAttrib*>(&entry.second));
  for (auto& entry : glprogram_->getUniforms()) {
    Uniform* uniform = const_cast<Uniform*>(&entry.second);
    // Values are stored by location, and names lead to them through uniformsByName_, so setting by
    // name and setting by location reach the same entry.
    uniforms_[uniform->location] = UniformValue(uniform, glprogram_);
    uniformsByName_[entry.first] = uniform->location;
  }
  return true;
}

void GLProgramState::resetGLProgram() {
  if (glprogram_) glprogram_->release();
  glprogram_ = nullptr;
  uniforms_.clear();
  attributes_.clear();
  // Units 0-3 belong to GE_Texture0-3; the state's samplers start after them. Sampler
  // names keep their units, so a new name starts after the last unit one holds.
  textureUnitIndex_ = kFirstStateTextureUnit;
  // With names holding units 4 and 6, the index goes from 4 to 7 whichever is visited first. Unit
  // 5 stays unused, but no unit is given out twice.
  for (const auto& bound : boundTextureUnits_)
    if (bound.second >= textureUnitIndex_) textureUnitIndex_ = bound.second + 1;
  // autoBindings_ is kept, so the next setNodeBinding resolves the same names against the new
  // program.
  nodeBinding_ = nullptr;
}

void GLProgramState::setGLProgram(GLProgram* glprogram) {
  // Setting the current program again keeps its values. A different one drops the stored uniforms
  // and attributes, which must then be set again; null leaves the state without a program.
  if (glprogram_ == glprogram) return;
  resetGLProgram();
  if (glprogram) init(glprogram);
}

// Looks the descriptors up again by name and leaves the stored values as they are. It returns at
// once when nothing is marked dirty, so the getters and apply steps can all call it first.
void GLProgramState::updateUniformsAndAttributes() {
  if (!uniformAttributeValueDirty_ || !glprogram_) return;
  for (auto& entry : uniformsByName_) {
    auto value = uniforms_.find(entry.second);
    if (value != uniforms_.end()) value->second.uniform_ = glprogram_->getUniform(entry.first);
  }
  // The mask is rebuilt from zero because an attribute's index may have changed. Enabled
  // attributes at indices 0 and 2 give 1 | 4 = 5.
  vertexAttribsFlags_ = 0;
  for (auto& entry : attributes_) {
    entry.second.vertexAttrib_ = glprogram_->getVertexAttrib(entry.first);
    if (entry.second.enabled_ && entry.second.vertexAttrib_)
      vertexAttribsFlags_ |= 1u << entry.second.vertexAttrib_->index;
  }
  uniformAttributeValueDirty_ = false;
}

void GLProgramState::apply(const Mat4& modelView) {
  // The program has to be current before the uniforms are sent, because glUniform calls act on the
  // program in use.
  applyGLProgram(modelView);
  applyAttributes(true);
  applyUniforms();
}

void GLProgramState::applyGLProgram(const Mat4& modelView) {
  updateUniformsAndAttributes();
  if (!glprogram_) return;
  glprogram_->use();
  glprogram_->setUniformsForBuiltins(modelView);
}

void GLProgramState::applyAttributes(bool applyAttribFlags) {
  updateUniformsAndAttributes();
  // With no attribute set, the function leaves before the mask is sent, so the vertex arrays that
  // are enabled at the moment stay as they are.
  if (vertexAttribsFlags_ == 0) return;
  // Passing false lets a caller look after the enabled arrays itself and have only the pointers
  // set.
  if (applyAttribFlags) GL::enableVertexAttribs(vertexAttribsFlags_);
  for (auto& entry : attributes_) entry.second.apply();
}

void GLProgramState::applyUniforms() {
  updateUniformsAndAttributes();
  for (auto& entry : uniforms_) entry.second.apply();
}

UniformValue* GLProgramState::getUniformValue(const std::string& uniformName) {
  updateUniformsAndAttributes();
  auto location = uniformsByName_.find(uniformName);
  if (location == uniformsByName_.end()) return nullptr;
  auto value = uniforms_.find(location->second);
  // The result points into uniforms_ and becomes invalid when setGLProgram switches to another
  // program and clears the map.
  return value == uniforms_.end() ? nullptr : &value->second;
}

UniformValue* GLProgramState::getUniformValue(int uniformLocation) {
  updateUniformsAndAttributes();
  auto value = uniforms_.find(uniformLocation);
  return value == uniforms_.end() ? nullptr : &value->second;
}

VertexAttribValue* GLProgramState::getVertexAttribValue(const std::string& attributeName) {
  updateUniformsAndAttributes();
  auto value = attributes_.find(attributeName);
  return value == attributes_.end() ? nullptr : &value->second;
}

void GLProgramState::setVertexAttribPointer(const std::string& name, int size, unsigned int type,
                                            bool normalized, int stride, const void* pointer) {
  VertexAttribValue* value = getVertexAttribValue(name);
  if (!value || !value->vertexAttrib_) return;
  value->setPointer(size, type, normalized, stride, pointer);
  // The lookup above has already done any pending rebuild of the mask, so adding the bit now is
  // enough and the dirty flag need not be set. Index 3 adds 8.
  vertexAttribsFlags_ |= 1u << value->vertexAttrib_->index;
}

void GLProgramState::setVertexAttribCallback(const std::string& name,
                                             const std::function<void(VertexAttrib*)>& callback) {
  VertexAttribValue* value = getVertexAttribValue(name);
  if (!value || !value->vertexAttrib_) return;
  value->setCallback(callback);
  vertexAttribsFlags_ |= 1u << value->vertexAttrib_->index;
}

// Each use defines two overloads, one by name and one by location. Both silently do nothing when
// the uniform is not found.
#define GE_STATE_SETTER(NAME, ARGS, CALL)                      \
  void GLProgramState::NAME(const std::string& uniformName ARGS) { \
    if (UniformValue* v = getUniformValue(uniformName)) v->CALL;  \
  }                                                            \
  void GLProgramState::NAME(int uniformLocation ARGS) {        \
    if (UniformValue* v = getUniformValue(uniformLocation)) v->CALL; \
  }

// ARGS starts with a comma because it is pasted straight after the first parameter. A plain comma
// would end the macro argument, while this name is replaced only after the arguments have been
// split. Commas inside parentheses, as in setFloatv(size, pointer), need no such help.
#define GE_COMMA ,
GE_STATE_SETTER(setUniformInt, GE_COMMA int value, setInt(value))
GE_STATE_SETTER(setUniformFloat, GE_COMMA float value, setFloat(value))
GE_STATE_SETTER(setUniformFloatv, GE_COMMA int size GE_COMMA const float* pointer,
                setFloatv(size, pointer))
GE_STATE_SETTER(setUniformVec2, GE_COMMA const Vec2& value, setVec2(value))
GE_STATE_SETTER(setUniformVec2v, GE_COMMA int size GE_COMMA const Vec2* pointer,
                setVec2v(size, pointer))
GE_STATE_SETTER(setUniformVec3, GE_COMMA const Vec3& value, setVec3(value))
GE_STATE_SETTER(setUniformVec3v, GE_COMMA int size GE_COMMA const Vec3* pointer,
                setVec3v(size, pointer))
GE_STATE_SETTER(setUniformVec4, GE_COMMA const Vec4& value, setVec4(value))
GE_STATE_SETTER(setUniformVec4v, GE_COMMA int size GE_COMMA const Vec4* pointer,
                setVec4v(size, pointer))
GE_STATE_SETTER(setUniformMat4, GE_COMMA const Mat4& value, setMat4(value))
GE_STATE_SETTER(setUniformCallback,
                GE_COMMA const std::function<void(GLProgram*, Uniform*)>& callback,
                setCallback(callback))
#undef GE_STATE_SETTER
#undef GE_COMMA

int GLProgramState::textureUnitFor(const std::string& uniformName) {
  // A name that already has a unit gets it back, so setting a sampler's texture every frame uses
  // up no further units.
  auto bound = boundTextureUnits_.find(uniformName);
  if (bound != boundTextureUnits_.end()) return bound->second;
  if (textureUnitIndex_ >= static_cast<int>(GL::kMaxTextureUnits)) {
    log("no texture unit left for sampler %s", uniformName.c_str());
    std::fprintf(stderr, "ge: no texture unit left for sampler %s\n", uniformName.c_str());
    return -1;
  }
  // With the index at 4, the first new name gets unit 4 and the second gets 5. The index moves
  // only on success, and -1 tells the caller to leave the sampler's value unchanged.
  const int unit = textureUnitIndex_++;
  boundTextureUnits_[uniformName] = unit;
  return unit;
}

void GLProgramState::setUniformTexture(const std::string& uniformName, unsigned int textureId) {
  UniformValue* value = getUniformValue(uniformName);
  // The uniform is looked up before a unit is asked for, so a name the state does not know takes
  // no unit.
  if (!value) return;
  const int unit = textureUnitFor(uniformName);
  if (unit >= 0) value->setTexture(textureId, static_cast<unsigned int>(unit));
}

void GLProgramState::setUniformTexture(int uniformLocation, unsigned int textureId) {
  UniformValue* value = getUniformValue(uniformLocation);
  if (!value || !value->uniform_) return;
  // Units are handed out by name, so setting a sampler by location uses the same unit as setting
  // it by name.
  const int unit = textureUnitFor(value->uniform_->name);
  if (unit >= 0) value->setTexture(textureId, static_cast<unsigned int>(unit));
}

void GLProgramState::setUniformTexture(const std::string& uniformName, Texture2D* texture) {
  // A null texture leaves the earlier binding in place and does not clear it.
  if (texture) setUniformTexture(uniformName, texture->getName());
}

void GLProgramState::setUniformTexture(int uniformLocation, Texture2D* texture) {
  if (texture) setUniformTexture(uniformLocation, texture->getName());
}

void GLProgramState::setParameterAutoBinding(const std::string& uniformName,
                                             const std::string& autoBinding) {
  autoBindings_[uniformName] = autoBinding;
  // Without a node the binding is only recorded; setNodeBinding resolves it later.
  if (nodeBinding_) applyAutoBinding(uniformName, autoBinding);
}

void GLProgramState::setNodeBinding(Node* node) {
  nodeBinding_ = node;
  // Bindings are resolved again for every new node, because the resolvers get the node as an
  // argument.
  for (const auto& entry : autoBindings_) applyAutoBinding(entry.first, entry.second);
}

void GLProgramState::applyAutoBinding(const std::string& uniformName,
                                      const std::string& autoBinding) {
  // Resolvers are asked in the order they were constructed, and the first to return true ends the
  // search. If none does, the uniform keeps its value. A resolver must not be created or destroyed
  // inside resolveAutoBinding, since that would change the list during the walk.
  for (AutoBindingResolver* resolver : resolvers())
    if (resolver->resolveAutoBinding(this, nodeBinding_, uniformName, autoBinding)) return;
}

// ---- GLProgramStateCache ----

GLProgramStateCache* GLProgramStateCache::getInstance() {
  if (!s_stateCache) s_stateCache = new (std::nothrow) GLProgramStateCache();
  return s_stateCache;
}

void GLProgramStateCache::destroyInstance() {
  // Deleting null does nothing, so this may be called when no cache was made. A later getInstance
  // starts an empty one.
  delete s_stateCache;
  s_stateCache = nullptr;
}

GLProgramStateCache::~GLProgramStateCache() { removeAllGLProgramState(); }

GLProgramState* GLProgramStateCache::getGLProgramState(GLProgram* program) {
  if (!program) return nullptr;
  auto it = states_.find(program);
  if (it != states_.end()) return it->second;
  GLProgramState* state = new (std::nothrow) GLProgramState();
  if (!state) return nullptr;
  state->init(program);
  // The map keeps the creation reference and callers get a borrowed pointer. init retained the
  // program, so while the state keeps it, no new program can appear at the address used as the
  // key.
  states_[program] = state;
  return state;
}

void GLProgramStateCache::removeUnusedGLProgramState() {
  for (auto it = states_.begin(); it != states_.end();) {
    // A count of 1 means that only this cache still holds the state. Releasing it also gives up
    // the state's reference to its program.
    if (it->second->getReferenceCount() == 1) {
      it->second->release();
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
}

void GLProgramStateCache::removeAllGLProgramState() {
  // States retained elsewhere live on, but the next request for their program creates a new state
  // with none of their values.
  for (auto& entry : states_) entry.second->release();
  states_.clear();
}

}  // namespace ge
