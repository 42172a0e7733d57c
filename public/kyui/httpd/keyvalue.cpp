/*
 * Maps HTTP versions, methods and status codes to their names by scanning or indexing constant
 * tables, turns client addresses into text through a one-entry cache that the caller owns, and
 * grows plain arrays. Names come back as pointers into static storage, so callers must not free
 * them. An unknown key gives nullptr and an unknown name gives -1.
 */
#include "public/kyui/httpd/keyvalue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "public/kyui/httpd/buffer.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/keyvalue", x, #x)

namespace {

struct keyvalue {
  int key;
  const char* value;
};

// The entry with a null value ends the table. The loops test value and not key, so the -1 there is
// never compared and looking up -1 gives nullptr.
const keyvalue kVersions[] = {{1, "HTTP/1.1"}, {0, "HTTP/1.0"}, {-1, nullptr}};

// A method's key is its position here: "GET" is 0, "POST" is 2, "PATCH" is 25. Inserting or
// reordering entries renumbers those behind, so code that holds method numbers must change with
// it.
const char* const kMethods[] = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "ACL",
    "BASELINE-CONTROL", "BIND", "CHECKIN", "CHECKOUT", "COPY", "LABEL", "LINK", "LOCK",
    "MERGE", "MKACTIVITY", "MKCALENDAR", "MKCOL", "MKREDIRECTREF", "MKWORKSPACE", "MOVE",
    "ORDERPATCH", "PATCH", "PROPFIND", "PROPPATCH", "REBIND", "REPORT", "SEARCH", "UNBIND",
    "UNCHECKOUT", "UNLINK", "UNLOCK", "UPDATE", "UPDATEREDIRECTREF", "VERSION-CONTROL"};

const keyvalue kStatus[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"},
    {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
    {207, "Multi-status"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
    {306, "(Unused)"}, {307, "Temporary Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Request Entity Too Large"}, {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Not Available"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"}, {-1, nullptr}};

// Walks the table from the front until the null value, so the order of entries affects only speed.
// For example, 418 passes every status entry and returns nullptr, which callers must handle.
const char* name_of(const keyvalue* kv, int key) {
  for (; kv->value; ++kv) {
    if (kv->key == key) return kv->value;
  }
  return nullptr;
}

}  // namespace

const char* http_version_name(int key) { return name_of(kVersions, key); }

int http_version_key(const char* name) {
  for (const keyvalue* kv = kVersions; kv->value; ++kv) {
    if (strcmp(kv->value, name) == 0) return kv->key;
  }
  return -1;
}

const char* http_method_name(int key) {
  constexpr int n = sizeof(kMethods) / sizeof(kMethods[0]);
  return (key >= 0 && key < n) ? kMethods[key] : nullptr;
}

int http_method_key(const char* name) {
  constexpr int n = sizeof(kMethods) / sizeof(kMethods[0]);
  for (int i = 0; i < n; ++i) {
    if (strcmp(kMethods[i], name) == 0) return i;
  }
  return -1;
}

const char* http_status_text(int code) { return name_of(kStatus, code); }

regex_keyvalue_list* regex_keyvalue_list_new() {
  // calloc leaves kv null and both counts 0, which lets regex_keyvalue_list_free run on a list
  // that never got an entry.
  regex_keyvalue_list* kvb = static_cast<regex_keyvalue_list*>(calloc(1, sizeof(regex_keyvalue_list)));
  force_assert(NULL != kvb);
  return kvb;
}

int regex_keyvalue_list_append(void*, regex_keyvalue_list*, const char*, const char*) { return -1; }

void regex_keyvalue_list_free(regex_keyvalue_list* list) {
  if (!list) return;
  free(list->kv);
  free(list);
}

const char* sock_addr_text(sock_addr_cache* cache, const struct sockaddr* addr, time_t now) {
  unsigned char bytes[16] = {};
  size_t n = 0;
  if (addr->sa_family == AF_INET) {
    memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
    n = 4;
  } else if (addr->sa_family == AF_INET6) {
    memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, 16);
    n = 16;
  } else {
    return "";
  }
  if (cache->ts != 0 && cache->family == addr->sa_family && memcmp(cache->addr, bytes, n) == 0) {
    return cache->text;
  }
  if (!inet_ntop(addr->sa_family, bytes, cache->text, sizeof cache->text)) cache->text[0] = '\0';
  cache->family = addr->sa_family;
  memcpy(cache->addr, bytes, sizeof bytes);
  // A stamp of 0 marks the cache as empty, so a current second of 0 is stored as 1 to keep the
  // entry usable.
  cache->ts = now ? now : 1;
  return cache->text;
}

void* vector_realloc(void* data, size_t elem_size, size_t capacity, size_t used) {
  const size_t size = capacity;
  // Checked before the multiplication below, which could otherwise wrap and allocate too little.
  // elem_size must not be 0, since it is the divisor.
  force_assert(size <= SIZE_MAX / elem_size);
  data = realloc(data, capacity * elem_size);
  force_assert(NULL != data);
  // With elements of 8 bytes, 4 used and a capacity of 16, the 96 bytes from offset 32 are
  // cleared. The block may have moved, so the caller must keep the returned pointer in place of
  // the old one.
  if (capacity > used) {
    memset(static_cast<char*>(data) + used * elem_size, 0, (capacity - used) * elem_size);
  }
  return data;
}

}  // namespace httpd
