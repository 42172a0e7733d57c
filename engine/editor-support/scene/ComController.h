#pragma once

#include "engine/2d/Component.h"
#include "engine/editor-support/scene/InputDelegate.h"

namespace studio {

/// Makes its owner's per-frame update run (so the owner's components update every frame)
/// and offers the input handlers to subclasses. Turns no input on by itself.
/// Threads: main thread only.
class ComController : public ge::Component, public InputDelegate {
 public:
  static ComController* create();
  static ge::Ref* createInstance();
  static constexpr const char* kComponentName = "GEComController";

  ~ComController() override = default;

  bool init() override { return true; }
  /// Both schedule the owner's update (priority 0) when there is an owner.
  void onEnter() override;
  void onAdd() override;
  void onExit() override {}
  void onRemove() override {}
  void update(float) override {}

 protected:
  ComController();
};

}  // namespace studio
