/*
 * Turns a configuration file into a tree of blocks, then into one typed option record per block.
 * conf_load_main creates the global block, has conf_parse_text fill the tree through the block,
 * merge and lookup helpers, and then runs an option table over each block's settings. The block at
 * index i of srv->config_context is described by record i of srv->config_storage, with the global
 * block at 0. conf_complete_defaults needs those records, so it must run after a successful load.
 * config_free releases the records but leaves the blocks alone.
 */
#include "public/kyui/httpd/configfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/server.h"

namespace httpd {

#define force_assert(x) HTTPD_ASSERT_AT("public/kyui/httpd/configfile", x, #x)

namespace {

// Source name given to errorlog_write, together with __LINE__, in the messages logged here.
const char kSrc[] = "public/kyui/httpd/configfile";

// A null key leaves the new value's key untouched, which is how plain list entries such as module
// names are made; settings like var.CWD pass a real key.
data_string* new_string(const char* key, const char* value) {
  data_string* ds = data_string_init();
  if (key) buf_assign_cstr(ds->key, key);
  buf_assign_cstr(ds->value, value);
  return ds;
}

}  // namespace

// --- values and blocks ----------------------------------------------------------------

data_value* conf_merge_values(data_value* left, data_value* right) {
  // Stays null until a branch succeeds, so a mismatch or a duplicate key returns null. left is
  // freed on those failures and right is freed on every path, so a caller must not touch either
  // argument afterwards and may use just the result.
  data_value* out = nullptr;
  if (left->type == TYPE_INTEGER && right->type == TYPE_INTEGER) {
    auto* l = static_cast<data_integer*>(left);
    // Adds as unsigned because signed overflow is undefined in C++. The sum wraps instead:
    // 2147483647 + 1 becomes -2147483648 on the usual two's complement targets.
    l->value = static_cast<int>(static_cast<unsigned int>(l->value) +
                                static_cast<unsigned int>(static_cast<data_integer*>(right)->value));
    out = left;
  } else if (left->type == TYPE_STRING && right->type == TYPE_STRING) {
    buf_append_buffer(static_cast<data_string*>(left)->value, static_cast<data_string*>(right)->value);
    out = left;
  } else if (left->type == TYPE_STRING && right->type == TYPE_INTEGER) {
    // The number is appended as text, so "port" + 80 gives "port80".
    buf_append_int(static_cast<data_string*>(left)->value, static_cast<data_integer*>(right)->value);
    out = left;
  } else if (left->type == TYPE_INTEGER && right->type == TYPE_STRING) {
    // An integer cannot hold text, so this case builds a new string and frees the old left. 80 +
    // "a" gives "80a". The new value has no key yet; a caller that stores it must set one.
    data_string* ds = data_string_init();
    buf_assign_int(ds->value, static_cast<data_integer*>(left)->value);
    buf_append_buffer(ds->value, static_cast<data_string*>(right)->value);
    left->fn->free(left);
    out = ds;
  } else if (left->type == TYPE_ARRAY && right->type == TYPE_ARRAY) {
    array* la = static_cast<data_array*>(left)->value;
    const array* ra = static_cast<data_array*>(right)->value;
    out = left;
    for (size_t i = 0; i < ra->used; ++i) {
      const data_value* e = ra->data[i];
      // Keys that were generated rather than written may repeat in both lists, so the duplicate
      // test skips them. A written key present on both sides fails the whole merge.
      if (!e->generated_key && arr_get(la, e->key->ptr)) {
        fprintf(stderr, "Duplicate array-key '%s'\n", e->key->ptr);
        left->fn->free(left);
        out = nullptr;
        break;
      }
      // Inserts a copy because right, with all its elements, is freed at the end.
      data_value* c = e->fn->copy(e);
      arr_insert(la, c);
    }
  } else {
    fprintf(stderr, "data type mismatch, cannot merge\n");
    left->fn->free(left);
  }
  right->fn->free(right);
  return out;
}

// Walks from the current block outwards through the parents, so an inner setting hides an outer
// one with the same key. The result is a copy that the caller must free or store; changing it
// leaves the block's own value as it was.
data_value* conf_lookup_variable(config_t* context, const char* key) {
  for (data_block* dc = context->current; dc; dc = dc->parent) {
    data_value* v = arr_get(dc->value, key);
    if (v) return v->fn->copy(v);
  }
  return nullptr;
}

// Makes dc the current block and remembers the one before it; each call needs a matching
// conf_leave_block. is_new is nonzero for a block that is not in the tree yet. Zero re-enters an
// existing one, as "global { }" does, and leaves its index and parent alone.
void conf_enter_block(config_t* context, data_block* dc, int is_new) {
  if (is_new) {
    // The index is taken before the insertion, so it equals the position dc gets in all_configs.
    // conf_load_main relies on that numbering when it pairs blocks with option records.
    dc->context_ndx = static_cast<int>(context->all_configs->used);
    // A child is numbered after its parent, so walking the indexes upwards meets an outer block
    // before the blocks inside it.
    force_assert(dc->context_ndx > context->current->context_ndx);
    arr_insert(context->all_configs, dc);
    data_block* parent = context->current;
    dc->parent = parent;
    if (parent->children.used == parent->children.size) {
      // Grows in steps of 16: with 0 used the room becomes 16, with 16 used it becomes 32.
      size_t n = (parent->children.used / 16 + 1) * 16;
      parent->children.ptr = static_cast<data_block**>(
          vector_realloc(parent->children.ptr, sizeof(data_block*), n, parent->children.used));
      parent->children.size = n;
    }
    parent->children.ptr[parent->children.used++] = dc;
  }
  auto& st = context->configs_stack;
  if (st.used == st.size) {
    st.size += 16;
    st.ptr = static_cast<data_block**>(vector_realloc(st.ptr, sizeof(data_block*), st.size, st.used));
  }
  // Pushes the block being left, not dc, so that popping gives back the enclosing block. This also
  // works for a re-entered global block, whose parent pointer would not lead back to where the
  // reader was.
  st.ptr[st.used++] = context->current;
  context->current = dc;
}

// Restores the block that was current before the matching conf_enter_block. Leaving more often
// than entering is a programming error and trips the assertion.
void conf_leave_block(config_t* context) {
  auto& st = context->configs_stack;
  force_assert(st.used > 0);
  context->current = st.ptr[--st.used];
}

// Always fails: an "include" line ends the read with the parser's message.
int conf_include_file(server*, config_t*, const char*) { return -1; }

// Runs the command in the configuration file's directory and parses what it prints as if it stood
// at this place in the text. The working directory belongs to the whole process, so it is saved
// first and restored afterwards.
int conf_include_command(server* srv, config_t* context, const char* command) {
#ifdef HTTPD_NO_SHELL
  // Fuzz builds run no commands.
  (void)context;
  errorlog_write(srv, kSrc, __LINE__, "ss", "include_shell is disabled in this build:", command);
  return -1;
#else
  std::string cwd(1024, '\0');
  // getcwd reports ERANGE when the path does not fit, and the buffer then doubles: 1024, 2048 and
  // so on. Other errors end the include, because without the old path there would be no way back.
  while (!getcwd(&cwd[0], cwd.size())) {
    if (errno != ERANGE) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "cannot get cwd", strerror(errno));
      return -1;
    }
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the string to the path itself; until here it has the full buffer length, padded with NUL
  // characters.
  cwd.resize(strlen(cwd.c_str()));
  // basedir is empty when the configuration file was named without a slash. The command then runs
  // in the current directory.
  if (!buf_is_empty(context->basedir) && chdir(context->basedir->ptr) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbs", "cannot change directory to", context->basedir, strerror(errno));
    return -1;
  }
  buffer* out = buf_new();
  int ret;
  if (proc_run_buffers(command, nullptr, out, nullptr) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sss", "opening", command, "failed:", strerror(errno));
    ret = -1;
  } else {
    // The output gets a tokenizer of its own but shares context, so its settings land in the block
    // that holds the include line. Messages name the command as their source and count lines from
    // 1 within the output.
    tokenizer_t t = {};
    t.source = command;
    // A command that prints nothing may leave the buffer without storage, so an empty text stands
    // in for the null pointer.
    t.input = out->ptr ? out->ptr : "";
    t.size = buf_length(out);
    t.line = 1;
    t.line_pos = 1;
    ret = conf_parse_text(srv, context, &t);
  }
  buf_delete(out);
  // Reached after a failed command or parse too, so the process returns to its old directory
  // either way. Failing to return counts as a failure of the include, even if the text was read
  // well.
  if (chdir(cwd.c_str()) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sss", "cannot change directory to", cwd.c_str(), strerror(errno));
    return -1;
  }
  return ret;
#endif
}

// --- option storage -------------------------------------------------------------------

namespace {

// Guards strtoull, which by itself would accept leading blanks and signs and turn "-1" into a huge
// value. An empty buffer is not a number.
bool all_digits(const buffer* b) {
  if (buf_is_empty(b)) return false;
  for (size_t i = 0; i < buf_length(b); ++i) {
    if (!is_digit(static_cast<unsigned char>(b->ptr[i]))) return false;
  }
  return true;
}

}  // namespace

// Walks the table, not the settings, up to the entry with a null key. An option missing from
// settings leaves its destination as it was, which is how preset defaults survive. The first value
// of a wrong kind returns -1, and destinations written before it keep their new values.
int conf_store_values(server* srv, const array* settings, const config_values_t* table, int scope) {
  for (const config_values_t* cv = table; cv->key; ++cv) {
    data_value* du = arr_get(settings, cv->key);
    if (!du) continue;
    // This is a warning and no more: the value is still stored below, so a server option inside a
    // condition overwrites the server-wide one.
    if (cv->scope == T_CONFIG_SCOPE_SERVER && scope != T_CONFIG_SCOPE_SERVER) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "DEPRECATED: don't set server options in conditionals, variable:",
                     cv->key);
    }
    switch (cv->type) {
      case T_CONFIG_STRING:
        if (du->type != TYPE_STRING) {
          errorlog_write(srv, kSrc, __LINE__, "ss", cv->key, "should have been a string like ... = \"...\"");
          return -1;
        }
        buf_assign_buffer(static_cast<buffer*>(cv->destination), static_cast<data_string*>(du)->value);
        break;
      case T_CONFIG_SHORT:
        if (du->type == TYPE_INTEGER) {
          *static_cast<unsigned short*>(cv->destination) =
              static_cast<unsigned short>(static_cast<data_integer*>(du)->value);
        } else if (du->type == TYPE_STRING) {
          // Numbers may also be written as quoted text. "8080" is stored as 8080, while "70000",
          // "80x" and "" are rejected.
          const buffer* b = static_cast<data_string*>(du)->value;
          // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE
          // would look like a range error.
          errno = 0;
          const unsigned long long v = all_digits(b) ? strtoull(b->ptr, nullptr, 10) : 0;
          if (!all_digits(b) || errno == ERANGE || v > 65535) {
            errorlog_write(srv, kSrc, __LINE__, "ssb", "got a string but expected a short:", cv->key, b);
            return -1;
          }
          *static_cast<unsigned short*>(cv->destination) = static_cast<unsigned short>(v);
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssds", "unexpected type for key:", cv->key, du->type,
                         "expected a short integer, range 0 ... 65535");
          return -1;
        }
        break;
      case T_CONFIG_INT:
        if (du->type == TYPE_INTEGER) {
          *static_cast<unsigned int*>(cv->destination) = static_cast<unsigned int>(static_cast<data_integer*>(du)->value);
        } else if (du->type == TYPE_STRING) {
          const buffer* b = static_cast<data_string*>(du)->value;
          errno = 0;
          // Parses into a wider type than the destination, so a value above 4294967295 can be seen
          // and refused before the cast would cut it down.
          unsigned long long v = all_digits(b) ? strtoull(b->ptr, nullptr, 10) : 0;
          if (!all_digits(b) || errno == ERANGE || v > 4294967295ull) {
            errorlog_write(srv, kSrc, __LINE__, "ssb", "got a string but expected an integer:", cv->key, b);
            return -1;
          }
          *static_cast<unsigned int*>(cv->destination) = static_cast<unsigned int>(v);
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssds", "unexpected type for key:", cv->key, du->type,
                         "expected an integer, range 0 ... 4294967295");
          return -1;
        }
        break;
      case T_CONFIG_BOOLEAN:
        if (du->type == TYPE_STRING) {
          const buffer* b = static_cast<data_string*>(du)->value;
          // Just the exact words "enable" and "disable" count; 1, "yes" or "true" end the load
          // with an error.
          if (buf_equal_bytes(b, "enable", 6)) {
            *static_cast<unsigned short*>(cv->destination) = 1;
          } else if (buf_equal_bytes(b, "disable", 7)) {
            *static_cast<unsigned short*>(cv->destination) = 0;
          } else {
            errorlog_write(srv, kSrc, __LINE__, "ssbs", "ERROR: unexpected value for key:", cv->key, b, "(enable|disable)");
            return -1;
          }
        } else {
          errorlog_write(srv, kSrc, __LINE__, "ssss", "ERROR: unexpected type for key:", cv->key, "(string)",
                         "\"(enable|disable)\"");
          return -1;
        }
        break;
      case T_CONFIG_ARRAY: {
        if (du->type != TYPE_ARRAY) {
          errorlog_write(srv, kSrc, __LINE__, "ss", cv->key,
                         "should have been a array of strings like ... = ( \"...\" )");
          return -1;
        }
        const array* src = static_cast<data_array*>(du)->value;
        array* dst = static_cast<array*>(cv->destination);
        // Elements are added to what the destination already holds. If two blocks set the same
        // server-wide list, the second one extends it. An element that is not a string stops the
        // copy, with the earlier elements already added.
        for (size_t i = 0; i < src->used; ++i) {
          const data_value* e = src->data[i];
          if (e->type != TYPE_STRING) {
            errorlog_write(srv, kSrc, __LINE__, "sssbsd", "the value of an array can only be a string, variable:",
                           cv->key, "[", e->key, "], type:", e->type);
            return -1;
          }
          // Copies the element because settings keeps its own and is still needed, for example by
          // config_print.
          arr_insert(dst, e->fn->copy(e));
        }
        break;
      }
      // The key is accepted, but no value is stored for it here.
      case T_CONFIG_LOCAL:
        break;
      // For this kind and the next one, destination is not a place to write to but the text shown
      // after the key. The loop goes on, so one pass reports all such keys; the flag on srv
      // records that one was found.
      case T_CONFIG_DEPRECATED:
        errorlog_write(srv, kSrc, __LINE__, "ssss", "ERROR: found deprecated key:", cv->key, "-",
                       static_cast<const char*>(cv->destination));
        srv->config_deprecated = 1;
        break;
      case T_CONFIG_UNSUPPORTED:
        errorlog_write(srv, kSrc, __LINE__, "ssss", "ERROR: found unsupported key:", cv->key, "-",
                       static_cast<const char*>(cv->destination));
        srv->config_unsupported = 1;
        break;
    }
  }
  return 0;
}

// Notes each table key that occurs in settings in srv->known_keys before storing the values. The
// entries have empty values, as their keys alone matter. The lookup first keeps a key used in
// several blocks from being entered twice.
int conf_store_values_marked(server* srv, const array* settings, const config_values_t* table, int scope) {
  for (const config_values_t* cv = table; cv->key; ++cv) {
    if (arr_get(settings, cv->key) && !arr_get(srv->known_keys, cv->key)) {
      arr_insert(srv->known_keys, new_string(cv->key, ""));
    }
  }
  return conf_store_values(srv, settings, table, scope);
}

namespace {

// Builds a record with defaults, before the table overwrites what the block sets. Fields not named
// here are zero from calloc. global is null for the global block itself; the socket options
// further down take the global record's values in other blocks, the remaining defaults do not.
specific_config* new_specific(const specific_config* global) {
  specific_config* s = static_cast<specific_config*>(calloc(1, sizeof(specific_config)));
  force_assert(NULL != s);
  // The table passes these buffers as destinations, so each one must exist before values are
  // stored. A text field added here must also go into the list in free_specific, or it leaks.
  buffer** texts[] = {&s->document_root, &s->server_name, &s->error_handler, &s->error_handler_404,
                      &s->server_tag, &s->errorfile_prefix, &s->ssl_pemfile, &s->ssl_ca_file,
                      &s->ssl_cipher_list, &s->ssl_dh_file, &s->ssl_ec_curve,
                      &s->ssl_verifyclient_username, &s->bsd_accept_filter};
  for (buffer** b : texts) *b = buf_new();
  s->mimetypes = arr_new();
  buf_assign_cstr(s->server_tag, "httpd/1.0.0");
  s->max_keep_alive_requests = 16;
  s->max_keep_alive_idle = 5;
  s->max_read_idle = 60;
  s->max_write_idle = 360;
  s->follow_symlink = 1;
  s->allow_http11 = 1;
  s->range_requests = 1;
  s->etag_use_inode = s->etag_use_mtime = s->etag_use_size = 1;
  s->ssl_verifyclient_enforce = 1;
  s->ssl_verifyclient_depth = 9;
  s->ssl_disable_client_renegotiation = 1;
  s->ssl_honor_cipher_order = 1;
  // These four follow the global record, so "server.listen-backlog = 64" at the top level also
  // gives 64 in every conditional record that does not set it. This needs the global record to be
  // filled first.
  s->set_v6only = global ? global->set_v6only : 1;
  s->use_ipv6 = global ? global->use_ipv6 : 0;
  s->defer_accept = global ? global->defer_accept : 0;
  s->listen_backlog = global ? global->listen_backlog : 1024;
  // Points at the record's own counter, so the address of a record must not change once it is
  // made. config_storage therefore holds pointers to records rather than the records themselves.
  s->global_bytes_per_second_cnt_ptr = &s->global_bytes_per_second_cnt;
  return s;
}

// Accepts null because a load that fails part way leaves the later slots of config_storage empty,
// and config_free still visits them.
void free_specific(specific_config* s) {
  if (!s) return;
  buffer* texts[] = {s->document_root, s->server_name, s->error_handler, s->error_handler_404,
                     s->server_tag, s->errorfile_prefix, s->ssl_pemfile, s->ssl_ca_file,
                     s->ssl_cipher_list, s->ssl_dh_file, s->ssl_ec_curve,
                     s->ssl_verifyclient_username, s->bsd_accept_filter};
  for (buffer* b : texts) buf_delete(b);
  arr_free(s->mimetypes);
  free(s);
}

constexpr int S = T_CONFIG_SCOPE_SERVER;
constexpr int B = T_CONFIG_SCOPE_CONNECTION;


}  // namespace

// Works in three stages: parse the text into blocks, fill a record per block, then settle the
// options that need the complete picture. A failure in a later stage leaves the blocks and records
// made so far in srv, where config_free can release the records.
int conf_load_main(server* srv, const char* filename) {
  config_t context = {};
  context.srv = srv;
  context.ok = 1;
  context.all_configs = srv->config_context;
  context.basedir = buf_new();
  const char* slash = strrchr(filename, '/');
  // Keeps the slash: "/etc/httpd/main.conf" gives "/etc/httpd/". Without a slash basedir stays
  // empty.
  if (slash) buf_assign(context.basedir, filename, static_cast<size_t>(slash - filename + 1));

  // The global block must be the first one inserted. The parser fetches it as element 0, and
  // record 0 is used as the source of defaults.
  data_block* global = data_block_init();
  buf_assign_cstr(global->key, "global");
  global->context_ndx = 0;
  arr_insert(srv->config_context, global);
  context.current = global;
  // Predefined variables go in before parsing so that the text can use them. The parser puts
  // "var." before a name without a dot, so the text may simply say PID or CWD.
  data_integer* pid = data_integer_init();
  buf_assign_cstr(pid->key, "var.PID");
  pid->value = static_cast<int>(getpid());
  arr_insert(global->value, pid);
  char cwd[1088];
  // If the directory cannot be read, var.CWD is left undefined and the load goes on; a text that
  // uses it then fails as for any undefined variable.
  if (getcwd(cwd, sizeof cwd - 1)) arr_insert(global->value, new_string("var.CWD", cwd));

  int ret = 0;
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "ssss", "opening configfile ", filename, "failed:", strerror(errno));
    if (fd >= 0) close(fd);
    ret = -1;
  } else {
    size_t size = static_cast<size_t>(st.st_size);
    char* text = nullptr;
    bool mapped = false;
    // mmap refuses a length of zero, so an empty file skips this and is parsed as an empty text,
    // which is valid.
    if (size > 0) {
      void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (m != MAP_FAILED) {
        text = static_cast<char*>(m);
        mapped = true;
      } else {
        // Some file systems cannot map files, so the text is read into memory instead.
        text = static_cast<char*>(malloc(size));
        force_assert(NULL != text);
        size_t got = 0;
        while (got < size) {
          ssize_t r = read(fd, text + got, size - got);
          // A signal may interrupt read before any data arrives; that is retried. End of file or
          // another error stops the loop.
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
        // The file may have become shorter since fstat, so the parser is told how many bytes
        // really arrived.
        size = got;
      }
    }
    // A mapping stays valid after its descriptor is closed.
    close(fd);
    tokenizer_t t = {};
    t.source = filename;
    t.input = text ? text : "";
    // The text has no terminating NUL, so the tokenizer depends on this length to know where to
    // stop.
    t.size = size;
    t.line = 1;
    t.line_pos = 1;
    ret = conf_parse_text(srv, &context, &t);
    // Token texts are copied into strings and buffers, so nothing in the tree points into the text
    // any more. munmap gets the mapped length again, not t.size, which the tokenizer may reduce.
    if (mapped) munmap(text, static_cast<size_t>(st.st_size)); else free(text);
  }
  // Frees the stack's pointer array alone; the blocks it pointed to stay in srv->config_context.
  free(context.configs_stack.ptr);
  buf_delete(context.basedir);
  if (ret != 0) return -1;

  // One option record per block, filled from its settings.
  size_t n = srv->config_context->used;
  // Zeroed slots let config_free run even if the loop below returns early.
  srv->config_storage = static_cast<specific_config**>(calloc(n, sizeof(specific_config*)));
  force_assert(NULL != srv->config_storage);
  srv->config_storage_used = n;
  for (size_t i = 0; i < n; ++i) {
    data_block* dc = static_cast<data_block*>(srv->config_context->data[i]);
    // Record 0 is already filled when the later ones are created, so they inherit configured
    // values and not just built-in ones.
    specific_config* s = new_specific(i == 0 ? nullptr : srv->config_storage[0]);
    srv->config_storage[i] = s;
    auto& c = srv->server_options;
    // Takes the value first, because the record must also know whether the option was written at
    // all, and a plain 0 could not tell "disable" from absent.
    unsigned short force_lower = 0;
    // Rebuilt for every block because the destinations point into that block's record. Entries
    // that point into c are shared by all blocks. Each destination must have the type its entry
    // names, since conf_store_values casts it without a check.
    const config_values_t table[] = {
        {"server.bind", c.bindhost, T_CONFIG_STRING, S},
        {"server.errorlog", c.errorlog_file, T_CONFIG_STRING, S},
        {"server.errorfile-prefix", s->errorfile_prefix, T_CONFIG_STRING, B},
        {"server.chroot", c.changeroot, T_CONFIG_STRING, S},
        {"server.username", c.username, T_CONFIG_STRING, S},
        {"server.groupname", c.groupname, T_CONFIG_STRING, S},
        {"server.port", &c.port, T_CONFIG_SHORT, S},
        {"server.tag", s->server_tag, T_CONFIG_STRING, B},
        {"server.use-ipv6", &s->use_ipv6, T_CONFIG_BOOLEAN, B},
        {"server.modules", c.modules, T_CONFIG_ARRAY, S},
        {"server.event-handler", c.event_handler, T_CONFIG_STRING, S},
        {"server.pid-file", c.pid_file, T_CONFIG_STRING, S},
        {"server.max-request-size", &s->max_request_size, T_CONFIG_INT, S},
        {"server.max-worker", &c.max_worker, T_CONFIG_SHORT, S},
        {"server.document-root", s->document_root, T_CONFIG_STRING, B},
        {"server.force-lowercase-filenames", &force_lower, T_CONFIG_BOOLEAN, B},
        {"debug.log-condition-handling", &s->log_condition_handling, T_CONFIG_BOOLEAN, B},
        {"server.max-keep-alive-requests", &s->max_keep_alive_requests, T_CONFIG_SHORT, B},
        {"server.name", s->server_name, T_CONFIG_STRING, B},
        {"server.max-keep-alive-idle", &s->max_keep_alive_idle, T_CONFIG_SHORT, B},
        {"server.max-read-idle", &s->max_read_idle, T_CONFIG_SHORT, B},
        {"server.max-write-idle", &s->max_write_idle, T_CONFIG_SHORT, B},
        {"server.error-handler", s->error_handler, T_CONFIG_STRING, B},
        {"server.max-fds", &c.max_fds, T_CONFIG_SHORT, S},
        {"server.follow-symlink", &s->follow_symlink, T_CONFIG_BOOLEAN, B},
        {"server.kbytes-per-second", &s->global_kbytes_per_second, T_CONFIG_SHORT, B},
        {"connection.kbytes-per-second", &s->kbytes_per_second, T_CONFIG_SHORT, B},
        {"mimetype.use-xattr", &s->use_xattr, T_CONFIG_BOOLEAN, B},
        {"mimetype.assign", s->mimetypes, T_CONFIG_ARRAY, B},
        {"ssl.pemfile", s->ssl_pemfile, T_CONFIG_STRING, B},
        {"ssl.engine", &s->ssl_enabled, T_CONFIG_BOOLEAN, B},
        {"debug.log-file-not-found", &s->log_file_not_found, T_CONFIG_BOOLEAN, B},
        {"debug.log-request-handling", &s->log_request_handling, T_CONFIG_BOOLEAN, B},
        {"debug.log-response-header", &s->log_response_header, T_CONFIG_BOOLEAN, B},
        {"debug.log-request-header", &s->log_request_header, T_CONFIG_BOOLEAN, B},
        {"debug.log-ssl-noise", &s->log_ssl_noise, T_CONFIG_BOOLEAN, B},
        {"server.protocol-http11", &s->allow_http11, T_CONFIG_BOOLEAN, B},
        {"debug.log-request-header-on-error", &c.log_request_header_on_error, T_CONFIG_BOOLEAN, S},
        {"debug.log-state-handling", &c.log_state_handling, T_CONFIG_BOOLEAN, S},
        {"ssl.ca-file", s->ssl_ca_file, T_CONFIG_STRING, B},
        {"server.errorlog-use-syslog", &c.errorlog_use_syslog, T_CONFIG_BOOLEAN, S},
        {"server.range-requests", &s->range_requests, T_CONFIG_BOOLEAN, B},
        {"server.stat-cache-engine", c.stat_cache_engine_name, T_CONFIG_STRING, S},
        {"server.max-connections", &c.max_conns, T_CONFIG_SHORT, S},
        {"server.max-connections-per-ip", &c.max_conns_per_ip, T_CONFIG_SHORT, S},
        {"server.network-backend", c.network_backend, T_CONFIG_STRING, S},
        {"server.upload-dirs", c.upload_tempdirs, T_CONFIG_ARRAY, S},
        {"server.core-files", &c.enable_cores, T_CONFIG_BOOLEAN, S},
        {"ssl.cipher-list", s->ssl_cipher_list, T_CONFIG_STRING, B},
        {"ssl.use-sslv2", &s->ssl_use_sslv2, T_CONFIG_BOOLEAN, B},
        {"etag.use-inode", &s->etag_use_inode, T_CONFIG_BOOLEAN, B},
        {"etag.use-mtime", &s->etag_use_mtime, T_CONFIG_BOOLEAN, B},
        {"etag.use-size", &s->etag_use_size, T_CONFIG_BOOLEAN, B},
        {"server.reject-expect-100-with-417", &c.reject_expect_100_with_417, T_CONFIG_BOOLEAN, S},
        {"debug.log-timeouts", &s->log_timeouts, T_CONFIG_BOOLEAN, B},
        {"server.defer-accept", &s->defer_accept, T_CONFIG_SHORT, B},
        {"server.breakagelog", c.breakagelog_file, T_CONFIG_STRING, S},
        {"ssl.verifyclient.activate", &s->ssl_verifyclient, T_CONFIG_BOOLEAN, B},
        {"ssl.verifyclient.enforce", &s->ssl_verifyclient_enforce, T_CONFIG_BOOLEAN, B},
        {"ssl.verifyclient.depth", &s->ssl_verifyclient_depth, T_CONFIG_SHORT, B},
        {"ssl.verifyclient.username", s->ssl_verifyclient_username, T_CONFIG_STRING, B},
        {"ssl.verifyclient.exportcert", &s->ssl_verifyclient_export_cert, T_CONFIG_BOOLEAN, B},
        {"server.set-v6only", &s->set_v6only, T_CONFIG_BOOLEAN, B},
        {"ssl.use-sslv3", &s->ssl_use_sslv3, T_CONFIG_BOOLEAN, B},
        {"ssl.dh-file", s->ssl_dh_file, T_CONFIG_STRING, B},
        {"ssl.ec-curve", s->ssl_ec_curve, T_CONFIG_STRING, B},
        {"ssl.disable-client-renegotiation", &s->ssl_disable_client_renegotiation, T_CONFIG_BOOLEAN, B},
        {"ssl.honor-cipher-order", &s->ssl_honor_cipher_order, T_CONFIG_BOOLEAN, B},
        {"ssl.empty-fragments", &s->ssl_empty_fragments, T_CONFIG_BOOLEAN, B},
        {"server.upload-temp-file-size", &c.upload_temp_file_size, T_CONFIG_INT, S},
        {"mimetype.xattr-name", c.xattr_name, T_CONFIG_STRING, S},
        {"server.listen-backlog", &s->listen_backlog, T_CONFIG_INT, B},
        {"server.error-handler-404", s->error_handler_404, T_CONFIG_STRING, B},
        {"server.http-parseopt-header-strict", &c.http_header_strict, T_CONFIG_BOOLEAN, S},
        {"server.http-parseopt-host-strict", &c.http_host_strict, T_CONFIG_BOOLEAN, S},
        {"server.http-parseopt-host-normalize", &c.http_host_normalize, T_CONFIG_BOOLEAN, S},
        {"server.bsd-accept-filter", s->bsd_accept_filter, T_CONFIG_STRING, B},
        {"server.stream-request-body", &s->stream_request_body, T_CONFIG_SHORT, B},
        {"server.stream-response-body", &s->stream_response_body, T_CONFIG_SHORT, B},
        {nullptr, nullptr, 0, 0}};
    // The global block is stored with server scope and the others with connection scope, so server
    // options draw the warning just inside conditions.
    if (conf_store_values_marked(srv, dc->value, table, i == 0 ? S : B) != 0) return -1;
    // An explicit "disable" counts as set too. conf_complete_defaults then keeps that choice and
    // does not probe the file system.
    if (arr_get(dc->value, "server.force-lowercase-filenames")) {
      s->force_lowercase_filenames = force_lower;
      s->force_lowercase_set = 1;
    }
    // Bit 2 implies bit 1, so a configured 2 becomes 3, and later code can test bit 1 alone. The
    // response setting below follows the same rule.
    if (s->stream_request_body & 2) s->stream_request_body |= 1;
    if (s->stream_response_body & 2) s->stream_response_body |= 1;
  }

  auto& c = srv->server_options;
  // Packs the three switches into bits. Strict host checking brings normalization with it:
  // host-strict alone gives 2 | 4 = 6, header-strict with host-normalize gives 1 | 4 = 5, and all
  // three give 7.
  srv->config_storage[0]->http_parseopts = static_cast<unsigned short>(
      (c.http_header_strict ? 1 : 0) | (c.http_host_strict ? (2 | 4) : 0) | (c.http_host_normalize ? 4 : 0));

  // An unset name means the same as "simple".
  if (buf_is_empty(c.stat_cache_engine_name) || buf_equal_bytes(c.stat_cache_engine_name, "simple", 6)) {
    c.stat_cache_engine = 1;
  } else if (buf_equal_bytes(c.stat_cache_engine_name, "disable", 7)) {
    c.stat_cache_engine = 0;
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sb",
                   "server.stat-cache-engine can be one of \"disable\", \"simple\", but not:",
                   c.stat_cache_engine_name);
    return -1;
  }

  // The three modules every server has.
  auto has_module = [&](const char* name) {
    for (size_t i = 0; i < c.modules->used; ++i) {
      if (buf_equal_bytes(static_cast<data_string*>(c.modules->data[i])->value, name, strlen(name))) return true;
    }
    return false;
  };
  // mod_indexfile has to come first when it is added, so the list is rebuilt around it, while the
  // other two are appended. With ("mod_a") configured the result is mod_indexfile, mod_a,
  // mod_dirlisting, mod_staticfile. A module that is already listed keeps its place.
  if (!has_module("mod_indexfile")) {
    array* list = arr_new();
    arr_insert(list, new_string(nullptr, "mod_indexfile"));
    for (size_t i = 0; i < c.modules->used; ++i) {
      data_value* copy = c.modules->data[i]->fn->copy(c.modules->data[i]);
      // The copy drops the key it had in the old list, where its position was different.
      buf_clear(copy->key);
      copy->generated_key = 0;
      arr_insert(list, copy);
    }
    arr_free(c.modules);
    c.modules = list;
  }
  if (!has_module("mod_dirlisting")) arr_insert(c.modules, new_string(nullptr, "mod_dirlisting"));
  if (!has_module("mod_staticfile")) arr_insert(c.modules, new_string(nullptr, "mod_staticfile"));
  return 0;
}

// Uses record 0, so conf_load_main must have succeeded before. Values changed between the two
// calls, such as a port from the command line, are kept, because defaults go just into what is
// still empty or zero.
int conf_complete_defaults(server* srv) {
  auto& c = srv->server_options;
  struct stat st;
  if (!buf_is_empty(c.changeroot)) {
    if (stat(c.changeroot->ptr, &st) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "server.chroot doesn't exist:", c.changeroot);
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      errorlog_write(srv, kSrc, __LINE__, "sb", "server.chroot isn't a directory:", c.changeroot);
      return -1;
    }
  }
  if (c.upload_tempdirs->used == 0) {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR applies when no upload directory was configured; /var/tmp is the last resort.
    arr_insert(c.upload_tempdirs, new_string(nullptr, tmp ? tmp : "/var/tmp"));
  }
  for (size_t i = 0; i < c.upload_tempdirs->used; ++i) {
    const buffer* dir = static_cast<data_string*>(c.upload_tempdirs->data[i])->value;
    std::string path;
    // Upload directories are meant as seen from inside the new root, so the check puts the root
    // before them: "/jail" and "/var/tmp" are tested as "/jail//var/tmp", where the double slash
    // makes no difference. A missing directory is logged but does not stop the start.
    if (!buf_is_empty(c.changeroot)) path = std::string(c.changeroot->ptr) + "/";
    path += dir->ptr ? dir->ptr : "";
    if (stat(path.c_str(), &st) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "server.upload-dirs doesn't exist:", path.c_str());
    } else if (!S_ISDIR(st.st_mode)) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "server.upload-dirs isn't a directory:", path.c_str());
    }
  }
  specific_config* g = srv->config_storage[0];
  if (buf_is_empty(g->document_root)) {
    errorlog_write(srv, kSrc, __LINE__, "s", "a default document-root has to be set");
    return -1;
  }
  // Finds out whether file names ignore case by looking up the document root in lower and in upper
  // case. If both spellings lead to the same inode on the same device, as "/srv/www" and
  // "/SRV/WWW" would, lower-casing is switched on.
  if (!g->force_lowercase_set) {
    g->force_lowercase_filenames = 0;
    std::string root(g->document_root->ptr, buf_length(g->document_root));
    std::string lower = root, upper = root;
    // ASCII letters differ between the cases in bit 0x20: 'A' is 0x41 and 'a' is 0x61. The range
    // tests leave digits, slashes and bytes above 127 alone.
    for (char& ch : lower) if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch | 0x20);
    for (char& ch : upper) if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch & ~0x20);
    struct stat ls, us;
    // A root without letters, such as "/123", has the same spelling in both cases. It would match
    // itself and prove nothing, so it is left out.
    if (stat(lower.c_str(), &ls) == 0 && !(lower == root && upper == root) &&
        stat(upper.c_str(), &us) == 0 && ls.st_ino == us.st_ino && ls.st_dev == us.st_dev) {
      g->force_lowercase_filenames = 1;
    }
  }
  // Port 0 means not chosen; the default then depends on whether the global record enables SSL.
  if (c.port == 0) c.port = g->ssl_enabled ? 443 : 80;
  // An empty name selects poll.
  if (buf_is_empty(c.event_handler) || buf_equal_bytes(c.event_handler, "poll", 4)) {
    c.event_handler_type = FDEVENT_HANDLER_POLL;
  } else if (buf_equal_bytes(c.event_handler, "select", 6)) {
    c.event_handler_type = FDEVENT_HANDLER_SELECT;
  } else {
    errorlog_write(srv, kSrc, __LINE__, "sb", "the selected event-handler in unknown or not supported:", c.event_handler);
    return -1;
  }
  // Enabling SSL in the global block ends the start in either case; the test just picks the
  // message, a missing pemfile being reported first.
  if (g->ssl_enabled) {
    errorlog_write(srv, kSrc, __LINE__, "s",
                   buf_is_empty(g->ssl_pemfile) ? "ssl.pemfile has to be set"
                                                : "ssl support is missing, recompile with --with-openssl");
    return -1;
  }
  return 0;
}

// Resetting the pointer and the count makes a second call harmless: the loop has nothing to visit,
// and free accepts null.
void config_free(server* srv) {
  for (size_t i = 0; i < srv->config_storage_used; ++i) free_specific(srv->config_storage[i]);
  free(srv->config_storage);
  srv->config_storage = nullptr;
  srv->config_storage_used = 0;
}

// Prints from element 0, the global block, and prints nothing if no block was ever loaded.
void config_print(const server* srv) {
  if (srv->config_context->used == 0) return;
  const data_value* g = srv->config_context->data[0];
  g->fn->print(g, 0);
  fputc('\n', stdout);
}

}  // namespace httpd
