#pragma once
#include <string>
#include <vector>

namespace kytest {

/// Runs a Python 3 script with the arguments; true when it exits with 0.
bool runPython(const std::string& script, const std::vector<std::string>& args,
               std::string* output = nullptr);
/// `unzip -t` (Info-ZIP) accepts the archive; the listing goes to *output.
bool unzipTestPasses(const std::string& zipPath, const std::string& password = "",
                     std::string* output = nullptr);
/// Entry names of the archive in archive order (Python's zipfile).
std::vector<std::string> entryNames(const std::string& zipPath);
/// Every regular file below the folder, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder);
/// The argument vector of the zip routines from texts.
class Args {
 public:
  Args(std::initializer_list<std::string> texts);
  int count() const { return static_cast<int>(texts_.size()); }
  const char* const* argv();

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

}  // namespace kytest
