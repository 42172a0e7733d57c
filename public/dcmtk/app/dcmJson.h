#pragma once
#include <string>
#include <utility>
#include <vector>

namespace dcmSDK {

/// One JSON object of string members, in the given order, with every value escaped, so
/// that a text from a peer can never add or change members.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace dcmSDK
