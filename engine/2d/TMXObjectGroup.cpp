/*
 * Finds objects by a linear scan, where the first match wins, and properties by key; both return
 * copies, or an empty map or default Value when nothing matches.
 */
#include "engine/2d/TMXObjectGroup.h"

namespace ge {

ValueMap TMXObjectGroup::getObject(const std::string& objectName) const {
  for (const Value& object : _objects) {
    if (object.getType() != Value::Type::MAP) continue;
    const ValueMap& map = object.asValueMap();
    auto it = map.find("name");
    if (it != map.end() && it->second.asString() == objectName) return map;
  }
  return ValueMap();
}

Value TMXObjectGroup::getProperty(const std::string& propertyName) const {
  auto it = _properties.find(propertyName);
  return it == _properties.end() ? Value() : it->second;
}

}  // namespace ge
