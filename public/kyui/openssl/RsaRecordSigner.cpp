/*
 * Packs a file into an encoded archive plus an RSA-protected record that carries the archive's
 * digest and key, and reverses that. The writing calls get the own private key first, then
 * writeRecord encodes, digests and writes the plain record to an intermediate file, which is
 * signed directly or encrypted, split and signed. The reading calls undo the RSA steps and hand
 * the recovered record to openRecord, which decodes only after the digest matches. Steps pass data
 * to each other through files named from one random base, and a Scratch object removes these when
 * the operation returns.
 */
#include "public/kyui/openssl/RsaRecordSigner.h"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <initializer_list>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/openssl/KyCipherRoutines.h"
#include "public/kyui/openssl/KyCoderFile.h"
#include "public/kyui/openssl/KyCoderInternal.h"

namespace {

constexpr size_t kKeyBytes = 32;       // per-file archive key
constexpr size_t kNameBytes = 16;      // random intermediate file names
// openSealedFile cuts a seal at this offset, so a seal made with an own key of another size than
// 2,048 bits no longer fits the format.
constexpr size_t kSealHalf = 256;      // one signature block under a 2,048-bit key
// Two halves make 256 bytes, the output of one RSA encryption under a 2,048-bit key; sealFile
// refuses a recipient key that gives another length.
constexpr size_t kCipherHalf = 128;    // half of the encrypted record

ge::FileUtils* files() { return ge::FileUtils::getInstance(); }

bool exists(const std::string& path) { return files()->fileExists(path); }

void removeIfThere(const std::string& path) {
  if (exists(path)) files()->removeFile(path);
}

// Avoids a doubled slash: both "a" and "a/" with the name "x" give "a/x".
std::string join(const std::string& folder, const char* name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Hex text of n random bytes; empty when the generator fails.
std::string randomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    // The high four bits come first, so the byte 0xAF becomes "af" and n bytes give 2n digits: 64
    // for a key, 32 for a file name.
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return text;
}

// A file that can't be read and an empty file both come back as an empty string, so callers check
// the length or content they expect.
std::string readBytes(const std::string& path) {
  int size = 0;
  char* data = KyUI::getFileData(path.c_str(), &size, true);
  std::string bytes = data != nullptr ? std::string(data, static_cast<size_t>(size)) : "";
  // The buffer may hold a plain record with its key, so it is wiped before being freed; the
  // returned copy is the caller's to wipe.
  if (data != nullptr) OPENSSL_cleanse(data, static_cast<size_t>(size));
  delete[] data;
  return bytes;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  return KyUI::writeBufferToFile(path.c_str(), bytes.data(), static_cast<int>(bytes.size()));
}

// Calls a command-line style routine in-process. The first argument stands in the program name's
// place, which is why each list begins with ".". An argument the table refuses gives 1, which
// callers read like a failure of the routine itself.
int run(int (*routine)(int, char**), std::initializer_list<std::string> args) {
  kycoder::ArgTable table;
  for (const std::string& a : args)
    if (!table.add(a)) return 1;
  return routine(table.count(), table.argv());
}

// Removes the listed files when it goes, whatever path the operation took.
class Scratch {
 public:
  explicit Scratch(std::initializer_list<std::string> paths) : paths_(paths) {}
  ~Scratch() {
    for (const std::string& p : paths_) removeIfThere(p);
  }
  // A copy would delete the files when it went, while the first object's operation might still
  // need them.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  std::vector<std::string> paths_;
};

// Overwrites the characters but keeps the length, so the string is not empty afterwards. A plain
// assignment could leave the old bytes in memory.
void cleanse(std::string* s) { OPENSSL_cleanse(&(*s)[0], s->size()); }

}  // namespace

RsaKeyFiles::RsaKeyFiles(std::string folder) : folder_(std::move(folder)) {}

std::string RsaKeyFiles::privateKeyPath(const std::string& folder) {
  if (folder.empty()) return std::string();
  const std::string path = join(folder, "private.key.pem");
  if (!exists(path)) createKeys(folder);
  // The result rests on the file's existence, not on what createKeys returned, so a usable private
  // key is still found when making the public one failed.
  return exists(path) ? path : std::string();
}

std::string RsaKeyFiles::publicKeyPath(const std::string& folder) {
  if (folder.empty()) return std::string();
  const std::string path = join(folder, "public.key.pem");
  if (!exists(path)) createKeys(folder);
  return exists(path) ? path : std::string();
}

bool RsaKeyFiles::createKeys(const std::string& folder) {
  // Refuses an empty folder and one-character paths such as "/".
  if (folder.size() < 2) return false;
  if (!files()->directoryExists(folder) && !files()->createDirectory(folder)) {
    KyUI::logDebug("failed to create path:%s", folder.c_str());
    return false;
  }
  const std::string priv = join(folder, "private.key.pem");
  const std::string pub = join(folder, "public.key.pem");
  if (!exists(priv)) {
    // An old public key can't match the private key about to be made. Left in place, it would also
    // make the step below skip writing the right one.
    if (exists(pub) && !files()->removeFile(pub)) return false;
    run(openssl_genrsa_main, {".", "-out", priv, std::to_string(keyBits_)});
  }
  // Derives the public key from the private file, so losing only the public file keeps the
  // existing pair.
  if (!exists(pub)) run(openssl_rsa_main, {".", "-in", priv, "-pubout", "-out", pub});
  return exists(priv) && exists(pub);
}

// keyFiles_ is built from tempPath_, which works because the class declares tempPath_ first;
// swapping the two members would read an unconstructed string.
RsaRecordSigner::RsaRecordSigner()
    : tempPath_(files()->getWritablePath() + "tmp/sign/"), keyFiles_(tempPath_) {
  if (!files()->directoryExists(tempPath_)) files()->createDirectory(tempPath_);
  // Applied on each construction, so a folder that already existed, or was created under a looser
  // umask, gets owner-only access too.
  chmod(tempPath_.c_str(), 0700);
}

std::string RsaRecordSigner::getPublicKeyPath() { return keyFiles_.publicKeyPath(keyPath_); }

std::string RsaRecordSigner::privateKey() { return keyFiles_.privateKeyPath(keyPath_); }

std::string RsaRecordSigner::tempName() const { return tempPath_ + randomHex(kNameBytes); }

bool RsaRecordSigner::md5Digest(std::string filePath, std::string resultPath) {
  return run(openssl_dgst_main, {".", "-md5", "-out", resultPath, filePath}) == 0;
}

bool RsaRecordSigner::sha256Digest(std::string filePath, std::string resultPath) {
  return run(openssl_dgst_main, {".", "-sha256", "-out", resultPath, filePath}) == 0;
}

bool RsaRecordSigner::rsaEncrypt(std::string inputPath, std::string outputPath,
                                 std::string publicKeyPath) {
  return run(openssl_rsautl_main, {".", "-in", inputPath, "-out", outputPath, "-inkey",
                                   publicKeyPath, "-pubin", "-encrypt"}) == 0;
}

bool RsaRecordSigner::rsaSign(std::string inputPath, std::string outputPath,
                              std::string privateKeyPath) {
  if (privateKeyPath.empty() || !exists(privateKeyPath)) return false;
  return run(openssl_rsautl_main, {".", "-in", inputPath, "-out", outputPath, "-inkey",
                                   privateKeyPath, "-sign"}) == 0;
}

// The verify operation writes the content recovered from the signature to outputPath. That is how
// the reading side gets the record back without a separate copy of it.
bool RsaRecordSigner::rsaVerify(std::string inputPath, std::string outputPath,
                                std::string publicKeyPath) {
  return run(openssl_rsautl_main, {".", "-in", inputPath, "-out", outputPath, "-inkey",
                                   publicKeyPath, "-verify", "-pubin"}) == 0;
}

bool RsaRecordSigner::rsaDecrypt(std::string inputPath, std::string outputPath,
                                 std::string privateKeyPath) {
  if (privateKeyPath.empty() || !exists(privateKeyPath)) return false;
  return run(openssl_rsautl_main, {".", "-in", inputPath, "-out", outputPath, "-inkey",
                                   privateKeyPath, "-decrypt"}) == 0;
}

std::string RsaRecordSigner::digestText(std::string folder, std::string filePath, bool sha256) {
  if (!files()->directoryExists(folder)) files()->createDirectory(folder);
  const std::string result = join(folder, randomHex(kNameBytes).c_str());
  // The return value is built before this object is destroyed, so the digest is read before its
  // file is removed.
  Scratch scratch{result};
  if (!(sha256 ? sha256Digest(filePath, result) : md5Digest(filePath, result))) return std::string();
  return readBytes(result);
}

bool RsaRecordSigner::writeRecord(const std::string& inputPath, const std::string& coderPath,
                                  const std::string& path) {
  std::string key = randomHex(kKeyBytes);
  // The digest below covers the encoded archive, not the input, so encoding has to finish first.
  // openRecord can then check the archive before decoding anything.
  bool ok = !key.empty() && coderEncodeFile(inputPath, coderPath, key);
  const std::string digest = ok ? digestText(keyFiles_.folder(), coderPath) : std::string();
  if (!digest.empty()) {
    std::string record = "ver=1.0," + digest + ",Key=" + key;
    ok = KyUI::writeStringToFile(path.c_str(), record);
    cleanse(&record);
  } else {
    ok = false;
  }
  cleanse(&key);
  // Covers each failure above, so callers need not remove the archive when this returns false.
  if (!ok) removeIfThere(coderPath);
  return ok;
}

bool RsaRecordSigner::signFile(std::string inputPath, std::string coderPath,
                               std::string recordPath) {
  const std::string priv = privateKey();
  // Checked before encoding, so a missing key leaves no archive behind and does not touch a file
  // already at coderPath.
  if (priv.empty()) return false;
  const std::string r = tempName();
  Scratch scratch{r};
  if (!writeRecord(inputPath, coderPath, r)) return false;
  if (rsaSign(r, recordPath, priv)) return true;
  removeIfThere(coderPath);
  removeIfThere(recordPath);
  return false;
}

bool RsaRecordSigner::sealFile(std::string inputPath, std::string recipientPublicKeyPath,
                               std::string coderPath, std::string sealPath) {
  const std::string priv = privateKey();
  if (priv.empty()) return false;
  const std::string r = tempName();
  // The suffixes follow the data: the base name is the plain record, .1 its encryption, .2 and .3
  // the halves of that, .4 and .5 their signatures. openSealedFile uses the same numbers in
  // reverse.
  Scratch scratch{r, r + ".1", r + ".2", r + ".3", r + ".4", r + ".5"};
  if (!writeRecord(inputPath, coderPath, r)) return false;
  bool ok = rsaEncrypt(r, r + ".1", recipientPublicKeyPath);
  const std::string sealed = ok ? readBytes(r + ".1") : std::string();
  // Each half must fit one signature block of the own key.
  ok = ok && sealed.size() == 2 * kCipherHalf &&
       writeBytes(r + ".2", sealed.substr(0, kCipherHalf)) &&
       writeBytes(r + ".3", sealed.substr(kCipherHalf)) && rsaSign(r + ".2", r + ".4", priv) &&
       rsaSign(r + ".3", r + ".5", priv);
  const std::string seal = ok ? readBytes(r + ".4") + readBytes(r + ".5") : std::string();
  ok = ok && seal.size() == 2 * kSealHalf;
  if (ok && !writeBytes(sealPath, seal)) {
    removeIfThere(sealPath);
    ok = false;
  }
  if (!ok) removeIfThere(coderPath);
  return ok;
}

bool RsaRecordSigner::openRecord(const std::string& recordFile, const std::string& coderPath,
                                 const std::string& outputPath) {
  std::string record = readBytes(recordFile);
  // The plain record holds the archive key, so its file goes as soon as it is read. The caller's
  // Scratch tolerates a file that is already gone.
  removeIfThere(recordFile);
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = record.find(',', start);
    // At the last field comma is npos, and the huge length makes substr take the rest.
    // "ver=1.0,MD5=d,Key=k" gives three fields, and an empty record gives one, which the size
    // check below refuses.
    fields.push_back(record.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  cleanse(&record);
  bool ok = fields.size() >= 3 && fields[2].size() >= 4 && fields[2].compare(0, 3, "Key") == 0;
  // Records of earlier builds carry a SHA-256 digest.
  const bool sha256 = ok && fields[1].compare(0, 7, "SHA256=") == 0;
  ok = ok && (sha256 || fields[1].compare(0, 3, "MD5") == 0);
  std::string key = ok ? fields[2].substr(4) : std::string();
  // Compares the whole field, prefix included. A failed digest returns an empty string, which
  // can't equal a field that passed the prefix check, so it counts as a mismatch.
  ok = ok && digestText(keyFiles_.folder(), coderPath, sha256) == fields[1];
  if (ok && !coderDecodeFile(coderPath, outputPath, key)) {
    removeIfThere(outputPath);
    ok = false;
  }
  cleanse(&key);
  // The fields are separate copies of the record's text, so wiping record above did not clear the
  // key held here.
  for (std::string& f : fields) cleanse(&f);
  return ok;
}

bool RsaRecordSigner::verifyFile(std::string coderPath, std::string recordPath,
                                 std::string publicKeyPath, std::string outputPath) {
  const std::string t = tempName();
  Scratch scratch{t};
  return rsaVerify(recordPath, t, publicKeyPath) && openRecord(t, coderPath, outputPath);
}

bool RsaRecordSigner::openSealedFile(std::string coderPath, std::string sealPath,
                                     std::string senderPublicKeyPath, std::string outputPath) {
  const std::string seal = readBytes(sealPath);
  // Exactly 512 bytes, two signature blocks; other lengths, including an unreadable file's zero,
  // stop before any intermediate file is written.
  if (seal.size() != 2 * kSealHalf) return false;
  const std::string t = tempName();
  Scratch scratch{t, t + ".1", t + ".2", t + ".3", t + ".4", t + ".5"};
  // The own key pair is made, when missing, only for a seal that verified.
  bool ok = writeBytes(t + ".4", seal.substr(0, kSealHalf)) &&
            writeBytes(t + ".5", seal.substr(kSealHalf)) &&
            rsaVerify(t + ".4", t + ".2", senderPublicKeyPath) &&
            rsaVerify(t + ".5", t + ".3", senderPublicKeyPath) &&
            writeBytes(t + ".1", readBytes(t + ".2") + readBytes(t + ".3")) &&
            rsaDecrypt(t + ".1", t, privateKey());
  return ok && openRecord(t, coderPath, outputPath);
}
