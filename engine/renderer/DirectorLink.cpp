/*
 * Passes director state to the renderer: each function asks Director::exists() before it touches
 * getInstance(), so the renderer also works with no director, on fixed fallback values.
 */
#include "engine/renderer/DirectorLink.h"

#include "engine/math/Mat4.h"
#include "engine/platform/Director.h"

namespace ge {
namespace {

// The matrix getters return references, so their fallback has to be an object that outlives the
// call.
const Mat4 kIdentity;

}  // namespace

const Mat4& directorProjectionTop() {
  return Director::exists() ? Director::getInstance()->getMatrix(
                                  Director::MatrixStackType::MATRIX_STACK_PROJECTION)
                            : kIdentity;
}

const Mat4& directorModelViewTop() {
  return Director::exists() ? Director::getInstance()->getMatrix(
                                  Director::MatrixStackType::MATRIX_STACK_MODELVIEW)
                            : kIdentity;
}

unsigned int directorTotalFrames() {
  return Director::exists() ? Director::getInstance()->getTotalFrames() : 0;
}

double directorAnimationInterval() {
  return Director::exists() ? Director::getInstance()->getAnimationInterval() : 1.0 / 60.0;
}

void directorResetMatrixStacks() {
  if (Director::exists()) Director::getInstance()->resetMatrixStack();
}

}  // namespace ge
