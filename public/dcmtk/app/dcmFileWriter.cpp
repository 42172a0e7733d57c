#include "public/dcmtk/app/dcmFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmConditions.h"
#include "public/dcmtk/app/dcmIdentity.h"

namespace dcmSDK {
namespace {

OFLogger& writerLogger() {
  static OFLogger l = OFLog::getLogger("dicom file writer");
  return l;
}

std::atomic<unsigned long> g_tempCounter{0};
std::atomic<unsigned long long> g_syncs{0};

// The file's data and what reading it back needs (its size), not its times.
bool syncData(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return fdatasync(fd) == 0;
}

// Flushes a folder's entries; errno tells why not.
bool syncFolder(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  const bool synced = fsync(dir) == 0;
  const int error = errno;
  close(dir);
  errno = error;
  return synced;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OFCondition failed(dcmCondition which, const std::string& path, int error) {
  const OFCondition cond = makeCondition(which);
  OFLOG_DEBUG(writerLogger(), cond.text() << ": " << path << ": " << strerror(error));
  return cond;
}

// A new file that no other writer uses: hidden, beside the target, so that the rename
// stays within one file system. Mode 0666 less the umask, as the library's own files.
int createTemporary(const std::string& folder, const std::string& base, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = folder + "/." + base + "." + std::to_string(getpid()) + "." +
           std::to_string(++g_tempCounter) + ".part";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

OFCondition prepareMeta(DcmFileFormat& file, const dcmFileEncoding& enc) {
  DcmMetaInfo* meta = file.getMetaInfo();
  OFCondition cond = file.validateMetaInfo(enc.xfer, EWM_createNewMeta);
  if (cond.good())
    cond = meta->putAndInsertString(DCM_ImplementationClassUID, kImplementationClassUID);
  if (cond.good())
    cond = meta->putAndInsertString(DCM_ImplementationVersionName, kImplementationVersionName);
  if (cond.good())
    cond = meta->computeGroupLengthAndPadding(EGL_recalcGL, EPD_noChange, EXS_LittleEndianExplicit,
                                              EET_ExplicitLength);
  return cond;
}

// Meta header (prepared) and data set as the file holds them, into `out`.
OFCondition encode(DcmFileFormat& file, DcmOutputStream& out, const dcmFileEncoding& enc) {
  OFCondition cond = out.status();
  if (cond.good() && enc.metaHeader) {
    DcmMetaInfo* meta = file.getMetaInfo();
    meta->transferInit();
    cond = meta->write(out, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
    meta->transferEnd();
  }
  if (cond.good()) {
    DcmDataset* ds = file.getDataset();
    ds->transferInit();
    cond = ds->write(out, enc.xfer, enc.lengths, nullptr, enc.groupLengths, enc.padding,
                     enc.filePad, enc.itemPad);
    ds->transferEnd();
  }
  out.flush();
  if (cond.good()) cond = out.status();
  return cond;
}

// Takes bytes and keeps only their count.
class CountingConsumer : public DcmConsumer {
 public:
  OFBool good() const override { return OFTrue; }
  OFCondition status() const override { return EC_Normal; }
  OFBool isFlushed() const override { return OFTrue; }
  offile_off_t avail() const override { return 1 << 30; }
  offile_off_t write(const void*, offile_off_t n) override {
    bytes_ += static_cast<unsigned long long>(n);
    return n;
  }
  void flush() override {}
  unsigned long long bytes() const { return bytes_; }

 private:
  unsigned long long bytes_ = 0;
};

// The consumer is made before the stream that writes into it.
struct CountingConsumerHolder {
  CountingConsumer consumer;
};

class CountingStream : private CountingConsumerHolder, public DcmOutputStream {
 public:
  CountingStream() : DcmOutputStream(&consumer) {}
  unsigned long long bytes() const { return consumer.bytes(); }
};

// Writes meta header and data set through `f` (owned by the stream from here on) and puts
// them in place (`place`, with the file's descriptor, before it is closed).
OFCondition writeAndPlace(DcmFileFormat& file, FILE* f, const dcmFileEncoding& enc,
                          const std::string& temp,
                          const std::function<OFCondition(int fd)>& place) {
  DcmOutputFileStream out(f);
  OFCondition cond = encode(file, out, enc);
  // A file that refuses bytes (full disk, size limit) shows to the stream only as a
  // suspension, and what stdio still buffers only at the flush.
  if (ferror(f) != 0 || (cond.good() && fflush(f) != 0))
    return failed(dcmCondition::WriteIncomplete, temp, errno);
  if (cond.good()) cond = place(fileno(f));
  return cond;
}

// True when `path` names something (a file to replace).
bool present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A new name: the data is written out and its blocks allocated, then the file is renamed
// into place and flushed once. The journal commit of that flush (ext4, XFS and btrfs write
// metadata in order) holds the rename with the file, and any commit that holds the rename
// finds the data already written, so after a crash the name is there with all its data or
// not there at all. The folder itself is flushed when it is made (createFoldersDurably).
OFCondition placeNew(int fd, const std::string& temp, const std::string& path) {
  if (sync_file_range(fd, 0, 0,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    return failed(dcmCondition::FileSync, temp, errno);
  if (rename(temp.c_str(), path.c_str()) != 0) return failed(dcmCondition::Rename, path, errno);
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  if (fsync(fd) == 0) return EC_Normal;
  const int error = errno;
  // Not known to be on disk: the name goes again, unless another writer's file took it.
  struct stat ours, there;
  if (fstat(fd, &ours) == 0 && stat(path.c_str(), &there) == 0 && ours.st_ino == there.st_ino &&
      ours.st_dev == there.st_dev)
    unlink(path.c_str());
  return failed(dcmCondition::FileSync, path, error);
}

// A replaced file: the old one stays whole until the new one is on disk, then the rename
// and the folder are flushed.
OFCondition placeReplacing(int fd, const std::string& temp, const std::string& path,
                           const std::string& folder) {
  if (!syncData(fd)) return failed(dcmCondition::FileSync, temp, errno);
  if (rename(temp.c_str(), path.c_str()) != 0) return failed(dcmCondition::Rename, path, errno);
  if (!syncFolder(folder)) return failed(dcmCondition::FolderSync, folder, errno);
  return EC_Normal;
}

}  // namespace

OFCondition encodedFileBytes(DcmFileFormat& file, const dcmFileEncoding& encoding,
                             unsigned long long& bytes) {
  bytes = 0;
  if (encoding.metaHeader) {
    const OFCondition cond = prepareMeta(file, encoding);
    if (cond.bad()) return cond;
  }
  CountingStream out;
  const OFCondition cond = encode(file, out, encoding);
  if (cond.good()) bytes = out.bytes();
  return cond;
}

OFCondition writeFileAtomically(DcmFileFormat& file, const std::string& path,
                                const dcmFileEncoding& encoding) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return failed(dcmCondition::TemporaryFile, path, EISDIR);

  if (encoding.metaHeader) {
    const OFCondition cond = prepareMeta(file, encoding);
    if (cond.bad()) return cond;
  }
  std::string temp;
  const int fd = createTemporary(folder, base, temp);
  if (fd < 0) return failed(dcmCondition::TemporaryFile, folder, errno);
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temp.c_str());
    return failed(dcmCondition::TemporaryFile, temp, error);
  }
  const bool replacing = present(path);
  OFCondition cond = writeAndPlace(file, f, encoding, temp, [&](int fd) {  // closes f
    return replacing ? placeReplacing(fd, temp, path, folder) : placeNew(fd, temp, path);
  });
  // Gone once renamed; left only by a failure before the rename.
  if (cond.bad()) unlink(temp.c_str());
  return cond;
}

bool createFoldersDurably(const std::string& path) {
  if (path.empty()) return false;
  std::vector<std::string> missing;
  for (std::string p = path; !p.empty() && p != "/" && p != "." && !isFolder(p); p = parentOf(p))
    missing.push_back(p);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Patient folders hold patient data: only the owner may read or plant files.
    if (mkdir(it->c_str(), 0700) != 0 && !(errno == EEXIST && isFolder(*it))) {
      OFLOG_DEBUG(writerLogger(), "cannot create folder: " << *it << ": " << strerror(errno));
      return false;
    }
    // The new entry lives in its parent; a file's own name is flushed with the file
    // (writeFileAtomically).
    if (!syncFolder(parentOf(*it))) {
      OFLOG_DEBUG(writerLogger(), "cannot flush folder: " << parentOf(*it) << ": "
                                                          << strerror(errno));
      return false;
    }
  }
  return true;
}

unsigned long long writerSyncCount() { return g_syncs.load(std::memory_order_relaxed); }

}  // namespace dcmSDK
