#pragma once
#include <cstddef>
#include <string>

#include "engine/base/Value.h"

namespace ge {

struct PlistNode;

// The mapping between property lists and engine values.
//
// Reading: dictionary -> MAP, array -> VECTOR, string -> STRING, true/false -> INTEGER 1/0,
// real -> DOUBLE, integer -> INTEGER (its low 32 bits); date and data entries are left out.
// Writing: FLOAT -> real (single precision), DOUBLE -> real, BOOLEAN -> true/false,
// INTEGER -> integer, STRING -> string, VECTOR -> array, MAP -> dictionary (keys sorted);
// BYTE, INT_KEY_MAP and NONE are left out.

/// False for kinds that are left out (the value is then untouched).
bool valueFromPlistNode(const PlistNode& node, Value* value);
/// False for kinds that are left out.
bool plistNodeFromValue(const Value& value, PlistNode* node);

/// The top-level dictionary of an XML property list; empty when the bytes are not a
/// property list or its top level is not a dictionary.
ValueMap valueMapFromPropertyList(const char* bytes, size_t size);
/// The same for a top-level array.
ValueVector valueVectorFromPropertyList(const char* bytes, size_t size);

std::string propertyListFromValueMap(const ValueMap& map);
std::string propertyListFromValueVector(const ValueVector& list);

}  // namespace ge
