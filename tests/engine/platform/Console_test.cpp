#include "engine/platform/Console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TouchCall {
  int phase;
  intptr_t id;
  float x, y;
};

// A terminal on loopback; the test thread plays the main thread and runs the
// scheduler while it waits.
class Client {
 public:
  Client(int port, ge::Scheduler* mainQueue) : mainQueue_(mainQueue) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }

  void sendText(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL));
  }
  // Reads until the received text ends with `until` (or holds it), or 30 s pass.
  std::string readUntil(const std::string& until, bool atEnd = true) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      const size_t pos = received_.find(until);
      if (pos != std::string::npos &&
          (!atEnd || (received_.size() >= until.size() &&
                          received_.compare(received_.size() - until.size(), until.size(), until) == 0))) {
        std::string out = received_.substr(0, pos + until.size());
        received_.erase(0, pos + until.size());
        return out;
      }
      if (mainQueue_ != nullptr) mainQueue_->update(0.016f);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
          closedByPeer_ = true;
          break;
        }
        received_.append(buffer, static_cast<size_t>(got));
      }
    }
    std::string out;
    out.swap(received_);
    return out;
  }
  std::string ask(const std::string& line, const std::string& until = "> ") {
    sendText(line + "\n");
    return readUntil(until);
  }
  // True once the console has closed the connection.
  bool waitClosed() {
    readUntil("\x01never\x01");
    return closedByPeer_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
  std::string received_;
  ge::Scheduler* mainQueue_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::FileUtils::getInstance()->setWritablePath(dir_.path() + "/");
    mainQueue_ = new ge::Scheduler();
    console_ = new ge::Console();
    console_->setScheduler(mainQueue_);
    ge::Console::Inspectors inspectors;
    inspectors.touch = [this](int phase, intptr_t id, float x, float y) {
      touches_.push_back({phase, id, x, y});
    };
    console_->setInspectors(inspectors);
    port_ = zxtest::freeLoopbackPort();
    ASSERT_TRUE(console_->listenOnTCP(port_));
  }
  void TearDown() override {
    console_->release();
    mainQueue_->release();
    ge::FileUtils::getInstance()->setWritablePath("");
  }
  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>(port_, mainQueue_);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ("> ", client->readUntil("> "));
    return client;
  }

  zxtest::TempDir dir_;
  ge::Scheduler* mainQueue_ = nullptr;
  ge::Console* console_ = nullptr;
  int port_ = 0;
  std::vector<TouchCall> touches_;
};

TEST_F(ConsoleTest, ListensOnLoopbackOnly) {
  std::ifstream tcp("/proc/net/tcp");
  ASSERT_TRUE(tcp.good());
  char wanted[32];
  snprintf(wanted, sizeof wanted, ":%04X", port_);
  std::string line, local;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (state == "0A" && address.size() > 9 && address.substr(8) == wanted) local = address;
  }
  EXPECT_EQ(std::string("0100007F") + wanted, local) << "listening socket on 127.0.0.1";
}

TEST_F(ConsoleTest, HelpListsTheCommandsInNameOrder) {
  auto client = connect();
  const std::string help = client->ask("help");
  ASSERT_EQ(0u, help.find("\nAvailable commands:\n")) << help;
  std::vector<std::string> names;
  std::istringstream lines(help.substr(strlen("\nAvailable commands:\n")));
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > 1 && line[0] == '\t') names.push_back(line.substr(1, line.find('\t', 1) - 1));
  const std::vector<std::string> expected = {
      "allocator", "config", "debugmsg", "director", "exit", "fileutils", "fps", "help",
      "projection", "resolution", "scenegraph", "texture", "touch", "upload", "version"};
  EXPECT_EQ(expected, names);
  EXPECT_NE(std::string::npos, help.find("\tfileutils\t\tFlush or print the FileUtils info. Args: [flush | ] \n"))
      << "two tabs after a name of 8 to 15 characters";
  EXPECT_NE(std::string::npos, help.find("\texit\t\t\tClose connection to the console\n"));
}

TEST_F(ConsoleTest, AnswersOfTheCommandTable) {
  auto client = connect();
  static const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"", "Unknown command. Type 'help' for options\n> "},
      {"nosuch thing", "Unknown command. Type 'help' for options\n> "},
      {"director bogus", "> "},
      {"debugmsg", "Debug message is: on\n> "},
      {"debugmsg off", "> "},
      {"debugmsg", "Debug message is: off\n> "},
      {"touch tap 10 abc", "touch: invalid arguments.\n> "},
      {"touch tap 10", "touch: invalid arguments.\n> "},
      {"fileutils bogus", "Unsupported argument: 'bogus'. Supported arguments: 'flush' or nothing> "},
      {"projection 4d", "Unsupported argument: '4d'. Supported arguments: '2d' or '3d'\n> "},
      {"upload", "upload: invalid args! Type 'help' for options\n> "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, client->ask(c.line)) << '"' << c.line << '"';

  const std::string touchHelp = client->ask("touch -h");
  EXPECT_EQ(132u + 2, touchHelp.size()) << touchHelp;
  const std::string directorHelp = client->ask("director help");
  EXPECT_EQ(329u + 2, directorHelp.size()) << directorHelp;
  EXPECT_NE(std::string::npos, client->ask("version").find("\n> "));
}

TEST_F(ConsoleTest, MainThreadCommandsAnswerAfterTheSchedulerRuns) {
  auto client = connect();
  const std::string scene = client->ask("scenegraph", "Total Nodes: 0\n> ");
  EXPECT_EQ("> \nTotal Nodes: 0\n> ", scene);
  const std::string files = client->ask("fileutils", "Full Path Cache:\n> ");
  EXPECT_NE(std::string::npos, files.find("\nWriteble Path:\n" + dir_.path() + "/\n")) << files;
}

TEST_F(ConsoleTest, TapAndSwipeQueueTouchesForTheMainThread) {
  auto client = connect();
  client->ask("touch tap 12.5 40");
  client->ask("touch swipe 0 0 10 0");
  // The queued steps run on the next scheduler pass.
  for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
  ASSERT_EQ(2u + 11u, touches_.size());
  EXPECT_EQ(0, touches_[0].phase);
  EXPECT_FLOAT_EQ(12.5f, touches_[0].x);
  EXPECT_EQ(2, touches_[1].phase);
  EXPECT_EQ(touches_[0].id, touches_[1].id);
  EXPECT_EQ(0, touches_[2].phase);
  EXPECT_FLOAT_EQ(0, touches_[2].x);
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(1, touches_[2 + i].phase) << i;
    EXPECT_FLOAT_EQ(static_cast<float>(i), touches_[2 + i].x) << i;
    EXPECT_FLOAT_EQ(0, touches_[2 + i].y) << i;
  }
  EXPECT_EQ(2, touches_[12].phase);
  EXPECT_FLOAT_EQ(10, touches_[12].x);
}

// The moves of a swipe, worked from its rule: the longer axis steps by 1 while its
// remaining distance is above 1, the other by its distance over the current remaining one.
TEST_F(ConsoleTest, SwipeMovesStepAlongTheLongerAxis) {
  struct Move {
    float x, y;
  };
  static const struct {
    const char* line;
    std::vector<Move> moves;
  } cases[] = {
      // Downwards in y while x steps: y falls by 4/10, 4/9, 4/8, ... (dx shrinks, dy not).
      {"touch swipe 0 4 10 0",
       {{1, 4 - 0.4f},
        {2, 4 - 0.4f - 4 / 9.0f},
        {3, 4 - 0.4f - 4 / 9.0f - 0.5f},
        {4, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f},
        {5, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f - 4 / 6.0f},
        {6, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f - 4 / 6.0f - 0.8f},
        {7, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f - 4 / 6.0f - 0.8f - 1.0f},
        {8, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f - 4 / 6.0f - 0.8f - 1.0f - 4 / 3.0f},
        {9, 4 - 0.4f - 4 / 9.0f - 0.5f - 4 / 7.0f - 4 / 6.0f - 0.8f - 1.0f - 4 / 3.0f - 2.0f}}},
      {"touch swipe 0 0 0 2", {{0, 1}}},  // dy of exactly 2: one move
      {"touch swipe 3 5 3 3", {{3, 4}}},
      {"touch swipe 0 0 1 1", {}},        // nothing beyond 1: begin and end only
  };
  auto client = connect();
  for (const auto& k : cases) {
    touches_.clear();
    EXPECT_EQ("> ", client->ask(k.line)) << k.line;
    for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
    ASSERT_EQ(k.moves.size() + 2, touches_.size()) << k.line;
    EXPECT_EQ(0, touches_.front().phase) << k.line;
    EXPECT_EQ(2, touches_.back().phase) << k.line;
    for (size_t i = 0; i < k.moves.size(); ++i) {
      const TouchCall& t = touches_[1 + i];
      EXPECT_EQ(1, t.phase) << k.line << " move " << i;
      EXPECT_NEAR(k.moves[i].x, t.x, 1e-4) << k.line << " move " << i;
      EXPECT_NEAR(k.moves[i].y, t.y, 1e-4) << k.line << " move " << i;
    }
  }
}

// A swipe too long to step through is refused at once: stepping 1 at a time from 1e8
// never ends in float arithmetic (1e8 - 1 == 1e8), and the queue would grow without end.
// An infinite distance is refused too. Beside a NaN distance the other axis still steps
// (nan 0 0 1e8 is refused by its bound); a NaN distance alone starts no loop, so such a
// swipe ends as any other.
TEST_F(ConsoleTest, SwipesTooLongToStepAreRefused) {
  auto client = connect();
  for (const char* line :
       {"touch swipe 0 0 100000000 0", "touch swipe 0 0 0 -1e30", "touch swipe 0 0 inf 0",
        "touch swipe 0 0 16385 0", "touch swipe nan 0 0 100000000", "touch swipe inf 0 inf inf",
        "touch swipe 0 0 0 1e39"})
    EXPECT_EQ("touch: invalid arguments.\n> ", client->ask(line)) << line;
  for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
  EXPECT_TRUE(touches_.empty());
  struct Case {
    const char* line;
    size_t touches;  // begin, the moves, end
  };
  for (const Case& c : {Case{"touch swipe 0 0 16384 0", 16383u + 2},
                        Case{"touch swipe 0 nan 0 0", 2}, Case{"touch swipe nan 0 0 5", 4 + 2}}) {
    touches_.clear();
    EXPECT_EQ("> ", client->ask(c.line)) << c.line;
    for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
    EXPECT_EQ(c.touches, touches_.size()) << c.line;
  }
}

// Each touch command seeds a generator with the current time and takes its first value:
// two taps within one second share their id.
std::atomic<time_t> g_consoleNow{0};
time_t consoleClock() { return g_consoleNow.load(); }

TEST_F(ConsoleTest, TouchIdComesFromAGeneratorSeededWithTheTime) {
  auto firstDraw = [](time_t t) {
    std::mt19937 generator(static_cast<std::mt19937::result_type>(t));
    return static_cast<intptr_t>(generator());
  };
  auto client = connect();
  // The time of day: the seed is a second of the ask.
  const time_t before = time(nullptr);
  client->ask("touch tap 1 1");
  const time_t after = time(nullptr);
  for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
  ASSERT_EQ(2u, touches_.size());
  bool seeded = false;
  for (time_t t = before; t <= after; ++t) seeded = seeded || touches_[0].id == firstDraw(t);
  EXPECT_TRUE(seeded) << touches_[0].id;
  EXPECT_EQ(touches_[0].id, touches_[1].id) << "begin and end of one tap";

  // Reseeded on each command: two in one second share their id, the next second's differs.
  console_->TEST_setClock(&consoleClock);
  touches_.clear();
  g_consoleNow = 1000;
  client->ask("touch tap 1 1");
  client->ask("touch swipe 1 1 3 1");
  g_consoleNow = 1001;
  client->ask("touch tap 2 2");
  for (int i = 0; i < 3; ++i) mainQueue_->update(0.016f);
  console_->TEST_setClock(nullptr);
  ASSERT_EQ(7u, touches_.size());  // two, three (begin, a move, end), two
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(touches_[i].id, firstDraw(1000)) << i;
  for (size_t i = 5; i < 7; ++i) EXPECT_EQ(touches_[i].id, firstDraw(1001)) << i;
  EXPECT_NE(firstDraw(1000), firstDraw(1001));
}

TEST_F(ConsoleTest, UploadWritesIntoTheWritableFolderAndRefusesOtherPlaces) {
  auto client = connect();
  // "hello console!" in base64, then a line feed.
  EXPECT_EQ("> ", client->ask("upload hello.txt aGVsbG8gY29uc29sZSE="));
  std::string content;
  ASSERT_TRUE(zxtest::readFile(dir_.file("hello.txt"), &content));
  EXPECT_EQ("hello console!", content);

  // The refused upload's data stays in the stream and reads as the next line.
  const std::string unknown = "Unknown command. Type 'help' for options\n> ";
  for (const char* name : {"../escape.txt", "sub/escape.txt", "..", "a..b"}) {
    EXPECT_EQ("upload: invalid file name!\n> " + unknown,
              client->ask(std::string("upload ") + name + " aGVsbG8=", unknown)) << name;
  }
  std::string ignored;
  EXPECT_FALSE(zxtest::readFile(dir_.path() + "/../escape.txt", &ignored));
}

TEST_F(ConsoleTest, AnswerForAClientThatLeftIsDropped) {
  auto first = connect();
  first->sendText("config\nexit\n");
  EXPECT_TRUE(first->waitClosed()) << "exit closes the connection";
  first->close();

  // The next client may get the same socket number; the old answer must not reach it.
  auto second = connect();
  for (int i = 0; i < 5; ++i) mainQueue_->update(0.016f);
  const std::string answer = second->ask("version");
  EXPECT_EQ(std::string::npos, answer.find("ge.x.")) << answer;
  EXPECT_EQ(std::string::npos, answer.find("gl.")) << answer;
}

TEST_F(ConsoleTest, DebugStringsReachEveryClientAndDeadClientsAreDropped) {
  auto a = connect();
  auto b = connect();
  b->close();  // gone without "exit"
  console_->log("frame 7");
  EXPECT_EQ("frame 7\r", a->readUntil("frame 7\r"));
  EXPECT_EQ("> ", a->ask("debugmsg off"));
  auto c = connect();  // the loop still serves new clients
  EXPECT_EQ("Debug message is: off\n> ", c->ask("debugmsg"));
}

}  // namespace
