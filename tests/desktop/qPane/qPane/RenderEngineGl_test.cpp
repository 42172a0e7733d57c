// Render windows of worker threads under X: sizes from the host record, windows shared
// per host, and frames equal to those of VTK's own offscreen X window.
#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkCommand.h>
#include <vtkObjectFactory.h>
#include <vtkVersion.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/CRenderEngine.h"
#include "desktop/qPane/qPane/HostViewRecord.h"
// X headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>

#include "desktop/qPane/qPane/myvtkCocoaRenderWindow.h"

namespace {

// Several threads use X in this program: before any other Xlib call.
const Status g_xThreads = XInitThreads();
// Each window has a connection of its own; one more held for the program's life keeps the
// server from resetting (and refusing connections) whenever the last window closes.
Display* const g_keepServer = XOpenDisplay(nullptr);

// A coloured triangle over a background, filling most of the window.
vtkSmartPointer<vtkRenderer> scene(double red) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(-1, -1, 0);
  points->InsertNextPoint(1, -1, 0);
  points->InsertNextPoint(0, 1, 0);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType ids[3] = {0, 1, 2};
  cells->InsertNextCell(3, ids);
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetPolys(cells);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(poly);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(red, 0.6, 0.2);
  // With lighting off the triangle shows its set colour over its whole face, so the frames don't
  // depend on lights or normals.
  actor->GetProperty()->SetLighting(false);
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->AddActor(actor);
  renderer->SetBackground(0.1, 0.2, 0.4);
  // Fits the camera to the actor just added; before AddActor there would be no bounds to fit.
  renderer->ResetCamera();
  return renderer;
}

std::vector<unsigned char> frame(vtkRenderWindow* window) {
  const int* size = window->GetSize();
  const int w = size[0], h = size[1];
  // The corners are inclusive, hence the minus one, and the array returned is the caller's to
  // free. A 200 x 150 window gives 90000 bytes, three for each pixel.
  unsigned char* data = window->GetPixelData(0, 0, w - 1, h - 1, 0, 0);
  std::vector<unsigned char> bytes(data, data + static_cast<size_t>(w) * h * 3);
  delete[] data;
  return bytes;
}

// The same scene in VTK's plain offscreen X window.
std::vector<unsigned char> reference(double red, int w, int h) {
  auto window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  window->SetShowWindow(false);
  window->OffScreenRenderingOn();
  // The worker's window has multisampling off too, so edge pixels aren't blended from samples and
  // the two frames can be compared byte for byte.
  window->SetMultiSamples(0);
  window->SetLineSmoothing(1);  // as the engine sets its windows
  window->SetPointSmoothing(1);
  window->SetSize(w, h);
  // The window takes its own reference, so the renderer outlives the temporary pointer that
  // scene() returns.
  window->AddRenderer(scene(red));
  window->Render();
  return frame(window);
}

size_t countDifferent(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // Frames of unequal size count as the largest size_t, so a check for 0 fails instead of passing
  // on a common prefix.
  if (a.size() != b.size()) return static_cast<size_t>(-1);
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// What one worker saw, checked by the main thread after the join. The sizes, difference counts,
// sharing flags and window count start at values the test rejects, so a step that was not reached
// shows up as a failure.
struct ThreadResult {
  int firstSize[2] = {0, 0};
  int grownSize[2] = {0, 0};
  size_t firstDifferent = 1, grownDifferent = 1;
  bool shared = false, keptAfterFirstRelease = false;
  size_t windowsAtEnd = 99;
  bool sameColourEverywhere = true;
};

// Runs on a worker thread with an engine and a record of its own, and writes to its own result, so
// the two workers need no lock. It checks nothing itself: the findings go to out for the test body
// to judge.
void renderOnWorker(unsigned long host, int width, double red, ThreadResult* out) {
  CRenderEngine engine;
  HostViewRecord record;
  record.hostWindow = host;
  record.drawWindow = host + 100;
  record.width = width;
  record.height = 150;
  vtkRenderWindow* window = engine.GetRenderWindow(&record);
  window->SetMultiSamples(0);
  window->AddRenderer(scene(red));
  window->SetSize(100, 100);  // ignored: the record sizes the window
  window->Render();
  out->firstSize[0] = window->GetSize()[0];
  out->firstSize[1] = window->GetSize()[1];
  const std::vector<unsigned char> first = frame(window);
  // No tolerance: the test wants 0 differing bytes against a plain window of the same size and
  // colour.
  out->firstDifferent = countDifferent(first, reference(red, width, 150));

  // The record is changed in place and no call tells the window. The next Render has to pick up
  // the new size through the pointer given to GetRenderWindow, for example 200 x 150 becoming 260
  // x 200.
  record.width = width + 60;
  record.height = 200;
  window->Render();
  out->grownSize[0] = window->GetSize()[0];
  out->grownSize[1] = window->GetSize()[1];
  out->grownDifferent = countDifferent(frame(window), reference(red, width + 60, 200));

  // A second view on the same host shares the window.
  HostViewRecord sameHost = record;
  // The copy lies at another address but has the same hostWindow, so getting the same window shows
  // that sharing doesn't depend on which record is passed.
  out->shared = engine.GetRenderWindow(&sameHost) == window;
  // Two GetRenderWindow calls need two releases: the count is still 1 after this one and 0 after
  // the next.
  engine.ReleaseRenderWindow(&sameHost);
  out->keptAfterFirstRelease = engine.GetWindowCount() == 1;
  engine.ReleaseRenderWindow(&record);
  out->windowsAtEnd = engine.GetWindowCount();
}

TEST(RenderEngineGl, TwoWorkersRenderAtOnceOnTheirOwnHosts) {
  // Stops the test before a thread is started when no X display is named.
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  ThreadResult a, b;
  // Host, width and red differ between the workers, so a frame or size that leaked from one to the
  // other would not match its reference.
  std::thread t1(renderOnWorker, 11ul, 200, 0.9, &a);
  std::thread t2(renderOnWorker, 12ul, 240, 0.3, &b);
  // Both joins come before the results are read; until then the workers may still be writing to a
  // and b.
  t1.join();
  t2.join();
  for (const ThreadResult* r : {&a, &b}) {
    EXPECT_EQ(150, r->firstSize[1]);
    // Only the growth is compared here because the widths differ: 200 becomes 260 and 240 becomes
    // 300. The starting widths are checked after the loop.
    EXPECT_EQ(r->firstSize[0] + 60, r->grownSize[0]);
    EXPECT_EQ(200, r->grownSize[1]);
    EXPECT_EQ(0u, r->firstDifferent);
    EXPECT_EQ(0u, r->grownDifferent);
    EXPECT_TRUE(r->shared);
    EXPECT_TRUE(r->keptAfterFirstRelease);
    EXPECT_EQ(0u, r->windowsAtEnd);
  }
  EXPECT_EQ(200, a.firstSize[0]);
  EXPECT_EQ(240, b.firstSize[0]);
}

// Drives the window class directly, without an engine: the record is attached first, then Start
// creates the context, and the queries after that are answered from the record or from the
// context.
TEST(RenderEngineGl, WindowAnswersTheRecord) {
  HostViewRecord record;
  record.hostWindow = 5;
  record.width = 640;
  record.height = 480;
  auto window = vtkSmartPointer<myvtkCocoaRenderWindow>::New();
  EXPECT_STREQ("myvtkCocoaRenderWindow", window->GetClassName());
  EXPECT_TRUE(window->IsA("vtkOpenGLRenderWindow"));
  EXPECT_EQ(24, window->GetDepthBufferSize());  // not mapped yet
  // The record's address travels as a const char pointer. It is set before Start so that the size
  // is known when the window is made, and the record is declared before the window, so it outlives
  // it.
  window->SetParentInfo(reinterpret_cast<const char*>(&record));
  // Eight samples are a request made before the context exists. The driver may grant fewer, so the
  // check below also accepts 4, 2 and 0.
  window->SetMultiSamples(8);
  window->Start();
  EXPECT_EQ(1, window->SupportsOpenGL());
  const int samples = window->GetMultiSamples();
  EXPECT_TRUE(samples == 8 || samples == 4 || samples == 2 || samples == 0) << samples;
  EXPECT_EQ(640, window->GetSize()[0]);
  EXPECT_EQ(480, window->GetScreenSize()[1]);
  // A position is not taken over: the window still reports 0, 0 afterwards.
  window->SetPosition(30, 40);
  EXPECT_EQ(0, window->GetPosition()[0]);
  EXPECT_EQ(0, window->GetPosition()[1]);
  EXPECT_EQ(0, window->GetEventPending());
  // Now that the window is started the depth comes from the context, so any positive size will do,
  // unlike the fixed 24 expected before.
  EXPECT_GT(window->GetDepthBufferSize(), 0);
  const std::string caps = window->ReportCapabilities();
  for (const char* line : {"OpenGL renderer string", "Framebuffer colour sizes:  8 8 8",
                           "Framebuffer depth size:", "Framebuffer stencil size:", "Double buffer:",
                           "Stereo:  no", "Hardware acceleration:", " GL_ARB_"})
    EXPECT_NE(std::string::npos, caps.find(line)) << line << " in " << caps;
  // A window never takes over a context made elsewhere (here the first window's, current).
  window->MakeCurrent();
  auto other = vtkSmartPointer<myvtkCocoaRenderWindow>::New();
  EXPECT_FALSE(other->InitializeFromCurrentContext());
}

// A window made by the factory override registered for the class name.
class OverriddenWindow : public myvtkCocoaRenderWindow {
 public:
  // Defined by vtkStandardNewMacro below. The type macro gives the class its own name, which is
  // how the test tells it from the base.
  static OverriddenWindow* New();
  vtkTypeMacro(OverriddenWindow, myvtkCocoaRenderWindow);
};
vtkStandardNewMacro(OverriddenWindow);

class WindowFactory : public vtkObjectFactory {
 public:
  static WindowFactory* New() {
    auto* f = new WindowFactory;
    // A hand-written New has to make this call itself; vtkStandardNewMacro would have included it.
    f->InitializeObjectBase();
    return f;
  }
  vtkTypeMacro(WindowFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test windows"; }

 protected:
  WindowFactory() {
    // The first name is the one myvtkCocoaRenderWindow::New asks the factories for, and the 1
    // enables the override. The function returns a new object whose reference passes to the
    // caller.
    RegisterOverride("myvtkCocoaRenderWindow", "OverriddenWindow", "test window", 1,
                     []() -> vtkObject* { return OverriddenWindow::New(); });
  }
};

// Collects the text of error events; for ErrorEvent VTK passes the message as a C string in the
// call data. Messages are appended, so the text of both calls in the test can be searched at the
// end.
struct ErrorText : vtkCommand {
  static ErrorText* New() { return new ErrorText; }
  void Execute(vtkObject*, unsigned long, void* data) override {
    text += static_cast<const char*>(data);
    text += "\n";
  }
  std::string text;
};

TEST(RenderEngineGl, WindowsComeFromTheFactoryAndReportTheCocoaOnlyCalls) {
  auto factory = vtkSmartPointer<WindowFactory>::New();
  vtkObjectFactory::RegisterFactory(factory);
  // Take adopts the reference that New already returned. Assigning the raw pointer would add a
  // second one and leak the window.
  auto overridden = vtkSmartPointer<myvtkCocoaRenderWindow>::Take(myvtkCocoaRenderWindow::New());
  // Factories are registered for the whole process, so this one is removed before the plain window
  // is made and before other tests run.
  vtkObjectFactory::UnRegisterFactory(factory);
  EXPECT_STREQ("OverriddenWindow", overridden->GetClassName());
  auto plain = vtkSmartPointer<myvtkCocoaRenderWindow>::Take(myvtkCocoaRenderWindow::New());
  EXPECT_STREQ("myvtkCocoaRenderWindow", plain->GetClassName());

  auto errors = vtkSmartPointer<ErrorText>::New();
  // The observer must be in place before the two calls, as their error events are the only result
  // looked at.
  plain->AddObserver(vtkCommand::ErrorEvent, errors);
  plain->SetupPixelFormat(nullptr, nullptr, 0);
  plain->SetupPalette(nullptr);
  EXPECT_NE(std::string::npos, errors->text.find("myvtkCocoaRenderWindow::SetupPixelFormat - IMPLEMENT"))
      << errors->text;
  EXPECT_NE(std::string::npos, errors->text.find("myvtkCocoaRenderWindow::SetupPalette - IMPLEMENT"))
      << errors->text;
  EXPECT_NE(std::string::npos, errors->text.find("desktop/qPane/qPane/myvtkCocoaRenderWindow"))
      << errors->text;
}

// Follows the use count of a shared window: it survives while one use is left, goes with the last,
// and engine destruction drops whatever is still held.
TEST(RenderEngineGl, ReleasedWindowIsMadeAnewAndEngineEndReleasesTheRest) {
  HostViewRecord record;
  record.hostWindow = 7;
  record.width = record.height = 64;
  auto* engine = new CRenderEngine;
  vtkRenderWindow* first = engine->GetRenderWindow(&record);
  first->Render();
  EXPECT_EQ(0, first->GetAbortRender());  // the abort check never aborts
  // The uses of host 7 go 1, 2 here, 1 after the release and 2 again at the comparison, so the two
  // releases that follow bring them to 0.
  engine->GetRenderWindow(&record);
  engine->ReleaseRenderWindow(&record);
  EXPECT_EQ(first, engine->GetRenderWindow(&record));  // still alive: the same
  engine->ReleaseRenderWindow(&record);
  engine->ReleaseRenderWindow(&record);
  EXPECT_EQ(0u, engine->GetWindowCount());
  HostViewRecord other;
  other.hostWindow = 8;
  other.width = other.height = 32;
  engine->GetRenderWindow(&record);
  engine->GetRenderWindow(&other);
  // Host 8 is now held twice, yet the count stays 2 because it counts windows and not their uses.
  engine->GetRenderWindow(&other);
  EXPECT_EQ(2u, engine->GetWindowCount());
  HostViewRecord none;
  engine->ReleaseRenderWindow(&none);  // no entry: nothing
  delete engine;  // releases both windows (the leak checker sees them freed)
}

}  // namespace
