#pragma once
// The VTK render window of every desktop-viewer view. Includes VTK's X window header:
// only the sources that make or drive these windows include it.
#include <vtkXOpenGLRenderWindow.h>

#include <string>

struct HostViewRecord;

/// Renders offscreen: its own GLX context (on a hidden X window it never maps) and VTK's
/// framebuffer objects, made on the thread that starts it; frames are read back for the
/// engine. Sizes come from the host record: GetSize and GetScreenSize answer the record
/// and the buffers follow it at every Start; SetSize and SetPosition do nothing,
/// GetPosition is (0, 0) and no events are ever pending. Multisampling falls back 8, 4,
/// 2, 0 to what the framebuffer supports.
/// Threads: made, used and destroyed on one thread (XInitThreads must have run first when
/// several threads use X).
class myvtkCocoaRenderWindow : public vtkXOpenGLRenderWindow {
 public:
  /// An override registered with VTK's object factory for this class name wins.
  static myvtkCocoaRenderWindow* New();
  vtkTypeMacro(myvtkCocoaRenderWindow, vtkXOpenGLRenderWindow);

  /// `info` is the address of the HostViewRecord (not a text).
  void SetParentInfo(const char* info) override;
  void SetHostRecord(HostViewRecord* record) { hostRecord_ = record; }
  HostViewRecord* GetHostRecord() const { return hostRecord_; }
  /// The host X window: kept for the engine, never made the parent of the hidden window.
  void SetParentId(void* id) override { hostId_ = id; }
  void* GetGenericParentId() override { return hostId_; }

  void WindowInitialize() override;
  void Start() override;
  int* GetSize() VTK_SIZEHINT(2) override;
  int* GetScreenSize() VTK_SIZEHINT(2) override;
  int* GetPosition() VTK_SIZEHINT(2) override;
  void SetSize(int, int) override {}
  void SetSize(int a[2]) override { SetSize(a[0], a[1]); }
  void SetPosition(int, int) override {}
  void SetPosition(int a[2]) override { SetPosition(a[0], a[1]); }
  vtkTypeBool GetEventPending() override { return 0; }
  /// Never takes over a context made elsewhere: false, the context stays the window's own.
  bool InitializeFromCurrentContext() override { return false; }
  /// 1 once the context exists.
  int SupportsOpenGL() override;
  /// 24 before the window is mapped.
  int GetDepthBufferSize() override;
  /// Vendor, renderer, version, the framebuffer's sizes and flags, and the extensions
  /// (joined from glGetStringi).
  const char* ReportCapabilities() override;
  /// Not available here: each reports "... - IMPLEMENT" as an error and does nothing else.
  void SetupPixelFormat(void* hDC, void* dwFlags, int debug, int bpp = 16, int zbpp = 16);
  void SetupPalette(void* hDC);

 protected:
  myvtkCocoaRenderWindow();
  ~myvtkCocoaRenderWindow() override = default;

 private:
  myvtkCocoaRenderWindow(const myvtkCocoaRenderWindow&) = delete;
  void operator=(const myvtkCocoaRenderWindow&) = delete;
  // Size := the record's (at least 1 x 1).
  void FitToRecord();
  // Lowers MultiSamples along 8, 4, 2, 0 to what the framebuffer supports.
  void FitMultiSamples();

  HostViewRecord* hostRecord_ = nullptr;
  void* hostId_ = nullptr;
  std::string capabilities_;
};
