/*
 * Sets up TLS 1.3 sessions in which a shared pairing code takes the place of certificates.
 * newContext derives a key from the code and hangs it on the context, where the callbacks fetch it
 * to build the session that the client offers and the server looks up. beginHandshake puts a
 * session over the connected socket, stepHandshake moves it on without waiting, and handshake
 * repeats that step with poll until it succeeds, fails, is stopped or runs out of time. After
 * success connection.tls holds the session; after a failed step it is null again and the socket is
 * still open for the caller to close.
 */
#include "application/transfer/transferTls.h"

#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "application/transfer/transferBase.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

constexpr size_t kKeyBytes = 32;
constexpr const char kIdentity[] = "zerbanix-device-transfer-1";
constexpr const char kCipher[] = "TLS_AES_128_GCM_SHA256";
// The suite of kCipher in the two-byte form that SSL_CIPHER_find takes. The two must change
// together, since the context allows no other suite than kCipher.
const unsigned char kCipherId[2] = {0x13, 0x01};
// The key also signs discovery announcements; the sessions get a key of their own from it.
constexpr const char kPskLabel[] = "zerbanix transfer psk";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The per-context secret; freed with the context.
struct Psk {
  unsigned char key[kKeyBytes];
};

// The index applies to every SSL_CTX of the process, so this also runs, with a null pointer, for
// contexts that hold no Psk.
void freePsk(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  if (pointer == nullptr) return;
  OPENSSL_cleanse(pointer, sizeof(Psk));
  delete static_cast<Psk*>(pointer);
}

int pskIndex() {
  // Registered once, on first use; a second index would not find the key stored under the first.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePsk);
  return index;
}

SSL_SESSION* sessionFor(SSL* ssl) {
  const Psk* psk = static_cast<const Psk*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kCipherId);
  if (psk == nullptr || cipher == nullptr) return nullptr;
  SSL_SESSION* session = SSL_SESSION_new();
  if (session == nullptr) return nullptr;
  if (SSL_SESSION_set1_master_key(session, psk->key, kKeyBytes) != 1 ||
      SSL_SESSION_set_cipher(session, cipher) != 1 ||
      SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
    SSL_SESSION_free(session);
    return nullptr;
  }
  return session;
}

int useSession(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* idLength,
               SSL_SESSION** session) {
  *session = nullptr;
  // md is null for the first offer and names the hash when the hello is repeated. The result 1
  // with a null session means go on without a key.
  if (md != nullptr && md != EVP_sha256()) return 1;  // offer nothing for another hash
  *session = sessionFor(ssl);
  // Unlike 1 with a null session, 0 ends the handshake.
  if (*session == nullptr) return 0;
  *id = reinterpret_cast<const unsigned char*>(kIdentity);
  *idLength = sizeof kIdentity - 1;
  return 1;
}

int findSession(SSL* ssl, const unsigned char* identity, size_t length, SSL_SESSION** session) {
  *session = nullptr;
  // An unknown identity is not an error in itself: the handshake goes on without a key, and
  // stepHandshake accepts no session that was not resumed from one.
  if (length != sizeof kIdentity - 1 || std::memcmp(identity, kIdentity, length) != 0) return 1;
  *session = sessionFor(ssl);
  return *session != nullptr ? 1 : 0;
}

// Sends through send() with MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE.
int bioWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  // Flags left from an earlier call would make a real failure look like a wait.
  BIO_clear_retry_flags(bio);
  const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
  if (sent >= 0) {
    *written = static_cast<size_t>(sent);
    return 1;
  }
  // The retry flag is what makes SSL_get_error report a wait, so stepHandshake can return 0
  // instead of giving up.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return 0;
}

int bioRead(BIO* bio, char* data, size_t length, size_t* read) {
  const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  BIO_clear_retry_flags(bio);
  const ssize_t got = recv(fd, data, length, 0);
  if (got > 0) {
    *read = static_cast<size_t>(got);
    return 1;
  }
  // A result of 0 is the end of the stream and sets no retry flag, so it counts as a failure and
  // not as a wait.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_read(bio);
  return 0;
}

long bioControl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      // The descriptor itself is kept in the data pointer, so there is nothing to allocate or
      // free.
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
      // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
      BIO_set_init(bio, 1);
      (void)number;
      return 1;
    case BIO_C_GET_FD: {
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      if (pointer != nullptr) *static_cast<int*>(pointer) = fd;
      return fd;
    }
    case BIO_CTRL_FLUSH:
      // Nothing is buffered here, but the TLS code flushes its BIO and needs a success.
      return 1;
    default:
      return 0;
  }
}

// The method table is built once and shared by all connections. It has no destroy function, so
// freeing a BIO leaves the socket open.
const BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "transfer socket");
    BIO_meth_set_write_ex(m, bioWrite);
    BIO_meth_set_read_ex(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    return m;
  }();
  return method;
}

// Expects the output of normalizeCode: the length is checked here, but the digits are not. Each
// pair gives a byte, "a7" being 10 * 16 + 7 = 167, and the HMAC of the label under those 32 bytes
// is the session key.
bool deriveKey(const std::string& code, unsigned char out[kKeyBytes]) {
  if (code.size() != 2 * kKeyBytes) return false;
  unsigned char key[kKeyBytes];
  for (size_t i = 0; i < kKeyBytes; ++i)
    key[i] = static_cast<unsigned char>(hexValue(code[2 * i]) * 16 + hexValue(code[2 * i + 1]));
  unsigned int length = 0;
  const bool ok = HMAC(EVP_sha256(), key, kKeyBytes, reinterpret_cast<const unsigned char*>(kPskLabel),
                       sizeof kPskLabel - 1, out, &length) != nullptr &&
                  length == kKeyBytes;
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

// Whether the failure in the error queue is the key: the server finds that the binder of
// the client's offer does not verify under its key and says so with an alert (illegal
// parameter; decrypt error in other versions), which is what the client hears. Empties the
// queue.
bool failedOnKey() {
  bool key = false;
  for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
    const int reason = ERR_GET_REASON(e);
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && (reason == SSL_R_BINDER_DOES_NOT_VERIFY ||
                                          reason == SSL_R_SSLV3_ALERT_ILLEGAL_PARAMETER ||
                                          reason == SSL_R_TLSV1_ALERT_DECRYPT_ERROR))
      key = true;
  }
  return key;
}

}  // namespace

namespace transferTls {

// Drops spaces and hyphens and lowers the letters, so "AB-cd 01" contributes "abcd01". One other
// character, or a total that is not 64 digits, gives an empty string.
std::string normalizeCode(const std::string& text) {
  std::string code;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    if (hexValue(c) < 0) return std::string();
    code += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return code.size() == 2 * kKeyBytes ? code : std::string();
}

// The result is already in the form normalizeCode returns; it is empty when no random bytes could
// be had.
std::string makeCode() {
  unsigned char key[kKeyBytes];
  if (RAND_bytes(key, sizeof key) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string code;
  for (unsigned char b : key) {
    code += kHex[b >> 4];
    code += kHex[b & 15];
  }
  OPENSSL_cleanse(key, sizeof key);
  return code;
}

// Normalised again on reading, so a missing or malformed setting gives an empty string, for which
// newContext returns null.
std::string deviceCode() {
  return normalizeCode(
      KyUI::UILocalConfig::getStringForKey(KyUI::sniffer::kDeviceKeySetting, "", false));
}

bool setDeviceCode(const std::string& text) {
  const std::string code = normalizeCode(text);
  // A text that is no code leaves the stored one as it was.
  if (code.empty()) return false;
  KyUI::UILocalConfig::setStringForKey(KyUI::sniffer::kDeviceKeySetting, code, false);
  return true;
}

ssl_ctx_st* newContext(bool server, const std::string& code) {
  auto* psk = new Psk();
  if (!deriveKey(normalizeCode(code), psk->key)) {
    delete psk;
    return nullptr;
  }
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) {
    delete psk;
    return nullptr;
  }
  // From here the context owns psk, and freePsk deletes it; before this point each failure has to
  // delete it by hand.
  SSL_CTX_set_ex_data(context, pskIndex(), psk);
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(context, kCipher);
  // No tickets are handed out; each connection builds its session from the key in sessionFor.
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_read_ahead(context, 1);  // many small records per system call
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);  // the key is the peer's proof
  if (server)
    SSL_CTX_set_psk_find_session_callback(context, findSession);
  else
    SSL_CTX_set_psk_use_session_callback(context, useSession);
  return context;
}

// Sessions still open hold their own reference, so the context and its key go with the last of
// them.
void freeContext(ssl_ctx_st* context) { SSL_CTX_free(context); }

bool beginHandshake(transferConnection& connection, ssl_ctx_st* context, bool server) {
  // A connection that already has a session is refused; replacing the pointer would lose the old
  // one.
  if (!connection.isOpen() || context == nullptr || connection.tls != nullptr) return false;
  SSL* ssl = SSL_new(context);
  BIO* bio = ssl != nullptr ? BIO_new(socketMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    return false;
  }
  int fd = connection.socket;
  BIO_ctrl(bio, BIO_C_SET_FD, 0, &fd);
  // The session now owns the BIO, and SSL_free releases both.
  SSL_set_bio(ssl, bio, bio);
  if (server)
    SSL_set_accept_state(ssl);
  else
    SSL_set_connect_state(ssl);
  // Without this SSL_do_handshake could block past the deadline. Nothing here sets the socket back
  // to blocking.
  transferBase::setNonBlocking(connection.socket);
  connection.tls = ssl;
  return true;
}

// Gives 1 when done, 0 when the socket must first be ready for *events, and -1 or kOtherKey on
// failure, with the session already freed.
int stepHandshake(transferConnection& connection, short* events) {
  SSL* ssl = connection.tls;
  if (ssl == nullptr) return -1;
  // Both SSL_get_error and failedOnKey read this thread's error queue, so older entries would be
  // blamed on this step.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl);
  if (result == 1) {
    // Only a session resumed from the pre-shared key counts: nothing else can have been agreed.
    if (SSL_session_reused(ssl) == 1) return 1;
  } else {
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (events != nullptr) *events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      return 0;
    }
  }
  const bool otherKey = failedOnKey();
  SSL_free(ssl);
  connection.tls = nullptr;
  return otherKey ? kOtherKey : -1;
}

bool handshake(transferConnection& connection, ssl_ctx_st* context, bool server, int seconds,
               bool* otherKey) {
  if (otherKey != nullptr) *otherKey = false;
  if (!beginHandshake(connection, context, server)) return false;
  // Fixed once, so the limit covers all rounds together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    short events = 0;
    const int step = stepHandshake(connection, &events);
    if (step == kOtherKey && otherKey != nullptr) *otherKey = true;
    if (step != 0) return step == 1;
    bool ready = false;
    while (!ready) {
      if (connection.stop != nullptr && connection.stop->load() != 0) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{connection.socket, events, 0};
      // Waits at most 100 ms at a time so that a stop request is noticed soon: 250 ms left are
      // waited as up to 100, 100 and 50.
      const int n = poll(&p, 1, left > 100 ? 100 : static_cast<int>(left));
      // Also true when the socket reports an error or a hang-up; the next step then meets it and
      // fails.
      if (n > 0) ready = true;
      else if (n < 0 && errno != EINTR) break;
    }
    if (!ready) {
      // After a stop, a time-out or a failed poll the session is still alive, as stepHandshake
      // frees it only on its own failures.
      SSL_free(connection.tls);
      connection.tls = nullptr;
      return false;
    }
  }
}

}  // namespace transferTls
