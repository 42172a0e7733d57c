/*
 * Draws physics shapes and joints as translucent polygons, lines and dots in a single draw node
 * placed in the world's scene. Geometry is read straight from the Chipmunk objects in body-local
 * coordinates, turned into world points and passed to the node. A frame starts with begin, which
 * wipes the previous drawing; drawShape and drawJoint then add to it. Both use the node without a
 * check, so they may be called only when begin has returned true.
 */
#include "engine/physics/PhysicsDebugDraw.h"

#include <chipmunk/chipmunk.h>

#include <cmath>
#include <vector>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Scene.h"
#include "engine/math/Color.h"
#include "engine/physics/PhysicsHelper.h"
#include "engine/physics/PhysicsJoint.h"
#include "engine/physics/PhysicsShape.h"
#include "engine/physics/PhysicsWorld.h"

namespace ge {

namespace {

const Color4F kFill(1.0f, 0.0f, 0.0f, 0.3f);
const Color4F kOutline(1.0f, 0.0f, 0.0f, 1.0f);
const Color4F kLine(0.0f, 0.0f, 1.0f, 1.0f);
const Color4F kPoint(0.0f, 1.0f, 0.0f, 1.0f);

// Applies the body's position and rotation, so drawings follow the simulated pose and not the
// scene node's.
Vec2 worldPoint(cpBody* body, cpVect local) { return toVec2(cpBodyLocalToWorld(body, local)); }

}  // namespace

PhysicsDebugDraw::PhysicsDebugDraw(PhysicsWorld& world) : world_(world) {
  drawNode_ = DrawNode::create();
  if (drawNode_ == nullptr) return;
  drawNode_->retain();  // the scene may let go of its children first
  world_.getScene().addChild(drawNode_);
}

PhysicsDebugDraw::~PhysicsDebugDraw() {
  if (drawNode_ == nullptr) return;
  // The reference taken in the constructor keeps the node alive while it leaves its parent; it is
  // given up only afterwards.
  drawNode_->removeFromParent();
  static_cast<Ref*>(drawNode_)->release();
  drawNode_ = nullptr;
}

// False means that no draw node could be created and nothing may be drawn.
bool PhysicsDebugDraw::begin() {
  if (drawNode_) drawNode_->clear();
  return drawNode_ != nullptr;
}

void PhysicsDebugDraw::drawShape(PhysicsShape& shape) {
  using Type = PhysicsShape::Type;
  const Type type = shape.getType();
  // One engine shape may own several Chipmunk shapes; an edge chain, for instance, is drawn
  // segment by segment.
  for (cpShape* s : shape.getCpShapes()) {
    cpBody* body = cpShapeGetBody(s);
    switch (type) {
      case Type::CIRCLE: {
        const Vec2 centre = worldPoint(body, cpCircleShapeGetOffset(s));
        const float radius = static_cast<float>(cpCircleShapeGetRadius(s));
        Vec2 points[12];
        for (int i = 0; i < 12; ++i) {
          // Twelve corners lie 30 degrees apart: i = 3 gives 90 degrees, the point one radius
          // straight above the centre.
          const float angle = static_cast<float>(i * 2 * M_PI / 12);
          points[i] = centre + Vec2(std::cos(angle), std::sin(angle)) * radius;
        }
        drawNode_->drawPolygon(points, 12, kFill, 1, kOutline);
        break;
      }
      case Type::EDGESEGMENT:
      case Type::EDGEBOX:
      case Type::EDGEPOLYGON:
      case Type::EDGECHAIN: {
        const float radius = static_cast<float>(cpSegmentShapeGetRadius(s));
        // A segment without thickness would be invisible, so radius 0 is drawn as 1; a radius of 3
        // stays 3.
        drawNode_->drawSegment(worldPoint(body, cpSegmentShapeGetA(s)),
                               worldPoint(body, cpSegmentShapeGetB(s)),
                               radius == 0 ? 1.0f : radius, kOutline);
        break;
      }
      case Type::POLYGON:
      case Type::BOX: {
        const int count = cpPolyShapeGetCount(s);
        std::vector<Vec2> points(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) points[i] = worldPoint(body, cpPolyShapeGetVert(s, i));
        drawNode_->drawPolygon(points.data(), count, kFill, 1, kOutline);
        break;
      }
      default:
        break;
    }
  }
}

void PhysicsDebugDraw::drawJoint(PhysicsJoint& joint) {
  for (cpConstraint* c : joint.getCpConstraints()) {
    cpBody* a = cpConstraintGetBodyA(c);
    cpBody* b = cpConstraintGetBodyB(c);
    Vec2 p1, p2;
    bool line = true;
    if (cpConstraintIsPinJoint(c)) {
      p1 = worldPoint(a, cpPinJointGetAnchorA(c));
      p2 = worldPoint(b, cpPinJointGetAnchorB(c));
    } else if (cpConstraintIsSlideJoint(c)) {
      p1 = worldPoint(a, cpSlideJointGetAnchorA(c));
      p2 = worldPoint(b, cpSlideJointGetAnchorB(c));
    } else if (cpConstraintIsDampedSpring(c)) {
      p1 = worldPoint(a, cpDampedSpringGetAnchorA(c));
      p2 = worldPoint(b, cpDampedSpringGetAnchorB(c));
    } else if (cpConstraintIsPivotJoint(c)) {
      p1 = worldPoint(a, cpPivotJointGetAnchorA(c));
      p2 = worldPoint(b, cpPivotJointGetAnchorB(c));
      // A pivot holds its two anchors together, so a line would have almost no length; the two
      // dots show any drift.
      line = false;
    } else if (cpConstraintIsGrooveJoint(c)) {
      // Both groove ends belong to body a and the sliding anchor to body b. This case draws
      // everything itself and so skips the shared code below.
      drawNode_->drawSegment(worldPoint(a, cpGrooveJointGetGrooveA(c)),
                             worldPoint(a, cpGrooveJointGetGrooveB(c)), 1, kLine);
      drawNode_->drawDot(worldPoint(b, cpGrooveJointGetAnchorB(c)), 2, kPoint);
      continue;
    } else {
      continue;  // gears, rotary springs and limits, ratchets and motors have no picture
    }
    if (line) drawNode_->drawSegment(p1, p2, 1, kLine);
    drawNode_->drawDot(p1, 2, kPoint);
    drawNode_->drawDot(p2, 2, kPoint);
  }
}

}  // namespace ge
