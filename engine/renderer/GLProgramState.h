#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"

namespace ge {

class GLProgram;
class Node;
class Texture2D;
struct Uniform;
struct VertexAttrib;

/// The value one uniform of a program is to have at draw time. Main thread only.
class UniformValue {
 public:
  enum class Type { VALUE, POINTER, CALLBACK_FN };

  UniformValue() = default;
  UniformValue(Uniform* uniform, GLProgram* glprogram);

  /// Pushes the value to the GL through the program's cached setters.
  void apply();

  void setInt(int value);
  void setFloat(float value);
  /// The array is the caller's and must stay valid while the value may be applied.
  void setFloatv(int size, const float* pointer);
  void setVec2(const Vec2& value);
  void setVec2v(int size, const Vec2* pointer);
  void setVec3(const Vec3& value);
  void setVec3v(int size, const Vec3* pointer);
  void setVec4(const Vec4& value);
  void setVec4v(int size, const Vec4* pointer);
  void setMat4(const Mat4& value);
  void setCallback(const std::function<void(GLProgram*, Uniform*)>& callback);
  void setTexture(unsigned int textureId, unsigned int textureUnit);

  Type getType() const { return type_; }
  const Uniform* getUniform() const { return uniform_; }
  unsigned int getTextureUnit() const { return value_.tex.textureUnit; }
  unsigned int getTextureId() const { return value_.tex.textureId; }

 private:
  friend class GLProgramState;

  Uniform* uniform_ = nullptr;
  GLProgram* glprogram_ = nullptr;
  Type type_ = Type::VALUE;
  union {
    uint8_t bytes[64];  // first, so that {} zeroes all of it
    int intValue;
    float floatValue;
    float v2Value[2];
    float v3Value[3];
    float v4Value[4];
    float matrixValue[16];
    struct {
      unsigned int textureId;
      unsigned int textureUnit;
    } tex;
    struct {
      const float* pointer;
      int size;
    } floatv;
  } value_ = {};
  std::function<void(GLProgram*, Uniform*)> callback_;
};

/// The value one vertex attribute is to have at draw time: a pointer into a buffer or
/// client memory, or a callback. Main thread only.
class VertexAttribValue {
 public:
  VertexAttribValue() = default;
  explicit VertexAttribValue(VertexAttrib* vertexAttrib);

  /// glVertexAttribPointer (or the callback) when enabled.
  void apply();
  void setPointer(int size, unsigned int type, bool normalized, int stride, const void* pointer);
  void setCallback(const std::function<void(VertexAttrib*)>& callback);

  bool isEnabled() const { return enabled_; }
  const VertexAttrib* getVertexAttrib() const { return vertexAttrib_; }
  int getSize() const { return pointer_.size; }
  unsigned int getPointerType() const { return pointer_.type; }
  int getStride() const { return pointer_.stride; }
  const void* getPointer() const { return pointer_.pointer; }

 private:
  friend class GLProgramState;
  friend class VertexAttribBinding;

  VertexAttrib* vertexAttrib_ = nullptr;
  bool useCallback_ = false;
  bool enabled_ = false;
  struct {
    int size;
    unsigned int type;
    bool normalized;
    int stride;
    const void* pointer;
  } pointer_ = {};
  std::function<void(VertexAttrib*)> callback_;
};

/// A program together with the values of its own uniforms and its attributes, applied in
/// one call at draw time. States made by program key or program object are shared (one
/// per program, held by GLProgramStateCache); create, getOrCreateWithShaders and clone give
/// private ones. Main thread only.
///
/// Samplers set with setUniformTexture get texture units from 4 up (units 0-3 belong to
/// GE_Texture0-3); a name keeps its unit for the life of the state. Units end at 15, so a
/// state takes at most 12 distinct sampler names; further ones are refused (logged).
class GLProgramState : public Ref {
 public:
  /// Fills uniforms from a node's values by auto-binding name. Constructing one adds it to
  /// the process-wide list; destroying it removes it.
  class AutoBindingResolver {
   public:
    AutoBindingResolver();
    virtual ~AutoBindingResolver();
    AutoBindingResolver(const AutoBindingResolver&) = delete;
    AutoBindingResolver& operator=(const AutoBindingResolver&) = delete;
    /// @return true when this resolver handled the pair.
    virtual bool resolveAutoBinding(GLProgramState* state, Node* node,
                                    const std::string& uniformName,
                                    const std::string& autoBinding) = 0;
  };

  /// A new private state on program, autoreleased; null for a null program.
  static GLProgramState* create(GLProgram* glprogram);
  /// The shared state of the program stored under key in the program cache; null when the
  /// key is not stored.
  static GLProgramState* getOrCreateWithGLProgramName(const std::string& glProgramName);
  /// The shared state of program.
  static GLProgramState* getOrCreateWithGLProgram(GLProgram* glprogram);
  /// A private state on the program built from two shader files (built once, then found
  /// in the program cache under "vertex+fragment+defines"); null when it cannot be built.
  static GLProgramState* getOrCreateWithShaders(const std::string& vertexShader,
                                                const std::string& fragShader,
                                                const std::string& compileTimeDefines);

  /// A private copy with the same program and values and no node binding; autoreleased.
  GLProgramState* clone() const;

  GLProgram* getGLProgram() const { return glprogram_; }
  void setGLProgram(GLProgram* glprogram);

  void apply(const Mat4& modelView);
  void applyGLProgram(const Mat4& modelView);
  void applyAttributes(bool applyAttribFlags = true);
  void applyUniforms();

  UniformValue* getUniformValue(const std::string& uniformName);
  UniformValue* getUniformValue(int uniformLocation);
  VertexAttribValue* getVertexAttribValue(const std::string& attributeName);
  size_t getVertexAttribCount() const { return attributes_.size(); }
  /// Uniforms of the state's own (not built in); a state with any never batches.
  size_t getUniformCount() const { return uniforms_.size(); }
  uint32_t getVertexAttribsFlags() const { return vertexAttribsFlags_; }

  void setVertexAttribPointer(const std::string& name, int size, unsigned int type,
                              bool normalized, int stride, const void* pointer);
  void setVertexAttribCallback(const std::string& name,
                               const std::function<void(VertexAttrib*)>& callback);

  void setUniformInt(const std::string& uniformName, int value);
  void setUniformFloat(const std::string& uniformName, float value);
  void setUniformFloatv(const std::string& uniformName, int size, const float* pointer);
  void setUniformVec2(const std::string& uniformName, const Vec2& value);
  void setUniformVec2v(const std::string& uniformName, int size, const Vec2* pointer);
  void setUniformVec3(const std::string& uniformName, const Vec3& value);
  void setUniformVec3v(const std::string& uniformName, int size, const Vec3* pointer);
  void setUniformVec4(const std::string& uniformName, const Vec4& value);
  void setUniformVec4v(const std::string& uniformName, int size, const Vec4* pointer);
  void setUniformMat4(const std::string& uniformName, const Mat4& value);
  void setUniformCallback(const std::string& uniformName,
                          const std::function<void(GLProgram*, Uniform*)>& callback);
  /// textureId is a GL texture name.
  void setUniformTexture(const std::string& uniformName, unsigned int textureId);
  /// The texture's GL name; a null texture does nothing.
  void setUniformTexture(const std::string& uniformName, Texture2D* texture);

  void setUniformInt(int uniformLocation, int value);
  void setUniformFloat(int uniformLocation, float value);
  void setUniformFloatv(int uniformLocation, int size, const float* pointer);
  void setUniformVec2(int uniformLocation, const Vec2& value);
  void setUniformVec2v(int uniformLocation, int size, const Vec2* pointer);
  void setUniformVec3(int uniformLocation, const Vec3& value);
  void setUniformVec3v(int uniformLocation, int size, const Vec3* pointer);
  void setUniformVec4(int uniformLocation, const Vec4& value);
  void setUniformVec4v(int uniformLocation, int size, const Vec4* pointer);
  void setUniformMat4(int uniformLocation, const Mat4& value);
  void setUniformCallback(int uniformLocation,
                          const std::function<void(GLProgram*, Uniform*)>& callback);
  void setUniformTexture(int uniformLocation, unsigned int textureId);
  void setUniformTexture(int uniformLocation, Texture2D* texture);

  void setParameterAutoBinding(const std::string& uniformName, const std::string& autoBinding);
  const std::unordered_map<std::string, std::string>& getAutoBindings() const {
    return autoBindings_;
  }
  /// Not retained; resolves every stored auto-binding against node.
  void setNodeBinding(Node* node);
  Node* getNodeBinding() const { return nodeBinding_; }

  int TEST_nextTextureUnit() const { return textureUnitIndex_; }

 private:
  friend class GLProgramStateCache;

  GLProgramState();
  ~GLProgramState() override;
  bool init(GLProgram* glprogram);
  void resetGLProgram();
  void updateUniformsAndAttributes();
  void applyAutoBinding(const std::string& uniformName, const std::string& autoBinding);
  // The unit of a sampler name (kept for the state's life); -1 when none is left.
  int textureUnitFor(const std::string& uniformName);

  bool uniformAttributeValueDirty_ = true;
  std::unordered_map<std::string, int> uniformsByName_;
  std::unordered_map<int, UniformValue> uniforms_;
  std::unordered_map<std::string, VertexAttribValue> attributes_;
  std::unordered_map<std::string, int> boundTextureUnits_;
  int textureUnitIndex_ = 4;
  uint32_t vertexAttribsFlags_ = 0;
  GLProgram* glprogram_ = nullptr;
  Node* nodeBinding_ = nullptr;
  std::unordered_map<std::string, std::string> autoBindings_;
};

/// One shared state per program; holds a reference to each. Main thread only.
class GLProgramStateCache {
 public:
  static GLProgramStateCache* getInstance();
  static void destroyInstance();

  /// The stored state of the program, made and stored when there is none (returned
  /// without an extra reference); null for a null program.
  GLProgramState* getGLProgramState(GLProgram* program);
  /// Drops the states that only the cache holds.
  void removeUnusedGLProgramState();
  void removeAllGLProgramState();
  size_t getStateCount() const { return states_.size(); }

 private:
  GLProgramStateCache() = default;
  ~GLProgramStateCache();
  GLProgramStateCache(const GLProgramStateCache&) = delete;
  GLProgramStateCache& operator=(const GLProgramStateCache&) = delete;

  std::unordered_map<GLProgram*, GLProgramState*> states_;
};

}  // namespace ge
