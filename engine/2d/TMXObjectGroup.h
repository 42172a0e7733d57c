#pragma once
#include <string>

#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/math/Vec2.h"

namespace ge {

/// A group of free-form objects of a tile map; each object is a dictionary.
class TMXObjectGroup : public Ref {
 public:
  TMXObjectGroup() = default;

  /// A copy of the first object whose "name" equals the name; empty when none does.
  ValueMap getObject(const std::string& objectName) const;
  /// A copy of the property, or a null value.
  Value getProperty(const std::string& propertyName) const;

  const std::string& getGroupName() const { return _groupName; }
  void setGroupName(const std::string& name) { _groupName = name; }
  const Vec2& getPositionOffset() const { return _positionOffset; }
  void setPositionOffset(const Vec2& offset) { _positionOffset = offset; }
  ValueMap& getProperties() { return _properties; }
  void setProperties(const ValueMap& properties) { _properties = properties; }
  ValueVector& getObjects() { return _objects; }
  void setObjects(const ValueVector& objects) { _objects = objects; }

  std::string _groupName;
  Vec2 _positionOffset;
  ValueMap _properties;
  ValueVector _objects;
};

}  // namespace ge
