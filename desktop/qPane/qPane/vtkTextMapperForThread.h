#pragma once
// VTK's texture text mapper whose text rendering and measuring run under a process-wide
// recursive lock, so that view threads may draw text at once.
#include <mutex>

#include "desktop/qPane/qPane/LockedTextMapper.h"

/// A second text mapper of the same design with a lock of its own. A size query without a
/// window answers (0, 0) and reports "No render window available: cannot determine DPI.".
/// Threads: an instance belongs to one view thread; every call into VTK's text renderer
/// runs under the lock shared by all instances of this class (independent of the other
/// locked mapper's). A frame whose text, property, DPI and actor are unchanged takes no lock.
class vtkTextMapperForThread : public LockedTextMapper<vtkTextMapperForThread> {
 public:
  static vtkTextMapperForThread* New();
  vtkTypeMacro(vtkTextMapperForThread, vtkMapper2D);

  static std::recursive_mutex& TextLock();
  /// Locks taken by all instances so far (tests and diagnostics).
  static unsigned long GetLockCount();
  static void CountLock();
  static constexpr bool kReportSizeWithoutWindow = true;

 protected:
  vtkTextMapperForThread() = default;
  ~vtkTextMapperForThread() override = default;

 private:
  vtkTextMapperForThread(const vtkTextMapperForThread&) = delete;
  void operator=(const vtkTextMapperForThread&) = delete;
};
