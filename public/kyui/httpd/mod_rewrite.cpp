/*
 * Registers the rewrite keys with the configuration reader and warns when a block sets one of
 * them. All the work is done in rewrite_set_defaults; no request hook is set, so requests never
 * reach this code.
 */
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"

// Rewrite rules need regular expressions, which this server has not: the keys are known,
// one warning is logged, and nothing is rewritten.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_rewrite";
// The table below takes these by index, so a key added here needs its own row there too.
const char* const kKeys[] = {"url.rewrite-once", "url.rewrite-final", "url.rewrite-if-not-file",
                             "url.rewrite-repeat-if-not-file", "url.rewrite", "url.rewrite-repeat"};
// Shared by all blocks and keys: two keys in block 0 and one in block 3 give a single line.
bool warned = false;  // once per process

int rewrite_set_defaults(server* srv, void*) {
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    const config_values_t table[] = {{kKeys[0], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {kKeys[1], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {kKeys[2], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {kKeys[3], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {kKeys[4], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {kKeys[5], nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
                                     {nullptr, nullptr, 0, 0}};
    // Runs for each block even after the warning, so a later block that cannot be read still ends
    // in HANDLER_ERROR.
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    for (const char* key : kKeys) {
      if (!warned && block_sets(dc->value, key)) {
        warned = true;
        errorlog_write(srv, kSrc, __LINE__, "s", "pcre support is missing, please install libpcre and the headers");
      }
    }
  }
  return HANDLER_GO_ON;
}

}  // namespace

// Sets no init or cleanup, as rewrite_set_defaults ignores its data pointer and keeps nothing per
// plugin.
int mod_rewrite_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("rewrite");
  p->set_defaults = rewrite_set_defaults;
  return 0;
}

}  // namespace httpd
