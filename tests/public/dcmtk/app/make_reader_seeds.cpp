// make_reader_seeds DIR: writes the hostile files of HostileFiles.h into DIR, as seeds of
// the reader's fuzz corpus (nesting in every encoding, damaged meta information,
// non-finite geometry).
#include <cstdio>
#include <string>

#include "tests/public/dcmtk/app/HostileFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const zxtest::HostileFile& f : zxtest::hostileFiles()) {
    const std::string path = std::string(argv[1]) + "/" + f.name;
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size()) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      if (out) fclose(out);
      return 1;
    }
    fclose(out);
  }
  return 0;
}
