/*
 * Checks how modules named in a configuration text are loaded, ordered, initialised and called.
 * Loaded writes that text to a temporary file, reads it into a server and fills a plugin table,
 * while the server logs into a pipe the tests read back. Tests then swap function pointers in the
 * table and run modules_call_init, which must come before the other modules_call functions because
 * it fixes which hooks they reach.
 */
#include "public/kyui/httpd/plugin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/server.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

// A server whose modules come from a configuration text, logging into a pipe.
struct Loaded {
  server* srv = server_init();
  plugin_table table = {};
  int log_fds[2];
  int rc = -1;
  explicit Loaded(const std::string& modules) {
    // Non-blocking because log() reads until nothing is left while the write end is still open; a
    // blocking read would hang there.
    EXPECT_EQ(0, pipe2(log_fds, O_NONBLOCK));
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = log_fds[1];
    zxtest::TempDir dir;
    std::string path = dir.file("httpd.conf");
    EXPECT_TRUE(zxtest::writeFile(path, "server.document-root = \"/srv\"\nserver.modules = (" + modules + ")\n"));
    EXPECT_EQ(0, conf_load_main(srv, path.c_str()));
    // Kept rather than checked, since some tests expect the load to fail with -1.
    rc = modules_load(srv, &table);
  }
  ~Loaded() {
    // Needs the server, so it runs before server_free, and before the log pipe closes.
    modules_free(srv, &table);
    close(log_fds[0]);
    close(log_fds[1]);
    server_free(srv);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < table.used; ++i) out.push_back(table.ptr[i]->name ? table.ptr[i]->name->ptr : "(none)");
    return out;
  }
  // Drains the pipe, so each call returns only what was logged since the previous one.
  std::string log() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(log_fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
};

std::vector<std::string> g_calls;
int result_for_cgi = HANDLER_GO_ON;

struct Data {
  // make_data leaves this 0, yet the tests expect ids from 1 in table order: modules_call_init
  // numbers the data through its untyped pointer, so this has to stay the first member.
  size_t id;
};

void* make_data() { return new Data(); }
int free_data(server*, void* d) {
  delete static_cast<Data*>(d);
  return HANDLER_GO_ON;
}
int on_raw(server*, connection*, void* d) {
  g_calls.push_back("raw" + std::to_string(static_cast<Data*>(d)->id));
  return HANDLER_GO_ON;
}
int on_raw_cgi(server*, connection*, void* d) {
  g_calls.push_back("cgi" + std::to_string(static_cast<Data*>(d)->id));
  return result_for_cgi;
}
// 9 is no known handler result, so a trigger call that reaches this hook ends in HANDLER_ERROR.
int on_trigger(server*, void*) { return 9; }

// Gives every loaded module data and a raw-URI hook (the cgi ones their own).
void hook_all(plugin_table* t) {
  for (size_t i = 0; i < t->used; ++i) {
    plugin* p = t->ptr[i];
    // Modules such as mod_magnet load without a name, which the comparison below would
    // dereference.
    if (!p->name) continue;
    p->init = make_data;
    p->cleanup = free_data;
    p->trigger = nullptr;  // a module's own trigger would read the stand-in data as its own
    p->uri_raw = std::string(p->name->ptr) == "cgi" ? on_raw_cgi : on_raw;
  }
}

}  // namespace

TEST(HttpdModules, OrderFromTheConfiguration) {
  Loaded cgi("\"mod_cgi\"");
  ASSERT_EQ(0, cgi.rc);
  EXPECT_EQ((std::vector<std::string>{"indexfile", "cgi", "dirlisting", "staticfile"}), cgi.names());
  for (size_t i = 0; i < cgi.table.used; ++i) EXPECT_EQ(kPluginVersion, cgi.table.ptr[i]->version);

  // Module names are case-sensitive.
  Loaded capital("\"Mod_cgi\"");
  EXPECT_EQ(-1, capital.rc);

  Loaded unknown("\"mod_nothing\"");
  EXPECT_EQ(-1, unknown.rc);

  Loaded names("\"mod_magnet\", \"mod_mysql_vhost\", \"mod_trigger_b4_dl\"");
  ASSERT_EQ(0, names.rc);
  EXPECT_EQ((std::vector<std::string>{"indexfile", "(none)", "mysql_vhost", "(none)", "dirlisting", "staticfile"}),
            names.names());
  EXPECT_EQ(HANDLER_GO_ON, modules_call_init(names.srv, &names.table));
  EXPECT_EQ(HANDLER_GO_ON, modules_call_uri_raw(names.srv, &names.table, nullptr));
  EXPECT_EQ(HANDLER_GO_ON, modules_call_trigger(names.srv, &names.table));
  EXPECT_EQ("", names.log());
}

TEST(HttpdModules, TwiceListedRunsTwiceAndResultsStopTheList) {
  Loaded m("\"mod_cgi\", \"mod_cgi\"");
  ASSERT_EQ(0, m.rc);
  // Listing a module twice is logged but does not fail the load. Reading here also empties the
  // pipe for the later check.
  std::string log = m.log();
  EXPECT_NE(std::string::npos, log.find("Cannot load plugin mod_cgi more than once, please fix your config")) << log;
  hook_all(&m.table);
  ASSERT_EQ(HANDLER_GO_ON, modules_call_init(m.srv, &m.table));
  g_calls.clear();
  result_for_cgi = HANDLER_GO_ON;
  EXPECT_EQ(HANDLER_GO_ON, modules_call_uri_raw(m.srv, &m.table, nullptr));
  // The table is indexfile, cgi, cgi, dirlisting, staticfile, so the two cgi entries hold ids 2
  // and 3.
  EXPECT_EQ((std::vector<std::string>{"raw1", "cgi2", "cgi3", "raw4", "raw5"}), g_calls);

  g_calls.clear();
  result_for_cgi = HANDLER_FINISHED;
  EXPECT_EQ(HANDLER_FINISHED, modules_call_uri_raw(m.srv, &m.table, nullptr));
  // The first cgi entry finishes the request, so ids 3 to 5 are never called.
  EXPECT_EQ((std::vector<std::string>{"raw1", "cgi2"}), g_calls);

  g_calls.clear();
  result_for_cgi = 42;
  EXPECT_EQ(HANDLER_ERROR, modules_call_uri_raw(m.srv, &m.table, nullptr));
  EXPECT_NE(std::string::npos, m.log().find("PLUGIN_FUNC_HANDLE_URI_RAW cgi unknown state \n"));

  m.table.ptr[0]->trigger = on_trigger;  // after init: not in the slot lists
  EXPECT_EQ(HANDLER_GO_ON, modules_call_trigger(m.srv, &m.table));
}

TEST(HttpdModules, InitFailuresAndServerHookResults) {
  Loaded m("\"mod_status\"");
  ASSERT_EQ(0, m.rc);
  // Index 1 is status, as indexfile comes first. Set before init, this trigger does get called.
  m.table.ptr[1]->trigger = on_trigger;
  ASSERT_EQ(HANDLER_GO_ON, modules_call_init(m.srv, &m.table));
  EXPECT_EQ(HANDLER_ERROR, modules_call_trigger(m.srv, &m.table));
  EXPECT_NE(std::string::npos, m.log().find("PLUGIN_FUNC_HANDLE_TRIGGER status unknown state: 9 \n"));

  Loaded bad("\"mod_status\"");
  // Null from init counts as failure.
  bad.table.ptr[1]->init = [] () -> void* { return nullptr; };
  EXPECT_EQ(HANDLER_ERROR, modules_call_init(bad.srv, &bad.table));
  EXPECT_NE(std::string::npos, bad.log().find("plugin-init failed for module status \n"));

  Loaded version("\"mod_status\"");
  // Replaced as a pair, so that whatever make_data allocates is deleted as the same type.
  version.table.ptr[1]->init = make_data;
  version.table.ptr[1]->cleanup = free_data;
  version.table.ptr[1]->version = 65535;
  EXPECT_EQ(HANDLER_ERROR, modules_call_init(version.srv, &version.table));
  EXPECT_NE(std::string::npos, version.log().find("plugin-version doesn't match httpd-version for status \n"));
}
