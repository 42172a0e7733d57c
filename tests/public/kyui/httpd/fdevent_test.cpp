/*
 * Exercises the descriptor event loop with real pipes and socket pairs, mostly once per back-end,
 * poll and select. A test creates a loop on a LoggedServer, attaches a handler to each descriptor,
 * sets the wanted events and then walks the results of a poll as the main loop would. The back-end
 * index belongs to the caller: setting events fills it in and removing resets it to -1. Teardown
 * follows the order remove, detach, close, and several tests finish by checking that the error log
 * stayed empty.
 */
#include "public/kyui/httpd/fdevent.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/server.h"

using namespace httpd;

namespace {

// A server record whose error log goes into a pipe the test reads.
struct LoggedServer {
  server* srv = server_init();
  int fds[2];
  LoggedServer() {
    // Non-blocking, because log() reads until the pipe is empty while the write end is still open;
    // a blocking read would hang there.
    EXPECT_EQ(0, pipe2(fds, O_NONBLOCK));
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = fds[1];
    srv->loop_time = 1;
  }
  ~LoggedServer() {
    close(fds[0]);
    close(fds[1]);
    server_free(srv);
  }
  // Drains the pipe, so a second call returns only what was logged since the first.
  std::string log() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
};

struct Seen {
  std::vector<std::pair<int, int>> events;  // fd, bits
};

// Hands the bits back as its result, which is how pass() learns what the loop delivered to a
// handler.
int record(server*, void* ctx, int revents) {
  (void)ctx;
  return revents;
}

// One pass as the main loop runs it: the handler's context collects (fd, bits).
std::vector<std::pair<int, int>> pass(fdevent_loop* ev, int timeout_ms) {
  std::vector<std::pair<int, int>> got;
  int n = fdevent_poll(ev, timeout_ms);
  // The walk starts from -1 and ends after n entries or at the first -1, whichever comes first.
  for (int ndx = -1, i = 0; i < n; ++i) {
    ndx = fdevent_next_ready(ev, ndx);
    if (ndx == -1) break;
    int fd = fdevent_ready_fd(ev, ndx);
    int bits = fdevent_ready_events(ev, ndx);
    fdevent_handler h = fdevent_handler_of(ev, fd);
    // Holds only if each descriptor that gets reported was attached with record, so tests with
    // other handlers need their own walk.
    EXPECT_EQ(&record, h);
    got.emplace_back(fd, h(nullptr, fdevent_context_of(ev, fd), bits));
  }
  return got;
}

// The parameter is the back-end kind given to fdevent_init.
class HttpdEventLoop : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(HttpdEventLoop, ReadableWritableAndHangUp) {
  LoggedServer ls;
  fdevent_loop* ev = fdevent_init(ls.srv, 1024, GetParam());
  ASSERT_NE(nullptr, ev);
  ASSERT_EQ(0, fdevent_reset_backend(ev));
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  int p[2];
  ASSERT_EQ(0, pipe(p));
  // -1 stands for a descriptor not yet registered with the back-end.
  int ndx_sock = -1, ndx_pipe = -1;
  ASSERT_EQ(0, fdevent_attach(ev, sp[0], record, nullptr));
  ASSERT_EQ(0, fdevent_attach(ev, p[0], record, nullptr));
  fdevent_set_events(ev, &ndx_sock, sp[0], FDEVENT_IN);
  fdevent_set_events(ev, &ndx_pipe, p[0], FDEVENT_IN);
  EXPECT_TRUE(pass(ev, 0).empty());

  ASSERT_EQ(1, write(p[1], "x", 1));
  auto got = pass(ev, 1000);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(p[0], got[0].first);
  EXPECT_EQ(FDEVENT_IN, got[0].second);

  // Adding OUT while IN is set changes nothing; clearing IN leaves OUT out as well.
  fdevent_add_events(ev, &ndx_sock, sp[0], FDEVENT_IN | FDEVENT_OUT);
  EXPECT_EQ(FDEVENT_IN, ev->fdarray[sp[0]]->events);
  // OUT alone does not overlap the IN already set, so this call takes effect, and the idle socket
  // is writable at once.
  fdevent_add_events(ev, &ndx_sock, sp[0], FDEVENT_OUT);
  got = pass(ev, 1000);
  bool sock_out = false;
  for (auto& g : got) sock_out |= g.first == sp[0] && (g.second & FDEVENT_OUT);
  EXPECT_TRUE(sock_out);
  fdevent_clear_events(ev, &ndx_sock, sp[0], FDEVENT_OUT);
  EXPECT_EQ(FDEVENT_IN, ev->fdarray[sp[0]]->events);

  // Hang-up: poll reports HUP, select reports readable (and the read gives 0).
  char c;
  // Takes the byte written earlier, so that the pipe is next reported for the hang-up alone and
  // the read below can give 0.
  ASSERT_EQ(1, read(p[0], &c, 1));
  close(p[1]);
  close(sp[1]);
  got = pass(ev, 1000);
  ASSERT_EQ(2u, got.size());
  for (auto& g : got) {
    if (GetParam() == FDEVENT_HANDLER_POLL) {
      // Only the HUP bit is tested, since poll may report IN along with it.
      EXPECT_TRUE(g.second & FDEVENT_HUP) << g.first << " " << g.second;
    } else {
      EXPECT_EQ(FDEVENT_IN, g.second) << g.first;
      EXPECT_EQ(0, read(g.first, &c, 1));
    }
  }
  int last = -1;
  // Steps over the two entries of the last pass; asking after the second must give -1.
  for (int i = 0; i < 2; ++i) last = fdevent_next_ready(ev, last);
  EXPECT_EQ(-1, fdevent_next_ready(ev, last));

  fdevent_remove(ev, &ndx_sock, sp[0]);
  fdevent_remove(ev, &ndx_pipe, p[0]);
  EXPECT_EQ(-1, ndx_sock);
  // Removing clears the wanted events but keeps the slot; only detaching empties it.
  EXPECT_EQ(0, ev->fdarray[p[0]]->events);
  fdevent_detach(ev, sp[0]);
  fdevent_detach(ev, p[0]);
  EXPECT_EQ(nullptr, ev->fdarray[p[0]]);
  close(sp[0]);
  close(p[0]);
  fdevent_release(ev);
  EXPECT_EQ("", ls.log());
}

namespace {

// Two readable sockets in one pass: the first one handled closes the other, and a new
// descriptor may take the closed one's number before the walk reaches it.
struct Closing {
  fdevent_loop* ev;
  // Both arrays belong to the test, so what the handler changes in them is seen by its cleanup.
  int* fd;   // the two registered descriptors
  int* ndx;  // their back-end indices
  bool reopen;
  int reopened;
  int reopened_ndx;
  std::vector<int> handled;
};

int close_the_other(server*, void* ctx, int) {
  Closing* c = static_cast<Closing*>(ctx);
  // The walk appends a descriptor before calling its handler, so the last entry is the one being
  // handled now.
  const int self = c->handled.back();
  char byte;
  // Taking the byte keeps this descriptor quiet in the next pass, where only the reopened one is
  // expected.
  EXPECT_EQ(1, read(self, &byte, 1));
  const int other = self == c->fd[0] ? 1 : 0;
  // Deregistered while the number still belongs to this descriptor; after the close, the pipe
  // below may get the same number.
  fdevent_remove(c->ev, &c->ndx[other], c->fd[other]);
  fdevent_detach(c->ev, c->fd[other]);
  close(c->fd[other]);
  if (c->reopen) {
    int p[2];
    EXPECT_EQ(0, pipe(p));
    // the lowest free number: the one just closed
    EXPECT_EQ(c->fd[other], p[0]);
    c->reopened = p[0];
    close(p[1]);  // its read end reports the hang-up from the next poll on
    // Attached with record, because the next walk is done by pass(), which expects that handler.
    fdevent_attach(c->ev, p[0], record, nullptr);
    fdevent_set_events(c->ev, &c->reopened_ndx, p[0], FDEVENT_IN);
  }
  // Tells the cleanup that this one is already closed. It comes last because the number is needed
  // up to here.
  c->fd[other] = -1;
  return HANDLER_GO_ON;
}

}  // namespace

// A descriptor closed while the main loop walks a pass's results is not handled later in
// that pass, nor is a new descriptor that took its number.
TEST_P(HttpdEventLoop, ADescriptorClosedDuringAPassIsNotHandledLaterInIt) {
  for (const bool reopen : {false, true}) {
    LoggedServer ls;
    fdevent_loop* ev = fdevent_init(ls.srv, 1024, GetParam());
    ASSERT_NE(nullptr, ev);
    ASSERT_EQ(0, fdevent_reset_backend(ev));
    int a[2], b[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, b));
    int fd[2] = {a[0], b[0]}, ndx[2] = {-1, -1}, peer[2] = {a[1], b[1]};
    // The two -1 values are the reopened descriptor and its index, both unset until the handler
    // runs.
    Closing c{ev, fd, ndx, reopen, -1, -1, {}};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(0, fdevent_attach(ev, fd[i], close_the_other, &c));
      fdevent_set_events(ev, &ndx[i], fd[i], FDEVENT_IN);
      ASSERT_EQ(1, write(peer[i], "x", 1));
    }
    const int n = fdevent_poll(ev, 1000);
    // Both sockets hold a byte, so the poll counts two, although only one of them may be handled
    // below.
    ASSERT_EQ(2, n) << reopen;
    for (int k = -1, i = 0; i < n; ++i) {
      k = fdevent_next_ready(ev, k);
      // Expected on the second step once the other entry is gone: n was counted before the handler
      // closed it.
      if (k == -1) break;
      const int ready = fdevent_ready_fd(ev, k);
      // what the main loop would hand to fdevent_handler_of, which stops on these
      ASSERT_GE(ready, 0) << "closed entry reported, " << (reopen ? "reopened" : "closed");
      ASSERT_NE(nullptr, ev->fdarray[ready]) << ready;
      // Must come before the call, as the handler finds itself through the last entry.
      c.handled.push_back(ready);
      fdevent_handler_of(ev, ready)(ls.srv, fdevent_context_of(ev, ready), fdevent_ready_events(ev, k));
    }
    EXPECT_EQ(1u, c.handled.size()) << reopen;
    if (reopen) {
      // the new descriptor is reported from the next pass on
      const auto got = pass(ev, 1000);
      // The surviving socket has no unread byte left, so only the hang-up of the new pipe shows.
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(c.reopened, got[0].first);
      fdevent_remove(ev, &c.reopened_ndx, c.reopened);
      fdevent_detach(ev, c.reopened);
      close(c.reopened);
    }
    for (int i = 0; i < 2; ++i) {
      // Skips the one the handler closed. Its number may have been used again for the reopened
      // pipe, which is closed above.
      if (fd[i] >= 0) {
        fdevent_remove(ev, &ndx[i], fd[i]);
        fdevent_detach(ev, fd[i]);
        close(fd[i]);
      }
      close(peer[i]);
    }
    fdevent_release(ev);
    EXPECT_EQ("", ls.log());
  }
}

// Runs each parameterized test once per back-end and puts the back-end's name at the end of the
// test name.
INSTANTIATE_TEST_SUITE_P(Backends, HttpdEventLoop,
                         ::testing::Values(FDEVENT_HANDLER_POLL, FDEVENT_HANDLER_SELECT),
                         [](const auto& info) { return info.param == FDEVENT_HANDLER_POLL ? "poll" : "select"; });

// Follows the indices of the poll back-end: p[0] gets 0 and p[1] gets 1, then removing p[0] frees
// 0 and q[0] receives it.
TEST(HttpdEventLoopPoll, FreedEntryIsReused) {
  LoggedServer ls;
  fdevent_loop* ev = fdevent_init(ls.srv, 1024, FDEVENT_HANDLER_POLL);
  ASSERT_NE(nullptr, ev);
  int p[2], q[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(0, pipe(q));
  int a = -1, b = -1, c = -1;
  fdevent_attach(ev, p[0], record, nullptr);
  fdevent_attach(ev, p[1], record, nullptr);
  fdevent_attach(ev, q[0], record, nullptr);
  fdevent_set_events(ev, &a, p[0], FDEVENT_IN);
  fdevent_set_events(ev, &b, p[1], FDEVENT_OUT);
  EXPECT_EQ(0, a);
  EXPECT_EQ(1, b);
  fdevent_remove(ev, &a, p[0]);
  fdevent_set_events(ev, &c, q[0], FDEVENT_IN);
  EXPECT_EQ(0, c);  // the freed entry, the array does not grow
  int same = c;
  fdevent_set_events(ev, &c, q[0], FDEVENT_IN);  // same bits: no back-end call
  EXPECT_EQ(same, c);
  auto got = pass(ev, 0);
  // An empty pipe is writable but not readable, so p[1] is reported and q[0] is not.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(p[1], got[0].first);
  EXPECT_EQ(FDEVENT_OUT, got[0].second);
  // Removing with an index that holds another descriptor is an internal fault.
  int wrong = c;
  // The death test runs the call in a child process, so the loop here survives and can still be
  // released.
  EXPECT_DEATH(fdevent_remove(ev, &wrong, p[1]), "public/kyui/httpd/fdevent_poll\\.[0-9]+: aborted");
  for (int fd : {p[0], p[1], q[0], q[1]}) close(fd);
  fdevent_release(ev);
}

TEST(HttpdEventLoopSelect, HighDescriptorRefusedWithoutAbort) {
  struct rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  if (rl.rlim_cur < 1600) {
    rlimit raised = rl;
    // Raised no further than the hard limit allows; if that is too low for descriptor 1500, dup2
    // fails and the test is skipped.
    raised.rlim_cur = rl.rlim_max < 1600 ? rl.rlim_max : 1600;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  int p[2];
  ASSERT_EQ(0, pipe(p));
  int high = dup2(p[0], 1500);
  if (high != 1500) GTEST_SKIP() << "descriptor 1500 is not available here";
  LoggedServer ls;
  // With 2048 slots descriptor 1500 can be attached, so the refusal below comes from select and
  // its limit of 1024.
  fdevent_loop* ev = fdevent_init(ls.srv, 2048, FDEVENT_HANDLER_SELECT);
  ASSERT_NE(nullptr, ev);
  int ndx = -1;
  ASSERT_EQ(0, fdevent_attach(ev, high, record, nullptr));
  EXPECT_EQ(-1, fdevent_set_events(ev, &ndx, high, FDEVENT_IN));
  EXPECT_EQ(-1, ndx);
  // A refused request must leave no trace: the index stays -1 and no events are noted.
  EXPECT_EQ(0, ev->fdarray[high]->events);
  std::string log = ls.log();
  EXPECT_NE(std::string::npos, log.find("(public/kyui/httpd/fdevent_select.")) << log;
  EXPECT_NE(std::string::npos, log.find("select cannot watch descriptor 1500, its limit is 1024\n")) << log;
  // The loop keeps working for the descriptors it can watch.
  int low = -1;
  fdevent_attach(ev, p[1], record, nullptr);
  EXPECT_EQ(0, fdevent_set_events(ev, &low, p[1], FDEVENT_OUT));
  EXPECT_EQ(1u, pass(ev, 0).size());
  // The index is still -1 here, so removing a descriptor that was never registered has to be
  // harmless.
  fdevent_remove(ev, &ndx, high);
  fdevent_detach(ev, high);
  // Beyond the slot array: refused with a line as well.
  EXPECT_EQ(-1, fdevent_attach(ev, 4096, record, nullptr));
  fdevent_release(ev);
  close(high);
  close(p[0]);
  close(p[1]);
  // The limit applies to the whole process, so later tests would otherwise run with the raised
  // one.
  setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(HttpdEventLoop, UnavailableKindsAreRefused) {
  // Kinds with their own messages list the two lines expected before the general one; null means
  // that only the general line is checked.
  struct { int kind; const char* first; const char* second; } cases[] = {
      {3, "linux-sysepoll not supported, try to set server.event-handler = \"poll\" or \"select\"",
       "event-handler linux-sysepoll failed, try to set server.event-handler = \"poll\" or \"select\""},
      {6, "kqueue not available, try to set server.event-handler = \"poll\" or \"select\"",
       "event-handler freebsd-kqueue failed, try to set server.event-handler = \"poll\" or \"select\""},
      {7, "libev not supported, try to set server.event-handler = \"poll\" or \"select\"",
       "event-handler libev failed, try to set server.event-handler = \"poll\" or \"select\""},
      {0, nullptr, nullptr}, {99, nullptr, nullptr}};
  for (auto& c : cases) {
    LoggedServer ls;
    // A refused kind gives no loop, so there is nothing to release.
    EXPECT_EQ(nullptr, fdevent_init(ls.srv, 64, c.kind));
    std::string log = ls.log();
    if (c.first) {
      EXPECT_NE(std::string::npos, log.find(std::string(c.first) + "\n")) << log;
      EXPECT_NE(std::string::npos, log.find(std::string(c.second) + "\n")) << log;
    }
    EXPECT_NE(std::string::npos,
              log.find("event-handler is unknown, try to set server.event-handler = \"poll\" or \"select\"\n"))
        << c.kind << log;
  }
}

TEST(HttpdEventLoop, PrepareFd) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  // Works without a loop. Non-blocking is a file status flag and close-on-exec a descriptor flag,
  // hence the two different queries.
  EXPECT_EQ(0, fdevent_prepare_fd(nullptr, p[0]));
  EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(p[0], F_GETFD) & FD_CLOEXEC);
  close(p[0]);
  close(p[1]);
}
