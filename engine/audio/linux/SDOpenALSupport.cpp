/*
 * Turns a whole sound, from a path or from memory, into one PCM block through libsndfile's virtual
 * I/O. Both public loaders fill an Input on their stack and pass it to decode, which picks either
 * the raw wave path or the conversion to 16 bits. The callbacks share that Input and its pos, so
 * it must outlive the SNDFILE; decode closes the handle before it returns.
 */
#include "engine/audio/linux/SDOpenALSupport.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ge {
namespace audio {
namespace {

// One input for libsndfile's virtual I/O: an open file or a block of memory.
struct Input {
  FILE* file = nullptr;
  // When set, reads come from this borrowed memory and file stays unused.
  const unsigned char* bytes = nullptr;
  sf_count_t size = 0;
  sf_count_t pos = 0;
};

sf_count_t inputLength(void* user) { return static_cast<Input*>(user)->size; }

// Moves only pos, so a target past the end is accepted and later reads return 0. A negative target
// returns -1 and leaves pos as it was.
sf_count_t inputSeek(sf_count_t offset, int whence, void* user) {
  Input* in = static_cast<Input*>(user);
  sf_count_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->size : 0;
  sf_count_t to = base + offset;
  if (to < 0) return -1;
  in->pos = to;
  return to;
}

sf_count_t inputRead(void* ptr, sf_count_t count, void* user) {
  Input* in = static_cast<Input*>(user);
  if (count <= 0 || in->pos >= in->size) return 0;
  // With size 100 and pos 90, a request for 20 bytes becomes 10. Subtracting, rather than adding
  // count to pos, cannot overflow.
  if (count > in->size - in->pos) count = in->size - in->pos;
  sf_count_t got = 0;
  if (in->bytes) {
    std::memcpy(ptr, in->bytes + in->pos, static_cast<size_t>(count));
    got = count;
  } else {
    // inputSeek never touches the FILE, so its position must be set from pos before each read.
    if (fseeko(in->file, in->pos, SEEK_SET) != 0) return 0;
    got = static_cast<sf_count_t>(fread(ptr, 1, static_cast<size_t>(count), in->file));
  }
  in->pos += got;
  return got;
}

sf_count_t inputWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t inputTell(void* user) { return static_cast<Input*>(user)->pos; }

// All or nothing: a read cut short by the end of the input counts as failure. It leaves pos moved.
bool readAt(Input* in, sf_count_t at, void* out, sf_count_t count) {
  in->pos = at;
  return inputRead(out, count, in) == count;
}

uint32_t le32(const unsigned char* p) {
  // Widening each byte before the shift keeps a top byte of 0x80 or more out of the sign bit of an
  // int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Walks the RIFF chunks of a wave file: the fmt chunk must describe whole frames and
// the data chunk must lie inside the file.
bool riffLayoutSound(Input* in) {
  unsigned char head[12];
  if (!readAt(in, 0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  bool fmtSeen = false;
  sf_count_t at = 12;
  for (int chunks = 0; chunks < 4096; ++chunks) {
    unsigned char chunk[8];
    if (!readAt(in, at, chunk, 8)) return false;
    // Held in 64 bits, so adding a size near 4 GiB to an offset does not wrap.
    const sf_count_t size = le32(chunk + 4);
    const sf_count_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !readAt(in, body, fmt, 16)) return false;
      const unsigned channels = le16(fmt + 2), blockAlign = le16(fmt + 12),
                     bits = le16(fmt + 14);
      // Bits round up to whole bytes: stereo at 16 bits needs 2 * 2 = 4, and mono at 12 bits needs
      // 2.
      if (channels == 0 || blockAlign == 0 || blockAlign != channels * ((bits + 7) / 8))
        return false;
      fmtSeen = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The first data chunk ends the walk, so fmt has to come before it and later chunks are not
      // examined.
      return fmtSeen && size <= in->size - body;
    }
    // Chunks start on even offsets: a 5-byte chunk at 12 has its body at 20 and the next header at
    // 26, not 25.
    at = body + size + (size & 1);
  }
  return false;
}

// Floating-point samples at full scale, x 32768 rounded and clipped to 16 bits (a
// short read of such a file gives the values unscaled); frames read, or -1.
sf_count_t readFloatFrames(SNDFILE* sf, int16_t* out, sf_count_t frames, int channels) {
  float chunk[4096];
  // Counted in whole frames, 2048 for stereo, so no frame is split between two reads.
  const sf_count_t perChunk = static_cast<sf_count_t>(sizeof chunk / sizeof chunk[0]) / channels;
  sf_count_t done = 0;
  while (done < frames) {
    const sf_count_t got = sf_readf_float(sf, chunk, std::min(perChunk, frames - done));
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got * channels; ++i) {
      // NaN becomes silence because converting it to an integer is undefined. A sample of 0.5
      // gives 16384, while 1.0 gives 32768 and is clipped to 32767 below.
      const float v = std::isnan(chunk[i]) ? 0.0f : std::nearbyint(chunk[i] * 32768.0f);
      out[done * channels + i] =
          static_cast<int16_t>(v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v);
    }
    done += got;
  }
  // Frames read before an early stop still count; none at all is reported as failure.
  return done > 0 ? done : -1;
}

void* decode(Input* in, bool waveReader, int64_t* outDataSize, int* outFormat,
             int* outSampleRate) {
  if (waveReader && !riffLayoutSound(in)) return nullptr;
  // The RIFF walk has moved pos, and libsndfile must start at the first byte.
  in->pos = 0;
  SF_VIRTUAL_IO io = {inputLength, inputSeek, inputRead, inputWrite, inputTell};
  SF_INFO info;
  // libsndfile expects a zero format field when it opens a file for reading.
  std::memset(&info, 0, sizeof info);
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, in);
  if (!sf) return nullptr;
  void* block = nullptr;
  int64_t size = 0;
  int format = 0;
  const int channels = info.channels;
  if (channels >= 1 && channels <= 2 && info.frames > 0 && info.samplerate > 0) {
    if (waveReader) {
      const int major = info.format & SF_FORMAT_TYPEMASK;
      const int subtype = info.format & SF_FORMAT_SUBMASK;
      const bool bigEndian = (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG;
      // Zero marks a sample type the wave path refuses; it is tested below before it is used as a
      // divisor.
      const int bytes = subtype == SF_FORMAT_PCM_U8 ? 1 : subtype == SF_FORMAT_PCM_16 ? 2 : 0;
      if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && !bigEndian && bytes &&
          info.frames <= kSDMaxDecodedBytes / (bytes * channels)) {
        size = info.frames * bytes * channels;
        block = std::calloc(1, static_cast<size_t>(size));
        if (block) {
          const sf_count_t got = sf_read_raw(sf, block, size);
          if (got <= 0) {
            std::free(block);
            block = nullptr;
          } else {
            // A short raw read shrinks the reported size to the bytes obtained.
            size = got;
          }
        }
        // The format constants are consecutive: stereo adds 2 and 16 bits add 1, so 16-bit stereo
        // is 0x1100 + 3 = 0x1103.
        format = kSDFormatMono8 + (channels > 1 ? 2 : 0) + (bytes == 2 ? 1 : 0);
      }
    } else if (info.frames <= kSDMaxDecodedBytes / (2 * channels)) {
      size = info.frames * 2 * channels;
      // Zero-filled because size keeps the full length on this path: frames a short read did not
      // deliver remain as silence.
      block = std::calloc(1, static_cast<size_t>(size));
      if (block) {
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const sf_count_t got =
            subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE
                ? readFloatFrames(sf, static_cast<int16_t*>(block), info.frames, channels)
                : sf_readf_short(sf, static_cast<short*>(block), info.frames);
        if (got <= 0) {
          std::free(block);
          block = nullptr;
        }
      }
      format = channels == 1 ? kSDFormatMono16 : kSDFormatStereo16;
    }
  }
  sf_close(sf);
  // Covers refused formats, failed allocation and empty reads alike, after the handle is closed
  // and before any output is written.
  if (!block) return nullptr;
  *outDataSize = size;
  *outFormat = format;
  *outSampleRate = info.samplerate;
  return block;
}

}  // namespace

bool SDUsesWaveReader(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "a.b/clip" has no extension and goes to
  // the wave reader. A name ending in a dot has an empty extension and does not.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return true;
  return strcasecmp(path.c_str() + dot + 1, "wav") == 0;
}

void* SDGetOpenALAudioData(const std::string& path, int64_t* outDataSize, int* outFormat,
                           int* outSampleRate) {
  Input in;
  in.file = std::fopen(path.c_str(), "rb");
  if (!in.file) return nullptr;
  void* block = nullptr;
  if (fseeko(in.file, 0, SEEK_END) == 0) {
    in.size = ftello(in.file);
    // Also rejects the -1 that ftello returns on failure. No rewind is needed, since inputRead
    // positions the file itself.
    if (in.size > 0)
      block = decode(&in, SDUsesWaveReader(path), outDataSize, outFormat, outSampleRate);
  }
  std::fclose(in.file);
  return block;
}

void* SDGetOpenALAudioDataFromMemory(const void* bytes, size_t length, bool waveReader,
                                     int64_t* outDataSize, int* outFormat,
                                     int* outSampleRate) {
  if (!bytes || length == 0) return nullptr;
  Input in;
  // The bytes are not copied, so they must stay valid until decode returns.
  in.bytes = static_cast<const unsigned char*>(bytes);
  in.size = static_cast<sf_count_t>(length);
  return decode(&in, waveReader, outDataSize, outFormat, outSampleRate);
}

}  // namespace audio
}  // namespace ge
