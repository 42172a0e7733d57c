#pragma once

#include <functional>
#include <string>

#include <rapidjson/fwd.h>

namespace ge {
class Component;
class Node;
class Ref;
}  // namespace ge

namespace studio {

class BinLoader;
struct stExpBinNode;

/// Builds node trees from scene files: game objects (plain nodes with their properties)
/// carrying components, and the scene's triggers. ".json" files are JSON, ".gsb" files
/// compact studio images. The triggers a load adds stay with the trigger manager after the
/// scene is gone; the reader holds the last load's root, which trigger actions may search.
/// Threads: main thread only; one process-wide instance.
class SceneReader {
 public:
  enum class AttachComponentType {
    /// Every game object is a new plain node; its render component's node becomes a child.
    NEW_NODE = 0,
    /// The render component's node itself is the game object's node.
    USE_RENDER_NODE = 1,
  };
  /// Called for each component record read, after serialize (null when none was made);
  /// the second argument is null for JSON records and the ComponentSource of a binary one.
  using ComponentCallback = std::function<void(ge::Ref*, void*)>;

  static SceneReader* getInstance();
  /// Also destroys the JSON accessor and the trigger manager and ends the audio facade.
  static void destroyInstance();
  static const char* version() { return "1.0.0.0"; }

  virtual ~SceneReader() = default;

  void setTarget(const ComponentCallback& callback) { callback_ = callback; }
  /// The root of the scene (autoreleased), or null; it becomes the current scene node,
  /// which the reader holds until the next load or destroyInstance.
  ge::Node* createNodeWithSceneFile(
      const std::string& fileName,
      AttachComponentType mode = AttachComponentType::NEW_NODE);
  /// Depth first from the current scene node, each node before its subtree.
  ge::Node* getNodeByTag(int tag);

  bool readJson(const std::string& fileName, rapidjson::Document& doc);
  /// The component for a scene file's class name, or null.
  ge::Component* createComponent(const std::string& className);
  ge::Node* createObject(const rapidjson::Value& record, ge::Node* parent,
                         AttachComponentType mode);
  ge::Node* createObject(BinLoader* loader, const stExpBinNode* object, ge::Node* parent,
                         AttachComponentType mode);
  void setPropertyFromJsonDict(const rapidjson::Value& record, ge::Node* node);
  void setPropertyFromJsonDict(BinLoader* loader, const stExpBinNode* object, ge::Node* node);

 private:
  SceneReader();
  /// Holds node (may be null) as the current scene node and lets go of the one before.
  void keepNode(ge::Node* node);

  ComponentCallback callback_;
  ge::Node* node_ = nullptr;  // the last load's root; retained
};

}  // namespace studio
