#pragma once
// Real DICOM servers for the driver tests, each on a free loopback port in a fresh folder.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TempDir.h"

namespace zxdcm {

/// DCMTK's storescp.
class StorescpPeer {
 public:
  bool start(const std::string& title = "STORESCP");
  int port() const { return port_; }

 private:
  zxtest::TempDir dir_;
  zxtest::Background proc_;
  int port_ = 0;
};

/// DCMTK's dcmqrscp over an index built with dcmqridx from `files`, answering `title`.
/// `singleProcess` keeps it from forking per association: a forked child that hangs on a
/// refused association would outlive the test.
class QrscpPeer {
 public:
  bool start(const std::vector<std::string>& files, const std::string& title = "QRSCP",
             bool singleProcess = false);
  int port() const { return port_; }
  /// The associations the peer has received so far (its verbose log).
  int associationCount() const;
  /// Those of them that have ended, released or aborted.
  int endedCount() const;

 private:
  zxtest::TempDir dir_;
  zxtest::Background proc_;
  int port_ = 0;
};

/// Orthanc with `files` uploaded; AE title "TESTPACS".
class OrthancPeer {
 public:
  static bool available();
  /// With checkCalledAet, associations must call "TESTPACS".
  bool start(const std::vector<std::string>& files, bool checkCalledAet = false);
  int port() const { return dicomPort_; }
  int httpPort() const { return httpPort_; }
  /// The number of instances stored (REST "/instances"), -1 when it cannot be read.
  int instanceCount() const;

 private:
  zxtest::TempDir dir_;
  zxtest::Background proc_;
  int dicomPort_ = 0;
  int httpPort_ = 0;
};

/// An in-process provider on 127.0.0.1 (verification and study-root C-GET) that accepts
/// one association and then aborts it when the first command arrives.
class AbortingScp {
 public:
  AbortingScp() = default;
  ~AbortingScp();
  bool start();
  int port() const { return port_; }
  bool acceptedAssociation() const { return accepted_.load(); }

 private:
  void run();
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

/// A peer on 127.0.0.1 that accepts TCP connections and closes each at once, before a
/// word: every association request to it fails.
class HangUpPeer {
 public:
  HangUpPeer() = default;
  ~HangUpPeer();
  bool start();
  int port() const { return port_; }
  /// Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void run();
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace zxdcm
