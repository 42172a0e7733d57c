// Condition blocks as the reader builds them: names, value checks and normalisation.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/request.h"

namespace httpd {

namespace {

struct CondName {
  const char* text;
  int comp;
};

const CondName kNames[] = {
    {"SERVER[\"socket\"]", COMP_SERVER_SOCKET}, {"HTTP[\"url\"]", COMP_HTTP_URL},
    {"HTTP[\"host\"]", COMP_HTTP_HOST}, {"HTTP[\"referer\"]", COMP_HTTP_REFERER},
    {"HTTP[\"useragent\"]", COMP_HTTP_USER_AGENT}, {"HTTP[\"user-agent\"]", COMP_HTTP_USER_AGENT},
    {"HTTP[\"language\"]", COMP_HTTP_LANGUAGE}, {"HTTP[\"cookie\"]", COMP_HTTP_COOKIE},
    {"HTTP[\"remoteip\"]", COMP_HTTP_REMOTE_IP}, {"HTTP[\"remote-ip\"]", COMP_HTTP_REMOTE_IP},
    {"HTTP[\"querystring\"]", COMP_HTTP_QUERY_STRING}, {"HTTP[\"query-string\"]", COMP_HTTP_QUERY_STRING},
    {"HTTP[\"scheme\"]", COMP_HTTP_SCHEME}, {"HTTP[\"request-method\"]", COMP_HTTP_REQUEST_METHOD},
};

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
  std::string wrapped = "[" + std::string(b->ptr, buf_length(b)) + "]";
  buffer* w = buf_new_cstr(wrapped.c_str());
  bool ok = host_normalize(w) == 0;
  if (ok) buf_assign(b, w->ptr + 1, buf_length(w) - 2);
  buf_delete(w);
  return ok;
}

// A remote-address value: an address or address/bits.
bool normalize_remote(buffer* v) {
  if (buf_is_empty(v) || v->ptr[0] == '/') return true;
  const char* slash = static_cast<const char*>(memchr(v->ptr, '/', buf_length(v)));
  if (!slash) return normalize_addr(v);
  std::string bits(slash + 1, static_cast<const char*>(v->ptr + buf_length(v)));
  bool v6 = memchr(v->ptr, ':', buf_length(v)) != nullptr;
  bool digits = !bits.empty() && bits.size() <= 3;
  for (char c : bits) digits = digits && is_digit(static_cast<unsigned char>(c));
  int n = digits ? atoi(bits.c_str()) : 0;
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

data_config* conf_condition_block(config_t* context, const char* name, const buffer* text, int op,
                                  data_value* value) {
  if (value->type != TYPE_STRING) {
    fprintf(stderr, "rvalue must be string");
    value->fn->free(value);
    context->ok = 0;
    return nullptr;
  }
  buffer* rvalue = static_cast<data_string*>(value)->value;
  std::string comp_key = std::string(name) + "[\"" + std::string(text->ptr ? text->ptr : "", buf_length(text)) + "\"]";
  std::string key = std::string(context->current->key->ptr ? context->current->key->ptr : "") + "/" + name +
                    std::string(text->ptr ? text->ptr : "", buf_length(text)) + op_text(op) +
                    std::string(rvalue->ptr ? rvalue->ptr : "", buf_length(rvalue));
  if (context->in_global) {
    fprintf(stderr, "Cannot use conditionals inside a global { ... } block\n");
    value->fn->free(value);
    context->ok = 0;
    return nullptr;
  }
  data_value* existing = arr_get(context->all_configs, key.c_str());
  if (existing) {
    value->fn->free(value);
    data_config* dc = static_cast<data_config*>(existing);
    conf_enter_block(context, dc, 0);
    return dc;
  }
  data_config* dc = data_config_init();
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
  if (!ok) {
    value->fn->free(value);
    dc->fn->free(dc);
    context->ok = 0;
    return nullptr;
  }
  buf_assign_buffer(dc->string, rvalue);
  value->fn->free(value);
  conf_enter_block(context, dc, 1);
  return dc;
}

}  // namespace httpd
