#pragma once
#include <string>

// RSA key pairs in PEM files for the record signer.
//
// A folder F holds "private.key.pem" (PKCS #1, unencrypted, mode 0600) and
// "public.key.pem" (SubjectPublicKeyInfo), 2,048 bits, exponent 65537.
// Threads: the calling thread; key generation shares the cipher routines' lock.
class RsaKeyFiles {
 public:
  /// folder is where the signer's intermediate files go.
  explicit RsaKeyFiles(std::string folder);

  /// The key file's path in the folder, making the pair first when the file is missing;
  /// empty when the file still does not exist or the folder is empty.
  std::string privateKeyPath(const std::string& folder);
  std::string publicKeyPath(const std::string& folder);
  /// Makes the missing key files (a public key without its private key is replaced);
  /// true when both exist at the end.
  bool createKeys(const std::string& folder);

  const std::string& folder() const { return folder_; }
  int keyBits() const { return keyBits_; }

 private:
  std::string folder_;
  int keyBits_ = 2048;
};

// Turns a file into a ".coder" archive under a fresh random key (64 hex digits) and
// writes beside it a record "ver=1.0,MD5=<digest of the .coder file>,Key=<key>"
// protected with RSA:
//   signFile  signs the record with the own private key (256 bytes). This is integrity
//             only: anyone with the public key recovers the record and its key.
//   sealFile  encrypts the record for a recipient's public key, then signs each
//             128-byte half of that with the own private key (512 bytes).
// verifyFile and openSealedFile check the record against the ".coder" file and decode
// it; records of earlier builds with "SHA256=" digests still verify, and a record whose
// key is any text after "Key=" opens.
//
// The own key pair lives in the key path (setKeyPath); it is made on first use (for
// openSealedFile, once the seal verified).
// Intermediate files go to <writable path>tmp/sign/ (mode 0700) under random names and
// are removed on every path. A failed writing operation removes the ".coder" file and
// the record or seal it made; a reading operation whose decode fails removes the output.
// Threads: the calling thread; the cipher routines it runs are serialised process-wide.
class RsaRecordSigner {
 public:
  /// Creates the intermediate-file folder when it does not exist.
  RsaRecordSigner();

  void setKeyPath(const std::string& folder) { keyPath_ = folder; }
  /// The own public key file, making the pair when needed; empty when it can't be had.
  std::string getPublicKeyPath();

  bool signFile(std::string inputPath, std::string coderPath, std::string recordPath);
  bool sealFile(std::string inputPath, std::string recipientPublicKeyPath,
                std::string coderPath, std::string sealPath);
  bool verifyFile(std::string coderPath, std::string recordPath, std::string publicKeyPath,
                  std::string outputPath);
  bool openSealedFile(std::string coderPath, std::string sealPath,
                      std::string senderPublicKeyPath, std::string outputPath);

  /// One routine run each; true when it returned 0.
  static bool md5Digest(std::string filePath, std::string resultPath);
  static bool sha256Digest(std::string filePath, std::string resultPath);
  static bool rsaEncrypt(std::string inputPath, std::string outputPath,
                         std::string publicKeyPath);
  /// False at once when the key file does not exist.
  static bool rsaSign(std::string inputPath, std::string outputPath, std::string privateKeyPath);
  static bool rsaVerify(std::string inputPath, std::string outputPath,
                        std::string publicKeyPath);
  /// False at once when the key file does not exist.
  static bool rsaDecrypt(std::string inputPath, std::string outputPath,
                         std::string privateKeyPath);
  /// "MD5=<hex>" (or "SHA256=<hex>") of the file, through a file in folder; empty on
  /// failure.
  std::string digestText(std::string folder, std::string filePath, bool sha256 = false);

 private:
  std::string privateKey();
  // A fresh random name in the intermediate folder.
  std::string tempName() const;
  // Encodes the input under a fresh key and writes the record of the .coder file to path.
  bool writeRecord(const std::string& inputPath, const std::string& coderPath,
                   const std::string& path);
  // Checks the recovered record against the .coder file and decodes it.
  bool openRecord(const std::string& recordFile, const std::string& coderPath,
                  const std::string& outputPath);

  std::string keyPath_;
  const std::string tempPath_;
  RsaKeyFiles keyFiles_;
};
