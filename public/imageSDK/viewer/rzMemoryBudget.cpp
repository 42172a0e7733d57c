#include "public/imageSDK/viewer/rzMemoryBudget.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace rzImageSDK {
namespace memoryBudget {
namespace {

std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_limit{0};  // 0: the default

size_t defaultLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return static_cast<size_t>(1) << 31;
  return static_cast<size_t>(pages) / 10 * 8 * static_cast<size_t>(pageSize);
}

}  // namespace

size_t limit() {
  const size_t set = g_limit.load();
  return set ? set : defaultLimit();
}

void setLimit(size_t bytes) { g_limit.store(bytes); }

size_t inUse() { return g_inUse.load(); }

bool take(size_t bytes) {
  const size_t cap = limit();
  size_t current = g_inUse.load();
  do {
    if (bytes > cap || current > cap - bytes) return false;
  } while (!g_inUse.compare_exchange_weak(current, current + bytes));
  return true;
}

void giveBack(size_t bytes) { g_inUse.fetch_sub(bytes); }

void* allocate(size_t bytes, bool zeroed) {
  if (bytes == 0 || !take(bytes)) return nullptr;
  void* p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!p) giveBack(bytes);
  return p;
}

}  // namespace memoryBudget
}  // namespace rzImageSDK
