#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KyTestSupport.h"
#include "public/kyui/KyHttpClient.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/TempDir.h"

namespace kytest {

/// The n bytes https_peer.py sends for "/bytes?n=N": byte i is (i * 7 + 3) % 251.
std::string peerBytes(size_t n);

/// What the peer's "/echo" saw of a request.
struct Echo {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  /// False when the answer is not the peer's JSON.
  bool parse(const std::string& json);
  /// Index of the first header of that name; -1 when none.
  int indexOf(const std::string& name) const;
  /// Its value; "<none>" when none.
  std::string header(const std::string& name) const;
};

/// A certificate authority and a server certificate for 127.0.0.1 signed by it, made at
/// test time with the openssl tool (EC P-256 keys, valid for two days).
struct TestCertificates {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  /// Writes NAME-ca.pem, NAME-server.pem and NAME-server.key into dir.
  bool make(const std::string& dir, const std::string& name);
};

/// https_peer.py beside this file, serving TLS with the given server certificate; its
/// request log has one line per request, "METHOD PATH".
class HttpsPeer : public zxtest::HttpPeer {
 public:
  bool start(const TestCertificates& certificates, const std::string& workDir);
  /// "https://127.0.0.1:PORT" + path.
  std::string httpsUrl(const std::string& path) const;
};

/// One HTTPS peer with its own test authority for the suite; the client trusts that
/// authority and is destroyed after each test.
class HttpsPeerTest : public MainLoopTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zxtest::TempDir();
    certificates_ = new TestCertificates();
    peer_ = new HttpsPeer();
    ready_ = certificates_->make(dir_->path(), "peer") && peer_->start(*certificates_, dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certificates_;
    delete dir_;
  }
  void SetUp() override {
    MainLoopTest::SetUp();
    ASSERT_TRUE(ready_) << "openssl or the https peer did not start";
    KyUI::KyHttpClient::setSSLVerification(certificates_->caFile);
    logMark_ = peer_->requests().size();
  }
  void TearDown() override {
    KyUI::KyHttpClient::destroyInstance();
    KyUI::KyHttpClient::setSSLVerification("");
    MainLoopTest::TearDown();
  }

  // Steps frames until pred holds or the time is up.
  template <class Pred>
  bool pumpFor(Pred pred, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Requests logged as line ("METHOD PATH") since the test began.
  int requestsFor(const std::string& line) const {
    const std::vector<std::string> logged = peer_->requests();
    int count = 0;
    for (size_t i = logMark_; i < logged.size(); ++i) count += logged[i] == line;
    return count;
  }

  static std::string url(const std::string& path) { return peer_->httpsUrl(path); }

  static inline zxtest::TempDir* dir_ = nullptr;
  static inline TestCertificates* certificates_ = nullptr;
  static inline HttpsPeer* peer_ = nullptr;
  static inline bool ready_ = false;
  size_t logMark_ = 0;
};

}  // namespace kytest
