// libFuzzer target: an archive of arbitrary bytes unpacked with KyUI::unzipFile into a
// fresh folder, which is emptied after every run.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "public/kyui/KyFileFunctions.h"

namespace {

std::string g_root;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/kyui-unzip-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  g_root = folder;
  KyUI::setUnzipSizeLimit(64u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zip = g_root + "/in.zip";
  FILE* f = fopen(zip.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const std::string out = g_root + "/out";
  KyUI::unzipFile(zip, out, "", nullptr);
  KyUI::unzipFile(zip, out, "pw", nullptr);
  nftw(out.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
