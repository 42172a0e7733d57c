#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/server.h"

// The connection record and its state machine: read a request header, parse it, prepare
// and write the response, then keep the connection for the next request or half-close it.
// Server thread only; records are reused across connections.
namespace httpd {

struct chunk_queue;
struct srv_socket;

enum connection_state_t {
  CON_STATE_CONNECT = 0,
  CON_STATE_REQUEST_START = 1,
  CON_STATE_READ = 2,
  CON_STATE_REQUEST_END = 3,
  CON_STATE_READ_POST = 4,
  CON_STATE_HANDLE_REQUEST = 5,
  CON_STATE_RESPONSE_START = 6,
  CON_STATE_WRITE = 7,
  CON_STATE_RESPONSE_END = 8,
  CON_STATE_ERROR = 9,
  CON_STATE_CLOSE = 10,
};

enum { DIRECT = 0 };  // handler mode: no module handles the request
enum { HTTP_TRANSFER_ENCODING_CHUNKED = 1 };
enum { HTTP_VERSION_UNSET = -1, HTTP_VERSION_1_0 = 0, HTTP_VERSION_1_1 = 1 };
enum { HTTP_METHOD_GET = 0, HTTP_METHOD_HEAD = 1, HTTP_METHOD_POST = 2, HTTP_METHOD_OPTIONS = 6 };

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
  int state;
  time_t last_read_ts, close_started_ts, last_write_ts, connection_start, request_start;
  struct timespec request_start_hp;  // taken only while srv->request_start_hp is on
  size_t request_count;
  size_t loops_per_request;
  int fd;
  int fde_ndx;
  int ndx;  // in srv->conns, -1 when not active
  int is_readable, is_writable;
  int keep_alive, keep_alive_idle;
  int response_started, response_complete;
  chunk_queue* write_queue;
  chunk_queue* read_queue;
  chunk_queue* request_content_queue;
  int traffic_limit_reached;
  off_t bytes_written, bytes_written_cur_second, bytes_read, bytes_header;
  int http_status;
  int in_job_list;
  srv_socket* srv_sock;
  time_t read_start_ts;  // first byte of the header being read, 0 when none
  int poll_in;           // reading interest while a body is read
  int progress_state;    // the state progress_mark was taken in, -1 none
  time_t progress_ts;
  off_t progress_mark;   // bytes read or written at progress_ts
  size_t accept_seq;     // srv->con_opened when accepted: lower is older

  // Request (filled by the request parser).
  buffer* request;        // raw header
  buffer* parse_request;
  buffer* request_uri;
  buffer* orig_uri;
  buffer* request_line;
  buffer* pathinfo;
  int http_version;
  const char* http_range;
  const char* http_content_type;
  const char* http_if_modified_since;
  const char* http_if_none_match;
  off_t content_length;
  size_t header_len;
  int backend_keep_alive;  // the back-end's wish

  // URI.
  buffer* uri_path;     // unset when not known
  buffer* uri_query;
  buffer* uri_scheme;
  buffer* uri_authority;
  buffer* uri_path_raw;
  buffer* http_host;    // the Host value, unset when missing
  int request_method;   // key of http_method_name, -1 unknown
  array* request_headers;

  // Physical.
  buffer* phys_path;
  buffer* phys_basedir;
  buffer* phys_doc_root;
  buffer* phys_rel_path;
  buffer* phys_etag;

  // Response.
  off_t response_content_length;  // from a back-end, -1 when not given
  array* response_headers;
  int transfer_encoding;
  int response_header_flags;
  array* environment;
  int mode;  // DIRECT or the handling module's id
  int error_handler_saved_status;
  int error_handler_saved_method;
  void** plugin_ctx;

  // Peers.
  sock_addr dst_addr;
  sock_addr local_addr;  // this end, asked once per connection (AF_UNSPEC: not yet)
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

const char* connection_state_name(int state);
const char* connection_state_short(int state);
/// Accepts one connection from a listening socket. @return the record, or null.
connection* connection_accept(server* srv, srv_socket* sock);
/// Takes an accepted descriptor (peer address given). @return the record, or null.
connection* connection_take(server* srv, int fd, srv_socket* sock, const sock_addr* addr);
/// The address this end of the connection has. @return null when the socket cannot tell.
const struct sockaddr* connection_local_addr(connection* con);
void connection_state_machine(server* srv, connection* con);
/// Moves request body bytes from the read queue. @return a handler result.
int conn_read_body(server* srv, connection* con);
void connection_reset(server* srv, connection* con);
void connection_close(server* srv, connection* con);
void connection_reset_response(server* srv, connection* con);
void connections_free(server* srv);
void joblist_append(server* srv, connection* con);
/// The once-a-second idle limits over every active connection.
void connections_sweep(server* srv);
/// Runs the parser on con->request. @return 1 when a body follows, else 0 (status set on faults).
int request_parse(server* srv, connection* con);

bool cond_matches(server* srv, connection* con, const data_block* dc);
int cond_evaluate(server* srv, connection* con, const data_block* dc);
void cond_cache_clear(server* srv, connection* con);
void cond_cache_clear_kind(server* srv, connection* con, int comp);
void conf_apply_global(server* srv, connection* con);
void conf_apply_matching(server* srv, connection* con);

}  // namespace httpd
