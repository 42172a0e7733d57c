#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {

class Mat4;

/// One active uniform of a program (values as the GL reports them).
struct Uniform {
  int location = -1;
  int size = 0;           ///< array length
  unsigned int type = 0;  ///< GL type enum
  std::string name;       ///< "name[0]" is stored as "name"
};

/// One active vertex attribute of a program.
struct VertexAttrib {
  unsigned int index = 0;  ///< its location
  int size = 0;
  unsigned int type = 0;
  std::string name;
};

/// One linked GL shader program of the engine. Main thread only, with the context current.
///
/// Every program binds the engine's attribute names to fixed locations before linking and
/// compiles each stage after the built-in header of GE_ uniforms. It keeps tables of its
/// active attributes and of its own uniforms, the locations of the 13 built-in uniforms,
/// and a per-location cache of the bytes last sent, so that an unchanged value never
/// reaches the GL again.
///
/// A stage that does not compile or a program that does not link is reported to the
/// engine log and to standard error with the GL's info log, and the creation functions
/// return null.
class GLProgram : public Ref {
 public:
  enum {
    VERTEX_ATTRIB_POSITION,
    VERTEX_ATTRIB_COLOR,
    VERTEX_ATTRIB_TEX_COORD,
    VERTEX_ATTRIB_TEX_COORD1,
    VERTEX_ATTRIB_TEX_COORD2,
    VERTEX_ATTRIB_TEX_COORD3,
    VERTEX_ATTRIB_NORMAL,
    VERTEX_ATTRIB_BLEND_WEIGHT,
    VERTEX_ATTRIB_BLEND_INDEX,
    VERTEX_ATTRIB_MAX,
  };

  enum {
    UNIFORM_AMBIENT_COLOR,
    UNIFORM_P_MATRIX,
    UNIFORM_MV_MATRIX,
    UNIFORM_MVP_MATRIX,
    UNIFORM_NORMAL_MATRIX,
    UNIFORM_TIME,
    UNIFORM_SIN_TIME,
    UNIFORM_COS_TIME,
    UNIFORM_RANDOM01,
    UNIFORM_SAMPLER0,
    UNIFORM_SAMPLER1,
    UNIFORM_SAMPLER2,
    UNIFORM_SAMPLER3,
    UNIFORM_MAX,
  };

  /// Attribute names by index ("a_position" ... "a_blendIndex").
  static const char* const kAttributeNames[VERTEX_ATTRIB_MAX];
  /// Built-in uniform names by slot ("GE_AmbientColor" ... "GE_Texture3").
  static const char* const kUniformNames[UNIFORM_MAX];
  /// Text put before every shader stage.
  static const char* const kShaderHeader;
  /// The alpha-test threshold of the alpha-test programs (set by location).
  static const char* const kUniformAlphaTestValue;

  /// init, link, updateUniforms; null (and nothing left behind) on any failure.
  /// defines: macro definitions separated by ";", each "NAME" or "NAME value".
  static GLProgram* createWithByteArrays(const char* vShaderByteArray,
                                         const char* fShaderByteArray,
                                         const std::string& compileTimeDefines = "");
  /// The same with two shader files found through the file utilities.
  static GLProgram* createWithFilenames(const std::string& vShaderFilename,
                                        const std::string& fShaderFilename,
                                        const std::string& compileTimeDefines = "");

  /// Creates the program object and compiles the non-null stages.
  /// @return false when a stage does not compile (the GL objects stay for the destructor).
  bool initWithByteArrays(const char* vShaderByteArray, const char* fShaderByteArray,
                          const std::string& compileTimeDefines = "");
  /// Reads both files (an unreadable one gives empty text), then initWithByteArrays.
  bool initWithFilenames(const std::string& vShaderFilename, const std::string& fShaderFilename,
                         const std::string& compileTimeDefines = "");
  /// Binds the predefined attributes, links and fills the tables; the shader objects are
  /// deleted. @return false when the program does not link (the info log is logged).
  bool link();
  /// Looks up the built-in locations and flags, and points the samplers at units 0-3.
  void updateUniforms();
  /// Forgets the GL objects (without deleting them), the built-in locations and the
  /// value cache; the tables stay.
  void reset();

  void use();

  void bindAttribLocation(const std::string& attributeName, unsigned int index) const;
  int getAttribLocation(const std::string& attributeName) const;
  int getUniformLocation(const std::string& attributeName) const;
  int getUniformLocation(const char* attributeName) const;
  /// The built-in location of a slot (0 before updateUniforms, -1 when not active).
  int getBuiltInUniformLocation(int slot) const { return builtInUniforms_[slot]; }

  /// Table lookups; null for names the program does not have.
  Uniform* getUniform(const std::string& name);
  VertexAttrib* getVertexAttrib(const std::string& name);
  const std::unordered_map<std::string, Uniform>& getUniforms() const { return userUniforms_; }
  const std::unordered_map<std::string, VertexAttrib>& getVertexAttribs() const {
    return vertexAttribs_;
  }

  std::string getVertexShaderLog() const;
  std::string getFragmentShaderLog() const;
  std::string getProgramLog() const;
  virtual std::string getDescription() const;

  unsigned int getProgram() const { return program_; }
  unsigned int TEST_vertexShader() const { return vertShader_; }
  unsigned int TEST_fragmentShader() const { return fragShader_; }
  size_t TEST_cachedUniformCount() const { return hashForUniforms_.size(); }

  // Uniform setters: the program must be current; a location of -1 does nothing, and an
  // unchanged value makes no GL call. Counts are numbers of elements.
  void setUniformLocationWith1i(int location, int i1);
  void setUniformLocationWith2i(int location, int i1, int i2);
  void setUniformLocationWith3i(int location, int i1, int i2, int i3);
  void setUniformLocationWith4i(int location, int i1, int i2, int i3, int i4);
  void setUniformLocationWith2iv(int location, const int* ints, unsigned int count);
  void setUniformLocationWith3iv(int location, const int* ints, unsigned int count);
  void setUniformLocationWith4iv(int location, const int* ints, unsigned int count);
  void setUniformLocationWith1f(int location, float f1);
  void setUniformLocationWith2f(int location, float f1, float f2);
  void setUniformLocationWith3f(int location, float f1, float f2, float f3);
  void setUniformLocationWith4f(int location, float f1, float f2, float f3, float f4);
  void setUniformLocationWith1fv(int location, const float* floats, unsigned int count);
  void setUniformLocationWith2fv(int location, const float* floats, unsigned int count);
  void setUniformLocationWith3fv(int location, const float* floats, unsigned int count);
  void setUniformLocationWith4fv(int location, const float* floats, unsigned int count);
  void setUniformLocationWithMatrix2fv(int location, const float* matrices, unsigned int count);
  void setUniformLocationWithMatrix3fv(int location, const float* matrices, unsigned int count);
  void setUniformLocationWithMatrix4fv(int location, const float* matrices, unsigned int count);

  /// The value cache: true when the bytes differ from those last given for the location
  /// (and stores them); false for a negative location or an unchanged value.
  bool updateUniformLocation(int location, const void* data, size_t bytes);

  /// Sets the built-ins the program uses: projection, model-view, their product, normal
  /// matrix, time and random values. Without an argument the director's model-view top.
  void setUniformsForBuiltins();
  void setUniformsForBuiltins(const Mat4& modelView);

  bool usesTime() const { return flags_ & kUsesTime; }
  bool usesNormal() const { return flags_ & kUsesNormal; }
  bool usesMVP() const { return flags_ & kUsesMVP; }
  bool usesMV() const { return flags_ & kUsesMV; }
  bool usesP() const { return flags_ & kUsesP; }
  bool usesRandom() const { return flags_ & kUsesRandom; }

  GLProgram();
  ~GLProgram() override;

 private:
  enum : unsigned {
    kUsesTime = 1u << 0,
    kUsesNormal = 1u << 1,
    kUsesMVP = 1u << 2,
    kUsesMV = 1u << 3,
    kUsesP = 1u << 4,
    kUsesRandom = 1u << 5,
  };

  bool compileShader(unsigned int* shader, unsigned int type, const char* source,
                     const std::string& defines);
  void bindPredefinedVertexAttribs();
  void parseVertexAttribs();
  void parseUniforms();
  void deleteShaders();

  unsigned int program_ = 0;
  unsigned int vertShader_ = 0;
  unsigned int fragShader_ = 0;
  int builtInUniforms_[UNIFORM_MAX] = {};
  unsigned flags_ = 0;
  std::unordered_map<std::string, Uniform> userUniforms_;
  std::unordered_map<std::string, VertexAttrib> vertexAttribs_;
  std::unordered_map<int, std::vector<uint8_t>> hashForUniforms_;
};

/// The defines text for a ";"-separated list: one "#define " line per entry.
std::string compileTimeDefinesText(const std::string& compileTimeDefines);

}  // namespace ge
