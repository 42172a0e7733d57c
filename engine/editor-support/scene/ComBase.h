#pragma once

#include <rapidjson/fwd.h>

namespace studio {

class BinLoader;
struct stExpBinNode;

/// What a scene component's serialize gets (as an untyped pointer): the component's JSON
/// object, or its node of an older compact image with the loader that owns it.
struct ComponentSource {
  const rapidjson::Value* json = nullptr;
  const stExpBinNode* node = nullptr;
  BinLoader* loader = nullptr;
};

}  // namespace studio
