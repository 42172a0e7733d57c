/*
 * Expands server-side include directives while copying a page into the connection's write queue.
 * The subrequest_start hook matches the file's ending and calls process_page, which resets the
 * shared page state, builds the variables and reads the file through a sliding window. Plain text
 * goes straight to the queue; each directive is cut out, parsed and run by the page struct, whose
 * if and elif conditions go through the expression parser. The ssi_data object serves all
 * requests, which works because a page is finished before the next one starts.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"
#include "public/kyui/httpd/staticfile.h"

extern char** environ;

// Server-side includes: pages with configured endings are copied into the response while
// their "<!--#element attribute=value -->" directives run (echo, include, flastmod, fsize,
// config, printenv, set, if/elif/else/endif and, only when "ssi.exec" is on, exec).
// A page is processed whole on the server thread; every page starts with fresh variables
// and conditional state.
namespace httpd {

namespace {

const char kSrc[] = "public/kyui/httpd/mod_ssi";
// Both the read size and the longest directive accepted, closing "-->" included. A read happens
// only while fewer bytes than this are held, so the window can reach 8191 + 8192 = 16383 bytes.
constexpr size_t kWindow = 8192;
// Each "!" and each "(" adds one level of recursion, so this bounds the stack a page's expression
// can use.
constexpr int kMaxExprDepth = 100;

struct ssi_options {
  array* extensions;
  buffer* content_type;
  unsigned short conditional_requests;
  unsigned short exec;
};

struct ssi_data {
  size_t id;
  std::vector<ssi_options> blocks;
  ssi_options conf;
  // per page
  std::string timefmt;
  bool size_abbrev = false;
  array* vars = arr_new();
  array* env = arr_new();
  struct branch {
    // parent_active tells whether the text around the section is shown, taken whether a branch has
    // already been chosen, and active whether the current branch is shown. active is set only
    // where parent_active holds, so testing the innermost section covers the outer ones too.
    bool parent_active, taken, active;
  };
  std::vector<branch> ifs;  // open if sections, innermost last
  time_t newest_include = 0;
  buffer* path = buf_new();
};

void* ssi_init() { return new ssi_data(); }

int ssi_free(server*, void* d) {
  ssi_data* p = static_cast<ssi_data*>(d);
  for (ssi_options& o : p->blocks) {
    arr_free(o.extensions);
    buf_delete(o.content_type);
  }
  arr_free(p->vars);
  arr_free(p->env);
  buf_delete(p->path);
  delete p;
  return HANDLER_GO_ON;
}

// A boolean option as it applies in a block: the block's own value, else its parents', else
// the global one.
bool effective_flag(server* srv, const data_block* dc, const char* key, bool fallback) {
  for (const data_block* c = dc; c; c = c->parent) {
    // 2 is neither false nor true. If it is still there after the call, no value was stored and
    // the search goes on to the parent.
    unsigned short v = 2;
    const config_values_t table[] = {{key, &v, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION}, {nullptr, nullptr, 0, 0}};
    if (arr_get(c->value, key) && conf_store_values(srv, c->value, table, T_CONFIG_SCOPE_CONNECTION) == 0 && v != 2) {
      return v != 0;
    }
  }
  const data_block* global = static_cast<const data_block*>(srv->config_context->data[0]);
  // Recurses at most once: the second call starts at the global block and therefore ends at the
  // fallback.
  if (dc != global) return effective_flag(srv, global, key, fallback);
  return fallback;
}

bool module_loaded(server* srv, const char* name) {
  const array* m = srv->server_options.modules;
  for (size_t i = 0; i < m->used; ++i) {
    if (buf_equal_bytes(list_value(m, i), name, strlen(name))) return true;
  }
  return false;
}

int ssi_set_defaults(server* srv, void* d) {
  ssi_data* p = static_cast<ssi_data*>(d);
  const bool webdav = module_loaded(srv, "mod_webdav");
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({arr_new(), buf_new(), 0, 0});
    ssi_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"ssi.extension", o.extensions, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"ssi.content-type", o.content_type, T_CONFIG_STRING, T_CONFIG_SCOPE_CONNECTION},
        {"ssi.conditional-requests", &o.conditional_requests, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"ssi.exec", &o.exec, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    // Pages uploaded through WebDAV must not run commands.
    if (webdav && effective_flag(srv, dc, "ssi.exec", false) && effective_flag(srv, dc, "webdav.activate", false) &&
        !effective_flag(srv, dc, "webdav.is-readonly", false)) {
      // The test uses inherited values because the two options may be set in different blocks.
      // With ssi.exec on globally and webdav.activate on in a nested block, neither block sets
      // both, yet the nested block's round finds the combination.
      errorlog_write(srv, kSrc, __LINE__, "s",
                     "ssi.exec and a writable webdav.activate in the same context are refused; "
                     "set webdav.is-readonly or switch ssi.exec off");
      return HANDLER_ERROR;
    }
  }
  return HANDLER_GO_ON;
}

std::string text(const buffer* b) { return b && b->ptr ? std::string(b->ptr, buf_length(b)) : std::string(); }

void set_string(array* a, const std::string& key, const std::string& value) {
  // An existing key has its value replaced, so callers can set a name twice and the later value
  // wins. New entries first reuse elements left over from arr_reset, which spares allocations from
  // page to page.
  data_string* ds = static_cast<data_string*>(arr_get(a, key.c_str()));
  if (!ds) {
    ds = static_cast<data_string*>(arr_take_unused(a, TYPE_STRING));
    if (!ds) ds = data_string_init();
    buf_assign(ds->key, key.data(), key.size());
    buf_assign(ds->value, value.data(), value.size());
    arr_insert(a, ds);
    return;
  }
  buf_assign(ds->value, value.data(), value.size());
}

const data_string* find_string(const array* a, const std::string& key) {
  return static_cast<const data_string*>(arr_get(a, key.c_str()));
}

void build_environment(server* srv, connection* con, ssi_data* p) {
  // The order of the steps decides who wins when names clash: server values come first, then
  // request headers, then the connection's own environment, which can replace both.
  array* e = p->env;
  set_string(e, "SERVER_SOFTWARE", text(con->conf.server_tag));
  const sockaddr_storage& sa = con->srv_sock->addr;
  // Other address families, such as a Unix socket, have no numeric host to print, so the name is
  // set to an empty string.
  if (sa.ss_family == AF_INET || sa.ss_family == AF_INET6) {
    set_string(e, "SERVER_NAME", sock_addr_text(&srv->addr_cache, reinterpret_cast<const sockaddr*>(&sa), srv->loop_time));
  } else {
    set_string(e, "SERVER_NAME", "");
  }
  set_string(e, "GATEWAY_INTERFACE", "CGI/1.1");
  set_string(e, "SERVER_PORT", std::to_string(con->srv_port));
  set_string(e, "REMOTE_ADDR", sock_addr_text(&srv->addr_cache, &con->dst_addr.plain, srv->loop_time));
  if (con->content_length > 0) set_string(e, "CONTENT_LENGTH", std::to_string(con->content_length));
  set_string(e, "SCRIPT_NAME", text(con->uri_path));
  set_string(e, "PATH_INFO", text(con->pathinfo));
  set_string(e, "SCRIPT_FILENAME", text(con->phys_path));
  set_string(e, "DOCUMENT_ROOT", text(con->phys_basedir));
  set_string(e, "REQUEST_URI", text(con->request_uri));
  if (!buf_is_empty(con->uri_scheme)) set_string(e, "REQUEST_SCHEME", text(con->uri_scheme));
  set_string(e, "QUERY_STRING", text(con->uri_query));
  const char* method = http_method_name(con->request_method);
  set_string(e, "REQUEST_METHOD", method ? method : "");
  const char* version = http_version_name(con->http_version);
  set_string(e, "SERVER_PROTOCOL", version ? version : "");
  if (con->error_handler_saved_status == 0) set_string(e, "REDIRECT_STATUS", "200");
  buffer* name = buf_new();
  const array* h = con->request_headers;
  for (size_t i = 0; i < h->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(h->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    // Authorization carries credentials, which printenv would otherwise print on the page. By the
    // usual CGI naming a Proxy header would turn into HTTP_PROXY, a name that many programs read
    // as their own proxy setting.
    if (buf_equal_caseless_cstr(ds->key, "Authorization", 13) || buf_equal_caseless_cstr(ds->key, "Proxy", 5)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), true);
    set_string(e, text(name), text(ds->value));
  }
  const array* env = con->environment;
  for (size_t i = 0; i < env->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(env->data[i]);
    if (buf_is_empty(ds->key) || buf_is_empty(ds->value)) continue;
    buf_assign_env_name(name, ds->key->ptr, buf_length(ds->key), false);
    set_string(e, text(name), text(ds->value));
  }
  buf_delete(name);
}

// ---- expressions

// A value: a string or a boolean.
struct ssi_value {
  bool is_bool = false;
  bool b = false;
  std::string s;
  // A string is true when it is not empty, so the word 0 counts as true.
  bool truth() const { return is_bool ? b : !s.empty(); }
};

// T_EQ to T_GE must stay adjacent and in this place, because is_cond tests them as a range.
enum token_kind { T_END, T_AND, T_OR, T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE, T_NOT, T_LPAREN, T_RPAREN, T_VALUE };

struct token {
  int kind;
  std::string value;
  // Counted from 1, for the log messages.
  size_t column;
};

bool ends_word(unsigned char c) {
  // next() must deal with each byte listed here before it reaches its word branch, as it does now.
  // A byte that got through would give an empty word without moving pos, and the loop in expr_not
  // would never end.
  return c == ' ' || c == '\t' || c == '(' || c == ')' || c == '\'' || c == '=' || c == '!' || c == '<' ||
         c == '>' || c == '&' || c == '|' || c == '$' || c < 0x20 || c == 0x7f;
}

// A recursive descent parser with one token of lookahead. Each rule expects its first token in tok
// and leaves the first token after it there, so the caller runs next() once before line(). "||"
// binds tighter than "&&", and a comparison binds loosest: "a || b && c" is read as (a || b) && c,
// and comparisons joined by "&&" need parentheses around each.
struct expr_parser {
  server* srv;
  ssi_data* p;
  const std::string& in;
  size_t pos = 0;
  token tok{T_END, "", 1};
  // Once set it stays set, and the rules return early without useful values. Only the first error
  // is logged, as later ones would merely follow from it.
  bool failed = false;
  bool bad_token = false;  // the failure was the tokenizer's (not the grammar's)

  expr_parser(server* s, ssi_data* d, const std::string& e) : srv(s), p(d), in(e) {}

  void fail(size_t column, const char* message) {
    if (failed) return;
    failed = true;
    errorlog_write(srv, kSrc, __LINE__, "sds", "pos:", static_cast<int>(column), message);
  }
  void token_error(size_t column, const char* message) {
    if (!failed) bad_token = true;
    fail(column, message);
  }

  std::string lookup(const std::string& name) const {
    // The environment is searched first, so a variable made with the set directive cannot hide an
    // environment entry of the same name. An unknown name gives an empty string, not an error.
    if (const data_string* ds = find_string(p->env, name)) return text(ds->value);
    if (const data_string* ds = find_string(p->vars, name)) return text(ds->value);
    return "";
  }

  // Reads the next token; every branch moves past at least one byte.
  void next() {
    while (pos < in.size() && (in[pos] == ' ' || in[pos] == '\t')) ++pos;
    // Starting from T_END means that a token error also ends the loops of the grammar rules, which
    // wait for a particular kind.
    tok = {T_END, "", pos + 1};
    if (pos >= in.size()) return;
    const unsigned char c = static_cast<unsigned char>(in[pos]);
    auto two = [&](char second) { return pos + 1 < in.size() && in[pos + 1] == second; };
    switch (c) {
      case '&':
        if (!two('&')) return token_error(tok.column, "missing second &");
        tok.kind = T_AND;
        pos += 2;
        return;
      case '|':
        if (!two('|')) return token_error(tok.column, "missing second |");
        tok.kind = T_OR;
        pos += 2;
        return;
      case '=':
        // Equality is a single "=". In "a == b" the second one arrives where a value is due and is
        // reported as a syntax error.
        tok.kind = T_EQ;
        ++pos;
        return;
      case '!':
        // The two-character form has to be tried first, otherwise "!=" would be split into "!" and
        // "=".
        tok.kind = two('=') ? T_NE : T_NOT;
        pos += tok.kind == T_NE ? 2 : 1;
        return;
      case '<':
        tok.kind = two('=') ? T_LE : T_LT;
        pos += tok.kind == T_LE ? 2 : 1;
        return;
      case '>':
        tok.kind = two('=') ? T_GE : T_GT;
        pos += tok.kind == T_GE ? 2 : 1;
        return;
      case '(':
        tok.kind = T_LPAREN;
        ++pos;
        return;
      case ')':
        tok.kind = T_RPAREN;
        ++pos;
        return;
      case '\'': {
        // The text between the quotes is taken as it is: there are no escapes, and a "$" in it is
        // not looked up.
        const size_t end = in.find('\'', pos + 1);
        if (end == std::string::npos) return token_error(tok.column, "missing closing quote");
        tok.kind = T_VALUE;
        tok.value = in.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        return;
      }
      case '$': {
        tok.kind = T_VALUE;
        if (pos + 1 < in.size() && in[pos + 1] == '{') {
          // The braces allow any name without a "}" in it, while the bare form below stops at the
          // first character that is not a letter, an underscore or a later digit. "$A1-x"
          // therefore looks up A1 and leaves "-x" as a separate word.
          const size_t end = in.find('}', pos + 2);
          if (end == std::string::npos) return token_error(tok.column, "missing closing quote");
          tok.value = lookup(in.substr(pos + 2, end - pos - 2));
          pos = end + 1;
          return;
        }
        size_t end = pos + 1;
        while (end < in.size() && (is_alpha(static_cast<unsigned char>(in[end])) || in[end] == '_' ||
                                   (end > pos + 1 && is_digit(static_cast<unsigned char>(in[end]))))) {
          ++end;
        }
        tok.value = lookup(in.substr(pos + 1, end - pos - 1));
        pos = end;
        return;
      }
    }
    if (c < 0x20 || c == 0x7f) return token_error(tok.column, "invalid character");
    // a word: printable bytes and every byte from 128 up
    size_t end = pos;
    while (end < in.size() && !ends_word(static_cast<unsigned char>(in[end]))) ++end;
    tok.kind = T_VALUE;
    tok.value = in.substr(pos, end - pos);
    pos = end;
  }

  void syntax_error() { fail(tok.column, "parser failed somehow near here"); }

  static bool is_cond(int k) { return k >= T_EQ && k <= T_GE; }

  ssi_value compare(int op, const ssi_value& a, const ssi_value& b) {
    int diff;
    // Strings are compared byte by byte, not as numbers: "10" is less than "9" because '1' sorts
    // before '9'. As soon as one side is a boolean, the truth values 0 and 1 are compared instead.
    if (!a.is_bool && !b.is_bool) diff = strcmp(a.s.c_str(), b.s.c_str());
    else diff = static_cast<int>(a.truth()) - static_cast<int>(b.truth());
    ssi_value r;
    r.is_bool = true;
    switch (op) {
      case T_EQ: r.b = diff == 0; break;
      case T_NE: r.b = diff != 0; break;
      case T_LT: r.b = diff < 0; break;
      case T_LE: r.b = diff <= 0; break;
      case T_GT: r.b = diff > 0; break;
      default: r.b = diff >= 0; break;
    }
    return r;
  }

  static ssi_value boolean(bool v) {
    ssi_value r;
    r.is_bool = true;
    r.b = v;
    return r;
  }

  // line := expr [cond expr]
  ssi_value line(int depth) {
    ssi_value a = expr_and(depth);
    // Without a comparison the operand is returned as it is, possibly still a string. One
    // comparison is allowed per line; a second operator stays in tok and is rejected by whoever
    // called.
    if (failed || !is_cond(tok.kind)) return a;
    const int op = tok.kind;
    next();
    ssi_value b = expr_and(depth);
    return failed ? a : compare(op, a, b);
  }

  ssi_value expr_and(int depth) {
    ssi_value a = expr_or(depth);
    while (!failed && tok.kind == T_AND) {
      next();
      // The right side is parsed even when the left one already decides the result, because its
      // tokens have to be consumed. A lone operand skips the loop and stays a string, which
      // compare() depends on.
      const ssi_value b = expr_or(depth);
      a = boolean(a.truth() && b.truth());
    }
    return a;
  }

  ssi_value expr_or(int depth) {
    ssi_value a = expr_not(depth);
    while (!failed && tok.kind == T_OR) {
      next();
      const ssi_value b = expr_not(depth);
      a = boolean(a.truth() || b.truth());
    }
    return a;
  }

  ssi_value expr_not(int depth) {
    if (depth >= kMaxExprDepth) {
      fail(tok.column, "expression nested too deeply");
      return ssi_value();
    }
    if (failed) return ssi_value();
    if (tok.kind == T_NOT) {
      next();
      // "!" takes just the next operand, so "!a = b" compares the negated a with b.
      return boolean(!expr_not(depth + 1).truth());
    }
    if (tok.kind == T_LPAREN) {
      next();
      // Parentheses start again at the top rule, which is what makes a comparison usable as an
      // operand of "&&" or "||".
      ssi_value inner = line(depth + 1);
      if (failed) return inner;
      if (tok.kind != T_RPAREN) {
        syntax_error();
        return inner;
      }
      next();
      return inner;
    }
    if (tok.kind != T_VALUE) {
      syntax_error();
      return ssi_value();
    }
    ssi_value v;
    // Neighbouring values are joined and the blanks between them are lost: "foo bar" without
    // quotes becomes "foobar". This also lets a variable run on into plain text, as in
    // "$name.html".
    while (!failed && tok.kind == T_VALUE) {
      v.s += tok.value;
      next();
    }
    return v;
  }
};

}  // namespace

int ssi_expr_evaluate(server* srv, void* module_state, const std::string& expr) {
  // module_state has to be the module's ssi_data. The result is 1 for true, 0 for false and -1 for
  // an expression that does not parse.
  ssi_data* p = static_cast<ssi_data*>(module_state);
  expr_parser ep(srv, p, expr);
  ep.next();
  const ssi_value v = ep.line(0);
  // Tokens left after a complete line are an error too, such as an unmatched ")".
  if (!ep.failed && ep.tok.kind != T_END) ep.syntax_error();
  if (ep.failed) {
    if (ep.bad_token) errorlog_write(srv, kSrc, __LINE__, "s", "expr parser failed");
    return -1;
  }
  return v.truth() ? 1 : 0;
}

namespace {

// ---- directives

struct attribute {
  std::string name, value;
};

// Splits "element name=value name=value"; false when the text has another form.
bool parse_directive(const std::string& s, std::string* element, std::vector<attribute>* attrs) {
  // The element is a run of letters and may stand alone, as in "endif". On false, handle() writes
  // the directive into the page unchanged.
  size_t i = 0;
  while (i < s.size() && is_alpha(static_cast<unsigned char>(s[i]))) ++i;
  if (i == 0) return false;
  *element = s.substr(0, i);
  auto blank = [&](size_t at) { return at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'); };
  if (i == s.size()) return true;
  if (!blank(i)) return false;
  while (true) {
    while (blank(i)) ++i;
    if (i == s.size()) return true;
    // No directive takes more than two attributes, so a third makes the whole text malformed.
    if (attrs->size() == 2) return false;
    const size_t name_start = i;
    while (i < s.size() && is_alpha(static_cast<unsigned char>(s[i]))) ++i;
    if (i == name_start || i >= s.size() || s[i] != '=') return false;
    attribute a;
    a.name = s.substr(name_start, i - name_start);
    ++i;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
      const char q = s[i++];
      while (i < s.size() && s[i] != q) {
        // An escaped quote does not end the value. directive_end skips the character after a
        // backslash in the same way, and the two must agree on where a quoted value ends.
        if (s[i] == '\\' && i + 1 < s.size()) a.value += s[i++];  // the backslash stays
        a.value += s[i++];
      }
      if (i >= s.size()) return false;
      ++i;
    } else {
      while (i < s.size() && !blank(i)) a.value += s[i++];
    }
    attrs->push_back(a);
    // A closing quote must be followed by a blank or the end of the text, so a="x"b="y" is
    // refused.
    if (i < s.size() && !blank(i)) return false;
  }
}

std::string format_time(const std::string& fmt, time_t t, bool gmt) {
  struct tm tm;
  if (gmt) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  char out[256];
  const size_t n = strftime(out, sizeof out, fmt.c_str(), &tm);
  // strftime returns 0 when the result does not fit into the 256 bytes and also when it is empty;
  // both cases give "(none)".
  return n ? std::string(out, n) : "(none)";
}

struct page {
  server* srv;
  connection* con;
  ssi_data* p;
  // Taken from the open page file in process_page; echo uses its time and owner, and the ETag is
  // computed from it.
  struct stat st;
  bool in_false() const { return !p->ifs.empty() && !p->ifs.back().active; }
  void out(const std::string& s) {
    if (!s.empty()) cq_append_mem(con->write_queue, s.data(), s.size());
  }

  void log_unknown_attribute(const std::string& element, const std::string& attr) {
    errorlog_write(srv, kSrc, __LINE__, "sss", "ssi: unknown attribute for ", element.c_str(), attr.c_str());
  }

  void echo(const std::string& element, const std::vector<attribute>& attrs) {
    const std::string* var = nullptr;
    for (const attribute& a : attrs) {
      if (a.name == "var") var = &a.value;
      else if (a.name != "encoding") log_unknown_attribute(element, a.name);
    }
    if (!var) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "ssi: ", element.c_str(), "var is missing");
      return;
    }
    const std::string& v = *var;
    // The fixed names are tested before the variables, so an entry with one of these names is not
    // reached by echo.
    if (v == "DATE_GMT") return out(format_time(p->timefmt, srv->loop_time, true));
    if (v == "DATE_LOCAL") return out(format_time(p->timefmt, srv->loop_time, false));
    if (v == "LAST_MODIFIED") return out(format_time(p->timefmt, st.st_mtime, false));
    if (v == "DOCUMENT_NAME") {
      const std::string path = text(con->phys_path);
      const size_t slash = path.rfind('/');
      return out(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    if (v == "DOCUMENT_URI") return out(text(con->uri_path));
    if (v == "USER_NAME") {
      struct passwd pw, *res = nullptr;
      char buf[1024];
      // A user id without a passwd entry, or a failed lookup, is printed as a number by the next
      // statement.
      if (getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &res) == 0 && res) return out(res->pw_name);
      return out(std::to_string(st.st_uid));
    }
    const std::string script_url =
        text(con->uri_path) + (buf_is_empty(con->uri_query) ? "" : "?" + text(con->uri_query));
    if (v == "SCRIPT_URL") return out(script_url);
    if (v == "SCRIPT_URI") {
      // Without a scheme or a host no full address can be formed, so nothing is written, not even
      // "(none)".
      if (buf_is_empty(con->uri_scheme) || buf_is_empty(con->uri_authority)) return;
      return out(text(con->uri_scheme) + "://" + text(con->uri_authority) + script_url);
    }
    if (const data_string* ds = find_string(p->env, v)) return out(text(ds->value));
    if (const data_string* ds = find_string(p->vars, v)) return out(text(ds->value));
    out("(none)");
  }

  // The file named by "file" or "virtual". @return false (logged) when there is none.
  bool named_file(const std::string& element, const std::vector<attribute>& attrs, struct stat* fst) {
    // Leaves the path in p->path, where include_like picks it up, and the file's data in fst. If
    // an attribute is repeated, its last value counts.
    const std::string *file = nullptr, *virt = nullptr;
    for (const attribute& a : attrs) {
      if (a.name == "file") file = &a.value;
      else if (a.name == "virtual") virt = &a.value;
      else log_unknown_attribute(element, a.name);
    }
    if (file && virt) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "ssi: ", element.c_str(), "only one of file and virtual is allowed here");
      return false;
    }
    if (!file && !virt) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "ssi: ", element.c_str(), "file or virtual are missing");
      return false;
    }
    buffer* path = p->path;
    if (file) {
      const std::string phys = text(con->phys_path);
      const size_t slash = phys.rfind('/');
      buffer* rel = buf_new();
      buf_assign(rel, file->data(), file->size());
      // Decoding comes before simplifying, so that dots and slashes written as %2e and %2f are
      // resolved as path parts too.
      buf_url_decode(rel);
      buf_path_simplify(rel, rel);
      // the simplified name starts with "/" and stays in the page's directory
      buf_assign_cstr(path, slash == std::string::npos ? "/" : phys.substr(0, slash + 1).c_str());
      if (buf_length(rel) && rel->ptr[0] == '/') buf_append(path, rel->ptr + 1, buf_length(rel) - 1);
      else buf_append_buffer(path, rel);
      buf_delete(rel);
    } else {
      std::string target = *virt;
      // A relative name is taken from the directory of the request: with "/a/page.shtml", "x.html"
      // becomes "/a/x.html".
      if (target.empty() || target[0] != '/') {
        const std::string uri = text(con->uri_path);
        target = uri.substr(0, uri.rfind('/') + 1) + target;
      }
      buffer* np = buf_new();
      buf_assign(np, target.data(), target.size());
      buf_url_decode(np);
      buf_path_simplify(np, np);
      const bool lower = con->conf.force_lowercase_filenames != 0;
      if (lower) buf_to_lower(np);
      const std::string newp = text(np), uri = text(con->uri_path), phys = text(con->phys_path);
      buf_delete(np);
      // the longest common directory prefix of the request's path and the new one
      size_t common = 0;
      // common ends just after the last shared slash. For "/docs/a/page.shtml" and
      // "/docs/b/x.html" it is 6, which leaves "a/page.shtml" and "b/x.html" as the rests.
      for (size_t i = 0; i < uri.size() && i < newp.size() && uri[i] == newp[i]; ++i) {
        if (uri[i] == '/') common = i + 1;
      }
      const std::string uri_rest = uri.substr(common), new_rest = newp.substr(common);
      bool same_end = phys.size() >= uri_rest.size();
      if (same_end) {
        const char* tail = phys.c_str() + phys.size() - uri_rest.size();
        same_end = lower ? strncasecmp(tail, uri_rest.c_str(), uri_rest.size()) == 0 : uri_rest == tail;
      }
      // When the page's own path ends in the same rest as its URL, that rest is swapped for the
      // new one: "/srv/www/docs/a/page.shtml" becomes "/srv/www/docs/b/x.html". This keeps
      // directories mapped outside the document root working.
      if (same_end) {
        buf_assign(path, phys.data(), phys.size() - uri_rest.size());
        buf_append(path, new_rest.data(), new_rest.size());
      } else {
        // The file path does not mirror the URL, so the full new path is placed under the document
        // root instead.
        buf_assign_buffer(path, con->phys_doc_root);
        buf_append(path, newp.data(), newp.size());
      }
    }
    if (stat(path->ptr, fst) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sbs", "ssi: stating failed ", path, strerror(errno));
      return false;
    }
    return true;
  }

  void include_like(const std::string& element, const std::vector<attribute>& attrs) {
    struct stat fst;
    if (!named_file(element, attrs, &fst)) return;
    if (element == "include") {
      // The file is queued by name with the size found just now. Its contents are not scanned, so
      // directives inside it are not run.
      if (fst.st_size > 0) cq_append_file(con->write_queue, p->path, 0, fst.st_size);
      // Remembered so that process_page can date the response by the newest part of the page.
      if (fst.st_mtime > p->newest_include) p->newest_include = fst.st_mtime;
    } else if (element == "flastmod") {
      out(format_time(p->timefmt, fst.st_mtime, false));
    } else {
      off_t s = fst.st_size;
      if (!p->size_abbrev) return out(std::to_string(s));
      const char* units[] = {" B", " kB", " MB", " GB", " TB"};
      size_t u = 0;
      // Only sizes above 1024 are divided, and the remainder is dropped: 1024 prints as "1024 B",
      // 1536 as "1 kB", and 5000000 goes through 4882 to "4 MB". The last unit is TB, however
      // large the number.
      while (s > 1024 && u + 1 < 5) {
        s /= 1024;
        ++u;
      }
      out(std::to_string(s) + units[u]);
    }
  }

  void config(const std::string& element, const std::vector<attribute>& attrs) {
    for (const attribute& a : attrs) {
      if (a.name == "timefmt") {
        // Applies to the directives that follow, up to the end of the page; process_page restores
        // the default for the next one.
        p->timefmt = a.value;
      } else if (a.name == "sizefmt") {
        if (a.value == "abbrev") p->size_abbrev = true;
        else if (a.value == "bytes") p->size_abbrev = false;
        else {
          errorlog_write(srv, kSrc, __LINE__, "sssss", "ssi: unknown value for attribute '", a.name.c_str(),
                         "' for ", element.c_str(), (":" + a.value).c_str());
        }
      } else {
        log_unknown_attribute(element, a.name);
      }
    }
  }

  void printenv() {
    buffer* b = buf_new();
    for (const array* a : {static_cast<const array*>(p->vars), static_cast<const array*>(p->env)}) {
      for (size_t i = 0; i < a->used; ++i) {
        // Goes through the sorted index, so the output follows the array's key order and not the
        // order in which entries were added.
        const data_string* ds = static_cast<const data_string*>(a->data[a->sorted[i]]);
        buf_append_buffer(b, ds->key);
        buf_append(b, "=", 1);
        buf_append_encoded(b, ds->value->ptr ? ds->value->ptr : "", buf_length(ds->value), ENCODING_MINIMAL_XML);
        buf_append(b, "\n", 1);
      }
    }
    cq_append_buffer(con->write_queue, b);
    buf_delete(b);
  }

  void set(const std::string& element, const std::vector<attribute>& attrs) {
    const attribute *var = nullptr, *value = nullptr;
    for (const attribute& a : attrs) {
      if (a.name == "var") var = &a;
      else if (a.name == "value") value = &a;
      else log_unknown_attribute(element, a.name);
    }
    // The value is stored literally; a "$" in it is not looked up here.
    if (var && value) return set_string(p->vars, var->value, value->value);
    const attribute* given = var ? var : value;
    const std::string line = given ? "ssi: var and value have to be set in <!--#set " + given->name + "=" +
                                         given->value + " -->"
                                   : "ssi: var and value have to be set in <!--#set var=... value=... -->";
    errorlog_write(srv, kSrc, __LINE__, "s", line.c_str());
  }

  // The "expr" attribute's value: 1 true, 0 false or an error, -2 missing.
  int condition(const std::string& element, const std::vector<attribute>& attrs) {
    const std::string* expr = nullptr;
    for (const attribute& a : attrs) {
      if (a.name == "expr") expr = &a.value;
      else log_unknown_attribute(element, a.name);
    }
    if (!expr) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "ssi: ", element.c_str(), "expr missing");
      return -2;
    }
    // An expression that fails to parse counts as false, so an else branch is shown for it. The
    // callers test for 1, which makes a missing expr false as well.
    return ssi_expr_evaluate(srv, p, *expr) == 1 ? 1 : 0;
  }

  void exec(const std::vector<attribute>& attrs) {
    const std::string* cmd = nullptr;
    for (const attribute& a : attrs) {
      if (a.name == "cmd") cmd = &a.value;
      else log_unknown_attribute("exec", a.name);
    }
    if (!cmd) return;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the command, which gets just the copy on
    // descriptor 1 made by the dup2 action.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "pipe failed: ", strerror(errno));
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, 0);
    // The whole cmd value is one argument to the shell, which does the splitting and expansion.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(cmd->c_str()), nullptr};
    pid_t pid;
    posix_spawnattr_t attr;
    int rc = spawn_attr_pipe_unblocked(&attr);
    // The attributes are used and destroyed only when setting them up succeeded; otherwise rc
    // carries that error to the check below.
    if (rc == 0) {
      rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, argv, environ);
      posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_destroy(&fa);
    // The server's own write end has to be closed before reading, or read() would never report the
    // end of the output.
    close(fds[1]);
    if (rc != 0) {
      errorlog_write(srv, kSrc, __LINE__, "sss", "spawing exec failed:", strerror(rc), cmd->c_str());
      close(fds[0]);
      return;
    }
    // read while it runs, so that a command writing more than a pipe holds ends
    std::string output;
    char buf[65536];
    while (true) {
      const ssize_t r = read(fds[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      // The end of the output comes when the last holder of the write end closes it, so a
      // background process that keeps it open prolongs the wait.
      if (r <= 0) break;
      output.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    pid_t w;
    int tries = 0;
    // An interrupted wait is repeated, but after the fourth failed call the loop gives up and the
    // failure is logged.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR && ++tries < 4) {
    }
    if (w < 0) {
      errorlog_write(srv, kSrc, __LINE__, "ss", "waitpid failed:", strerror(errno));
    } else if (!WIFEXITED(status)) {
      errorlog_write(srv, kSrc, __LINE__, "s", "process exited abnormally");
    } else {
      // A nonzero exit code still counts as a normal end.
      out(output);  // only what a command that ended normally wrote
    }
  }

  void directive(const std::string& element, const std::vector<attribute>& attrs) {
    // Every section knows whether its surroundings are shown and whether a branch was taken.
    if (element == "if") {
      // Conditional elements are handled before the in_false() test, even in hidden text. An inner
      // if in a hidden section pushes {false, false, false}, so that its endif closes that entry
      // and not the outer one.
      const bool parent = !in_false();
      // Because of the short circuit, a condition in hidden text is neither evaluated nor logged.
      const bool yes = parent && condition(element, attrs) == 1;
      p->ifs.push_back({parent, yes, yes});
    } else if (element == "elif") {
      if (p->ifs.empty()) return;
      ssi_data::branch& b = p->ifs.back();
      // Must be computed before taken is updated. For if false, elif true, elif true, else: the
      // first elif becomes active and sets taken, after which the second elif and the else stay
      // hidden, and the second condition is not evaluated.
      b.active = b.parent_active && !b.taken && condition(element, attrs) == 1;
      b.taken = b.taken || b.active;
    } else if (element == "else") {
      if (p->ifs.empty()) return;
      ssi_data::branch& b = p->ifs.back();
      b.active = b.parent_active && !b.taken;
      // Set unconditionally, so a further elif or else in the same section shows nothing.
      b.taken = true;
    } else if (element == "endif") {
      if (!p->ifs.empty()) p->ifs.pop_back();
    } else if (in_false()) {
      // nothing else runs in a false section
    } else if (element == "echo") {
      echo(element, attrs);
    } else if (element == "include" || element == "flastmod" || element == "fsize") {
      include_like(element, attrs);
    } else if (element == "config") {
      config(element, attrs);
    } else if (element == "printenv") {
      printenv();
    } else if (element == "set") {
      set(element, attrs);
    } else if (element == "exec") {
      // With ssi.exec off the directive produces neither output nor a message.
      if (p->conf.exec) exec(attrs);
    } else {
      errorlog_write(srv, kSrc, __LINE__, "ss", "ssi: unknown ssi-command:", element.c_str());
    }
  }

  // Text between "<!--#" and "-->".
  void handle(const std::string& whole, const std::string& inner) {
    std::string element;
    std::vector<attribute> attrs;
    if (!parse_directive(inner, &element, &attrs)) {
      out(whole);
      return;
    }
    directive(element, attrs);
  }
};

// The end of the directive at the start of s: the first "-->" outside quotes within the
// window, or npos.
size_t directive_end(const std::string& s) {
  // s must begin with "<!--#", whose five bytes are skipped. In <!--#echo var="a-->b" --> the
  // first "-->" is inside quotes and is passed over, so the second one is returned.
  char quote = 0;
  const size_t limit = std::min(s.size(), kWindow);
  for (size_t i = 5; i + 3 <= limit; ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '-' && s.compare(i, 3, "-->") == 0) {
      return i;
    }
  }
  return std::string::npos;
}

int process_page(server* srv, connection* con, ssi_data* p) {
  // The arrays belong to the module and still hold the previous page's entries, so they are reset
  // before build_environment fills them.
  arr_reset(p->vars);
  arr_reset(p->env);
  p->timefmt = "%a, %d %b %Y %H:%M:%S %Z";
  p->size_abbrev = false;
  p->ifs.clear();
  p->newest_include = 0;
  build_environment(srv, con, p);
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which would hold up
  // the server thread.
  const int fd = open(con->phys_path->ptr, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbs", "open: ", con->phys_path, strerror(errno));
    return -1;
  }
  page pg{srv, con, p, {}};
  if (fstat(fd, &pg.st) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbs", "fstat failed: ", con->phys_path, strerror(errno));
    close(fd);
    return -1;
  }
  std::string win;
  bool eof = false;
  char block[kWindow];
  while (true) {
    if (!eof && win.size() < kWindow) {
      const ssize_t r = read(fd, block, sizeof block);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) errorlog_write(srv, kSrc, __LINE__, "ssb", "read(): ", strerror(errno), con->phys_path);
      // A read error is treated like the end of the file: what was read so far is still processed
      // and sent.
      if (r <= 0) eof = true;
      else win.append(block, static_cast<size_t>(r));
    }
    const size_t start = win.find("<!--#");
    if (start == std::string::npos) {
      // keep a tail that could begin a directive
      size_t keep = 0;
      if (!eof) {
        // Looks for the longest tail that matches the start of the marker. With "abc<!-" in the
        // window, "abc" is written and the three bytes "<!-" wait for the next read; at the end of
        // the file nothing is held back.
        for (size_t k = std::min<size_t>(4, win.size()); k > 0; --k) {
          if (win.compare(win.size() - k, k, "<!--#", 0, k) == 0) {
            keep = k;
            break;
          }
        }
      }
      if (!pg.in_false()) pg.out(win.substr(0, win.size() - keep));
      win.erase(0, win.size() - keep);
      if (eof) break;
      continue;
    }
    if (start > 0) {
      if (!pg.in_false()) pg.out(win.substr(0, start));
      // Afterwards the directive starts at offset 0, as directive_end and the substr calls below
      // expect.
      win.erase(0, start);
    }
    const size_t end = directive_end(win);
    if (end == std::string::npos) {
      if (win.size() >= kWindow) {
        // The note opens an HTML comment and leaves it open, so the rest of the long directive is
        // hidden until its own "-->". If the dropped window ends in "-" or "--", those dashes are
        // added to the note; otherwise the remaining ">" could no longer close the comment.
        std::string note = "<!-- [an error occurred: directive too long] ";
        if (win.compare(kWindow - 2, 2, "--") == 0) note += "--";
        else if (win[kWindow - 1] == '-') note += "-";
        pg.out(note);
        win.erase(0, kWindow);
        continue;
      }
      if (eof) {
        // A directive that is still open at the end of the file is sent as plain text.
        if (!pg.in_false()) pg.out(win);
        break;
      }
      // Fewer than kWindow bytes are held here, so the next round reads more or reaches the end of
      // the file.
      continue;
    }
    // For "<!--#endif -->" end is 11: the whole text is the first 14 bytes, and the inner part is
    // the 6 bytes "endif " from offset 5.
    pg.handle(win.substr(0, end + 3), win.substr(5, end - 5));
    win.erase(0, end + 3);
  }
  close(fd);
  con->response_started = 1;
  con->response_complete = 1;
  // From here on the request is no longer DIRECT, so handlers that test for that mode, like the
  // hook below, leave it alone.
  con->mode = static_cast<int>(p->id);
  const buffer* ct = p->conf.content_type;
  if (buf_is_empty(ct)) resp_header_set(con, "Content-Type", 12, "text/html", 9);
  else resp_header_set(con, "Content-Type", 12, ct->ptr, buf_length(ct));
  if (p->conf.conditional_requests) {
    struct stat st = pg.st;
    // Done on a copy of the page's data, so that a change in an included file also changes the
    // ETag and the Last-Modified date.
    if (p->newest_include > st.st_mtime) st.st_mtime = p->newest_include;
    buffer* tag = buf_new();
    etag_compose(tag, &st, con->etag_flags);
    etag_quote_hash(con->phys_etag, tag);
    buf_delete(tag);
    resp_header_set(con, "ETag", 4, con->phys_etag->ptr, buf_length(con->phys_etag));
    const buffer* lm = mtime_text_cached(srv, st.st_mtime);
    resp_header_set(con, "Last-Modified", 13, lm->ptr, buf_length(lm));
    // The conditional check has answered the request by itself, so the page that was already built
    // is thrown away.
    if (response_check_conditional(srv, con, lm) == HANDLER_FINISHED) cq_reset(con->write_queue);
  }
  // A status set earlier, for instance by the conditional check, is kept.
  if (con->http_status == 0) con->http_status = 200;
  buf_clear(con->phys_path);
  return 0;
}

int ssi_subrequest_start(server* srv, connection* con, void* d) {
  ssi_data* p = static_cast<ssi_data*>(d);
  if (con->mode != DIRECT || buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const ssi_options& o) {
    if (block_sets(s, "ssi.extension")) p->conf.extensions = o.extensions;
    if (block_sets(s, "ssi.content-type")) p->conf.content_type = o.content_type;
    if (block_sets(s, "ssi.conditional-requests")) p->conf.conditional_requests = o.conditional_requests;
    if (block_sets(s, "ssi.exec")) p->conf.exec = o.exec;
  });
  // The first matching ending decides, and the page is processed once even if several endings
  // match.
  for (size_t i = 0; i < p->conf.extensions->used; ++i) {
    if (!ends_with(con->phys_path, list_value(p->conf.extensions, i), false)) continue;
    if (process_page(srv, con, p) != 0) {
      // process_page fails only before it has queued any output, so the status can still be
      // changed to 500 here.
      con->http_status = 500;
      con->mode = DIRECT;
    }
    return HANDLER_FINISHED;
  }
  return HANDLER_GO_ON;
}

}  // namespace

int mod_ssi_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("ssi");
  p->init = ssi_init;
  p->set_defaults = ssi_set_defaults;
  p->cleanup = ssi_free;
  p->subrequest_start = ssi_subrequest_start;
  return 0;
}

}  // namespace httpd
