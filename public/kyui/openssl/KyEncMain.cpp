// enc: symmetric ciphers and base64 over files, with the salted "Salted__" header and
// the MD5 key derivation of the classic command.
#include "public/kyui/openssl/KyCipherRoutines.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <memory>
#include <new>
#include <string>

#include "public/kyui/openssl/KyCipherInternal.h"

using kycipher::err;

namespace {

// The header is these eight characters followed by the eight salt bytes, 16 bytes in all. The
// array also holds a terminating zero, so the reads, writes and compares pass a length of 8
// instead of sizeof.
constexpr char kMagic[] = "Salted__";
constexpr int kSaltLen = 8;

// Carries the output column from one listCipher call to the next, because the OpenSSL name walk
// passes on only one opaque pointer.
struct CipherList {
  int column = 0;
};

// Callback for the sorted name walk in usage. AEAD ciphers are left out because run refuses them.
// Three names go on a line: the third prints the newline and resets the column.
void listCipher(const OBJ_NAME* name, void* arg) {
  auto* list = static_cast<CipherList*>(arg);
  const EVP_CIPHER* c = EVP_get_cipherbyname(name->name);
  if (c == nullptr || (EVP_CIPHER_get_flags(c) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0)
    return;
  BIO_printf(err(), "-%-25s", name->name);
  if (++list->column == 3) {
    BIO_printf(err(), "\n");
    list->column = 0;
  } else {
    BIO_printf(err(), " ");
  }
}

void usage() {
  static const char* const kLines[] = {
      "options are",
      "-in <file>     input file",
      "-out <file>    output file",
      "-pass <arg>    pass phrase source",
      "-e             encrypt",
      "-d             decrypt",
      "-a/-base64     base64 encode/decode, depending on encryption flag",
      "-k             passphrase is the next argument",
      "-kfile         passphrase is the first line of the file argument",
      "-md            the next argument is the md to use to create a key",
      "                 from a passphrase.  One of md2, md5, sha or sha1",
      "-S             salt in hex is the next argument",
      "-K/-iv         key/iv in hex is the next argument",
      "-[pP]          print the iv/key (then exit if -P)",
      "-bufsize <n>   buffer size",
      "-nopad         disable standard block padding",
      "-salt/-nosalt  use (default) or do not use a salt",
      "-A             base64 text on one line",
      "-v             verbose",
      "-none          no cipher",
      "-engine e      engine e, accepted (no engine is used)",
  };
  for (const char* line : kLines) BIO_printf(err(), "%s\n", line);
  BIO_printf(err(), "Cipher Types\n");
  CipherList list;
  OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_CIPHER_METH, listCipher, &list);
  // Ends a last row that is not full. With 7 names the column stands at 1 here, with 6 it is back
  // at 0 and the newline is already out.
  if (list.column != 0) BIO_printf(err(), "\n");
}

// Fills out from the left, high digit first, and leaves the bytes that text does not reach at
// zero. "1A2" with size 8 gives 1A 20 and six zero bytes. Returns false only for a non-hex
// character.
bool parseHex(const char* text, unsigned char* out, int size) {
  memset(out, 0, size);
  for (int i = 0; text[i] != '\0'; ++i) {
    int v = OPENSSL_hexchar2int(static_cast<unsigned char>(text[i]));
    if (v < 0) {
      BIO_printf(err(), "non-hex digit\n");
      return false;
    }
    // The digit test comes first, so the first surplus character must still be hex. With size 8
    // the 17th character is checked, then the loop ends and later ones are not looked at.
    if (i / 2 >= size) break;  // extra digits are ignored
    out[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? v << 4 : v);
  }
  return true;
}

void printHex(const char* label, const unsigned char* p, int n) {
  BIO_printf(err(), "%s=", label);
  for (int i = 0; i < n; ++i) BIO_printf(err(), "%02X", p[i]);
  BIO_printf(err(), "\n");
}

// Result of parse, with the defaults of a run without options: encrypt, salted, padded, no base64.
// The pointers refer to argv strings or to OpenSSL's own tables, so nothing here is freed.
struct Options {
  bool encrypt = true, base64 = false, oneLine = false, pad = true, salt = true;
  bool printKey = false, printOnly = false, verbose = false;
  const char* in = nullptr;
  const char* out = nullptr;
  // Not const, unlike the other arguments, because run overwrites the argv text itself once the
  // key is derived.
  char* phrase = nullptr;   // the -k argument, zeroed after use
  const char* passArg = nullptr;
  const char* kfile = nullptr;
  const char* hexKey = nullptr;
  const char* hexSalt = nullptr;
  const char* hexIv = nullptr;
  const EVP_MD* md = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  int bufsize = 8192;
};

// 1 on a usage error, -1 on another failure (already reported), 0 when parsed.
int parse(int argc, char** argv, Options* o) {
  // Later options override earlier ones. The order of the tests matters: the named options come
  // before the cipher lookup, and the test for a missing argument comes before the branches that
  // call next, which therefore cannot step past the last argument.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    auto next = [&]() -> char* { return argv[++i]; };
    if (strcmp(a, "-e") == 0) o->encrypt = true;
    else if (strcmp(a, "-d") == 0) o->encrypt = false;
    else if (strcmp(a, "-p") == 0) o->printKey = true;
    else if (strcmp(a, "-P") == 0) o->printKey = o->printOnly = true;
    else if (strcmp(a, "-v") == 0) o->verbose = true;
    else if (strcmp(a, "-nopad") == 0) o->pad = false;
    else if (strcmp(a, "-salt") == 0) o->salt = true;
    else if (strcmp(a, "-nosalt") == 0) o->salt = false;
    else if (strcmp(a, "-debug") == 0 || strcmp(a, "-non-fips-allow") == 0) {}
    else if (strcmp(a, "-A") == 0) o->oneLine = true;
    else if (strcmp(a, "-a") == 0 || strcmp(a, "-base64") == 0) o->base64 = true;
    else if (strcmp(a, "-none") == 0) o->cipher = nullptr;
    else if (!hasNext && (strcmp(a, "-in") == 0 || strcmp(a, "-out") == 0 ||
                          strcmp(a, "-pass") == 0 || strcmp(a, "-engine") == 0 ||
                          strcmp(a, "-bufsize") == 0 || strcmp(a, "-k") == 0 ||
                          strcmp(a, "-kfile") == 0 || strcmp(a, "-K") == 0 ||
                          strcmp(a, "-S") == 0 || strcmp(a, "-iv") == 0 ||
                          strcmp(a, "-md") == 0))
      return 1;
    else if (strcmp(a, "-in") == 0) o->in = next();
    else if (strcmp(a, "-out") == 0) o->out = next();
    else if (strcmp(a, "-pass") == 0) o->passArg = next();
    else if (strcmp(a, "-engine") == 0) next();  // accepted; no engine is used
    else if (strcmp(a, "-bufsize") == 0) {
      char* end = nullptr;
      const char* t = next();
      long n = strtol(t, &end, 10);
      // A single k suffix multiplies by 1024, so "64k" gives 65536. Other trailing text, or a
      // result outside 80 to 16777216, is a usage error; an empty argument parses as 0 and fails
      // the lower limit.
      if (*end == 'k') { n *= 1024; ++end; }
      if (*end != '\0' || n < 80 || n > (1L << 24)) return 1;
      o->bufsize = static_cast<int>(n);
    } else if (strcmp(a, "-k") == 0) o->phrase = next();
    else if (strcmp(a, "-kfile") == 0) o->kfile = next();
    else if (strcmp(a, "-K") == 0) o->hexKey = next();
    else if (strcmp(a, "-S") == 0) o->hexSalt = next();
    else if (strcmp(a, "-iv") == 0) o->hexIv = next();
    else if (strcmp(a, "-md") == 0) {
      const char* t = next();
      o->md = EVP_get_digestbyname(t);
      if (o->md == nullptr) {
        BIO_printf(err(), "%s is an unsupported message digest type\n", t);
        return -1;
      }
    } else if (a[0] == '-' && a[1] != '\0' && EVP_get_cipherbyname(a + 1) != nullptr) {
      o->cipher = EVP_get_cipherbyname(a + 1);
    } else {
      BIO_printf(err(), "unknown option '%s'\n", a);
      return 1;
    }
  }
  return 0;
}

void openFailed(const char* path) { BIO_printf(err(), "%s: %s\n", path, strerror(errno)); }

// The output file for binary writing, buffered; a new file gets mode 0600 (the plaintext
// or ciphertext of a patient's series is nobody else's). Standard output without a path.
BIO* openOutputFile(const char* path) {
  if (path == nullptr) return BIO_new_fp(stdout, BIO_NOCLOSE);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    // close may change errno, so the value from open or fdopen is kept across it.
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return nullptr;
  }
  // With BIO_CLOSE the BIO owns the stream and closes it when freed. If no BIO was made, the
  // stream is still ours to close, which also closes the descriptor.
  BIO* b = BIO_new_fp(f, BIO_CLOSE);
  if (b == nullptr) fclose(f);
  return b;
}

// True when the input file has seen a read error (a read that returns nothing is also
// how the end of the file shows).
bool readFailed(BIO* in) {
  FILE* f = nullptr;
  return BIO_get_fp(in, &f) == 1 && f != nullptr && ferror(f) != 0;
}

// Picks the mode from the program name, applies the options, gets the passphrase, then builds a
// chain and copies the input through it. Reading goes file, then base64 decoding; writing goes
// cipher, then base64 encoding, then file. So the cipher sits on the write side in both
// directions. Returns 0 on success and 1 otherwise.
int run(int argc, char** argv) {
  Options o;
  // The last path component selects the default: "base64" turns on base64, "enc" sets nothing, and
  // another name must be a cipher, as if it had been given as an option. Options parsed afterwards
  // can still replace that cipher.
  const char* name = strrchr(argv[0], '/');
  name = name != nullptr ? name + 1 : argv[0];
  if (strcmp(name, "base64") == 0) {
    o.base64 = true;
  } else if (strcmp(name, "enc") != 0) {
    o.cipher = EVP_get_cipherbyname(name);
    if (o.cipher == nullptr) {
      BIO_printf(err(), "%s is an unknown cipher\n", name);
      return 1;
    }
  }
  int parsed = parse(argc, argv, &o);
  if (parsed != 0) {
    if (parsed == 1) usage();
    return 1;
  }
  if (o.cipher != nullptr && (EVP_CIPHER_get_flags(o.cipher) & EVP_CIPH_FLAG_AEAD_CIPHER)) {
    BIO_printf(err(), "AEAD ciphers not supported\n");
    return 1;
  }
  // The digest shapes the derived key, so data encrypted with another -md needs the same -md to
  // decrypt.
  if (o.md == nullptr) o.md = EVP_md5();

  std::string phrase;
  bool havePhrase = false;
  // -k wins over -kfile, and -kfile over -pass. A -kfile of pw.txt becomes the source
  // "file:pw.txt", so both go through readPasswords.
  if (o.phrase != nullptr) {
    phrase = o.phrase;
    havePhrase = true;
  } else if (o.kfile != nullptr || o.passArg != nullptr) {
    std::string source = o.kfile != nullptr ? std::string("file:") + o.kfile : o.passArg;
    if (!kycipher::readPasswords(source.c_str(), nullptr, &phrase, nullptr)) {
      BIO_printf(err(), "Error getting password\n");
      return 1;
    }
    havePhrase = true;
  }
  if (o.cipher != nullptr && !havePhrase && o.hexKey == nullptr) {
    // The classic command would prompt on the terminal here.
    BIO_printf(err(), "Error getting password\n");
    return 1;
  }

  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[o.bufsize]);
  if (buf == nullptr) {
    BIO_printf(err(), "OPENSSL_malloc failure %ld\n", static_cast<long>(o.bufsize));
    return 1;
  }
  BIO* in = nullptr;
  BIO* out = nullptr;
  BIO* rbio = nullptr;
  BIO* wbio = nullptr;
  int status = 1;
  // Runs once. A break jumps to the shared cleanup below, and status stays 1 unless the end or the
  // -P exit is reached.
  do {
    in = o.in != nullptr ? BIO_new_file(o.in, "rb") : BIO_new_fp(stdin, BIO_NOCLOSE);
    if (in == nullptr) { openFailed(o.in); break; }
    out = openOutputFile(o.out);
    if (out == nullptr) { openFailed(o.out); break; }
    rbio = in;
    wbio = out;
    // BIO_push returns the filter now on top, so rbio or wbio stays the head of its chain while in
    // and out keep pointing at the file ends.
    if (o.base64) {
      BIO* b64 = BIO_new(BIO_f_base64());
      if (o.oneLine) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
      if (o.encrypt) wbio = BIO_push(b64, wbio);
      else rbio = BIO_push(b64, rbio);
    }
    if (o.cipher != nullptr) {
      unsigned char salt[kSaltLen];
      unsigned char key[EVP_MAX_KEY_LENGTH];
      unsigned char iv[EVP_MAX_IV_LENGTH];
      const unsigned char* saltp = nullptr;
      if (havePhrase) {
        // The header passes through rbio or wbio before the cipher is attached, so it is base64
        // coded with -a but never encrypted. It has to be handled first because the salt is needed
        // for the key.
        if (o.salt) {
          if (o.encrypt) {
            // A short -S value is padded with zeros: "01" gives 01 and seven zero bytes. When
            // decrypting, -S is not used, as the salt comes from the input.
            if (o.hexSalt != nullptr ? !parseHex(o.hexSalt, salt, kSaltLen)
                                     : RAND_bytes(salt, kSaltLen) != 1)
              break;
            if (!o.printOnly &&
                (BIO_write(wbio, kMagic, 8) != 8 || BIO_write(wbio, salt, kSaltLen) != kSaltLen)) {
              BIO_printf(err(), "error writing output file\n");
              break;
            }
          } else {
            char magic[8];
            if (BIO_read(rbio, magic, 8) != 8 || BIO_read(rbio, salt, kSaltLen) != kSaltLen) {
              BIO_printf(err(), "error reading input file\n");
              break;
            }
            if (memcmp(magic, kMagic, 8) != 0) {
              BIO_printf(err(), "bad magic number\n");
              break;
            }
          }
          saltp = salt;
        }
        // One round fills both key and iv from the digest of passphrase and salt. With -nosalt
        // saltp is null, and the same passphrase gives the same key and iv each time.
        EVP_BytesToKey(o.cipher, o.md, saltp,
                       reinterpret_cast<const unsigned char*>(phrase.data()),
                       static_cast<int>(phrase.size()), 1, key, iv);
        OPENSSL_cleanse(&phrase[0], phrase.size());
        if (o.phrase != nullptr) OPENSSL_cleanse(o.phrase, strlen(o.phrase));
      }
      // An explicit -K replaces the derived key, and -iv the derived iv, each on its own. With a
      // passphrase and only -K, the iv is still the derived one.
      if (o.hexKey != nullptr && !parseHex(o.hexKey, key, EVP_CIPHER_get_key_length(o.cipher)))
        break;
      if (o.hexIv != nullptr) {
        if (!parseHex(o.hexIv, iv, EVP_CIPHER_get_iv_length(o.cipher))) break;
      } else if (!havePhrase && EVP_CIPHER_get_iv_length(o.cipher) != 0) {
        BIO_printf(err(), "iv undefined\n");
        break;
      }
      if (o.printKey) {
        if (saltp != nullptr) printHex("salt", salt, kSaltLen);
        printHex("key", key, EVP_CIPHER_get_key_length(o.cipher));
        if (EVP_CIPHER_get_iv_length(o.cipher) > 0)
          printHex("iv ", iv, EVP_CIPHER_get_iv_length(o.cipher));
        // Stops before the cipher is set up and counts as success; no data is copied.
        if (o.printOnly) {
          status = 0;
          OPENSSL_cleanse(key, sizeof(key));
          break;
        }
      }
      BIO* cbio = BIO_new(BIO_f_cipher());
      EVP_CIPHER_CTX* ctx = nullptr;
      BIO_get_cipher_ctx(cbio, &ctx);
      bool ready = EVP_CipherInit_ex(ctx, o.cipher, nullptr, key, iv, o.encrypt ? 1 : 0) == 1;
      // The context holds its own key schedule after the init, so the local copy can go.
      OPENSSL_cleanse(key, sizeof(key));
      // Pushed before the ready test so that freeing the wbio chain also frees this filter on the
      // failure path.
      wbio = BIO_push(cbio, wbio);
      if (!ready) {
        BIO_printf(err(), "Error setting cipher %s\n", EVP_CIPHER_get0_name(o.cipher));
        ERR_print_errors(err());
        break;
      }
      // Must follow the init, which sets up the context. The data then has to be a whole number of
      // blocks.
      if (!o.pad) EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    bool ok = true;
    for (;;) {
      int n = BIO_read(rbio, buf.get(), o.bufsize);
      // Zero means end of input only if the stream has no error. Otherwise a truncated read would
      // pass as a complete file.
      if (n < 0 || (n == 0 && readFailed(in))) {
        BIO_printf(err(), "error reading input file\n");
        ok = false;
        break;
      }
      if (n == 0) break;
      if (BIO_write(wbio, buf.get(), n) != n) {
        BIO_printf(err(), "error writing output file\n");
        ok = false;
        break;
      }
    }
    if (!ok) break;
    // Flushing finishes the cipher: it writes the last padded block when encrypting and checks the
    // padding when decrypting. The cipher status is valid only after this.
    bool flushed = BIO_flush(wbio) > 0;
    // Tested before the flush result, so that a wrong key is reported as such and not as a write
    // error. The cipher filter is the head of wbio here, which the status call relies on.
    if (o.cipher != nullptr && !BIO_get_cipher_status(wbio)) {
      BIO_printf(err(), "bad decrypt\n");
      break;
    }
    if (!flushed) {
      BIO_printf(err(), "error writing output file\n");
      break;
    }
    if (o.verbose) {
      // Counted at the file ends, so salt header, padding and base64 text are included.
      BIO_printf(err(), "bytes read   :%8ju\n", static_cast<uintmax_t>(BIO_number_read(in)));
      BIO_printf(err(), "bytes written:%8ju\n", static_cast<uintmax_t>(BIO_number_written(out)));
    }
    status = 0;
  } while (false);
  if (status != 0) ERR_print_errors(err());
  // Covers the paths that never reached the key derivation, such as a failed open or a run without
  // a cipher.
  if (!phrase.empty()) OPENSSL_cleanse(&phrase[0], phrase.size());
  // Freeing from the head releases filters and file together. The heads are null only if an open
  // failed, and then the file BIO, possibly null, is freed directly.
  BIO_free_all(rbio != nullptr ? rbio : in);
  BIO_free_all(wbio != nullptr ? wbio : out);
  return status;
}

}  // namespace

// Checks argv[0] first because run reads its default mode from it.
int openssl_enc_main(int argc, char** argv) {
  kycipher::RunScope scope(true);
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return 1;
  return run(argc, argv);
}
