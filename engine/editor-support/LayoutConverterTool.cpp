// Build tool: converts one XML layout source into a binary layout.
//   zx_layoutc SOURCE.gsd OUTPUT.gsb
//   zx_layoutc --encode-name SOURCE.gsd DIR: writes DIR/<text-encoded "NAME.gsb">, the file
//   name the loader opens when it is asked for "NAME.gsb" with names encoded.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/Base64.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ReaderRegistry.h"

int main(int argc, char** argv) {
  const bool encodeName = argc == 4 && std::strcmp(argv[1], "--encode-name") == 0;
  if (argc != 3 && !encodeName) {
    std::fprintf(stderr, "usage: %s [--encode-name] SOURCE.gsd OUTPUT.gsb|DIR\n", argv[0]);
    return 2;
  }
  const char* source = argv[encodeName ? 2 : 1];
  std::string output = argv[encodeName ? 3 : 2];
  if (encodeName) {
    std::string name = source;
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.rfind('.')) + ".gsb";
    output += "/" + ge::textEncodeToString(name);
  }
  // The loader's readers, 3D, bone and skeleton nodes among them: the layouts are written
  // for the loader, whose readers the converter alone does not register.
  studio::registerReaders();
  studio::FlatBuffersSerialize* converter = studio::FlatBuffersSerialize::getInstance();
  if (!converter) return 1;
  // The converter always ends its output in ".gsb"; an encoded name has no extension, so
  // it is written beside and renamed.
  const std::string written = encodeName ? output + ".gsb" : output;
  const std::string error = converter->serializeFlatBuffersWithXMLFile(source, written);
  studio::FlatBuffersSerialize::purge();
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], source, error.c_str());
    return 1;
  }
  if (encodeName && std::rename(written.c_str(), output.c_str()) != 0) {
    std::perror(output.c_str());
    return 1;
  }
  return 0;
}
