/*
 * Recognises links of the web service by their prefix and shortens long ones for display.
 */
#include "application/notes/shareLink.h"

#include <algorithm>

namespace shareLink {

bool isServiceLink(const std::string& link, const std::string& baseUrl, std::string* items) {
  const std::string prefix = baseUrl + kPath;
  if (link.size() < prefix.size() || link.compare(0, prefix.size(), prefix) != 0) return false;
  if (items != nullptr) *items = link.substr(prefix.size());
  return true;
}

std::string displayForm(const std::string& link, int tail) {
  if (link.size() <= 45) return link;
  // A negative tail keeps nothing, and min() stops the start position from wrapping below zero
  // when the tail exceeds the length.
  const size_t keep = tail < 0 ? 0 : static_cast<size_t>(tail);
  return link.substr(0, 15) + "......" + link.substr(link.size() - std::min(keep, link.size()));
}

}  // namespace shareLink
