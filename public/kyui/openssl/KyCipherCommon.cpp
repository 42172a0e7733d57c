/*
 * Shared groundwork for the cipher commands: a run scope, the error channel, pass-phrase sources,
 * key loading and the opening of input and output. A command creates a RunScope first, because
 * that takes the process-wide lock, loads the algorithm tables and makes the non-interactive
 * prompt the default. The loaders depend on it: a PEM key that needs a pass phrase nobody gave
 * ends up at that default prompt, which fails the read. The helpers report a failure on err() and
 * return null or false, and the caller owns and frees the keys and BIOs it gets back.
 */
#include "public/kyui/openssl/KyCipherInternal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ui.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kycipher {
namespace {

// Held from a RunScope's constructor to its destructor, not just for one call. It is not
// recursive, so two scopes must not be alive on the same thread at once.
std::mutex g_runMutex;
UI_METHOD* g_prompt = nullptr;       // made once, kept for the process
OSSL_PROVIDER* g_defaultProvider = nullptr;  // loaded once, unloaded at exit
OSSL_PROVIDER* g_legacyProvider = nullptr;
const UI_METHOD* g_previous = nullptr;  // guarded by g_runMutex

// A prompt never reaches the terminal: the pass phrase comes from the options or the
// request fails.
int promptRead(UI*, UI_STRING*) { return 0; }
// For a UI method 1 means success and 0 failure, so opening, writing and closing pass and the read
// alone makes the prompt fail.
int promptNoop(UI*) { return 1; }
int promptWrite(UI*, UI_STRING*) { return 1; }

// Runs under g_runMutex from the RunScope constructor. The prompt method has to be finished here,
// since the constructor installs g_prompt right after this returns.
void loadOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
                        nullptr);
    // Every cipher and digest of the classic tables: the legacy ones (single DES, ...)
    // live in a provider of their own. Loading one stops the default from loading by
    // itself, so both are loaded; both stay for the process and go before the library's
    // own clean-up at exit (registered before this).
    g_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    g_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    std::atexit([] {
      if (g_legacyProvider != nullptr) OSSL_PROVIDER_unload(g_legacyProvider);
      if (g_defaultProvider != nullptr) OSSL_PROVIDER_unload(g_defaultProvider);
    });
    g_prompt = UI_create_method("OpenSSL application user interface");
    UI_method_set_opener(g_prompt, promptNoop);
    UI_method_set_closer(g_prompt, promptNoop);
    UI_method_set_writer(g_prompt, promptWrite);
    UI_method_set_reader(g_prompt, promptRead);
  });
}

// First line of the BIO, without its line end, up to 1,024 bytes.
bool readLine(BIO* in, std::string* out) {
  char buf[1025];
  int n = BIO_gets(in, buf, sizeof(buf));
  if (n <= 0) {
    BIO_printf(err(), "Error reading password from BIO\n");
    return false;
  }
  // A last line without a line end has no newline to cut and is kept whole.
  char* end = strchr(buf, '\n');
  if (end != nullptr) *end = '\0';
  out->assign(buf);
  // The stack copy held a pass phrase; the caller's string is now the copy that counts.
  OPENSSL_cleanse(buf, sizeof(buf));
  return true;
}

// Opens the line source of a "file:", "fd:" or "stdin" argument; null after a message.
BIO* openSource(const char* arg) {
  BIO* b = nullptr;
  if (strncmp(arg, "file:", 5) == 0) {
    b = BIO_new_file(arg + 5, "r");
    if (b == nullptr) BIO_printf(err(), "Can't open file %s\n", arg + 5);
  } else if (strncmp(arg, "fd:", 3) == 0) {
    char* end = nullptr;
    long fd = strtol(arg + 3, &end, 10);
    // The whole text after "fd:" must be a number: "fd:3x" leaves end at the 'x', so no BIO is
    // made and the message below follows. BIO_NOCLOSE leaves the descriptor open for its owner
    // when the BIO is freed.
    if (*end == '\0' && fd >= 0) b = BIO_new_fd(static_cast<int>(fd), BIO_NOCLOSE);
    if (b == nullptr) BIO_printf(err(), "Can't access file descriptor %s\n", arg + 3);
  } else {
    b = BIO_new_fp(stdin, BIO_NOCLOSE);
    if (b == nullptr) BIO_printf(err(), "Can't open BIO for stdin\n");
  }
  if (b == nullptr) return nullptr;
  // One line at a time, so a second read finds the second line.
  BIO* buffered = BIO_new(BIO_f_buffer());
  return BIO_push(buffered, b);
}

// Resolves one pass-phrase argument. "pass:" and "env:" give their value directly and leave
// *source alone; the line sources open *source when it is null and otherwise read the next line
// from it. The caller frees *source, also after a failure.
bool readOne(const char* arg, BIO** source, std::string* out) {
  if (strncmp(arg, "pass:", 5) == 0) {
    out->assign(arg + 5);
    return true;
  }
  if (strncmp(arg, "env:", 4) == 0) {
    const char* v = getenv(arg + 4);
    if (v == nullptr) {
      BIO_printf(err(), "Can't read environment variable %s\n", arg + 4);
      return false;
    }
    out->assign(v);
    return true;
  }
  // Checked before openSource, which takes whatever is neither "file:" nor "fd:" as standard
  // input.
  if (strncmp(arg, "file:", 5) != 0 && strncmp(arg, "fd:", 3) != 0 && strcmp(arg, "stdin") != 0) {
    BIO_printf(err(), "Invalid password argument \"%s\"\n", arg);
    return false;
  }
  if (*source == nullptr) *source = openSource(arg);
  return *source != nullptr && readLine(*source, out);
}

bool keyArgumentsValid(const char* path, KeyForm form) {
  if (path == nullptr) {
    BIO_printf(err(), "no keyfile specified\n");
    return false;
  }
  if (form == KeyForm::Other) {
    BIO_printf(err(), "bad input format specified for key file\n");
    return false;
  }
  return true;
}

}  // namespace

RunScope::RunScope(bool ignorePipe) {
  g_runMutex.lock();
  loadOnce();
  if (ignorePipe) signal(SIGPIPE, SIG_IGN);
  g_previous = UI_get_default_method();
  UI_set_default_method(g_prompt);
}

RunScope::~RunScope() {
  UI_set_default_method(g_previous);
  ERR_clear_error();
  g_runMutex.unlock();
}

BIO* err() {
  static BIO* channel = BIO_new_fp(stderr, BIO_NOCLOSE);
  return channel;
}

bool readPasswords(const char* passin, const char* passout, std::string* in, std::string* out) {
  BIO* shared = nullptr;
  bool ok = true;
  if (passin != nullptr) ok = readOne(passin, &shared, in);
  if (ok && passout != nullptr) {
    // The same line source gives the second line; another source starts afresh.
    BIO* second = (passin != nullptr && strcmp(passin, passout) == 0) ? shared : nullptr;
    ok = readOne(passout, &second, out);
    // When both arguments share one source, second equals shared and is freed once, below.
    if (second != shared) BIO_free_all(second);
  }
  BIO_free_all(shared);
  return ok;
}

// "DER" and "d" give Der and "PEM" gives Pem, while the names of two other formats that also start
// with P are picked out first. An empty name reads its terminator and falls to Other.
KeyForm keyFormFromName(const char* name) {
  switch (toupper(static_cast<unsigned char>(name[0]))) {
    case 'D': return KeyForm::Der;
    case 'P':
      if (strcasecmp(name, "pvk") == 0 || strcmp(name, "PKCS12") == 0 ||
          strcmp(name, "pkcs12") == 0 || strcmp(name, "P12") == 0 || strcmp(name, "p12") == 0)
        return KeyForm::Other;
      return KeyForm::Pem;
    default: return KeyForm::Other;
  }
}

EVP_PKEY* loadPrivateKey(const char* path, KeyForm form, const std::string* pass,
                         const char* what) {
  if (!keyArgumentsValid(path, form)) return nullptr;
  EVP_PKEY* key = nullptr;
  BIO* in = BIO_new_file(path, "rb");
  if (in != nullptr) {
    // With no callback, the PEM reader takes a non-null user pointer as the pass phrase itself, as
    // a C string. A null one sends it to the default prompt, which fails during a run. The DER
    // branch does not use the pass phrase.
    void* u = pass != nullptr ? const_cast<char*>(pass->c_str()) : nullptr;
    key = form == KeyForm::Pem ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, u)
                               : d2i_PrivateKey_bio(in, nullptr);
    BIO_free(in);
  }
  if (key == nullptr) {
    BIO_printf(err(), "unable to load %s\n", what);
    ERR_print_errors(err());
  }
  return key;
}

EVP_PKEY* loadPublicKey(const char* path, KeyForm form, const char* what) {
  if (!keyArgumentsValid(path, form)) return nullptr;
  EVP_PKEY* key = nullptr;
  BIO* in = BIO_new_file(path, "rb");
  if (in != nullptr) {
    key = form == KeyForm::Pem ? PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr)
                               : d2i_PUBKEY_bio(in, nullptr);
    BIO_free(in);
  }
  if (key == nullptr) {
    BIO_printf(err(), "unable to load %s\n", what);
    ERR_print_errors(err());
  }
  return key;
}

EVP_PKEY* loadCertificateKey(const char* path, KeyForm form) {
  X509* cert = nullptr;
  BIO* in = path != nullptr ? BIO_new_file(path, "rb") : nullptr;
  if (in != nullptr && form != KeyForm::Other)
    cert = form == KeyForm::Pem ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr)
                                : d2i_X509_bio(in, nullptr);
  BIO_free(in);
  // X509_get_pubkey returns a reference of its own, so the key outlives the certificate freed
  // next. Both free calls accept null, which lets each failure run through to the one message.
  EVP_PKEY* key = cert != nullptr ? X509_get_pubkey(cert) : nullptr;
  X509_free(cert);
  if (key == nullptr) {
    BIO_printf(err(), "unable to load %s\n", "Certificate");
    ERR_print_errors(err());
  }
  return key;
}

BIO* openOutput(const char* path, bool secret, const char* kind) {
  if (path == nullptr) return BIO_new_fp(stdout, BIO_NOCLOSE);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0666);
  // The mode given to open applies only when the file is created, so a file that already exists is
  // narrowed here, before anything is written to it.
  if (fd >= 0 && secret) fchmod(fd, 0600);
  BIO* b = fd >= 0 ? BIO_new_fd(fd, BIO_CLOSE) : nullptr;
  if (b == nullptr) {
    // On success the BIO owns the descriptor through BIO_CLOSE; when no BIO was made it still has
    // to be closed here.
    if (fd >= 0) close(fd);
    BIO_printf(err(), "Error opening %s %s\n", kind, path);
    ERR_print_errors(err());
  }
  return b;
}

BIO* openInput(const char* path, const char* kind) {
  BIO* b = path != nullptr ? BIO_new_file(path, "rb") : BIO_new_fp(stdin, BIO_NOCLOSE);
  if (b == nullptr) {
    BIO_printf(err(), "Error opening %s %s\n", kind, path);
    ERR_print_errors(err());
  }
  return b;
}

}  // namespace kycipher
