#pragma once
// VTK's texture text mapper whose text rendering and measuring run under a process-wide
// recursive lock, so that view threads may draw text at once.
#include <mutex>

#include "desktop/qPane/qPane/LockedTextMapper.h"

/// The text mapper of the desktop viewer's text actors. A size query without a window answers
/// (0, 0) silently.
/// Threads: an instance belongs to one view thread; every call into VTK's text renderer
/// runs under the lock shared by all instances of this class (independent of the other
/// locked mapper's). A frame whose text, property, DPI and actor are unchanged takes no lock.
class vtkOpenGLMacTextMapper : public LockedTextMapper<vtkOpenGLMacTextMapper> {
 public:
  static vtkOpenGLMacTextMapper* New();
  vtkTypeMacro(vtkOpenGLMacTextMapper, vtkMapper2D);

  static std::recursive_mutex& TextLock();
  /// Locks taken by all instances so far (tests and diagnostics).
  static unsigned long GetLockCount();
  static void CountLock();
  static constexpr bool kReportSizeWithoutWindow = false;

 protected:
  vtkOpenGLMacTextMapper() = default;
  ~vtkOpenGLMacTextMapper() override = default;

 private:
  vtkOpenGLMacTextMapper(const vtkOpenGLMacTextMapper&) = delete;
  void operator=(const vtkOpenGLMacTextMapper&) = delete;
};
