#pragma once
#include <stdint.h>

// The record through which the CGI module hands one request to the application and takes
// its answer back. The server makes the record (the script name, the environment array and
// its strings with malloc) and calls the hook on its own thread. The application answers
// exactly once with httpd_cgi_answer, inside the hook or later from any thread, and touches
// the record no more. The record lives until both sides are done with it, so an answer to a
// request that went away (client gone, or not answered within 5 s: status 500) is safe.
namespace httpd {

struct httpd_cgi_request {
  char* script_filename;  // the physical path of the script
  char** env;             // "NAME=value" strings, then a null pointer
  int32_t env_count;      // strings, not counting the null pointer
  int32_t done;           // 0 pending, 1 answered (application), 2 taken (server)
  char* body;             // the answer (malloc'd; the server frees it)
  int32_t body_length;
};

/// Stores the answer (taking the malloc'd body), marks the record answered with release
/// order, so that the server sees the body whenever it sees the mark, and wakes the
/// server's loop.
void httpd_cgi_answer(httpd_cgi_request* request, char* body, int32_t length);

/// The hook set by httpd_set_cgi_hook, or null.
void (*httpd_cgi_hook())(httpd_cgi_request*);

}  // namespace httpd
