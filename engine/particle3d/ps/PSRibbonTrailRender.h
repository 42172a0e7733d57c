#pragma once
#include <string>
#include <vector>

#include "engine/particle3d/ps/PSBillboardChain.h"
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class Node;

/// Ribbon of one particle slot: a scene node that follows its particle and is tracked by
/// the trail while shown.
class PSRibbonTrailVisualData : public Ref {
 public:
  PSRibbonTrailVisualData(Node* node, PSRibbonTrail* trail, size_t index) : node(node), ribbonTrail(trail), index(index) {}
  /// Tracks the node when shown, untracks it (clearing its chain) when hidden.
  virtual void setVisible(bool visible);

  Node* node;  // held by the renderer's child node
  bool visible = false;
  PSRibbonTrail* ribbonTrail;  // not owned
  size_t index;
};

/// "RibbonTrail": a fading ribbon behind every particle. One trail with a chain per quota
/// slot and one node per slot under a private child of the system's parent; the trail
/// follows the nodes once per frame. Main thread only.
class PSRibbonTrailRender : public PSRender, public PSListener {
 public:
  static const Vec4 DEFAULT_INITIAL_COLOUR;
  static const Vec4 DEFAULT_COLOUR_CHANGE;

  static PSRibbonTrailRender* create(const std::string& texFile = "");

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  void notifyRescaled(const Vec3& scale) override;
  void prepareRun() override;
  void finishRun() override { destroyAll(); }
  /// Advances the trail once per frame (at the frame's first live particle).
  void updateParticle(PSParticle3D* particle, float dt, bool firstParticle) override;
  PSRender* clone() override;
  void copyAttributesTo(PSRibbonTrailRender* target);

  void particleEmitted(ParticleSystem3D* /*system*/, PSParticle3D* /*particle*/) override {}
  void particleExpired(ParticleSystem3D* system, PSParticle3D* particle) override;

  bool getUseVertexColours() const { return useVertexColours_; }
  void setUseVertexColours(bool use) { useVertexColours_ = use; }
  size_t getMaxChainElements() const { return maxChainElements_; }
  void setMaxChainElements(size_t n) { maxChainElements_ = n; }
  float getTrailLength() const { return trailLength_; }
  void setTrailLength(float length) { trailLength_ = length; lengthSet_ = true; }
  float getTrailWidth() const { return trailWidth_; }
  void setTrailWidth(float width) { trailWidth_ = width; widthSet_ = true; }
  bool getRandomInitialColour() const { return randomInitialColour_; }
  void setRandomInitialColour(bool on) { randomInitialColour_ = on; }
  const Vec4& getInitialColour() const { return initialColour_; }
  void setInitialColour(const Vec4& colour) { initialColour_ = colour; }
  const Vec4& getColourChange() const { return colourChange_; }
  void setColourChange(const Vec4& change) { colourChange_ = change; }

  PSRibbonTrail* getRibbonTrail() const { return ribbonTrail_; }
  Node* getChildNode() const { return childNode_; }
  const std::vector<PSRibbonTrailVisualData*>& getAllVisualData() const { return allVisualData_; }
  size_t getFreeVisualDataCount() const { return freeVisualData_.size(); }

 protected:
  PSRibbonTrailRender();
  ~PSRibbonTrailRender() override;

 private:
  void updateTrails(const ParticlePool::List& particles);
  void destroyAll();

  std::vector<PSRibbonTrailVisualData*> allVisualData_;
  std::vector<PSRibbonTrailVisualData*> freeVisualData_;
  size_t quota_ = 0;
  PSRibbonTrail* ribbonTrail_ = nullptr;
  bool useVertexColours_ = true;
  size_t maxChainElements_ = 10;
  float trailLength_ = 400.0f;
  float trailWidth_ = 5.0f;
  bool randomInitialColour_ = true;
  bool lengthSet_ = false;
  bool widthSet_ = false;
  Vec4 initialColour_;
  Vec4 colourChange_;
  Node* childNode_ = nullptr;
  std::string textureFile_;
  PSParticleSystem3D* listenedSystem_ = nullptr;
};

}  // namespace ge
