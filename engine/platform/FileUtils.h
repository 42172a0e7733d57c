#pragma once
#include <sys/types.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Data.h"
#include "engine/base/FileSource.h"
#include "engine/base/Value.h"

namespace ge {

/// Turns resource names into paths and reads and writes whole files.
///
/// A name is looked for under each search path in order and, within one, under each
/// resolution directory in order; found names are cached. One process-wide instance
/// (getInstance) is created as the platform variant (FileUtilsLinux); it is the core's
/// file source (FileSource) while it exists.
///
/// Threads: every operation may be called from any thread; the search paths, the
/// resolution order, the lookup dictionary, the cache and the writable path are guarded by
/// one mutex, which is never held across file-system calls. getInstance, destroyInstance
/// and setDelegate themselves must not race with users of the instance (start-up and
/// shut-down run on the main thread).
///
/// Buffers returned as raw pointers are malloc'd and belong to the caller (free).
class FileUtils : public FileSource {
 public:
  /// The instance, created and initialised on first use; null when init fails.
  static FileUtils* getInstance();
  static void destroyInstance();
  /// Deletes the current instance and installs the given one (takes ownership; may be null).
  static void setDelegate(FileUtils* delegate);

  /// Missing-file notice flag (process-wide, initially true).
  static void setPopupNotify(bool notify);
  static bool getPopupNotify();

  virtual ~FileUtils();
  FileUtils(const FileUtils&) = delete;
  FileUtils& operator=(const FileUtils&) = delete;

  /// Adds a search path at the end (or the front); "/" is appended when missing.
  void addSearchPath(const std::string& path, bool front = false);
  void setDefaultResourceRootPath(const std::string& path);

  virtual void purgeCachedEntries();
  /// A copy of the resolved-path cache (name -> full path), for diagnostics.
  std::unordered_map<std::string, std::string> getFullPathCache() const;

  /// The text up to its first NUL byte; empty when unreadable.
  std::string getStringFromFile(const std::string& filename) override;
  /// The whole file; empty when unreadable or empty.
  Data getDataFromFile(const std::string& filename) override;
  /// The whole file opened with mode; null (and *size 0) when it cannot be opened.
  virtual unsigned char* getFileData(const std::string& filename, const char* mode,
                                     ssize_t* size);
  /// One entry of a zip archive by its exact name; null (and *size 0) on any failure,
  /// including an entry whose data does not match its recorded size or checksum.
  virtual unsigned char* getFileDataFromZip(const std::string& zipFilePath,
                                            const std::string& filename, ssize_t* size);

  /// Full path of a resource name; empty when not found (not cached then).
  virtual std::string fullPathForFilename(const std::string& filename) const;
  virtual void loadFilenameLookupDictionaryFromFile(const std::string& filename);
  virtual void setFilenameLookupDictionary(const ValueMap& dictionary);
  virtual std::string fullPathFromRelativeFile(const std::string& filename,
                                               const std::string& relativeFile);

  virtual void setSearchResolutionsOrder(const std::vector<std::string>& order);
  virtual void addSearchResolutionsOrder(const std::string& order, bool front = false);
  virtual std::vector<std::string> getSearchResolutionsOrder() const;
  virtual void setSearchPaths(const std::vector<std::string>& paths);
  virtual std::vector<std::string> getSearchPaths() const;

  /// The folder the program may write to, ending with "/".
  virtual std::string getWritablePath() const = 0;
  virtual std::string getDocumentPath() const;
  /// Stores the writable path unchanged.
  virtual void setWritablePath(const std::string& path);

  /// Property lists (see PropertyListValues.h for the mapping onto values).
  virtual ValueMap getValueMapFromFile(const std::string& filename);
  virtual ValueMap getValueMapFromData(const char* bytes, int size);
  virtual bool writeToFile(const ValueMap& dict, const std::string& fullPath);

  /// Writes are atomic: true only when every byte reached the file, it was closed without
  /// error and it replaced the old file; on failure the old file is left as it was.
  virtual bool writeStringToFile(const std::string& text, const std::string& fullPath);
  virtual bool writeDataToFile(const Data& data, const std::string& fullPath);
  virtual bool writeValueMapToFile(const ValueMap& dict, const std::string& fullPath);
  virtual bool writeValueVectorToFile(const ValueVector& list, const std::string& fullPath);

  virtual std::string getSuitableFOpen(const std::string& filename) const;
  ValueVector getValueVectorFromFile(const std::string& filename) override;

  virtual bool fileExists(const std::string& filename) const;
  /// From the last "." of the last path component, lower-cased (".png"); empty when the
  /// last component has no ".".
  virtual std::string getFileExtension(const std::string& filePath) const;
  virtual bool pathIsAbsolute(const std::string& path) const;
  virtual bool directoryExists(const std::string& dirPath) const;
  virtual bool createDirectory(const std::string& dirPath);
  /// Removes a directory tree; the path must end with "/".
  virtual bool removeDirectory(const std::string& dirPath);
  virtual bool removeFile(const std::string& filepath);
  virtual bool renameFile(const std::string& path, const std::string& oldname,
                          const std::string& name);
  virtual bool renameFile(const std::string& oldfullpath, const std::string& newfullpath);
  /// Size in bytes; 0 for an unresolved relative name, -1 when it cannot be read.
  virtual long getFileSize(const std::string& filepath);

 protected:
  FileUtils();

  virtual bool init();
  virtual std::string getNewFilename(const std::string& filename) const;
  virtual bool fileExistsInternal(const std::string& filePath) const = 0;
  virtual bool directoryExistsInternal(const std::string& dirPath) const;
  virtual std::string getPathForFilename(const std::string& filename,
                                         const std::string& resolutionDirectory,
                                         const std::string& searchPath) const;
  virtual std::string getFullPathForDirectoryAndFilename(const std::string& directory,
                                                         const std::string& filename) const;
  virtual Data getData(const std::string& filename, bool forString);

  mutable std::mutex mutex_;  // guards the members below
  ValueMap filenameLookupDict_;
  std::vector<std::string> searchResolutionsOrderArray_;
  std::vector<std::string> searchPathArray_;
  std::string defaultResRootPath_;
  mutable std::unordered_map<std::string, std::string> fullPathCache_;
  std::string writablePath_;
};

}  // namespace ge
