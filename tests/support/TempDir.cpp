/*
 * Gives tests throwaway folders, a temporary home built on one of them, and whole-file reading and
 * writing. TempHome changes the environment of the whole process, so its effect reaches all code
 * that reads these variables while it lives, and child processes that inherit them.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zxtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zxtest-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failures without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

struct TempHome::Saved {
  std::map<std::string, std::string> values;
  // Tells a variable that was unset from one that was set but empty.
  std::map<std::string, bool> present;
};

// Saving and restoring both walk this list, so a variable the constructor sets must be named here
// to be put back.
static const char* const kHomeVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                        "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"};

TempHome::TempHome() : saved_(new Saved) {
  for (const char* name : kHomeVars) {
    const char* value = std::getenv(name);
    saved_->present[name] = value != nullptr;
    if (value) saved_->values[name] = value;
  }
  const std::string home = dir_.path();
  fs::create_directories(home + "/.config");
  fs::create_directories(home + "/.cache");
  fs::create_directories(home + "/.local/share");
  fs::create_directories(home + "/Documents");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
}

// The environment is restored before dir_, a member, is destroyed and its folder removed.
TempHome::~TempHome() {
  for (const char* name : kHomeVars) {
    if (saved_->present[name])
      ::setenv(name, saved_->values[name].c_str(), 1);
    else
      ::unsetenv(name);
  }
  delete saved_;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has an empty parent, and there is nothing to create.
  if (!parent.empty()) fs::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Buffered bytes may reach the disk only in close(), so a full disk can show up as late as this.
  return !out.fail();
}

bool readFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  return true;
}

}  // namespace zxtest
