/*
 * Runs the DICOM servers that tests talk to, on loopback ports. Three peers wrap real server
 * programs: each start picks a port, prepares files in the peer's own folder, launches the process
 * and returns true only once the port answers. Their later counts come from the server's log or
 * its REST interface. The other two peers misbehave on purpose from a thread inside the test
 * process; they listen before the thread starts, and their destructors join it before closing the
 * listening socket.
 */
#include "tests/public/dcmtk/app/DicomPeers.h"

#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dul.h"

namespace zxdcm {
namespace {

// A listening socket on 127.0.0.1 at a port the kernel picks; -1 on failure.
int listenOnLoopback(int* port) {
  // Close-on-exec keeps programs launched by the test from inheriting the socket and holding the
  // port open.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still zero here, which makes bind choose a free one; getsockname
  // then writes the chosen port back into the same structure.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Received objects and the log share the peer's folder. False means that the process did not start
// or that its port never began to listen.
bool StorescpPeer::start(const std::string& title) {
  port_ = zxtest::freeLoopbackPort();
  return proc_.start({"storescp", "-aet", title, "-od", dir_.path(), std::to_string(port_)},
                     dir_.file("storescp.log")) &&
         zxtest::waitForListener(port_, 20);
}

bool QrscpPeer::start(const std::vector<std::string>& files, const std::string& title,
                      bool singleProcess) {
  port_ = zxtest::freeLoopbackPort();
  const std::string db = dir_.file("db");
  // The folder must exist before dcmqridx writes its index there; the AE table below names the
  // same folder as the title's storage area.
  mkdir(db.c_str(), 0700);
  const std::string cfg =
      "NetworkTCPPort = " + std::to_string(port_) +
      "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
      "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
      "AETable BEGIN\n" + title + " " + db + " RW (200, 1024mb) ANY\nAETable END\n";
  if (!zxtest::writeFile(dir_.file("dcmqrscp.cfg"), cfg)) return false;
  std::vector<std::string> idx = {"dcmqridx", db};
  idx.insert(idx.end(), files.begin(), files.end());
  // The index is complete before the server starts, so the first query already finds the files.
  if (zxtest::run(idx, 60).exitCode != 0) return false;
  std::vector<std::string> argv = {"dcmqrscp", "-v", "-c", dir_.file("dcmqrscp.cfg")};
  // Inserted after the program name, which has to stay first in the argument list.
  if (singleProcess) argv.insert(argv.begin() + 1, "--single-process");
  return proc_.start(argv, dir_.file("dcmqrscp.log")) && zxtest::waitForListener(port_, 20);
}

// Reads the log afresh on each call and counts matching lines; a log that cannot be opened counts
// as 0. The lines are there because start passes -v.
int QrscpPeer::associationCount() const {
  std::ifstream in(dir_.file("dcmqrscp.log"));
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("Association Received") != std::string::npos ? 1 : 0;
  return n;
}

int QrscpPeer::endedCount() const {
  std::ifstream in(dir_.file("dcmqrscp.log"));
  int n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find("Association Release") != std::string::npos ||
         line.find("Association Aborted") != std::string::npos;
  return n;
}

// curl is required as well as the server, since uploads and the instance count go through it.
bool OrthancPeer::available() { return zxtest::haveProgram("curl") && zxtest::fileExists("/usr/sbin/Orthanc"); }

bool OrthancPeer::start(const std::vector<std::string>& files, bool checkCalledAet) {
  dicomPort_ = zxtest::freeLoopbackPort();
  httpPort_ = zxtest::freeLoopbackPort();
  const std::string cfg =
      "{\"Name\":\"TESTPACS\",\"StorageDirectory\":\"" + dir_.path() + "/s\",\"IndexDirectory\":\"" +
      dir_.path() + "/s\",\"DicomAet\":\"TESTPACS\",\"DicomPort\":" + std::to_string(dicomPort_) +
      ",\"HttpPort\":" + std::to_string(httpPort_) +
      ",\"RemoteAccessAllowed\":false,\"AuthenticationEnabled\":false,"
      "\"DicomCheckCalledAet\":" + std::string(checkCalledAet ? "true" : "false") + ",\"DicomAlwaysAllowEcho\":true,\"DicomAlwaysAllowFind\":true,\"DicomAlwaysAllowGet\":true,"
      "\"DicomAlwaysAllowStore\":true,\"Plugins\":[]}";
  if (!zxtest::writeFile(dir_.file("orthanc.json"), cfg)) return false;
  if (!proc_.start({"/usr/sbin/Orthanc", dir_.file("orthanc.json")}, dir_.file("orthanc.log")))
    return false;
  // Both listeners are awaited: the uploads below need HTTP, and the tests connect to the DICOM
  // port as soon as start returns.
  if (!zxtest::waitForListener(httpPort_, 30) || !zxtest::waitForListener(dicomPort_, 30))
    return false;
  for (const std::string& f : files) {
    // With -f, curl turns an HTTP error status into a failing exit code, so a rejected file makes
    // start fail.
    if (zxtest::run({"curl", "-sf", "-X", "POST", "--data-binary", "@" + f,
                     "http://127.0.0.1:" + std::to_string(httpPort_) + "/instances"}, 30)
            .exitCode != 0)
      return false;
  }
  return true;
}

int OrthancPeer::instanceCount() const {
  const zxtest::RunResult r =
      zxtest::run({"curl", "-sf", "http://127.0.0.1:" + std::to_string(httpPort_) + "/instances"}, 30);
  if (r.exitCode != 0) return -1;
  int count = 0;
  // Each id brings two quotes: ["a","b"] has four, giving 2, and an empty array gives 0.
  for (char c : r.output) count += c == '"' ? 1 : 0;
  return count / 2;  // a JSON array of quoted ids
}

// The thread still uses the listening socket, so it is joined first. If nobody ever connects, this
// waits until the 20-second poll in run() ends.
AbortingScp::~AbortingScp() {
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

bool AbortingScp::start() {
  listenFd_ = listenOnLoopback(&port_);
  if (listenFd_ < 0) return false;
  thread_ = std::thread(&AbortingScp::run, this);
  return true;
}

void AbortingScp::run() {
  pollfd p = {listenFd_, POLLIN, 0};
  if (poll(&p, 1, 20000) <= 0) return;
  const int fd = accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return;
  T_ASC_Network* net = nullptr;
  if (ASC_initializeNetwork(NET_ACCEPTOR, 0, 10, &net).bad()) return;
  // Hands the already accepted connection to DCMTK, which then takes the association from it
  // instead of listening on a port itself. It must be set before ASC_receiveAssociation.
  dcmExternalSocketHandle.set(fd);
  T_ASC_Association* assoc = nullptr;
  if (ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse,
                             DUL_NOBLOCK, 10).good()) {
    const char* as[] = {UID_VerificationSOPClass, UID_GETStudyRootQueryRetrieveInformationModel};
    const char* ts[] = {UID_LittleEndianExplicitTransferSyntax,
                        UID_LittleEndianImplicitTransferSyntax};
    // Explicit little endian is listed first and so preferred when the caller offers both.
    ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, as, 2, ts, 2);
    if (ASC_acknowledgeAssociation(assoc).good()) {
      accepted_.store(true);
      T_ASC_PresentationContextID id = 0;
      T_DIMSE_Message msg;
      // The result is ignored on purpose of the sequence: the abort follows whether a command
      // arrived or the 10-second wait ran out.
      DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &id, &msg, nullptr);
      ASC_abortAssociation(assoc);
    }
  }
  if (assoc != nullptr) {
    ASC_dropSCPAssociation(assoc);
    ASC_destroyAssociation(&assoc);
  }
  ASC_dropNetwork(&net);
}

// The flag is set before the join, otherwise the loop in run() would never end.
HangUpPeer::~HangUpPeer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

bool HangUpPeer::start() {
  listenFd_ = listenOnLoopback(&port_);
  if (listenFd_ < 0) return false;
  thread_ = std::thread(&HangUpPeer::run, this);
  return true;
}

void HangUpPeer::run() {
  while (!stop_.load()) {
    pollfd p = {listenFd_, POLLIN, 0};
    // The short 50 ms wait bounds how long the destructor has to wait for the loop to see the
    // flag.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the close, so a caller that has seen its connection end finds it included.
    ++accepted_;
    // A plain close: with a reset instead, the library (3.6.7) loses its association key
    // when the reset meets the association request being sent.
    close(fd);
  }
}

}  // namespace zxdcm
