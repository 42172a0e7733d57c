/*
 * Checks the request's Cookie header for the configured tracking cookie and, if it is not there,
 * adds a Set-Cookie header with a new 32-digit identifier. Start-up stores one option set per
 * configuration block and refuses names and domains with characters outside the permitted set, so
 * the request hook can put them into the header without checking again. The hook merges the
 * matching sets into a shared conf, hashes request and random data into the identifier, and lets
 * the request continue whether or not a cookie was added.
 */
#include <sys/random.h>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Gives every client without one a tracking cookie.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_usertrack";

struct usertrack_options {
  buffer* name;
  buffer* domain;
  unsigned int max_age;
};

struct usertrack_data {
  size_t id;
  std::vector<usertrack_options> blocks;
  // Holds the options merged for the current request. name and domain point at buffers owned by
  // blocks, so they are not freed separately.
  usertrack_options conf;
};

void* usertrack_init() { return new usertrack_data(); }

int usertrack_free(server*, void* d) {
  usertrack_data* p = static_cast<usertrack_data*>(d);
  for (usertrack_options& o : p->blocks) {
    buf_delete(o.name);
    buf_delete(o.domain);
  }
  delete p;
  return HANDLER_GO_ON;
}

int usertrack_set_defaults(server* srv, void* d) {
  usertrack_data* p = static_cast<usertrack_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({buf_new(), buf_new(), 0});
    // The table below holds addresses inside this element, so it must be used before the next
    // push_back, which may move the vector's storage.
    usertrack_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"usertrack.cookie-name", o.name, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"usertrack.cookie-max-age", &o.max_age, T_CONFIG_INT, T_CONFIG_SCOPE_CONNECTION},
        {"usertrack.cookie-domain", o.domain, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // The default is filled in for blocks that leave the name out as well. It does not displace a
    // name set elsewhere, because the merge takes a name only from blocks that set it.
    if (buf_is_empty(o.name)) buf_assign_cstr(o.name, "TRACKID");
    for (size_t j = 0; j < buf_length(o.name); ++j) {
      // Only letters pass, so "uid" is accepted and "uid2" stops the start-up.
      if (!is_alpha(static_cast<unsigned char>(o.name->ptr[j]))) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "invalid character in usertrack.cookie-name:", o.name);
        return HANDLER_ERROR;
      }
    }
    for (size_t j = 0; j < buf_length(o.domain); ++j) {
      const unsigned char c = static_cast<unsigned char>(o.domain->ptr[j]);
      // Leaves the printable ASCII characters from '!' to '~', minus the double quote and the
      // backslash.
      if (c <= ' ' || c > '~' || c == '"' || c == '\\') {
        errorlog_write(srv, kSrc, __LINE__, "sb", "invalid character in usertrack.cookie-domain:", o.domain);
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

// The client already has the cookie: the name, optional blanks, '=' and more than 32 bytes.
bool has_cookie(connection* con, const buffer* name) {
  const data_value* dv = arr_get(con->request_headers, "Cookie");
  if (!dv) return false;
  const buffer* v = static_cast<const data_string*>(dv)->value;
  const char* s = buf_find(v, name->ptr, buf_length(name));
  if (!s) return false;
  s += buf_length(name);
  while (*s == ' ' || *s == '\t') ++s;
  // The length includes the '=' itself: a cookie issued below has '=' plus 32 hex digits, 33
  // bytes, and so passes.
  return *s == '=' && strlen(s) > 32;
}

int usertrack_uri_clean(server* srv, connection* con, void* d) {
  usertrack_data* p = static_cast<usertrack_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const usertrack_options& o) {
    if (block_sets(s, "usertrack.cookie-name")) p->conf.name = o.name;
    if (block_sets(s, "usertrack.cookie-max-age")) p->conf.max_age = o.max_age;
    if (block_sets(s, "usertrack.cookie-domain")) p->conf.domain = o.domain;
  });
  if (has_cookie(con, p->conf.name)) return HANDLER_GO_ON;
  // The identifier: MD5 over the path, the time, the start-up entropy and fresh random bytes.
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) random ^= static_cast<uint64_t>(srv->loop_time);
  // Large enough for any 64-bit decimal: at most 20 characters plus the terminator. It is used
  // twice, first for the time and then for the random number, so each value must be hashed before
  // the next is written.
  char num[24];
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, con->uri_path->ptr, static_cast<uint32_t>(buf_length(con->uri_path)));
  md5_update(&ctx, "+", 1);
  int_to_dec(num, sizeof num, static_cast<int64_t>(srv->loop_time));
  md5_update(&ctx, num, static_cast<uint32_t>(strlen(num)));
  md5_update(&ctx, srv->entropy, sizeof srv->entropy);
  uint_to_dec(num, sizeof num, random);
  md5_update(&ctx, num, static_cast<uint32_t>(strlen(num)));
  unsigned char digest[16];
  md5_final(digest, &ctx);
  buffer* cookie = buf_new_copy(p->conf.name);
  buf_append(cookie, "=", 1);
  // 16 digest bytes become 32 hex digits, and the last byte is for the terminator, which the
  // append below leaves out.
  char hex[33];
  bytes_to_hex(hex, sizeof hex, reinterpret_cast<const char*>(digest), sizeof digest);
  buf_append(cookie, hex, 32);
  buf_append_cstr(cookie, "; Path=/; Version=1");
  if (!buf_is_empty(p->conf.domain)) {
    buf_append_cstr(cookie, "; Domain=");
    buf_append_encoded(cookie, p->conf.domain->ptr, buf_length(p->conf.domain), ENCODING_REL_URI);
  }
  // Zero, the initial value, leaves the attribute out, and browsers then treat the cookie as a
  // session cookie.
  if (p->conf.max_age) {
    buf_append_cstr(cookie, "; max-age=");
    buf_append_int(cookie, p->conf.max_age);
  }
  resp_header_add(con, "Set-Cookie", 10, cookie->ptr, buf_length(cookie));
  buf_delete(cookie);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_usertrack_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("usertrack");
  p->init = usertrack_init;
  p->set_defaults = usertrack_set_defaults;
  p->cleanup = usertrack_free;
  // Runs in the URI stage, as the identifier needs only the URI path and no physical path.
  p->uri_clean = usertrack_uri_clean;
  return 0;
}

}  // namespace httpd
