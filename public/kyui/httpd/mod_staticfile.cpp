/*
 * Serves files from disk over HTTP: it turns a directory request into its index file, then answers
 * with the whole file, parts of it, or a status. Both request hooks first call patch to work out
 * the options for the connection, and then edit or read the paths on it. response_send_file does
 * the sending for the static hook and for response_send_named_file: it checks the file, sets
 * headers, tries the conditional answer, then ranges, then the full body. That order matters,
 * since each step relies on headers the earlier ones set. Results travel in http_status and
 * response_complete on the connection.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/mod_staticfile", x, #x)

namespace {

const char kIndexSrc[] = "public/kyui/httpd/mod_indexfile";
const char kStaticSrc[] = "public/kyui/httpd/mod_staticfile";
const char kGlueSrc[] = "public/kyui/httpd/http-header-glue";
// The same text has to appear in the Content-Type header and in each separator line, or a client
// can't split the parts.
const char kBoundary[] = "fkj49sn38dcn3";

// Per-block options of the two modules.
struct file_options {
  array* indexfiles;
  array* exclude_ext;
  unsigned short etags;
  unsigned short disable_pathinfo;
};

// data_init makes one of these per plugin, so each module parses and keeps its own copy of the
// options. blocks runs parallel to the config blocks by index. conf is scratch space that patch
// overwrites for each request, so its values hold just until the next call.
struct file_plugin_data {
  size_t id;
  std::vector<file_options> blocks;
  file_options conf;
};

void* data_init() {
  file_plugin_data* p = new file_plugin_data();
  return p;
}

int data_free(server*, void* d) {
  file_plugin_data* p = static_cast<file_plugin_data*>(d);
  // conf only borrows array pointers from blocks, so freeing them here once is enough; freeing
  // conf's too would be a double free.
  for (file_options& o : p->blocks) {
    arr_free(o.indexfiles);
    arr_free(o.exclude_ext);
  }
  delete p;
  return HANDLER_GO_ON;
}

int set_defaults(server* srv, void* d) {
  file_plugin_data* p = static_cast<file_plugin_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // Starting values for a block that sets nothing: empty lists, etags on, pathinfo allowed. The
    // first two table rows share one array, so names under either key end up in the same list.
    file_options o = {arr_new(), arr_new(), 1, 0};
    const config_values_t table[] = {
        {"index-file.names", o.indexfiles, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"server.indexfiles", o.indexfiles, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"static-file.exclude-extensions", o.exclude_ext, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"static-file.etags", &o.etags, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"static-file.disable-pathinfo", &o.disable_pathinfo, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    const int rc = conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION);
    p->blocks.push_back(o);  // after the values are stored in o (its switches are copied)
    // Checked after the push, so that data_free can still reach the two arrays when storing the
    // values failed.
    if (rc != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

// Builds conf from block 0, the base, and then lets each matching block override it in config
// order, so the last match wins. Needs at least one stored block.
void patch(server* srv, connection* con, file_plugin_data* p) {
  p->conf = p->blocks[0];
  for (size_t i = 1; i < srv->config_context->used && i < p->blocks.size(); ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    if (!cond_matches(srv, con, dc)) continue;
    const file_options& o = p->blocks[i];
    // The test is whether the key is written in the block, not what o holds, because o also
    // carries defaults. With etags 0 in block 0 and a matching block that sets just the excluded
    // extensions, etags stays 0 although o.etags is 1. A list replaces the earlier one; the two
    // aren't joined.
    if (arr_get(dc->value, "index-file.names") || arr_get(dc->value, "server.indexfiles")) p->conf.indexfiles = o.indexfiles;
    if (arr_get(dc->value, "static-file.exclude-extensions")) p->conf.exclude_ext = o.exclude_ext;
    if (arr_get(dc->value, "static-file.etags")) p->conf.etags = o.etags;
    if (arr_get(dc->value, "static-file.disable-pathinfo")) p->conf.disable_pathinfo = o.disable_pathinfo;
  }
}

// Tries the configured names in order and rewrites uri_path and phys_path to the first one found.
// It still returns HANDLER_GO_ON then, leaving the sending to a later handler; if no name exists,
// both paths stay as they were.
int indexfile_subrequest_start(server* srv, connection* con, void* d) {
  file_plugin_data* p = static_cast<file_plugin_data*>(d);
  if (con->mode != DIRECT) return HANDLER_GO_ON;
  size_t ul = buf_length(con->uri_path);
  if (ul == 0 || con->uri_path->ptr[ul - 1] != '/') return HANDLER_GO_ON;
  patch(srv, con, p);
  if (con->conf.log_request_handling) {
    errorlog_write(srv, kIndexSrc, __LINE__, "s", "-- handling the request as Indexfile");
    errorlog_write(srv, kIndexSrc, __LINE__, "sb", "URI          :", con->uri_path);
  }
  buffer* cand = buf_new();
  int result = HANDLER_GO_ON;
  for (size_t i = 0; p->conf.indexfiles && i < p->conf.indexfiles->used; ++i) {
    const buffer* name = static_cast<const data_string*>(p->conf.indexfiles->data[i])->value;
    if (buf_is_empty(name)) continue;
    // A name with a leading '/' is taken from the document root instead of the requested
    // directory.
    const bool absolute = name->ptr[0] == '/';
    buf_assign_buffer(cand, absolute ? con->phys_doc_root : con->phys_path);
    if (absolute) {
      size_t cl = buf_length(cand);
      // Drops the root's trailing slash, as the name brings its own: "/var/www/" and "/index.php"
      // give "/var/www/index.php".
      if (cl && cand->ptr[cl - 1] == '/') buf_set_length(cand, cl - 1);
    }
    buf_append_buffer(cand, name);
    stat_cache_entry* sce = nullptr;
    if (stat_cache_get_entry(srv, con, cand, &sce) == HANDLER_GO_ON) {
      if (absolute) {
        buf_assign_buffer(con->uri_path, name);
        data_string* ds = data_string_init();
        buf_assign_cstr(ds->key, "PATH_TRANSLATED_DIRINDEX");
        // Has to run before phys_path is overwritten below, as it records the directory that was
        // asked for.
        buf_assign_buffer(ds->value, con->phys_path);
        arr_replace(con->environment, ds);
      } else {
        buf_append_buffer(con->uri_path, name);
      }
      buf_assign_buffer(con->phys_path, cand);
      break;
    }
    // errno still comes from the failed stat lookup, so no other call may slip in between. A
    // missing file or path component moves on to the next name; the other errors end the request.
    if (errno == EACCES) {
      con->http_status = 403;
      buf_clear(con->phys_path);
      result = HANDLER_FINISHED;
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      con->http_status = 500;
      // Logged before phys_path is cleared, since the message prints it.
      errorlog_write(srv, kIndexSrc, __LINE__, "ssbsb", "file not found ... or so: ", strerror(errno),
                     con->uri_path, "->", con->phys_path);
      buf_clear(con->phys_path);
      result = HANDLER_FINISHED;
      break;
    }
  }
  buf_delete(cand);
  return result;
}

int staticfile_subrequest_start(server* srv, connection* con, void* d) {
  file_plugin_data* p = static_cast<file_plugin_data*>(d);
  // A status already set means that the request has been answered, for instance by the index
  // hook's 403.
  if (con->http_status != 0 || buf_is_empty(con->uri_path) || buf_is_empty(con->phys_path) ||
      con->mode != DIRECT) {
    return HANDLER_GO_ON;
  }
  const int m = con->request_method;
  if (m != HTTP_METHOD_GET && m != HTTP_METHOD_HEAD && m != HTTP_METHOD_POST) return HANDLER_GO_ON;
  patch(srv, con, p);
  const bool log = con->conf.log_request_handling != 0;
  if (p->conf.disable_pathinfo && !buf_is_empty(con->pathinfo)) {
    if (log) errorlog_write(srv, kStaticSrc, __LINE__, "s", "-- NOT handling file as static file, pathinfo forbidden");
    return HANDLER_GO_ON;
  }
  for (size_t i = 0; p->conf.exclude_ext && i < p->conf.exclude_ext->used; ++i) {
    const buffer* ext = static_cast<const data_string*>(p->conf.exclude_ext->data[i])->value;
    size_t el = buf_length(ext), pl = buf_length(con->phys_path);
    // Compares the tail of the path with the extension: ".php" matches "/srv/a/index.php". The
    // length test keeps pl - el from wrapping below zero, and an empty entry is skipped because it
    // would match every path.
    if (el && el <= pl && memcmp(con->phys_path->ptr + pl - el, ext->ptr, el) == 0) {
      if (log) errorlog_write(srv, kStaticSrc, __LINE__, "s", "-- NOT handling file as static file, extension forbidden");
      return HANDLER_GO_ON;
    }
  }
  if (log) errorlog_write(srv, kStaticSrc, __LINE__, "s", "-- handling file as static file");
  // With the flags at 0, response_send_file adds no ETag header.
  if (!p->conf.etags) con->etag_flags = 0;
  response_send_file(srv, con, con->phys_path);
  // Finished even on failure, because response_send_file sets http_status on each of its ways out.
  return HANDLER_FINISHED;
}

// Reads a decimal number ending at one of the stop characters. @return false on none.
bool range_number(const char*& s, off_t* v) {
  if (!is_digit(static_cast<unsigned char>(*s))) return false;
  off_t n = 0;
  while (is_digit(static_cast<unsigned char>(*s))) {
    // Tested before the multiplication, so that n * 10 + 9 still fits. On failure s may already
    // have moved past some digits, while *v is untouched.
    if (n > (INT64_MAX - 9) / 10) return false;
    n = n * 10 + (*s - '0');
    ++s;
  }
  *v = n;
  return true;
}

}  // namespace

namespace {

// Overlapping and touching ranges become one (in the order of their starts), so that no
// byte is sent twice; ranges apart keep the order they were asked in.
void merge_ranges(std::vector<byte_range>* ranges) {
  std::vector<byte_range> sorted = *ranges;
  std::sort(sorted.begin(), sorted.end(), [](const byte_range& a, const byte_range& b) { return a.start < b.start; });
  std::vector<byte_range> merged;
  for (const byte_range& r : sorted) {
    // Ends are inclusive, hence the + 1: 0-9 and 10-19 touch and become 0-19, while 0-9 and 11-19
    // stay apart. The sum can't overflow, as the parser has cut each end to size - 1.
    if (!merged.empty() && r.start <= merged.back().end + 1) {
      if (r.end > merged.back().end) merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  // Each merge lowers the count, so equal sizes mean nothing was joined and the requested order is
  // kept.
  if (merged.size() != ranges->size()) *ranges = merged;
}

}  // namespace

// Returns 1 with the ranges in out, 0 when the text isn't understood and the header is to be
// ignored, or -1 when the answer is 416. The text must start at the first range, as in
// "0-99,200-", and out should come in empty because its size counts towards the limit.
int byte_ranges_parse(const char* s, off_t size, std::vector<byte_range>* out) {
  while (true) {
    if (out->size() == kMaxRanges) return -1;  // more than common servers take
    off_t a = 0, b = 0;
    byte_range r;
    if (*s == '-') {
      ++s;
      if (!range_number(s, &b)) {
        // Tells a bare '-' from a number too large to hold: after an overflow s still points at a
        // digit, and after other text at that text.
        if (*s == '\0' || *s == ',') return -1;  // a lone '-'
        return 0;
      }
      if (b == 0) return -1;
      // Suffix form, the last b bytes: "-200" of 1000 bytes gives 800-999. "-2000" gives a start
      // of -1000, which is raised to 0 below.
      r.start = size - b;
      r.end = size - 1;
    } else {
      if (!range_number(s, &a) || *s != '-') return 0;
      ++s;
      if (*s == '\0' || *s == ',') {
        r.start = a;
        r.end = size - 1;
      } else {
        if (!range_number(s, &b) || b < a) return 0;
        r.start = a;
        r.end = b;
      }
    }
    if (*s != '\0' && *s != ',') return 0;
    if (r.start < 0) r.start = 0;
    if (r.end > size - 1) r.end = size - 1;
    // Also catches an empty file, where no start can be below size. For 1000 bytes, "990-2000" was
    // cut to 990-999 above, while "1000-" ends here.
    if (r.start >= size) return -1;
    out->push_back(r);
    if (*s == '\0') {
      merge_ranges(out);
      return 1;
    }
    ++s;
  }
}

namespace {

void append_range_header(buffer* b, const byte_range& r, off_t size) {
  buf_append_cstr(b, "bytes ");
  buf_append_int(b, r.start);
  buf_append(b, "-", 1);
  buf_append_int(b, r.end);
  buf_append(b, "/", 1);
  buf_append_int(b, size);
}

// @return true when the ranges were answered (206 or 416).
bool send_ranges(server* srv, connection* con, const buffer* path, off_t size) {
  std::vector<byte_range> ranges;
  // On 0 nothing on the connection has been touched yet, so the caller can go on and send the
  // whole file.
  int rc = byte_ranges_parse(con->http_range, size, &ranges);
  if (rc == 0) return false;
  if (rc < 0) {
    con->http_status = 416;
    con->response_complete = 1;
    return true;
  }
  buffer* hdr = buf_new();
  if (ranges.size() == 1) {
    append_range_header(hdr, ranges[0], size);
    resp_header_set(con, "Content-Range", 13, hdr->ptr, buf_length(hdr));
    // Both ends are inclusive, so 0-99 is 100 bytes.
    body_append_file_range(srv, con, path, ranges[0].start, ranges[0].end - ranges[0].start + 1);
  } else {
    buffer* ctype = resp_header_get(con, "Content-Type");
    // Taken before the header is replaced by the multipart type below, since each part repeats the
    // file's own type.
    std::string type = ctype ? std::string(ctype->ptr, buf_length(ctype)) : "application/octet-stream";
    for (const byte_range& r : ranges) {
      buf_assign_cstr(hdr, "\r\n--");
      buf_append_cstr(hdr, kBoundary);
      buf_append_cstr(hdr, "\r\nContent-Range: ");
      append_range_header(hdr, r, size);
      buf_append_cstr(hdr, "\r\nContent-Type: ");
      buf_append(hdr, type.data(), type.size());
      buf_append_cstr(hdr, "\r\n\r\n");
      cq_append_buffer(con->write_queue, hdr);
      body_append_file_range(srv, con, path, r.start, r.end - r.start + 1);
    }
    buf_assign_cstr(hdr, "\r\n--");
    buf_append_cstr(hdr, kBoundary);
    buf_append_cstr(hdr, "--\r\n");
    cq_append_buffer(con->write_queue, hdr);
    buf_assign_cstr(hdr, "multipart/byteranges; boundary=");
    buf_append_cstr(hdr, kBoundary);
    resp_header_set(con, "Content-Type", 12, hdr->ptr, buf_length(hdr));
  }
  buf_delete(hdr);
  con->http_status = 206;
  con->response_complete = 1;
  return true;
}

}  // namespace

// Returns the HTTP date for t from a small cache on the server. The cache owns the buffer and a
// later call may rewrite it, so a caller that keeps the text must copy it.
const buffer* mtime_text_cached(server* srv, time_t t) {
  for (auto& slot : srv->mtime_cache) {
    if (slot.mtime == t && slot.text && !buf_is_empty(slot.text)) return slot.text;
  }
  // An mtime of 0 marks a free slot; when all are taken, the first one is reused.
  auto* use = &srv->mtime_cache[0];
  for (auto& slot : srv->mtime_cache) {
    if (slot.mtime == 0) {
      use = &slot;
      break;
    }
  }
  if (!use->text) use->text = buf_new();
  buf_clear(use->text);
  http_date_append(use->text, t);
  use->mtime = t;
  return use->text;
}

// Decides whether the client's copy is still good. HANDLER_FINISHED means that http_status is set
// and no body should follow; HANDLER_GO_ON means send the file.
int response_check_conditional(server* srv, connection* con, const buffer* mtime) {
  (void)srv;
  const int m = con->request_method;
  const bool safe = m == HTTP_METHOD_GET || m == HTTP_METHOD_HEAD;
  if (con->http_if_none_match) {
    if (etag_matches(con->phys_etag, con->http_if_none_match, false)) {
      con->http_status = safe ? 304 : 412;
      con->mode = DIRECT;
      return HANDLER_FINISHED;
    }
    // If-None-Match takes precedence: when its tags don't match, If-Modified-Since isn't
    // consulted.
    return HANDLER_GO_ON;
  }
  if (!safe || !con->http_if_modified_since) return HANDLER_GO_ON;
  const char* v = con->http_if_modified_since;
  // Some clients add parameters such as "; length=123" after the date; just the part before the
  // semicolon is compared.
  const char* semi = strchr(v, ';');
  size_t len = semi ? static_cast<size_t>(semi - v) : strlen(v);
  // Shortcut for clients that send back our own Last-Modified text, which saves parsing two dates.
  if (len == buf_length(mtime) && strncmp(v, mtime->ptr, len) == 0) {
    con->http_status = 304;
    return HANDLER_FINISHED;
  }
  if (len >= 30) return HANDLER_GO_ON;
  time_t since, file_time;
  if (!http_date_parse(v, len, &since) || !http_date_parse(mtime->ptr, buf_length(mtime), &file_time)) {
    return HANDLER_GO_ON;  // a leading part of the date or another form: send the file
  }
  if (file_time > since) return HANDLER_GO_ON;
  con->http_status = 304;
  return HANDLER_FINISHED;
}

void response_send_file(server* srv, connection* con, const buffer* path) {
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, path, &sce) != HANDLER_GO_ON) {
    con->http_status = errno == ENOENT ? 404 : 403;
    errorlog_write(srv, kGlueSrc, __LINE__, "sbsb", "not a regular file:", con->uri_path, "->", path);
    return;
  }
  if (sce->is_symlink && !con->conf.follow_symlink) {
    con->http_status = 403;
    if (con->conf.log_request_handling) {
      errorlog_write(srv, kGlueSrc, __LINE__, "s", "-- access denied due symlink restriction");
    }
    return;
  }
  if (!S_ISREG(sce->st.st_mode)) {
    con->http_status = 403;
    if (con->conf.log_file_not_found) {
      errorlog_write(srv, kGlueSrc, __LINE__, "sbsb", "not a regular file:", con->uri_path, "->", sce->name);
    }
    return;
  }
  // A back-end may have set another status, such as 404, for its own error page; that response
  // gets no validators and no 304.
  bool cacheable = con->http_status == 0 || con->http_status == 200;
  // A type set earlier, for example by a back-end, is kept. This must come before send_ranges,
  // which copies the type into each part.
  if (!resp_header_get(con, "Content-Type")) {
    if (buf_is_empty(sce->content_type)) {
      resp_header_set(con, "Content-Type", 12, "application/octet-stream", 24);
      cacheable = false;
    } else {
      resp_header_set(con, "Content-Type", 12, sce->content_type->ptr, buf_length(sce->content_type));
    }
  }
  if (con->conf.range_requests) resp_header_set(con, "Accept-Ranges", 13, "bytes", 5);
  const off_t size = sce->st.st_size;
  buffer* mtime = nullptr;
  if (cacheable) {
    if (con->etag_flags != 0 && !buf_is_empty(sce->etag) && !resp_header_get(con, "ETag")) {
      etag_quote_hash(con->phys_etag, sce->etag);
      resp_header_set(con, "ETag", 4, con->phys_etag->ptr, buf_length(con->phys_etag));
    }
    buffer* lm = resp_header_get(con, "Last-Modified");
    if (lm) {
      mtime = buf_new_copy(lm);
    } else {
      // Copied because the cached text belongs to the cache.
      mtime = buf_new_copy(mtime_text_cached(srv, sce->st.st_mtime));
      resp_header_set(con, "Last-Modified", 13, mtime->ptr, buf_length(mtime));
    }
    if (response_check_conditional(srv, con, mtime) == HANDLER_FINISHED) {
      buf_delete(mtime);
      return;
    }
  }
  bool ranges = con->conf.range_requests && con->http_range && (con->http_status == 0 || con->http_status == 200) &&
                !resp_header_get(con, "Content-Encoding");
  if (ranges) {
    data_value* ir = arr_get(con->request_headers, "If-Range");
    if (ir) {
      const buffer* v = static_cast<data_string*>(ir)->value;
      // A quoted If-Range value is compared as an ETag, anything else as the exact Last-Modified
      // text. A mismatch, or a date when mtime is null, falls back to the whole file, so a client
      // never joins parts of two versions.
      if (buf_length(v) && v->ptr[0] == '"') ranges = buf_equal(v, con->phys_etag);
      else ranges = mtime && buf_equal(v, mtime);
    }
  }
  buf_delete(mtime);
  if (ranges && send_ranges(srv, con, path, size)) return;
  // An empty file has no body to queue, yet it is a complete 200 response.
  if (size == 0 || body_append_file(srv, con, path) == 0) {
    con->http_status = 200;
    con->response_complete = 1;
  } else {
    con->http_status = 403;
  }
}

// Replaces a back-end's response body with a file named by the back-end. The path buffer is
// changed in place, and a null or empty allowed list puts no limit on the directories.
void response_send_named_file(server* srv, connection* con, buffer* path, const array* allowed) {
  const int saved = con->http_status;
  con->response_started = 1;
  data_string* cl = static_cast<data_string*>(arr_get(con->response_headers, "Content-Length"));
  // The length the back-end announced was for its own body, not for the file.
  if (cl) buf_clear(cl->value);
  con->response_content_length = -1;
  // Decoding, simplifying and lowercasing come before the prefix test, so that the text compared
  // is the same text that is opened.
  buf_url_decode(path);
  buf_path_simplify(path, path);
  if (con->conf.force_lowercase_filenames) buf_to_lower(path);
  bool ok = !allowed || allowed->used == 0;
  for (size_t i = 0; !ok && i < allowed->used; ++i) {
    const buffer* dir = static_cast<const data_string*>(allowed->data[i])->value;
    size_t dl = buf_length(dir);
    if (dl > buf_length(path)) continue;
    ok = con->conf.force_lowercase_filenames ? strncasecmp(path->ptr, dir->ptr, dl) == 0
                                             : strncmp(path->ptr, dir->ptr, dl) == 0;
  }
  if (!ok) {
    errorlog_write(srv, kGlueSrc, __LINE__, "SBS", "X-Sendfile (", path, ") not under configured x-sendfile-docroot(s)");
    con->http_status = 403;
  } else {
    response_send_file(srv, con, path);  // with the back-end's status, as it set it
  }
  // A failure to send replaces a back-end success: 200 becomes 403 or 404. Otherwise a special
  // status is put back, as sending sets 200: a saved 404 stays 404. With a saved 0 or 200, results
  // such as 206 or 304 stand.
  if (saved < 300 && con->http_status >= 400) {
    con->mode = DIRECT;
  } else if (saved != 0 && saved != 200) {
    con->http_status = saved;
  }
}

namespace {

// The two plugins share all hooks except subrequest_start, so each reads the full option set,
// including keys that just the other one uses.
void file_module(plugin* p, const char* name, plugin_connection_hook subrequest_start) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr(name);
  p->init = data_init;
  p->set_defaults = set_defaults;
  p->cleanup = data_free;
  p->subrequest_start = subrequest_start;
}

}  // namespace

int mod_indexfile_plugin_init(plugin* p) {
  file_module(p, "indexfile", indexfile_subrequest_start);
  return 0;
}

int mod_staticfile_plugin_init(plugin* p) {
  file_module(p, "staticfile", staticfile_subrequest_start);
  return 0;
}

}  // namespace httpd
