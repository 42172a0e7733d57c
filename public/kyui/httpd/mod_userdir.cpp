/*
 * Rewrites the physical path of a request such as /~bob/pics/a.png so that it points into a
 * directory belonging to bob. At start-up one option set is stored per configuration block; for a
 * request the matching sets are merged into a shared conf, and the user name is cut from the URI.
 * The directory comes from the system's password database or, when a base path is configured, from
 * that path plus the name. The result is built in a scratch buffer and reaches the connection only
 * after the checks pass, so a declined request keeps its old paths.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Maps /~user/rest onto a directory of that user.
namespace httpd {

namespace {

struct userdir_options {
  buffer* path;
  buffer* basepath;
  unsigned short letterhomes;
  unsigned short active;
  array* exclude;
  array* include;
};

struct userdir_data {
  size_t id;
  std::vector<userdir_options> blocks;
  // Merged view for the current request. Its pointers are borrowed from blocks, so userdir_free
  // releases them only through blocks.
  userdir_options conf;
  buffer* username = buf_new();
  buffer* dir = buf_new();
};

void* userdir_init() { return new userdir_data(); }

int userdir_free(server*, void* d) {
  userdir_data* p = static_cast<userdir_data*>(d);
  for (userdir_options& o : p->blocks) {
    buf_delete(o.path);
    buf_delete(o.basepath);
    arr_free(o.exclude);
    arr_free(o.include);
  }
  buf_delete(p->username);
  buf_delete(p->dir);
  delete p;
  return HANDLER_GO_ON;
}

int userdir_set_defaults(server* srv, void* d) {
  userdir_data* p = static_cast<userdir_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // Added before parsing, so userdir_free also releases the buffers of a block whose values are
    // rejected. active starts at 1, so setting userdir.path is enough to turn the mapping on.
    p->blocks.push_back({buf_new(), buf_new(), 0, 1, arr_new(), arr_new()});
    userdir_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"userdir.path", o.path, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"userdir.exclude-user", o.exclude, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"userdir.include-user", o.include, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"userdir.basepath", o.basepath, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"userdir.letterhomes", &o.letterhomes, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"userdir.active", &o.active, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

bool listed(const array* a, const buffer* name) {
  for (size_t i = 0; i < a->used; ++i) {
    if (buf_equal(list_value(a, i), name)) return true;
  }
  return false;
}

// An empty name passes too; userdir_physical has already turned that case away.
bool plain_name(const buffer* name) {
  for (size_t i = 0; i < buf_length(name); ++i) {
    const unsigned char c = static_cast<unsigned char>(name->ptr[i]);
    if (!is_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

int userdir_physical(server* srv, connection* con, void* d) {
  userdir_data* p = static_cast<userdir_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const userdir_options& o) {
    if (block_sets(s, "userdir.path")) p->conf.path = o.path;
    if (block_sets(s, "userdir.exclude-user")) p->conf.exclude = o.exclude;
    if (block_sets(s, "userdir.include-user")) p->conf.include = o.include;
    if (block_sets(s, "userdir.basepath")) p->conf.basepath = o.basepath;
    if (block_sets(s, "userdir.letterhomes")) p->conf.letterhomes = o.letterhomes;
    if (block_sets(s, "userdir.active")) p->conf.active = o.active;
  });
  if (!p->conf.active || buf_is_empty(p->conf.path)) return HANDLER_GO_ON;
  const char* uri = con->uri_path->ptr;
  // The length test comes first so that both bytes exist before they are compared.
  if (buf_length(con->uri_path) < 2 || uri[0] != '/' || uri[1] != '~') return HANDLER_GO_ON;
  const char* slash = strchr(uri + 2, '/');
  // "/~bob" names the directory without its slash, so the client is redirected and no path is
  // mapped.
  if (!slash) {
    response_redirect_to_dir(srv, con);
    return HANDLER_FINISHED;
  }
  if (slash == uri + 2) return HANDLER_GO_ON;
  // For "/~bob/x" the slash is at index 5, so 5 - 2 = 3 bytes are copied: "bob".
  buf_assign(p->username, uri + 2, static_cast<size_t>(slash - uri - 2));
  const bool home = buf_is_empty(p->conf.basepath);
  struct passwd* pw = nullptr;
  // pw points to storage that a later getpwnam may overwrite, so pw_dir is copied into dir further
  // down in this same call.
  if (home && (pw = getpwnam(p->username->ptr)) == nullptr) return HANDLER_GO_ON;
  if (listed(p->conf.exclude, p->username)) return HANDLER_GO_ON;
  // An empty include list admits everyone not excluded; a filled one admits only the names on it.
  if (p->conf.include->used && !listed(p->conf.include, p->username)) return HANDLER_GO_ON;
  if (home) {
    buf_assign_cstr(p->dir, pw->pw_dir);
  } else {
    if (!plain_name(p->username)) return HANDLER_GO_ON;
    // Lowered before the path is built, so the letter directory and the user directory agree in
    // case.
    if (con->conf.force_lowercase_filenames) buf_to_lower(p->username);
    buf_assign_buffer(p->dir, p->conf.basepath);
    buf_append(p->dir, "/", 1);
    // With base path /srv/www, user bob and path web this gives /srv/www/b/bob/web. Taking the
    // first byte relies on the name not being empty, which was checked above.
    if (p->conf.letterhomes) {
      buf_append(p->dir, p->username->ptr, 1);
      buf_append(p->dir, "/", 1);
    }
    buf_append_buffer(p->dir, p->username);
    // "." and ".." are plain names too; the directory must stay below the base path.
    if (!path_stays_under(p->dir, p->conf.basepath) || buf_equal(p->dir, p->conf.basepath)) return HANDLER_GO_ON;
  }
  const size_t dl = buf_length(p->dir);
  if (dl == 0 || p->dir->ptr[dl - 1] != '/') buf_append(p->dir, "/", 1);
  buf_append_buffer(p->dir, p->conf.path);
  if (home) {
    struct stat st;
    // A user without this directory is declined here, while the connection's paths are still
    // untouched.
    if (stat(p->dir->ptr, &st) != 0 || !S_ISDIR(st.st_mode)) return HANDLER_GO_ON;
  }
  buf_assign_buffer(con->phys_basedir, p->dir);
  buf_assign_buffer(con->phys_path, p->dir);
  buf_append(con->phys_path, "/", 1);
  const buffer* rel = con->phys_rel_path;
  // The search starts after "/~", and the length test keeps that start inside the buffer.
  // "/~bob/pics/a.png" yields "/pics/a.png", whose slash is skipped because one was just appended.
  const char* rs = buf_length(rel) > 2 ? strchr(rel->ptr + 2, '/') : nullptr;
  if (rs) buf_append_cstr(con->phys_path, rs + 1);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_userdir_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("userdir");
  p->init = userdir_init;
  p->set_defaults = userdir_set_defaults;
  p->cleanup = userdir_free;
  p->physical = userdir_physical;
  return 0;
}

}  // namespace httpd
