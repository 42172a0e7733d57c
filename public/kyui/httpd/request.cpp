/*
 * Parses a received HTTP request header into the connection's fields and decides whether a body
 * follows, the connection stays open or an error status is due. request_parse copies the text, has
 * parse_request_line read the method, target and version, then parse_fields cut the rest into
 * fields for apply_field. They share one parser record; fail sets the status and its stop flag,
 * after which parsing ends. Checks that need several fields together, such as a missing Host or
 * length, run only after all fields are read. The host can also be validated and rewritten into
 * one spelling by host_normalize.
 */
#include "public/kyui/httpd/request.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"

namespace httpd {

namespace {

// A port in C notation using all its text, 1..65535.
bool parse_port(const std::string& s, unsigned int* port) {
  if (s.empty()) return false;
  for (char c : s) {
    // strtoul would skip leading blanks and accept a sign. Letting only letters and digits through
    // refuses a port such as -1 or +80 before the conversion.
    if (!is_alnum(static_cast<unsigned char>(c))) return false;
  }
  errno = 0;
  char* end = nullptr;
  // Base 0 reads 0x50 and 0120 both as 80. The end pointer catches text such as 80a, and errno a
  // number too large for the type.
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (errno || *end != '\0' || v < 1 || v > 65535) return false;
  *port = static_cast<unsigned int>(v);
  return true;
}

// Decimal 1..65535 without a leading zero: the text the port is written back as.
bool port_is_plain(const char* p, size_t n) {
  // The leading-zero test also refuses port 0. Five digits give at most 99999, so v cannot
  // overflow.
  if (n == 0 || n > 5 || p[0] == '0') return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_digit(static_cast<unsigned char>(p[i]))) return false;
    v = v * 10 + static_cast<unsigned>(p[i] - '0');
  }
  return v <= 65535;
}

// Four decimal parts 0..255 without leading zeros: the text the address is written back as.
bool ipv4_is_plain(const char* p, size_t n) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t st = i;
    unsigned v = 0;
    // At most three digits are read per part. In 1234.1.1.1 the scan stops before the 4, which is
    // not a dot, and the address is refused.
    while (i < n && is_digit(static_cast<unsigned char>(p[i])) && i - st < 3) {
      v = v * 10 + static_cast<unsigned>(p[i] - '0');
      ++i;
    }
    const size_t len = i - st;
    if (len == 0 || v > 255 || (len > 1 && p[st] == '0')) return false;
    if (++parts == 4) return i == n;
    if (i >= n || p[i] != '.') return false;
    ++i;
  }
}

// A host that normalizing leaves as it is: a name (or a plain dotted address) and, after
// a colon, a plain port. Most requests carry one; they skip the conversions below.
bool host_is_normal(const char* h, size_t len) {
  if (len && (h[0] == '[' || h[0] == ':')) return false;
  const char* colon = static_cast<const char*>(memchr(h, ':', len));
  const size_t nlen = colon ? static_cast<size_t>(colon - h) : len;
  // A colon with no port after it is not plain, so such a host takes the long way through
  // host_normalize, which drops the colon.
  if (colon && !port_is_plain(colon + 1, len - nlen - 1)) return false;
  // Only a name that starts with a digit is treated as a possible address: 127.1 needs converting,
  // while example.com is already normal.
  return nlen == 0 || !is_digit(static_cast<unsigned char>(h[0])) || ipv4_is_plain(h, nlen);
}

}  // namespace

int host_normalize(buffer* b) {
  if (!buf_is_unset(b) && host_is_normal(b->ptr, buf_length(b))) return 0;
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
    // The zone is cut off because inet_pton takes a bare address only. It is put back unchanged
    // behind the rewritten address.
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
    // The first colon splits name and port. An IPv6 address without brackets, such as fe80::1,
    // yields the port text ":1", which parse_port refuses.
    size_t colon = h.find(':');
    std::string name = h.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = h.substr(colon + 1);
      has_port = !port_text.empty();
    }
    if (!name.empty() && is_digit(static_cast<unsigned char>(name[0]))) {
      struct in_addr a4;
      char text[INET_ADDRSTRLEN];
      // inet_aton reads short, hex and octal forms, so 127.1 and 0x7f.1 both become 127.0.0.1. A
      // name it refuses, such as 3com.example, is kept as it is.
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


namespace {

const char kSrc[] = "public/kyui/httpd/request";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Host rules of the strict parse option.
bool host_is_valid(const char* h, size_t len) {
  if (len == 0) return false;
  // In brackets only hex digits, dots and up to seven colons may stand, so a zone is refused by
  // its percent sign. A colon and decimal digits may follow the bracket.
  if (h[0] == '[') {
    size_t i = 1;
    int colons = 0;
    for (; i < len && h[i] != ']'; ++i) {
      char c = h[i];
      if (c == ':') {
        if (++colons > 7) return false;
      } else if (c != '.' && !is_hex(static_cast<unsigned char>(c))) {
        return false;
      }
    }
    if (i >= len) return false;
    ++i;
    if (i == len) return true;
    if (h[i] != ':') return false;
    for (++i; i < len; ++i) {
      if (!is_digit(static_cast<unsigned char>(h[i]))) return false;
    }
    return true;
  }
  size_t end = len;
  // Looks for a port from the right, passing over digits only. For host:80, end becomes 4. For
  // host:8a the scan stops at the a, the colon stays in the name and the label check refuses it.
  for (size_t i = len; i > 0; --i) {
    char c = h[i - 1];
    if (c == ':') {
      end = i - 1;
      break;
    }
    if (!is_digit(static_cast<unsigned char>(c))) break;
  }
  if (end == 0) return false;
  if (h[end - 1] == '.') --end;  // one trailing dot
  if (end == 0) return false;
  // labels from the right
  bool first_label = true;
  bool numeric = false;
  int labels = 0;
  size_t stop = end;
  while (true) {
    size_t start = stop;
    while (start > 0 && h[start - 1] != '.') --start;
    // Refuses a leading dot and two dots in a row.
    if (start == stop) return false;  // empty label
    bool all_digits = true;
    for (size_t i = start; i < stop; ++i) {
      char c = h[i];
      if (!is_alnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (!is_digit(static_cast<unsigned char>(c))) all_digits = false;
    }
    // The rightmost label decides. If it is all digits, the others must be too and there must be
    // four: 1.2.3 and a.2.3.4 are refused. 1.example.com passes because com is not numeric.
    if (first_label) numeric = all_digits;
    if (numeric && !all_digits) return false;
    if (!is_alnum(static_cast<unsigned char>(h[start]))) return false;
    ++labels;
    first_label = false;
    if (start == 0) break;
    stop = start - 1;
  }
  return !numeric || labels == 4;
}

// Strips one trailing dot of the name (before the port).
void host_drop_trailing_dot(buffer* b) {
  // Finds the end of the name as host_is_valid does. For example.com.:80, end is 12; the last
  // three bytes move one place left and the length goes from 15 to 14.
  size_t len = buf_length(b);
  if (len == 0 || b->ptr[0] == '[') return;
  size_t end = len;
  for (size_t i = len; i > 0; --i) {
    if (b->ptr[i - 1] == ':') {
      end = i - 1;
      break;
    }
    if (!is_digit(static_cast<unsigned char>(b->ptr[i - 1]))) break;
  }
  // A host that is only a dot is kept, so the name is not emptied here.
  if (end > 1 && b->ptr[end - 1] == '.') {
    memmove(b->ptr + end - 1, b->ptr + end, len - end);
    buf_set_length(b, len - 1);
  }
}

// The separators a field name may not hold.
struct separator_table {
  bool is[256] = {};
  separator_table() {
    // The colon is absent because it ends the name. Space and tab are also absent, since
    // parse_fields handles them before this table is asked.
    for (const char* s = "\"(),/;<=>?@[\\]{}"; *s; ++s) is[static_cast<unsigned char>(*s)] = true;
  }
};
const separator_table kSeparators;

// Separators are refused in both modes. Strict mode adds control characters and bytes from 127 up;
// the other mode adds only the zero byte.
bool key_char_refused(unsigned char c, bool strict) {
  return kSeparators.is[c] || (strict ? (c < 32 || c >= 127) : c == 0);
}

// What the request line and the fields leave behind for the later checks. The have_ flags detect
// duplicates and missing fields, line_host says that the host came from the request target, and
// stop says that the status is already decided.
struct parser {
  server* srv;
  connection* con;
  bool strict;
  int wish;  // -1 none, 0 close, 1 keep-alive
  bool line_host;
  bool have_cl, cl_overflow, have_ct, have_te;
  bool stop;
};

// Status 505 alone leaves keep_alive as it was. A null msg logs nothing, for callers that have
// logged their own text or want none.
void fail(parser& ps, int status, const char* msg) {
  connection* con = ps.con;
  con->http_status = status;
  if (status != 505) con->keep_alive = 0;
  con->backend_keep_alive = 0;
  if (ps.srv->server_options.log_request_header_on_error && msg) {
    errorlog_write(ps.srv, kSrc, __LINE__, "s", msg);
    errorlog_write(ps.srv, kSrc, __LINE__, "Sb", "request-header:\n", con->request);
  }
  ps.stop = true;
}

bool name_is(const char* n, size_t nl, const char* want) {
  // The length is compared first, so a mere prefix does not match and n need not be
  // null-terminated.
  size_t wl = strlen(want);
  return nl == wl && strncasecmp(n, want, wl) == 0;
}

data_string* add_header(connection* con, const char* n, size_t nl, const char* v, size_t vl) {
  data_string* ds = static_cast<data_string*>(arr_take_unused(con->request_headers, TYPE_STRING));
  if (!ds) ds = data_string_init();
  buf_assign(ds->key, n, nl);
  buf_assign(ds->value, v, vl);
  arr_insert(con->request_headers, ds);
  // Looked up again instead of returning ds, so that the caller gets the entry the array holds
  // under this name.
  const long ndx = array_get_index(con->request_headers, n, nl, nullptr);
  return static_cast<data_string*>(con->request_headers->data[ndx]);
}

void apply_field(parser& ps, const char* n, size_t nl, const char* v, size_t vl) {
  connection* con = ps.con;
  // A field without a value is dropped as if it were not sent. A POST with an empty Content-Length
  // therefore ends in 411.
  if (vl == 0) return;
  if (name_is(n, nl, "Connection")) {
    size_t i = 0;
    while (i < vl) {
      while (i < vl && (v[i] == ',' || is_blank(v[i]))) ++i;
      size_t st = i;
      while (i < vl && v[i] != ',' && !is_blank(v[i])) ++i;
      // The first known word wins, even across repeated Connection fields: "close, keep-alive"
      // gives 0. Other words are skipped.
      if (ps.wish == -1) {
        if (name_is(v + st, i - st, "keep-alive")) ps.wish = 1;
        else if (name_is(v + st, i - st, "close")) ps.wish = 0;
      }
    }
  } else if (name_is(n, nl, "Content-Length")) {
    // Added before the checks, because the error messages here and for 413 read the value back
    // from request_headers.
    add_header(con, n, nl, v, vl);
    if (ps.have_cl) {
      fail(ps, 400, "duplicate Content-Length-header -> 400");
      return;
    }
    ps.have_cl = true;
    uint64_t x = 0;
    for (size_t i = 0; i < vl; ++i) {
      if (!is_digit(static_cast<unsigned char>(v[i]))) {
        con->http_status = 400;
        con->keep_alive = 0;
        if (ps.srv->server_options.log_request_header_on_error) {
          errorlog_write(ps.srv, kSrc, __LINE__, "sbs", "content-length broken:",
                         arr_get(con->request_headers, "Content-Length") ?
                           static_cast<data_string*>(arr_get(con->request_headers, "Content-Length"))->value : nullptr,
                         "-> 400");
        }
        ps.stop = true;
        return;
      }
      unsigned d = static_cast<unsigned>(v[i] - '0');
      // Tested before multiplying, so x cannot pass INT64_MAX. 9223372036854775807 fits; with a
      // last digit of 8 the limit is 922337203685477579, x is one more, and the flag is set. Later
      // digits are still checked, so a stray letter gives 400 and not 413.
      if (x > (static_cast<uint64_t>(INT64_MAX) - d) / 10) ps.cl_overflow = true;
      else x = x * 10 + d;
    }
    con->content_length = ps.cl_overflow ? INT64_MAX : static_cast<off_t>(x);
    return;
  } else if (name_is(n, nl, "Content-Type")) {
    data_string* ds = add_header(con, n, nl, v, vl);
    if (ps.have_ct) return fail(ps, 400, "duplicate Content-Type-header -> 400");
    ps.have_ct = true;
    // Borrowed from the header entry, not copied: it holds only while that entry's text stays in
    // place. The same goes for the If-Modified-Since, If-None-Match and Range pointers below.
    con->http_content_type = ds->value->ptr;
    return;
  } else if (name_is(n, nl, "Expect")) {
    add_header(con, n, nl, v, vl);
    if (ps.srv->server_options.reject_expect_100_with_417 && name_is(v, vl, "100-continue")) {
      con->http_status = 417;
      con->keep_alive = 0;
      ps.stop = true;
    }
    return;
  } else if (name_is(n, nl, "Host")) {
    // A host in the request target wins; the Host field is then not even added to request_headers.
    if (ps.line_host) return;
    add_header(con, n, nl, v, vl);
    if (!buf_is_unset(con->http_host)) return fail(ps, 400, "duplicate Host-header -> 400");
    buf_assign(con->http_host, v, vl);
    return;
  } else if (name_is(n, nl, "If-Modified-Since")) {
    if (con->http_if_modified_since) {
      // A repeat with the same value, letter case aside, is ignored; a different value is refused.
      if (strlen(con->http_if_modified_since) == vl && strncasecmp(con->http_if_modified_since, v, vl) == 0) return;
      add_header(con, n, nl, v, vl);
      return fail(ps, 400, "duplicate If-Modified-Since header -> 400");
    }
    con->http_if_modified_since = add_header(con, n, nl, v, vl)->value->ptr;
    return;
  } else if (name_is(n, nl, "If-None-Match")) {
    // The first field counts; later ones are neither added nor refused.
    if (con->http_if_none_match) return;
    con->http_if_none_match = add_header(con, n, nl, v, vl)->value->ptr;
    return;
  } else if (name_is(n, nl, "Range")) {
    data_string* ds = add_header(con, n, nl, v, vl);
    if (con->http_range) return fail(ps, 400, "duplicate Range-header -> 400");
    // Needs a dash somewhere after the unit. "bytes=0-99" leaves http_range at "0-99"; other text
    // leaves it unset.
    if (vl > 6 && strncasecmp(v, "bytes=", 6) == 0 && memchr(v + 6, '-', vl - 6)) {
      con->http_range = ds->value->ptr + 6;
    }
    return;
  } else if (name_is(n, nl, "Transfer-Encoding")) {
    ps.have_te = true;
  }
  add_header(con, n, nl, v, vl);
}

// Decimal digits, as many as there are; a number past a million stays a million (no
// version that large is known).
bool parse_version_number(const char* s, size_t n, unsigned* out) {
  if (n == 0) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!is_digit(static_cast<unsigned char>(s[i]))) return false;
    // Growth stops once v reaches a million, so v is at most 9999999 and cannot overflow. Leading
    // zeros are accepted: HTTP/1.01 reads as 1.1.
    v = v >= 1000000 ? v : v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  *out = v;
  return true;
}

void parse_request_line(parser& ps, const char* line, size_t len) {
  connection* con = ps.con;
  size_t sp[2];
  int spaces = 0;
  for (size_t i = 0; i < len; ++i) {
    if (line[i] != ' ') continue;
    // Exactly two spaces may occur, so a target cannot contain one. Two in a row leave an empty
    // target, which is refused further down.
    if (spaces == 2) return fail(ps, 400, "overlong request line -> 400");
    sp[spaces++] = i;
  }
  buf_assign(con->request_line, line, len);
  if (spaces < 2) return fail(ps, 400, "incomplete request line -> 400");
  std::string method(line, sp[0]);
  const char* target = line + sp[0] + 1;
  size_t tlen = sp[1] - sp[0] - 1;
  const char* proto = line + sp[1] + 1;
  size_t plen = len - sp[1] - 1;
  // http_method_key takes a C string, where a zero byte would hide the rest, so a method
  // containing one is treated as unknown.
  int m = method.find('\0') == std::string::npos ? http_method_key(method.c_str()) : -1;
  if (m < 0) return fail(ps, 501, "unknown http-method -> 501");
  con->request_method = m;
  if (plen < 5 || memcmp(proto, "HTTP/", 5) != 0) return fail(ps, 400, "unknown protocol -> 400");
  const char* ver = proto + 5;
  size_t vlen = plen - 5;
  const char* dot = static_cast<const char*>(memchr(ver, '.', vlen));
  unsigned major, minor;
  if (!dot || !parse_version_number(ver, static_cast<size_t>(dot - ver), &major) ||
      !parse_version_number(dot + 1, vlen - static_cast<size_t>(dot - ver) - 1, &minor)) {
    return fail(ps, 400, "unknown protocol -> 400");
  }
  if (major == 1 && minor == 1) {
    // With HTTP/1.1 turned off the request counts as 1.0: Host is not required and keep-alive must
    // be asked for.
    con->http_version = con->conf.allow_http11 ? HTTP_VERSION_1_1 : HTTP_VERSION_1_0;
  } else if (major == 1 && minor == 0) {
    con->http_version = HTTP_VERSION_1_0;
  } else {
    return fail(ps, 505, "unknown HTTP version -> 505");
  }
  size_t skip = 0;
  if (tlen > 7 && memcmp(target, "http://", 7) == 0) skip = 7;
  else if (tlen > 8 && memcmp(target, "https://", 8) == 0) skip = 8;
  const char* host = nullptr;
  size_t hlen = 0;
  // Splits an absolute target. With scheme http, host a and path /x, tlen goes from 10 to 2 and
  // the target becomes /x. Without a slash after the host, the target stays whole and no host is
  // taken from it.
  if (skip) {
    const char* slash = static_cast<const char*>(memchr(target + skip, '/', tlen - skip));
    if (slash) {
      host = target + skip;
      hlen = static_cast<size_t>(slash - host);
      tlen -= static_cast<size_t>(slash - target);
      target = slash;
    }
  }
  for (size_t i = 0; i < tlen; ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    bool bad = ps.strict ? (c <= 32 || c == 127 || c == 255) : c == 0;
    if (!bad) continue;
    if (ps.srv->server_options.log_request_header_on_error) {
      if (c > 32 && c != 127) {
        char ch[2] = {static_cast<char>(c), 0};
        errorlog_write(ps.srv, kSrc, __LINE__, "sss", "invalid character in URI -> 400", ch, "");
      } else {
        errorlog_write(ps.srv, kSrc, __LINE__, "sd", "invalid character in URI -> 400", static_cast<int>(c));
      }
    }
    return fail(ps, 400, nullptr);
  }
  buf_assign(con->request_uri, target, tlen);
  buf_assign_buffer(con->orig_uri, con->request_uri);
  con->http_status = 0;
  if (tlen == 0) return fail(ps, 400, "no uri specified -> 400");
  if (host) {
    ps.line_host = true;
    add_header(con, "Host", 4, host, hlen);
    buf_assign(con->http_host, host, hlen);
  }
}

void parse_fields(parser& ps, const char* p, size_t len) {
  connection* con = ps.con;
  std::string name, value;
  bool have_field = false;
  size_t i = 0;
  // A field is applied only when the next one starts or the header ends, since a continuation line
  // may still add to its value. Trailing blanks are cut after the joining for the same reason.
  auto flush = [&]() {
    if (!have_field) return;
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    apply_field(ps, name.data(), name.size(), value.data(), value.size());
    have_field = false;
  };
  while (i < len && !ps.stop) {
    if (p[i] == '\r' && i + 1 < len && p[i + 1] == '\n') break;  // end of header
    bool continuation = is_blank(p[i]);
    if (continuation) {
      if (!have_field) return fail(ps, 400, "WS at the start of first line -> 400");
    } else {
      flush();
      if (ps.stop) return;
      name.clear();
      size_t st = i;
      while (i < len && p[i] != ':') {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == ' ' || c == '\t') {
          size_t j = i;
          while (j < len && is_blank(p[j])) ++j;
          // Blanks between name and colon are accepted and left out of the name. i then stands on
          // the colon, just as when the loop ends normally.
          if (j >= len || p[j] != ':') return fail(ps, 400, "WS character in key -> 400");
          name.assign(p + st, i - st);
          i = j;
          break;
        }
        if (c == '\r') return fail(ps, 400, "CR without LF -> 400");
        if (key_char_refused(c, ps.strict)) {
          if (ps.srv->server_options.log_request_header_on_error) {
            errorlog_write(ps.srv, kSrc, __LINE__, "sbsds", "invalid character in key", con->request,
                           std::string(p + i, len - i).c_str(), static_cast<int>(c), "-> 400");
          }
          return fail(ps, 400, nullptr);
        }
        ++i;
      }
      if (i >= len) return fail(ps, 400, "CR without LF -> 400");
      // Still empty after this means that the line began with its colon.
      if (name.empty()) name.assign(p + st, i - st);
      if (name.empty()) return fail(ps, 400, "invalid character in key -> 400");
      ++i;  // the colon
      value.clear();
      have_field = true;
    }
    while (i < len && is_blank(p[i])) ++i;
    const size_t vst = i;
    while (i < len && p[i] != '\r') {
      unsigned char c = static_cast<unsigned char>(p[i]);
      if (ps.strict ? (c < 32 && c != '\t') : c == 0) {
        if (ps.srv->server_options.log_request_header_on_error) {
          errorlog_write(ps.srv, kSrc, __LINE__, "sds", "invalid char in header", static_cast<int>(c), "-> 400");
        }
        return fail(ps, 400, nullptr);
      }
      ++i;
    }
    // A continuation is joined without its leading blanks: "a" followed by a line " b" gives "ab".
    // A blank at the end of the first line is kept, and "a " then gives "a b".
    value.append(p + vst, i - vst);
    if (i + 1 >= len || p[i + 1] != '\n') return fail(ps, 400, "CR without LF -> 400");
    i += 2;
  }
  // The last field has no following line to trigger it. It can still fail, which is why
  // request_parse tests ps.stop after this call.
  flush();
}

}  // namespace

// Returns 1 when a body follows, otherwise 0, also on failure, where con->http_status holds the
// reason. content_length, http_host and the borrowed header pointers must be reset beforehand:
// they are written only when a field brings them, yet are tested as part of this request.
int request_parse(server* srv, connection* con) {
  if (con->conf.log_request_header) {
    errorlog_write(srv, kSrc, __LINE__, "sdsdSb", "fd:", con->fd, "request-len:",
                   static_cast<int>(buf_length(con->request)), "\n", con->request);
  }
  // Parsing reads the copy, so con->request keeps the text as received for the error logs.
  buf_assign_buffer(con->parse_request, con->request);
  const char* p = con->parse_request->ptr ? con->parse_request->ptr : "";
  size_t len = buf_length(con->parse_request);
  // Line ends left in front of a further request on the same connection are skipped, one pair at
  // most; a first request gets no such allowance.
  if (con->request_count > 1 && len >= 2 && p[0] == '\r' && p[1] == '\n') {
    p += 2;
    len -= 2;
  }
  parser ps = {srv, con, (con->conf.http_parseopts & 1) != 0, -1, false, false, false, false, false, false};
  const char* eol = static_cast<const char*>(memchr(p, '\r', len));
  // A CR without LF does not end the request line; the search goes on behind it.
  while (eol && (eol + 1 == p + len || eol[1] != '\n')) {
    eol = static_cast<const char*>(memchr(eol + 1, '\r', static_cast<size_t>(p + len - eol - 1)));
  }
  if (!eol) {
    fail(ps, 400, "incomplete request line -> 400");
    return 0;
  }
  parse_request_line(ps, p, static_cast<size_t>(eol - p));
  if (ps.stop) return 0;
  size_t off = static_cast<size_t>(eol - p) + 2;
  parse_fields(ps, p + off, len - off);
  con->header_len = buf_length(con->request);
  if (ps.stop) return 0;

  if (con->http_version == HTTP_VERSION_1_1) {
    // HTTP/1.1 stays open unless close was asked for, 1.0 only if keep-alive was. This is set
    // before the checks below so that fail can still turn it off.
    con->keep_alive = ps.wish != 0;
    if (buf_is_empty(con->http_host)) {
      fail(ps, 400, "HTTP/1.1 but Host missing -> 400");
      return 0;
    }
  } else {
    con->keep_alive = ps.wish == 1;
  }
  if (!buf_is_unset(con->http_host)) {
    const unsigned opts = con->conf.http_parseopts;
    // Bit 2 drops the dot and validates, bit 4 rewrites, in that order. With both bits 127.1 is
    // refused for having two labels; with bit 4 alone it becomes 127.0.0.1.
    if (opts & 2) host_drop_trailing_dot(con->http_host);
    bool ok = !(opts & 2) || host_is_valid(con->http_host->ptr, buf_length(con->http_host));
    if (ok && (opts & 4)) ok = host_normalize(con->http_host) == 0;
    if (!ok) {
      fail(ps, 400, "Invalid Hostname -> 400");
      return 0;
    }
  }
  const int m = con->request_method;
  // A stated length of 0 passes. An overflowing length gives 400 here, and 413 further down for
  // other methods.
  if ((m == HTTP_METHOD_GET || m == HTTP_METHOD_HEAD) && (con->content_length != 0 || ps.cl_overflow)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "GET/HEAD with content-length -> 400");
    fail(ps, 400, nullptr);
    return 0;
  }
  // Only POST must state a length. Another method without one is taken to have no body.
  if (m == HTTP_METHOD_POST && !ps.have_cl) {
    errorlog_write(srv, kSrc, __LINE__, "s", "POST-request, but content-length missing -> 411");
    fail(ps, 411, nullptr);
    return 0;
  }
  // Request bodies are read by length only: a transfer coding on any method is refused,
  // so that its bytes are never taken for a following request.
  if (ps.have_te) {
    fail(ps, 411, nullptr);
    return 0;
  }
  if (ps.cl_overflow) {
    const data_string* cl = static_cast<const data_string*>(arr_get(con->request_headers, "Content-Length"));
    const std::string msg = std::string("request-size too long: ") + (cl ? cl->value->ptr : "") + " -> 413";
    fail(ps, 413, msg.c_str());
    return 0;
  }
  return con->content_length > 0 ? 1 : 0;
}

}  // namespace httpd
