/*
 * Chooses a request's document root from a configured pattern and the requested host name. At
 * setup the pattern is cut into literals and placeholders; for a request, the docroot hook splits
 * the host into labels, joins the pieces and checks the result on disk. The connection's document
 * root changes only if the path stays below the pattern's literal start and is an existing
 * directory. On every other outcome the hook still returns HANDLER_GO_ON and leaves the root as it
 * was.
 */
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/stat_cache.h"

// The document root from a pattern with placeholders for the parts of the host name.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_evhost";

struct evhost_options {
  buffer* pattern;
  std::vector<std::string> pieces;  // literals and two-character placeholders
};

struct evhost_data {
  size_t id;
  std::vector<evhost_options> blocks;
  evhost_options conf;
};

void* evhost_init() { return new evhost_data(); }

int evhost_free(server*, void* d) {
  evhost_data* p = static_cast<evhost_data*>(d);
  for (evhost_options& o : p->blocks) buf_delete(o.pattern);
  delete p;
  return HANDLER_GO_ON;
}

// "/srv/%3/www" becomes "/srv/", "%3" and "/www". A pattern that starts with a placeholder, or has
// two in a row, yields an empty literal, which adds nothing when the pieces are joined.
std::vector<std::string> cut_pattern(const buffer* pattern) {
  std::vector<std::string> pieces;
  if (buf_is_empty(pattern)) return pieces;
  std::string lit;
  const char* s = pattern->ptr;
  for (size_t i = 0; s[i]; ++i) {
    if (s[i] == '%' && s[i + 1]) {
      pieces.push_back(lit);
      lit.clear();
      pieces.push_back(std::string(s + i, 2));
      ++i;
    } else {
      lit.push_back(s[i]);  // a single '%' at the end stays literal
    }
  }
  if (!lit.empty()) pieces.push_back(lit);
  return pieces;
}

int evhost_set_defaults(server* srv, void* d) {
  evhost_data* p = static_cast<evhost_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({buf_new(), {}});
    evhost_options& o = p->blocks.back();
    const config_values_t table[] = {{"evhost.path-pattern", o.pattern, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // Cut once at setup, so that requests only have to join the pieces.
    o.pieces = cut_pattern(o.pattern);
  }
  return HANDLER_GO_ON;
}

// The host name of an authority: up to the port, an IPv6 literal with its brackets.
std::string host_of(const buffer* authority) {
  std::string a(authority->ptr, buf_length(authority));
  // "[::1]:8080" gives "[::1]", where a cut at the first colon would leave "[". Without a closing
  // bracket the whole text is kept.
  if (!a.empty() && a[0] == '[') return a.substr(0, a.find(']') == std::string::npos ? a.size() : a.find(']') + 1);
  return a.substr(0, a.find(':'));
}

int evhost_docroot(server* srv, connection* con, void* d) {
  evhost_data* p = static_cast<evhost_data*>(d);
  if (buf_is_empty(con->uri_authority)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const evhost_options& o) {
    if (block_sets(s, "evhost.path-pattern")) p->conf = o;
  });
  const std::vector<std::string>& pieces = p->conf.pieces;
  if (pieces.empty()) return HANDLER_GO_ON;
  const std::string host = host_of(con->uri_authority);
  // A host that could name a path of its own never becomes part of one.
  if (host.find('/') != std::string::npos || host == "." || host == "..") return HANDLER_GO_ON;
  std::string domain = host;
  const size_t last = host.rfind('.');
  // "a.b.example.org" gives "example.org", while a host with fewer than two dots stays whole. The
  // test for last > 0 matters for a host such as ".org": last - 1 would wrap around and search
  // from the end again.
  if (last != std::string::npos && last > 0) {
    const size_t second = host.rfind('.', last - 1);
    if (second != std::string::npos) domain = host.substr(second + 1);
  }
  std::vector<std::string> labels;  // labels[0] is "%1"
  size_t end = host.size();
  while (end > 0) {
    const size_t dot = host.rfind('.', end - 1);
    const size_t start = dot == std::string::npos ? 0 : dot + 1;
    if (end > start) labels.push_back(host.substr(start, end - start));
    if (dot == std::string::npos) break;
    end = dot;
  }
  std::string root, fixed;  // fixed: the literal text before the first placeholder
  bool placeholder_seen = false;
  for (const std::string& piece : pieces) {
    // The test is unambiguous: cut_pattern lets a '%' into a literal only as its last character,
    // so no two-character literal starts with one.
    if (piece.size() != 2 || piece[0] != '%') {
      root += piece;
      if (!placeholder_seen) fixed += piece;
      continue;
    }
    placeholder_seen = true;
    const char c = piece[1];
    if (c == '%') root += '%';
    else if (c == '_') root += host;
    else if (c == '0') root += domain;
    else if (c >= '1' && c <= '9' && static_cast<size_t>(c - '1') < labels.size()) root += labels[c - '1'];
  }
  if (root.empty() || root.back() != '/') root += '/';
  buffer* path = buf_new();
  buf_assign(path, root.data(), root.size());
  buffer* base = buf_new();
  buf_assign(base, fixed.data(), fixed.size());
  const bool inside = fixed.empty() || path_stays_under(path, base);
  // Assigned afresh from root, so that the lookups and the final copy use the built text whatever
  // path_stays_under did with its argument.
  buf_assign(path, root.data(), root.size());
  stat_cache_entry* sce = nullptr;
  if (!inside) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "outside the pattern's directory:", path);
  } else if (stat_cache_get_entry(srv, con, path, &sce) != HANDLER_GO_ON) {
    errorlog_write(srv, kSrc, __LINE__, "sb", strerror(errno), path);
  } else if (!S_ISDIR(sce->st.st_mode)) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "not a directory:", path);
  } else {
    buf_assign_buffer(con->phys_doc_root, path);
  }
  buf_delete(base);
  buf_delete(path);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_evhost_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("evhost");
  p->init = evhost_init;
  p->set_defaults = evhost_set_defaults;
  p->cleanup = evhost_free;
  p->docroot = evhost_docroot;
  return 0;
}

}  // namespace httpd
