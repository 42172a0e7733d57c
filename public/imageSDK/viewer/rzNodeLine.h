#pragma once
#include <cstdint>
#include <vector>

#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/Node.h"
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/CustomCommand.h"
#include "public/imageSDK/viewer/rzActorObject.h"
#include "public/imageSDK/viewer/rzNodeObject.h"
#include "public/imageSDK/viewer/rzNodeSprite.h"

namespace rzImageSDK {

/// Coloured segments in the node's 3D space, all drawn with one GL line draw from client
/// memory. Drawn only by render-window cameras.
///
/// Main thread only; the vertices must not change between queuing and drawing in a frame.
class rzNodeLine : public ge::Node, public ge::ClippingProtocol, public rzNodeObject {
 public:
  /// Position then colour bytes; two consecutive vertices make one segment.
  struct Vertex {
    ge::Vec3 position;
    ge::Color4B color;
  };
  static_assert(sizeof(Vertex) == 16, "vertex layout handed to GL");

  /// Autoreleased; null when init fails.
  static rzNodeLine* create();

  bool init() override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;

  /// Colour channels x 255, truncated.
  void addLine(const ge::Vec3& from, const ge::Vec3& to, const ge::Color4F& color);
  /// Removes every vertex; the storage stays.
  void clear() { vertices_.clear(); }
  /// Values below 1 become 1.
  void setLineWidth(int width) { lineWidth_ = width < 1 ? 1 : width; }
  int getLineWidth() const { return lineWidth_; }
  const std::vector<Vertex>& getVertices() const { return vertices_; }

 protected:
  rzNodeLine() = default;
  void onDraw(const ge::Mat4& transform);

  std::vector<Vertex> vertices_;
  ge::CustomCommand command_;
  int lineWidth_ = 4;
};

/// An actor with one line node (a plain node of its window), for coordinate axes.
///
/// Main thread only.
class rzActorLine : public rzActorObject {
 public:
  /// Autoreleased; null when init fails.
  static rzActorLine* create();
  ~rzActorLine() override;

  bool init() override;
  void clear() override;
  /// 50-unit axes from the matrix's origin: x red, z blue, y green.
  void drawAxes(const ge::Mat4& matrix);
  rzNodeLine* getLineNode() const { return lineNode_; }

 protected:
  rzActorLine() = default;
  rzNodeLine* lineNode_ = nullptr;
};

/// One segment drawn as the stretched white line sprite, turned towards the camera's view
/// direction (given by 9118 of its window).
///
/// Main thread only.
class rzNodeLineTexture : public rzNodeSprite {
 public:
  /// Autoreleased; null when init fails.
  static rzNodeLineTexture* create();

  bool init() override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  using ge::Node::visit;
  void setTexture(const std::string& filename) override { rzNodeSprite::setTexture(filename); }
  using rzNodeSprite::setTexture;
  /// Follows the window's 9118 (view and up directions).
  void setRenderWindow(rzRenderWindowBase* window) override;

  /// Stretches the sprite from `from` to `to` (half height) and orients it.
  void setLine(const ge::Vec3& from, const ge::Vec3& to);
  void setViewDirections(const ge::Vec3& view, const ge::Vec3& up);

 protected:
  rzNodeLineTexture() = default;
  /// Columns: the line direction, the side (normal to the view and the line), their normal,
  /// and the start point. Segments shorter than 0.01 keep their orientation.
  void orient();

  ge::Vec3 from_, to_;
  ge::Vec3 view_ = ge::Vec3(1, 0, 0);
  ge::Vec3 up_ = ge::Vec3(0, 1, 0);
  bool reorient_ = false;
};

}  // namespace rzImageSDK
