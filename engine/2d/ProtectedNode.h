#pragma once
#include "engine/2d/Node.h"

namespace ge {

/// A node with a second, separate list of protected children (a control's own drawing
/// parts). They take part in drawing, lifecycle, colour, camera flags, global Z, Z stacking
/// and the search by name, but not in the ordinary child operations. Main thread only.
class ProtectedNode : public Node {
 public:
  static ProtectedNode* create();
  ~ProtectedNode() override;

  Node* getDescendantByName(const std::string& name) override;
  void stackChildrenZOrder() override;
  void setGlobalZOrder(float globalZOrder) override;
  void onEnter() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void onExitTransitionDidStart() override;
  void cleanup() override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  using Node::visit;
  void updateDisplayedOpacity(uint8_t parentOpacity) override;
  void updateDisplayedColor(const Color3B& parentColor) override;
  void addCameraMask(int flag, bool applyChildren = true) override;
  void removeCameraMask(int flag, bool applyChildren = true) override;
  void disableCascadeOpacity() override;
  void disableCascadeColor() override;
  /// The event dispatcher sees the protected children after the ordinary ones, so the
  /// listeners of nodes below them (content held in a protected container) take part in
  /// the drawing-order priority.
  void sortAllChildren() override;
  std::size_t getEventChildCount() const override {
    return static_cast<std::size_t>(children_.size() + protectedChildren_.size());
  }
  EventNode* getEventChild(std::size_t index) const override {
    const auto n = static_cast<std::size_t>(children_.size());
    return index < n ? children_.at(static_cast<ssize_t>(index))
                     : protectedChildren_.at(static_cast<ssize_t>(index - n));
  }

  virtual void addProtectedChild(Node* child);
  virtual void addProtectedChild(Node* child, int localZOrder);
  /// Refuses (logs) a null child or one that already has a parent.
  virtual void addProtectedChild(Node* child, int localZOrder, int tag);
  virtual Node* getProtectedChildByTag(int tag);
  virtual void removeProtectedChild(Node* child, bool cleanup = true);
  virtual void removeProtectedChildByTag(int tag, bool cleanup = true);
  virtual void removeAllProtectedChildren() { removeAllProtectedChildrenWithCleanup(true); }
  virtual void removeAllProtectedChildrenWithCleanup(bool cleanup);
  virtual void reorderProtectedChild(Node* child, int localZOrder);
  virtual void sortAllProtectedChildren();

  const Vector<Node*>& getProtectedChildren() const { return protectedChildren_; }

 protected:
  ProtectedNode() = default;

  Vector<Node*> protectedChildren_;
  bool reorderProtectedChildDirty_ = false;
};

}  // namespace ge
