#pragma once
#include <string>
#include <vector>

#include "engine/particle3d/ps/PSBillboardChain.h"
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

/// Beam state of one particle slot: the jagged points of its beam and where they head,
/// relative to the system's derived position.
class PSParticle3DBeamVisualData : public Ref {
 public:
  static constexpr size_t kMaxSegments = 100;

  PSParticle3DBeamVisualData(size_t chain, PSBillboardChain* billboardChain)
      : chainIndex(chain), billboardChain(billboardChain) {}
  /// Every element of the chain gets the width, or 0 when hidden.
  virtual void setVisible(bool visible, float width);

  size_t chainIndex;
  Vec3 segmentPoints[kMaxSegments];
  Vec3 targetPoints[kMaxSegments];
  float timeSinceLastUpdate = 0.0f;
  PSBillboardChain* billboardChain;  // not owned
};

/// "Beam": each visual particle drawn as a lightning-like strip from the system's origin
/// to the particle, through jagged points that jump or glide to new random offsets every
/// update interval. One chain per quota slot, all drawn with one command. Beam data is
/// handed out on emission and taken back on expiry. Main thread only.
class PSBeamRender : public PSRender, public PSListener {
 public:
  static PSBeamRender* create(const std::string& texFile = "");

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  void prepareRun() override;
  void finishRun() override { destroyAll(); }
  void updateParticle(PSParticle3D* particle, float dt, bool firstParticle) override;
  PSRender* clone() override;
  void copyAttributesTo(PSBeamRender* target);

  void particleEmitted(ParticleSystem3D* system, PSParticle3D* particle) override;
  void particleExpired(ParticleSystem3D* system, PSParticle3D* particle) override;

  bool getUseVertexColours() const { return useVertexColours_; }
  /// Also switches an existing chain (vertex colours on, texture coordinates off or back).
  void setUseVertexColours(bool use);
  size_t getMaxChainElements() const { return maxChainElements_; }
  void setMaxChainElements(size_t n) { maxChainElements_ = n; }
  float getUpdateInterval() const { return updateInterval_; }
  void setUpdateInterval(float seconds) { updateInterval_ = seconds; }
  float getDeviation() const { return deviation_; }
  void setDeviation(float deviation) { deviation_ = deviation; }
  size_t getNumberOfSegments() const { return numberOfSegments_; }
  /// At most kMaxSegments.
  void setNumberOfSegments(size_t n);
  bool getJump() const { return jump_; }
  void setJump(bool jump) { jump_ = jump; }
  PSBillboardChain::TexCoordDirection getTexCoordDirection() const { return texCoordDirection_; }
  void setTexCoordDirection(PSBillboardChain::TexCoordDirection d) { texCoordDirection_ = d; }

  PSBillboardChain* getBillboardChain() const { return billboardChain_; }
  const std::vector<PSParticle3DBeamVisualData*>& getAllVisualData() const { return allVisualData_; }
  size_t getFreeVisualDataCount() const { return freeVisualData_.size(); }
  const std::string& getTextureFile() const { return textureFile_; }

 protected:
  PSBeamRender();
  ~PSBeamRender() override;

 private:
  void destroyAll();

  std::string textureFile_;
  PSBillboardChain* billboardChain_ = nullptr;
  std::vector<PSParticle3DBeamVisualData*> allVisualData_;
  std::vector<PSParticle3DBeamVisualData*> freeVisualData_;
  size_t quota_ = 0;
  bool useVertexColours_ = false;
  size_t maxChainElements_ = 10;
  float updateInterval_ = 0.1f;
  float deviation_ = 300.0f;
  size_t numberOfSegments_ = 2;
  bool jump_ = false;
  PSBillboardChain::TexCoordDirection texCoordDirection_ = PSBillboardChain::TCD_V;
  PSParticleSystem3D* listenedSystem_ = nullptr;
};

}  // namespace ge
