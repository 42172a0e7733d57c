// A 256^3 CT phantom at 512 x 512: from a camera change to the frame shown as a texture in
// the engine's window through the volume-view hook, VRView and its node's worker, against a
// plain offscreen VTK GPU render with read-back of the same volume, transfer function and
// camera, in one run. Goal: at most 1.2 x the plain render (the paired run's ratio). Also
// the processor time an idle open view costs. Needs X.
#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkGPUVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/VolumeViewHook.h"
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
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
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
  // One pass of the main loop, paced as the program's (60 a second): a loop spinning
  // without pause would take the processor from the view's worker.
  void pass() {
    const auto start = Clock::now();
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(16));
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

// The frames of a view made through the volume-view hook, as the program's volume driver
// gets them: each becomes the texture of a sprite in the engine's scene.
struct Shown : rzImageSDK::rzVolumeFrameReceiver {
  ge::Sprite* sprite = nullptr;
  int count = 0;
  std::vector<uint8_t> last;  // RGBA of the last frame, when kept
  bool keep = false;
  void onVolumeFrame(const rzImageSDK::rzVolumeFrame& f) override {
    const size_t bytes = static_cast<size_t>(f.width) * f.height * 4;
    if (keep) last.assign(f.pixels, f.pixels + bytes);
    auto* texture = new ge::Texture2D();
    texture->initWithData(f.pixels, static_cast<ssize_t>(bytes), ge::Texture2D::PixelFormat::RGBA8888,
                          f.width, f.height, ge::Size(f.width, f.height));
    sprite->setTexture(texture);
    sprite->setTextureRect(ge::Rect(0, 0, f.width, f.height));
    texture->release();
    ++count;
  }
};

// Around the phantom's middle in the volume's world millimetres (the slices' own matrices:
// voxel (x, y, z) at (x, y, z)), as the driver sends cameras.
rzImageSDK::rzVolumeCamera cameraAt(double angle) {
  rzImageSDK::rzVolumeCamera c{};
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

// Until the view has rendered all it was asked for: no new frame for twice the time the
// first frame took, and a second. A volume brings more than one frame, and a frame still
// rendering when the timed loop starts would be taken for the next pose's (and render at
// the same time as the plain frame).
void settle(Engine& e, Shown& shown, Clock::duration firstFrame) {
  const auto quiet = 2 * firstFrame + std::chrono::seconds(1);
  int seen = shown.count;
  auto last = Clock::now();
  const auto deadline = last + std::chrono::seconds(300);
  while (Clock::now() - last < quiet && Clock::now() < deadline) {
    e.pass();
    if (shown.count != seen) seen = shown.count, last = Clock::now();
  }
}

// A view through the hook the application installs (VRView and its node on their worker).
std::unique_ptr<rzImageSDK::rzVolumeViewSource> openView(Shown* shown) {
  installVolumeViewHook();
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> source(
      rzImageSDK::createVolumeViewSource(kSize, kSize, shown));
  if (!source) return nullptr;
  auto p = preset();
  const rzImageSDK::rzVolumeCamera first = cameraAt(0);
  source->setVolume(volume(), p.get(), &first);
  return source;
}

void BM_FrameShownThroughTheNode(benchmark::State& state) {
  Engine& e = engine();
  Shown shown;
  shown.sprite = ge::Sprite::create();
  shown.sprite->setAnchorPoint(ge::Vec2(0, 0));
  e.scene->addChild(shown.sprite);
  const auto opened = Clock::now();
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> vr = openView(&shown);
  if (!vr) {
    state.SkipWithError("no view");
    return;
  }
  waitFrames(e, shown, 1);
  settle(e, shown, Clock::now() - opened);
  double angle = 0;
  for (auto _ : state) {
    angle += 0.02;
    const int before = shown.count;
    const auto start = Clock::now();
    vr->setCamera(cameraAt(angle));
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
  vr->stop();
  vr.reset();
  shown.sprite->removeFromParent();
}
BENCHMARK(BM_FrameShownThroughTheNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// A plain offscreen VTK GPU render of the same volume, transfer function and camera (parallel,
// the view's parallel scale; the view's final colour window for shaded frames), read back.
// sampling: 0 = VTK's own; n > 0 = a fixed sample distance of 1/n voxel. The view's still
// frames sample at half a voxel once each takes a second or more (as under llvmpipe here),
// down to an eighth on faster machines; both sides draw every pixel (image sample distance 1).
struct PlainVtkRender {
  explicit PlainVtkRender(int sampling) {
    mapper = vtkSmartPointer<vtkGPUVolumeRayCastMapper>::New();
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
    mapper->SetInputData(image);
    mapper->SetFinalColorWindow(0.9f);
    mapper->SetFinalColorLevel(0.45f);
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
    const rzImageSDK::rzVolumeCamera c = cameraAt(angle);
    vtkCamera* cam = ren->GetActiveCamera();
    cam->ParallelProjectionOn();
    cam->SetParallelScale(c.parallelScale);
    cam->SetPosition(c.position);
    cam->SetFocalPoint(c.focalPoint);
    cam->SetViewUp(c.viewUp);
    cam->SetClippingRange(c.clippingRange);
    win->Render();
    win->GetRGBACharPixelData(0, 0, kSize - 1, kSize - 1, 0, pixels);
  }
  // A fixed sample distance (world units), as the view's last frame had.
  void sampleAt(float distance) {
    mapper->SetAutoAdjustSampleDistances(0);
    mapper->SetSampleDistance(distance);
  }
  vtkSmartPointer<vtkGPUVolumeRayCastMapper> mapper;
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

// Makes the row mappers of the views opened while it is registered (as the program's own
// override does) and keeps the last, so that a plain render can sample as its last frame did.
class RecordingRowMapperFactory : public vtkObjectFactory {
 public:
  static RecordingRowMapperFactory* New() {
    auto* f = new RecordingRowMapperFactory;
    f->InitializeObjectBase();
    return f;
  }
  vtkTypeMacro(RecordingRowMapperFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "row mapper, recorded"; }
  static CRowVolumeMapper* last;

 private:
  RecordingRowMapperFactory() {
    RegisterOverride("vtkOpenGLGPUVolumeRayCastMapper", "RecordedRowVolumeMapper", "row mapper, recorded",
                     1, []() -> vtkObject* { return last = CRowVolumeMapper::New(); });
  }
};
CRowVolumeMapper* RecordingRowMapperFactory::last = nullptr;

// While alive, new row mappers are recorded; the program's override is back afterwards.
struct RecordViewMapper {
  RecordViewMapper() {
    CRowVolumeMapper::RegisterOverride();
    vtkObjectFactory::SetAllEnableFlags(0, "vtkOpenGLGPUVolumeRayCastMapper", "CRowVolumeMapper");
    RecordingRowMapperFactory::last = nullptr;
    vtkObjectFactory::RegisterFactory(factory);
  }
  ~RecordViewMapper() {
    vtkObjectFactory::UnRegisterFactory(factory);
    vtkObjectFactory::SetAllEnableFlags(1, "vtkOpenGLGPUVolumeRayCastMapper", "CRowVolumeMapper");
    RecordingRowMapperFactory::last = nullptr;
  }
  vtkSmartPointer<RecordingRowMapperFactory> factory =
      vtkSmartPointer<RecordingRowMapperFactory>::Take(RecordingRowMapperFactory::New());
};

// All in one loop, a frame through the node and plain frames of the same pose in turn, each
// timed on its own, so that the machine's drifting load falls on all. The counter "ratio" is
// the node's total time over the plain render's at the sample distance of the view's frame
// (its still frames sample between an eighth and half a voxel, finer the quicker the last
// one was), "ratio_half_voxel" over the plain render at half a voxel, "ratio_vtk_sampling"
// over the plain render at VTK's own.
void BM_FramePairedWithPlainVtk(benchmark::State& state) {
  Engine& e = engine();
  GLFWwindow* engineContext = glfwGetCurrentContext();
  PlainVtkRender same(2);
  PlainVtkRender plain(2);
  PlainVtkRender own(0);
  glfwMakeContextCurrent(engineContext);
  Shown shown;
  shown.keep = true;
  shown.sprite = ge::Sprite::create();
  shown.sprite->setAnchorPoint(ge::Vec2(0, 0));
  e.scene->addChild(shown.sprite);
  const auto opened = Clock::now();
  // Registered before the worker starts, removed once it has stopped (declared first).
  RecordViewMapper record;
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> vr = openView(&shown);
  if (vr) waitFrames(e, shown, 1);
  CRowVolumeMapper* viewMapper = RecordingRowMapperFactory::last;
  if (!vr || !viewMapper) {
    state.SkipWithError(vr ? "the view's mapper was not seen" : "no view");
    return;
  }
  settle(e, shown, Clock::now() - opened);
  Clock::duration nodeTime{}, sameTime{}, plainTime{}, ownTime{};
  const int loopStart = shown.count;
  double difference = 0;
  double angle = 0;
  for (auto _ : state) {
    angle += 0.02;
    const int before = shown.count;
    const auto t0 = Clock::now();
    vr->setCamera(cameraAt(angle));
    waitFrames(e, shown, before + 1);
    e.pass();
    const auto t1 = Clock::now();
    // The view's worker is idle once its frame is shown.
    same.sampleAt(viewMapper->GetActualSampleDistance());
    same.frame(angle);
    const auto ts = Clock::now();
    plain.frame(angle);
    const auto t2 = Clock::now();
    own.frame(angle);
    const auto t3 = Clock::now();
    // Both sides render the same picture: the mean difference of the colour channels where
    // either shows the phantom.
    const unsigned char* q = same.pixels->GetPointer(0);
    if (shown.last.size() == static_cast<size_t>(kSize) * kSize * 4 &&
        same.pixels->GetNumberOfValues() >= kSize * kSize * 4) {
      long sum = 0, count = 0;
      for (size_t i = 0; i < shown.last.size(); i += 4) {
        const uint8_t* a = &shown.last[i];
        const unsigned char* b = q + i;
        if (a[0] + a[1] + a[2] <= 30 && b[0] + b[1] + b[2] <= 30) continue;
        ++count;
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
      }
      difference = count ? static_cast<double>(sum) / (3.0 * count) : 0.0;
    }
    glfwMakeContextCurrent(engineContext);
    nodeTime += t1 - t0;
    sameTime += ts - t1;
    plainTime += t2 - ts;
    ownTime += t3 - t2;
    state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
  }
  state.counters["ratio"] =
      sameTime.count() > 0 ? static_cast<double>(nodeTime.count()) / sameTime.count() : 0.0;
  state.counters["ratio_half_voxel"] =
      plainTime.count() > 0 ? static_cast<double>(nodeTime.count()) / plainTime.count() : 0.0;
  // One frame a pose: a frame more would have overlapped a plain render.
  settle(e, shown, std::chrono::duration_cast<Clock::duration>(nodeTime / state.iterations()));
  state.counters["extra_frames"] = shown.count - loopStart - static_cast<int>(state.iterations());
  state.counters["mean_channel_difference"] = difference;
  state.counters["ratio_vtk_sampling"] =
      ownTime.count() > 0 ? static_cast<double>(nodeTime.count()) / ownTime.count() : 0.0;
  state.counters["node_ms"] = std::chrono::duration<double, std::milli>(nodeTime).count() /
                              static_cast<double>(state.iterations());
  state.counters["plain_is_row_mapper"] = CRowVolumeMapper::SafeDownCast(same.mapper) ? 1 : 0;
  state.counters["view_sample_distance"] = viewMapper->GetActualSampleDistance();
  state.counters["plain_same_ms"] = std::chrono::duration<double, std::milli>(sameTime).count() /
                                    static_cast<double>(state.iterations());
  state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plainTime).count() /
                               static_cast<double>(state.iterations());
  state.counters["plain_vtk_sampling_ms"] = std::chrono::duration<double, std::milli>(ownTime).count() /
                                            static_cast<double>(state.iterations());
  vr->stop();
  vr.reset();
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
