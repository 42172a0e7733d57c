#include "public/dcmtk/app/dcmFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Writes meta header and data set through `f` (owned by the stream from here on) and
// flushes them to disk.
OFCondition writeAndSync(DcmFileFormat& file, FILE* f, const dcmFileEncoding& enc,
                         const std::string& temp) {
  DcmOutputFileStream out(f);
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
  // A file that refuses bytes (full disk, size limit) shows to the stream only as a
  // suspension, and what stdio still buffers only at the flush.
  if (ferror(f) != 0 || (cond.good() && fflush(f) != 0))
    return failed(dcmCondition::WriteIncomplete, temp, errno);
  if (cond.good() && fsync(fileno(f)) != 0) return failed(dcmCondition::FileSync, temp, errno);
  return cond;
}

}  // namespace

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
  OFCondition cond = writeAndSync(file, f, encoding, temp);  // closes f
  if (cond.good() && rename(temp.c_str(), path.c_str()) != 0)
    cond = failed(dcmCondition::Rename, path, errno);
  if (cond.bad()) {
    unlink(temp.c_str());
    return cond;
  }
  // The rename itself is durable only once the folder is.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(dcmCondition::FolderSync, folder, errno);
  const bool synced = fsync(dir) == 0;
  const int error = errno;
  close(dir);
  if (!synced) return failed(dcmCondition::FolderSync, folder, error);
  return EC_Normal;
}

}  // namespace dcmSDK
