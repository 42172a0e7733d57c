#pragma once

#include <string>

#include "engine/base/Data.h"

namespace ge {
namespace test {

/// The writer's model files (model_VERSION.g3b / .g3t and hostile/).
std::string modelDir();
/// Hand-written OBJ files beside the tests.
std::string objDir();

/// Registers a file source that reads straight from disk while it lives.
class DiskFiles {
 public:
  DiskFiles();
  ~DiskFiles();
};

Data readFile(const std::string& path);

}  // namespace test
}  // namespace ge
