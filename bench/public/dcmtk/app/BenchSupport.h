#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Shared by the DICOM benchmarks: child processes, loopback ports and a generated
// folder of CT images.
namespace zxbench {

/// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();
/// Waits (at most about 10 s) until something accepts connections on 127.0.0.1:port.
void waitPort(int port);
/// Starts argv[0] from PATH without a shell, output to /dev/null; `env` null means ours.
/// Returns the child's id, or -1.
pid_t spawn(std::vector<std::string> args, char** env = nullptr);
/// Runs the program to its end; returns its exit status, or -1.
int runToEnd(const std::vector<std::string>& args, char** env = nullptr);
/// The environment of this process with one more "NAME=value" entry (none when empty).
/// The returned strings live as long as the returned object.
struct Environment {
  explicit Environment(const std::string& extra);
  char** get() { return pointers.data(); }
  std::string extra;
  std::vector<char*> pointers;
};

/// A folder of generated 512 x 512 CT images (12 bits in 16), made once per process.
struct CtFolder {
  std::string root;                 ///< the folder; the images are in root + "/in"
  std::vector<std::string> files;   ///< every image's path
  size_t bytes = 0;                 ///< their total size
};
/// Writes `count` images under /tmp (named after `tag`) with UIDs under `uidRoot`, once;
/// later calls return the same folder.
const CtFolder& ctFolder(const char* tag, const char* uidRoot, int count);
/// Removes the folder made by ctFolder, if any.
void removeCtFolder();

}  // namespace zxbench
