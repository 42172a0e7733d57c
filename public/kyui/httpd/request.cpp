#include "public/kyui/httpd/request.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/buffer.h"

namespace httpd {

namespace {

// A port in C notation using all its text, 1..65535.
bool parse_port(const std::string& s, unsigned int* port) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_alnum(static_cast<unsigned char>(c))) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (errno || *end != '\0' || v < 1 || v > 65535) return false;
  *port = static_cast<unsigned int>(v);
  return true;
}

}  // namespace

int host_normalize(buffer* b) {
  std::string h(b->ptr ? b->ptr : "", buf_length(b));
  std::string out;
  std::string port_text;
  bool has_port = false;
  if (!h.empty() && h[0] == '[') {
    if (h.size() < 3) return -1;
    size_t close = h.find(']');
    if (close == std::string::npos) return -1;
    if (close + 1 < h.size()) {
      if (h[close + 1] != ':') return -1;
      port_text = h.substr(close + 2);
      has_port = !port_text.empty();
    }
    std::string inner = h.substr(1, close - 1);
    std::string zone;
    size_t pct = inner.find('%');
    if (pct != std::string::npos) {
      zone = inner.substr(pct);
      inner.resize(pct);
    }
    struct in6_addr a6;
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return -1;
    if (!inet_ntop(AF_INET6, &a6, text, sizeof text)) return -1;
    std::string addr = std::string(text) + zone;
    if (addr.size() > 61) return -1;
    out = "[" + addr + "]";
  } else {
    if (!h.empty() && h[0] == ':') return -1;
    size_t colon = h.find(':');
    std::string name = h.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = h.substr(colon + 1);
      has_port = !port_text.empty();
    }
    if (!name.empty() && is_digit(static_cast<unsigned char>(name[0]))) {
      struct in_addr a4;
      char text[INET_ADDRSTRLEN];
      if (inet_aton(name.c_str(), &a4) && inet_ntop(AF_INET, &a4, text, sizeof text)) name = text;
    }
    out = name;
  }
  if (has_port) {
    unsigned int port;
    if (!parse_port(port_text, &port)) return -1;
    out += ":" + std::to_string(port);
  }
  buf_assign(b, out.data(), out.size());
  return 0;
}

}  // namespace httpd
