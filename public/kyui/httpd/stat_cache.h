#pragma once
#include <sys/stat.h>
#include <time.h>

// The stat cache: file-system look-ups of request paths, at most one per path and second
// (when symbolic links are followed), with content types and entity tags. Server thread only.
namespace httpd {

struct buffer;
struct server;
struct connection;
struct splaytree_node;

struct stat_cache_entry {
  buffer* name;
  buffer* etag;  // unquoted
  struct stat st;
  time_t stat_ts;
  int is_symlink;  // only determined when links are not followed
  buffer* content_type;
};

struct stat_cache {
  splaytree_node* files;
  buffer* dir_name;
};

stat_cache* stat_cache_new();
void stat_cache_delete(stat_cache* sc);
/// @return HANDLER_GO_ON with *out, or HANDLER_ERROR with errno set.
int stat_cache_get_entry(server* srv, connection* con, const buffer* name, stat_cache_entry** out);
/// Read-only, non-blocking; no final symbolic link unless they are followed. @return fd or -1.
int stat_cache_open_file(server* srv, connection* con, const buffer* name, struct stat* st);
/// Drops entries older than 2 seconds; once a second.
void stat_cache_expire(server* srv);

enum { ETAG_USE_INODE = 1, ETAG_USE_MTIME = 2, ETAG_USE_SIZE = 4 };
void etag_compose(buffer* etag, const struct stat* st, int flags);
/// The quoted decimal hash of a tag, as sent to clients.
void etag_quote_hash(buffer* out, const buffer* etag);
/// @param tag the quoted tag; @param value an If-None-Match value.
bool etag_matches(const buffer* tag, const char* value, bool weak_ok);

}  // namespace httpd
