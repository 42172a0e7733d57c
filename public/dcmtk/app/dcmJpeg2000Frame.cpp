/*
 * Decodes one JPEG 2000 frame by passing it to the built-in decoder once the pointers and sizes
 * are checked, or straight to a test decoder when one is set, which then gets the arguments
 * unchecked.
 */
#include "public/dcmtk/app/dcmJpeg2000Frame.h"

#include "public/dcmtk/app/kakadu/Jp2kFrameDecoder.h"

namespace dcmSDK {
namespace {
Jpeg2000FrameDecoder g_testDecoder = nullptr;
}  // namespace

int decodeJpeg2000Frame(int kind, const unsigned char* stream, int length, unsigned char* out,
                        int capacity, int columns, int rows, const char** reason) {
  if (g_testDecoder != nullptr)
    return g_testDecoder(kind, stream, length, out, capacity, columns, rows, reason);
  if (stream == nullptr || out == nullptr || length <= 0 || capacity <= 0) {
    if (reason != nullptr) *reason = "JPEG 2000 frame is empty";
    return -1;
  }
  const int got = jp2kDecodeFrame(stream, static_cast<size_t>(length), kind, columns, rows, out,
                                  static_cast<size_t>(capacity));
  // The decoder's negative result goes back unchanged, and `reason` may be null for a caller that
  // wants no text.
  if (got < 0 && reason != nullptr) *reason = "JPEG 2000 decoding failed";
  return got;
}

void TEST_setJpeg2000FrameDecoder(Jpeg2000FrameDecoder decoder) { g_testDecoder = decoder; }

}  // namespace dcmSDK
