// Condition blocks as the reader builds them: names, value checks and normalisation.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/request.h"

namespace httpd {

namespace {

// Builds the blocks for configuration conditions and later decides, per connection, which of them
// apply. While the configuration is read, conf_condition_block checks a condition, normalises the
// value to compare and stores both in a data_block. At run time cond_evaluate looks at a block's
// cached result, its parent, the branch before it and finally the request itself.
// conf_apply_matching then copies the settings of matching blocks over the base laid down by
// conf_apply_global, so the global step has to come first. One index ties a block's entries in
// config_context, config_storage and the connection's cond_cache together.
struct CondName {
  const char* text;
  int comp;
};

// Matched against the whole comp_key text that conf_condition_block builds. Two spellings may
// share a kind, and a name absent here leaves the block at COMP_UNSET, which is refused.
const CondName kNames[] = {
    {"SERVER[\"socket\"]", COMP_SERVER_SOCKET}, {"HTTP[\"url\"]", COMP_HTTP_URL},
    {"HTTP[\"host\"]", COMP_HTTP_HOST}, {"HTTP[\"referer\"]", COMP_HTTP_REFERER},
    {"HTTP[\"useragent\"]", COMP_HTTP_USER_AGENT}, {"HTTP[\"user-agent\"]", COMP_HTTP_USER_AGENT},
    {"HTTP[\"language\"]", COMP_HTTP_LANGUAGE}, {"HTTP[\"cookie\"]", COMP_HTTP_COOKIE},
    {"HTTP[\"remoteip\"]", COMP_HTTP_REMOTE_IP}, {"HTTP[\"remote-ip\"]", COMP_HTTP_REMOTE_IP},
    {"HTTP[\"querystring\"]", COMP_HTTP_QUERY_STRING}, {"HTTP[\"query-string\"]", COMP_HTTP_QUERY_STRING},
    {"HTTP[\"scheme\"]", COMP_HTTP_SCHEME}, {"HTTP[\"request-method\"]", COMP_HTTP_REQUEST_METHOD},
};

// The text becomes part of a block's key, so == and != on the same value give separate blocks. An
// unknown operator yields an empty text here and is refused later in conf_condition_block.
const char* op_text(int op) {
  switch (op) {
    case CONFIG_COND_EQ: return "==";
    case CONFIG_COND_MATCH: return "=~";
    case CONFIG_COND_NE: return "!=";
    case CONFIG_COND_NOMATCH: return "!~";
  }
  return "";
}

// Normalises an address (IPv6 when it holds ':') in place; false when invalid.
bool normalize_addr(buffer* b) {
  if (!memchr(b->ptr, ':', buf_length(b))) return host_normalize(b) == 0;
  // In host syntax an IPv6 address stands in brackets, as a colon would otherwise introduce a
  // port. So "::1" goes in as "[::1]", and the brackets are cut off again below.
  std::string wrapped = "[" + std::string(b->ptr, buf_length(b)) + "]";
  buffer* w = buf_new_cstr(wrapped.c_str());
  bool ok = host_normalize(w) == 0;
  // Skips the leading bracket and drops both from the length. When normalising fails, b keeps its
  // old text on this path.
  if (ok) buf_assign(b, w->ptr + 1, buf_length(w) - 2);
  buf_delete(w);
  return ok;
}

// A remote-address value: an address or address/bits.
bool normalize_remote(buffer* v) {
  // Empty values and values starting with '/' pass unchanged. compare() makes the same exception
  // for a leading '/' and treats such a value as plain text, not as a range.
  if (buf_is_empty(v) || v->ptr[0] == '/') return true;
  const char* slash = static_cast<const char*>(memchr(v->ptr, '/', buf_length(v)));
  if (!slash) return normalize_addr(v);
  std::string bits(slash + 1, static_cast<const char*>(v->ptr + buf_length(v)));
  bool v6 = memchr(v->ptr, ':', buf_length(v)) != nullptr;
  bool digits = !bits.empty();
  int n = 0;
  for (char c : bits) {
    digits = digits && is_digit(static_cast<unsigned char>(c));
    // Digits stop being added once n exceeds 128, so n stays at or below 1289 and cannot overflow:
    // "99999" stops at 999, which the range check still refuses.
    if (digits && n <= 128) n = n * 10 + (c - '0');  // past 128 it is too large anyway
  }
  // A missing or non-numeric bit count becomes 0, so the single range check below refuses it
  // together with an explicit /0.
  if (!digits) n = 0;
  if (n <= 0 || n > (v6 ? 128 : 32)) {
    fprintf(stderr, "invalid or missing netmask: %s\n", v->ptr);
    return false;
  }
  buffer* addr = buf_new();
  buf_assign(addr, v->ptr, static_cast<size_t>(slash - v->ptr));
  bool ok = normalize_addr(addr);
  if (ok) {
    buf_append(addr, "/", 1);
    buf_append_int(addr, n);
    buf_assign_buffer(v, addr);
  } else {
    fprintf(stderr, "invalid IP addr: %s\n", v->ptr);
  }
  buf_delete(addr);
  return ok;
}

}  // namespace

// Takes over value and frees it on every path, so the caller must not use it afterwards; name and
// text stay with the caller. On success the returned block has been entered through
// conf_enter_block. On failure the result is null and context->ok is 0.
data_block* conf_condition_block(config_t* context, const char* name, const buffer* text, int op,
                                  data_value* value) {
  if (value->type != TYPE_STRING) {
    fprintf(stderr, "rvalue must be string");
    value->fn->free(value);
    context->ok = 0;
    return nullptr;
  }
  // Points into value, so it may be used only until value is freed.
  buffer* rvalue = static_cast<data_string*>(value)->value;
  // For name HTTP and text host this gives HTTP["host"], the form listed in kNames.
  std::string comp_key = std::string(name) + "[\"" + std::string(text->ptr ? text->ptr : "", buf_length(text)) + "\"]";
  // Starting with the enclosing block's key keeps equal conditions in different blocks apart.
  // Inside a block with key "global", a host test reads "global/HTTPhost==a.org". The value enters
  // as written, before normalisation, so two spellings of one address give two keys.
  std::string key = std::string(context->current->key->ptr ? context->current->key->ptr : "") + "/" + name +
                    std::string(text->ptr ? text->ptr : "", buf_length(text)) + op_text(op) +
                    std::string(rvalue->ptr ? rvalue->ptr : "", buf_length(rvalue));
  // Blocks are found again by key as a C string: a NUL byte inside would hide an earlier
  // block of the same key, which the insert below then merges into (and frees).
  if (key.find('\0') != std::string::npos) {
    fprintf(stderr, "a condition may not hold a NUL byte\n");
    value->fn->free(value);
    context->ok = 0;
    return nullptr;
  }
  if (context->in_global) {
    fprintf(stderr, "Cannot use conditionals inside a global { ... } block\n");
    value->fn->free(value);
    context->ok = 0;
    return nullptr;
  }
  // A condition repeated in the same enclosing block reopens the earlier data_block instead of
  // making a second one. The 0 passed to conf_enter_block marks it as already known, against 1 for
  // a new block below.
  data_value* existing = arr_get(context->all_configs, key.c_str());
  if (existing) {
    value->fn->free(value);
    data_block* dc = static_cast<data_block*>(existing);
    conf_enter_block(context, dc, 0);
    return dc;
  }
  data_block* dc = data_block_init();
  buf_assign(dc->key, key.data(), key.size());
  buf_assign_cstr(dc->op, op_text(op));
  buf_assign(dc->comp_key, comp_key.data(), comp_key.size());
  dc->cond = op;
  dc->comp = COMP_UNSET;
  for (const CondName& n : kNames) {
    if (comp_key == n.text) dc->comp = n.comp;
  }
  bool ok = true;
  if (dc->comp == COMP_UNSET) {
    fprintf(stderr, "error comp_key %s", comp_key.c_str());
    ok = false;
  } else if (dc->comp == COMP_SERVER_SOCKET || (dc->comp == COMP_HTTP_HOST && (op == CONFIG_COND_EQ || op == CONFIG_COND_NE))) {
    // A socket value such as ":443" or "[]:443" names no address, so there is nothing to normalise
    // and it is kept as written. The emptiness test has to come before the look at the first
    // character.
    bool keep = dc->comp == COMP_SERVER_SOCKET && !buf_is_empty(rvalue) &&
                (rvalue->ptr[0] == ':' || (buf_length(rvalue) >= 2 && rvalue->ptr[0] == '[' && rvalue->ptr[1] == ']'));
    if (!keep && !buf_is_empty(rvalue) && host_normalize(rvalue) != 0) {
      fprintf(stderr, "invalid IP addr: %s\n", rvalue->ptr);
      ok = false;
    }
  } else if (dc->comp == COMP_HTTP_REMOTE_IP && (op == CONFIG_COND_EQ || op == CONFIG_COND_NE)) {
    ok = normalize_remote(rvalue);
  }
  if (ok) {
    // Pattern operators are refused whatever the kind. Every block that gets past these checks
    // therefore holds == or !=, which compare() relies on.
    if (op == CONFIG_COND_MATCH || op == CONFIG_COND_NOMATCH) {
      fprintf(stderr,
              "can't handle '$%s[%s] =~ ...' as you compiled without pcre support. \n"
              "(perhaps just a missing pcre-devel package ?) \n",
              name, text->ptr ? text->ptr : "");
      ok = false;
    } else if (op != CONFIG_COND_EQ && op != CONFIG_COND_NE) {
      fprintf(stderr, "unknown condition for $%s[%s]\n", name, text->ptr ? text->ptr : "");
      ok = false;
    }
  }
  // The new block has not been entered into the context yet, so it is still owned here and must be
  // freed along with value.
  if (!ok) {
    value->fn->free(value);
    dc->fn->free(dc);
    context->ok = 0;
    return nullptr;
  }
  // Copies the normalised text before value, which owns rvalue, is freed; swapping these two lines
  // would read freed memory.
  buf_assign_buffer(dc->string, rvalue);
  value->fn->free(value);
  conf_enter_block(context, dc, 1);
  return dc;
}

}  // namespace httpd

// --- evaluation per connection ----------------------------------------------------------

#include <arpa/inet.h>

#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"

namespace httpd {

namespace {

const char kGlueSrc[] = "public/kyui/httpd/configfile-glue";

const char* result_name(int r) {
  switch (r) {
    case COND_RESULT_UNSET: return "unset";
    case COND_RESULT_SKIP: return "skipped";
    case COND_RESULT_FALSE: return "false";
    case COND_RESULT_TRUE: return "true";
  }
  return "invalid cond_result_t";
}

bool logging(const connection* con) { return con->conf.log_condition_handling != 0; }

// The compared text of a kind; false when the request has no such part.
bool value_of(connection* con, int comp, std::string* out) {
  // Yields null when the request lacks the header.
  auto header = [&](const char* name) -> const buffer* {
    const data_value* d = arr_get(con->request_headers, name);
    return d ? static_cast<const data_string*>(d)->value : nullptr;
  };
  // Returns true even for a null buffer, using "" as the source. A missing header thus does not
  // count as an absent part, unlike an unset path, query or scheme, or a method without a name.
  auto text = [&](const buffer* b) {
    out->assign(b && b->ptr ? b->ptr : "", buf_length(b));
    return true;
  };
  switch (comp) {
    case COMP_SERVER_SOCKET: return text(con->srv_socket_token);
    case COMP_HTTP_URL: return !buf_is_unset(con->uri_path) && text(con->uri_path);
    case COMP_HTTP_HOST: return text(con->http_host);
    case COMP_HTTP_REFERER: return text(header("Referer"));
    case COMP_HTTP_USER_AGENT: return text(header("User-Agent"));
    case COMP_HTTP_LANGUAGE: return text(header("Accept-Language"));
    case COMP_HTTP_COOKIE: return text(header("Cookie"));
    case COMP_HTTP_REMOTE_IP: return text(con->dst_addr_buf);
    case COMP_HTTP_QUERY_STRING: return !buf_is_unset(con->uri_query) && text(con->uri_query);
    case COMP_HTTP_SCHEME: return !buf_is_unset(con->uri_scheme) && text(con->uri_scheme);
    case COMP_HTTP_REQUEST_METHOD: {
      const char* m = http_method_name(con->request_method);
      if (!m) return false;
      *out = m;
      return true;
    }
  }
  return false;
}

// A remote-address range "addr/bits" against the client; COND_RESULT_FALSE on a bad range.
int match_range(server* srv, connection* con, const data_block* dc) {
  // The result is 1 for a match, 0 for no match and -1 for an unusable range, which compare() must
  // keep apart from 0.
  const buffer* range = dc->string;
  // Relies on the caller having found a '/' in the text; without one, slash would be null and the
  // length below meaningless.
  const char* slash = strchr(range->ptr, '/');
  size_t alen = static_cast<size_t>(slash - range->ptr);
  // The address is copied into a 64-byte array with a closing NUL, so 63 characters is the most
  // that fits.
  if (alen >= 64) {
    errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: address string too long:", range);
    return -1;
  }
  const char* bits_text = slash + 1;
  if (!*bits_text) {
    errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: no number after / ", range);
    return -1;
  }
  for (const char* p = bits_text; *p; ++p) {
    if (!is_digit(static_cast<unsigned char>(*p))) {
      errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: non-digit found in netmask:", range);
      return -1;
    }
  }
  // More than four digits are replaced by 1000, which is above both the IPv4 and the IPv6 limit,
  // so atol never meets a number too large for it.
  long bits = strlen(bits_text) > 4 ? 1000 : atol(bits_text);
  if (bits <= 0) {
    errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: invalid netmask <= 0:", range);
    return -1;
  }
  char addr[64];
  memcpy(addr, range->ptr, alen);
  addr[alen] = '\0';
  // Sixteen bytes hold either family; an IPv4 address fills just the first four.
  unsigned char net[16];
  bool v6 = false;
  if (inet_pton(AF_INET, addr, net) == 1) {
    if (bits > 32) {
      errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: ipv4 netmask too large:", range);
      return -1;
    }
  } else if (inet_pton(AF_INET6, addr, net) == 1) {
    v6 = true;
    if (bits > 128) {
      errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: ipv6 netmask too large:", range);
      return -1;
    }
  } else {
    errorlog_write(srv, kGlueSrc, __LINE__, "sb", "ERROR: ip addr is invalid:", range);
    return -1;
  }
  // Compares the first n bits of two addresses in network byte order: whole bytes first, then the
  // remaining high bits of the next byte.
  auto prefix_equal = [](const unsigned char* a, const unsigned char* b, long n) {
    long whole = n / 8;
    if (memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
    int rest = static_cast<int>(n % 8);
    // Returning here also keeps the code from reading past the end: for n = 32 on a four-byte
    // address, a[whole] would be the fifth byte.
    if (!rest) return true;
    // For n = 20, two whole bytes are compared and rest is 4, so the mask is 0xf0 and only the
    // upper half of the third byte counts.
    unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
  };
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const unsigned char* client4 = nullptr;
  const unsigned char* client6 = nullptr;
  if (con->dst_addr.plain.sa_family == AF_INET) {
    client4 = reinterpret_cast<const unsigned char*>(&con->dst_addr.ipv4.sin_addr);
  } else if (con->dst_addr.plain.sa_family == AF_INET6) {
    client6 = reinterpret_cast<const unsigned char*>(&con->dst_addr.ipv6.sin6_addr);
    // An IPv6 client whose first 12 bytes equal kMapped carries an IPv4 address in its last four.
    // Both pointers are then set, so the client can match ranges of either family.
    if (memcmp(client6, kMapped, 12) == 0) client4 = client6 + 12;
  }
  bool match = false;
  // An IPv4 range needs an IPv4 address, direct or mapped. A client of neither family leaves
  // client4 null and does not match.
  if (!v6) {
    match = client4 && prefix_equal(client4, net, bits);
  } else if (con->dst_addr.plain.sa_family == AF_INET6) {
    match = prefix_equal(client6, net, bits);
  } else if (client4 && memcmp(net, kMapped, 12) == 0) {
    // An IPv4 client meets an IPv6 range only when the range itself starts with the mapped prefix.
    // The first 96 bits are that prefix, so /104 leaves 8 bits of the IPv4 address to compare, and
    // /96 or less accepts every IPv4 client.
    match = bits <= 96 || prefix_equal(client4, net + 12, bits - 96);
  }
  return match ? 1 : 0;
}

int compare(server* srv, connection* con, const data_block* dc) {
  std::string have;
  // A part the request does not have makes the condition false for != as well as for ==.
  if (!value_of(con, dc->comp, &have)) {
    if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "bs", dc->comp_key, "( ) compare to NULL");
    return COND_RESULT_FALSE;
  }
  bool eq;
  if (dc->comp == COMP_HTTP_REMOTE_IP && strchr(dc->string->ptr ? dc->string->ptr : "", '/') &&
      dc->string->ptr[0] != '/') {
    int m = match_range(srv, con, dc);
    // Returns before the operator is applied; otherwise a bad range under != would turn into a
    // match.
    if (m < 0) return COND_RESULT_FALSE;
    eq = m == 1;
  } else if (dc->comp == COMP_HTTP_HOST) {
    std::string want(dc->string->ptr ? dc->string->ptr : "", buf_length(dc->string));
    bool want_port = want.find(':') != std::string::npos;
    bool have_port = have.find(':') != std::string::npos;
    // The ports are brought into line with the configured value. "a.org:8080" against a request
    // for "a.org" compares equal when the server port is 8080, and "a.org" against "a.org:8080"
    // compares equal once the request's port is cut off.
    if (want_port && !have_port) {
      have += ":" + std::to_string(con->srv_port);
    } else if (!want_port && have_port) {
      have.resize(have.find(':'));
    }
    eq = want == have;
    if (logging(con)) {
      errorlog_write(srv, kGlueSrc, __LINE__, "bsSSb", dc->comp_key, "(", have.c_str(), ") compare to ", dc->string);
    }
  } else {
    eq = buf_equal_bytes(dc->string, have.data(), have.size());
    if (logging(con)) {
      errorlog_write(srv, kGlueSrc, __LINE__, "bsSSb", dc->comp_key, "(", have.c_str(), ") compare to ", dc->string);
    }
  }
  bool yes = dc->cond == CONFIG_COND_EQ ? eq : !eq;
  return yes ? COND_RESULT_TRUE : COND_RESULT_FALSE;
}

// Clears the combined result of a block and of the blocks that depend on it, but keeps
// local_result, so a later evaluation can reuse the comparison already made.
void clear_block(connection* con, const data_block* dc) {
  cond_cache_t& c = con->cond_cache[dc->context_ndx];
  // The walk ends at a block that is already unset; its children and following branches are not
  // visited from here.
  if (c.result == COND_RESULT_UNSET) return;
  c.result = COND_RESULT_UNSET;
  c.patterncount = 0;
  c.comp_value = nullptr;
  for (size_t i = 0; i < dc->children.used; ++i) {
    // Only the first branch of each chain is started here, because the call on dc->next reaches
    // the others.
    if (!dc->children.ptr[i]->prev) clear_block(con, dc->children.ptr[i]);
  }
  if (dc->next) clear_block(con, dc->next);
}

}  // namespace

// Result of a block within its surroundings: the parent must be true and the preceding branch
// false before its own comparison counts. If A is true in a chain A, B, C, then B is skipped, and
// C is skipped because B is not false.
int cond_evaluate(server* srv, connection* con, const data_block* dc) {
  cond_cache_t& c = con->cond_cache[dc->context_ndx];
  if (c.result != COND_RESULT_UNSET) {
    if (logging(con)) {
      errorlog_write(srv, kGlueSrc, __LINE__, "dss", dc->context_ndx, "(cached) result:", result_name(c.result));
    }
    return c.result;
  }
  // Index 0 is the global block, which has no condition to evaluate, so the climb stops below it.
  if (dc->parent && dc->parent->context_ndx != 0) {
    if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "sb", "go parent", dc->parent->key);
    int r = cond_evaluate(srv, con, dc->parent);
    if (r != COND_RESULT_TRUE) {
      // Unset means the answer is not known yet, so it is passed on as unset and asked again at
      // the next call. Any other result but true is final for now and cached as a skip.
      c.result = r == COND_RESULT_UNSET ? COND_RESULT_UNSET : COND_RESULT_SKIP;
      return c.result;
    }
  }
  if (dc->prev) {
    if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "sb", "go prev", dc->prev->key);
    int r = cond_evaluate(srv, con, dc->prev);
    if (r != COND_RESULT_FALSE) {
      c.result = r == COND_RESULT_UNSET ? COND_RESULT_UNSET : COND_RESULT_SKIP;
      return c.result;
    }
  }
  // Nothing is cached here, so the same block is evaluated afresh once this part of the request is
  // marked as available.
  if (!con->conditional_is_valid[dc->comp]) {
    if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "dss", dc->comp, dc->key->ptr, "not available yet");
    return COND_RESULT_UNSET;
  }
  // local_result is the block's own comparison without regard to parent or preceding branch. It
  // outlives clear_block, which saves a second compare() when only the surroundings changed.
  int r = c.local_result;
  if (r != COND_RESULT_TRUE && r != COND_RESULT_FALSE) r = compare(srv, con, dc);
  c.result = r;
  c.local_result = r;
  if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "dss", dc->context_ndx, "(uncached) result:", result_name(r));
  return r;
}

// Unset and skipped count as no match, so a block whose part of the request is not available yet
// is simply not applied.
bool cond_matches(server* srv, connection* con, const data_block* dc) {
  if (logging(con)) errorlog_write(srv, kGlueSrc, __LINE__, "s", "=== start of condition block ===");
  return cond_evaluate(srv, con, dc) == COND_RESULT_TRUE;
}

// Replaces whole entries, local_result included, and withdraws every availability flag. No
// comparison can run afterwards until a flag is set again.
void cond_cache_clear(server*, connection* con) {
  for (size_t i = 0; i < con->cond_cache_used; ++i) {
    con->cond_cache[i] = cond_cache_t();
  }
  for (bool& v : con->conditional_is_valid) v = false;
}

// For when one part of the request has changed: blocks testing that kind must compare again, while
// blocks depending on them lose just their combined result. The availability flag is left as it
// is.
void cond_cache_clear_kind(server* srv, connection* con, int comp) {
  for (size_t i = 1; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    if (dc->comp != comp) continue;
    // Must be dropped here because clear_block keeps it, and cond_evaluate would otherwise reuse
    // the old comparison. Using i for the cache relies on it being equal to the block's
    // context_ndx.
    con->cond_cache[i].local_result = COND_RESULT_UNSET;
    clear_block(con, dc);
  }
}

void conf_apply_global(server* srv, connection* con) {
  const specific_config* g = srv->config_storage[0];
  con->conf = *g;  // values, and shared references to the block's texts and lists
  // The name is copied into the connection's own buffer, and conf is then pointed at it. The
  // struct copy above had left conf.server_name pointing at the buffer shared by all connections.
  buf_assign_buffer(con->server_name, g->server_name);
  con->conf.server_name = con->server_name;
  con->conf.http_parseopts = g->http_parseopts;
}

// Overlays the settings of matching blocks in index order, so a later block wins over an earlier
// one for the same key.
void conf_apply_matching(server* srv, connection* con) {
  for (size_t i = 1; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    if (!cond_matches(srv, con, dc)) continue;
    const specific_config* s = srv->config_storage[i];
    specific_config& c = con->conf;
    const array* set = dc->value;
    // Tests whether the block names the key, not what its value is, so a block can override a
    // global setting with 0 or an empty text.
    auto has = [&](const char* key) { return arr_get(set, key) != nullptr; };
#define APPLY(key, field) \
  if (has(key)) c.field = s->field;
    APPLY("server.document-root", document_root)
    APPLY("server.range-requests", range_requests)
    APPLY("server.error-handler", error_handler)
    APPLY("server.error-handler-404", error_handler_404)
    APPLY("server.errorfile-prefix", errorfile_prefix)
    APPLY("mimetype.assign", mimetypes)
    APPLY("server.max-keep-alive-requests", max_keep_alive_requests)
    APPLY("server.max-keep-alive-idle", max_keep_alive_idle)
    APPLY("server.max-write-idle", max_write_idle)
    APPLY("server.max-read-idle", max_read_idle)
    APPLY("server.max-request-size", max_request_size)
    APPLY("mimetype.use-xattr", use_xattr)
    APPLY("etag.use-inode", etag_use_inode)
    APPLY("etag.use-mtime", etag_use_mtime)
    APPLY("etag.use-size", etag_use_size)
    APPLY("ssl.pemfile", ssl_pemfile)
    APPLY("ssl.ca-file", ssl_ca_file)
    APPLY("ssl.honor-cipher-order", ssl_honor_cipher_order)
    APPLY("ssl.empty-fragments", ssl_empty_fragments)
    APPLY("ssl.use-sslv2", ssl_use_sslv2)
    APPLY("ssl.use-sslv3", ssl_use_sslv3)
    APPLY("ssl.cipher-list", ssl_cipher_list)
    APPLY("ssl.engine", ssl_enabled)
    APPLY("ssl.dh-file", ssl_dh_file)
    APPLY("ssl.ec-curve", ssl_ec_curve)
    APPLY("server.follow-symlink", follow_symlink)
    if (has("server.name")) buf_assign_buffer(con->server_name, s->server_name);
    APPLY("server.tag", server_tag)
    APPLY("server.stream-request-body", stream_request_body)
    APPLY("server.stream-response-body", stream_response_body)
    APPLY("connection.kbytes-per-second", kbytes_per_second)
    APPLY("debug.log-request-handling", log_request_handling)
    APPLY("debug.log-request-header", log_request_header)
    APPLY("debug.log-response-header", log_response_header)
    APPLY("debug.log-condition-handling", log_condition_handling)
    APPLY("debug.log-file-not-found", log_file_not_found)
    APPLY("debug.log-ssl-noise", log_ssl_noise)
    APPLY("debug.log-timeouts", log_timeouts)
    APPLY("server.protocol-http11", allow_http11)
    APPLY("server.force-lowercase-filenames", force_lowercase_filenames)
    if (has("server.kbytes-per-second")) {
      // The limit and the pointer to its byte counter move together; with the limit alone, traffic
      // would be counted against another block's counter.
      c.global_kbytes_per_second = s->global_kbytes_per_second;
      c.global_bytes_per_second_cnt_ptr = s->global_bytes_per_second_cnt_ptr;
    }
    APPLY("ssl.verifyclient.activate", ssl_verifyclient)
    APPLY("ssl.verifyclient.enforce", ssl_verifyclient_enforce)
    APPLY("ssl.verifyclient.depth", ssl_verifyclient_depth)
    APPLY("ssl.verifyclient.username", ssl_verifyclient_username)
    APPLY("ssl.verifyclient.exportcert", ssl_verifyclient_export_cert)
    APPLY("ssl.disable-client-renegotiation", ssl_disable_client_renegotiation)
#undef APPLY
    c.server_name = con->server_name;
  }
  // Computed after the loop because any matching block may change the three switches. With inode
  // off and mtime and size on, the result is 0 | 2 | 4 = 6.
  con->etag_flags = (con->conf.etag_use_inode ? 1 : 0) | (con->conf.etag_use_mtime ? 2 : 0) |
                    (con->conf.etag_use_size ? 4 : 0);
}

}  // namespace httpd
