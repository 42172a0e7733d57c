#pragma once
#include <spawn.h>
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
/// Spawn attributes that start a child with SIGPIPE unblocked (the embedded server's
/// thread blocks it). @return 0, or an error number.
int spawn_attr_pipe_unblocked(posix_spawnattr_t* attr);

/// Longest line a log keeps, its line end not counted; a longer one is cut to end in "...".
constexpr size_t kLogMaxLine = 2048;
/// Size a log file may reach. The write that would pass it first moves the file to
/// "name.1" (replacing an older one) and starts a fresh file, so a log never holds more
/// than twice this.
constexpr off_t kLogMaxBytes = off_t(2) << 20;
/// Cuts the line that starts at offset from in b (no line end yet) to kLogMaxLine bytes.
void log_cut_line(buffer* b, size_t from);
/// Called before count bytes are written to the log file at path, open on *fd with *size
/// bytes in it: rotates it when they would pass kLogMaxBytes (on *fd and *size). What is
/// not a regular file (a device, a pipe) is never moved.
void log_rotate_if_full(const char* path, int* fd, off_t* size, size_t count);
/// Bytes in the regular file open on fd; 0 for anything else.
off_t log_file_size(int fd);
/// Runs "/bin/sh -c command" with its standard streams on pipes; in, out and err may be null.
/// @return 0 once the child has been waited for, -1 when it could not be run.
int proc_run_buffers(const char* command, const buffer* in, buffer* out, buffer* err);

/// One line to the system log at the priority (or to the test sink).
void log_syslog(int priority, const char* text);
/// Tests: receives the system-log lines (priority, text) in place of syslog; null restores it.
void TEST_set_syslog_sink(void (*sink)(int priority, const char* text));

}  // namespace httpd
