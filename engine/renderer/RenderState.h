#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Ref.h"

namespace ge {

class Texture2D;

/// Fixed-function state (blending, culling, depth) of a material, technique or pass, and
/// the mirror of what GL currently has. Main thread only.
///
/// A render state owns one state block and points (weakly) at its parent: a pass's
/// effective state is its material's block, overridden by its technique's, overridden by
/// its own. Binding one binds its own texture, when it has one, to unit 0.
class RenderState : public Ref {
 public:
  /// Blend, cull and depth state. A block records only what differs from the engine
  /// defaults; one process-wide default block mirrors GL.
  class StateBlock : public Ref {
   public:
    /// Bits of the states that differ from the engine defaults.
    enum : int64_t {
      RS_BLEND = 0x1,
      RS_BLEND_FUNC = 0x2,
      RS_CULL_FACE = 0x4,
      RS_DEPTH_TEST = 0x8,
      RS_DEPTH_WRITE = 0x10,
      RS_DEPTH_FUNC = 0x20,
      RS_CULL_FACE_SIDE = 0x40,
      RS_FRONT_FACE = 0x800,
      RS_ALL_ONES = 0x7FFFFFFFFFFFFFFF,
    };

    /// A new block with the defaults, autoreleased; null when out of memory.
    static StateBlock* create();

    /// The mirror of the GL state; null before RenderState::initialize.
    static StateBlock* getDefaultStateBlock();

    /// restore with this block's bits, then bindNoRestore.
    void bind();
    /// Applies the states this block sets that differ from the mirror.
    void bindNoRestore();
    /// Returns every state the mirror marks changed, except those in overrideBits, to
    /// the engine default.
    static void restore(int64_t overrideBits);
    /// Marks the states of stateBits as changed in the mirror, then restores them.
    static void invalidate(int64_t stateBits);
    /// Turns depth writes on when the mirror says they are off.
    static void enableDepthWrite();

    void setBlend(bool enabled);
    void setBlendSrc(unsigned int factor);
    void setBlendDst(unsigned int factor);
    void setBlendFunc(unsigned int src, unsigned int dst);
    void setCullFace(bool enabled);
    void setCullFaceSide(unsigned int side);
    void setFrontFace(unsigned int winding);
    void setDepthTest(bool enabled);
    void setDepthWrite(bool enabled);
    void setDepthFunction(unsigned int func);
    /// A key and value from a material file ("blend", "blendSrc", "depthFunc", ...);
    /// other keys are ignored.
    void setState(const std::string& key, const std::string& value);

    int64_t getBits() const { return bits_; }
    bool getBlend() const { return blendEnabled_; }
    unsigned int getBlendSrc() const { return blendSrc_; }
    unsigned int getBlendDst() const { return blendDst_; }
    bool getCullFace() const { return cullFaceEnabled_; }
    unsigned int getCullFaceSide() const { return cullFaceSide_; }
    unsigned int getFrontFace() const { return frontFace_; }
    bool getDepthTest() const { return depthTestEnabled_; }
    bool getDepthWrite() const { return depthWriteEnabled_; }
    unsigned int getDepthFunction() const { return depthFunction_; }

   private:
    friend class RenderState;
    StateBlock();
    ~StateBlock() override;

    bool cullFaceEnabled_ = false;
    bool depthTestEnabled_ = true;
    bool depthWriteEnabled_ = false;
    unsigned int depthFunction_;
    bool blendEnabled_ = true;
    unsigned int blendSrc_;
    unsigned int blendDst_;
    unsigned int cullFaceSide_;
    unsigned int frontFace_;
    int64_t bits_ = 0;

    static StateBlock* s_defaultState;
  };

  /// Creates the default block when there is none (the director calls it at start).
  static void initialize();
  /// Releases the default block (the director's purge).
  static void finalize();

  StateBlock* getStateBlock() const { return state_; }
  /// Weak pointer to the parent (material of a technique, technique of a pass).
  void setParent(RenderState* parent) { parent_ = parent; }
  RenderState* getParent() const { return parent_; }

  /// Retains texture (null clears it).
  void setTexture(Texture2D* texture);
  Texture2D* getTexture() const { return texture_; }

  /// Applies the combined state of this render state and its ancestors, and binds its own
  /// texture (an ancestor's is not bound).
  void bind();
  /// Walking up from this one, the first render state whose parent is below (or null);
  /// null when this one is below.
  RenderState* getTopmost(RenderState* below);

 protected:
  RenderState();
  ~RenderState() override;

  StateBlock* state_ = nullptr;
  RenderState* parent_ = nullptr;
  Texture2D* texture_ = nullptr;
};

}  // namespace ge
