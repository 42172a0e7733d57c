#pragma once
#include <string>

#include "engine/platform/FileUtils.h"

namespace ge {

/// The Linux variant of FileUtils.
///
/// Relative names resolve under the resource root (the program's resources/ folder, see
/// PlatformPaths::resourceRoot), the way a bundle's resources would: a search path
/// "app/" and the name "a/b.png" look for <root>/app/a/b.png. The writable path is the
/// user's Documents folder. Property lists are XML property lists.
class FileUtilsLinux : public FileUtils {
 public:
  FileUtilsLinux();
  ~FileUtilsLinux() override;

  /// The folder relative names resolve under (no trailing "/"); empty means none, so that
  /// only absolute names are found. Clears the full-path cache.
  void setResourceRoot(const std::string& root);
  std::string getResourceRoot() const;

  /// The stored writable path when set, else the Documents folder followed by "/".
  std::string getWritablePath() const override;

  ValueMap getValueMapFromFile(const std::string& filename) override;
  ValueMap getValueMapFromData(const char* bytes, int size) override;
  bool writeToFile(const ValueMap& dict, const std::string& fullPath) override;
  bool writeValueMapToFile(const ValueMap& dict, const std::string& fullPath) override;
  bool writeValueVectorToFile(const ValueVector& list, const std::string& fullPath) override;
  ValueVector getValueVectorFromFile(const std::string& filename) override;

  /// Creates the directory with its missing parents; true when it exists afterwards.
  bool createDirectory(const std::string& dirPath) override;

 protected:
  bool fileExistsInternal(const std::string& filePath) const override;
  std::string getFullPathForDirectoryAndFilename(const std::string& directory,
                                                 const std::string& filename) const override;

 private:
  std::string resourceRoot_;  // guarded by mutex_
};

}  // namespace ge
