#pragma once

#include <string>
#include <unordered_map>

#include <rapidjson/fwd.h>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/ui/ActionObject.h"

namespace ge {
class CallFunc;
class Node;
}  // namespace ge

namespace studio {

/// The animations of every loaded older UI file, keyed by the file's own name (the part
/// after its last '/'; lookups take a name with or without its directory), so a/ui.json
/// and b/ui.json share one entry and the later load replaces the earlier's animations.
/// A file's animations go when a file of that name loads again, at releaseActions, or
/// when the widget tree they animate is destroyed (a small component on the root tells
/// the manager).
/// Threads: main thread only.
class ActionManagerEx : public ge::Ref {
 public:
  static ActionManagerEx* getInstance();
  /// releaseActions, then deletes the manager.
  static void destroyInstance();

  void initWithDictionary(const char* jsonName, const rapidjson::Value& dic, ge::Ref* root);
  void initWithBinary(const char* file, ge::Ref* root, BinLoader* loader,
                      const stExpBinNode* node);

  ActionObject* getActionByName(const char* jsonName, const char* actionName);
  ActionObject* playActionByName(const char* jsonName, const char* actionName);
  ActionObject* playActionByName(const char* jsonName, const char* actionName,
                                 ge::CallFunc* func);
  ActionObject* stopActionByName(const char* jsonName, const char* actionName);
  /// Stops every animation of every file, then forgets them all.
  void releaseActions();

  /// Called when root (the tree of file jsonName) is being destroyed: forgets the file's
  /// animations if they still belong to that tree.
  void releaseActionsOfRoot(const std::string& jsonName, ge::Node* root);

  /// The table key of a file name: the part after its last '/', or the whole name.
  static std::string fileKey(const std::string& fileName);

 private:
  ActionManagerEx() = default;
  ~ActionManagerEx() override;

  struct FileActions {
    ge::Node* root = nullptr;  // not retained
    ge::Vector<ActionObject*> actions;
  };
  void store(const std::string& key, ge::Ref* root, ge::Vector<ActionObject*>&& actions);
  // Stops a list taken out of the table; rootGoes lets its tracks forget the root.
  static void stopAll(const ge::Vector<ActionObject*>& actions, ge::Node* root,
                      bool rootGoes = false);

  std::unordered_map<std::string, FileActions> actionDic_;
};

}  // namespace studio
