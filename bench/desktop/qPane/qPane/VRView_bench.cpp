// A 256^3 CT phantom at 512 x 512: from a camera change to the frame shown as a texture in
// the engine's window through VRView and its worker, against a plain offscreen VTK GPU
// render with read-back of the same volume and transfer function, in one run. Goal: at
// most 1.2 x the plain render (the paired run's ratio). Also the processor time an idle open view costs. Needs X.
#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/VRView.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/Sprite.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/kyui/KyNotificationData.h"
// GLFW last, without its GL header: the paired run gives the engine its context back.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace {

constexpr int kN = 256;
constexpr int kSize = 512;
using Clock = std::chrono::steady_clock;

int16_t phantomValue(int x, int y, int z) {
  const double c = (kN - 1) / 2.0;
  const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
  const double b = std::sqrt((x - c - 0.15 * kN) * (x - c - 0.15 * kN) + (y - c) * (y - c) +
                             (z - c) * (z - c));
  if (b < 0.2 * kN) return 1000;
  return r < 0.42 * kN ? 40 : -1000;
}

rzImageSDK::rzImageData* makeVolume() {
  using namespace rzImageSDK;
  rzImageData* data = rzImageData::create();
  for (int z = 0; z < kN; ++z) {
    rzSlice* s = data->addSlice();
    s->columns = s->rows = kN;
    s->spacingX = s->spacingY = s->thickness = 1.0f;
    s->pixelType = kPixelInt16;
    s->components = 1;
    s->hasPosition = true;
    s->modality = s->imageKind = kModalityCT;
    s->windowWidth = 400.0f;
    s->windowCenter = 40.0f;
    s->matrix.m[14] = static_cast<float>(z);
    s->name = "/bench/img" + std::to_string(z);
    s->fileHash = rzSlice::hashName(s->name);
  }
  data->buildGeometry();
  if (!data->allocateVolume()) return nullptr;
  auto* v = static_cast<int16_t*>(data->getVolumeBuffer());
  for (int z = 0; z < kN; ++z)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) v[(static_cast<size_t>(z) * kN + y) * kN + x] = phantomValue(x, y, z);
  for (int z = 0; z < kN; ++z) data->getSliceInfo(z)->loaded.store(true);
  return data;
}

// A grey ramp over the CT window, as the default preset makes it.
std::unique_ptr<rzImageSDK::rzVRPreset> preset() {
  uint8_t grey[768];
  for (int i = 0; i < 768; ++i) grey[i] = static_cast<uint8_t>(i / 3);
  auto p = std::make_unique<rzImageSDK::rzVRPreset>();
  MedicalViewNode::buildDefaultPreset(grey, 40, 400, p.get());
  return p;
}

struct Engine {
  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::Renderer* renderer = nullptr;
  ge::Scene* scene = nullptr;
  Engine() {
    ge::connectEventDispatcher();
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = ge::GLViewImpl::createWithRect("bench", ge::Rect(0, 0, kSize, kSize), 1.0f);
    ge::GL::invalidateStateCache();
    ge::connectSceneGraph();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    director->setProjection(ge::Director::Projection::_2D);
    renderer = new ge::Renderer();
    renderer->initGLView();
    ge::setRenderer(renderer);
    ge::setLinkedRenderer(renderer);
    scene = ge::Scene::create();
    director->runWithScene(scene);
    pass();
  }
  void pass() {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
};

Engine& engine() {
  static Engine* e = new Engine();
  return *e;
}

rzImageSDK::rzImageData* volume() {
  static rzImageSDK::rzImageData* v = makeVolume();
  return v;
}

struct Shown : QMSDK::CCallbackBase {
  ge::Sprite* sprite = nullptr;
  int count = 0;
  void receive(int, QMSDK::FrameRecord* f) override {
    auto* texture = new ge::Texture2D();
    texture->initWithData(f->pixels, static_cast<ssize_t>(f->pixelCount) * 4,
                          ge::Texture2D::PixelFormat::RGBA8888, f->width, f->height,
                          ge::Size(f->width, f->height));
    sprite->setTexture(texture);
    sprite->setTextureRect(ge::Rect(0, 0, f->width, f->height));
    texture->release();
    ++count;
  }
};

CameraRecord cameraAt(double angle) {
  CameraRecord c{};
  const double centre = (kN - 1) / 2.0, d = 3.0 * kN;
  c.position[0] = centre + d * std::cos(angle);
  c.position[1] = centre + d * std::sin(angle);
  c.position[2] = centre;
  c.focalPoint[0] = c.focalPoint[1] = c.focalPoint[2] = centre;
  c.viewUp[2] = 1;
  c.clippingRange[0] = d - kN;
  c.clippingRange[1] = d + kN;
  c.parallelScale = kN * 0.6;
  return c;
}

void waitFrames(Engine& e, Shown& shown, int count) {
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (shown.count < count && Clock::now() < deadline) e.pass();
}

void BM_FrameShownThroughTheNode(benchmark::State& state) {
  Engine& e = engine();
  Shown shown;
  shown.sprite = ge::Sprite::create();
  shown.sprite->setAnchorPoint(ge::Vec2(0, 0));
  e.scene->addChild(shown.sprite);
  VRView* vr = VRView::create();
  vr->retain();
  vr->setContentSize(ge::Size(kSize, kSize));
  vr->setFrameSink(&shown);
  if (!vr->startRendering()) {
    state.SkipWithError("no view");
    return;
  }
  auto p = preset();
  const CameraRecord first = cameraAt(0);
  vr->setVolume(volume(), p.get(), &first);
  waitFrames(e, shown, 1);
  // Let the still-render distance settle.
  const auto quiet = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < quiet) e.pass();
  double angle = 0;
  for (auto _ : state) {
    angle += 0.02;
    const int before = shown.count;
    const auto start = Clock::now();
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new CameraRecord(cameraAt(angle)),
                       [](void* q) { delete static_cast<CameraRecord*>(q); });
    vr->postCommand(kViewCamera, data);
    data->release();
    waitFrames(e, shown, before + 1);
    e.pass();  // the texture drawn
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Idle: the worker's pacing with nothing to do, the main thread asleep.
  timespec a, b;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  const double cpu = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["idle_cpu_percent_per_view"] = 100.0 * cpu / wall;
  vr->stopRendering();
  vr->cleanup();
  vr->release();
  shown.sprite->removeFromParent();
}
BENCHMARK(BM_FrameShownThroughTheNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// A plain offscreen VTK GPU render of the same volume and transfer function, read back.
// sampling: 0 = VTK's own; n > 0 = a fixed sample distance of 1/n voxel (the view's still
// frames sample between 1/8 and 1/2 of the finest spacing).
struct PlainVtkRender {
  explicit PlainVtkRender(int sampling) {
    rzImageSDK::rzImageData* v = volume();
    image->SetDimensions(kN, kN, kN);
    image->AllocateScalars(VTK_SHORT, 1);
    std::memcpy(image->GetScalarPointer(), v->getVolumeBuffer(), size_t(kN) * kN * kN * 2);
    auto p = preset();
    auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
    auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    for (int i = 0; i < p->num; ++i) {
      const rzImageSDK::rzVRPoint& q = p->pixel[i];
      color->AddRGBPoint(q.position, q.red, q.green, q.blue);
      opacity->AddPoint(q.position, q.opacity);
    }
    auto property = vtkSmartPointer<vtkVolumeProperty>::New();
    property->SetColor(color);
    property->SetScalarOpacity(opacity);
    property->SetInterpolationTypeToLinear();
    property->ShadeOn();
    property->SetAmbient(p->ambient);
    property->SetDiffuse(p->diffuse);
    property->SetSpecular(p->specular);
    property->SetSpecularPower(p->specularPower);
    auto mapper = vtkSmartPointer<vtkGPUVolumeRayCastMapper>::New();
    mapper->SetInputData(image);
    if (sampling > 0) {
      mapper->SetAutoAdjustSampleDistances(0);
      mapper->SetSampleDistance(1.0f / static_cast<float>(sampling));
    }
    auto vol = vtkSmartPointer<vtkVolume>::New();
    vol->SetMapper(mapper);
    vol->SetProperty(property);
    win->SetOffScreenRendering(1);
    win->SetMultiSamples(0);
    win->SetSize(kSize, kSize);
    win->AddRenderer(ren);
    ren->AddVolume(vol);
    frame(0);
  }
  void frame(double angle) {
    const CameraRecord c = cameraAt(angle);
    vtkCamera* cam = ren->GetActiveCamera();
    cam->SetPosition(c.position);
    cam->SetFocalPoint(c.focalPoint);
    cam->SetViewUp(c.viewUp);
    cam->SetClippingRange(c.clippingRange);
    win->Render();
    win->GetRGBACharPixelData(0, 0, kSize - 1, kSize - 1, 0, pixels);
  }
  vtkSmartPointer<vtkImageData> image = vtkSmartPointer<vtkImageData>::New();
  vtkSmartPointer<vtkRenderWindow> win = vtkSmartPointer<vtkRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> ren = vtkSmartPointer<vtkRenderer>::New();
  vtkSmartPointer<vtkUnsignedCharArray> pixels = vtkSmartPointer<vtkUnsignedCharArray>::New();
};

void BM_PlainVtkRenderWithReadBack(benchmark::State& state) {
  engine();
  PlainVtkRender plain(static_cast<int>(state.range(0)));
  double angle = 0;
  for (auto _ : state) {
    angle += 0.02;
    const auto start = Clock::now();
    plain.frame(angle);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_PlainVtkRenderWithReadBack)
    ->Arg(0)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// Both in one loop, a frame through the node and a plain frame of the same pose in turn,
// each timed on its own, so that the machine's drifting load falls on both. The counter
// "ratio" is the node's total time over the plain render's (VTK's own sampling).
void BM_FramePairedWithPlainVtk(benchmark::State& state) {
  Engine& e = engine();
  GLFWwindow* engineContext = glfwGetCurrentContext();
  PlainVtkRender plain(0);
  glfwMakeContextCurrent(engineContext);
  Shown shown;
  shown.sprite = ge::Sprite::create();
  shown.sprite->setAnchorPoint(ge::Vec2(0, 0));
  e.scene->addChild(shown.sprite);
  VRView* vr = VRView::create();
  vr->retain();
  vr->setContentSize(ge::Size(kSize, kSize));
  vr->setFrameSink(&shown);
  if (!vr->startRendering()) {
    state.SkipWithError("no view");
    return;
  }
  auto p = preset();
  const CameraRecord first = cameraAt(0);
  vr->setVolume(volume(), p.get(), &first);
  waitFrames(e, shown, 1);
  const auto quiet = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < quiet) e.pass();
  Clock::duration nodeTime{}, plainTime{};
  double angle = 0;
  for (auto _ : state) {
    angle += 0.02;
    const int before = shown.count;
    const auto t0 = Clock::now();
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new CameraRecord(cameraAt(angle)),
                       [](void* q) { delete static_cast<CameraRecord*>(q); });
    vr->postCommand(kViewCamera, data);
    data->release();
    waitFrames(e, shown, before + 1);
    e.pass();
    const auto t1 = Clock::now();
    plain.frame(angle);
    const auto t2 = Clock::now();
    glfwMakeContextCurrent(engineContext);
    nodeTime += t1 - t0;
    plainTime += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  state.counters["ratio"] =
      plainTime.count() > 0 ? static_cast<double>(nodeTime.count()) / plainTime.count() : 0.0;
  state.counters["node_ms"] = std::chrono::duration<double, std::milli>(nodeTime).count() /
                              static_cast<double>(state.iterations());
  state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plainTime).count() /
                               static_cast<double>(state.iterations());
  vr->stopRendering();
  vr->cleanup();
  vr->release();
  shown.sprite->removeFromParent();
}
BENCHMARK(BM_FramePairedWithPlainVtk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_IdleProcessBaseline(benchmark::State& state) {
  engine();
  for (auto _ : state) {
    timespec a, b;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    state.counters["idle_cpu_percent"] =
        100.0 * ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9) / 3.0;
  }
}
BENCHMARK(BM_IdleProcessBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
