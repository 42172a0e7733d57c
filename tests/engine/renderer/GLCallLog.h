#pragma once
#include <string>
#include <vector>

namespace zxtest {

/// Records the GL calls the engine makes through a set of wrapped entry points (state
/// cache, uniforms, fixed-function state). The wrappers are defined in this test
/// executable, so they take the place of libGL's symbols and forward to the real ones.
/// Main thread only.
class GLCallLog {
 public:
  /// Starts recording (clears what was recorded).
  static void start();
  static void stop();
  /// The calls since start, e.g. "glUseProgram(3)", "glEnable(0x0BE2)", "glUniform4f(2)".
  static const std::vector<std::string>& calls();
  /// How many recorded calls begin with prefix (a name such as "glUniform" or a whole
  /// call such as "glEnable(0x0B71)").
  static int count(const std::string& prefix);
};

/// Records for the lifetime of the scope.
class ScopedGLCallLog {
 public:
  ScopedGLCallLog() { GLCallLog::start(); }
  ~ScopedGLCallLog() { GLCallLog::stop(); }
  int count(const std::string& prefix) const { return GLCallLog::count(prefix); }
  const std::vector<std::string>& calls() const { return GLCallLog::calls(); }
};

}  // namespace zxtest
