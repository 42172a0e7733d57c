#pragma once
// Shared pieces of the cipher routines; included only by their .cpp files.
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <string>

namespace kycipher {

/// Holds the process-wide run lock for one routine run: loads the library's tables once,
/// installs a prompt method that never reads a terminal, and on destruction restores the
/// previous prompt method and clears the thread's error queue.
class RunScope {
 public:
  explicit RunScope(bool ignorePipe);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

/// The error channel on standard error, made once and kept for the process.
BIO* err();

/// Pass-phrase sources "pass:", "env:", "file:", "fd:" and "stdin". When both are given
/// and name the same file, descriptor or stdin, the first line is the input pass phrase
/// and the second the output one. False (after a message) on failure.
bool readPasswords(const char* passin, const char* passout, std::string* in, std::string* out);

enum class KeyForm { Pem, Der, Other };
/// Form from its name's first letter; Other for the forms this build does not read.
KeyForm keyFormFromName(const char* name);

/// Keys from files; null after "unable to load <what>" and the library's errors.
EVP_PKEY* loadPrivateKey(const char* path, KeyForm form, const std::string* pass,
                         const char* what);
EVP_PKEY* loadPublicKey(const char* path, KeyForm form, const char* what);
EVP_PKEY* loadCertificateKey(const char* path, KeyForm form);

/// Output file opened for binary writing; standard output when path is null. A new file
/// gets mode 0600 when secret is set. Null after "Error opening <kind> <path>".
BIO* openOutput(const char* path, bool secret, const char* kind);
/// Input file for binary reading; standard input when path is null.
BIO* openInput(const char* path, const char* kind);

}  // namespace kycipher
