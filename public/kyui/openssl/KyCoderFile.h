#pragma once
#include <string>

// Encrypted series archives (".coder" files).
//
// coderEncodeFile writes the version 2 form: the magic "ZXCODER2", the scrypt cost
// (log2 N, r, p: 15, 8, 1), a random 16-byte salt and a random 8-byte nonce prefix (35
// header bytes), then the input in segments of 64 KiB, each AES-256-GCM sealed under the
// scrypt key with the nonce prefix + 32-bit big-endian segment counter and a 16-byte tag.
// The header and a last-segment flag are authenticated with every segment, so a cut,
// reordered, extended or altered file fails as a wrong passphrase does.
//
// coderDecodeFile opens that form, and through the enc routine the legacy salted
// triple-DES base64 text (a file that begins with the base64 of "Salted__"), so stored
// objects keep opening; a file in neither form is refused without trying either. Its output appears (renamed
// into place, mode 0600) only when the whole input was read and checked; the legacy form
// has no tag and a wrong passphrase there still passes about 1 time in 256.
//
// Both take their strings by value, never change the input, and on failure leave no
// output file. Diagnostics go to standard error; pass phrases are never written anywhere.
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
