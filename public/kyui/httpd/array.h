#pragma once
#include <stddef.h>

#include "public/kyui/httpd/buffer.h"

// Keyed collections of data values: settings, header fields, environments, module lists.
// Keys are unique ignoring ASCII case (caseless_compare); insertion order is kept for
// iteration and a sorted index serves look-ups. Entries are reset and reused rather than
// freed. Server thread only; broken invariants stop the process through server_fatal.
namespace httpd {

enum data_type {
  TYPE_STRING = 1,
  TYPE_COUNT = 2,
  TYPE_ARRAY = 3,
  TYPE_INTEGER = 4,
  TYPE_FASTCGI = 5,
  TYPE_CONFIG = 6,
};

struct data_value;

// The operations of one value kind.
struct data_methods {
  data_value* (*copy)(const data_value* src);
  void (*free)(data_value* d);
  void (*reset)(data_value* d);
  /// Merges src into dst (same key) and frees src.
  void (*merge_duplicate)(data_value* dst, data_value* src);
  void (*print)(const data_value* d, int depth);
};

// Common head of every value kind; the kinds below start with these fields.
struct data_value {
  int type;
  buffer* key;
  int generated_key;
  const data_methods* fn;
};

struct array;

struct data_string : data_value {
  buffer* value;
};
struct data_count : data_value {
  int count;
};
struct data_array : data_value {
  array* value;
};
struct data_integer : data_value {
  int value;
};
struct data_fastcgi : data_value {
  buffer* host;
  int port;
  int is_disabled;
};

struct array {
  data_value** data;  // insertion order; slots used..size-1 hold spares or null
  size_t* sorted;     // positions of the live entries in key order
  size_t used;
  size_t size;
  size_t unique_ndx;  // counter of generated keys
};

data_string* data_string_init();
/// A string whose duplicates join as separate header lines ("\r\nKey: value").
data_string* data_response_init();
data_count* data_count_init();
data_array* data_array_init();
data_integer* data_integer_init();
data_fastcgi* data_fastcgi_init();

/// Writes a string value in double quotes with '"' escaped.
void data_string_print_text(const buffer* b);

array* arr_new();
array* arr_copy(const array* a);
void arr_free(array* a);
void arr_reset(array* a);
data_value* arr_get(const array* a, const char* key);
/// @return slot of the entry with the key, or -1; *rndx is where it is or would go in sorted.
long array_get_index(const array* a, const char* key, size_t klen, size_t* rndx);
data_value* arr_extract(array* a, const char* key);
data_value* arr_take_unused(array* a, int type);
/// Inserts; a present key (same type required) merges the new entry into it.
void arr_insert(array* a, data_value* entry);
/// Stores an entry whose key is not there at the sorted place sndx that array_get_index
/// gave for it, with no second search.
void arr_insert_at(array* a, data_value* entry, size_t sndx);
/// Inserts; a present entry with the key is freed and replaced.
void arr_replace(array* a, data_value* entry);
void arr_print(const array* a, int depth);
void arr_print_indent(int depth);
size_t arr_max_key_length(const array* a);

}  // namespace httpd
