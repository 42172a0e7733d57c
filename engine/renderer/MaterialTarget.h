#pragma once

namespace ge {

class GLProgramState;

/// What a material needs of the node it draws for: the node's program state, which a
/// pass without one of its own draws with. The scene graph's node implements it; tests
/// use small doubles. Main thread only.
class MaterialTarget {
 public:
  virtual ~MaterialTarget() = default;

  /// The node's program state, or null.
  virtual GLProgramState* getTargetProgramState() const = 0;
};

}  // namespace ge
