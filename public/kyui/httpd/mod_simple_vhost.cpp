/*
 * Picks a document root from the host named in the request. The docroot hook merges the block
 * settings, tries the cached host first, then builds and checks the directory for the requested
 * host, and falls back to the default host when that fails. A successful lookup of the requested
 * host refills the cache, while a default-host result is not cached. When neither directory
 * exists, the connection is left as it was.
 */
#include <errno.h>
#include <sys/stat.h>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/stat_cache.h"

// The document root as server-root/host/document-root, with a default host and a cache of
// the last host resolved per block.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_simple_vhost";

struct vhost_cache {
  // An empty host means that nothing is cached yet. The three buffers are written together and
  // describe one host, so a different host replaces the whole entry.
  buffer* host;
  buffer* docroot;
  buffer* server_name;
};

struct vhost_options {
  buffer* server_root;
  buffer* default_host;
  buffer* document_root;
  unsigned short debug;
  vhost_cache* cache;  // travels with the server root
};

struct vhost_data {
  size_t id;
  std::vector<vhost_options> blocks;
  vhost_options conf;
  // Scratch space for the path being built, shared by all requests. It is meaningful only right
  // after simple_vhost_build_root has returned 0, since a failed build leaves a partial or
  // unusable path in it.
  buffer* built = buf_new();
};

void* vhost_init() { return new vhost_data(); }

int vhost_free(server*, void* d) {
  vhost_data* p = static_cast<vhost_data*>(d);
  for (vhost_options& o : p->blocks) {
    buf_delete(o.server_root);
    buf_delete(o.default_host);
    buf_delete(o.document_root);
    buf_delete(o.cache->host);
    buf_delete(o.cache->docroot);
    buf_delete(o.cache->server_name);
    delete o.cache;
  }
  buf_delete(p->built);
  delete p;
  return HANDLER_GO_ON;
}

int vhost_set_defaults(server* srv, void* d) {
  vhost_data* p = static_cast<vhost_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({buf_new(), buf_new(), buf_new(), 0, new vhost_cache{buf_new(), buf_new(), buf_new()}});
    // The table stores through this reference, so the address of debug must be that of the element
    // in blocks. It is not kept beyond this round, as push_back may move the elements.
    vhost_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"simple-vhost.server-root", o.server_root, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"simple-vhost.default-host", o.default_host, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"simple-vhost.document-root", o.document_root, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"simple-vhost.debug", &o.debug, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

void append_slash(buffer* b) {
  const size_t n = buf_length(b);
  if (n == 0 || b->ptr[n - 1] != '/') buf_append(b, "/", 1);
}

/// Builds server-root/host/document-root into out. @return 0 when it is a directory, else -1.
int simple_vhost_build_root(server* srv, connection* con, const vhost_options& o, buffer* out, const buffer* host) {
  // With server root "/srv", host "example.com:8080" and document root "/htdocs/", out grows from
  // "/srv" to "/srv/example.com/" and then to "/srv/example.com/htdocs/". An empty host adds no
  // segment, which gives "/srv/htdocs/".
  buf_assign_buffer(out, o.server_root);
  if (!buf_is_empty(host)) {
    const char* colon = strchr(host->ptr, ':');
    // The port is cut off for the directory name only; vhost_docroot stores the authority with its
    // port as the server name.
    const size_t hl = colon ? static_cast<size_t>(colon - host->ptr) : buf_length(host);
    // A host that could name a path of its own never becomes part of one.
    if (memchr(host->ptr, '/', hl) || (hl == 1 && host->ptr[0] == '.') || (hl == 2 && memcmp(host->ptr, "..", 2) == 0)) {
      return -1;
    }
    append_slash(out);
    buf_append(out, host->ptr, hl);
  }
  append_slash(out);
  const buffer* dr = o.document_root;
  // The leading slash is dropped because out already ends in one. This form is appended as
  // configured, while the other branch makes sure of a closing slash.
  if (buf_length(dr) > 1 && dr->ptr[0] == '/') {
    buf_append(out, dr->ptr + 1, buf_length(dr) - 1);
  } else {
    buf_append_buffer(out, dr);
    append_slash(out);
  }
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, out, &sce) != HANDLER_GO_ON) {
    if (o.debug) errorlog_write(srv, kSrc, __LINE__, "sb", strerror(errno), out);
    return -1;
  }
  return S_ISDIR(sce->st.st_mode) ? 0 : -1;
}

int vhost_docroot(server* srv, connection* con, void* d) {
  vhost_data* p = static_cast<vhost_data*>(d);
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const vhost_options& o) {
    if (block_sets(s, "simple-vhost.server-root")) {
      // The cache has to change together with the root: directories found under one server root
      // say nothing about another.
      p->conf.server_root = o.server_root;
      p->conf.cache = o.cache;
    }
    if (block_sets(s, "simple-vhost.default-host")) p->conf.default_host = o.default_host;
    if (block_sets(s, "simple-vhost.document-root")) p->conf.document_root = o.document_root;
    if (block_sets(s, "simple-vhost.debug")) p->conf.debug = o.debug;
  });
  if (buf_is_empty(p->conf.server_root)) return HANDLER_GO_ON;
  vhost_cache* cache = p->conf.cache;
  const buffer* authority = con->uri_authority;
  // A hit skips building the path and looking at the file system, so a cached directory is not
  // checked again while its host stays in the cache.
  if (!buf_is_empty(cache->host) && buf_equal(cache->host, authority)) {
    buf_assign_buffer(con->server_name, cache->server_name);
    buf_assign_buffer(con->phys_doc_root, cache->docroot);
    return HANDLER_GO_ON;
  }
  if (buf_is_empty(authority) || simple_vhost_build_root(srv, con, p->conf, p->built, authority) != 0) {
    // Overwrites p->built from the failed attempt. Nothing is cached here, so a request for an
    // unknown host goes through both builds each time.
    if (simple_vhost_build_root(srv, con, p->conf, p->built, p->conf.default_host) == 0) {
      buf_assign_buffer(con->server_name, p->conf.default_host);
      buf_assign_buffer(con->phys_doc_root, p->built);
    }
    return HANDLER_GO_ON;
  }
  buf_assign_buffer(con->server_name, authority);
  buf_assign_buffer(con->phys_doc_root, p->built);
  buf_assign_buffer(cache->host, authority);
  buf_assign_buffer(cache->docroot, p->built);
  buf_assign_buffer(cache->server_name, authority);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_simple_vhost_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("simple_vhost");
  p->init = vhost_init;
  p->set_defaults = vhost_set_defaults;
  p->cleanup = vhost_free;
  p->docroot = vhost_docroot;
  return 0;
}

}  // namespace httpd
