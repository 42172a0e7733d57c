/*
 * Gives the HTTPS tests a local server with its own certificates and the means to check its
 * answers. TestCertificates makes an authority and a server certificate with openssl, and
 * HttpsPeer passes those files to a Python server on a loopback port. Echo unpacks what the server
 * saw of a request, and peerBytes gives the bytes a download should hold. The certificates must be
 * made before the peer is started, because its command line carries their paths.
 */
#include "HttpsPeer.h"

#include <rapidjson/document.h>

#include <cstdlib>

#include "engine/base/Base64.h"

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace kytest {

std::string peerBytes(size_t n) {
  std::string bytes(n, '\0');
  // The pattern repeats after 251 bytes: byte 0 is 3, byte 35 is 248 and byte 36 wraps to 4. As
  // 251 does not divide a power of two, a lost or repeated block of 4096 bytes shifts the pattern
  // and shows.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

bool Echo::parse(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  // An object with a method is taken as the peer's JSON, so headers, as name and value pairs, and
  // body are expected in it too.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("method")) return false;
  method = doc["method"].GetString();
  headers.clear();
  for (const auto& h : doc["headers"].GetArray()) headers.emplace_back(h[0].GetString(), h[1].GetString());
  const std::string text = doc["body"].GetString();
  unsigned char* bytes = nullptr;
  const int length = ge::base64Decode(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()), &bytes);
  // The body travels as Base64, so it may hold zero bytes; the explicit length keeps them. A
  // decoded length of zero or less gives an empty body.
  body.assign(reinterpret_cast<char*>(bytes), length > 0 ? length : 0);
  std::free(bytes);
  return true;
}

// Names are compared exactly, upper and lower case included.
int Echo::indexOf(const std::string& name) const {
  for (size_t i = 0; i < headers.size(); ++i)
    if (headers[i].first == name) return static_cast<int>(i);
  return -1;
}

std::string Echo::header(const std::string& name) const {
  const int i = indexOf(name);
  return i >= 0 ? headers[i].second : "<none>";
}

bool TestCertificates::make(const std::string& dir, const std::string& name) {
  if (!zxtest::haveProgram("openssl")) return false;
  const std::string base = dir + "/" + name;
  caFile = base + "-ca.pem";
  certFile = base + "-server.pem";
  keyFile = base + "-server.key";
  const std::string extensions = base + "-ext.cnf";
  // The client connects to an address, so the certificate names it as an IP entry. The extensions
  // go in a file because signing a request does not copy them from it by default.
  if (!zxtest::writeFile(extensions,
                         "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                         "extendedKeyUsage=serverAuth\n"))
    return false;
  // The order matters: the last step signs the request from the second with the authority's key
  // and certificate from the first.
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
  // A port that is already set is kept, and httpsUrl builds its addresses from it.
  if (port_ == 0) port_ = zxtest::freeLoopbackPort();
  logPath_ = workDir + "/https-requests.log";
  return launch({"/usr/bin/python3", zxtest::sourceDir() + "/tests/public/kyui/https_peer.py",
                 std::to_string(port_), certificates.certFile, certificates.keyFile, logPath_});
}

std::string HttpsPeer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kytest
