/*
 * Turns a parsed request into a response: resolves the URI to a file path, runs the plugin hooks
 * on the way, and settles the status, body framing and header block. response_prepare does the
 * first half and can be entered again for the same request, using phys_path, mode and state on the
 * connection to tell which steps are still due. conn_prepare_response takes the resulting status
 * and write queue, fills in defaults or an error page, decides how the body's end is signalled,
 * and calls response_write_header, which puts the headers in front of the queued body. The
 * redirect, header and date helpers serve both halves. The two backend functions at the end record
 * on the connection how a module's answer ended.
 */
#include "public/kyui/httpd/response.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <string>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/stat_cache.h"

namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/response";
const char kGlueSrc[] = "public/kyui/httpd/http-header-glue";

// Indexed by tm_wday, which counts from Sunday as 0, so the order must stay as it is.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes the last two decimal digits of v with a leading zero: 7 gives "07" and 31 gives "31". A
// negative v would not yield digits.
void append_2(buffer* b, int v) {
  char t[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
  buf_append(b, t, 2);
}

// Returns the stored entry itself, not a copy, or null if the key is absent. Passing nullptr as
// the last argument skips the insert position that resp_header_set asks for.
data_string* header_entry(connection* con, const char* key, size_t klen) {
  const long ndx = array_get_index(con->response_headers, key, klen, nullptr);
  return ndx < 0 ? nullptr : static_cast<data_string*>(con->response_headers->data[ndx]);
}

bool log_handling(const connection* con) { return con->conf.log_request_handling != 0; }

void log_kv(server* srv, const char* k, const buffer* v) { errorlog_write(srv, kSrc, __LINE__, "sb", k, v); }

// Runs one hook stage. The known results go back to the caller, which stops on anything but
// HANDLER_GO_ON; an unknown number is logged and treated as HANDLER_GO_ON, so a stray value from a
// plugin does not end the request.
int run_hooks(server* srv, connection* con, int (*hooks)(server*, plugin_table*, connection*), const char* what) {
  int r = hooks(srv, &srv->plugins, con);
  if (r == HANDLER_GO_ON) return r;
  if (r == HANDLER_FINISHED || r == HANDLER_COMEBACK || r == HANDLER_WAIT_FOR_EVENT || r == HANDLER_ERROR) return r;
  errorlog_write(srv, kSrc, __LINE__, "sd", what, r);
  return HANDLER_GO_ON;
}

}  // namespace

// Appends the fixed-width HTTP form in GMT. The names come from the tables above rather than from
// strftime, so the process locale cannot change them.
void http_date_append(buffer* b, time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  buf_append_cstr(b, kDays[tm.tm_wday]);
  buf_append(b, ", ", 2);
  append_2(b, tm.tm_mday);
  buf_append(b, " ", 1);
  buf_append_cstr(b, kMonths[tm.tm_mon]);
  buf_append(b, " ", 1);
  const int year = tm.tm_year + 1900;
  // Pads the year to four digits, one zero for each power of ten it falls short of: 987 is below
  // 1000 only and becomes "0987", while 5 gets three zeros and becomes "0005".
  for (int digits = 1000; digits > 1 && year >= 0 && year < digits; digits /= 10) buf_append(b, "0", 1);
  buf_append_int(b, year);
  buf_append(b, " ", 1);
  append_2(b, tm.tm_hour);
  buf_append(b, ":", 1);
  append_2(b, tm.tm_min);
  buf_append(b, ":", 1);
  append_2(b, tm.tm_sec);
  buf_append(b, " GMT", 4);
}

namespace {

// Full names for parsing; date_scan::name also accepts their first three letters, so one table
// covers both spellings.
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Scans the text as strptime does one format in the C locale, one field at a time.
struct date_scan {
  // The unread text is p up to end. The text need not be null-terminated, so the methods compare p
  // with end before reading.
  const char* p;
  const char* end;
  void blanks() {
    while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
  }
  // Does not skip blanks first, so "Sun ," fails at the comma. On a mismatch p stays where it was.
  bool literal(char c) {
    if (p >= end || *p != c) return false;
    ++p;
    return true;
  }
  // A name, whole or its first three letters, in any case: its index or -1.
  int name(const char* const* names, int count) {
    blanks();
    for (int i = 0; i < count; ++i) {
      const size_t full = strlen(names[i]);
      // The full name must be tried first: with the short form first, "Sunday," would match "Sun"
      // and leave "day," for the comma check to reject.
      for (size_t len : {full, size_t{3}}) {
        if (static_cast<size_t>(end - p) >= len && strncasecmp(p, names[i], len) == 0) {
          p += len;
          return i;
        }
      }
    }
    return -1;
  }
  // Up to digits decimal digits (blanks before them skipped), within lo..hi.
  bool number(int digits, int lo, int hi, int* out) {
    // Stops after the given number of digits even if more follow, which also keeps v far from
    // overflow. The leftover digits then fail the next field or are read as part of it.
    blanks();
    int v = 0, n = 0;
    while (n < digits && p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      ++n;
    }
    *out = v;
    // Requiring n > 0 rejects a missing number, which would otherwise pass as 0 where lo is 0, as
    // for hours.
    return n > 0 && v >= lo && v <= hi;
  }
};

}  // namespace

// Reads the fields strictly from left to right and returns false at the first that does not fit,
// leaving *out untouched. Blanks between fields are optional, so "06Nov1994" is read like "06 Nov
// 1994".
bool http_date_parse(const char* s, size_t len, time_t* out) {
  // "%a, %d %b %Y %H:%M:%S GMT": "Sun, 06 Nov 1994 08:49:37 GMT", also "Sunday, 6 Nov 1994 ..."
  date_scan d{s, s + len};
  // Zeroed because the weekday is not stored and timegm reads the remaining fields.
  struct tm tm = {};
  int year = 0;
  // The weekday only has to be a valid name; it is not compared with the date.
  if (d.name(kDayNames, 7) < 0 || !d.literal(',')) return false;
  // The day is checked against 31 whatever the month. timegm carries the excess over, so "31 Feb
  // 1994" comes out as 3 March 1994.
  if (!d.number(2, 1, 31, &tm.tm_mday)) return false;
  d.blanks();
  tm.tm_mon = d.name(kMonthNames, 12);
  if (tm.tm_mon < 0 || !d.number(4, 0, 9999, &year) || !d.number(2, 0, 23, &tm.tm_hour)) return false;
  // Seconds go up to 61, as in strptime, to admit leap seconds; timegm carries 60 and 61 into the
  // next minute.
  if (!d.literal(':') || !d.number(2, 0, 59, &tm.tm_min) || !d.literal(':') || !d.number(2, 0, 61, &tm.tm_sec)) return false;
  d.blanks();
  // Compares three characters and ignores what follows them, so text after "GMT" does not make the
  // date invalid.
  if (d.end - d.p < 3 || strncmp(d.p, "GMT", 3) != 0) return false;
  tm.tm_year = year - 1900;
  *out = timegm(&tm);
  return true;
}

// Returns the header's own value buffer, or null if it is not set. The buffer belongs to
// response_headers, so copy it before resetting that array, as error_document does.
buffer* resp_header_get(connection* con, const char* key) {
  data_string* ds = header_entry(con, key, strlen(key));
  return ds ? ds->value : nullptr;
}

// Does no lookup of the name, unlike resp_header_set, so it does not itself overwrite an earlier
// value.
void resp_header_add(connection* con, const char* key, size_t klen, const char* value, size_t vlen) {
  // Prefers an entry the array has left over from earlier use and allocates only when there is
  // none; key and value are then both assigned anew.
  data_string* ds = static_cast<data_string*>(arr_take_unused(con->response_headers, TYPE_STRING));
  if (!ds) ds = data_response_init();
  buf_assign(ds->key, key, klen);
  buf_assign(ds->value, value, vlen);
  arr_insert(con->response_headers, ds);
}

// Replaces the value of an existing header in place, or inserts a new one at its sorted position.
void resp_header_set(connection* con, const char* key, size_t klen, const char* value, size_t vlen) {
  array* a = con->response_headers;
  size_t sndx;
  // A failed lookup leaves the insert position in sndx, which arr_insert_at uses below without a
  // second search. With an empty key there is no lookup and sndx stays unset, so that case must
  // return before the insert.
  const long ndx = klen ? array_get_index(a, key, klen, &sndx) : -1;
  if (ndx >= 0) return buf_assign(static_cast<data_string*>(a->data[ndx])->value, value, vlen);
  if (!klen) return resp_header_add(con, key, klen, value, vlen);
  data_string* ds = static_cast<data_string*>(arr_take_unused(a, TYPE_STRING));
  if (!ds) ds = data_response_init();
  buf_assign(ds->key, key, klen);
  buf_assign(ds->value, value, vlen);
  ds->generated_key = 0;
  arr_insert_at(a, ds, sndx);
}

// Joins values in one header line: "a" followed by "b" becomes "a, b". If the header is absent it
// is added without a separator.
void resp_header_append(connection* con, const char* key, size_t klen, const char* value, size_t vlen) {
  data_string* ds = header_entry(con, key, klen);
  if (!ds) return resp_header_add(con, key, klen, value, vlen);
  buf_append(ds->value, ", ", 2);
  buf_append(ds->value, value, vlen);
}

// Answers a directory request lacking its final slash with a 301 to the same URL plus "/". The
// host is the one the client sent if there is one, otherwise the name or address of the local end
// of the connection.
void response_redirect_to_dir(server* srv, connection* con) {
  buffer* o = buf_new();
  buf_assign_buffer(o, con->uri_scheme);
  buf_append(o, "://", 3);
  if (!buf_is_empty(con->uri_authority)) {
    buf_append_buffer(o, con->uri_authority);
  } else {
    // this connection's own end: with a wildcard bind each client may have reached
    // another address
    const struct sockaddr* local = connection_local_addr(con);
    if (!local) {
      con->http_status = 500;
      errorlog_write(srv, kGlueSrc, __LINE__, "ss", "can't get sockname", strerror(errno));
      buf_delete(o);
      return;
    }
    if (local->sa_family != AF_INET && local->sa_family != AF_INET6) {
      errorlog_write(srv, kGlueSrc, __LINE__, "s", "ERROR: unsupported address-type");
      buf_delete(o);
      return;
    }
    const socklen_t len = local->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when the address has no name instead of returning digits,
    // so the fallback below can log it and add the brackets IPv6 needs.
    int rc = getnameinfo(local, len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc == 0) {
      buf_append_cstr(o, host);
    } else {
      errorlog_write(srv, kGlueSrc, __LINE__, "sSs",
                     local->sa_family == AF_INET ? "NOTICE: gethostbyaddr failed: " : "NOTICE: getnameinfo failed: ",
                     gai_strerror(rc), ", using ip-address instead");
      getnameinfo(local, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      // Without brackets the colons of an IPv6 address could not be told from the one before the
      // port: "[::1]:8080".
      if (local->sa_family == AF_INET6) buf_append(o, "[", 1);
      buf_append_cstr(o, host);
      if (local->sa_family == AF_INET6) buf_append(o, "]", 1);
    }
    unsigned port = srv->server_options.port;
    bool https = buf_equal_bytes(con->uri_scheme, "https", 5);
    // Leaves out the scheme's default port: http on 80 gives no suffix, http on 8080 gives
    // ":8080". This applies only to the local address, since a client's authority already carries
    // its port.
    if (port != (https ? 443u : 80u)) {
      buf_append(o, ":", 1);
      buf_append_int(o, port);
    }
  }
  // uri_path was percent-decoded in build_physical, so it has to be encoded again here. The query
  // was never decoded and is copied as it came.
  buf_append_encoded(o, con->uri_path->ptr, buf_length(con->uri_path), ENCODING_REL_URI);
  buf_append(o, "/", 1);
  if (!buf_is_empty(con->uri_query)) {
    buf_append(o, "?", 1);
    buf_append_buffer(o, con->uri_query);
  }
  resp_header_set(con, "Location", 8, o->ptr, buf_length(o));
  buf_delete(o);
  con->http_status = 301;
  con->response_complete = 1;
}

namespace {

// The URI split, the physical path and the hooks up to it. @return HANDLER_GO_ON to go on.
int build_physical(server* srv, connection* con) {
  // Results of configuration conditions cached for an earlier request on this connection must go
  // before the conditions are evaluated for this one.
  cond_cache_clear(srv, con);
  conf_apply_global(srv, con);
  if (con->conf.log_condition_handling) errorlog_write(srv, kSrc, __LINE__, "s", "run condition");
  buf_assign_cstr(con->uri_scheme, con->srv_sock && con->srv_sock->is_ssl ? "https" : "http");
  buf_assign_buffer(con->uri_authority, con->http_host);
  // Host names compare without regard to case, so conditions and later code see one lowercase
  // form; http_host itself keeps its spelling.
  buf_to_lower(con->uri_authority);

  const char* uri = con->request_uri->ptr ? con->request_uri->ptr : "";
  size_t ulen = buf_length(con->request_uri);
  // The fragment is cut off before the search for '?', so a '?' inside it does not start a query:
  // "/a#b?c" has the path "/a" and an empty query.
  const char* hash = static_cast<const char*>(memchr(uri, '#', ulen));
  if (hash) ulen = static_cast<size_t>(hash - uri);
  const char* q = static_cast<const char*>(memchr(uri, '?', ulen));
  if (q) {
    // The final -1 accounts for the '?' itself: in "/a?x=1" ulen is 6 and q is at 2, which leaves
    // 3 bytes, "x=1".
    buf_assign(con->uri_query, q + 1, ulen - static_cast<size_t>(q - uri) - 1);
    buf_assign(con->uri_path_raw, uri, static_cast<size_t>(q - uri));
  } else {
    buf_assign(con->uri_query, "", 0);
    buf_assign(con->uri_path_raw, uri, ulen);
  }
  // "OPTIONS *" addresses the server as a whole, so the asterisk is kept literally and not treated
  // as a path.
  if (con->request_method == HTTP_METHOD_OPTIONS && buf_equal_bytes(con->uri_path_raw, "*", 1)) {
    buf_assign_cstr(con->uri_path, "*");
  } else {
    // Decoding has to come before simplifying: dots written as "%2e%2e" become ".." first and are
    // then seen by buf_path_simplify as path segments.
    buf_assign_buffer(con->uri_path, con->uri_path_raw);
    buf_url_decode(con->uri_path);
    buf_path_simplify(con->uri_path, con->uri_path);
  }
  // The URI fields are filled from here on, so conditions on them may be evaluated by the
  // conf_apply_matching call that follows.
  for (bool& valid : con->conditional_is_valid) valid = true;
  conf_apply_matching(srv, con);
  // Must follow conf_apply_matching, as a matching condition may have changed allow_http11.
  if (!con->conf.allow_http11) con->http_version = HTTP_VERSION_1_0;
  if (log_handling(con)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- splitting Request-URI");
    log_kv(srv, "Request-URI     : ", con->request_uri);
    log_kv(srv, "URI-scheme      : ", con->uri_scheme);
    log_kv(srv, "URI-authority   : ", con->uri_authority);
    log_kv(srv, "URI-path (raw)  : ", con->uri_path_raw);
    log_kv(srv, "URI-path (clean): ", con->uri_path);
    log_kv(srv, "URI-query       : ", con->uri_query);
  }
  // The limit is in units of 1024 bytes, with 0 meaning none: 2 allows a body of 2048 bytes and
  // refuses 2049. The cast widens the limit before the multiplication.
  if (con->conf.max_request_size != 0 &&
      con->content_length > static_cast<off_t>(con->conf.max_request_size) * 1024) {
    errorlog_write(srv, kSrc, __LINE__, "sos", "request-size too long:", con->content_length, "-> 413");
    // The body is not read on this path, so its bytes would be taken for the next request if the
    // connection stayed open.
    con->keep_alive = 0;
    con->http_status = 413;
    con->response_complete = 1;
    return HANDLER_FINISHED;
  }
  int r = run_hooks(srv, con, modules_call_uri_raw, "handle_uri_raw: unknown return value");
  if (r != HANDLER_GO_ON) return r;
  r = run_hooks(srv, con, modules_call_uri_clean, "");
  if (r != HANDLER_GO_ON) return r;
  // Answered before a physical path is built, since "*" names no file. The test is on uri_path
  // after the URI hooks have run, so it sees a value they may have changed.
  if (con->request_method == HTTP_METHOD_OPTIONS && buf_equal_bytes(con->uri_path, "*", 1)) {
    resp_header_add(con, "Allow", 5, "OPTIONS, GET, HEAD, POST", 24);
    con->http_status = 200;
    con->response_complete = 1;
    return HANDLER_FINISHED;
  }
  // Both values are set before the docroot hooks so that a plugin can replace them; phys_path is
  // put together from them afterwards.
  buf_assign_buffer(con->phys_doc_root, con->conf.document_root);
  buf_assign_buffer(con->phys_rel_path, con->uri_path);
  if (log_handling(con)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- before doc_root");
    log_kv(srv, "Doc-Root     :", con->phys_doc_root);
    log_kv(srv, "Rel-Path     :", con->phys_rel_path);
    log_kv(srv, "Path         :", con->phys_path);
  }
  r = run_hooks(srv, con, modules_call_docroot, "");
  if (r != HANDLER_GO_ON) return r;
  // Lowercases only the part below the document root, whose configured spelling is kept.
  if (con->conf.force_lowercase_filenames) buf_to_lower(con->phys_rel_path);
  if (buf_is_empty(con->server_name)) buf_assign_buffer(con->server_name, con->uri_authority);
  buf_assign_buffer(con->phys_basedir, con->phys_doc_root);
  buf_assign_buffer(con->phys_path, con->phys_doc_root);
  size_t plen = buf_length(con->phys_path);
  // Joins root and relative path with a single slash: "/www" or "/www/" with "/a.html" both give
  // "/www/a.html".
  if (plen == 0 || con->phys_path->ptr[plen - 1] != '/') buf_append(con->phys_path, "/", 1);
  const buffer* rel = con->phys_rel_path;
  if (buf_length(rel) && rel->ptr[0] == '/') buf_append(con->phys_path, rel->ptr + 1, buf_length(rel) - 1);
  else buf_append_buffer(con->phys_path, rel);
  if (log_handling(con)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- after doc_root");
    log_kv(srv, "Path         :", con->phys_path);
  }
  r = run_hooks(srv, con, modules_call_physical, "");
  if (r != HANDLER_GO_ON) return r;
  if (log_handling(con)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- logical -> physical");
    log_kv(srv, "Basedir      :", con->phys_basedir);
    log_kv(srv, "Path         :", con->phys_path);
  }
  return HANDLER_GO_ON;
}

// Looks the physical path up; handles redirects, missing files and path information.
// @return HANDLER_GO_ON to go on to the modules.
int check_physical(server* srv, connection* con) {
  if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- handling physical path");
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, con->phys_path, &sce) == HANDLER_GO_ON) {
    if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- file found");
    if (sce->is_symlink && !con->conf.follow_symlink) {
      con->http_status = 403;
      if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- access denied due symlink restriction");
      // The path is emptied on the refusals in this function so that later code does not go on
      // with the refused file.
      buf_clear(con->phys_path);
      return HANDLER_FINISHED;
    }
    size_t ul = buf_length(con->uri_path);
    // Without the final slash a browser would resolve relative links in the directory's page
    // against its parent, hence the redirect.
    if (S_ISDIR(sce->st.st_mode) && (ul == 0 || con->uri_path->ptr[ul - 1] != '/')) {
      response_redirect_to_dir(srv, con);
      return HANDLER_FINISHED;
    }
    return HANDLER_GO_ON;
  }
  // errno here is the one left by stat_cache_get_entry, so no other call may come between the
  // lookup and this switch.
  switch (errno) {
    case ENOENT:
    case ENAMETOOLONG:
      con->http_status = 404;
      if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- file not found");
      buf_clear(con->phys_path);
      return HANDLER_FINISHED;
    case EACCES:
      con->http_status = 403;
      if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- access denied");
      buf_clear(con->phys_path);
      return HANDLER_FINISHED;
    // A component before the last is not a directory, as in "/www/a.php/x" where a.php is a file.
    // The rest may be path information, which the search below works out.
    case ENOTDIR:
      break;
    default:
      con->http_status = 500;
      errorlog_write(srv, kSrc, __LINE__, "ssbsb", "file not found ... or so: ", strerror(errno), con->uri_path,
                     "->", con->phys_path);
      buf_clear(con->phys_path);
      return HANDLER_FINISHED;
  }
  // path information: the longest existing prefix must be a regular file
  buffer* full = buf_new_copy(con->phys_path);
  const size_t base = buf_length(con->phys_basedir);
  bool found = false;
  // Drops one trailing component per round until a prefix exists: "/www/a.php/x/y", then
  // "/www/a.php/x", then "/www/a.php". The first prefix that exists ends the search, and it counts
  // only if it is a regular file.
  while (true) {
    char* slash = strrchr(con->phys_path->ptr, '/');
    // Keeps the search from climbing above the base directory: with base "/www", length 4, the
    // slash at index 0 gives 1 < 4 and stops it.
    if (!slash || static_cast<size_t>(slash - con->phys_path->ptr) + 1 < base) break;
    buf_set_length(con->phys_path, static_cast<size_t>(slash - con->phys_path->ptr));
    if (stat_cache_get_entry(srv, con, con->phys_path, &sce) == HANDLER_GO_ON) {
      found = S_ISREG(sce->st.st_mode);
      break;
    }
  }
  if (!found) {
    con->http_status = 404;
    if (con->conf.log_file_not_found) {
      errorlog_write(srv, kSrc, __LINE__, "sbsb", "file not found:", con->uri_path, "->", full);
    }
    buf_delete(full);
    buf_clear(con->phys_path);
    return HANDLER_FINISHED;
  }
  // The first symlink check saw no entry for this shorter path, so the rule has to be applied
  // again to the file found.
  if (sce->is_symlink && !con->conf.follow_symlink) {
    con->http_status = 403;
    buf_delete(full);
    buf_clear(con->phys_path);
    return HANDLER_FINISHED;
  }
  size_t cut = buf_length(con->phys_path);
  // The removed tail becomes pathinfo and is also cut from the URI path: "/www/a.php/x/y" with cut
  // 10 gives "/x/y", and "/a.php/x/y" shrinks to "/a.php".
  buf_assign(con->pathinfo, full->ptr + cut, buf_length(full) - cut);
  size_t pil = buf_length(con->pathinfo);
  size_t ul = buf_length(con->uri_path);
  if (pil <= ul) buf_set_length(con->uri_path, ul - pil);
  // The tail was taken from a lowercased path. If the request URI ends in the same text apart from
  // case, the client's spelling is restored; otherwise the lowercase form stays.
  if (con->conf.force_lowercase_filenames) {
    size_t rl = buf_length(con->request_uri);
    if (rl >= pil && strncasecmp(con->request_uri->ptr + rl - pil, con->pathinfo->ptr, pil) == 0) {
      buf_assign(con->pathinfo, con->request_uri->ptr + rl - pil, pil);
    }
  }
  buf_delete(full);
  if (log_handling(con)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- after pathinfo check");
    log_kv(srv, "URI          :", con->uri_path);
    log_kv(srv, "Pathinfo     :", con->pathinfo);
  }
  return HANDLER_GO_ON;
}

}  // namespace

// HANDLER_WAIT_FOR_EVENT means the work is unfinished and the connection keeps its state for
// another call. HANDLER_FINISHED means the status and queue are ready, though not necessarily that
// the body is complete.
int response_prepare(server* srv, connection* con) {
  // A status other than 0 or 200 is already an answer, so no path lookup or hook runs. Body data
  // queued so far is dropped unless the response was marked complete.
  if (con->mode == DIRECT && con->http_status != 0 && con->http_status != 200) {
    if (!con->response_complete) cq_reset(con->write_queue);
    return HANDLER_FINISHED;
  }
  // An empty physical path marks a request not yet mapped; on a repeated call, for instance after
  // waiting for the body, the path is there and the URI hooks do not run twice.
  if (con->mode == DIRECT && buf_is_empty(con->phys_path)) {
    int r = build_physical(srv, con);
    if (r != HANDLER_GO_ON) return r;
  }
  // a module that took the request before the body came streams the body itself
  if (con->state == CON_STATE_READ_POST && !(con->mode != DIRECT && (con->conf.stream_request_body & 1))) {
    int r = conn_read_body(srv, con);
    if (r != HANDLER_GO_ON) return r;
    // Still in the reading state after a successful read means that more of the body is to come.
    if (con->state == CON_STATE_READ_POST) return HANDLER_WAIT_FOR_EVENT;
  }
  if (con->mode == DIRECT) {
    int r = check_physical(srv, con);
    if (r != HANDLER_GO_ON) return r;
    if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- handling subrequest");
    r = modules_call_subrequest_start(srv, &srv->plugins, con);
    if (r != HANDLER_GO_ON) {
      if (log_handling(con)) errorlog_write(srv, kSrc, __LINE__, "s", "-- subrequest finished");
      return r;
    }
    // No module took the request and none set a status: OPTIONS succeeds, other methods get 403.
    if (con->mode == DIRECT && con->http_status == 0) {
      con->http_status = con->request_method == HTTP_METHOD_OPTIONS ? 200 : 403;
      return HANDLER_FINISHED;
    }
  }
  int r = modules_call_subrequest(srv, &srv->plugins, con);
  // A module returning HANDLER_GO_ON has nothing more to do at this stage, which callers see as
  // finished.
  return r == HANDLER_GO_ON ? HANDLER_FINISHED : r;
}

namespace {

// Replaces whatever was prepared with an error page: first the file configured for the status, and
// if that cannot be queued, a small built-in page.
void error_document(server* srv, connection* con) {
  buffer* auth = nullptr;
  // The header reset below would lose the challenge a 401 needs for the client to log in, so it is
  // copied first and put back afterwards.
  if (con->http_status == 401) {
    buffer* v = resp_header_get(con, "WWW-Authenticate");
    if (v) auth = buf_new_copy(v);
  }
  con->response_complete = 0;
  con->transfer_encoding = 0;
  // a back-end's length was that of its own answer: the page gets its own
  con->response_content_length = -1;
  buf_clear(con->phys_path);
  arr_reset(con->response_headers);
  cq_reset(con->write_queue);
  if (auth) {
    resp_header_add(con, "WWW-Authenticate", 16, auth->ptr, buf_length(auth));
    buf_delete(auth);
  }
  if (!buf_is_empty(con->conf.errorfile_prefix)) {
    // The status is appended straight to the prefix: "/err/" and 404 give "/err/404.html".
    buf_assign_buffer(con->phys_path, con->conf.errorfile_prefix);
    buf_append_int(con->phys_path, con->http_status);
    buf_append(con->phys_path, ".html", 5);
    if (body_append_file(srv, con, con->phys_path) == 0) {
      con->response_complete = 1;
      stat_cache_entry* sce = nullptr;
      if (stat_cache_get_entry(srv, con, con->phys_path, &sce) == HANDLER_GO_ON) {
        resp_header_set(con, "Content-Type", 12, sce->content_type->ptr, buf_length(sce->content_type));
      }
      return;
    }
  }
  buf_clear(con->phys_path);
  con->response_complete = 1;
  buffer* b = buf_new();
  const char* reason = http_status_text(con->http_status);
  buf_assign_cstr(b,
                  "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                  "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
                  "         \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                  "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n"
                  " <head>\n  <title>");
  buf_append_int(b, con->http_status);
  buf_append(b, " - ", 3);
  buf_append_cstr(b, reason);
  buf_append_cstr(b, "</title>\n </head>\n <body>\n  <h1>");
  buf_append_int(b, con->http_status);
  buf_append(b, " - ", 3);
  buf_append_cstr(b, reason);
  buf_append_cstr(b, "</h1>\n </body>\n</html>\n");
  body_append_buffer(srv, con, b);
  buf_delete(b);
  resp_header_set(con, "Content-Type", 12, "text/html", 9);
}

}  // namespace

// The steps depend on their order: the status is fixed first, then an error body may replace the
// queue, then the length is taken from that queue, and only at the end is a HEAD body discarded.
void conn_prepare_response(server* srv, connection* con) {
  const int m = con->request_method;
  if (con->mode == DIRECT && m != HTTP_METHOD_GET && m != HTTP_METHOD_HEAD && m != HTTP_METHOD_POST) {
    if (m == HTTP_METHOD_OPTIONS && (con->http_status == 0 || con->http_status == 200) &&
        buf_length(con->uri_path) && con->uri_path->ptr[0] != '*') {
      // added after an Allow a module (WebDAV) may have given, as another header line
      resp_header_add(con, "Allow", 5, "OPTIONS, GET, HEAD, POST", 24);
      con->transfer_encoding &= ~HTTP_TRANSFER_ENCODING_CHUNKED;
      con->response_content_length = -1;
      con->http_status = 200;
      con->response_complete = 1;
      cq_reset(con->write_queue);
    } else if (con->http_status == 0) {
      con->http_status = 501;
    }
  }
  // No status by now means that nothing produced an answer.
  if (con->http_status == 0) con->http_status = 403;
  const int st = con->http_status;
  // These statuses carry no body, so queued data and framing are dropped. A 205 still gets
  // "Content-Length: 0" below, whereas 204 and 304 get no length.
  if (st == 204 || st == 205 || st == 304) {
    con->transfer_encoding &= ~HTTP_TRANSFER_ENCODING_CHUNKED;
    con->response_content_length = -1;
    cq_reset(con->write_queue);
    con->response_complete = 1;
  }
  // the error handler's own response keeps its body under the saved status
  const bool handler_answered = con->error_handler_saved_status != 0 && con->response_complete;
  if (con->mode == DIRECT && st >= 400 && st <= 599 && !handler_answered) error_document(srv, con);

  // A length or chunked coding that is already set describes the body, so neither is computed
  // again below.
  const bool backend_length = con->response_content_length >= 0 ||
                              (con->transfer_encoding & HTTP_TRANSFER_ENCODING_CHUNKED);
  if (con->response_complete && !backend_length) {
    if ((st >= 100 && st < 200) || st == 204 || st == 304) {
      data_string* ds = header_entry(con, "Content-Length", 14);
      // Emptying the value is enough to suppress the header, since response_write_header skips
      // entries with an empty value.
      if (ds) buf_clear(ds->value);
    } else if (cq_length(con->write_queue) > 0 || m != HTTP_METHOD_HEAD) {
      char n[24];
      int_to_dec(n, sizeof n, cq_length(con->write_queue));
      resp_header_set(con, "Content-Length", 14, n, strlen(n));
    }
  } else if (!con->response_complete && !backend_length) {
    // The final length is unknown while the body is still being produced. HTTP/1.1 signals the end
    // with chunked coding; HTTP/1.0 has none, so there closing the connection marks it.
    if (con->http_version == HTTP_VERSION_1_1) {
      off_t waiting = cq_length(con->write_queue);
      con->transfer_encoding |= HTTP_TRANSFER_ENCODING_CHUNKED;
      if (waiting > 0) {
        // Data queued before chunking was chosen has no framing yet, so it is wrapped as one
        // chunk: 16 waiting bytes get the hexadecimal size 10 and a line break in front and
        // another line break behind.
        chunk_queue* tmp = cq_new();
        cq_append_queue(tmp, con->write_queue);
        cq_reset(con->write_queue);
        buffer* line = buf_new();
        buf_append_hex(line, static_cast<uint64_t>(waiting));
        buf_append(line, "\r\n", 2);
        cq_append_buffer(con->write_queue, line);
        cq_append_queue(con->write_queue, tmp);
        cq_append_mem(con->write_queue, "\r\n", 2);
        cq_free(tmp);
        buf_delete(line);
      }
    } else {
      con->keep_alive = 0;
    }
  }
  if (!con->response_complete && resp_header_get(con, "Connection") && !con->backend_keep_alive) {
    con->keep_alive = 0;
  }
  // Comes after the length calculation so that HEAD reports the length of the body it leaves out.
  if (m == HTTP_METHOD_HEAD) {
    con->response_complete = 1;
    cq_reset(con->write_queue);
    con->transfer_encoding &= ~HTTP_TRANSFER_ENCODING_CHUNKED;
  }
  response_write_header(srv, con);
}

// Builds the header block in a buffer shared by the whole server and puts it before the queued
// body. Each header is written with its line break in front, so the status line and the headers
// need none behind them.
void response_write_header(server* srv, connection* con) {
  buffer* b = srv->header_buf;
  buf_assign_cstr(b, con->http_version == HTTP_VERSION_1_1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  buf_append_int(b, con->http_status);
  buf_append(b, " ", 1);
  buf_append_cstr(b, http_status_text(con->http_status));

  // The count has to exceed the limit, so with a limit of 16 the 17th request is the one that
  // closes the connection. An idle time of 0 turns keep-alive off.
  if (con->request_count > con->conf.max_keep_alive_requests || con->conf.max_keep_alive_idle == 0) {
    con->keep_alive = 0;
  } else {
    con->keep_alive_idle = con->conf.max_keep_alive_idle;
  }
  // Only departures from the protocol's default are announced: HTTP/1.0 closes unless told
  // "keep-alive", HTTP/1.1 stays open unless told "close".
  if (con->http_version != HTTP_VERSION_1_1 && con->keep_alive) {
    resp_header_set(con, "Connection", 10, "keep-alive", 10);
  } else if (!con->keep_alive) {
    resp_header_set(con, "Connection", 10, "close", 5);
  }
  if (con->transfer_encoding & HTTP_TRANSFER_ENCODING_CHUNKED) {
    resp_header_set(con, "Transfer-Encoding", 17, "chunked", 7);
  }
  bool have_date = false, have_server = false;
  const array* h = con->response_headers;
  for (size_t i = 0; i < h->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(h->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    const char* k = ds->key->ptr;
    size_t kl = buf_length(ds->key);
    // These headers are instructions to the server and are not sent to the client. The match is by
    // prefix, so "X-Sendfile2" is held back too.
    if ((k[0] == 'X' || k[0] == 'x') && ((kl >= 8 && strncasecmp(k, "X-HTTPD-", 8) == 0) ||
                                         (kl >= 10 && strncasecmp(k, "X-Sendfile", 10) == 0))) {
      continue;
    }
    if (con->http_status == 304 && buf_equal_caseless_cstr(ds->key, "Content-Encoding", 16)) continue;
    if (buf_equal_caseless_cstr(ds->key, "Date", 4)) have_date = true;
    if (buf_equal_caseless_cstr(ds->key, "Server", 6)) have_server = true;
    buf_append(b, "\r\n", 2);
    buf_append_buffer(b, ds->key);
    buf_append(b, ": ", 2);
    buf_append_buffer(b, ds->value);
  }
  if (!have_date) {
    // The formatted date is kept on the server and rebuilt only when the loop's clock has moved,
    // so responses within the same second share one string.
    if (srv->date_ts != srv->loop_time || buf_is_empty(srv->date_str)) {
      buf_clear(srv->date_str);
      http_date_append(srv->date_str, srv->loop_time);
      srv->date_ts = srv->loop_time;
    }
    buf_append(b, "\r\nDate: ", 8);
    buf_append_buffer(b, srv->date_str);
  }
  if (!have_server && !buf_is_empty(con->conf.server_tag)) {
    const buffer* tag = con->conf.server_tag;
    // The encoded line is cached with the raw tag it was made from. Comparing the raw tag matters
    // because server_tag is a per-connection setting and may differ between requests.
    if (buf_is_empty(srv->server_tag_line) || !buf_equal(srv->server_tag_raw, tag)) {
      buf_assign_buffer(srv->server_tag_raw, tag);
      buf_assign(srv->server_tag_line, "\r\nServer: ", 10);
      buf_append_encoded(srv->server_tag_line, tag->ptr, buf_length(tag), ENCODING_HTTP_HEADER);
    }
    buf_append_buffer(b, srv->server_tag_line);
  }
  buf_append(b, "\r\n\r\n", 4);
  // Taken before the buffer is handed to the queue and cleared, and covers the blank line that
  // ends the headers.
  con->bytes_header = static_cast<off_t>(buf_length(b));
  if (con->conf.log_response_header) errorlog_write(srv, kSrc, __LINE__, "sSb", "Response-Header:", "\n", b);
  cq_prepend_buffer(con->write_queue, b);
  buf_clear(b);
}

// Once the response has started its status can no longer be replaced, so the request is ended as
// it stands and the connection closes after it. Before that point nothing is changed here.
void response_backend_failed(server*, connection* con) {
  if (con->response_started) {
    con->mode = DIRECT;
    con->keep_alive = 0;
    con->response_complete = 1;
  }
}

void response_backend_done(server* srv, connection* con) {
  // The backend ended without starting a response, so it becomes a 500; returning the mode to
  // DIRECT lets conn_prepare_response supply the error page.
  if ((con->state == CON_STATE_READ_POST || con->state == CON_STATE_HANDLE_REQUEST) && !con->response_started) {
    con->http_status = 500;
    con->mode = DIRECT;
  } else if ((con->state == CON_STATE_READ_POST || con->state == CON_STATE_HANDLE_REQUEST ||
              con->state == CON_STATE_WRITE) && !con->response_complete) {
    // Reached when a response has begun but is not yet marked complete. The body is closed first,
    // then marked as having no more data to come.
    body_close(srv, con);
    con->response_complete = 1;
  }
}

}  // namespace httpd
