#pragma once
#include <stddef.h>
#include <time.h>

struct sockaddr;

// Name tables of HTTP versions, methods and status codes, the (unused) list of
// regular-expression rules, and the one-entry cache of client address texts.
namespace httpd {

const char* http_version_name(int key);
int http_version_key(const char* name);
/// Exact, case-sensitive names; keys 0 ("GET") to 37 ("VERSION-CONTROL").
const char* http_method_name(int key);
int http_method_key(const char* name);
const char* http_status_text(int code);

struct regex_keyvalue_list {
  void* kv;
  size_t used;
  size_t size;
};

regex_keyvalue_list* regex_keyvalue_list_new();
/// The server has no regular-expression support: always -1.
int regex_keyvalue_list_append(void* srv, regex_keyvalue_list* list, const char* pattern,
                               const char* replacement);
void regex_keyvalue_list_free(regex_keyvalue_list* list);

// The last converted client address (held in the server record).
struct sock_addr_cache {
  int family;
  unsigned char addr[16];  // IPv4: the first 4 bytes
  time_t ts;               // 0 = empty
  char text[46];
};

/// The address as text, valid until another address is converted through the cache.
/// @param now the server's current second, stored as the time stamp.
const char* sock_addr_text(sock_addr_cache* cache, const struct sockaddr* addr, time_t now);

/// Grows a plain array to capacity elements, zero-filling those from used up.
void* vector_realloc(void* data, size_t elem_size, size_t capacity, size_t used);

}  // namespace httpd
