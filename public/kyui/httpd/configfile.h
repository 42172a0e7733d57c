#pragma once
#include <stddef.h>

#include "public/kyui/httpd/array.h"

// The configuration language: a tree of blocks (the global one and conditional ones),
// read from one file, with the server's option table. Server thread only, before the
// event loop starts.
namespace httpd {

struct server;

enum config_cond { CONFIG_COND_UNSET = 0, CONFIG_COND_EQ = 1, CONFIG_COND_MATCH = 2, CONFIG_COND_NE = 3, CONFIG_COND_NOMATCH = 4 };

enum comp_key {
  COMP_UNSET = 0,
  COMP_SERVER_SOCKET = 1,
  COMP_HTTP_URL = 2,
  COMP_HTTP_HOST = 3,
  COMP_HTTP_REFERER = 4,
  COMP_HTTP_USER_AGENT = 5,
  COMP_HTTP_LANGUAGE = 6,
  COMP_HTTP_COOKIE = 7,
  COMP_HTTP_REMOTE_IP = 8,
  COMP_HTTP_QUERY_STRING = 9,
  COMP_HTTP_SCHEME = 10,
  COMP_HTTP_REQUEST_METHOD = 11,
  COMP_LAST_ELEMENT = 12,
};

// A configuration block (value kind 6).
struct data_block : data_value {
  array* value;       // the settings
  buffer* comp_key;   // e.g. HTTP["host"]
  buffer* op;         // "==", "=~", "!=", "!~"
  int comp;           // comp_key
  int cond;           // config_cond
  int context_ndx;    // 0 for the global block
  struct {
    data_block** ptr;
    size_t used;
    size_t size;
  } children;
  data_block* parent;
  data_block* prev;  // else-chain
  data_block* next;
  buffer* string;     // the compared value
};

data_block* data_block_init();

enum config_values_type {
  T_CONFIG_STRING = 1,
  T_CONFIG_SHORT = 2,
  T_CONFIG_INT = 3,
  T_CONFIG_BOOLEAN = 4,
  T_CONFIG_ARRAY = 5,
  T_CONFIG_LOCAL = 6,
  T_CONFIG_DEPRECATED = 7,
  T_CONFIG_UNSUPPORTED = 8,
};

enum config_scope_type { T_CONFIG_SCOPE_SERVER = 1, T_CONFIG_SCOPE_CONNECTION = 2 };

struct config_values_t {
  const char* key;
  void* destination;  // buffer*, unsigned short*, unsigned int*, array*; a text for 7 and 8
  int type;
  int scope;
};

// Reader state of one configuration read.
struct config_t {
  server* srv;
  int ok;
  array* all_configs;
  struct {
    data_block** ptr;
    size_t used;
    size_t size;
  } configs_stack;
  data_block* current;
  buffer* basedir;
  int in_global;
};

struct tokenizer_t {
  const char* source;
  const char* input;
  size_t size;
  size_t offset;
  int line;
  int line_pos;
  int in_key;
  int in_brace;
  int in_cond;
};

/// Reads the file into srv->config_context and the option records. @return 0 or -1 (logged).
int conf_load_main(server* srv, const char* filename);
/// Checks and completes the defaults after the command-line options. @return 0 or -1.
int conf_complete_defaults(server* srv);
/// Reads text (source names it in messages) into the reader's current block. @return 0 or -1.
int conf_parse_text(server* srv, config_t* context, tokenizer_t* t);
int conf_store_values(server* srv, const array* settings, const config_values_t* table, int scope);
int conf_store_values_marked(server* srv, const array* settings, const config_values_t* table, int scope);
int conf_include_file(server* srv, config_t* context, const char* name);
int conf_include_command(server* srv, config_t* context, const char* command);

/// left + right by the value kinds; null (left freed) when they do not merge. Frees right.
data_value* conf_merge_values(data_value* left, data_value* right);
/// A copy of the nearest value with the key in the current block or its parents, or null.
data_value* conf_lookup_variable(config_t* context, const char* key);
void conf_enter_block(config_t* context, data_block* dc, int is_new);
void conf_leave_block(config_t* context);
/// Builds the condition block of "$name[text] op value" (value: a string). Null: ok cleared.
data_block* conf_condition_block(config_t* context, const char* name, const buffer* text,
                                  int op, data_value* value);

void config_free(server* srv);
/// Prints the block tree from the global block in configuration syntax ("-p").
void config_print(const server* srv);

}  // namespace httpd
