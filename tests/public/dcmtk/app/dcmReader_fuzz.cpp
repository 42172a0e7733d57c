// libFuzzer target: any bytes as a DICOM file through the reader and the file
// information reader. Built with -DZX_BUILD_FUZZ=ON and clang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmReader.h"

// Writes each fuzz input to a temporary file, because both readers are given a path, then opens
// that file with each in turn and queries whatever loads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps parallel fuzzing processes from overwriting each other's input; within
  // one process, "wb" truncates the same file on every call.
  static const std::string path = "/tmp/zx_dcmreader_fuzz_" + std::to_string(getpid()) + ".dcm";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  // Static, so one reader is reused across inputs, and a failure may depend on earlier ones; info
  // below is new each time.
  static dcmSDK::dcmReader reader;
  if (reader.loadFile(path.c_str())) {
    char text[256];
    reader.getTagString(0x0010, 0x0010, text, sizeof text);
    reader.getTagString(0x0028, 0x0030, text, sizeof text);
    reader.getTagString(0x0020, 0x0032, text, sizeof text);
    int kind = 0, count = 0;
    reader.getPixelFormat(kind);
    reader.getPixels(kind, count);
    int width = 0, height = 0;
    reader.getPreviewRGB(width, height, true);
  }
  dcmFileInfo info;
  if (info.open(path.c_str())) {
    info.getTagString(0x0010, 0x0010);
    int rows = 0;
    dcmFileInfo::Row** list = info.dumpTags(rows);
    // A null list stops the loop before list[i] is read, whatever rows holds.
    for (int i = 0; list != nullptr && i < rows; ++i) delete list[i];
    info.getPixelAspect();
  }
  return 0;
}
