#pragma once
#include <time.h>

// Sending plain files: content type, entity tag, Last-Modified, conditional requests and
// byte ranges. Shared by the static-file module and the back-ends' X-Sendfile.
namespace httpd {

struct array;
struct buffer;
struct server;
struct connection;

void response_send_file(server* srv, connection* con, const buffer* path);
/// A file named by a back-end; allowed (may be null) lists the directories it must be under.
void response_send_named_file(server* srv, connection* con, buffer* path, const array* allowed);
/// @return HANDLER_GO_ON, or HANDLER_FINISHED with 304 or 412 set.
int response_check_conditional(server* srv, connection* con, const buffer* mtime);
const buffer* mtime_text_cached(server* srv, time_t t);

}  // namespace httpd
