/*
 * Keeps the calling thread's render views in a list held by the thread registry and ties each one
 * to a host's render window. Create makes a view, gives it its id and lists it; Find and Destroy
 * look it up by that id, and a thread without a list simply has no match. Each view takes one
 * window reference from the thread's render engine when built and gives it back in Close. Numbered
 * commands enter through Execute, which may swap the view object first, and series go through the
 * image manager, which keeps them by view id.
 */
#include "desktop/qPane/qPane/COpensView.h"

#include <vtkObject.h>

#include <cstring>
#include <memory>
#include <vector>

#include "desktop/qPane/qPane/CImageManager.h"
#include "desktop/qPane/qPane/CRenderEngine.h"
#include "desktop/qPane/qPane/CView2DImage.h"
#include "desktop/qPane/qPane/CViewData.h"

namespace {

using ViewList = std::vector<COpensView*>;

// With make false a missing list stays missing and null comes back, so lookups leave the registry
// untouched.
ViewList* view_list(bool make) {
  auto* list = static_cast<ViewList*>(thread_registry_get(kRegRenderViews));
  if (!list && make) {
    list = new ViewList();
    thread_registry_set(kRegRenderViews, list);
  }
  return list;
}

CRenderEngine* render_engine() {
  return static_cast<CRenderEngine*>(thread_registry_get(kRegRenderEngine));
}

bool is_2d(CViewObject* view) {
  return view && std::strcmp(view->GetClassName(), "CView2DImage") == 0;
}

}  // namespace

CViewInterface::CViewInterface() : viewId_(thread_registry_next(kCountViewInterface, 1)) {}

COpensView::COpensView(HostViewRecord* host) {
  thread_registry_next(kCountRenderViewsMade, 0);
  CImageManager::Bind();
  if (!render_engine()) thread_registry_set(kRegRenderEngine, new CRenderEngine());
  vtkRenderWindow* window = render_engine()->GetRenderWindow(host);
  try {
    auto view = std::make_unique<CView2DImage>(host, window);
    view->Initialize();
    imageView_ = view.release();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the window reference taken above is
    // given back here; the half-built view has already gone with its unique_ptr.
    render_engine()->ReleaseRenderWindow(host);
    throw;
  }
}

COpensView::~COpensView() {
  if (imageView_) Close();
}

COpensView* COpensView::Create(HostViewRecord* host) {
  auto* view = new COpensView(host);
  // Replaces the id the base constructor drew from another counter; Find, Destroy and the image
  // manager calls go by this one.
  view->viewId_ = thread_registry_next(kCountRenderViewId, 1);
  view_list(true)->push_back(view);
  return view;
}

COpensView* COpensView::Find(int viewId) {
  ViewList* list = view_list(false);
  if (!list) return nullptr;
  for (COpensView* view : *list)
    if (view->viewId_ == viewId) return view;
  return nullptr;
}

void COpensView::Destroy(int viewId) {
  ViewList* list = view_list(false);
  if (!list) return;
  for (auto it = list->begin(); it != list->end(); ++it) {
    if ((*it)->viewId_ != viewId) continue;
    COpensView* view = *it;
    // Unlisted before closing, so a lookup made during Close no longer finds it. The erase
    // invalidates the iterator, hence the return below.
    list->erase(it);
    view->Close();
    delete view;
    return;
  }
}

void COpensView::FreeViewList() {
  delete view_list(false);
  thread_registry_set(kRegRenderViews, nullptr);
}

CView2DImage* COpensView::GetView() const {
  return is_2d(imageView_) ? static_cast<CView2DImage*>(imageView_) : nullptr;
}

bool COpensView::Execute(int code, ArgumentBuffer* buffer) {
  switch (code) {
    case 21:
      OnSwitchToVolume();
      viewState_ = 2;
      return true;
    case 22:
    case 23:
      // Comes before the forwarding, since GetView gives null for another kind of view.
      EnsureView2D();
      viewState_ = 0;
      return GetView() ? GetView()->Execute(code, buffer) : true;
    case 24:
      OnSwitchOther();
      return true;
    default:
      return GetView() ? GetView()->Execute(code, buffer) : false;
  }
}

bool COpensView::SetSeries(CTavoSeries* series, bool flag) {
  CImageManager* images = CImageManager::GetInstance();
  if (!images || !imageView_) return false;
  CViewData* data = images->GetImageData(series);
  // Stored under the view id so that EnsureView2D can read it back for a replacement view.
  images->SetMainImage(viewId_, data);
  imageView_->SetViewData(data, flag);
  return true;
}

bool COpensView::SetFusionSeries(CTavoSeries* series, bool flag) {
  CImageManager* images = CImageManager::GetInstance();
  if (!images || !imageView_) return false;
  CViewData* data = images->GetImageData(series);
  images->SetFusionImage(viewId_, data);
  imageView_->SetFusionData(data, flag);
  return true;
}

void COpensView::UpdateImage(const char* identityA, const char* identityB, const void* pixels,
                             size_t bytes, int width, int height, double spacingX,
                             double spacingY, const double matrix[16]) {
  if (CView2DImage* view = GetView())
    view->UpdateImage(identityA, identityB, pixels, bytes, width, height, spacingX, spacingY,
                      matrix);
}

void COpensView::SetFrameSink(int kind, QMSDK::CCallbackBase* sink) {
  if (CView2DImage* view = GetView()) view->SetFrameSink(kind, sink);
}

void COpensView::SetSize(int width, int height) {
  if (imageView_) imageView_->SetSize(width, height);
}

void COpensView::Render() {
  if (imageView_) imageView_->Render();
}

void COpensView::EnsureView2D() {
  CImageManager* images = CImageManager::GetInstance();
  if (!images || !imageView_ || is_2d(imageView_)) return;
  // Another kind of view gives way to an image view on the same host, without a window.
  HostViewRecord* host = imageView_->GetHostHandle();
  imageView_->Release();
  delete imageView_;
  auto* view = new CView2DImage(host, nullptr);
  view->Initialize();
  imageView_ = view;
  view->SetViewData(images->GetMainImage(viewId_), true);
}

void COpensView::Close() {
  // Read before the view is deleted, because the window reference is released by host afterwards.
  // On a second call it is null, so no reference is dropped twice.
  HostViewRecord* host = imageView_ ? imageView_->GetHostHandle() : nullptr;
  if (imageView_) {
    imageView_->Release();
    delete imageView_;
    imageView_ = nullptr;
  }
  if (render_engine() && host) render_engine()->ReleaseRenderWindow(host);
  if (CImageManager* images = CImageManager::GetInstance()) images->RemoveView(viewId_);
}

void SilenceVTKWarnings() {
  vtkObject::GlobalWarningDisplayOff();
  vtkObject* object = vtkObject::New();
  object->DebugOff();
  object->Delete();
}

void ReleaseRenderResources() {
  delete render_engine();
  // Clearing the slot makes render_engine() null, so a later Close skips the window release and a
  // later view makes a new engine.
  thread_registry_set(kRegRenderEngine, nullptr);
  CImageManager::ReleaseInstance();
}
