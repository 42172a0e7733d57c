#pragma once
#include <stddef.h>
#include <time.h>

// Response preparation: URI to physical path, the module hooks in their order, error
// documents, body framing and the response header. Server thread only.
namespace httpd {

struct buffer;
struct server;
struct connection;

/// @return a handler result (HANDLER_FINISHED once the answer is decided).
int response_prepare(server* srv, connection* con);
/// Completes status and framing and puts the header in front of the write queue.
void conn_prepare_response(server* srv, connection* con);
void response_write_header(server* srv, connection* con);

void resp_header_add(connection* con, const char* key, size_t klen, const char* value, size_t vlen);
void resp_header_set(connection* con, const char* key, size_t klen, const char* value, size_t vlen);
void resp_header_append(connection* con, const char* key, size_t klen, const char* value, size_t vlen);
/// The value of a response header, or null.
buffer* resp_header_get(connection* con, const char* key);

void response_redirect_to_dir(server* srv, connection* con);
void response_backend_failed(server* srv, connection* con);
void response_backend_done(server* srv, connection* con);

/// "%a, %d %b %Y %H:%M:%S GMT" in the C locale, whatever the process locale.
void http_date_append(buffer* b, time_t t);
/// Reads that form as strptime does in the C locale (names whole or short in any case,
/// numbers with or without leading zeros, blanks where it has one; the rest after "GMT"
/// is not looked at). @return false when the text is not one.
bool http_date_parse(const char* s, size_t len, time_t* out);

}  // namespace httpd
