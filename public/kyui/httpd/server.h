#pragma once
#include <sys/types.h>
#include <time.h>

#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/plugin.h"

namespace httpd {

struct array;
struct buffer;
struct connection;
struct fdevent_loop;
struct stat_cache;
struct chunk_queue;
struct srv_socket;

/// Writes a queue to a socket: 0 went on as far as possible, -1 error, -2 peer closed.
typedef int (*network_writer)(server* srv, connection* con, int fd, chunk_queue* cq, off_t max_bytes);

struct connection_list {
  connection** ptr;
  size_t used;
  size_t size;
};

// The per-block options of the server's own table (one record per configuration block).
struct specific_config {
  buffer* document_root;
  buffer* server_name;
  buffer* error_handler;
  buffer* error_handler_404;
  buffer* server_tag;
  buffer* errorfile_prefix;
  buffer* ssl_pemfile;
  buffer* ssl_ca_file;
  buffer* ssl_cipher_list;
  buffer* ssl_dh_file;
  buffer* ssl_ec_curve;
  buffer* ssl_verifyclient_username;
  buffer* bsd_accept_filter;
  array* mimetypes;

  unsigned short use_ipv6, set_v6only, defer_accept;
  unsigned short max_keep_alive_requests, max_keep_alive_idle, max_read_idle, max_write_idle;
  unsigned int max_request_size;
  unsigned int listen_backlog;
  unsigned short kbytes_per_second, global_kbytes_per_second;
  unsigned short follow_symlink, range_requests, force_lowercase_filenames;
  unsigned short use_xattr, allow_http11;
  unsigned short etag_use_inode, etag_use_mtime, etag_use_size;
  unsigned short log_file_not_found, log_request_handling, log_response_header;
  unsigned short log_request_header, log_condition_handling, log_ssl_noise, log_timeouts;
  unsigned short ssl_enabled, ssl_use_sslv2, ssl_use_sslv3, ssl_honor_cipher_order;
  unsigned short ssl_empty_fragments, ssl_disable_client_renegotiation;
  unsigned short ssl_verifyclient, ssl_verifyclient_enforce, ssl_verifyclient_depth;
  unsigned short ssl_verifyclient_export_cert;
  unsigned short stream_request_body, stream_response_body;
  unsigned short http_parseopts;
  int force_lowercase_set;  // the key was given in this block

  // Bytes written in the current second by the connections under this block's
  // "server.kbytes-per-second"; the server loop resets it every second. A connection's
  // copy of the options points at the counter of the block whose limit it took.
  off_t global_bytes_per_second_cnt;
  off_t* global_bytes_per_second_cnt_ptr;
};

enum errorlog_mode { ERRORLOG_FILE = 0, ERRORLOG_STDERR = 1, ERRORLOG_SYSLOG = 2, ERRORLOG_PIPE = 3 };

// The server record: one per server run, used by the server thread only.
struct server {
  time_t loop_time;        // the server's current second
  int dont_daemonize;   // "-D": stay in the foreground

  int errorlog_mode;    // errorlog_mode
  int errorlog_fd;      // -1 when logging is off
  buffer* errorlog_buf;
  buffer* ts_date_str;
  time_t last_generated_debug_ts;
  off_t errorlog_size;  // bytes in the log file (file mode); it is rotated at the cap

  struct {
    buffer* errorlog_file;
    buffer* breakagelog_file;
    unsigned short errorlog_use_syslog;
    buffer* bindhost;
    buffer* changeroot;
    buffer* username;
    buffer* groupname;
    buffer* pid_file;
    buffer* event_handler;
    buffer* network_backend;
    buffer* stat_cache_engine_name;
    buffer* xattr_name;
    array* modules;
    array* upload_tempdirs;
    unsigned short port;
    unsigned short max_worker, max_fds, max_conns;
    unsigned short max_conns_per_ip;  // active connections of one client address, 0 no limit
    unsigned short enable_cores;
    unsigned short log_request_header_on_error, log_state_handling;
    unsigned short reject_expect_100_with_417;
    unsigned short http_header_strict, http_host_strict, http_host_normalize;
    unsigned int upload_temp_file_size;
    int event_handler_type;  // fdevent_type after conf_complete_defaults
    int stat_cache_engine;   // 0 none, 1 simple
  } server_options;

  array* config_context;               // the blocks, global first (data_block)
  specific_config** config_storage;    // by block index
  size_t config_storage_used;
  array* known_keys;                   // keys some option table knows
  int config_deprecated;
  int config_unsupported;

  sock_addr_cache addr_cache;

  // Main routine.
  time_t startup_time;
  unsigned char entropy[8];
  int is_real_entropy;
  int preflight;
  int oneshot;  // -1: one connection on standard input, no listening descriptors
  int request_start_hp;  // a module logs request times below the second
  int embedded;        // httpd_start: no process-wide changes, stop through stop_fd
  int stop_fd;         // eventfd watched by the loop, -1 when none
  int graceful_shutdown;  // 0, 1 by request, 2 by idle limit
  int shutdown;
  int sockets_paused;
  int fd_limit, conn_limit, fds_in_use, fds_wanted;
  time_t turned_away_ts;  // last logged refusal of a client over its connection limit
  uid_t uid;
  gid_t gid;
  time_t date_ts;      // second of date_str
  buffer* date_str;
  buffer* server_tag_raw;   // the tag server_tag_line was made from
  buffer* server_tag_line;  // "\r\nServer: " and the tag encoded for a header
  struct {
    time_t mtime;
    buffer* text;
  } mtime_cache[16];

  plugin_table plugins;
  fdevent_loop* ev;
  struct stat_cache* stat_cache;
  struct {
    srv_socket** ptr;
    size_t used;
    size_t size;
  } srv_sockets;
  network_writer writer;
  buffer* tmp_buf;
  buffer* header_buf;  // a response header being written; its memory passes to the write queue and back
  connection_list conns;       // active connections
  connection_list conns_pool;  // every record made, reused
  connection_list joblist;
  connection_list fdwaitqueue;
  off_t bytes_written_cur_second;
  array* status;  // the named counters modules keep (data_integer)
  size_t con_opened, con_read, con_written, con_closed;
};

/// A record with standard-error logging on descriptor 2; free with server_free.
server* server_init();
void server_free(server* srv);

/// The named counter of that name (made at 0 when new); the status module lists them.
int* status_counter(server* srv, const char* name, size_t len);
/// Sets a counter; values below 0 are kept at 0.
void status_counter_set(server* srv, const char* name, size_t len, int value);
void status_counter_add(server* srv, const char* name, size_t len, int delta);

}  // namespace httpd
