// The controller facade driven from worker threads as the view node drives it: a volume
// view on a generated CT phantom, posted mouse drags, frames in a sink, per-thread views.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "VtkTestSupport.h"
#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/CommonData/threadRegistry.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CImageViewerController.h"
#include "desktop/qPane/qPane/CInteractorStyle.h"
#include "desktop/qPane/qPane/CActorManager.h"
#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/CActorVRMulti.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CRenderEngine.h"
#include "desktop/qPane/qPane/CView2DImage.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CTavoViewManager.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"
#include "desktop/qPane/qPane/CWindowInteractor.h"
#include "desktop/qPane/qPane/HostViewRecord.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "tests/desktop/qPane/qPane/ViewTestSupport.h"
#include "tests/support/TempDir.h"
// X headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>

// Allocation failure on demand: once armed, the allocation of one size on the arming
// thread fails with std::bad_alloc after `skip` others of that size have gone through.
namespace {
// Zero means disarmed. Both variables are thread-local, so arming a failure on a worker leaves
// allocations on the other threads alone.
thread_local std::size_t failSize = 0;
thread_local int failSkip = 0;
// Arms one failure for the calling thread. With skip 0 the next allocation of that size throws;
// with skip 1 the next one succeeds and the one after it throws. Sizes are the only key, so two
// types of equal size cannot be told apart.
void failAllocationOf(std::size_t size, int skip = 0) {
  failSkip = skip;
  failSize = size;
}
}  // namespace

void* operator new(std::size_t size) {
  // The order of the tests matters: failSkip is counted down only when a failure is armed and the
  // size matches, so other sizes do not use up the skips. Starting from 1, the first match
  // compares 1 with 0 and passes, and the second compares 0 with 0 and throws.
  if (failSize != 0 && size == failSize && failSkip-- == 0) {
    // Disarming before the throw makes the failure happen once, so cleanup and later retries can
    // allocate again. The tests also read a zero here as proof that the armed allocation was
    // reached.
    failSize = 0;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form takes no part in the armed failures and reports exhaustion by returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
// Memory from the replaced operator new comes from malloc, so the replaced deletes must hand it to
// free. The standard array forms forward to these single-object forms, so arrays are covered and
// can match an armed size too.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using TAVOIMAGEVIEWER::CImageViewerController;

// Xlib wants XInitThreads called before its other functions when several threads use it.
// Initialising a namespace-scope constant runs the call ahead of the tests, whose workers open
// render windows.
const Status g_xThreads = XInitThreads();

// A signed 16-bit CT phantom: air around a soft-tissue ball holding an off-centre bone.
struct Phantom {
  // The source record is given a pointer to this storage. The destructor body frees the list
  // before the members are destroyed, so the voxels outlast the list.
  std::vector<int16_t> pixels;
  SliceHeaderList* list;
  explicit Phantom(int n) : pixels(static_cast<size_t>(n) * n * n) {
    // The centre in voxel indices: 19.5 for n = 40, halfway between the two middle voxels.
    const double c = (n - 1) / 2.0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
          // The bone's centre is shifted by 0.15 n along x. For n = 40 that is 6 voxels with a
          // radius of 8, so it reaches 14 voxels from the centre and stays inside the ball's 16.8.
          // Being off-centre, it makes the picture depend on the viewing direction, which a turned
          // camera has to show.
          const double b = std::sqrt((x - c - 0.15 * n) * (x - c - 0.15 * n) + (y - c) * (y - c) +
                                     (z - c) * (z - c));
          // The later assignments win: air first, soft tissue over it, and bone over both.
          int16_t v = -1000;
          if (r < 0.42 * n) v = 40;
          if (b < 0.2 * n) v = 1000;
          // x runs fastest, then y, then z. The cast comes before the multiplications so that the
          // index is computed in size_t rather than int.
          pixels[(static_cast<size_t>(z) * n + y) * n + x] = v;
        }
    SliceVolumeSource s;
    s.dims[0] = s.dims[1] = s.dims[2] = n;
    s.pixels = pixels.data();
    s.bodyEntry = 0;
    // This window is what the controller test expects to read back once the series is set.
    s.windowWidth = 1000;
    s.windowCenter = 300;
    list = WriteSliceHeaderList(s);
  }
  ~Phantom() { FreeSliceHeaderList(list); }
};

// The record is value-initialised, so fields not set here are zero. In the drag below, type 2 is
// the press, 7 the move and 4 the release.
ViewEventRecord pointer(int type, float x, float y) {
  ViewEventRecord r{};
  r.type = type;
  r.x = x;
  r.y = y;
  return r;
}

// The whole life of the controller runs on one worker because its objects sit in a registry kept
// per thread. A failed ASSERT leaves only the lambda, so the join below is still reached.
TEST(ControllerGl, WorkerDrivesAVolumeViewWithPostedDrags) {
  std::thread worker([] {
    Phantom phantom(40);
    // The size starts at zero, so the width of 96 checked below can only have been written by
    // SetViewRect.
    HostViewRecord host{41, 1041, 0, 0};
    CImageViewerController::GetInstance();
    const int id = CImageViewerController::CreateView(&host);
    EXPECT_EQ(id, 1001);
    CImageViewerController::SetViewRect(id, 0, 0, 96, 96);
    EXPECT_EQ(host.width, 96);
    CImageViewerController::SetSeries(id, phantom.list);
    // The sink is handed over by pointer. It is declared in the same scope as the Shutdown call,
    // so it is still alive while the view is being torn down, and so is the phantom.
    zxtest::RecordingFrameSink sink;
    CImageViewerController::SetFrameSink(id, &sink);
    CImageViewerController::SetMouseBinding(id, 0, 4);  // window/level on the left
    CImageViewerController::SetMouseBinding(id, 2, 1);  // pan on the middle
    CImageViewerController::SetMouseBinding(id, 1, 6);  // orbit on the right
    int width = 0, level = 0;
    // Nothing has set a window by hand at this point, so the pair comes from the series: the 1000
    // and 300 stored in the phantom's header list.
    CImageViewerController::GetWindowLevel(id, &width, &level);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(level, 300);
    CImageViewerController::SetRenderQuality(id, 1.0);  // a change: one frame
    // This check is fatal because the lines below index into the picture that this first frame
    // leaves in the sink.
    ASSERT_EQ(sink.frames, 1);
    const std::vector<uint8_t> before = sink.last;
    size_t lit = 0;
    // Pixels are four bytes apart and the first channel is tested against 20. The 200 asked for is
    // a small share of the 96 x 96 = 9216 pixels, enough to tell a drawn phantom from a black
    // frame.
    for (size_t i = 0; i < before.size(); i += 4) lit += before[i] > 20;
    EXPECT_GT(lit, 200u) << "the phantom is drawn";
    // An unchanged pass renders nothing.
    CImageViewerController::ProcessEvents();
    CImageViewerController::Render(id);
    EXPECT_EQ(sink.frames, 1);
    // A drag with the right button turns the camera.
    auto post = [&](const ViewEventRecord& r) {
      CImageViewerController::PostEvent(id, r);
      CImageViewerController::ProcessEvents();
      CImageViewerController::Render(id);
    };
    post(pointer(7, 40, 48));  // enters the view
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    post(pointer(2, 40, 48));
    // The count is taken after the press, so the increase checked below belongs to the move of 30
    // pixels to the right, from x = 40 to 70.
    const int pressed = sink.frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    post(pointer(7, 70, 48));
    EXPECT_GT(sink.frames, pressed);
    post(pointer(4, 70, 48));
    EXPECT_GT(zxtest::changed_channels(before, sink.last), 200u) << "the frame after the drag differs";
    // With the button released, one more pass must add no frame: the drag leaves no redraw
    // pending.
    const int after = sink.frames;
    CImageViewerController::ProcessEvents();
    CImageViewerController::Render(id);
    EXPECT_EQ(sink.frames, after);
    // Operations on an id without an entry do nothing.
    CImageViewerController::SetWindowLevel(4711, 10, 10);
    // A value the orientation would not take serves as a marker; finding it unchanged shows that
    // the output was not written.
    int untouched = -5;
    CImageViewerController::GetOrientation(4711, &untouched);
    EXPECT_EQ(untouched, -5);
    EXPECT_EQ(sink.frames, after);
    // The registry hands out untyped pointers, so the slot and the type of the cast must belong
    // together. The slot is filled once the controller has made a view on this thread.
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    CTavoViewObject* logic = manager->Find(id)->viewObject;
    // A pending render dropped by DisableCurrentRenderer is never drawn.
    logic->StartInteraction();
    CImageViewerController::DisableCurrentRenderer(id);
    EXPECT_FALSE(logic->IsInteracting());
    CImageViewerController::Render(id);
    EXPECT_EQ(sink.frames, after);
    // A null list clears the series; the view stays set up for volume rendering.
    CImageViewerController::SetSeries(id, nullptr);
    EXPECT_EQ(logic->GetSeries(), nullptr);
    EXPECT_EQ(logic->GetModeLabel(), "VR");
    EXPECT_EQ(logic->GetAgency()->GetViewMode(), CViewAgency::kVolume);
    CImageViewerController::CloseView(id, true);
    CImageViewerController::Shutdown();
    // Shutdown must leave these registry slots empty on this thread, so that a later controller
    // here would start afresh.
    for (int slot : {kRegController, kRegViewManager, kRegSeriesContext, kRegSegmentTool,
                     kRegInteractions, kRegRenderEngine, kRegImageManager, kRegRenderViews})
      EXPECT_EQ(thread_registry_get(slot), nullptr) << slot;
  });
  worker.join();
}

// Creating a render view directly fills the render engine's slot without a controller being made.
// Shutdown therefore has to free the shared render objects even when it finds no controller to
// take down.
TEST(ControllerGl, ShutdownWithoutAControllerFreesTheRenderResources) {
  std::thread worker([] {
    HostViewRecord host{44, 1044, 32, 32};
    COpensView* view = COpensView::Create(&host);
    ASSERT_NE(thread_registry_get(kRegRenderEngine), nullptr);
    COpensView::Destroy(view->GetViewId());
    CImageViewerController::Shutdown();
    EXPECT_EQ(thread_registry_get(kRegRenderEngine), nullptr);
    EXPECT_EQ(thread_registry_get(kRegImageManager), nullptr);
    EXPECT_EQ(thread_registry_get(kRegRenderViews), nullptr);
    CConfigMgr::ReleaseInstance();
  });
  worker.join();
}

// Closing without deletion takes the entry off the list but keeps the window and its render view
// for the next view of the same host. Ids are not recycled with them: the reused view gets a new
// number.
TEST(ControllerGl, ClosedViewsAreReusedAndStillProcessTheirQueues) {
  std::thread worker([] {
    HostViewRecord host{42, 1042, 64, 64}, other{43, 1043, 64, 64};
    const int first = CImageViewerController::CreateView(&host);
    EXPECT_EQ(first, 1001);
    EXPECT_EQ(CImageViewerController::CreateView(&other), 1002);
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    ASSERT_NE(manager, nullptr);
    // Both pointers are taken before the close, because Find answers null for the id afterwards.
    // They stay usable since the view is closed without deletion.
    COpensView* renderView = manager->Find(first)->viewObject->GetRenderView();
    CTavoView* window = manager->Find(first)->window;
    CImageViewerController::CloseView(first, false);
    EXPECT_EQ(manager->Find(first), nullptr);
    // The window is no longer listed, yet ProcessEvents must still empty its queue; the size flag
    // checked below shows that the event arrived.
    window->PostSizeEvent(80, 60);  // handled although closed
    CImageViewerController::ProcessEvents();
    EXPECT_TRUE(window->GetViewObject()->IsSized());
    const int again = CImageViewerController::CreateView(&host);
    // Ids 1001 and 1002 are spent, so the number moves on to 1003 although the objects behind it
    // are the first view's.
    EXPECT_EQ(again, 1003);
    EXPECT_EQ(manager->Find(again)->viewObject->GetRenderView(), renderView) << "reused";
    // A slice view for that host is a window of its own.
    const int dialog = CImageViewerController::CreateDialogView(&host);
    EXPECT_EQ(dialog, 1004);
    EXPECT_NE(manager->Find(dialog)->window, window);
    CImageViewerController::CloseView(9999, true);
    // Closing the unknown id 9999 changed nothing: 1002, 1003 and 1004 are still listed.
    EXPECT_EQ(manager->Entries().size(), 3u);
    // Closing a host's views with deletion removes adjacent ones alike.
    EXPECT_EQ(CImageViewerController::CreateDialogView(&host), 1005);
    // The list now holds 1002 for the other host and 1003, 1004 and 1005 for this one. Removing
    // neighbours while walking a list can step over an entry; the single one left shows that none
    // was missed.
    manager->CloseViewsOfHost(&host, true);
    ASSERT_EQ(manager->Entries().size(), 1u);
    EXPECT_EQ(manager->Entries()[0]->host, &other);
    CImageViewerController::Shutdown();
  });
  worker.join();
}

TEST(ControllerGl, TwoWorkersHaveViewsOfTheirOwn) {
  std::mutex m;
  std::vector<const void*> renderViews;
  // Counts the workers that have recorded their render view. Each waits for the other before
  // closing, so both views exist at once; otherwise the second could be allocated at the address
  // the first had just freed, and the comparison of addresses would fail for no reason.
  std::atomic<int> ready{0};
  auto body = [&](unsigned long hostId) {
    Phantom phantom(16);
    HostViewRecord host{hostId, hostId + 1000, 48, 48};
    const int id = CImageViewerController::CreateView(&host);
    // Both workers expect 1001, since each thread numbers its views on its own.
    EXPECT_EQ(id, 1001);
    CImageViewerController::SetViewRect(id, 0, 0, 48, 48);
    CImageViewerController::SetSeries(id, phantom.list);
    zxtest::RecordingFrameSink sink;
    CImageViewerController::SetFrameSink(id, &sink);
    CImageViewerController::SetRenderQuality(id, 1.0);
    EXPECT_EQ(sink.frames, 1);
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    {
      // The vector is shared by the two workers, so the push is guarded. The final checks need no
      // lock because they run after both joins.
      std::lock_guard<std::mutex> lock(m);
      renderViews.push_back(manager->Find(id)->viewObject->GetRenderView());
    }
    ++ready;
    while (ready < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    CImageViewerController::CloseView(id, true);
    CImageViewerController::Shutdown();
  };
  std::thread a(body, 51), b(body, 52);
  a.join();
  b.join();
  ASSERT_EQ(renderViews.size(), 2u);
  EXPECT_NE(renderViews[0], renderViews[1]);
}

// The agency on a render view with an image stack, its events recorded by the owner.
struct RecordingOwner : CTavoViewBase {
  std::vector<int> types;
  RecordingOwner() : CTavoViewBase(nullptr) {}
  void ForwardEvent(ViewEvent* e, int) override { types.push_back(e->type); }
};

using zxtest::on_worker;

// The agency finds its render view by id and is checked from two sides: values read back through
// its getters, and the event types that reach the owner. The sections share one agency and build
// on each other's state, so their order matters.
TEST(ViewAgencyGl, SendersFollowTheirRules) {
  on_worker([] {
    HostViewRecord host{61, 1061, 64, 64};
    COpensView* view = COpensView::Create(&host);
    auto volume = zxtest::ctPhantom(24, 24, 12, 1.0, 1.0, 2.0);
    CViewData* data = zxtest::viewData(volume, 1024, 1, nullptr, 400, 1064);
    view->GetView()->SetViewData(data, true);
    view->GetView()->CreateImageStack();
    RecordingOwner owner;
    CViewAgency agency(&owner, view->GetViewId());
    // Zoom bounds on the parallel scale (0 .. 2000 by default).
    CameraRecord camera{};
    ASSERT_TRUE(agency.GetCamera(&camera));
    camera.parallelScale = 1500;
    ASSERT_TRUE(agency.SetCamera(&camera, false));
    agency.Zoom(2);  // 3,000 > 2,000: refused
    agency.GetCamera(&camera);
    EXPECT_DOUBLE_EQ(camera.parallelScale, 1500);
    // 1500 x 0.5 = 750 lies within the bounds and is taken, which also shows that the refusal
    // above left the agency usable.
    agency.Zoom(0.5);
    agency.GetCamera(&camera);
    EXPECT_NEAR(camera.parallelScale, 750, 1e-6);
    {
      // "ZoomDirection" inverts the factor: 2 is sent as 0.5.
      zxtest::TempDir dir;
      ASSERT_TRUE(write_profile_string("General", "ZoomDirection", "1", dir.file("viewer.ini")));
      CConfigMgr::GetInstance()->SetProfilePath(dir.file("viewer.ini").c_str());
      CViewAgency inverted(&owner, view->GetViewId());
      // The path is reset before Zoom is called, so the result below depends on the agency having
      // read the setting while it was constructed. It also keeps the temporary file from affecting
      // later agencies.
      CConfigMgr::GetInstance()->SetProfilePath(nullptr);
      // Starting from 1500 separates the cases: an uninverted 2 would ask for 3000 and be refused,
      // leaving 1500, while the inverted one gives 750.
      camera.parallelScale = 1500;
      ASSERT_TRUE(inverted.SetCamera(&camera, false));
      inverted.Zoom(2);
      inverted.GetCamera(&camera);
      EXPECT_NEAR(camera.parallelScale, 750, 1e-6);
    }
    // Window: the cached pair sends nothing; a drag adds to it.
    agency.SetWindowLevel(400, 40);
    // The first call brings the cache to 400 and 40. Clearing the log after it means that only
    // events from the repeated call could show up.
    owner.types.clear();
    agency.SetWindowLevel(400, 40);
    EXPECT_TRUE(owner.types.empty());
    // The arguments are differences: 400 + 3 = 403 for the width and 40 - 2 = 38 for the level.
    agency.AdjustWindowLevel(3, -2, true);
    int width = 0, level = 0;
    ASSERT_TRUE(agency.GetWindowLevel(&width, &level));
    EXPECT_EQ(width, 403);
    EXPECT_EQ(level, 38);
    // A layout posts slice, thickness, labels, then orientation.
    owner.types.clear();
    agency.ShowCoronal();
    // The comparison covers order as well as content, so an extra, missing or swapped event fails
    // it.
    EXPECT_EQ(owner.types, (std::vector<int>{1, 7, 8, 6}));
    EXPECT_EQ(agency.GetOrientation(), 2);
    EXPECT_GT(agency.GetSliceCount(), 0);
    // Volume commands wait for volume mode.
    VRPresetRecord preset{};
    owner.types.clear();
    // At this point there is no volume actor, and the call must simply have no effect. The same
    // call is repeated once the actor exists, still outside volume mode, and row 1 has to stay
    // disabled.
    agency.SetVolumeRowPreset(1, &preset);
    agency.CreateVolumeActor();
    EXPECT_EQ(view->GetView()->GetVolumeActor() != nullptr, true);
    agency.SetVolumeRowPreset(1, &preset);
    EXPECT_FALSE(view->GetView()->GetVolumeActor()->GetRow(1).enabled);
    agency.EnterVRMode();
    // The first point keeps its zeros from the initialisation, so the preset is a ramp from there
    // to opacity 1 at X = 100.
    preset.PointCount = 2;
    preset.Points[1].X = 100;
    preset.Points[1].Opacity = 1;
    agency.SetVolumeRowPreset(1, &preset);
    EXPECT_TRUE(view->GetView()->GetVolumeActor()->GetRow(1).enabled);
    EXPECT_FALSE(agency.ApplyCommand141());
    EXPECT_FALSE(agency.ApplyCommand95(4));
    // Colour maps: kind 1 the inverted grey ramp, every other kind the grey ramp.
    for (const auto& [kind, inverted] : std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, false}, {7, false}}) {
      agency.SetColorMap(kind);
      // Room for 256 entries of three bytes each.
      uint8_t rgb[768];
      agency.GetColorMapRGB(rgb);
      // Both ends and one entry off the middle are enough to tell the ramps apart: entry 40 is 40
      // on the grey ramp and 215 on the inverted one.
      for (int i : {0, 40, 255}) {
        const int g = inverted ? 255 - i : i;
        EXPECT_EQ(rgb[3 * i], g) << "kind " << kind << " entry " << i;
        EXPECT_EQ(rgb[3 * i + 1], g) << "kind " << kind << " entry " << i;
        EXPECT_EQ(rgb[3 * i + 2], g) << "kind " << kind << " entry " << i;
      }
    }
    // Without its render view an agency builds no table.
    CViewAgency lost(&owner, 9999);
    lost.SetColorMap(1);
    uint8_t rgb[768];
    lost.GetColorMapRGB(rgb);
    // An inverted ramp would begin with 255. The buffer is not initialised, so the 0 has to be
    // written by GetColorMapRGB itself.
    EXPECT_EQ(rgb[0], 0);
    // A text longer than 255 characters is cut.
    const std::string text(300, 'x');
    int out[2] = {0, 0};
    TextDescription d{5, 5, 0, 12, 1, 1, 1, text.c_str()};
    EXPECT_TRUE(agency.SetText(out, d));
    // The view lets go of its data before it is destroyed, and the test gives up its own reference
    // last.
    view->GetView()->SetViewData(nullptr, false);
    COpensView::Destroy(view->GetViewId());
    data->Release();
  });
}

// Render(false) clears the pending redraw, so each check that follows an operation tells whether
// that operation asked for a new one.
TEST(ViewLogicGl, RedrawOnceAndOperationsThatChangeNothing) {
  std::thread worker([] {
    Phantom phantom(16);
    HostViewRecord host{71, 1071, 48, 48};
    const int id = CImageViewerController::CreateDialogView(&host);
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    CTavoViewObject* v = manager->Find(id)->viewObject;
    int w = 0, l = 0;
    CImageViewerController::GetWindowLevel(id, &w, &l);
    // Without a series the view reports 10 for both values; the phantom's own window would be 1000
    // and 300.
    EXPECT_EQ(w, 10);
    EXPECT_EQ(l, 10);
    CImageViewerController::SetViewRect(id, 0, 0, 48, 48);
    CImageViewerController::SetSeries(id, phantom.list);
    CTavoSeries* series = v->GetSeries();
    ASSERT_NE(series, nullptr);
    v->Render(false);
    EXPECT_FALSE(v->IsInteracting());
    v->SetSeries(series, true);  // the shown series: nothing
    EXPECT_FALSE(v->IsInteracting());
    v->SetOrientation(0);  // the current orientation: nothing
    EXPECT_FALSE(v->IsInteracting());
    // Binding the same button twice, to two different operations, changes no picture and must not
    // ask for a redraw either.
    v->SetMouseBinding(0, 7);
    v->SetMouseBinding(0, 10);
    v->OnCommand(1077, 0);  // not in volume mode: dropped
    EXPECT_FALSE(v->IsInteracting());
    // Map 1 is the inverted ramp, and the background turns white with it. Unlike the operations
    // above, this one does change the picture, so a redraw becomes due.
    v->SetColorMap(1);
    EXPECT_EQ(v->GetBackgroundColor(), 0xFFFFFF);
    EXPECT_TRUE(v->IsInteracting());
    v->Render(false);
    EXPECT_FALSE(v->IsInteracting());
    // A point is packed into 64 bits with x in the low half and y in the high half. The view is 48
    // wide, so x runs from 0 to 47 and 48 is already outside.
    EXPECT_FALSE(v->ContainsPoint(uint64_t(48) | (uint64_t(10) << 32))) << "the edge";
    EXPECT_TRUE(v->ContainsPoint(uint64_t(47) | (uint64_t(10) << 32)));
    CImageViewerController::ClearSeries(id);
    EXPECT_EQ(v->GetSeries(), nullptr);
    // Clearing the series also switches the interaction off, so input no longer acts on a view
    // that shows nothing.
    EXPECT_FALSE(v->GetInteraction()->IsEnabled());
    CImageViewerController::Shutdown();
  });
  worker.join();
}

// Logs the interactor's button handlers that the events reach.
class ButtonLog : public CInteractorStyle {
 public:
  // Emptied before each operation, so comparing it with a one-element vector demands exactly one
  // handler call, and the right one.
  std::vector<std::string> calls;
  void BuildMenu() override {}
  void OnButton0Down() override { calls.push_back("0 down"); }
  void OnButton0Up() override { calls.push_back("0 up"); }
  void OnButton1Down() override { calls.push_back("1 down"); }
  void OnButton1Up() override { calls.push_back("1 up"); }
  void OnButton2Down() override { calls.push_back("2 down"); }
  void OnButton2Up() override { calls.push_back("2 up"); }
};

// Button numbers differ between the window and the interactor, so each operation is checked twice:
// by the handler it reaches and by the button the event record shows as held.
TEST(ViewLogicGl, EachButtonOperationReachesItsInteractorHandler) {
  std::thread worker([] {
    Phantom phantom(16);
    HostViewRecord host{72, 1072, 48, 48};
    const int id = CImageViewerController::CreateDialogView(&host);
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    CTavoViewObject* v = manager->Find(id)->viewObject;
    CImageViewerController::SetViewRect(id, 0, 0, 48, 48);
    CImageViewerController::SetSeries(id, phantom.list);
    ButtonLog log;
    CWindowInteractor* interactor = v->GetInteraction();
    // The interactor is enabled only because a series is shown; clearing it would disable the
    // interactor and no handler would be expected to run.
    ASSERT_TRUE(interactor->IsEnabled());
    // The style is added by pointer to a local, which outlives the Shutdown call at the end of the
    // lambda.
    interactor->AddStyle(&log);
    // The window's buttons 2, 1, 3 are the interactor's 0, 1, 2; each press holds the
    // record's button of the same number as the operation.
    const struct {
      const char* name;
      std::function<void()> op;
      const char* handler;
      // The flag that must be set after the operation, or null when none may be. Comparing against
      // null gives false for all three buttons, which is what a release has to leave.
      bool InteractorEvent::*held;
    } cases[] = {
        {"Button2Down", [&] { v->OnButton2Down(nullptr, 10, 11, 0, 0); }, "0 down",
         &InteractorEvent::Button2Down},
        {"Button2Up", [&] { v->OnButton2Up(nullptr, 10, 11, 0, 0); }, "0 up", nullptr},
        {"Button2Click", [&] { v->OnButton2Click(nullptr, 12, 13); }, "0 down",
         &InteractorEvent::Button2Down},
        {"Button2Up", [&] { v->OnButton2Up(nullptr, 12, 13, 0, 0); }, "0 up", nullptr},
        {"Button1Down", [&] { v->OnButton1Down(nullptr, 14, 15, 0, 0); }, "1 down",
         &InteractorEvent::Button1Down},
        {"Button1Up", [&] { v->OnButton1Up(nullptr, 14, 15, 0, 0); }, "1 up", nullptr},
        {"Button3Down", [&] { v->OnButton3Down(nullptr, 16, 17, 0, 0); }, "2 down",
         &InteractorEvent::Button3Down},
        {"Button3Up", [&] { v->OnButton3Up(nullptr, 16, 17, 0, 0); }, "2 up", nullptr},
    };
    // The cases depend on their order: each press is followed by its own release, so the next
    // press starts with no button held.
    for (const auto& c : cases) {
      log.calls.clear();
      c.op();
      EXPECT_EQ(log.calls, std::vector<std::string>{c.handler}) << c.name;
      const InteractorEvent& e = interactor->GetEvent();
      for (bool InteractorEvent::*button :
           {&InteractorEvent::Button1Down, &InteractorEvent::Button2Down,
            &InteractorEvent::Button3Down})
        EXPECT_EQ(e.*button, button == c.held) << c.name;
    }
    EXPECT_EQ(interactor->GetEvent().ButtonValue, 0);
    v->OnButton2Click(nullptr, 12, 13);
    // The releases above left 0 here, so the 1 comes from the click.
    EXPECT_EQ(interactor->GetEvent().ButtonValue, 1) << "a click is a press of value 1";
    v->OnButton2Up(nullptr, 12, 13, 0, 0);
    CImageViewerController::Shutdown();
  });
  worker.join();
}

TEST(ViewAgencyGl, NamedAnnotationSendersReachTheirKinds) {
  on_worker([] {
    HostViewRecord host{62, 1062, 64, 64};
    COpensView* view = COpensView::Create(&host);
    // The fallback of -1 differs from both expected counts, so it cannot be mistaken for one. The
    // counter holds views made minus one: 0 after the first and 1 after the second.
    EXPECT_EQ(thread_registry_get_int(kCountRenderViewsMade, -1), 0) << "first view counts 0";
    COpensView* second = COpensView::Create(&host);
    EXPECT_EQ(thread_registry_get_int(kCountRenderViewsMade, -1), 1);
    COpensView::Destroy(second->GetViewId());
    auto volume = zxtest::ctPhantom(16, 16, 8, 1.0, 1.0, 2.0);
    CViewData* data = zxtest::viewData(volume, 1024, 1, nullptr, 400, 1064);
    view->GetView()->SetViewData(data, true);
    view->GetView()->CreateImageStack();
    RecordingOwner owner;
    CViewAgency agency(&owner, view->GetViewId());
    CActorManager* m = view->GetView()->GetActorManager();
    // One row per kind: the agency's create, remove and show senders as member pointers, and a
    // lookup in the actor manager. The lookup bypasses the agency, so it confirms what the senders
    // did rather than what they answered.
    struct Kind {
      const char* name;
      bool (CViewAgency::*create)(int32_t*);
      bool (CViewAgency::*remove)(int32_t*);
      bool (CViewAgency::*show)(int, int);
      std::function<bool(int)> found;
    } kinds[] = {
        {"rect", &CViewAgency::CreateRect, &CViewAgency::RemoveRect, &CViewAgency::ShowRect,
         [m](int id) { return m->FindRect(id) != nullptr; }},
        {"ellipse", &CViewAgency::CreateEllipse, &CViewAgency::RemoveEllipse,
         &CViewAgency::ShowEllipse, [m](int id) { return m->FindEllipse(id) != nullptr; }},
        {"glyph", &CViewAgency::CreateGlyph, &CViewAgency::RemoveGlyph, &CViewAgency::ShowGlyph,
         [m](int id) { return m->FindGlyph(id) != nullptr; }},
        {"line", &CViewAgency::CreateLine, &CViewAgency::RemoveLine, &CViewAgency::ShowLine,
         [m](int id) { return m->FindLine(id) != nullptr; }},
    };
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.name);
      // The id serves as input and output: zero goes in, and the create call writes the new
      // actor's id back for the show and remove calls.
      int32_t id = 0;
      ASSERT_TRUE((agency.*k.create)(&id));
      EXPECT_GE(id, 1) << "the new id comes back";
      EXPECT_TRUE(k.found(id));
      // Showing with 0 hides the actor but does not delete it; the removal below still has to find
      // it.
      EXPECT_TRUE((agency.*k.show)(id, 0));
      ASSERT_TRUE((agency.*k.remove)(&id));
      EXPECT_FALSE(k.found(id));
    }
    PolygonCreateRecord create{0, 0};
    ASSERT_TRUE(agency.CreatePolygon(&create));
    ASSERT_GE(create.id, 1);
    // Four points of x, y and z each. Elements 6 to 8 are the third point (9, 9, 0), which is why
    // index 6 is expected to read 9 below.
    double points[12] = {1, 1, 0, 9, 1, 0, 9, 9, 0, 1, 9, 0};
    PolygonPointsRecord set{create.id, points, 4};
    EXPECT_TRUE(agency.SetPolygonGeometry(&set));
    // The record goes in with no buffer. GetPolygonPoints allocates one and fills in the count,
    // and the caller frees it with delete[].
    PolygonPointsRecord got{create.id, nullptr, 0};
    ASSERT_TRUE(agency.GetPolygonPoints(&got));
    ASSERT_EQ(got.count, 4);
    EXPECT_EQ(got.points[6], 9);
    delete[] got.points;
    EXPECT_TRUE(agency.ShowPolygon(create.id, 1));
    int32_t polygon = create.id;
    EXPECT_TRUE(agency.RemovePolygon(&polygon));
    // The caller's id goes as it is: one below 1 stays below 1, and makes a new text.
    const size_t anchoredBefore = m->AnchoredTexts().size();
    int32_t anchored = 0, another = 0, chosenAnchored = 5;
    ASSERT_TRUE(agency.CreateAnchoredText(&anchored));
    ASSERT_TRUE(agency.CreateAnchoredText(&another));
    ASSERT_TRUE(agency.CreateAnchoredText(&chosenAnchored));
    EXPECT_EQ(anchored, 0);
    EXPECT_EQ(another, 0);
    EXPECT_EQ(chosenAnchored, 5);
    // Two creations with id 0 and one with the unused id 5 make three new texts.
    EXPECT_EQ(m->AnchoredTexts().size(), anchoredBefore + 3);
    ASSERT_TRUE(agency.CreateAnchoredText(&chosenAnchored));  // found: no new one
    EXPECT_EQ(m->AnchoredTexts().size(), anchoredBefore + 3);
    EXPECT_TRUE(agency.ShowAnchoredText(5, 0));
    EXPECT_TRUE(agency.RemoveAnchoredText(&chosenAnchored));
    EXPECT_EQ(m->FindAnchoredText(5), nullptr);
    int out[2] = {0, 0};
    TextDescription first{4, 4, 0, 12, 1, 1, 1, "first"};
    TextDescription chosen{4, 36, 9, 12, 1, 1, 1, "nine"};
    const size_t textsBefore = m->Texts().size();
    ASSERT_TRUE(agency.SetText(out, first));
    // Sending the same description again makes a second text because its id stays 0. With the one
    // numbered 9, which is found on its second call, that gives three new texts from four calls.
    ASSERT_TRUE(agency.SetText(out, first));  // below 1: another new text
    ASSERT_TRUE(agency.SetText(out, chosen));
    ASSERT_TRUE(agency.SetText(out, chosen));  // found by its id
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(m->Texts().size(), textsBefore + 3);
    // Changes the string of the existing text 9; the lookup below must return the new string under
    // the same id.
    ASSERT_TRUE(agency.SetTextString(out, 9, "changed"));
    ASSERT_NE(m->FindText(9), nullptr);
    EXPECT_STREQ(m->FindText(9)->GetText(), "changed");
    EXPECT_TRUE(agency.ShowText(9, 0));
    view->GetView()->SetViewData(nullptr, false);
    COpensView::Destroy(view->GetViewId());
    data->Release();
  });
}

// With both layers, the 2D plane is set first and the volume actor places the camera last.
TEST(VolumeViewGl, PlaneWithBothLayersLeavesTheVolumeCamera) {
  on_worker([] {
    HostViewRecord host{63, 1063, 64, 64};
    COpensView* view = COpensView::Create(&host);
    auto volume = zxtest::ctPhantom(16, 16, 8, 1.0, 1.0, 2.0);
    CViewData* data = zxtest::viewData(volume, 1024, 1, nullptr, 400, 1064);
    view->GetView()->SetViewData(data, true);
    view->GetView()->CreateImageStack();
    // Makes the volume actor beside the image stack, as the next check confirms, so the plane
    // command below has both layers to serve.
    ASSERT_TRUE(view->Execute(120, nullptr));
    ASSERT_NE(view->GetView()->GetVolumeActor(), nullptr);
    // The origin sits at a corner so that the focal point is telling: a camera aimed at the middle
    // of the slice would miss it.
    PlaneRecord plane{{0, 0, 6}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // origin at a corner
    ArgumentBuffer b;
    b.PushPointer(&plane);
    ASSERT_TRUE(view->Execute(116, &b));
    CameraRecord camera{};
    ArgumentBuffer c;
    // The buffer carries the record's address, so the command writes its answer straight into
    // camera.
    c.PushPointer(&camera);
    ASSERT_TRUE(view->Execute(92, &c));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.focalPoint[i], plane.origin[i], 1e-9) << i;
    view->GetView()->SetViewData(nullptr, false);
    COpensView::Destroy(view->GetViewId());
    data->Release();
  });
}

TEST(ViewLogicGl, SliceCopiesBoundsKeysAndSlabOperations) {
  std::thread worker([] {
    Phantom phantom(16);
    HostViewRecord host{72, 1072, 48, 48};
    const int id = CImageViewerController::CreateDialogView(&host);
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    CTavoViewManager::Entry* entry = manager->Find(id);
    CTavoViewObject* v = entry->viewObject;
    // The markers 99 here and 7 in the bounds below show that these calls leave their outputs
    // alone while there is no series.
    int index = 99;
    v->CopySliceIndex(&index);
    EXPECT_EQ(index, 99) << "no series: untouched";
    double lo[3] = {7, 7, 7}, hi[3] = {7, 7, 7};
    const double zero[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    v->GetVolumeBounds(lo, hi, zero, x, y, z);
    EXPECT_EQ(lo[0], 7) << "no series: untouched";
    CImageViewerController::SetViewRect(id, 0, 0, 48, 48);
    CImageViewerController::SetSeries(id, phantom.list);
    v->CopySliceIndex(&index);
    EXPECT_EQ(index, v->GetAgency()->GetSliceIndex());
    // Bounds in a frame with x and y swapped and the origin moved by 10 along world x.
    v->GetVolumeBounds(lo, hi, zero, x, y, z);
    double slo[3], shi[3];
    const double origin[3] = {10, 0, 0};
    // With the axes given as y, x, z, component 0 of the result measures world y and component 1
    // measures world x less the origin's 10. So slo[1] must equal lo[0] - 10, while the z bounds
    // stay the same.
    v->GetVolumeBounds(slo, shi, origin, y, x, z);
    EXPECT_NEAR(shi[0] - slo[0], hi[1] - lo[1], 1e-9);
    EXPECT_NEAR(slo[1], lo[0] - 10, 1e-9);
    EXPECT_NEAR(shi[1], hi[0] - 10, 1e-9);
    EXPECT_NEAR(slo[2], lo[2], 1e-9);
    // Guards the comparisons above, which bounds of zero size could also satisfy.
    EXPECT_GT(hi[0] - lo[0], 1);
    double max = 0;
    EXPECT_EQ(v->GetMaxSlabThickness(&max), 250.0);
    EXPECT_EQ(max, 250.0);
    // Wrapped in std::function because each lambda has its own type and the braced list needs a
    // single one. Each round first clears the pending redraw, so the flag afterwards belongs to
    // that operation alone.
    for (auto op : {std::function<void()>([v] { v->RefineSlabSampling(1); }),
                    std::function<void()>([v] { v->SetRenderMode(0); }),
                    std::function<void()>([v] { v->MoveSliceTo(0, 0, 0); })}) {
      v->Render(false);
      op();
      EXPECT_TRUE(v->IsInteracting());
    }
    // The key enters at the window and has to travel through the logic object to the interactor's
    // event record, code and value both intact.
    entry->window->OnKeyDown(65, 3);
    EXPECT_EQ(v->GetInteraction()->GetEvent().KeyCode, 65);
    EXPECT_EQ(v->GetInteraction()->GetEvent().KeyValue, 3);
    CImageViewerController::Shutdown();
  });
  worker.join();
}

// A render view whose view cannot be allocated gives its host window back, and the
// logic object that asked for it answers false and goes on without one.
TEST(RenderViewGl, AViewThatCannotBeAllocatedGivesItsWindowBack) {
  std::thread worker([] {
    // Failures are matched by size alone. If the two sizes were equal, the render view's own
    // allocation would be the one to fail, and the window's release would never be put to the
    // test.
    ASSERT_NE(sizeof(CView2DImage), sizeof(COpensView));
    HostViewRecord host{66, 1066, 48, 48};
    COpensView* kept = COpensView::Create(&host);  // the window stays referenced by it
    auto* engine = static_cast<CRenderEngine*>(thread_registry_get(kRegRenderEngine));
    ASSERT_NE(engine, nullptr);
    failAllocationOf(sizeof(CView2DImage));
    EXPECT_THROW(COpensView::Create(&host), std::bad_alloc);
    EXPECT_EQ(failSize, 0u) << "the view's allocation was the one that failed";
    // Views of one host share a window, so the count is 1 with or without a leaked hold. The
    // difference appears when the kept view is destroyed: with a hold left over, the count could
    // not drop to 0.
    EXPECT_EQ(engine->GetWindowCount(), 1u);
    COpensView::Destroy(kept->GetViewId());
    EXPECT_EQ(engine->GetWindowCount(), 0u) << "the failed view's hold was given back";

    // No other view uses this host, so here a window left behind would show up in the count at
    // once.
    HostViewRecord other{67, 1067, 48, 48};
    failAllocationOf(sizeof(CView2DImage));
    const int id = CImageViewerController::CreateDialogView(&other);
    EXPECT_EQ(failSize, 0u);
    ASSERT_GE(id, 1001) << "the view is listed without a render view";
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    CTavoViewObject* object = manager->Find(id)->viewObject;
    EXPECT_EQ(object->GetRenderView(), nullptr);
    EXPECT_EQ(engine->GetWindowCount(), 0u) << "no window kept for the host";
    // The armed failure was used up by the first attempt, so this one can succeed on the same
    // object.
    EXPECT_TRUE(object->CreateRenderView()) << "a later attempt builds it";
    EXPECT_NE(object->GetRenderView(), nullptr);
    CImageViewerController::Shutdown();
  });
  worker.join();
}

// A view whose window or logic object cannot be allocated answers -1 and lists nothing;
// what was made for it is freed (a leak here fails the sanitised run).
TEST(ControllerGl, ViewsThatCannotBeBuiltAnswerMinusOne) {
  std::thread worker([] {
    // The three sizes must differ pairwise, because a failure armed for one type would otherwise
    // strike another and test the wrong stage.
    ASSERT_NE(sizeof(CTavoView), sizeof(CTavoViewObject));
    ASSERT_NE(sizeof(CTavoView), sizeof(CTavoViewManager::Entry));
    ASSERT_NE(sizeof(CTavoViewObject), sizeof(CTavoViewManager::Entry));
    // Making the controller first puts the view manager into the registry, so the test can inspect
    // its list even though the first creations fail.
    CImageViewerController::GetInstance();
    auto* manager = static_cast<CTavoViewManager*>(thread_registry_get(kRegViewManager));
    HostViewRecord host{68, 1068, 48, 48};
    const struct {
      const char* name;
      int (*create)(HostViewRecord*);
      std::size_t size;
      // How many allocations of this size are let through before the one that fails.
      int skip;
    } cases[] = {
        {"slice view, window", &CImageViewerController::CreateDialogView, sizeof(CTavoView), 0},
        {"slice view, its logic object", &CImageViewerController::CreateDialogView,
         sizeof(CTavoViewObject), 0},
        {"volume view, window", &CImageViewerController::CreateView, sizeof(CTavoView), 0},
        // The window's own logic object is made; the volume one that replaces it fails.
        {"volume view, volume logic object", &CImageViewerController::CreateView,
         sizeof(CTavoViewObject), 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      failAllocationOf(c.size, c.skip);
      EXPECT_EQ(c.create(&host), -1);
      EXPECT_EQ(failSize, 0u) << "the armed allocation was reached";
      EXPECT_TRUE(manager->Entries().empty());
    }
    const int id = CImageViewerController::CreateView(&host);
    // The exact number is left open, since failed attempts may or may not use up ids. What counts
    // is that a view can still be built after the failures.
    EXPECT_GE(id, 1001);
    EXPECT_EQ(manager->Entries().size(), 1u);
    CImageViewerController::CloseView(id, true);
    CImageViewerController::Shutdown();
  });
  worker.join();
}

}  // namespace
