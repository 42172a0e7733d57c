/*
 * Adds Expires and Cache-Control max-age headers to responses whose URL path starts with a
 * configured prefix. The rules are short texts such as "access plus 1 days"; setup parses each one
 * to reject mistakes early, and the request hook parses the matching one again to get its offset.
 * The offset is added to the current time or to the file's modification time. A rule based on the
 * modification time therefore needs a file that can be looked up.
 */
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"

// Expires and Cache-Control max-age for responses under configured URL prefixes.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_expire";

struct expire_options {
  array* url;
};

struct expire_data {
  size_t id;
  std::vector<expire_options> blocks;
  expire_options conf;
};

void* expire_init() { return new expire_data(); }

int expire_free(server*, void* d) {
  expire_data* p = static_cast<expire_data*>(d);
  for (expire_options& o : p->blocks) arr_free(o.url);
  delete p;
  return HANDLER_GO_ON;
}

struct unit {
  const char* name;
  int32_t seconds;
};
// A year counts as 360 days and a month as 30. Names have to match in full, so "1 days" is
// accepted and "1 day" is not.
const unit kUnits[] = {{"years", 31104000}, {"months", 2592000}, {"weeks", 604800}, {"days", 86400},
                       {"hours", 3600},      {"minutes", 60},      {"seconds", 1}};

// Offsets saturate at the 32-bit range instead of wrapping.
int32_t saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

}  // namespace

/// @return 0 for a request-time base, 1 for the modification time, -1 for an invalid rule.
int expire_parse_rule(server* srv, const buffer* rule, int32_t* offset) {
  if (buf_is_empty(rule)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "empty:");
    return -1;
  }
  const char* s = rule->ptr;
  int base;
  if (strncmp(s, "access ", 7) == 0) {
    base = 0;
    s += 7;
  } else if (strncmp(s, "now ", 4) == 0) {
    base = 0;
    s += 4;
  } else if (strncmp(s, "modification ", 13) == 0) {
    base = 1;
    s += 13;
  } else {
    errorlog_write(srv, kSrc, __LINE__, "ss", "invalid <base>:", rule->ptr);
    return -1;
  }
  if (strncmp(s, "plus ", 5) == 0) s += 5;
  // "access plus 1 days 2 hours" gives base 0 and 86400 + 7200 = 93600 seconds. The word "plus" is
  // optional.
  int32_t total = 0;
  while (true) {
    const char* space = strchr(s, ' ');
    if (!space) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "missing space after <num>:", s);
      return -1;
    }
    char* end = nullptr;
    const long long num = strtoll(s, &end, 10);
    // The number must run right up to the space, which refuses "1x days". The second test catches
    // an absent number, where strtoll stops at the start and that start is the space itself. A
    // minus sign is accepted.
    if (end != space || end == s) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "missing <type> after <num>:", s);
      return -1;
    }
    const char* word = space + 1;
    const char* next = strchr(word, ' ');
    const size_t wl = next ? static_cast<size_t>(next - word) : strlen(word);
    const unit* u = nullptr;
    for (const unit& k : kUnits) {
      if (strlen(k.name) == wl && memcmp(k.name, word, wl) == 0) u = &k;
    }
    if (!u) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "unknown type:", word);
      return -1;
    }
    // The number is cut to 32 bits before it is multiplied, so the product fits in 64 bits. "100
    // years" would be 3110400000 seconds and is held at INT32_MAX.
    total = saturate(static_cast<int64_t>(total) + saturate(static_cast<int64_t>(saturate(num)) * u->seconds));
    // A space after the last unit makes next non-null, and the following pass then fails on the
    // empty rest.
    if (!next) break;
    s = next + 1;
  }
  if (offset) *offset = total;
  return base;
}

namespace {

int expire_set_defaults(server* srv, void* d) {
  expire_data* p = static_cast<expire_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    expire_options o = {arr_new()};
    p->blocks.push_back(o);
    const config_values_t table[] = {{"expire.url", o.url, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    for (size_t j = 0; j < o.url->used; ++j) {
      const buffer* rule = list_value(o.url, j);
      // A null offset asks for the check alone.
      if (expire_parse_rule(srv, rule, nullptr) == -1) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "parsing expire.url failed:", rule);
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

int expire_subrequest_start(server* srv, connection* con, void* d) {
  expire_data* p = static_cast<expire_data*>(d);
  if (buf_is_empty(con->uri_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const expire_options& o) {
    if (block_sets(s, "expire.url")) p->conf.url = o.url;
  });
  const data_string* rule = nullptr;
  // The first match in the array's order wins, even if a later prefix is longer. Prefixes are
  // compared as plain bytes, so "/img" also matches "/imgs/a".
  for (size_t i = 0; i < p->conf.url->used && !rule; ++i) {
    const data_string* ds = static_cast<const data_string*>(p->conf.url->data[i]);
    const size_t kl = buf_length(ds->key);
    if (kl && kl <= buf_length(con->uri_path) && memcmp(con->uri_path->ptr, ds->key->ptr, kl) == 0) rule = ds;
  }
  if (!rule) return HANDLER_GO_ON;
  stat_cache_entry* sce = nullptr;
  // A failed lookup is no error here, since a rule based on the request time does not need the
  // file.
  if (!buf_is_empty(con->phys_path) && stat_cache_get_entry(srv, con, con->phys_path, &sce) != HANDLER_GO_ON) {
    sce = nullptr;
  }
  int32_t offset = 0;
  const int base = expire_parse_rule(srv, rule->value, &offset);
  if (base < 0 || (base == 1 && !sce)) return HANDLER_GO_ON;
  const time_t now = srv->loop_time;
  time_t expires = (base == 1 ? sce->st.st_mtime : now) + offset;
  // Keeps max-age from going negative. With a modification time of 1000, an offset of 500 and now
  // at 2000, expires moves from 1500 to 2000 and max-age is 0.
  if (expires < now) expires = now;
  struct tm tm;
  gmtime_r(&expires, &tm);
  buffer* b = buf_new();
  buf_append_strftime(b, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  resp_header_set(con, "Expires", 7, b->ptr, buf_length(b));
  buf_assign_cstr(b, "max-age=");
  buf_append_int(b, static_cast<int64_t>(expires - now));
  // Uses the append call where Expires uses the set call, because Cache-Control can carry several
  // directives.
  resp_header_append(con, "Cache-Control", 13, b->ptr, buf_length(b));
  buf_delete(b);
  return HANDLER_GO_ON;
}

}  // namespace

int mod_expire_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("expire");
  p->init = expire_init;
  p->set_defaults = expire_set_defaults;
  p->cleanup = expire_free;
  p->subrequest_start = expire_subrequest_start;
  return 0;
}

}  // namespace httpd
