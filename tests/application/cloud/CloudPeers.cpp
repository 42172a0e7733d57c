#include "CloudPeers.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "public/kyui/UILocalConfig.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace cloudtest {

namespace {

std::string nodeFolder() { return zxtest::binaryDir() + "/tests/node"; }

}  // namespace

std::string S3rverPeer::install() {
  const std::string folder = nodeFolder();
  const std::string marker = folder + "/node_modules/s3rver/package.json";
  if (zxtest::fileExists(marker)) return "";
  if (!zxtest::haveProgram("npm") || !zxtest::haveProgram("node"))
    return "node and npm are not installed (scripts/install-deps)";
  std::filesystem::create_directories(folder);
  // Packages already in npm's cache are taken from it without asking the registry again.
  const zxtest::RunResult r = zxtest::run(
      {"flock", folder + ".lock", "sh", "-c",
       "test -f '" + marker + "' || npm install --prefix '" + folder +
           "' --no-audit --no-fund --prefer-offline --loglevel=error s3rver@3.7.1"},
      600);
  if (r.exitCode == 0 && zxtest::fileExists(marker)) return "";
  return "npm could not install s3rver: " + r.output;
}

bool S3rverPeer::start(const kytest::TestCertificates& certificates, const std::string& dir) {
  if (!install().empty()) return false;
  if (port_ == 0) port_ = zxtest::freeLoopbackPort();
  std::filesystem::create_directories(dir);
  if (!process_.start({"env", "NODE_PATH=" + nodeFolder() + "/node_modules", "node",
                       zxtest::sourceDir() + "/tests/application/cloud/s3rver_peer.js",
                       std::to_string(port_), dir, certificates.certFile, certificates.keyFile,
                       kAccessKey, kSecret, kBucket},
                      dir + ".log"))
    return false;
  if (zxtest::waitForListener(port_, 30)) return true;
  process_.stop();
  return false;
}

void S3rverPeer::kill() {
  if (process_.pid() > 0) ::kill(-process_.pid(), SIGKILL);
}

std::vector<std::string> S3rverPeer::curl(const std::string& caFile, const std::string& key) const {
  return {"curl", "-sS", "--fail", "--cacert", caFile, "-H",
          "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--aws-sigv4",
          std::string("aws:amz:") + kRegion + ":s3", "--user",
          std::string(kAccessKey) + ":" + kSecret,
          endpoint() + "/" + kBucket + "/" + key};
}

std::string S3rverPeer::curlHeadEtag(const std::string& caFile, const std::string& key) const {
  std::vector<std::string> argv = curl(caFile, key);
  argv.insert(argv.begin() + 1, "-I");
  const zxtest::RunResult r = zxtest::run(argv, 60);
  if (r.exitCode != 0) return "";
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 6 && (line.compare(0, 5, "ETag:") == 0 || line.compare(0, 5, "etag:") == 0)) {
      std::string value = line.substr(5);
      std::string out;
      for (char c : value)
        if (c != ' ' && c != '"' && c != '\r') out += c;
      return out;
    }
  }
  return "";
}

bool S3rverPeer::curlGet(const std::string& caFile, const std::string& key,
                         const std::string& path) const {
  std::vector<std::string> argv = curl(caFile, key);
  argv.insert(argv.end(), {"-o", path});
  return zxtest::run(argv, 120).exitCode == 0;
}

bool S3rverPeer::curlPut(const std::string& caFile, const std::string& key,
                         const std::string& path) const {
  std::vector<std::string> argv = curl(caFile, key);
  argv.insert(argv.end(), {"-T", path});
  return zxtest::run(argv, 600).exitCode == 0;
}

bool CloudLinkPeer::start(const kytest::TestCertificates& certificates, const std::string& dir) {
  if (!zxtest::haveProgram("python3")) return false;
  dir_ = dir;
  std::filesystem::create_directories(dir);
  if (port_ == 0) port_ = zxtest::freeLoopbackPort();
  logPath_ = dir + "/requests.log";
  return launch({"/usr/bin/python3", zxtest::sourceDir() + "/tests/application/cloud/cloudlink_peer.py",
                 std::to_string(port_), certificates.certFile, certificates.keyFile, dir});
}

void CloudLinkPeer::setMode(const std::string& mode) const { zxtest::writeFile(dir_ + "/mode", mode); }

int CloudLinkPeer::count(const std::string& path) const {
  int n = 0;
  for (const std::string& line : requests()) n += line == path;
  return n;
}

void useStore(const std::string& endpoint, const std::string& caFile, const std::string& secret) {
  using KyUI::UILocalConfig;
  UILocalConfig::setStringForKey("oss_endpoint", endpoint, true);
  UILocalConfig::setStringForKey("oss_region", S3rverPeer::kRegion, true);
  UILocalConfig::setStringForKey("oss_accesskey", S3rverPeer::kAccessKey, true);
  UILocalConfig::setStringForKey("oss_accesskey_secret", secret, true);
  UILocalConfig::setStringForKey("oss_bucketname", S3rverPeer::kBucket, true);
  UILocalConfig::setStringForKey("oss_ca_file", caFile, true);
}

}  // namespace cloudtest
