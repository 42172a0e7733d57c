/*
 * Forks a child, caps its address space, runs the body there and carries its report back through a
 * pipe. The parent drains the pipe to its end before it waits for the child: the other way round,
 * a report larger than the pipe's buffer would block both for good. Exit code 250 means that the
 * limit could not be set, 252 that the body threw.
 */
#include "tests/support/MemoryCeiling.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zxtest {
namespace {

// Bytes this process maps now (VmSize).
uint64_t mappedBytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  // The kernel gives the size in kB, so a line with 20480 yields 20480 * 1024 = 20971520 bytes.
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmSize:", 7) == 0) kib = std::strtoull(line + 7, nullptr, 10);
  std::fclose(f);
  return kib * 1024;
}

// write() may take only part of the text, so the loop goes on from done; an error other than EINTR
// drops the rest.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

CeilingResult runUnderMemoryCeiling(uint64_t headroom,
                                    const std::function<int(std::string& report)>& body) {
  CeilingResult result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    result.how = "no pipe";
    return result;
  }
  // Output still buffered at the fork would be copied into the child and printed twice, as the
  // child flushes its streams too.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    result.how = "no fork";
    return result;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    struct rlimit limit;
    // RLIMIT_AS counts everything mapped, not just new memory: with 20 MiB mapped and 5 MiB of
    // headroom the limit is 25 MiB.
    limit.rlim_cur = static_cast<rlim_t>(mappedBytes() + headroom);
    limit.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(250);
    std::string report;
    int code = 251;
    try {
      code = body(report);
    } catch (...) {
      report += "the body threw";
      code = 252;
    }
    writeAll(pipeFds[1], report);
    ::close(pipeFds[1]);
    std::fflush(nullptr);
    ::_exit(code & 0xff);  // no exit handlers: the parent's test state stays its own
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once no write end is open, which is why the parent closed its own first; a
    // killed child ends the loop as well.
    if (n <= 0) break;
    result.report.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
    result.how = "exited with " + std::to_string(result.code);
  } else if (WIFSIGNALED(status)) {
    result.how = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
  }
  return result;
}

}  // namespace zxtest
