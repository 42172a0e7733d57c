/*
 * Runs Python and unzip as separate processes and walks folders, so that tests can judge archives
 * with independent tools. entryNames sends a small script through runPython and splits the printed
 * text into lines. filesBelow passes its result vector to the nftw callback through two globals,
 * so two walks must not overlap.
 */
#include "ZipTestSupport.h"

#include <ftw.h>

#include <algorithm>
#include <sstream>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace kytest {
namespace {

std::vector<std::string>* g_found = nullptr;
size_t g_prefix = 0;

int collect(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) g_found->push_back(std::string(path).substr(g_prefix));
  return 0;
}

}  // namespace

bool runPython(const std::string& script, const std::vector<std::string>& args, std::string* output) {
  zxtest::TempDir tmp;
  if (!zxtest::writeFile(tmp.file("s.py"), script)) return false;
  std::vector<std::string> argv = {"/usr/bin/python3", tmp.file("s.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  const zxtest::RunResult r = zxtest::run(argv, 120);
  if (output != nullptr) *output = r.output;
  return r.exitCode == 0;
}

bool unzipTestPasses(const std::string& zipPath, const std::string& password, std::string* output) {
  std::vector<std::string> argv = {"unzip", "-t"};
  if (!password.empty()) {
    argv.push_back("-P");
    argv.push_back(password);
  }
  argv.push_back(zipPath);
  const zxtest::RunResult r = zxtest::run(argv, 120);
  if (output != nullptr) *output = r.output;
  return r.exitCode == 0;
}

std::vector<std::string> entryNames(const std::string& zipPath) {
  std::string out;
  runPython("import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n",
            {zipPath}, &out);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> found;
  g_found = &found;
  // The extra one covers the slash: for "/tmp/x" the prefix is 7, and "/tmp/x/a/b" is stored as
  // "a/b". The folder must therefore come without a trailing slash.
  g_prefix = folder.size() + 1;
  // FTW_PHYS does not follow symbolic links, so they are not reported as FTW_F and stay out of the
  // result.
  nftw(folder.c_str(), collect, 16, FTW_PHYS);
  std::sort(found.begin(), found.end());
  return found;
}

Args::Args(std::initializer_list<std::string> texts) : texts_(texts) {}

const char* const* Args::argv() {
  // Rebuilt on each call, which ends the use of an earlier result. The pointers refer to texts_,
  // and no null pointer closes the list, so callers need count().
  pointers_.clear();
  for (const std::string& t : texts_) pointers_.push_back(t.c_str());
  return pointers_.data();
}

}  // namespace kytest
