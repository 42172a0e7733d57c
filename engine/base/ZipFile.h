#pragma once
#include <sys/types.h>

#include <string>

namespace ge {

struct ZipFilePrivate;

/// Lists and reads the entries of a zip archive, given as a file or as a memory buffer.
///
/// Entries whose names are absolute ("/x", "C:x", "\\x") or climb out of the archive's
/// folder with a ".." component are refused: they are not listed and cannot be read.
/// Entries are read only when their data matches the recorded size and checksum, and
/// entries above 1 GiB are refused. One ZipFile must be used by one thread at a time.
class ZipFile {
 public:
  /// Opens the archive file and lists the entries whose names begin with filter.
  explicit ZipFile(const std::string& zipFile, const std::string& filter = std::string());
  virtual ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  /// A ZipFile over the caller's buffer, which is not copied and must outlive it;
  /// null when the bytes are not an archive. The caller deletes the result.
  static ZipFile* createWithBuffer(const void* buffer, unsigned long size);

  /// Rebuilds the entry list from the names that begin with filter (all when empty);
  /// false when no archive is open.
  bool setFilter(const std::string& filter);
  bool fileExists(const std::string& fileName) const;
  /// The entry's bytes, malloc'd (free); null (and *size 0) when it is not listed or its
  /// data is damaged.
  unsigned char* getFileData(const std::string& fileName, ssize_t* size);

  /// Moves to the first or next entry and returns its name; empty when there is none.
  /// Refused names are skipped.
  std::string getFirstFilename();
  std::string getNextFilename();
  /// Entries left out of the list at the last (re)listing because their names are unsafe
  /// or their headers unreadable, whatever the filter.
  int getRefusedEntryCount() const;

 private:
  ZipFile();
  bool initWithBuffer(const void* buffer, unsigned long size);
  /// The current entry's name and uncompressed size; a minizip status (0 = ok).
  int getCurrentFileInfo(std::string* filename, unsigned long* uncompressedSize);

  ZipFilePrivate* data_;
};

/// True for a zip entry name that stays inside the folder it is unpacked into.
bool isSafeZipEntryName(const std::string& name);

}  // namespace ge
