/*
 * Serves text commands over a listening socket, split between one worker thread and the main
 * thread. On the worker, loop polls the sockets and parseCommand reads a line and calls the
 * command's callback. Work on the director, the view or the scene goes through onMainThread; its
 * answer is stored in answers_, and flushAnswers sends it from the worker. Clients carry an id
 * besides their descriptor, because the system reuses descriptor numbers. clients_ is used by the
 * worker alone, while answers_ and debugStrings_ cross threads under their own mutexes.
 */
#include "engine/platform/Console.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "engine/base/Base64.h"
#include "engine/base/Log.h"
#include "engine/base/Scheduler.h"
#include "engine/base/Utils.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"

namespace ge {

namespace {

// The console constructed last, or null once that one is destroyed, even if an older console lives
// on.
Console* s_current = nullptr;            // main thread
Console::Inspectors s_standardInspectors;  // main thread

// The console's own inspector, or the standard one.
template <class F>
const F& pick(const F& own, const F& standard) {
  // The result is a reference to one of the arguments, so both must outlive it. When both
  // functions are empty an empty one comes back, which is why callers test it before calling.
  return own ? own : standard;
}

constexpr size_t kFormatBuffer = 16386;
// Bounds the idle wait in poll, so that answers, debug strings and a stop request are noticed
// without any client input.
constexpr int kPollMillis = 16;
constexpr char kPrompt[] = "> ";
// Most moves one swipe queues: one per point along the longer axis, far beyond any screen.
constexpr float kMaxSwipeSteps = 16384;

std::string trim(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Every single space separates, so a double space produces an empty word between its neighbours.
// The result holds at least one word even for an empty line, which lets callers read the first
// word without a check.
std::vector<std::string> splitAtSpaces(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    words.push_back(line.substr(start, space == std::string::npos ? std::string::npos
                                                                   : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

// Every byte, or false when the peer is gone.
bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by default
    // end the process. send may accept only part of the data, hence the loop.
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) {
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool isNumber(const std::string& word) {
  if (word.empty()) return false;
  char* end = nullptr;
  strtod(word.c_str(), &end);
  // The word passes only if strtod consumed all of it: "1e3" and "inf" pass, while "10px" stops at
  // the 'p' and fails.
  return end != nullptr && *end == '\0';
}

const char* projectionName(Director::Projection p) {
  switch (p) {
    case Director::Projection::_2D:
      return "2d";
    case Director::Projection::_3D:
      return "3d";
    case Director::Projection::CUSTOM:
      return "custom";
  }
  return "unknown";
}

}  // namespace

void Console::send(int fd, const char* format, ...) {
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf returns the length the whole text would need. A text of 20000 characters is
  // therefore cut to the 16385 that fit before the terminating zero.
  const size_t length = std::min(static_cast<size_t>(n), sizeof buffer - 1);
  sendAll(fd, buffer, length);  // a client that has gone is dropped by the loop
}

void Console::sendPrompt(int fd) { sendAll(fd, kPrompt, sizeof kPrompt - 1); }

Console::Console() {
  // upload runs on the worker and builds its path from this stored value instead of asking
  // FileUtils there.
  writablePath_ = FileUtils::getInstance()->getWritablePath();
  createCommands();
  s_current = this;
}

Console::~Console() {
  // A newer console may have taken over s_current and must keep it.
  if (s_current == this) s_current = nullptr;
  // The worker is joined first, because while it runs it can still queue functions that hold
  // `this`. The removals after it then catch whatever is still waiting, before it could run on a
  // destroyed console.
  stop();
  if (scheduler_ != nullptr) scheduler_->removePerformFunctionsForOwner(this);
  // mainQueue chooses the scheduler anew on each call, so work may wait in the director's
  // scheduler even when scheduler_ is set by now.
  if (Director::exists()) Director::getInstance()->getScheduler()->removePerformFunctionsForOwner(this);
}

Console* Console::getCurrent() { return s_current; }

void Console::setStandardInspectors(const Inspectors& inspectors) {
  s_standardInspectors = inspectors;
}

// Null means there is nowhere to run main thread work; callers then drop the request without an
// answer.
Scheduler* Console::mainQueue() const {
  if (scheduler_ != nullptr) return scheduler_;
  return Director::exists() ? Director::getInstance()->getScheduler() : nullptr;
}

bool Console::listenOnTCP(int port) {
  if (running_) return false;
  char portText[16];
  snprintf(portText, sizeof portText, "%d", port);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  // Loopback only: the console steers the program and writes files.
  const int rc = getaddrinfo("127.0.0.1", portText, &hints, &addresses);
  if (rc != 0) {
    fprintf(stderr, "net_listen error for %s: %s", portText, gai_strerror(rc));
    return false;
  }
  for (addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    // Lets a restarted program bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 50) == 0) {
      freeaddrinfo(addresses);
      // Once accepted, fd belongs to the worker, which closes it when the loop ends. If it is
      // refused, it is still owned here and closed below.
      if (listenOnFileDescriptor(fd)) return true;
      ::close(fd);
      return false;
    }
    ::close(fd);
  }
  freeaddrinfo(addresses);
  perror("net_listen:");
  return false;
}

bool Console::listenOnFileDescriptor(int fd) {
  if (running_) return false;
  // A thread that has ended stays joinable until it is joined, and assigning over a joinable
  // std::thread would call std::terminate.
  if (worker_.joinable()) worker_.join();
  listenfd_ = fd;
  // The flags are set before the thread starts, as loop tests endThread_ at once and clears
  // running_ on its way out.
  running_ = true;
  endThread_ = false;
  worker_ = std::thread(&Console::loop, this);
  return true;
}

// Waits for the worker to finish its current pass and leave the loop. It must not be called from a
// command callback: callbacks run on the worker, and a thread cannot join itself.
void Console::stop() {
  if (!worker_.joinable()) return;
  endThread_ = true;
  worker_.join();
  endThread_ = false;
}

// A command whose name is already present replaces the earlier one. The worker looks up commands_
// without a lock, so commands belong in place before listening starts.
void Console::addCommand(const Command& cmd) { commands_[cmd.name] = cmd; }

void Console::log(const char* text) {
  // Text logged while forwarding is off is dropped, not kept for later.
  if (!sendDebugStrings_ || text == nullptr) return;
  std::lock_guard<std::mutex> lock(debugStringsMutex_);
  debugStrings_.emplace_back(std::string(text) + "\r");
}

// Returns 0 for a descriptor that is not a current client, so nextClientId_ must not hand out 0.
// Worker thread only, since it reads clients_.
uint64_t Console::clientIdOf(int fd) const {
  for (const Client& c : clients_)
    if (c.fd == fd) return c.id;
  return 0;
}

void Console::acceptClient() {
  const int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A client that stops in the middle of a line must not hold the loop.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  clients_.push_back({fd, nextClientId_++});
  sendPrompt(fd);
}

// An unknown descriptor is ignored, so a client that "exit" has already removed is not closed a
// second time.
void Console::closeClient(int fd) {
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->fd == fd) {
      ::close(fd);
      // erase invalidates the iterator, so the search has to end here.
      clients_.erase(it);
      return;
    }
  }
}

// Called on the worker. `work` runs later on the main thread and returns the text for the client,
// or an empty string when there is nothing to reply.
void Console::onMainThread(int fd, const std::function<std::string()>& work) {
  Scheduler* queue = mainQueue();
  if (queue == nullptr) return;
  // Looked up now because clients_ must not be read from the main thread. The id travels with the
  // work instead of fd, which may belong to another client by the time the answer is ready.
  const uint64_t id = clientIdOf(fd);
  queue->performFunctionInMainThreadForOwner(this, [this, id, work] {
    std::string answer = work();
    if (answer.empty() || id == 0) return;
    std::lock_guard<std::mutex> lock(answersMutex_);
    answers_.emplace_back(id, std::move(answer));
  });
}

void Console::flushAnswers() {
  std::vector<std::pair<uint64_t, std::string>> answers;
  {
    std::lock_guard<std::mutex> lock(answersMutex_);
    // Swapping under the lock and sending after its release keeps a slow client from blocking the
    // main thread, which takes the same mutex to store answers.
    answers.swap(answers_);
  }
  // Answers travel by client id: one for a client that has left is dropped.
  for (const auto& a : answers)
    for (const Client& c : clients_)
      if (c.id == a.first) sendAll(c.fd, a.second.data(), a.second.size());
}

// Body of the worker thread. Each pass rebuilds the poll set from clients_, with the listener at
// index 0, serves the ready sockets and then sends queued answers and debug strings, even if no
// client had input.
void Console::loop() {
  std::vector<pollfd> fds;
  while (!endThread_) {
    fds.clear();
    fds.push_back({listenfd_, POLLIN, 0});
    for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), kPollMillis);
    if (ready < 0 && errno != EINTR) log("Abnormal error in select()\n");
    if (ready > 0) {
      // A client accepted here is not in fds yet; it is polled from the next pass on.
      if (fds[0].revents & POLLIN) acceptClient();
      closing_.clear();
      for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int fd = fds[i].fd;
        if (clientIdOf(fd) == 0) continue;  // left during this pass ("exit")
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
          // Runs at most one command per client and pass. Further lines already received keep the
          // socket readable, so the next poll returns at once.
          if (!parseCommand(fd)) closing_.push_back(fd);
        } else {
          closing_.push_back(fd);  // readable with nothing to read: the peer is gone
        }
      }
      for (int fd : closing_) closeClient(fd);
    }
    flushAnswers();
    // When another thread holds the lock, the strings stay queued for a later pass. The lock is
    // released before sending so that a slow client does not hold up threads calling log.
    if (debugStringsMutex_.try_lock()) {
      std::vector<std::string> strings;
      strings.swap(debugStrings_);
      debugStringsMutex_.unlock();
      for (const std::string& s : strings)
        for (const Client& c : clients_) sendAll(c.fd, s.data(), s.size());
    }
  }
  for (const Client& c : clients_) ::close(c.fd);
  clients_.clear();
  ::close(listenfd_);
  listenfd_ = -1;
  // Cleared last, after the listener is closed, so a new listen request is refused until the old
  // sockets are gone.
  running_ = false;
}

// Reads and runs one command. Bytes are taken singly so that nothing beyond the newline leaves the
// socket. False means that reading failed and makes loop close the client; an unknown command
// still returns true.
bool Console::parseCommand(int fd) {
  char buffer[512];
  size_t n = 0;
  bool lineEnded = false;
  // Six bytes are enough to recognise "upload", whose data can be longer than the buffer and is
  // read by upload itself. A short line such as "fps" ends this loop at its newline with n = 4.
  while (n < 6) {
    const ssize_t got = ::recv(fd, &buffer[n], 1, 0);
    // Zero means the peer has closed; a negative value is an error, which includes the one-second
    // receive timeout set in acceptClient.
    if (got <= 0) {
      sendPrompt(fd);
      send(fd, "Unknown error!\n");
      return false;
    }
    if (buffer[n++] == '\n') {
      lineEnded = true;
      break;
    }
  }
  if (!lineEnded && n == 6 && strncmp(buffer, "upload", 6) == 0) {
    char next = 0;
    if (::recv(fd, &next, 1, 0) == 1 && next == ' ')
      upload(fd);
    else
      send(fd, "upload: invalid args! Type 'help' for options\n");
    if (clientIdOf(fd) != 0) sendPrompt(fd);
    return true;
  }
  // At most 511 bytes are taken as one line; anything beyond them is read as the next command.
  while (!lineEnded && n < sizeof buffer - 1) {
    const ssize_t got = ::recv(fd, &buffer[n], 1, 0);
    if (got <= 0) {
      sendPrompt(fd);
      send(fd, "Unknown error!\n");
      return false;
    }
    if (buffer[n++] == '\n') lineEnded = true;
  }
  std::string line(buffer, n);
  if (!line.empty() && line.back() == '\n') line.pop_back();

  const std::vector<std::string> words = splitAtSpaces(line);
  const std::string name = trim(words.front());
  auto it = name.empty() ? commands_.end() : commands_.find(name);
  if (it == commands_.end()) {
    send(fd, "Unknown command. Type 'help' for options\n");
    sendPrompt(fd);
    return true;
  }
  std::string args;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) args += ' ';
    // trim removes the carriage return of clients that end lines with CR LF, so "fps on" still
    // yields "on". Empty words are kept: "touch tap 1  2" with its double space makes commandTouch
    // count four words instead of three and refuse it.
    args += trim(words[i]);
  }
  if (it->second.callback) it->second.callback(fd, args);
  // After "exit" the client is gone and its descriptor closed, so no prompt may be sent to that
  // number.
  if (clientIdOf(fd) != 0) sendPrompt(fd);
  return true;
}

// Expects "upload " to be consumed already. Reads the file name up to a space, then base64 text up
// to a newline, and writes the decoded bytes below writablePath_ as they arrive.
void Console::upload(int fd) {
  std::string name;
  char c = 0;
  while (name.size() < 511) {
    if (::recv(fd, &c, 1, 0) != 1) return;
    if (c == ' ') break;
    name.push_back(c);
  }
  static const char kInvalid[] = ":/\\?%*<>\"|\r\n\t";
  // ".." would climb out of the writable folder.
  if (name.find_first_of(kInvalid) != std::string::npos || name.find("..") != std::string::npos) {
    send(fd, "upload: invalid file name!\n");
    return;
  }
  const std::string path = writablePath_ + name;
  // An existing file of this name is emptied here, before any data has been read.
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    send(fd, "can't create file!\n");
    return;
  }
  bool ok = true;
  while (true) {
    // Four base64 characters hold at most three bytes, so "TWFuTQ==" is written as two groups of 3
    // and 1 bytes. An incomplete group, cut off by the newline or a failed read, is dropped and
    // ends the data.
    unsigned char group[4];
    size_t have = 0;
    while (have < 4) {
      if (::recv(fd, &group[have], 1, 0) != 1 || group[have] == '\n') break;
      ++have;
    }
    if (have < 4) break;
    unsigned char* decoded = nullptr;
    const int length = base64Decode(group, 4, &decoded);
    if (length > 0 && fwrite(decoded, 1, static_cast<size_t>(length), file) !=
                          static_cast<size_t>(length))
      ok = false;
    // Each group gets its own buffer, released here; free accepts the null pointer that remains if
    // none was set.
    free(decoded);
  }
  // fclose flushes buffered bytes, so a full disk may show up only at this point.
  if (fclose(file) != 0) ok = false;
  if (!ok) {
    remove(path.c_str());  // nothing half-written stays
    send(fd, "can't create file!\n");
  }
}

// Phase 0 begins a touch, 1 moves it and 2 ends it; the phases of one gesture share an id. The
// touch is delivered on the main thread, to the installed inspector if there is one and otherwise
// to the GL view.
void Console::queueTouch(int phase, intptr_t id, float x, float y) {
  Scheduler* queue = mainQueue();
  if (queue == nullptr) return;
  queue->performFunctionInMainThreadForOwner(this, [this, phase, id, x, y] {
    // The inspectors are looked up when the function runs, not when it is queued, so this happens
    // on the main thread.
    if (const auto& touch = pick(inspectors_.touch, s_standardInspectors.touch)) {
      touch(phase, id, x, y);
      return;
    }
    if (!Director::exists()) return;
    GLView* view = Director::getInstance()->getOpenGLView();
    if (view == nullptr) return;
    // The view takes parallel arrays of ids and coordinates, here with one element each.
    intptr_t ids[1] = {id};
    float xs[1] = {x};
    float ys[1] = {y};
    if (phase == 0) view->handleTouchesBegin(1, ids, xs, ys);
    if (phase == 1) view->handleTouchesMove(1, ids, xs, ys);
    if (phase == 2) view->handleTouchesEnd(1, ids, xs, ys);
  });
}

void Console::commandTouch(int fd, const std::string& args) {
  if (args == "help" || args == "-h") {
    send(fd, "available touch directives:\n\ttap x y: simulate touch tap at (x,y)\n\tswipe x1 y1 x2 "
             "y2: simulate touch swipe from (x1,y1) to (x2,y2).\n");
    return;
  }
  const std::vector<std::string> words = splitAtSpaces(args);
  const bool tap = words[0] == "tap" && words.size() == 3;
  const bool swipe = words[0] == "swipe" && words.size() == 5;
  // The conversions below index words by position, so the count must be checked before them: a tap
  // has 3 words and a swipe 5, each including the directive.
  bool numbers = tap || swipe;
  for (size_t i = 1; numbers && i < words.size(); ++i) numbers = isNumber(words[i]);
  if (!numbers) {
    send(fd, "touch: invalid arguments.\n");
    return;
  }
  const float x1 = static_cast<float>(utils::atof(words[1].c_str()));
  const float y1 = static_cast<float>(utils::atof(words[2].c_str()));
  const float x2 = swipe ? static_cast<float>(utils::atof(words[3].c_str())) : 0;
  const float y2 = swipe ? static_cast<float>(utils::atof(words[4].c_str())) : 0;
  float dx = std::fabs(x1 - x2);
  float dy = std::fabs(y1 - y2);
  // The moves step one point at a time: a swipe too long to queue is refused (an infinite
  // distance too). A NaN distance starts no loop of its own, and the other axis then steps
  // within the bound or is refused by it.
  if (swipe && (dx > kMaxSwipeSteps || dy > kMaxSwipeSteps)) {
    send(fd, "touch: invalid arguments.\n");
    return;
  }
  // A generator seeded from the time on every command, as each touch gets a fresh id;
  // the process's own rand() is left alone.
  time_t (*clock)() = clock_.load();
  std::mt19937 generator(static_cast<std::mt19937::result_type>(clock ? clock() : time(nullptr)));
  touchId_ = static_cast<intptr_t>(generator());
  const intptr_t id = touchId_;
  if (tap) {
    queueTouch(0, id, x1, y1);
    queueTouch(2, id, x1, y1);
    return;
  }
  queueTouch(0, id, x1, y1);
  float x = x1, y = y1;
  // The longer axis sets the number of moves; equal lengths take the second branch. A swipe from
  // (0,0) to (3,0) begins at (0,0), moves to (1,0) and (2,0), and ends at (3,0). The loop stops
  // once 1 is left because the end touch covers the last step, so a swipe of at most one point per
  // axis has no moves.
  if (dx > dy && dx > 1) {
    while (dx > 1) {
      x += x1 < x2 ? 1 : (x1 > x2 ? -1 : 0);
      y += y1 < y2 ? dy / dx : (y1 > y2 ? -dy / dx : 0);
      queueTouch(1, id, x, y);
      dx -= 1;
    }
  } else if (dy > 1) {
    while (dy > 1) {
      y += y1 < y2 ? 1 : (y1 > y2 ? -1 : 0);
      x += x1 < x2 ? dx / dy : (x1 > x2 ? -dx / dy : 0);
      queueTouch(1, id, x, y);
      dy -= 1;
    }
  }
  queueTouch(2, id, x2, y2);
}

void Console::commandDirector(int fd, const std::string& args) {
  if (args == "help" || args == "-h") {
    send(fd, "available director directives:\n\tpause, pause all scheduled timers, the draw rate "
             "will be 4 FPS to reduce CPU consumption\n\tend, exit this app.\n\tresume, resume "
             "all scheduled timers\n\tstop, Stops the animation. Nothing will be drawn.\n\tstart, "
             "Restart the animation again, Call this function only if [director stop] was called "
             "earlier\n");
    return;
  }
  // Any other directive is ignored without a reply.
  if (args != "pause" && args != "resume" && args != "stop" && args != "start" && args != "end")
    return;
  // args is captured by value because the function runs after commandDirector has returned. The
  // empty string it returns means that no answer is sent.
  onMainThread(fd, [args] {
    if (!Director::exists()) return std::string();
    Director* director = Director::getInstance();
    if (args == "pause") director->pause();
    if (args == "resume") director->resume();
    if (args == "stop") director->stopAnimation();
    if (args == "start") director->startAnimation();
    if (args == "end") director->end();
    return std::string();
  });
}

void Console::commandFileUtils(int fd, const std::string& args) {
  if (args == "flush") {
    FileUtils::getInstance()->purgeCachedEntries();
    return;
  }
  if (!args.empty()) {
    send(fd, "Unsupported argument: '%s'. Supported arguments: 'flush' or nothing",
         args.c_str());
    return;
  }
  onMainThread(fd, [] {
    FileUtils* files = FileUtils::getInstance();
    std::string out = "\nSearch Paths:\n";
    for (const auto& p : files->getSearchPaths()) out += p + "\n";
    out += "\nResolution Order:\n";
    for (const auto& p : files->getSearchResolutionsOrder()) out += p + "\n";
    out += "\nWriteble Path:\n" + files->getWritablePath() + "\n";
    out += "\nFull Path Cache:\n";
    for (const auto& entry : files->getFullPathCache())
      out += entry.first + " -> " + entry.second + "\n";
    // parseCommand sends its prompt as soon as the callback returns, before this answer goes out.
    // The prompt appended here puts a new one below the listing.
    return out + kPrompt;
  });
}

void Console::commandResolution(int fd, const std::string& args) {
  if (args.empty()) {
    onMainThread(fd, [] {
      if (!Director::exists()) return std::string();
      Director* director = Director::getInstance();
      GLView* view = director->getOpenGLView();
      const Size points = director->getWinSize();
      const Size pixels = director->getWinSizeInPixels();
      Size design, visibleSize;
      Vec2 visibleOrigin;
      int policy = 0;
      if (view != nullptr) {
        design = view->getDesignResolutionSize();
        policy = static_cast<int>(view->getResolutionPolicy());
        visibleOrigin = view->getVisibleOrigin();
        visibleSize = view->getVisibleSize();
      }
      char text[1024];
      snprintf(text, sizeof text,
               "Window Size:\n\t%d x %d (points)\n\t%d x %d (pixels)\n\t%d x %d (design "
               "resolution)\nResolution Policy: %d\nVisible Rect:\n\torigin: %d x %d\n\tsize: "
               "%d x %d\n",
               static_cast<int>(points.width), static_cast<int>(points.height),
               static_cast<int>(pixels.width), static_cast<int>(pixels.height),
               static_cast<int>(design.width), static_cast<int>(design.height), policy,
               static_cast<int>(visibleOrigin.x), static_cast<int>(visibleOrigin.y),
               static_cast<int>(visibleSize.width), static_cast<int>(visibleSize.height));
      return std::string(text);
    });
    return;
  }
  int width = 0, height = 0, policy = 0;
  // Values missing from args keep the 0 they start with, so "960 640" sets the size with policy 0.
  sscanf(args.c_str(), "%d %d %d", &width, &height, &policy);
  onMainThread(fd, [width, height, policy] {
    if (Director::exists() && Director::getInstance()->getOpenGLView() != nullptr)
      Director::getInstance()->getOpenGLView()->setDesignResolutionSize(
          static_cast<float>(width), static_cast<float>(height),
          static_cast<ResolutionPolicy>(policy));
    return std::string();
  });
}

// Registers the built-in commands, once, from the constructor. Callbacks run on the worker, which
// is why those that read or change director state hand that part to onMainThread. Capturing `this`
// holds because the destructor joins the worker and removes queued functions before the members go
// away.
void Console::createCommands() {
  addCommand({"allocator", "Display allocator diagnostics for all allocators",
              [](int fd, const std::string&) {
                send(fd, "allocator diagnostics not available. GE_ENABLE_ALLOCATOR_DIAGNOSTICS "
                         "must be set to 1 in geConfig");
              }});
  addCommand({"config", "Print the Configuration object", [this](int fd, const std::string&) {
                onMainThread(fd, [] { return Configuration::getInstance()->getInfo() + kPrompt; });
              }});
  addCommand({"debugmsg",
              "Whether or not to forward the debug messages on the console. Args: [on | off]",
              [this](int fd, const std::string& args) {
                if (args == "on" || args == "off")
                  sendDebugStrings_ = args == "on";
                else
                  send(fd, "Debug message is: %s\n", sendDebugStrings_ ? "on" : "off");
              }});
  addCommand({"director",
              "director commands, type -h or [director help] to list supported directives",
              [this](int fd, const std::string& args) { commandDirector(fd, args); }});
  addCommand({"exit", "Close connection to the console",
              [this](int fd, const std::string&) { closeClient(fd); }});
  addCommand({"fileutils", "Flush or print the FileUtils info. Args: [flush | ] ",
              [this](int fd, const std::string& args) { commandFileUtils(fd, args); }});
  addCommand({"fps", "Turn on / off the FPS. Args: [on | off] ",
              [this](int fd, const std::string& args) {
                if (args == "on" || args == "off") {
                  const bool on = args == "on";
                  onMainThread(fd, [on] {
                    if (Director::exists()) Director::getInstance()->setDisplayStats(on);
                    return std::string();
                  });
                } else {
                  // The flag belongs to the main thread: read it there.
                  onMainThread(fd, [] {
                    const bool on =
                        Director::exists() && Director::getInstance()->isDisplayStats();
                    return std::string("FPS is: ") + (on ? "on" : "off") + "\n";
                  });
                }
              }});
  addCommand({"help", "Print this message", [this](int fd, const std::string&) {
                send(fd, "\nAvailable commands:\n");
                for (const auto& entry : commands_) {
                  const Command& cmd = entry.second;
                  std::string line = "\t" + cmd.name;
                  // Lines up the help texts, assuming tab stops of eight columns: "fps" gets 3 - 0
                  // = 3 tabs and "projection" 3 - 10 / 8 = 2. A name of 24 characters or more gets
                  // none.
                  const int tabs = 3 - static_cast<int>(cmd.name.size() / 8);
                  for (int i = 0; i < tabs; ++i) line += "\t";
                  line += cmd.help + "\n";
                  // Sending the line as an argument of "%s" keeps a percent sign in a help text
                  // from being read as a format.
                  send(fd, "%s", line.c_str());
                }
              }});
  addCommand({"projection", "Change or print the current projection. Args: [2d | 3d]",
              [this](int fd, const std::string& args) {
                if (args == "2d" || args == "3d") {
                  const auto p = args == "2d" ? Director::Projection::_2D
                                              : Director::Projection::_3D;
                  onMainThread(fd, [p] {
                    if (Director::exists()) Director::getInstance()->setProjection(p);
                    return std::string();
                  });
                } else if (args.empty()) {
                  onMainThread(fd, [] {
                    const char* name = Director::exists()
                                           ? projectionName(Director::getInstance()->getProjection())
                                           : "unknown";
                    return std::string("Current projection: ") + name + "\n";
                  });
                } else {
                  send(fd, "Unsupported argument: '%s'. Supported arguments: '2d' or '3d'\n",
                       args.c_str());
                }
              }});
  addCommand({"resolution",
              "Change or print the window resolution. Args: [width height resolution_policy | ]",
              [this](int fd, const std::string& args) { commandResolution(fd, args); }});
  addCommand({"scenegraph", "Print the scene graph", [this](int fd, const std::string&) {
                onMainThread(fd, [this] {
                  // With no inspector installed the listing stays empty and the count 0, so the
                  // client still receives a total.
                  int count = 0;
                  std::string listing;
                  if (const auto& list = pick(inspectors_.sceneGraph, s_standardInspectors.sceneGraph))
                    listing = list(&count);
                  char total[64];
                  snprintf(total, sizeof total, "Total Nodes: %d\n", count);
                  return "\n" + listing + total + kPrompt;
                });
              }});
  addCommand({"texture", "Flush or print the TextureCache info. Args: [flush | ] ",
              [this](int fd, const std::string& args) {
                if (args == "flush") {
                  onMainThread(fd, [this] {
                    // Without an inspector on either side there is nothing to flush and the
                    // command ends silently.
                    if (const auto& flush = pick(inspectors_.flushTextureCache,
                                                 s_standardInspectors.flushTextureCache))
                      flush();
                    return std::string();
                  });
                } else if (args.empty()) {
                  onMainThread(fd, [this] {
                    std::string info;
                    if (const auto& list = pick(inspectors_.textureCacheInfo,
                                                s_standardInspectors.textureCacheInfo))
                      info = list();
                    return info + kPrompt;
                  });
                } else {
                  send(fd, "Unsupported argument: '%s'. Supported arguments: 'flush' or nothing",
                       args.c_str());
                }
              }});
  addCommand({"touch",
              "simulate touch event via console, type -h or [touch help] to list supported "
              "directives",
              [this](int fd, const std::string& args) { commandTouch(fd, args); }});
  // Listed for "help". parseCommand handles a line that begins with "upload" before it searches
  // commands_, and it tests the callback for null before any call.
  addCommand({"upload", "upload file. Args: [filename base64_encoded_data]", nullptr});
  addCommand({"version", "print version string ",
              [](int fd, const std::string&) { send(fd, "%s\n", engineVersion()); }});
}

}  // namespace ge
