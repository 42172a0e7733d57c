/*
 * Writes a file under a temporary name beside the target and renames it into place.
 * writeFileAtomically carries one result through write, fsync, close and rename, and unlinks the
 * temporary file when a step failed. The data must reach the disk before the rename, or a crash
 * could leave the final name on an incomplete file.
 */
#include "engine/platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace ge {
namespace {

std::atomic<unsigned> s_sequence{0};

bool writeAll(int fd, const unsigned char* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A signal arrived before anything was written: try the same bytes again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void syncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "save/a" gives "save", "/a" gives "/", and "a" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself is already done
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, mode_t mode) {
  if (path.empty() || path.back() == '/') return false;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()),
                s_sequence.fetch_add(1));
  const std::string temp = path + suffix;
  // O_EXCL refuses a name that already exists, so no other file is overwritten.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = writeAll(fd, static_cast<const unsigned char*>(bytes), size);
  // The call stands before `&& ok` so that it runs even after a failed write; the close below
  // needs the same order to release fd.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncDirectoryOf(path);
  return true;
}

}  // namespace ge
