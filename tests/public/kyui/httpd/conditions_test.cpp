/*
 * Checks how conditional blocks of a configuration are judged against one connection. Each test
 * loads a short text through a fixture, sets the connection's fields by hand as a request would,
 * and compares the result of each block by its index. A result depends on which kinds of value are
 * known, on the blocks around it and on a per-connection cache. A test that changes a field after
 * a definite result must therefore clear the cache before it asks again. Some tests also apply the
 * matching blocks and look at the settings the connection ends up with.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/server.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

struct Configured {
  server* srv = server_init();
  connection* con = nullptr;
  // The file is needed only until conf_load_main returns, so the folder object can be local to the
  // constructor. A document root is put ahead of every text, so the tests write only their own
  // blocks.
  explicit Configured(const std::string& text) {
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = -1;
    zxtest::TempDir dir;
    std::string path = dir.file("httpd.conf");
    EXPECT_TRUE(zxtest::writeFile(path, "server.document-root = \"/srv\"\n" + text));
    EXPECT_EQ(0, conf_load_main(srv, path.c_str())) << text;
    con = connection_init(srv);
    // Marks every kind of value as known. While a kind is not, its conditions give
    // COND_RESULT_UNSET instead of being compared.
    for (bool& v : con->conditional_is_valid) v = true;
  }
  ~Configured() {
    connection_free(con);
    server_free(srv);
  }
  // Index 0 is the global block. Conditional blocks follow from 1 in the order they open in the
  // text, nested ones included.
  const data_block* block(size_t i) const { return static_cast<const data_block*>(srv->config_context->data[i]); }
  int eval(size_t i) { return cond_evaluate(srv, con, block(i)); }
  void client(const char* text) {
    buf_assign_cstr(con->dst_addr_buf, text);
    con->dst_addr = sock_addr();
    if (inet_pton(AF_INET, text, &con->dst_addr.ipv4.sin_addr) == 1) {
      con->dst_addr.ipv4.sin_family = AF_INET;
    } else {
      ASSERT_EQ(1, inet_pton(AF_INET6, text, &con->dst_addr.ipv6.sin6_addr)) << text;
      con->dst_addr.ipv6.sin6_family = AF_INET6;
    }
  }
};

}  // namespace

// A rule without a port ignores one in the request. A rule with a port takes the server's port
// when the request names none: "example.org" matches "example.org:1082" on port 1082 but not on
// 80.
TEST(HttpdConditions, HostWithAndWithoutPort) {
  struct { const char* rule; const char* host; unsigned short port; int want; } cases[] = {
      {"== \"example.org\"", "example.org:1082", 80, COND_RESULT_TRUE},
      {"== \"example.org:1082\"", "example.org", 1082, COND_RESULT_TRUE},
      {"== \"example.org:1082\"", "example.org", 80, COND_RESULT_FALSE},
      {"== \"example.org:1082\"", "example.org:1082", 80, COND_RESULT_TRUE},
      {"== \"example.org\"", "example.com", 80, COND_RESULT_FALSE},
      {"!= \"example.org\"", "example.com", 80, COND_RESULT_TRUE},
      {"== \"127.1\"", "127.0.0.1", 80, COND_RESULT_TRUE},
      {"== \"\"", "", 80, COND_RESULT_TRUE},
  };
  for (auto& c : cases) {
    // A new fixture for each case means no cached result carries over.
    Configured cfg(std::string("$HTTP[\"host\"] ") + c.rule + " {\n}\n");
    buf_assign_cstr(cfg.con->http_host, c.host);
    cfg.con->srv_port = c.port;
    EXPECT_EQ(c.want, cfg.eval(1)) << c.rule << " host " << c.host << ":" << c.port;
  }
}

TEST(HttpdConditions, AddressRanges) {
  struct { const char* range; const char* client; int want; } cases[] = {
      {"192.168.0.0/16", "192.168.4.7", COND_RESULT_TRUE},
      {"192.168.0.0/16", "::ffff:192.168.4.7", COND_RESULT_TRUE},
      {"192.168.0.0/16", "192.169.4.7", COND_RESULT_FALSE},
      {"192.168.0.0/16", "::1", COND_RESULT_FALSE},
      {"10.0.0.0/9", "10.127.255.255", COND_RESULT_TRUE},
      {"10.0.0.0/9", "10.128.0.0", COND_RESULT_FALSE},
      {"2001:db8::/32", "2001:db8:ffff::1", COND_RESULT_TRUE},
      {"2001:db8::/33", "2001:db8:8000::1", COND_RESULT_FALSE},
      {"2001:db8::/32", "192.168.4.7", COND_RESULT_FALSE},
      {"::ffff:192.168.0.0/112", "192.168.4.7", COND_RESULT_TRUE},
      {"::ffff:192.168.0.0/112", "192.169.4.7", COND_RESULT_FALSE},
      {"::ffff:0.0.0.0/96", "8.8.8.8", COND_RESULT_TRUE},
      {"::ffff:10.0.0.1/128", "10.0.0.1", COND_RESULT_TRUE},
      {"::ffff:10.0.0.1/128", "10.0.0.2", COND_RESULT_FALSE},
      {"127.0.0.1", "127.0.0.1", COND_RESULT_TRUE},
      {"0:0::1", "::1", COND_RESULT_TRUE},
  };
  for (auto& c : cases) {
    for (const char* op : {"==", "!="}) {
      Configured cfg(std::string("$HTTP[\"remoteip\"] ") + op + " \"" + c.range + "\" {\n}\n");
      cfg.client(c.client);
      int want = c.want;
      if (std::string(op) == "!=") want = want == COND_RESULT_TRUE ? COND_RESULT_FALSE : COND_RESULT_TRUE;
      EXPECT_EQ(want, cfg.eval(1)) << c.range << " " << op << " " << c.client;
    }
  }
}

// The blocks are 1 for host "a", 2 for the url nested in it, and 3 and 4 for the two else
// branches.
TEST(HttpdConditions, ElseChainsNestingAndUnsetHosts) {
  Configured cfg(
      "$HTTP[\"host\"] == \"a\" {\n"
      "  server.name = \"A\"\n"
      "  $HTTP[\"url\"] == \"/x\" { server.tag = \"nested\" }\n"
      "}\n"
      "else $HTTP[\"host\"] == \"b\" { server.name = \"B\" }\n"
      "else $HTTP[\"host\"] != \"zzz\" { server.name = \"other\" }\n");
  for (bool& v : cfg.con->conditional_is_valid) v = false;
  cfg.con->conditional_is_valid[COMP_HTTP_URL] = true;
  buf_assign_cstr(cfg.con->uri_path, "/x");
  // The host is not known yet: unset, and evaluated again later.
  EXPECT_EQ(COND_RESULT_UNSET, cfg.eval(1));
  // The url is known and would match, but a nested block cannot be decided before its parent.
  EXPECT_EQ(COND_RESULT_UNSET, cfg.eval(2));
  EXPECT_EQ(COND_RESULT_UNSET, cfg.eval(3));
  // No cache clearing is needed here, because an unset result is not kept.
  cfg.con->conditional_is_valid[COMP_HTTP_HOST] = true;
  buf_assign_cstr(cfg.con->http_host, "a");
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(1));
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(2));
  EXPECT_EQ(COND_RESULT_SKIP, cfg.eval(3));
  // Host "a" does differ from "zzz", but an earlier branch of the chain has matched already.
  EXPECT_EQ(COND_RESULT_SKIP, cfg.eval(4));
  // The global values go in first and the matching blocks then override them. On later requests
  // this also undoes what earlier blocks had set, as the server tag shows below.
  conf_apply_global(cfg.srv, cfg.con);
  conf_apply_matching(cfg.srv, cfg.con);
  EXPECT_STREQ("A", cfg.con->server_name->ptr);
  EXPECT_STREQ("nested", cfg.con->conf.server_tag->ptr);
  EXPECT_EQ(7, cfg.con->etag_flags);

  cond_cache_clear(cfg.srv, cfg.con);
  for (bool& v : cfg.con->conditional_is_valid) v = true;
  buf_assign_cstr(cfg.con->http_host, "b");
  EXPECT_EQ(COND_RESULT_SKIP, cfg.eval(2));  // nested in a false block
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(3));
  EXPECT_EQ(COND_RESULT_SKIP, cfg.eval(4));
  conf_apply_global(cfg.srv, cfg.con);
  conf_apply_matching(cfg.srv, cfg.con);
  EXPECT_STREQ("B", cfg.con->server_name->ptr);
  EXPECT_STREQ("httpd/1.0.0", cfg.con->conf.server_tag->ptr);

  cond_cache_clear(cfg.srv, cfg.con);
  for (bool& v : cfg.con->conditional_is_valid) v = true;
  buf_assign_cstr(cfg.con->http_host, "c");
  // Block 4 is asked for first after the clearing, so its evaluation has to settle the branches
  // before it by itself.
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(4));
  EXPECT_EQ(COND_RESULT_FALSE, cfg.eval(1));
}

// Connections share the bandwidth counter of the block whose "server.kbytes-per-second"
// they took: the global one, or a matching block's own.
TEST(HttpdConditions, BandwidthCounterFollowsTheLimitsBlock) {
  Configured cfg(
      "server.kbytes-per-second = 100\n"
      "$HTTP[\"host\"] == \"slow\" { server.kbytes-per-second = 5 }\n"
      "$HTTP[\"host\"] == \"named\" { server.name = \"N\" }\n");
  // The block column is an index into config_storage. Host "named" matches a block that sets no
  // limit, so it stays with the global limit and counter.
  const struct { const char* host; int block; unsigned short limit; } cases[] = {
      {"other", 0, 100}, {"slow", 1, 5}, {"named", 0, 100}};
  for (const auto& c : cases) {
    cond_cache_clear(cfg.srv, cfg.con);
    for (bool& v : cfg.con->conditional_is_valid) v = true;
    buf_assign_cstr(cfg.con->http_host, c.host);
    conf_apply_global(cfg.srv, cfg.con);
    conf_apply_matching(cfg.srv, cfg.con);
    EXPECT_EQ(c.limit, cfg.con->conf.global_kbytes_per_second) << c.host;
    // Addresses are compared, not counts, since the counter has to be the very one that the block
    // owns.
    EXPECT_EQ(&cfg.srv->config_storage[c.block]->global_bytes_per_second_cnt,
              cfg.con->conf.global_bytes_per_second_cnt_ptr) << c.host;
  }
}

TEST(HttpdConditions, ClearingAKindReevaluatesDependents) {
  Configured cfg(
      "$HTTP[\"remoteip\"] == \"10.0.0.0/8\" {\n"
      "  $HTTP[\"url\"] == \"/\" { }\n"
      "}\n");
  buf_assign_cstr(cfg.con->uri_path, "/");
  cfg.client("10.1.2.3");
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(1));
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(2));
  cfg.client("192.0.2.1");
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(2));  // cached
  // Clearing the address kind also drops the result of the url block, because its parent tests the
  // address.
  cond_cache_clear_kind(cfg.srv, cfg.con, COMP_HTTP_REMOTE_IP);
  EXPECT_EQ(COND_RESULT_SKIP, cfg.eval(2));
  EXPECT_EQ(COND_RESULT_FALSE, cfg.eval(1));
}

TEST(HttpdConditions, OtherKindsAndMissingValues) {
  Configured cfg(
      "$HTTP[\"useragent\"] == \"curl\" { }\n"
      "$HTTP[\"querystring\"] == \"a=1\" { }\n"
      "$HTTP[\"request-method\"] == \"POST\" { }\n"
      "$HTTP[\"cookie\"] == \"\" { }\n");
  data_string* ua = data_string_init();
  buf_assign_cstr(ua->key, "User-Agent");
  buf_assign_cstr(ua->value, "curl");
  arr_insert(cfg.con->request_headers, ua);
  cfg.con->request_method = 2;
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(1));
  EXPECT_EQ(COND_RESULT_FALSE, cfg.eval(2));  // no query at all
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(3));
  EXPECT_EQ(COND_RESULT_TRUE, cfg.eval(4));  // a missing header compares as empty
}
