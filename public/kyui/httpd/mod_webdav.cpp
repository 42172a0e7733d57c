#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"

// WebDAV on the file system below the document root: PUT, DELETE, MKCOL, COPY, MOVE and
// PROPFIND with the fixed live properties; PROPPATCH, LOCK and UNLOCK are refused (no
// property store, no locks). Every source and destination path must stay below its base
// directory, and no symbolic link on the way to it is followed: tree walks use lstat and
// never descend through a link.
namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/mod_webdav", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/mod_webdav";

struct webdav_options {
  unsigned short activate, readonly, log_xml;
  buffer* sqlite_db;
};

struct webdav_data {
  size_t id;
  std::vector<webdav_options> blocks;
  webdav_options conf;
};

void* webdav_init() { return new webdav_data(); }

int webdav_free(server*, void* d) {
  webdav_data* p = static_cast<webdav_data*>(d);
  for (webdav_options& o : p->blocks) buf_delete(o.sqlite_db);
  delete p;
  return HANDLER_GO_ON;
}

int webdav_set_defaults(server* srv, void* d) {
  webdav_data* p = static_cast<webdav_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({0, 0, 0, buf_new()});
    webdav_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"webdav.activate", &o.activate, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"webdav.is-readonly", &o.readonly, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"webdav.sqlite-db-name", o.sqlite_db, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"webdav.log-xml", &o.log_xml, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    if (!buf_is_empty(o.sqlite_db)) {
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "Sorry, no sqlite3 and libxml2 support include, compile with --with-webdav-props");
      return HANDLER_ERROR;
    }
  }
  return HANDLER_GO_ON;
}

void select_options(server* srv, connection* con, webdav_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const webdav_options& o) {
    if (block_sets(s, "webdav.activate")) p->conf.activate = o.activate;
    if (block_sets(s, "webdav.is-readonly")) p->conf.readonly = o.readonly;
    if (block_sets(s, "webdav.log-xml")) p->conf.log_xml = o.log_xml;
  });
}

std::string text(const buffer* b) { return b && b->ptr ? std::string(b->ptr, buf_length(b)) : std::string(); }

const char* method_name(const connection* con) {
  const char* m = http_method_name(con->request_method);
  return m ? m : "";
}

bool is_method(const connection* con, const char* name) { return strcmp(method_name(con), name) == 0; }

int webdav_uri_clean(server* srv, connection* con, void* d) {
  webdav_data* p = static_cast<webdav_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  select_options(srv, con, p);
  if (p->conf.activate && con->request_method == HTTP_METHOD_OPTIONS) {
    resp_header_set(con, "DAV", 3, "1,2", 3);
    resp_header_set(con, "MS-Author-Via", 13, "DAV", 3);
    const char* allow = p->conf.readonly ? "PROPFIND"
                                         : "PROPFIND, DELETE, MKCOL, PUT, MOVE, COPY, PROPPATCH, LOCK, UNLOCK";
    resp_header_add(con, "Allow", 5, allow, strlen(allow));
  }
  return HANDLER_GO_ON;
}

int webdav_physical(server*, connection* con, void* d) {
  webdav_data* p = static_cast<webdav_data*>(d);
  if (!p->conf.activate || buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  for (const char* m : {"PUT", "DELETE", "COPY", "LOCK", "MKCOL", "MOVE", "PROPFIND", "PROPPATCH", "UNLOCK"}) {
    if (!is_method(con, m)) continue;
    con->conf.stream_request_body = 0;
    con->mode = static_cast<int>(p->id);
    break;
  }
  return HANDLER_GO_ON;
}

// ---- paths

// True when path lies at or below base and no existing component below base is a symbolic
// link (the last one included). path is simplified in place first.
bool path_allowed(buffer* path, const buffer* base) {
  buffer* root = buf_new_copy(base);
  buf_path_simplify(root, root);
  const bool under = path_stays_under(path, root);
  bool ok = under;
  if (ok) {
    std::string p = text(path);
    size_t pos = buf_length(root);
    while (pos > 1 && root->ptr[pos - 1] == '/') --pos;
    while (ok && pos < p.size()) {
      size_t next = p.find('/', pos + 1);
      if (next == std::string::npos) next = p.size();
      struct stat st;
      const std::string prefix = p.substr(0, next);
      if (lstat(prefix.c_str(), &st) != 0) break;  // the rest does not exist yet
      if (S_ISLNK(st.st_mode)) ok = false;
      pos = next;
    }
  }
  buf_delete(root);
  return ok;
}

std::string join(const std::string& dir, const char* name) {
  return dir + (dir.empty() || dir.back() != '/' ? "/" : "") + name;
}

// Whether what holds the status `what` is the path itself or one of the folders above it,
// each found as the system finds it (a link on the way counts as what it points to).
bool on_path(std::string path, const struct stat& what) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (!path.empty()) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_dev == what.st_dev && st.st_ino == what.st_ino) return true;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") break;
    path.resize(slash == 0 ? 1 : slash);
  }
  return false;
}

std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether a and b are one name in one folder: the last components are equal and the folders
// above them are the same folder.
bool same_name(const std::string& a, const std::string& b) {
  const size_t as = a.rfind('/'), bs = b.rfind('/');
  if (as == std::string::npos || bs == std::string::npos || a.compare(as, std::string::npos, b, bs) != 0) return false;
  struct stat ap, bp;
  return stat(parent_of(a).c_str(), &ap) == 0 && stat(parent_of(b).c_str(), &bp) == 0 && ap.st_dev == bp.st_dev &&
         ap.st_ino == bp.st_ino;
}

// ---- multistatus

void add_status_entry(connection* con, const std::string& rel, int status, buffer* ms) {
  buf_append_cstr(ms, "<D:response xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n<D:href>\n");
  buf_append(ms, rel.data(), rel.size());
  buf_append_cstr(ms, "</D:href>\n<D:status>\n");
  buf_append_cstr(ms, con->http_version == HTTP_VERSION_1_1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  buf_append_int(ms, status);
  buf_append(ms, " ", 1);
  const char* reason = http_status_text(status);
  buf_append_cstr(ms, reason ? reason : "");
  buf_append_cstr(ms, "</D:status>\n</D:response>\n");
}

int removal_status(int err) { return err == EPERM || err == EACCES ? 403 : 501; }

bool remove_file(connection* con, const std::string& phys, const std::string& rel, buffer* ms) {
  if (unlink(phys.c_str()) == 0) return false;
  add_status_entry(con, rel, removal_status(errno), ms);
  return true;
}

// Empties a directory; links are removed, never followed. @return whether anything failed.
// carried_only: only regular files and folders go (what a copy carries over), for a move.
bool remove_tree(connection* con, const std::string& phys, const std::string& rel, buffer* ms,
                 bool carried_only = false) {
  DIR* d = opendir(phys.c_str());
  if (!d) return false;
  bool failed = false;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string cp = join(phys, e->d_name), cr = join(rel, e->d_name);
    struct stat st;
    if (lstat(cp.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      failed |= remove_tree(con, cp, cr, ms, carried_only);
      if (rmdir(cp.c_str()) != 0) {
        add_status_entry(con, cr, removal_status(errno), ms);
        failed = true;
      }
    } else if (!carried_only || S_ISREG(st.st_mode)) {
      failed |= remove_file(con, cp, cr, ms);
    }
  }
  closedir(d);
  return failed;
}

void multistatus_body(server* srv, connection* con, webdav_data* p, const buffer* entries) {
  buffer* b = buf_new();
  buf_append_cstr(b, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n");
  buf_append_buffer(b, entries);
  buf_append_cstr(b, "</D:multistatus>\n");
  if (p->conf.log_xml) errorlog_write(srv, kSrc, __LINE__, "sb", "XML-response-body:", b);
  cq_append_buffer(con->write_queue, b);
  buf_delete(b);
  con->http_status = 207;
  resp_header_set(con, "Content-Type", 12, "text/xml; charset=\"utf-8\"", 25);
  con->response_complete = 1;
}

// ---- properties

void live_props(server* srv, connection* con, const std::string& phys, buffer* out) {
  buffer* path = buf_new();
  buf_assign(path, phys.data(), phys.size());
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, path, &sce) == HANDLER_GO_ON) {
    char tmp[64];
    struct tm tm;
    const time_t ct = sce->st.st_ctime;
    strftime(tmp, sizeof tmp, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&ct, &tm));
    buf_append_cstr(out, "<D:creationdate ns0:dt=\"dateTime.tz\">");
    buf_append_cstr(out, tmp);
    buf_append_cstr(out, "</D:creationdate>");
    buf_append_cstr(out, "<D:getcontentlanguage>en</D:getcontentlanguage>");
    buf_append_cstr(out, "<D:getcontentlength>");
    buf_append_int(out, sce->st.st_size);
    buf_append_cstr(out, "</D:getcontentlength>");
    if (S_ISDIR(sce->st.st_mode)) {
      buf_append_cstr(out, "<D:getcontenttype>httpd/unix-directory</D:getcontenttype>");
    } else if (S_ISREG(sce->st.st_mode)) {
      const array* m = con->conf.mimetypes;
      for (size_t i = 0; m && i < m->used; ++i) {
        const data_string* ds = static_cast<const data_string*>(m->data[i]);
        if (!ends_with(path, ds->key, false)) continue;
        buf_append_cstr(out, "<D:getcontenttype>");
        buf_append_buffer(out, ds->value);
        buf_append_cstr(out, "</D:getcontenttype>");
        break;
      }
    }
    // the tag GET sends in its ETag header (by definition of the property); with the tag
    // flags off there is none and the element stays empty
    buffer* tag = buf_new();
    etag_compose(tag, &sce->st, con->etag_flags);
    buf_clear(con->phys_etag);
    if (!buf_is_empty(tag)) etag_quote_hash(con->phys_etag, tag);
    buf_delete(tag);
    buf_append_cstr(out, "<D:getetag>");
    buf_append_buffer(out, con->phys_etag);
    buf_append_cstr(out, "</D:getetag>");
    buf_clear(con->phys_etag);
    buf_append_cstr(out, "<D:getlastmodified ns0:dt=\"dateTime.rfc1123\">");
    http_date_append(out, sce->st.st_mtime);
    buf_append_cstr(out, "</D:getlastmodified>");
    buf_append_cstr(out, S_ISDIR(sce->st.st_mode) ? "<D:resourcetype><D:collection/></D:resourcetype>"
                                                  : "<D:resourcetype/>");
  }
  buf_delete(path);
}

void propfind_entry(server* srv, connection* con, const std::string& phys, const std::string& rel, buffer* b) {
  buf_append_cstr(b, "<D:response>\n<D:href>");
  buf_append_buffer(b, con->uri_scheme);
  buf_append_cstr(b, "://");
  buf_append_buffer(b, con->uri_authority);
  buf_append_encoded(b, rel.data(), rel.size(), ENCODING_REL_URI);
  buf_append_cstr(b, "</D:href>\n");
  buffer* props = buf_new();
  live_props(srv, con, phys, props);
  if (!buf_is_empty(props)) {
    buf_append_cstr(b, "<D:propstat>\n<D:prop>\n");
    buf_append_buffer(b, props);
    buf_append_cstr(b, "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n");
  }
  buf_delete(props);
  buf_append_cstr(b, "</D:response>\n");
}

int depth_of(connection* con) {
  const data_string* ds = static_cast<const data_string*>(arr_get(con->request_headers, "Depth"));
  if (!ds || buf_length(ds->value) != 1) return -1;
  return ds->value->ptr[0] == '0' ? 0 : ds->value->ptr[0] == '1' ? 1 : -1;
}

bool ends_in_slash(const buffer* b) { return buf_length(b) && b->ptr[buf_length(b) - 1] == '/'; }

// The request's own resource: missing 404, unreadable 403, a directory named without its
// trailing "/" redirected. PROPFIND also takes a file on the way ("not a directory") for
// missing. @return false when that answered the request.
bool look_up_resource(server* srv, connection* con, struct stat* st, bool not_dir_is_missing = false) {
  if (lstat(con->phys_path->ptr, st) != 0) {
    con->http_status = errno == ENOENT || (not_dir_is_missing && errno == ENOTDIR) ? 404 : 403;
    return false;
  }
  if (S_ISDIR(st->st_mode) && !ends_in_slash(con->phys_path)) {
    response_redirect_to_dir(srv, con);
    return false;
  }
  return true;
}

void do_propfind(server* srv, connection* con, webdav_data* p) {
  const std::string phys = text(con->phys_path);
  struct stat st;
  if (!look_up_resource(srv, con, &st, true)) return;
  buffer* b = buf_new();
  buf_append_cstr(b, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\" "
                     "xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n");
  const std::string rel = text(con->uri_path);
  propfind_entry(srv, con, phys, rel, b);
  if (depth_of(con) == 1 && S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(phys.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        const std::string cp = join(phys, e->d_name);
        std::string cr = join(rel, e->d_name);
        struct stat cst;
        if (lstat(cp.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) cr += "/";
        propfind_entry(srv, con, cp, cr, b);
      }
      closedir(d);
    }
  }
  buf_append_cstr(b, "</D:multistatus>\n");
  if (p->conf.log_xml) errorlog_write(srv, kSrc, __LINE__, "sb", "XML-response-body:", b);
  cq_append_buffer(con->write_queue, b);
  buf_delete(b);
  con->http_status = 207;
  resp_header_set(con, "Content-Type", 12, "text/xml; charset=\"utf-8\"", 25);
  con->response_complete = 1;
}

// ---- writing

bool write_all(int fd, const char* data, size_t n, int* err) {
  while (n) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *err = w < 0 ? errno : 0;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Opens a file for writing without ever waiting in the open: a named pipe without a reader
// fails with ENXIO instead of holding the server thread, and anything but a regular file (a
// pipe with a reader, a device) is closed again unwritten and fails with EPERM. The
// descriptor returned blocks as usual. st receives the file's status.
int open_for_writing(const char* path, int flags, struct stat* st) {
  const int fd = open(path, flags | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  int fl = 0;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || (fl = fcntl(fd, F_GETFL)) < 0 ||
      fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int do_put(server* srv, connection* con) {
  const char* path = con->phys_path->ptr;
  int fd;
  struct stat st{};
  const data_string* range = static_cast<const data_string*>(arr_get(con->request_headers, "Content-Range"));
  if (!range) {
    fd = open_for_writing(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, &st);
    if (fd >= 0) {
      con->http_status = 200;
    } else if (errno == ENOENT) {
      fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0666);
      con->http_status = fd >= 0 ? 201 : 403;
      if (fd < 0) return HANDLER_FINISHED;
    } else {
      con->http_status = 403;
      return HANDLER_FINISHED;
    }
  } else {
    const char* v = range->value->ptr;
    if (strncmp(v, "bytes ", 6) != 0) {
      con->http_status = 501;
      return HANDLER_FINISHED;
    }
    v += 6;
    while (*v == ' ' || *v == '\t') ++v;
    char* end = nullptr;
    errno = 0;
    const long long start = *v ? strtoll(v, &end, 10) : -1;
    if (!*v || !is_digit(static_cast<unsigned char>(*v)) || errno != 0 || start < 0 || *end != '-') {
      con->http_status = 501;
      return HANDLER_FINISHED;
    }
    fd = open_for_writing(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW, &st);
    if (fd < 0) {
      // A pipe that opened (it has a reader) cannot seek: the range is not implemented there.
      const bool opened_pipe = errno == EPERM && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
      con->http_status = errno == ENOENT ? 404 : opened_pipe ? 501 : 403;
      return HANDLER_FINISHED;
    }
    if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
      close(fd);
      con->http_status = 501;
      return HANDLER_FINISHED;
    }
    con->http_status = 200;
  }
  con->response_complete = 1;
  chunk_queue* cq = con->request_content_queue;
  std::string block;
  for (chunk* c = cq->first; c; c = cq->first) {
    int err = 0;
    bool ok;
    off_t len;
    if (c->type == MEM_CHUNK) {
      len = static_cast<off_t>(buf_length(c->mem)) - c->offset;
      ok = write_all(fd, c->mem->ptr + c->offset, static_cast<size_t>(len), &err);
    } else {
      if (c->file.fd < 0) {
        c->file.fd = open(c->file.name->ptr, O_RDONLY | O_CLOEXEC);
        if (c->file.fd < 0) {
          errorlog_write(srv, kSrc, __LINE__, "ss", "open failed: ", strerror(errno));
          close(fd);
          return HANDLER_ERROR;
        }
      }
      // The body file mapped in whole; when it cannot be, read a block at a time.
      len = c->file.length - c->offset;
      const off_t from = c->file.start + c->offset;
      const off_t page = from & ~static_cast<off_t>(sysconf(_SC_PAGESIZE) - 1);
      struct stat fst;
      // never mapped past the file's end, where a read would fault
      const bool whole = len > 0 && fstat(c->file.fd, &fst) == 0 && fst.st_size >= from + len;
      void* map = whole ? mmap(nullptr, static_cast<size_t>(from - page + len), PROT_READ, MAP_SHARED, c->file.fd, page)
                        : MAP_FAILED;
      if (map != MAP_FAILED) {
        ok = write_all(fd, static_cast<const char*>(map) + (from - page), static_cast<size_t>(len), &err);
        munmap(map, static_cast<size_t>(from - page + len));
      } else {
        len = std::min<off_t>(len, 65536);
        block.resize(static_cast<size_t>(len));
        const ssize_t r = pread(c->file.fd, &block[0], block.size(), from);
        if (r != static_cast<ssize_t>(len)) {
          errorlog_write(srv, kSrc, __LINE__, "ssbd", "lseek/read failed: ", strerror(errno), c->file.name,
                         c->file.fd);
          close(fd);
          return HANDLER_ERROR;
        }
        ok = write_all(fd, block.data(), block.size(), &err);
      }
    }
    // a failed write ends the writing; one that wrote nothing (err 0) too, without a status
    if (!ok) {
      if (err) con->http_status = err == ENOSPC ? 507 : 403;
      break;
    }
    if (len == 0) {
      cq_drop_finished(cq);
      if (cq->first == c) break;
      continue;
    }
    cq_consume(cq, len);
    cq_drop_finished(cq);
  }
  if (close(fd) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ssss", "close ", path, "failed: ", strerror(errno));
    return HANDLER_ERROR;
  }
  return HANDLER_FINISHED;
}

void do_delete(server* srv, connection* con, webdav_data* p) {
  const std::string phys = text(con->phys_path);
  struct stat st;
  if (!look_up_resource(srv, con, &st)) return;
  if (S_ISDIR(st.st_mode)) {
    buffer* ms = buf_new();
    const bool failed = remove_tree(con, phys, text(con->uri_path), ms);
    if (failed) multistatus_body(srv, con, p, ms);
    buf_delete(ms);
    if (failed) return;
  }
  // the resource itself: "not permitted" is 403, any other failure (access denied too) 501
  if ((S_ISDIR(st.st_mode) ? rmdir(phys.c_str()) : unlink(phys.c_str())) == 0) con->http_status = 204;
  else con->http_status = errno == ENOENT ? 404 : errno == EPERM ? 403 : 501;
}

void do_mkcol(connection* con) {
  if (con->content_length) {
    con->http_status = 415;
    return;
  }
  if (mkdir(con->phys_path->ptr, 0777) == 0) {
    con->http_status = 201;
    con->response_complete = 1;
    return;
  }
  con->http_status = errno == EPERM ? 403 : errno == ENOENT || errno == ENOTDIR ? 409 : 405;
}

// ---- copy and move

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A destination that is the source under any name (a hard link) is 403 before anything is
// written: truncating it would empty what is read. @return 0 or a status.
int copy_file(server* srv, const std::string& src, const std::string& dst, bool overwrite) {
  const int in = open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return 403;
  // a pipe or device in the destination's place is 403, never waited on nor written
  struct stat in_st, out_st;
  const int out =
      open_for_writing(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (overwrite ? 0 : O_EXCL), &out_st);
  if (out < 0) {
    const int err = errno;
    close(in);
    return err == ENOENT || err == EISDIR || err == ENOTDIR ? 409 : err == EEXIST ? 412 : 403;
  }
  // truncated only once it is known to be another file
  if (fstat(in, &in_st) != 0 || same_file(in_st, out_st) || ftruncate(out, 0) != 0) {
    close(in);
    close(out);
    return 403;
  }
  constexpr size_t kBlock = 131072;
  char* data = static_cast<char*>(malloc(kBlock));
  force_assert(data);
  int status = 0;
  while (true) {
    const ssize_t r = read(in, data, kBlock);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      status = 403;
      break;
    }
    if (r == 0) break;
    int err = 0;
    if (!write_all(out, data, static_cast<size_t>(r), &err)) {
      status = err == ENOSPC ? 507 : 403;
      break;
    }
  }
  free(data);
  close(in);
  if (close(out) != 0) {
    const int err = errno;
    if (status == 0) status = err == ENOSPC ? 507 : 403;
    errorlog_write(srv, kSrc, __LINE__, "ssss", "close ", dst.c_str(), "failed: ", strerror(err));
  }
  return status;
}

// Copies a directory's contents at every depth; links and other kinds are skipped. A folder
// that cannot be read, or an entry whose status cannot be read (a folder that can be listed
// but not searched), is 403. A subdirectory that cannot be had at the destination (a file
// or a link in its place, or none made) is a conflict that ends the copy, so that a move
// removes nothing.
int copy_tree(server* srv, const std::string& src, const std::string& dst, bool overwrite, int depth) {
  if (depth > 256) return 507;
  DIR* d = opendir(src.c_str());
  if (!d) return 403;
  int status = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string sp = join(src, e->d_name), dp = join(dst, e->d_name);
    struct stat st;
    if (lstat(sp.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      status = 403;
      break;
    }
    if (S_ISREG(st.st_mode)) {
      status = copy_file(srv, sp, dp, overwrite);
    } else if (S_ISDIR(st.st_mode)) {
      mkdir(dp.c_str(), 0777);  // it may be there already
      struct stat dst_st;
      const bool dir = lstat(dp.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode);
      status = dir ? copy_tree(srv, sp, dp, overwrite, depth + 1) : 409;
    }
    if (status) break;
  }
  closedir(d);
  return status;
}

// Before a folder is moved: what the copy could not carry over is refused before anything is
// written, as the removal of the source would lose it. A link or any kind but files and
// folders is 409, a folder that cannot be read or an entry whose status cannot be read 403,
// and (with_dst: the destination folder exists) a file or link at the destination where a
// subfolder goes 409. @return 0 or a status.
int check_movable(const std::string& src, const std::string& dst, bool with_dst, int depth) {
  if (depth > 256) return 507;
  DIR* d = opendir(src.c_str());
  if (!d) return 403;
  int status = 0;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string sp = join(src, e->d_name), dp = join(dst, e->d_name);
    struct stat st;
    if (lstat(sp.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      status = 403;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      struct stat dst_st;
      const bool there = with_dst && lstat(dp.c_str(), &dst_st) == 0;
      status = there && !S_ISDIR(dst_st.st_mode) ? 409 : check_movable(sp, dp, there, depth + 1);
    } else if (!S_ISREG(st.st_mode)) {
      status = 409;
    }
    if (status) break;
  }
  closedir(d);
  return status;
}

using file_ids = std::set<std::pair<dev_t, ino_t>>;

// The device and inode of every regular file of the tree src, at every depth.
void collect_files(const std::string& src, file_ids* ids, int depth) {
  if (depth > 256) return;
  DIR* d = opendir(src.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string sp = join(src, e->d_name);
    struct stat st;
    if (lstat(sp.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) ids->insert({st.st_dev, st.st_ino});
    else if (S_ISDIR(st.st_mode)) collect_files(sp, ids, depth + 1);
  }
  closedir(d);
}

// Whether `hit` answers true for an entry of the tree src whose name exists at its place in
// the existing folder dst too (both by lstat), going down the folders both hold, 256 deep.
template <typename Hit>
bool any_in_both(const std::string& src, const std::string& dst, int depth, const Hit& hit) {
  if (depth > 256) return false;
  DIR* d = opendir(src.c_str());
  if (!d) return false;
  bool found = false;
  while (!found) {
    const dirent* e = readdir(d);
    if (!e) break;
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string sp = join(src, e->d_name), dp = join(dst, e->d_name);
    struct stat st, dst_st;
    if (lstat(sp.c_str(), &st) != 0 || lstat(dp.c_str(), &dst_st) != 0) continue;
    found = hit(dp, st, dst_st) ||
            (S_ISDIR(st.st_mode) && S_ISDIR(dst_st.st_mode) && any_in_both(sp, dp, depth + 1, hit));
  }
  closedir(d);
  return found;
}

// Whether a file the copy of src into the existing folder dst would overwrite, at any depth,
// is another name (a hard link) of a file of src: writing it would empty or change a source
// file, and a move would then remove the source.
bool overwrites_a_source(const std::string& src, const std::string& dst, const file_ids& ids) {
  return any_in_both(src, dst, 0, [&ids](const std::string&, const struct stat& st, const struct stat& dst_st) {
    return S_ISREG(st.st_mode) && S_ISREG(dst_st.st_mode) && ids.count({dst_st.st_dev, dst_st.st_ino}) != 0;
  });
}

// Whether the copy of src into the existing folder dst would write into the source: dst, or a
// folder below it that the copy writes into (one that exists already at a subfolder's place),
// is the source folder or lies inside it (by any name). Files written there would be read
// again or overwrite a source file, and a move would then remove what it had copied.
bool writes_into_source(const std::string& src, const std::string& dst, const struct stat& source) {
  return on_path(dst, source) ||
         any_in_both(src, dst, 0, [&source](const std::string& dp, const struct stat& st, const struct stat& dst_st) {
           return S_ISDIR(st.st_mode) && S_ISDIR(dst_st.st_mode) && on_path(dp, source);
         });
}

struct destination {
  buffer* rel = buf_new();
  buffer* phys = buf_new();
  buffer* basedir = buf_new();
  ~destination() {
    buf_delete(rel);
    buf_delete(phys);
    buf_delete(basedir);
  }
};

// Reads the Destination header into dst. @return 0 or a status.
int parse_destination(connection* con, destination* dst) {
  const data_string* ds = static_cast<const data_string*>(arr_get(con->request_headers, "Destination"));
  if (!ds) return 400;
  const std::string v = text(ds->value);
  const size_t scheme_end = v.find("://");
  if (scheme_end == std::string::npos) return 400;
  const size_t path_start = v.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return 400;
  std::string authority = v.substr(scheme_end + 3, path_start - scheme_end - 3);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string path = v.substr(path_start);
  const size_t q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  buf_assign(dst->rel, path.data(), path.size());
  buf_url_decode(dst->rel);
  buf_path_simplify(dst->rel, dst->rel);
  if (con->conf.force_lowercase_filenames) buf_to_lower(dst->rel);
  if (authority.size() != buf_length(con->uri_authority) ||
      caseless_compare(authority.data(), authority.size(), con->uri_authority->ptr, buf_length(con->uri_authority)) !=
          0) {
    return 502;
  }
  return 0;
}

void do_copy_move(server* srv, connection* con, bool move) {
  const data_string* ow = static_cast<const data_string*>(arr_get(con->request_headers, "Overwrite"));
  bool overwrite = true;
  if (ow) {
    if (buf_equal_bytes(ow->value, "F", 1)) overwrite = false;
    else if (!buf_equal_bytes(ow->value, "T", 1)) {
      con->http_status = 400;
      return;
    }
  }
  destination dst;
  if (const int s = parse_destination(con, &dst)) {
    con->http_status = s;
    return;
  }
  // onto itself or into itself
  const std::string src_url = text(con->uri_path), dst_url = text(dst.rel);
  size_t i = 0;
  while (i < src_url.size() && i < dst_url.size() && src_url[i] == dst_url[i]) ++i;
  if (i == src_url.size() && (i == dst_url.size() || dst_url[i] == '/' || src_url.back() == '/')) {
    con->http_status = 403;
    return;
  }
  const size_t cut = src_url.rfind('/', i == 0 ? 0 : i - 1);
  const std::string remainder = src_url.substr(cut == std::string::npos ? 0 : cut);
  // the destination's physical path beside the source's
  const std::string src_phys = text(con->phys_path), src_rel = text(con->uri_path);
  const bool lower = con->conf.force_lowercase_filenames != 0;
  bool same_end = src_phys.size() >= remainder.size();
  if (same_end) {
    const char* tail = src_phys.c_str() + src_phys.size() - remainder.size();
    same_end = lower ? strcasecmp(tail, remainder.c_str()) == 0 : remainder == tail;
  }
  if (same_end) {
    const size_t from = cut == std::string::npos ? 0 : cut;
    buf_assign(dst.phys, src_phys.data(), src_phys.size() - remainder.size());
    buf_append(dst.phys, dst_url.data() + from, dst_url.size() - from);
    buf_assign_buffer(dst.basedir, con->phys_basedir);
  } else {
    buf_assign_buffer(dst.phys, con->phys_doc_root);
    buf_append(dst.phys, "/", 1);
    buf_append(dst.phys, dst_url.data() + 1, dst_url.size() - 1);
    buf_assign_buffer(dst.basedir, con->phys_doc_root);
  }
  const bool dst_slash = ends_in_slash(dst.phys);
  if (!path_allowed(dst.phys, dst.basedir)) {
    con->http_status = 403;
    return;
  }
  std::string dphys = text(dst.phys);
  if (dst_slash && (dphys.empty() || dphys.back() != '/')) dphys += "/";
  struct stat st;
  if (!look_up_resource(srv, con, &st)) return;
  if (S_ISDIR(st.st_mode)) {
    while (dphys.size() > 1 && dphys.back() == '/') dphys.pop_back();
    bool created = false;
    struct stat dst_st;
    const bool dst_exists = lstat(dphys.c_str(), &dst_st) == 0;
    const bool dst_dir = dst_exists && S_ISDIR(dst_st.st_mode);
    if (dst_exists && !dst_dir && !overwrite) {
      con->http_status = 409;
      return;
    }
    // Onto or into itself under another name or spelling (a link on the way, file names
    // forced to lower case), or onto a folder that holds it where the copy would write back
    // into the source: it would read what it wrote, and a move's removal of the source would
    // then take what was copied. A new folder is made in dst's parent.
    if (dst_dir ? writes_into_source(src_phys, dphys, st) : on_path(parent_of(dphys), st)) {
      con->http_status = 403;
      return;
    }
    // a folder that cannot be read is refused before its destination is made
    if (DIR* probe = opendir(src_phys.c_str())) {
      closedir(probe);
    } else {
      con->http_status = 403;
      return;
    }
    // an existing file the copy would overwrite that is another name of a source file is
    // refused before anything is written, by a copy as by a move; without overwriting no
    // existing file is written (the copy answers 412)
    if (dst_dir && overwrite) {
      file_ids ids;
      collect_files(src_phys, &ids, 0);
      if (overwrites_a_source(src_phys, dphys, ids)) {
        con->http_status = 403;
        return;
      }
    }
    // a move refuses what it could not carry over before it writes anything; a destination
    // that is no folder is replaced, so only an existing folder's contents can be in the way
    if (const int s = move ? check_movable(src_phys, dphys, dst_dir, 0) : 0) {
      con->http_status = s;
      return;
    }
    if (!dst_exists) {
      if (mkdir(dphys.c_str(), 0777) != 0) {
        con->http_status = 403;
        return;
      }
      created = true;
    } else if (!dst_dir) {
      unlink(dphys.c_str());
      if (mkdir(dphys.c_str(), 0777) != 0) {
        con->http_status = 403;
        return;
      }
      created = true;
    }
    if (const int s = copy_tree(srv, src_phys, dphys, overwrite, 0)) {
      con->http_status = s;
      return;
    }
    if (move) {
      buffer* ignored = buf_new();
      remove_tree(con, src_phys, src_rel, ignored, true);
      buf_delete(ignored);
      rmdir(src_phys.c_str());
    }
    con->http_status = created ? 201 : 204;
    con->response_complete = 1;
    return;
  }
  // Anything but a file (a pipe, socket or device) is only renamed by a move; it is never
  // read for a copy, as reading a pipe or device would hold the server.
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !move) {
    con->http_status = 403;
    return;
  }
  bool into_dir = false, itself = false;
  struct stat dst_st;
  if (lstat(dphys.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) {
    const size_t slash = src_phys.rfind('/');
    while (dphys.size() > 1 && dphys.back() == '/') dphys.pop_back();
    dphys += src_phys.substr(slash);
    into_dir = true;
  }
  if (lstat(dphys.c_str(), &dst_st) != 0) {
    if (errno == ENOTDIR) {
      con->http_status = 409;
      return;
    }
    con->http_status = into_dir ? 204 : 201;
  } else if (!overwrite) {
    con->http_status = 412;
    return;
  } else if (S_ISLNK(dst_st.st_mode)) {
    con->http_status = 403;  // a link is never written through
    return;
  } else if (same_file(dst_st, st) && !(move && same_name(src_phys, dphys))) {
    // A copy onto the file itself would empty it; a move between two names of one file is
    // a rename that does nothing, so the source would stay while the answer says moved.
    con->http_status = 403;
    return;
  } else {
    itself = same_file(dst_st, st);  // moved onto its own name: the rename leaves it as it is
    con->http_status = 204;
  }
  con->response_complete = 1;
  if (move && rename(src_phys.c_str(), dphys.c_str()) == 0) return;
  if (itself || !regular) {
    con->http_status = 403;
    con->response_complete = 0;
    return;
  }
  if (const int s = copy_file(srv, src_phys, dphys, overwrite)) {
    con->http_status = s;
    con->response_complete = 0;
    return;
  }
  if (move) unlink(src_phys.c_str());
}

int webdav_subrequest(server* srv, connection* con, void* d) {
  webdav_data* p = static_cast<webdav_data*>(d);
  if (con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  if (!p->conf.activate || buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  int r = HANDLER_FINISHED;
  const bool writing = !is_method(con, "PROPFIND") && !is_method(con, "LOCK") && !is_method(con, "UNLOCK");
  if (writing && p->conf.readonly) {
    con->http_status = 403;
  } else if (!path_allowed(con->phys_path, con->phys_basedir)) {
    // outside the base directory, or through a symbolic link
    con->http_status = 403;
  } else if (is_method(con, "PUT")) {
    if (con->state == CON_STATE_READ_POST) {
      const int rb = conn_read_body(srv, con);
      if (rb != HANDLER_GO_ON) return rb;
    }
    r = do_put(srv, con);
  } else if (is_method(con, "UNLOCK")) {
    con->http_status = 501;
  } else if (is_method(con, "LOCK")) {
    con->http_status = depth_of(con) == 1 ? 400 : 501;
  } else if (is_method(con, "DELETE")) {
    do_delete(srv, con, p);
  } else if (is_method(con, "MKCOL")) {
    do_mkcol(con);
  } else if (is_method(con, "PROPFIND")) {
    do_propfind(srv, con, p);
  } else if (is_method(con, "PROPPATCH")) {
    struct stat st;
    if (stat(con->phys_path->ptr, &st) == 0 && S_ISDIR(st.st_mode) && !ends_in_slash(con->phys_path)) {
      response_redirect_to_dir(srv, con);
    } else {
      con->http_status = 501;
    }
  } else if (is_method(con, "COPY") || is_method(con, "MOVE")) {
    do_copy_move(srv, con, is_method(con, "MOVE"));
  } else {
    return HANDLER_GO_ON;
  }
  if (con->http_status >= 400) {
    con->mode = DIRECT;
    con->response_complete = 0;
  }
  return r;
}

}  // namespace

int mod_webdav_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("webdav");
  p->init = webdav_init;
  p->set_defaults = webdav_set_defaults;
  p->cleanup = webdav_free;
  p->uri_clean = webdav_uri_clean;
  p->physical = webdav_physical;
  p->subrequest = webdav_subrequest;
  return 0;
}

}  // namespace httpd
