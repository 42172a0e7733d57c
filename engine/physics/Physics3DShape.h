#pragma once
#include "engine/base/Ref.h"
#include "engine/math/Vec3.h"

class btCollisionShape;
class btConvexShape;

namespace ge {

/// A reference-counted Bullet collision shape (owned). Boxes, spheres, capsules and
/// cylinders are convex and can be swept; a plane is static geometry only. Main thread only.
class Physics3DShape : public Ref {
 public:
  enum class ShapeType { UNKNOWN = 0, BOX, SPHERE, CYLINDER, CAPSULE, PLANE };

  /// A box of the given full extents.
  static Physics3DShape* createBox(const Vec3& extent);
  static Physics3DShape* createSphere(float radius);
  /// Along y: the height of the cylindrical part (capsule) or the whole (cylinder).
  static Physics3DShape* createCylinder(float radius, float height);
  static Physics3DShape* createCapsule(float radius, float height);
  /// The plane normal . p = constant.
  static Physics3DShape* createPlane(const Vec3& normal, float constant);

  ~Physics3DShape() override;
  ShapeType getShapeType() const { return type_; }
  btCollisionShape* getbtShape() const { return shape_; }
  /// The Bullet shape when it is convex, else null.
  btConvexShape* getbtConvexShape() const;

 private:
  Physics3DShape(ShapeType type, btCollisionShape* shape) : type_(type), shape_(shape) {}
  static Physics3DShape* wrap(ShapeType type, btCollisionShape* shape);

  ShapeType type_;
  btCollisionShape* shape_;
};

}  // namespace ge
