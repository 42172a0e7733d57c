#pragma once

#include <string>

#include <rapidjson/fwd.h>

#include "engine/2d/Component.h"

namespace ge {
class Node;
}

namespace studio {

/// Holds one render node of a scene node (sprite, tile map, particle system, armature or
/// widget tree) and keeps it a child of its owner while the owner is on the stage.
/// Threads: main thread only.
class ComRender : public ge::Component {
 public:
  static ComRender* create();
  static ComRender* create(ge::Node* node, const char* comName);
  static ge::Ref* createInstance();
  static constexpr const char* kComponentName = "GEComRender";

  ~ComRender() override;

  void onEnter() override;
  void onExit() override;
  void onAdd() override;
  void onRemove() override;
  bool serialize(void* source) override;

  virtual ge::Node* getNode() { return render_; }
  virtual void setNode(ge::Node* node);

  bool readJson(const std::string& fileName, rapidjson::Document& doc);

 protected:
  ComRender();

 private:
  void attach();
  void detach(bool cleanup);

  ge::Node* render_ = nullptr;
};

}  // namespace studio
