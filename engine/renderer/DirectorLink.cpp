#include "engine/renderer/DirectorLink.h"

#include "engine/math/Mat4.h"

namespace ge {
namespace {

DirectorLink s_link;
const Mat4 kIdentity;

}  // namespace

void setDirectorLink(const DirectorLink& link) { s_link = link; }
const DirectorLink& getDirectorLink() { return s_link; }

const Mat4& directorProjectionTop() {
  return s_link.projectionTop ? s_link.projectionTop() : kIdentity;
}

const Mat4& directorModelViewTop() {
  return s_link.modelViewTop ? s_link.modelViewTop() : kIdentity;
}

unsigned int directorTotalFrames() { return s_link.totalFrames ? s_link.totalFrames() : 0; }

double directorAnimationInterval() {
  return s_link.animationInterval ? s_link.animationInterval() : 1.0 / 60.0;
}

}  // namespace ge
