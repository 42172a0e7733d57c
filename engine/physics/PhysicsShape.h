/*
 * Declares the collision shapes that a PhysicsBody is made of. PhysicsShape holds what they share:
 * the Chipmunk shapes, mass data, material, filter masks and scale. Subclasses add a create
 * function and geometry of their own. Circles and polygons get mass from density and area, while
 * edge shapes are outlines of segments with infinite mass. Instances come from create already
 * autoreleased, so a caller that wants to keep one must retain it.
 */
#pragma once
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

// Forward declarations are enough here, so code that includes this header doesn't pull in the
// Chipmunk headers.
struct cpShape;
struct cpBody;

namespace ge {

class PhysicsBody;

struct PhysicsMaterial {
  float density = 0;
  float restitution = 0;
  float friction = 0;
  PhysicsMaterial() = default;
  PhysicsMaterial(float d, float r, float f) : density(d), restitution(r), friction(f) {}
};

// All values are zero, so a circle or polygon made with it has no mass until a density or mass is
// set, while edges stay infinite.
extern const PhysicsMaterial PHYSICSSHAPE_MATERIAL_DEFAULT;
extern const float PHYSICS_INFINITY;

/// Collision geometry of a body: one or more Chipmunk shapes with their area, mass,
/// moment, material and collision filter. Free shapes sit on a shared static body.
class PhysicsShape : public Ref {
 public:
  enum class Type { UNKNOWN, CIRCLE, BOX, POLYGON, EDGESEGMENT, EDGEBOX, EDGEPOLYGON, EDGECHAIN };

  // Pure virtual to keep PhysicsShape abstract, yet it has a body in the source file because
  // subclass destructors call it.
  ~PhysicsShape() override = 0;

  PhysicsBody* getBody() const { return body_; }
  Type getType() const { return type_; }
  float getArea() const { return area_; }
  float getMass() const { return mass_; }
  float getMoment() const { return moment_; }
  const PhysicsMaterial& getMaterial() const { return material_; }
  float getDensity() const { return material_.density; }
  float getRestitution() const { return material_.restitution; }
  float getFriction() const { return material_.friction; }
  bool isSensor() const { return sensor_; }
  int getTag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  // The three bitmasks are only stored by their setters and aren't passed to Chipmunk, unlike a
  // negative group.
  int getCategoryBitmask() const { return categoryBitmask_; }
  void setCategoryBitmask(int mask) { categoryBitmask_ = mask; }
  int getCollisionBitmask() const { return collisionBitmask_; }
  void setCollisionBitmask(int mask) { collisionBitmask_ = mask; }
  int getContactTestBitmask() const { return contactTestBitmask_; }
  void setContactTestBitmask(int mask) { contactTestBitmask_ = mask; }
  int getGroup() const { return group_; }
  /// Negative groups also go to Chipmunk (never collide); others are filtered by the world.
  void setGroup(int group);

  void setMaterial(const PhysicsMaterial& material);
  void setDensity(float density);
  void setMass(float mass);
  void setMoment(float moment);
  void setRestitution(float restitution);
  void setFriction(float friction);
  void setSensor(bool sensor);
  bool containsPoint(const Vec2& point) const;
  /// Moves the shape to body (null: the shared static body), leaving its old body first.
  void setBody(PhysicsBody* body);

  // The zero defaults for moment and area serve the edge shapes, which have no area of their own
  // and set their moment directly.
  virtual float calculateDefaultMoment() { return 0; }
  virtual Vec2 getOffset() { return Vec2::ZERO; }
  virtual Vec2 getCenter() { return getOffset(); }
  virtual float calculateArea() { return 0; }
  /// Rescales the Chipmunk geometry (relative to the scale it has now).
  virtual void setScale(float scaleX, float scaleY);

  // The shapes stay owned by this object, whose destructor frees them, so callers mustn't free
  // them or keep them beyond its lifetime.
  const std::vector<cpShape*>& getCpShapes() const { return cpShapes_; }
  /// The engine shape of a Chipmunk shape, or null.
  static PhysicsShape* fromCpShape(const cpShape* shape);
  static Vec2 getPolygonCenter(const Vec2* points, int count);
  // Moves the points in place so that their centroid lands on center.
  static void recenterPoints(Vec2* points, int count, const Vec2& center = Vec2::ZERO);

  PhysicsShape(const PhysicsShape&) = delete;
  PhysicsShape& operator=(const PhysicsShape&) = delete;

 protected:
  friend class PhysicsBody;
  PhysicsShape();
  // Overrides change their geometry first and call this base version last, since it makes the new
  // scale current.
  virtual void updateScale();
  // Takes ownership of the shape and registers it for fromCpShape. Null is ignored.
  void addCpShape(cpShape* shape);
  /// The segments of an edge outline through points (closed: back to the first point).
  bool initSegments(const Vec2* points, int count, bool closed, const PhysicsMaterial& material,
                    float border);
  /// Every segment's end points times the scale change.
  void scaleSegments();
  static cpBody* sharedStaticBody();

  // A plain pointer that setBody doesn't retain; null while the shape sits on the shared static
  // body.
  PhysicsBody* body_ = nullptr;
  // Owned. Circles, polygons and single segments hold one entry; outlines and chains hold one per
  // segment, in point order.
  std::vector<cpShape*> cpShapes_;
  Type type_ = Type::UNKNOWN;
  float area_ = 0;
  // While body_ is set, the body has been told about changes to this value and to moment_, so both
  // should change through their setters.
  float mass_ = 0;
  float moment_ = 0;
  bool sensor_ = false;
  // The scale the Chipmunk geometry has now. newScaleX_ and newScaleY_ are the target, and the two
  // pairs differ only while updateScale runs.
  float scaleX_ = 1, scaleY_ = 1;
  float newScaleX_ = 1, newScaleY_ = 1;
  PhysicsMaterial material_;
  int tag_ = 0;
  // All bits are set, so by default a shape is in every category and its collision mask accepts
  // every category. The contact test mask starts with none.
  int categoryBitmask_ = static_cast<int>(0xFFFFFFFF);
  int collisionBitmask_ = static_cast<int>(0xFFFFFFFF);
  int contactTestBitmask_ = 0;
  int group_ = 0;
};

// A circle keeps no radius or offset of its own but reads both from its Chipmunk shape, so the
// values it returns include scaling.
class PhysicsShapeCircle : public PhysicsShape {
 public:
  static PhysicsShapeCircle* create(float radius,
                                    const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                    const Vec2& offset = Vec2::ZERO);
  static float calculateArea(float radius);
  static float calculateMoment(float mass, float radius, const Vec2& offset = Vec2::ZERO);
  float calculateDefaultMoment() override;
  float getRadius() const;
  Vec2 getOffset() override;
  float calculateArea() override;
  void setScale(float scaleX, float scaleY) override;

 protected:
  bool init(float radius, const PhysicsMaterial& material, const Vec2& offset);
  void updateScale() override;
};

// A convex polygon with at least three points; create returns null for fewer or for a null array.
class PhysicsShapePolygon : public PhysicsShape {
 public:
  static PhysicsShapePolygon* create(const Vec2* points, int count,
                                     const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                     const Vec2& offset = Vec2::ZERO);
  static float calculateArea(const Vec2* points, int count);
  static float calculateMoment(float mass, const Vec2* points, int count,
                               const Vec2& offset = Vec2::ZERO);
  float calculateDefaultMoment() override;
  /// Vertex i in local space (offset included), in the order given at creation.
  Vec2 getPoint(int i) const;
  void getPoints(Vec2* outPoints) const;
  int getPointsCount() const { return static_cast<int>(points_.size()); }
  Vec2 getCenter() override;
  float calculateArea() override;

 protected:
  bool init(const Vec2* points, int count, const PhysicsMaterial& material, const Vec2& offset);
  void updateScale() override;
  /// Writes points_ into the Chipmunk polygon, wound the way Chipmunk expects.
  void writeVertices();
  // Local-space corners with offset and scale applied. Any change has to be followed by
  // writeVertices, or Chipmunk keeps colliding with the old outline.
  std::vector<Vec2> points_;
};

// A polygon with four corners in a fixed order, from which getSize reads the current, scaled size.
class PhysicsShapeBox : public PhysicsShapePolygon {
 public:
  static PhysicsShapeBox* create(const Size& size,
                                 const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                 const Vec2& offset = Vec2::ZERO);
  Size getSize() const;
  // The offset given to create is already part of the corners, so the centre yields it.
  Vec2 getOffset() override { return getCenter(); }
};

// A single line with infinite mass and moment. Its getCenter is in local space, while the two end
// points are in world space.
class PhysicsShapeEdgeSegment : public PhysicsShape {
 public:
  static PhysicsShapeEdgeSegment* create(const Vec2& a, const Vec2& b,
                                         const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                         float border = 1);
  /// The end points in world space (they follow the body).
  Vec2 getPointA() const;
  Vec2 getPointB() const;
  Vec2 getCenter() override;

 protected:
  void updateScale() override;
};

// A closed outline with one segment per point, so the segment count doubles as the point count.
class PhysicsShapeEdgePolygon : public PhysicsShape {
 public:
  static PhysicsShapeEdgePolygon* create(const Vec2* points, int count,
                                         const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                         float border = 1);
  void getPoints(Vec2* outPoints) const;
  int getPointsCount() const { return static_cast<int>(cpShapes_.size()); }
  Vec2 getCenter() override;
 protected:
  void updateScale() override;
};

// Four segments around a rectangle. Its default border is 0, where the other edge shapes use 1.
class PhysicsShapeEdgeBox : public PhysicsShapeEdgePolygon {
 public:
  static PhysicsShapeEdgeBox* create(const Size& size,
                                     const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                     float border = 0, const Vec2& offset = Vec2::ZERO);
  Vec2 getOffset() override { return getCenter(); }
};

// An open line through the points, with no segment from the last back to the first.
class PhysicsShapeEdgeChain : public PhysicsShape {
 public:
  static PhysicsShapeEdgeChain* create(const Vec2* points, int count,
                                       const PhysicsMaterial& material = PHYSICSSHAPE_MATERIAL_DEFAULT,
                                       float border = 1);
  void getPoints(Vec2* outPoints) const;
  // One more than the segments, as the last segment's end is a point too. Buffers for getPoints
  // need this size.
  int getPointsCount() const { return static_cast<int>(cpShapes_.size()) + 1; }
  Vec2 getCenter() override;
 protected:
  void updateScale() override;
};

}  // namespace ge
