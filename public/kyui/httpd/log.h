#pragma once
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include "public/kyui/httpd/buffer.h"

// The server's error log and its helpers: log targets, complete writes, the wall clock
// and child processes over three pipes. Server thread only.
namespace httpd {

struct server;

/// Writes one line: "YYYY-mm-dd HH:MM:SS: (file.line) " (no time in syslog mode) and the
/// arguments as the format letters say (s b d o x with a trailing space, S B D O X without,
/// and the characters " (),<>" themselves).
void errorlog_write(server* srv, const char* file, unsigned int line, const char* fmt, ...);
/// One line per non-empty line of text, each with the same prefix and arguments.
int errorlog_write_multiline(server* srv, const char* file, unsigned int line, const buffer* text,
                             const char* fmt, ...);
int errorlog_open(server* srv);
int errorlog_cycle(server* srv);
int errorlog_close(server* srv);

/// Opens a log file (append, created 0600) or, for "|command", a piped logger run by
/// "/bin/sh -c command". @return the descriptor (close-on-exec) or -1, logged.
int log_open_target(server* srv, const char* target);
ssize_t log_write_all(int fd, const void* buf, size_t count);
int fd_to_dev_null(int fd);
int log_clock_realtime(time_t* sec, long* nsec);
/// Runs "/bin/sh -c command" with its standard streams on pipes; in, out and err may be null.
/// @return 0 once the child has been waited for, -1 when it could not be run.
int proc_run_buffers(const char* command, const buffer* in, buffer* out, buffer* err);

/// One line to the system log at the priority (or to the test sink).
void log_syslog(int priority, const char* text);
/// Tests: receives the system-log lines (priority, text) in place of syslog; null restores it.
void TEST_set_syslog_sink(void (*sink)(int priority, const char* text));

}  // namespace httpd
