#pragma once
#include <LinearMath/btIDebugDraw.h>

#include <cstdint>
#include <vector>

#include "engine/renderer/CustomCommand.h"

namespace ge {

class GLProgram;
class Mat4;
class Renderer;

/// Collects Bullet's debug lines of one frame in a growing vertex array and draws them
/// with one GL_LINES call through the render queue. Main thread only, GL context current
/// from construction on.
class Physics3DDebugDrawer : public btIDebugDraw {
 public:
  /// Position (bytes 0-11), unused (12-15), colour (16-31).
  struct V3F_V4F {
    float x, y, z, pad;
    float r, g, b, a;
  };

  Physics3DDebugDrawer();
  ~Physics3DDebugDrawer() override;

  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
  void drawContactPoint(const btVector3& pointOnB, const btVector3& normalOnB,
                        btScalar distance, int lifeTime, const btVector3& color) override;
  void reportErrorWarning(const char*) override {}
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int debugMode) override { debugMode_ = debugMode; }
  int getDebugMode() const override { return debugMode_; }

  /// Queues the draw of the collected lines.
  void draw(Renderer* renderer);
  /// Forgets the lines; the capacity stays.
  void clear() { bufferCount_ = 0; }

  int getBufferCapacity() const { return bufferCapacity_; }
  int getBufferCount() const { return bufferCount_; }
  const V3F_V4F* getBuffer() const { return buffer_.data(); }

 private:
  void ensureCapacity(int count);
  void onDraw(const Mat4& transform, uint32_t flags);

  unsigned int vao_ = 0;
  unsigned int vbo_ = 0;
  int bufferCapacity_ = 0;
  int bufferCount_ = 0;
  std::vector<V3F_V4F> buffer_;
  unsigned int blendSrc_;
  unsigned int blendDst_;
  CustomCommand customCommand_;
  GLProgram* program_ = nullptr;
  Renderer* renderer_ = nullptr;
  bool dirty_ = true;
  int debugMode_ = DBG_DrawWireframe | DBG_DrawConstraints | DBG_DrawConstraintLimits;
};

}  // namespace ge
