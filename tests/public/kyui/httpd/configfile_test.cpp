/*
 * Reads configuration files and checks what the parser and the defaults step make of them. A
 * corpus of files is compared by printed output or error text, with both standard streams
 * captured. Other tests load short texts quietly and look into the server record for stored
 * options, block links and module order. In both ways conf_load_main runs first and
 * conf_complete_defaults only if it succeeded. Host normalisation is tested directly on buffers,
 * without a configuration.
 */
#include "public/kyui/httpd/configfile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "public/kyui/httpd/fdevent.h"
#include "public/kyui/httpd/request.h"
#include "public/kyui/httpd/server.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using namespace httpd;

namespace {

// A file that cannot be opened gives an empty string. In the corpus test a missing .expect file
// therefore fails at the check for its first line end.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match at every position and the loop would not
// end.
void replace_all(std::string* s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t p = 0; (p = s->find(from, p)) != std::string::npos; p += to.size()) s->replace(p, from.size(), to);
}

struct Result {
  int load = -1;
  // Stays -1 when the read failed, since the defaults step is then not run.
  int defaults = -1;
  std::string printed;  // "-p" output after a successful read
  std::string errors;   // standard error (parser messages and error-log lines)
};

// Reads a configuration file as the main routine does, capturing both output streams.
Result read_config(const std::string& path) {
  Result r;
  // Text still buffered from before must reach the real streams, or it would end up in the
  // captured files.
  fflush(stdout);
  fflush(stderr);
  char out_name[] = "/tmp/httpd_conf_out_XXXXXX";
  char err_name[] = "/tmp/httpd_conf_err_XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  // The switch is made on descriptors 1 and 2, not on the C streams, so direct writes and the
  // output of child processes are captured too. The duplicates keep the real streams open for the
  // way back.
  int saved_out = dup(1), saved_err = dup(2);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  server* srv = server_init();
  srv->loop_time = 1;
  r.load = conf_load_main(srv, path.c_str());
  if (r.load == 0) {
    r.defaults = conf_complete_defaults(srv);
    config_print(srv);
  }
  // Has to come before descriptors 1 and 2 are put back, or buffered output would go to the real
  // streams and be lacking in the result.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(out_fd);
  close(err_fd);
  // mkstemp has written the real file names into these arrays, so the files can be opened again by
  // name.
  r.printed = slurp(out_name);
  r.errors = slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  // The process id and the current folder differ from run to run.
  char cwd[1088];
  // The quotes limit the replacement to a value that is exactly the current folder, so a longer
  // path that begins with it stays as it is.
  if (getcwd(cwd, sizeof cwd)) replace_all(&r.printed, std::string("\"") + cwd + "\"", "\"CWD\"");
  // The text around the number keeps other values whole: with process id 80, a line ending in " =
  // 8080" is not changed.
  replace_all(&r.printed, " = " + std::to_string(getpid()) + "\n", " = PID\n");
  server_free(srv);
  return r;
}

}  // namespace

// Each NAME.conf in data/conf has NAME.expect: a first line "print" followed by the exact
// "-p" output, or "error" followed by lines that standard error must contain.
TEST(HttpdConfig, Corpus) {
  std::string dir = zxtest::sourcePath(ZX_HTTPD_TEST_DATA "/conf");
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The size test leaves out a file called just ".conf", whose base name would be empty.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0) names.push_back(n.substr(0, n.size() - 5));
  }
  closedir(d);
  // readdir gives no fixed order, so sorting makes the cases run in the same order each time.
  std::sort(names.begin(), names.end());
  // Without a minimum, an empty folder would pass with nothing tested.
  ASSERT_GE(names.size(), 10u);
  // Both variables are set to a known state, so the caller's environment cannot change the
  // results.
  setenv("HTTPD_TEST_ROOT", "/srv/www", 1);
  unsetenv("HTTPD_TEST_UNSET");
  for (const std::string& n : names) {
    std::string expect = slurp(dir + "/" + n + ".expect");
    size_t eol = expect.find('\n');
    ASSERT_NE(std::string::npos, eol) << n;
    std::string kind = expect.substr(0, eol);
    std::string body = expect.substr(eol + 1);
    Result r = read_config(dir + "/" + n + ".conf");
    if (kind == "print") {
      EXPECT_EQ(0, r.load) << n << "\n" << r.errors;
      EXPECT_EQ(0, r.defaults) << n << "\n" << r.errors;
      EXPECT_EQ(body, r.printed) << n;
    } else {
      ASSERT_EQ("error", kind) << n;
      // Either step may refuse the file, and a failed read also leaves defaults at -1.
      EXPECT_TRUE(r.load != 0 || r.defaults != 0) << n;
      std::istringstream lines(body);
      // a line beginning with '!' is a text that must not be there
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '!') {
          EXPECT_EQ(std::string::npos, r.errors.find(line.substr(1))) << n << ": unwanted \"" << line << "\" in\n" << r.errors;
        } else {
          // An empty line is found in any text, so blank lines in an .expect file check nothing.
          EXPECT_NE(std::string::npos, r.errors.find(line)) << n << ": wanted \"" << line << "\" in\n" << r.errors;
        }
      }
    }
  }
}

namespace {

// Loads text from a file in dir; the server record is the caller's to free.
server* load_text(const zxtest::TempDir& dir, const std::string& text, int* rc) {
  // The folder belongs to the caller, so files placed in it beforehand lie next to the
  // configuration.
  std::string path = dir.file("httpd.conf");
  EXPECT_TRUE(zxtest::writeFile(path, text));
  server* srv = server_init();
  srv->errorlog_fd = -1;  // quiet
  srv->errorlog_mode = ERRORLOG_FILE;
  *rc = conf_load_main(srv, path.c_str());
  // One code covers both steps: zero means that both succeeded. The record is returned on failure
  // as well, so the caller has to free it in either case.
  if (*rc == 0) *rc = conf_complete_defaults(srv);
  return srv;
}

// The cast is unchecked, so the array must hold nothing but strings.
std::vector<std::string> strings_of(const array* a) {
  std::vector<std::string> out;
  for (size_t i = 0; i < a->used; ++i) out.push_back(static_cast<data_string*>(a->data[i])->value->ptr);
  return out;
}

}  // namespace

TEST(HttpdConfig, StoredOptions) {
  zxtest::TempDir dir;
  int rc;
  server* srv = load_text(dir,
                          "server.document-root = \"/srv/www\"\n"
                          "server.port = 70000\n"
                          "server.modules = (\"mod_cgi\")\n"
                          "server.event-handler = \"select\"\n"
                          "server.follow-symlink = \"disable\"\n"
                          "server.stream-response-body = 2\n"
                          "server.max-keep-alive-idle = \"000009\"\n"
                          "server.upload-dirs = (\"" + dir.path() + "\")\n"
                          "$HTTP[\"host\"] == \"a\" { server.max-keep-alive-requests = \"7\" }\n",
                          &rc);
  ASSERT_EQ(0, rc);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(4464, srv->server_options.port);  // the low 16 bits
  EXPECT_EQ(FDEVENT_HANDLER_SELECT, srv->server_options.event_handler_type);
  // The configured module keeps its place between the built-in ones: one goes before it and two
  // after.
  EXPECT_EQ((std::vector<std::string>{"mod_indexfile", "mod_cgi", "mod_dirlisting", "mod_staticfile"}),
            strings_of(srv->server_options.modules));
  // Entry 0 holds the global options and entry 1 those of the host block.
  ASSERT_EQ(2u, srv->config_storage_used);
  EXPECT_EQ(0, srv->config_storage[0]->follow_symlink);
  // The configured 2 is stored with the lowest bit set as well, which makes 3.
  EXPECT_EQ(3, srv->config_storage[0]->stream_response_body);
  EXPECT_EQ(16, srv->config_storage[0]->max_keep_alive_requests);
  EXPECT_EQ(9, srv->config_storage[0]->max_keep_alive_idle);  // leading zeros are still decimal
  EXPECT_EQ(7, srv->config_storage[1]->max_keep_alive_requests);
  // The block sets no tag of its own, yet its entry has the default one.
  EXPECT_STREQ("httpd/1.0.0", srv->config_storage[1]->server_tag->ptr);
  EXPECT_EQ(1 | 2 | 4, srv->config_storage[0]->http_parseopts);
  EXPECT_NE(nullptr, arr_get(srv->known_keys, "server.port"));
  EXPECT_EQ(nullptr, arr_get(srv->known_keys, "var.PID"));
  server_free(srv);

  srv = load_text(dir, "server.document-root = \"/srv/www\"\n", &rc);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(80, srv->server_options.port);
  EXPECT_EQ(FDEVENT_HANDLER_POLL, srv->server_options.event_handler_type);  // poll by default
  EXPECT_EQ((std::vector<std::string>{"mod_indexfile", "mod_dirlisting", "mod_staticfile"}),
            strings_of(srv->server_options.modules));
  server_free(srv);
}

TEST(HttpdConfig, ElseChainsAndNesting) {
  zxtest::TempDir dir;
  int rc;
  server* srv = load_text(dir,
                          "server.document-root = \"/srv/www\"\n"
                          "$HTTP[\"host\"] == \"a\" {\n"
                          "  $HTTP[\"url\"] == \"/x\" { }\n"
                          "}\n"
                          "else $HTTP[\"host\"] == \"b\" { }\n"
                          "else $HTTP[\"host\"] == \"c\" { }\n"
                          "$HTTP[\"host\"] == \"a\" { server.name = \"again\" }\n",
                          &rc);
  ASSERT_EQ(0, rc);
  // The global block and four conditional ones. The repeated condition at the end adds no sixth.
  ASSERT_EQ(5u, srv->config_context->used);
  auto block = [&](size_t i) { return static_cast<data_block*>(srv->config_context->data[i]); };
  // Else branches are linked through next and prev. Block 2 opened in between, but it is nested,
  // so it hangs on its parent and the chain passes over it.
  EXPECT_EQ(block(3), block(1)->next);
  EXPECT_EQ(block(1), block(3)->prev);
  EXPECT_EQ(block(4), block(3)->next);
  EXPECT_EQ(block(1), block(2)->parent);
  EXPECT_EQ(COMP_HTTP_URL, block(2)->comp);
  // The key is the path of conditions from the global block down, so equal conditions at the same
  // level get the same key.
  EXPECT_STREQ("global/HTTPhost==a/HTTPurl==/x", block(2)->key->ptr);
  EXPECT_STREQ("HTTP[\"host\"]", block(1)->comp_key->ptr);
  // The same condition again enters the existing block.
  EXPECT_NE(nullptr, arr_get(block(1)->value, "server.name"));
  server_free(srv);
}

TEST(HttpdConfig, IncludeShellParsesTheCommandsOutput) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("part.txt"), "server.name = \"from-shell\"\n"));
  int rc;
  server* srv = load_text(dir,
                          "server.document-root = \"/srv/www\"\n"
                          "include_shell \"cat part.txt\"\n",  // runs in the file's folder
                          &rc);
  ASSERT_EQ(0, rc);
  EXPECT_STREQ("from-shell", srv->config_storage[0]->server_name->ptr);
  server_free(srv);
  // A command that prints nothing is no error, and the lines after it are still read.
  srv = load_text(dir, "server.document-root = \"/srv/www\"\ninclude_shell \"exit 0\"\nx = 1\n", &rc);
  EXPECT_EQ(0, rc);
  server_free(srv);
}

TEST(HttpdConfig, HostNormalisation) {
  struct { const char* in; const char* want; } cases[] = {
      {"example.org", "example.org"}, {"example.org:80", "example.org:80"},
      {"example.org:", "example.org"}, {"example.org:0x50", "example.org:80"},
      {"example.org:010", "example.org:8"}, {"example.org:0", nullptr},
      {"example.org:65536", nullptr}, {"example.org:8x", nullptr}, {":80", nullptr},
      {"127.1", "127.0.0.1"}, {"0x7f.1:81", "127.0.0.1:81"}, {"1example.org", "1example.org"},
      {"[::1]", "[::1]"}, {"[0:0::1]:8080", "[::1]:8080"}, {"[::1]x", nullptr},
      {"[zz]", nullptr}, {"[]", nullptr}, {"[fe80::1%eth0]", "[fe80::1%eth0]"},
      {"[::ffff:1.2.3.4]", "[::ffff:1.2.3.4]"},
      // written-out addresses and ports stay; any other spelling is rewritten or refused
      {"127.0.0.1:8080", "127.0.0.1:8080"}, {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"010.0.0.1", "8.0.0.1"}, {"1.2.3.04", "1.2.3.4"}, {"1.2.3.256", "1.2.3.256"},
      {"1.2.3.4.5", "1.2.3.4.5"}, {"1.2.3.4:080", nullptr}, {"example.org:00080", nullptr},
  };
  for (auto& c : cases) {
    buffer* b = buf_new_cstr(c.in);
    // Works in place. A null want in the table means refusal, and the buffer must then still hold
    // its input.
    int rc = host_normalize(b);
    if (c.want) {
      EXPECT_EQ(0, rc) << c.in;
      EXPECT_STREQ(c.want, b->ptr) << c.in;
    } else {
      EXPECT_EQ(-1, rc) << c.in;
      EXPECT_STREQ(c.in, b->ptr) << c.in;
    }
    buf_delete(b);
  }
}

// A condition whose text holds a NUL byte is refused: blocks are found again by key as a C
// string, so a second such block was merged into (and freed by) the first's entry while
// still in use.
TEST(HttpdConfig, ConditionWithANulByteIsRefused) {
  zxtest::TempDir dir;
  // The length is given because the text holds a NUL byte, where a constructor from a plain C
  // string would stop. The 31 bytes count that NUL and both line ends.
  const std::string block = std::string("$HTTP[\"host\"] == \"a\0b.org\" {\n}\n", 31);
  int rc = 0;
  server* srv = load_text(dir, "server.document-root = \"/srv/www\"\n" + block + block, &rc);
  EXPECT_NE(0, rc);
  server_free(srv);
}
