/*
 * Matches the vertex layout of a mesh part with the attributes of a GL program, so that one bind
 * call prepares both buffers and the attribute pointers. create looks for an existing binding of
 * the pair before it builds one, and init works out the pointers and, where supported, records
 * them in a vertex-array object. bind and unbind then follow one of two paths, chosen by whether
 * handle_ is set.
 */
#include "engine/renderer/VertexAttribBinding.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {
namespace {

// Holds plain pointers without a retain, so listing a binding does not keep it alive; the
// destructor takes the entry out.
std::vector<VertexAttribBinding*>& liveBindings() {
  static std::vector<VertexAttribBinding*> list;
  return list;
}

// Zero means not yet queried; the first successful query in init is kept for later bindings.
GLint s_maxVertexAttribs = 0;

}  // namespace

VertexAttribBinding* VertexAttribBinding::create(MeshAttribSource* meshIndexData,
                                                 GLProgramState* glProgramState) {
  auto& bindings = liveBindings();
  for (VertexAttribBinding* live : bindings)
    if (live->meshIndexData_ == meshIndexData && live->glProgramState_ == glProgramState)
      return live;

  VertexAttribBinding* binding = new (std::nothrow) VertexAttribBinding();
  if (!binding) return nullptr;
  if (!binding->init(meshIndexData, glProgramState)) {
    // init fails only before it retains its arguments, so the destructor finds null pointers and
    // releases nothing.
    binding->release();
    return nullptr;
  }
  binding->autorelease();
  bindings.push_back(binding);
  return binding;
}

VertexAttribBinding::~VertexAttribBinding() {
  auto& bindings = liveBindings();
  auto it = std::find(bindings.begin(), bindings.end(), this);
  // Without this, create could hand out a pointer to a destroyed binding.
  if (it != bindings.end()) bindings.erase(it);
  if (meshIndexData_) meshIndexData_->release();
  if (glProgramState_) glProgramState_->release();
  if (handle_) {
    // The unbind goes through the state cache so that it does not go on holding a deleted name,
    // which the GL may hand out again.
    if (GL::TEST_boundVAO() == handle_) GL::bindVAO(0);
    glDeleteVertexArrays(1, &handle_);
  }
}

bool VertexAttribBinding::init(MeshAttribSource* meshIndexData, GLProgramState* glProgramState) {
  if (!meshIndexData || !glProgramState) return false;
  if (s_maxVertexAttribs == 0) glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &s_maxVertexAttribs);
  if (s_maxVertexAttribs == 0) return false;

  meshIndexData_ = meshIndexData;
  meshIndexData_->retain();
  glProgramState_ = glProgramState;
  glProgramState_->retain();

  attributes_.clear();
  vertexAttribsFlags_ = 0;
  GLProgram* program = glProgramState_->getGLProgram();
  // Each program attribute gets an entry, but its flag bit is set only if the mesh supplies it.
  for (auto& entry : program->getVertexAttribs())
    attributes_[entry.first] = VertexAttribValue(program->getVertexAttrib(entry.first));

  const int stride = meshIndexData_->getSizePerVertex();
  uintptr_t offset = 0;
  for (const MeshVertexAttrib& attrib : meshIndexData_->getVertexLayout()) {
    if (attrib.vertexAttrib >= 0 && attrib.vertexAttrib < GLProgram::VERTEX_ATTRIB_MAX)
      setVertexAttribPointer(GLProgram::kAttributeNames[attrib.vertexAttrib], attrib.size,
                             attrib.type, false, stride, reinterpret_cast<const void*>(offset));
    // The offset also advances past attributes that were skipped. With sizes 12, 8 and 12 the
    // third starts at 20 even if the second has no known name.
    offset += static_cast<uintptr_t>(attrib.attribSizeBytes);
  }

  Configuration* config = Configuration::getInstance();
  if (config && config->supportsShareableVAO()) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glGenVertexArrays(1, &handle_);
    GL::bindVAO(handle_);
    // Attribute pointers capture the array buffer bound at the time they are set, so this must
    // come before the apply calls.
    glBindBuffer(GL_ARRAY_BUFFER, meshIndexData_->getVertexBufferName());
    for (GLuint i = 0; i < 32; ++i)
      if (vertexAttribsFlags_ & (1u << i)) glEnableVertexAttribArray(i);
    // The element buffer binding is stored in the vertex-array object itself, so it has to be made
    // while handle_ is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshIndexData_->getIndexBufferName());
    for (auto& entry : attributes_) entry.second.apply();
    GL::bindVAO(0);
  }
  return true;
}

void VertexAttribBinding::bind() {
  if (handle_) {
    GL::bindVAO(handle_);
    return;
  }
  glBindBuffer(GL_ARRAY_BUFFER, meshIndexData_->getVertexBufferName());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, meshIndexData_->getIndexBufferName());
  GL::enableVertexAttribs(vertexAttribsFlags_);
  // Without a vertex-array object nothing is remembered, so the pointers are set again on every
  // bind.
  for (auto& entry : attributes_) entry.second.apply();
}

void VertexAttribBinding::unbind() {
  if (handle_) {
    GL::bindVAO(0);
    return;
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void VertexAttribBinding::setVertexAttribPointer(const std::string& name, int size,
                                                 unsigned int type, bool normalized, int stride,
                                                 const void* pointer) {
  auto it = attributes_.find(name);
  if (it == attributes_.end() || !it->second.vertexAttrib_) return;
  it->second.setPointer(size, type, normalized, stride, pointer);
  // Reached only for attributes the program has; other names are ignored and leave the flags
  // unchanged.
  vertexAttribsFlags_ |= 1u << it->second.vertexAttrib_->index;
}

// The pointer leads into attributes_ and is valid only while this binding lives and init is not
// run again.
VertexAttribValue* VertexAttribBinding::getVertexAttribValue(const std::string& name) {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

}  // namespace ge
