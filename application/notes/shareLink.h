#pragma once
#include <string>

// Share links of the web service: base address + "/l.php?" + the list of shared items.
// Pure text functions; any thread.
namespace shareLink {

/// The path and query mark that follow the base address.
constexpr const char* kPath = "/l.php?";

/// True when `link` begins with `baseUrl` followed by "/l.php?" (byte for byte); what
/// follows, possibly empty, goes into `items` when given.
bool isServiceLink(const std::string& link, const std::string& baseUrl,
                   std::string* items = nullptr);

/// The link as a text field shows it: longer than 45 characters, its first 15, "......"
/// and its last `tail` characters; otherwise the link itself.
std::string displayForm(const std::string& link, int tail);

}  // namespace shareLink
