// The connection state machine driven by hand over socket pairs and a loopback listener:
// no server loop runs, so the test decides when bytes arrive and when a second passes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/gateway.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/server.h"
#include "public/kyui/httpd/stat_cache.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

// A configured server record with an event loop and a listening socket record, whose
// connections the test makes from socket pairs or accepts from a loopback listener.
struct Machine {
  zxtest::TempDir dir;
  server* srv = server_init();
  srv_socket* sock = static_cast<srv_socket*>(calloc(1, sizeof(srv_socket)));
  std::vector<int> peers;  // the test's ends
  explicit Machine(const std::string& conf = "") {
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = -1;
    const std::string path = dir.file("httpd.conf");
    std::string text = "server.document-root = \"" + dir.path() + "\"\n" + conf;
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir.path());
    EXPECT_TRUE(zxtest::writeFile(path, text));
    EXPECT_EQ(0, conf_load_main(srv, path.c_str()));
    srv->stat_cache = stat_cache_new();
    srv->ev = fdevent_init(srv, 65536, FDEVENT_HANDLER_POLL);
    srv->writer = network_backend_sendfile;
    srv->loop_time = time(nullptr);
    sock->fd = -1;
    sock->fde_ndx = -1;
    sock->is_unix = 1;
    sock->addr.ss_family = AF_UNIX;
    sock->srv_token = buf_new();
  }
  ~Machine() {
    connections_free(srv);
    if (sock->fd >= 0) close(sock->fd);
    buf_delete(sock->srv_token);
    free(sock);
    for (int fd : peers) close(fd);
    fdevent_release(srv->ev);
    stat_cache_delete(srv->stat_cache);
    server_free(srv);
  }
  // A connection over a socket pair whose server end sends at most about sndbuf bytes at a
  // time. *peer is the test's end.
  connection* pair(int* peer, int sndbuf = 0, srv_socket* on = nullptr) {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv));
    if (sndbuf) setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    peers.push_back(sv[1]);
    *peer = sv[1];
    sock_addr addr = {};
    addr.plain.sa_family = AF_UNIX;
    return connection_take(srv, sv[0], on ? on : sock, &addr);
  }
  void close_peer(int peer) {
    for (int& fd : peers) {
      if (fd == peer) fd = -1;
    }
    close(peer);
  }
  // One pass of the server loop without waiting: the ready descriptors' handlers, then the
  // job list.
  void pump() {
    fdevent_loop* ev = srv->ev;
    const int n = fdevent_poll(ev, 0);
    for (int i = 0, ndx = -1; i < n; ++i) {
      ndx = fdevent_next_ready(ev, ndx);
      if (ndx < 0) break;
      const int revents = fdevent_ready_events(ev, ndx);
      const int fd = fdevent_ready_fd(ev, ndx);
      fdevent_handler_of(ev, fd)(srv, fdevent_context_of(ev, fd), revents);
    }
    std::vector<connection*> jobs(srv->joblist.ptr, srv->joblist.ptr + srv->joblist.used);
    srv->joblist.used = 0;
    for (connection* con : jobs) {
      con->in_job_list = 0;
      connection_state_machine(srv, con);
    }
  }
  int interest(const connection* con) const {
    const fdevent_node* node = srv->ev->fdarray[con->fd];
    return node ? node->events : -1;
  }
};

void send_text(int fd, const std::string& s) {
  ASSERT_EQ(static_cast<ssize_t>(s.size()), write(fd, s.data(), s.size()));
}

// What the peer can read now.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return out;
}

}  // namespace

// The read queue takes a new chunk once the last one has less than 4 KiB free: the end of
// a header that arrives in two reads of 14,000 bytes and a few more spans both chunks.
TEST(HttpdConnections, AHeaderEndSplitOverTwoReadChunksIsFound) {
  const char* const tails[][2] = {{"\r\n\r", "\n"}, {"\r\n", "\r\n"}, {"\r", "\n\r\n"}};
  for (const auto& tail : tails) {
    Machine m;
    int peer;
    connection* con = m.pair(&peer);
    std::string first = "GET /missing HTTP/1.0\r\nX-Pad: ";
    first += std::string(14000 - first.size() - strlen(tail[0]), 'p') + tail[0];
    send_text(peer, first);
    connection_state_machine(m.srv, con);
    ASSERT_EQ(CON_STATE_READ, con->state) << tail[1];
    ASSERT_EQ(14000, cq_length(con->read_queue));
    send_text(peer, tail[1]);
    m.pump();
    EXPECT_EQ("HTTP/1.0 404 Not Found", drain(peer).substr(0, 22)) << tail[1];
  }
}

// A record that ended while a body was still awaited, or while a response was being
// written, serves its next connection as a fresh one: no read interest of the old body
// and no progress marks of the old response.
TEST(HttpdConnections, AReusedRecordKeepsNothingOfItsLastConnection) {
  Machine m("server.max-write-idle = 1\nserver.errorfile-prefix = \"@DIR@/err\"\n");
  ASSERT_TRUE(zxtest::writeFile(m.dir.file("err404.html"), std::string(1 << 20, 'b')));
  const time_t t0 = m.srv->loop_time;
  const std::string get = "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";

  // A: a body that never comes whole.
  int a_peer;
  connection* a = m.pair(&a_peer);
  send_text(a_peer, "POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  connection_state_machine(m.srv, a);
  ASSERT_EQ(CON_STATE_READ_POST, a->state);
  ASSERT_EQ(FDEVENT_IN, m.interest(a));
  m.close_peer(a_peer);
  m.pump();
  ASSERT_EQ(CON_STATE_CONNECT, a->state);

  // B, on the same record: a long answer being written wants writability only.
  int b_peer;
  connection* b = m.pair(&b_peer, 8192);
  ASSERT_EQ(a, b);
  send_text(b_peer, get);
  connection_state_machine(m.srv, b);
  ASSERT_EQ(CON_STATE_WRITE, b->state);
  EXPECT_EQ(FDEVENT_OUT, m.interest(b));

  // B is marked at a sweep, read for a while, marked again, then its peer goes away.
  m.srv->loop_time = t0 + 1;
  connections_sweep(m.srv);
  m.srv->loop_time = t0 + 2;
  size_t got = 0;
  for (int i = 0; i < 5000 && got < 400000; ++i) {
    got += drain(b_peer).size();
    m.pump();
  }
  ASSERT_GE(got, 400000u);
  m.srv->loop_time = t0 + 3;
  connections_sweep(m.srv);
  ASSERT_EQ(CON_STATE_WRITE, b->state);
  m.close_peer(b_peer);
  m.pump();
  ASSERT_EQ(CON_STATE_CONNECT, b->state);

  // C, on the same record, two seconds on: its first sweep only marks where it stands.
  int c_peer;
  connection* c = m.pair(&c_peer, 8192);
  ASSERT_EQ(b, c);
  m.srv->loop_time = t0 + 5;
  send_text(c_peer, get);
  connection_state_machine(m.srv, c);
  ASSERT_EQ(CON_STATE_WRITE, c->state);
  connections_sweep(m.srv);
  EXPECT_EQ(CON_STATE_WRITE, c->state);
  EXPECT_EQ(FDEVENT_OUT, m.interest(c));
}

namespace {

std::string server_port_variable(server* srv, connection* con) {
  gw_host h;
  std::string port = "(none)";
  gw_cgi_vars(srv, con, &h, gw_cgi_options{}, [&](const char* n, size_t nl, const char* v, size_t vl) {
    if (std::string(n, nl) == "SERVER_PORT") port.assign(v, vl);
    return true;
  });
  return port;
}

}  // namespace

// A record taken on a Unix-domain listening socket after it served a TCP one reports the
// port of its own listening socket (none), to conditions, includes and gateways alike.
TEST(HttpdConnections, AReusedRecordReportsItsOwnListeningSocketsPort) {
  Machine m;
  struct Listening : srv_socket {
    Listening() : srv_socket() { srv_token = buf_new(); }
    ~Listening() { buf_delete(srv_token); }
  } tcp;
  tcp.fd = -1;
  tcp.fde_ndx = -1;
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&tcp.addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(8123);
  int a_peer;
  connection* a = m.pair(&a_peer, 0, &tcp);
  EXPECT_EQ(8123, a->srv_port);
  EXPECT_EQ("8123", server_port_variable(m.srv, a));
  send_text(a_peer, "GET /missing HTTP/1.0\r\n\r\n");
  connection_state_machine(m.srv, a);
  EXPECT_EQ("HTTP/1.0 404 Not Found", drain(a_peer).substr(0, 22));
  m.close_peer(a_peer);
  for (int i = 0; i < 100 && a->state != CON_STATE_CONNECT; ++i) m.pump();
  ASSERT_EQ(CON_STATE_CONNECT, a->state);

  int b_peer;
  connection* b = m.pair(&b_peer);
  ASSERT_EQ(a, b);
  EXPECT_EQ(0, b->srv_port);
  EXPECT_EQ("0", server_port_variable(m.srv, b));
  m.close_peer(b_peer);
  m.pump();
}

// Once "server.max-connections" are active nothing more is accepted; the waiting clients
// stay queued, not refused, and the next is taken when one closes.
TEST(HttpdConnections, NothingIsAcceptedAtTheConnectionLimit) {
  Machine m("server.max-connections = 3\n");
  m.srv->conn_limit = m.srv->server_options.max_conns;  // as the main routine takes it
  m.sock->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  m.sock->is_unix = 0;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(m.sock->fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(m.sock->fd, 16));
  socklen_t len = sizeof a;
  getsockname(m.sock->fd, reinterpret_cast<sockaddr*>(&a), &len);
  memcpy(&m.sock->addr, &a, sizeof a);
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << i;
    m.peers.push_back(fd);
    clients.push_back(fd);
  }
  std::vector<connection*> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(connection_accept(m.srv, m.sock));
    ASSERT_NE(nullptr, taken.back()) << i;
  }
  EXPECT_EQ(nullptr, connection_accept(m.srv, m.sock));
  EXPECT_EQ(3u, m.srv->conns.used);
  for (int fd : clients) {
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0)) << "a waiting client was refused";
  }
  connection_close(m.srv, taken[0]);
  EXPECT_NE(nullptr, connection_accept(m.srv, m.sock));
  EXPECT_EQ(nullptr, connection_accept(m.srv, m.sock));
}

// A peer that has hung up (both ways) is not answered: the request it left behind is not
// even parsed, and the record goes back after a short drain.
TEST(HttpdConnections, APeerThatHungUpIsNotAnswered) {
  Machine m;
  int peer;
  connection* con = m.pair(&peer);
  connection_state_machine(m.srv, con);
  ASSERT_EQ(CON_STATE_READ, con->state);
  send_text(peer, "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  m.close_peer(peer);
  for (int i = 0; i < 3 && con->state != CON_STATE_CONNECT; ++i) m.pump();  // the half-close drains
  EXPECT_EQ(CON_STATE_CONNECT, con->state);
  EXPECT_EQ(0u, m.srv->con_read);
  EXPECT_EQ(0u, m.srv->conns.used);
}

// Request state a module leaves in its slot when the record is reset is reported under that
// module's name and cleared. A module's slot is its id, its place in the table + 1.
TEST(HttpdConnections, AModuleSlotLeftSetIsReportedUnderItsNameAndCleared) {
  Machine m("server.modules = ( \"mod_usertrack\" )\n");
  ASSERT_EQ(0, modules_load(m.srv, &m.srv->plugins));
  ASSERT_EQ(4u, m.srv->plugins.used);  // indexfile, usertrack, dirlisting, staticfile
  int log[2];
  ASSERT_EQ(0, pipe2(log, O_NONBLOCK | O_CLOEXEC));
  m.peers.push_back(log[0]);
  m.peers.push_back(log[1]);
  m.srv->errorlog_fd = log[1];
  int peer;
  connection* con = m.pair(&peer);
  int state = 0;
  for (size_t i = 0; i < m.srv->plugins.used; ++i) {
    const std::string name = m.srv->plugins.ptr[i]->name->ptr;
    con->plugin_ctx[i + 1] = &state;
    connection_reset(m.srv, con);
    EXPECT_EQ(nullptr, con->plugin_ctx[i + 1]) << name;
    std::string logged = drain(log[0]);
    while (!logged.empty() && (logged.back() == ' ' || logged.back() == '\n')) logged.pop_back();
    const std::string tail = "missing cleanup in " + name;  // one line, ending with the name
    EXPECT_EQ(0, logged.compare(logged.size() - std::min(logged.size(), tail.size()), tail.size(), tail)) << logged;
    EXPECT_EQ(0, std::count(logged.begin(), logged.end(), '\n')) << logged;
  }
  connection_reset(m.srv, con);
  EXPECT_EQ("", drain(log[0])) << "nothing left set";
  m.srv->errorlog_fd = -1;
  modules_free(m.srv, &m.srv->plugins);
}

// After a keep-alive answer the connection waits for readability, and a request that
// comes later, whole or in pieces, is answered when it arrives, as are pipelined ones.
TEST(HttpdConnections, AKeepAliveConnectionAnswersRequestsThatComeLater) {
  Machine m;
  const std::string get = "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string answer = "HTTP/1.1 404 Not Found";
  auto answers = [&](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find(answer); at != std::string::npos; at = out.find(answer, at + 1)) ++n;
    return n;
  };
  int peer;
  connection* con = m.pair(&peer);
  send_text(peer, get);
  connection_state_machine(m.srv, con);
  EXPECT_EQ(1u, answers(drain(peer)));
  ASSERT_EQ(CON_STATE_READ, con->state);
  EXPECT_EQ(FDEVENT_IN, m.interest(con));
  m.pump();  // nothing has come: nothing is answered
  EXPECT_EQ("", drain(peer));
  send_text(peer, get.substr(0, 10));
  m.pump();
  EXPECT_EQ("", drain(peer));
  send_text(peer, get.substr(10));
  m.pump();
  EXPECT_EQ(1u, answers(drain(peer)));
  send_text(peer, get + get);
  m.pump();
  EXPECT_EQ(2u, answers(drain(peer)));
  EXPECT_EQ(4, con->request_count - 1);
  EXPECT_EQ(CON_STATE_READ, con->state);
}
