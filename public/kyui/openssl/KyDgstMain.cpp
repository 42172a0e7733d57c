// dgst: message digests of files, as "NAME=hexdigits" without a line end, or signed,
// verified or keyed (HMAC, or another MAC by -mac) over the same data.
#include "public/kyui/openssl/KyCipherRoutines.h"

#include <errno.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "public/kyui/openssl/KyCipherInternal.h"

using kycipher::err;

namespace {

// Called by OBJ_NAME_do_all_sorted for each registered digest name. Aliases are skipped so that a
// digest is not listed again under its other names.
void listDigest(const OBJ_NAME* name, void*) {
  const EVP_MD* md = EVP_get_digestbyname(name->name);
  if (md == nullptr || name->alias != 0) return;
  BIO_printf(err(), "-%-14s to use the %s message digest algorithm\n", name->name, name->name);
}

void usage() {
  static const char* const kLines[] = {
      "options are",
      "-c              to output the digest with separating colons",
      "-r              to output the digest in coreutils format",
      "-d              to output debug info",
      "-hex            output as hex dump",
      "-binary         output in binary form",
      "-hmac arg       set the HMAC key to arg",
      "-non-fips-allow allow use of non FIPS digest",
      "-sign   file    sign digest using private key in file",
      "-verify file    verify a signature using public key in file",
      "-prverify file  verify a signature using private key in file",
      "-keyform arg    key file format (PEM)",
      "-out filename   output to filename rather than stdout",
      "-signature file signature to verify",
      "-sigopt nm:v    signature parameter",
      "-mac alg        create MAC (not necessarily HMAC)",
      "-macopt nm:v    MAC algorithm parameters or key (key:, hexkey:)",
      "-rand file:...  load the files into the random number generator",
      "-engine e       engine e, accepted (no engine is used)",
      "-engine_impl    accepted (no engine is used)",
  };
  for (const char* line : kLines) BIO_printf(err(), "%s\n", line);
  OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_MD_METH, listDigest, nullptr);
}

// The char pointers refer to argv's strings or to literals and own nothing, so the vector must
// outlive this. hexSet records that -hex or -binary was given, which lets run choose the default
// format only when neither was.
struct Options {
  const EVP_MD* md = nullptr;
  const char* out = nullptr;
  const char* keyfile = nullptr;
  const char* sigfile = nullptr;
  const char* passin = nullptr;
  const char* hmacKey = nullptr;
  const char* mac = nullptr;
  std::vector<std::string> sigopts, macopts;
  kycipher::KeyForm keyform = kycipher::KeyForm::Pem;
  bool separator = false, coreutils = false, binary = false, hexSet = false;
  bool verify = false, privateVerify = false;
  std::vector<const char*> files;
};

// The digest (or signature) of one input into out; false after a message.
bool digestOne(BIO* in, EVP_MD_CTX* ctx, bool sign, std::vector<unsigned char>* out,
               const char* file) {
  std::vector<unsigned char> buf(8192);
  // A result of 0 is the end of the input and a negative one a read error; just the latter fails.
  for (;;) {
    int n = BIO_read(in, buf.data(), static_cast<int>(buf.size()));
    if (n < 0) {
      BIO_printf(err(), "Read Error in %s\n", file);
      return false;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n)) != 1) return false;
  }
  if (sign) {
    // The first call, without a buffer, gives the largest possible length; the second makes the
    // signature and sets the real one, which can be smaller, as with ECDSA. Hence the second
    // resize.
    size_t len = 0;
    if (EVP_DigestSignFinal(ctx, nullptr, &len) != 1) return false;
    out->resize(len);
    if (EVP_DigestSignFinal(ctx, out->data(), &len) != 1) return false;
    out->resize(len);
  } else {
    // Room for the longest digest, then cut to what was produced: 32 bytes for SHA-256.
    unsigned int len = EVP_MAX_MD_SIZE;
    out->resize(len);
    if (EVP_DigestFinal_ex(ctx, out->data(), &len) != 1) return false;
    out->resize(len);
  }
  return true;
}

// The key type's short name ("RSA", "HMAC"); keys the library's providers made have no
// legacy number, only their type's name.
const char* keyTypeName(const EVP_PKEY* key) {
  const int id = EVP_PKEY_get_base_id(key);
  if (id != NID_undef) return OBJ_nid2sn(id);
  const char* name = EVP_PKEY_get0_type_name(key);
  return name != nullptr ? name : OBJ_nid2sn(NID_undef);
}

// The key of a MAC algorithm named by -mac, made from the -macopt parameters ("key:text",
// "hexkey:hex", or the algorithm's own); null after a message.
EVP_PKEY* macKey(const char* name, const std::vector<std::string>& options) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
  // MAC keys are made through the key generation interface: the parameters set below supply the
  // key material, and EVP_PKEY_keygen wraps it in a key that the signing calls accept.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0) {
    BIO_printf(err(), "MAC %s is not known\n", name);
    ERR_print_errors(err());
    EVP_PKEY_CTX_free(ctx);
    return nullptr;
  }
  for (const std::string& opt : options) {
    // Splits at the first colon, so "key:a:b" sets the parameter "key" to "a:b". Text without a
    // colon is an error.
    const size_t colon = opt.find(':');
    if (colon == std::string::npos ||
        EVP_PKEY_CTX_ctrl_str(ctx, opt.substr(0, colon).c_str(), opt.c_str() + colon + 1) <= 0) {
      BIO_printf(err(), "MAC parameter error \"%s\"\n", opt.c_str());
      ERR_print_errors(err());
      EVP_PKEY_CTX_free(ctx);
      return nullptr;
    }
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx, &key) <= 0) {
    BIO_printf(err(), "Error generating key\n");
    ERR_print_errors(err());
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// Works in stages: read the options, load the key, read the signature when verifying, open the
// output, then handle each input in turn. Everything before the output is opened returns 1 on
// failure; after that an error is recorded and the remaining inputs are still processed.
int run(int argc, char** argv) {
  Options o;
  const char* name = strrchr(argv[0], '/');
  // The command's own name may choose the digest: a path ending in "/sha1" selects SHA-1. A name
  // that is no digest, such as "dgst", leaves null, and MD5 is filled in after the options.
  o.md = EVP_get_digestbyname(name != nullptr ? name + 1 : argv[0]);
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    bool hasNext = i + 1 < argc;
    // The first argument without a leading dash ends the options; everything from there on is an
    // input file, even if it starts with a dash.
    if (a[0] != '-') break;
    // Options that take a value match only when another argument follows. Otherwise they fall
    // through to the last branch, which prints the usage text. A name not matched as an option is
    // tried as a digest, so "-sha256" works without a case of its own.
    if (strcmp(a, "-c") == 0) o.separator = true;
    else if (strcmp(a, "-r") == 0) o.coreutils = true;
    else if (strcmp(a, "-hex") == 0) o.binary = false, o.hexSet = true;
    else if (strcmp(a, "-binary") == 0) o.binary = true, o.hexSet = true;
    else if (strcmp(a, "-d") == 0 || strcmp(a, "-non-fips-allow") == 0) {}
    else if (strcmp(a, "-out") == 0 && hasNext) o.out = argv[++i];
    else if (strcmp(a, "-sign") == 0 && hasNext) o.keyfile = argv[++i];
    else if (strcmp(a, "-verify") == 0 && hasNext) o.keyfile = argv[++i], o.verify = true;
    else if (strcmp(a, "-prverify") == 0 && hasNext)
      o.keyfile = argv[++i], o.verify = o.privateVerify = true;
    else if (strcmp(a, "-signature") == 0 && hasNext) o.sigfile = argv[++i];
    else if (strcmp(a, "-passin") == 0 && hasNext) o.passin = argv[++i];
    else if (strcmp(a, "-keyform") == 0 && hasNext) o.keyform = kycipher::keyFormFromName(argv[++i]);
    else if (strcmp(a, "-hmac") == 0 && hasNext) o.hmacKey = argv[++i];
    else if (strcmp(a, "-fips-fingerprint") == 0) o.hmacKey = "etaonrishdlcupfm";
    else if (strcmp(a, "-sigopt") == 0 && hasNext) o.sigopts.push_back(argv[++i]);
    else if (strcmp(a, "-rand") == 0 && hasNext) RAND_load_file(argv[++i], -1);
    else if (strcmp(a, "-engine_impl") == 0) {}
    else if (strcmp(a, "-engine") == 0 && hasNext) ++i;  // accepted; no engine is used
    else if (strcmp(a, "-mac") == 0 && hasNext) o.mac = argv[++i];
    else if (strcmp(a, "-macopt") == 0 && hasNext) o.macopts.push_back(argv[++i]);
    else if (EVP_get_digestbyname(a + 1) != nullptr) o.md = EVP_get_digestbyname(a + 1);
    else {
      // An option that lacks its argument gets the usage text alone.
      static const char* const kWithArgument[] = {
          "-out", "-sign", "-verify", "-prverify", "-signature", "-passin", "-keyform",
          "-hmac", "-sigopt", "-rand", "-engine", "-mac", "-macopt"};
      bool known = false;
      for (const char* k : kWithArgument) known = known || strcmp(a, k) == 0;
      if (!known) BIO_printf(err(), "unknown option '%s'\n", a);
      usage();
      return 1;
    }
  }
  for (; i < argc; ++i) o.files.push_back(argv[i]);
  if (o.md == nullptr) o.md = EVP_md5();
  if (o.verify && o.sigfile == nullptr) {
    BIO_printf(err(), "No signature to verify: use the -signature option\n");
    return 1;
  }
  const bool keyed = o.keyfile != nullptr || o.hmacKey != nullptr || o.mac != nullptr;
  // Without -hex or -binary, a signature made with -sign is written raw, while plain digests,
  // HMACs and other MACs come out in hex.
  if (!o.hexSet) o.binary = o.keyfile != nullptr && !o.verify;

  EVP_PKEY* key = nullptr;
  // The key sources are tried in a fixed order: a key file wins over -mac, and -mac wins over
  // -hmac.
  if (o.keyfile != nullptr) {
    std::string pass;
    if (!kycipher::readPasswords(o.passin, nullptr, &pass, nullptr)) {
      BIO_printf(err(), "Error getting password\n");
      return 1;
    }
    // Checking a signature normally takes the public key; -prverify reads a private key file
    // instead, which holds the public part as well. Without -passin a null pass phrase is handed
    // on, so an encrypted key fails to load and nothing is asked.
    key = o.verify && !o.privateVerify
              ? kycipher::loadPublicKey(o.keyfile, o.keyform, "Public Key")
              : kycipher::loadPrivateKey(o.keyfile, o.keyform, o.passin ? &pass : nullptr,
                                         "key file");
    // Wiped before the result is looked at, so the failure path is covered too.
    OPENSSL_cleanse(&pass[0], pass.size());
    if (key == nullptr) return 1;
  } else if (o.mac != nullptr) {
    key = macKey(o.mac, o.macopts);
    if (key == nullptr) return 1;
  } else if (o.hmacKey != nullptr) {
    // The key's length comes from strlen, so the argument's text is the key, without the
    // terminator. Wrapping it as a key object lets HMAC share the signing path below.
    key = EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr,
                                       reinterpret_cast<const unsigned char*>(o.hmacKey),
                                       strlen(o.hmacKey));
    if (key == nullptr) return 1;
  }
  std::vector<unsigned char> signature;
  if (o.verify) {
    BIO* s = BIO_new_file(o.sigfile, "rb");
    if (s == nullptr) {
      BIO_printf(err(), "Error opening signature file %s\n", o.sigfile);
      EVP_PKEY_free(key);
      return 1;
    }
    // EVP_PKEY_get_size is the largest signature this key can make; the vector is then cut to the
    // bytes actually read, since the verifier needs the exact length.
    signature.resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
    int n = BIO_read(s, signature.data(), static_cast<int>(signature.size()));
    BIO_free(s);
    if (n <= 0) {
      BIO_printf(err(), "Error reading signature file %s\n", o.sigfile);
      EVP_PKEY_free(key);
      return 1;
    }
    signature.resize(static_cast<size_t>(n));
  }
  // Opened after key and signature are in hand, because opening truncates: an error up to here
  // leaves an existing output file as it was.
  BIO* out = kycipher::openOutput(o.out, false, "output file");
  if (out == nullptr) {
    EVP_PKEY_free(key);
    return 1;
  }
  int failures = 0;
  bool errorSeen = false, writeFailed = false;
  const char* mdName = OBJ_nid2sn(EVP_MD_get_type(o.md));
  std::vector<const char*> inputs = o.files;
  // A null entry stands for standard input, so the loop below serves both cases.
  if (inputs.empty()) inputs.push_back(nullptr);
  for (const char* file : inputs) {
    BIO* in = file != nullptr ? BIO_new_file(file, "rb") : BIO_new_fp(stdin, BIO_NOCLOSE);
    if (in == nullptr) {
      BIO_printf(err(), "%s: %s\n", file, strerror(errno));
      // An input that cannot be opened is counted and skipped; the count becomes the return value.
      ++failures;
      continue;
    }
    // Each input gets a fresh context. pctx belongs to it and goes with it, so it is not freed
    // separately, and the signature options have to be applied again for each input.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx != nullptr;
    if (ok && key != nullptr && o.verify)
      ok = EVP_DigestVerifyInit(ctx, &pctx, o.md, nullptr, key) == 1;
    else if (ok && key != nullptr)
      ok = EVP_DigestSignInit(ctx, &pctx, o.md, nullptr, key) == 1;
    else if (ok)
      ok = EVP_DigestInit_ex(ctx, o.md, nullptr) == 1;
    for (const std::string& opt : o.sigopts) {
      size_t colon = opt.find(':');
      if (!ok || colon == std::string::npos ||
          EVP_PKEY_CTX_ctrl_str(pctx, opt.substr(0, colon).c_str(),
                                opt.c_str() + colon + 1) <= 0) {
        BIO_printf(err(), "parameter error \"%s\"\n", opt.c_str());
        ok = false;
      }
    }
    if (!ok) {
      BIO_printf(err(), "Error setting digest %s\n", mdName);
      ERR_print_errors(err());
      errorSeen = true;
    }
    // When the set-up failed, none of the branches below runs; written stays true, so no write
    // error is reported on top.
    std::vector<unsigned char> result;
    bool written = true;
    if (ok && o.verify) {
      std::vector<unsigned char> buf(8192);
      int n;
      while ((n = BIO_read(in, buf.data(), static_cast<int>(buf.size()))) > 0)
        EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
      // The loop ends on 0 or on a negative value; after a read error no verdict is printed, since
      // part of the data is missing.
      if (n < 0) {
        BIO_printf(err(), "Read Error in %s\n", file ? file : "stdin");
        errorSeen = true;
      } else if (EVP_DigestVerifyFinal(ctx, signature.data(), signature.size()) == 1) {
        written = BIO_printf(out, "Verified OK\n") > 0;
      } else {
        written = BIO_printf(out, "Verification Failure\n") > 0;
        // A signature that does not match is a normal result on the output but still makes the run
        // return non-zero.
        errorSeen = true;
      }
    } else if (ok && digestOne(in, ctx, key != nullptr, &result, file ? file : "stdin")) {
      if (o.binary) {
        written = BIO_write(out, result.data(), static_cast<int>(result.size())) ==
                  static_cast<int>(result.size());
      } else {
        std::string hex;
        char two[4];
        for (size_t b = 0; b < result.size(); ++b) {
          snprintf(two, sizeof(two), "%02x", result[b]);
          hex += two;
          // A colon goes between bytes and not after the last: 0x0a 0xff gives "0a:ff".
          if (o.separator && b + 1 < result.size()) hex += ':';
        }
        int n;
        // The -r form comes first and so also applies to keyed results. A keyed one names key
        // type, digest and input, such as "HMAC-SHA256(stdin)=" and the hex digits; without a key,
        // standard input gives "(stdin)=" and a file gives the digest's name.
        if (o.coreutils) {
          n = BIO_printf(out, "%s *%s\n", hex.c_str(), file ? file : "stdin");
        } else if (keyed) {
          n = BIO_printf(out, "%s-%s(%s)=%s", keyTypeName(key), mdName, file ? file : "stdin", hex.c_str());
        } else if (file == nullptr) {
          n = BIO_printf(out, "(%s)=%s", "stdin", hex.c_str());
        } else {
          n = BIO_printf(out, "%s=%s", mdName, hex.c_str());
        }
        written = n > 0;
      }
    } else if (ok) {
      // digestOne failed: a read error has had its message there, and here the run is just marked
      // as failed.
      errorSeen = true;
    }
    // Reported once however many results fail to be written; the flag also keeps the flush below
    // from repeating the message.
    if (!written && !writeFailed) {
      BIO_printf(err(), "error writing output file\n");
      writeFailed = errorSeen = true;
    }
    EVP_MD_CTX_free(ctx);
    BIO_free(in);
  }
  // Results still buffered are pushed out here, so a write error can surface after the last input.
  if (BIO_flush(out) <= 0 && !writeFailed) {
    BIO_printf(err(), "error writing output file\n");
    errorSeen = true;
  }
  BIO_free_all(out);
  EVP_PKEY_free(key);
  // The count of inputs that would not open takes precedence: with two of three missing the result
  // is 2, whatever happened to the third. Other errors alone give 1.
  if (failures == 0 && errorSeen) return 1;
  return failures;
}

}  // namespace

int openssl_dgst_main(int argc, char** argv) {
  // Must come before run, which looks up digests by name in the tables this loads, and it outlives
  // run, so its keys and streams are freed while the lock is held. With true, SIGPIPE is ignored,
  // and writing to a closed pipe becomes an ordinary write error.
  kycipher::RunScope scope(true);
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return 1;
  return run(argc, argv);
}
