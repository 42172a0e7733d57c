#pragma once
#include <string>

#include "engine/base/Data.h"
#include "engine/base/Value.h"

namespace ge {

/// What the core's file-taking helpers (__String, __Array, ZipUtils) read files through:
/// names are resolved as the platform's file utilities resolve them. The platform's
/// FileUtils implements it and registers its instance while it exists.
/// Every operation may be called from any thread; registration happens at start-up and
/// shut-down on the main thread.
class FileSource {
 public:
  virtual ~FileSource() = default;
  /// The text up to its first NUL byte; empty when unreadable.
  virtual std::string getStringFromFile(const std::string& filename) = 0;
  /// The whole file; empty when unreadable or empty.
  virtual Data getDataFromFile(const std::string& filename) = 0;
  /// The property list's top-level array; empty when unreadable.
  virtual ValueVector getValueVectorFromFile(const std::string& filename) = 0;
};

/// Registers the source (not owned); null unregisters it.
void setFileSource(FileSource* source);
/// The registered source; aborts with a message when there is none.
FileSource& fileSource();

}  // namespace ge
