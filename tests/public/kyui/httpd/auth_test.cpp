// Basic and Digest authentication against curl as the client, password files of the three
// formats, the require rules and the start-up errors; MD5-crypt against the system's crypt.
#include <crypt.h>

#include <optional>

#include "public/kyui/httpd/auth.h"
#include "public/kyui/httpd/md5.h"
#include "public/kyui/httpd/plugin.h"
#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/Processes.h"

using namespace httpd_test;

namespace {

std::string md5_hex(const std::string& text) {
  httpd::md5_context ctx;
  httpd::md5_init(&ctx);
  httpd::md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char d[16];
  httpd::md5_final(d, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

std::string start_error(const std::string& extra) {
  Site site(extra);
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result()) << extra;
  return site.error_log();
}

// The status curl saw (and its -D headers in *headers).
int curl_status(const std::vector<std::string>& extra, const std::string& url, std::string* headers = nullptr) {
  zxtest::TempDir dir;
  std::vector<std::string> args{"curl", "-s", "-o", "/dev/null", "-D", dir.file("h"), "-w", "%{http_code}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::string out;
  run_program(args, &out);
  if (headers) zxtest::readFile(dir.file("h"), headers);
  return atoi(out.c_str());
}

const char kModules[] = "server.modules = ( \"mod_setenv\", \"mod_auth\" )\n";

}  // namespace

TEST(HttpdAuth, Md5CryptAgreesWithTheSystemCrypt) {
  for (const auto& [password, salt] : std::vector<std::pair<std::string, std::string>>{
           {"secret", "abcdefgh"}, {"", "x"}, {"a much longer password than sixteen", "Q1w2E3"}, {"p", "12345678"}}) {
    const std::string setting = "$1$" + salt + "$";
    EXPECT_EQ(crypt(password.c_str(), setting.c_str()), httpd::auth_md5_crypt(password, salt, "$1$"))
        << password << " " << salt;
  }
  EXPECT_EQ(0u, httpd::auth_md5_crypt("secret", "abcdefgh", "$apr1$").find("$apr1$abcdefgh$"));
}

TEST(HttpdAuth, BasicWithEveryPasswordFormat) {
  if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
  Site site;
  zxtest::writeFile(site.dir.file("plain"), "# users\nalice:wonder\nbob:builder\r\n");
  zxtest::writeFile(site.dir.file("htpasswd"),
                    "carol:" + httpd::auth_md5_crypt("pass", "s4lt", "$apr1$") + "\ndave:" +
                        std::string(crypt("pass", "$6$salt$")) + "\n");
  zxtest::writeFile(site.dir.file("htdigest"), "erin:Private:" + md5_hex("erin:Private:door") + "\n");
  const std::string require = "auth.require = ( \"/sub/\" => ( \"method\" => \"basic\", \"realm\" => \"Private\", "
                              "\"require\" => \"user=alice|user=bob|user=carol|user=dave|user=erin\" ) )\n";
  const struct {
    const char* backend;
    const char* credentials;
    int status;
  } cases[] = {
      {"plain", "alice:wonder", 200}, {"plain", "alice:wrong", 401},  {"plain", "bob:builder", 401},  // CR kept
      {"htpasswd", "carol:pass", 200}, {"htpasswd", "carol:pas", 401}, {"htpasswd", "dave:pass", 401},  // not $apr1$
      {"htdigest", "erin:door", 200},  {"htdigest", "erin:window", 401},
  };
  for (const auto& c : cases) {
    site.write_conf(std::string(kModules) + "auth.backend = \"" + c.backend + "\"\n" +
                    "auth.backend." + c.backend + ".userfile = \"" + site.dir.file(c.backend) + "\"\n" + require);
    Embedded server(site);
    EXPECT_EQ(c.status, curl_status({"-u", c.credentials}, site.url("/sub/a.txt"))) << c.backend << " " << c.credentials;
    EXPECT_EQ(200, curl_status({}, site.url("/index.html"))) << "outside the prefix";
  }
  std::string headers;
  {
    Embedded server(site);
    EXPECT_EQ(401, curl_status({}, site.url("/sub/a.txt"), &headers));
  }
  EXPECT_NE(std::string::npos, headers.find("WWW-Authenticate: Basic realm=\"Private\", charset=\"UTF-8\"")) << headers;
  EXPECT_NE(std::string::npos, site.error_log().find("password doesn't match for")) << site.error_log();
  // Credentials that are not base64, or decode without a ':', are refused by their own
  // message, and neither reaches the log.
  {
    site.write_conf(std::string(kModules) + "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" +
                    site.dir.file("plain") + "\"\n" + require);
    Embedded server(site);
    EXPECT_EQ(401, curl_status({"-H", "Authorization: Basic %%wonder%%"}, site.url("/sub/a.txt")));
    EXPECT_EQ(401, curl_status({"-H", "Authorization: Basic d29uZGVyd29ybGQ="}, site.url("/sub/a.txt")));
  }
  const std::string log = site.error_log();
  EXPECT_NE(std::string::npos, log.find("decodeing base64-string failed")) << log;
  EXPECT_NE(std::string::npos, log.find(": is missing in")) << log;
  for (const char* secret : {"wonder", "d29uZGVyd29ybGQ"}) EXPECT_EQ(std::string::npos, log.find(secret)) << log;
}

TEST(HttpdAuth, DigestWithCurlAndTheRejectedForms) {
  if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
  Site site;
  zxtest::writeFile(site.dir.file("htdigest"), "erin:Private:" + md5_hex("erin:Private:door") + "\n" +
                                                   "erin:Other:" + md5_hex("erin:Other:door") + "\n");
  site.write_conf(std::string(kModules) + "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
                  site.dir.file("htdigest") + "\"\n" +
                  "auth.require = ( \"/sub/\" => ( \"method\" => \"digest\", \"realm\" => \"Private\", "
                  "\"require\" => \"valid-user\" ) )\nauth.debug = 2\n" +
                  "server.modules += ( \"mod_accesslog\" )\naccesslog.format = \"%s %u %{AUTH_TYPE}e\"\n" +
                  "accesslog.filename = \"" + site.dir.file("alog") + "\"\n");
  std::optional<Embedded> server(std::in_place, site);
  EXPECT_EQ(200, curl_status({"--digest", "-u", "erin:door"}, site.url("/sub/a.txt")));
  EXPECT_EQ(200, curl_status({"--digest", "-u", "erin:door"}, site.url("/sub/a.txt?x=1")));
  EXPECT_EQ(401, curl_status({"--digest", "-u", "erin:doors"}, site.url("/sub/a.txt")));
  std::string headers;
  EXPECT_EQ(401, curl_status({"-u", "erin:door"}, site.url("/sub/a.txt"), &headers));  // Basic for a digest entry
  EXPECT_NE(std::string::npos, headers.find("WWW-Authenticate: Digest realm=\"Private\", charset=\"UTF-8\", nonce=\""))
      << headers;
  EXPECT_EQ(401, curl_status({"-H", "Authorization: Bearer t0ken-of-erin"}, site.url("/sub/a.txt")));
  // Hand-made answers: a missing nonce, auth-int, stale, forged and replayed nonces and
  // another realm.
  const std::string uri = "/sub/a.txt";
  auto digest = [&](const std::string& realm, const std::string& nonce, const std::string& qop,
                    const std::string& nc = "00000001") {
    const std::string ha1 = md5_hex("erin:" + realm + ":door"), ha2 = md5_hex("GET:" + uri);
    const std::string response = md5_hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:" + qop + ":" + ha2);
    return "Authorization: Digest username=\"erin\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", qop=" + qop + ", nc=" + nc + ", cnonce=\"c0ffee\", response=\"" + response + "\"";
  };
  const time_t now = time(nullptr);
  const std::string fresh = httpd::auth_nonce_at(now), old = httpd::auth_nonce_at(now - 590),
                    stale = httpd::auth_nonce_at(now - 700);
  EXPECT_EQ(200, curl_status({"-H", digest("Private", fresh, "auth")}, site.url(uri)));
  EXPECT_EQ(200, curl_status({"-H", digest("Private", old, "auth")}, site.url(uri)));
  EXPECT_EQ(401, curl_status({"-H", digest("Private", stale, "auth")}, site.url(uri), &headers));
  EXPECT_NE(std::string::npos, headers.find(", stale=true")) << headers;
  // Replays: a request counter of a nonce counts once, and only upwards.
  EXPECT_EQ(401, curl_status({"-H", digest("Private", fresh, "auth")}, site.url(uri), &headers));
  EXPECT_EQ(std::string::npos, headers.find(", stale=true")) << headers;
  EXPECT_EQ(200, curl_status({"-H", digest("Private", fresh, "auth", "00000003")}, site.url(uri)));
  EXPECT_EQ(401, curl_status({"-H", digest("Private", fresh, "auth", "00000002")}, site.url(uri)));
  // A nonce the server did not make: a time stamp alone, or a changed time under the seal.
  char stamp[16];
  snprintf(stamp, sizeof stamp, "%08lx", static_cast<unsigned long>(now));
  std::string forged = fresh;
  forged[7] = forged[7] == '0' ? '1' : '0';
  for (const std::string& nonce : {std::string(stamp) + ":x", forged}) {
    EXPECT_EQ(401, curl_status({"-H", digest("Private", nonce, "auth")}, site.url(uri), &headers)) << nonce;
    EXPECT_NE(std::string::npos, headers.find(", stale=true")) << headers;
  }
  EXPECT_EQ(401, curl_status({"-H", digest("Other", httpd::auth_nonce_at(now), "auth")}, site.url(uri)));
  EXPECT_EQ(400, curl_status({"-H", digest("Private", httpd::auth_nonce_at(now), "auth-int")}, site.url(uri)));
  EXPECT_EQ(400, curl_status({"-H", "Authorization: Digest username=\"erin\", realm=\"Private\", uri=\"/sub/a.txt\", "
                                    "response=\"00\""},
                             site.url(uri)));
  server.reset();
  // Neither a password nor a response reaches the log, at any debug level.
  const std::string replay = digest("Private", fresh, "auth");
  const std::string response = replay.substr(replay.rfind("response=\"") + 10, 32);
  const std::string errors = site.error_log();
  EXPECT_NE(std::string::npos, errors.find("digest: replayed nonce count")) << errors;
  EXPECT_NE(std::string::npos, errors.find("unknown authentication type: Bearer")) << errors;
  for (const std::string& secret : {std::string("door"), response, std::string("t0ken-of-erin")})
    EXPECT_EQ(std::string::npos, errors.find(secret)) << secret << "\n" << errors;
  // The admitted user and scheme reach the environment of the request.
  std::string log;
  zxtest::readFile(site.dir.file("alog"), &log);
  EXPECT_NE(std::string::npos, log.find("200 erin Digest\n")) << log;
  EXPECT_NE(std::string::npos, log.find("401 - -\n")) << log;
}

TEST(HttpdAuth, RequireRulesAndExtern) {
  if (!zxtest::haveProgram("curl")) GTEST_SKIP() << "curl";
  Site site;
  zxtest::writeFile(site.dir.file("plain"), "alice:a\nbob:b\n");
  const struct {
    const char* rule;
    const char* user;
    int status;
    const char* log;
  } cases[] = {
      {"user=alice|user=bob", "bob:b", 200, ""},
      {"valid-user|user=bob", "bob:b", 401, "valid-user cannot be combined with other require rules"},
      {"user=alice|", "bob:b", 401, "a = is missing"},
      {"group=staff|user=bob", "bob:b", 200, "group ... (not implemented)"},
      {"users=bob", "bob:b", 401, "unknown key"},
      {"username=bob", "bob:b", 401, "unknown  key"},
  };
  for (const auto& c : cases) {
    site.write_conf(std::string(kModules) + "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" +
                    site.dir.file("plain") + "\"\nauth.require = ( \"/sub/\" => ( \"method\" => \"basic\", "
                    "\"realm\" => \"R\", \"require\" => \"" + c.rule + "\" ) )\n");
    {
      Embedded server(site);
      EXPECT_EQ(c.status, curl_status({"-u", c.user}, site.url("/sub/a.txt"))) << c.rule;
    }
    EXPECT_NE(std::string::npos, site.error_log().find(c.log)) << c.rule;
  }
  // "extern": the user another module put into the environment.
  for (const auto& [env, status] : std::vector<std::pair<std::string, int>>{
           {"setenv.add-environment = ( \"REMOTE_USER\" => \"bob\" )\n", 200},
           {"setenv.add-environment = ( \"REMOTE_USER\" => \"eve\" )\n", 401},
           {"", 401}}) {
    site.write_conf(std::string(kModules) + env +
                    "auth.require = ( \"/sub/\" => ( \"method\" => \"extern\", \"realm\" => \"R\", "
                    "\"require\" => \"user=bob\" ) )\n");
    Embedded server(site);
    std::string headers;
    EXPECT_EQ(status, curl_status({}, site.url("/sub/a.txt"), &headers)) << env;
    EXPECT_EQ(std::string::npos, headers.find("WWW-Authenticate")) << headers;
  }
}

TEST(HttpdAuth, StartUpErrors) {
  const struct {
    const char* conf;
    const char* error;
  } cases[] = {
      {"auth.backend = \"mysql\"\n", "auth.backend not supported:"},
      {"auth.require = ( \"/a\" => \"x\" )\n", "auth.require should contain an array as in:"},
      {"auth.require = ( \"/a\" => ( \"method\" => \"basic\", \"colour\" => \"red\" ) )\n", "the field is unknown in:"},
      {"auth.require = ( \"/a\" => ( \"realm\" => \"R\", \"require\" => \"valid-user\" ) )\n",
       "the method field is missing in:"},
      {"auth.require = ( \"/a\" => ( \"method\" => \"ntlm\", \"realm\" => \"R\", \"require\" => \"valid-user\" ) )\n",
       "method has to be either \"basic\", \"digest\" or \"extern\" in"},
      {"auth.require = ( \"/a\" => ( \"method\" => \"basic\", \"require\" => \"valid-user\" ) )\n",
       "the realm field is missing in:"},
      {"auth.require = ( \"/a\" => ( \"method\" => \"basic\", \"realm\" => \"R\" ) )\n", "the require field is missing in:"},
      {"auth.backend = \"ldap\"\nauth.require = ( \"/a\" => ( \"method\" => \"basic\", \"realm\" => \"R\", "
       "\"require\" => \"valid-user\" ) )\n",
       "no ldap support available"},
  };
  for (const auto& c : cases) {
    const std::string log = start_error(std::string(kModules) + c.conf);
    EXPECT_NE(std::string::npos, log.find(c.error)) << c.conf << "\n" << log;
  }
  // ldap without protected prefixes starts.
  Site site(std::string(kModules) + "auth.backend = \"ldap\"\nauth.backend.ldap.hostname = \"h\"\n");
  Embedded server(site);
}
