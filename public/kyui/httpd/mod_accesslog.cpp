/*
 * Turns a format string into a list of fields once at startup, then walks that list for each
 * finished request and appends the results to a text buffer. accesslog_set_defaults makes one
 * log_block per configuration block, at the same index, since accesslog_write pairs the two by
 * index. Target and format may come from different blocks. Lines for a file gather in the target's
 * buffer until write_lines sends them, while syslog lines pass through one shared buffer and leave
 * at once. accesslog_cycle and accesslog_free flush before they close a descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"

// One line per finished request to a file, a piped logger or the system log, in a format
// of '%' fields.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_accesslog";
const char kDefaultFormat[] = "%h %V %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";
const char kSpecifiers[] = "%haltursbBiCoeAfHmnpqUvVXIOkDTP";
constexpr size_t kFlushBytes = 4096;

// A %t field has T_BEGIN or not, plus at most one unit bit. No unit bit means the field is printed
// as a strftime text.
enum time_bits {
  T_BEGIN = 1,
  T_SEC = 2,
  T_MSEC = 4,
  T_USEC = 8,
  T_NSEC = 16,
  T_MSEC_FRAC = 32,
  T_USEC_FRAC = 64,
  T_NSEC_FRAC = 128,
};
constexpr int kTimeUnits = T_SEC | T_MSEC | T_USEC | T_NSEC | T_MSEC_FRAC | T_USEC_FRAC | T_NSEC_FRAC;

struct field {
  char kind;         // 0 literal, else the specifier letter
  std::string text;  // the literal, or the name in braces
  int bits;          // time fields: time_bits; %T: the unit's time_bits
};

// One configuration block: its options and, for a block that names a target, the target.
struct log_block {
  buffer* filename;
  buffer* format;
  unsigned short use_syslog;
  unsigned short syslog_level;
  // -1 while no file or pipe is open; accesslog_write then skips the target unless the line goes
  // to syslog.
  int fd;
  buffer* line;
  std::vector<field> fields;
  buffer* ts_text;
  time_t ts_second;
  bool piped;
  off_t size;  // bytes in the log file: it is rotated as the error log is
};

struct accesslog_data {
  size_t id;  // plugin_data_base
  std::vector<log_block> blocks;
  buffer* syslog_line;
};

void* accesslog_init() {
  accesslog_data* p = new accesslog_data();
  p->syslog_line = buf_new();
  return p;
}

// Writes the buffered lines; a file target is rotated first when they would pass its cap.
ssize_t write_lines(log_block& b) {
  // A piped target's filename is a command, not a path, so it is never rotated. With 2097100 bytes
  // in the file and 100 waiting, the total of 2097200 passes the cap of 2097152 and the file is
  // moved first.
  if (!b.piped) log_rotate_if_full(b.filename->ptr, &b.fd, &b.size, buf_length(b.line));
  const ssize_t w = log_write_all(b.fd, b.line->ptr, buf_length(b.line));
  if (w > 0) b.size += w;
  return w;
}

// Lines waiting for a target without a descriptor are dropped, and a failed write is not reported;
// the buffer is empty afterwards in either case.
void flush_block(log_block& b) {
  if (b.fd >= 0 && !buf_is_empty(b.line)) write_lines(b);
  buf_clear(b.line);
}

int accesslog_free(server*, void* d) {
  accesslog_data* p = static_cast<accesslog_data*>(d);
  for (log_block& b : p->blocks) {
    flush_block(b);
    if (b.fd >= 0) close(b.fd);
    buf_delete(b.filename);
    buf_delete(b.format);
    buf_delete(b.line);
    buf_delete(b.ts_text);
  }
  buf_delete(p->syslog_line);
  delete p;
  return HANDLER_GO_ON;
}

// strchr also finds the terminating null of kSpecifiers, so a null byte in the format has to be
// ruled out first.
bool is_specifier(char c) { return c != '\0' && strchr(kSpecifiers, c) != nullptr; }

bool format_error(server* srv, const char* text, const buffer* format) {
  errorlog_write(srv, kSrc, __LINE__, "s", text);
  errorlog_write(srv, kSrc, __LINE__, "sb", "parsing accesslog-definition failed:", format);
  return false;
}

// Splits the format into literals and specifiers in one pass, with i on the last byte consumed at
// the end of each round. On failure fields keeps what was parsed so far, and
// accesslog_set_defaults returns HANDLER_ERROR.
bool parse_format(server* srv, const buffer* format, std::vector<field>* fields) {
  const char* s = format->ptr ? format->ptr : "";
  const size_t n = buf_length(format);
  std::string literal;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != '%') {
      literal += s[i];
      continue;
    }
    if (!literal.empty()) fields->push_back({0, literal, 0});
    literal.clear();
    if (i + 1 >= n) return format_error(srv, "% has to be followed by a format-specifier", format);
    ++i;
    std::string name;
    // The modifier is checked for a following specifier and then forgotten: %>s and %s give the
    // same field.
    if (s[i] == '<' || s[i] == '>') {
      if (i + 1 >= n) return format_error(srv, "%< and %> have to be followed by a format-specifier", format);
      ++i;
      if (!is_specifier(s[i]))
        return format_error(srv, "%< and %> have to be followed by a valid format-specifier", format);
    } else if (s[i] == '{') {
      const char* close = static_cast<const char*>(memchr(s + i, '}', n - i));
      if (!close) return format_error(srv, "%{ has to be terminated by a }", format);
      const size_t end = static_cast<size_t>(close - s);
      if (end + 1 >= n) return format_error(srv, "%{...} has to be followed by a format-specifier", format);
      // In "%{ab}i" the brace is at 1 and end is 4, so the name is the 4 - 1 - 1 = 2 bytes from 2
      // on, and i moves to 5, the specifier.
      name.assign(s + i + 1, end - i - 1);
      if (name.empty()) return format_error(srv, "%{...} has to be contain a string", format);
      i = end + 1;
      if (!is_specifier(s[i]))
        return format_error(srv, "%{...} has to be followed by a valid format-specifier", format);
    } else if (!is_specifier(s[i])) {
      return format_error(srv, "% has to be followed by a valid format-specifier", format);
    }
    const char kind = s[i] == 'a' ? 'h' : s[i] == 'B' ? 'b' : s[i] == 'P' ? 'n' : s[i];
    // An escaped percent sign opens the next literal instead of becoming a field: "a%%b" yields
    // the literals "a" and "%b".
    if (kind == '%') {
      literal += '%';
      continue;
    }
    if (kind == 'C' && name.empty()) continue;  // an empty literal
    fields->push_back({kind, name, 0});
  }
  if (!literal.empty()) fields->push_back({0, literal, 0});
  return true;
}

// The time fields' bits; a %t, %D or %T below seconds switches precise request starts on.
bool check_times(server* srv, std::vector<field>* fields) {
  bool strftime_seen = false;
  for (field& f : *fields) {
    if (f.kind == 't') {
      // "begin:%H" becomes T_BEGIN with the text "%H". Without "begin:" the field shows the time
      // of logging, so "end:" is just removed.
      std::string name = f.text;
      if (name.compare(0, 6, "begin:") == 0) {
        f.bits |= T_BEGIN;
        name.erase(0, 6);
      } else if (name.compare(0, 4, "end:") == 0) {
        name.erase(0, 4);
      }
      static const struct {
        const char* name;
        int bit;
      } kUnits[] = {{"sec", T_SEC},   {"msec", T_MSEC},           {"usec", T_USEC},
                    {"nsec", T_NSEC}, {"msec_frac", T_MSEC_FRAC}, {"usec_frac", T_USEC_FRAC},
                    {"nsec_frac", T_NSEC_FRAC}};
      bool unit = false;
      for (const auto& u : kUnits)
        if (name == u.name) {
          f.bits |= u.bit;
          unit = true;
        }
      // a name ("begin:" or "end:" alone too) is a unit or a time format
      if (!unit && !f.text.empty() && name.find('%') == std::string::npos) {
        errorlog_write(srv, kSrc, __LINE__, "ss",
                       "constant string for time format (misspelled token? or missing '%'):", name.c_str());
        return false;
      }
      // Only the part after the prefix is kept. A plain %t keeps an empty text, which append_time
      // takes as the request for its default layout.
      f.text = name;
      // ts_text holds one stamp per block, so a second strftime field in the line could print the
      // first one's text. Fields with T_SEC or T_BEGIN count as well: "%t %{sec}t" is refused.
      if ((f.bits & ~(T_BEGIN | T_SEC)) == 0) {
        if (strftime_seen) {
          errorlog_write(srv, kSrc, __LINE__, "ss",
                         "you may not use strftime timestamp format %{}t twice in the same access log:",
                         f.text.c_str());
          return false;
        }
        strftime_seen = true;
      }
      // Start times are read from request_start_hp, even for whole seconds; other %t fields use
      // loop_time or the clock at logging and do not need it.
      if (f.bits & T_BEGIN) srv->request_start_hp = 1;
    } else if (f.kind == 'D') {
      f.kind = 'T';
      f.bits = T_USEC;
      srv->request_start_hp = 1;
    } else if (f.kind == 'T') {
      const std::string& u = f.text;
      if (u.empty() || u == "s" || u == "sec") f.bits = T_SEC;
      else if (u == "ms" || u == "msec") f.bits = T_MSEC;
      else if (u == "us" || u == "usec") f.bits = T_USEC;
      else if (u == "ns" || u == "nsec") f.bits = T_NSEC;
      else {
        errorlog_write(srv, kSrc, __LINE__, "ss", "invalid time unit in %{UNIT}T:", u.c_str());
        return false;
      }
      if (f.bits != T_SEC) srv->request_start_hp = 1;
    }
  }
  return true;
}

int accesslog_set_defaults(server* srv, void* d) {
  accesslog_data* p = static_cast<accesslog_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // Stored before anything can fail, so accesslog_free reaches these buffers. The -1 marks the
    // block as having no descriptor yet.
    p->blocks.push_back({buf_new(), buf_new(), 0, 6, -1, buf_new(), {}, buf_new(), 0, false, 0});
    log_block& b = p->blocks.back();
    // The table points into the vector's element, so it must be used up before the next push_back,
    // which may move the elements.
    const config_values_t table[] = {
        {"accesslog.filename", b.filename, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"accesslog.use-syslog", &b.use_syslog, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"accesslog.format", b.format, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"accesslog.syslog-level", &b.syslog_level, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // accesslog_write starts from format 0, so block 0 must have fields; a later block is chosen
    // just when it sets the option.
    if (i == 0 && buf_is_empty(b.format)) buf_assign_cstr(b.format, kDefaultFormat);
    if (!buf_is_empty(b.format) && (!parse_format(srv, b.format, &b.fields) || !check_times(srv, &b.fields)))
      return HANDLER_ERROR;
    b.piped = buf_length(b.filename) > 0 && b.filename->ptr[0] == '|';
    if (b.use_syslog || buf_is_empty(b.filename) || srv->preflight) continue;
    b.fd = log_open_target(srv, b.filename->ptr);
    if (b.fd < 0) return HANDLER_ERROR;
    b.size = b.piped ? 0 : log_file_size(b.fd);  // what earlier runs left counts
  }
  return HANDLER_GO_ON;
}

// Bytes below 32 or above 126, '"' and '\' as escapes; the rest as they are.
void append_escaped(buffer* out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 32 && c <= 126 && c != '"' && c != '\\') {
      buf_append(out, reinterpret_cast<const char*>(&c), 1);
      continue;
    }
    // With these escapes a line feed inside a value shows as the two characters "\n" and cannot
    // start a new log line.
    const char* short_form = c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\v' ? "\\v"
                             : c == '\r' ? "\\r" : c == '"' ? "\\\"" : c == '\\' ? "\\\\" : nullptr;
    if (short_form) {
      buf_append(out, short_form, 2);
      continue;
    }
    const char hex[4] = {'\\', 'x', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
    buf_append(out, hex, 4);
  }
}

void append_escaped(buffer* out, const buffer* b) {
  if (b && b->ptr) append_escaped(out, b->ptr, buf_length(b));
}

// The named value escaped; "-" when it is missing (and, with dash_if_empty, when empty).
void append_value_or_dash(buffer* out, const array* a, const std::string& name, bool dash_if_empty = false) {
  const data_value* dv = a ? arr_get(a, name.c_str()) : nullptr;
  const buffer* v = dv ? static_cast<const data_string*>(dv)->value : nullptr;
  if (v && !(dash_if_empty && buf_is_empty(v))) append_escaped(out, v);
  else buf_append(out, "-", 1);
}

void append_count_or_dash(buffer* out, off_t n) {
  if (n < 1) buf_append(out, "-", 1);
  else buf_append_int(out, n);
}

// The value of the cookie of that name, escaped; nothing when it is missing or empty.
void append_cookie(buffer* out, const array* headers, const std::string& name) {
  const data_value* dv = arr_get(headers, "Cookie");
  if (!dv) return;
  const buffer* v = static_cast<const data_string*>(dv)->value;
  const char* s = v->ptr ? v->ptr : "";
  for (;;) {
    while (*s == ' ' || *s == '\t') ++s;
    // The '=' must follow at once, so "id" does not match "idx=2". In "a=1; id=7 ; b=2" the first
    // round skips to after ';', the second finds "7 " and the blank is trimmed to leave "7".
    if (strncmp(s, name.c_str(), name.size()) == 0 && s[name.size()] == '=') {
      const char* value = s + name.size() + 1;
      const char* end = strchr(value, ';');
      size_t len = end ? static_cast<size_t>(end - value) : strlen(value);
      if (len == 0) return;
      while (len > 1 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
      append_escaped(out, value, len);
      return;
    }
    s = strchr(s, ';');
    if (!s) return;
    ++s;
  }
}

// The listening token before (address) or after (port) its port separator.
void append_token_part(buffer* out, server* srv, const connection* con, bool port) {
  const buffer* token = con->srv_socket_token;
  const char* s = token && token->ptr ? token->ptr : "";
  const char* sep = s[0] == '[' ? strstr(s, "]:") : strchr(s, ':');
  if (!sep) {
    if (port) buf_append_int(out, srv->server_options.port);
    else buf_append_cstr(out, s);
    return;
  }
  const size_t sep_len = s[0] == '[' ? 1 : 0;  // "]" stays with the address, ":" with the port
  if (port) buf_append_cstr(out, sep + sep_len + (s[0] == '[' ? 0 : 1));
  else buf_append(out, s, static_cast<size_t>(sep - s) + sep_len);
}

// nsec is below 1000000000 and digits is 3, 6 or 9. For 1500000 and 3 digits six divisions give
// 150000, 15000, 1500, 150, 15 and 2, printed as "002"; 999999999 would round to 1000 and is held
// at 999.
void append_fraction(buffer* out, long nsec, int digits) {
  long v = nsec;
  long limit = 1000000000;
  for (int i = digits; i < 9; ++i) {
    v = (v + 9) / 10;  // rounded up
    limit /= 10;
  }
  if (v >= limit) v = limit - 1;  // a rounded-up fraction stays inside the field
  char text[16];
  snprintf(text, sizeof text, "%0*ld", digits, v);
  buf_append_cstr(out, text);
}

// %t: returns true when the line carries a newly made time stamp.
bool append_time(buffer* out, server* srv, const connection* con, log_block& b, const field& f,
                 struct timespec* now, bool* now_read) {
  const bool begin = f.bits & T_BEGIN;
  if ((f.bits & kTimeUnits) == 0) {
    const time_t second = begin ? con->request_start_hp.tv_sec : srv->loop_time;
    // A start time differs per request and is never taken from the cache; other stamps are reused
    // until loop_time moves on.
    if (!begin && b.ts_second == second && !buf_is_empty(b.ts_text)) {
      buf_append_buffer(out, b.ts_text);
      return false;
    }
    struct tm tm;
    localtime_r(&second, &tm);
    buffer* text = begin ? buf_new() : b.ts_text;
    buf_clear(text);
    if (f.text.empty()) {
      buf_append_strftime(text, "[%d/%b/%Y:%H:%M:%S ", &tm);
      long offset = tm.tm_gmtoff;
      buf_append(text, offset < 0 ? "-" : "+", 1);
      // Made positive before the split, as the sign is already written: -12600 gives 3 hours and
      // 30 minutes, so "-0330]".
      if (offset < 0) offset = -offset;
      char hm[40];
      snprintf(hm, sizeof hm, "%02ld%02ld]", offset / 3600, (offset % 3600) / 60);
      buf_append_cstr(text, hm);
    } else {
      buf_append_strftime(text, f.text.c_str(), &tm);
    }
    buf_append_buffer(out, text);
    if (begin) {
      buf_delete(text);
      return false;
    }
    b.ts_second = second;
    return true;
  }
  struct timespec t;
  if (begin) {
    t = con->request_start_hp;
  } else {
    // The clock is read once per line at most, and now is shared with append_duration, so all
    // fields that use it agree.
    if (!*now_read) {
      log_clock_realtime(&now->tv_sec, &now->tv_nsec);
      *now_read = true;
    }
    t = *now;
  }
  // Units finer than a second round up, except nanoseconds, which are exact: 5 s and 1 ns print as
  // 5001 in msec. The 64-bit casts keep the products from overflowing where time_t is 32 bits
  // wide.
  if (f.bits & T_SEC) buf_append_int(out, t.tv_sec);
  else if (f.bits & T_MSEC) buf_append_int(out, int64_t(t.tv_sec) * 1000 + (t.tv_nsec + 999999) / 1000000);
  else if (f.bits & T_USEC) buf_append_int(out, int64_t(t.tv_sec) * 1000000 + (t.tv_nsec + 999) / 1000);
  else if (f.bits & T_NSEC) buf_append_int(out, int64_t(t.tv_sec) * 1000000000 + t.tv_nsec);
  else if (f.bits & T_MSEC_FRAC) append_fraction(out, t.tv_nsec, 3);
  else if (f.bits & T_USEC_FRAC) append_fraction(out, t.tv_nsec, 6);
  else append_fraction(out, t.tv_nsec, 9);
  return false;
}

void append_duration(buffer* out, server* srv, const connection* con, const field& f, struct timespec* now,
                     bool* now_read) {
  if (f.bits == T_SEC) {
    buf_append_int(out, srv->loop_time - con->request_start);
    return;
  }
  if (!*now_read) {
    log_clock_realtime(&now->tv_sec, &now->tv_nsec);
    *now_read = true;
  }
  const int64_t ns = (int64_t(now->tv_sec) - con->request_start_hp.tv_sec) * 1000000000 +
                     (now->tv_nsec - con->request_start_hp.tv_nsec);
  // A clock set back during the request can give zero or less, printed as -1. Otherwise a started
  // unit counts as a whole one: 1500 ns is 2 in usec.
  if (ns <= 0) buf_append_int(out, -1);
  else if (f.bits == T_MSEC) buf_append_int(out, (ns + 999999) / 1000000);
  else if (f.bits == T_USEC) buf_append_int(out, (ns + 999) / 1000);
  else buf_append_int(out, ns);
}

int accesslog_write(server* srv, connection* con, void* d) {
  accesslog_data* p = static_cast<accesslog_data*>(d);
  // The target and the format each come from the last matching block that sets them.
  size_t target = 0, format = 0;
  // Block 0 applies to each request and is read unconditionally, so accesslog_set_defaults must
  // have run with at least one configuration block.
  unsigned short use_syslog = p->blocks[0].use_syslog, level = p->blocks[0].syslog_level;
  for (size_t i = 1; i < srv->config_context->used && i < p->blocks.size(); ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    if (!cond_matches(srv, con, dc)) continue;
    if (block_sets(dc->value, "accesslog.filename")) target = i;
    if (block_sets(dc->value, "accesslog.format")) format = i;
    if (block_sets(dc->value, "accesslog.use-syslog")) use_syslog = p->blocks[i].use_syslog;
    if (block_sets(dc->value, "accesslog.syslog-level")) level = p->blocks[i].syslog_level;
  }
  log_block& b = p->blocks[target];
  if (!use_syslog && b.fd < 0) return HANDLER_GO_ON;
  buffer* out = use_syslog ? p->syslog_line : b.line;
  // The buffer may still hold earlier lines, so the length limit below is applied from here on.
  const size_t line_start = buf_length(out);
  bool new_stamp = false, now_read = false;
  struct timespec now = {0, 0};
  for (const field& f : p->blocks[format].fields) {
    switch (f.kind) {
      case 0: buf_append(out, f.text.data(), f.text.size()); break;
      case 'h': buf_append_buffer(out, con->dst_addr_buf); break;
      case 'l': buf_append(out, "-", 1); break;
      case 'u': append_value_or_dash(out, con->environment, "REMOTE_USER", true); break;
      case 't': new_stamp |= append_time(out, srv, con, b, f, &now, &now_read); break;
      case 'r': append_escaped(out, con->request_line); break;
      case 's': buf_append_int(out, con->http_status); break;
      // Size without the header: 1200 bytes written with a header of 200 print 1000, and a
      // response cut off inside its header prints 0.
      case 'b':
        if (con->bytes_written <= 0) buf_append(out, "-", 1);
        else buf_append_int(out, con->bytes_written > con->bytes_header ? con->bytes_written - con->bytes_header : 0);
        break;
      case 'i': append_value_or_dash(out, con->request_headers, f.text); break;
      case 'o': append_value_or_dash(out, con->response_headers, f.text); break;
      case 'e': append_value_or_dash(out, con->environment, f.text); break;
      case 'C': append_cookie(out, con->request_headers, f.text); break;
      case 'A': append_token_part(out, srv, con, false); break;
      case 'p': append_token_part(out, srv, con, true); break;
      case 'T': append_duration(out, srv, con, f, &now, &now_read); break;
      case 'f':
        if (buf_is_empty(con->phys_path)) buf_append(out, "-", 1);
        else buf_append_buffer(out, con->phys_path);
        break;
      case 'H': buf_append_cstr(out, con->http_version == HTTP_VERSION_1_1 ? "HTTP/1.1" : "HTTP/1.0"); break;
      case 'm': {
        const char* m = http_method_name(con->request_method);
        buf_append_cstr(out, m ? m : "");
        break;
      }
      case 'q': append_escaped(out, con->uri_query); break;
      case 'U': append_escaped(out, con->uri_path_raw); break;
      case 'v':
        if (buf_is_empty(con->server_name)) buf_append(out, "-", 1);
        else buf_append_buffer(out, con->server_name);
        break;
      case 'V':
        if (buf_is_empty(con->uri_authority)) buf_append(out, "-", 1);
        else append_escaped(out, con->uri_authority);
        break;
      case 'X':
        buf_append_cstr(out, con->state != CON_STATE_RESPONSE_END ? "X" : con->keep_alive ? "+" : "-");
        break;
      case 'I': append_count_or_dash(out, con->bytes_read); break;
      case 'O': append_count_or_dash(out, con->bytes_written); break;
      case 'k': buf_append_int(out, con->request_count < 2 ? 0 : int64_t(con->request_count) - 1); break;
      default: break;  // %n and %P print nothing
    }
  }
  log_cut_line(out, line_start);
  if (use_syslog) {
    if (!buf_is_empty(out)) log_syslog(level, out->ptr);
    // The buffer is shared by all blocks, so it has to be empty before the next request.
    buf_clear(out);
    return HANDLER_GO_ON;
  }
  buf_append(out, "\n", 1);
  // A logger on a pipe gets each line at once. File lines wait for a new stamp or 4096 bytes:
  // 100-byte lines that reuse a stamp go out with the 41st, at 4100.
  if (b.piped || new_stamp || buf_length(out) >= kFlushBytes) {
    if (write_lines(b) < 0)
      errorlog_write(srv, kSrc, __LINE__, "sbs", "writing access log entry failed:", b.filename,
                     strerror(errno));
    // Done after a failed write too: the lines are lost, but the buffer cannot grow without limit.
    buf_clear(out);
  }
  return HANDLER_GO_ON;
}

// Reopens log files by name, so that a file renamed by an outside tool is replaced by a fresh one.
// Piped loggers keep running with their pipe.
int accesslog_cycle(server* srv, void* d) {
  accesslog_data* p = static_cast<accesslog_data*>(d);
  for (log_block& b : p->blocks) {
    flush_block(b);
    // a block whose last reopen failed is tried again
    if (b.use_syslog || buf_is_empty(b.filename) || b.piped) continue;
    if (b.fd >= 0) close(b.fd);
    // readable by the owner only, as when it was first opened
    b.fd = open(b.filename->ptr, O_APPEND | O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor stays at -1 here, so accesslog_write skips this target until a later cycle
    // opens it; the blocks after it are left as they were.
    if (b.fd < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "cycling access-log failed:", strerror(errno));
      return HANDLER_ERROR;
    }
    b.size = log_file_size(b.fd);
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_accesslog_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("accesslog");
  p->init = accesslog_init;
  p->set_defaults = accesslog_set_defaults;
  p->cleanup = accesslog_free;
  p->request_done = accesslog_write;
  p->sighup = accesslog_cycle;
  return 0;
}

}  // namespace httpd
