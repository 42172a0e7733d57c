#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/keyvalue.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/mod_options.h"
#include "public/kyui/httpd/network.h"
#include "public/kyui/httpd/plugin.h"
#include "public/kyui/httpd/response.h"
#include "public/kyui/httpd/stat_cache.h"

// CGI requests answered inside the process: the request's CGI/1.1 environment goes to the
// application's hook in a record, and the answer it stores there is sent as an HTML page.
namespace httpd {

namespace {

// The record with what the two sides share: a reference each (the server's, and the
// application's until it has answered) and the eventfd that wakes the server's loop. The
// last side to let go frees the record's parts, the record and the eventfd, so that an
// answer arriving after its request went away lands in memory that is still there.
struct cgi_box {
  httpd_cgi_request request;  // first: the application is given its address
  std::atomic<int> refs{2};
  int wake = -1;
  cgi_box* held_prev = nullptr;  // the server thread's list of records it holds
  cgi_box* held_next = nullptr;
};

// The records whose server reference this thread holds, so that a run ended by a fault can
// still let go of them. Touched by the server's thread only.
thread_local cgi_box* t_held = nullptr;

void hold(cgi_box* box) {
  box->held_next = t_held;
  if (t_held) t_held->held_prev = box;
  t_held = box;
}

void unhold(cgi_box* box) {
  if (box->held_prev) box->held_prev->held_next = box->held_next;
  else if (t_held == box) t_held = box->held_next;
  if (box->held_next) box->held_next->held_prev = box->held_prev;
  box->held_prev = box->held_next = nullptr;
}

void free_record_parts(httpd_cgi_request* r) {
  free(r->body);
  r->body = nullptr;
  for (int32_t i = 0; i < r->env_count; ++i) free(r->env[i]);
  free(r->env);
  r->env = nullptr;
  r->env_count = 0;
  free(r->script_filename);
  r->script_filename = nullptr;
}

void box_unref(cgi_box* box) {
  if (box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  free_record_parts(&box->request);
  if (box->wake >= 0) close(box->wake);
  delete box;
}

}  // namespace

void httpd_cgi_answer(httpd_cgi_request* request, char* body, int32_t length) {
  cgi_box* box = reinterpret_cast<cgi_box*>(request);
  request->body = body;
  request->body_length = length;
  __atomic_store_n(&request->done, 1, __ATOMIC_RELEASE);
  const uint64_t one = 1;
  if (write(box->wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    // The counter cannot overflow with one write per record; the flag alone still answers.
  }
  box_unref(box);
}

namespace {

const char kSrc[] = "public/kyui/httpd/mod_cgi";
const char kDefaultHeader[] = "Content-Type:text/html\n\n";

struct cgi_options {
  array* assign;
  unsigned short execute_x_only;
  unsigned short x_sendfile;
  array* x_sendfile_docroot;
};

using Clock = std::chrono::steady_clock;
// A pending answer is given up after this long, with status 500.
constexpr std::chrono::seconds kAnswerTimeout{5};

struct cgi_handler {
  int fd;  // the record's eventfd while registered with the loop (the record owns it), else -1
  int fde_ndx;
  connection* con;
  cgi_box* box;  // the server's reference, until the answer is taken or given up
  bool header_sent;
  bool timed_out;
  Clock::time_point started;
};

struct cgi_data {
  size_t id;  // plugin_data_base
  std::vector<cgi_options> blocks;
  cgi_options conf;
  std::set<cgi_handler*> pending;  // started, answer not yet taken
};

void* cgi_init() { return new cgi_data(); }

int cgi_free(server*, void* d) {
  cgi_data* p = static_cast<cgi_data*>(d);
  for (cgi_options& o : p->blocks) {
    arr_free(o.assign);
    arr_free(o.x_sendfile_docroot);
  }
  delete p;
  return HANDLER_GO_ON;
}

int cgi_set_defaults(server* srv, void* d) {
  cgi_data* p = static_cast<cgi_data*>(d);
  for (size_t i = 0; i < srv->config_context->used; ++i) {
    const data_block* dc = static_cast<const data_block*>(srv->config_context->data[i]);
    p->blocks.push_back({arr_new(), 0, 0, arr_new()});
    cgi_options& o = p->blocks.back();
    const config_values_t table[] = {
        {"cgi.assign", o.assign, T_CONFIG_ARRAY, T_CONFIG_SCOPE_CONNECTION},
        {"cgi.execute-x-only", &o.execute_x_only, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"cgi.x-sendfile", &o.x_sendfile, T_CONFIG_BOOLEAN, T_CONFIG_SCOPE_CONNECTION},
        {"cgi.x-sendfile-docroot", nullptr, T_CONFIG_LOCAL, T_CONFIG_SCOPE_CONNECTION},
        {nullptr, nullptr, 0, 0}};
    if (conf_store_values_marked(srv, dc->value, table, T_CONFIG_SCOPE_CONNECTION) != 0) return HANDLER_ERROR;
    const data_value* docroot = arr_get(dc->value, "cgi.x-sendfile-docroot");
    if (!docroot || docroot->type != TYPE_ARRAY) continue;
    const array* list = static_cast<const data_array*>(docroot)->value;
    for (size_t j = 0; j < list->used; ++j) {
      const data_value* e = list->data[j];
      if (e->type != TYPE_STRING) {
        errorlog_write(srv, kSrc, __LINE__, "s",
                       "unexpected type for key cgi.x-sendfile-docroot; expected: cgi.x-sendfile-docroot = ( \"/allowed/path\", ... )");
        return HANDLER_ERROR;
      }
      const buffer* path = static_cast<const data_string*>(e)->value;
      if (buf_is_empty(path) || path->ptr[0] != '/') {
        errorlog_write(srv, kSrc, __LINE__, "SBs", "cgi.x-sendfile-docroot paths must begin with '/'; invalid: \"",
                       path, "\"");
        return HANDLER_ERROR;
      }
      data_string* ds = data_string_init();
      buf_assign_buffer(ds->value, path);
      if (path->ptr[buf_length(path) - 1] != '/') buf_append(ds->value, "/", 1);
      arr_insert(o.x_sendfile_docroot, ds);
    }
  }
  return HANDLER_GO_ON;
}

void select_options(server* srv, connection* con, cgi_data* p) {
  options_select(srv, con, p->blocks, &p->conf, [&](const array* s, const cgi_options& o) {
    if (block_sets(s, "cgi.assign")) p->conf.assign = o.assign;
    if (block_sets(s, "cgi.execute-x-only")) p->conf.execute_x_only = o.execute_x_only;
    if (block_sets(s, "cgi.x-sendfile")) p->conf.x_sendfile = o.x_sendfile;
    if (block_sets(s, "cgi.x-sendfile-docroot")) p->conf.x_sendfile_docroot = o.x_sendfile_docroot;
  });
}

// The first "cgi.assign" entry whose key ends the path, or null.
const data_string* matching_assign(const cgi_options& o, const buffer* path) {
  for (size_t i = 0; i < o.assign->used; ++i) {
    const data_string* ds = static_cast<const data_string*>(o.assign->data[i]);
    if (ends_with(path, ds->key, false)) return ds;
  }
  return nullptr;
}

// Unregisters the eventfd and lets go of the server's reference to the record.
void drop_box(server* srv, cgi_data* p, cgi_handler* h) {
  if (h->fd >= 0) {
    fdevent_remove(srv->ev, &h->fde_ndx, h->fd);
    fdevent_detach(srv->ev, h->fd);
    h->fd = -1;
  }
  p->pending.erase(h);
  if (h->box) {
    unhold(h->box);
    box_unref(h->box);
  }
  h->box = nullptr;
}

void cgi_release(server* srv, connection* con, cgi_data* p) {
  cgi_handler* h = static_cast<cgi_handler*>(con->plugin_ctx[p->id]);
  if (!h) return;
  drop_box(srv, p, h);
  con->plugin_ctx[p->id] = nullptr;
  delete h;
  if (con->mode == static_cast<int>(p->id)) response_backend_done(srv, con);
}

int cgi_reset(server* srv, connection* con, void* d) {
  cgi_release(srv, con, static_cast<cgi_data*>(d));
  return HANDLER_GO_ON;
}

int cgi_claim(server* srv, connection* con, void* d) {
  cgi_data* p = static_cast<cgi_data*>(d);
  if (con->mode != DIRECT || buf_is_empty(con->phys_path)) return HANDLER_GO_ON;
  select_options(srv, con, p);
  stat_cache_entry* sce = nullptr;
  if (stat_cache_get_entry(srv, con, con->phys_path, &sce) != HANDLER_GO_ON || !S_ISREG(sce->st.st_mode)) {
    return HANDLER_GO_ON;
  }
  if (p->conf.execute_x_only && !(sce->st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return HANDLER_GO_ON;
  if (!matching_assign(p->conf, con->phys_path)) return HANDLER_GO_ON;
  con->plugin_ctx[p->id] = new cgi_handler{-1, -1, con, nullptr, false, false, Clock::now()};
  con->mode = static_cast<int>(p->id);
  return HANDLER_GO_ON;
}

void add_env(std::vector<char*>* env, const std::string& name, const char* value, size_t len) {
  std::string entry = name + "=";
  entry.append(value, len);
  env->push_back(strdup(entry.c_str()));
}

void add_env(std::vector<char*>* env, const std::string& name, const std::string& value) {
  add_env(env, name, value.data(), value.size());
}

std::string text_of(const buffer* b) { return b && b->ptr ? std::string(b->ptr, buf_length(b)) : std::string(); }

std::string address_text(const sockaddr_storage& a, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  *port = 0;
  if (a.ss_family == AF_INET) {
    const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    *port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    *port = ntohs(v6->sin6_port);
  }
  return text;
}

std::vector<char*> build_env(server* srv, connection* con) {
  std::vector<char*> env;
  add_env(&env, "SERVER_SOFTWARE", text_of(con->conf.server_tag));
  sockaddr_storage local{};
  memcpy(&local, &con->srv_sock->addr, sizeof local);
  int local_port = 0;
  const std::string local_addr = address_text(local, &local_port);
  std::string name = text_of(con->server_name);
  if (name.empty()) {
    name = local_addr;
  } else if (name[0] == '[') {
    const size_t close = name.find("]:");
    if (close != std::string::npos) name = name.substr(0, close + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  add_env(&env, "SERVER_NAME", name);
  add_env(&env, "GATEWAY_INTERFACE", "CGI/1.1");
  const char* version = http_version_name(con->http_version);
  add_env(&env, "SERVER_PROTOCOL", version ? version : "");
  add_env(&env, "SERVER_PORT", std::to_string(local_port));
  add_env(&env, "SERVER_ADDR", local_addr);
  const char* method = http_method_name(con->request_method);
  add_env(&env, "REQUEST_METHOD", method ? method : "");
  if (!buf_is_empty(con->pathinfo)) add_env(&env, "PATH_INFO", text_of(con->pathinfo));
  add_env(&env, "QUERY_STRING", text_of(con->uri_query));
  const std::string received = buf_is_empty(con->orig_uri) ? text_of(con->request_uri) : text_of(con->orig_uri);
  add_env(&env, "REQUEST_URI", received);
  if (text_of(con->request_uri) != received) add_env(&env, "REDIRECT_URI", text_of(con->request_uri));
  if (con->error_handler_saved_status == 0) add_env(&env, "REDIRECT_STATUS", "200");
  sockaddr_storage remote{};
  memcpy(&remote, &con->dst_addr, sizeof con->dst_addr);
  int remote_port = 0;
  add_env(&env, "REMOTE_ADDR", address_text(remote, &remote_port));
  add_env(&env, "REMOTE_PORT", std::to_string(remote_port));
  if (buf_equal_caseless_cstr(con->uri_scheme, "https", 5)) add_env(&env, "HTTPS", "on");
  add_env(&env, "CONTENT_LENGTH", std::to_string(con->content_length > 0 ? con->content_length : 0));
  add_env(&env, "SCRIPT_FILENAME", text_of(con->phys_path));
  add_env(&env, "SCRIPT_NAME", text_of(con->uri_path));
  add_env(&env, "DOCUMENT_ROOT", text_of(con->phys_basedir));
  for (const char* inherited : {"LD_PRELOAD", "LD_LIBRARY_PATH"})
    if (const char* v = getenv(inherited)) add_env(&env, inherited, v);
  buffer* env_name = buf_new();
  for (size_t i = 0; i < con->request_headers->used; ++i) {
    const data_string* h = static_cast<const data_string*>(con->request_headers->data[i]);
    if (buf_is_empty(h->key) || buf_is_empty(h->value) || buf_equal_caseless_cstr(h->key, "Proxy", 5)) continue;
    buf_assign_env_name(env_name, h->key->ptr, buf_length(h->key), true);
    add_env(&env, text_of(env_name), text_of(h->value));
  }
  for (size_t i = 0; i < con->environment->used; ++i) {
    const data_string* e = static_cast<const data_string*>(con->environment->data[i]);
    if (buf_is_empty(e->key)) continue;
    buf_assign_env_name(env_name, e->key->ptr, buf_length(e->key), false);
    add_env(&env, text_of(env_name), text_of(e->value));
  }
  buf_delete(env_name);
  (void)srv;
  return env;
}

int cgi_fdevent(server* srv, void* ctx, int) {
  joblist_append(srv, static_cast<cgi_handler*>(ctx)->con);
  return HANDLER_FINISHED;
}

// What came of the request body is taken as written; its count stays, so a whole body
// leaves the connection kept alive.
void drop_body(connection* con) {
  chunk_queue* body = con->request_content_queue;
  cq_consume(body, cq_length(body));
  cq_drop_finished(body);
}

int fail(server* srv, connection* con, cgi_data* p) {
  con->http_status = 500;
  con->mode = DIRECT;
  cgi_release(srv, con, p);
  return HANDLER_FINISHED;
}

int cgi_start(server* srv, connection* con, cgi_data* p, cgi_handler* h) {
  const data_string* assign = matching_assign(p->conf, con->phys_path);
  if (!assign) return HANDLER_GO_ON;
  struct stat st;
  if (!buf_is_empty(assign->value) && stat(assign->value->ptr, &st) != 0) {
    errorlog_write(srv, kSrc, __LINE__, "sbss", "stat for cgi-handler", assign->value, "failed:", strerror(errno));
    return fail(srv, con, p);
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    errorlog_write(srv, kSrc, __LINE__, "ss", "pipe failed:", strerror(errno));
    return fail(srv, con, p);
  }
  // The application never receives a request body: it is read and dropped.
  if (con->content_length > 0 && cq_length(con->request_content_queue) > 65536)
    errorlog_write(srv, kSrc, __LINE__, "s", "failed to send post data to cgi, connection closed by CGI");
  drop_body(con);

  std::vector<char*> env = build_env(srv, con);
  cgi_box* box = new cgi_box();
  httpd_cgi_request* record = &box->request;
  *record = httpd_cgi_request{};
  box->wake = wake;
  record->env = static_cast<char**>(calloc(env.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < env.size(); ++i) record->env[i] = env[i];
  record->env_count = static_cast<int32_t>(env.size());
  record->script_filename = strdup(con->phys_path->ptr);
  hold(box);
  h->box = box;
  void (*hook)(httpd_cgi_request*) = httpd_cgi_hook();
  // Without a hook nothing would ever answer: the request fails at once.
  if (!hook) {
    errorlog_write(srv, kSrc, __LINE__, "s", "no cgi hook installed");
    box_unref(box);  // the application's reference, never handed out
    return fail(srv, con, p);
  }
  h->fd = wake;
  h->started = Clock::now();
  p->pending.insert(h);
  // The loop sleeps until the application writes the eventfd (at once when it answered
  // inside the hook).
  fdevent_attach(srv->ev, h->fd, cgi_fdevent, h);
  fdevent_set_events(srv->ev, &h->fde_ndx, h->fd, FDEVENT_IN);
  hook(record);
  return HANDLER_WAIT_FOR_EVENT;
}

// Looks at the record: the answer, once there, becomes the response.
int cgi_read_answer(server* srv, connection* con, cgi_data* p, cgi_handler* h) {
  httpd_cgi_request* r = &h->box->request;
  const int done = __atomic_load_n(&r->done, __ATOMIC_ACQUIRE);
  if (done == 0) {
    // the default header alone starts the response (streamed responses send it now)
    if (!h->header_sent) {
      resp_header_add(con, "Content-Type", 12, "text/html", 9);
      h->header_sent = true;
      con->response_started = 1;
    }
    return HANDLER_WAIT_FOR_EVENT;
  }
  const int32_t length = r->body_length;
  if (length > 0) {
    if (!h->header_sent) resp_header_add(con, "Content-Type", 12, "text/html", 9);
    h->header_sent = true;
    if (body_append_mem(srv, con, r->body, static_cast<size_t>(length)) != 0) {
      errorlog_write(srv, kSrc, __LINE__, "s", "demuxer failed: ");
      __atomic_store_n(&r->done, 2, __ATOMIC_RELEASE);
      cgi_release(srv, con, p);
      return HANDLER_FINISHED;
    }
  }
  con->response_started = 1;
  if (con->http_status == 0) con->http_status = 200;
  __atomic_store_n(&r->done, 2, __ATOMIC_RELEASE);
  body_close(srv, con);
  con->response_complete = 1;
  con->mode = DIRECT;  // the response is whole; the release below leaves it as it is
  cgi_release(srv, con, p);
  return HANDLER_FINISHED;
}

int cgi_subrequest(server* srv, connection* con, void* d) {
  cgi_data* p = static_cast<cgi_data*>(d);
  if (con->mode != static_cast<int>(p->id)) return HANDLER_GO_ON;
  cgi_handler* h = static_cast<cgi_handler*>(con->plugin_ctx[p->id]);
  if (!h) return HANDLER_GO_ON;
  if (!h->box) {
    const int r = cgi_start(srv, con, p, h);
    if (r != HANDLER_WAIT_FOR_EVENT) return r;
  }
  const int r = cgi_read_answer(srv, con, p, h);
  if (r == HANDLER_WAIT_FOR_EVENT && h->timed_out) {
    errorlog_write(srv, kSrc, __LINE__, "s", "cgi answer timed out");
    if (con->state == CON_STATE_WRITE) {
      response_backend_failed(srv, con);  // its header went out: the response is cut
    } else {
      con->http_status = 500;
      con->mode = DIRECT;
    }
    cgi_release(srv, con, p);
    return HANDLER_FINISHED;
  }
  return r;
}

// Once a second: answers still pending after the time-out are given up.
int cgi_trigger(server* srv, void* d) {
  cgi_data* p = static_cast<cgi_data*>(d);
  const Clock::time_point now = Clock::now();
  for (cgi_handler* h : p->pending) {
    if (!h->timed_out && now - h->started >= kAnswerTimeout) {
      h->timed_out = true;
      joblist_append(srv, h->con);
    }
  }
  return HANDLER_GO_ON;
}

}  // namespace

bool cgi_shares_descriptor(int fd) {
  for (const cgi_box* box = t_held; box; box = box->held_next) {
    if (box->wake == fd) return true;
  }
  return false;
}

void cgi_let_go_after_fault() {
  while (cgi_box* box = t_held) {
    unhold(box);
    box_unref(box);  // an answer still to come closes the eventfd
  }
}

int mod_cgi_plugin_init(plugin* p) {
  p->version = kPluginVersion;
  p->name = buf_new_cstr("cgi");
  p->init = cgi_init;
  p->set_defaults = cgi_set_defaults;
  p->cleanup = cgi_free;
  p->trigger = cgi_trigger;
  p->subrequest_start = cgi_claim;
  p->subrequest = cgi_subrequest;
  p->connection_reset = cgi_reset;
  return 0;
}

}  // namespace httpd
