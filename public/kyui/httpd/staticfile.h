#pragma once
#include <sys/types.h>
#include <time.h>

#include <vector>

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

struct byte_range {
  off_t start, end;  // inclusive
};
/// Most ranges one request may ask for.
constexpr size_t kMaxRanges = 32;
/// Reads a Range value after "bytes=" for a file of size bytes; overlapping and touching
/// ranges are merged. @return 1 with the ranges, 0 when the text is unusable (the whole
/// file is sent), -1 when unsatisfiable or more than kMaxRanges are asked for (416).
int byte_ranges_parse(const char* spec, off_t size, std::vector<byte_range>* out);

}  // namespace httpd
