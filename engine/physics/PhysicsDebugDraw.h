#pragma once

namespace ge {

class DrawNode;
class PhysicsJoint;
class PhysicsShape;
class PhysicsWorld;

/// Draws a world's shapes and joints into one draw node in the world's scene.
class PhysicsDebugDraw {
 public:
  explicit PhysicsDebugDraw(PhysicsWorld& world);

  /// Clears the drawing; true.
  virtual bool begin();
  virtual void end() {}
  virtual void drawShape(PhysicsShape& shape);
  virtual void drawJoint(PhysicsJoint& joint);
  virtual void drawContact() {}
  virtual ~PhysicsDebugDraw();
  DrawNode* getDrawNode() const { return drawNode_; }

  PhysicsDebugDraw(const PhysicsDebugDraw&) = delete;
  PhysicsDebugDraw& operator=(const PhysicsDebugDraw&) = delete;

 protected:
  DrawNode* drawNode_ = nullptr;
  PhysicsWorld& world_;
};

}  // namespace ge
