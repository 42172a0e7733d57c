#pragma once
#include <sys/types.h>

#include <cstddef>

namespace ge {

/// Unpacks zlib and gzip streams in memory, gzip files and the engine's GEZ container
/// (a 16-byte big-endian header, "GEZ!" plain or "GEZp" masked, before a zlib stream).
///
/// Every output buffer is malloc'd and belongs to the caller (free); on failure it is null.
/// Outputs are capped (getInflateLimit, 512 MiB): a stream that would unpack to more, or a
/// GEZ header that announces more, fails instead of exhausting memory.
/// All functions may be called from any thread.
class ZipUtils {
 public:
  /// inflateMemoryWithHint with a hint of 256 KiB.
  static ssize_t inflateMemory(const unsigned char* in, ssize_t inLength, unsigned char** out);
  /// Inflates a zlib or gzip stream (detected from its header).
  /// @return the output length; 0 (and *out null) on any error, a truncated stream included.
  static ssize_t inflateMemoryWithHint(const unsigned char* in, ssize_t inLength,
                                       unsigned char** out, ssize_t outLengthHint);
  /// Reads a whole gzip file. @return the length, or -1 (and *out null).
  static int inflateGZipFile(const char* path, unsigned char** out);

  static bool checkGZipBuffer(const unsigned char* buffer, ssize_t length);
  static bool checkGZipFile(const char* path);
  static bool checkGEZBuffer(const unsigned char* buffer, ssize_t length);
  static bool checkGEZFile(const char* path);
  /// @return the uncompressed length, or -1 (and *out null). The buffer is not modified.
  static int inflateGEZBuffer(const unsigned char* buffer, ssize_t length, unsigned char** out);
  static int inflateGEZFile(const char* path, unsigned char** out);

  /// Key of masked GEZ data, in four 32-bit parts (index 0 to 3).
  static void setPvrEncryptionKeyPart(int index, unsigned int value);
  static void setPvrEncryptionKey(unsigned int k1, unsigned int k2, unsigned int k3,
                                  unsigned int k4);

  static size_t getInflateLimit();
  /// Test hook: changes the output cap.
  static void TEST_setInflateLimit(size_t bytes);
  /// Test hook: the output buffer's size at the end of this thread's last inflateMemory.
  static size_t TEST_lastInflateCapacity();

 private:
  // Unmasks words in place with the key stream.
  static void decodeEncodedPvr(unsigned int* data, ssize_t words);
};

}  // namespace ge
