#pragma once
#include <string>

namespace zxtest {

/// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Points HOME and the XDG folders at a fresh TempDir for the scope's lifetime,
/// so that settings, documents and caches of a test never touch the user's.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  struct Saved;
  Saved* saved_;
};

/// Writes bytes to a file, creating parent folders; returns false on any error.
bool writeFile(const std::string& path, const std::string& bytes);
/// Reads a whole file; returns false when it cannot be read.
bool readFile(const std::string& path, std::string* bytes);

}  // namespace zxtest
