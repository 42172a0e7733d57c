/*
 * Draws particles as beams, each on its own chain of one shared billboard chain object, bent
 * through random points beside the straight line from the system to the particle. prepareRun()
 * registers the render as a listener, builds the chains and fills a free list with one data object
 * per chain. The emission and expiry callbacks then move data objects between that list and the
 * particles, updateParticle() moves the bend points, and render() turns them into chain elements
 * through a spline. destroyAll() takes everything down again.
 */
#include "engine/particle3d/ps/PSBeamRender.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {

// The factor is 2 to the power of -31, so the result spans about 0 to 1 where RAND_MAX is
// 2147483647.
float psBeamUnitRandom() { return static_cast<float>(std::rand()) * (1.0f / 2147483648.0f); }

// Clears every particle's pointer to beam data that is about to go.
void psBeamDetachAll(ParticleSystem3D* system, const std::vector<PSParticle3DBeamVisualData*>& data) {
  auto clear = [&data](const ParticlePool::List& list) {
    for (Particle3D* p : list) {
      auto* particle = static_cast<PSParticle3D*>(p);
      if (particle->visualData &&
          std::find(data.begin(), data.end(), particle->visualData) != data.end())
        particle->visualData = nullptr;
    }
  };
  // Both lists are walked because a pooled particle that is not active must not keep a stale
  // pointer either.
  clear(system->getParticlePool().getActiveList());
  clear(system->getParticlePool().getFreeList());
}

}  // namespace

void PSParticle3DBeamVisualData::setVisible(bool visible, float width) {
  if (!billboardChain) return;
  for (size_t i = 0; i < billboardChain->getMaxElements(); ++i) {
    PSBillboardChain::Element e = billboardChain->getElement(chainIndex, i);
    // Width 0 puts both edge vertices of an element on the same point, so the strip covers no area
    // although its indices are still drawn.
    e.width = visible ? width : 0.0f;
    billboardChain->updateElement(chainIndex, i, e);
  }
}

PSBeamRender::PSBeamRender() { appliesSystemRotation_ = true; }

PSBeamRender::~PSBeamRender() { destroyAll(); }

PSBeamRender* PSBeamRender::create(const std::string& texFile) {
  auto* render = new (std::nothrow) PSBeamRender();
  if (!render) return nullptr;
  render->textureFile_ = texFile;
  render->autorelease();
  return render;
}

void PSBeamRender::setNumberOfSegments(size_t n) {
  // The point arrays of the visual data have a fixed size, and updateParticle() and render() index
  // them up to this count without another check.
  numberOfSegments_ = std::min(n, PSParticle3DBeamVisualData::kMaxSegments);
}

void PSBeamRender::setUseVertexColours(bool use) {
  useVertexColours_ = use;
  if (billboardChain_) {
    billboardChain_->setUseVertexColours(use);
    // Exactly one of the two is on after this call, although prepareRun() constructs the chain
    // with both.
    billboardChain_->setUseTextureCoords(!use);
  }
}

void PSBeamRender::copyAttributesTo(PSBeamRender* target) {
  if (!target) return;
  PSRender::copyAttributesTo(target);
  target->setUseVertexColours(useVertexColours_);
  target->maxChainElements_ = maxChainElements_;
  target->updateInterval_ = updateInterval_;
  target->deviation_ = deviation_;
  target->numberOfSegments_ = numberOfSegments_;
  target->jump_ = jump_;
  target->texCoordDirection_ = texCoordDirection_;
}

PSRender* PSBeamRender::clone() {
  PSBeamRender* copy = create(textureFile_);
  if (copy) copyAttributesTo(copy);
  return copy;
}

void PSBeamRender::prepareRun() {
  auto* system = dynamic_cast<PSParticleSystem3D*>(particleSystem);
  // An existing chain means the render is already prepared; going on would register the listener
  // twice and lose the old chain.
  if (!system || billboardChain_) return;
  system->addListener(this);
  listenedSystem_ = system;
  billboardChain_ = new (std::nothrow) PSBillboardChain("", textureFile_, 20, 1, true, true, true);
  if (!billboardChain_) return;
  billboardChain_->setDynamic(true);
  // The chain count goes first because setMaxElements() then fits the element count to it. Both
  // calls empty the chains, so the elements can only be added further down.
  billboardChain_->setChainCount(system->getParticleQuota());
  billboardChain_->setMaxElements(maxChainElements_);
  billboardChain_->setTexCoordDirection(texCoordDirection_);
  setUseVertexColours(useVertexColours_);
  billboardChain_->setTexCoordRange(0.0f, 1.0f);
  billboardChain_->setDepthTest(depthTest_);
  billboardChain_->setDepthWrite(depthWrite_);
  // The chain keeps its geometry within 16-bit indices: fewer chains or elements than
  // asked may fit.
  quota_ = billboardChain_->getChainCount();
  const size_t elements = billboardChain_->getMaxElements();
  const float width = rendererScale_.x * system->getDefaultWidth();
  for (size_t i = 0; i < quota_; ++i) {
    // Filling each chain completely leaves its head at slot 0 and its tail at the last slot. From
    // here on elements are only overwritten, so the index data stays the same from frame to frame.
    for (size_t j = 0; j < elements; ++j)
      billboardChain_->addElement(i, PSBillboardChain::Element(Vec3(), width, 0.0f, Vec4(1, 1, 1, 1), Quaternion()));
    auto* data = new (std::nothrow) PSParticle3DBeamVisualData(i, billboardChain_);
    if (!data) continue;
    allVisualData_.push_back(data);
    freeVisualData_.push_back(data);
  }
}

void PSBeamRender::destroyAll() {
  if (!listenedSystem_) return;
  listenedSystem_->removeListener(this);
  // This must come before the release loop, since the particles hold plain pointers to the data.
  // Clearing listenedSystem_ afterwards makes a second call, such as the destructor's after
  // finishRun(), do nothing.
  psBeamDetachAll(listenedSystem_, allVisualData_);
  listenedSystem_ = nullptr;
  delete billboardChain_;
  billboardChain_ = nullptr;
  for (PSParticle3DBeamVisualData* data : allVisualData_) data->release();
  allVisualData_.clear();
  freeVisualData_.clear();
  quota_ = 0;
}

void PSBeamRender::particleEmitted(ParticleSystem3D* system, PSParticle3D* particle) {
  auto* ps = dynamic_cast<PSParticleSystem3D*>(system);
  // When the chain had to settle for fewer chains than the quota, the list can run empty; such a
  // particle gets no data and render() skips it.
  if (!ps || particle->visualData || freeVisualData_.empty() || particle->particleType != PSParticle3D::Visual)
    return;
  PSParticle3DBeamVisualData* data = freeVisualData_.back();
  particle->visualData = data;
  data->setVisible(true, rendererScale_.x * ps->getDefaultWidth());
  freeVisualData_.pop_back();
}

void PSBeamRender::particleExpired(ParticleSystem3D* /*system*/, PSParticle3D* particle) {
  auto* data = static_cast<PSParticle3DBeamVisualData*>(particle->visualData);
  if (!data) return;
  data->setVisible(false, 0.0f);
  freeVisualData_.push_back(data);
  particle->visualData = nullptr;
}

void PSBeamRender::updateParticle(PSParticle3D* particle, float dt, bool /*firstParticle*/) {
  auto* system = dynamic_cast<PSParticleSystem3D*>(particleSystem);
  auto* data = static_cast<PSParticle3DBeamVisualData*>(particle->visualData);
  if (!system || !data) return;
  const size_t segments = numberOfSegments_;
  data->timeSinceLastUpdate -= dt;
  // The timer counts down from the interval. It starts at 0, so the first step with a positive dt
  // picks targets at once: with dt 0.016 and interval 0.1 it goes to -0.016, then to 0.084.
  if (data->timeSinceLastUpdate < 0.0f) {
    const Vec3 end = particle->position - system->getDerivedPosition();
    for (size_t k = 0; k < segments; ++k) {
      const float rx = 2.0f * psBeamUnitRandom() - 1.0f;
      const float ry = 2.0f * psBeamUnitRandom() - 1.0f;
      const float rz = 2.0f * psBeamUnitRandom() - 1.0f;
      Vec3 p;
      // The cross product with a random vector is perpendicular to the beam, so a target is moved
      // sideways only, by the deviation when the scale is 1.
      Vec3::cross(end, Vec3(rx, ry, rz), &p);
      p.normalize();
      // The base points divide the beam evenly: 2 segments give points at 1/3 and 2/3 of the way.
      const Vec3 base = end * (static_cast<float>(k + 1) / static_cast<float>(segments + 1));
      data->targetPoints[k] = base + Vec3(rendererScale_.x * deviation_ * p.x, rendererScale_.y * deviation_ * p.y,
                                          rendererScale_.z * deviation_ * p.z);
    }
    data->timeSinceLastUpdate += updateInterval_;
  }
  for (size_t k = 0; k < segments; ++k) {
    // Without jump a point covers the fraction dt of its remaining distance, so it slows down as
    // it nears the target.
    if (jump_)
      data->segmentPoints[k] = data->targetPoints[k];
    else
      data->segmentPoints[k] += (data->targetPoints[k] - data->segmentPoints[k]) * dt;
  }
}

void PSBeamRender::render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) {
  auto* ps = dynamic_cast<PSParticleSystem3D*>(system);
  if (!visible_ || !ps || !billboardChain_ || ps->getParticlePool().empty()) return;
  const size_t elements = billboardChain_->getMaxElements();
  for (Particle3D* base : ps->getParticlePool().getActiveList()) {
    auto* particle = static_cast<PSParticle3D*>(base);
    auto* data = static_cast<PSParticle3DBeamVisualData*>(particle->visualData);
    if (!data) continue;
    const Vec3 end = particle->position - ps->getDerivedPosition();
    PSSimpleSpline spline;
    spline.addPoint(Vec3());
    for (size_t k = 0; k < numberOfSegments_; ++k) spline.addPoint(data->segmentPoints[k]);
    spline.addPoint(end);
    for (size_t i = 0; i < elements; ++i) {
      // Working on a copy of the stored element keeps the fields not set here, such as the width
      // given on emission.
      PSBillboardChain::Element e = billboardChain_->getElement(data->chainIndex, i);
      if (particle->hasOwnDimensions) e.width = rendererScale_.x * particle->width;
      e.position = spline.interpolate(static_cast<float>(i) / static_cast<float>(elements));
      e.colour = particle->color;
      billboardChain_->updateElement(data->chainIndex, i, e);
    }
  }
  billboardChain_->render(renderer, transform, system);
}

}  // namespace ge
