#pragma once
#include <stddef.h>
#include <time.h>

#include <string>

// The module table: "server.modules" chooses modules from a fixed table; their hooks are
// listed per slot and dispatched in list order. Server thread only.
namespace httpd {

struct server;
struct connection;
struct buffer;

enum handler_t {
  HANDLER_UNSET = 0,
  HANDLER_GO_ON = 1,
  HANDLER_FINISHED = 2,
  HANDLER_COMEBACK = 3,
  HANDLER_WAIT_FOR_EVENT = 4,
  HANDLER_ERROR = 5,
  HANDLER_WAIT_FOR_FD = 6,
};

constexpr size_t kPluginVersion = 65536;  // 1.0.0

typedef int (*plugin_server_hook)(server* srv, void* data);
typedef int (*plugin_connection_hook)(server* srv, connection* con, void* data);

struct plugin {
  size_t version;
  buffer* name;
  void* (*init)();
  plugin_server_hook set_defaults;
  plugin_server_hook cleanup;
  plugin_server_hook trigger;
  plugin_server_hook sighup;
  plugin_connection_hook uri_raw;
  plugin_connection_hook uri_clean;
  plugin_connection_hook docroot;
  plugin_connection_hook physical;
  plugin_connection_hook request_done;
  plugin_connection_hook connection_close;
  plugin_connection_hook subrequest_start;
  plugin_connection_hook subrequest;
  plugin_connection_hook connection_reset;
  void* data;  // its first field is the module's number (plugin index + 1)
  void* lib;   // always null
};

// The first field of every module's data.
struct plugin_data_base {
  size_t id;
};

struct plugin_table {
  plugin** ptr;
  size_t used;
  size_t size;
  plugin*** slots;  // 15 null-terminated lists, or null before modules_call_init
};

/// Fills the plugin table from srv->server_options.modules. @return 0, or -1 for an unknown name.
int modules_load(server* srv, plugin_table* p);
/// Builds the hook slots and runs every module's init. @return HANDLER_GO_ON or HANDLER_ERROR.
int modules_call_init(server* srv, plugin_table* p);
void modules_free(server* srv, plugin_table* p);

int modules_call_uri_clean(server* srv, plugin_table* p, connection* con);
int modules_call_uri_raw(server* srv, plugin_table* p, connection* con);
int modules_call_request_done(server* srv, plugin_table* p, connection* con);
int modules_call_connection_close(server* srv, plugin_table* p, connection* con);
int modules_call_subrequest(server* srv, plugin_table* p, connection* con);
int modules_call_subrequest_start(server* srv, plugin_table* p, connection* con);
int modules_call_docroot(server* srv, plugin_table* p, connection* con);
int modules_call_physical(server* srv, plugin_table* p, connection* con);
int modules_call_connection_reset(server* srv, plugin_table* p, connection* con);
int modules_call_trigger(server* srv, plugin_table* p);
int modules_call_sighup(server* srv, plugin_table* p);
int modules_call_cleanup(server* srv, plugin_table* p);
int modules_call_set_defaults(server* srv, plugin_table* p);

int mod_trigger_b4_dl_plugin_init(plugin* p);
int mod_indexfile_plugin_init(plugin* p);
int mod_access_plugin_init(plugin* p);
int mod_accesslog_plugin_init(plugin* p);
int mod_alias_plugin_init(plugin* p);
int mod_auth_plugin_init(plugin* p);
int mod_cgi_plugin_init(plugin* p);
int mod_cml_plugin_init(plugin* p);
/// The MD5-crypt hash of a password under a salt of at most 8 characters and a magic
/// ("$apr1$" for htpasswd files, "$1$" for the system's crypt): magic, salt, "$", 22 characters.
std::string auth_md5_crypt(const std::string& password, const std::string& salt, const std::string& magic);
int mod_compress_plugin_init(plugin* p);
/// Whether a comma-separated header value lists the token (no quality values read).
bool compress_token_listed(const char* value, const char* token);
int mod_dirlisting_plugin_init(plugin* p);
int mod_evasive_plugin_init(plugin* p);
int mod_evhost_plugin_init(plugin* p);
int mod_expire_plugin_init(plugin* p);
int mod_extforward_plugin_init(plugin* p);
int mod_fastcgi_plugin_init(plugin* p);
int mod_flv_streaming_plugin_init(plugin* p);
int mod_redirect_plugin_init(plugin* p);
int mod_proxy_plugin_init(plugin* p);
int mod_rrdtool_plugin_init(plugin* p);
int mod_scgi_plugin_init(plugin* p);
int mod_rewrite_plugin_init(plugin* p);
int mod_secdownload_plugin_init(plugin* p);
int mod_setenv_plugin_init(plugin* p);
int mod_simple_vhost_plugin_init(plugin* p);
int mod_skeleton_plugin_init(plugin* p);
int mod_userdir_plugin_init(plugin* p);
int mod_usertrack_plugin_init(plugin* p);
int mod_webdav_plugin_init(plugin* p);
int mod_ssi_plugin_init(plugin* p);
/// An include expression against the variables of the page being processed (module_state is
/// the module's data). @return 1 true, 0 false, -1 error (logged).
int ssi_expr_evaluate(server* srv, void* module_state, const std::string& expr);
int mod_staticfile_plugin_init(plugin* p);
int mod_status_plugin_init(plugin* p);

/// Whether fd is the eventfd of a CGI record the server run on this thread holds. Such an
/// eventfd is shared with the application's answer and closed by the last side to let go.
bool cgi_shares_descriptor(int fd);
/// After an internal fault ended the server run on this thread: lets go of the server's
/// side of every CGI record the run still held, as the end of its request would, so that an
/// answer given later still wakes the record's own eventfd, which its last side closes.
void cgi_let_go_after_fault();

/// For tests: the statistics module's clock in place of the server's second (null: none).
extern time_t (*rrd_test_clock)();
/// For tests: how many of the statistics module's minute rounds have ended, with their last
/// reply or a failure (the program is then not writing a database until the next minute).
unsigned long TEST_rrd_rounds_ended();

}  // namespace httpd
