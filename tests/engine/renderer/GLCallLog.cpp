/*
 * Records the GL calls made by the program as text, so that tests can check which calls were
 * issued and in what order. Each wrapper below has the C name of a GL function; it formats its
 * arguments, passes the text to record() and then forwards to the real function, whose address it
 * looks up on first use. Recording only decides whether the text is kept: the forwarding happens
 * either way, so rendering is the same with the log on or off. A test calls start(), runs the code
 * in question, calls stop() and then reads calls() or count().
 */
#include "tests/engine/renderer/GLCallLog.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>

#include <cstdio>

namespace zxtest {
namespace {

// Off until the first start(), so calls made while a context is being set up go through unlogged.
bool g_recording = false;
// A function-local static is constructed on first use, so the list is ready however early it is
// asked for.
std::vector<std::string>& log() {
  static std::vector<std::string> calls;
  return calls;
}

// Looks up the definition that follows this executable in the search order. A plain call by name
// would reach the wrapper again and recurse without end. Fn must match the real signature exactly,
// because the cast checks nothing.
template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each recording starts from an empty list, so results from an earlier one have to be read or
// copied before this call.
void GLCallLog::start() {
  log().clear();
  g_recording = true;
}

// Keeps the entries, so they can be examined after recording ends and GL calls made by the checks
// themselves do not add to them.
void GLCallLog::stop() { g_recording = false; }

// Returns the live list, not a copy: a later start() empties it, and further recorded calls may
// move its strings.
const std::vector<std::string>& GLCallLog::calls() { return log(); }

// Matches the start of each entry, so the opening bracket matters: "glEnable" also counts
// glEnableVertexAttribArray entries, while "glEnable(" does not. Including arguments narrows it
// further, as in "glEnable(0x0BE2)" for GL_BLEND. An empty prefix counts every entry.
int GLCallLog::count(const std::string& prefix) {
  int n = 0;
  for (const std::string& call : log())
    if (call.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// The text is copied into a std::string, so callers can pass a buffer on their own stack.
void record(const char* text) {
  if (g_recording) log().push_back(text);
}

}  // namespace zxtest

// Wrappers: these definitions take the place of libGL's in this executable.
extern "C" {

// Repeated calls with the same program are logged each time, which lets a test tell whether
// redundant binds were filtered out before reaching GL.
void glUseProgram(GLuint program) {
  using Fn = void (*)(GLuint program);
  static Fn fn = zxtest::real<Fn>("glUseProgram");
  // 96 bytes hold the longest text formatted in these wrappers, a matrix upload with two signed
  // numbers, with room to spare; snprintf would cut off anything longer.
  char text[96];
  std::snprintf(text, sizeof(text), "glUseProgram(%u)", program);
  zxtest::record(text);
  fn(program);
}

// Logs the target in hexadecimal and the texture name in decimal: texture 7 on GL_TEXTURE_2D gives
// "glBindTexture(0x0DE1,7)".
void glBindTexture(GLenum target, GLuint texture) {
  using Fn = void (*)(GLenum target, GLuint texture);
  static Fn fn = zxtest::real<Fn>("glBindTexture");
  char text[96];
  std::snprintf(text, sizeof(text), "glBindTexture(0x%04X,%u)", target, texture);
  zxtest::record(text);
  fn(target, texture);
}

// The logged value is the enum, not the unit index: unit 1 is GL_TEXTURE0 + 1, written as 0x84C1.
void glActiveTexture(GLenum texture) {
  using Fn = void (*)(GLenum texture);
  static Fn fn = zxtest::real<Fn>("glActiveTexture");
  char text[96];
  std::snprintf(text, sizeof(text), "glActiveTexture(0x%04X)", texture);
  zxtest::record(text);
  fn(texture);
}

void glEnable(GLenum cap) {
  using Fn = void (*)(GLenum cap);
  static Fn fn = zxtest::real<Fn>("glEnable");
  char text[96];
  std::snprintf(text, sizeof(text), "glEnable(0x%04X)", cap);
  zxtest::record(text);
  fn(cap);
}

void glDisable(GLenum cap) {
  using Fn = void (*)(GLenum cap);
  static Fn fn = zxtest::real<Fn>("glDisable");
  char text[96];
  std::snprintf(text, sizeof(text), "glDisable(0x%04X)", cap);
  zxtest::record(text);
  fn(cap);
}

// The buffer bits appear combined in one number: colour (0x4000) with depth (0x0100) is logged as
// "glClear(0x4100)", so a test must expect the whole mask.
void glClear(GLbitfield mask) {
  using Fn = void (*)(GLbitfield mask);
  static Fn fn = zxtest::real<Fn>("glClear");
  char text[96];
  std::snprintf(text, sizeof(text), "glClear(0x%04X)", mask);
  zxtest::record(text);
  fn(mask);
}

// %04X pads small enums to four digits: GL_ONE with GL_ONE_MINUS_SRC_ALPHA becomes
// "glBlendFunc(0x0001,0x0303)".
void glBlendFunc(GLenum sfactor, GLenum dfactor) {
  using Fn = void (*)(GLenum sfactor, GLenum dfactor);
  static Fn fn = zxtest::real<Fn>("glBlendFunc");
  char text[96];
  std::snprintf(text, sizeof(text), "glBlendFunc(0x%04X,0x%04X)", sfactor, dfactor);
  zxtest::record(text);
  fn(sfactor, dfactor);
}

void glBlendEquation(GLenum mode) {
  using Fn = void (*)(GLenum mode);
  static Fn fn = zxtest::real<Fn>("glBlendEquation");
  char text[96];
  std::snprintf(text, sizeof(text), "glBlendEquation(0x%04X)", mode);
  zxtest::record(text);
  fn(mode);
}

// The flag is printed as a number, so GL_FALSE reads "glDepthMask(0)" and GL_TRUE
// "glDepthMask(1)".
void glDepthMask(GLboolean flag) {
  using Fn = void (*)(GLboolean flag);
  static Fn fn = zxtest::real<Fn>("glDepthMask");
  char text[96];
  std::snprintf(text, sizeof(text), "glDepthMask(%u)", flag);
  zxtest::record(text);
  fn(flag);
}

void glDepthFunc(GLenum func) {
  using Fn = void (*)(GLenum func);
  static Fn fn = zxtest::real<Fn>("glDepthFunc");
  char text[96];
  std::snprintf(text, sizeof(text), "glDepthFunc(0x%04X)", func);
  zxtest::record(text);
  fn(func);
}

void glCullFace(GLenum mode) {
  using Fn = void (*)(GLenum mode);
  static Fn fn = zxtest::real<Fn>("glCullFace");
  char text[96];
  std::snprintf(text, sizeof(text), "glCullFace(0x%04X)", mode);
  zxtest::record(text);
  fn(mode);
}

void glFrontFace(GLenum mode) {
  using Fn = void (*)(GLenum mode);
  static Fn fn = zxtest::real<Fn>("glFrontFace");
  char text[96];
  std::snprintf(text, sizeof(text), "glFrontFace(0x%04X)", mode);
  zxtest::record(text);
  fn(mode);
}

// Queries are logged like state changes, so a test can also notice code that asks GL for state.
// The answer is the real function's and is not in the log.
GLboolean glIsEnabled(GLenum cap) {
  using Fn = GLboolean (*)(GLenum cap);
  static Fn fn = zxtest::real<Fn>("glIsEnabled");
  char text[96];
  std::snprintf(text, sizeof(text), "glIsEnabled(0x%04X)", cap);
  zxtest::record(text);
  return fn(cap);
}

// Only pname is logged, since data is not filled in until the real call below.
void glGetBooleanv(GLenum pname, GLboolean* data) {
  using Fn = void (*)(GLenum pname, GLboolean* data);
  static Fn fn = zxtest::real<Fn>("glGetBooleanv");
  char text[96];
  std::snprintf(text, sizeof(text), "glGetBooleanv(0x%04X)", pname);
  zxtest::record(text);
  fn(pname, data);
}

void glEnableVertexAttribArray(GLuint index) {
  using Fn = void (*)(GLuint index);
  static Fn fn = zxtest::real<Fn>("glEnableVertexAttribArray");
  char text[96];
  std::snprintf(text, sizeof(text), "glEnableVertexAttribArray(%u)", index);
  zxtest::record(text);
  fn(index);
}

void glDisableVertexAttribArray(GLuint index) {
  using Fn = void (*)(GLuint index);
  static Fn fn = zxtest::real<Fn>("glDisableVertexAttribArray");
  char text[96];
  std::snprintf(text, sizeof(text), "glDisableVertexAttribArray(%u)", index);
  zxtest::record(text);
  fn(index);
}

// Unbinding shows up as "glBindVertexArray(0)".
void glBindVertexArray(GLuint array) {
  using Fn = void (*)(GLuint array);
  static Fn fn = zxtest::real<Fn>("glBindVertexArray");
  char text[96];
  std::snprintf(text, sizeof(text), "glBindVertexArray(%u)", array);
  zxtest::record(text);
  fn(array);
}

// Makes one entry per call, carrying the first name only: deleting textures 5 and 6 together logs
// "glDeleteTextures(5)".
void glDeleteTextures(GLsizei n, const GLuint* textures) {
  using Fn = void (*)(GLsizei n, const GLuint* textures);
  static Fn fn = zxtest::real<Fn>("glDeleteTextures");
  char text[96];
  std::snprintf(text, sizeof(text), "glDeleteTextures(%u)", textures[0]);
  zxtest::record(text);
  fn(n, textures);
}

void glDeleteProgram(GLuint program) {
  using Fn = void (*)(GLuint program);
  static Fn fn = zxtest::real<Fn>("glDeleteProgram");
  char text[96];
  std::snprintf(text, sizeof(text), "glDeleteProgram(%u)", program);
  zxtest::record(text);
  fn(program);
}

// Unlike the other scalar uniform wrappers, this one logs the value too, so "glUniform1i(3,0)"
// tells that location 3 was set to 0.
void glUniform1i(GLint location, GLint v0) {
  using Fn = void (*)(GLint location, GLint v0);
  static Fn fn = zxtest::real<Fn>("glUniform1i");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform1i(%d,%d)", location, v0);
  zxtest::record(text);
  fn(location, v0);
}

// The values are left out here and in the scalar wrappers that follow: two uploads to one location
// give equal entries even if the values differ.
void glUniform2i(GLint location, GLint v0, GLint v1) {
  using Fn = void (*)(GLint location, GLint v0, GLint v1);
  static Fn fn = zxtest::real<Fn>("glUniform2i");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform2i(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1);
}

void glUniform3i(GLint location, GLint v0, GLint v1, GLint v2) {
  using Fn = void (*)(GLint location, GLint v0, GLint v1, GLint v2);
  static Fn fn = zxtest::real<Fn>("glUniform3i");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform3i(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1, v2);
}

void glUniform4i(GLint location, GLint v0, GLint v1, GLint v2, GLint v3) {
  using Fn = void (*)(GLint location, GLint v0, GLint v1, GLint v2, GLint v3);
  static Fn fn = zxtest::real<Fn>("glUniform4i");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform4i(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1, v2, v3);
}

void glUniform1f(GLint location, GLfloat v0) {
  using Fn = void (*)(GLint location, GLfloat v0);
  static Fn fn = zxtest::real<Fn>("glUniform1f");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform1f(%d)", location);
  zxtest::record(text);
  fn(location, v0);
}

void glUniform2f(GLint location, GLfloat v0, GLfloat v1) {
  using Fn = void (*)(GLint location, GLfloat v0, GLfloat v1);
  static Fn fn = zxtest::real<Fn>("glUniform2f");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform2f(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1);
}

void glUniform3f(GLint location, GLfloat v0, GLfloat v1, GLfloat v2) {
  using Fn = void (*)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2);
  static Fn fn = zxtest::real<Fn>("glUniform3f");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform3f(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1, v2);
}

void glUniform4f(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3) {
  using Fn = void (*)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
  static Fn fn = zxtest::real<Fn>("glUniform4f");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform4f(%d)", location);
  zxtest::record(text);
  fn(location, v0, v1, v2, v3);
}

// The second number is the count of array elements, not of floats; the values are not logged.
// "glUniform1fv(" and "glUniform1f(" are distinct prefixes only with the bracket.
void glUniform1fv(GLint location, GLsizei count, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniform1fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform1fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

void glUniform2fv(GLint location, GLsizei count, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniform2fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform2fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

// Each element is three floats, so "glUniform3fv(2,4)" stands for an upload of 12.
void glUniform3fv(GLint location, GLsizei count, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniform3fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform3fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

void glUniform4fv(GLint location, GLsizei count, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniform4fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform4fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

void glUniform2iv(GLint location, GLsizei count, const GLint* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLint* value);
  static Fn fn = zxtest::real<Fn>("glUniform2iv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform2iv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

void glUniform3iv(GLint location, GLsizei count, const GLint* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLint* value);
  static Fn fn = zxtest::real<Fn>("glUniform3iv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform3iv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

void glUniform4iv(GLint location, GLsizei count, const GLint* value) {
  using Fn = void (*)(GLint location, GLsizei count, const GLint* value);
  static Fn fn = zxtest::real<Fn>("glUniform4iv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniform4iv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, value);
}

// count is the number of matrices, so a single one ends in ",1)". The transpose flag is forwarded
// but does not appear in the entry.
void glUniformMatrix2fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniformMatrix2fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniformMatrix2fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, transpose, value);
}

void glUniformMatrix3fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniformMatrix3fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniformMatrix3fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, transpose, value);
}

// Each matrix is 16 floats: "glUniformMatrix4fv(0,2)" stands for 32 of them sent to location 0.
void glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value) {
  using Fn = void (*)(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value);
  static Fn fn = zxtest::real<Fn>("glUniformMatrix4fv");
  char text[96];
  std::snprintf(text, sizeof(text), "glUniformMatrix4fv(%d,%d)", location, count);
  zxtest::record(text);
  fn(location, count, transpose, value);
}
}  // extern "C"
