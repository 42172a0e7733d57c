/*
 * Builds Bullet shapes and gives each to a reference-counted wrapper that deletes it when it dies.
 * The factories share wrap, whose result is autoreleased, so a caller that keeps one must retain
 * it.
 */
#include "engine/physics/Physics3DShape.h"

#include <btBulletCollisionCommon.h>

#include <new>

namespace ge {

Physics3DShape* Physics3DShape::wrap(ShapeType type, btCollisionShape* shape) {
  auto* result = new (std::nothrow) Physics3DShape(type, shape);
  if (result == nullptr) {
    // No wrapper exists to own the shape, so it is freed here.
    delete shape;
    return nullptr;
  }
  result->autorelease();
  return result;
}

Physics3DShape::~Physics3DShape() { delete shape_; }

Physics3DShape* Physics3DShape::createBox(const Vec3& extent) {
  // Bullet takes half extents: (2, 4, 6) becomes (1, 2, 3).
  return wrap(ShapeType::BOX, new btBoxShape(btVector3(extent.x, extent.y, extent.z) * 0.5f));
}

Physics3DShape* Physics3DShape::createSphere(float radius) {
  return wrap(ShapeType::SPHERE, new btSphereShape(radius));
}

Physics3DShape* Physics3DShape::createCylinder(float radius, float height) {
  return wrap(ShapeType::CYLINDER,
              new btCylinderShape(btVector3(radius, height * 0.5f, radius)));
}

Physics3DShape* Physics3DShape::createCapsule(float radius, float height) {
  // The caps come on top: radius 1 and height 2 stand 4 tall.
  return wrap(ShapeType::CAPSULE, new btCapsuleShape(radius, height));
}

Physics3DShape* Physics3DShape::createPlane(const Vec3& normal, float constant) {
  return wrap(ShapeType::PLANE,
              new btStaticPlaneShape(btVector3(normal.x, normal.y, normal.z), constant));
}

btConvexShape* Physics3DShape::getbtConvexShape() const {
  // The static_cast is valid only for convex shapes.
  if (shape_ == nullptr || !shape_->isConvex()) return nullptr;
  return static_cast<btConvexShape*>(shape_);
}

}  // namespace ge
