/*
 * Resolves resource names to paths and does whole-file reading, writing and folder work on top of
 * them. A relative name passes through the lookup dictionary, then each search path is tried with
 * each resolution folder until a file is found, and the result is cached; the read functions open
 * what comes out of this. The lists, dictionary and cache share mutex_, so lookups copy what they
 * need under the lock and ask the disk after releasing it. Changing the dictionary or replacing a
 * whole list clears the cache, since the paths in it were found under the old settings. A separate
 * mutex guards the instance pointer.
 */
#include "engine/platform/FileUtils.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <minizip/unzip.h>

#include "engine/base/Log.h"
#include "engine/platform/AtomicFile.h"
#include "engine/platform/FileUtilsLinux.h"
#include "engine/platform/PropertyListValues.h"

namespace ge {
namespace {

FileUtils* s_instance = nullptr;
// Covers creating and swapping the instance, not the use of a pointer that getInstance has already
// returned.
std::mutex s_instanceMutex;
// Atomic because it is read and written without either mutex.
std::atomic<bool> s_popupNotify{true};

// Zip entries larger than this are refused: the recorded size comes from the archive.
constexpr uLong kMaxZipEntrySize = 1024ul * 1024 * 1024;

// An empty path stays empty: adding "/" would turn "no folder" into the root of the file system.
std::string withSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

FileUtils* FileUtils::getInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  if (!s_instance) {
    FileUtils* utils = new FileUtilsLinux();
    // The instance is published only after init succeeds. On failure nothing is kept, so the next
    // call tries again from the start.
    if (!utils->init()) {
      delete utils;
      return nullptr;
    }
    s_instance = utils;
    setFileSource(utils);
  }
  return s_instance;
}

void FileUtils::destroyInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  // The core's file source is cleared before the delete so that it does not keep a pointer to a
  // destroyed object.
  setFileSource(nullptr);
  delete s_instance;
  s_instance = nullptr;
}

void FileUtils::setDelegate(FileUtils* delegate) {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  // The core is switched to the new object before the old one is deleted. After a null delegate
  // the next getInstance creates a FileUtilsLinux again.
  setFileSource(delegate);
  delete s_instance;
  s_instance = delegate;
}

void FileUtils::setPopupNotify(bool notify) { s_popupNotify = notify; }
bool FileUtils::getPopupNotify() { return s_popupNotify; }

FileUtils::FileUtils() = default;
FileUtils::~FileUtils() = default;

bool FileUtils::init() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes the root as it stands now, so a subclass that sets defaultResRootPath_ must do so before
  // calling this. The empty resolution entry makes files directly under a search path findable.
  searchPathArray_.push_back(defaultResRootPath_);
  searchResolutionsOrderArray_.push_back("");
  return true;
}

void FileUtils::addSearchPath(const std::string& path, bool front) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A relative path is placed under the resource root: "res" with root "/app/" becomes
  // "/app/res/". pathIsAbsolute runs with mutex_ held here, so an override must not lock it.
  const std::string prefix = pathIsAbsolute(path) ? std::string() : defaultResRootPath_;
  const std::string entry = withSlash(prefix + path);
  if (front)
    searchPathArray_.insert(searchPathArray_.begin(), entry);
  else
    searchPathArray_.push_back(entry);
}

void FileUtils::setDefaultResourceRootPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only search paths added from now on use the new root; entries already in the list keep the
  // prefix they were built with.
  defaultResRootPath_ = path;
}

void FileUtils::purgeCachedEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  fullPathCache_.clear();
}

std::unordered_map<std::string, std::string> FileUtils::getFullPathCache() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullPathCache_;
}

std::string FileUtils::getStringFromFile(const std::string& filename) {
  Data data = getData(filename, true);
  if (data.isNull()) return std::string();
  // Relies on the terminating NUL that getData stores behind the text when forString is true.
  return std::string(reinterpret_cast<const char*>(data.getBytes()));
}

Data FileUtils::getDataFromFile(const std::string& filename) { return getData(filename, false); }

namespace {

// A folder opens as a stream too, and its end lies at the largest offset there is.
bool isRegularFileStream(FILE* fp) {
  struct stat info;
  return fstat(fileno(fp), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Shared reader behind getStringFromFile and getDataFromFile. A missing, unreadable or empty file
// gives a null Data, so callers cannot tell these cases apart; getFileData can.
Data FileUtils::getData(const std::string& filename, bool forString) {
  Data result;
  if (filename.empty()) return result;
  const std::string path = getSuitableFOpen(fullPathForFilename(filename));
  if (path.empty()) return result;
  FILE* fp = std::fopen(path.c_str(), forString ? "rt" : "rb");
  if (!fp) return result;
  long size = -1;
  // size stays -1 for anything but a regular file, which sends it into the failure branch below.
  if (isRegularFileStream(fp) && std::fseek(fp, 0, SEEK_END) == 0) size = std::ftell(fp);
  if (size <= 0 || std::fseek(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    return result;
  }
  // Text gets one byte more for the NUL. It is not counted in the size given to the result.
  const size_t capacity = static_cast<size_t>(size) + (forString ? 1 : 0);
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
  if (!buffer) {
    std::fclose(fp);
    return result;
  }
  const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), fp);
  std::fclose(fp);
  // The terminator goes behind the bytes actually read, which may be fewer than size if the file
  // shrank meanwhile; read <= size keeps the index inside the buffer.
  if (forString) buffer[read] = '\0';
  if (read == 0) {
    std::free(buffer);
    return result;
  }
  // The buffer is handed to the result here and must not be freed afterwards.
  result.fastSet(buffer, static_cast<ssize_t>(read));
  return result;
}

unsigned char* FileUtils::getFileData(const std::string& filename, const char* mode,
                                      ssize_t* size) {
  if (size) *size = 0;
  if (filename.empty() || !mode) return nullptr;
  const std::string path = getSuitableFOpen(fullPathForFilename(filename));
  FILE* fp = path.empty() ? nullptr : std::fopen(path.c_str(), mode);
  if (!fp) return nullptr;
  long length = -1;
  if (isRegularFileStream(fp) && std::fseek(fp, 0, SEEK_END) == 0) length = std::ftell(fp);
  if (length < 0 || std::fseek(fp, 0, SEEK_SET) != 0) {
    std::fclose(fp);
    return nullptr;
  }
  // An empty file still gets a one-byte buffer, so it returns a non-null pointer with size 0 while
  // a failure returns null. No NUL is added to the data.
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length ? length : 1));
  if (!buffer) {
    std::fclose(fp);
    return nullptr;
  }
  const size_t read = std::fread(buffer, 1, static_cast<size_t>(length), fp);
  std::fclose(fp);
  if (size) *size = static_cast<ssize_t>(read);
  return buffer;
}

unsigned char* FileUtils::getFileDataFromZip(const std::string& zipFilePath,
                                             const std::string& filename, ssize_t* size) {
  if (size) *size = 0;
  if (zipFilePath.empty()) return nullptr;
  unzFile file = unzOpen(zipFilePath.c_str());
  if (!file) return nullptr;
  unsigned char* buffer = nullptr;
  // Runs once; each break leads to the single unzClose below, with buffer still null or already
  // freed and reset.
  do {
    if (unzLocateFile(file, filename.c_str(), 1) != UNZ_OK) break;
    char name[260];
    unz_file_info info;
    if (unzGetCurrentFileInfo(file, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
      break;
    // Checked before the malloc, so a huge recorded size cannot trigger a huge allocation.
    if (info.uncompressed_size > kMaxZipEntrySize) break;
    if (unzOpenCurrentFile(file) != UNZ_OK) break;
    const uLong expected = info.uncompressed_size;
    buffer = static_cast<unsigned char*>(std::malloc(expected ? expected : 1));
    bool ok = buffer != nullptr;
    uLong total = 0;
    // One read may deliver less than was asked for, so it repeats until the recorded size is
    // reached. A result of 0 means the data ended too early and counts as a failure, like a
    // negative one.
    while (ok && total < expected) {
      const int n = unzReadCurrentFile(file, buffer + total, static_cast<unsigned>(
                                                                 std::min<uLong>(expected - total, 1u << 30)));
      if (n <= 0) ok = false;
      else total += static_cast<uLong>(n);
    }
    // More data than recorded, or a checksum mismatch, is a damaged entry as well.
    unsigned char extra;
    // Asks for one byte past the recorded size; only 0, the end of the entry, is accepted.
    // Reaching the end also matters for the next step, as minizip reports a checksum mismatch on
    // close only once the entry was read completely.
    if (ok && unzReadCurrentFile(file, &extra, 1) != 0) ok = false;
    if (unzCloseCurrentFile(file) != UNZ_OK) ok = false;
    if (!ok) {
      std::free(buffer);
      buffer = nullptr;
      break;
    }
    if (size) *size = static_cast<ssize_t>(expected);
  } while (false);
  unzClose(file);
  return buffer;
}

// Maps a name through the lookup dictionary; a name without an entry comes back unchanged. An
// override must not lock mutex_ again, because std::mutex is not recursive.
std::string FileUtils::getNewFilename(const std::string& filename) const {
  // Called with mutex_ held.
  auto it = filenameLookupDict_.find(filename);
  return it == filenameLookupDict_.end() ? filename : it->second.asString();
}

// Search paths form the outer loop, so a file in any resolution folder of the first path wins over
// one in the second path. An absolute name is returned as it is, without a check that it exists.
std::string FileUtils::fullPathForFilename(const std::string& filename) const {
  if (filename.empty()) return std::string();
  if (pathIsAbsolute(filename)) return filename;
  std::string newName;
  std::vector<std::string> searchPaths, resolutions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cached = fullPathCache_.find(filename);
    if (cached != fullPathCache_.end()) return cached->second;
    // The dictionary is consulted only on a cache miss; the cache is keyed by the name asked for,
    // not by the mapped one.
    newName = getNewFilename(filename);
    searchPaths = searchPathArray_;
    resolutions = searchResolutionsOrderArray_;
  }
  // The file system is asked without the lock held.
  for (const std::string& searchPath : searchPaths) {
    for (const std::string& resolution : resolutions) {
      std::string path = getPathForFilename(newName, resolution, searchPath);
      if (!path.empty()) {
        // Two threads may resolve the same name at once; both then store their result and the
        // later one stays, which is why no second lookup is made here.
        std::lock_guard<std::mutex> lock(mutex_);
        fullPathCache_[filename] = path;
        return path;
      }
    }
  }
  return std::string();
}

// The resolution folder goes between the name's own folder and the file: "ui/a.png" with search
// path "res/" and resolution "hd/" is looked for as "res/ui/hd/a.png".
std::string FileUtils::getPathForFilename(const std::string& filename,
                                          const std::string& resolutionDirectory,
                                          const std::string& searchPath) const {
  std::string file = filename;
  std::string filePath;
  const size_t slash = filename.rfind('/');
  if (slash != std::string::npos) {
    filePath = filename.substr(0, slash + 1);
    file = filename.substr(slash + 1);
  }
  return getFullPathForDirectoryAndFilename(searchPath + filePath + resolutionDirectory, file);
}

std::string FileUtils::getFullPathForDirectoryAndFilename(const std::string& directory,
                                                          const std::string& filename) const {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += filename;
  // An empty string means "not here" and makes fullPathForFilename go on to the next candidate.
  return fileExistsInternal(path) ? path : std::string();
}

// Installs the "filenames" map of a property list if its "metadata" map has version 1. Whatever is
// missing or of the wrong type ends the load early and leaves the current dictionary in place.
void FileUtils::loadFilenameLookupDictionaryFromFile(const std::string& filename) {
  const std::string fullPath = fullPathForFilename(filename);
  if (fullPath.empty()) return;
  ValueMap dict = getValueMapFromFile(fullPath);
  if (dict.empty()) return;
  auto metadata = dict.find("metadata");
  if (metadata == dict.end() || metadata->second.getType() != Value::Type::MAP) return;
  const ValueMap& meta = metadata->second.asValueMap();
  auto version = meta.find("version");
  if (version == meta.end() || version->second.asInt() != 1) return;
  auto filenames = dict.find("filenames");
  if (filenames == dict.end() || filenames->second.getType() != Value::Type::MAP) return;
  setFilenameLookupDictionary(filenames->second.asValueMap());
}

void FileUtils::setFilenameLookupDictionary(const ValueMap& dictionary) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cached paths were resolved through the old dictionary and could point to the wrong files under
  // the new one.
  fullPathCache_.clear();
  filenameLookupDict_ = dictionary;
}

// Puts the mapped name into the folder of relativeFile: "tiles.png" beside "maps/level.tmx" gives
// "maps/tiles.png". It only joins text and does not check that the file exists.
std::string FileUtils::fullPathFromRelativeFile(const std::string& filename,
                                                const std::string& relativeFile) {
  std::string newName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newName = getNewFilename(filename);
  }
  const size_t slash = relativeFile.rfind('/');
  return (slash == std::string::npos ? std::string() : relativeFile.substr(0, slash + 1)) +
         newName;
}

void FileUtils::setSearchResolutionsOrder(const std::vector<std::string>& order) {
  std::lock_guard<std::mutex> lock(mutex_);
  fullPathCache_.clear();
  searchResolutionsOrderArray_.clear();
  bool haveEmpty = false;
  for (const std::string& entry : order) {
    if (entry.empty()) haveEmpty = true;
    searchResolutionsOrderArray_.push_back(withSlash(entry));
  }
  // Guarantees a plain lookup without a resolution folder: {"hd"} is stored as {"hd/", ""}. An
  // empty entry given by the caller keeps its place in the order.
  if (!haveEmpty) searchResolutionsOrderArray_.push_back("");
}

void FileUtils::addSearchResolutionsOrder(const std::string& order, bool front) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string entry = withSlash(order);
  if (front)
    searchResolutionsOrderArray_.insert(searchResolutionsOrderArray_.begin(), entry);
  else
    searchResolutionsOrderArray_.push_back(entry);
}

std::vector<std::string> FileUtils::getSearchResolutionsOrder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return searchResolutionsOrderArray_;
}

void FileUtils::setSearchPaths(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  fullPathCache_.clear();
  searchPathArray_.clear();
  bool haveRoot = false;
  for (const std::string& path : paths) {
    const std::string prefix = pathIsAbsolute(path) ? std::string() : defaultResRootPath_;
    const std::string entry = withSlash(prefix + path);
    if (entry == defaultResRootPath_) haveRoot = true;
    searchPathArray_.push_back(entry);
  }
  // The resource root remains searchable, last, unless the caller listed it: {"res"} with root
  // "/app/" gives {"/app/res/", "/app/"}.
  if (!haveRoot) searchPathArray_.push_back(defaultResRootPath_);
}

std::vector<std::string> FileUtils::getSearchPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return searchPathArray_;
}

std::string FileUtils::getDocumentPath() const { return getWritablePath(); }

void FileUtils::setWritablePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  writablePath_ = path;
}

// The property-list functions here are defaults that read as empty and report writes as failed.
// With them loadFilenameLookupDictionaryFromFile changes nothing; a subclass has to override them
// to support such files.
ValueMap FileUtils::getValueMapFromFile(const std::string& filename) { return ValueMap(); }
ValueMap FileUtils::getValueMapFromData(const char* bytes, int size) { return ValueMap(); }
bool FileUtils::writeToFile(const ValueMap& dict, const std::string& fullPath) { return false; }
bool FileUtils::writeValueMapToFile(const ValueMap& dict, const std::string& fullPath) {
  return false;
}
bool FileUtils::writeValueVectorToFile(const ValueVector& list, const std::string& fullPath) {
  return false;
}
ValueVector FileUtils::getValueVectorFromFile(const std::string& filename) {
  return ValueVector();
}

// Copies by length, so NUL bytes inside the text are written too, although getStringFromFile would
// stop at the first one.
bool FileUtils::writeStringToFile(const std::string& text, const std::string& fullPath) {
  Data data;
  data.copy(reinterpret_cast<const unsigned char*>(text.data()),
            static_cast<ssize_t>(text.size()));
  return writeDataToFile(data, fullPath);
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) {
  const std::string path = getSuitableFOpen(fullPath);
  if (path.empty()) return false;
  return writeFileAtomically(path, data.getBytes(), static_cast<size_t>(data.getSize()));
}

// Hook for a platform that needs another path form for opening files. The readers and
// writeDataToFile pass their path through it and treat an empty result as a failure.
std::string FileUtils::getSuitableFOpen(const std::string& filename) const { return filename; }

// An absolute path is checked on disk at once. A relative name that is already cached is answered
// from the cache without asking the disk.
bool FileUtils::fileExists(const std::string& filename) const {
  if (pathIsAbsolute(filename)) return fileExistsInternal(filename);
  return !fullPathForFilename(filename).empty();
}

std::string FileUtils::getFileExtension(const std::string& filePath) const {
  // From the last dot on, wherever it is: "old.d/README" gives ".d/readme".
  const size_t dot = filePath.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = filePath.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool FileUtils::pathIsAbsolute(const std::string& path) const {
  return !path.empty() && path[0] == '/';
}

bool FileUtils::directoryExistsInternal(const std::string& dirPath) const {
  struct stat st;
  return ::stat(dirPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses the same cache as the file lookup, but checks a cached path on disk again before answering.
bool FileUtils::directoryExists(const std::string& dirPath) const {
  if (pathIsAbsolute(dirPath)) return directoryExistsInternal(dirPath);
  std::vector<std::string> searchPaths, resolutions;
  std::string cachedPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto cached = fullPathCache_.find(dirPath);
    if (cached != fullPathCache_.end()) {
      cachedPath = cached->second;
    } else {
      searchPaths = searchPathArray_;
      resolutions = searchResolutionsOrderArray_;
    }
  }
  // A cached entry decides alone: if it is not a folder, the search paths are not tried.
  if (!cachedPath.empty()) return directoryExistsInternal(cachedPath);
  for (const std::string& searchPath : searchPaths) {
    for (const std::string& resolution : resolutions) {
      // Unlike for files, the resolution folder follows the whole name: "res/", "ui/" and "hd/"
      // give "res/ui/hd/".
      const std::string candidate = searchPath + dirPath + resolution;
      if (directoryExistsInternal(candidate)) {
        std::lock_guard<std::mutex> lock(mutex_);
        fullPathCache_[dirPath] = candidate;
        return true;
      }
    }
  }
  return false;
}

// Creates the missing folders from the top down. Parts keep their separator, so "a/b/c" splits
// into "a/", "b/" and "c", and prefix grows through "a/", "a/b/" and "a/b/c". Folders made before
// a failure remain.
bool FileUtils::createDirectory(const std::string& path) {
  if (directoryExists(path)) return true;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      if (i + 1 > start) parts.push_back(path.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < path.size()) parts.push_back(path.substr(start));
  std::string prefix;
  for (const std::string& part : parts) {
    prefix += part;
    DIR* dir = ::opendir(prefix.c_str());
    if (dir) {
      ::closedir(dir);
      continue;
    }
    // EEXIST is not an error, since another thread or process may have created the folder after
    // the opendir above.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      log("create directory failed:%s", path.c_str());
      return false;
    }
  }
  return true;
}

namespace {
// Callback for nftw in removeDirectory. A non-zero result ends the walk, so the first entry that
// cannot be removed makes the whole call fail, with the earlier entries already gone.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) == 0) return 0;
  log("Fail to remove: %s ", path);
  return -1;
}
}  // namespace

bool FileUtils::removeDirectory(const std::string& path) {
  if (path.empty() || path.back() != '/') return false;
  // FTW_DEPTH visits the contents before their folder, which remove() needs because it deletes
  // only empty folders. FTW_PHYS does not follow symbolic links met on the way, so the link goes
  // and its target stays. At most 64 folders are held open at once.
  return ::nftw(path.c_str(), removeEntry, 64, FTW_DEPTH | FTW_PHYS) == 0;
}

bool FileUtils::removeFile(const std::string& filepath) {
  return ::remove(filepath.c_str()) == 0;
}

bool FileUtils::renameFile(const std::string& path, const std::string& oldname,
                           const std::string& name) {
  // The parts are joined as they are, so path must bring its own trailing "/".
  return renameFile(path + oldname, path + name);
}

bool FileUtils::renameFile(const std::string& oldfullpath, const std::string& newfullpath) {
  return ::rename(oldfullpath.c_str(), newfullpath.c_str()) == 0;
}

// Relative names are resolved first and give 0 when not found. If stat fails, a resolved relative
// name gives -1, while an absolute path gets a second try by opening the file and seeking to its
// end.
long FileUtils::getFileSize(const std::string& filepath) {
  std::string path = filepath;
  if (!pathIsAbsolute(path)) {
    path = fullPathForFilename(path);
    if (path.empty()) return 0;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return static_cast<long>(st.st_size);
  if (!pathIsAbsolute(filepath)) return -1;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return -1;
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::fclose(fp);
  return size;
}

}  // namespace ge
