/*
 * Allocates the routines' buffers, judges entry names and walks to a folder through descriptors.
 * The only state kept between calls is the atomic switch that makes allocateBuffer return null.
 */
#include "public/kyui/KyZipInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/base/ZipFile.h"

namespace KyUI {
namespace zipInternal {
namespace {

std::atomic<bool> s_failAllocations{false};

}  // namespace

std::unique_ptr<unsigned char[]> allocateBuffer(size_t bytes) {
  if (s_failAllocations) return nullptr;
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
}

void TEST_failAllocations(bool fail) { s_failAllocations = fail; }

bool isSafeEntryName(const char* name, size_t declaredLength) {
  if (name == nullptr || std::strlen(name) != declaredLength) return false;
  const std::string text(name, declaredLength);
  return text.find('\\') == std::string::npos && ge::isSafeZipEntryName(text);
}

int openFolderBelow(int baseFd, const std::string& relative, bool create) {
  // Walks on a duplicate, so closing the descriptor of each step leaves baseFd open for the
  // caller.
  int fd = fcntl(baseFd, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  while (fd >= 0 && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    // "a/b" yields "a" and then "b"; after the last part start is one past the size, which ends
    // the loop.
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // A name that already exists is accepted here; if it is a file or a link, the openat below
    // fails and the result is -1.
    if (create && mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace zipInternal
}  // namespace KyUI
