/*
 * Resets, updates and tears down one pooled particle, passing each phase of its life on to the
 * behaviour clones it owns.
 */
#include "engine/particle3d/ps/PSParticle3D.h"

#include <algorithm>

#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

PSParticle3D::~PSParticle3D() {
  for (PSBehaviour* behaviour : behaviours) behaviour->release();
}

float PSParticle3D::computeVelocity() const {
  // An emission velocity of 10, a direction of length 2 and a scaled length of 4 give 5.
  const float speed = emissionVelocity * direction.length();
  return emissionScaledDirectionLength != 0.0f ? speed / emissionScaledDirectionLength : speed;
}

void PSParticle3D::setOwnDimensions(float newWidth, float newHeight, float newDepth) {
  hasOwnDimensions = true;
  if (newWidth != 0.0f) width = newWidth;
  if (newHeight != 0.0f) height = newHeight;
  if (newDepth != 0.0f) depth = newDepth;
  computeRadius();
}

// Dimensions of 2, 6 and 4 give a radius of 3.
void PSParticle3D::computeRadius() { radius = 0.5f * std::max(std::max(height, width), depth); }

void PSParticle3D::initForEmission() {
  lifeFraction = 0.0f;
  // Assigned, not added: a recycled particle still carries Expired from its last life.
  eventFlags = Emitted;
  frozen = false;
  for (PSBehaviour* behaviour : behaviours) behaviour->initParticleForEmission(this);
}

void PSParticle3D::initForExpiration(float dt) {
  for (PSBehaviour* behaviour : behaviours) behaviour->initParticleForExpiration(this, dt);
}

void PSParticle3D::updateBehaviours(float dt) {
  for (PSBehaviour* behaviour : behaviours) behaviour->updateBehaviour(this, dt);
}

void PSParticle3D::copyBehaviours(const std::vector<PSBehaviour*>& templates) {
  for (PSBehaviour* templ : templates) {
    if (PSBehaviour* copy = templ->clone()) {
      // This is the reference that the destructor gives back.
      copy->retain();
      behaviours.push_back(copy);
    }
  }
}

}  // namespace ge
