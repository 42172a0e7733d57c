// Render views on real (hidden) X windows, driven by numbered commands on a worker thread.
#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkCamera.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageProperty.h>
#include <vtkImageReslice.h>
#include <vtkRenderWindow.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>
#include <vtkMatrix4x4.h>
#include <vtkSmartPointer.h>
#include <vector>

#include "VtkTestSupport.h"
#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/CActorCrossLine.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/CActorManager.h"
#include "desktop/qPane/qPane/CActorPolygon.h"
#include "desktop/qPane/qPane/CActorRect.h"
#include "desktop/qPane/qPane/CActorRender.h"
#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/CActorVRMulti.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CView2DImage.h"
#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/HostViewRecord.h"
#include "desktop/qPane/qPane/QMSDKFrame.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/annotationRecords.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "tests/desktop/qPane/qPane/ViewTestSupport.h"
// X headers last: their macros clash with the test framework's names.
#include <vtkXOpenGLRenderWindow.h>

namespace {

// Several threads use X in this program: before any other Xlib call.
const Status g_xThreads = XInitThreads();

using zxtest::on_worker;

// A render view of width x height showing a CT phantom through its image stack.
struct ViewFixture {
  // The view is created from this record's address, and
  // AxialWithoutAutoOrientationAndFitBothAspects resizes the window by writing to it, so the
  // record has to outlive the view. As a member it does: the destructor body destroys the view
  // before the members go.
  HostViewRecord host;
  COpensView* view;
  CView2DImage* image;
  // Stays null when the fixture is built without an image. The tests that put their own data into
  // such a view also release it themselves.
  CViewData* data = nullptr;

  // With withImage false only the view is made, with no data and no image stack, which is the
  // state the "bare" tests need. Fixtures that live together on one thread take different host
  // ids, because views on the same host share one window.
  ViewFixture(int width, int height, unsigned long hostId = 7, const double* world = nullptr,
              int pose = 0, int entry = 0, bool withImage = true) {
    host.hostWindow = hostId;
    host.drawWindow = hostId + 1000;
    host.width = width;
    host.height = height;
    view = COpensView::Create(&host);
    image = view->GetView();
    if (!withImage) return;
    auto volume = zxtest::ctPhantom(32, 32, 24, 1.0, 1.0, 1.5);
    data = zxtest::viewData(volume, 1024, 1, world, 400, 1064);
    // Pose and entry go into the data before the view receives it, so that the stack is built from
    // their final values.
    data->SetBodyPose(pose);
    data->SetBodyEntry(entry);
    // The data has to be in the view before the stack is built: ActorManagerGl shows that a view
    // without data has no image stack.
    image->SetViewData(data, true);
    image->CreateImageStack();
  }
  ~ViewFixture() {
    // The view is destroyed by its id and before the data it shows, so the fixture gives up its
    // own hold on the data only when the view is gone.
    COpensView::Destroy(view->GetViewId());
    if (data) data->Release();
  }
  vtkRenderer* renderer() const { return image->GetRenderers()->GetRenderer(0); }
  vtkCamera* camera() const { return renderer()->GetActiveCamera(); }
  // Command 83 answers through a pointer: the buffer carries the address of r and the command
  // fills r. The record packs four texts at offsets 0, 3, 6 and 9, so one edge holds at most two
  // letters and a terminator. An axial layout reads, for example, "R,L,A,P".
  std::string labels() const {
    LabelRecord r{};
    ArgumentBuffer b;
    b.PushPointer(&r);
    EXPECT_TRUE(view->Execute(83, &b));
    // left, right, top, bottom
    return std::string(r.labels + 0) + "," + std::string(r.labels + 3) + "," +
           std::string(r.labels + 6) + "," + std::string(r.labels + 9);
  }
};

// The tolerance is absolute and applies to each component separately, not to the distance between
// the two points.
void expect_near3(const double* a, const double* b, double tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " " << i;
}

// View ids are counted per thread. The inner thread neither sees view 1 of the outer one nor
// continues its numbering, so its first view is 1 again.
TEST(RenderViewGl, IdsPerThreadAndDestroyTwice) {
  on_worker([] {
    HostViewRecord a{11, 1011, 64, 64}, b{12, 1012, 64, 64};
    COpensView* first = COpensView::Create(&a);
    COpensView* second = COpensView::Create(&b);
    EXPECT_EQ(first->GetViewId(), 1);
    EXPECT_EQ(second->GetViewId(), 2);
    EXPECT_EQ(COpensView::Find(2), second);
    std::thread other([] {
      HostViewRecord c{13, 1013, 64, 64};
      EXPECT_EQ(COpensView::Find(1), nullptr);
      COpensView* view = COpensView::Create(&c);
      // This 1 is the inner thread's own view. The inner thread then frees its per-thread objects
      // itself, as on_worker does that just for the thread it starts.
      EXPECT_EQ(view->GetViewId(), 1);
      COpensView::Destroy(1);
      COpensView::FreeViewList();
      ReleaseRenderResources();
      CConfigMgr::ReleaseInstance();
    });
    other.join();
    COpensView::Destroy(1);
    // Destroying an id that no longer exists does nothing, and the remaining view keeps its id of
    // 2 instead of moving up.
    COpensView::Destroy(1);
    EXPECT_EQ(COpensView::Find(1), nullptr);
    EXPECT_EQ(COpensView::Find(2), second);
    COpensView::Destroy(2);
  });
}

TEST(RenderViewGl, SwitchCommandsSetTheViewState) {
  on_worker([] {
    // No image is needed here, as the three commands just set the view's state: 21 sets it to 2,
    // 23 sets it back to 0, and 24 leaves it at 0.
    ViewFixture f(64, 64, 7, nullptr, 0, 0, false);
    EXPECT_TRUE(f.view->Execute(21, nullptr));
    EXPECT_EQ(f.view->GetViewState(), 2);
    EXPECT_TRUE(f.view->Execute(23, nullptr));
    EXPECT_EQ(f.view->GetViewState(), 0);
    EXPECT_TRUE(f.view->Execute(24, nullptr));
    EXPECT_EQ(f.view->GetViewState(), 0);
  });
}

TEST(RenderViewGl, TwoViewsOnOneHostShareTheWindowUntilBothClose) {
  on_worker([] {
    HostViewRecord a{21, 1021, 64, 64};
    COpensView* first = COpensView::Create(&a);
    // Using the same record gives both views the same host window, and that is what makes them
    // share one render window.
    COpensView* second = COpensView::Create(&a);
    vtkRenderWindow* window = first->GetView()->GetRenderWindow();
    EXPECT_EQ(window, second->GetView()->GetRenderWindow());
    COpensView::Destroy(first->GetViewId());
    // The raw window pointer does not keep the window alive; at this point the second view does.
    // After the second Destroy below, it must not be used any more.
    second->Render();  // still a live window
    EXPECT_GE(window->GetReferenceCount(), 1);
    COpensView::Destroy(second->GetViewId());
  });
}

// Every command code with the arguments its row takes (zeros; records null) on a view
// without actors and on one with its image stack.
TEST(ViewCommandsGl, EveryCodeAsATable) {
  on_worker([] {
    // Both views live on one thread, hence the different host ids 31 and 32. The codes run one
    // after another on the same two views, so each command meets the state its predecessors left.
    ViewFixture bare(96, 96, 31, nullptr, 0, 0, false);
    ViewFixture full(96, 96, 32);
    auto run = [](COpensView* view, int code) {
      // A fresh buffer for each call keeps one command's answer from becoming the next one's
      // arguments. The eight zero doubles are 64 zero bytes, which read equally well as integers 0
      // or as null pointers.
      ArgumentBuffer b;
      for (int i = 0; i < 8; ++i) b.PushDouble(0.0);
      return view->Execute(code, &b);
    };
    // Codes that report false on a view without actors / with an image actor.
    const std::vector<int> falseBare = {11, 27, 36, 37, 38, 77, 79, 80, 81, 82, 83, 86, 92, 93,
                                        94, 95, 116, 130, 141};
    // Compared with the bare view, 11, 79, 81 and 82 are gone from the list: they just need an
    // image actor. Codes such as 83 and 130 stay, because here they get a null record; other tests
    // run them with a real one.
    const std::vector<int> falseFull = {27, 36, 37, 38, 77, 80, 83, 86, 92, 93, 94, 95, 116,
                                        130, 141};
    auto contains = [](const std::vector<int>& v, int c) {
      return std::find(v.begin(), v.end(), c) != v.end();
    };
    // The range goes past the last known code on purpose: 142 to 145 have to be refused on both
    // views, which is what the "code <= 141" below expects.
    for (int code = 0; code <= 145; ++code) {
      if (code == 1) continue;  // detaching is checked below
      EXPECT_EQ(run(bare.view, code), !contains(falseBare, code) && code <= 141) << code;
      EXPECT_EQ(run(full.view, code), !contains(falseFull, code) && code <= 141) << code;
    }
    // Commands that read arguments fail without a buffer; 2-8, 12, 98, 99 accept none.
    for (int code : {9, 11, 15, 16, 17, 20, 30, 31, 35, 40, 50, 71, 72, 84, 96, 122})
      EXPECT_FALSE(full.view->Execute(code, nullptr)) << code;
    for (int code : {2, 3, 4, 5, 6, 7, 8, 12, 18, 19, 29, 98, 99, 110, 111, 119})
      EXPECT_TRUE(full.view->Execute(code, nullptr)) << code;
    // An overrun of the block fails the command.
    ArgumentBuffer full32;
    // 32 doubles make 256 bytes. After one more integer the buffer has to report the failure
    // itself, without any command being run.
    for (int i = 0; i < 32; ++i) full32.PushDouble(0);
    full32.PushInt(1);
    EXPECT_TRUE(full32.Failed());
  });
}

// The steps share one view and build on each other: the zoom made by 20, for instance, is still in
// force when 131 and the cross line are checked. Take care when moving a step.
TEST(ViewCommandsGl, EffectsOfSelectedRows) {
  on_worker([] {
    ViewFixture f(128, 96, 41);
    ArgumentBuffer b;
    // 31 then 79 reads the window back; 29 restores the series' default.
    b.PushInt(900);
    // Window goes first and level second. Command 79 writes its answer into the same block, in the
    // same order, and Rewind is needed before the answer can be popped.
    b.PushInt(300);
    ASSERT_TRUE(f.view->Execute(31, &b));
    ASSERT_TRUE(f.view->Execute(79, &b));
    b.Rewind();
    int32_t w, l;
    ASSERT_TRUE(b.PopInt(&w) && b.PopInt(&l));
    EXPECT_EQ(w, 900);
    EXPECT_EQ(l, 300);
    ASSERT_TRUE(f.view->Execute(29, nullptr));
    // This second read is the telling one: 400 and 1064 were never pushed into the buffer, so they
    // can come only from the answer of 79. They are the defaults the fixture gave its data.
    ASSERT_TRUE(f.view->Execute(79, &b));
    b.Rewind();
    ASSERT_TRUE(b.PopInt(&w) && b.PopInt(&l));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(l, 1064);
    // 11 then 81: index and count.
    ArgumentBuffer s;
    s.PushInt(5);
    ASSERT_TRUE(f.view->Execute(11, &s));
    // The buffer held a single integer, the index. Command 81 writes that slot again and adds the
    // slice count behind it.
    ASSERT_TRUE(f.view->Execute(81, &s));
    s.Rewind();
    int32_t index, count;
    ASSERT_TRUE(s.PopInt(&index) && s.PopInt(&count));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(count, f.image->GetImageActor()->GetSliceCount());
    // 20: zoom doubles the parallel scale; 131 leaves camera and buffer.
    const double scale = f.camera()->GetParallelScale();
    ArgumentBuffer z;
    // The argument is a factor on the present scale, so 2.0 shows twice as much of the world and
    // makes the picture smaller.
    z.PushDouble(2.0);
    ASSERT_TRUE(f.view->Execute(20, &z));
    EXPECT_NEAR(f.camera()->GetParallelScale(), 2 * scale, 1e-9);
    ArgumentBuffer q;
    q.PushDouble(3.25);
    ASSERT_TRUE(f.view->Execute(131, &q));
    double kept;
    // Copying the raw bytes checks the block itself, without relying on the buffer's read
    // position.
    std::memcpy(&kept, q.Data(), 8);
    EXPECT_EQ(kept, 3.25);
    EXPECT_NEAR(f.camera()->GetParallelScale(), 2 * scale, 1e-9);
    // 34: opacity and line smoothing.
    float opacity = 0.5f;
    ArgumentBuffer o;
    // Command 34 takes the address of a float, not a number, so the variable has to live until
    // Execute returns. An opacity of 0.5 switches line smoothing off and 1.0 switches it on again.
    o.PushPointer(&opacity);
    ASSERT_TRUE(f.view->Execute(34, &o));
    EXPECT_EQ(f.image->GetRenderWindow()->GetLineSmoothing(), 0);
    opacity = 1.0f;
    ASSERT_TRUE(f.view->Execute(34, &o));
    EXPECT_EQ(f.image->GetRenderWindow()->GetLineSmoothing(), 1);
    // 73 and 99: the cross line follows the centre and the slab; a thickness of 0 puts
    // the four border lines back on the two centre lines, world and display alike.
    ArgumentBuffer centre;
    for (double v : {1.0, 2.0, 3.0}) centre.PushDouble(v);
    ASSERT_TRUE(f.view->Execute(73, &centre));
    // GetCrossLine makes a cross line if there is none, so the null check here cannot show that 73
    // did it. FindCrossLine, used in the next test, just looks.
    CActorCrossLine* cross = f.image->GetActorManager()->GetCrossLine();
    ASSERT_NE(cross, nullptr);
    auto apart = [&](const std::vector<double>& p, int a, int b, int n) {
      double sum = 0;
      for (int k = 0; k < n; ++k) sum += (p[2 * n * a + k] - p[2 * n * b + k]) * (p[2 * n * a + k] - p[2 * n * b + k]);
      return std::sqrt(sum);
    };
    // Pairs of thickness and expected gap to the centre line. A slab of 10 puts its borders 5
    // away. 0 follows 10 so that lines which have moved must come back. -1 gives 0.5, so a
    // negative thickness is not treated as 0.
    for (const auto& [thickness, border] : std::vector<std::pair<double, double>>{{10, 5}, {0, 0}, {-1, 0.5}}) {
      ArgumentBuffer slab;
      slab.PushDouble(thickness);
      ASSERT_TRUE(f.view->Execute(99, &slab));
      EXPECT_NEAR(apart(cross->GetWorldPoints(), 2, 0, 3), border, 1e-9) << thickness;
      EXPECT_NEAR(apart(cross->GetWorldPoints(), 5, 1, 3), border, 1e-9) << thickness;
      ASSERT_EQ(cross->GetDisplayPoints().size(), 24u);
      if (border == 0) {
        EXPECT_NEAR(apart(cross->GetDisplayPoints(), 2, 0, 2), 0, 1e-9) << thickness;
        EXPECT_NEAR(apart(cross->GetDisplayPoints(), 4, 1, 2), 0, 1e-9) << thickness;
      } else {
        // The distance in pixels depends on the zoom, so this asks just for a visible gap and not
        // for a fixed number.
        EXPECT_GT(apart(cross->GetDisplayPoints(), 2, 0, 2), 0.1) << thickness;
      }
    }
    // 122: background; 0 and 1 swap the renderers for the placeholder and back.
    ArgumentBuffer bg;
    bg.PushInt(255);
    bg.PushInt(0);
    // The channels are given as 0 to 255 and stored as 0 to 1: 51 / 255 = 0.2 is the blue value
    // checked below.
    bg.PushInt(51);
    ASSERT_TRUE(f.view->Execute(122, &bg));
    EXPECT_NEAR(f.renderer()->GetBackground()[2], 0.2, 1e-9);
    ASSERT_TRUE(f.view->Execute(1, nullptr));
    EXPECT_FALSE(f.image->IsAttached());
    EXPECT_TRUE(f.image->GetRenderWindow()->HasRenderer(f.image->GetPlaceholder()));
    // Sending 1 once more must succeed as well, and 0 has to bring the view's own renderer back
    // after it.
    ASSERT_TRUE(f.view->Execute(1, nullptr));
    ASSERT_TRUE(f.view->Execute(0, nullptr));
    EXPECT_TRUE(f.image->GetRenderWindow()->HasRenderer(f.renderer()));
    EXPECT_FALSE(f.image->GetRenderWindow()->HasRenderer(f.image->GetPlaceholder()));
  });
}

TEST(ViewCommandsGl, ShowAndHideLeaveAMissingCrossLineMissing) {
  on_worker([] {
    ViewFixture f(64, 64, 73);
    CActorManager* m = f.image->GetActorManager();
    // Dereferences the result of FindCrossLine, so it may be called only once a cross line exists.
    // It returns six flags, the two centre lines first.
    auto visible = [&] {
      std::vector<int> v;
      for (vtkActor2D* line : m->FindCrossLine()->GetLineActors())
        v.push_back(line->GetVisibility());
      return v;
    };
    // Both commands report success with nothing to act on and must not create the cross line as a
    // side effect, which a call of GetCrossLine inside them would do.
    for (int code : {75, 76}) {
      EXPECT_TRUE(f.view->Execute(code, nullptr)) << code;
      EXPECT_EQ(m->FindCrossLine(), nullptr) << code;
    }
    // 75 before any cross line shows nothing: 73 then makes it hidden.
    ASSERT_TRUE(f.view->Execute(75, nullptr));
    ArgumentBuffer centre;
    for (double v : {1.0, 2.0, 3.0}) centre.PushDouble(v);
    ASSERT_TRUE(f.view->Execute(73, &centre));
    ASSERT_NE(m->FindCrossLine(), nullptr);
    EXPECT_EQ(visible(), std::vector<int>(6, 0));
    ASSERT_TRUE(f.view->Execute(75, nullptr));
    EXPECT_EQ(visible(), (std::vector<int>{1, 1, 0, 0, 0, 0}));  // no slab: the centre lines
    ASSERT_TRUE(f.view->Execute(76, nullptr));
    EXPECT_EQ(visible(), std::vector<int>(6, 0));
  });
}

TEST(ViewCommandsGl, OrientationAnswerAxialAndCoronal) {
  on_worker([] {
    ViewFixture f(96, 96, 51);
    // Command 121 writes its answer over the 99. v starts at -1, which is no plane number, so a
    // failed pop cannot pass for an answer.
    auto orientation = [&] {
      ArgumentBuffer b;
      b.PushInt(99);  // ignored
      EXPECT_TRUE(f.view->Execute(121, &b));
      b.Rewind();
      int32_t v = -1;
      b.PopInt(&v);
      return v;
    };
    // The answers are the numbers of the shown plane: layout 2 gives 0, layout 4 gives 1 and
    // layout 5 gives 2.
    ASSERT_TRUE(f.view->Execute(2, nullptr));
    EXPECT_EQ(orientation(), 0);
    ASSERT_TRUE(f.view->Execute(5, nullptr));
    EXPECT_EQ(orientation(), 2);
    ASSERT_TRUE(f.view->Execute(4, nullptr));
    EXPECT_EQ(orientation(), 1);
  });
}

TEST(ViewCommandsGl, CreateCommandsSettleIds) {
  on_worker([] {
    ViewFixture f(96, 96, 61);
    CActorManager* m = f.image->GetActorManager();
    // An id of 0 asks command 50 to choose one and write it back through the pointer; any other
    // value, such as the 7 below, is taken as it is. Either way the new rectangle goes to the end
    // of the list.
    int32_t id = 0;
    ArgumentBuffer b;
    b.PushPointer(&id);
    ASSERT_TRUE(f.view->Execute(50, &b));
    EXPECT_GE(id, 1);
    EXPECT_EQ(m->FindRect(id), m->Rects().back());
    int32_t seven = 7;
    ArgumentBuffer b7;
    b7.PushPointer(&seven);
    ASSERT_TRUE(f.view->Execute(50, &b7));
    EXPECT_EQ(seven, 7);
    EXPECT_EQ(m->FindRect(7), m->Rects().back());
    // 40 with id 0 makes a new text of id 0 each time and leaves the record's id; the
    // settings of both go to the first text of id 0.
    TextRecord t{};
    std::strcpy(t.text, "Zerbanix");
    t.fontSize = 14;
    t.red = 255;
    ArgumentBuffer tb;
    tb.PushPointer(&t);
    ASSERT_TRUE(f.view->Execute(40, &tb));
    EXPECT_EQ(t.id, 0);
    EXPECT_GT(t.width, 0);
    EXPECT_GT(t.height, 0);
    // Kept aside because t is used again: the next call overwrites its measured size, and the
    // single "Z" must come out narrower than the longer text.
    const int wide = t.width;
    std::strcpy(t.text, "Z");
    ArgumentBuffer tb2;
    tb2.PushPointer(&t);
    ASSERT_TRUE(f.view->Execute(40, &tb2));
    EXPECT_EQ(t.id, 0);
    ASSERT_EQ(m->Texts().size(), 2u);
    EXPECT_EQ(m->Texts()[0]->GetId(), 0);
    EXPECT_EQ(m->Texts()[1]->GetId(), 0);
    EXPECT_STREQ(m->Texts()[0]->GetText(), "Z");
    EXPECT_STREQ(m->Texts()[1]->GetText(), "");
    EXPECT_LT(t.width, wide);
    // 40 with id 3 creates one text of id 3, then updates it.
    TextRecord three{};
    three.id = 3;
    std::strcpy(three.text, "3");
    ArgumentBuffer b3;
    b3.PushPointer(&three);
    ASSERT_TRUE(f.view->Execute(40, &b3));
    // The same buffer serves twice without a Rewind, so both calls have to find the record pointer
    // at the start of the block.
    ASSERT_TRUE(f.view->Execute(40, &b3));
    EXPECT_EQ(m->Texts().size(), 3u);
    EXPECT_EQ(m->FindText(3), m->Texts().back());
    // 41 for an unknown id: size 0 x 0.
    TextStringRecord none{};
    none.id = 999;
    // Set to something other than 0 to prove that the command writes the zeros. An unknown id is
    // no failure: Execute still returns true.
    none.width = none.height = 5;
    ArgumentBuffer nb;
    nb.PushPointer(&none);
    ASSERT_TRUE(f.view->Execute(41, &nb));
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    // 44 with id 0 likewise makes anchored texts of id 0; with id 4 one of id 4, once.
    int32_t anchored = 0;
    ArgumentBuffer ab;
    ab.PushPointer(&anchored);
    ASSERT_TRUE(f.view->Execute(44, &ab));
    EXPECT_EQ(anchored, 0);
    ArgumentBuffer ab2;
    ab2.PushPointer(&anchored);
    ASSERT_TRUE(f.view->Execute(44, &ab2));
    ASSERT_EQ(m->AnchoredTexts().size(), 2u);
    EXPECT_EQ(m->AnchoredTexts()[1]->GetId(), 0);
    int32_t four = 4;
    for (int i = 0; i < 2; ++i) {
      // Both passes use the same id, so the second must find the text made by the first. The count
      // therefore rises from 2 to 3, not to 4.
      ArgumentBuffer a4;
      a4.PushPointer(&four);
      ASSERT_TRUE(f.view->Execute(44, &a4));
    }
    EXPECT_EQ(m->AnchoredTexts().size(), 3u);
    EXPECT_EQ(m->FindAnchoredText(4), m->AnchoredTexts().back());
    // 66 + 68 + 69: a polygon of four points comes back as 12 doubles.
    PolygonCreateRecord pc{1, 0};
    ArgumentBuffer pb;
    pb.PushPointer(&pc);
    ASSERT_TRUE(f.view->Execute(66, &pb));
    ASSERT_GE(pc.id, 1);
    double pts[12] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
    PolygonPointsRecord set{pc.id, pts, 4};
    ArgumentBuffer sb;
    sb.PushPointer(&set);
    ASSERT_TRUE(f.view->Execute(68, &sb));
    // The record goes in without an array. Command 69 allocates one of count * 3 doubles, here 4 *
    // 3 = 12, and stores its address in the record.
    PolygonPointsRecord get{pc.id, nullptr, 0};
    ArgumentBuffer gb;
    gb.PushPointer(&get);
    ASSERT_TRUE(f.view->Execute(69, &gb));
    ASSERT_EQ(get.count, 4);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(get.points[i], pts[i]);
    // The array now belongs to the caller, who frees it with delete[].
    delete[] get.points;
  });
}

TEST(ViewCameraGl, FlipsRotationsAndRollsByZero) {
  on_worker([] {
    ViewFixture f(96, 96, 71);
    ASSERT_TRUE(f.view->Execute(2, nullptr));
    double p0[3], f0[3], u0[3];
    // Copied into arrays, because the form without an argument returns a pointer into the camera,
    // whose contents would change with the commands below.
    f.camera()->GetPosition(p0);
    f.camera()->GetFocalPoint(f0);
    f.camera()->GetViewUp(u0);
    const std::string labels0 = f.labels();
    // Each flip is its own inverse. The labels must differ after the first call, so that a command
    // doing nothing cannot pass, and camera and labels must be back after the second.
    for (int code : {18, 19}) {
      ASSERT_TRUE(f.view->Execute(code, nullptr));
      EXPECT_NE(f.labels(), labels0) << code;
      ASSERT_TRUE(f.view->Execute(code, nullptr));
      expect_near3(f.camera()->GetPosition(), p0, 1e-4, "position");
      expect_near3(f.camera()->GetViewUp(), u0, 1e-9, "view-up");
      EXPECT_EQ(f.labels(), labels0);
    }
    ArgumentBuffer r;
    r.PushDouble(0);
    r.PushDouble(0);
    // 17 is given both zeros. 16 then runs on the same buffer and needs just one angle, as the
    // quarter roll below shows.
    ASSERT_TRUE(f.view->Execute(17, &r));
    ASSERT_TRUE(f.view->Execute(16, &r));
    expect_near3(f.camera()->GetPosition(), p0, 1e-4, "position");
    expect_near3(f.camera()->GetFocalPoint(), f0, 1e-12, "focal");
    expect_near3(f.camera()->GetViewUp(), u0, 1e-12, "view-up");
    // A quarter roll turns the view-up onto the old left: cos up - sin right.
    double right[3];
    f.camera()->GetDirectionOfProjection(right);
    const double* dop = f.camera()->GetDirectionOfProjection();
    // The right-hand direction is the cross product of viewing direction and view-up. Looking
    // along (0, 0, 1) with view-up (0, -1, 0) gives (1, 0, 0). It is worked out before the roll,
    // since dop points into the camera and follows its changes.
    right[0] = dop[1] * u0[2] - dop[2] * u0[1];
    right[1] = dop[2] * u0[0] - dop[0] * u0[2];
    right[2] = dop[0] * u0[1] - dop[1] * u0[0];
    ArgumentBuffer q;
    q.PushDouble(M_PI / 2);
    ASSERT_TRUE(f.view->Execute(16, &q));
    const double left[3] = {-right[0], -right[1], -right[2]};
    expect_near3(f.camera()->GetViewUp(), left, 1e-9, "rolled view-up");
    // Pan by (0, 0) moves nothing.
    ArgumentBuffer pan;
    pan.PushDouble(0);
    pan.PushDouble(0);
    // Read again so that the pan is judged against the camera as it stands after the roll, not
    // against the start of the test.
    f.camera()->GetPosition(p0);
    ASSERT_TRUE(f.view->Execute(15, &pan));
    expect_near3(f.camera()->GetPosition(), p0, 1e-4, "pan 0");
  });
}

// World matrices of a series as acquired (rows: image row, column and slice direction).
TEST(ViewLayoutsGl, AnteriorOrSuperiorAtTheTop) {
  const double axialHF[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // An axial acquisition: image rows along x, columns along y (posterior), slices along z.
  struct Row {
    const char* name;
    int pose, entry;
  } rows[] = {{"supine head first", 0, 0}, {"supine feet first", 0, 1},
              {"prone head first", 1, 0},  {"decubitus right", 2, 0},
              {"decubitus left", 3, 1}};
  for (const Row& row : rows) {
    // Each row gets a thread of its own, so it starts with fresh settings and an empty view list,
    // and host id 81 can be used again.
    on_worker([&] {
      ViewFixture f(128, 128, 81, axialHF, row.pose, row.entry);
      ASSERT_TRUE(f.view->Execute(29, nullptr));
      // Code, wanted plane, letter at the top, letter on the left.
      struct Layout {
        // One table of letters serves all the rows: pose and entry differ, but the patient's front
        // or head belongs at the top in every case.
        int code, wanted;
        char top, left;
      } layouts[] = {{2, 0, 'A', 'R'}, {4, 1, 'S', 'A'}, {5, 2, 'S', 'R'}};
      for (const Layout& l : layouts) {
        // The layout has to be one that the volume's own planes can supply. A negative result
        // means that no data plane matches the wanted one.
        ASSERT_GE(f.image->MatchDataPlane(l.wanted), 0) << row.name;
        ASSERT_TRUE(f.view->Execute(l.code, nullptr));
        const std::string labels = f.labels();  // left,right,top,bottom
        // Start of the third group, found by skipping two commas. In "R,L,A,P" the commas are at 1
        // and 3, so top is 4, the "A". Searching also works when a group has two letters.
        const size_t top = labels.find(',', labels.find(',') + 1) + 1;
        EXPECT_EQ(labels[top], l.top) << row.name << " code " << l.code << " " << labels;
        EXPECT_EQ(labels[0], l.left) << row.name << " code " << l.code << " " << labels;
      }
    });
  }
}

// The letter of a direction in DICOM patient coordinates (x to the left, y to the back, z
// to the head): that of the axis it runs along most.
char patientLetter(const double v[3]) {
  // On a tie the lower axis wins, because the comparison is strict. The first letter of a pair
  // stands for the positive direction: (0, -1, 0) runs along axis 1 and is negative, which gives
  // "A".
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(v[i]) > std::fabs(v[k])) k = i;
  static const char kLetters[3][2] = {{'L', 'R'}, {'P', 'A'}, {'S', 'I'}};
  return kLetters[k][v[k] > 0 ? 0 : 1];
}

// Series placed as their Image Orientation (Patient) gives them (CT_small.dcm, MR_small.dcm
// and acquisitions of other planes and positions): each layout cuts the volume across its
// own patient axis, and the four edges carry the letters of the patient directions they
// face, with anterior or superior at the top and the patient's right (or front) on the left.
TEST(ViewLayoutsGl, EdgeLettersAreThePatientDirectionsOfTheFile) {
  // An angle of 0.4 radians tilts the oblique series: its slice normal is (0, 0.389, 0.921), off
  // the axis but still nearest to the head direction, so layout 2 must still cut across z.
  const double c = std::cos(0.4), s = std::sin(0.4);
  struct Row {
    const char* name;
    double row[3], col[3];
    int pose, entry;
  } rows[] = {
      {"CT_small, feet first supine", {1, 0, 0}, {0, 1, 0}, 0, 1},
      {"MR_small, head first supine", {1, 0, 0}, {0, 1, 0}, 0, 0},
      {"sagittal, head first supine", {0, 1, 0}, {0, 0, -1}, 0, 0},
      {"coronal, head first prone", {1, 0, 0}, {0, 0, -1}, 1, 0},
      {"sagittal, decubitus right", {0, -1, 0}, {0, 0, -1}, 2, 0},
      {"oblique axial, feet first decubitus left", {1, 0, 0}, {0, c, -s}, 3, 1},
  };
  for (const Row& row : rows) {
    const double* a = row.row;
    const double* b = row.col;
    // The slice direction is the cross product of row and column direction. An axial series gives
    // (0, 0, 1); the sagittal one with row (0, 1, 0) and column (0, 0, -1) gives (-1, 0, 0).
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    // Written row by row, so the three directions form the columns and the last column is the
    // origin. The origin is deliberately not zero: position must have no influence on the letters.
    const double world[16] = {a[0], b[0], n[0], -10, a[1], b[1], n[1], 20,
                              a[2], b[2], n[2], -30, 0,    0,    0,    1};
    on_worker([&] {
      ViewFixture f(128, 128, 85, world, row.pose, row.entry);
      struct Layout {
        int code, across;  // patient axis the layout cuts across
        char top, left;
      } layouts[] = {{2, 2, 'A', 'R'}, {4, 0, 'S', 'A'}, {5, 1, 'S', 'R'}};
      for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string(row.name) + ", code " + std::to_string(l.code));
        ASSERT_TRUE(f.view->Execute(l.code, nullptr));
        // Both pointers lead into the camera and are fetched again after each layout command. No
        // command that moves the camera runs while they are in use.
        const double* dop = f.camera()->GetDirectionOfProjection();
        const double* up = f.camera()->GetViewUp();
        double right[3] = {dop[1] * up[2] - dop[2] * up[1], dop[2] * up[0] - dop[0] * up[2],
                           dop[0] * up[1] - dop[1] * up[0]};
        double most = 0;
        int across = 0;
        for (int i = 0; i < 3; ++i)
          if (std::fabs(dop[i]) > most) most = std::fabs(dop[i]), across = i;
        // The axis along which the viewing direction is longest is the one the layout cuts across;
        // for an oblique series this is the nearest axis and not an exact match.
        EXPECT_EQ(l.across, across);
        const double down[3] = {-up[0], -up[1], -up[2]};
        const double left[3] = {-right[0], -right[1], -right[2]};
        // The expected letters come from the camera alone, so they check the view's labels
        // independently. The two checks at the end then fix which way round the picture has to be,
        // which this comparison cannot tell.
        const std::string expected = std::string(1, patientLetter(left)) + "," +
                                     patientLetter(right) + "," + patientLetter(up) + "," +
                                     patientLetter(down);
        const std::string labels = f.labels();  // left,right,top,bottom
        std::string first;  // the first letter of each group
        // Takes the letter after each comma and stops at the last group. Oblique edges may carry a
        // second letter: "R,L,AS,PI" would become "R,L,A,P". In the result the top letter is
        // therefore always at index 4.
        for (size_t at = 0;; at = labels.find(',', at) + 1) {
          first += labels[at];
          if (labels.find(',', at) == std::string::npos) break;
          first += ',';
        }
        EXPECT_EQ(expected, first) << labels;
        EXPECT_EQ(std::string(1, l.left) + ",", first.substr(0, 2));
        EXPECT_EQ(l.top, first[4]) << labels;
      }
    });
  }
}

TEST(ViewLayoutsGl, AxialWithoutAutoOrientationAndFitBothAspects) {
  on_worker([] {
    ViewFixture f(200, 100, 91);
    // After 127 the layout no longer turns the camera to suit the patient: it looks straight along
    // +z with -y up, whatever the series.
    ASSERT_TRUE(f.view->Execute(127, nullptr));
    ASSERT_TRUE(f.view->Execute(2, nullptr));
    const double* dop = f.camera()->GetDirectionOfProjection();
    const double z[3] = {0, 0, 1}, up[3] = {0, -1, 0};
    expect_near3(dop, z, 1e-9, "dop");
    expect_near3(f.camera()->GetViewUp(), up, 1e-9, "view-up");
    // A 32 x 32 mm slice: height-limited in a wide viewport...
    EXPECT_NEAR(f.camera()->GetParallelScale(), 16, 1e-6);
    // ... width-limited in a tall one.
    f.host.width = 100;  // the window follows its host record
    f.host.height = 200;
    // The view takes over the new size from its host record while rendering, so this must come
    // before FitView, which would otherwise fit to the old proportions.
    f.view->Render();
    f.image->FitView();
    // The parallel scale is half the visible height. At 200 x 100 the 32 mm height decides: 16. At
    // 100 x 200 the 32 mm width must fit, which makes the visible height 64 and the scale 32.
    EXPECT_NEAR(f.camera()->GetParallelScale(), 32, 1e-6);
  });
}

TEST(ViewCaptureGl, EqualsThePixelDataTopRowFirst) {
  on_worker([] {
    ViewFixture f(80, 60, 101);
    ASSERT_TRUE(f.view->Execute(2, nullptr));
    // The four numbers are fractions of the window, so 0 to 1 both ways captures all 80 x 60
    // pixels.
    CaptureRecord r{0, 0, 1, 1, nullptr, 0, 0};
    ArgumentBuffer b;
    b.PushPointer(&r);
    ASSERT_TRUE(f.view->Execute(130, &b));
    ASSERT_EQ(r.width, 80);
    ASSERT_EQ(r.height, 60);
    // The corner coordinates are inclusive, hence 79 and 59. The rows hold 80 * 3 = 240 bytes and
    // start at the bottom.
    unsigned char* raw = f.image->GetRenderWindow()->GetPixelData(0, 0, 79, 59, 0);
    // Guards against two black pictures that would compare as equal.
    bool anyLit = false;
    for (int y = 0; y < 60; ++y) {
      // The capture starts with the top row, so its row y is row 59 - y of the window: row 0 is
      // compared with the bytes from 59 * 240 = 14160 on.
      ASSERT_EQ(std::memcmp(r.pixels + y * 240, raw + (59 - y) * 240, 240), 0) << y;
      for (int x = 0; x < 240; ++x) anyLit |= r.pixels[y * 240 + x] > 0;
    }
    EXPECT_TRUE(anyLit);
    // Both blocks belong to the test: the one from GetPixelData as well as the one the capture
    // command put into the record.
    delete[] raw;
    delete[] r.pixels;
    // Left and right are both 0.5, so the area is empty. The record starts with a non-null pointer
    // and a size of 9 x 9 to show that the command resets them; the pointer is just a marker and
    // owns nothing.
    CaptureRecord empty{0.5, 0, 0.5, 1, reinterpret_cast<unsigned char*>(&b), 9, 9};
    ArgumentBuffer e;
    e.PushPointer(&empty);
    ASSERT_TRUE(f.view->Execute(130, &e));
    EXPECT_EQ(empty.pixels, nullptr);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
  });
}

TEST(ViewAnnotationsGl, StayAtTheirProjectionAfterACameraMoveAndTheFrameOnThePixels) {
  on_worker([] {
    ViewFixture f(400, 300, 111);
    ASSERT_TRUE(f.view->Execute(2, nullptr));
    int32_t id = 0;
    ArgumentBuffer b;
    b.PushPointer(&id);
    ASSERT_TRUE(f.view->Execute(50, &b));
    // The corners are world positions. The rectangle has to exist first, because 52 finds it by
    // the id that 50 wrote back.
    CornerRecord corners{id, {{4, 4, 12}, {20, 4, 12}, {4, 20, 12}, {20, 20, 12}}};
    ArgumentBuffer c;
    c.PushPointer(&corners);
    ASSERT_TRUE(f.view->Execute(52, &c));
    // Projects the stored world corners with the camera as it is now and compares them with the
    // display corners the rectangle holds. A failed ASSERT in here leaves only this lambda, and
    // the test goes on.
    auto check = [&](const char* when) {
      CActorRect* rect = f.image->GetActorManager()->FindRect(id);
      ASSERT_NE(rect, nullptr);
      for (int i = 0; i < 4; ++i) {
        const double* w = rect->GetWorldCorners()[i];
        f.renderer()->SetWorldPoint(w[0], w[1], w[2], 1);
        f.renderer()->WorldToDisplay();
        EXPECT_NEAR(rect->GetDisplayCorners()[i][0], f.renderer()->GetDisplayPoint()[0], 1e-6)
            << when;
        EXPECT_NEAR(rect->GetDisplayCorners()[i][1], f.renderer()->GetDisplayPoint()[1], 1e-6)
            << when;
      }
    };
    check("placed");
    ArgumentBuffer z;
    z.PushDouble(0.5);
    ASSERT_TRUE(f.view->Execute(20, &z));
    ArgumentBuffer pan;
    pan.PushDouble(30);
    pan.PushDouble(-10);
    ASSERT_TRUE(f.view->Execute(15, &pan));
    // After zoom, pan and flip nothing asks for a new projection. The commands must bring the
    // annotations up to date themselves.
    ASSERT_TRUE(f.view->Execute(18, nullptr));
    check("moved");
    // Selection frame: shown one pixel in from the re-projected corners.
    ASSERT_TRUE(f.view->Execute(110, nullptr));
    CActorRectViewport* frame = f.image->GetActorManager()->GetSelectionFrame();
    ASSERT_NE(frame, nullptr);
    // The window is 400 x 300 and the corners run round from the bottom left. The far edges are at
    // 400 and 300 when the frame is first shown, and at 401 and 301 once it has been re-projected.
    const double shown[4][2] = {{1, 1}, {400, 1}, {400, 300}, {1, 300}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(frame->GetDisplayCorners()[i][0], shown[i][0]);
      EXPECT_EQ(frame->GetDisplayCorners()[i][1], shown[i][1]);
    }
    f.image->GetActorManager()->ReprojectAnnotations();
    const double moved[4][2] = {{1, 1}, {401, 1}, {401, 301}, {1, 301}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(frame->GetDisplayCorners()[i][0], moved[i][0]);
      EXPECT_EQ(frame->GetDisplayCorners()[i][1], moved[i][1]);
    }
    EXPECT_EQ(frame->GetActor()->GetVisibility(), 1);
    // Hiding leaves the frame in place, so the pointer fetched above can still be used.
    ASSERT_TRUE(f.view->Execute(111, nullptr));
    EXPECT_EQ(frame->GetActor()->GetVisibility(), 0);
  });
}

}  // namespace

namespace {

// Builds a preset of two points: at x0 opacity and colour are 0, at x1 the opacity is 1 with the
// given colour. The record is cleared first, so whatever is not set here is zero.
VRPresetRecord ramp(double x0, double x1, uint8_t red, uint8_t green, uint8_t blue) {
  VRPresetRecord p;
  std::memset(&p, 0, sizeof p);
  p.BlendMode = 2;
  p.PointCount = 2;
  p.Points[0].X = x0;
  p.Points[1].X = x1;
  p.Points[1].Opacity = 1;
  p.Points[1].Red = red, p.Points[1].Green = green, p.Points[1].Blue = blue;
  return p;
}

TEST(ViewFusionGl, FusionLayerGetsARedRampAndTheImagePlane) {
  on_worker([] {
    auto volume = zxtest::ctPhantom(16, 16, 12, 1.0, 1.0, 2.0);
    // Made outside the inner block and released after it, so that the view is gone by then. The
    // fixture releases just its own data.
    CViewData* fusion = zxtest::viewData(volume, 1024, 1, nullptr, 400, 40);
    {
      ViewFixture f(96, 96, 52);
      f.image->SetFusionData(fusion, true);
      CActorImage* layer = f.image->GetFusionActor();
      ASSERT_NE(layer, nullptr);
      // Red and opacity both rise with the index: entry 0 is black and fully transparent, 128 has
      // 0.502 for both and 255 is full, opaque red.
      for (int i : {0, 1, 128, 255}) {
        double rgba[4];
        layer->GetLookupTable()->GetTableValue(i, rgba);
        EXPECT_NEAR(rgba[0], i / 255.0, 1e-9) << i;
        EXPECT_EQ(rgba[1], 0) << i;
        EXPECT_EQ(rgba[2], 0) << i;
        EXPECT_NEAR(rgba[3], i / 255.0, 1e-9) << i;  // the alpha ramp
      }
      double o[3], x[3], y[3], n[3], fo[3], fx[3], fy[3], fn[3];
      ASSERT_TRUE(f.image->GetImageActor()->GetSlicePlane(o, x, y, n));
      // The two volumes differ in size and spacing, so equal origins and normals show that the
      // layer follows the image's plane instead of choosing one from its own volume.
      ASSERT_TRUE(layer->GetSlicePlane(fo, fx, fy, fn));
      expect_near3(fo, o, 1e-9, "origin");
      expect_near3(fn, n, 1e-9, "normal");
    }
    fusion->Release();
  });
}

TEST(VolumeViewGl, CreatedByCommandAndDrivenByQuality) {
  on_worker([] {
    ViewFixture f(96, 96, 121, nullptr, 0, 0, false);
    auto volume = zxtest::ctPhantom(24, 24, 16, 1.0, 1.0, 1.5);
    CViewData* data = zxtest::viewData(volume, 1024, 1, nullptr, 500, 1100);
    f.image->SetViewData(data, true);
    ArgumentBuffer b;
    EXPECT_FALSE(f.view->Execute(79, &b));  // no actor yet
    zxtest::RecordingFrameSink sink;
    // Set while there is no volume actor yet. The view has to remember the sink and hand it on
    // when command 120 builds the actor.
    f.view->SetFrameSink(0, &sink);
    ASSERT_TRUE(f.view->Execute(120, nullptr));
    CActorVRMulti* actor = f.image->GetVolumeActor();
    ASSERT_NE(actor, nullptr);
    ASSERT_TRUE(actor->HasGPUMapper());
    EXPECT_EQ(actor->GetGPUMapper()->GetFrameSink(), &sink);
    ASSERT_TRUE(f.view->Execute(120, nullptr));
    EXPECT_EQ(f.image->GetVolumeActor(), actor);  // once
    ASSERT_TRUE(f.view->Execute(79, &b));
    b.Rewind();
    int32_t w = 0, l = 0;
    ASSERT_TRUE(b.PopInt(&w) && b.PopInt(&l));
    EXPECT_EQ(w, 500);
    EXPECT_EQ(l, 1100);
    ArgumentBuffer q;
    q.PushDouble(2.0);
    ASSERT_TRUE(f.view->Execute(135, &q));
    // 2.0 sets the sample distance and asks for 60 updates a second. The 0.5 below changes just
    // the rate, to 0.001, and leaves the distance at 2.
    EXPECT_FLOAT_EQ(actor->GetGPUMapper()->GetMinimumImageSampleDistance(), 2.0f);
    EXPECT_EQ(f.image->GetRenderWindow()->GetDesiredUpdateRate(), 60.0);
    ArgumentBuffer half;
    half.PushDouble(0.5);
    ASSERT_TRUE(f.view->Execute(135, &half));
    EXPECT_FLOAT_EQ(actor->GetGPUMapper()->GetMinimumImageSampleDistance(), 2.0f);
    EXPECT_EQ(f.image->GetRenderWindow()->GetDesiredUpdateRate(), 0.001);
    // New data rebuilds the volume actor, which keeps the sink.
    f.image->SetViewData(data, true);
    // The actor is fetched anew, because setting data replaces it and the earlier pointer no
    // longer counts.
    ASSERT_NE(f.image->GetVolumeActor(), nullptr);
    EXPECT_EQ(f.image->GetVolumeActor()->GetGPUMapper()->GetFrameSink(), &sink);
    f.view->Render();
    // Exactly one: rendering delivers a frame, and none of the commands before it did.
    EXPECT_EQ(sink.frames, 1);
    // Drops the volume actor, whose mapper holds the sink's address, while the sink still exists.
    // The sink was declared after the fixture and is therefore destroyed before it.
    f.image->SetViewData(nullptr, false);
    EXPECT_EQ(f.image->GetVolumeActor(), nullptr);
    EXPECT_EQ(f.image->GetImageActor(), nullptr);
    data->Release();
  });
}

TEST(VolumeViewGl, RowPresetsMaskPresetsAndMasksAreDrawn) {
  on_worker([] {
    ViewFixture f(96, 96, 122, nullptr, 0, 0, false);
    const int n = 24;
    auto volume = zxtest::ctPhantom(n, n, n, 1.0, 1.0, 1.0);
    CViewData* data = zxtest::viewData(volume, 1024, 1, nullptr, 400, 40);
    f.image->SetViewData(data, true);
    zxtest::RecordingFrameSink sink;
    f.view->SetFrameSink(0, &sink);
    ASSERT_TRUE(f.view->Execute(120, nullptr));
    CActorVRMulti* actor = f.image->GetVolumeActor();
    // Renders once, insists on exactly one new frame and returns a copy, so that frames taken
    // earlier can still be compared after the sink has overwritten its own.
    auto frame = [&] {
      const int before = sink.frames;
      f.view->Render();
      EXPECT_EQ(sink.frames, before + 1);
      return sink.last;
    };
    // Row 0: a faint grey ramp over the series values.
    VRPresetRecord row0 = ramp(-1000, 2000, 40, 40, 40);
    // Nearly transparent, so that what the later rows draw shows through clearly.
    row0.Points[1].Opacity = 0.05;
    // Sends a record pointer followed by an integer. For 138 and 139 the integer is the row that
    // the preset goes to.
    auto send = [&](int code, const void* record, int value) {
      ArgumentBuffer b;
      b.PushPointer(const_cast<void*>(record));
      b.PushInt(value);
      return f.view->Execute(code, &b);
    };
    ASSERT_TRUE(send(138, &row0, 0));
    const auto plain = frame();
    // Row 1: bone in bright red.
    const VRPresetRecord row1 = ramp(800, 1300, 255, 0, 0);
    ASSERT_TRUE(send(138, &row1, 1));
    EXPECT_TRUE(actor->GetRow(1).enabled);
    EXPECT_EQ(actor->GetGPUMapper()->GetRowCount(), 2);
    const auto withRow = frame();
    EXPECT_GT(zxtest::changed_channels(plain, withRow), 100u) << "the second row is drawn";
    // A mask of label 1 over the whole ball, drawn in green by mask row 0.
    std::vector<uint16_t> labels(static_cast<size_t>(n) * n * n, 0);
    // Marks indices 4 to 19 on each axis, 16 * 16 * 16 = 4096 voxels, with x running fastest.
    // Voxel (4, 4, 4) is at (4 * 24 + 4) * 24 + 4 = 2404.
    for (int k = 4; k < 20; ++k)
      for (int j = 4; j < 20; ++j)
        for (int i = 4; i < 20; ++i) labels[(static_cast<size_t>(k) * n + j) * n + i] = 1;
    MaskVolumeRecord mask{};
    // Indices 0, 5, 10 and 15 are the diagonal of the 4 x 4 matrix, so the mask lies in the
    // volume's own position.
    for (int i = 0; i < 4; ++i) mask.Matrix[i * 5] = 1;
    mask.Voxels = labels.data();
    mask.Dimensions[0] = mask.Dimensions[1] = mask.Dimensions[2] = n;
    mask.Spacing[0] = mask.Spacing[1] = mask.Spacing[2] = 1;
    mask.VoxelType = 0;
    mask.ValueMax = 65535;
    ASSERT_TRUE(send(140, &mask, 0));
    ASSERT_NE(actor->GetMaskImage(), nullptr);
    // Spans exactly the two labels: 0 falls on the transparent end and 1 on the opaque green one,
    // so only the marked voxels get colour.
    const VRPresetRecord green = ramp(0, 1, 0, 255, 0);
    ASSERT_TRUE(send(139, &green, 0));
    EXPECT_TRUE(actor->GetMaskRow(0).enabled);
    const auto withMask = frame();
    EXPECT_GT(zxtest::changed_channels(withRow, withMask), 100u) << "the mask row is drawn";
    size_t greener = 0;
    // Pixels have four channels and green is the second. Counting just the pixels whose green rose
    // by more than 8 levels proves the colour of the change, which the count above does not.
    for (size_t i = 0; i + 3 < withMask.size(); i += 4)
      greener += withMask[i + 1] > withRow[i + 1] + 8;
    EXPECT_GT(greener, 50u);
    // Null records and short buffers.
    EXPECT_TRUE(send(138, nullptr, 2));
    // A null record inside a buffer is accepted, as the line above shows, whereas a missing buffer
    // is refused.
    EXPECT_FALSE(f.view->Execute(138, nullptr));
    EXPECT_FALSE(f.view->Execute(140, nullptr));
    f.image->SetViewData(nullptr, false);
    data->Release();
  });
}

}  // namespace

namespace {

TEST(ViewLiveSliceGl, PixelsGoThroughShiftAndScaleAndWrongSizesAreRefused) {
  on_worker([] {
    ViewFixture f(64, 64, 131, nullptr, 0, 0, false);
    auto slice = vtkSmartPointer<vtkImageData>::New();
    slice->SetDimensions(4, 3, 1);
    slice->SetSpacing(1, 1, 1);
    slice->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    // AllocateScalars leaves the memory as it is, and the checks below rely on zeros: 4 * 3 values
    // of 2 bytes.
    std::memset(slice->GetScalarPointer(), 0, 4 * 3 * 2);
    CViewData* data = zxtest::viewData(slice, 1024, 1);
    data->SetIdentityTexts("a", "b");
    f.image->SetViewData(data, true);
    const int16_t values[12] = {-1024, -1000, 0, 1, 40, 100, 500, 1000, 2000, 3000, -1, 7};
    const double m[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Points straight into the slice's own pixels, so the test sees what UpdateImage writes there.
    auto* stored = static_cast<uint16_t*>(slice->GetScalarPointer());
    // The block is 22 bytes where 4 x 3 values of 2 bytes need 24. Index 4 is a good probe: its
    // value 40 would be stored as 1064, whereas the -1024 at index 0 would give 0 even if it were
    // accepted.
    f.view->UpdateImage("a", "b", values, sizeof values - 2, 4, 3, 1, 1, m);  // short block
    EXPECT_EQ(stored[4], 0);
    f.view->UpdateImage("a", "b", values, sizeof values, 5, 3, 1, 1, m);  // other size
    EXPECT_EQ(stored[4], 0);
    f.view->UpdateImage("a", "b", values, sizeof values, 4, 3, 0.5, 0.5, m);
    // Stored values are the given ones plus the shift of 1024: -1024 becomes 0, -1 becomes 1023
    // and 3000 becomes 4024. The same call also replaces spacing and world matrix.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(stored[i], values[i] + 1024) << i;
    EXPECT_EQ(slice->GetSpacing()[0], 0.5);
    EXPECT_EQ(data->GetWorldMatrix()->GetElement(0, 3), 5);
    f.image->SetViewData(nullptr, false);
    data->Release();
  });
}

TEST(ActorManagerGl, FindRemoveOrderCrossLineAndFrameColour) {
  on_worker([] {
    char path[] = "/tmp/zx_views_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char ini[] = "[General]\nSelectBoxColor=255,0,0\n";
    // The size of the array includes the terminating zero byte, which must not get into the file.
    ASSERT_EQ(write(fd, ini, sizeof ini - 1), static_cast<ssize_t>(sizeof ini - 1));
    close(fd);
    // The profile has to be in place before the view is made, so that its actor manager finds the
    // selection colour there. "255,0,0" becomes 0xff0000, with red in the highest byte.
    CConfigMgr::GetInstance()->SetProfilePath(path);
    ViewFixture f(64, 64, 141, nullptr, 0, 0, false);
    CActorManager* m = f.image->GetActorManager();
    EXPECT_EQ(m->GetSelectionColor(), 0xff0000u);
    CActorText* a = m->CreateText();
    CActorText* b = m->CreateText();
    a->SetId(5);
    b->SetId(5);
    // With two texts of the same id, the older one is found. Removing by id takes away just that
    // one, after which a must not be used and the search reaches b.
    EXPECT_EQ(m->FindText(5), a);
    m->RemoveText(5);
    EXPECT_EQ(m->FindText(5), b);
    CActorRect* r[3] = {m->CreateRect(), m->CreateRect(), m->CreateRect()};
    // Taking out the middle rectangle must close the gap without reordering the others.
    m->RemoveRect(r[1]->GetId());
    ASSERT_EQ(m->Rects().size(), 2u);
    EXPECT_EQ(m->Rects()[0], r[0]);
    EXPECT_EQ(m->Rects()[1], r[2]);
    CActorCrossLine* cross = m->GetCrossLine();
    // The first call created the cross line and the second returns the same one. It starts with
    // all its lines hidden.
    EXPECT_EQ(m->GetCrossLine(), cross);
    for (vtkActor2D* line : cross->GetLineActors()) EXPECT_EQ(line->GetVisibility(), 0);
    EXPECT_EQ(m->GetImageStack(), nullptr);  // no view data
    unlink(path);
  });
}

TEST(ActorManagerGl, ThreeDimensionalPolygonDrawsTheFitOfItsNewPoints) {
  on_worker([] {
    ViewFixture f(64, 64, 142);
    CActorManager* m = f.image->GetActorManager();
    PolygonCreateRecord pc{0, 0};
    ArgumentBuffer cb;
    cb.PushPointer(&pc);
    ASSERT_TRUE(f.view->Execute(66, &cb));
    CActorPolygon* polygon = m->FindPolygon(pc.id);
    ASSERT_NE(polygon, nullptr);
    ASSERT_EQ(polygon->Is2D(), 0);
    PolygonStyleRecord style{};
    style.id = pc.id;
    // The style is set before there are any points, so the smooth curve has to be worked out when
    // 68 delivers them.
    style.red = 255;
    style.lineWidth = 1;
    style.opacity = 1.0;
    style.smooth = 1;
    ArgumentBuffer sb;
    sb.PushPointer(&style);
    ASSERT_TRUE(f.view->Execute(70, &sb));
    double square[12] = {0, 0, 2, 10, 0, 2, 10, 10, 2, 0, 10, 2};
    PolygonPointsRecord set{pc.id, square, 4};
    ArgumentBuffer pb;
    pb.PushPointer(&set);
    ASSERT_TRUE(f.view->Execute(68, &pb));
    // Drawn in world space: the fitted curve through the four points, no later query.
    vtkPolyData* poly = polygon->GetPolyData();
    // More points than the four given means that the curve has been sampled and not just copied.
    ASSERT_GT(poly->GetNumberOfPoints(), 4);
    double first[3], last[3];
    poly->GetPoint(0, first);
    poly->GetPoint(poly->GetNumberOfPoints() - 1, last);
    EXPECT_DOUBLE_EQ(first[0], 0);
    EXPECT_DOUBLE_EQ(first[2], 2);
    EXPECT_NEAR(last[0], 0, 0.25);  // samples lie at most 0.5 apart
    EXPECT_NEAR(last[1], 10, 0.25);
    // New points draw their own fit.
    set.count = 3;
    ArgumentBuffer pb3;
    pb3.PushPointer(&set);
    ASSERT_TRUE(f.view->Execute(68, &pb3));
    // poly was fetched before the change, so the command has to refill the same object. With the
    // count lowered to 3 the curve ends near the third point, (10, 10), instead of (0, 10).
    poly->GetPoint(poly->GetNumberOfPoints() - 1, last);
    EXPECT_NEAR(last[0], 10, 0.25);
    EXPECT_NEAR(last[1], 10, 0.25);
  });
}

}  // namespace

namespace {

// The frame of a plain pipeline (cubic reslice of the shown plane, window and level, an
// image actor placed on the plane) under `camera`, in an offscreen window of w x h.
std::vector<unsigned char> plain_frame(vtkImageData* image, const double o[3], const double x[3],
                                       const double y[3], const double n[3], vtkCamera* camera,
                                       int w, int h) {
  auto axes = vtkSmartPointer<vtkMatrix4x4>::New();
  for (int r = 0; r < 3; ++r) {
    // The columns are the plane's two directions, its normal and its origin. The matrix serves
    // twice: it tells the reslice where to cut, and it puts the flat result back into the world at
    // that place.
    axes->SetElement(r, 0, x[r]);
    axes->SetElement(r, 1, y[r]);
    axes->SetElement(r, 2, n[r]);
    axes->SetElement(r, 3, o[r]);
  }
  const double* sp = image->GetSpacing();
  // Voxel spacing along a direction, with the axes weighted by its components. For the phantom's 1
  // x 1 x 1.5 spacing, a direction along z gives 1.5.
  auto along = [&](const double* v) {
    return sp[0] * std::fabs(v[0]) + sp[1] * std::fabs(v[1]) + sp[2] * std::fabs(v[2]);
  };
  auto reslice = vtkSmartPointer<vtkImageReslice>::New();
  reslice->SetInputData(image);
  reslice->SetInterpolationModeToCubic();
  reslice->SetResliceAxes(axes);
  reslice->SetOutputSpacing(along(x), along(y), along(n));
  reslice->SetOutputDimensionality(2);
  auto colours = vtkSmartPointer<vtkImageMapToWindowLevelColors>::New();
  colours->SetInputConnection(reslice->GetOutputPort());
  colours->SetWindow(400);
  colours->SetLevel(1064);
  auto actor = vtkSmartPointer<vtkImageActor>::New();
  actor->GetMapper()->SetInputConnection(colours->GetOutputPort());
  actor->GetMapper()->BorderOn();
  actor->GetProperty()->SetInterpolationTypeToCubic();
  actor->SetUserMatrix(axes);
  auto renderer = vtkSmartPointer<vtkRenderer>::New();
  renderer->AddViewProp(actor);
  renderer->SetBackground(0, 0, 0);
  // A copy, so that rendering here cannot alter the camera of the view under test.
  renderer->GetActiveCamera()->DeepCopy(camera);
  auto window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  // Size, sample count and the offscreen setting are chosen before the first Render, which creates
  // the actual window. Without multisampling, edge pixels are not blended.
  window->SetShowWindow(false);
  window->OffScreenRenderingOn();
  window->SetMultiSamples(0);
  window->SetSize(w, h);
  window->AddRenderer(renderer);
  window->Render();
  unsigned char* data = window->GetPixelData(0, 0, w - 1, h - 1, 0, 0);
  std::vector<unsigned char> frame(data, data + static_cast<size_t>(w) * h * 3);
  delete[] data;
  return frame;
}

TEST(ViewLayoutsGl, EachLayoutEqualsAPlainPipelineWithTheSameCamera) {
  on_worker([] {
    ViewFixture f(160, 120, 151);
    for (int code : {2, 4, 5}) {
      ASSERT_TRUE(f.view->Execute(code, nullptr));
      ArgumentBuffer wl;
      // The same window and level are fixed in plain_frame; change them in both places.
      wl.PushInt(400);
      wl.PushInt(1064);
      ASSERT_TRUE(f.view->Execute(31, &wl));
      f.view->Render();
      // The view's frame is read before plain_frame renders into a window of its own. Camera and
      // slice plane are then taken from the view, so that a difference can come only from the way
      // the picture is made.
      unsigned char* ours = f.image->GetRenderWindow()->GetPixelData(0, 0, 159, 119, 0);
      double o[3], x[3], y[3], n[3];
      ASSERT_TRUE(f.image->GetImageActor()->GetSlicePlane(o, x, y, n));
      const std::vector<unsigned char> theirs =
          plain_frame(f.data->GetImage(), o, x, y, n, f.camera(), 160, 120);
      int max = 0, lit = 0, over1 = 0;
      for (size_t i = 0; i < theirs.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        max = std::max(max, d);
        over1 += d > 1;
        lit += theirs[i] > 0;
      }
      delete[] ours;
      // Keeps two nearly black frames from passing: at least a quarter of 160 * 120, or 4800 of
      // the 57600 channels, must be exceeded. The limit below allows a deviation in up to about 2
      // percent of the lit channels.
      EXPECT_GT(lit, 160 * 120 / 4) << code;
      // Within one grey level but for a few pixels along the slice's border.
      EXPECT_LT(over1, lit / 50) << code << ": " << over1 << " channels over 1, max " << max;
    }
  });
}

}  // namespace
