#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {

class Scheduler;

/// A line-oriented TCP console for inspecting and steering the engine: a user
/// connects with a terminal, types commands and reads plain-text answers after
/// a "> " prompt. It opens a socket only when listenOnTCP is called, and then
/// only on 127.0.0.1; nothing in the program calls it.
///
/// Threads: one worker runs the loop, parses commands and owns every socket;
/// it is the only thread that sends. Commands that touch the engine run on the
/// main thread through the scheduler's queue and hand their answer back by
/// client id, so an answer for a client that has gone is dropped and never
/// reaches a socket number that was reused. log() may be called from any thread.
class Console : public Ref {
 public:
  struct Command {
    std::string name;
    std::string help;
    /// Runs on the worker thread with the client's socket and the argument text.
    std::function<void(int fd, const std::string& args)> callback;
  };

  /// Engine state the console shows that lives in the scene graph and the
  /// texture cache; each is optional and runs on the main thread.
  struct Inspectors {
    /// The running scene's listing, one node per line, and the node count.
    std::function<std::string(int* nodeCount)> sceneGraph;
    std::function<std::string()> textureCacheInfo;
    std::function<void()> flushTextureCache;
    /// Simulated touches; phase 0 begin, 1 move, 2 end. By default they go to
    /// the director's GL view.
    std::function<void(int phase, intptr_t id, float x, float y)> touch;
  };

  /// The newest console (the director's) becomes the current one; its destruction
  /// clears the pointer.
  Console();
  ~Console() override;

  /// The current console, or null. Main thread.
  static Console* getCurrent();
  /// What every console falls back on where setInspectors left an inspector empty: the
  /// engine's start-up installs the scene graph's and the texture cache's here, since they
  /// live above this layer; empty ones uninstall. Main thread.
  static void setStandardInspectors(const Inspectors& inspectors);

  /// Listens on 127.0.0.1:port. @return false (reason on standard error) when
  /// the port cannot be bound, or when the loop already runs.
  bool listenOnTCP(int port);
  /// Runs the loop on an already listening socket, which the console then owns.
  bool listenOnFileDescriptor(int fd);
  /// Ends the loop (within one 16 ms wait) and closes every socket.
  void stop();

  /// Inserts or replaces a command.
  void addCommand(const Command& cmd);
  /// Queues text (followed by "\r") for every client when forwarding is on.
  void log(const char* text);

  /// The main-thread queue; by default the director's scheduler.
  void setScheduler(Scheduler* scheduler) { scheduler_ = scheduler; }
  void setInspectors(const Inspectors& inspectors) { inspectors_ = inspectors; }
  /// Tests only: the clock the touch ids are seeded from; null, the default, is the time
  /// of day. Any thread.
  void TEST_setClock(time_t (*clock)()) { clock_ = clock; }

  /// Formats (at most 16,385 characters) and sends to a client socket.
  /// Worker thread only (command callbacks).
  static void sendPrompt(int fd);
  static void send(int fd, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

 private:
  struct Client {
    int fd;
    uint64_t id;
  };

  void loop();
  bool parseCommand(int fd);
  void upload(int fd);
  void acceptClient();
  void closeClient(int fd);
  uint64_t clientIdOf(int fd) const;
  /// Runs work on the main thread; its answer goes to the client by id.
  void onMainThread(int fd, const std::function<std::string()>& work);
  void flushAnswers();
  void commandDirector(int fd, const std::string& args);
  void commandFileUtils(int fd, const std::string& args);
  void commandResolution(int fd, const std::string& args);
  void commandTouch(int fd, const std::string& args);
  void createCommands();
  Scheduler* mainQueue() const;
  void queueTouch(int phase, intptr_t id, float x, float y);

  int listenfd_ = -1;
  std::vector<Client> clients_;         // worker thread
  std::vector<int> closing_;            // worker thread: dropped after the pass
  uint64_t nextClientId_ = 1;           // worker thread
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> endThread_{false};
  std::map<std::string, Command> commands_;  // set up before the loop starts
  std::atomic<bool> sendDebugStrings_{true};
  std::mutex debugStringsMutex_;
  std::vector<std::string> debugStrings_;  // guarded by debugStringsMutex_
  std::mutex answersMutex_;
  std::vector<std::pair<uint64_t, std::string>> answers_;  // guarded by answersMutex_
  intptr_t touchId_ = 0;      // worker thread: the id of the last simulated touch
  std::string writablePath_;  // read once, on the worker thread
  Scheduler* scheduler_ = nullptr;
  Inspectors inspectors_;
  std::atomic<time_t (*)()> clock_{nullptr};
};

}  // namespace ge
