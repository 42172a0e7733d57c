/*
 * Instantiates the shared mapper template for this class with a mutex and counter of its own, so
 * its instances wait for one another but not for those of the other locked mapper.
 */
#include "desktop/qPane/qPane/vtkTextMapperForThread.h"

#include <atomic>

#include "desktop/qPane/qPane/LockedTextMapperImpl.h"

template class LockedTextMapper<vtkTextMapperForThread>;

vtkObjectFactoryNewMacro(vtkTextMapperForThread);

namespace {
std::recursive_mutex g_threadTextLock;
std::atomic<unsigned long> g_threadLockCount{0};
}  // namespace

std::recursive_mutex& vtkTextMapperForThread::TextLock() { return g_threadTextLock; }
unsigned long vtkTextMapperForThread::GetLockCount() { return g_threadLockCount.load(); }
void vtkTextMapperForThread::CountLock() { g_threadLockCount.fetch_add(1, std::memory_order_relaxed); }
