#include "public/kyui/httpd/server.h"

#include <stdlib.h>

#include "public/kyui/httpd/buffer.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/server", x, #x)

server* server_init() {
  server* srv = static_cast<server*>(calloc(1, sizeof(server)));
  force_assert(srv);
  srv->errorlog_mode = ERRORLOG_STDERR;
  srv->errorlog_fd = 2;
  srv->errorlog_buf = buf_new();
  srv->ts_date_str = buf_new();
  srv->srvconf.errorlog_file = buf_new();
  srv->srvconf.breakagelog_file = buf_new();
  return srv;
}

void server_free(server* srv) {
  if (!srv) return;
  buf_delete(srv->errorlog_buf);
  buf_delete(srv->ts_date_str);
  buf_delete(srv->srvconf.errorlog_file);
  buf_delete(srv->srvconf.breakagelog_file);
  free(srv);
}

}  // namespace httpd
