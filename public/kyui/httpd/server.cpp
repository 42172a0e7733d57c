/*
 * Makes and frees the server record, and keeps the named integer counters that modules show
 * through its status array. server_init gives the record its text buffers, arrays and non-zero
 * defaults, and server_free hands back the same set after the configuration. The two counter
 * writers go through status_counter, which finds or creates the element and returns a pointer to
 * its value.
 */
#include "public/kyui/httpd/server.h"

#include <stdint.h>
#include <stdlib.h>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/configfile.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/server", x, #x)

server* server_init() {
  // calloc leaves pointers null and numbers 0, so below only the members that need something else
  // are set.
  server* srv = static_cast<server*>(calloc(1, sizeof(server)));
  force_assert(srv);
  srv->errorlog_mode = ERRORLOG_STDERR;
  srv->errorlog_fd = 2;
  srv->errorlog_buf = buf_new();
  srv->ts_date_str = buf_new();
  buffer** texts[] = {&srv->server_options.errorlog_file, &srv->server_options.breakagelog_file, &srv->server_options.bindhost,
                      &srv->server_options.changeroot, &srv->server_options.username, &srv->server_options.groupname,
                      &srv->server_options.pid_file, &srv->server_options.event_handler, &srv->server_options.network_backend,
                      &srv->server_options.stat_cache_engine_name, &srv->server_options.xattr_name};
  for (buffer** b : texts) *b = buf_new();
  buf_assign_cstr(srv->server_options.xattr_name, "Content-Type");
  srv->date_str = buf_new();
  srv->server_tag_raw = buf_new();
  srv->server_tag_line = buf_new();
  srv->tmp_buf = buf_new();
  srv->header_buf = buf_new();
  // 0 is a valid descriptor, so "none" has to be written as -1.
  srv->stop_fd = -1;
  srv->server_options.modules = arr_new();
  srv->server_options.upload_tempdirs = arr_new();
  srv->server_options.reject_expect_100_with_417 = 1;
  srv->server_options.http_header_strict = 1;
  srv->server_options.http_host_strict = 1;
  srv->server_options.max_conns_per_ip = 32;  // a browser opens about six
  srv->config_context = arr_new();
  srv->known_keys = arr_new();
  srv->status = arr_new();
  return srv;
}

void server_free(server* srv) {
  if (!srv) return;
  // Runs first, while config_context and known_keys, freed further down, still exist.
  config_free(srv);
  buf_delete(srv->errorlog_buf);
  buf_delete(srv->ts_date_str);
  buf_delete(srv->date_str);
  buf_delete(srv->server_tag_raw);
  buf_delete(srv->server_tag_line);
  buf_delete(srv->tmp_buf);
  buf_delete(srv->header_buf);
  for (auto& slot : srv->mtime_cache) buf_delete(slot.text);
  buffer* texts[] = {srv->server_options.errorlog_file, srv->server_options.breakagelog_file, srv->server_options.bindhost,
                     srv->server_options.changeroot, srv->server_options.username, srv->server_options.groupname,
                     srv->server_options.pid_file, srv->server_options.event_handler, srv->server_options.network_backend,
                     srv->server_options.stat_cache_engine_name, srv->server_options.xattr_name};
  for (buffer* b : texts) buf_delete(b);
  arr_free(srv->server_options.modules);
  arr_free(srv->server_options.upload_tempdirs);
  arr_free(srv->config_context);
  arr_free(srv->known_keys);
  arr_free(srv->status);
  free(srv);
}

// The returned pointer leads into the element itself, so a caller can write the counter without a
// second lookup.
int* status_counter(server* srv, const char* name, size_t len) {
  const long ndx = array_get_index(srv->status, name, len, nullptr);
  if (ndx >= 0) return &static_cast<data_integer*>(srv->status->data[ndx])->value;
  data_integer* di = static_cast<data_integer*>(arr_take_unused(srv->status, TYPE_INTEGER));
  if (!di) di = data_integer_init();
  buf_assign(di->key, name, len);
  // An element taken from the spare ones may still hold an old count, so the value is reset
  // explicitly.
  di->value = 0;
  arr_insert(srv->status, di);
  return &di->value;
}

void status_counter_set(server* srv, const char* name, size_t len, int value) {
  *status_counter(srv, name, len) = value < 0 ? 0 : value;
}

void status_counter_add(server* srv, const char* name, size_t len, int delta) {
  int* c = status_counter(srv, name, len);
  // The sum is made in 64 bits because 2147483647 + 1 does not fit an int. Here it becomes
  // 2147483648 and is capped at INT32_MAX, while 3 + -5 is kept at 0.
  const long long v = static_cast<long long>(*c) + delta;
  *c = v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

}  // namespace httpd
