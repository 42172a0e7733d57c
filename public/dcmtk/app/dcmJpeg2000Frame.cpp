#include "public/dcmtk/app/dcmJpeg2000Frame.h"

namespace dcmSDK {
namespace {
Jpeg2000FrameDecoder g_testDecoder = nullptr;
}  // namespace

int decodeJpeg2000Frame(int kind, const unsigned char* stream, int length, unsigned char* out,
                        int capacity, int columns, int rows, const char** reason) {
  if (g_testDecoder != nullptr)
    return g_testDecoder(kind, stream, length, out, capacity, columns, rows, reason);
  // The memory decoder of the JPEG 2000 library is not linked in yet. Once it is, this
  // calls jp2kDecodeToMemoryRGB for kind 2 and jp2kDecodeToMemory for kinds 0 and 1
  // with the same arguments.
  (void)kind; (void)stream; (void)length; (void)out; (void)capacity; (void)columns;
  (void)rows;
  if (reason != nullptr) *reason = "JPEG 2000 codec not available";
  return -1;
}

void TEST_setJpeg2000FrameDecoder(Jpeg2000FrameDecoder decoder) { g_testDecoder = decoder; }

}  // namespace dcmSDK
