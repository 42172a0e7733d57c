/*
 * Turns typed text into absolute paths, lists the folders a chooser can offer and probes a folder
 * for DICOM files with a bounded effort. Typed text goes through expand, which complete also uses
 * to find the folder to read, and normalise gives one spelling per path so that equal folders
 * compare equal as text. The side column joins the user folders, the volumes parsed from the mount
 * table and the recent imports, dropping repeats. Nothing is kept in memory between calls: the
 * recent list and the last folder live in two settings.
 */
#include "application/shell/folderPlaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/platform/PlatformPaths.h"
#include "public/kyui/UILocalConfig.h"

namespace folderPlaces {
namespace {

constexpr const char* kRecentSetting = "chooser_recent_imports";
constexpr const char* kLastSetting = "chooser_last_folder";
constexpr int kNamesPerFolder = 200;  // names read in one folder by holdsDicom
constexpr int kFilesPerFolder = 8;    // files opened there
constexpr int kSubfolders = 4;        // subfolders looked into

// stat follows links, so a link to a folder counts as a folder; a dangling link or an unreadable
// path does not.
bool isFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b/../c/./d" -> "/a/c/d", always absolute.
std::string normalise(const std::string& path) {
  // Works on the text alone: links are not resolved, so "/a/link/.." gives "/a" wherever the link
  // points. A ".." with nothing left to drop is ignored, so "/../a" gives "/a".
  std::vector<std::string> parts;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A slash at position 0 means a folder directly below the root: "/a" has the parent "/", not an
  // empty text.
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// A field of /proc/self/mounts: blanks, tabs, new lines and backslashes come as \ooo.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a blank. The size test comes first so that the three
    // digits are never read past the end; a backslash without three octal digits is copied as it
    // is.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool isVolumeMount(const std::string& point) {
  if (point == "/mnt") return true;
  // The size test leaves out a bare base such as "/media/": only something below it is a volume.
  for (const char* base : {"/mnt/", "/media/", "/run/media/"})
    if (startsWith(point, base) && point.size() > std::strlen(base)) return true;
  return false;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// "DICM" at byte 128: a DICOM Part 10 file.
bool isDicomFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging should the path turn out to be a pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char head[132];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // A file shorter than 132 bytes gives a short read and is refused before the compare, so
  // unfilled bytes of head are never looked at.
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

bool equalsIgnoringCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// Looks at the first names of one folder: DICOMDIR or a DICOM file found, and the first
// subfolders seen for a look one level down. *probes counts the files opened.
bool looksLikeDicomFolder(const std::string& folder, int* probes, std::vector<std::string>* subfolders) {
  // Names come in the order readdir gives them, unsorted, so which files count as the first
  // depends on the file system. The probe count is shared by all folders of one look, while the
  // limits on names and files start afresh in each folder.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  int names = 0, files = 0;
  while (!found && names < kNamesPerFolder && *probes < kMaxProbes) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    // Hidden names are skipped before the count, so they do not use up the 200 names.
    if (entry->d_name[0] == '.') continue;
    ++names;
    const std::string path = folder + "/" + entry->d_name;
    unsigned char type = entry->d_type;
    // Some file systems leave the type unknown, and a link says nothing about its target; only
    // these cost an extra stat. A dangling link is passed over.
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // Without a list to fill, subfolders are ignored; that is what ends the look one level down.
      if (subfolders != nullptr && subfolders->size() < kSubfolders) subfolders->push_back(path);
    } else if (type == DT_REG) {
      // Tested before the file limit: a DICOMDIR needs no opening and still counts after eight
      // other files were probed without success.
      if (equalsIgnoringCase(entry->d_name, "DICOMDIR")) {
        found = true;
      } else if (files < kFilesPerFolder) {
        ++files;
        ++*probes;
        found = isDicomFile(path);
      }
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string expand(const std::string& typed, const std::string& folder, const std::string& home) {
  std::string text = typed;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text = text.substr(start);
  if (text.empty()) return std::string();
  // Only "~" alone or before a slash means home: with home "/home/u", "~/x" gives "/home/u/x",
  // while "~x" is an ordinary name under the folder. A relative "../b" under "/a/c" becomes
  // "/a/c/../b" and then "/a/b".
  if (text == "~" || startsWith(text, "~/")) text = home + text.substr(1);
  else if (text[0] != '/') text = folder + "/" + text;
  return normalise(text);
}

std::string complete(const std::string& typed, const std::string& folder, const std::string& home,
                     bool filesAllowed) {
  if (typed.empty()) return typed;
  // The folder the last component lives in and the part of it already typed.
  const size_t slash = typed.rfind('/');
  // The head is kept as typed and put back in front of the result, so "~/" or a relative beginning
  // stays in the field; only the folder to read is expanded.
  std::string head = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
  std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
  if (head.empty() && prefix == "~") {
    head = "~/";
    prefix.clear();
  }
  const std::string parent = head.empty() ? folder : expand(head, folder, home);
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return typed;
  std::vector<std::pair<std::string, bool>> matches;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
    if (!startsWith(name, prefix)) continue;
    // Asked after the name tests, so stat runs only for entries that match the typed part.
    const bool isDir = isFolder(parent + "/" + name);
    if (!isDir && !filesAllowed) continue;
    matches.emplace_back(name, isDir);
  }
  ::closedir(dir);
  if (matches.empty()) return typed;
  // Starts with the first match and cuts it back to what each further match shares: "images1" and
  // "images2" give "images". All matches begin with the typed part, so the result never gets
  // shorter than it.
  std::string shared = matches[0].first;
  for (const auto& m : matches) {
    size_t n = 0;
    while (n < shared.size() && n < m.first.size() && shared[n] == m.first[n]) ++n;
    shared.resize(n);
  }
  std::string out = head + shared;
  // With several matches no slash is added, even when the shared beginning is itself a folder's
  // name: "scan" beside "scan2" stays "scan".
  if (matches.size() == 1 && matches[0].second) out += "/";
  return out;
}

std::vector<std::string> mountedVolumes(const std::string& mountsText) {
  std::vector<std::string> volumes;
  for (const std::string& line : splitLines(mountsText)) {
    std::stringstream fields(line);
    std::string device, point;
    if (!(fields >> device >> point)) continue;
    // Undone after the split at blanks: an escaped blank keeps "/media/u/MY\040DISK" one field,
    // and undoing it earlier would cut the path in two.
    point = unescapeMountField(point);
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    if (!isVolumeMount(point)) continue;
    if (std::find(volumes.begin(), volumes.end(), point) == volumes.end()) volumes.push_back(point);
  }
  return volumes;
}

std::vector<Place> places() {
  using Kind = Place::Kind;
  std::vector<Place> out;
  // The first entry for a path wins, so the order of the calls below decides its kind: a recent
  // import that is also a mounted volume stays a volume.
  const auto add = [&](Kind kind, const std::string& path) {
    if (path.empty() || !isFolder(path)) return;
    for (const Place& p : out)
      if (p.path == path) return;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
    out.push_back({kind, name, path});
  };
  namespace paths = ge::PlatformPaths;
  add(Kind::Home, paths::homeDirectory());
  add(Kind::Documents, paths::documentsDirectory());
  add(Kind::Desktop, paths::userDirectory("DESKTOP", "Desktop"));
  add(Kind::Downloads, paths::userDirectory("DOWNLOAD", "Downloads"));
  // Read through the stream to its end, as files under /proc report no useful size. When it cannot
  // be opened the text stays empty and no volumes are listed.
  std::ifstream in("/proc/self/mounts");
  std::stringstream mounts;
  mounts << in.rdbuf();
  for (const std::string& volume : mountedVolumes(mounts.str())) add(Kind::Volume, volume);
  for (const std::string& folder : recentImports()) add(Kind::Recent, folder);
  return out;
}

std::vector<std::string> recentImports() {
  // The setting holds one path a line. Folders that have since vanished stay in this list;
  // places() leaves them out.
  std::vector<std::string> folders =
      splitLines(KyUI::UILocalConfig::getStringForKey(kRecentSetting, "", false));
  if (folders.size() > kRecentImports) folders.resize(kRecentImports);
  return folders;
}

void rememberImport(const std::string& path) {
  // A path with a new line would come back as two entries, as the list is stored by lines.
  if (path.empty() || path[0] != '/' || path.find('\n') != std::string::npos) return;
  std::string folder = normalise(path);
  // A path that is not an existing folder is taken for a file, so its parent is remembered.
  if (!isFolder(folder)) folder = parentOf(folder);
  std::vector<std::string> folders = recentImports();
  // Removing before inserting moves a known folder to the front instead of listing it twice. With
  // a, b, c, d, e stored, importing from f leaves f, a, b, c, d.
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  folders.insert(folders.begin(), folder);
  if (folders.size() > kRecentImports) folders.resize(kRecentImports);
  std::string text;
  for (const std::string& f : folders) text += f + "\n";
  KyUI::UILocalConfig::setStringForKey(kRecentSetting, text, false);
}

std::string lastFolder() { return KyUI::UILocalConfig::getStringForKey(kLastSetting, "", false); }

void rememberLastFolder(const std::string& folder) {
  // An empty or relative folder is ignored and the one stored before stays.
  if (!folder.empty() && folder[0] == '/') KyUI::UILocalConfig::setStringForKey(kLastSetting, folder, false);
}

bool holdsDicom(const std::string& folder) {
  // One budget of 24 files covers the folder and its subfolders: with eight plain files in each,
  // the folder and two subfolders use it up (8 + 8 + 8) and the remaining subfolders are not
  // opened.
  int probes = 0;
  std::vector<std::string> subfolders;
  if (looksLikeDicomFolder(folder, &probes, &subfolders)) return true;
  for (const std::string& sub : subfolders)
    if (probes < kMaxProbes && looksLikeDicomFolder(sub, &probes, nullptr)) return true;
  return false;
}

}  // namespace folderPlaces
