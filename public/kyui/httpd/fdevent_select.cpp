/*
 * Implements the loop's operations on select(2), with the descriptor number itself as index.
 * Interest is kept in three want sets; each wait copies them to the got sets, which select
 * overwrites with the results that the walk then reads. Removing a descriptor clears it from both
 * groups, and max_fd bounds the numbers looked at.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/log.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/fdevent_select", x, #x)

namespace {

const char kSrc[] = "public/kyui/httpd/fdevent_select";

struct select_state {
  fd_set want_read, want_write, want_error;
  fd_set got_read, got_write, got_error;
  int max_fd;
};

select_state* state(fdevent_loop* ev) { return static_cast<select_state*>(ev->backend); }

int select_reset(fdevent_loop* ev) {
  select_state* s = state(ev);
  FD_ZERO(&s->want_read);
  FD_ZERO(&s->want_write);
  FD_ZERO(&s->want_error);
  // -1 stands for no descriptor: select then gets 0 as its first argument, and the walk ends at
  // once.
  s->max_fd = -1;
  return 0;
}

void select_free(fdevent_loop* ev) {
  free(ev->backend);
  ev->backend = nullptr;
}

int select_event_set(fdevent_loop* ev, int, int fd, int events) {
  // The sets hold numbers below FD_SETSIZE only; the host program may own lower numbers,
  // so a higher one is refused here instead of stopping the server.
  if (fd < 0 || fd >= static_cast<int>(FD_SETSIZE)) {
    errorlog_write(ev->srv, kSrc, __LINE__, "SDSD", "select cannot watch descriptor ", fd,
                   ", its limit is ", static_cast<int>(FD_SETSIZE));
    return -2;
  }
  select_state* s = state(ev);
  if (events & FDEVENT_IN) FD_SET(fd, &s->want_read); else FD_CLR(fd, &s->want_read);
  if (events & FDEVENT_OUT) FD_SET(fd, &s->want_write); else FD_CLR(fd, &s->want_write);
  // Errors are watched whatever the interest, so a descriptor with events 0 stays registered.
  FD_SET(fd, &s->want_error);
  // Removal does not lower max_fd. After the highest descriptor has gone, the walk is longer than
  // needed but still right.
  if (fd > s->max_fd) s->max_fd = fd;
  return fd;
}

int select_event_del(fdevent_loop* ev, int ndx, int fd) {
  // A number at or above FD_SETSIZE was refused at registration, and FD_CLR on it would write
  // outside the sets.
  if (ndx < 0 || fd >= static_cast<int>(FD_SETSIZE)) return -1;
  select_state* s = state(ev);
  FD_CLR(fd, &s->want_read);
  FD_CLR(fd, &s->want_write);
  FD_CLR(fd, &s->want_error);
  // nor is it reported later in the pass whose results the main loop is walking
  FD_CLR(fd, &s->got_read);
  FD_CLR(fd, &s->got_write);
  FD_CLR(fd, &s->got_error);
  return -1;
}

int select_poll(fdevent_loop* ev, int timeout_ms) {
  select_state* s = state(ev);
  s->got_read = s->want_read;
  s->got_write = s->want_write;
  s->got_error = s->want_error;
  struct timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  // 1500 ms becomes 1 s and 500000 microseconds, as tv_usec has to stay below a million.
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return select(s->max_fd + 1, &s->got_read, &s->got_write, &s->got_error, &tv);
}

int select_next(fdevent_loop* ev, int ndx) {
  select_state* s = state(ev);
  for (int fd = ndx < 0 ? 0 : ndx + 1; fd <= s->max_fd; ++fd) {
    if (FD_ISSET(fd, &s->got_read) || FD_ISSET(fd, &s->got_write) || FD_ISSET(fd, &s->got_error)) {
      return fd;
    }
  }
  return -1;
}

int select_revent(fdevent_loop* ev, size_t ndx) {
  select_state* s = state(ev);
  int fd = static_cast<int>(ndx);
  int r = 0;
  if (FD_ISSET(fd, &s->got_read)) r |= FDEVENT_IN;
  if (FD_ISSET(fd, &s->got_write)) r |= FDEVENT_OUT;
  if (FD_ISSET(fd, &s->got_error)) r |= FDEVENT_ERR;
  return r;
}

int select_fd(fdevent_loop*, size_t ndx) { return static_cast<int>(ndx); }

}  // namespace

int fdevent_select_init(fdevent_loop* ev) {
  select_state* s = static_cast<select_state*>(calloc(1, sizeof(select_state)));
  force_assert(NULL != s);
  ev->backend = s;
  ev->type = FDEVENT_HANDLER_SELECT;
  ev->reset = select_reset;
  ev->free = select_free;
  ev->event_set = select_event_set;
  ev->event_del = select_event_del;
  ev->event_get_revent = select_revent;
  ev->event_get_fd = select_fd;
  ev->event_next_fdndx = select_next;
  ev->poll = select_poll;
  ev->fcntl_set = nullptr;
  select_reset(ev);
  return 0;
}

}  // namespace httpd
