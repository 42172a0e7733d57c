#pragma once
#include <cstddef>

namespace rzImageSDK {

/// The process-wide budget for volume and slice pixel buffers, and their allocator. Any
/// thread.
///
/// Accounting: inUse() is exactly the sum of what take() reserved and of blockBytes(n) for
/// every live block of n bytes from allocate(); a block gives back what it took when it is
/// released.
namespace memoryBudget {

/// The huge page size that large blocks are aligned to (x86-64 and arm64 with 4 KiB pages).
constexpr size_t kHugePage = static_cast<size_t>(2) << 20;
/// Blocks from this size on are large: mapped from the system, never from the heap.
constexpr size_t kLargeBlock = kHugePage;

/// Reserves `bytes` when they fit the budget beside what is reserved; false otherwise.
bool take(size_t bytes);
/// Returns bytes reserved with take().
void giveBack(size_t bytes);
/// Bytes reserved now.
size_t inUse();
/// The budget: by default 80% of the machine's physical memory.
size_t limit();
/// Replaces the budget (0 restores the default).
void setLimit(size_t bytes);

/// What a block of `bytes` counts against the budget: the bytes themselves for a small
/// block; for a large one its whole mapping, the bytes rounded up to the system page size.
size_t blockBytes(size_t bytes);

/// Allocates `bytes` within the budget; null when they do not fit or the system refuses.
/// Small blocks come from the heap (zero-filled when `zeroed`). Large blocks are anonymous
/// mappings aligned to 2 MiB and advised for huge pages (plain pages where the system
/// refuses): their pages are zero and untouched, so the thread that first writes a page
/// pays for it. Give a block back with release(pointer, bytes) with the same `bytes`.
void* allocate(size_t bytes, bool zeroed);
/// Frees a block from allocate() and gives its bytes back to the budget. Null does nothing.
void release(void* pointer, size_t bytes);

/// Makes allocate() take the plain-page path as if the system refused huge pages. Tests.
void TEST_refuseHugePages(bool refuse);

}  // namespace memoryBudget
}  // namespace rzImageSDK
