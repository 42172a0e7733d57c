#include "public/kyui/httpd/connections.h"

#include <stdlib.h>

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/connections", x, #x)

connection* connection_init(server* srv) {
  connection* con = static_cast<connection*>(calloc(1, sizeof(connection)));
  force_assert(NULL != con);
  con->uri_path = buf_new();
  con->uri_query = buf_new();
  con->uri_scheme = buf_new();
  con->http_host = buf_new();
  con->request_method = -1;
  con->request_headers = arr_new();
  con->dst_addr_buf = buf_new();
  con->srv_socket_token = buf_new();
  con->server_name = buf_new();
  con->cond_cache_used = srv->config_context->used;
  con->cond_cache = static_cast<cond_cache_t*>(calloc(con->cond_cache_used ? con->cond_cache_used : 1,
                                                       sizeof(cond_cache_t)));
  force_assert(NULL != con->cond_cache);
  return con;
}

void connection_free(connection* con) {
  if (!con) return;
  buffer* texts[] = {con->uri_path, con->uri_query, con->uri_scheme, con->http_host,
                     con->dst_addr_buf, con->srv_socket_token, con->server_name};
  for (buffer* b : texts) buf_delete(b);
  arr_free(con->request_headers);
  free(con->cond_cache);
  free(con);
}

}  // namespace httpd
