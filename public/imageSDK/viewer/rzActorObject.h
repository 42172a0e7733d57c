#pragma once
#include "engine/2d/Node.h"
#include "engine/base/Vector.h"
#include "public/imageSDK/viewer/rzObject.h"

namespace rzImageSDK {

class rzRenderWindowBase;

/// The base of everything a render window shows: it keeps three lists of nodes (plain
/// children of the window, actor nodes drawn by the scene camera, overlay nodes drawn by the
/// overlay camera), retained while listed and tagged with the actor's object id, and hands
/// them to its window as one set. The window is set once; later attaches are ignored.
/// clear does not take the nodes out of the window: an owner that drops an actor while the
/// window lives calls detachNodes first.
///
/// Main thread only.
class rzActorObject : public rzObject {
 public:
  /// Autoreleased; null when init fails.
  static rzActorObject* create();
  ~rzActorObject() override;

  void clear() override;
  bool init() override;
  /// Retains the window and hands it every listed node; ignored once a window is set.
  virtual void setRenderWindow(rzRenderWindowBase* window);
  rzRenderWindowBase* getRenderWindow() const { return window_; }
  virtual void setShown(bool shown) { shown_ = shown; }
  bool isShown() const { return shown_; }
  /// Only while a window is set: every listed node.
  virtual void setVisible(bool visible);

  void addNode(ge::Node* node);
  void removeNode(ge::Node* node);
  void addActorNode(ge::Node* node);
  void removeActorNode(ge::Node* node);
  void addOverlayNode(ge::Node* node);
  /// Takes every listed node out of the window; lists and window stay.
  void detachNodes();

  const ge::Vector<ge::Node*>& getNodes() const { return nodes_; }
  const ge::Vector<ge::Node*>& getActorNodes() const { return actorNodes_; }
  const ge::Vector<ge::Node*>& getOverlayNodes() const { return overlayNodes_; }

 protected:
  rzActorObject() = default;
  /// False when the node is listed already; else tags and appends it.
  bool list(ge::Vector<ge::Node*>& nodes, ge::Node* node);
  static void unlist(ge::Vector<ge::Node*>& nodes, ge::Node* node);

  ge::Vector<ge::Node*> nodes_;
  ge::Vector<ge::Node*> actorNodes_;
  ge::Vector<ge::Node*> overlayNodes_;
  rzRenderWindowBase* window_ = nullptr;
  bool shown_ = false;
};

}  // namespace rzImageSDK
