/*
 * Works out the program's folders from environment variables, the user-dirs.dirs file, the
 * password database and the location of the executable. Each lookup tries its sources in order and
 * takes the first usable one; an empty string means that none was found and is passed up through
 * the callers. Nothing is cached and no folder is created.
 */
#include "engine/platform/PlatformPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace ge {
namespace PlatformPaths {
namespace {

constexpr const char* kProgramFolder = "zerbanix";

// A relative value counts as unset, so a setting such as "cache" falls through to the next source
// instead of depending on the current directory.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : std::string();
}

// Stops at one character, so the root "/" stays as it is; "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string xdgHome(const char* name, const char* fallback) {
  std::string base = env(name);
  if (base.empty()) {
    const std::string home = homeDirectory();
    if (home.empty()) return std::string();
    base = home + "/" + fallback;
  }
  return withoutTrailingSlash(base);
}

// The value of XDG_<NAME>_DIR in user-dirs.dirs: a shell-quoted path that may start
// with $HOME.
std::string folderFromUserDirs(const std::string& name) {
  const std::string config = xdgHome("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return std::string();
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    // The key has to start the line, which also skips comment lines.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With HOME set to /home/u, "$HOME/Docs" becomes /home/u/Docs. No other variable is expanded.
    if (value.compare(0, 5, "$HOME") == 0) value = homeDirectory() + value.substr(5);
    // A value that is not absolute is passed over and the search goes on with the next line.
    if (!value.empty() && value[0] == '/') return withoutTrailingSlash(value);
  }
  return std::string();
}

}  // namespace

std::string homeDirectory() {
  std::string home = env("HOME");
  if (home.empty()) {
    // getpwuid returns null when the user has no entry; home then stays empty.
    if (const passwd* pw = ::getpwuid(::getuid()))
      if (pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
  }
  return withoutTrailingSlash(home);
}

std::string documentsDirectory() { return userDirectory("DOCUMENTS", "Documents"); }

std::string userDirectory(const std::string& name, const std::string& fallback) {
  std::string folder = env(("XDG_" + name + "_DIR").c_str());
  if (!folder.empty()) return withoutTrailingSlash(folder);
  folder = folderFromUserDirs(name);
  if (!folder.empty()) return folder;
  const std::string home = homeDirectory();
  return home.empty() ? std::string() : home + "/" + fallback;
}

std::string cachesDirectory() {
  const std::string base = xdgHome("XDG_CACHE_HOME", ".cache");
  return base.empty() ? std::string() : base + "/" + kProgramFolder;
}

std::string configDirectory() {
  const std::string base = xdgHome("XDG_CONFIG_HOME", ".config");
  return base.empty() ? std::string() : base + "/" + kProgramFolder;
}

std::string executableDirectory() {
  std::vector<char> buffer(4096);
  // readlink does not add a terminating zero, so the string below is built from the returned
  // count.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  std::string path(buffer.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // /usr/bin/app gives /usr/bin. For a program directly in the root the slash is at 0, and one
  // character is kept to return "/" and not an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
}

std::string resourceRoot() {
  const std::string dir = executableDirectory();
  if (dir.empty()) return std::string();
  const std::string built = dir + "/resources";
  if (isDirectory(built)) return built;
  // The ".." stays in the returned path: /usr/bin gives /usr/bin/../share/zerbanix/resources.
  const std::string installed = dir + "/../share/zerbanix/resources";
  if (isDirectory(installed)) return installed;
  return std::string();
}

}  // namespace PlatformPaths
}  // namespace ge
