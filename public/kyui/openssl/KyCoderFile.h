#pragma once
#include <string>

// Encrypted series archives (".coder" files).
//
// coderEncodeFile runs the enc routine with "enc -k PASS -des3 -a -salt -in IN -out OUT":
// the input encrypted with salted triple DES (CBC, key and IV by the MD5 key derivation
// of the classic command, PKCS #7 padding) after the "Salted__" header and its 8-byte
// salt, written as base64 in lines of 64 characters. coderDecodeFile runs "enc -in IN
// -out OUT -k PASS -des3 -a -d" for that text. Every build of the program reads what any
// other writes. The form has no tag: under a wrong passphrase about 1 decode in 256
// passes with garbage output.
//
// coderDecodeFile also opens the authenticated form that earlier builds of ours wrote
// (magic "ZXCODER2", scrypt and AES-256-GCM segments); its output appears only when the
// whole input was read and checked.
//
// Both take their strings by value and never change the input. The output is created or
// truncated (mode 0600 when new); what a failed run leaves there (empty or partial) is the
// caller's to remove. A missing input creates no output. An argument of more than 255
// characters fails without running the routine. Diagnostics go to standard error;
// passphrases are never written anywhere.
// Threads: any thread; runs share the cipher routines' lock.

/// The user-defaults key of the archive passphrase.
constexpr char kCoderPassphraseKey[] = "oss_coder_passphrase";
/// The passphrase under which the stored archives were written, used while the setting
/// is unset.
constexpr char kCoderDefaultPassphrase[] = "vornak.qtz";

bool coderEncodeFile(std::string inputPath, std::string outputPath, std::string passphrase);
bool coderDecodeFile(std::string inputPath, std::string outputPath, std::string passphrase);

/// The passphrase setting from the user defaults, the default when unset.
std::string coderPassphrase();
