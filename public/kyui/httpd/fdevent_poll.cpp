/*
 * Implements the loop's operations on poll(2) with a growing array of pollfd entries. An entry's
 * place in the array is the index callers hold, so entries are not moved to other places: a
 * removed one gets descriptor -1, which poll skips, and its place goes on a stack of free indices
 * for the next registration. fdevent_poll_init installs the functions; a pass then waits, and
 * walks the results in the same array.
 */
#include <poll.h>
#include <stdlib.h>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/fdevent_poll", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/fdevent_poll";

struct poll_state {
  struct pollfd* pollfds;
  // size entries are allocated, and used of them have been handed out, freed ones included. So
  // used does not shrink, and poll is given the holes too.
  size_t size;
  size_t used;
  struct {
    int* ptr;
    size_t used;
    size_t size;
  } unused;  // free entry indices
};

poll_state* state(fdevent_loop* ev) { return static_cast<poll_state*>(ev->backend); }

[[noreturn]] void aborted(unsigned int line) { server_fatal(kSrc, line, "aborted"); }

void poll_free(fdevent_loop* ev) {
  poll_state* ev_ = state(ev);
  free(ev_->pollfds);
  free(ev_->unused.ptr);
  free(ev_);
  ev->backend = nullptr;
}

int poll_event_del(fdevent_loop* ev, int fde_ndx, int fd) {
  if (fde_ndx < 0) return -1;
  poll_state* s = state(ev);
  size_t k = static_cast<size_t>(fde_ndx);
  if (k >= s->used) {
    errorlog_write(ev->srv, kSrc, __LINE__, "SdD", "del! out of range ", fde_ndx, static_cast<int>(s->used));
    aborted(__LINE__);
  }
  if (s->pollfds[k].fd != fd) {
    errorlog_write(ev->srv, kSrc, __LINE__, "SdD", "del! ", s->pollfds[k].fd, fd);
    aborted(__LINE__);
  }
  // A descriptor closed while the main loop walks this pass's results is not reported later
  // in the pass: its entry's events go with it.
  s->pollfds[k].fd = -1;
  s->pollfds[k].revents = 0;
  if (s->unused.used == s->unused.size) {
    s->unused.size += 16;
    s->unused.ptr = static_cast<int*>(realloc(s->unused.ptr, s->unused.size * sizeof(int)));
    force_assert(NULL != s->unused.ptr);
  }
  s->unused.ptr[s->unused.used++] = fde_ndx;
  return -1;
}

int poll_event_set(fdevent_loop* ev, int fde_ndx, int fd, int events) {
  poll_state* s = state(ev);
  // Only read and write interest is asked for. poll reports POLLERR and POLLHUP unasked, so an
  // entry with interest 0 can still wake the loop.
  short want = static_cast<short>(((events & FDEVENT_IN) ? POLLIN : 0) | ((events & FDEVENT_OUT) ? POLLOUT : 0));
  if (fde_ndx != -1) {
    size_t k = static_cast<size_t>(fde_ndx);
    // The index must still belong to this descriptor; a stale one would change the interest of
    // whoever got the place since.
    if (fde_ndx < 0 || k >= s->used || s->pollfds[k].fd != fd) {
      errorlog_write(ev->srv, kSrc, __LINE__, "SdD", "set: ", fde_ndx,
                     (fde_ndx >= 0 && k < s->used) ? s->pollfds[k].fd : -1);
      aborted(__LINE__);
    }
    s->pollfds[k].events = want;
    return fde_ndx;
  }
  size_t k;
  if (s->unused.used > 0) {
    // Takes the place freed last: with 3 and then 7 freed, 7 is reused first.
    k = static_cast<size_t>(s->unused.ptr[--s->unused.used]);
  } else {
    if (s->used == s->size) {
      s->size += 16;
      s->pollfds = static_cast<struct pollfd*>(realloc(s->pollfds, s->size * sizeof(struct pollfd)));
      force_assert(NULL != s->pollfds);
    }
    k = s->used++;
  }
  s->pollfds[k].fd = fd;
  s->pollfds[k].events = want;
  // realloc leaves new entries uninitialised, and old bits would let a walk in progress report the
  // new descriptor as ready before poll has looked at it.
  s->pollfds[k].revents = 0;
  return static_cast<int>(k);
}

int poll_poll(fdevent_loop* ev, int timeout_ms) {
  poll_state* s = state(ev);
  return poll(s->pollfds, s->used, timeout_ms);
}

int poll_revent(fdevent_loop* ev, size_t ndx) {
  poll_state* s = state(ev);
  if (ndx >= s->used) {
    errorlog_write(ev->srv, kSrc, __LINE__, "sii", "dying because: event: ", static_cast<int>(ndx),
                   static_cast<int>(s->used));
    aborted(__LINE__);
  }
  short r = s->pollfds[ndx].revents;
  if (r & POLLNVAL) aborted(__LINE__);  // a descriptor closed while still registered
  int out = 0;
  if (r & POLLIN) out |= FDEVENT_IN;
  if (r & POLLPRI) out |= FDEVENT_PRI;
  if (r & POLLOUT) out |= FDEVENT_OUT;
  if (r & POLLERR) out |= FDEVENT_ERR;
  if (r & POLLHUP) out |= FDEVENT_HUP;
  return out;
}

int poll_fd(fdevent_loop* ev, size_t ndx) { return state(ev)->pollfds[ndx].fd; }

int poll_next(fdevent_loop* ev, int ndx) {
  poll_state* s = state(ev);
  // Goes on after the index returned last: -1 starts at 0, and 4 continues at 5.
  for (size_t i = ndx < 0 ? 0 : static_cast<size_t>(ndx) + 1; i < s->used; ++i) {
    if (s->pollfds[i].revents) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int fdevent_poll_init(fdevent_loop* ev) {
  poll_state* s = static_cast<poll_state*>(calloc(1, sizeof(poll_state)));
  force_assert(NULL != s);
  ev->backend = s;
  ev->type = FDEVENT_HANDLER_POLL;
  ev->reset = nullptr;
  ev->free = poll_free;
  ev->event_set = poll_event_set;
  ev->event_del = poll_event_del;
  ev->event_get_revent = poll_revent;
  ev->event_get_fd = poll_fd;
  ev->event_next_fdndx = poll_next;
  ev->poll = poll_poll;
  ev->fcntl_set = nullptr;
  return 0;
}

}  // namespace httpd
