#pragma once

#include <string>

namespace studio {

struct ComponentSource;

/// One component record of a scene file, read from either form.
struct SceneRecord {
  bool binary = false;
  std::string className;
  bool hasName = false;
  std::string name;        // "" when absent
  bool hasPath = false, hasPlist = false;
  std::string path, plist;
  int resourceType = -1;   // absent: -1
  int loop = 0;
  bool hasSelectedAction = false;
  std::string selectedAction;
};

/// Reads the record; fileDataChild is the position of the file data among a binary
/// record's children. False when the class name or the file data is missing.
bool readSceneRecord(const ComponentSource* source, int fileDataChild, SceneRecord* record);

}  // namespace studio
