#include "public/imageSDK/viewer/rzMemoryBudget.h"

#include <sys/mman.h>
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

// Blocks from this size on are mapped directly: their pages come zero-filled from the
// system, so a zeroed volume costs no pass over its bytes.
constexpr size_t kMappedBlock = static_cast<size_t>(4) << 20;

void* allocate(size_t bytes, bool zeroed) {
  if (bytes == 0 || !take(bytes)) return nullptr;
  void* p = nullptr;
  if (bytes >= kMappedBlock) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) p = nullptr;
  } else {
    p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  }
  if (!p) giveBack(bytes);
  return p;
}

void release(void* pointer, size_t bytes) {
  if (!pointer) return;
  if (bytes >= kMappedBlock)
    munmap(pointer, bytes);
  else
    std::free(pointer);
  giveBack(bytes);
}

}  // namespace memoryBudget
}  // namespace rzImageSDK
