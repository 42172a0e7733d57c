/*
 * Checks signing, sealing and opening of files with RSA key pairs: what one signer writes, the
 * other must open or refuse. The two signers and their keys last for the whole suite, while each
 * test gets its own folder and input file. In the usual path alice turns the input into a coder
 * file plus a signed record or a seal, and bob turns both back into the input with alice's public
 * key. Other tests go a level lower, signing record text by hand or making key files directly.
 * After each test the shared folder for intermediate files must be empty.
 */
#include "public/kyui/openssl/RsaRecordSigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/openssl/KyCipherRoutines.h"
#include "public/kyui/openssl/KyCoderFile.h"
#include "tests/public/kyui/openssl/CipherTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using ciphertest::exists;
using ciphertest::runRoutine;
using ciphertest::read;
using zxtest::writeFile;

// Two signers with their own key pairs ("alice" and "bob") in one writable folder, made
// once: key generation is the slow part.
class Signer : public ::testing::Test {
 protected:
  // Sets the writable path before any signer is made, because the intermediate files are looked
  // for under it, in tmp/sign. One key path is given without a closing slash and the other with
  // one; KeyFilesAndFolders expects the same layout from both.
  static void SetUpTestSuite() {
    root_ = new zxtest::TempDir;
    ge::FileUtils::getInstance()->setWritablePath(root_->path() + "/");
    alice_ = new RsaRecordSigner;
    alice_->setKeyPath(root_->file("alice"));
    bob_ = new RsaRecordSigner;
    bob_->setKeyPath(root_->file("bob/"));
    alicePub_ = alice_->getPublicKeyPath();
    bobPub_ = bob_->getPublicKeyPath();
  }
  // The signers go before the folder that holds their keys.
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete root_;
  }
  // An empty path means that a signer has no key pair, so each test stops here instead of failing
  // later for a less clear reason. The input is 5003 bytes long and ends differently from the
  // rest, so that a lost tail shows when it is compared with the output.
  void SetUp() override {
    ASSERT_FALSE(alicePub_.empty());
    ASSERT_FALSE(bobPub_.empty());
    input_ = dir_.file("series.zip");
    ASSERT_TRUE(writeFile(input_, std::string(5000, 's') + "end"));
  }
  // Runs after failing operations too, so a refused seal or a missing input must clean up its
  // intermediate files just as a success does.
  void TearDown() override { EXPECT_EQ(std::vector<std::string>(), intermediates()); }
  static std::vector<std::string> intermediates() {
    std::vector<std::string> left;
    KyUI::listFiles(root_->file("tmp/sign"), left, true, false);
    return left;
  }
  // Static, so one set serves the whole suite; dir_ and input_ are made anew for each test, which
  // lets tests reuse names such as a.coder.
  static zxtest::TempDir* root_;
  static RsaRecordSigner* alice_;
  static RsaRecordSigner* bob_;
  static std::string alicePub_, bobPub_;
  zxtest::TempDir dir_;
  std::string input_;
};
zxtest::TempDir* Signer::root_ = nullptr;
RsaRecordSigner* Signer::alice_ = nullptr;
RsaRecordSigner* Signer::bob_ = nullptr;
std::string Signer::alicePub_, Signer::bobPub_;

TEST_F(Signer, KeyFilesAndFolders) {
  EXPECT_EQ(root_->file("alice/public.key.pem"), alicePub_);
  EXPECT_EQ(root_->file("bob/public.key.pem"), bobPub_);
  // The private key and the folder for intermediate files are open to their owner alone.
  EXPECT_EQ(0600, ciphertest::mode(root_->file("alice/private.key.pem")));
  EXPECT_EQ(0700, ciphertest::mode(root_->file("tmp/sign")));
  // The refusals in the other tests mean something only if the two pairs differ.
  EXPECT_NE(read(alicePub_), read(bobPub_));
  zxtest::RunResult r = ciphertest::ref({"check-private", root_->file("alice/private.key.pem")});
  EXPECT_NE(std::string::npos, r.output.find("RSA 2048 65537 PKCS1")) << r.output;
}

TEST_F(Signer, SignAndVerify) {
  const std::string coder = dir_.file("a.coder"), record = dir_.file("a.rec"),
                    out = dir_.file("a.z");
  ASSERT_TRUE(alice_->signFile(input_, coder, record));
  // One RSA block: a 2048-bit key gives 256 bytes.
  EXPECT_EQ(256u, read(record).size());
  // Anyone with the public key can check it; the record names the digest and the key.
  ASSERT_TRUE(bob_->verifyFile(coder, record, alicePub_, out));
  EXPECT_EQ(read(input_), read(out));
  const std::string text = dir_.file("a.txt");
  // Verifying gives back the text that was signed, so the fields of the record can be checked one
  // by one.
  ASSERT_TRUE(RsaRecordSigner::rsaVerify(record, text, alicePub_));
  const std::string recordText = read(text);
  ASSERT_TRUE(RsaRecordSigner::md5Digest(coder, dir_.file("digest")));
  // The digest file already holds its own "MD5=" prefix. The first 49 characters are 8 for
  // "ver=1.0,", 36 for the digest field and 5 for ",Key="; the 64 that follow are the key, 113 in
  // all.
  EXPECT_EQ("ver=1.0," + read(dir_.file("digest")) + ",Key=", recordText.substr(0, 49));
  EXPECT_EQ(0u, recordText.find("ver=1.0,MD5="));
  EXPECT_EQ(8u + 36 + 5 + 64, recordText.size()) << recordText;
  // Signed by someone else: refused.
  EXPECT_FALSE(bob_->verifyFile(coder, record, bobPub_, dir_.file("b.z")));
  EXPECT_FALSE(exists(dir_.file("b.z")));
}

TEST_F(Signer, SealAndOpen) {
  const std::string coder = dir_.file("a.coder"), seal = dir_.file("a.seal"),
                    out = dir_.file("a.z");
  // Sealing takes two keys: alice's own private key and the public key of the recipient.
  ASSERT_TRUE(alice_->sealFile(input_, bobPub_, coder, seal));
  // Two RSA blocks of 256 bytes, twice the size of a plain record.
  EXPECT_EQ(512u, read(seal).size());
  ASSERT_TRUE(bob_->openSealedFile(coder, seal, alicePub_, out));
  EXPECT_EQ(read(input_), read(out));
  // Only the recipient opens it, and only with the sender's key.
  EXPECT_FALSE(alice_->openSealedFile(coder, seal, alicePub_, dir_.file("x")));
  // Bob is the right recipient here, but the public key given for the sender is his own and not
  // alice's.
  EXPECT_FALSE(bob_->openSealedFile(coder, seal, bobPub_, dir_.file("x")));
  EXPECT_FALSE(exists(dir_.file("x")));
}

TEST_F(Signer, TwiceGivesDifferentFilesThatBothOpen) {
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(alice_->signFile(input_, dir_.file(n + ".coder"), dir_.file(n + ".rec")));
    ASSERT_TRUE(alice_->sealFile(input_, bobPub_, dir_.file(n + ".scoder"), dir_.file(n + ".seal")));
  }
  // The same input, signer and recipient must still give different bytes on each run, so no caller
  // may compare coder files or seals to find out whether their inputs are equal.
  EXPECT_NE(read(dir_.file("0.coder")), read(dir_.file("1.coder")));
  EXPECT_NE(read(dir_.file("0.seal")), read(dir_.file("1.seal")));
  for (const char* n : {"0", "1"}) {
    const std::string s = n;
    EXPECT_TRUE(bob_->verifyFile(dir_.file(s + ".coder"), dir_.file(s + ".rec"), alicePub_,
                                 dir_.file(s + ".z"))) << n;
    EXPECT_TRUE(bob_->openSealedFile(dir_.file(s + ".scoder"), dir_.file(s + ".seal"), alicePub_,
                                     dir_.file(s + ".sz"))) << n;
  }
}

TEST_F(Signer, ChangedCoderOrSealFails) {
  const std::string coder = dir_.file("a.coder"), record = dir_.file("a.rec"),
                    scoder = dir_.file("s.coder"), seal = dir_.file("a.seal"),
                    out = dir_.file("out");
  ASSERT_TRUE(alice_->signFile(input_, coder, record));
  ASSERT_TRUE(alice_->sealFile(input_, bobPub_, scoder, seal));
  std::string changed = read(coder);
  // One flipped bit is enough: the record still carries the digest of the coder file as it was
  // when signed.
  changed[100] ^= 1;
  ASSERT_TRUE(writeFile(coder, changed));
  EXPECT_FALSE(bob_->verifyFile(coder, record, alicePub_, out));
  changed = read(scoder);
  changed.back() ^= 1;
  ASSERT_TRUE(writeFile(scoder, changed));
  EXPECT_FALSE(bob_->openSealedFile(scoder, seal, alicePub_, out));
  EXPECT_FALSE(exists(out));
  const std::string sealed = read(seal);
  for (const std::string& bad : {sealed.substr(0, 511), sealed + "x", std::string()}) {
    ASSERT_TRUE(writeFile(dir_.file("bad.seal"), bad));
    EXPECT_FALSE(bob_->openSealedFile(scoder, dir_.file("bad.seal"), alicePub_, out)) << bad.size();
  }
  std::string flipped = sealed;
  flipped[300] ^= 1;
  ASSERT_TRUE(writeFile(dir_.file("bad.seal"), flipped));
  EXPECT_FALSE(bob_->openSealedFile(scoder, dir_.file("bad.seal"), alicePub_, out));
  EXPECT_FALSE(exists(out));
}

// Records signed by hand: a time-stamp key and the SHA-256 form of earlier builds verify;
// malformed ones are refused.
TEST_F(Signer, RecordForms) {
  const std::string coder = dir_.file("old.coder"), digest = dir_.file("digest"),
                    text = dir_.file("rec.txt"), record = dir_.file("rec"), out = dir_.file("out");
  const std::string key = "1734567890123456";
  // A fixed salt: the wrong key below fails its decode every time.
  ASSERT_EQ(0, ciphertest::ref({"legacy-encode", key, input_, coder, "0102030405060708"}).exitCode);
  // Both digest calls write to the same file, so the MD5 text has to be read before the SHA-256
  // call replaces it.
  ASSERT_TRUE(RsaRecordSigner::md5Digest(coder, digest));
  const std::string md5 = read(digest);
  // "MD5=" and 32 hex digits make 36 characters; below, "SHA256=" and 64 make 71. The substr(4)
  // and substr(7) in the table cut off exactly these prefixes.
  ASSERT_EQ(36u, md5.size());
  ASSERT_TRUE(RsaRecordSigner::sha256Digest(coder, digest));
  const std::string sha256 = read(digest);
  ASSERT_EQ(71u, sha256.size());
  const std::string priv = root_->file("alice/private.key.pem");
  // Each row is a record text and whether it must verify. The digests belong to the one coder file
  // made above, so a row differs from the good form in its fields alone.
  static const struct { const char* name; std::string record; bool ok; } cases[] = {
      {"md5 record, time-stamp key", "ver=1.0," + md5 + ",Key=" + key, true},
      {"sha256 record of earlier builds", "ver=1.0," + sha256 + ",Key=" + key, true},
      {"sha256 digest under the md5 name", "ver=1.0,MD5=" + sha256.substr(7) + ",Key=" + key,
       false},
      {"extra fields ignored", "ver=1.0," + md5 + ",Key=" + key + ",more", true},
      {"key alone", "ver=1.0," + md5 + ",Key", false},
      {"two fields", "ver=1.0," + md5, false},
      {"wrong digest", "ver=1.0,MD5=" + std::string(32, '0') + ",Key=" + key, false},
      {"unknown digest", "ver=1.0,SHA1=" + md5.substr(4) + ",Key=" + key, false},
      {"digest field not first", "ver=1.0,Key=" + key + "," + md5, false},
      {"wrong key", "ver=1.0," + md5 + ",Key=1734567890123457", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFile(text, c.record));
    // Malformed texts get a genuine signature from alice too, so a refusal comes from the content
    // of the record and not from its signature.
    ASSERT_TRUE(RsaRecordSigner::rsaSign(text, record, priv)) << c.name;
    EXPECT_EQ(c.ok, bob_->verifyFile(coder, record, alicePub_, out)) << c.name;
    // The output file must exist exactly when the check succeeds.
    EXPECT_EQ(c.ok, exists(out)) << c.name;
    // Without this, a refused row would find the output of an accepted row before it: the third
    // row would see the file written by the second.
    std::remove(out.c_str());
  }
}

TEST_F(Signer, WithoutOwnKeyNothingIsWritten) {
  // No key path is set, which leaves this signer without a pair of its own.
  RsaRecordSigner none;
  EXPECT_EQ("", none.getPublicKeyPath());
  EXPECT_FALSE(none.signFile(input_, dir_.file("c"), dir_.file("r")));
  EXPECT_FALSE(none.sealFile(input_, bobPub_, dir_.file("c"), dir_.file("s")));
  // A valid seal from alice, so that opening has a real file to work on. It is addressed to bob,
  // and a signer without a private key cannot open it.
  ASSERT_TRUE(alice_->sealFile(input_, bobPub_, dir_.file("c2"), dir_.file("s2")));
  EXPECT_FALSE(none.openSealedFile(dir_.file("c2"), dir_.file("s2"), alicePub_, dir_.file("o")));
  for (const char* f : {"c", "r", "s", "o"}) EXPECT_FALSE(exists(dir_.file(f))) << f;
  // A missing input or recipient key: the .coder file made on the way is removed.
  EXPECT_FALSE(alice_->signFile(dir_.file("none"), dir_.file("c"), dir_.file("r")));
  EXPECT_FALSE(alice_->sealFile(input_, dir_.file("nokey"), dir_.file("c"), dir_.file("s")));
  for (const char* f : {"c", "r", "s"}) EXPECT_FALSE(exists(dir_.file(f))) << f;
  // A seal that fails before it is written leaves a file of that name alone.
  ASSERT_TRUE(writeFile(dir_.file("s"), "an older seal"));
  EXPECT_FALSE(alice_->sealFile(input_, dir_.file("nokey"), dir_.file("c"), dir_.file("s")));
  EXPECT_EQ("an older seal", read(dir_.file("s")));
  EXPECT_FALSE(exists(dir_.file("c")));
}

// A seal that does not verify leaves a fresh key path as it was: its pair is made only for
// a seal that verified.
TEST_F(Signer, ASealThatDoesNotVerifyMakesNoKeys) {
  const std::string coder = dir_.file("a.coder"), seal = dir_.file("a.seal");
  ASSERT_TRUE(alice_->sealFile(input_, bobPub_, coder, seal));
  RsaRecordSigner fresh;
  fresh.setKeyPath(dir_.file("fresh"));
  // The sender's key is the wrong one here: alice made the seal, but bob's public key is given.
  EXPECT_FALSE(fresh.openSealedFile(coder, seal, bobPub_, dir_.file("out")));
  EXPECT_FALSE(exists(dir_.file("fresh")));
  EXPECT_FALSE(exists(dir_.file("out")));
}

TEST_F(Signer, PublicKeyWithoutPrivateKeyIsReplaced) {
  // Uses the intermediate folder that TearDown looks at, so files left behind by key making would
  // be noticed as well.
  RsaKeyFiles keys(root_->file("tmp/sign/"));
  const std::string folder = dir_.file("keys/nested");
  // A public key alone is not a pair, and it cannot belong to the private key about to be made, so
  // the old file must not survive.
  ASSERT_TRUE(writeFile(folder + "/public.key.pem", "stale"));
  ASSERT_TRUE(keys.createKeys(folder));
  EXPECT_NE("stale", read(folder + "/public.key.pem"));
  zxtest::RunResult r = ciphertest::ref({"check-public", folder + "/public.key.pem"});
  EXPECT_NE(std::string::npos, r.output.find("RSA 2048 65537 SPKI")) << r.output;
  // The root folder and an empty path are refused as places for keys.
  EXPECT_FALSE(keys.createKeys("/"));
  EXPECT_EQ("", keys.privateKeyPath(""));
}

}  // namespace
