/*
 * Carries an HTTP client connection from accept to close as a state machine. connection_accept
 * passes a new socket to connection_take, which moves an idle record from srv->conns_pool to
 * srv->conns. Poll events enter through fdevent_handler_con, which does the read or write at hand
 * and queues the record on the job list; connection_state_machine then advances the state until it
 * has to wait, and set_interest registers what to wait for. connections_sweep applies the time and
 * rate limits by changing the state and running the machine. Modules must be released with
 * connection_reset before connection_close puts a record back in the pool.
 */
#include "public/kyui/httpd/connections.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"

namespace httpd {

// The second #x passes the text of the condition along, so a failed assertion can show the
// expression itself.
#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/connections", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/connections";
const char kGlueSrc[] = "public/kyui/httpd/connections-glue";
// Counts the header without its closing CR LF CR LF: read_header accepts up to kMaxHeader + 4
// bytes with the terminator included.
constexpr size_t kMaxHeader = 65536;
constexpr off_t kMinProgress = 1024;  // bytes a body or response must move per idle period
constexpr time_t kHeaderSeconds = 10;  // for a whole request header

// Indexed directly by the CON_STATE_ value, so the order must match those constants and the last
// entry must belong to CON_STATE_CLOSE, the upper bound that connection_state_name checks. kShort
// further down has to be kept in step.
const char* const kStateNames[] = {"connect", "req-start", "read", "req-end", "readpost", "handle-req",
                                   "resp-start", "write", "resp-end", "error", "close"};

void set_state(connection* con, int state) { con->state = state; }


// Doubles the capacity when the list is full: an empty list gets 16 slots, then 32, then 64.
// Running out of memory is fatal, so callers need no error path. The list stores only the pointer;
// what is the caller's list expression, used as the text of the fatal message.
void list_append(connection_list* l, connection* con, const char* what) {
  if (l->used == l->size) {
    size_t n = l->size ? l->size * 2 : 16;
    l->ptr = static_cast<connection**>(vector_realloc(l->ptr, sizeof(connection*), n, l->used));
    if (!l->ptr) server_fatal(kSrc, __LINE__, what);
    l->size = n;
  }
  l->ptr[l->used++] = con;
}

// One list of the text buffers serves both con_new and connection_free, so a buffer added here is
// allocated and released without touching either. A buffer field left out of it would stay null
// after the calloc.
#define CON_TEXT_FIELDS(X) \
  X(uri_path) X(uri_query) X(uri_scheme) X(uri_authority) X(uri_path_raw) X(http_host) X(dst_addr_buf) \
  X(srv_socket_token) X(server_name) X(request) X(parse_request) X(request_uri) X(orig_uri) \
  X(request_line) X(pathinfo) X(phys_path) X(phys_basedir) X(phys_doc_root) X(phys_rel_path) X(phys_etag)

// calloc gives zeroes, so the assignments below cover what must not start at zero: the buffers and
// queues, and fields where 0 would be a real value, such as fd, ndx or request_method. The record
// belongs to no list yet.
connection* con_new(server* srv) {
  connection* con = static_cast<connection*>(calloc(1, sizeof(connection)));
  force_assert(NULL != con);
#define NEW_TEXT(f) con->f = buf_new();
  CON_TEXT_FIELDS(NEW_TEXT)
#undef NEW_TEXT
  con->request_headers = arr_new();
  con->response_headers = arr_new();
  con->environment = arr_new();
  con->write_queue = cq_new();
  con->read_queue = cq_new();
  con->request_content_queue = cq_new();
  con->fd = -1;
  con->fde_ndx = -1;
  con->ndx = -1;
  con->request_method = -1;
  con->http_version = HTTP_VERSION_UNSET;
  con->response_content_length = -1;
  con->cond_cache_used = srv->config_context->used;
  // At least one element is requested, because calloc of zero elements may return null and would
  // then trip the assertion on a server without conditions.
  con->cond_cache = static_cast<cond_cache_t*>(
      calloc(con->cond_cache_used ? con->cond_cache_used : 1, sizeof(cond_cache_t)));
  force_assert(NULL != con->cond_cache);
  // One slot more than there are plugins, since module ids start at 1.
  con->plugin_ctx = static_cast<void**>(calloc(srv->plugins.used + 1, sizeof(void*)));
  force_assert(NULL != con->plugin_ctx);
  return con;
}

}  // namespace

connection* connection_init(server* srv) { return con_new(srv); }

// Releases memory only: it neither closes the descriptor nor calls the modules, so the record must
// already have gone through connection_reset and connection_close. Accepts null.
void connection_free(connection* con) {
  if (!con) return;
#define DELETE_TEXT(f) buf_delete(con->f);
  CON_TEXT_FIELDS(DELETE_TEXT)
#undef DELETE_TEXT
  arr_free(con->request_headers);
  arr_free(con->response_headers);
  arr_free(con->environment);
  cq_free(con->write_queue);
  cq_free(con->read_queue);
  cq_free(con->request_content_queue);
  // The cached comparison values are buffers owned by the cache entries, so they go before the
  // array that holds them.
  for (size_t i = 0; i < con->cond_cache_used; ++i) buf_delete(con->cond_cache[i].comp_value);
  free(con->cond_cache);
  free(con->plugin_ctx);
  free(con);
}

const char* connection_state_name(int state) {
  return state >= 0 && state <= CON_STATE_CLOSE ? kStateNames[state] : "(unknown)";
}

const char* connection_state_short(int state) {
  static const char* const kShort[] = {".", "q", "r", "Q", "R", "h", "s", "W", "S", "E", "C"};
  return state >= 0 && state <= CON_STATE_CLOSE ? kShort[state] : "x";
}

// The flag keeps a record from being listed twice when several events arrive for it. Neither
// connection_reset nor connection_close touches the flag, so a record can return to the pool while
// it is still listed.
void joblist_append(server* srv, connection* con) {
  if (con->in_job_list) return;
  con->in_job_list = 1;
  list_append(&srv->joblist, con, "NULL != srv->joblist->ptr");
}

// Drops the response but keeps the request, so that another handler can answer the same request.
// It also zeroes http_status, which is why finish_request saves the status before calling it.
void connection_reset_response(server*, connection* con) {
  con->http_status = 0;
  con->is_writable = 1;
  con->response_started = con->response_complete = 0;
  con->response_header_flags = 0;
  con->backend_keep_alive = 0;
  con->response_content_length = -1;
  con->transfer_encoding = 0;
  buf_clear(con->phys_path);
  arr_reset(con->response_headers);
  cq_reset(con->write_queue);
}

// Brings a record back to the start of a request, both for a new connection and between two
// requests on a kept-alive one. The read queue and read_start_ts are left alone because the queue
// may already hold bytes of the client's next request. The uri buffers also survive; they are
// cleared when the next header is complete or on connection_close.
void connection_reset(server* srv, connection* con) {
  // Comes first, while the request data and the plugin_ctx slots are still in place, so that
  // modules can free what they keep there; the loop further down reports a slot that is still set.
  modules_call_connection_reset(srv, &srv->plugins, con);
  // Assumes the socket is ready, so the first read or write is tried without waiting for a poll
  // event; a wrong guess costs one EAGAIN.
  con->is_readable = con->is_writable = 1;
  con->response_started = con->response_complete = 0;
  con->response_header_flags = 0;
  con->loops_per_request = 0;
  con->http_status = 0;
  con->bytes_written = con->bytes_written_cur_second = con->bytes_read = con->bytes_header = 0;
  con->backend_keep_alive = 0;
  con->http_range = con->http_content_type = con->http_if_modified_since = con->http_if_none_match = nullptr;
  con->content_length = 0;
  con->transfer_encoding = 0;
  con->request_method = -1;
  con->http_version = HTTP_VERSION_UNSET;
  con->response_content_length = -1;
  con->mode = DIRECT;
  // a body's read interest and the progress marks belong to the request that set them
  con->poll_in = 0;
  con->progress_state = -1;
  con->progress_ts = 0;
  con->progress_mark = 0;
  buffer* cleared[] = {con->request_uri, con->request_line, con->pathinfo, con->request, con->parse_request,
                       con->uri_scheme, con->uri_path_raw, con->phys_path, con->phys_basedir,
                       con->phys_doc_root, con->phys_rel_path, con->phys_etag, con->server_name};
  for (buffer* b : cleared) buf_clear(b);
  // unset, so that conditions on the host see it missing
  buf_clear(con->http_host);
  arr_reset(con->request_headers);
  arr_reset(con->response_headers);
  arr_reset(con->environment);
  cq_reset(con->write_queue);
  cq_reset(con->request_content_queue);
  // A module's slot is its id: the module's index + 1 (slot 0 is never used).
  for (size_t i = 0; i < srv->plugins.used; ++i) {
    if (con->plugin_ctx[i + 1]) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "missing cleanup in", srv->plugins.ptr[i]->name);
      con->plugin_ctx[i + 1] = nullptr;
    }
  }
  con->header_len = 0;
  con->error_handler_saved_status = 0;
  cond_cache_clear(srv, con);
  conf_apply_global(srv, con);
}

// Closes the descriptor and moves the record from the active list to the pool. It calls no module
// hook and resets no request data. A second call does nothing to the lists, as fd and ndx are then
// both -1.
void connection_close(server* srv, connection* con) {
  if (con->fd >= 0) {
    // The descriptor leaves the event system before close, because the kernel may hand the same
    // number to the next accepted socket at once.
    fdevent_remove(srv->ev, &con->fde_ndx, con->fd);
    fdevent_detach(srv->ev, con->fd);
    if (close(con->fd) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sds", "(warning) close:", con->fd, strerror(errno));
    }
    --srv->fds_in_use;
  }
  con->fd = -1;
  if (con->ndx >= 0) {
    connection_list& l = srv->conns;
    size_t i = static_cast<size_t>(con->ndx);
    // Keeps the active list dense by moving its last record into the gap, so that
    // srv->conns.ptr[con->ndx] == con holds for active records. With 5 records and ndx 1, the
    // record at 4 moves to 1, its ndx becomes 1 and used drops to 4. Code that walks the list must
    // expect slot i to hold another record afterwards.
    if (i + 1 != l.used) {
      connection* last = l.ptr[l.used - 1];
      l.ptr[i] = last;
      last->ndx = con->ndx;
      l.ptr[l.used - 1] = con;
    }
    --l.used;
    con->ndx = -1;
    list_append(&srv->conns_pool, con, "NULL != conns->ptr");
  }
  buf_clear(con->uri_authority);
  buf_clear(con->uri_path);
  buf_clear(con->uri_query);
  buf_clear(con->orig_uri);
  // Unread input must not survive into the next client that gets this record.
  cq_reset(con->read_queue);
  con->read_start_ts = 0;
  set_state(con, CON_STATE_CONNECT);
}

// Takes active records from the end, so no swapping is needed, and connection_close moves them
// into the pool. The second step can then free the records from that one list; the job list and fd
// wait queue hold only borrowed pointers, so just their arrays are freed.
void connections_free(server* srv) {
  while (srv->conns.used) {
    connection* con = srv->conns.ptr[srv->conns.used - 1];
    connection_reset(srv, con);
    connection_close(srv, con);
  }
  for (size_t i = 0; i < srv->conns_pool.used; ++i) connection_free(srv->conns_pool.ptr[i]);
  free(srv->conns_pool.ptr);
  free(srv->conns.ptr);
  free(srv->joblist.ptr);
  free(srv->fdwaitqueue.ptr);
  srv->conns_pool = srv->conns = srv->joblist = srv->fdwaitqueue = connection_list{};
}

namespace {

// Declared ahead because connection_take registers it, while its body needs the read and write
// helpers defined later.
int fdevent_handler_con(server* srv, void* ctx, int revents);

}  // namespace

// Looks the address up on first use and caches it in the record; AF_UNSPEC marks it as not known
// yet. A failed lookup returns null and caches nothing, so the next call tries again. The pointer
// refers to the record and holds only for the current connection.
const struct sockaddr* connection_local_addr(connection* con) {
  if (con->local_addr.plain.sa_family == AF_UNSPEC) {
    sock_addr a;
    socklen_t l = sizeof a;
    if (getsockname(con->fd, &a.plain, &l) != 0 || a.plain.sa_family == AF_UNSPEC) return nullptr;
    con->local_addr = a;
  }
  return &con->local_addr.plain;
}

// Sets up a record for an accepted socket and makes it active. The descriptor has to be
// non-blocking, since con_read loops until a short read or EAGAIN, and below srv->ev->maxfds,
// since connections_sweep uses it as an index unchecked. connection_accept takes care of both.
connection* connection_take(server* srv, int fd, srv_socket* sock, const sock_addr* addr) {
  // idle records wait in the pool; a batch of 128 when it is empty
  if (srv->conns_pool.used == 0) {
    for (int i = 0; i < 128; ++i) list_append(&srv->conns_pool, con_new(srv), "NULL != conns->ptr");
  }
  connection* con = srv->conns_pool.ptr[--srv->conns_pool.used];
  list_append(&srv->conns, con, "NULL != conns->ptr");
  con->ndx = static_cast<int>(srv->conns.used - 1);
  con->fd = fd;
  con->srv_sock = sock;
  ++srv->fds_in_use;
  // A growing serial number, which make_room_for uses to find the oldest connection; loop_time
  // could not separate two accepted within the same second.
  con->accept_seq = ++srv->con_opened;
  con->traffic_limit_reached = 0;
  con->dst_addr = *addr;
  // Forgets the local address cached for the record's earlier connection.
  con->local_addr.plain.sa_family = AF_UNSPEC;
  buf_assign_cstr(con->dst_addr_buf, sock_addr_text(&srv->addr_cache, &addr->plain, srv->loop_time));
  buf_assign_buffer(con->srv_socket_token, sock->srv_token);
  // the listening socket's port; none for a Unix-domain one (never a port of a record's
  // earlier connection)
  con->srv_port = 0;
  if (sock->addr.ss_family == AF_INET) {
    con->srv_port = ntohs(reinterpret_cast<const struct sockaddr_in*>(&sock->addr)->sin_port);
  } else if (sock->addr.ss_family == AF_INET6) {
    con->srv_port = ntohs(reinterpret_cast<const struct sockaddr_in6*>(&sock->addr)->sin6_port);
  }
  con->connection_start = srv->loop_time;
  con->last_read_ts = srv->loop_time;
  con->keep_alive = 0;
  con->read_start_ts = 0;
  fdevent_attach(srv->ev, fd, fdevent_handler_con, con);
  connection_reset(srv, con);
  set_state(con, CON_STATE_REQUEST_START);
  // The machine raises this to 1 when the first request starts, so elsewhere request_count > 1
  // means a kept-alive connection.
  con->request_count = 0;
  return con;
}

namespace {

// Compares addresses without ports, since one client uses a different port per connection.
// Families other than IPv4 and IPv6 never match.
bool same_client(const sock_addr& a, const sock_addr& b) {
  if (a.plain.sa_family != b.plain.sa_family) return false;
  if (a.plain.sa_family == AF_INET) return a.ipv4.sin_addr.s_addr == b.ipv4.sin_addr.s_addr;
  if (a.plain.sa_family == AF_INET6) return memcmp(&a.ipv6.sin6_addr, &b.ipv6.sin6_addr, 16) == 0;
  return false;
}

// How readily a connection of an address at its limit gives way to a new one: 0 closing,
// 1 its first header not yet whole, 2 waiting for a later header; -1 never (a request is
// being answered).
int give_way_rank(const connection* con) {
  if (con->state == CON_STATE_CLOSE) return 0;
  if (con->state != CON_STATE_CONNECT && con->state != CON_STATE_REQUEST_START && con->state != CON_STATE_READ) {
    return -1;
  }
  return con->request_count > 1 ? 2 : 1;
}

// One address may not hold every connection. At its limit the address gives up its
// oldest connection that has no whole header yet, so that slow or silent connections
// cannot turn away the requests of its other clients. @return false when none can go.
bool make_room_for(server* srv, const sock_addr& addr) {
  const size_t limit = srv->server_options.max_conns_per_ip;
  if (limit == 0 || (addr.plain.sa_family != AF_INET && addr.plain.sa_family != AF_INET6)) return true;
  size_t n = 0;
  connection* victim = nullptr;
  int victim_rank = 0;
  for (size_t i = 0; i < srv->conns.used; ++i) {
    connection* con = srv->conns.ptr[i];
    if (!same_client(con->dst_addr, addr)) continue;
    ++n;
    const int rank = give_way_rank(con);
    if (rank < 0) continue;
    // A lower rank wins, and among equals the lower accept_seq, which is the older connection.
    // Given rank 2 with seq 5, rank 1 with seq 9 and rank 1 with seq 7, the one with seq 7 goes.
    if (!victim || rank < victim_rank || (rank == victim_rank && con->accept_seq < victim->accept_seq)) {
      victim = con;
      victim_rank = rank;
    }
  }
  // The new socket is not in the list yet. With a limit of 3, a count of 2 leaves room, while 3
  // means one has to go, after which the newcomer makes 3 again.
  if (n < limit) return true;
  if (!victim) return false;
  if (srv->turned_away_ts != srv->loop_time) {  // one line a second at most
    srv->turned_away_ts = srv->loop_time;
    errorlog_write(srv, kSrc, __LINE__, "ss", sock_addr_text(&srv->addr_cache, &addr.plain, srv->loop_time),
                   "has too many connections: its oldest one without a request closed");
  }
  // A connection in CON_STATE_CLOSE has been through end_request, which already called the close
  // hook, counted it and reset it; doing so again would count it twice.
  if (victim->state != CON_STATE_CLOSE) {
    modules_call_connection_close(srv, &srv->plugins, victim);
    ++srv->con_closed;
    connection_reset(srv, victim);
  }
  connection_close(srv, victim);
  return true;
}

}  // namespace

// Returns the new connection, or null when there is nothing to take or the server is at its limit;
// a conn_limit of 0 or less means no limit. Sockets refused for their address are closed and the
// next one is tried, at most 100 per call, so a flood from one address neither hides the clients
// queued behind it nor holds up the event loop.
connection* connection_accept(server* srv, srv_socket* sock) {
  if (srv->conn_limit > 0 && srv->conns.used >= static_cast<size_t>(srv->conn_limit)) return nullptr;
  for (int refused = 0; refused < 100; ++refused) {
    sock_addr addr;
    socklen_t len = sizeof addr;
    int fd = accept4(sock->fd, &addr.plain, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors are part of normal running: nothing left to accept, a signal, a client that
      // left early, or no free descriptor. They end the call without a log line.
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && errno != EMFILE) {
        errorlog_write(srv, kSrc, __LINE__, "ssd", "accept failed:", strerror(errno), errno);
      }
      return nullptr;
    }
    // Descriptors index srv->ev->fdarray, so one at or beyond maxfds cannot be used.
    if (static_cast<size_t>(fd) >= srv->ev->maxfds) {
      close(fd);
      return nullptr;
    }
    // A Unix-domain peer gets a blank address with only its family set. make_room_for lets that
    // family through, so the limit per address does not apply to it.
    if (sock->is_unix) memset(&addr, 0, sizeof addr), addr.plain.sa_family = AF_UNIX;
    if (!make_room_for(srv, addr)) {
      close(fd);
      if (srv->turned_away_ts != srv->loop_time) {  // one line a second at most
        srv->turned_away_ts = srv->loop_time;
        errorlog_write(srv, kSrc, __LINE__, "ss", sock_addr_text(&srv->addr_cache, &addr.plain, srv->loop_time),
                       "turned away: too many connections from this address");
      }
      continue;
    }
    if (!sock->is_unix) network_disable_nagle(fd);
    return connection_take(srv, fd, sock, &addr);
  }
  return nullptr;
}

namespace {

// Reads what the socket has (up to 256 KiB) into the read queue, without asking its size
// first: only a full read is followed by another. A read goes to the room left in the
// queue's last chunk, else through a buffer on the stack, so that a short request keeps
// only its own bytes (in a chunk whose memory is reused). @return 0 ok, -1 error state
// set, -2 eof.
int con_read(server* srv, connection* con) {
  size_t total = 0;
  char scratch[16384];
  for (;;) {
    char* mem;
    size_t len;
    // The room in the last chunk is used only if the queue can offer it under the 4096 argument;
    // otherwise len is the 16384 bytes of scratch. Either way r < len below means that the socket
    // had less than was asked for.
    const bool in_queue = cq_get_room(con->read_queue, &mem, &len, 4096);
    if (!in_queue) {
      mem = scratch;
      len = sizeof scratch;
    }
    const ssize_t r = read(con->fd, mem, len);
    if (r > 0) {
      if (in_queue) cq_commit_space(con->read_queue, static_cast<size_t>(r));
      else cq_append_mem(con->read_queue, scratch, static_cast<size_t>(r));
      con->bytes_read += r;
      total += static_cast<size_t>(r);
      // A short read means the socket is drained for now, which saves the extra read that would
      // only return EAGAIN.
      if (static_cast<size_t>(r) < len) {
        con->is_readable = 0;
        return 0;
      }
      // Ends a long run so that one fast sender cannot hold the loop. is_readable stays 1, so the
      // next call reads on without a new poll event.
      if (total >= 262144) return 0;
      continue;
    }
    con->is_readable = 0;
    if (r == 0) return -2;
    switch (errno) {
      case EAGAIN: return 0;
      // Interrupted before any data came, so the socket still counts as readable and a later call
      // tries again.
      case EINTR: con->is_readable = 1; return 0;
      case ECONNRESET: set_state(con, CON_STATE_ERROR); return -1;
      default:
        errorlog_write(srv, kGlueSrc, __LINE__, "ssd", "connection closed - read failed: ", strerror(errno), errno);
        set_state(con, CON_STATE_ERROR);
        return -1;
    }
  }
}

// Finds CR LF CR LF across the read queue's chunks. @return bytes up to its end, or 0.
size_t find_header_end(const chunk_queue* cq) {
  // Holds the last four bytes seen, so the terminator is found even when it is split between
  // chunks. For "GET / HTTP/1.0" followed by CR LF CR LF the result is 14 + 4 = 18.
  uint32_t window = 0;
  size_t pos = 0;
  for (const chunk* c = cq->first; c; c = c->next) {
    const char* p = c->mem->ptr + c->offset;
    size_t n = buf_length(c->mem) - static_cast<size_t>(c->offset);
    for (size_t i = 0; i < n; ++i) {
      window = (window << 8) | static_cast<unsigned char>(p[i]);
      ++pos;
      if (window == 0x0d0a0d0a) return pos;
    }
  }
  return 0;
}

// Adds what the socket has to the read queue and, once a whole header is there, moves exactly that
// part to con->request. Bytes after it, a body or a further request, stay queued. It also works
// when the socket is not readable, which is how a request already queued behind the previous one
// gets picked up.
void read_header(server* srv, connection* con) {
  int rc = 0;
  if (con->is_readable) {
    con->last_read_ts = srv->loop_time;
    bool was_empty = cq_length(con->read_queue) == 0;
    rc = con_read(srv, con);
    if (rc == -1) return;
    // On a kept-alive connection the request starts with its first bytes, so the idle wait before
    // them is not counted as request time.
    if (was_empty && con->request_count > 1 && cq_length(con->read_queue) > 0) {
      con->request_start = srv->loop_time;
      if (srv->request_start_hp) clock_gettime(CLOCK_REALTIME, &con->request_start_hp);
    }
  }
  cq_drop_finished(con->read_queue);
  // Starts the clock for the header deadline in connections_sweep. Zero means that no byte of a
  // header is waiting, which the sweep uses to tell an idle keep-alive connection from a header in
  // progress.
  if (con->read_start_ts == 0 && !cq_is_empty(con->read_queue)) con->read_start_ts = srv->loop_time;
  size_t end = find_header_end(con->read_queue);
  // Checked before the end of file in rc, so a client that sends its request and then shuts down
  // its sending side still gets an answer. An end at 65540 passes; 65541 falls through to the 414
  // below.
  if (end && end <= kMaxHeader + 4) {
    buf_clear(con->request);
    size_t todo = end;
    while (todo) {
      chunk* c = con->read_queue->first;
      size_t n = buf_length(c->mem) - static_cast<size_t>(c->offset);
      if (n > todo) n = todo;
      buf_append(con->request, c->mem->ptr + c->offset, n);
      cq_consume(con->read_queue, static_cast<off_t>(n));
      todo -= n;
    }
    con->read_start_ts = 0;
    set_state(con, CON_STATE_REQUEST_END);
    return;
  }
  if (end || static_cast<size_t>(cq_length(con->read_queue)) > kMaxHeader) {
    errorlog_write(srv, kSrc, __LINE__, "s", "oversized request-header -> sending Status 414");
    con->http_status = 414;
    // The oversized header stays in the read queue, so the connection must not be kept: its bytes
    // would be taken for the next request.
    con->keep_alive = 0;
    con->read_start_ts = 0;
    set_state(con, CON_STATE_HANDLE_REQUEST);
    return;
  }
  // The peer closed before the header was complete, so there is no request to answer.
  if (rc == -2) set_state(con, CON_STATE_ERROR);
}

}  // namespace

// Moves body bytes from the read queue to request_content_queue. Returns HANDLER_GO_ON when the
// body is complete, or already during transfer if bit 1 of stream_request_body is set;
// HANDLER_WAIT_FOR_EVENT when more must arrive; HANDLER_ERROR when the read fails or the peer
// closes early; HANDLER_FINISHED with status 500 when the body cannot be stored.
int conn_read_body(server* srv, connection* con) {
  int rc = 0;
  if (con->is_readable) {
    con->last_read_ts = srv->loop_time;
    rc = con_read(srv, con);
    if (rc == -1) return HANDLER_ERROR;
  }
  cq_drop_finished(con->read_queue);
  chunk_queue* dst = con->request_content_queue;
  off_t missing = con->content_length - dst->bytes_in;
  off_t have = cq_length(con->read_queue);
  // Never takes more than the body still lacks. With content_length 1000, 600 taken in and 500
  // queued, 400 move and the last 100 stay for the next request.
  off_t n = have < missing ? have : missing;
  if (n > 0) {
    // Bodies up to 64 KiB stay in memory; larger ones go to temporary files, so the choice depends
    // on the announced length and not on what has arrived.
    if (con->content_length <= 65536) {
      cq_move(dst, con->read_queue, n);
    } else if (cq_move_to_tempfiles(srv, dst, con->read_queue, n) != 0) {
      con->http_status = 500;
      con->keep_alive = 0;
      con->mode = DIRECT;
      cq_reset(con->write_queue);
      return HANDLER_FINISHED;
    }
  }
  if (dst->bytes_in == con->content_length) {
    con->poll_in = 0;
    // The state may already be further on, for instance CON_STATE_WRITE while a body is streamed,
    // and must not be set back then.
    if (con->state == CON_STATE_READ_POST) set_state(con, CON_STATE_HANDLE_REQUEST);
    return HANDLER_GO_ON;
  }
  // End of file matters only here, after the completeness check: a peer may close its side right
  // after the last body byte.
  if (rc == -2) return HANDLER_ERROR;
  con->poll_in = 1;
  return (con->conf.stream_request_body & 1) ? HANDLER_GO_ON : HANDLER_WAIT_FOR_EVENT;
}

namespace {

// Sends from the write queue with a limit of 262144 passed along, and turns the result into state.
// 0 leaves the socket writable and ends the response if it is complete; 1 means waiting for a poll
// event; -1 is logged as a failure; other values end the connection without a log line.
void write_response(server* srv, connection* con) {
  int rc = network_write_queue(srv, con, con->write_queue, 262144);
  switch (rc) {
    case 0:
      con->last_write_ts = srv->loop_time;
      if (con->response_complete) set_state(con, CON_STATE_RESPONSE_END);
      break;
    case 1:
      con->last_write_ts = srv->loop_time;
      con->is_writable = 0;
      break;
    case -1:
      errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed: write failed on fd", con->fd);
      set_state(con, CON_STATE_ERROR);
      break;
    default:
      set_state(con, CON_STATE_ERROR);
      break;
  }
}

void handle_close_read(connection* con, server* srv) {
  char buf[1024];
  ssize_t r = read(con->fd, buf, sizeof buf);
  // Input that arrives after the response is read and thrown away. On end of file or a real error
  // the start time is set back by 6 seconds, so the test for 6 elapsed seconds in the state
  // machine passes at once.
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) con->close_started_ts = srv->loop_time - 6;
}

// The error handler and direct-mode statuses once a response is decided.
// @return true when the request restarts with a handler.
bool finish_request(server* srv, connection* con) {
  // error_handler_saved_status tells which handler has run: 0 none, positive error_handler,
  // negative error_handler_404. error_handler runs as GET, so the client's own method is put back
  // here.
  if (con->error_handler_saved_status > 0) con->request_method = con->error_handler_saved_method;
  if (con->mode == DIRECT) {
    if (con->error_handler_saved_status > 0) {
      // The page made by error_handler goes out with the status that caused it, for example 500
      // and not the handler's 200.
      con->http_status = con->error_handler_saved_status;
    } else if (con->error_handler_saved_status < 0) {
      // The 404 handler may choose its own status. Only if it ends in 403 or 404 itself is the
      // first one restored: a saved -404 turns its 403 back into 404. A nonzero saved status also
      // keeps the last branch from starting a handler again, so handlers cannot loop.
      if (con->http_status == 403 || con->http_status == 404) con->http_status = -con->error_handler_saved_status;
    } else if (con->http_status >= 400) {
      const buffer* handler = nullptr;
      bool full = false;
      if (!buf_is_empty(con->conf.error_handler)) {
        handler = con->conf.error_handler;
        full = true;
      } else if ((con->http_status == 403 || con->http_status == 404) && !buf_is_empty(con->conf.error_handler_404)) {
        handler = con->conf.error_handler_404;
      }
      if (handler) {
        data_string* ds = data_string_init();
        buf_assign_cstr(ds->key, "REDIRECT_STATUS");
        buf_assign_int(ds->value, con->http_status);
        arr_replace(con->environment, ds);
        // the handler's answer to a 401 still carries the login challenge
        buffer* challenge = nullptr;
        // Copied, because the response headers it lives in are emptied below before the handler
        // runs.
        if (con->http_status == 401) {
          const buffer* v = resp_header_get(con, "WWW-Authenticate");
          if (v) challenge = buf_new_copy(v);
        }
        if (full) {
          modules_call_connection_reset(srv, &srv->plugins, con);
          // Compared before the queue is emptied. The unread rest of a body would otherwise be
          // parsed as the next request's header.
          if (con->request_content_queue->bytes_in != con->content_length) con->keep_alive = 0;
          cq_reset(con->request_content_queue);
          int status = con->http_status;
          connection_reset_response(srv, con);
          con->error_handler_saved_status = status;
          con->error_handler_saved_method = con->request_method;
          con->request_method = HTTP_METHOD_GET;
        } else {
          con->error_handler_saved_status = -con->http_status;
          buf_clear(con->phys_path);
          arr_reset(con->response_headers);
          cq_reset(con->write_queue);
          con->response_complete = 0;
        }
        if (challenge) {
          resp_header_add(con, "WWW-Authenticate", 16, challenge->ptr, buf_length(challenge));
          buf_delete(challenge);
        }
        con->transfer_encoding = 0;
        buf_assign_buffer(con->request_uri, handler);
        buf_clear(con->phys_path);
        con->http_status = 0;
        // The state is left unchanged; the result makes the state machine run the same state
        // again, now with the handler as request_uri.
        return true;
      }
    }
  }
  if (con->http_status == 0) con->http_status = 200;
  set_state(con, CON_STATE_RESPONSE_START);
  return false;
}

// Finishes a request, successful or failed. A kept connection goes back to
// CON_STATE_REQUEST_START; otherwise the sending side is shut down and the record waits in
// CON_STATE_CLOSE.
void end_request(server* srv, connection* con) {
  if (con->http_status) {
    modules_call_request_done(srv, &srv->plugins, con);
    if (con->state != CON_STATE_ERROR) ++srv->con_written;
  }
  // With part of the body still unread, the position of the next request in the stream is unknown,
  // so the connection cannot be reused.
  if (con->state == CON_STATE_ERROR || con->request_content_queue->bytes_in != con->content_length) {
    con->keep_alive = 0;
  }
  if (con->keep_alive) {
    // a socket the last read drained waits for the poll: the client sends its next request
    // only after this answer, so reading at once would find nothing
    const int readable = con->is_readable;
    connection_reset(srv, con);
    con->is_readable = readable;
    set_state(con, CON_STATE_REQUEST_START);
    return;
  }
  int r = modules_call_connection_close(srv, &srv->plugins, con);
  if (r != HANDLER_GO_ON && r != HANDLER_FINISHED) {
    errorlog_write(srv, kSrc, __LINE__, "sd", "unhandling return value", r);
  }
  ++srv->con_closed;
  connection_reset(srv, con);
  // Shuts down only the sending side and keeps reading for a while. A close with unread input can
  // make TCP send a reset, which may destroy response data the client has not read yet.
  if (shutdown(con->fd, SHUT_WR) == 0) {
    con->close_started_ts = srv->loop_time;
    set_state(con, CON_STATE_CLOSE);
    if (srv->server_options.log_state_handling) errorlog_write(srv, kSrc, __LINE__, "sd", "shutdown for fd", con->fd);
  } else {
    connection_close(srv, con);
  }
}

// Derives the poll events from the state and touches the event system only when they change.
// States not listed wait for no socket event.
void set_interest(server* srv, connection* con) {
  int events = 0;
  switch (con->state) {
    case CON_STATE_READ:
    case CON_STATE_CLOSE:
      events = FDEVENT_IN;
      break;
    case CON_STATE_READ_POST:
      if (con->poll_in) events = FDEVENT_IN;
      break;
    case CON_STATE_WRITE:
      // Output is polled only when there is data and the last write found the socket full. Under a
      // traffic limit polling would wake the loop for nothing; connections_sweep lifts the limit
      // and runs the machine.
      if (!cq_is_empty(con->write_queue) && !con->is_writable && !con->traffic_limit_reached) events |= FDEVENT_OUT;
      if (con->poll_in) events |= FDEVENT_IN;
      break;
    default:
      break;
  }
  if (con->fd < 0) return;
  fdevent_node* node = static_cast<size_t>(con->fd) < srv->ev->maxfds ? srv->ev->fdarray[con->fd] : nullptr;
  int old = node ? node->events : 0;
  if (old == events) return;
  // The idle clocks start when waiting starts, so time spent in a handler or backend is not
  // charged to the client.
  if ((events & FDEVENT_IN) && !(old & FDEVENT_IN)) con->last_read_ts = srv->loop_time;
  if ((events & FDEVENT_OUT) && !(old & FDEVENT_OUT)) con->last_write_ts = srv->loop_time;
  fdevent_set_events(srv->ev, &con->fde_ndx, con->fd, events);
}

int fdevent_handler_con(server* srv, void* ctx, int revents) {
  connection* con = static_cast<connection*>(ctx);
  // Queued first, since the code below may only change the state; moving on from there is left to
  // connection_state_machine.
  joblist_append(srv, con);
  if (revents & FDEVENT_IN) con->is_readable = 1;
  if (revents & FDEVENT_OUT) con->is_writable = 1;
  if (revents & ~(FDEVENT_IN | FDEVENT_OUT)) {
    if (con->state == CON_STATE_CLOSE) {
      con->close_started_ts = srv->loop_time - 6;  // the peer is gone: nothing left to drain
    } else if (revents & (FDEVENT_HUP | FDEVENT_ERR)) {
      set_state(con, CON_STATE_ERROR);
    } else {
      errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed: poll() -> ???", revents);
      set_state(con, CON_STATE_ERROR);
    }
  }
  if (con->state == CON_STATE_READ) {
    read_header(srv, con);
  } else if (con->state == CON_STATE_WRITE && !cq_is_empty(con->write_queue) && con->is_writable) {
    write_response(srv, con);
  } else if (con->state == CON_STATE_CLOSE) {
    handle_close_read(con, srv);
  }
  return HANDLER_FINISHED;
}

}  // namespace

// Runs states until one neither changes nor asks for another round, then sets the poll events. It
// may close the connection: the record is then in the pool with ndx -1, and callers must check
// this before going on, as connections_sweep does.
void connection_state_machine(server* srv, connection* con) {
  const bool log = srv->server_options.log_state_handling != 0;
  if (log) errorlog_write(srv, kSrc, __LINE__, "sds", "state at start", con->fd, connection_state_name(con->state));
  bool repeat = true;
  while (repeat) {
    const int before = con->state;
    bool again = false;
    if (log) errorlog_write(srv, kSrc, __LINE__, "sds", "state for fd", con->fd, connection_state_name(con->state));
    switch (con->state) {
      case CON_STATE_CONNECT:
        cq_reset(con->read_queue);
        con->request_count = 0;
        break;
      case CON_STATE_REQUEST_START:
        con->request_start = con->last_read_ts = srv->loop_time;
        if (srv->request_start_hp) clock_gettime(CLOCK_REALTIME, &con->request_start_hp);
        ++con->request_count;
        con->loops_per_request = 0;
        set_state(con, CON_STATE_READ);
        break;
      case CON_STATE_READ:
        read_header(srv, con);
        break;
      case CON_STATE_REQUEST_END:
        buf_clear(con->uri_authority);
        buf_clear(con->uri_path);
        buf_clear(con->uri_query);
        buf_clear(con->orig_uri);
        ++srv->con_read;
        // A nonzero result from request_parse leads through the body state; zero goes straight to
        // handling.
        set_state(con, request_parse(srv, con) ? CON_STATE_READ_POST : CON_STATE_HANDLE_REQUEST);
        break;
      case CON_STATE_READ_POST:
      case CON_STATE_HANDLE_REQUEST: {
        int r = response_prepare(srv, con);
        // A response that is complete, or has begun and may be streamed, moves on to the writing
        // states even though its handler still waits for events.
        if (r == HANDLER_WAIT_FOR_EVENT &&
            (con->response_complete || (con->response_started && (con->conf.stream_response_body & 1)))) {
          r = HANDLER_FINISHED;
        }
        switch (r) {
          case HANDLER_WAIT_FOR_EVENT:
            break;
          case HANDLER_FINISHED:
            again = finish_request(srv, con);
            break;
          case HANDLER_WAIT_FOR_FD:
            ++srv->fds_wanted;
            list_append(&srv->fdwaitqueue, con, "NULL != srv->fdwaitqueue->ptr");
            break;
          case HANDLER_COMEBACK:
            again = true;
            break;
          case HANDLER_ERROR:
            set_state(con, CON_STATE_ERROR);
            break;
          default:
            errorlog_write(srv, kSrc, __LINE__, "sdd", "unknown ret-value: ", con->fd, r);
            break;
        }
        break;
      }
      case CON_STATE_RESPONSE_START:
        conn_prepare_response(srv, con);
        set_state(con, CON_STATE_WRITE);
        break;
      case CON_STATE_WRITE:
        // Alternates between sending queued data and asking the handler for more. It goes on while
        // there is something to send to a writable socket, or when an empty queue and a complete
        // response only need the step to CON_STATE_RESPONSE_END; otherwise it leaves to wait.
        do {
          if (!cq_is_empty(con->write_queue) && con->is_writable) {
            write_response(srv, con);
            if (con->state != CON_STATE_WRITE) break;
          } else if (cq_is_empty(con->write_queue) && con->response_complete) {
            set_state(con, CON_STATE_RESPONSE_END);
            break;
          }
          if (con->mode != DIRECT && !con->response_complete) {
            int r = modules_call_subrequest(srv, &srv->plugins, con);
            if (r == HANDLER_WAIT_FOR_FD) {
              ++srv->fds_wanted;
              list_append(&srv->fdwaitqueue, con, "NULL != srv->fdwaitqueue->ptr");
            } else if (r == HANDLER_ERROR) {
              set_state(con, CON_STATE_ERROR);
            } else if (r == HANDLER_COMEBACK || r < 1 || r > 6) {
              errorlog_write(srv, kSrc, __LINE__, "sdd", "unexpected subrequest handler ret-value: ", con->fd, r);
              set_state(con, CON_STATE_ERROR);
            }
          }
        } while (con->state == CON_STATE_WRITE &&
                 ((!cq_is_empty(con->write_queue) && con->is_writable) ||
                  (cq_is_empty(con->write_queue) && con->response_complete)));
        break;
      case CON_STATE_RESPONSE_END:
      case CON_STATE_ERROR:
        end_request(srv, con);
        break;
      case CON_STATE_CLOSE:
        handle_close_read(con, srv);
        if (srv->loop_time - con->close_started_ts >= 6) {
          if (log) errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed for fd", con->fd);
          connection_close(srv, con);
        }
        break;
      default:
        errorlog_write(srv, kSrc, __LINE__, "sdd", "unknown state:", con->fd, con->state);
        break;
    }
    repeat = again || con->state != before;
    // CON_STATE_CONNECT is where connection_close leaves a record, so the loop must stop although
    // the state has changed.
    if (con->state == CON_STATE_CONNECT) repeat = false;
  }
  if (log) errorlog_write(srv, kSrc, __LINE__, "sds", "state at exit:", con->fd, connection_state_name(con->state));
  set_interest(srv, con);
}

// Checks the active connections against their time and rate limits. A timeout only sets
// CON_STATE_ERROR; the state machine run at the end of the pass does the actual teardown.
void connections_sweep(server* srv) {
  const time_t now = srv->loop_time;
  for (size_t i = 0; i < srv->conns.used; ++i) {
    connection* con = srv->conns.ptr[i];
    bool changed = false;
    fdevent_node* node = srv->ev->fdarray[con->fd];
    const bool reading = node && (node->events & FDEVENT_IN);
    if (con->state == CON_STATE_CLOSE) {
      // In whole seconds this equals the test for at least 6 in the state machine, so the run it
      // triggers does close the connection.
      if (now - con->close_started_ts > 5) changed = true;
    } else if (reading) {
      // Between two requests, with no byte of the next one here, only the keep-alive time applies.
      if (con->state == CON_STATE_READ && con->request_count > 1 && con->read_start_ts == 0) {
        if (now - con->last_read_ts > con->keep_alive_idle) {
          if (con->conf.log_request_handling) {
            errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed - keep-alive timeout:", con->fd);
          }
          set_state(con, CON_STATE_ERROR);
          changed = true;
        }
      } else {
        // a header must be whole within a short time of the connection's start (or of its
        // first byte after a keep-alive wait), however it trickles in; a body must keep
        // moving
        bool idle = now - con->last_read_ts > con->conf.max_read_idle;
        if (con->state == CON_STATE_READ) {
          // The shorter of the two limits counts. With max_read_idle 60 and a first byte at second
          // 100, the header is too late at 111, as 11 > 10; with max_read_idle 5 it is already
          // late at 106. A new connection that sends nothing is measured from request_start.
          const time_t limit = con->conf.max_read_idle < kHeaderSeconds ? con->conf.max_read_idle : kHeaderSeconds;
          const time_t start = con->read_start_ts ? con->read_start_ts : con->request_start;
          if (now - start > limit) idle = true;
        }
        if (idle) {
          if (con->conf.log_request_handling) {
            errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed - read timeout:", con->fd);
          }
          set_state(con, CON_STATE_ERROR);
          changed = true;
        }
      }
    }
    // a body or response must move at least kMinProgress bytes per idle period
    if (con->state == CON_STATE_READ_POST || con->state == CON_STATE_WRITE) {
      const bool writing = con->state == CON_STATE_WRITE;
      const off_t moved = writing ? con->bytes_written : con->bytes_read;
      const time_t period = writing ? con->conf.max_write_idle : con->conf.max_read_idle;
      // A new state takes a fresh baseline, because reading and writing use different byte
      // counters. connection_reset zeroes progress_ts, so a later request is not measured against
      // an old mark.
      if (con->progress_state != con->state || con->progress_ts == 0) {
        con->progress_state = con->state;
        con->progress_ts = now;
        con->progress_mark = moved;
      } else if (now - con->progress_ts > period) {
        if (moved - con->progress_mark < kMinProgress && con->state != CON_STATE_ERROR) {
          if (con->conf.log_timeouts || con->conf.log_request_handling) {
            errorlog_write(srv, kSrc, __LINE__, "sd", "connection closed - too slow:", con->fd);
          }
          set_state(con, CON_STATE_ERROR);
          changed = true;
        }
        con->progress_ts = now;
        con->progress_mark = moved;
      }
    } else {
      con->progress_state = -1;
    }
    if (con->state == CON_STATE_WRITE && con->last_write_ts && now - con->last_write_ts > con->conf.max_write_idle) {
      if (con->conf.log_timeouts) {
        errorlog_write(srv, kSrc, __LINE__, "sbsbsosds", "NOTE: a request from", con->dst_addr_buf, "for",
                       con->uri_path, "timed out after writing", con->bytes_written, "bytes. We waited",
                       static_cast<int>(con->conf.max_write_idle),
                       "seconds. If this a problem increase server.max-write-idle");
      }
      set_state(con, CON_STATE_ERROR);
      changed = true;
    }
    if (con->traffic_limit_reached) {
      off_t secs = now - con->connection_start;
      // Avoids a division by zero within the connection's first second.
      if (secs < 1) secs = 1;
      // Sending resumes once the average falls below the limit. At 100 KiB/s (102400 bytes),
      // 2000000 bytes after 10 seconds give 200000 and the connection waits; after 20 seconds they
      // give 100000 and it goes on. A limit of 0 releases it at once.
      if (con->conf.kbytes_per_second == 0 ||
          con->bytes_written / secs < static_cast<off_t>(con->conf.kbytes_per_second) * 1024) {
        con->traffic_limit_reached = 0;
        changed = true;
      }
    }
    con->bytes_written_cur_second = 0;
    if (con->conf.global_bytes_per_second_cnt_ptr) *con->conf.global_bytes_per_second_cnt_ptr = 0;
    if (changed) {
      connection_state_machine(srv, con);
      // Steps back to visit the record moved into slot i. At i == 0 the unsigned value wraps
      // around and the loop's ++i brings it back to 0.
      if (con->ndx < 0) --i;  // closed: the last active one took its place
    }
  }
}

}  // namespace httpd
