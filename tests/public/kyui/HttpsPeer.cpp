#include "HttpsPeer.h"

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace kytest {

bool TestCertificates::make(const std::string& dir, const std::string& name) {
  if (!zxtest::haveProgram("openssl")) return false;
  const std::string base = dir + "/" + name;
  caFile = base + "-ca.pem";
  certFile = base + "-server.pem";
  keyFile = base + "-server.key";
  const std::string extensions = base + "-ext.cnf";
  if (!zxtest::writeFile(extensions,
                         "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n"))
    return false;
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", base + "-ca.key", "-out", caFile, "-days", "2", "-subj",
       "/CN=Zerbanix test authority " + name},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", keyFile, "-out", base + "-server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", base + "-server.csr", "-CA", caFile, "-CAkey",
       base + "-ca.key", "-CAcreateserial", "-out", certFile, "-days", "2", "-extfile",
       extensions},
  };
  for (const auto& argv : steps) {
    if (zxtest::run(argv, 60).exitCode != 0) return false;
  }
  return true;
}

bool HttpsPeer::start(const TestCertificates& certificates, const std::string& workDir) {
  if (!zxtest::haveProgram("python3")) return false;
  if (port_ == 0) port_ = zxtest::freeLoopbackPort();
  logPath_ = workDir + "/https-requests.log";
  return launch({"python3", zxtest::sourceDir() + "/tests/public/kyui/https_peer.py",
                 std::to_string(port_), certificates.certFile, certificates.keyFile, logPath_});
}

std::string HttpsPeer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kytest
