#pragma once
#include <time.h>

#include "public/kyui/httpd/keyvalue.h"

namespace httpd {

struct buffer;

enum errorlog_mode { ERRORLOG_FILE = 0, ERRORLOG_STDERR = 1, ERRORLOG_SYSLOG = 2, ERRORLOG_PIPE = 3 };

// The server record: one per server run, used by the server thread only. This holds the
// fields of the layers built so far; the main routine's fields join it with that routine.
struct server {
  time_t cur_ts;        // the server's current second
  int dont_daemonize;   // "-D": stay in the foreground

  int errorlog_mode;    // errorlog_mode
  int errorlog_fd;      // -1 when logging is off
  buffer* errorlog_buf;
  buffer* ts_date_str;
  time_t last_generated_debug_ts;

  struct {
    buffer* errorlog_file;
    buffer* breakagelog_file;
    unsigned short errorlog_use_syslog;
  } srvconf;

  sock_addr_cache addr_cache;
};

/// A record with standard-error logging on descriptor 2; free with server_free.
server* server_init();
void server_free(server* srv);

}  // namespace httpd
