/*
 * Keeps one node per descriptor number, with handler, context and current interest, and forwards
 * waiting and interest changes to the back-end whose functions fill the loop's table. A descriptor
 * is attached first, then given interest through set, add or clear, and at the end removed from
 * the back-end before it is detached. After fdevent_poll the caller walks the results with
 * fdevent_next_ready, starting at -1, and looks up events, descriptor, handler and context. The
 * back-end's index for a descriptor lives in the caller's ndx variable.
 */
#include "public/kyui/httpd/fdevent.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/log.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/fdevent", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/fdevent";

[[noreturn]] void aborted(unsigned int line) { server_fatal(kSrc, line, "aborted"); }

int unsupported(fdevent_loop* ev, const char* what) {
  errorlog_write(ev->srv, kSrc, __LINE__, "SSS", what, " ",
                 "try to set server.event-handler = \"poll\" or \"select\"");
  return -1;
}

}  // namespace

fdevent_loop* fdevent_init(server* srv, size_t maxfds, int type) {
  fdevent_loop* ev = static_cast<fdevent_loop*>(calloc(1, sizeof(fdevent_loop)));
  force_assert(NULL != ev);
  ev->srv = srv;
  ev->fdarray = static_cast<fdevent_node**>(calloc(maxfds, sizeof(*ev->fdarray)));
  force_assert(NULL != ev->fdarray);
  ev->maxfds = maxfds;
  ev->type = type;
  const char* failed = nullptr;
  // A listed kind that cannot be set up logs its own lines and then reaches the common clean-up;
  // an unset or unlisted kind gets only the general line below.
  switch (type) {
    case FDEVENT_HANDLER_SELECT:
      if (fdevent_select_init(ev) == 0) return ev;
      failed = "event-handler select failed";
      break;
    case FDEVENT_HANDLER_POLL:
      if (fdevent_poll_init(ev) == 0) return ev;
      failed = "event-handler poll failed";
      break;
    case FDEVENT_HANDLER_LINUX_SYSEPOLL:
      unsupported(ev, "linux-sysepoll not supported,");
      failed = "event-handler linux-sysepoll failed, try to set server.event-handler = \"poll\" or \"select\"";
      break;
    case FDEVENT_HANDLER_SOLARIS_DEVPOLL:
      unsupported(ev, "solaris-devpoll not supported,");
      failed = "event-handler solaris-devpoll failed, try to set server.event-handler = \"poll\" or \"select\"";
      break;
    case FDEVENT_HANDLER_SOLARIS_PORT:
      unsupported(ev, "solaris-eventports not supported,");
      failed = "event-handler solaris-eventports failed, try to set server.event-handler = \"poll\" or \"select\"";
      break;
    case FDEVENT_HANDLER_FREEBSD_KQUEUE:
      unsupported(ev, "kqueue not available,");
      failed = "event-handler freebsd-kqueue failed, try to set server.event-handler = \"poll\" or \"select\"";
      break;
    case FDEVENT_HANDLER_LIBEV:
      unsupported(ev, "libev not supported,");
      failed = "event-handler libev failed, try to set server.event-handler = \"poll\" or \"select\"";
      break;
    default:
      break;
  }
  if (failed) errorlog_write(srv, kSrc, __LINE__, "S", failed);
  errorlog_write(srv, kSrc, __LINE__, "S",
                 "event-handler is unknown, try to set server.event-handler = \"poll\" or \"select\"");
  free(ev->fdarray);
  free(ev);
  return nullptr;
}

void fdevent_release(fdevent_loop* ev) {
  if (!ev) return;
  // The back-end's state goes first, while the loop that points to it is still whole. Slots
  // without a node are null, which free accepts.
  if (ev->free) ev->free(ev);
  for (size_t i = 0; i < ev->maxfds; ++i) free(ev->fdarray[i]);
  free(ev->fdarray);
  free(ev);
}

int fdevent_reset_backend(fdevent_loop* ev) { return ev->reset ? ev->reset(ev) : 0; }

int fdevent_attach(fdevent_loop* ev, int fd, fdevent_handler handler, void* ctx) {
  if (fd < 0 || static_cast<size_t>(fd) >= ev->maxfds) {
    errorlog_write(ev->srv, kSrc, __LINE__, "SDSD", "descriptor ", fd, " beyond the limit ",
                   static_cast<int>(ev->maxfds));
    return -1;
  }
  // The new node starts with no interest, and an older node of the same number is freed, so a node
  // pointer must not be kept across an attach.
  fdevent_node* fdn = static_cast<fdevent_node*>(calloc(1, sizeof(fdevent_node)));
  force_assert(NULL != fdn);
  fdn->handler = handler;
  fdn->ctx = ctx;
  fdn->fd = fd;
  free(ev->fdarray[fd]);
  ev->fdarray[fd] = fdn;
  return 0;
}

int fdevent_detach(fdevent_loop* ev, int fd) {
  if (!ev || fd < 0 || static_cast<size_t>(fd) >= ev->maxfds) return 0;
  free(ev->fdarray[fd]);
  ev->fdarray[fd] = nullptr;
  return 0;
}

namespace {

fdevent_node* node_of(fdevent_loop* ev, int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= ev->maxfds) return nullptr;
  return ev->fdarray[fd];
}

int set_interest(fdevent_loop* ev, int* ndx, fdevent_node* fdn, int events) {
  // The back-end answers with the index to pass next time: a first call goes in with -1 and comes
  // back with the entry's place. On -2 both *ndx and events stay, so the node still matches what
  // is being watched.
  int r = ev->event_set(ev, *ndx, fdn->fd, events);
  if (r == -2) return -1;  // refused by the back-end, logged there
  *ndx = r;
  fdn->events = events;
  return 0;
}

}  // namespace

void fdevent_remove(fdevent_loop* ev, int* ndx, int fd) {
  fdevent_node* fdn = node_of(ev, fd);
  if (!fdn) return;
  // event_del gives back -1, so the next interest makes a fresh entry. The node itself stays until
  // fdevent_detach; if it were detached first, it would not be found here and the back-end would
  // keep watching the descriptor.
  if (ev->event_del) *ndx = ev->event_del(ev, *ndx, fd);
  fdn->events = 0;
}

int fdevent_set_events(fdevent_loop* ev, int* ndx, int fd, int events) {
  fdevent_node* fdn = node_of(ev, fd);
  // An unknown descriptor and an unchanged interest both count as success, without a call to the
  // back-end.
  if (!fdn || fdn->events == events) return 0;
  return set_interest(ev, ndx, fdn, events);
}

int fdevent_add_events(fdevent_loop* ev, int* ndx, int fd, int events) {
  fdevent_node* fdn = node_of(ev, fd);
  if (!fdn || events == 0 || (fdn->events & events)) return 0;
  return set_interest(ev, ndx, fdn, fdn->events | events);
}

int fdevent_clear_events(fdevent_loop* ev, int* ndx, int fd, int events) {
  fdevent_node* fdn = node_of(ev, fd);
  if (!fdn || !(fdn->events & events)) return 0;
  // Interest IN|OUT (5) less IN (1) leaves OUT (4).
  return set_interest(ev, ndx, fdn, fdn->events & ~events);
}

int fdevent_poll(fdevent_loop* ev, int timeout_ms) {
  if (!ev->poll) aborted(__LINE__);
  return ev->poll(ev, timeout_ms);
}

int fdevent_next_ready(fdevent_loop* ev, int ndx) {
  return ev->event_next_fdndx ? ev->event_next_fdndx(ev, ndx) : -1;
}

int fdevent_ready_events(fdevent_loop* ev, int ndx) {
  if (!ev->event_get_revent) aborted(__LINE__);
  return ev->event_get_revent(ev, static_cast<size_t>(ndx));
}

int fdevent_ready_fd(fdevent_loop* ev, int ndx) {
  if (!ev->event_get_fd) aborted(__LINE__);
  return ev->event_get_fd(ev, static_cast<size_t>(ndx));
}

fdevent_handler fdevent_handler_of(fdevent_loop* ev, int fd) {
  fdevent_node* fdn = node_of(ev, fd);
  // A ready descriptor without its node means that loop and back-end disagree, so the server stops
  // here.
  if (!fdn || fdn->fd != fd) aborted(__LINE__);
  return fdn->handler;
}

void* fdevent_context_of(fdevent_loop* ev, int fd) {
  fdevent_node* fdn = node_of(ev, fd);
  if (!fdn || fdn->fd != fd) aborted(__LINE__);
  return fdn->ctx;
}

void fd_set_cloexec(int fd) {
  if (fd >= 0) force_assert(-1 != fcntl(fd, F_SETFD, FD_CLOEXEC));
}

int fdevent_prepare_fd(fdevent_loop* ev, int fd) {
  fd_set_cloexec(fd);
  if (ev && ev->fcntl_set) return ev->fcntl_set(ev, fd);
  return fcntl(fd, F_SETFL, O_NONBLOCK | O_RDWR);
}

int fdevent_socket(fdevent_loop* ev, int family) {
  // Select and poll leave fcntl_set null, so with them one call sets both flags, and no fork in
  // another thread can inherit the descriptor in between.
  if (!ev || !ev->fcntl_set) return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int fd = socket(family, SOCK_STREAM, 0);
  if (fd >= 0 && fdevent_prepare_fd(ev, fd) != 0) {
    // close may change errno, and the caller is promised the cause of the failure.
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace httpd
