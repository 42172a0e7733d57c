#pragma once
#include <cstddef>
#include <string>

namespace ge {

/// The keyword vocabulary of particle and material scripts, read-only. Which words an
/// object kind accepts is up to its translator; names compare exactly (case-sensitive).
extern const char* const kPSKeywords[];
extern const size_t kPSKeywordCount;
extern const char* const kPSMaterialKeywords[];
extern const size_t kPSMaterialKeywordCount;

bool psIsKeyword(const std::string& word);

}  // namespace ge
