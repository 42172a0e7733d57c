#pragma once
// The VTK render windows of one worker thread, one per host view.
#include <cstddef>
#include <vector>

#include "desktop/qPane/CommonData/threadRegistry.h"

class vtkRenderWindow;
struct HostViewRecord;

/// One engine per thread (registry id 21). A window is made and started on the first
/// request for a host view; every further request for that host adds a reference, every
/// release drops one, and the release of the last removes the entry. Windows still listed
/// when the engine ends are released then.
/// Threads: the owning worker thread only; its windows live and die on it.
class CRenderEngine : public CTavoObject {
 public:
  CRenderEngine();
  virtual ~CRenderEngine();
  CRenderEngine(const CRenderEngine&) = delete;
  CRenderEngine& operator=(const CRenderEngine&) = delete;

  /// The window of the record's host (matched by its host window), made and started when
  /// there is none. The caller balances it with one ReleaseRenderWindow.
  vtkRenderWindow* GetRenderWindow(HostViewRecord* handle);
  void ReleaseRenderWindow(HostViewRecord* handle);
  /// Windows listed (tests and diagnostics).
  size_t GetWindowCount() const { return entries_.size(); }

 private:
  struct Entry {
    vtkRenderWindow* window;
    HostViewRecord* handle;
    int requests;  // references this engine handed out and did not get back
  };
  Entry* Find(const HostViewRecord* handle);

  std::vector<Entry*> entries_;
};
