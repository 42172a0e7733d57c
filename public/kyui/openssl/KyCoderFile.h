#pragma once
#include <string>

// Encrypted series archives (".coder" files).
//
// coderEncodeFile writes the authenticated form: the magic "ZXCODER2", the scrypt cost
// (log2 N, r, p: 15, 8, 1), a random 16-byte salt and a random 8-byte nonce prefix (35
// header bytes), then the input in segments of 64 KiB, each AES-256-GCM sealed under the
// scrypt key with the nonce prefix + 32-bit big-endian segment counter and a 16-byte tag.
// The header and a last-segment flag are authenticated with every segment, so a cut,
// reordered, extended or altered file fails as a wrong passphrase does. A new output is
// created 0600; a failed encode removes it.
//
// coderDecodeFile opens that form (its output appears, renamed into place, only when the
// whole input was read and checked) and, through the enc routine ("enc -in IN -out OUT
// -k PASS -des3 -a -d"), the legacy salted triple-DES base64 text the stored objects were
// written in. That text has no tag: under a wrong passphrase about 1 decode in 256 passes
// with garbage output. What a failed legacy decode leaves in its output (empty or
// partial; mode 0600 when new) is the caller's to remove; an argument of more than 255
// characters fails without running the routine.
//
// Both take their strings by value and never change the input; a missing input creates
// no output. Diagnostics go to standard error; passphrases are never written anywhere.
// Threads: any thread; legacy runs share the cipher routines' lock.

/// The user-defaults key of the archive passphrase.
constexpr char kCoderPassphraseKey[] = "oss_coder_passphrase";
/// The passphrase under which the stored archives were written, used while the setting
/// is unset.
constexpr char kCoderDefaultPassphrase[] = "vornak.qtz";

bool coderEncodeFile(std::string inputPath, std::string outputPath, std::string passphrase);
bool coderDecodeFile(std::string inputPath, std::string outputPath, std::string passphrase);

/// The passphrase setting from the user defaults, the default when unset.
std::string coderPassphrase();
