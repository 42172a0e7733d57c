#pragma once
#include <string>

// Encrypted series archives (".coder" files).
//
// coderEncodeFile writes the salted triple-DES text through the enc routine ("enc -k PASS
// -des3 -a -salt -in IN -out OUT"): base64 in 64-character lines of "Salted__", an 8-byte
// random salt and the DES-EDE3-CBC ciphertext under the MD5 key of passphrase and salt.
// Every build reads it. That text has no tag: under a wrong passphrase about 1 decode in
// 256 passes with garbage output.
//
// coderDecodeFile opens that text and the authenticated form earlier builds wrote: the
// magic "ZXCODER2", the scrypt cost (log2 N, r, p), a random 16-byte salt and an 8-byte
// nonce prefix (35 header bytes), then segments of 64 KiB, each AES-256-GCM sealed under
// the scrypt key with the nonce prefix + 32-bit big-endian segment counter, a 16-byte tag,
// the header and a last-segment flag authenticated.
//
// Both write a temporary file beside the output and rename it into place only when the
// run succeeded: a failed encode or decode (missing input, not an archive, wrong
// passphrase, damage) leaves no output and an existing output as it was. A new output is
// 0600, an existing one keeps its mode. Arguments of more than 255 characters fail without
// a run of the routine (the authenticated form takes any length). Both take their strings
// by value and never change the input. Diagnostics go to standard error; passphrases are
// never written anywhere. Threads: any thread; runs of the routine share its lock.

/// The user-defaults key of the archive passphrase.
constexpr char kCoderPassphraseKey[] = "oss_coder_passphrase";
/// The passphrase under which the stored archives were written, used while the setting
/// is unset.
constexpr char kCoderDefaultPassphrase[] = "vornak.qtz";

bool coderEncodeFile(std::string inputPath, std::string outputPath, std::string passphrase);
bool coderDecodeFile(std::string inputPath, std::string outputPath, std::string passphrase);

/// The passphrase setting from the user defaults, the default when unset.
std::string coderPassphrase();
