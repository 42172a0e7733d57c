/*
 * Calls the dgst, genrsa, rsa, rsautl and enc command routines in process with argument lists, and
 * judges them by return status, output file and stderr text. Expected results are fixed strings
 * and sizes, answers computed by Python, or a round trip back to the input. The RSA tests share
 * one key pair that is generated before the first of them runs, so they must leave those two files
 * unchanged; their other files go to a per-test folder. Where stderr is captured, the capture has
 * to be closed by reading it back before another one starts.
 */
#include "public/kyui/openssl/KyCipherRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/public/kyui/openssl/CipherTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using ciphertest::ref;
using ciphertest::runRoutine;
using ciphertest::read;
using zxtest::writeFile;

// Gives the same n bytes on every call, so a test can rebuild the expected data instead of keeping
// it. The bytes start 7, 138, 13 (2 * 131 + 7 = 269, less 256). As 131 is odd, the first 256 bytes
// are all different and the sequence then repeats, so longer inputs include zero bytes and line
// ends that text handling would damage.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// One 2,048-bit pair for the whole suite: key generation is the slow part.
class RsaRoutines : public ::testing::Test {
 protected:
  // GoogleTest runs this once, before the first test of the suite. The order matters: the second
  // command derives the public key from the file the first one wrote. The statuses are stored here
  // and asserted in KeysLoadInPython.
  static void SetUpTestSuite() {
    dir_ = new zxtest::TempDir;
    priv_ = dir_->file("private.pem");
    pub_ = dir_->file("public.pem");
    genStatus_ = runRoutine(openssl_genrsa_main, {".", "-out", priv_, "2048"});
    pubStatus_ = runRoutine(openssl_rsa_main, {".", "-in", priv_, "-pubout", "-out", pub_});
  }
  static void TearDownTestSuite() { delete dir_; }
  // Static because GoogleTest builds a new fixture object for each test, while the key pair has to
  // outlive them. The suite owns the folder from SetUpTestSuite until TearDownTestSuite deletes
  // it.
  static zxtest::TempDir* dir_;
  static std::string priv_, pub_;
  static int genStatus_, pubStatus_;
  // New for each test, so plain names such as "in" and "out" can be reused between tests without
  // meeting old files.
  zxtest::TempDir tmp_;
};
zxtest::TempDir* RsaRoutines::dir_ = nullptr;
std::string RsaRoutines::priv_, RsaRoutines::pub_;
// Starts at -1 so that a setup that never ran cannot pass for the success status 0.
int RsaRoutines::genStatus_ = -1, RsaRoutines::pubStatus_ = -1;

TEST(DgstRoutine, DigestTextHasNoLineEnd) {
  zxtest::TempDir tmp;
  static const struct { const char* option; const char* data; const char* text; } cases[] = {
      {"-md5", "", "MD5=d41d8cd98f00b204e9800998ecf8427e"},
      {"-md5", "abc", "MD5=900150983cd24fb0d6963f7d28e17f72"},
      {"-sha256", "abc", "SHA256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"-sha1", "abc", "SHA1=a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const auto& c : cases) {
    // The same two paths serve all rows, so a run has to replace the earlier output; text left
    // over from the previous row would break the whole-file comparison below.
    const std::string in = tmp.file("in"), out = tmp.file("out");
    ASSERT_TRUE(writeFile(in, c.data));
    EXPECT_EQ(0, runRoutine(openssl_dgst_main, {".", c.option, "-out", out, in})) << c.option;
    EXPECT_EQ(c.text, read(out)) << c.option << " " << c.data;
  }
  // No digest named: MD5. Two files: results back to back. -c: colons between bytes.
  const std::string a = tmp.file("a"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(a, ""));
  EXPECT_EQ(0, runRoutine(openssl_dgst_main, {".", "-out", out, a, a}));
  EXPECT_EQ("MD5=d41d8cd98f00b204e9800998ecf8427eMD5=d41d8cd98f00b204e9800998ecf8427e", read(out));
  EXPECT_EQ(0, runRoutine(openssl_dgst_main, {".", "-c", "-out", out, a}));
  EXPECT_EQ("MD5=d4:1d:8c:d9:8f:00:b2:04:e9:80:09:98:ec:f8:42:7e", read(out));
  // The -r form puts the digest first, then a space, a star and the file name. Unlike the forms
  // above, it does end with a line end.
  EXPECT_EQ(0, runRoutine(openssl_dgst_main, {".", "-r", "-out", out, a}));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e *" + a + "\n", read(out));
}

// A MAC named by -mac with its key from -macopt, as -hmac gives it; "-engine" is taken with
// its argument.
TEST(DgstRoutine, MacOptionsGiveTheHmacOfTheFile) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(in, "abc"));
  // HMAC-MD5 of "abc" under the key "secret" (Python's hmac).
  const zxtest::RunResult py = zxtest::run(
      {"/usr/bin/python3", "-c", "import hmac,hashlib;print(hmac.new(b'secret',b'abc',hashlib.md5).hexdigest(),end='')"});
  ASSERT_EQ(0, py.exitCode) << py.output;
  const std::string expected = py.output;
  // MD5 gives 16 bytes, so 32 hex digits. The size check stops the test here if Python printed
  // anything besides the digest, before that text is used as the expected value.
  ASSERT_EQ(32u, expected.size()) << expected;
  // Three ways to give one key: as text, as hex (73 65 63 72 65 74 spells "secret") and through
  // -hmac. The MAC name is accepted in lower and upper case. All three must produce the same line.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-mac", "hmac", "-macopt", "key:secret"},
        std::vector<std::string>{"-mac", "HMAC", "-macopt", "hexkey:736563726574"},
        std::vector<std::string>{"-hmac", "secret"}}) {
    // The list is put together at run time, which runRoutine cannot take because its parameter is
    // an initializer_list. The argument vector is therefore built by hand.
    std::vector<std::string> args = {".", "-engine", "x", "-md5"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-out", out, in});
    // The pointers are taken after the last insert; growing args later could move the strings and
    // leave these pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    EXPECT_EQ(0, openssl_dgst_main(static_cast<int>(argv.size()), argv.data())) << options[0] << " " << options[1];
    // With a MAC the label also carries the input path in parentheses, which the plain digest
    // output does not. There is still no line end.
    EXPECT_EQ("HMAC-MD5(" + in + ")=" + expected, read(out)) << options[0] << " " << options[1];
  }
  testing::internal::CaptureStderr();
  // A -macopt value needs a name and a value split by a colon. "nokey" has no colon, so the run
  // must fail and quote the value in its message.
  EXPECT_EQ(1, runRoutine(openssl_dgst_main, {".", "-mac", "hmac", "-macopt", "nokey", "-out", out, in}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("MAC parameter error \"nokey\"")) << err;
}

TEST(DgstRoutine, CountsInputsItCannotOpen) {
  zxtest::TempDir tmp;
  const std::string out = tmp.file("out"), a = tmp.file("a");
  ASSERT_TRUE(writeFile(a, "abc"));
  // The return value is the number of inputs that could not be opened: 1 here, and 2 in the next
  // call, where two missing files surround a readable one.
  EXPECT_EQ(1, runRoutine(openssl_dgst_main, {".", "-md5", "-out", out, tmp.file("none")}));
  EXPECT_EQ(2, runRoutine(openssl_dgst_main,
                          {".", "-md5", "-out", out, tmp.file("x"), a, tmp.file("y")}));
  // The readable file between the two missing ones is still digested, and the missing ones leave
  // no text in the output.
  EXPECT_EQ("MD5=900150983cd24fb0d6963f7d28e17f72", read(out));
  testing::internal::CaptureStderr();
  // An unknown option and an -out without its argument also return 1, the same status as one
  // unopened input. The messages checked below tell the cases apart.
  EXPECT_EQ(1, runRoutine(openssl_dgst_main, {".", "-nosuch", a}));
  EXPECT_EQ(1, runRoutine(openssl_dgst_main, {".", "-out"}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("unknown option '-nosuch'")) << err;
  EXPECT_NE(std::string::npos, err.find("-md5            to use the md5 message digest")) << err;
}

TEST_F(RsaRoutines, KeysLoadInPython) {
  ASSERT_EQ(0, genStatus_);
  ASSERT_EQ(0, pubStatus_);
  // The private key file must be readable and writable by its owner alone, with no bits for group
  // or others.
  EXPECT_EQ(0600, ciphertest::mode(priv_));
  zxtest::RunResult r = ref({"check-private", priv_});
  EXPECT_EQ(0, r.exitCode) << r.output;
  // The reference script reports key type, size in bits, public exponent and container format. The
  // private key is expected as PKCS1 and the public one, below, as SPKI.
  EXPECT_NE(std::string::npos, r.output.find("RSA 2048 65537 PKCS1")) << r.output;
  r = ref({"check-public", pub_});
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("RSA 2048 65537 SPKI")) << r.output;
}

TEST_F(RsaRoutines, SignRecoversInPythonUpTo245Bytes) {
  // A 2048-bit key works on blocks of 256 bytes, and PKCS #1 v1.5 padding takes at least 11 of
  // them, so 256 - 11 = 245 is the longest input that can be signed.
  for (size_t n : {1u, 65u, 245u}) {
    const std::string in = tmp_.file("in"), sig = tmp_.file("sig"), back = tmp_.file("back");
    ASSERT_TRUE(writeFile(in, pattern(n)));
    ASSERT_EQ(0, runRoutine(openssl_rsautl_main,
                            {".", "-in", in, "-out", sig, "-inkey", priv_, "-sign"})) << n;
    // The signature fills the whole key length whatever the input size, so even a 1-byte input
    // gives 256 bytes.
    EXPECT_EQ(256u, read(sig).size()) << n;
    zxtest::RunResult r = ref({"recover", pub_, sig, back});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(pattern(n), read(back)) << n;
    // Our verify opens a block Python made.
    ASSERT_EQ(0, ref({"sign", priv_, in, sig}).exitCode);
    EXPECT_EQ(0, runRoutine(openssl_rsautl_main,
                            {".", "-in", sig, "-out", back, "-inkey", pub_, "-verify", "-pubin"}));
    EXPECT_EQ(pattern(n), read(back)) << n;
  }
  const std::string in = tmp_.file("big"), sig = tmp_.file("sig2");
  // One byte past the limit: 246 + 11 = 257 does not fit in 256, so signing must fail instead of
  // cutting the input.
  ASSERT_TRUE(writeFile(in, pattern(246)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,
                          {".", "-in", in, "-out", sig, "-inkey", priv_, "-sign"}));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("RSA operation error"));
}

TEST_F(RsaRoutines, EncryptDecryptRoundTrip) {
  const std::string in = tmp_.file("in"), enc = tmp_.file("enc"), enc2 = tmp_.file("enc2"),
                    back = tmp_.file("back");
  ASSERT_TRUE(writeFile(in, "ver=1.0,MD5=abc,Key=1"));
  ASSERT_EQ(0, runRoutine(openssl_rsautl_main,
                          {".", "-in", in, "-out", enc, "-inkey", pub_, "-pubin", "-encrypt"}));
  ASSERT_EQ(0, runRoutine(openssl_rsautl_main,
                          {".", "-in", in, "-out", enc2, "-inkey", pub_, "-pubin", "-encrypt"}));
  EXPECT_EQ(256u, read(enc).size());
  // Encryption padding is filled with random bytes, so the same 21-byte text encrypts differently
  // each time. That is why the result is checked by decrypting it and not against fixed bytes.
  EXPECT_NE(read(enc), read(enc2));  // random padding
  ASSERT_EQ(0, runRoutine(openssl_rsautl_main,
                          {".", "-in", enc, "-out", back, "-inkey", priv_, "-decrypt"}));
  EXPECT_EQ("ver=1.0,MD5=abc,Key=1", read(back));
}

TEST_F(RsaRoutines, FailuresReturnOne) {
  const std::string empty = tmp_.file("empty"), out = tmp_.file("out"), in = tmp_.file("in");
  ASSERT_TRUE(writeFile(empty, ""));
  ASSERT_TRUE(writeFile(in, "x"));
  // One capture spans all the failing calls. Each status is checked at its own call, but the
  // messages are looked up afterwards in the combined text, so that lookup does not tie a message
  // to a particular call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,
                          {".", "-in", empty, "-out", out, "-inkey", priv_, "-sign"}));
  // Signing needs the private half of the key, so a key loaded with -pubin must be refused.
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,
                          {".", "-in", in, "-out", out, "-inkey", pub_, "-pubin", "-sign"}));
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,
                          {".", "-in", in, "-out", out, "-inkey", tmp_.file("none"), "-sign"}));
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,
                          {".", "-in", tmp_.file("none"), "-out", out, "-inkey", priv_, "-sign"}));
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main,  // a signature check on a non-signature
                          {".", "-in", in, "-out", out, "-inkey", pub_, "-pubin", "-verify"}));
  EXPECT_EQ(1, runRoutine(openssl_rsautl_main, {".", "-bogus"}));
  EXPECT_EQ(1, runRoutine(openssl_rsa_main, {".", "-in", in, "-pubout", "-out", out}));
  EXPECT_EQ(1, runRoutine(openssl_rsa_main, {".", "-nosuch"}));
  // An encrypted key with no pass phrase fails instead of prompting on the terminal.
  const std::string locked = tmp_.file("locked.pem");
  // Writes an encrypted copy of the shared private key to a separate file. The original stays
  // unencrypted for the other tests.
  ASSERT_EQ(0, runRoutine(openssl_rsa_main,
                          {".", "-in", priv_, "-aes128", "-passout", "pass:pw", "-out", locked}));
  EXPECT_EQ(1, runRoutine(openssl_rsa_main, {".", "-in", locked, "-pubout", "-out", out}));
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* text : {"Error reading input Data", "A private key is needed for this operation",
                           "unable to load Private Key", "Error Reading Input File",
                           "RSA operation error", "unknown option -nosuch"})
    EXPECT_NE(std::string::npos, err.find(text)) << text;
  // With the right pass phrase the same locked file works, which shows that the failure above came
  // from the missing phrase. The public key taken from it must equal the shared one byte for byte.
  EXPECT_EQ(0, runRoutine(openssl_rsa_main,
                          {".", "-in", locked, "-passin", "pass:pw", "-pubout", "-out", out}));
  EXPECT_EQ(read(pub_), read(out));
}

// A read that fails (a folder as input) or a write that fails (a full device as output)
// fails the run: none of them may report success with a cut result.
TEST_F(RsaRoutines, ReadAndWriteErrorsFailTheRun) {
  // On Linux a folder can be opened for reading but the read itself fails, and /dev/full can be
  // opened but writes to it fail for lack of space. Both therefore get past the open and hit the
  // later error paths.
  const std::string folder = tmp_.path(), in = tmp_.file("in"), small = tmp_.file("small"),
                    out = tmp_.file("out"), coder = tmp_.file("coder"), full = "/dev/full";
  ASSERT_TRUE(writeFile(in, pattern(3000)));
  // The RSA encryption row needs an input within the 245-byte limit; with the 3000-byte file it
  // would fail in the RSA step and never reach the write being tested.
  ASSERT_TRUE(writeFile(small, pattern(20)));
  // A valid encrypted text made up front, so that the decryption row below can fail only when it
  // writes its output.
  ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-k", "p", "-des3", "-a", "-salt", "-in", in,
                                             "-out", coder}));
  static const struct {
    int (*routine)(int, char**);
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {openssl_enc_main, {"enc", "-k", "p", "-des3", "-a", "-salt", "-in", folder, "-out", out},
       "error reading input file"},
      {openssl_enc_main, {"base64", "-in", folder, "-out", out}, "error reading input file"},
      {openssl_enc_main, {"enc", "-k", "p", "-des3", "-a", "-salt", "-in", in, "-out", full},
       "error writing output file"},
      {openssl_enc_main, {"enc", "-in", coder, "-out", full, "-k", "p", "-des3", "-a", "-d"},
       "error writing output file"},
      {openssl_dgst_main, {".", "-md5", "-out", out, folder}, "Read Error in"},
      {openssl_dgst_main, {".", "-md5", "-out", full, in}, "error writing output file"},
      {openssl_rsautl_main, {".", "-in", folder, "-out", out, "-inkey", priv_, "-sign"},
       "Error reading input Data"},
      {openssl_rsautl_main, {".", "-in", small, "-out", full, "-inkey", pub_, "-pubin", "-encrypt"},
       "error writing output file"},
      {openssl_rsa_main, {".", "-in", priv_, "-pubout", "-out", full}, "unable to write key"},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The table is const and a routine may write to its arguments, so each row runs on its own
    // copy.
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    // The count comes from args, not argv, because argv holds one more entry, the closing null.
    const int status = c.routine(static_cast<int>(args.size()), argv.data());
    // Captured separately for each row, so the message is known to come from that row's call.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string name = "row " + std::to_string(row++) + " " + c.message;
    EXPECT_EQ(1, status) << name;
    EXPECT_NE(std::string::npos, err.find(c.message)) << name << ": " << err;
  }
}

TEST(GenrsaRoutine, BadSizesPrintUsage) {
  zxtest::TempDir tmp;
  testing::internal::CaptureStderr();
  // Covers text with no digits, a negative number, and digits followed by other characters.
  // "2048x" and "12 3" must be refused as a whole, not read as 2048 and 12.
  for (const char* size : {"abc", "-12", "2048x", "12 3"})
    EXPECT_EQ(1, runRoutine(openssl_genrsa_main, {".", "-out", tmp.file("k"), size})) << size;
  // A cipher without a pass phrase source would prompt: it fails instead.
  EXPECT_EQ(1, runRoutine(openssl_genrsa_main, {".", "-des", "-out", tmp.file("k")}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("usage: genrsa")) << err;
  EXPECT_NE(std::string::npos, err.find("Error getting password")) << err;
  // None of the failed runs may leave a key file behind, not even an empty one.
  EXPECT_FALSE(ciphertest::exists(tmp.file("k")));
}

// Single DES protects a key file as the other ciphers do; "-engine" is taken with its
// argument by every routine.
TEST_F(RsaRoutines, SingleDesKeysAndEngineOptions) {
  const std::string key = tmp_.file("des.pem"), pub = tmp_.file("pub.pem");
  ASSERT_EQ(0, runRoutine(openssl_genrsa_main, {".", "-engine", "x", "-des", "-passout", "pass:pw", "-out", key, "1024"}));
  // DEK-Info is the header of a traditional encrypted PEM key and names the cipher. The comma in
  // the search text ends that name, so a longer cipher name would not match.
  EXPECT_NE(std::string::npos, read(key).find("DEK-Info: DES-CBC,")) << read(key);
  testing::internal::CaptureStderr();
  // A wrong pass phrase must fail the run. The capture around it just keeps the expected error out
  // of the test log, as its text is not checked.
  EXPECT_EQ(1, runRoutine(openssl_rsa_main, {".", "-in", key, "-passin", "pass:wrong", "-pubout", "-out", pub}));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(0, runRoutine(openssl_rsa_main, {".", "-engine", "x", "-in", key, "-passin", "pass:pw", "-pubout", "-out", pub}));
  EXPECT_NE(std::string::npos, read(pub).find("-----BEGIN PUBLIC KEY-----"));
  // The same key again under single DES by rsa, and read back.
  const std::string again = tmp_.file("again.pem");
  // -passin opens the old file and -passout locks the new one, so this changes the pass phrase
  // from "pw" to "two".
  ASSERT_EQ(0, runRoutine(openssl_rsa_main, {".", "-in", key, "-passin", "pass:pw", "-des", "-passout", "pass:two",
                                             "-out", again}));
  EXPECT_NE(std::string::npos, read(again).find("DEK-Info: DES-CBC,"));
  // -noout loads the key without printing it, so status 0 here means that the new pass phrase
  // opens the rewritten file.
  EXPECT_EQ(0, runRoutine(openssl_rsa_main, {".", "-in", again, "-passin", "pass:two", "-noout"}));

  const std::string in = tmp_.file("in"), sig = tmp_.file("sig"), back = tmp_.file("back");
  ASSERT_TRUE(writeFile(in, "signed text"));
  ASSERT_EQ(0, runRoutine(openssl_rsautl_main, {".", "-engine", "x", "-sign", "-in", in, "-out", sig, "-inkey", priv_}));
  ASSERT_EQ(0, runRoutine(openssl_rsautl_main, {".", "-verify", "-pubin", "-in", sig, "-out", back, "-inkey", pub_}));
  EXPECT_EQ("signed text", read(back));
}

// The legacy text: its sizes, and round trips with the Python writer and reader.
TEST(EncRoutine, SizesAndPythonRoundTrips) {
  zxtest::TempDir tmp;
  // The raw data is a 16-byte header (8 of marker, 8 of salt) plus the input padded to 8-byte
  // blocks, where a full last block gains another whole block. Base64 turns 3 bytes into 4
  // characters, with a line end after every 64 and at the end. For 32 bytes: 16 + 40 = 56 raw, 76
  // characters, 2 line ends, 78 in total. For 24 bytes: 48 raw, exactly 64 characters, one line
  // end, 65.
  static const struct { size_t n; size_t fileSize; int lines; } cases[] = {
      {0, 33, 1}, {1, 33, 1}, {7, 33, 1}, {8, 45, 1}, {23, 57, 1}, {24, 65, 1}, {31, 65, 1},
      {32, 78, 2}, {40, 90, 2}, {1000, 1390, 22},
  };
  for (const auto& c : cases) {
    const std::string in = tmp.file("in"), coder = tmp.file("coder"), back = tmp.file("back"),
                      py = tmp.file("py");
    ASSERT_TRUE(writeFile(in, pattern(c.n)));
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-k", "vornak.qtz", "-des3", "-a", "-salt",
                                               "-in", in, "-out", coder})) << c.n;
    const std::string text = read(coder);
    EXPECT_EQ(c.fileSize, text.size()) << c.n;
    EXPECT_EQ(c.lines, std::count(text.begin(), text.end(), '\n')) << c.n;
    EXPECT_EQ('\n', text.back()) << c.n;
    // Ten characters carry 60 of the marker's 64 bits. The eleventh already mixes in bits of the
    // random salt, so the fixed part ends here.
    EXPECT_EQ(0u, text.find("U2FsdGVkX1")) << c.n;  // "Salted__"
    zxtest::RunResult r = ref({"legacy-decode", "vornak.qtz", coder, py});
    ASSERT_EQ(0, r.exitCode) << c.n << r.output;
    EXPECT_EQ(pattern(c.n), read(py)) << c.n;
    // Now the other direction: py is overwritten with Python's own encoding, and our routine has
    // to decode it.
    ASSERT_EQ(0, ref({"legacy-encode", "vornak.qtz", in, py}).exitCode);
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-in", py, "-out", back, "-k", "vornak.qtz",
                                               "-des3", "-a", "-d"})) << c.n;
    EXPECT_EQ(pattern(c.n), read(back)) << c.n;
  }
}

// With the salt given, our text and Python's are the same bytes.
TEST(EncRoutine, FixedSaltMatchesPythonByteForByte) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), ours = tmp.file("ours"), py = tmp.file("py");
  // Sizes 0 and 8 are whole blocks, where padding adds a full extra block; 100 ends inside a
  // block, and 9000 runs over many lines. The key and IV follow from the pass phrase and salt, so
  // fixing both makes the output repeatable.
  for (size_t n : {0u, 8u, 100u, 9000u}) {
    ASSERT_TRUE(writeFile(in, pattern(n)));
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-k", "vornak.qtz", "-des3", "-a", "-S",
                                               "0102030405060708", "-in", in, "-out", ours}));
    ASSERT_EQ(0, ref({"legacy-encode", "vornak.qtz", in, py, "0102030405060708"}).exitCode);
    EXPECT_EQ(read(py), read(ours)) << n;
  }
}

TEST(EncRoutine, FreshSaltEachRun) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "same input"));
  // Pass phrase and input are the same in both runs, so only the salt can make the two files
  // differ.
  for (const char* out : {"a", "b"})
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-k", "p", "-des3", "-a", "-salt", "-in", in,
                                               "-out", tmp.file(out)}));
  EXPECT_NE(read(tmp.file("a")), read(tmp.file("b")));
}

TEST(EncRoutine, DecodeFailures) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("coder"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(in, pattern(100)));
  ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-k", "right", "-des3", "-a", "-salt", "-in",
                                             in, "-out", coder}));
  const std::string text = read(coder);
  // Each row breaks one stage of decoding. "short" holds 8 bytes, less than the 16-byte header.
  // "no magic" holds 24, enough for a header and one block, but does not begin with the marker.
  // "cut" keeps 60 characters of the first 64-character line, so no line end falls inside it.
  static const struct { const char* name; std::string text; const char* message; } cases[] = {
      {"short", "U2FsdGVkX18=\n", "error reading input file"},
      {"no magic", "QUFBQUFBQUFCQkJCQkJCQkNDQ0NDQ0ND\n", "bad magic number"},
      // 45 bytes: 29 of ciphertext, not whole blocks
      {"cut", text.substr(0, 60) + "\n", "bad decrypt"},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    const std::string bad = tmp.file("bad");
    ASSERT_TRUE(writeFile(bad, c.text));
    EXPECT_EQ(1, runRoutine(openssl_enc_main,
                            {"enc", "-in", bad, "-out", out, "-k", "right", "-des3", "-a", "-d"}))
        << c.name;
  }
  EXPECT_EQ(1, runRoutine(openssl_enc_main, {"enc", "-in", tmp.file("none"), "-out",
                                             tmp.file("never"), "-k", "p", "-des3", "-a", "-d"}));
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& c : cases) EXPECT_NE(std::string::npos, err.find(c.message)) << c.name;
  EXPECT_NE(std::string::npos, err.find(tmp.file("none") + ": No such file")) << err;
  // With the input missing, the output path must not be created, so the input has to be dealt with
  // before the output is opened.
  EXPECT_FALSE(ciphertest::exists(tmp.file("never")));
}

TEST(EncRoutine, OptionsAndCommandNames) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), out = tmp.file("out"), back = tmp.file("back");
  ASSERT_TRUE(writeFile(in, "Hello"));
  testing::internal::CaptureStderr();
  // A command name other than "enc" is itself taken as the cipher to use, as with "base64" and
  // "aes-256-cbc" below. A name that is no known cipher must be refused.
  EXPECT_EQ(1, runRoutine(openssl_enc_main, {"/usr/bin/rot13", "-in", in, "-out", out}));
  EXPECT_EQ(1, runRoutine(openssl_enc_main, {"enc", "-bogus"}));
  // A cipher without any pass phrase source would prompt: it fails instead.
  EXPECT_EQ(1, runRoutine(openssl_enc_main, {"enc", "-aes-128-cbc", "-in", in, "-out", out}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("rot13 is an unknown cipher")) << err;
  EXPECT_NE(std::string::npos, err.find("unknown option '-bogus'")) << err;
  EXPECT_NE(std::string::npos, err.find("Cipher Types")) << err;
  // The space at the end closes the name; without it, a longer cipher name that starts the same
  // way would satisfy the check.
  EXPECT_NE(std::string::npos, err.find("-aes-256-cbc ")) << err;
  EXPECT_NE(std::string::npos, err.find("-des-cbc ")) << err;
  // "base64" as the command name, and pass phrase sources.
  EXPECT_EQ(0, runRoutine(openssl_enc_main, {"base64", "-in", in, "-out", out}));
  EXPECT_EQ("SGVsbG8=\n", read(out));
  // Only the first line of a pass phrase file counts, and without its line end. The second line is
  // there to show that it is ignored.
  ASSERT_TRUE(writeFile(tmp.file("pw"), "secret\nsecond\n"));
  setenv("KY_CIPHER_TEST_PW", "secret", 1);
  for (const std::string& pass : {std::string("pass:secret"), "file:" + tmp.file("pw"),
                                  std::string("env:KY_CIPHER_TEST_PW")}) {
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-aes-256-cbc", "-pass", pass, "-in", in,
                                               "-out", out})) << pass;
    // Decrypts with the phrase given directly by -k, so the text comes back only if the source
    // used for encryption produced exactly "secret".
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"aes-256-cbc", "-d", "-k", "secret", "-in", out,
                                               "-out", back})) << pass;
    EXPECT_EQ("Hello", read(back)) << pass;
  }
  // "bogus" has none of the prefixes used above (pass:, file:, env:), so it is refused and not
  // taken as the phrase itself.
  EXPECT_EQ(1, runRoutine(openssl_enc_main, {"enc", "-des3", "-pass", "bogus", "-in", in}));
}

// Single DES by option and by command name, against Python's answer; "-engine" is taken
// with its argument.
TEST(EncRoutine, SingleDesMatchesPython) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), ours = tmp.file("ours"), py = tmp.file("py"), back = tmp.file("back");
  for (size_t n : {0u, 7u, 8u, 100u}) {
    ASSERT_TRUE(writeFile(in, pattern(n)));
    // There is no -a here, so the raw bytes are compared, not base64 text. The sizes cover empty
    // input, one byte short of a block, a full block and several blocks.
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-engine", "x", "-des", "-k", "pw", "-S", "0102030405060708",
                                               "-in", in, "-out", ours})) << n;
    ASSERT_EQ(0, ref({"des-encode", "pw", in, py, "0102030405060708"}).exitCode);
    EXPECT_EQ(read(py), read(ours)) << n;
    ASSERT_EQ(0, runRoutine(openssl_enc_main, {"des", "-d", "-k", "pw", "-in", py, "-out", back})) << n;
    EXPECT_EQ(pattern(n), read(back)) << n;
  }
  // No salt is given, so the output cannot be compared byte for byte; Python decodes it instead,
  // without being told a salt. The input is still the 100-byte pattern left by the last pass of
  // the loop, which is why pattern(100) is expected.
  ASSERT_EQ(0, runRoutine(openssl_enc_main, {"enc", "-des-cbc", "-k", "pw", "-in", in, "-out", ours}));
  ASSERT_EQ(0, ref({"des-decode", "pw", ours, back}).exitCode);
  EXPECT_EQ(pattern(100), read(back));
}

}  // namespace
