#pragma once
#include <sys/types.h>

#include "public/kyui/httpd/connections.h"

// Listening sockets from the configuration, the accept burst, and the writers that move a
// connection's chunk queue to its socket. Server thread only.
namespace httpd {

struct buffer;
struct chunk_queue;
struct data_block;

struct srv_socket {
  struct sockaddr_storage addr;  // IPv4, IPv6 or Unix-domain
  socklen_t addr_len;
  int fd;
  int fde_ndx;
  int is_ssl;
  int is_unix;
  buffer* srv_token;
};

/// @return 0, -1, or -9999 when the default TCP port cannot be bound.
int sockets_open_all(server* srv);
int network_open_socket(server* srv, const buffer* token, size_t block);
int sockets_attach_all(server* srv);
int sockets_close_all(server* srv);
/// Removes the listening sockets from the loop and closes them (graceful shut-down).
void sockets_close_listening(server* srv);
void sockets_set_interest(server* srv, bool watch);
void network_disable_nagle(int fd);
/// @return 0 queue empty, 1 data left or limit reached, -1 error, -2 peer closed.
int network_write_queue(server* srv, connection* con, chunk_queue* cq, off_t max_bytes);
int network_backend_write(server* srv, connection* con, int fd, chunk_queue* cq, off_t max_bytes);
int network_backend_writev(server* srv, connection* con, int fd, chunk_queue* cq, off_t max_bytes);
int network_backend_sendfile(server* srv, connection* con, int fd, chunk_queue* cq, off_t max_bytes);
off_t mmap_page_start(off_t offset);

}  // namespace httpd
