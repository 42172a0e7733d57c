#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The store's string hash against an independent answer: std::hash<std::string> of libc++,
// printed by a small program built with clang and libc++ (tests/support/libcxx_hash.cpp).
namespace zxtest {

/// Texts that reach every path of the 64-bit string hash: every length up to 300 (three
/// random texts each, fixed seed), some UIDs and names of the store, and a long text.
std::vector<std::string> hashTestTexts();

/// libc++'s std::hash<std::string> of each text, in order. False (with the reason in *why)
/// when the reference program is not built (no clang or no libc++) or fails.
bool libcxxStringHashes(const std::vector<std::string>& texts, std::vector<uint64_t>* hashes,
                        std::string* why);

}  // namespace zxtest
