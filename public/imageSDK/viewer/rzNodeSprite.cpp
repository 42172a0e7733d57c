/*
 * Places a sprite in 3D by a matrix. setTransformMatrix splits the matrix into a position and
 * Euler angles, and getNodeToParentTransform rebuilds the transform from those fields and the
 * sprite's own x and y scale. Both sides must keep the same rotation order, z after y after x, or
 * the sprite turns the wrong way. Scale contained in the matrix is not carried over.
 */
#include "public/imageSDK/viewer/rzNodeSprite.h"

#include <cmath>

namespace rzImageSDK {

namespace {
constexpr double kToDegrees = 57.29577951308232;
constexpr double kToRadians = 0.017453292519943295;
}  // namespace

rzNodeSprite* rzNodeSprite::create() {
  rzNodeSprite* node = new rzNodeSprite();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

bool rzNodeSprite::init() {
  if (!ge::Sprite::init()) return false;
  // Scissor and drawing commands go with the 3D commands; the window passes its rectangle.
  setClipping3D();
  removeCameraMask(1, true);
  useAlpha_ = false;
  return true;
}

void rzNodeSprite::cleanup() {
  // The window is not retained, so the pointer is dropped with the node's other ties.
  renderWindow_ = nullptr;
  ge::Sprite::cleanup();
}

void rzNodeSprite::setTexture(const std::string& filename) {
  ge::Sprite::setTexture(filename);
  // Discards any earlier placement, so load the texture first and set the matrix afterwards.
  setTransformMatrix(ge::Mat4::IDENTITY);
}

ge::Vec3 rzNodeSprite::eulerAngles(const ge::Mat4& matrix) {
  // Column-major storage: row r, column c is m[c * 4 + r].
  auto m = [&matrix](int r, int c) { return static_cast<double>(matrix.m[c * 4 + r]); };
  double rx, ry, rz;
  // The first column points along z, so y is at 90 degrees either way and x and z turn about the
  // same axis. z is fixed at 0 and x takes the whole turn.
  if (std::fabs(m(0, 0)) < 1e-34 && std::fabs(m(1, 0)) < 1e-34) {
    rz = 0;
    ry = std::atan2(-m(2, 0), m(0, 0));
    rx = std::atan2(-m(1, 2), m(1, 1));
  } else {
    rz = std::atan2(m(1, 0), m(0, 0));
    // Undoes the z turn before reading y and x. A pure quarter turn about z gives (0, 0, 90).
    const double s = std::sin(rz), c = std::cos(rz);
    ry = std::atan2(-m(2, 0), m(1, 0) * s + m(0, 0) * c);
    rx = std::atan2(m(0, 2) * s - m(1, 2) * c, m(1, 1) * c - m(0, 1) * s);
  }
  return ge::Vec3(static_cast<float>(rx * kToDegrees), static_cast<float>(ry * kToDegrees),
                  static_cast<float>(rz * kToDegrees));
}

void rzNodeSprite::setTransformMatrix(const ge::Mat4& matrix) {
  matrix_ = matrix;
  setPosition3D(ge::Vec3(matrix.m[12], matrix.m[13], matrix.m[14]));
  setRotation3D(eulerAngles(matrix));
  globalZOrder_ = 0;
}

const ge::Mat4& rzNodeSprite::getNodeToParentTransform() const {
  if (!transformDirty_) return transform_;
  const double a = rotationX_ * kToRadians / 2, b = rotationY_ * kToRadians / 2,
               c = rotationZ_X_ * kToRadians / 2;
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
               cc = std::cos(c), sc = std::sin(c);
  const ge::Quaternion q(static_cast<float>(sa * cb * cc - ca * sb * sc),
                         static_cast<float>(ca * sb * cc + sa * cb * sc),
                         static_cast<float>(ca * cb * sc - sa * sb * cc),
                         static_cast<float>(ca * cb * cc + sa * sb * sc));
  ge::Mat4 rotation;
  ge::Mat4::createRotation(q, &rotation);
  ge::Mat4 scale;
  ge::Mat4::createScale(scaleX_, scaleY_, 1.0f, &scale);
  transform_ = rotation * scale;
  // Written after the product, so the position is neither rotated nor scaled.
  transform_.m[12] = position_.x;
  transform_.m[13] = position_.y;
  transform_.m[14] = positionZ_;
  if (useAdditionalTransform_) transform_ = transform_ * additionalTransform_;
  transformDirty_ = false;
  return transform_;
}

}  // namespace rzImageSDK
