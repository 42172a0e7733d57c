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
/// The environment of this process with one more "NAME=value" entry (none when empty),
/// which replaces any entry of that name, and without the variable `drop` (none when
/// empty). The returned strings live as long as the returned object.
struct Environment {
  explicit Environment(const std::string& extra, const std::string& drop = std::string());
  /// For DCMTK's tools: TCP_NODELAY=1 (Nagle off) or no TCP_NODELAY at all (Nagle on).
  static Environment nagle(bool on) { return on ? Environment("", "TCP_NODELAY") : Environment("TCP_NODELAY=1"); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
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

/// A fresh folder under /tmp removed with all it holds on destruction.
struct TempFolder {
  explicit TempFolder(const char* tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;  ///< empty when it could not be made
};

/// Minimum, median and maximum of `values` (which it sorts), and the load average,
/// printed as one line after `label`.
void printSpread(const char* label, std::vector<double> values);
/// The 1, 5 and 15 minute load averages as text.
std::string loadAverage();

}  // namespace zxbench
