// libFuzzer target: arbitrary bytes opened as a series archive (version 2 or the legacy
// text) under a fixed passphrase; any output is removed after every run.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "public/kyui/openssl/KyCoderFile.h"

namespace {

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kyui-coder-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  g_root = folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = g_root + "/in.coder";
  FILE* f = fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const std::string out = g_root + "/out.z";
  coderDecodeFile(in, out, "fuzz");
  unlink(out.c_str());
  return 0;
}
