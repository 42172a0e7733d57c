/*
 * Keeps one fixed table of slots for the whole process, each used slot belonging to a pair of
 * thread and id, and builds objects, counters and flags on it. The table functions take the
 * recursive mutex, look for the calling thread's slot with find and, where needed, claim a free
 * one with create. The slots hold bare pointers, so freeing one never deletes an object. The line
 * printer and the timing log work apart from the table and take no lock.
 */
#include "desktop/qPane/CommonData/threadRegistry.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

struct Slot {
  int id;
  void* object;
  int value;
  bool used;
  pthread_t thread;
};

// Static storage starts zeroed, so every slot begins as unused.
Slot g_slots[kThreadRegistrySlots];

std::recursive_mutex& registryMutex() {
  // Never destroyed: threads may end after static destruction has begun.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

void freeThreadSlots() {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  const pthread_t self = pthread_self();
  for (Slot& s : g_slots)
    if (s.used && pthread_equal(s.thread, self)) s = Slot{};
}

// Frees the thread's slots when the thread ends; armed by the thread's first slot.
struct ThreadSlotsGuard {
  bool reportedFull = false;
  ~ThreadSlotsGuard() { freeThreadSlots(); }
};

ThreadSlotsGuard& threadGuard() {
  thread_local ThreadSlotsGuard guard;
  return guard;
}

// The caller must hold the mutex, for create as well. The lowest matching index wins.
Slot* find(int id) {
  const pthread_t self = pthread_self();
  for (Slot& s : g_slots)
    if (s.used && s.id == id && pthread_equal(s.thread, self)) return &s;
  return nullptr;
}

Slot* create(int id) {
  // Touching the guard constructs it for this thread; without that its destructor would not run at
  // thread end and the slots would stay taken.
  ThreadSlotsGuard& guard = threadGuard();
  for (Slot& s : g_slots) {
    if (s.used) continue;
    s = Slot{id, nullptr, 0, true, pthread_self()};
    return &s;
  }
  if (!guard.reportedFull) {
    guard.reportedFull = true;
    std::fprintf(stderr, "thread registry: table full (%d slots), id %d not stored\n",
                 kThreadRegistrySlots, id);
  }
  return nullptr;
}

int flagId(int index) {
  static const int kIds[3] = {34, 36, 35};
  return index >= 0 && index < 3 ? kIds[index] : -1;
}

uint64_t g_lastStep = 0;
uint64_t g_logStart = 0;
uint64_t (*g_logClock)() = nullptr;  // null: viewer_now_ms

uint64_t log_now() { return g_logClock ? g_logClock() : viewer_now_ms(); }

}  // namespace

bool thread_registry_set(int id, void* object) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  // If the id was bound twice, freeing its first slot makes the second one visible to
  // thread_registry_get.
  if (!object) {
    Slot* s = find(id);
    if (!s) return false;
    *s = Slot{};
    return true;
  }
  Slot* s = create(id);
  if (!s) return false;
  s->object = object;
  return true;
}

void* thread_registry_get(int id) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  Slot* s = find(id);
  return s ? s->object : nullptr;
}

int thread_registry_next(int id, int start) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  // The slot keeps the number handed out last: a start of 1 returns 1, then 2.
  if (Slot* s = find(id)) return ++s->value;
  if (Slot* s = create(id)) s->value = start;
  return start;
}

int thread_registry_get_int(int id, int defaultValue) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  // Reading an absent id claims a slot for it, so the default of the first call sticks and a
  // different default later has no effect.
  if (Slot* s = find(id)) return s->value;
  if (Slot* s = create(id)) s->value = defaultValue;
  return defaultValue;
}

void thread_registry_set_int(int id, int value) {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  Slot* s = find(id);
  if (!s) s = create(id);
  if (s) s->value = value;
}

int thread_registry_get_flag(int index) {
  const int id = flagId(index);
  return id < 0 ? 0 : thread_registry_get_int(id, 0);
}

void thread_registry_set_flag(int index, int value) {
  const int id = flagId(index);
  if (id >= 0) thread_registry_set_int(id, value);
}

int thread_registry_thread_slots() {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  const pthread_t self = pthread_self();
  int n = 0;
  for (const Slot& s : g_slots) n += s.used && pthread_equal(s.thread, self);
  return n;
}

int thread_registry_used_slots() {
  std::lock_guard<std::recursive_mutex> lock(registryMutex());
  int n = 0;
  for (const Slot& s : g_slots) n += s.used;
  return n;
}

// Threads count separately, so two objects made on different threads can carry the same serial.
CTavoObject::CTavoObject() : serial_(thread_registry_next(kCountObject, 1)) {}

uint64_t viewer_now_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The sum in microseconds is small enough to be exact in a double, and the cast drops the
  // fraction: 2 s and 345678 us give 2345.
  return static_cast<uint64_t>((static_cast<double>(tv.tv_sec) * 1000000.0 + tv.tv_usec) * 0.001);
}

void viewer_print(const char* format, ...) {
  size_t size = 1024;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return;
    va_list args;
    // vsnprintf uses up the argument list, so each retry has to start it again.
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size - 2, format, args);
    va_end(args);
    if (n < 0) {
      std::free(buffer);
      return;
    }
    // Two bytes are held back for the line feed and the terminator. With 1024 bytes a message of
    // up to 1021 characters fits; one of 1022 is formatted again with 2048.
    if (static_cast<size_t>(n) <= size - 3) {
      buffer[n] = '\n';
      buffer[n + 1] = '\0';
      std::fputs(buffer, stdout);
      std::fflush(stdout);
      std::free(buffer);
      return;
    }
    std::free(buffer);
    size *= 2;
  }
}

void viewer_log_start() {
  viewer_print(".............log start.............");
  g_lastStep = g_logStart = log_now();
}

void viewer_log_step(const char* name) {
  const uint64_t now = log_now();
  viewer_print("........%s:%i\r\n", name, static_cast<int>(now - g_lastStep));
  // The clock was read before printing, so the time spent on this line counts towards the next
  // step.
  g_lastStep = now;
}

void viewer_log_total() {
  // Closes the last step first; the total reads the clock again, measured from viewer_log_start.
  viewer_log_step("end");
  viewer_print(".............Total:%i ms.............", static_cast<int>(log_now() - g_logStart));
}

void TEST_viewer_set_log_clock(uint64_t (*clock)()) { g_logClock = clock; }
