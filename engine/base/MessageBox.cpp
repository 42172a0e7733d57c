/*
 * Shows a warning without waiting for the user: the message, followed by its title, goes to
 * standard error, and when DISPLAY is set the same text also goes to a spawned xmessage process.
 * present builds the text and decides whether a window is tried; showOnDisplay feeds the child
 * through a pipe and leaves a detached thread to reap it. If the pipe or the spawn fails, standard
 * error is the one output left.
 */
#include "engine/base/MessageBox.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace ge {

namespace {

// xmessage reads the text from a pipe, so no part of it is taken as an option.
void showOnDisplay(const std::string& text, const std::string& title) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The child must not keep its copy of the write end, or its read of standard input would never
  // reach end of file.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string titleArg = title.empty() ? std::string("Warning") : title;
  char* argv[] = {const_cast<char*>("xmessage"), const_cast<char*>("-center"),
                  const_cast<char*>("-buttons"), const_cast<char*>("OK:0"),
                  const_cast<char*>("-default"), const_cast<char*>("OK"),
                  const_cast<char*>("-title"),   &titleArg[0],
                  const_cast<char*>("-file"),    const_cast<char*>("-"),
                  nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xmessage", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc == 0) {
    // write may take just part of the text, so the loop advances by the amount taken and gives up
    // on an error.
    ssize_t left = static_cast<ssize_t>(text.size());
    const char* p = text.data();
    while (left > 0) {
      ssize_t n = write(fds[1], p, static_cast<size_t>(left));
      if (n <= 0) break;
      p += n;
      left -= n;
    }
  }
  close(fds[1]);
  // The box stays up after we return; reap it when the user closes it.
  if (rc == 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void present(const char* message, const char* title) {
  std::string text = message ? message : "";
  if (title && *title) text += std::string("\n\n") + title;
  std::fprintf(stderr, "%s\n", text.c_str());
  const char* display = std::getenv("DISPLAY");
  if (display && *display) showOnDisplay(text, title ? title : "");
}

}  // namespace

void MessageBox(const char* message, const char* title) { present(message, title); }

}  // namespace ge
