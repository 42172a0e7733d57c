/*
 * Opens the server's listening sockets, connects them to the event loop and writes queued response
 * data to clients under rate limits. sockets_open_all fills srv->srv_sockets through
 * network_open_socket and picks srv->writer, so it has to run before sockets_attach_all registers
 * accept_handler. Outgoing data passes through network_write_queue to the chosen backend, whose
 * loop gives the front chunk to a memory or file step until the budget, the queue or the socket
 * gives out. The list owns its srv_socket entries until sockets_close_all, even after
 * sockets_close_listening has closed their descriptors.
 */
#include "public/kyui/httpd/network.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <string>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/stat_cache.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/network", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/network";
// Step result for a socket that would block or took less than was offered. It differs from the
// error codes -1 and -2, and writer_loop turns it into 0, so callers of the backends do not see
// it.
constexpr int kPartial = -3;

int accept_handler(server* srv, void* ctx, int revents) {
  srv_socket* sock = static_cast<srv_socket*>(ctx);
  if (!(revents & FDEVENT_IN)) {
    errorlog_write(srv, kSrc, __LINE__, "sdd", "strange event for server socket", sock->fd, revents);
    return HANDLER_ERROR;
  }
  // The cap of 100 accepts per event returns control to the event loop even while new clients keep
  // arriving.
  for (int i = 0; i < 100; ++i) {
    connection* con = connection_accept(srv, sock);
    if (!con) break;
    connection_state_machine(srv, con);
  }
  return HANDLER_GO_ON;
}

// Also takes null and half-built sockets: an fd or fde_ndx of -1 means not opened or not
// registered, and the matching step is skipped. Event entries are removed before close, because
// the kernel may reuse the number for another descriptor right afterwards.
void free_socket(server* srv, srv_socket* s) {
  if (!s) return;
  if (s->fd >= 0) {
    if (srv->ev && s->fde_ndx >= 0) {
      fdevent_remove(srv->ev, &s->fde_ndx, s->fd);
      fdevent_detach(srv->ev, s->fd);
    }
    close(s->fd);
  }
  buf_delete(s->srv_token);
  free(s);
}

// Resolves host for a stream socket of the family. @return 0 or an EAI_ code.
int resolve(const std::string& host, int family, struct sockaddr_storage* out, socklen_t* len) {
  struct addrinfo hints = {};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* res = nullptr;
  // With no service name given, the returned address has port 0, so the caller must fill in the
  // port.
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return rc;
  // Only the first result is used. On failure, out and len are left untouched, which lets a caller
  // try again with another family.
  memcpy(out, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return 0;
}

// Hands ownership of sock to the server's list. The array grows by four slots and holds pointers,
// so growing it may move the array but not the srv_socket objects that event handlers refer to.
int append_socket(server* srv, srv_socket* sock) {
  if (srv->srv_sockets.used == srv->srv_sockets.size) {
    size_t n = srv->srv_sockets.size + 4;
    srv->srv_sockets.ptr = static_cast<srv_socket**>(
        vector_realloc(srv->srv_sockets.ptr, sizeof(srv_socket*), n, srv->srv_sockets.used));
    force_assert(NULL != srv->srv_sockets.ptr);
    srv->srv_sockets.size = n;
  }
  srv->srv_sockets.ptr[srv->srv_sockets.used++] = sock;
  return 0;
}

}  // namespace

// Turns a token such as "host:port", "[v6]:port" or "/path" into a listening socket, using the
// settings of the given config block. Returns 0 on success, -9999 when a TCP address can't be
// bound and -1 for other failures. On success the socket belongs to srv->srv_sockets, except in
// preflight mode, where it is freed.
int network_open_socket(server* srv, const buffer* token, size_t block) {
  specific_config* s = srv->config_storage[block];
  srv_socket* sock = static_cast<srv_socket*>(calloc(1, sizeof(srv_socket)));
  force_assert(NULL != sock);
  sock->fd = -1;
  sock->fde_ndx = -1;
  sock->srv_token = buf_new_copy(token);
  sock->addr.ss_family = AF_INET;
  std::string text(token->ptr ? token->ptr : "", buf_length(token));
  std::string host;
  unsigned long port = srv->server_options.port;
  int use_ipv6 = s->use_ipv6;
  // Common exit for errors once sock exists. Log before calling it, since the close inside
  // free_socket can overwrite errno.
  auto fail = [&](int rc) {
    free_socket(srv, sock);
    return rc;
  };
  if (!text.empty() && text[0] == '/') {
    sock->is_unix = 1;
    host = text;
  } else {
    if (text.empty()) {
      errorlog_write(srv, kSrc, __LINE__, "s", "value of $SERVER[\"socket\"] must not be empty");
      return fail(-1);
    }
    size_t colon = text.rfind(':');
    // The last colon separates the port, unless the whole text is bracketed. "[::1]:8080" gives
    // host "[::1]" and port 8080, while "[::1]" ends in a bracket, so its colons are left alone
    // and the default port stays.
    if ((text[0] == '[' && text.back() == ']') || colon == std::string::npos) {
      host = text;
    } else {
      host = text.substr(0, colon);
      std::string p = text.substr(colon + 1);
      char* end = nullptr;
      port = strtoul(p.c_str(), &end, 10);
      // An empty port or trailing characters, as in "80x", become 0, which the range check below
      // rejects.
      if (p.empty() || *end) port = 0;
    }
    // Brackets mark an IPv6 literal, so they switch to IPv6 whatever the block's use_ipv6 says,
    // and are stripped because getaddrinfo expects the bare address.
    if (host.size() >= 2 && host[0] == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      use_ipv6 = 1;
    }
    if (port == 0 || port > 65535) {
      errorlog_write(srv, kSrc, __LINE__, "sd", "port not set or out of range:", static_cast<int>(port));
      return fail(-1);
    }
    // No address given: loopback only. All addresses need "0.0.0.0" or "::".
    if (host.empty()) {
      if (use_ipv6) {
        errorlog_write(srv, kSrc, __LINE__, "s",
                       "warning: please use server.use-ipv6 only for hostnames, not without server.bind / empty "
                       "address; your config will break if the kernel default for IPV6_V6ONLY changes");
      }
      host = use_ipv6 ? "::1" : "127.0.0.1";
    }
  }

  if (sock->is_unix) {
    // Leaves at most 103 characters plus the terminating null, which fits in sun_path.
    if (host.size() >= 104) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "unix socket filename too long:", host.c_str());
      return fail(-1);
    }
    struct sockaddr_un* un = reinterpret_cast<struct sockaddr_un*>(&sock->addr);
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, host.c_str(), host.size() + 1);
    // Two bytes for the family field plus the path without its null: "/tmp/s" has 6 characters and
    // gives 8.
    sock->addr_len = static_cast<socklen_t>(host.size() + 2);
  } else if (use_ipv6) {
    int rc = resolve(host, AF_INET6, &sock->addr, &sock->addr_len);
    // A name without an IPv6 address falls back to IPv4. If that fails too, rc still holds the
    // first error, and that is the one logged.
    if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME) {
      if (resolve(host, AF_INET, &sock->addr, &sock->addr_len) == 0) rc = 0;
    }
    if (rc != 0) {
      errorlog_write(srv, kSrc, __LINE__, "SSSSS", "getaddrinfo failed: ", gai_strerror(rc), " '", host.c_str(), "'");
      return fail(-1);
    }
  } else {
    int rc = resolve(host, AF_INET, &sock->addr, &sock->addr_len);
    if (rc != 0) {
      errorlog_write(srv, kSrc, __LINE__, "SSSSS", "gethostbyname failed: ", gai_strerror(rc), " '", host.c_str(), "'");
      return fail(-1);
    }
  }
  if (!sock->is_unix) {
    // Tests the family of the resolved address, not use_ipv6, because the fallback above may have
    // stored an IPv4 address.
    if (sock->addr.ss_family == AF_INET6) {
      reinterpret_cast<struct sockaddr_in6*>(&sock->addr)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<struct sockaddr_in*>(&sock->addr)->sin_port = htons(static_cast<uint16_t>(port));
    }
  }

  // Preflight checks the token and resolves the host but opens nothing, so the socket list stays
  // empty.
  if (srv->preflight) {
    free_socket(srv, sock);
    return 0;
  }
  // In oneshot mode the entry is listed with fd still -1. sockets_attach_all returns early in that
  // mode, and the functions that walk the list skip such entries.
  if (srv->oneshot) return append_socket(srv, sock);

  if (sock->is_unix) {
    int t = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (t < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed:", strerror(errno));
      return fail(-1);
    }
    // A successful connect means some process still listens on this path, so the socket file must
    // not be taken over.
    if (connect(t, reinterpret_cast<struct sockaddr*>(&sock->addr), sock->addr_len) == 0) {
      close(t);
      errorlog_write(srv, kSrc, __LINE__, "ss", "server socket is still in use:", host.c_str());
      return fail(-1);
    }
    // Saved first because close may change errno, and the decision below depends on the connect
    // error.
    int err = errno;
    close(t);
    // A refused connection means the file exists but nobody listens on it. It has to be unlinked,
    // since bind fails on an existing path. ENOENT means there is nothing to remove.
    if (err == ECONNREFUSED) {
      unlink(host.c_str());
    } else if (err != ENOENT) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "testing socket failed:", host.c_str(), strerror(err));
      return fail(-1);
    }
  }
  sock->fd = socket(sock->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock->fd < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socket failed:", strerror(errno));
    return fail(-1);
  }
  int one = 1;
  if (sock->addr.ss_family == AF_INET6) {
    // Must be set before bind. With it the socket takes IPv6 traffic only, so IPv4 needs a socket
    // of its own.
    if (s->set_v6only) {
      if (setsockopt(sock->fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) < 0) {
        errorlog_write(srv, kSrc, __LINE__, "ss", "socketsockopt(IPV6_V6ONLY) failed:", strerror(errno));
        return fail(-1);
      }
    } else {
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "warning: server.set-v6only will be removed soon, update your config to have different "
                     "sockets for ipv4 and ipv6");
    }
  }
  // Despite its name, the field is raised here to the highest descriptor number, not to a count.
  if (sock->fd > srv->fds_in_use) srv->fds_in_use = sock->fd;
  if (setsockopt(sock->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socketsockopt(SO_REUSEADDR) failed:", strerror(errno));
    return fail(-1);
  }
  // Linux passes this option on to accepted sockets, which is the inherited case that
  // network_disable_nagle detects.
  if (!sock->is_unix && setsockopt(sock->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "socketsockopt(TCP_NODELAY) failed:", strerror(errno));
    return fail(-1);
  }
  if (bind(sock->fd, reinterpret_cast<struct sockaddr*>(&sock->addr), sock->addr_len) != 0) {
    if (sock->is_unix) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "can't bind to socket:", host.c_str(), strerror(errno));
      return fail(-1);
    }
    errorlog_write(srv, kSrc, __LINE__, "ssds", "can't bind to port:", host.c_str(), static_cast<int>(port),
                   strerror(errno));
    return fail(-9999);
  }
  if (listen(sock->fd, static_cast<int>(s->listen_backlog)) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "listen failed: ", strerror(errno));
    return fail(-1);
  }
  if (s->ssl_enabled) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "SSL:", "ssl requested but openssl support is not compiled in");
    return fail(-1);
  }
  return append_socket(srv, sock);
}

// Opens the default address with config block 0, picks the write backend, then opens the sockets
// named in conditional blocks. On failure, sockets opened so far stay in the list until
// sockets_close_all releases them.
int sockets_open_all(server* srv) {
  buffer* token = buf_new();
  buf_assign_buffer(token, srv->server_options.bindhost);
  buf_append(token, ":", 1);
  buf_append_int(token, srv->server_options.port);
  int rc = network_open_socket(srv, token, 0);
  buf_delete(token);
  if (rc != 0) return rc;

  const buffer* be = srv->server_options.network_backend;
  // An empty setting selects sendfile, and "freebsd-sendfile" is accepted as another name for it.
  if (buf_is_empty(be) || buf_equal_bytes(be, "sendfile", 8) || buf_equal_bytes(be, "freebsd-sendfile", 16)) {
    srv->writer = network_backend_sendfile;
  } else if (buf_equal_bytes(be, "writev", 6)) {
    srv->writer = network_backend_writev;
  } else if (buf_equal_bytes(be, "write", 5)) {
    srv->writer = network_backend_write;
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sb", "server.network-backend has a unknown value:", be);
    return -1;
  }

  for (size_t i = 1; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    // Only an equality test on the server socket names one concrete address to open.
    if (dc->comp != COMP_SERVER_SOCKET || dc->cond != CONFIG_COND_EQ) continue;
    bool open_already = false;
    for (size_t j = 0; j < srv->srv_sockets.used; ++j) {
      // Several blocks may name the same socket, and a second bind would fail. Tokens are compared
      // as text, not as resolved addresses.
      if (buf_equal(srv->srv_sockets.ptr[j]->srv_token, dc->string)) open_already = true;
    }
    if (open_already) continue;
    if (network_open_socket(srv, dc->string, i) != 0) return -1;
  }
  return 0;
}

int sockets_attach_all(server* srv) {
  if (fdevent_reset_backend(srv->ev) != 0) return -1;
  if (srv->oneshot) return 0;
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
    srv_socket* s = srv->srv_sockets.ptr[i];
    // The srv_socket pointer is the context that accept_handler casts back, so the entry must
    // outlive this registration.
    if (fdevent_attach(srv->ev, s->fd, accept_handler, s) != 0) return -1;
    if (fdevent_set_events(srv->ev, &s->fde_ndx, s->fd, FDEVENT_IN) != 0) return -1;
  }
  return 0;
}

// Pauses or resumes accepting. With an empty event mask the sockets stay open and attached, so
// clients can still queue in the kernel's backlog.
void sockets_set_interest(server* srv, bool watch) {
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
    srv_socket* s = srv->srv_sockets.ptr[i];
    if (s->fd < 0) continue;
    fdevent_set_events(srv->ev, &s->fde_ndx, s->fd, watch ? FDEVENT_IN : 0);
  }
}

// Stops listening but keeps the entries, because connections still read their srv_sock. Setting fd
// to -1 keeps free_socket from closing the same number again later.
void sockets_close_listening(server* srv) {
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) {
    srv_socket* s = srv->srv_sockets.ptr[i];
    if (s->fd < 0) continue;
    if (srv->ev) {
      if (s->fde_ndx >= 0) fdevent_remove(srv->ev, &s->fde_ndx, s->fd);
      fdevent_detach(srv->ev, s->fd);
    }
    close(s->fd);
    s->fd = -1;
  }
}

// Frees the entries themselves, so no connection may use its srv_sock afterwards. Pointer and
// counts are reset together, and a second call finds an empty list.
int sockets_close_all(server* srv) {
  for (size_t i = 0; i < srv->srv_sockets.used; ++i) free_socket(srv, srv->srv_sockets.ptr[i]);
  free(srv->srv_sockets.ptr);
  srv->srv_sockets.ptr = nullptr;
  srv->srv_sockets.used = srv->srv_sockets.size = 0;
  return 0;
}

// The first descriptor that answers getsockopt decides for the whole process whether accepted
// sockets inherit the option. In state 2 later calls skip the system call. If the query fails, the
// state stays undecided and the option is still tried on this descriptor.
void network_disable_nagle(int fd) {
  static int state = 0;  // 0 undecided, 1 must set, 2 inherited
  if (state == 0) {
    int opt = 0;
    socklen_t len = sizeof opt;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &opt, &len) == 0) {
      state = opt ? 2 : 1;
      if (state == 2) return;
    }
  }
  if (state == 2) return;
  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Rounds an offset down to a page boundary, as mmap requires. With 4096-byte pages, 10000 has
// remainder 1808 and gives 8192. The page size is looked up once and cached.
off_t mmap_page_start(off_t offset) {
  static off_t pagesize = 0;
  if (pagesize == 0) {
    pagesize = sysconf(_SC_PAGESIZE);
    HTTPD_ASSERT_AT(kSrc, pagesize < 512 * 1024, "pagesize < MMAP_CHUNK_SIZE");
  }
  HTTPD_ASSERT_AT(kSrc, offset >= (offset % pagesize), "start >= (start % pagesize)");
  return offset - (offset % pagesize);
}

namespace {

// Maps errno to a step result, so it must be called directly after the failed write. A full buffer
// or an interrupted call is kPartial, a peer that has gone is -2 without a log entry, and the rest
// is logged as -1.
int write_error(server* srv, int fd, const char* what) {
  switch (errno) {
    case EAGAIN:
    case EINTR:
      return kPartial;
    case EPIPE:
    case ECONNRESET:
      return -2;
    default:
      errorlog_write(srv, kSrc, __LINE__, "ssd", what, strerror(errno), fd);
      return -1;
  }
}

int mem_write(server* srv, int fd, chunk_queue* cq, off_t* max) {
  chunk* c = cq->first;
  force_assert(NULL != c && MEM_CHUNK == c->type);
  off_t len = static_cast<off_t>(buf_length(c->mem)) - c->offset;
  if (len > *max) len = *max;
  // writer_loop calls steps only with a positive budget, so zero here means a chunk with nothing
  // left. It must be dropped, or the loop would meet it again forever.
  if (len <= 0) {
    cq_drop_finished(cq);
    return 0;
  }
  ssize_t w = write(fd, c->mem->ptr + c->offset, static_cast<size_t>(len));
  if (w < 0) return write_error(srv, fd, "write failed:");
  *max -= w;
  cq_consume(cq, w);
  return w == len ? 0 : kPartial;
}

// Gathers up to 32 consecutive memory chunks into one system call. Chunks of 200 and 300 bytes
// make a total of 500; if the socket takes 350, those are consumed and kPartial ends the loop.
int mem_writev(server* srv, int fd, chunk_queue* cq, off_t* max) {
  struct iovec iov[32];
  int n = 0;
  off_t total = 0;
  chunk* c = cq->first;
  // After the loop, c is the first chunk not gathered, and its type decides on MSG_MORE below.
  for (; c && c->type == MEM_CHUNK && n < 32 && total < *max; c = c->next) {
    off_t len = static_cast<off_t>(buf_length(c->mem)) - c->offset;
    if (len <= 0) continue;
    iov[n].iov_base = c->mem->ptr + c->offset;
    iov[n].iov_len = static_cast<size_t>(len);
    total += len;
    ++n;
  }
  if (n == 0) {
    cq_drop_finished(cq);
    return 0;
  }
  // A file follows (a header before its body): let the socket fill the packet with it.
  struct msghdr msg = {};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(n);
  // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of raising SIGPIPE. sendmsg works on
  // sockets only, so other descriptors go through writev.
  ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | (c && c->type == FILE_CHUNK ? MSG_MORE : 0));
  if (w < 0 && errno == ENOTSOCK) w = writev(fd, iov, n);
  if (w < 0) return write_error(srv, fd, "writev failed:");
  *max -= w;
  cq_consume(cq, w);
  return w == total ? 0 : kPartial;
}

// Opens the chunk's file when needed and checks its range. @return 0 or -1 (logged).
int file_open(server* srv, connection* con, chunk* c) {
  off_t size;
  if (c->file.fd < 0) {
    stat_cache_entry* sce = nullptr;
    if (stat_cache_get_entry(srv, con, c->file.name, &sce) != HANDLER_GO_ON) {
      errorlog_write(srv, kSrc, __LINE__, "ssb", "stat-cache failed:", strerror(errno), c->file.name);
      return -1;
    }
    // The descriptor is kept in the chunk, so later steps on it take the fstat branch.
    c->file.fd = open(c->file.name->ptr, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (c->file.fd < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ssb", "open failed:", strerror(errno), c->file.name);
      return -1;
    }
    size = sce->st.st_size;
  } else {
    struct stat st;
    if (fstat(c->file.fd, &st) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "fstat failed:", strerror(errno));
      return -1;
    }
    size = st.st_size;
  }
  off_t pos = c->file.start + c->offset;
  off_t left = c->file.length - c->offset;
  // Checking left against size first keeps the subtraction from going negative, and subtracting
  // avoids an overflow in pos + left. With size 1000, pos 600 and left 500, 600 exceeds 500 and
  // the chunk is refused.
  if (pos > size || left > size || pos > size - left) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "file was shrinked:", c->file.name);
    return -1;
  }
  return 0;
}

int file_read_write(server* srv, connection* con, int fd, chunk_queue* cq, off_t* max) {
  chunk* c = cq->first;
  force_assert(NULL != c && FILE_CHUNK == c->type);
  force_assert(c->offset >= 0 && c->offset <= c->file.length);
  off_t left = c->file.length - c->offset;
  // Limits one round to 64 KiB of the shared srv->tmp_buf; writer_loop calls again for the rest.
  if (left > 65536) left = 65536;
  if (left > *max) left = *max;
  if (left <= 0) {
    cq_drop_finished(cq);
    return 0;
  }
  if (file_open(srv, con, c) != 0) return -1;
  char* mem = buf_prepare_assign(srv->tmp_buf, static_cast<size_t>(left));
  // pread leaves the descriptor's own position alone, so progress is tracked by the chunk offset
  // alone. Bytes read but not accepted by the socket are read again next time.
  ssize_t r = pread(c->file.fd, mem, static_cast<size_t>(left), c->file.start + c->offset);
  if (r < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "read: ", strerror(errno));
    return -1;
  }
  if (r == 0) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "file was shrinked:", c->file.name);
    return -1;
  }
  ssize_t w = write(fd, mem, static_cast<size_t>(r));
  if (w < 0) return write_error(srv, fd, "write failed:");
  *max -= w;
  cq_consume(cq, w);
  return w == r ? 0 : kPartial;
}

int file_sendfile(server* srv, connection* con, int fd, chunk_queue* cq, off_t* max) {
  chunk* c = cq->first;
  force_assert(NULL != c && FILE_CHUNK == c->type);
  force_assert(c->offset >= 0 && c->offset <= c->file.length);
  off_t left = c->file.length - c->offset;
  if (left > *max) left = *max;
  if (left <= 0) {
    cq_drop_finished(cq);
    return 0;
  }
  if (file_open(srv, con, c) != 0) return -1;
  off_t pos = c->file.start + c->offset;
  // sendfile advances only the local pos; cq_consume records the progress in the queue.
  ssize_t w = sendfile(fd, c->file.fd, &pos, static_cast<size_t>(left));
  if (w < 0) {
    switch (errno) {
      case EAGAIN:
      case EINTR:
        return kPartial;
      case EPIPE:
      case ENOTCONN:
        return -2;
      case EINVAL:
      case EOPNOTSUPP:
      case ESOCKTNOSUPPORT:
      case EAFNOSUPPORT:
      case ENOSYS:
        // sendfile can't serve this pair of descriptors. Neither the queue nor max has changed
        // yet, so the copying step starts at the same byte.
        return file_read_write(srv, con, fd, cq, max);
      default:
        errorlog_write(srv, kSrc, __LINE__, "ssd", "sendfile: ", strerror(errno), errno);
        return -1;
    }
  }
  if (w == 0) {
    errorlog_write(srv, kSrc, __LINE__, "sb", "file was shrinked:", c->file.name);
    return -1;
  }
  *max -= w;
  cq_consume(cq, w);
  return w == left ? 0 : kPartial;
}

typedef int (*mem_step)(server*, int, chunk_queue*, off_t*);
typedef int (*file_step)(server*, connection*, int, chunk_queue*, off_t*);

// Runs steps until the budget is spent, the queue is empty or a step stops. A return of 0 covers
// both finished and blocked, so the caller must look at the queue to tell them apart. A step
// returning 0 must have consumed bytes or dropped a finished chunk.
int writer_loop(server* srv, connection* con, int fd, chunk_queue* cq, off_t max, mem_step ms, file_step fs) {
  while (max > 0 && cq->first) {
    int rc;
    switch (cq->first->type) {
      case MEM_CHUNK: rc = ms(srv, fd, cq, &max); break;
      case FILE_CHUNK: rc = fs(srv, con, fd, cq, &max); break;
      default: return -1;
    }
    if (rc == kPartial) return 0;
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int network_backend_write(server* srv, connection* con, int fd, chunk_queue* cq, off_t max) {
  return writer_loop(srv, con, fd, cq, max, mem_write, file_read_write);
}

int network_backend_writev(server* srv, connection* con, int fd, chunk_queue* cq, off_t max) {
  return writer_loop(srv, con, fd, cq, max, mem_writev, file_read_write);
}

int network_backend_sendfile(server* srv, connection* con, int fd, chunk_queue* cq, off_t max) {
  return writer_loop(srv, con, fd, cq, max, mem_writev, file_sendfile);
}

// Returns 0 when the queue is drained, 1 when data remains or a limit is reached, and a negative
// code on error. The smallest of max_bytes and the two limits applies: at 100 kilobytes per
// second, with 100000 bytes already counted, 102400 - 100000 leaves 2400.
int network_write_queue(server* srv, connection* con, chunk_queue* cq, off_t max_bytes) {
  // With a global limit set, the counter pointer must be valid, because it is read here at once.
  if (con->conf.global_kbytes_per_second) {
    off_t room = static_cast<off_t>(con->conf.global_kbytes_per_second) * 1024 -
                 *con->conf.global_bytes_per_second_cnt_ptr;
    if (room <= 0) {
      con->traffic_limit_reached = 1;
      return 1;
    }
    if (max_bytes > room) max_bytes = room;
  }
  if (con->conf.kbytes_per_second) {
    off_t room = static_cast<off_t>(con->conf.kbytes_per_second) * 1024 - con->bytes_written_cur_second;
    if (room <= 0) {
      con->traffic_limit_reached = 1;
      return 1;
    }
    if (max_bytes > room) max_bytes = room;
  }
  off_t before = cq->bytes_out;
  int rc;
  if (con->srv_sock && con->srv_sock->is_ssl) {
    rc = -1;
  } else {
    rc = srv->writer(srv, con, con->fd, cq, max_bytes);
    if (rc >= 0) {
      cq_drop_finished(cq);
      rc = cq_is_empty(cq) ? 0 : 1;
    }
  }
  // Measured from the queue rather than from rc, so bytes sent before a later step failed still
  // count towards the totals and limits.
  off_t gained = cq->bytes_out - before;
  con->bytes_written += gained;
  con->bytes_written_cur_second += gained;
  if (con->conf.global_bytes_per_second_cnt_ptr) *con->conf.global_bytes_per_second_cnt_ptr += gained;
  return rc;
}

}  // namespace httpd
