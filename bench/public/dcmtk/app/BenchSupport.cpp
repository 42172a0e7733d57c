/*
 * Helps benchmarks run other programs, find and poll loopback ports, and make or remove folders of
 * test data. For a receiver, a caller takes a number from freePort, passes it to the child it
 * starts with spawn, and calls waitPort before it sends anything. The generated CT images live in
 * one folder record for the whole process, which ctFolder fills and removeCtFolder deletes and
 * resets. Both kinds of folder are removed by running rm through runToEnd.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

extern char** environ;

namespace zxbench {
namespace {

constexpr int kSize = 512;
// Never destroyed: the benchmarks remove it from their own static destructors.
CtFolder& folderState() {
  static CtFolder* folder = new CtFolder;
  return *folder;
}

// Tests the port with a real connection, so the listener sees a client that connects and leaves
// without sending a byte.
bool portOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Binds to port 0, for which the kernel picks a free port, and reads the choice back with
// getsockname. The socket is closed before returning so that the caller's server can bind the
// number; nothing reserves it in between.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Up to 2000 tries with pauses of 5 ms. It returns the same way when the time runs out, so a
// caller notices a dead server only by the transfer that follows.
void waitPort(int port) {
  for (int i = 0; i < 2000 && !portOpen(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The arguments are taken by value because argv needs writable pointers into strings that stay
// alive until posix_spawnp returns. The caller has to wait for the returned child, as runToEnd
// does.
pid_t spawn(std::vector<std::string> args, char** env) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? env : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// A result of -1 covers a program that did not start, a failed wait and a child ended by a signal;
// other values are the child's own exit status.
int runToEnd(const std::vector<std::string>& args, char** env) {
  const pid_t pid = spawn(args, env);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Environment::Environment(const std::string& extraEntry, const std::string& drop)
    : extra(extraEntry) {
  // Keeps the equals sign in the prefix: "TCP_NODELAY=1" gives "TCP_NODELAY=", which does not
  // match a longer name such as TCP_NODELAY_X. With an empty entry find returns npos, adding 1
  // wraps to 0, and the prefix is empty, so nothing is replaced.
  const std::string replaced = extra.substr(0, extra.find('=') + 1);
  const std::string dropped = drop.empty() ? std::string() : drop + "=";
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!replaced.empty() && entry.compare(0, replaced.size(), replaced) == 0) continue;
    if (!dropped.empty() && entry.compare(0, dropped.size(), dropped) == 0) continue;
    // These pointers are borrowed from environ, while the added entry points into this object's
    // own string. A copied object would still point into the first one's string, hence the deleted
    // copy operations.
    pointers.push_back(*e);
  }
  if (!extra.empty()) pointers.push_back(&extra[0]);
  pointers.push_back(nullptr);
}

// The first call decides the tag, the UIDs and the count; while the folder has files, later calls
// ignore their arguments. After removeCtFolder the next call generates a new folder.
const CtFolder& ctFolder(const char* tag, const char* uidRoot, int count) {
  CtFolder& folder = folderState();
  if (!folder.files.empty()) return folder;
  std::string tmpl = std::string("/tmp/zxbench_") + tag + "XXXXXX";
  folder.root = mkdtemp(&tmpl[0]);
  mkdir((folder.root + "/in").c_str(), 0700);
  const std::string study = uidRoot;
  const std::string series = study + ".1";
  std::vector<Uint16> px(static_cast<size_t>(kSize) * kSize);
  // A fixed seed gives the same pixels in every run. It carries on from image to image, so the
  // images differ from each other.
  uint32_t seed = 301;
  for (int i = 0; i < count; ++i) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string n = std::to_string(i + 1);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, (series + "." + n).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
    ds->putAndInsertString(DCM_PatientName, "Bench^Phantom");
    ds->putAndInsertString(DCM_PatientID, "B1");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, kSize);
    ds->putAndInsertUint16(DCM_Columns, kSize);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    for (size_t k = 0; k < px.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      // Uses bits 16 to 27 of the state, since the low bits of such a generator repeat after short
      // periods. The mask keeps values within 0 to 4095, matching the 12 bits stored.
      px[k] = static_cast<Uint16>((seed >> 16) & 0x0FFF);
    }
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
    const std::string path = folder.root + "/in/ct" + n + ".dcm";
    ff.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) folder.bytes += static_cast<size_t>(st.st_size);
    folder.files.push_back(path);
  }
  // Write the files out now, so that no benchmark pays for the write-back.
  sync();
  return folder;
}

void removeCtFolder() {
  CtFolder& folder = folderState();
  if (!folder.root.empty()) runToEnd({"rm", "-rf", folder.root});
  // Clears the record as well, so a second call finds an empty root and removes nothing.
  folder = CtFolder();
}

TempFolder::TempFolder(const char* tag) {
  std::string tmpl = std::string("/tmp/zxbench_") + tag + "XXXXXX";
  // mkdtemp replaces the X characters in place, so after success tmpl holds the real path.
  if (mkdtemp(&tmpl[0]) != nullptr) path = tmpl;
}

TempFolder::~TempFolder() {
  if (!path.empty()) runToEnd({"rm", "-rf", path});
}

std::string loadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// Sorts its own copy, so the caller's order is untouched. For an even count the median is the
// upper of the two middle values: of 6 values it is the fourth smallest.
void printSpread(const char* label, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("%s: min %.3f, median %.3f, max %.3f over %zu rounds; load average %s\n", label,
              values.front(), values[values.size() / 2], values.back(), values.size(),
              loadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace zxbench
