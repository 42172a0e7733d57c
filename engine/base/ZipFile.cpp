/*
 * Reads zip archives through minizip, from a file or from a caller's buffer served by the stream
 * callbacks below. Opening an archive runs setFilter, which walks the entries once and records
 * where each accepted name sits. fileExists and getFileData then answer from that list alone. The
 * first/next walk reads the archive itself and ignores the filter. It shares minizip's single
 * current-entry cursor with setFilter and getFileData, so calling either of those in the middle of
 * a walk moves it.
 */
#include "engine/base/ZipFile.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace ge {
namespace {

// getFileData compares this with the recorded size before allocating, so a huge announced size
// never reaches malloc.
constexpr uLong kMaxEntrySize = 1024ul * 1024 * 1024;

// The saved position lets getFileData jump straight to an entry instead of searching the archive
// by name.
struct ZipEntryInfo {
  unz64_file_pos position;
  uLong uncompressedSize;
};

// minizip reading over a memory buffer.
struct MemoryStream {
  const unsigned char* bytes;
  ZPOS64_T size;
  ZPOS64_T offset;
};

// Each open gets its own MemoryStream with its own offset, so the shared source behind opaque is
// never moved. memoryClose deletes it.
voidpf memoryOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  MemoryStream* source = static_cast<MemoryStream*>(opaque);
  return new MemoryStream{source->bytes, source->size, 0};
}

// Reads are cut at the end of the buffer: with size 100 and offset 90, a request for 20 bytes
// returns 10. The subtraction cannot wrap because memorySeek never lets offset pass size.
uLong memoryRead(voidpf, voidpf stream, void* buf, uLong size) {
  MemoryStream* s = static_cast<MemoryStream*>(stream);
  const ZPOS64_T left = s->size - s->offset;
  const uLong n = static_cast<uLong>(std::min<ZPOS64_T>(left, size));
  std::memcpy(buf, s->bytes + s->offset, n);
  s->offset += n;
  return n;
}

uLong memoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T memoryTell(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->offset; }

// Offsets are unsigned, so a seek only goes forward from its base. With size 100 and offset 40,
// SEEK_CUR accepts up to 60 and refuses 61. Comparing against size - base avoids an overflow in
// base + offset.
long memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  MemoryStream* s = static_cast<MemoryStream*>(stream);
  ZPOS64_T base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->offset; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
  }
  if (offset > s->size - base) return -1;
  s->offset = base + offset;
  return 0;
}

int memoryClose(voidpf, voidpf stream) {
  delete static_cast<MemoryStream*>(stream);
  return 0;
}

int memoryError(voidpf, voidpf) { return 0; }

}  // namespace

// For archives in memory, functions.opaque points at source in this same object, so the object
// must stay in place while zipFile is open.
struct ZipFilePrivate {
  unzFile zipFile = nullptr;
  MemoryStream source{nullptr, 0, 0};  // the caller's buffer, for archives in memory
  zlib_filefunc64_def functions{};
  std::unordered_map<std::string, ZipEntryInfo> fileList;
  int refused = 0;
};

// Tests each component between slashes of either kind, so "a/../b" and "a\\.." are refused while
// "a/..b" passes. An empty name is refused too, which getCurrentFileInfo relies on.
bool isSafeZipEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

ZipFile::ZipFile() : data_(new ZipFilePrivate) {}

ZipFile::ZipFile(const std::string& zipFile, const std::string& filter)
    : data_(new ZipFilePrivate) {
  data_->zipFile = unzOpen(zipFile.c_str());
  setFilter(filter);
}

ZipFile::~ZipFile() {
  if (data_->zipFile) unzClose(data_->zipFile);
  delete data_;
}

ZipFile* ZipFile::createWithBuffer(const void* buffer, unsigned long size) {
  ZipFile* zip = new ZipFile();
  if (zip->initWithBuffer(buffer, size)) return zip;
  delete zip;
  return nullptr;
}

// The source must be filled in before unzOpen2_64, since memoryOpen copies it during that call.
// The name "memory" is only a label that memoryOpen ignores.
bool ZipFile::initWithBuffer(const void* buffer, unsigned long size) {
  if (!buffer || size == 0) return false;
  data_->source = MemoryStream{static_cast<const unsigned char*>(buffer), size, 0};
  zlib_filefunc64_def& f = data_->functions;
  f.zopen64_file = memoryOpen;
  f.zread_file = memoryRead;
  f.zwrite_file = memoryWrite;
  f.ztell64_file = memoryTell;
  f.zseek64_file = memorySeek;
  f.zclose_file = memoryClose;
  f.zerror_file = memoryError;
  f.opaque = &data_->source;
  data_->zipFile = unzOpen2_64("memory", &f);
  if (!data_->zipFile) return false;
  setFilter(std::string());
  return true;
}

// Returns true even when nothing matches. If a name occurs twice, the later entry replaces the
// earlier one in the list.
bool ZipFile::setFilter(const std::string& filter) {
  if (!data_->zipFile) return false;
  data_->fileList.clear();
  data_->refused = 0;
  for (int err = unzGoToFirstFile(data_->zipFile); err == UNZ_OK;
       err = unzGoToNextFile(data_->zipFile)) {
    std::string name;
    unsigned long size = 0;
    unz64_file_pos position;
    // Refusals are counted before the filter is applied, so the count does not depend on it.
    if (getCurrentFileInfo(&name, &size) != UNZ_OK ||
        unzGetFilePos64(data_->zipFile, &position) != UNZ_OK || !isSafeZipEntryName(name)) {
      ++data_->refused;
      continue;
    }
    // An empty filter matches every name, and a name shorter than the filter never matches.
    if (name.compare(0, filter.size(), filter) != 0) continue;
    data_->fileList[name] = ZipEntryInfo{position, size};
  }
  return true;
}

bool ZipFile::fileExists(const std::string& fileName) const {
  return data_->fileList.count(fileName) != 0;
}

unsigned char* ZipFile::getFileData(const std::string& fileName, ssize_t* size) {
  if (size) *size = 0;
  if (!data_->zipFile || fileName.empty()) return nullptr;
  auto it = data_->fileList.find(fileName);
  if (it == data_->fileList.end()) return nullptr;
  ZipEntryInfo& entry = it->second;
  if (entry.uncompressedSize > kMaxEntrySize) return nullptr;
  if (unzGoToFilePos64(data_->zipFile, &entry.position) != UNZ_OK) return nullptr;
  if (unzOpenCurrentFile(data_->zipFile) != UNZ_OK) return nullptr;
  const uLong expected = entry.uncompressedSize;
  // An entry of zero bytes still gets a one-byte block, so null keeps meaning failure.
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(expected ? expected : 1));
  bool ok = buffer != nullptr;
  uLong total = 0;
  while (ok && total < expected) {
    const int n = unzReadCurrentFile(data_->zipFile, buffer + total,
                                     static_cast<unsigned>(std::min<uLong>(expected - total, 1u << 30)));
    if (n <= 0) ok = false;
    else total += static_cast<uLong>(n);
  }
  unsigned char extra;
  // One more read must return 0. A byte here means the entry is longer than its recorded size, and
  // the result is dropped.
  if (ok && unzReadCurrentFile(data_->zipFile, &extra, 1) != 0) ok = false;
  // Runs after failed reads as well, so the entry does not stay open. minizip reports a checksum
  // mismatch here only once all the data has been read.
  if (unzCloseCurrentFile(data_->zipFile) != UNZ_OK) ok = false;  // checksum
  if (!ok) {
    std::free(buffer);
    return nullptr;
  }
  if (size) *size = static_cast<ssize_t>(expected);
  return buffer;
}

int ZipFile::getRefusedEntryCount() const { return data_->refused; }

std::string ZipFile::getFirstFilename() {
  if (!data_->zipFile) return std::string();
  for (int err = unzGoToFirstFile(data_->zipFile); err == UNZ_OK;
       err = unzGoToNextFile(data_->zipFile)) {
    std::string name;
    unsigned long size;
    if (getCurrentFileInfo(&name, &size) == UNZ_OK && isSafeZipEntryName(name)) return name;
  }
  return std::string();
}

// Continues from wherever the cursor stands, so getFirstFilename has to come first.
std::string ZipFile::getNextFilename() {
  if (!data_->zipFile) return std::string();
  while (unzGoToNextFile(data_->zipFile) == UNZ_OK) {
    std::string name;
    unsigned long size;
    if (getCurrentFileInfo(&name, &size) == UNZ_OK && isSafeZipEntryName(name)) return name;
  }
  return std::string();
}

// Asks minizip twice: first for the name's length, then for the name itself in a buffer with room
// for a terminator.
int ZipFile::getCurrentFileInfo(std::string* filename, unsigned long* uncompressedSize) {
  filename->clear();
  unz_file_info info;
  // The whole name is read: a cut name could match another entry.
  int err = unzGetCurrentFileInfo(data_->zipFile, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return err;
  std::vector<char> name(info.size_filename + 1, '\0');
  err = unzGetCurrentFileInfo(data_->zipFile, &info, name.data(),
                              static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
  if (err != UNZ_OK) return err;
  filename->assign(name.data(), info.size_filename);
  // The assign above keeps embedded zero bytes, so they can be found here. Such a name becomes
  // empty and the callers refuse it, rather than taking "a\0b" for "a".
  if (filename->find('\0') != std::string::npos) filename->clear();
  *uncompressedSize = info.uncompressed_size;
  return UNZ_OK;
}

}  // namespace ge
