#pragma once
// The render view: one host view bound to one CView2DImage, found by a per-thread view id,
// and the single entry point of the numbered view commands.
#include <cstddef>

#include "desktop/qPane/CommonData/threadRegistry.h"

class ArgumentBuffer;
class CTavoSeries;
class CView2DImage;
class CViewObject;
struct HostViewRecord;
namespace QMSDK {
class CCallbackBase;
}

/// Threads: everything is per thread (the list, render engine and image manager come
/// from the thread registry); ids and views of one thread are invisible to another.
class CViewInterface : public CTavoObject {
 public:
  CViewInterface();
  virtual ~CViewInterface() = default;
  CViewInterface(const CViewInterface&) = delete;
  CViewInterface& operator=(const CViewInterface&) = delete;

  virtual bool Execute(int, ArgumentBuffer*) { return false; }
  virtual bool SetSeries(CTavoSeries* series, bool flag) = 0;
  virtual bool SetFusionSeries(CTavoSeries* series, bool flag) = 0;
  virtual void UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                           size_t bytes, int width, int height, double spacingX,
                           double spacingY, const double matrix[16]) = 0;
  virtual void SetFrameSink(int kind, QMSDK::CCallbackBase* sink) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void Render() = 0;
  virtual void Close() = 0;

  int GetViewId() const { return viewId_; }
  int GetViewState() const { return viewState_; }
  void SetViewState(int state) { viewState_ = state; }

 protected:
  int viewId_;
  int viewState_ = 0;
};

class COpensView : public CViewInterface {
 public:
  /// A new render view on the host's window, registered under the next view id.
  static COpensView* Create(HostViewRecord* host);
  /// Closes, deletes and unregisters the first render view with that id; else nothing.
  static void Destroy(int viewId);
  static COpensView* Find(int viewId);
  /// Frees the calling thread's render view list (not the views in it).
  static void FreeViewList();

  ~COpensView() override;

  /// 21: volume mode (state 2); 22, 23: state 0, then the view; 24: nothing; others: the
  /// view when it is a CView2DImage, else false.
  bool Execute(int code, ArgumentBuffer* buffer) override;
  bool SetSeries(CTavoSeries* series, bool flag) override;
  bool SetFusionSeries(CTavoSeries* series, bool flag) override;
  void UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                   size_t bytes, int width, int height, double spacingX, double spacingY,
                   const double matrix[16]) override;
  void SetFrameSink(int kind, QMSDK::CCallbackBase* sink) override;
  void SetSize(int width, int height) override;
  void Render() override;
  void Close() override;
  virtual void EnsureView2D();
  virtual void OnSwitchToVolume() {}
  virtual void OnSwitchOther() {}

  CView2DImage* GetView() const;

 private:
  explicit COpensView(HostViewRecord* host);

  CViewObject* imageView_ = nullptr;
};

/// VTK's warning display off (the controller calls it when first made on a thread).
void SilenceVTKWarnings();
/// Deletes the thread's render engine and image manager (registry ids 21 and 22).
void ReleaseRenderResources();
