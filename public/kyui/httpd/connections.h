#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/server.h"

// The connection record, as far as the layers built so far read it: the request fields
// that conditions test, the condition cache and the effective options.
namespace httpd {

enum cond_result_t { COND_RESULT_UNSET = 0, COND_RESULT_SKIP = 1, COND_RESULT_FALSE = 2, COND_RESULT_TRUE = 3 };

struct cond_cache_t {
  int result;
  int local_result;  // the block's own comparison, without parent and else-chain
  int patterncount;
  buffer* comp_value;
};

union sock_addr {
  struct sockaddr plain;
  struct sockaddr_in ipv4;
  struct sockaddr_in6 ipv6;
};

struct connection {
  // Request (filled by the request parser).
  buffer* uri_path;     // unset when not known
  buffer* uri_query;
  buffer* uri_scheme;
  buffer* http_host;    // authority, unset when missing
  int request_method;   // key of http_method_name, -1 unknown
  array* request_headers;

  // Peers.
  sock_addr dst_addr;
  buffer* dst_addr_buf;
  buffer* srv_socket_token;  // listening socket as configured
  unsigned short srv_port;

  // Conditions.
  cond_cache_t* cond_cache;  // one per configuration block
  size_t cond_cache_used;
  bool conditional_is_valid[COMP_LAST_ELEMENT];

  // Effective options (conf_apply_global, conf_apply_matching).
  specific_config conf;
  buffer* server_name;  // copied
  int etag_flags;
};

/// A connection sized for srv's configuration blocks; free with connection_free.
connection* connection_init(server* srv);
void connection_free(connection* con);

bool cond_matches(server* srv, connection* con, const data_config* dc);
int cond_evaluate(server* srv, connection* con, const data_config* dc);
void cond_cache_clear(server* srv, connection* con);
void cond_cache_clear_kind(server* srv, connection* con, int comp);
void conf_apply_global(server* srv, connection* con);
void conf_apply_matching(server* srv, connection* con);

}  // namespace httpd
