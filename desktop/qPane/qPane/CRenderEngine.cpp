/*
 * Hands out one VTK render window per host window and counts the references given. The first
 * request makes, parents and starts the window, later ones add a reference, and each release drops
 * one. An observer on the window stops a render when input is pending.
 */
#include "desktop/qPane/qPane/CRenderEngine.h"

#include <vtkCommand.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <mutex>

#include "desktop/qPane/qPane/HostViewRecord.h"
#include "desktop/qPane/qPane/myvtkCocoaRenderWindow.h"

namespace {

// Aborts a render when the window reports pending input.
class vtkAbortCallback : public vtkCommand {
 public:
  static vtkAbortCallback* New() { return new vtkAbortCallback; }
  void Execute(vtkObject* caller, unsigned long, void*) override {
    auto* window = vtkRenderWindow::SafeDownCast(caller);
    if (window && window->GetEventPending()) window->SetAbortRender(1);
  }
};

}  // namespace

CRenderEngine::CRenderEngine() {
  // VTK's process-wide timer log is not safe for renders on several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { vtkTimerLog::LoggingOff(); });
}

CRenderEngine::~CRenderEngine() {
  for (Entry* e : entries_) {
    // Drops just the references handed out here, so a window someone else still holds lives on.
    for (int i = 0; i < e->requests; ++i) e->window->UnRegister(nullptr);
    delete e;
  }
}

CRenderEngine::Entry* CRenderEngine::Find(const HostViewRecord* handle) {
  // Reads the stored record on each search, so the record of the first request must stay valid
  // while its entry is listed.
  for (Entry* e : entries_)
    if (e->handle->hostWindow == handle->hostWindow) return e;
  return nullptr;
}

vtkRenderWindow* CRenderEngine::GetRenderWindow(HostViewRecord* handle) {
  if (!handle) return nullptr;
  if (Entry* e = Find(handle)) {
    e->window->Register(nullptr);
    ++e->requests;
    return e->window;
  }
  myvtkCocoaRenderWindow* window = myvtkCocoaRenderWindow::New();
  entries_.push_back(new Entry{window, handle, 1});
  window->SetParentId(reinterpret_cast<void*>(handle->hostWindow));
  window->SetParentInfo(reinterpret_cast<const char*>(handle));
  window->Start();
  window->SetLineSmoothing(1);
  window->SetPointSmoothing(1);
  vtkAbortCallback* abort = vtkAbortCallback::New();
  window->AddObserver(vtkCommand::AbortCheckEvent, abort, 0.0f);
  // The window's observer list holds its own reference.
  abort->Delete();
  return window;
}

void CRenderEngine::ReleaseRenderWindow(HostViewRecord* handle) {
  Entry* e = handle ? Find(handle) : nullptr;
  if (!e) return;
  // Read before UnRegister, which may destroy the window; 1 means this release is the last.
  const int count = e->window->GetReferenceCount();
  e->window->UnRegister(nullptr);
  --e->requests;
  if (count == 1) {
    entries_.erase(std::find(entries_.begin(), entries_.end(), e));
    delete e;
  }
}
