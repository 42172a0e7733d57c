#pragma once
#include <cstdint>

namespace ge {

class Mat4;

/// The unit of work a node hands to the renderer while it is visited. Commands are
/// members of their nodes, re-initialised and queued every frame; the renderer does not
/// own them and they must outlive the frame's Renderer::render. Main thread only.
class RenderCommand {
 public:
  enum class Type : int {
    UNKNOWN_COMMAND = 0,
    QUAD_COMMAND = 1,
    CUSTOM_COMMAND = 2,
    BATCH_COMMAND = 3,
    GROUP_COMMAND = 4,
    MESH_COMMAND = 5,
    PRIMITIVE_COMMAND = 6,
    TRIANGLES_COMMAND = 7,
  };

  /// The node flag that renders a command in 3D.
  static constexpr uint32_t kFlagRenderAs3D = 1u << 8;

  virtual ~RenderCommand();

  /// Global order; with kFlagRenderAs3D in flags, the 3D flag is set and (while a camera
  /// is visited) the depth is the camera's view depth of modelView; without, both reset.
  void init(float globalOrder, const Mat4& modelView, uint32_t flags);

  Type getType() const { return type_; }
  float getGlobalOrder() const { return globalOrder_; }
  bool isTransparent() const { return isTransparent_; }
  void setTransparent(bool transparent) { isTransparent_ = transparent; }
  bool isSkipBatching() const { return skipBatching_; }
  void setSkipBatching(bool skip) { skipBatching_ = skip; }
  bool is3D() const { return is3D_; }
  void set3D(bool value) { is3D_ = value; }
  float getDepth() const { return depth_; }
  void setDepth(float depth) { depth_ = depth; }

 protected:
  RenderCommand();

  Type type_ = Type::UNKNOWN_COMMAND;
  float globalOrder_ = 0.0f;
  bool isTransparent_ = true;
  bool skipBatching_ = false;
  bool is3D_ = false;
  float depth_ = 0.0f;
};

}  // namespace ge
