#pragma once
// Helpers of the cipher routine, archive and signer tests.
#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace ciphertest {

/// Runs a cipher routine on a private copy of the arguments (routines may overwrite them).
inline int runRoutine(int (*routine)(int, char**), std::initializer_list<std::string> args) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return routine(static_cast<int>(copies.size()), argv.data());
}

/// The independent Python answer: cipher_ref.py with the arguments.
inline zxtest::RunResult ref(std::vector<std::string> args) {
  args.insert(args.begin(),
              {"/usr/bin/python3", zxtest::sourceDir() + "/tests/public/kyui/openssl/cipher_ref.py"});
  return zxtest::run(args, 120);
}

/// The whole file; empty when it cannot be read.
inline std::string read(const std::string& path) {
  std::string s;
  zxtest::readFile(path, &s);
  return s;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline int mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

}  // namespace ciphertest
