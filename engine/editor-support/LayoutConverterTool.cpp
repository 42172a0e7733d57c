// Build tool: converts one XML layout source into a binary layout.
//   zx_layoutc SOURCE.gsd OUTPUT.gsb
#include <cstdio>
#include <string>

#include "engine/base/ObjectFactory.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/WidgetReader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE.gsd OUTPUT.gsb\n", argv[0]);
    return 2;
  }
  studio::FlatBuffersSerialize* converter = studio::FlatBuffersSerialize::getInstance();
  if (!converter) return 1;
  // Widgets carry their options too.
  ge::ObjectFactory::TInfo("WidgetReader", &studio::WidgetReader::createInstance);
  const std::string error = converter->serializeFlatBuffersWithXMLFile(argv[1], argv[2]);
  studio::FlatBuffersSerialize::purge();
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  return 0;
}
