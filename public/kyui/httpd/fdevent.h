#pragma once
#include <stddef.h>

// The event loop: per descriptor number who handles its events, and a back-end ("poll",
// the default, or "select") that waits for readiness. Server thread only.
namespace httpd {

struct server;

enum {
  FDEVENT_IN = 1,
  FDEVENT_PRI = 2,
  FDEVENT_OUT = 4,
  FDEVENT_ERR = 8,
  FDEVENT_HUP = 16,
  FDEVENT_NVAL = 32,
};

enum fdevent_type {
  FDEVENT_HANDLER_UNSET = 0,
  FDEVENT_HANDLER_SELECT = 1,
  FDEVENT_HANDLER_POLL = 2,
  FDEVENT_HANDLER_LINUX_SYSEPOLL = 3,
  FDEVENT_HANDLER_SOLARIS_DEVPOLL = 4,
  FDEVENT_HANDLER_SOLARIS_PORT = 5,
  FDEVENT_HANDLER_FREEBSD_KQUEUE = 6,
  FDEVENT_HANDLER_LIBEV = 7,
};

/// A handler result of the module table (go on 1, finished 2, ... error 5).
typedef int (*fdevent_handler)(server* srv, void* ctx, int revents);

struct fdevent_node {
  fdevent_handler handler;
  void* ctx;
  int fd;
  int events;  // interest last handed to the back-end
};

struct fdevent_loop {
  server* srv;
  int type;
  fdevent_node** fdarray;  // by descriptor number
  size_t maxfds;
  void* backend;           // the back-end's state

  int (*reset)(fdevent_loop* ev);
  void (*free)(fdevent_loop* ev);
  int (*event_set)(fdevent_loop* ev, int ndx, int fd, int events);
  int (*event_del)(fdevent_loop* ev, int ndx, int fd);
  int (*event_get_revent)(fdevent_loop* ev, size_t ndx);
  int (*event_get_fd)(fdevent_loop* ev, size_t ndx);
  int (*event_next_fdndx)(fdevent_loop* ev, int ndx);
  int (*poll)(fdevent_loop* ev, int timeout_ms);
  int (*fcntl_set)(fdevent_loop* ev, int fd);
};

/// @return the loop, or null (logged) for a kind other than select and poll.
fdevent_loop* fdevent_init(server* srv, size_t maxfds, int type);
void fdevent_release(fdevent_loop* ev);
int fdevent_reset_backend(fdevent_loop* ev);
/// @return 0, or -1 (logged) for a descriptor outside the slot array.
int fdevent_attach(fdevent_loop* ev, int fd, fdevent_handler handler, void* ctx);
int fdevent_detach(fdevent_loop* ev, int fd);
void fdevent_remove(fdevent_loop* ev, int* ndx, int fd);
/// @return 0, or -1 when the back-end cannot watch the descriptor (select: fd at or above
///   FD_SETSIZE): an error line is logged, the interest stays as it was and *ndx unchanged.
int fdevent_set_events(fdevent_loop* ev, int* ndx, int fd, int events);
int fdevent_add_events(fdevent_loop* ev, int* ndx, int fd, int events);
int fdevent_clear_events(fdevent_loop* ev, int* ndx, int fd, int events);
int fdevent_poll(fdevent_loop* ev, int timeout_ms);
int fdevent_next_ready(fdevent_loop* ev, int ndx);
int fdevent_ready_events(fdevent_loop* ev, int ndx);
int fdevent_ready_fd(fdevent_loop* ev, int ndx);
fdevent_handler fdevent_handler_of(fdevent_loop* ev, int fd);
void* fdevent_context_of(fdevent_loop* ev, int fd);
void fd_set_cloexec(int fd);
int fdevent_prepare_fd(fdevent_loop* ev, int fd);
/// A stream socket ready for the loop (non-blocking, close-on-exec), made in one call when
/// the back-end needs nothing else. @return the descriptor, or -1 with errno set.
int fdevent_socket(fdevent_loop* ev, int family);

// Back-end set-ups: fill the operation table, 0 or -1.
int fdevent_select_init(fdevent_loop* ev);
int fdevent_poll_init(fdevent_loop* ev);

}  // namespace httpd
