#pragma once

// The parsed JSON model file; included by the bundle's sources only.
#include <rapidjson/document.h>

#include "engine/3d/Bundle3D.h"

namespace ge {

struct Bundle3D::Json {
  rapidjson::Document document;
};

}  // namespace ge
