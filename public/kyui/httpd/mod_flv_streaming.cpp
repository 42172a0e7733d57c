/*
 * Serves a matching file from a requested byte offset by queueing a fixed header and then the rest
 * of the file as the response body. At setup, one extension list is built per configuration block;
 * for a request, the lists are merged into a shared working copy and compared with the physical
 * path. A request that doesn't qualify falls through with HANDLER_GO_ON, so it can still be
 * handled elsewhere.
 */
#include <stdlib.h>
#include <errno.h>

#include <string>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

// Flash video from the byte offset in "start", behind a fresh FLV header.
namespace httpd {

namespace {

// Built from single characters, so there is no trailing NUL and sizeof gives exactly the 13 bytes
// to send.
const char kFlvHeader[13] = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 9};

struct flv_options {
  array* extensions;
};

struct flv_data {
  size_t id;
  std::vector<flv_options> blocks;
  // Rewritten for each request that reaches the merge; its pointer is borrowed from blocks, so
  // flv_free must not free it separately.
  flv_options conf;
};

void* flv_init() { return new flv_data(); }

int flv_free(server*, void* d) {
  flv_data* p = static_cast<flv_data*>(d);
  for (flv_options& o : p->blocks) arr_free(o.extensions);
  delete p;
  return HANDLER_GO_ON;
}

int flv_set_defaults(server* srv, void* d) {
  flv_data* p = static_cast<flv_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    flv_options o = {arr_new()};
    // Stored before parsing, so flv_free can reach the array even if parsing fails.
    p->blocks.push_back(o);
    const config_values_t table[] = {
        {"flv-streaming.extensions", o.extensions, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
  }
  return HANDLER_GO_ON;
}

// The value of "start" in the query, or empty when missing.
std::string start_parameter(const buffer* query) {
  std::string q(query->ptr ? query->ptr : "", buf_length(query)), value;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    const std::string param = q.substr(pos, amp - pos);
    const size_t eq = param.find('=');
    // A later match overwrites an earlier one: "start=5&start=9" yields "9". A bare "start"
    // without "=" is skipped.
    if (eq != std::string::npos && param.compare(0, eq, "start") == 0) value = param.substr(eq + 1);
    pos = amp + 1;
  }
  return value;
}

int flv_physical(server* srv, connection* con, void* d) {
  flv_data* p = static_cast<flv_data*>(d);
  if (con->mode != DIRECT || buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const flv_options& o) {
    if (block_sets(s, "flv-streaming.extensions")) p->conf.extensions = o.extensions;
  });
  bool flv = false;
  for (size_t i = 0; i < p->conf.extensions->used && !flv; ++i) {
    flv = ends_with(con->phys_path, list_value(p->conf.extensions, i), false);
  }
  if (!flv) return HANDLER_GO_ON;
  const std::string start = start_parameter(con->uri_query);
  if (start.empty()) return HANDLER_GO_ON;
  char* end = nullptr;
  // strtoll sets errno only on failure, so an old value would look like an overflow.
  errno = 0;
  const long long offset = strtoll(start.c_str(), &end, 10);
  // The whole value must be a positive decimal: "12abc" stops at "a", and the digit test rejects "
  // 5" and "+5", which strtoll accepts.
  if (*end != '\0' || errno != 0 || offset <= 0 || !is_digit(static_cast<unsigned char>(start[0]))) {
    return HANDLER_GO_ON;
  }
  body_append_mem(srv, con, kFlvHeader, sizeof kFlvHeader);
  if (body_append_file_range(srv, con, con->phys_path, static_cast<off_t>(offset), -1) != 0) {
    // The header is already queued, so it must be dropped before another handler builds the
    // response.
    cq_reset(con->write_queue);
    return HANDLER_GO_ON;
  }
  resp_header_set(con, "Content-Type", 12, "video/x-flv", 11);
  con->http_status = 200;
  con->response_complete = 1;
  return HANDLER_FINISHED;
}

}  // namespace

int mod_flv_streaming_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("flv_streaming");
  p->init = flv_init;
  p->set_defaults = flv_set_defaults;
  p->cleanup = flv_free;
  p->physical = flv_physical;
  return 0;
}

}  // namespace httpd
