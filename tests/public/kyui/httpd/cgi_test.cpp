// The in-process CGI module: the record handed to a hook of the test, whose answers come
// from another thread, against real requests to the embedded server.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/plugin.h"
#include "tests/public/kyui/httpd/peer.h"

using namespace httpd_test;

namespace {

// Polls every few milliseconds until done() holds or ten seconds have passed.
template <class F>
bool within_ten_seconds(F done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The application side: records queue up and a thread answers them.
struct Answerer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<httpd::httpd_cgi_request*> pending;
  std::vector<std::vector<std::string>> environments;
  std::string answer = "abc";
  int delay_ms = 20;
  bool answer_in_hook = false;
  bool stop = false;
  std::atomic<int> answered{0};  // answers handed to the server by the thread
  std::thread thread{[this] { run(); }};

  ~Answerer() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !pending.empty(); });
      if (pending.empty()) return;
      httpd::httpd_cgi_request* r = pending.front();
      pending.pop_front();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      respond(r);
      ++answered;
      lock.lock();
    }
  }
  void respond(httpd::httpd_cgi_request* r) {
    char* body = static_cast<char*>(malloc(answer.size() + 1));
    memcpy(body, answer.data(), answer.size());
    httpd::httpd_cgi_answer(r, body, static_cast<int32_t>(answer.size()));
  }
  void take(httpd::httpd_cgi_request* r) {
    std::vector<std::string> env;
    for (int i = 0; i < r->env_count; ++i) env.push_back(r->env[i]);
    EXPECT_EQ(nullptr, r->env[r->env_count]);
    std::lock_guard<std::mutex> lock(mutex);
    environments.push_back(env);
    if (answer_in_hook) {
      respond(r);
      return;
    }
    pending.push_back(r);
    wake.notify_all();
  }
};

Answerer* g_answerer = nullptr;

void hook(httpd::httpd_cgi_request* r) { g_answerer->take(r); }

struct CgiSite {
  explicit CgiSite(const std::string& extra = "") {
    zxtest::writeFile(site.root + "/query.cgi", "");
    chmod((site.root + "/query.cgi").c_str(), 0755);
    zxtest::writeFile(site.root + "/plain.cgi", "not a script");
    chmod((site.root + "/plain.cgi").c_str(), 0644);
    std::filesystem::create_directories(site.root + "/dir.cgi");
    site.write_conf("server.modules = ( \"mod_cgi\" )\ncgi.assign = ( \".cgi\" => \"\" )\n" + extra);
    g_answerer = &answerer;
    httpd::httpd_set_cgi_hook(hook);
  }
  ~CgiSite() {
    httpd::httpd_set_cgi_hook(nullptr);
    g_answerer = nullptr;
  }
  Site site;
  Answerer answerer;
};

std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& e : env)
    if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
  return "<none>";
}

}  // namespace

TEST(HttpdCgi, AnswersBecomeHtmlPagesWhateverTheyHold) {
  const struct {
    std::string answer;
    bool in_hook;
  } cases[] = {{"abc", false}, {"abc", true}, {"Status: 404\r\nX-A: b\r\n\r\nbody", false}, {"", false}};
  for (const auto& c : cases) {
    CgiSite s;
    s.answerer.answer = c.answer;
    s.answerer.answer_in_hook = c.in_hook;
    Embedded server(s.site);
    Client client(s.site.port);
    client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
    const Response r = client.next();
    EXPECT_EQ(200, r.status) << c.answer;
    EXPECT_EQ(c.answer, r.body) << c.answer;
    EXPECT_EQ(std::to_string(c.answer.size()), r.header("content-length")) << c.answer;
    if (!c.answer.empty()) EXPECT_EQ("text/html", r.header("content-type")) << c.answer;
    // The connection goes on with the next request.
    client.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(s.site.page, client.next().body);
  }
}

TEST(HttpdCgi, TheEnvironmentOfTheRequest) {
  CgiSite s;
  Embedded server(s.site);
  Client client(s.site.port);
  const std::string body(10, 'x');
  client.send("POST /query.cgi?a=1&b=2 HTTP/1.1\r\nHost: example.org:8080\r\nContent-Type: text/plain\r\n"
              "X-Foo-Bar: baz\r\nPROXY: evil\r\nContent-Length: 10\r\n\r\n" + body);
  EXPECT_EQ("abc", client.next().body);
  ASSERT_EQ(1u, s.answerer.environments.size());
  const std::vector<std::string>& env = s.answerer.environments[0];
  const struct {
    const char* name;
    std::string value;
  } expected[] = {
      {"GATEWAY_INTERFACE", "CGI/1.1"}, {"SERVER_PROTOCOL", "HTTP/1.1"}, {"REQUEST_METHOD", "POST"},
      {"QUERY_STRING", "a=1&b=2"}, {"REQUEST_URI", "/query.cgi?a=1&b=2"}, {"REDIRECT_STATUS", "200"},
      {"REMOTE_ADDR", "127.0.0.1"}, {"SERVER_ADDR", "127.0.0.1"}, {"SERVER_PORT", std::to_string(s.site.port)},
      {"CONTENT_LENGTH", "10"}, {"CONTENT_TYPE", "text/plain"}, {"HTTP_X_FOO_BAR", "baz"},
      {"HTTP_PROXY", "<none>"}, {"SCRIPT_FILENAME", s.site.root + "/query.cgi"}, {"SCRIPT_NAME", "/query.cgi"},
      {"HTTPS", "<none>"}, {"PATH_INFO", "<none>"}, {"REDIRECT_URI", "<none>"},
  };
  for (const auto& e : expected) EXPECT_EQ(e.value, env_value(env, e.name)) << e.name;
  EXPECT_EQ(0u, env_value(env, "SERVER_NAME").find("example.org")) << env_value(env, "SERVER_NAME");
  EXPECT_EQ(std::string::npos, env_value(env, "SERVER_NAME").find(':'));
}

TEST(HttpdCgi, WhatIsNotAScriptGoesToTheNextModule) {
  CgiSite s("cgi.execute-x-only = \"enable\"\n");
  Embedded server(s.site);
  Client client(s.site.port);
  client.send("GET /plain.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ("not a script", client.next().body);  // no execute bit
  client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ("abc", client.next().body);
  client.send("GET /dir.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE("abc", client.next().body);
  EXPECT_EQ(1u, s.answerer.environments.size());
}

TEST(HttpdCgi, AMissingHandlerFileIsAServerError) {
  CgiSite s;
  s.site.write_conf("server.modules = ( \"mod_cgi\" )\ncgi.assign = ( \".cgi\" => \"/no/such/handler\" )\n");
  {
    Embedded server(s.site);
    Client client(s.site.port);
    client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(500, client.next().status);
  }
  EXPECT_NE(std::string::npos, s.site.error_log().find("stat for cgi-handler")) << s.site.error_log();
  EXPECT_TRUE(s.answerer.environments.empty());
}

// Memory that cannot be had for the record (an environment string, the environment array,
// the script name) fails that request with 500 before the hook sees it; the server goes on.
TEST(HttpdCgi, ARecordWithoutMemoryIsAServerErrorAndTheServerGoesOn) {
  CgiSite s;
  Embedded server(s.site);
  Client client(s.site.port);
  client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ("abc", client.next().body);
  ASSERT_EQ(1u, s.answerer.environments.size());
  const unsigned long strings = s.answerer.environments[0].size();
  for (const unsigned long nth : {1ul, strings / 2, strings, strings + 1, strings + 2}) {
    httpd::TEST_cgi_fail_allocations_from(nth);
    client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(500, client.next().status) << nth;
    httpd::TEST_cgi_fail_allocations_from(0);
    EXPECT_EQ(1u, s.answerer.environments.size()) << nth;
    client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ("abc", client.next().body) << nth;
    s.answerer.environments.resize(1);
  }
  EXPECT_NE(std::string::npos, s.site.error_log().find("out of memory for the cgi environment"));
}

TEST(HttpdCgi, ABigBodyIsDroppedAndTheRequestStillAnswered) {
  CgiSite s;
  {
    Embedded server(s.site);
    Client client(s.site.port);
    const std::string body(200000, 'p');
    client.send("POST /query.cgi HTTP/1.1\r\nHost: h\r\nContent-Length: 200000\r\n\r\n" + body);
    EXPECT_EQ("abc", client.next().body);
    ASSERT_EQ(1u, s.answerer.environments.size());
    EXPECT_EQ("200000", env_value(s.answerer.environments[0], "CONTENT_LENGTH"));
  }
  EXPECT_NE(std::string::npos, s.site.error_log().find("failed to send post data to cgi, connection closed by CGI"));
}

// A request body is dropped as if the application had read it: the connection stays
// open for the next request (the script starts only once the whole body is in).
TEST(HttpdCgi, ADroppedBodyLeavesTheConnectionKeptAlive) {
  for (const size_t length : {size_t{12}, size_t{200000}}) {
    CgiSite s;
    s.answerer.delay_ms = 500;
    Embedded server(s.site);
    Client client(s.site.port);
    client.send("POST /query.cgi HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                std::string(length, 'p'));
    const Response r = client.next();
    EXPECT_EQ("abc", r.body) << length;
    EXPECT_NE("close", r.header("connection")) << length;
    client.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(s.site.page, client.next().body) << length << "\n" << s.site.error_log();
  }
}

TEST(HttpdCgi, AClientThatLeavesBeforeTheAnswerHarmsNothing) {
  CgiSite s;
  s.answerer.delay_ms = 300;
  Embedded server(s.site);
  {
    Client client(s.site.port);
    client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }  // closed while pending
  ASSERT_TRUE(within_ten_seconds([&] { return s.answerer.answered == 1; }));  // the late answer lands
  Client again(s.site.port);
  again.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ("abc", again.next().body);
}

// While an answer is pending the server's loop sleeps: it neither spins on the record nor
// blocks other clients.
TEST(HttpdCgi, APendingAnswerCostsNoTime) {
  CgiSite s;
  s.answerer.delay_ms = 1500;
  Embedded server(s.site);
  Client client(s.site.port);
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  const Clock::time_point wall0 = Clock::now();
  client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  Client other(s.site.port);
  other.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(s.site.page, other.next().body);  // served while the answer is pending
  EXPECT_EQ("abc", client.next().body);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  EXPECT_GE(wall, 1.4);
  EXPECT_LT(cpu, 0.25 * wall) << "cpu " << cpu << " s over " << wall << " s";
}

// An answer not there within 5 s gives status 500; the answer that comes later is freed
// with its record (the leak checker of the sanitizer build sees any that is not).
TEST(HttpdCgi, AnAnswerThatTakesTooLongIsAServerError) {
  CgiSite s;
  s.answerer.delay_ms = 6500;
  Embedded server(s.site);
  Client client(s.site.port);
  const Clock::time_point start = Clock::now();
  client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  const Response r = client.next();
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(500, r.status);  // before the answer of 6.5 s: it would have given 200
  EXPECT_GE(waited, 4.5);
  ASSERT_TRUE(within_ten_seconds([&] { return s.answerer.answered == 1; }));  // the late answer lands
  client.send("GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(s.site.page, client.next().body);
}

// With streamed responses the default header goes out while the answer is pending, and the
// answer follows as the body.
TEST(HttpdCgi, AStreamedResponseStartsWithTheDefaultHeader) {
  CgiSite s("server.stream-response-body = 1\n");
  s.answerer.delay_ms = 2000;
  Embedded server(s.site);
  Client client(s.site.port);
  client.send("GET /query.cgi HTTP/1.1\r\nHost: h\r\n\r\n");
  while (client.buf.find("\r\n\r\n") == std::string::npos && client.fill()) {
  }
  EXPECT_EQ(0, s.answerer.answered.load()) << client.buf;
  const Response r = client.next();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/html", r.header("content-type"));
  EXPECT_EQ("chunked", r.header("transfer-encoding"));
  EXPECT_EQ("abc", r.body);
}

TEST(HttpdCgi, SendfileRootsMustBeAbsolute) {
  for (const auto& [conf, error] : std::vector<std::pair<std::string, std::string>>{
           {"cgi.x-sendfile-docroot = ( \"relative/path\" )\n",
            "cgi.x-sendfile-docroot paths must begin with '/'; invalid: \"relative/path\""},
           {"cgi.x-sendfile-docroot = ( \"a\" => ( \"b\" ) )\n", "unexpected type for key cgi.x-sendfile-docroot"}}) {
    Site site("server.modules = ( \"mod_cgi\" )\n" + conf);
    httpd::httpd_start(site.conf_path.c_str());
    EXPECT_EQ(-1, httpd::httpd_last_result()) << conf;
    EXPECT_NE(std::string::npos, site.error_log().find(error)) << site.error_log();
  }
}
