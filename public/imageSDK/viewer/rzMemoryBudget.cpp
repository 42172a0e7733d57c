#include "public/imageSDK/viewer/rzMemoryBudget.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace rzImageSDK {
namespace memoryBudget {
namespace {

std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_limit{0};  // 0: the default
std::atomic<bool> g_refuseHugePages{false};

size_t pageSize() {
  static const size_t size = [] {
    const long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<size_t>(s) : static_cast<size_t>(4096);
  }();
  return size;
}

size_t defaultLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return static_cast<size_t>(1) << 31;
  return static_cast<size_t>(pages) / 10 * 8 * pageSize();
}

size_t roundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

// An anonymous mapping of `length` bytes (a multiple of the page size) starting on a huge
// page boundary, so that every whole 2 MiB of it can be one huge page. Over-maps by one
// huge page and unmaps the ends.
void* mapAligned(size_t length) {
  const size_t reserve = length + kHugePage - pageSize();
  void* p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  const uintptr_t end = start + reserve;
  if (aligned > start) munmap(p, aligned - start);
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* block = reinterpret_cast<void*>(aligned);
  // Refused (no huge-page support, or disabled): the mapping stays on plain pages.
  if (!g_refuseHugePages.load(std::memory_order_relaxed)) madvise(block, length, MADV_HUGEPAGE);
  return block;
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

size_t blockBytes(size_t bytes) {
  return bytes >= kLargeBlock ? roundUp(bytes, pageSize()) : bytes;
}

void* allocate(size_t bytes, bool zeroed) {
  const size_t counted = blockBytes(bytes);
  if (bytes == 0 || !take(counted)) return nullptr;
  void* p = nullptr;
  if (bytes >= kLargeBlock)
    p = mapAligned(counted);
  else
    p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!p) giveBack(counted);
  return p;
}

void release(void* pointer, size_t bytes) {
  if (!pointer) return;
  const size_t counted = blockBytes(bytes);
  if (bytes >= kLargeBlock)
    munmap(pointer, counted);
  else
    std::free(pointer);
  giveBack(counted);
}

void TEST_refuseHugePages(bool refuse) { g_refuseHugePages.store(refuse); }

}  // namespace memoryBudget
}  // namespace rzImageSDK
