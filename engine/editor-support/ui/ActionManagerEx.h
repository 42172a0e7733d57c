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

/// The animations of every loaded older UI file, by the file name as given to the load
/// (the full path, so a/ui.json and b/ui.json keep their own). A file's animations go when
/// the same name loads again, at releaseActions, or when the widget tree they animate is
/// destroyed (a small component on the root tells the manager).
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
