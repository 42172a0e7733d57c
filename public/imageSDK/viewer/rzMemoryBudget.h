#pragma once
#include <cstddef>

namespace rzImageSDK {

/// The process-wide budget for volume and slice pixel buffers. Any thread.
namespace memoryBudget {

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

/// Allocates `bytes` within the budget; null when they do not fit or the allocation fails.
/// Large blocks are mapped from the system (zero-filled either way when `zeroed`). Give it
/// back with release(pointer, bytes).
void* allocate(size_t bytes, bool zeroed);
/// Frees a block from allocate() and gives its bytes back to the budget. Null does nothing.
void release(void* pointer, size_t bytes);

}  // namespace memoryBudget
}  // namespace rzImageSDK
