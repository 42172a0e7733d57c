// genrsa, rsa and rsautl: RSA keys in PEM or DER files and single RSA operations.
#define OPENSSL_SUPPRESS_DEPRECATED  // the RSAPublicKey forms have no other reader
#include "public/kyui/openssl/KyCipherRoutines.h"

#include <string.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>
#include <vector>

#include "public/kyui/openssl/KyCipherInternal.h"

using kycipher::err;
using kycipher::KeyForm;

namespace {

void printLines(const char* const* lines, size_t n) {
  for (size_t i = 0; i < n; ++i) BIO_printf(err(), "%s\n", lines[i]);
}

// A key-file cipher option ("-des3", "-aes256", ...); null when the name is none.
const EVP_CIPHER* keyCipher(const char* option) {
  if (option[0] != '-') return nullptr;
  return EVP_get_cipherbyname(option + 1);
}

// An empty string is not a number here, and neither is one with a sign or a space.
bool isDecimal(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// A limit of -1 reads the whole seed file. Its absence is no error, since the result is ignored
// and OpenSSL also seeds itself.
void loadRandomState() {
  char file[1024];
  if (RAND_file_name(file, sizeof(file)) != nullptr) RAND_load_file(file, -1);
}

// Called by OpenSSL during key generation. The stage number indexes kMarks: 0 prints a dot, 1 a
// plus, 2 a star and 3 ends the line; other values print nothing. The flush makes each mark appear
// at once. It must return a nonzero value, because 0 would abort the generation.
int keygenProgress(EVP_PKEY_CTX* ctx) {
  static const char kMarks[] = ".+*\n";
  int p = EVP_PKEY_CTX_get_keygen_info(ctx, 0);
  if (p >= 0 && p <= 3) {
    BIO_write(err(), &kMarks[p], 1);
    (void)BIO_flush(err());
  }
  return 1;
}

// Parses the options, settles the passphrase, seeds the generator, generates the key and writes it
// as PEM. Everything that can be refused from the command line is refused before the slow
// generation starts. Returns 0 only when the key was written.
int genrsaRun(int argc, char** argv) {
  static const char* const kUsage[] = {
      "usage: genrsa [args] [numbits]",
      " -des           encrypt the generated key with DES in cbc mode",
      " -des3          encrypt the generated key with DES in ede cbc mode (168 bit key)",
      " -seed          encrypt PEM output with cbc seed",
      " -aes128, -aes192, -aes256",
      "                encrypt PEM output with cbc aes",
      " -camellia128, -camellia192, -camellia256",
      "                encrypt PEM output with cbc camellia",
      " -out file      output the key to 'file'",
      " -passout arg   output file pass phrase source",
      " -f4            use F4 (0x10001) for the E value",
      " -3             use 3 for the E value",
      " -engine e      engine e, accepted (no engine is used)",
      " -rand file:file:...",
      "                load the file (or the files in the directory) into",
      "                the random number generator",
  };
  const char* out = nullptr;
  const char* passout = nullptr;
  const char* randFiles = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  unsigned long exponent = RSA_F4;
  int bits = 2048;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    if (strcmp(a, "-3") == 0) exponent = 3;
    else if (strcmp(a, "-f4") == 0 || strcmp(a, "-F4") == 0) exponent = RSA_F4;
    else if (strcmp(a, "-out") == 0 && hasNext) out = argv[++i];
    else if (strcmp(a, "-passout") == 0 && hasNext) passout = argv[++i];
    else if (strcmp(a, "-rand") == 0 && hasNext) randFiles = argv[++i];
    else if (strcmp(a, "-engine") == 0 && hasNext) ++i;  // accepted; no engine is used
    else if ((strcmp(a, "-des") == 0 || strcmp(a, "-des3") == 0 || strcmp(a, "-idea") == 0 || strcmp(a, "-seed") == 0 ||
                strncmp(a, "-aes", 4) == 0 || strncmp(a, "-camellia", 9) == 0) &&
               keyCipher(a) != nullptr)
      cipher = keyCipher(a);
    else break;
  }
  if (i < argc) {
    // Only one argument may be left, and it must be all digits. "2048 -3" is therefore refused:
    // the size has to come last.
    if (i + 1 != argc || !isDecimal(argv[i])) {
      printLines(kUsage, sizeof(kUsage) / sizeof(kUsage[0]));
      return 1;
    }
    bits = atoi(argv[i]);
    // At most six digits and at most 16384 bits. Leading zeros count towards the digits, so
    // "002048" passes and "0002048" does not.
    if (strlen(argv[i]) > 6 || bits > 16384) {
      BIO_printf(err(), "key size too large\n");
      return 1;
    }
  }
  std::string passOut;
  if (passout != nullptr && !kycipher::readPasswords(nullptr, passout, nullptr, &passOut)) {
    BIO_printf(err(), "Error getting password\n");
    return 1;
  }
  // Checked before generating, so that a key is not made and then lost for want of a passphrase.
  if (cipher != nullptr && passout == nullptr) {
    BIO_printf(err(), "Error getting password\n");  // no terminal prompt
    return 1;
  }
  loadRandomState();
  if (randFiles != nullptr) {
    std::string list = randFiles;
    size_t start = 0;
    // Splits at colons. For "a:b" the size is 3: the first pass takes "a" and moves start to 2,
    // the second takes "b" and moves it to 4, which ends the loop. Empty parts, as in "a::b" or
    // after a trailing colon, are skipped, and the result of loading a file is not checked.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string f = list.substr(start, end - start);
      if (!f.empty()) RAND_load_file(f.c_str(), -1);
      start = end + 1;
    }
  }
  // Only a warning; the generation is still tried and reports its own failure.
  if (RAND_status() != 1)
    BIO_printf(err(), "warning, not much extra random data, consider using the -rand option\n");

  int status = 1;
  EVP_PKEY* key = nullptr;
  BIO* o = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  BIGNUM* e = BN_new();
  do {
    BIO_printf(err(), "Generating RSA private key, %d bit long modulus\n", bits);
    // The order is fixed: the context must be initialised for key generation before the size and
    // exponent can be set. The set1 call leaves e with the caller, which is why it is freed below.
    if (ctx == nullptr || e == nullptr || !BN_set_word(e, exponent) ||
        EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) <= 0)
      break;
    // Set before the generation call, which is when the callback runs.
    EVP_PKEY_CTX_set_cb(ctx, keygenProgress);
    if (EVP_PKEY_keygen(ctx, &key) <= 0) break;
    BIO_printf(err(), "e is %lu (0x%lX)\n", exponent, exponent);
    // Opened only once a key exists, so a failed generation leaves an existing output file as it
    // was. The second argument is true where a private key is written; rsaRun passes false for
    // public output.
    o = kycipher::openOutput(out, true, "file");
    if (o == nullptr) break;
    const unsigned char* pw = reinterpret_cast<const unsigned char*>(passOut.c_str());
    // Writes the traditional RSA PRIVATE KEY block instead of PKCS#8. A null cipher means an
    // unencrypted key, and then passphrase and length are passed as null and 0.
    if (!PEM_write_bio_PrivateKey_traditional(o, key, cipher, cipher ? pw : nullptr,
                                              cipher ? static_cast<int>(passOut.size()) : 0,
                                              nullptr, nullptr))
      break;
    char file[1024];
    // Saves generator state to the seed file that loadRandomState reads on the next run. The key
    // is already written, so a failure here does not change the status.
    if (RAND_file_name(file, sizeof(file)) != nullptr) RAND_write_file(file);
    status = 0;
  } while (false);
  // Shared exit for success and failure. The free functions accept null, so it does not matter how
  // far the block got.
  if (status != 0) ERR_print_errors(err());
  OPENSSL_cleanse(&passOut[0], passOut.size());
  BIO_free_all(o);
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return status;
}

// Loads one RSA key, then writes what was asked for to a single output in a fixed order: text,
// modulus, check result, and last the key itself. Returns 0 when all requested steps worked, 1
// otherwise.
int rsaRun(int argc, char** argv) {
  static const char* const kUsage[] = {
      "rsa [options] <infile >outfile",
      "where options are",
      " -inform arg     input format - one of DER PEM",
      " -outform arg    output format - one of DER PEM",
      " -in arg         input file",
      " -sgckey         accepted for compatibility",
      " -passin arg     input file pass phrase source",
      " -out arg        output file",
      " -passout arg    output file pass phrase source",
      " -des            encrypt PEM output with cbc des",
      " -des3           encrypt PEM output with ede cbc des using 168 bit key",
      " -aes128, -aes192, -aes256",
      "                 encrypt PEM output with cbc aes",
      " -text           print the key in text",
      " -noout          don't print key out",
      " -modulus        print the RSA key modulus",
      " -check          verify key consistency",
      " -pubin          expect a public key in input file",
      " -pubout         output a public key",
      " -RSAPublicKey_in, -RSAPublicKey_out",
      "                 public keys in the RSAPublicKey form",
      " -pvk-strong, -pvk-weak, -pvk-none",
      "                 accepted; PVK output is not supported",
      " -engine e       engine e, accepted (no engine is used)",
  };
  KeyForm inform = KeyForm::Pem, outform = KeyForm::Pem;
  const char *in = nullptr, *out = nullptr, *passin = nullptr, *passout = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  bool pubin = false, pubout = false, rsapubIn = false, rsapubOut = false;
  bool noout = false, text = false, modulus = false, check = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    if (strcmp(a, "-inform") == 0 && hasNext) inform = kycipher::keyFormFromName(argv[++i]);
    else if (strcmp(a, "-outform") == 0 && hasNext) outform = kycipher::keyFormFromName(argv[++i]);
    else if (strcmp(a, "-in") == 0 && hasNext) in = argv[++i];
    else if (strcmp(a, "-out") == 0 && hasNext) out = argv[++i];
    else if (strcmp(a, "-passin") == 0 && hasNext) passin = argv[++i];
    else if (strcmp(a, "-passout") == 0 && hasNext) passout = argv[++i];
    else if (strcmp(a, "-engine") == 0 && hasNext) ++i;  // accepted; no engine is used
    else if (strcmp(a, "-sgckey") == 0 || strncmp(a, "-pvk-", 5) == 0) {}
    else if (strcmp(a, "-pubin") == 0) pubin = true;
    else if (strcmp(a, "-pubout") == 0) pubout = true;
    else if (strcmp(a, "-RSAPublicKey_in") == 0) pubin = rsapubIn = true;
    else if (strcmp(a, "-RSAPublicKey_out") == 0) pubout = rsapubOut = true;
    else if (strcmp(a, "-noout") == 0) noout = true;
    else if (strcmp(a, "-text") == 0) text = true;
    else if (strcmp(a, "-modulus") == 0) modulus = true;
    else if (strcmp(a, "-check") == 0) check = true;
    else if (keyCipher(a) != nullptr) cipher = keyCipher(a);
    else {
      BIO_printf(err(), "unknown option %s\n", a);
      printLines(kUsage, sizeof(kUsage) / sizeof(kUsage[0]));
      return 1;
    }
  }
  std::string passIn, passOut;
  if (!kycipher::readPasswords(passin, passout, &passIn, &passOut)) {
    BIO_printf(err(), "Error getting passwords\n");
    return 1;
  }
  // With -pubout no private key is written, so the cipher is not used and needs no passphrase.
  if (cipher != nullptr && passout == nullptr && !pubout) {
    BIO_printf(err(), "Error getting passwords\n");
    return 1;
  }
  int status = 1;
  EVP_PKEY* key = nullptr;
  BIO* o = nullptr;
  do {
    // This form holds the bare modulus and exponent without the algorithm identifier of a PUBKEY,
    // so it is read here directly and not through loadPublicKey. Anything but PEM is read as DER.
    if (rsapubIn) {
      BIO* b = kycipher::openInput(in, "file");
      RSA* rsa = nullptr;
      if (b != nullptr)
        rsa = inform == KeyForm::Pem ? PEM_read_bio_RSAPublicKey(b, nullptr, nullptr, nullptr)
                                     : d2i_RSAPublicKey_bio(b, nullptr);
      BIO_free(b);
      if (rsa != nullptr) {
        key = EVP_PKEY_new();
        // The key takes over rsa, so only key is freed at the end.
        EVP_PKEY_assign_RSA(key, rsa);
      } else {
        BIO_printf(err(), "unable to load %s\n", "Public Key");
      }
    } else if (pubin) {
      key = kycipher::loadPublicKey(in, inform, "Public Key");
    } else {
      // A null pointer tells the loader that no passphrase was given, which an empty string could
      // not do.
      key = kycipher::loadPrivateKey(in, inform, passin ? &passIn : nullptr, "Private Key");
    }
    if (key == nullptr) break;
    // The loaders can return other key types, such as EC, but the modulus and the RSAPublicKey
    // output need an RSA key.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      BIO_printf(err(), "Error getting RSA key\n");
      break;
    }
    o = kycipher::openOutput(out, !pubout && !pubin, "file");
    if (o == nullptr) break;
    if (text) {
      int ok = pubin ? EVP_PKEY_print_public(o, key, 0, nullptr)
                     : EVP_PKEY_print_private(o, key, 0, nullptr);
      if (ok <= 0) break;
    }
    if (modulus) {
      // The parameter call allocates n because it is null on entry, so it is freed here. BN_print
      // writes hexadecimal digits.
      BIGNUM* n = nullptr;
      EVP_PKEY_get_bn_param(key, "n", &n);
      BIO_printf(o, "Modulus=");
      if (n != nullptr) BN_print(o, n);
      BIO_printf(o, "\n");
      BN_free(n);
    }
    if (check) {
      EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
      bool ok = c != nullptr && EVP_PKEY_check(c) == 1;
      EVP_PKEY_CTX_free(c);
      BIO_printf(o, ok ? "RSA key ok\n" : "RSA key error\n");
      // A key that fails the check is not written: the break skips the output and leaves the
      // status at 1.
      if (!ok) {
        ERR_print_errors(err());
        break;
      }
    }
    // Success without a key. The output was opened all the same, as text, modulus and check result
    // go there.
    if (noout) {
      status = 0;
      break;
    }
    BIO_printf(err(), "writing RSA key\n");
    // Stays 0 for an unknown format, so that case runs into the common failure message below.
    int ok = 0;
    if (outform == KeyForm::Other) {
      BIO_printf(err(), "bad output format specified for outfile\n");
    } else if (rsapubOut) {
      const RSA* rsa = EVP_PKEY_get0_RSA(key);
      ok = outform == KeyForm::Pem ? PEM_write_bio_RSAPublicKey(o, rsa)
                                   : i2d_RSAPublicKey_bio(o, rsa);
    } else if (pubout || pubin) {
      ok = outform == KeyForm::Pem ? PEM_write_bio_PUBKEY(o, key) : i2d_PUBKEY_bio(o, key);
    } else {
      const unsigned char* pw = reinterpret_cast<const unsigned char*>(passOut.c_str());
      // Cipher and passphrase apply to PEM only. The DER branch writes the plain key structure.
      ok = outform == KeyForm::Pem
               ? PEM_write_bio_PrivateKey_traditional(
                     o, key, cipher, cipher ? pw : nullptr,
                     cipher ? static_cast<int>(passOut.size()) : 0, nullptr, nullptr)
               : i2d_PrivateKey_bio(o, key);
    }
    if (!ok) {
      BIO_printf(err(), "unable to write key\n");
      break;
    }
    status = 0;
  } while (false);
  if (status != 0) ERR_print_errors(err());
  // Both strings are wiped here on success and on failure; an empty one has length 0 and nothing
  // is touched.
  OPENSSL_cleanse(&passIn[0], passIn.size());
  OPENSSL_cleanse(&passOut[0], passOut.size());
  BIO_free_all(o);
  EVP_PKEY_free(key);
  return status;
}

// Runs one RSA operation on one block of input. The order is options, key, files, read, operation,
// output, and a failure at any stage ends with 1. Without options it verifies with a private key
// file and PKCS#1 v1.5 padding.
int rsautlRun(int argc, char** argv) {
  static const char* const kUsage[] = {
      "Usage: rsautl [options]",
      "-in file        input file",
      "-out file       output file",
      "-inkey file     input key",
      "-keyform arg    private key format - default PEM",
      "-pubin          input is an RSA public key",
      "-certin         input is a certificate carrying an RSA public key",
      "-ssl            refused (SSL v2 padding)",
      "-raw            use no padding",
      "-pkcs           use PKCS#1 v1.5 padding (default)",
      "-oaep           use PKCS#1 OAEP",
      "-x931           use X9.31 padding",
      "-sign           sign with private key",
      "-verify         verify with public key",
      "-encrypt        encrypt with public key",
      "-decrypt        decrypt with private key",
      "-passin arg     pass phrase source",
      "-rev            reverse the input",
      "-hexdump        hex dump output",
      "-asn1parse      parse the output as ASN.1",
      "-engine e       engine e, accepted (no engine is used)",
  };
  // The last of the operation options wins, as does the last of the key kind and padding options.
  enum class Op { Sign, Verify, Encrypt, Decrypt } op = Op::Verify;
  enum class KeyKind { Private, Public, Certificate } kind = KeyKind::Private;
  int pad = RSA_PKCS1_PADDING;
  KeyForm form = KeyForm::Pem;
  const char *in = nullptr, *out = nullptr, *keyfile = nullptr, *passin = nullptr;
  bool rev = false, hexdump = false, asn1 = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    if (strcmp(a, "-in") == 0 && hasNext) in = argv[++i];
    else if (strcmp(a, "-out") == 0 && hasNext) out = argv[++i];
    else if (strcmp(a, "-inkey") == 0 && hasNext) keyfile = argv[++i];
    else if (strcmp(a, "-passin") == 0 && hasNext) passin = argv[++i];
    else if (strcmp(a, "-keyform") == 0 && hasNext) form = kycipher::keyFormFromName(argv[++i]);
    else if (strcmp(a, "-engine") == 0 && hasNext) ++i;  // accepted; no engine is used
    else if (strcmp(a, "-pubin") == 0) kind = KeyKind::Public;
    else if (strcmp(a, "-certin") == 0) kind = KeyKind::Certificate;
    else if (strcmp(a, "-asn1parse") == 0) asn1 = true;
    else if (strcmp(a, "-hexdump") == 0) hexdump = true;
    else if (strcmp(a, "-raw") == 0) pad = RSA_NO_PADDING;
    else if (strcmp(a, "-oaep") == 0) pad = RSA_PKCS1_OAEP_PADDING;
    else if (strcmp(a, "-ssl") == 0) {
      BIO_printf(err(), "SSL v2 padding is refused\n");
      return 1;
    } else if (strcmp(a, "-pkcs") == 0) pad = RSA_PKCS1_PADDING;
    else if (strcmp(a, "-x931") == 0) pad = RSA_X931_PADDING;
    else if (strcmp(a, "-sign") == 0) op = Op::Sign;
    else if (strcmp(a, "-verify") == 0) op = Op::Verify;
    else if (strcmp(a, "-rev") == 0) rev = true;
    else if (strcmp(a, "-encrypt") == 0) op = Op::Encrypt;
    else if (strcmp(a, "-decrypt") == 0) op = Op::Decrypt;
    else {
      printLines(kUsage, sizeof(kUsage) / sizeof(kUsage[0]));
      return 1;
    }
  }
  // Signing and decrypting use the private exponent, which a public key or certificate does not
  // have. Verifying and encrypting work with all three kinds, since a private key file contains
  // the public part too.
  if ((op == Op::Sign || op == Op::Decrypt) && kind != KeyKind::Private) {
    BIO_printf(err(), "A private key is needed for this operation\n");
    return 1;
  }
  std::string passIn;
  if (!kycipher::readPasswords(passin, nullptr, &passIn, nullptr)) {
    BIO_printf(err(), "Error getting password\n");
    return 1;
  }
  loadRandomState();
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::Private:
      key = kycipher::loadPrivateKey(keyfile, form, passin ? &passIn : nullptr, "Private Key");
      break;
    case KeyKind::Public: key = kycipher::loadPublicKey(keyfile, form, "Public Key"); break;
    case KeyKind::Certificate: key = kycipher::loadCertificateKey(keyfile, form); break;
  }
  // Nothing needs the passphrase after the key is loaded, so it is wiped before the null test and
  // its early return.
  OPENSSL_cleanse(&passIn[0], passIn.size());
  if (key == nullptr) return 1;
  int status = 1;
  BIO* i = nullptr;
  BIO* o = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  // From here on a break leads to the shared cleanup, which frees whatever has been opened so far.
  do {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      BIO_printf(err(), "Error getting RSA key\n");
      break;
    }
    i = in != nullptr ? BIO_new_file(in, "rb") : BIO_new_fp(stdin, BIO_NOCLOSE);
    if (i == nullptr) {
      BIO_printf(err(), "Error Reading Input File\n");
      break;
    }
    o = out != nullptr ? BIO_new_file(out, "wb") : BIO_new_fp(stdout, BIO_NOCLOSE);
    if (o == nullptr) {
      BIO_printf(err(), "Error Reading Output File\n");
      break;
    }
    const int keySize = EVP_PKEY_get_size(key);
    // Twice the key size, so that oversized input is noticed. A 2048-bit key has size 256 and the
    // buffer 512: an input of 300 bytes is read in full and the operation rejects it. With a
    // buffer of 256 it would be cut to a length that might pass. Input beyond the buffer is not
    // read, but then the block is already too long.
    std::vector<unsigned char> data(static_cast<size_t>(keySize) * 2);
    int n = BIO_read(i, data.data(), static_cast<int>(data.size()));
    if (n <= 0) {
      BIO_printf(err(), "Error reading input Data\n");
      break;
    }
    // The operations take the length from data.size(), so the vector must shrink to the bytes
    // really read.
    data.resize(static_cast<size_t>(n));
    // RSA takes its input with the most significant byte first; this turns a block stored the
    // other way round. Only the input is reversed, not the result.
    if (rev) std::reverse(data.begin(), data.end());
    // No result is longer than the modulus. outLen goes in as the capacity and comes back as the
    // real length, which is often smaller after unpadding, so the output below uses outLen and not
    // result.size().
    std::vector<unsigned char> result(static_cast<size_t>(keySize));
    size_t outLen = result.size();
    ctx = EVP_PKEY_CTX_new(key, nullptr);
    int ok = 0;
    if (ctx != nullptr) {
      // Each case runs init, padding and operation in that order, since the padding belongs to the
      // initialised operation. The && chain stops at the first failure, and calls that return 0 or
      // a negative value both count as failed.
      switch (op) {
        case Op::Sign:
          // No digest is set, so the input is padded and signed as it stands, not hashed first.
          // With the default padding it can be at most 11 bytes shorter than the key: 245 bytes
          // for 2048 bits.
          ok = EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, pad) > 0 &&
               EVP_PKEY_sign(ctx, result.data(), &outLen, data.data(), data.size()) > 0;
          break;
        case Op::Verify:
          // Recovers the data held inside the signature and writes it out. There is no comparison
          // with an expected message; that is left to the caller.
          ok = EVP_PKEY_verify_recover_init(ctx) > 0 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx, pad) > 0 &&
               EVP_PKEY_verify_recover(ctx, result.data(), &outLen, data.data(), data.size()) > 0;
          break;
        case Op::Encrypt:
          ok = EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, pad) > 0 &&
               EVP_PKEY_encrypt(ctx, result.data(), &outLen, data.data(), data.size()) > 0;
          break;
        case Op::Decrypt:
          ok = EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, pad) > 0 &&
               EVP_PKEY_decrypt(ctx, result.data(), &outLen, data.data(), data.size()) > 0;
          break;
      }
    }
    if (!ok) {
      BIO_printf(err(), "RSA operation error\n");
      break;
    }
    // -asn1parse wins if -hexdump is given as well. A result that does not parse prints the
    // OpenSSL errors but does not change the status, while a short write in the raw branch does.
    if (asn1) {
      if (!ASN1_parse_dump(o, result.data(), static_cast<long>(outLen), 1, -1))
        ERR_print_errors(err());
    } else if (hexdump) {
      BIO_dump(o, reinterpret_cast<const char*>(result.data()), static_cast<int>(outLen));
    } else if (BIO_write(o, result.data(), static_cast<int>(outLen)) != static_cast<int>(outLen)) {
      BIO_printf(err(), "error writing output file\n");
      break;
    }
    // The stream is buffered, so a full disk may show only here. Flushing before the status is set
    // keeps such a run from reporting success.
    if (BIO_flush(o) <= 0) {
      BIO_printf(err(), "error writing output file\n");
      break;
    }
    status = 0;
  } while (false);
  if (status != 0) ERR_print_errors(err());
  EVP_PKEY_CTX_free(ctx);
  BIO_free_all(i);
  BIO_free_all(o);
  EVP_PKEY_free(key);
  return status;
}

}  // namespace

// The scope object is a local, so it lives until genrsaRun has freed its keys and buffers. The
// same holds for the two entry points below.
int openssl_genrsa_main(int argc, char** argv) {
  kycipher::RunScope scope(true);
  return genrsaRun(argc, argv);
}

int openssl_rsa_main(int argc, char** argv) {
  kycipher::RunScope scope(true);
  return rsaRun(argc, argv);
}

int openssl_rsautl_main(int argc, char** argv) {
  kycipher::RunScope scope(false);
  return rsautlRun(argc, argv);
}
