/*
 * Packs bytes into a stream of literal runs and back references, and unpacks it again. compress
 * scans forward, using a hash table of recent positions to find repeats of three bytes or more,
 * and writes through LzWriter. The top three bits of the first byte carry the level, which
 * decompress reads to choose the length and distance coding. compress takes no output limit, so
 * the caller's buffer must allow for growth: 32 plain literals take 33 bytes.
 */
#include "engine/navmesh/FastLZ.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace ge {
namespace fastlz {

namespace {

constexpr int kMaxCopy = 32;            // literals per run
// The longest match one extension byte can express: 3 + 6 + 255.
constexpr int kMaxL1Len = 264;          // match length, level 1
constexpr int kMaxL1Distance = 8192;    // distance code 0..8191
constexpr int kMaxL2Distance = 8191;    // near codes 0..8190; 8191 marks a far match
constexpr int kMaxFarDistance = 65535 + kMaxL2Distance;
constexpr int kHashLog = 13;

inline uint32_t hash3Lz(const uint8_t* p) {
  const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
  // Keeps the top 13 bits, so the result always indexes the table of 8192 entries. Collisions are
  // possible, hence the memcmp in compress.
  return (v * 2654435761u) >> (32 - kHashLog);
}

// Builds literal runs in place. The control byte holds the run length minus one and is rewritten
// with each literal, so the stream is complete at any moment and closing a run needs no output.
struct LzWriter {
  uint8_t* op;
  uint8_t* runStart = nullptr;  // control byte of the open literal run
  int run = 0;

  void literal(uint8_t byte) {
    if (run == 0) {
      runStart = op++;
    }
    *op++ = byte;
    *runStart = static_cast<uint8_t>(run);
    // A full run has control 31; 32 and above mean a match, so the next literal must open a new
    // run.
    if (++run == kMaxCopy) run = 0;
  }
  void closeRun() { run = 0; }
};

void emitMatchL1(LzWriter& w, int len, int distance) {
  w.closeRun();
  // Length 10 at distance code 300 gives m = 7 and the bytes 225, 1, 44.
  int m = len - 3;
  if (m < 6) {
    *w.op++ = static_cast<uint8_t>(((m + 1) << 5) | (distance >> 8));
  } else {
    *w.op++ = static_cast<uint8_t>((7 << 5) | (distance >> 8));
    *w.op++ = static_cast<uint8_t>(m - 6);
  }
  *w.op++ = static_cast<uint8_t>(distance & 255);
}

void emitMatchL2(LzWriter& w, int len, int distance) {
  w.closeRun();
  int m = len - 3;
  // Code 8191 itself goes the far way, because 31 in the high bits followed by 255 is the far
  // marker.
  const bool far = distance >= kMaxL2Distance;
  const int high = far ? 31 : (distance >> 8);
  if (m < 6) {
    *w.op++ = static_cast<uint8_t>(((m + 1) << 5) | high);
  } else {
    *w.op++ = static_cast<uint8_t>((7 << 5) | high);
    // The chain ends with a byte below 255, so a remainder of exactly 255 is written as 255, 0.
    for (m -= 6; m >= 255; m -= 255) *w.op++ = 255;
    *w.op++ = static_cast<uint8_t>(m);
  }
  if (far) {
    // Distance code 10000 leaves 1809, stored as 7 and 17.
    const int d = distance - kMaxL2Distance;
    *w.op++ = 255;
    *w.op++ = static_cast<uint8_t>(d >> 8);
    *w.op++ = static_cast<uint8_t>(d & 255);
  } else {
    *w.op++ = static_cast<uint8_t>(distance & 255);
  }
}

}  // namespace

int compress(int level, const void* input, int length, void* output) {
  if (length <= 0 || input == nullptr || output == nullptr) return 0;
  if (level != 2) level = 1;
  const uint8_t* ip = static_cast<const uint8_t*>(input);
  const uint8_t* const end = ip + length;
  LzWriter w{static_cast<uint8_t*>(output)};
  std::vector<int32_t> table(1u << kHashLog, -1);
  const int maxDistance = level == 1 ? kMaxL1Distance : kMaxFarDistance;

  // The first instruction is a literal run (its byte carries the level).
  w.literal(ip[0]);
  int pos = 1;
  while (pos < length) {
    int best = 0, bestRef = -1;
    if (pos + 3 <= length) {
      const uint32_t h = hash3Lz(ip + pos);
      const int ref = table[h];
      // Replaces the older entry even when no match follows, so the table holds the latest
      // position for each hash.
      table[h] = pos;
      // distance code = pos - ref - 1
      if (ref >= 0 && pos - ref - 1 < maxDistance && std::memcmp(ip + ref, ip + pos, 3) == 0) {
        // The match may run past pos into its own output: in six equal bytes, position 2 matches
        // position 1 for length 4.
        int len = 3;
        const int limit = level == 1 ? kMaxL1Len : length;
        while (pos + len < length && len < limit && ip[ref + len] == ip[pos + len]) ++len;
        best = len;
        bestRef = ref;
      }
    }
    if (best >= 3) {
      const int distance = pos - bestRef - 1;
      if (level == 1) {
        emitMatchL1(w, best, distance);
      } else {
        emitMatchL2(w, best, distance);
      }
      // Indexes the positions inside the match as well, so later data can refer to them; pos
      // itself was entered above.
      for (int k = 1; k < best && pos + k + 3 <= length; ++k) table[hash3Lz(ip + pos + k)] = pos + k;
      pos += best;
    } else {
      w.literal(ip[pos]);
      ++pos;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(output);
  // Has to wait until the end, since literal() rewrites this byte while the first run grows.
  if (level == 2) out[0] |= (1 << 5);
  (void)end;
  return static_cast<int>(w.op - out);
}

int compress(const void* input, int length, void* output) {
  return compress(length < 65536 ? 1 : 2, input, length, output);
}

// Returns the number of bytes written, or -1 for malformed input or too small an output; bytes
// decoded before a failure remain in output.
int decompress(const void* input, int length, void* output, int maxout) {
  if (input == nullptr || output == nullptr || length <= 0 || maxout < 0) return -1;
  const uint8_t* ip = static_cast<const uint8_t*>(input);
  const uint8_t* const ipEnd = ip + length;
  uint8_t* const out = static_cast<uint8_t*>(output);
  uint8_t* op = out;
  uint8_t* const opEnd = out + maxout;
  const int level = (ip[0] >> 5) + 1;
  if (level != 1 && level != 2) return -1;
  // Masking off the level bits makes the first instruction a literal run, which matches what
  // compress emits.
  uint32_t ctrl = *ip++ & 31;
  for (;;) {
    if (ctrl >= 32) {
      uint32_t len = (ctrl >> 5) - 1;
      const uint32_t ofs = (ctrl & 31) << 8;
      if (len == 6) {
        if (level == 1) {
          if (ip >= ipEnd) return -1;
          len += *ip++;
        } else {
          uint32_t code;
          do {
            if (ip >= ipEnd) return -1;
            code = *ip++;
            len += code;
          } while (code == 255);
        }
      }
      if (ip >= ipEnd) return -1;
      uint32_t code = *ip++;
      size_t distance = ofs + code;
      if (level == 2 && code == 255 && ofs == (31u << 8)) {
        if (ipEnd - ip < 2) return -1;
        distance = (static_cast<size_t>(ip[0]) << 8) + ip[1] + kMaxL2Distance;
        ip += 2;
      }
      len += 3;
      // The reference must start within the bytes already written; distance 0 means the previous
      // byte.
      if (distance + 1 > static_cast<size_t>(op - out)) return -1;
      if (len > static_cast<size_t>(opEnd - op)) return -1;
      const uint8_t* ref = op - distance - 1;
      // Copies one byte at a time because source and destination may overlap; a block copy would
      // not repeat the bytes just written.
      for (uint32_t i = 0; i < len; ++i) *op++ = *ref++;
    } else {
      const uint32_t run = ctrl + 1;
      if (run > static_cast<size_t>(ipEnd - ip)) return -1;
      if (run > static_cast<size_t>(opEnd - op)) return -1;
      std::memcpy(op, ip, run);
      op += run;
      ip += run;
    }
    if (ip >= ipEnd) break;
    ctrl = *ip++;
  }
  return static_cast<int>(op - out);
}

}  // namespace fastlz
}  // namespace ge
