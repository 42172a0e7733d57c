#pragma once
// The decoded-volume cache files of a series folder, internal to the library.
//
// "<hash>.prebin" (hash: decimal string hash of the folder path): a 68-byte header, then
// the payload: one fixed slice record per slice, one stack record per stack (a series, or
// one multi-frame file), and a string table (file names, series UIDs). All numbers are
// little-endian. The header carries the magic "RZImage.prebin", the format version, the
// sizes, the payload's XXH64 and an XXH32 of the header itself.
//
// "<hash>.raw": a 64-byte header (magic "RZImage.raw", version, the XXH64 of the .prebin
// payload it belongs to, the pixel byte count, an XXH32 of the header), then the decoded
// pixels of every slice, stack after stack, slice after slice.
//
// Both files are written to a temporary file beside the target, flushed to disk and
// renamed over it, so a reader sees the old file, no file, or the whole new file.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rzImageSDK {

struct rzSlice;

namespace cache {

constexpr uint32_t kVersion = 5;
constexpr size_t kHeaderSize = 68;
constexpr size_t kRawHeaderSize = 64;

#pragma pack(push, 1)
struct Header {
  char magic[16];  // "RZImage.prebin", zero-padded
  uint32_t version;
  uint32_t headerSize;
  uint32_t recordSize;
  uint32_t sliceCount;
  uint32_t stackCount;
  uint32_t failedCount;  // files of the folder that could not be used
  uint64_t folderHash;
  uint64_t payloadSize;
  uint64_t payloadHash;
  uint32_t headerHash;  // XXH32 of the bytes before it
};

struct SliceRecord {
  uint32_t stack;
  int32_t columns, rows, frames, components, pixelType;
  int32_t patientPosition, patientEntry, modality, photometric, instanceNumber, hasPosition;
  int32_t hasOrientation;
  float spacingX, spacingY, thickness;
  float matrix[16];
  float windowWidth, windowCenter, rescaleSlope, rescaleIntercept;
  uint64_t rawOffset, pixelBytes;
  uint32_t nameOffset, nameLength;
  uint64_t storedOffset;
  int32_t storedBits;
  float fileSlope, fileIntercept;
};

struct StackRecord {
  uint32_t firstSlice, sliceCount, multiFrame;
  uint32_t uidOffset, uidLength;
  uint64_t userData;
};

struct RawHeader {
  char magic[16];  // "RZImage.raw", zero-padded
  uint32_t version;
  uint32_t headerSize;
  uint64_t cacheHash;  // payloadHash of the .prebin
  uint64_t pixelBytes;
  uint8_t reserved[20];
  uint32_t headerHash;
};
#pragma pack(pop)
static_assert(sizeof(Header) == kHeaderSize, "cache header size");
static_assert(sizeof(RawHeader) == kRawHeaderSize, "raw header size");

struct Entry {
  SliceRecord record;
  std::string name;
};

struct Stack {
  std::string seriesUid;
  bool multiFrame = false;
  uint64_t userData = 0;
  std::vector<Entry> slices;
};

struct Contents {
  uint64_t folderHash = 0;
  uint32_t failedCount = 0;
  uint64_t payloadHash = 0;  // filled by read and write
  std::vector<Stack> stacks;
};

void toRecord(const rzSlice& slice, SliceRecord& record);
void fromRecord(const SliceRecord& record, const std::string& name, rzSlice& slice);

/// Writes the cache (atomically). Fills contents.payloadHash. False on any failure, with
/// nothing left behind.
bool write(const std::string& path, Contents& contents, std::string& error);
/// Reads and checks the whole cache. False, with `error`, when it is missing, of another
/// version, cut short or altered.
bool read(const std::string& path, Contents& contents, std::string& error);
/// Checks the header only: magic, version, header checksum and the file's size.
bool checkHeader(const std::string& path);

/// A file written under a temporary name and renamed over its target on commit; removed
/// when it is dropped without commit.
class AtomicWriter {
 public:
  AtomicWriter() = default;
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  bool open(const std::string& path);
  bool write(const void* bytes, size_t size);
  /// Flushes to disk and renames over the target.
  bool commit();
  void abort();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

/// Hook run in the middle of every cache and raw write (tests only); null for none.
void TEST_setMidWriteHook(void (*hook)());
void runMidWriteHook();

/// The XXH32 of a header's bytes before its checksum field.
uint32_t headerChecksum(const void* header, size_t bytesBefore);

}  // namespace cache
}  // namespace rzImageSDK
