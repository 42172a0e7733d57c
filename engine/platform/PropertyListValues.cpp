/*
 * Converts recursively between property-list nodes and engine values, and offers whole-text
 * helpers on top. Reading parses the bytes, checks the kind of the top-level node, converts the
 * tree and moves the container out of the result. Writing wraps the container in a Value, builds
 * the node tree and serialises it. A kind without a counterpart makes the converter return false,
 * and the enclosing container then skips that entry instead of failing as a whole.
 */
#include "engine/platform/PropertyListValues.h"

#include <algorithm>
#include <cstdint>

#include "engine/platform/PropertyList.h"

namespace ge {

bool valueFromPlistNode(const PlistNode& node, Value* value) {
  switch (node.kind) {
    case PlistNode::Kind::Dictionary: {
      ValueMap map;
      for (size_t i = 0; i < node.keys.size(); ++i) {
        // keys and children are parallel, so index i serves both. When a key occurs twice, the
        // later entry replaces the earlier one in the map.
        Value child;
        if (valueFromPlistNode(node.children[i], &child)) map[node.keys[i]] = std::move(child);
      }
      *value = Value(std::move(map));
      return true;
    }
    case PlistNode::Kind::Array: {
      ValueVector list;
      for (const PlistNode& c : node.children) {
        Value child;
        if (valueFromPlistNode(c, &child)) list.push_back(std::move(child));
      }
      *value = Value(std::move(list));
      return true;
    }
    case PlistNode::Kind::String:
      *value = Value(node.text);
      return true;
    case PlistNode::Kind::Boolean:
      *value = Value(node.boolean ? 1 : 0);
      return true;
    case PlistNode::Kind::Real:
      *value = node.single ? Value(static_cast<float>(node.real)) : Value(node.real);
      return true;
    // Going through uint32_t keeps just the low 32 bits: 4294967297 becomes 1 and 4294967295
    // becomes -1.
    case PlistNode::Kind::Integer:
      *value = Value(static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(node.integer))));
      return true;
    case PlistNode::Kind::Data:
    case PlistNode::Kind::Date:
      return false;
  }
  return false;
}

bool plistNodeFromValue(const Value& value, PlistNode* node) {
  switch (value.getType()) {
    case Value::Type::FLOAT:
      *node = PlistNode::makeReal(value.asFloat(), true);
      return true;
    case Value::Type::DOUBLE:
      *node = PlistNode::makeReal(value.asDouble());
      return true;
    case Value::Type::BOOLEAN:
      *node = PlistNode::makeBoolean(value.asBool());
      return true;
    case Value::Type::INTEGER:
      *node = PlistNode::makeInteger(value.asInt());
      return true;
    case Value::Type::STRING:
      *node = PlistNode::makeString(value.asString());
      return true;
    case Value::Type::VECTOR: {
      *node = PlistNode::makeArray();
      for (const Value& v : value.asValueVector()) {
        PlistNode child;
        if (plistNodeFromValue(v, &child)) node->children.push_back(std::move(child));
      }
      return true;
    }
    case Value::Type::MAP: {
      *node = PlistNode::makeDictionary();
      // Sorting pointers gives a text that does not depend on the map's iteration order, without
      // copying keys or values.
      std::vector<const ValueMap::value_type*> entries;
      for (const auto& entry : value.asValueMap()) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* entry : entries) {
        PlistNode child;
        // The key is added only once its value has converted, which keeps keys and children the
        // same length.
        if (plistNodeFromValue(entry->second, &child)) {
          node->keys.push_back(entry->first);
          node->children.push_back(std::move(child));
        }
      }
      return true;
    }
    case Value::Type::BYTE:
    case Value::Type::INT_KEY_MAP:
    case Value::Type::NONE:
      return false;
  }
  return false;
}

ValueMap valueMapFromPropertyList(const char* bytes, size_t size) {
  PlistNode root;
  if (!parsePropertyList(bytes, size, &root) || root.kind != PlistNode::Kind::Dictionary)
    return ValueMap();
  // The kind was checked above, so the conversion succeeds and the value holds a map that can be
  // moved out.
  Value value;
  valueFromPlistNode(root, &value);
  return std::move(value.asValueMap());
}

ValueVector valueVectorFromPropertyList(const char* bytes, size_t size) {
  PlistNode root;
  if (!parsePropertyList(bytes, size, &root) || root.kind != PlistNode::Kind::Array)
    return ValueVector();
  Value value;
  valueFromPlistNode(root, &value);
  return std::move(value.asValueVector());
}

std::string propertyListFromValueMap(const ValueMap& map) {
  PlistNode root;
  // A MAP always converts, so the result needs no check; entries that are left out are dropped
  // further down.
  plistNodeFromValue(Value(map), &root);
  return writePropertyList(root);
}

std::string propertyListFromValueVector(const ValueVector& list) {
  PlistNode root;
  plistNodeFromValue(Value(list), &root);
  return writePropertyList(root);
}

}  // namespace ge
