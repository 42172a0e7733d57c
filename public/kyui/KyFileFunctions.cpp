/*
 * Reads, writes, copies and lists files, and packs and unpacks zip archives by building argument
 * lists for zipMain and unzipMain. Copies pass through memory: getFileData loads a whole file and
 * writeBufferToFile makes the parent folder and writes it. Unpacking depends on its order: entry
 * names and declared sizes are checked first, then the folders are made below the target, and only
 * then does unzipMain run. The size limit outlives a call and is atomic, so one thread may set it
 * while another unpacks.
 */
#include "public/kyui/KyFileFunctions.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include "engine/base/Data.h"
#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyZipInternal.h"
#include "public/kyui/KyZipRoutines.h"

namespace KyUI {
namespace {

// 16 << 30 is 17,179,869,184 bytes (16 GiB), which does not fit in 32 bits, hence the ULL.
std::atomic<unsigned long long> s_unzipLimit{16ULL << 30};

using FolderId = std::pair<dev_t, ino_t>;

// Appends in readdir order, which is not sorted. Since stat follows links, linked folders are
// entered too. A folder that cannot be opened adds nothing and reports no error. Without fullPath,
// a recursive listing gives bare names that no longer tell their folder.
void listInto(const std::string& folder, std::vector<std::string>& out, bool recursive,
              bool fullPath, std::set<FolderId>& visited) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Device and inode identify a folder whatever path led to it, so one reachable by two paths is
  // listed only under the first.
  if (!visited.insert({st.st_dev, st.st_ino}).second) return;  // a link loop
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    const std::string path = folder + "/" + name;
    struct stat entry;
    if (stat(path.c_str(), &entry) != 0) continue;
    if (S_ISDIR(entry.st_mode)) {
      if (name == "." || name == "..") continue;
      if (recursive) listInto(path, out, recursive, fullPath, visited);
    } else if (name != ".DS_Store") {
      out.push_back(fullPath ? path : name);
    }
  }
  closedir(dir);
}

bool createFolder(const std::string& path) { return ge::FileUtils::getInstance()->createDirectory(path); }

// The argument vector of the zip routines, owning its texts.
class ArgumentVector {
 public:
  void add(const std::string& arg) { texts_.push_back(arg); }
  int count() const { return static_cast<int>(texts_.size()); }
  const char* const* data() {
    // Rebuilt on each call because a growing texts_ may move its strings. The pointers hold until
    // the next add or data, and the list has no closing null, so count must go with it.
    pointers_.clear();
    for (const std::string& t : texts_) pointers_.push_back(t.c_str());
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

// Every entry name of the archive, checked: false (nothing written) when one cannot be
// read, is unsafe, or the declared sizes add up past the limit (*overLimit then true).
bool readSafeEntryNames(const std::string& zipPath, std::vector<std::string>* names,
                        bool* overLimit) {
  unzFile uf = unzOpen64(zipPath.c_str());
  if (uf == nullptr) return false;
  unz_global_info64 global;
  bool ok = unzGetGlobalInfo64(uf, &global) == UNZ_OK;
  unsigned long long total = 0;
  // Copied once, so a limit set during the loop does not affect this archive.
  const unsigned long long limit = s_unzipLimit;
  for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
    unz_file_info64 info;
    // This first call passes no buffers and only learns the name's length; the second fills a
    // buffer one byte longer, which leaves room for the terminating zero.
    ok = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    std::vector<char> name(ok ? static_cast<size_t>(info.size_filename) + 1 : 1, '\0');
    ok = ok && unzGetCurrentFileInfo64(uf, &info, name.data(), name.size(), nullptr, 0,
                                       nullptr, 0) == UNZ_OK;
    ok = ok && zipInternal::isSafeEntryName(name.data(), static_cast<size_t>(info.size_filename));
    total += ok ? info.uncompressed_size : 0;
    // Reaching the limit exactly is allowed: with a limit of 100, entries of 60 and 40 bytes pass
    // and one more byte stops the check.
    if (ok && total > limit) {
      *overLimit = true;
      ok = false;
    }
    if (ok) names->push_back(name.data());
    // Moves on only while another entry remains, because minizip reports the end of the list as a
    // code other than UNZ_OK, which would fail a good archive.
    if (ok && i + 1 < global.number_entry) ok = unzGoToNextFile(uf) == UNZ_OK;
  }
  unzClose(uf);
  return ok;
}

}  // namespace

// The caller owns the result and must free it with delete[]. Null stands for a null path, an
// unreadable file, an empty one or one too large, without telling them apart.
char* getFileData(const char* path, int* size, bool asData) {
  *size = 0;
  if (path == nullptr) return nullptr;
  ge::FileUtils* fu = ge::FileUtils::getInstance();
  const char* bytes;
  size_t length;
  // Both holders are declared outside the branches because bytes points into one of them until the
  // memcpy.
  ge::Data data;
  std::string text;
  if (asData) {
    data = fu->getDataFromFile(path);
    bytes = reinterpret_cast<const char*>(data.getBytes());
    length = data.isNull() ? 0 : static_cast<size_t>(data.getSize());
  } else {
    text = fu->getStringFromFile(path);
    bytes = text.c_str();
    length = text.size();
  }
  // The length travels as an int: larger files are refused rather than cut.
  if (length == 0 || length > static_cast<size_t>(INT_MAX) - 10) return nullptr;
  // A file of 5 bytes gets a buffer of 15, with a zero at index 5 and a reported size of 5. The
  // zero lets callers read the data as a C string.
  char* buffer = new char[length + 10];
  std::memcpy(buffer, bytes, length);
  buffer[length] = '\0';
  *size = static_cast<int>(length);
  return buffer;
}

bool writeBufferToFile(const char* path, const char* data, int length) {
  if (path == nullptr || length < 0) return false;
  const std::string p = path;
  const size_t slash = p.rfind('/');
  // For "a/b.txt" this makes "a". A bare name, or a file directly under the root, has no folder to
  // make.
  if (slash != std::string::npos && slash > 0 && !createFolder(p.substr(0, slash))) return false;
  FILE* f = std::fopen(path, "wb+");
  if (f == nullptr) return false;
  const size_t written = length > 0 ? std::fwrite(data, 1, static_cast<size_t>(length), f) : 0;
  // fclose writes out what is still buffered, so a full disk may show only here; its result counts
  // as much as the byte count.
  const bool closed = std::fclose(f) == 0;
  if (written != static_cast<size_t>(length) || !closed) {
    ge::log("writeBufferToFile: faild, size=%i,writeSize=%i", length, static_cast<int>(written));
    // Removes the incomplete file. Earlier contents are not restored, since opening with "wb+"
    // already cut them off.
    std::remove(path);
    return false;
  }
  return true;
}

bool writeStringToFile(const char* path, const std::string& text) {
  return writeBufferToFile(path, text.data(), static_cast<int>(text.size()));
}

bool copyFile(std::string source, std::string target, bool asData) {
  // Compares the texts only. Two spellings of one path go on to the copy, which has read the whole
  // file before opening it for writing.
  if (source == target) return true;
  int size = 0;
  std::unique_ptr<char[]> data(getFileData(source.c_str(), &size, asData));
  if (!data) return false;
  if (!writeBufferToFile(target.c_str(), data.get(), size)) {
    ge::log("copy file: faild");
    return false;
  }
  return true;
}

bool copyFolder(std::string source, std::string target, bool asData) {
  if (source == target) return true;
  if (source.empty() || source.back() != '/') source += '/';
  if (target.empty() || target.back() != '/') target += '/';
  std::vector<std::string> files;
  listFiles(source, files, true, true);
  for (const std::string& file : files) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // With source "/a/" and target "/t/", the file "/a/b/c.txt" splits into "/a/b/" and "c.txt";
    // the relative part is "b/" and the copy goes to "/t/b/c.txt". Folders are made only for files
    // found, so empty ones are not copied.
    const size_t slash = file.rfind('/');
    const std::string folder = file.substr(0, slash + 1);
    const std::string name = file.substr(slash + 1);
    // listFiles joins with "/", so the source's own trailing slash may be doubled.
    std::string relative = folder.substr(std::min(folder.size(), source.size()));
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    const std::string targetFolder = target + relative;
    if (!createFolder(targetFolder)) return false;
    int size = 0;
    std::unique_ptr<char[]> data(getFileData(file.c_str(), &size, asData));
    // A file that yields no data, an empty one included, is skipped without failing the copy.
    if (!data) continue;
    if (!writeBufferToFile((targetFolder + name).c_str(), data.get(), size)) return false;
  }
  return true;
}

void listFiles(std::string folder, std::vector<std::string>& out, bool recursive, bool fullPath) {
  if (folder.empty()) return;
  if (folder.back() == '/') folder.pop_back();
  std::set<FolderId> visited;
  listInto(folder, out, recursive, fullPath, visited);
}

// Looks one level deep only; links to folders count as folders.
void listFolders(std::string folder, std::vector<std::string>& out, bool fullPath) {
  if (folder.empty()) return;
  if (folder.back() == '/') folder.pop_back();
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(fullPath ? path : name);
  }
  closedir(dir);
}

// "/a/b/" gives "/a", and "/a" gives an empty text. A path without a separator comes back as it
// is, not empty.
std::string getParentPath(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(0, p);
}

std::string getFileCreationTime(const std::string& path) {
  if (path.empty()) return std::string();
  struct statx stx;
  time_t when;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0) {
    // The mask tells whether the file system supplied a creation time; if not, the modification
    // time takes its place. The stat branch does the same when statx itself fails.
    when = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  } else {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string();
    when = st.st_mtime;
  }
  struct tm t {};
  localtime_r(&when, &t);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. The time is local.
  return format("%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
}

bool zipFolder(std::string zipPath, std::string source, const std::string& password,
               ge::Ref* layout) {
  if (!createFolder(getParentPath(zipPath)) || source.empty()) return false;
  if (source.back() == '/') source.pop_back();
  std::vector<std::string> files;
  if (ge::FileUtils::getInstance()->directoryExists(source))
    listFiles(source, files, true, true);
  else
    files.push_back(source);
  // A folder without files makes no archive and counts as failure.
  if (files.empty()) return false;

  ArgumentVector args;
  args.add(".");
  args.add("-o");
  args.add("-9");
  if (!password.empty()) {
    args.add("-p");
    args.add(password);
  }
  args.add(zipPath);
  // For source "/d/s" this passes "/d", followed by full paths such as "/d/s/x". The order is
  // options, archive, parent folder, files.
  args.add(getParentPath(source));
  for (const std::string& f : files) args.add(f);
  return zipMain(args.count(), args.data(), onZipProgress, layout) == 0;
}

bool unzipFile(const std::string& zipPath, std::string targetFolder, const std::string& password,
               ge::Ref*, bool* stoppedAtLimit) {
  bool overLimit = false;
  // Points at a local when the caller passed null, so the code below can write the flag without
  // testing.
  if (stoppedAtLimit == nullptr) stoppedAtLimit = &overLimit;
  *stoppedAtLimit = false;
  if (targetFolder.empty()) return false;
  if (targetFolder.back() != '/') targetFolder += '/';
  // Requires a separator in the path, so a bare "x.zip" is refused.
  if (zipPath.empty() || zipPath.find_first_of("/\\") == std::string::npos) return false;
  std::vector<std::string> names;
  if (!readSafeEntryNames(zipPath, &names, stoppedAtLimit)) return false;

  if (!createFolder(targetFolder)) return false;
  const int targetFd = open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (targetFd < 0) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < names.size(); ++i) {
    // "a/b/c" and the folder entry "a/b/" both ask for "a/b"; a name without a slash needs no
    // folder.
    const size_t slash = names[i].rfind('/');
    if (slash == std::string::npos) continue;
    const int fd = zipInternal::openFolderBelow(targetFd, names[i].substr(0, slash), true);
    ok = fd >= 0;
    // Only the folder's creation matters here. Closing at once keeps an archive with many entries
    // from using up the descriptors.
    if (ok) close(fd);
  }
  close(targetFd);
  if (!ok) return false;

  ArgumentVector args;
  args.add(".");
  args.add("-x");
  args.add("-o");
  if (!password.empty()) {
    args.add("-p");
    args.add(password);
  }
  args.add(zipPath);
  args.add("-d");
  args.add(targetFolder);
  // Runs without a progress callback. Three of its statuses set the flag, so the caller sees them
  // like a declared total over the limit; other failures return false with the flag clear.
  const int status = unzipMain(args.count(), args.data(), nullptr, nullptr);
  *stoppedAtLimit = status == kUnzipLongerThanDeclared || status == kUnzipOverlapping ||
                    status == kUnzipTooExpanded;
  return status == 0;
}

void cancelZip() { zipCancel(); }

// zipFolder hands this to zipMain along with its layout, which is passed on with the notification.
void onZipProgress(int percent, ge::Ref* layout) {
  KyNotificationCenter::getInstance()->postIntNotification(nullptr, kZipProgressMessage, percent,
                                                           layout, true);
}

// Applies from the next archive check on; one already running keeps the value it copied.
void setUnzipSizeLimit(unsigned long long bytes) { s_unzipLimit = bytes; }

}  // namespace KyUI
