/*
 * Builds GL shader programs from source text or files, records what the linked program exposes,
 * and sends uniform values without repeating unchanged ones. A creation call runs init, link and
 * updateUniforms in that order, because locations can only be read from a linked program. The
 * uniform setters pass their bytes through updateUniformLocation, whose per-location cache decides
 * whether the glUniform call happens. That cache mirrors the state of one program object, so init
 * and reset empty it. Creation leaves the new program current, since updateUniforms must bind it
 * to set the sampler units.
 */
#include "engine/renderer/GLProgram.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/Log.h"
#include "engine/math/Mat4.h"
#include "engine/platform/FileUtils.h"
#include "engine/renderer/DirectorLink.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {

// The order must match the VERTEX_ATTRIB_ enum: bindPredefinedVertexAttribs uses the index of a
// name as its attribute location.
const char* const GLProgram::kAttributeNames[VERTEX_ATTRIB_MAX] = {
    "a_position", "a_color",  "a_texCoord",    "a_texCoord1",  "a_texCoord2",
    "a_texCoord3", "a_normal", "a_blendWeight", "a_blendIndex",
};

// The order must match the UNIFORM_ enum, as updateUniforms stores the location of name i in slot
// i. GE_AmbientColor is not declared in kShaderHeader, so a shader that wants it declares it
// itself.
const char* const GLProgram::kUniformNames[UNIFORM_MAX] = {
    "GE_AmbientColor", "GE_PMatrix",   "GE_MVMatrix",  "GE_MVPMatrix", "GE_NormalMatrix",
    "GE_Time",         "GE_SinTime",   "GE_CosTime",   "GE_Random01",  "GE_Texture0",
    "GE_Texture1",     "GE_Texture2",  "GE_Texture3",
};

// A stage may leave any of these unused: the linker drops them, their location becomes -1, and
// updateUniforms then sets no flag for them.
const char* const GLProgram::kShaderHeader =
    "uniform mat4 GE_PMatrix;\n"
    "uniform mat4 GE_MVMatrix;\n"
    "uniform mat4 GE_MVPMatrix;\n"
    "uniform mat3 GE_NormalMatrix;\n"
    "uniform vec4 GE_Time;\n"
    "uniform vec4 GE_SinTime;\n"
    "uniform vec4 GE_CosTime;\n"
    "uniform vec4 GE_Random01;\n"
    "uniform sampler2D GE_Texture0;\n"
    "uniform sampler2D GE_Texture1;\n"
    "uniform sampler2D GE_Texture2;\n"
    "uniform sampler2D GE_Texture3;\n"
    "//GE INCLUDES END\n\n";

// Neither a built-in slot nor an entry of the uniform table, since parseUniforms skips the GE_
// prefix; its location comes from getUniformLocation.
const char* const GLProgram::kUniformAlphaTestValue = "GE_alpha_value";

namespace {

// The engine log discards its input in this product; shader failures go to standard
// error as well, since a broken program otherwise only shows as a blank view.
void reportFailure(const char* what, const std::string& infoLog) {
  log("%s: %s", what, infoLog.c_str());
  std::fprintf(stderr, "ge: %s: %s\n", what, infoLog.empty() ? "(no info log)" : infoLog.c_str());
}

// Returns empty text for handle 0, which is what the handles hold once link has deleted the
// shaders.
std::string shaderInfoLog(GLuint shader) {
  if (!shader) return {};
  GLint length = 0;
  // The reported length counts the terminating zero but written does not: a log of "abc" gives
  // length 4 and written 3, so the resize below drops the extra byte.
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  glGetShaderInfoLog(shader, length, &written, &text[0]);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

std::string programInfoLog(GLuint program) {
  if (!program) return {};
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  GLsizei written = 0;
  glGetProgramInfoLog(program, length, &written, &text[0]);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

// rand() x 2^-31 in [0, 1): exact in double; the values that would round up to 1 in float
// take the largest float below it.
float random01() {
  // If rand() returns 2147483647, the quotient is about 0.9999999995 and rounds to 1 as a float;
  // the next line then gives about 0.99999994.
  const float r = static_cast<float>(static_cast<double>(std::rand()) / 2147483648.0);
  return r < 1.0f ? r : std::nextafter(1.0f, 0.0f);
}

}  // namespace

// "A;B 2" becomes "#define A", a newline, "#define B 2" and a newline. The ";" separates entries
// and does not end them: one at the end would add a "#define " line without a name.
std::string compileTimeDefinesText(const std::string& defines) {
  if (defines.empty()) return {};
  std::string text = "#define ";
  for (char c : defines) {
    if (c == ';')
      text += "\n#define ";
    else
      text += c;
  }
  text += '\n';
  return text;
}

GLProgram::GLProgram() = default;

// The shader handles are nonzero here only when a stage failed to compile or link never ran;
// otherwise link has already cleared them.
GLProgram::~GLProgram() {
  deleteShaders();
  if (program_) GL::deleteProgram(program_);
}

GLProgram* GLProgram::createWithByteArrays(const char* vShaderByteArray,
                                           const char* fShaderByteArray,
                                           const std::string& compileTimeDefines) {
  GLProgram* program = new (std::nothrow) GLProgram();
  if (!program) return nullptr;
  // link runs only if init succeeded. On either failure, release gives up the only reference, and
  // the destructor frees whatever GL objects were made.
  if (!program->initWithByteArrays(vShaderByteArray, fShaderByteArray, compileTimeDefines) ||
      !program->link()) {
    program->release();
    return nullptr;
  }
  program->updateUniforms();
  // The caller gets no reference of its own and must retain the program to keep it.
  program->autorelease();
  return program;
}

GLProgram* GLProgram::createWithFilenames(const std::string& vShaderFilename,
                                          const std::string& fShaderFilename,
                                          const std::string& compileTimeDefines) {
  GLProgram* program = new (std::nothrow) GLProgram();
  if (!program) return nullptr;
  if (!program->initWithFilenames(vShaderFilename, fShaderFilename, compileTimeDefines) ||
      !program->link()) {
    program->release();
    return nullptr;
  }
  program->updateUniforms();
  program->autorelease();
  return program;
}

bool GLProgram::initWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray,
                                   const std::string& compileTimeDefines) {
  program_ = glCreateProgram();
  const std::string defines = compileTimeDefinesText(compileTimeDefines);
  vertShader_ = fragShader_ = 0;

  // compileShader stores the new handle even when compilation fails, so the info log can be read
  // here and the destructor can still delete the shader. A null source skips the stage.
  if (vShaderByteArray && !compileShader(&vertShader_, GL_VERTEX_SHADER, vShaderByteArray, defines)) {
    reportFailure("vertex shader does not compile", shaderInfoLog(vertShader_));
    return false;
  }
  if (fShaderByteArray &&
      !compileShader(&fragShader_, GL_FRAGMENT_SHADER, fShaderByteArray, defines)) {
    reportFailure("fragment shader does not compile", shaderInfoLog(fragShader_));
    return false;
  }
  if (vertShader_) glAttachShader(program_, vertShader_);
  if (fragShader_) glAttachShader(program_, fragShader_);
  // A new program object starts with its own uniform values; entries left from an earlier one
  // would make the setters skip values this program never received.
  hashForUniforms_.clear();
  return true;
}

bool GLProgram::initWithFilenames(const std::string& vShaderFilename,
                                  const std::string& fShaderFilename,
                                  const std::string& compileTimeDefines) {
  std::string vertexSource, fragmentSource;
  // Without file utilities both sources stay empty. c_str() is never null, so both stages are
  // still compiled, whereas a null array given to initWithByteArrays leaves its stage out.
  if (FileUtils* files = FileUtils::getInstance()) {
    vertexSource = files->getStringFromFile(files->fullPathForFilename(vShaderFilename));
    fragmentSource = files->getStringFromFile(files->fullPathForFilename(fShaderFilename));
  }
  return initWithByteArrays(vertexSource.c_str(), fragmentSource.c_str(), compileTimeDefines);
}

bool GLProgram::compileShader(unsigned int* shader, unsigned int type, const char* source,
                              const std::string& defines) {
  if (!source) return false;
  *shader = glCreateShader(type);
  // The defines follow the header, so they cannot alter its declarations but do apply to the
  // source. As the header comes first, a #version line in the source would not be at the start,
  // where GLSL requires it. The null length array below means that each string ends at its zero
  // byte.
  const GLchar* sources[] = {kShaderHeader, defines.c_str(), source};
  glShaderSource(*shader, 3, sources, nullptr);
  glCompileShader(*shader);
  GLint status = GL_FALSE;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
  return status == GL_TRUE;
}

// GL applies these bindings at the next link, so link calls this first. The loop covers locations
// 0 to 6, a_position to a_normal; a_blendWeight and a_blendIndex get whatever location the linker
// picks and must be looked up. Binding a name the shader lacks is no error.
void GLProgram::bindPredefinedVertexAttribs() {
  for (GLuint i = 0; i <= VERTEX_ATTRIB_NORMAL; ++i)
    glBindAttribLocation(program_, i, kAttributeNames[i]);
}

bool GLProgram::link() {
  bindPredefinedVertexAttribs();
  glLinkProgram(program_);
  GLint status = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) {
    reportFailure("program does not link", programInfoLog(program_));
    deleteShaders();
    return false;
  }
  // Both tables are read back from the program, so they are filled only after a successful link.
  parseVertexAttribs();
  parseUniforms();
  deleteShaders();
  return true;
}

// GL only marks an attached shader for deletion, so a linked program keeps working and the shaders
// go when it is deleted. Zeroing the handles makes a second call, such as the destructor's after
// link, do nothing.
void GLProgram::deleteShaders() {
  if (vertShader_) glDeleteShader(vertShader_);
  if (fragShader_) glDeleteShader(fragShader_);
  vertShader_ = fragShader_ = 0;
}

void GLProgram::parseVertexAttribs() {
  GLint count = 0;
  glGetProgramiv(program_, GL_ACTIVE_ATTRIBUTES, &count);
  if (count < 1) return;
  GLint maxLength = 0;
  glGetProgramiv(program_, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
  // The maximum length already counts the terminating zero; the lower bound of 1 keeps the buffer
  // usable if a driver reports 0.
  std::vector<GLchar> name(static_cast<size_t>(maxLength > 0 ? maxLength : 1) + 1);
  for (GLint i = 0; i < count; ++i) {
    VertexAttrib attrib;
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program_, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                      &length, &size, &type, name.data());
    attrib.name.assign(name.data(), static_cast<size_t>(length));
    attrib.size = size;
    attrib.type = type;
    attrib.index = static_cast<GLuint>(glGetAttribLocation(program_, attrib.name.c_str()));
    vertexAttribs_[attrib.name] = attrib;
  }
}

void GLProgram::parseUniforms() {
  // Records of a program built again in place stay (program states point at them), but a
  // uniform the new program no longer has must not keep a location that may now belong to
  // another uniform.
  for (auto& entry : userUniforms_) entry.second.location = -1;
  GLint count = 0;
  glGetProgramiv(program_, GL_ACTIVE_UNIFORMS, &count);
  if (count < 1) return;
  GLint maxLength = 0;
  glGetProgramiv(program_, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
  std::vector<GLchar> name(static_cast<size_t>(maxLength > 0 ? maxLength : 1) + 1);
  for (GLint i = 0; i < count; ++i) {
    Uniform uniform;
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program_, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                       &length, &size, &type, name.data());
    std::string uniformName(name.data(), static_cast<size_t>(length));
    // Built-ins are reached through builtInUniforms_, so getUniform returns null for a GE_ name.
    if (uniformName.compare(0, 3, "GE_") == 0) continue;
    // Arrays are reported as "u_lights[0]" and stored as "u_lights". The maximum length includes
    // the terminating zero, so at 3 or less no name has room for a "[0]" suffix.
    if (maxLength > 3) {
      const size_t bracket = uniformName.rfind('[');
      if (bracket != std::string::npos) uniformName.erase(bracket);
    }
    uniform.name = uniformName;
    uniform.size = size;
    uniform.type = type;
    // For an array, the bare name gives the location of its first element. The glGetError below
    // takes an error off the GL's record, so a later check does not see it.
    uniform.location = glGetUniformLocation(program_, uniformName.c_str());
    (void)glGetError();
    // Assigning to an existing key overwrites the record where it stands, and unordered_map never
    // moves its elements, so pointers from getUniform stay valid and see the new location.
    userUniforms_[uniformName] = uniform;
  }
}

void GLProgram::updateUniforms() {
  for (int slot = 0; slot < UNIFORM_MAX; ++slot)
    builtInUniforms_[slot] = glGetUniformLocation(program_, kUniformNames[slot]);

  // Flags are only set here: a program built again in place keeps the ones it had.
  if (builtInUniforms_[UNIFORM_P_MATRIX] != -1) flags_ |= kUsesP;
  // Location -1 means the linked program does not use the uniform. The three time uniforms share
  // one flag, so any of them turns the time update on.
  if (builtInUniforms_[UNIFORM_MV_MATRIX] != -1) flags_ |= kUsesMV;
  if (builtInUniforms_[UNIFORM_MVP_MATRIX] != -1) flags_ |= kUsesMVP;
  if (builtInUniforms_[UNIFORM_NORMAL_MATRIX] != -1) flags_ |= kUsesNormal;
  if (builtInUniforms_[UNIFORM_TIME] != -1 || builtInUniforms_[UNIFORM_SIN_TIME] != -1 ||
      builtInUniforms_[UNIFORM_COS_TIME] != -1)
    flags_ |= kUsesTime;
  if (builtInUniforms_[UNIFORM_RANDOM01] != -1) flags_ |= kUsesRandom;

  // glUniform acts on the current program, so this must come before the sampler loop. Slot 9
  // (GE_Texture0) gets unit 0 and slot 12 (GE_Texture3) gets unit 3.
  use();
  for (int slot = UNIFORM_SAMPLER0; slot <= UNIFORM_SAMPLER3; ++slot)
    if (builtInUniforms_[slot] != -1)
      setUniformLocationWith1i(builtInUniforms_[slot], slot - UNIFORM_SAMPLER0);
}

// With the handles at zero, the destructor makes no delete call for the old objects. The flags
// stay set and location 0 is a valid one, so updateUniforms must run before the built-ins are set
// again.
void GLProgram::reset() {
  vertShader_ = fragShader_ = 0;
  std::memset(builtInUniforms_, 0, sizeof(builtInUniforms_));
  program_ = 0;
  hashForUniforms_.clear();
}

void GLProgram::use() { GL::useProgram(program_); }

// Takes effect at the next link, so call it between init and link. Names from a_position to
// a_normal are bound again by link, which overrides a choice made here.
void GLProgram::bindAttribLocation(const std::string& attributeName, unsigned int index) const {
  glBindAttribLocation(program_, index, attributeName.c_str());
}

// Asks the GL instead of the table; -1 when the attribute is not active.
int GLProgram::getAttribLocation(const std::string& attributeName) const {
  return glGetAttribLocation(program_, attributeName.c_str());
}

// Asks the GL, so unlike getUniform it also finds GE_ names; -1 when the uniform is not active.
int GLProgram::getUniformLocation(const std::string& attributeName) const {
  return glGetUniformLocation(program_, attributeName.c_str());
}

int GLProgram::getUniformLocation(const char* attributeName) const {
  return glGetUniformLocation(program_, attributeName);
}

// Arrays are found by their bare name. After a rebuild in place, a record may carry location -1,
// which the setters ignore.
Uniform* GLProgram::getUniform(const std::string& name) {
  auto it = userUniforms_.find(name);
  return it == userUniforms_.end() ? nullptr : &it->second;
}

VertexAttrib* GLProgram::getVertexAttrib(const std::string& name) {
  auto it = vertexAttribs_.find(name);
  return it == vertexAttribs_.end() ? nullptr : &it->second;
}

// The two shader logs have text only between init and link, because link deletes the shaders
// whether it succeeds or fails.
std::string GLProgram::getVertexShaderLog() const { return shaderInfoLog(vertShader_); }
std::string GLProgram::getFragmentShaderLog() const { return shaderInfoLog(fragShader_); }
std::string GLProgram::getProgramLog() const { return programInfoLog(program_); }

std::string GLProgram::getDescription() const {
  char text[160];
  // The fixed text takes 63 characters, a 64-bit address 16 and three ints at most 11 each, 112 in
  // all, so the result fits the buffer. After link both shader numbers print as 0.
  std::snprintf(text, sizeof(text),
                "<GLProgram = %08zX | Program = %i, VertexShader = %i, FragmentShader = %i>",
                reinterpret_cast<size_t>(this), static_cast<int>(program_),
                static_cast<int>(vertShader_), static_cast<int>(fragShader_));
  return text;
}

bool GLProgram::updateUniformLocation(int location, const void* data, size_t bytes) {
  if (location < 0) return false;
  auto it = hashForUniforms_.find(location);
  // The first value for a location is always sent, even if it equals the GL's initial value.
  if (it == hashForUniforms_.end()) {
    const auto* p = static_cast<const uint8_t*>(data);
    hashForUniforms_.emplace(location, std::vector<uint8_t>(p, p + bytes));
    return true;
  }
  std::vector<uint8_t>& stored = it->second;
  // A shorter write compares and replaces only the leading bytes, as GL does with the first
  // elements of an array. After three vec4 (48 bytes), sending one vec4 touches bytes 0 to 15, and
  // the other 32 still describe elements 1 and 2. The comparison is bytewise, so 0.0 and -0.0
  // count as different.
  if (stored.size() >= bytes) {
    if (std::memcmp(stored.data(), data, bytes) == 0) return false;
    std::memcpy(stored.data(), data, bytes);
    return true;
  }
  // More bytes than stored means elements not yet recorded, so the value is sent without
  // comparing.
  stored.resize(bytes);
  std::memcpy(stored.data(), data, bytes);
  return true;
}

// The value is cached before the GL call. With another program current it would go to that
// program, and repeating the call here later would be skipped as unchanged. A direct glUniform
// call likewise leaves the cache out of date.
void GLProgram::setUniformLocationWith1i(int location, int i1) {
  if (updateUniformLocation(location, &i1, sizeof(i1))) glUniform1i(location, i1);
}

void GLProgram::setUniformLocationWith2i(int location, int i1, int i2) {
  const GLint v[] = {i1, i2};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform2i(location, i1, i2);
}

void GLProgram::setUniformLocationWith3i(int location, int i1, int i2, int i3) {
  const GLint v[] = {i1, i2, i3};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform3i(location, i1, i2, i3);
}

void GLProgram::setUniformLocationWith4i(int location, int i1, int i2, int i3, int i4) {
  const GLint v[] = {i1, i2, i3, i4};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform4i(location, i1, i2, i3, i4);
}

// The count is in vectors, not ints: 3 vectors are 6 ints, or 24 bytes. The other array setters
// count the same way.
void GLProgram::setUniformLocationWith2iv(int location, const int* ints, unsigned int count) {
  if (updateUniformLocation(location, ints, sizeof(int) * 2 * count))
    glUniform2iv(location, static_cast<GLsizei>(count), ints);
}

void GLProgram::setUniformLocationWith3iv(int location, const int* ints, unsigned int count) {
  if (updateUniformLocation(location, ints, sizeof(int) * 3 * count))
    glUniform3iv(location, static_cast<GLsizei>(count), ints);
}

void GLProgram::setUniformLocationWith4iv(int location, const int* ints, unsigned int count) {
  if (updateUniformLocation(location, ints, sizeof(int) * 4 * count))
    glUniform4iv(location, static_cast<GLsizei>(count), ints);
}

void GLProgram::setUniformLocationWith1f(int location, float f1) {
  if (updateUniformLocation(location, &f1, sizeof(f1))) glUniform1f(location, f1);
}

void GLProgram::setUniformLocationWith2f(int location, float f1, float f2) {
  const GLfloat v[] = {f1, f2};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform2f(location, f1, f2);
}

void GLProgram::setUniformLocationWith3f(int location, float f1, float f2, float f3) {
  const GLfloat v[] = {f1, f2, f3};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform3f(location, f1, f2, f3);
}

void GLProgram::setUniformLocationWith4f(int location, float f1, float f2, float f3, float f4) {
  const GLfloat v[] = {f1, f2, f3, f4};
  if (updateUniformLocation(location, v, sizeof(v))) glUniform4f(location, f1, f2, f3, f4);
}

void GLProgram::setUniformLocationWith1fv(int location, const float* floats, unsigned int count) {
  if (updateUniformLocation(location, floats, sizeof(float) * count))
    glUniform1fv(location, static_cast<GLsizei>(count), floats);
}

void GLProgram::setUniformLocationWith2fv(int location, const float* floats, unsigned int count) {
  if (updateUniformLocation(location, floats, sizeof(float) * 2 * count))
    glUniform2fv(location, static_cast<GLsizei>(count), floats);
}

void GLProgram::setUniformLocationWith3fv(int location, const float* floats, unsigned int count) {
  if (updateUniformLocation(location, floats, sizeof(float) * 3 * count))
    glUniform3fv(location, static_cast<GLsizei>(count), floats);
}

void GLProgram::setUniformLocationWith4fv(int location, const float* floats, unsigned int count) {
  if (updateUniformLocation(location, floats, sizeof(float) * 4 * count))
    glUniform4fv(location, static_cast<GLsizei>(count), floats);
}

void GLProgram::setUniformLocationWithMatrix2fv(int location, const float* matrices,
                                                unsigned int count) {
  if (updateUniformLocation(location, matrices, sizeof(float) * 4 * count))
    glUniformMatrix2fv(location, static_cast<GLsizei>(count), GL_FALSE, matrices);
}

void GLProgram::setUniformLocationWithMatrix3fv(int location, const float* matrices,
                                                unsigned int count) {
  if (updateUniformLocation(location, matrices, sizeof(float) * 9 * count))
    glUniformMatrix3fv(location, static_cast<GLsizei>(count), GL_FALSE, matrices);
}

// GL_FALSE sends the 16 floats as stored, column by column, with the translation at indices 12 to
// 14.
void GLProgram::setUniformLocationWithMatrix4fv(int location, const float* matrices,
                                                unsigned int count) {
  if (updateUniformLocation(location, matrices, sizeof(float) * 16 * count))
    glUniformMatrix4fv(location, static_cast<GLsizei>(count), GL_FALSE, matrices);
}

void GLProgram::setUniformsForBuiltins() { setUniformsForBuiltins(directorModelViewTop()); }

// A flag left over from before a rebuild does no harm: its location is then -1, and
// updateUniformLocation rejects that.
void GLProgram::setUniformsForBuiltins(const Mat4& modelView) {
  const Mat4& projection = directorProjectionTop();
  if (flags_ & kUsesP)
    setUniformLocationWithMatrix4fv(builtInUniforms_[UNIFORM_P_MATRIX], projection.m, 1);
  if (flags_ & kUsesMV)
    setUniformLocationWithMatrix4fv(builtInUniforms_[UNIFORM_MV_MATRIX], modelView.m, 1);
  if (flags_ & kUsesMVP) {
    // The model-view is the right-hand factor, so a column vector passes through it before the
    // projection.
    const Mat4 mvp = projection * modelView;
    setUniformLocationWithMatrix4fv(builtInUniforms_[UNIFORM_MVP_MATRIX], mvp.m, 1);
  }
  if (flags_ & kUsesNormal) {
    // Works on a copy because the inversion and transposition happen in place. Normals need the
    // inverse transpose to stay perpendicular under uneven scaling: a scale of 2 along x gives a
    // factor of 0.5 for the x of a normal.
    Mat4 mv = modelView;
    mv.m[12] = mv.m[13] = mv.m[14] = 0.0f;
    mv.inverse();
    mv.transpose();
    // Takes the upper 3x3 part by columns, skipping the fourth entry of each (indices 3, 7 and
    // 11).
    const GLfloat normal[9] = {mv.m[0], mv.m[1], mv.m[2],  mv.m[4], mv.m[5],
                               mv.m[6], mv.m[8], mv.m[9], mv.m[10]};
    setUniformLocationWithMatrix3fv(builtInUniforms_[UNIFORM_NORMAL_MATRIX], normal, 1);
  }
  if (flags_ & kUsesTime) {
    // Time follows the frame count, not a clock: 120 frames at an interval of 1/60 give t = 2 and
    // GE_Time = (0.2, 2, 4, 8).
    const float t = static_cast<float>(directorTotalFrames() * directorAnimationInterval());
    setUniformLocationWith4f(builtInUniforms_[UNIFORM_TIME], t / 10.0f, t, t * 2.0f, t * 4.0f);
    setUniformLocationWith4f(builtInUniforms_[UNIFORM_SIN_TIME], t / 8.0f, t / 4.0f, t / 2.0f,
                             std::sin(t));
    setUniformLocationWith4f(builtInUniforms_[UNIFORM_COS_TIME], t / 8.0f, t / 4.0f, t / 2.0f,
                             std::cos(t));
  }
  if (flags_ & kUsesRandom) {
    // Separate variables fix the order of the rand() calls; C++ leaves the evaluation order of
    // function arguments open, so calls inside the argument list could assign the values
    // differently between compilers.
    const float r0 = random01();
    const float r1 = random01();
    const float r2 = random01();
    const float r3 = random01();
    setUniformLocationWith4f(builtInUniforms_[UNIFORM_RANDOM01], r0, r1, r2, r3);
  }
}

}  // namespace ge
