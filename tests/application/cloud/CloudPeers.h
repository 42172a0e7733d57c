#pragma once

#include <string>
#include <vector>

#include "tests/public/kyui/HttpsPeer.h"
#include "tests/support/Processes.h"

namespace cloudtest {

/// npm's s3rver, installed once per build tree into <build>/tests/node (the first test that
/// needs it runs npm under a file lock), serving TLS on a loopback port from its own folder
/// with one key pair and one bucket. Runs in its own process group.
class S3rverPeer {
 public:
  static constexpr const char* kAccessKey = "ZXTESTKEY0000001";
  static constexpr const char* kSecret = "zx-test-secret-0123456789abcdef";
  static constexpr const char* kBucket = "zxtestbucket";
  static constexpr const char* kRegion = "us-east-1";

  /// Empty when s3rver is installed (installing it first), else why it is not.
  static std::string install();

  /// Starts on a new port (or the last one, for a restart) serving dir.
  bool start(const kytest::TestCertificates& certificates, const std::string& dir);
  void stop() { process_.stop(); }
  /// SIGKILL to the whole group, at once (any thread); stop() then reaps it.
  void kill();
  bool running() const { return process_.running(); }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_); }

  /// Independent client: curl with its own version-4 signing. Empty on failure.
  std::string curlHeadEtag(const std::string& caFile, const std::string& key) const;
  bool curlGet(const std::string& caFile, const std::string& key, const std::string& path) const;
  bool curlPut(const std::string& caFile, const std::string& key, const std::string& path) const;

 private:
  std::vector<std::string> curl(const std::string& caFile, const std::string& key) const;
  zxtest::Background process_;
  int port_ = 0;
};

/// cloudlink_peer.py: the web service's two sync endpoints over TLS from an in-memory account.
class CloudLinkPeer : public zxtest::HttpPeer {
 public:
  bool start(const kytest::TestCertificates& certificates, const std::string& dir);
  /// Form of the next sync answers: "encoded", "plain", "status1", "http201", "stall",
  /// "foreign".
  void setMode(const std::string& mode) const;
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  /// Requests of a path seen so far.
  int count(const std::string& path) const;

 private:
  std::string dir_;
};

/// Sets the object-storage client's settings to the peer (endpoint, region, key pair,
/// bucket, CA file).
void useStore(const std::string& endpoint, const std::string& caFile,
              const std::string& secret = S3rverPeer::kSecret);

}  // namespace cloudtest
