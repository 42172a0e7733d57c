/*
 * Gives particles trailing ribbons by pairing them with slots, each made of a scene node, a chain
 * of one shared trail and the record that links them. prepareRun builds the slots, and render
 * hands them to active particles and moves their nodes, which the trail follows. The setters store
 * values that prepareRun passes on, so they belong before the run. A particle's visualData points
 * at its slot, so destroyAll clears those pointers before the slots go.
 */
#include "engine/particle3d/ps/PSRibbonTrailRender.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/2d/Node.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

const Vec4 PSRibbonTrailRender::DEFAULT_INITIAL_COLOUR(1.0f, 1.0f, 1.0f, 1.0f);
const Vec4 PSRibbonTrailRender::DEFAULT_COLOUR_CHANGE(0.5f, 0.5f, 0.5f, 0.5f);

namespace {

// Scales by 2^-31: a rand() of 1073741824 gives 0.5. With a RAND_MAX of 2147483647 the result can
// reach 1, because the largest values round up to 2^31 when converted to float.
float psRibbonUnitRandom() { return static_cast<float>(std::rand()) * (1.0f / 2147483648.0f); }

}  // namespace

void PSRibbonTrailVisualData::setVisible(bool show) {
  // updateTrails asks for visibility again on every render, so this test keeps a node from being
  // tracked twice.
  if (show == visible) return;
  visible = show;
  if (!ribbonTrail || !node) return;
  if (show)
    ribbonTrail->trackNode(node);
  else
    ribbonTrail->untrackNode(node);
}

PSRibbonTrailRender::PSRibbonTrailRender()
    : initialColour_(DEFAULT_INITIAL_COLOUR), colourChange_(DEFAULT_COLOUR_CHANGE) {
  appliesSystemRotation_ = false;
}

PSRibbonTrailRender::~PSRibbonTrailRender() { destroyAll(); }

PSRibbonTrailRender* PSRibbonTrailRender::create(const std::string& texFile) {
  auto* render = new (std::nothrow) PSRibbonTrailRender();
  if (!render) return nullptr;
  render->textureFile_ = texFile;
  render->autorelease();
  return render;
}

// Copies settings only. The trail, nodes and slots belong to one run of one renderer, so the copy
// builds its own in prepareRun.
void PSRibbonTrailRender::copyAttributesTo(PSRibbonTrailRender* target) {
  if (!target) return;
  PSRender::copyAttributesTo(target);
  target->useVertexColours_ = useVertexColours_;
  target->maxChainElements_ = maxChainElements_;
  target->setTrailLength(trailLength_);
  target->setTrailWidth(trailWidth_);
  target->randomInitialColour_ = randomInitialColour_;
  target->initialColour_ = initialColour_;
  target->colourChange_ = colourChange_;
}

PSRender* PSRibbonTrailRender::clone() {
  PSRibbonTrailRender* copy = create(textureFile_);
  if (copy) copyAttributesTo(copy);
  return copy;
}

void PSRibbonTrailRender::prepareRun() {
  auto* system = dynamic_cast<PSParticleSystem3D*>(particleSystem);
  if (!system || ribbonTrail_) return;
  system->addListener(this);
  listenedSystem_ = system;
  quota_ = system->getParticleQuota();
  // The node goes under the system's parent, beside the system, so that parent must exist before
  // the run starts; otherwise no trail is made and render draws nothing.
  if (!childNode_ && system->getParent()) {
    childNode_ = Node::create();
    if (childNode_) {
      // Held while the run lasts, whatever the parent does with its children.
      childNode_->retain();
      system->getParent()->addChild(childNode_);
    }
  }
  if (!childNode_) return;
  ribbonTrail_ = new (std::nothrow) PSRibbonTrail("", textureFile_, 20, 1, true, true);
  if (!ribbonTrail_) return;
  ribbonTrail_->setChainCount(quota_);
  ribbonTrail_->setMaxElements(maxChainElements_);
  ribbonTrail_->setTrailLength(rendererScale_.y * (lengthSet_ ? trailLength_ : system->getDefaultHeight()));
  ribbonTrail_->setUseVertexColours(useVertexColours_);
  // The trail keeps its geometry within 16-bit indices: it may hold fewer chains.
  quota_ = std::min(quota_, ribbonTrail_->getChainCount());
  // The loop index ties a slot together: node, data and chain i serve one particle. allVisualData_
  // holds the reference that destroyAll releases, while freeVisualData_ lists the slots not yet
  // handed out.
  for (size_t i = 0; i < quota_; ++i) {
    Node* node = Node::create();
    if (!node) continue;
    childNode_->addChild(node);
    auto* data = new (std::nothrow) PSRibbonTrailVisualData(node, ribbonTrail_, i);
    if (!data) continue;
    allVisualData_.push_back(data);
    freeVisualData_.push_back(data);
    if (randomInitialColour_) {
      const float r = psRibbonUnitRandom();
      const float g = psRibbonUnitRandom();
      const float b = psRibbonUnitRandom();
      ribbonTrail_->setInitialColour(i, r, g, b, 1.0f);
    } else {
      ribbonTrail_->setInitialColour(i, initialColour_);
    }
    ribbonTrail_->setColourChange(i, colourChange_);
    ribbonTrail_->setInitialWidth(i, rendererScale_.x * (widthSet_ ? trailWidth_ : system->getDefaultWidth()));
  }
  ribbonTrail_->parentNode = childNode_;
  ribbonTrail_->setDepthTest(depthTest_);
  ribbonTrail_->setDepthWrite(depthWrite_);
}

// Undoes prepareRun and can be called twice: finishRun and the destructor both end here, and the
// second call finds no listened system and returns.
void PSRibbonTrailRender::destroyAll() {
  if (!listenedSystem_) return;
  listenedSystem_->removeListener(this);
  // No particle keeps a pointer to ribbon data that goes now.
  auto detach = [this](const ParticlePool::List& list) {
    for (Particle3D* p : list) {
      auto* particle = static_cast<PSParticle3D*>(p);
      // Only pointers found among this renderer's own slots are cleared; visualData set by
      // anything else is left as it is.
      if (particle->visualData &&
          std::find(allVisualData_.begin(), allVisualData_.end(), particle->visualData) != allVisualData_.end())
        particle->visualData = nullptr;
    }
  };
  // Free lists matter too, because particleExpired hides the ribbon but leaves the particle's slot
  // pointer in place.
  detach(listenedSystem_->getParticlePool().getActiveList());
  detach(listenedSystem_->getParticlePool().getFreeList());
  for (auto& entry : listenedSystem_->getEmittedEmitterPools()) {
    detach(entry.second.getActiveList());
    detach(entry.second.getFreeList());
  }
  for (auto& entry : listenedSystem_->getEmittedSystemPools()) {
    detach(entry.second.getActiveList());
    detach(entry.second.getFreeList());
  }
  listenedSystem_ = nullptr;
  if (ribbonTrail_) ribbonTrail_->parentNode = nullptr;
  delete ribbonTrail_;
  ribbonTrail_ = nullptr;
  for (PSRibbonTrailVisualData* data : allVisualData_) data->release();
  allVisualData_.clear();
  freeVisualData_.clear();
  if (childNode_) {
    childNode_->removeAllChildren();
    if (childNode_->getParent()) childNode_->getParent()->removeChild(childNode_, true);
    childNode_->release();
    childNode_ = nullptr;
  }
  quota_ = 0;
}

// A particle takes a slot once and keeps using it while its visualData is set; slots do not return
// to the free list during a run. When none is left, further particles go without a ribbon: with 60
// slots, a 61st particle object gets no data.
void PSRibbonTrailRender::updateTrails(const ParticlePool::List& particles) {
  for (Particle3D* p : particles) {
    auto* particle = static_cast<PSParticle3D*>(p);
    if (!particle->visualData && !freeVisualData_.empty()) {
      particle->visualData = freeVisualData_.back();
      freeVisualData_.pop_back();
    }
    auto* data = static_cast<PSRibbonTrailVisualData*>(particle->visualData);
    if (!data) continue;
    // Moved before it is shown, so that tracking starts at the particle's current position and not
    // at the node's old one.
    data->node->setPosition3D(particle->position);
    if (particle->particleType == PSParticle3D::Visual && particle->hasOwnDimensions)
      ribbonTrail_->setInitialWidth(data->index, particle->width);
    data->setVisible(true);
  }
}

void PSRibbonTrailRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  auto* ps = dynamic_cast<PSParticleSystem3D*>(system);
  if (!visible_ || !ribbonTrail_ || !ps) return;
  bool processed = false;
  if (!ps->getParticlePool().empty()) {
    updateTrails(ps->getParticlePool().getActiveList());
    processed = true;
  }
  for (auto& entry : ps->getEmittedEmitterPools()) {
    const ParticlePool::List copy = entry.second.getActiveList();
    updateTrails(copy);
    processed = true;
  }
  for (auto& entry : ps->getEmittedSystemPools()) {
    const ParticlePool::List copy = entry.second.getActiveList();
    updateTrails(copy);
  }
  if (processed || !ps->getEmittedSystemPools().empty()) ribbonTrail_->render(renderer, transform, system);
}

void PSRibbonTrailRender::notifyRescaled(const Vec3& scale) {
  PSRender::notifyRescaled(scale);
  if (!ribbonTrail_) return;
  // Works from the stored, unscaled settings, so repeated calls do not compound: a width of 5
  // rescaled by 2 and then by 3 gives 10 and then 15.
  ribbonTrail_->setTrailLength(scale.y * trailLength_);
  for (size_t i = 0; i < ribbonTrail_->getChainCount(); ++i) ribbonTrail_->setInitialWidth(i, scale.x * trailWidth_);
}

void PSRibbonTrailRender::updateParticle(PSParticle3D* /*particle*/, float dt, bool /*firstParticle*/) {
  // Once per live particle: the trail advances that many times per frame.
  if (ribbonTrail_) ribbonTrail_->frameUpdate(dt);
}

void PSRibbonTrailRender::particleExpired(ParticleSystem3D* /*system*/, PSParticle3D* particle) {
  if (auto* data = static_cast<PSRibbonTrailVisualData*>(particle->visualData)) data->setVisible(false);
}

}  // namespace ge
