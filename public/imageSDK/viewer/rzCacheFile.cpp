/*
 * Stores the slice records of a folder in a checksummed binary file and reads them back. write
 * lays out a header, the slice records, the stack records and one block of strings that the
 * records address by offset; read checks the header, the file size and the payload hash in that
 * order before it unpacks anything. toRecord and fromRecord convert between live slices and the
 * fixed-size records. AtomicWriter builds each file under a temporary name and renames it on
 * commit, so a reader finds the old file or the complete new one; its calls go open, write,
 * commit, and anything not committed is deleted.
 */
#include "public/imageSDK/viewer/rzCacheFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "public/imageSDK/viewer/rzSlice.h"

namespace rzImageSDK {
namespace cache {
namespace {

constexpr char kMagic[16] = "RZImage.prebin";
std::atomic<void (*)()> g_midWriteHook{nullptr};
// Keeps temporary names apart within one process; the process id in the name does so between
// processes.
std::atomic<unsigned> g_tempCounter{0};

// Reads from the current position, continuing after short reads and EINTR. A file that ends early
// gives false, so a header cut in half is not used.
bool readAll(int fd, void* bytes, size_t size) {
  auto* p = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The callers compare the result with the expected size, so the -1 of a failed fstat ends up as a
// size mismatch.
long long fileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// recordSize turns away files written with a different SliceRecord size, whose records would be
// read at wrong positions. The checksum covers every header field in front of it.
bool headerValid(const Header& h) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
         h.headerSize == kHeaderSize && h.recordSize == sizeof(SliceRecord) &&
         h.headerHash == headerChecksum(&h, offsetof(Header, headerHash));
}

}  // namespace

uint32_t headerChecksum(const void* header, size_t bytesBefore) {
  // Writers and checkers share this seed; a different value would make existing files fail their
  // header check.
  return XXH32(header, bytesBefore, 0x525a4931u);
}

void TEST_setMidWriteHook(void (*hook)()) { g_midWriteHook.store(hook); }

void runMidWriteHook() {
  // The pointer is loaded once, so the null test and the call use the same value even if another
  // thread changes the hook.
  if (void (*hook)() = g_midWriteHook.load()) hook();
}

void toRecord(const rzSlice& s, SliceRecord& r) {
  // Zeroes what this function does not fill, such as stack, nameOffset and nameLength, which write
  // sets later.
  std::memset(&r, 0, sizeof r);
  r.columns = s.columns;
  r.rows = s.rows;
  r.frames = s.frames;
  r.components = s.components;
  r.pixelType = s.pixelType;
  r.patientPosition = s.patientPosition;
  r.patientEntry = s.patientEntry;
  r.modality = s.modality;
  r.photometric = s.photometric;
  r.instanceNumber = s.instanceNumber;
  r.hasPosition = s.hasPosition ? 1 : 0;
  r.hasOrientation = s.hasOrientation ? 1 : 0;
  r.spacingX = s.spacingX;
  r.spacingY = s.spacingY;
  r.thickness = s.thickness;
  std::memcpy(r.matrix, s.matrix.m, sizeof r.matrix);
  r.windowWidth = s.windowWidth;
  r.windowCenter = s.windowCenter;
  r.rescaleSlope = s.rescaleSlope;
  r.rescaleIntercept = s.rescaleIntercept;
  r.pixelBytes = s.pixelBytes();
  r.storedOffset = s.storedOffset;
  r.storedBits = s.storedBits;
  r.fileSlope = s.fileSlope;
  r.fileIntercept = s.fileIntercept;
}

void fromRecord(const SliceRecord& r, const std::string& name, rzSlice& s) {
  s.columns = r.columns;
  s.rows = r.rows;
  s.frames = r.frames;
  s.components = r.components;
  s.pixelType = r.pixelType;
  s.patientPosition = r.patientPosition;
  s.patientEntry = r.patientEntry;
  s.modality = r.modality;
  // The record supplies a single value for both fields, so imageKind starts out equal to modality.
  s.imageKind = r.modality;
  s.photometric = r.photometric;
  s.instanceNumber = r.instanceNumber;
  s.hasPosition = r.hasPosition != 0;
  s.hasOrientation = r.hasOrientation != 0;
  s.spacingX = r.spacingX;
  s.spacingY = r.spacingY;
  s.thickness = r.thickness;
  s.matrix.set(r.matrix);
  s.windowWidth = r.windowWidth;
  s.windowCenter = r.windowCenter;
  s.rescaleSlope = r.rescaleSlope;
  s.rescaleIntercept = r.rescaleIntercept;
  s.name = name;
  // The hash is not stored but computed again from the name, with the same function rzBinReader
  // uses for its lookups.
  s.fileHash = rzSlice::hashName(name);
  s.storedOffset = r.storedOffset;
  s.storedBits = r.storedBits;
  s.fileSlope = r.fileSlope;
  s.fileIntercept = r.fileIntercept;
}

// Collects records and strings first, so sizes and hashes are known before the header is written.
// It also changes contents: payloadHash is set even if writing the file then fails.
bool write(const std::string& path, Contents& contents, std::string& error) {
  std::vector<SliceRecord> slices;
  std::vector<StackRecord> stacks;
  std::string strings;
  for (const Stack& stack : contents.stacks) {
    StackRecord sr{};
    // Stacks refer to their slices by position in one common list: stacks of 3 and 2 slices get
    // firstSlice 0 and 3.
    sr.firstSlice = static_cast<uint32_t>(slices.size());
    sr.sliceCount = static_cast<uint32_t>(stack.slices.size());
    sr.multiFrame = stack.multiFrame ? 1 : 0;
    sr.uidOffset = static_cast<uint32_t>(strings.size());
    sr.uidLength = static_cast<uint32_t>(stack.seriesUid.size());
    sr.userData = stack.userData;
    strings += stack.seriesUid;
    for (const Entry& e : stack.slices) {
      SliceRecord r = e.record;
      // The current stack is appended after this loop, so the size at this point is its own index.
      r.stack = static_cast<uint32_t>(stacks.size());
      // Taken before the name is appended, so it points at the name's first byte. After a series
      // uid of 4 characters at offset 0, names of 5 and 6 characters start at 4 and 9.
      r.nameOffset = static_cast<uint32_t>(strings.size());
      r.nameLength = static_cast<uint32_t>(e.name.size());
      strings += e.name;
      slices.push_back(r);
    }
    stacks.push_back(sr);
  }
  std::string payload;
  payload.append(reinterpret_cast<const char*>(slices.data()), slices.size() * sizeof(SliceRecord));
  payload.append(reinterpret_cast<const char*>(stacks.data()), stacks.size() * sizeof(StackRecord));
  payload += strings;

  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.headerSize = kHeaderSize;
  h.recordSize = sizeof(SliceRecord);
  h.sliceCount = static_cast<uint32_t>(slices.size());
  h.stackCount = static_cast<uint32_t>(stacks.size());
  h.failedCount = contents.failedCount;
  h.folderHash = contents.folderHash;
  h.payloadSize = payload.size();
  h.payloadHash = XXH64(payload.data(), payload.size(), 0);
  h.headerHash = headerChecksum(&h, offsetof(Header, headerHash));
  contents.payloadHash = h.payloadHash;

  AtomicWriter out;
  if (!out.open(path)) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // The payload is written in two parts so that the hook runs with the file half done, still under
  // its temporary name. 101 bytes are split into 50 and 51.
  const size_t half = payload.size() / 2;
  if (!out.write(&h, sizeof h) || !out.write(payload.data(), half)) {
    error = "cannot write " + path;
    return false;
  }
  runMidWriteHook();
  if (!out.write(payload.data() + half, payload.size() - half) || !out.commit()) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

// A quick test that reads the header and the file size. It does not hash the payload, so changed
// bytes in a file of the right length are found only by read.
bool checkHeader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Header h;
  const bool ok = readAll(fd, &h, sizeof h) && headerValid(h) &&
                  fileSize(fd) == static_cast<long long>(kHeaderSize + h.payloadSize);
  ::close(fd);
  return ok;
}

// Fills contents from the file, or returns false with error set. A failure while unpacking can
// leave the stacks read so far, so a caller must not use contents after false.
bool read(const std::string& path, Contents& contents, std::string& error) {
  contents = Contents();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path;
    return false;
  }
  Header h;
  std::string payload;
  bool ok = readAll(fd, &h, sizeof h) && headerValid(h);
  if (!ok) error = "not a cache of this version";
  // Compared before the payload is allocated, so a header that claims more than the file holds
  // does not lead to a large allocation.
  if (ok && fileSize(fd) != static_cast<long long>(kHeaderSize + h.payloadSize)) {
    ok = false;
    error = "cache size does not match its header";
  }
  if (ok) {
    payload.resize(h.payloadSize);
    ok = readAll(fd, payload.data(), payload.size()) &&
         XXH64(payload.data(), payload.size(), 0) == h.payloadHash;
    if (!ok) error = "cache contents do not match their checksum";
  }
  ::close(fd);
  if (!ok) return false;

  const size_t sliceBytes = static_cast<size_t>(h.sliceCount) * sizeof(SliceRecord);
  const size_t stackBytes = static_cast<size_t>(h.stackCount) * sizeof(StackRecord);
  if (sliceBytes + stackBytes > payload.size()) {
    error = "cache records exceed the payload";
    return false;
  }
  const char* strings = payload.data() + sliceBytes + stackBytes;
  const size_t stringBytes = payload.size() - sliceBytes - stackBytes;
  auto text = [&](uint32_t offset, uint32_t length, std::string& out) {
    // The sum is made in size_t: with 64 bits, offset 4294967295 plus length 2 gives 4294967297
    // and is refused, where 32-bit arithmetic would wrap to 1.
    if (static_cast<size_t>(offset) + length > stringBytes) return false;
    out.assign(strings + offset, length);
    return true;
  };
  contents.folderHash = h.folderHash;
  contents.failedCount = h.failedCount;
  contents.payloadHash = h.payloadHash;
  for (uint32_t i = 0; i < h.stackCount; ++i) {
    StackRecord sr;
    // Copied out because a position inside the payload string need not be aligned for the record
    // type.
    std::memcpy(&sr, payload.data() + sliceBytes + i * sizeof(StackRecord), sizeof sr);
    // Checked in 64 bits before the inner loop, which then indexes slice records without further
    // tests.
    if (static_cast<uint64_t>(sr.firstSlice) + sr.sliceCount > h.sliceCount) {
      error = "stack record out of range";
      return false;
    }
    Stack stack;
    stack.multiFrame = sr.multiFrame != 0;
    stack.userData = sr.userData;
    if (!text(sr.uidOffset, sr.uidLength, stack.seriesUid)) {
      error = "string out of range";
      return false;
    }
    for (uint32_t k = 0; k < sr.sliceCount; ++k) {
      Entry e;
      std::memcpy(&e.record, payload.data() + (sr.firstSlice + k) * sizeof(SliceRecord),
                  sizeof e.record);
      if (!text(e.record.nameOffset, e.record.nameLength, e.name)) {
        error = "string out of range";
        return false;
      }
      stack.slices.push_back(std::move(e));
    }
    contents.stacks.push_back(std::move(stack));
  }
  return true;
}

AtomicWriter::~AtomicWriter() { abort(); }

// Drops any unfinished file first. The temporary file lies beside the target so that the rename
// stays within one file system, and O_EXCL refuses a name that already exists. Opening "a.raw" may
// create "a.raw.tmp.812.0".
bool AtomicWriter::open(const std::string& path) {
  abort();
  path_ = path;
  temp_ = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_tempCounter++);
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

// A failure closes and deletes the temporary file, so later calls to write or commit return false
// until open is called again.
bool AtomicWriter::write(const void* bytes, size_t size) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      abort();
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicWriter::commit() {
  if (fd_ < 0) return false;
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on incomplete contents.
  if (::fsync(fd_) != 0) {
    abort();
    return false;
  }
  const int fd = fd_;
  // Cleared before the close so that the abort in the destructor neither closes the descriptor
  // again nor touches the renamed file.
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    ::unlink(temp_.c_str());
    return false;
  }
  // Make the rename itself durable.
  const std::string::size_type slash = path_.rfind('/');
  // "/a/b.raw" gives "/a/", and a name without a slash gives the current directory. Failing to
  // open or sync the directory does not change the result, since the file is already in place.
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// Does nothing without an open file, so it can be called repeatedly and after a commit.
void AtomicWriter::abort() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

}  // namespace cache
}  // namespace rzImageSDK
