#include "application/notes/shareLink.h"

#include <algorithm>
#include <cctype>

namespace {

struct shareLinkParts {
  std::string scheme, host, port, rest;  // rest: from the first "/", "?" or "#" on
};

std::string shareLinkLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// scheme "://" host [":" port] rest; no user information.
bool shareLinkSplit(const std::string& url, shareLinkParts& out) {
  const size_t mark = url.find("://");
  if (mark == std::string::npos || mark == 0) return false;
  out.scheme = shareLinkLower(url.substr(0, mark));
  if (out.scheme != "http" && out.scheme != "https") return false;
  const size_t start = mark + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  out.port.clear();
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    out.host = shareLinkLower(authority.substr(0, close + 1));
    const std::string tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return false;
      out.port = tail.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    out.host = shareLinkLower(authority.substr(0, colon));
    if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return false;
  for (char c : out.port)
    if (c < '0' || c > '9') return false;
  if (out.port.size() > 5) return false;
  if (out.port.empty()) out.port = out.scheme == "https" ? "443" : "80";
  while (out.port.size() > 1 && out.port[0] == '0') out.port.erase(0, 1);
  out.rest = url.substr(end);
  return true;
}

}  // namespace

namespace shareLink {

bool isServiceLink(const std::string& link, const std::string& baseUrl, std::string* items) {
  shareLinkParts base, given;
  if (!shareLinkSplit(baseUrl, base) || !shareLinkSplit(link, given)) return false;
  if (base.scheme != given.scheme || base.host != given.host || base.port != given.port)
    return false;
  // The base may carry a path of its own ("https://host/app"), followed as it is.
  const std::string prefix = base.rest + kPath;
  if (given.rest.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string list = given.rest.substr(prefix.size());
  if (list.empty()) return false;
  if (items != nullptr) *items = list;
  return true;
}

std::string displayForm(const std::string& link, int tail) {
  if (link.size() <= 45) return link;
  const size_t keep = tail < 0 ? 0 : static_cast<size_t>(tail);
  return link.substr(0, 15) + "......" + link.substr(link.size() - std::min(keep, link.size()));
}

}  // namespace shareLink
