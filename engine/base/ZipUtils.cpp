/*
 * Unpacks zlib, gzip and GEZ data into malloc'd buffers that the caller frees; on failure the out
 * pointer is null. The memory and gzip-file paths grow their output as they go, while the GEZ path
 * allocates once from the size in its header and demands an exact match. One adjustable cap bounds
 * all three. Masked GEZ data first passes through decodeEncodedPvr, so its key words must be set
 * beforehand. The key and the stream derived from it are shared by all threads under one mutex.
 */
#include "engine/base/ZipUtils.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/base/FileSource.h"

namespace ge {
namespace {

constexpr size_t kDefaultInflateLimit = 512u * 1024 * 1024;
std::atomic<size_t> s_inflateLimit{kDefaultInflateLimit};
// Kept per thread, so a caller sees the capacity reached by its own last inflate and not another
// thread's.
thread_local size_t t_lastInflateCapacity = 0;

constexpr ssize_t kDefaultHint = 256 * 1024;
constexpr size_t kGZipFirstChunk = 512 * 1024;

// The masking key and its key stream, kept between calls.
std::mutex s_keyMutex;
unsigned int s_key[4] = {0, 0, 0, 0};      // guarded by s_keyMutex
unsigned int s_keyStream[1024] = {};       // guarded by s_keyMutex
bool s_keyStreamCurrent = false;           // guarded by s_keyMutex

// Built from shifts, so the result is the same on any host byte order: bytes 0, 0, 1, 2 give 258.
uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t bigEndian16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// XXTEA encryption of a block of n words in place.
void xxteaEncrypt(uint32_t* v, int n, const uint32_t key[4]) {
  constexpr uint32_t kDelta = 0x9e3779b9;
  uint32_t z = v[n - 1], y, sum = 0;
  // Short blocks get more rounds. The 1024-word key stream gets 6, since 52 / 1024 is 0.
  for (int rounds = 6 + 52 / n; rounds > 0; --rounds) {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    int p;
    // z carries the word just written into the next step, so the order matters. The last word is
    // done after the loop because its neighbour wraps round to v[0], and p is then n - 1 for the
    // key choice.
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                  ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    }
    y = v[0];
    z = v[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
                    ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
  }
}

}  // namespace

size_t ZipUtils::getInflateLimit() { return s_inflateLimit; }
void ZipUtils::TEST_setInflateLimit(size_t bytes) { s_inflateLimit = bytes; }
size_t ZipUtils::TEST_lastInflateCapacity() { return t_lastInflateCapacity; }

ssize_t ZipUtils::inflateMemory(const unsigned char* in, ssize_t inLength, unsigned char** out) {
  return inflateMemoryWithHint(in, inLength, out, kDefaultHint);
}

// Starts with the hint, or the default when it is not positive, and doubles when full: 700 KiB of
// output from a 256 KiB start goes through 512 KiB to 1 MiB. A return of 0 means failure when the
// out pointer is null, but a valid empty stream when it is not. Decoding stops at the end of the
// first stream.
ssize_t ZipUtils::inflateMemoryWithHint(const unsigned char* in, ssize_t inLength,
                                        unsigned char** out, ssize_t outLengthHint) {
  *out = nullptr;
  const size_t limit = getInflateLimit();
  if (!in || inLength <= 0) return 0;
  size_t capacity = outLengthHint > 0 ? static_cast<size_t>(outLengthHint) : kDefaultHint;
  if (capacity > limit) capacity = limit;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
  if (!buffer) return 0;

  z_stream s;
  std::memset(&s, 0, sizeof s);
  // 15 selects the largest window, and adding 32 makes zlib detect a zlib or gzip header by
  // itself.
  if (inflateInit2(&s, 15 + 32) != Z_OK) {
    std::free(buffer);
    return 0;
  }
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(inLength);
  s.next_out = buffer;
  s.avail_out = static_cast<uInt>(capacity);
  bool ok = false;
  for (;;) {
    const int err = inflate(&s, Z_NO_FLUSH);
    if (err == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR only says that no progress was possible. The next checks tell a full output
    // buffer, which can grow, from input that ran out.
    if (err != Z_OK && err != Z_BUF_ERROR) break;  // data, dictionary or memory error
    if (s.avail_out != 0) break;  // no progress: the input ended before the stream did
    if (capacity >= limit) break;  // the output would exceed the cap
    size_t grown = capacity * 2;
    if (grown > limit) grown = limit;
    unsigned char* bigger = static_cast<unsigned char*>(std::realloc(buffer, grown));
    if (!bigger) break;
    buffer = bigger;
    // realloc may have moved the block, so next_out is set again. The old capacity is the right
    // offset because the output was completely full.
    s.next_out = buffer + capacity;
    s.avail_out = static_cast<uInt>(grown - capacity);
    capacity = grown;
  }
  const size_t produced = s.total_out;
  // Recorded for failed streams too, but not when the call returned before inflating.
  t_lastInflateCapacity = capacity;
  inflateEnd(&s);
  if (!ok) {
    std::free(buffer);
    return 0;
  }
  *out = buffer;
  return static_cast<ssize_t>(produced);
}

// Returns the byte count or -1; an empty result is 0 with a buffer to free. gzread passes data
// without a gzip header through unchanged, so a plain file comes back as it is.
int ZipUtils::inflateGZipFile(const char* path, unsigned char** out) {
  *out = nullptr;
  gzFile in = path ? gzopen(path, "rb") : nullptr;
  if (!in) return -1;
  const size_t limit = getInflateLimit();
  // Chunks of 512 KiB, 1 MiB, 2 MiB, ...; never more room than one byte past the cap.
  size_t chunk = kGZipFirstChunk < limit + 1 ? kGZipFirstChunk : limit + 1;
  size_t nextChunk = kGZipFirstChunk;
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(chunk));
  size_t total = 0;
  bool ok = buffer != nullptr;
  while (ok) {
    const int n = gzread(in, buffer + total, static_cast<unsigned>(chunk));
    if (n < 0) {
      ok = false;
      break;
    }
    total += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < chunk) break;
    // The one spare byte separates "exactly at the cap" from "over it". With a cap of 1000 the
    // first chunk is 1001: a 1000-byte result reads short and passes, while 1001 bytes fill the
    // chunk and are refused.
    if (total > limit) {
      ok = false;
      break;
    }
    nextChunk *= 2;
    // After a full first chunk of 512 KiB, the next asks for 1 MiB, making the buffer 1.5 MiB.
    // Near the cap the chunk shrinks to what is left plus the spare byte.
    chunk = total + nextChunk > limit + 1 ? limit + 1 - total : nextChunk;
    unsigned char* bigger = static_cast<unsigned char*>(std::realloc(buffer, total + chunk));
    if (!bigger) {
      ok = false;
      break;
    }
    buffer = bigger;
  }
  // A damaged stream reports its error at the end of the reads.
  int err = Z_OK;
  // Must come before gzclose, which frees the state. A truncated file may give a plain short read
  // above and show its error only here.
  gzerror(in, &err);
  if (err != Z_OK && err != Z_STREAM_END) ok = false;
  gzclose(in);
  if (!ok || total > limit || total > 0x7fffffff) {
    std::free(buffer);
    return -1;
  }
  *out = buffer;
  return static_cast<int>(total);
}

bool ZipUtils::checkGZipBuffer(const unsigned char* buffer, ssize_t length) {
  return buffer && length >= 2 && buffer[0] == 0x1F && buffer[1] == 0x8B;
}

bool ZipUtils::checkGZipFile(const char* path) {
  if (!path) return false;
  Data data = fileSource().getDataFromFile(path);
  return checkGZipBuffer(data.getBytes(), data.getSize());
}

// Looks at the signature and the minimum length only. inflateGEZBuffer also judges type and
// version, so it can still return -1 after this returns true.
bool ZipUtils::checkGEZBuffer(const unsigned char* buffer, ssize_t length) {
  return buffer && length >= 16 && std::memcmp(buffer, "GEZ", 3) == 0 &&
         (buffer[3] == '!' || buffer[3] == 'p');
}

bool ZipUtils::checkGEZFile(const char* path) {
  if (!path) return false;
  Data data = fileSource().getDataFromFile(path);
  return checkGEZBuffer(data.getBytes(), data.getSize());
}

// Reads a 16-byte header: "GEZ", a variant byte, type at 4, version at 6 and the unpacked size at
// 12, all big-endian, followed by a zlib stream.
int ZipUtils::inflateGEZBuffer(const unsigned char* buffer, ssize_t length, unsigned char** out) {
  *out = nullptr;
  if (!buffer || length < 16 || buffer[0] != 'G' || buffer[1] != 'E') return -1;
  if (buffer[2] != 'Z') return -1;
  const uint16_t type = bigEndian16(buffer + 4);
  const uint16_t version = bigEndian16(buffer + 6);
  const unsigned char* data = buffer;
  unsigned char* unmasked = nullptr;
  if (buffer[3] == '!') {
    if (version > 2 || type != 0) return -1;
  } else if (buffer[3] == 'p') {
    if (version != 0 || type != 0) return -1;
    // Unmask a copy: the caller's bytes stay as they are.
    unmasked = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
    if (!unmasked) return -1;
    std::memcpy(unmasked, buffer, static_cast<size_t>(length));
    // Masking starts at byte 12, so it covers the size field, which is why that is read only after
    // unmasking. For a length of 30 this gives 4 words, bytes 12 to 27, and the last 2 bytes stay
    // as they are.
    const ssize_t words = (length - 12) / 4;
    unsigned int* wordData = static_cast<unsigned int*>(std::malloc(static_cast<size_t>(words) * 4));
    if (!wordData) {
      std::free(unmasked);
      return -1;
    }
    std::memcpy(wordData, unmasked + 12, static_cast<size_t>(words) * 4);
    decodeEncodedPvr(wordData, words);
    std::memcpy(unmasked + 12, wordData, static_cast<size_t>(words) * 4);
    std::free(wordData);
    data = unmasked;
  } else {
    return -1;
  }
  const uint32_t expected = bigEndian32(data + 12);
  int result = -1;
  if (expected <= getInflateLimit() && expected <= 0x7fffffff) {
    // An empty payload is a result too: 0 with a buffer the caller frees.
    unsigned char* output = static_cast<unsigned char*>(std::malloc(expected ? expected : 1));
    if (output) {
      // Goes in as the room available and comes back as the bytes written. A stream longer than
      // announced makes uncompress fail instead of overrunning the buffer.
      uLongf produced = expected;
      const int err = uncompress(output, &produced, data + 16, static_cast<uLong>(length - 16));
      // Fewer bytes than announced would leave the rest of the buffer unset.
      if (err == Z_OK && produced == expected) {
        *out = output;
        result = static_cast<int>(expected);
      } else {
        std::free(output);
      }
    }
  }
  std::free(unmasked);
  return result;
}

int ZipUtils::inflateGEZFile(const char* path, unsigned char** out) {
  *out = nullptr;
  if (!path) return -1;
  Data data = fileSource().getDataFromFile(path);
  if (data.isNull()) return -1;
  return inflateGEZBuffer(data.getBytes(), data.getSize(), out);
}

// An index outside 0 to 3 is ignored. Only a changed value marks the key stream stale, and the
// next decodeEncodedPvr call rebuilds it.
void ZipUtils::setPvrEncryptionKeyPart(int index, unsigned int value) {
  if (index < 0 || index > 3) return;
  std::lock_guard<std::mutex> lock(s_keyMutex);
  if (s_key[index] != value) {
    s_key[index] = value;
    s_keyStreamCurrent = false;
  }
}

// Takes no lock here, because each part locks s_keyMutex itself and a std::mutex cannot be locked
// twice by one thread.
void ZipUtils::setPvrEncryptionKey(unsigned int k1, unsigned int k2, unsigned int k3,
                                   unsigned int k4) {
  setPvrEncryptionKeyPart(0, k1);
  setPvrEncryptionKeyPart(1, k2);
  setPvrEncryptionKeyPart(2, k3);
  setPvrEncryptionKeyPart(3, k4);
}

// XORs the data with the key stream in place: each of the first 512 words, then every 64th. For
// 1000 words that is 512 plus the 8 at 512, 576 and so on to 960.
void ZipUtils::decodeEncodedPvr(unsigned int* data, ssize_t words) {
  constexpr int kStreamWords = 1024;
  constexpr ssize_t kFullyMasked = 512;
  constexpr ssize_t kStride = 64;
  // Held through both loops, since another thread with a new key could otherwise rebuild the
  // stream halfway through.
  std::lock_guard<std::mutex> lock(s_keyMutex);
  if (!s_keyStreamCurrent) {
    // The table is encrypted as it stands: it is never reset between keys.
    xxteaEncrypt(s_keyStream, kStreamWords, s_key);
    s_keyStreamCurrent = true;
  }
  int b = 0;
  ssize_t i = 0;
  for (; i < words && i < kFullyMasked; ++i) {
    data[i] ^= s_keyStream[b++];
    if (b >= kStreamWords) b = 0;
  }
  // b carries on from the first loop, so word 512 uses stream word 512. The stream starts over
  // once its 1024 words are used up.
  for (; i < words; i += kStride) {
    data[i] ^= s_keyStream[b++];
    if (b >= kStreamWords) b = 0;
  }
}

}  // namespace ge
