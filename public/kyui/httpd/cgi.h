#pragma once
#include <stdint.h>

// The record through which the CGI module hands one request to the application and takes
// its answer back. The server allocates the record, the script name, the environment array
// and its strings with malloc, calls the hook on its own thread, and frees them all once it
// has taken the answer. The hook returns at once; another thread of the application
// answers with httpd_cgi_answer and touches the record no more.
namespace httpd {

struct httpd_cgi_request {
  char* script_filename;  // the physical path of the script
  char** env;             // "NAME=value" strings, then a null pointer
  int32_t env_count;      // strings, not counting the null pointer
  int32_t done;           // 0 pending, 1 answered (application), 2 taken (server)
  char* body;             // the answer (malloc'd; the server frees it)
  int32_t body_length;
};

/// Stores the answer (taking the malloc'd body) and then marks the record answered, with
/// release order, so that the server sees the body whenever it sees the mark.
void httpd_cgi_answer(httpd_cgi_request* request, char* body, int32_t length);

/// The hook set by httpd_set_cgi_hook, or null.
void (*httpd_cgi_hook())(httpd_cgi_request*);

}  // namespace httpd
