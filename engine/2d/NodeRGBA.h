#pragma once
#include "engine/2d/Layer.h"
#include "engine/2d/Node.h"

namespace ge {

/// The older colour interface; nodes that offer it forward to their node colour operations.
class __RGBAProtocol {
 public:
  virtual ~__RGBAProtocol() = default;
  virtual void setColor(const Color3B& color) = 0;
  virtual const Color3B& getColor() const = 0;
  virtual const Color3B& getDisplayedColor() const = 0;
  virtual uint8_t getDisplayedOpacity() const = 0;
  virtual uint8_t getOpacity() const = 0;
  virtual void setOpacity(uint8_t opacity) = 0;
  virtual void setOpacityModifyRGB(bool value) = 0;
  virtual bool isOpacityModifyRGB() const = 0;
  virtual bool isCascadeColorEnabled() const = 0;
  virtual void setCascadeColorEnabled(bool enabled) = 0;
  virtual void updateDisplayedColor(const Color3B& color) = 0;
  virtual bool isCascadeOpacityEnabled() const = 0;
  virtual void setCascadeOpacityEnabled(bool enabled) = 0;
  virtual void updateDisplayedOpacity(uint8_t opacity) = 0;
};

/// Forwards every __RGBAProtocol operation to the node's own; OpacityModifyRGB is off and
/// cannot be switched on.
template <class Base>
class RGBAForwarding : public Base, public __RGBAProtocol {
 public:
  void setColor(const Color3B& color) override { Base::setColor(color); }
  const Color3B& getColor() const override { return Base::getColor(); }
  const Color3B& getDisplayedColor() const override { return Base::getDisplayedColor(); }
  uint8_t getDisplayedOpacity() const override { return Base::getDisplayedOpacity(); }
  uint8_t getOpacity() const override { return Base::getOpacity(); }
  void setOpacity(uint8_t opacity) override { Base::setOpacity(opacity); }
  void setOpacityModifyRGB(bool) override {}
  bool isOpacityModifyRGB() const override { return false; }
  bool isCascadeColorEnabled() const override { return Base::isCascadeColorEnabled(); }
  void setCascadeColorEnabled(bool enabled) override { Base::setCascadeColorEnabled(enabled); }
  void updateDisplayedColor(const Color3B& color) override { Base::updateDisplayedColor(color); }
  bool isCascadeOpacityEnabled() const override { return Base::isCascadeOpacityEnabled(); }
  void setCascadeOpacityEnabled(bool enabled) override { Base::setCascadeOpacityEnabled(enabled); }
  void updateDisplayedOpacity(uint8_t opacity) override { Base::updateDisplayedOpacity(opacity); }
};

/// A node with the older colour interface (kept for the class set; nothing creates one).
class __NodeRGBA : public RGBAForwarding<Node> {
 public:
  static __NodeRGBA* create();
};

/// A layer with the older colour interface.
class __LayerRGBA : public RGBAForwarding<Layer> {
 public:
  static __LayerRGBA* create();
};

}  // namespace ge
