/*
 * Encrypts and decrypts archive files in two forms: salted text made by the enc routine, and
 * segmented AES-256-GCM under a scrypt key. Encoding goes through the enc routine; decoding looks
 * at the first eight bytes to choose between the two. Either way writeInPlace hands the writer a
 * temporary file and renames it over the output after success, so a half-written result does not
 * replace an old one. The argument vector for the routine is built in an ArgTable, whose fixed
 * rows limit the length of paths and passphrase and are wiped afterwards.
 */
#include "public/kyui/openssl/KyCoderFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/platform/UserDefault.h"
#include "public/kyui/openssl/KyCipherRoutines.h"
#include "public/kyui/openssl/KyCoderInternal.h"

namespace kycoder {
namespace {

constexpr size_t kSaltSize = 16, kPrefixSize = 8, kKeySize = 32;
// The ceiling for scrypt's working memory, 80 MiB; validCost checks against it and EVP_PBE_scrypt
// gets it as its own limit.
constexpr uint64_t kMaxScryptMemory = 80ull << 20;

struct File {
  FILE* f = nullptr;
  ~File() {
    if (f != nullptr) fclose(f);
  }
};

// Reads up to n bytes, stopping only at the end of the file or an error.
size_t readFull(FILE* f, unsigned char* p, size_t n) {
  // fread may return less than asked for, and segment limits depend on full reads, so a short
  // result must mean the end of the file or an error.
  size_t got = 0;
  while (got < n) {
    size_t r = fread(p + got, 1, n - got, f);
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Looks one byte ahead and puts it back. A read error also gives EOF, so callers that must tell
// the two apart check ferror.
bool atEnd(FILE* f) {
  int c = fgetc(f);
  if (c == EOF) return true;
  ungetc(c, f);
  return false;
}

bool validCost(int log2N, int r, int p) {
  if (log2N < 10 || log2N > 20 || r < 1 || r > 16 || p < 1 || p > 4) return false;
  // scrypt needs about 128 * r * N bytes, and 1 MiB is added as a margin. With r = 8, log2N = 15
  // takes 32 + 1 MiB and passes, 16 takes 64 + 1 and passes, 17 takes 128 + 1 and is refused. The
  // cost bytes come from the file being decoded, so the bound must hold before any memory is asked
  // for.
  return 128ull * static_cast<uint64_t>(r) * (1ull << log2N) + (1ull << 20) <= kMaxScryptMemory;
}

// Reads cost and salt from the header, so encoder and decoder reach the same key from the same 35
// bytes. The salt starts at 11, after 8 magic and 3 cost bytes.
bool deriveKey(const std::string& pass, const unsigned char* header, unsigned char* key) {
  const int log2N = header[8], r = header[9], p = header[10];
  if (!validCost(log2N, r, p)) return false;
  return EVP_PBE_scrypt(pass.data(), pass.size(), header + 11, kSaltSize, 1ull << log2N,
                        static_cast<uint64_t>(r), static_cast<uint64_t>(p), kMaxScryptMemory,
                        key, kKeySize) == 1;
}

// The nonce is the 8-byte prefix at header offset 27 followed by the counter, high byte first:
// counter 258 gives 0, 0, 1, 2. Within one file each segment needs its own counter value, because
// GCM must not see a nonce twice under one key.
void segmentNonce(const unsigned char* header, uint32_t counter, unsigned char* nonce) {
  memcpy(nonce, header + 11 + kSaltSize, kPrefixSize);
  nonce[8] = static_cast<unsigned char>(counter >> 24);
  nonce[9] = static_cast<unsigned char>(counter >> 16);
  nonce[10] = static_cast<unsigned char>(counter >> 8);
  nonce[11] = static_cast<unsigned char>(counter);
}

// One segment through the cipher: header and the last flag as associated data. On
// decryption the tag is read from tag, else written there.
bool sealSegment(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* header,
                 uint32_t counter, bool last, const unsigned char* in, size_t n,
                 unsigned char* out, unsigned char* tag) {
  unsigned char nonce[12];
  segmentNonce(header, counter, nonce);
  const unsigned char flag = last ? 1 : 0;
  int len = 0;
  // Null cipher and key keep what startCipher set, so only the nonce changes per segment. The
  // updates with a null output feed associated data: a changed header, or a segment that is last
  // on one side and not on the other, fails the tag check.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, header, static_cast<int>(kHeaderSize)) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &len, &flag, 1) != 1)
    return false;
  // An empty segment skips this step but still gets a tag over header and flag.
  if (n > 0 && EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) != 1) return false;
  if (!encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return false;
  // On decryption this is where the tag is compared, so the bytes in out may be used only after it
  // succeeds.
  if (EVP_CipherFinal_ex(ctx, out + n, &len) != 1) return false;
  return !encrypt ||
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

bool startCipher(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* key) {
  return ctx != nullptr &&
         EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1;
}

// The segments after the header; the plaintext goes to out.
bool decodeSegments(FILE* in, FILE* out, const unsigned char* header, const unsigned char* key) {
  CipherCtx c;
  if (!startCipher(c.ctx, false, key)) return false;
  std::vector<unsigned char> buf(kSegmentSize + kTagSize), plain(kSegmentSize + kTagSize);
  for (uint32_t counter = 0;; ++counter) {
    const size_t n = readFull(in, buf.data(), buf.size());
    // Even an empty plaintext has one segment, a bare 16-byte tag, so a file that ends right after
    // the header is refused.
    if (ferror(in) || n < kTagSize) return false;
    const bool last = atEnd(in);
    if (!last && n != buf.size()) return false;
    const size_t body = n - kTagSize;
    // A file cut exactly between two segments makes an earlier one look last here; it was sealed
    // with flag 0, so its tag no longer matches.
    if (!sealSegment(c.ctx, false, header, counter, last, buf.data(), body, plain.data(),
                     buf.data() + body))
      return false;
    if (fwrite(plain.data(), 1, body, out) != body) return false;
    if (last) return true;
    // One more step would wrap the counter to 0 and repeat the first nonce.
    if (counter == UINT32_MAX) return false;
  }
}

bool decodeV2(FILE* in, FILE* out, const std::string& pass) {
  unsigned char header[kHeaderSize];
  if (readFull(in, header, kHeaderSize) != kHeaderSize) return false;
  unsigned char key[kKeySize];
  bool ok = deriveKey(pass, header, key) && decodeSegments(in, out, header, key);
  OPENSSL_cleanse(key, sizeof(key));
  return ok;
}

// A fresh 0600 file in the folder of path, open in *fd; empty on failure.
std::string makeTemp(const std::string& path, int* fd) {
  // The temporary must lie in the output's own folder, since rename cannot cross file systems. A
  // path without a slash gives a name in the current directory.
  const size_t slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     ".coder-XXXXXX";
  *fd = mkostemp(&temp[0], O_CLOEXEC);
  if (*fd < 0) {
    fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
    return std::string();
  }
  return temp;
}

// The authenticated archive of earlier builds into out.
bool decodeV2File(const std::string& input, FILE* out, const std::string& pass) {
  File in;
  in.f = fopen(input.c_str(), "rb");
  if (in.f == nullptr) {
    fprintf(stderr, "%s: %s\n", input.c_str(), strerror(errno));
    return false;
  }
  const bool ok = decodeV2(in.f, out, pass);
  if (!ok) fprintf(stderr, "bad decrypt\n");
  return ok;
}

// A file that cannot be opened or has fewer than 8 bytes counts as not this form and goes on to
// the enc routine.
bool isV2(const std::string& input) {
  File in;
  in.f = fopen(input.c_str(), "rb");
  char magic[8];
  return in.f != nullptr && fread(magic, 1, sizeof magic, in.f) == sizeof magic &&
         memcmp(magic, kMagic, sizeof magic) == 0;
}

// Runs write(path) so that the output appears, renamed into place, only when it succeeds:
// path names a temporary file beside the output, and a failure leaves the output as it
// was. An existing output keeps its mode; one that is not a regular file (a device) is
// written as it is.
bool writeInPlace(const std::string& output, const std::function<bool(const std::string&)>& write) {
  struct stat old {};
  const bool existed = stat(output.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return write(output);
  int fd = -1;
  const std::string temp = makeTemp(output, &fd);
  if (temp.empty()) return false;
  // Through its descriptor, the temporary's name is short enough for any argument row.
  bool ok = write("/proc/self/fd/" + std::to_string(fd));
  if (ok && existed) fchmod(fd, old.st_mode & 07777);
  // The descriptor stays open until write returns because the /proc/self/fd path depends on it.
  // Its close is checked before the rename, so a late write error still keeps the old output.
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), output.c_str()) != 0) {
    fprintf(stderr, "%s: %s\n", output.c_str(), strerror(errno));
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

bool runEnc(std::initializer_list<std::string> args) {
  ArgTable table;
  for (const std::string& a : args)
    if (!table.add(a)) {
      fprintf(stderr, "argument too long for the cipher routine\n");
      return false;
    }
  return openssl_enc_main(table.count(), table.argv()) == 0;
}

bool ArgTable::add(const std::string& arg) {
  // A row holds 255 characters and the terminator. The pointer array has one entry more than there
  // are rows, so the vector stays null-terminated even when full.
  if (count_ == kRows || arg.size() > kRowSize - 1) return false;
  memcpy(rows_[count_], arg.c_str(), arg.size() + 1);
  ptrs_[count_] = rows_[count_];
  ++count_;
  return true;
}

ArgTable::~ArgTable() { OPENSSL_cleanse(rows_, sizeof(rows_)); }

bool encodeV2(const std::string& input, const std::string& output, const std::string& pass,
              int log2N) {
  File in;
  in.f = fopen(input.c_str(), "rb");
  if (in.f == nullptr) {
    fprintf(stderr, "%s: %s\n", input.c_str(), strerror(errno));
    return false;
  }
  unsigned char header[kHeaderSize];
  memcpy(header, kMagic, 8);
  header[8] = static_cast<unsigned char>(log2N);
  header[9] = kR;
  header[10] = kP;
  if (RAND_bytes(header + 11, static_cast<int>(kSaltSize + kPrefixSize)) != 1) return false;
  unsigned char key[kKeySize];
  // A cost outside the limits fails here, before the output is opened and truncated.
  if (!deriveKey(pass, header, key)) return false;
  // A new archive is the owner's alone; an existing one keeps its mode.
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Only a regular file is removed after a failure: a device given as the output stays.
  struct stat st;
  const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  File out;
  out.f = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (out.f == nullptr) {
    fprintf(stderr, "%s: %s\n", output.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    OPENSSL_cleanse(key, sizeof(key));
    return false;
  }
  CipherCtx c;
  bool ok = startCipher(c.ctx, true, key);
  OPENSSL_cleanse(key, sizeof(key));
  ok = ok && fwrite(header, 1, kHeaderSize, out.f) == kHeaderSize;
  bool readError = false;
  std::vector<unsigned char> plain(kSegmentSize), sealed(kSegmentSize + kTagSize);
  for (uint32_t counter = 0; ok; ++counter) {
    const size_t n = readFull(in.f, plain.data(), kSegmentSize);
    // Input that ends exactly on a segment limit makes that full segment the last one, with no
    // empty one after it. For 100,000 bytes the segments hold 65,536 and 34,464, and the archive
    // has 35 + 100,000 + 2 * 16 = 100,067 bytes.
    const bool last = n < kSegmentSize || atEnd(in.f);
    // Asked after the look-ahead, so that a read error which atEnd took for the end is not sealed
    // as a complete file.
    readError = ferror(in.f) != 0;
    ok = !readError &&
         sealSegment(c.ctx, true, header, counter, last, plain.data(), n, sealed.data(),
                     sealed.data() + n) &&
         fwrite(sealed.data(), 1, n + kTagSize, out.f) == n + kTagSize;
    if (last || counter == UINT32_MAX) {
      ok = ok && last;
      break;
    }
  }
  // Buffered data may reach the file only now, so a full disk can show up first here. Clearing
  // out.f keeps the destructor from closing it again.
  if (fclose(out.f) != 0) ok = false;
  out.f = nullptr;
  if (!ok) {
    fprintf(stderr, readError ? "error reading input file\n" : "error writing output file\n");
    if (regular) unlink(output.c_str());
  }
  return ok;
}

}  // namespace kycoder

bool coderEncodeFile(std::string inputPath, std::string outputPath, std::string passphrase) {
  using namespace kycoder;
  bool ok = false;
  // Used only to test the three caller strings before a temporary file is made; runEnc builds the
  // real table. The output path counts too, because a device output is passed to the routine under
  // its own name.
  ArgTable fits;
  if (!fits.add(inputPath) || !fits.add(outputPath) || !fits.add(passphrase)) {
    fprintf(stderr, "argument too long for the cipher routine\n");
  } else {
    ok = writeInPlace(outputPath, [&](const std::string& out) {
      return runEnc({"enc", "-k", passphrase, "-des3", "-a", "-salt", "-in", inputPath, "-out", out});
    });
  }
  OPENSSL_cleanse(&passphrase[0], passphrase.size());
  return ok;
}

bool coderDecodeFile(std::string inputPath, std::string outputPath, std::string passphrase) {
  using namespace kycoder;
  bool ok = false;
  if (isV2(inputPath)) {
    ok = writeInPlace(outputPath, [&](const std::string& out) {
      File f;
      f.f = fopen(out.c_str(), "wb");
      if (f.f == nullptr) {
        fprintf(stderr, "%s: %s\n", outputPath.c_str(), strerror(errno));
        return false;
      }
      bool done = decodeV2File(inputPath, f.f, passphrase);
      // The plaintext counts as written only once the stream has closed without error;
      // writeInPlace then renames it.
      if (fclose(f.f) != 0) done = false;
      f.f = nullptr;
      return done;
    });
  } else {
    ArgTable fits;
    if (!fits.add(inputPath) || !fits.add(outputPath) || !fits.add(passphrase)) {
      fprintf(stderr, "argument too long for the cipher routine\n");
    } else {
      ok = writeInPlace(outputPath, [&](const std::string& out) {
        return runEnc({"enc", "-in", inputPath, "-out", out, "-k", passphrase, "-des3", "-a", "-d"});
      });
    }
  }
  // Wiped last, since the lambdas above hold the passphrase by reference.
  OPENSSL_cleanse(&passphrase[0], passphrase.size());
  return ok;
}

std::string coderPassphrase() {
  return ge::UserDefault::getInstance()->getStringForKey(kCoderPassphraseKey,
                                                         kCoderDefaultPassphrase);
}
