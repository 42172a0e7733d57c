/*
 * Turns relative names into absolute paths under a resource root and moves property lists between
 * files and values. The root is read through getResourceRoot, which copies it under mutex_, so the
 * file system is asked without the lock held. Loading resolves the name, reads the file, then
 * parses the bytes; saving builds the complete text first and then hands it to the atomic writer.
 * Lookups report failure as an empty string or container.
 */
#include "engine/platform/FileUtilsLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/platform/AtomicFile.h"
#include "engine/platform/PlatformPaths.h"
#include "engine/platform/PropertyListValues.h"

namespace ge {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  // stat succeeds for directories as well as files and follows symbolic links, so a dangling link
  // counts as missing.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

FileUtilsLinux::FileUtilsLinux() : resourceRoot_(PlatformPaths::resourceRoot()) {}
FileUtilsLinux::~FileUtilsLinux() = default;

void FileUtilsLinux::setResourceRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Trailing slashes go because the lookups add their own: "/srv/res//" becomes "/srv/res", while
  // "/" alone is kept by the size check.
  resourceRoot_ = root;
  while (resourceRoot_.size() > 1 && resourceRoot_.back() == '/') resourceRoot_.pop_back();
  // Cached paths may point into the previous root, so they are dropped under the same lock that
  // changes it.
  fullPathCache_.clear();
}

std::string FileUtilsLinux::getResourceRoot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resourceRoot_;
}

std::string FileUtilsLinux::getWritablePath() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writablePath_.empty()) return writablePath_;
  }
  const std::string documents = PlatformPaths::documentsDirectory();
  // Without the check, an empty Documents path would turn into "/", the file system root.
  return documents.empty() ? std::string() : documents + "/";
}

bool FileUtilsLinux::fileExistsInternal(const std::string& filePath) const {
  if (filePath.empty()) return false;
  if (filePath[0] == '/') return exists(filePath);
  // getResourceRoot takes the non-recursive mutex_, so this must not be called with that lock
  // held.
  const std::string root = getResourceRoot();
  return !root.empty() && exists(root + "/" + filePath);
}

std::string FileUtilsLinux::getFullPathForDirectoryAndFilename(
    const std::string& directory, const std::string& filename) const {
  if (!directory.empty() && directory[0] == '/') {
    const std::string path = directory + filename;
    return exists(path) ? path : std::string();
  }
  const std::string root = getResourceRoot();
  if (root.empty()) return std::string();
  // With root "/srv/res", "app" and "b.png" give "/srv/res/app/b.png"; an empty directory gives
  // "/srv/res/b.png" without a doubled slash.
  std::string path = root + "/" + directory;
  if (!directory.empty() && directory.back() != '/') path += '/';
  path += filename;
  return exists(path) ? path : std::string();
}

ValueMap FileUtilsLinux::getValueMapFromFile(const std::string& filename) {
  const std::string fullPath = fullPathForFilename(filename);
  if (fullPath.empty()) return ValueMap();
  Data data = getDataFromFile(fullPath);
  if (data.isNull()) return ValueMap();
  return valueMapFromPropertyList(reinterpret_cast<const char*>(data.getBytes()),
                                  static_cast<size_t>(data.getSize()));
}

ValueMap FileUtilsLinux::getValueMapFromData(const char* bytes, int size) {
  // The sign is checked before the cast, since a negative size would become a huge size_t.
  if (!bytes || size <= 0) return ValueMap();
  return valueMapFromPropertyList(bytes, static_cast<size_t>(size));
}

ValueVector FileUtilsLinux::getValueVectorFromFile(const std::string& filename) {
  const std::string fullPath = fullPathForFilename(filename);
  if (fullPath.empty()) return ValueVector();
  Data data = getDataFromFile(fullPath);
  if (data.isNull()) return ValueVector();
  return valueVectorFromPropertyList(reinterpret_cast<const char*>(data.getBytes()),
                                     static_cast<size_t>(data.getSize()));
}

bool FileUtilsLinux::writeToFile(const ValueMap& dict, const std::string& fullPath) {
  return writeValueMapToFile(dict, fullPath);
}

bool FileUtilsLinux::writeValueMapToFile(const ValueMap& dict, const std::string& fullPath) {
  const std::string text = propertyListFromValueMap(dict);
  return writeFileAtomically(getSuitableFOpen(fullPath), text.data(), text.size());
}

bool FileUtilsLinux::writeValueVectorToFile(const ValueVector& list,
                                            const std::string& fullPath) {
  const std::string text = propertyListFromValueVector(list);
  return writeFileAtomically(getSuitableFOpen(fullPath), text.data(), text.size());
}

bool FileUtilsLinux::createDirectory(const std::string& dirPath) {
  if (dirPath.empty()) return false;
  std::string prefix;
  size_t start = 0;
  while (start <= dirPath.size()) {
    size_t slash = dirPath.find('/', start);
    if (slash == std::string::npos) slash = dirPath.size();
    prefix = dirPath.substr(0, slash);
    // "/a/b" yields "", "/a" and "/a/b" in turn, and the empty prefix is skipped. EEXIST lets
    // existing parents pass, but also a plain file of that name, so the final directory check
    // decides the result.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return false;
    start = slash + 1;
  }
  return directoryExistsInternal(dirPath);
}

}  // namespace ge
