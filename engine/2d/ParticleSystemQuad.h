#pragma once
#include <string>

#include "engine/2d/ParticleSystem.h"
#include "engine/math/Rect.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class SpriteFrame;

/// A particle system drawn as one textured quad per live particle, with one quad command
/// per frame. The renderer copies the quads into its own buffers, so the system keeps no
/// GL objects. Main thread only.
class ParticleSystemQuad : public ParticleSystem {
 public:
  static ParticleSystemQuad* create();
  static ParticleSystemQuad* create(const std::string& filename);
  static ParticleSystemQuad* create(const ValueMap& dictionary);
  static ParticleSystemQuad* createWithTotalParticles(int numberOfParticles);

  ~ParticleSystemQuad() override;

  std::string getDescription() const override;
  /// Queues nothing while no particle is alive or the system has no texture.
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void updateQuadWithParticle(Particle* particle, const Vec2& newPosition) override;
  void postStep() override {}
  void setBatchNode(ParticleBatchNode* batchNode) override;
  void setTotalParticles(int tp) override;
  void setTexture(Texture2D* texture) override;
  bool initWithTotalParticles(int numberOfParticles) override;

  void setTextureWithRect(Texture2D* texture, const Rect& rect);
  void initTexCoordsWithRect(const Rect& rect);
  void updateTexCoords();
  /// Takes the frame's texture (whole) unless it is the one in use; the frame's rectangle
  /// and offset are not used.
  void setDisplayFrame(SpriteFrame* spriteFrame);
  const V3F_C4B_T2F_Quad* getQuads() const { return _quads; }
  /// Live particles written in the last update (the quads the next draw uses).
  int getQuadsToDraw() const { return _particleIdx; }

 protected:
  ParticleSystemQuad() = default;
  bool allocMemory();
  void initIndices();

  V3F_C4B_T2F_Quad* _quads = nullptr;
  unsigned short* _indices = nullptr;
  QuadCommand _quadCommand;
};

}  // namespace ge
