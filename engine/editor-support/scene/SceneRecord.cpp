/*
 * Reads a component record in either form into one SceneRecord, so that its users need not know
 * which form the file had. JSON members are found by name, compact ones by position, and the has
 * flags tell an absent text from an empty one.
 */
#include "engine/editor-support/scene/SceneRecord.h"

#include <cstdlib>

#include <rapidjson/document.h>

#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/editor-support/scene/ComBase.h"

namespace studio {

// Fields are filled in as they are read and nothing is reset, so pass a fresh record and ignore
// its contents when the result is false. A source with JSON set is read as JSON, whatever else it
// holds.
bool readSceneRecord(const ComponentSource* source, int fileDataChild, SceneRecord* record) {
  if (!source || !record) return false;
  auto* json = DictionaryHelper::getInstance();
  if (source->json) {
    const rapidjson::Value& o = *source->json;
    if (!json || !o.IsObject()) return false;
    const char* className = json->getStringValue_json(o, "classname", nullptr);
    if (!className) return false;
    record->className = className;
    if (const char* name = json->getStringValue_json(o, "name", nullptr)) {
      record->hasName = true;
      record->name = name;
    }
    const rapidjson::Value& data = json->getSubDictionary_json(o, "fileData");
    // The file data must be an object, but path and plistFile inside it are both optional.
    if (!data.IsObject()) return false;
    if (const char* path = json->getStringValue_json(data, "path", nullptr)) {
      record->hasPath = true;
      record->path = path;
    }
    if (const char* plist = json->getStringValue_json(data, "plistFile", nullptr)) {
      record->hasPlist = true;
      record->plist = plist;
    }
    record->resourceType = json->checkObjectExist_json(data, "resourceType")
                               ? json->getIntValue_json(data, "resourceType", -1)
                               : -1;
    record->loop = json->getIntValue_json(o, "loop", 0);
    if (const char* action = json->getStringValue_json(o, "selectedactionname", nullptr)) {
      record->hasSelectedAction = true;
      record->selectedAction = action;
    }
    return true;
  }
  if (!source->node || !source->loader) return false;
  BinLoader* loader = source->loader;
  const stExpBinNode* children = source->node->GetChildArray(loader);
  const int count = source->node->GetChildNum();
  // Child 1 holds the class name, so two children are the minimum. The later fields are read only
  // if the count reaches them.
  if (!children || count < 2) return false;
  record->binary = true;
  const char* className = children[1].GetValue(loader);
  if (!className || !*className) return false;
  record->className = className;
  if (count > 2) {
    record->hasName = true;
    record->name = children[2].GetValue(loader);
  }
  // The position is the caller's, as it is not the same for all records: with fileDataChild 3 at
  // least four children are needed.
  if (count <= fileDataChild) return false;
  const stExpBinNode& data = children[fileDataChild];
  const stExpBinNode* items = data.GetChildArray(loader);
  if (!items || data.GetChildNum() < 1) return false;
  record->hasPath = true;
  record->path = items[0].GetValue(loader);
  if (data.GetChildNum() > 1) {
    record->hasPlist = true;
    record->plist = items[1].GetValue(loader);
  }
  // The third item is the type as text, so "1" gives 1; with two items or fewer it stays -1.
  record->resourceType = data.GetChildNum() > 2 ? std::atoi(items[2].GetValue(loader)) : -1;
  if (count > 5) record->loop = std::atoi(children[5].GetValue(loader));
  // Here the flag follows from the number of children alone: seven or more set it, even if the
  // text is empty.
  if (count > 6) {
    record->hasSelectedAction = true;
    record->selectedAction = children[6].GetValue(loader);
  }
  return true;
}

}  // namespace studio
