#pragma once
// A blank view for drawing tests: a worker-style render window (X, offscreen) with one
// renderer whose parallel camera maps world (x, y, 0) onto display pixel (x, y).
#include <vtkCamera.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <vector>

#include "desktop/qPane/qPane/CRenderEngine.h"
#include "desktop/qPane/qPane/HostViewRecord.h"

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

class OffscreenView {
 public:
  OffscreenView(int width, int height, unsigned long host) {
    record_.hostWindow = host;
    record_.drawWindow = host + 1000;
    record_.width = width;
    record_.height = height;
    window_ = engine_.GetRenderWindow(&record_);
    window_->SetMultiSamples(0);
    renderer_ = vtkRenderer::New();
    renderer_->SetBackground(0, 0, 0);
    window_->AddRenderer(renderer_);
    vtkCamera* camera = renderer_->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetFocalPoint(width / 2.0, height / 2.0, 0);
    camera->SetPosition(width / 2.0, height / 2.0, 100);
    camera->SetViewUp(0, 1, 0);
    camera->SetParallelScale(height / 2.0);
    renderer_->ResetCameraClippingRange(-10, 10, -10, 10, -10, 10);
  }
  ~OffscreenView() {
    window_->RemoveRenderer(renderer_);
    renderer_->RemoveAllViewProps();
    renderer_->Delete();
    engine_.ReleaseRenderWindow(&record_);
  }
  OffscreenView(const OffscreenView&) = delete;
  OffscreenView& operator=(const OffscreenView&) = delete;

  vtkRenderer* renderer() const { return renderer_; }
  vtkRenderWindow* window() const { return window_; }
  int width() const { return record_.width; }
  int height() const { return record_.height; }

  /// Display (x, y) of a world point, through the renderer.
  void project(const double p[3], double out[2]) const {
    renderer_->SetWorldPoint(p[0], p[1], p[2], 1);
    renderer_->WorldToDisplay();
    out[0] = renderer_->GetDisplayPoint()[0];
    out[1] = renderer_->GetDisplayPoint()[1];
  }

  /// Renders and reads the frame back (rows from the bottom, RGB).
  const std::vector<unsigned char>& render() {
    window_->Render();
    unsigned char* data = window_->GetPixelData(0, 0, width() - 1, height() - 1, 0, 0);
    frame_.assign(data, data + static_cast<size_t>(width()) * height() * 3);
    delete[] data;
    return frame_;
  }
  Rgb pixel(int x, int y) const {
    const unsigned char* p = &frame_[(static_cast<size_t>(y) * width() + x) * 3];
    return Rgb{p[0], p[1], p[2]};
  }

 private:
  CRenderEngine engine_;
  HostViewRecord record_;
  vtkRenderWindow* window_ = nullptr;
  vtkRenderer* renderer_ = nullptr;
  std::vector<unsigned char> frame_;
};
