/*
 * Builds an HTML index page for requests whose URI ends in a slash and whose path is a directory.
 * At setup, each configuration block gets its own option set, and per request the matching sets
 * are merged into one shared scratch set, which the handler copies before use. The handler then
 * reads the directory into two lists, folders and other entries, sorts each by name and renders
 * them into a single buffer that becomes the response body. Requests it does not take are passed
 * on with HANDLER_GO_ON; once it has started on a directory it finishes the request itself, with a
 * page or an error status.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"

// Answers a directory without an index file with an XHTML listing.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_dirlisting";

// Plain aggregate without a destructor, so copies share the four pointers. The initializer in
// dirlist_set_defaults is positional, so reordering or adding flags here means changing it as
// well.
struct dirlist_options {
  unsigned short activate, hide_dot, show_readme, hide_readme, encode_readme, show_header, hide_header,
      encode_header, auto_layout;
  array* exclude;
  buffer* external_css;
  buffer* encoding;
  buffer* footer;
};

// The pointers in blocks are owned and released by dirlist_free. Those in conf are borrowed from
// blocks and rewritten per request, so they must not be freed.
struct dirlist_data {
  size_t id;
  std::vector<dirlist_options> blocks;
  dirlist_options conf;
};

// The parentheses zero the struct, so conf holds null pointers until select_options fills it.
void* dirlist_init() { return new dirlist_data(); }

// Also works after a failed setup: a block is pushed before its values are read, so a partly
// configured one is still found here.
int dirlist_free(server*, void* d) {
  dirlist_data* p = static_cast<dirlist_data*>(d);
  for (dirlist_options& o : p->blocks) {
    arr_free(o.exclude);
    buf_delete(o.external_css);
    buf_delete(o.encoding);
    buf_delete(o.footer);
  }
  delete p;
  return HANDLER_GO_ON;
}

int dirlist_set_defaults(server* srv, void* d) {
  dirlist_data* p = static_cast<dirlist_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // In field order, the defaults are: listing off, dotfiles hidden, both text files neither
    // shown nor hidden, both encoded when shown, automatic layout on.
    p->blocks.push_back({0, 1, 0, 0, 1, 0, 0, 1, 1, arr_new(), buf_new(), buf_new(), buf_new()});
    dirlist_options& o = p->blocks.back();
    // The table points into the element just pushed. A later push_back may move the elements, so
    // these addresses are good only within this pass.
    const config_values_t table[] = {
        {"dir-listing.exclude", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.hide-dotfiles", &o.hide_dot, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.external-css", o.external_css, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.encoding", o.encoding, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.show-readme", &o.show_readme, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.hide-readme-file", &o.hide_readme, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.show-header", &o.show_header, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.hide-header-file", &o.hide_header, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"server.dir-listing", &o.activate, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.set-footer", o.footer, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.encode-readme", &o.encode_readme, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.encode-header", &o.encode_header, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.auto-layout", &o.auto_layout, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"dir-listing.activate", &o.activate, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // Exclusion patterns are regular expressions, which this server has not.
    if (const data_value* du = arr_get(dc->value, "dir-listing.exclude")) {
      const array* a = du->type == TYPE_ARRAY ? static_cast<const data_array*>(du)->value : nullptr;
      // The loop tests a again on each pass because the body nulls it on the first element that is
      // not a string, which also marks the type error for the check below.
      for (size_t j = 0; a && j < a->used; ++j) {
        if (a->data[j]->type != TYPE_STRING) a = nullptr;
      }
      if (!a) {
        errorlog_write(srv, kSrc, __LINE__, "sss", "unexpected type for key: ", "dir-listing.exclude",
                       "array of strings");
        return HANDLER_ERROR;
      }
      // An empty exclude list is accepted; one with entries stops setup.
      if (a->used) {
        errorlog_write(srv, kSrc, __LINE__, "sss", "pcre support is missing for: ", "dir-listing.exclude",
                       ", please install libpcre and the headers");
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

// Copies a field only when the block names its key, so a block that sets one option leaves the
// others as they were. Either of two keys can switch the listing on or off.
void select_options(server* srv, connection* con, dirlist_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const dirlist_options& o) {
    dirlist_options& c = p->conf;
    if (block_sets(s, "dir-listing.activate") || block_sets(s, "server.dir-listing")) c.activate = o.activate;
    if (block_sets(s, "dir-listing.hide-dotfiles")) c.hide_dot = o.hide_dot;
    if (block_sets(s, "dir-listing.external-css")) c.external_css = o.external_css;
    if (block_sets(s, "dir-listing.encoding")) c.encoding = o.encoding;
    if (block_sets(s, "dir-listing.show-readme")) c.show_readme = o.show_readme;
    if (block_sets(s, "dir-listing.hide-readme-file")) c.hide_readme = o.hide_readme;
    if (block_sets(s, "dir-listing.show-header")) c.show_header = o.show_header;
    if (block_sets(s, "dir-listing.hide-header-file")) c.hide_header = o.hide_header;
    if (block_sets(s, "dir-listing.set-footer")) c.footer = o.footer;
    if (block_sets(s, "dir-listing.encode-readme")) c.encode_readme = o.encode_readme;
    if (block_sets(s, "dir-listing.encode-header")) c.encode_header = o.encode_header;
    if (block_sets(s, "dir-listing.auto-layout")) c.auto_layout = o.auto_layout;
  });
}

struct entry {
  std::string name;
  time_t mtime;
  off_t size;
};

// Comb sort by name in byte order.
void sort_entries(std::vector<entry>& v) {
  size_t gap = v.size();
  bool swapped = true;
  while (gap > 1 || swapped) {
    gap = gap * 10 / 13;
    if (gap == 9 || gap == 10) gap = 11;
    if (gap < 1) gap = 1;
    swapped = false;
    for (size_t i = 0; i + gap < v.size(); ++i) {
      if (v[i].name.compare(v[i + gap].name) > 0) {
        std::swap(v[i], v[i + gap]);
        swapped = true;
      }
    }
  }
}

// Writes a size as whole units, one decimal and a unit letter, with K as the smallest. For 2621440
// bytes the first shift leaves 2560, the loop leaves 2 with remainder 512, and 512 / 100 gives
// "2.5M".
void append_size(buffer* b, off_t s) {
  static const char kUnits[] = "KMGTPE";
  size_t u = 0;
  // Lifts 1 to 99 bytes to at least 100 so they show as 0.1K instead of 0.0K. Zero becomes 99 and
  // is set back, so an empty file still shows 0.0K.
  if (s < 100) s += 99;
  if (s < 100) s = 0;
  off_t rem = s & 1023;
  s >>= 10;
  while (s >= 1024) {
    rem = s & 1023;
    s >>= 10;
    ++u;
  }
  // Dividing by 100 instead of 102.4 can yield 10 for remainders from 1000 up, hence the cap to a
  // single digit.
  rem /= 100;
  if (rem > 9) rem = 9;
  // Keeps the whole part to three digits: 1024000 bytes is 1000K and prints as 0.9M.
  if (s > 999) {
    s = 0;
    rem = 9;
    ++u;
  }
  buf_append_int(b, s);
  const char tail[3] = {'.', static_cast<char>('0' + rem), kUnits[u < 6 ? u : 5]};
  buf_append(b, tail, 3);
}

// Uses the server's local time zone, and the month name follows the process locale.
void append_time(buffer* b, time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  buf_append_strftime(b, "%Y-%b-%d %H:%M:%S", &tm);
}

void append_xml(buffer* b, const char* s, size_t n) { buf_append_encoded(b, s, n, ENCODING_MINIMAL_XML); }

// A file that cannot be opened adds nothing to the page, and a read error ends the text like end
// of file. With encode the text is escaped inside a pre element; without it the bytes go in
// unchanged, so the file can carry its own markup.
void include_file(buffer* out, const buffer* dir, const char* name, bool encode, const char* cls) {
  std::string path(dir->ptr, buf_length(dir));
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += name;
  // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO with no writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (encode) {
    buf_append_cstr(out, "<pre class=\"");
    buf_append_cstr(out, cls);
    buf_append_cstr(out, "\">");
  }
  char piece[8192];
  ssize_t r;
  while ((r = read(fd, piece, sizeof piece)) > 0) {
    if (encode) append_xml(out, piece, static_cast<size_t>(r));
    else buf_append(out, piece, static_cast<size_t>(r));
  }
  close(fd);
  if (encode) buf_append_cstr(out, "</pre>");
}

// The class names must match those written by build_page and append_row; s is the right-aligned
// size column.
const char kStyle[] =
    "<style type=\"text/css\">\n"
    "a, a:active {text-decoration: none; color: blue;}\n"
    "a:visited {color: #48468F;}\n"
    "a:hover, a:focus {text-decoration: underline; color: red;}\n"
    "body {background-color: #F5F5F5;}\n"
    "h2 {margin-bottom: 12px;}\n"
    "table {margin-left: 12px;}\n"
    "th, td { font: 90% monospace; text-align: left;}\n"
    "th { font-weight: bold; padding-right: 14px; padding-bottom: 3px;}\n"
    "td {padding-right: 14px;}\n"
    "td.s, th.s {text-align: right;}\n"
    "div.list { background-color: white; border-top: 1px solid #646464; border-bottom: 1px solid #646464; "
    "padding-top: 10px; padding-bottom: 14px;}\n"
    "div.foot { font: 90% monospace; color: #787878; padding-top: 4px;}\n"
    "</style>\n";

// Matches keys as case-insensitive name suffixes and returns the first hit, so order matters: with
// ".gz" listed ahead of ".tar.gz", "a.tar.gz" gets the type for ".gz". The result points into the
// configuration.
const char* content_type_of(connection* con, const std::string& name) {
  const array* types = con->conf.mimetypes;
  for (size_t i = 0; types && i < types->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(types->data[i]);
    const size_t kl = buf_length(ds->key);
    // The length test keeps the suffix pointer from falling before the start of the name.
    if (kl && kl <= name.size() && caseless_compare(name.data() + name.size() - kl, kl, ds->key->ptr, kl) == 0) {
      return ds->value->ptr;
    }
  }
  return "application/octet-stream";
}

// The name is written twice with different encodings, once for the link and once for the visible
// text. Folder links end in a slash because the handler declines URIs without one.
void append_row(connection* con, buffer* out, const entry& e, bool dir) {
  buf_append_cstr(out, dir ? "<tr class=\"d\"><td class=\"n\"><a href=\"" : "<tr><td class=\"n\"><a href=\"");
  buf_append_encoded(out, e.name.data(), e.name.size(), ENCODING_REL_URI_PART);
  buf_append_cstr(out, dir ? "/\">" : "\">");
  append_xml(out, e.name.data(), e.name.size());
  buf_append_cstr(out, dir ? "</a>/</td><td class=\"m\">" : "</a></td><td class=\"m\">");
  append_time(out, e.mtime);
  if (dir) {
    buf_append_cstr(out, "</td><td class=\"s\">- &nbsp;</td><td class=\"t\">Directory</td></tr>\n");
    return;
  }
  buf_append_cstr(out, "</td><td class=\"s\">");
  append_size(out, e.size);
  buf_append_cstr(out, "</td><td class=\"t\">");
  buf_append_cstr(out, content_type_of(con, e.name));
  buf_append_cstr(out, "</td></tr>\n");
}

// Without auto_layout the doctype, head, body tags and footer are left out. The flag is tested at
// both ends, and the two tests must agree for the tags to balance.
void build_page(connection* con, const dirlist_options& o, const std::vector<entry>& dirs,
                const std::vector<entry>& files, buffer* out) {
  const buffer* uri = con->uri_path;
  buf_append_cstr(out, "<?xml version=\"1.0\" encoding=\"");
  buf_append_cstr(out, buf_is_empty(o.encoding) ? "iso-8859-1" : o.encoding->ptr);
  buf_append_cstr(out, "\"?>\n");
  if (o.auto_layout) {
    buf_append_cstr(out,
                    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n"
                    "<head>\n<title>Index of ");
    append_xml(out, uri->ptr, buf_length(uri));
    buf_append_cstr(out, "</title>\n");
    if (buf_is_empty(o.external_css)) {
      buf_append_cstr(out, kStyle);
    } else {
      buf_append_cstr(out, "<link rel=\"stylesheet\" type=\"text/css\" href=\"");
      buf_append_buffer(out, o.external_css);
      buf_append_cstr(out, "\" />\n");
    }
    buf_append_cstr(out, "</head>\n<body>\n");
  }
  if (o.show_header) include_file(out, con->phys_path, "HEADER.txt", o.encode_header, "header");
  buf_append_cstr(out, "<h2>Index of ");
  append_xml(out, uri->ptr, buf_length(uri));
  buf_append_cstr(out,
                  "</h2>\n<div class=\"list\">\n<table summary=\"Directory Listing\" cellpadding=\"0\" "
                  "cellspacing=\"0\">\n<thead><tr><th class=\"n\">Name</th><th class=\"m\">Last Modified</th>"
                  "<th class=\"s\">Size</th><th class=\"t\">Type</th></tr></thead>\n<tbody>\n"
                  "<tr class=\"d\"><td class=\"n\"><a href=\"../\">Parent Directory</a>/</td><td class=\"m\">"
                  "&nbsp;</td><td class=\"s\">- &nbsp;</td><td class=\"t\">Directory</td></tr>\n");
  for (const entry& e : dirs) append_row(con, out, e, true);
  for (const entry& e : files) append_row(con, out, e, false);
  buf_append_cstr(out, "</tbody>\n</table>\n</div>\n");
  if (o.show_readme) include_file(out, con->phys_path, "README.txt", o.encode_readme, "readme");
  if (o.auto_layout) {
    buf_append_cstr(out, "<div class=\"foot\">");
    buf_append_buffer(out, buf_is_empty(o.footer) ? con->conf.server_tag : o.footer);
    buf_append_cstr(out, "</div>\n</body>\n</html>\n");
  }
}

int dirlist_subrequest_start(server* srv, connection* con, void* d) {
  dirlist_data* p = static_cast<dirlist_data*>(d);
  const int m = con->request_method;
  if (m != HTTP_METHOD_GET && m != HTTP_METHOD_HEAD && m != HTTP_METHOD_POST) return HANDLER_GO_ON;
  // The emptiness test on uri_path must precede the next check, which reads its last character.
  if (con->mode != DIRECT || buf_is_empty(con->phys_path) || buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  // The page uses relative links, which resolve inside this directory only if the URI ends in a
  // slash: from "/a", a link "b" would lead to "/b".
  if (con->uri_path->ptr[buf_length(con->uri_path) - 1] != '/') return HANDLER_GO_ON;
  select_options(srv, con, p);
  const dirlist_options o = p->conf;
  if (!o.activate) return HANDLER_GO_ON;
  if (con->conf.log_request_handling) {
    errorlog_write(srv, kSrc, __LINE__, "s", "-- handling the request as Dir-Listing");
    errorlog_write(srv, kSrc, __LINE__, "sb", "URI          :", con->uri_path);
  }
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, con->phys_path, &sce) != HANDLER_GO_ON) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "stat_cache_get_entry failed: ", con->phys_path);
    con->http_status = 500;
    return HANDLER_FINISHED;
  }
  if (!S_ISDIR(sce->st.st_mode)) return HANDLER_GO_ON;
  // pathconf returns -1 both on error and when there is no limit; 255 then serves as the longest
  // name accepted below.
  long name_max = pathconf(con->phys_path->ptr, _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  DIR* dir = opendir(con->phys_path->ptr);
  if (!dir) {
    errorlog_write(srv, kSrc, __LINE__, "sbs", "opendir failed:", con->phys_path, strerror(errno));
    con->http_status = 403;
    return HANDLER_FINISHED;
  }
  std::vector<entry> dirs, files;
  // The descriptor belongs to dir and is closed by closedir, so it needs no close of its own and
  // must not be used afterwards.
  const int dfd = dirfd(dir);
  while (struct dirent* de = readdir(dir)) {
    const char* n = de->d_name;
    const size_t nl = strlen(n);
    // "." and ".." are dropped even when dotfiles are shown; with hide_dot off, names such as ".a"
    // or "..a" stay.
    if (n[0] == '.' && (o.hide_dot || nl == 1 || (nl == 2 && n[1] == '.'))) continue;
    if (o.hide_readme && strcmp(n, "README.txt") == 0) continue;
    if (o.hide_header && strcmp(n, "HEADER.txt") == 0) continue;
    if (nl > static_cast<size_t>(name_max)) continue;
    struct stat st;
    // Flag 0 follows symbolic links, so a link to a folder is listed as a folder. Dangling links
    // and entries removed since readdir fail here and are skipped.
    if (fstatat(dfd, n, &st, 0) != 0) continue;
    (S_ISDIR(st.st_mode) ? dirs : files).push_back({std::string(n, nl), st.st_mtime, st.st_size});
  }
  closedir(dir);
  sort_entries(dirs);
  sort_entries(files);
  buffer* page = buf_new();
  build_page(con, o, dirs, files, page);
  if (buf_is_empty(o.encoding)) {
    // The header lengths are counted by hand and must change with the strings.
    resp_header_set(con, "Content-Type", 12, "text/html", 9);
  } else {
    std::string ct = "text/html; charset=" + std::string(o.encoding->ptr, buf_length(o.encoding));
    resp_header_set(con, "Content-Type", 12, ct.data(), ct.size());
  }
  body_append_buffer(srv, con, page);
  buf_delete(page);
  con->http_status = 200;
  con->response_complete = 1;
  // Has to come after build_page, which still needs phys_path to find HEADER.txt and README.txt.
  buf_clear(con->phys_path);
  return HANDLER_FINISHED;
}

}  // namespace

// The hooks cast their void pointer to dirlist_data, so they rely on being handed the object made
// by dirlist_init.
int mod_dirlisting_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("dirlisting");
  p->init = dirlist_init;
  p->set_defaults = dirlist_set_defaults;
  p->cleanup = dirlist_free;
  p->subrequest_start = dirlist_subrequest_start;
  return 0;
}

}  // namespace httpd
