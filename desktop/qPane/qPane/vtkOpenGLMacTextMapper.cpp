/*
 * Instantiates the shared mapper template for this class and holds the one mutex and the lock
 * counter all its instances share; the counter is atomic, so reading it needs no lock.
 */
#include "desktop/qPane/qPane/vtkOpenGLMacTextMapper.h"

#include <atomic>

#include "desktop/qPane/qPane/LockedTextMapperImpl.h"

template class LockedTextMapper<vtkOpenGLMacTextMapper>;

vtkObjectFactoryNewMacro(vtkOpenGLMacTextMapper);

namespace {
std::recursive_mutex g_macTextLock;
std::atomic<unsigned long> g_macLockCount{0};
}  // namespace

std::recursive_mutex& vtkOpenGLMacTextMapper::TextLock() { return g_macTextLock; }
unsigned long vtkOpenGLMacTextMapper::GetLockCount() { return g_macLockCount.load(); }
void vtkOpenGLMacTextMapper::CountLock() { g_macLockCount.fetch_add(1, std::memory_order_relaxed); }
