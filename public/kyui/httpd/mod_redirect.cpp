/*
 * Reads the redirect settings of the configuration blocks when the plugin's defaults are set, and
 * refuses a malformed or uncompilable rule by returning HANDLER_ERROR. The rule lists live in the
 * plugin data from redirect_init until redirect_free. The request hook only passes requests on, so
 * no request is changed here.
 */
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Redirect rules are regular expressions, which this server cannot compile: any rule
// stops the start; an empty list is accepted.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_redirect";

struct redirect_data {
  size_t id;
  // Owned here, one list per configuration block read so far, at the block's own index.
  std::vector<regex_keyvalue_list*> lists;
};

void* redirect_init() { return new redirect_data(); }

int redirect_free(server*, void* d) {
  redirect_data* p = static_cast<redirect_data*>(d);
  // The vector holds plain pointers, so deleting p alone would leak the lists.
  for (regex_keyvalue_list* l : p->lists) regex_keyvalue_list_free(l);
  delete p;
  return HANDLER_GO_ON;
}

int redirect_set_defaults(server* srv, void* d) {
  redirect_data* p = static_cast<redirect_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    unsigned short code = 301;
    const config_values_t table[] = {{"url.redirect", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {"url.redirect-code", &code, T_CONFIG_SHORT, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // Added before the key is looked up, so a block without rules still takes its slot: with
    // url.redirect only in block 2, lists[0] and lists[1] stay empty and lists[2] gets the rules.
    p->lists.push_back(regex_keyvalue_list_new());
    const data_value* du = arr_get(dc->value, "url.redirect");
    if (!du) continue;
    // The cast below checks nothing itself, so the type has to be tested first; the same holds for
    // each entry.
    if (du->type != TYPE_ARRAY) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "unexpected type for key: ", "url.redirect", "array of strings");
      return HANDLER_ERROR;
    }
    const array* rules = static_cast<const data_array*>(du)->value;
    for (size_t j = 0; j < rules->used; ++j) {
      const data_value* e = rules->data[j];
      if (e->type != TYPE_STRING) {
        errorlog_write(srv, kSrc, __LINE__, "sssbs", "unexpected type for key: ", "url.redirect", "[", e->key,
                       "](string)");
        return HANDLER_ERROR;
      }
      // The entry's key is the pattern, its value the second text.
      if (regex_keyvalue_list_append(srv, p->lists.back(), e->key->ptr,
                                     static_cast<const data_string*>(e)->value->ptr) != 0) {
        errorlog_write(srv, kSrc, __LINE__, "sb", "pcre-compile failed for", e->key);
        return HANDLER_ERROR;
      }
    }
  }
  return HANDLER_GO_ON;
}

int redirect_uri_clean(server*, connection*, void*) { return HANDLER_GO_ON; }

}  // namespace

int mod_redirect_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("redirect");
  p->init = redirect_init;
  p->set_defaults = redirect_set_defaults;
  p->cleanup = redirect_free;
  p->uri_clean = redirect_uri_clean;
  return 0;
}

}  // namespace httpd
