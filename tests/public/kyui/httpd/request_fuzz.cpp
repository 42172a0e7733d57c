// libFuzzer target: arbitrary bytes as a request header (terminated like one) through the
// parser, under the strict and the lenient parse options.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/server.h"

using namespace httpd;

namespace {
server* g_srv;
connection* g_con;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // mkstemp writes the chosen name over the X characters, so the template has to be a writable
  // array.
  char name[] = "/tmp/httpd-request-fuzz-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) abort();
  const char conf[] = "server.document-root = \"/srv\"\n";
  if (write(fd, conf, sizeof conf - 1) != static_cast<ssize_t>(sizeof conf - 1)) abort();
  close(fd);
  g_srv = server_init();
  g_srv->errorlog_mode = ERRORLOG_FILE;
  g_srv->errorlog_fd = -1;
  if (conf_load_main(g_srv, name) != 0) abort();
  unlink(name);
  g_con = connection_init(g_srv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int strict = 0; strict < 2; ++strict) {
    // The one connection serves all inputs, so it is reset before each parse to start without the
    // previous run's state.
    connection_reset(g_srv, g_con);
    g_con->conf.http_parseopts = strict ? 7 : 0;
    // An odd size parses as the second request on the connection and an even one as the first,
    // which reaches the parser's handling of a line end left before a later request.
    g_con->request_count = 1 + (size & 1);
    buf_assign(g_con->request, reinterpret_cast<const char*>(data), size);
    buf_append(g_con->request, "\r\n\r\n", 4);
    int r = request_parse(g_srv, g_con);
    // Result 1 announces a body, so it needs a positive length.
    if (r == 1 && g_con->content_length <= 0) abort();
    if (r == 0 && g_con->http_status == 0 && buf_is_empty(g_con->request_uri)) abort();
  }
  return 0;
}
