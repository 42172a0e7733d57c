#pragma once
#include "engine/renderer/RenderTypes.h"

namespace ge {

class Texture2D;

/// Blend functions of GL: premultiplied alpha {GL_ONE, GL_ONE_MINUS_SRC_ALPHA} and
/// straight alpha {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}.
constexpr BlendFunc kBlendAlphaPremultiplied = {1u, 0x0303u};
constexpr BlendFunc kBlendAlphaNonPremultiplied = {0x0302u, 0x0303u};

/// A node that draws with a blend function.
class BlendProtocol {
 public:
  virtual ~BlendProtocol() = default;
  virtual void setBlendFunc(const BlendFunc& blendFunc) = 0;
  virtual const BlendFunc& getBlendFunc() const = 0;
};

/// A node that carries a texture and a blend function.
class TextureProtocol : public BlendProtocol {
 public:
  ~TextureProtocol() override = default;
  virtual Texture2D* getTexture() const = 0;
  virtual void setTexture(Texture2D* texture) = 0;
};

}  // namespace ge
