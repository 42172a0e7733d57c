// The interaction frame and image style against a recording agency (event scripts as
// tables), the context menus, the window's event queue, slice-record transforms and
// MetaImage volumes.
#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMetaImageWriter.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CImageViewerController.h"
#include "desktop/qPane/qPane/CInteractorStyleImage.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/CTavoViewObject.h"
#include "desktop/qPane/qPane/CViewAgency.h"
#include "desktop/qPane/qPane/CWindowInteractor.h"
#include "desktop/qPane/qPane/HostViewRecord.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "desktop/qPane/segment/segmentTool.h"

namespace {

using TAVOIMAGEVIEWER::CImageViewerController;

// Milliseconds of the simulated clock. The tests move it by hand, so speeds and the spacing of
// events come out the same on any machine.
uint64_t g_now = 0;
uint64_t test_clock() { return g_now; }

std::string fmt(double v) {
  if (v == 0) v = 0;  // no "-0"
  // Prints four decimals and then strips trailing zeros, so expectations stay short: 1.1000
  // becomes 1.1, -37 / 30 becomes -1.2333, and 100.0000 becomes 100 once the bare point is dropped
  // as well.
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Logs the operations the style calls; there is no render view behind it.
class RecordingAgency : public CViewAgency {
 public:
  RecordingAgency() : CViewAgency(nullptr, -7) {}
  std::vector<std::string> calls;
  // GetSliceCount returns this. Slicing drags choose their step by the number of slices, so each
  // script sets its own.
  int slices = 250;

  void Zoom(double f) override { calls.push_back("Zoom(" + fmt(f) + ")"); }
  void Pan(double x, double y) override { calls.push_back("Pan(" + fmt(x) + "," + fmt(y) + ")"); }
  void Rotate(double x, double y) override {
    calls.push_back("Rotate(" + fmt(x) + "," + fmt(y) + ")");
  }
  void Roll(double d) override { calls.push_back("Roll(" + fmt(d) + ")"); }
  void FlipHorizontal() override { calls.push_back("FlipHorizontal"); }
  void FlipVertical() override { calls.push_back("FlipVertical"); }
  void ResetView() override { calls.push_back("ResetView"); }
  void SetInteractionQuality(double r) override { calls.push_back("Quality(" + fmt(r) + ")"); }
  int GetSliceCount() const override { return slices; }
  void NotifyWindowLevel() override { calls.push_back("NotifyWindowLevel"); }
  // Logged like the others, but play() leaves it out of the comparison; only tests that read the
  // list directly see it.
  void ShowRenderer() override { calls.push_back("Show"); }
  void HideRenderer() override {}
  void ShowAxial() override { calls.push_back("ShowAxial"); }
  void ShowSagittal() override { calls.push_back("ShowSagittal"); }
  void ShowCoronal() override { calls.push_back("ShowCoronal"); }
  void NextSlice(int n) override { calls.push_back("NextSlice(" + std::to_string(n) + ")"); }
  void PreviousSlice(int n) override {
    calls.push_back("PreviousSlice(" + std::to_string(n) + ")");
  }
  void SetImageFilter(int k) override { calls.push_back("Filter(" + std::to_string(k) + ")"); }
  // The last argument is not logged, so these scripts say nothing about it.
  void AdjustWindowLevel(int dx, int dy, bool) override {
    calls.push_back("WindowLevel(" + std::to_string(dx) + "," + std::to_string(dy) + ")");
  }
  void SetColorMap(int k) override { calls.push_back("ColorMap(" + std::to_string(k) + ")"); }
  // Shows up as "Seed" in the log, with the position only; the third argument is ignored.
  void MoveMarker(int x, int y, double*) override {
    calls.push_back("Seed(" + std::to_string(x) + "," + std::to_string(y) + ")");
  }
  bool ApplyCommand95(int n) override {
    calls.push_back("Tiles(" + std::to_string(n) + ")");
    return false;
  }
  void SetSize(int w, int h) override {
    calls.push_back("Size(" + std::to_string(w) + "," + std::to_string(h) + ")");
  }
};

// A window interactor with its image style and recording agency, on a 200 x 200 view.
struct Triple {
  // Members are destroyed in reverse order, so the agency, declared first, outlives the interactor
  // and style that work with it.
  RecordingAgency agency;
  CWindowInteractor interactor{nullptr};
  CInteractorStyleImage style;
  std::vector<std::pair<int, int>> notes;  // (code, first value)
  CViewNotifier notifier;

  Triple() {
    // Every Triple starts the clock at 1000, the base that play() adds its step times to. A test
    // that wants another time must set it after constructing the Triple.
    g_now = 1000;
    interactor.TEST_SetClock(test_clock);
    interactor.SetAgency(&agency);
    interactor.AddStyle(&style);
    interactor.Enable();
    // The size is needed as well as Enable: without one, a pointer move does not count as entering
    // the view.
    interactor.SetSize(200, 200);
    notifier.SetId(1);
    // The notification's data is read by code. Codes 1 and 2 point to 16-bit values, of which the
    // first is kept: the wheel step for 1, the x position for 2. For the other codes the data is
    // not touched and 0 is noted.
    notifier.SetCallback([this](int code, int, void* data, int) {
      int value = 0;
      if (code == 1) value = *static_cast<int16_t*>(data);
      if (code == 2) value = static_cast<int16_t*>(data)[0];
      notes.emplace_back(code, value);
    });
    style.SetNotifier(&notifier);
  }
  // Releases the shared configuration object, so that it does not live on into the next test.
  ~Triple() { CConfigMgr::ReleaseInstance(); }
  // Binds a tool by its command code to a button.
  void bind(int code, int button) { interactor.DispatchOperation(code, button); }
};

// One step of an event script.
enum Op { kMove, kDown0, kUp0, kDown1, kUp1, kDown2, kUp2, kWheelF, kWheelB, kDouble0 };
struct Step {
  // Times are milliseconds from the start of the script, not from the previous step.
  uint64_t t;
  Op op;
  int x, y;
  std::vector<std::string> expected;  // agency calls of this step, without "Show"
};

// Feeds the steps through the interactor's own window handlers, the path real input takes, and
// compares the agency calls after every step. A failure therefore names the script and the step
// that went wrong, not only a differing total.
void play(Triple& f, const std::vector<Step>& script, const char* name) {
  for (size_t i = 0; i < script.size(); ++i) {
    const Step& s = script[i];
    g_now = 1000 + s.t;
    // Cleared before each step, so the expectation lists only what that step caused.
    f.agency.calls.clear();
    CWindowInteractor& w = f.interactor;
    switch (s.op) {
      case kMove: w.OnMouseMove(nullptr, 0, s.x, s.y, 0, 0); break;
      case kDown0: w.OnButton0Down(nullptr, 0, s.x, s.y, 0, 0, 0); break;
      // A double click is the same button-down handler with a press value of 1 where a single
      // press passes 0.
      case kDouble0: w.OnButton0Down(nullptr, 0, s.x, s.y, 1, 0, 0); break;
      case kUp0: w.OnButton0Up(nullptr, 0, s.x, s.y, 0, 0); break;
      case kDown1: w.OnButton1Down(nullptr, 0, s.x, s.y, 0, 0, 0); break;
      case kUp1: w.OnButton1Up(nullptr, 0, s.x, s.y, 0, 0); break;
      case kDown2: w.OnButton2Down(nullptr, 0, s.x, s.y, 0, 0, 0); break;
      case kUp2: w.OnButton2Up(nullptr, 0, s.x, s.y, 0, 0); break;
      // One wheel notch is passed as 120 forward and -120 backward.
      case kWheelF: w.OnWheelForward(nullptr, 0, 120, s.x, s.y); break;
      case kWheelB: w.OnWheelBackward(nullptr, 0, -120, s.x, s.y); break;
    }
    std::vector<std::string> got;
    // The render request is filtered out so the tables can list just the operations. An empty
    // expectation means that no operation happened, not that nothing was redrawn.
    for (const std::string& c : f.agency.calls)
      if (c != "Show") got.push_back(c);
    EXPECT_EQ(got, s.expected) << name << ", step " << i;
  }
}

struct Script {
  const char* name;
  std::vector<std::pair<int, int>> bindings;  // (code, button)
  int slices;
  std::vector<Step> steps;
};

// Each script binds tools to buttons, then replays presses, moves and wheel steps. A press of a
// drag tool mostly lowers the drawing quality with Quality(60) and the release ends it with
// Quality(0.0001), so those calls frame most drags. The roll, wheel-hold and seed-point scripts
// expect no quality call on the press.
TEST(InteractionScripts, DragsAndWheelStepsBecomeAgencyCalls) {
  // Slicing goes by pointer speed: y 20 to 100 in 40 ms is 2,000 px/s and pages 20 slices, while
  // 100 to 110 in 200 ms is 50 px/s and pages one. Slow movement accumulates before it counts:
  // from y 20, a move to 25 is 5 pixels and does nothing, and one more pixel to 26 makes 6 and
  // pages one. With 30,000 slices, the fast drag pages one as well.
  const std::vector<Script> scripts = {
      {"moves 10 ms apart: the second is dropped, one at 40 ms passes",
       {{1010, 1}},
       250,
       {{0, kDown1, 100, 100, {"Quality(60)"}},
        {40, kMove, 100, 150, {"Zoom(1.1)"}},
        {50, kMove, 100, 160, {}},
        {80, kMove, 100, 100, {"Zoom(0.9)"}}}},
      {"zoom drag with button 1: dy 50 gives 1.1, dy -50 gives 0.9",
       {{1010, 1}},
       250,
       {{0, kDown1, 10, 10, {"Quality(60)"}},
        {40, kMove, 10, 60, {"Zoom(1.1)"}},
        {80, kMove, 10, 10, {"Zoom(0.9)"}},
        {90, kUp1, 10, 10, {"Quality(0.0001)"}}}},
      {"slicing, 250 slices: 2,000 px/s pages 20, 50 px/s pages 1",
       {{1007, 0}},
       250,
       {{0, kMove, 50, 10, {}},  // entering resets the motion
        {100, kDown0, 50, 20, {"Quality(60)"}},
        {140, kMove, 50, 100, {"NextSlice(20)"}},
        {340, kMove, 50, 110, {"NextSlice(1)"}},
        {380, kMove, 50, 30, {"PreviousSlice(20)"}}}},
      {"slicing waits for more than 5 pixels in one direction",
       {{1007, 0}},
       250,
       {{0, kMove, 50, 10, {}},
        {100, kDown0, 50, 20, {"Quality(60)"}},
        {200, kMove, 50, 25, {}},
        {300, kMove, 50, 26, {"NextSlice(1)"}}}},
      {"slicing beyond 25,000 slices steps one slice",
       {{1007, 0}},
       30000,
       {{0, kMove, 50, 10, {}},
        {100, kDown0, 50, 20, {"Quality(60)"}},
        {140, kMove, 50, 100, {"NextSlice(1)"}}}},
      {"orbit drag with button 1: dx 10 turns (-1.2333, 0)",
       {{1024, 1}},
       250,
       {{0, kDown1, 100, 100, {"Quality(60)"}},
        {40, kMove, 110, 100, {"Rotate(-1.2333,0)"}},
        {80, kMove, 110, 90, {"Rotate(0,-1.2333)"}}}},
      {"roll drag: dy 10 rolls 37/30 degrees",
       {{1023, 0}},
       250,
       {{0, kDown0, 100, 100, {}},
        {40, kMove, 100, 110, {"Roll(1.2333)"}},
        {80, kMove, 100, 100, {"Roll(-1.2333)"}}}},
      {"pan drag from (100, 100) to (103, 98) pans (-3, 2), with button 0 or 2",
       {{1011, 0}, {1011, 2}},
       250,
       {{0, kDown0, 100, 100, {"Quality(60)"}},
        {40, kMove, 103, 98, {"Pan(-3,2)"}},
        {50, kUp0, 103, 98, {"Quality(0.0001)"}},
        {60, kDown2, 103, 98, {"Quality(60)"}},
        {100, kMove, 100, 100, {"Pan(3,-2)"}}}},
      {"button 2 held with another tool does not pan",
       {{1010, 0}},
       250,
       {{0, kDown2, 100, 100, {}}, {40, kMove, 103, 98, {}}}},
      {"window drag with button 0: notified on its release only",
       {{1008, 0}, {1008, 1}},
       250,
       {{0, kDown0, 100, 100, {"Quality(60)"}},
        {40, kMove, 103, 98, {"WindowLevel(3,-2)"}},
        {50, kUp0, 103, 98, {"Quality(0.0001)", "NotifyWindowLevel"}},
        {60, kDown1, 100, 100, {"Quality(60)"}},
        {100, kMove, 101, 100, {"WindowLevel(1,0)"}},
        {110, kUp1, 101, 100, {"Quality(0.0001)"}}}},
      {"zoom tool on a held button 2 does not drag, but its wheel zooms",
       {{1010, 2}},
       250,
       {{0, kDown2, 100, 100, {"Quality(60)"}},
        {40, kMove, 100, 150, {}},
        {50, kWheelF, 100, 150, {"Zoom(0.9)"}},
        {60, kWheelB, 100, 150, {"Zoom(1.1)"}}}},
      {"pan on button 2, not held: wheels zoom; held: no zoom",
       {{1011, 2}},
       250,
       {{0, kWheelF, 10, 10, {"Zoom(0.9)"}},
        {10, kWheelB, 10, 10, {"Zoom(1.1)"}},
        {20, kDown2, 10, 10, {"Quality(60)"}},
        {30, kWheelF, 10, 10, {}}}},
      {"slicing on button 2: the wheel pages",
       {{1007, 2}},
       250,
       {{0, kWheelF, 10, 10, {"PreviousSlice(1)"}}, {10, kWheelB, 10, 10, {"NextSlice(1)"}}}},
      {"wheel hold on a held button 0 swallows backward steps only",
       {{1070, 0}, {1007, 2}},
       250,
       {{0, kDown0, 10, 10, {}},
        {10, kWheelB, 10, 10, {}},
        {20, kWheelF, 10, 10, {"PreviousSlice(1)"}}}},
      {"seed point: set on the release of a double click",
       {{1032, 0}},
       250,
       {{0, kDown0, 30, 40, {}}, {10, kUp0, 30, 40, {"Seed(30,40)"}},
        {20, kDouble0, 31, 40, {}}, {30, kUp0, 31, 41, {"Seed(31,41)"}}}},
  };
  for (const Script& s : scripts) {
    // A new Triple for each script, so no held button, bound tool or pointer position carries over
    // from the one before.
    Triple f;
    f.agency.slices = s.slices;
    // Binding goes through DispatchOperation, as a menu choice does. A script may bind one tool to
    // two buttons, as the pan script does with 0 and 2.
    for (auto [code, button] : s.bindings) f.bind(code, button);
    play(f, s.steps, s.name);
  }
}

TEST(InteractionScripts, ReleaseClearsEveryButtonAndCommandsReachEnabledStylesOnly) {
  Triple f;
  f.interactor.OnButton0Down(nullptr, 0, 5, 5, 0, 0, 0);
  // The window's button 0 is kept in the record's Button2 fields, so this is the right flag to
  // look at after OnButton0Down.
  EXPECT_TRUE(f.interactor.GetEvent().Button2Down);
  // Button 2 is released although button 0 was pressed. A release of any button clears all three
  // flags, which means a lost release can't leave a button stuck down.
  f.interactor.OnButton2Up(nullptr, 0, 5, 5, 0, 0);
  EXPECT_FALSE(f.interactor.IsAnyButtonDown());
  // The style keeps its own copy of the event record, so it is checked separately from the
  // interactor's.
  EXPECT_EQ(f.style.GetEvent().Button2Down, false);
  // Menu codes act at once or bind tools; others clear the button's tool.
  const std::vector<std::pair<int, std::string>> acts = {
      {1009, "ResetView"},    {1012, "ShowAxial"}, {1013, "ShowSagittal"},
      {1014, "ShowCoronal"},  {1019, "ColorMap(0)"}, {1021, "ColorMap(2)"},
      {1025, "FlipHorizontal"}, {1026, "FlipVertical"}, {1031, "Filter(3)"},
      {1049, "Tiles(4)"}};
  for (auto [code, call] : acts) {
    f.agency.calls.clear();
    f.bind(code, 0);
    ASSERT_FALSE(f.agency.calls.empty()) << code;
    // Only the first call is compared, since an operation may be followed by others such as the
    // render request.
    EXPECT_EQ(f.agency.calls.front(), call) << code;
  }
  f.bind(1010, 0);
  EXPECT_EQ(f.style.GetTool(0), kToolZoom);
  // A code that is no tool still takes the button: the zoom bound to button 0 just before is gone
  // afterwards.
  f.bind(1033, 0);  // "Add Angle"
  EXPECT_EQ(f.style.GetTool(0), kToolNone);
  // A button number outside 0..2 must change nothing, so button 0 stays without a tool.
  f.bind(1010, 3);  // no such button
  EXPECT_EQ(f.style.GetTool(0), kToolNone);
  // A disabled style gets no commands, so the reset that produced a call in the table above now
  // produces none.
  f.style.SetEnabled(false);
  f.agency.calls.clear();
  f.bind(1009, 0);
  EXPECT_TRUE(f.agency.calls.empty());
  f.style.SetEnabled(true);
  f.bind(1010, 1);
  EXPECT_EQ(f.style.GetTool(1), kToolZoom);
  EXPECT_EQ(f.style.GetTool(0), kToolNone) << "re-enabling leaves the tools cleared";
}

TEST(InteractionScripts, PointerEnterLeaveAndNotifications) {
  Triple f;
  f.bind(1011, 2);
  // The first move over a window that has a size counts as entering it; leaving is a separate
  // call.
  f.interactor.OnMouseMove(nullptr, 0, 10, 10, 0, 0);
  EXPECT_TRUE(f.interactor.IsInside());
  g_now += 40;
  f.interactor.OnMouseLeave();
  EXPECT_FALSE(f.interactor.IsInside());
  // The press value 1 makes this a double click, and the release that follows completes it.
  f.interactor.OnButton0Down(nullptr, 0, 12, 13, 1, 0, 0);
  f.interactor.OnButton0Up(nullptr, 0, 12, 13, 0, 0);
  f.interactor.OnButton2Down(nullptr, 0, 12, 13, 0, 0, 0);
  f.interactor.OnWheelForward(nullptr, 0, 120, 12, 13);  // held pan: no zoom, noted
  // The notes come in the order of the calls. The double click at (12, 13) puts x = 12 under code
  // 2, and the wheel step comes last, with its 120 under code 1.
  const std::vector<std::pair<int, int>> expected = {{6, 0}, {5, 0}, {7, 0}, {2, 12}, {1, 120}};
  EXPECT_EQ(f.notes, expected);
}

TEST(InteractionFrame, PositionSpeedAndModifiers) {
  Triple f;
  CWindowInteractor& w = f.interactor;
  w.UpdatePosition(10, 10, 0, 0, 0);
  // Clears the motion left by the jump to (10, 10), so the table starts from zero accumulated
  // distance.
  w.ResetMotion();
  struct Row {
    uint64_t dt;
    int x;
    int accumulated;
    float speed;
  };
  // The distance adds up while the direction holds, but the speed is that of the last step: 10 to
  // 15 to 20 in 20 ms steps gives distances 5 and 10, and 5 px / 20 ms = 250 px/s both times. With
  // no time elapsed both become 0, which avoids dividing by zero, yet the position 18 is still
  // taken: the next row counts 14 - 18 = -4 over 10 ms, or -400 px/s.
  const Row rows[] = {{20, 15, 5, 250}, {20, 20, 10, 250}, {0, 18, 0, 0}, {10, 14, -4, -400}};
  for (const Row& r : rows) {
    g_now += r.dt;
    w.UpdatePosition(r.x, 10, 1, 0, 0);
    EXPECT_EQ(w.GetEvent().DeltaX, r.accumulated) << r.x;
    EXPECT_FLOAT_EQ(w.GetEvent().SpeedX, r.speed) << r.x;
  }
  // Position (14, 10) is already stored, so the whole update is skipped: ModifierA keeps the value
  // from the rows above, even though this call passes 0 for it.
  w.UpdatePosition(14, 10, 0, 1, 1);  // same position: nothing, modifiers included
  EXPECT_TRUE(w.GetEvent().ModifierA);
  EXPECT_FALSE(w.GetEvent().ModifierB);
  // Key 17 sets ModifierB on the way down and clears it on the way up. The following key 229
  // leaves it set, and after the two key events ModifierA is no longer set.
  w.OnKeyDown(nullptr, 17, 0);
  w.OnKeyDown(nullptr, 229, 0);
  EXPECT_FALSE(w.GetEvent().ModifierA);
  EXPECT_TRUE(w.GetEvent().ModifierB);
  w.OnKeyUp(nullptr, 17, 0);
  EXPECT_FALSE(w.GetEvent().ModifierB);
  g_now += 5;
  // The flags stand for Button1, Button2 and Button3 in that order. A press stores time and place
  // for its own button and starts a new drag, so distance and speed go back to zero.
  w.PressButtons(false, true, false, 3, 4);
  EXPECT_EQ(w.GetEvent().Button2Time, g_now);
  EXPECT_EQ(w.GetEvent().Button2X, 3);
  EXPECT_EQ(w.GetEvent().Button2Y, 4);
  EXPECT_EQ(w.GetEvent().DeltaX, 0);
  EXPECT_EQ(w.GetEvent().SpeedX, 0.0f);
  EXPECT_EQ(w.GetEvent().Button1Time, 0u) << "only the pressed button records";
  g_now += 5;
  // All flags false means release. The position 0, 0 passed here must not overwrite the place of
  // the press, which a tool may still need when the button goes up.
  w.PressButtons(false, false, false, 0, 0);
  EXPECT_FALSE(w.IsAnyButtonDown());
  EXPECT_EQ(w.GetEvent().Button2Time, g_now - 5) << "a release keeps press times";
  EXPECT_EQ(w.GetEvent().Button2X, 3);
  // SetSize with the stored size reaches nobody; AddStyle twice lists once.
  w.AddStyle(&f.style);
  // A null style is ignored and not listed, which keeps the loops over the styles free of null
  // pointers.
  w.AddStyle(nullptr);
  EXPECT_EQ(w.GetStyles().size(), 1u);
  EXPECT_EQ(w.GetImageStyle(), &f.style);
  // A disabled interactor drops presses altogether, so no button flag is set.
  w.Disable();
  w.OnButton0Down(nullptr, 0, 50, 50, 0, 0, 0);
  EXPECT_FALSE(w.IsAnyButtonDown());
}

// A size reaches the agency and then every style once; the stored size again reaches
// nobody.
TEST(InteractionFrame, OnlyANewSizeReachesTheAgencyAndTheStyles) {
  // A style that writes into the agency's own list. One shared list is what makes the order
  // visible: the agency must hear of a size before the styles do.
  struct SizeStyle : CInteractorStyle {
    explicit SizeStyle(std::vector<std::string>* calls) : calls_(calls) {}
    void BuildMenu() override {}
    void OnSize(int w, int h) override {
      calls_->push_back("Style(" + std::to_string(w) + "," + std::to_string(h) + ")");
    }
    std::vector<std::string>* calls_;
  };
  RecordingAgency agency;
  SizeStyle style(&agency.calls);
  CWindowInteractor w(nullptr);
  w.SetAgency(&agency);
  w.AddStyle(&style);
  w.SetSize(64, 48);
  w.SetSize(64, 48);
  // Only the height changes next, so comparing the width alone would miss this size.
  w.Disable();  // sizes are taken disabled too
  w.SetSize(64, 50);
  w.SetSize(64, 50);
  const std::vector<std::string> expected = {"Size(64,48)", "Style(64,48)", "Size(64,50)",
                                             "Style(64,50)"};
  EXPECT_EQ(agency.calls, expected);
  int width = 0, height = 0;
  w.GetSize(&width, &height);
  EXPECT_EQ(height, 50);
  CConfigMgr::ReleaseInstance();
}

// Without a clock of the test's the record's times are wall-clock milliseconds.
TEST(InteractionFrame, TimesAreWallClockMilliseconds) {
  CWindowInteractor w(nullptr);
  // Presses are ignored until the interactor is enabled, so without this both times would stay 0.
  w.Enable();
  w.SetSize(100, 100);
  // The two readings bracket the press. The recorded time must lie between them, ends included,
  // because all of it can happen within one millisecond.
  const uint64_t before = viewer_now_ms();
  w.OnButton1Down(nullptr, 0, 20, 30, 0, 0, 0);
  const uint64_t after = viewer_now_ms();
  const InteractorEvent& e = w.GetEvent();
  EXPECT_GE(e.Button1Time, before);
  EXPECT_LE(e.Button1Time, after);
  EXPECT_GE(e.Time, before);
  EXPECT_LE(e.Time, after);
  CConfigMgr::ReleaseInstance();
}

// Each of the window's buttons lands in its own field of the record, with its press
// value; the bindings' button 0 is the record's Button2.
TEST(InteractionFrame, ButtonsOfTheWindowFillTheirOwnFields) {
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas in the table capture nothing and so convert
    // to it.
    void (*press)(CWindowInteractor&, int x, int y, int value);
    bool b1, b2, b3;
  };
  const Case cases[] = {
      {"button 0", [](CWindowInteractor& w, int x, int y, int v) { w.OnButton0Down(nullptr, 0, x, y, v, 0, 0); },
       false, true, false},
      {"button 1", [](CWindowInteractor& w, int x, int y, int v) { w.OnButton1Down(nullptr, 0, x, y, v, 0, 0); },
       true, false, false},
      {"button 2", [](CWindowInteractor& w, int x, int y, int v) { w.OnButton2Down(nullptr, 0, x, y, v, 0, 0); },
       false, false, true},
  };
  for (const Case& c : cases) {
    Triple f;
    // Set after the Triple is built, because its constructor puts the clock back to 1000.
    g_now = 2000;
    // x and y differ, so a swap of the two shows. The press value 1 must arrive in ButtonValue
    // whichever button is used.
    c.press(f.interactor, 31, 47, 1);
    const InteractorEvent& e = f.style.GetEvent();  // the copy the style was given
    EXPECT_EQ(c.b1, e.Button1Down) << c.name;
    EXPECT_EQ(c.b2, e.Button2Down) << c.name;
    EXPECT_EQ(c.b3, e.Button3Down) << c.name;
    // The arrays line up the three sets of fields, so one loop checks that the pressed button's
    // time and place are filled and that the other two are still zero.
    const uint64_t times[] = {e.Button1Time, e.Button2Time, e.Button3Time};
    const int32_t xs[] = {e.Button1X, e.Button2X, e.Button3X};
    const int32_t ys[] = {e.Button1Y, e.Button2Y, e.Button3Y};
    const bool down[] = {c.b1, c.b2, c.b3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(down[i] ? 2000u : 0u, times[i]) << c.name << " field " << i + 1;
      EXPECT_EQ(down[i] ? 31 : 0, xs[i]) << c.name << " field " << i + 1;
      EXPECT_EQ(down[i] ? 47 : 0, ys[i]) << c.name << " field " << i + 1;
    }
    EXPECT_EQ(1, e.ButtonValue) << c.name;
    EXPECT_EQ(31, e.X) << c.name;
    EXPECT_EQ(&f.style, f.interactor.GetImageStyle());
  }
}

// A style that is not an image style, counting its events and menu builds.
class CountingStyle : public CInteractorStyle {
 public:
  void BuildMenu() override {
    ++builds;
    // One default item is enough to make a built menu differ from an empty one.
    menu_.assign(1, ContextMenuItem());
  }
  void OnMouseMove() override { ++moves; }
  void OnCommand(int code, intptr_t argument) override {
    commands.emplace_back(code, static_cast<int>(argument));
  }
  // Reads the value from the style's own event record, so it also shows that the record was
  // updated before the handler ran.
  void OnCharacter() override { values.push_back(event_.Character); }
  int builds = 0;
  int moves = 0;
  std::vector<std::pair<int, int>> commands;
  std::vector<int> values;
};

// A view at the end of a chain that records the events reaching it.
struct RecordingInnerView : CTavoViewBase {
  // Keeps just the type of each forwarded event; the second argument is not recorded.
  std::vector<int> types;
  RecordingInnerView() : CTavoViewBase(nullptr) {}
  void ForwardEvent(ViewEvent* e, int) override { types.push_back(e->type); }
};

TEST(InteractionFrame, WheelStepsOfAKindFourViewAreEvents) {
  CTavoViewBase root(nullptr);
  RecordingInnerView inner;
  // The kind is set on the inner view, not on the root the interactor is given, so it has to be
  // found by following the chain.
  inner.SetKind(4);
  root.SetNext(&inner);
  RecordingAgency agency;
  CWindowInteractor w(&root);
  w.SetAgency(&agency);
  CInteractorStyleImage style;
  w.AddStyle(&style);
  w.Enable();
  w.SetSize(200, 200);
  // With this binding a wheel step would normally page slices, as in the scripts above. In a kind
  // 4 view the step goes to the view chain as an event instead, and no call with "Slice" in its
  // name may reach the agency.
  w.DispatchOperation(1007, 2);  // slicing on the wheel's button
  w.OnWheelForward(nullptr, 0, 120, 10, 10);
  w.OnWheelBackward(nullptr, 0, -120, 10, 10);
  EXPECT_EQ(inner.types, (std::vector<int>{3, 2}));  // 3 forward, 2 back
  EXPECT_TRUE(std::none_of(agency.calls.begin(), agency.calls.end(),
                           [](const std::string& c) { return c.find("Slice") != std::string::npos; }));
  CConfigMgr::ReleaseInstance();
}

TEST(InteractionFrame, ViewEventsCommandsAndSize) {
  RecordingAgency agency;
  CWindowInteractor w(nullptr);
  CountingStyle on, off;
  w.AddStyle(&on);
  w.AddStyle(&off);
  // Two enabled switches are at work here: the interactor's own, which stops every event, and the
  // style's, which stops commands only.
  off.SetEnabled(false);
  w.OnUserEvent(nullptr, 41);
  EXPECT_TRUE(on.values.empty()) << "disabled interactor";
  w.Enable();
  w.OnUserEvent(nullptr, 42);
  EXPECT_EQ(on.values, std::vector<int>{42});
  EXPECT_EQ(off.values, std::vector<int>{42}) << "events reach disabled styles";
  w.DispatchCommand(1010, 2);
  EXPECT_EQ(on.commands, (std::vector<std::pair<int, int>>{{1010, 2}}));
  EXPECT_TRUE(off.commands.empty()) << "commands skip disabled styles";
  int width = -1, height = -1;
  // Before any SetSize the stored size is 0 x 0. The variables start at -1 to show that GetSize
  // really writes them.
  w.GetSize(&width, &height);
  EXPECT_EQ(0, width);
  EXPECT_EQ(0, height);
  w.SetAgency(&agency);
  w.SetSize(64, 48);
  w.GetSize(&width, &height);
  EXPECT_EQ(64, width);
  EXPECT_EQ(48, height);
  CConfigMgr::ReleaseInstance();
}

TEST(InteractionFrame, ImageStylesBuildTheirMenusAndEventsReachEveryStyleWithoutAView) {
  CWindowInteractor w(nullptr);
  CountingStyle plain;
  w.AddStyle(&plain);
  // A style of another class doesn't count as an image style: the result is null and its BuildMenu
  // is not called.
  EXPECT_EQ(nullptr, w.ForwardToImageStyles(3, 4)) << "no image style listed";
  EXPECT_EQ(0, plain.builds);

  CInteractorStyleImage first, second;
  w.AddStyle(&first);
  w.AddStyle(&second);
  const std::vector<ContextMenuItem>* menu = w.ForwardToImageStyles(3, 4);
  // Every image style is asked, and the pointer returned belongs to the last one. It points into
  // that style's menu, so it is good only as long as the style keeps that menu.
  EXPECT_EQ(&second.GetMenu(), menu) << "the last image style's menu";
  EXPECT_EQ(0, plain.builds);
  // Only the first image style is replaced.
  CInteractorStyleImage third;
  // The first image style is taken out of the list and the new one goes to the end: plain, first,
  // second becomes plain, second, third. The first image style listed is now second, which is why
  // GetImageStyle does not return the one just set.
  w.SetImageStyle(&third);
  ASSERT_EQ(3u, w.GetStyles().size());
  EXPECT_EQ(&plain, w.GetStyles()[0]);
  EXPECT_EQ(&second, w.GetStyles()[1]);
  EXPECT_EQ(&third, w.GetStyles()[2]);
  EXPECT_EQ(&w, third.GetOwner());
  EXPECT_EQ(&second, w.GetImageStyle());

  // Without a view the events still reach every style, and the redraw mark is only a mark.
  w.DispatchEvent(kEventPointerMove);
  EXPECT_EQ(1, plain.moves);
  // The event's source is the view. There is none here, so a handler must be ready for a null
  // source.
  EXPECT_EQ(nullptr, plain.GetEvent().Source);
  w.StartInteraction();
  EXPECT_TRUE(w.IsInteracting());
  w.EndInteraction();
  EXPECT_FALSE(w.IsInteracting());
  CConfigMgr::ReleaseInstance();
}

TEST(InteractionFrame, PointerEnterNeedsASize) {
  RecordingAgency agency;
  CWindowInteractor w(nullptr);
  w.TEST_SetClock(test_clock);
  w.SetAgency(&agency);
  w.Enable();
  // The interactor is enabled and has an agency, but its size is still 0 x 0. The move must
  // therefore not count as entering.
  w.OnMouseMove(nullptr, 0, 5, 5, 0, 0);
  EXPECT_FALSE(w.IsInside());
  CConfigMgr::ReleaseInstance();
}

// Menus.

// Top-level entries: names, "-" for separators, ">" after a submenu header.
std::string top_level(const std::vector<ContextMenuItem>& menu) {
  // Flattens the top level of a menu into one string, such as "Axial,Sagittal,Coronal,-". Submenus
  // show only as ">" after their header, so their entries need checks of their own.
  std::string out;
  for (const ContextMenuItem& item : menu) {
    if (!out.empty()) out += ",";
    // The separator flag decides first, because a separator also carries a name, which would
    // otherwise be printed as an entry.
    out += item.separator ? std::string("-") : std::string(item.name) + (item.hasSubmenu ? ">" : "");
  }
  return out;
}

// Returns the first real entry of that name, passing over separators for the same reason. The
// pointer leads into the menu itself and goes stale as soon as the style rebuilds it.
const ContextMenuItem* find_item(const std::vector<ContextMenuItem>& menu, const char* name) {
  for (const ContextMenuItem& item : menu)
    if (!item.separator && std::string(item.name) == name) return &item;
  return nullptr;
}

// The expected menus are put together from shared groups. Most groups end with their own
// separator, while the CPR group begins with one because the MPR group before it has none.
TEST(ContextMenus, EveryKind) {
  const std::string orientation = "Axial,Sagittal,Coronal,-";
  const std::string display = "2D Image,Slab Image,-";
  const std::string selection = "Selector,-";
  const std::string tools = "Zoom In/Out,Move Image,Reset View,Change Window Level,Rotate Image>,-";
  const std::string look = "Color>,Filter>,-";
  const std::string points = "Pick>,Seed Point>,-";
  const std::string roi = "ROI>,-";
  const std::string slicing = "Start Slicing,-";
  const std::string mpr = "MPR>";
  const std::string cpr = "-,CPR>";
  const std::string locator = "Locator>";
  const std::string tiling = "Image Tiling>";
  // Indexed by the view's kind. Kinds 0, 3 and 10 have no menu, and the loop goes on to 12 to show
  // that a kind past the table gives an empty one too.
  const std::string expected[12] = {
      "",
      orientation + "," + display + "," + selection + "," + tools + "," + look + "," + points +
          "," + roi + "," + slicing,
      orientation + "," + selection + "," + tools + "," + look + "," + points + "," + roi,
      "",
      orientation + "," + display + "," + selection + "," + tools + "," + look + "," + points +
          "," + roi + "," + slicing + "," + tiling,
      orientation + "," + selection + "," + tools + "," + look + "," + points + "," + roi + "," +
          slicing + "," + tiling,
      display + "," + selection + "," + tools + "," + look + "," + points + "," + roi + "," + mpr,
      selection + "," + look + "," + points + "," + locator,
      display + "," + selection + "," + tools + "," + look + "," + points + "," + roi + "," +
          slicing + "," + mpr + "," + cpr,
      display + "," + selection + "," + tools + "," + look + "," + points + "," + roi + "," + mpr,
      "",
      selection + "," + tools + "," + look + "," + points + "," + roi + "," + slicing + "," +
          tiling,
  };
  Triple f;
  CTavoViewBase root(nullptr), inner(nullptr);
  // The style looks up the kind at the end of the chain, so the tests change it on the inner view
  // while the interactor holds the root.
  root.SetNext(&inner);
  CWindowInteractor w(&root);
  CInteractorStyleImage style;
  w.AddStyle(&style);
  for (int kind = 0; kind <= 12; ++kind) {
    inner.SetKind(kind);
    // GetMenu builds the menu anew from the current kind. The reference is to the style's own
    // vector, so it and everything found through it last only until the next GetMenu.
    const auto& menu = style.GetMenu();
    EXPECT_EQ(top_level(menu), kind < 12 ? expected[kind] : "") << "kind " << kind;
  }
  inner.SetKind(8);
  const auto& menu = style.GetMenu();
  // A submenu header has no code of its own but carries that of a plain entry: 1008 is the window
  // level tool's and 1007 the slicing tool's.
  EXPECT_EQ(find_item(menu, "Rotate Image")->code, 1008);
  EXPECT_EQ(find_item(menu, "MPR")->code, 1007);
  const ContextMenuItem* roiItem = find_item(menu, "ROI");
  ASSERT_EQ(roiItem->submenu.size(), 12u);
  EXPECT_TRUE(roiItem->submenu[9].separator);
  // A separator also keeps a code and a name, those of a real entry. Code that walks the menu must
  // test the flag and not rely on the name being empty.
  EXPECT_EQ(roiItem->submenu[9].code, 1042);
  EXPECT_STREQ(roiItem->submenu[9].name, "Add Closed Polygon");
  const ContextMenuItem* cprItem = find_item(menu, "CPR");
  // Labels are compared letter for letter, spelling included, and the index fixes their place in
  // the submenu.
  EXPECT_STREQ(cprItem->submenu[4].name, "Proejct Min");
  EXPECT_STREQ(cprItem->submenu[5].name, "stretched");
  // Stepping back one item is valid because a separator always precedes CPR in this kind, as the
  // expected string for kind 8 shows.
  const ContextMenuItem& beforeCpr = *(cprItem - 1);
  ASSERT_TRUE(beforeCpr.separator);
  EXPECT_EQ(beforeCpr.code, 1064);
  EXPECT_STREQ(beforeCpr.name, "Clear Curve");
  // The same function searches a submenu, since it is a list of the same items. Code 1021 is the
  // one that selects colour map 2 in the command test.
  EXPECT_EQ(find_item(find_item(menu, "Color")->submenu, "RainBow")->code, 1021);
  const auto& rotate = find_item(menu, "Rotate Image")->submenu;
  EXPECT_EQ(find_item(rotate, "Rotate")->code, 1023);
  EXPECT_EQ(find_item(rotate, "FlipX")->code, 1025);
  EXPECT_EQ(find_item(rotate, "FlipY")->code, 1026);
  EXPECT_EQ(find_item(menu, "Image Tiling"), nullptr);
  // Tiling: five entries in kinds 4 and 5, four (no "3 x 2") in kind 11.
  const struct {
    int kind;
    std::vector<int> codes;
  } tilings[] = {{4, {1048, 1049, 1050, 1051, 1052}},
                 {5, {1048, 1049, 1050, 1051, 1052}},
                 {11, {1048, 1049, 1051, 1052}}};
  for (const auto& t : tilings) {
    inner.SetKind(t.kind);
    const ContextMenuItem* tiles = find_item(style.GetMenu(), "Image Tiling");
    ASSERT_NE(tiles, nullptr) << t.kind;
    EXPECT_EQ(tiles->code, 1007) << "the header carries \"Start Slicing\"";
    std::vector<int> codes;
    for (const ContextMenuItem& e : tiles->submenu) codes.push_back(e.code);
    EXPECT_EQ(codes, t.codes) << t.kind;
  }
  inner.SetKind(11);
  // Without code 1050 the entries after it move up by one, so index 2 is now code 1051, "3 x 3".
  EXPECT_STREQ(find_item(style.GetMenu(), "Image Tiling")->submenu[2].name, "3 x 3");
  inner.SetKind(8);
  // Copied into a string before the second GetMenu replaces the items. Equal strings show that a
  // rebuild starts from an empty list and doesn't append.
  const std::string first = top_level(style.GetMenu());
  EXPECT_EQ(top_level(style.GetMenu()), first) << "rebuilt the same";
  inner.SetKind(7);
  // In kind 7 only Selector stands before Color, and the Color header carries 1006 there.
  EXPECT_EQ(find_item(style.GetMenu(), "Color")->code, 1006);
  // Without a chain the menu is empty.
  root.SetNext(nullptr);
  // With no inner view there is no kind to read, so the menu must come out empty even though the
  // last one had entries.
  EXPECT_TRUE(style.GetMenu().empty());
}

// The window's queue.

struct RecordingWindow : CTavoDialog {
  // One line per handler call, in order. The handlers whose arguments matter to the tests log
  // them, the others just their name.
  std::vector<std::string> calls;
  RecordingWindow() : CTavoDialog(nullptr) {}
  void OnCreate() override {}
  void OnClose() override { calls.push_back("close"); }
  void OnSize(int, int w, int h) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void OnButton2Click(int, int x, int y) override {
    calls.push_back("click " + std::to_string(x) + "," + std::to_string(y));
  }
  // The last two arguments are written as two digits, so "down2 10,10 01" is a press at (10, 10)
  // with the first flag 0 and the second 1.
  void OnButton2Down(int, int x, int y, int a, int b) override {
    calls.push_back("down2 " + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(a) + std::to_string(b));
  }
  void OnButton2Up(int, int, int, int, int) override { calls.push_back("up2"); }
  void OnButton1Down(int, int, int, int, int) override { calls.push_back("down1"); }
  void OnButton1Up(int, int, int, int, int) override { calls.push_back("up1"); }
  void OnButton3Down(int, int, int, int, int) override { calls.push_back("down3"); }
  void OnButton3Up(int, int, int, int, int) override { calls.push_back("up3"); }
  bool OnMouseWheel(int, int16_t d, int, int) override {
    calls.push_back("wheel " + std::to_string(d));
    return true;
  }
  void OnMouseMove(int, int x, int y, int, int) override {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void OnMouseLeave() override { calls.push_back("leave"); }
  void OnChar(int c) override { calls.push_back("char " + std::to_string(c)); }
  void OnKeyDown(int, int) override { calls.push_back("keydown"); }
  void OnKeyUp(int, int) override { calls.push_back("keyup"); }
  void OnReserved1() override { calls.push_back("reserved1"); }
  void OnReserved2() override { calls.push_back("reserved2"); }
};

// Only moves that follow each other directly are merged, and the last position wins. The press in
// the middle keeps the moves before it apart from those after it, so a drag still starts at the
// right place.
TEST(ViewWindowQueue, MovesCoalesceAndUnknownTypesAreDropped) {
  RecordingWindow w;
  // The position is posted as a float and handed on as an integer with the fraction cut off: 3.7
  // arrives as 3.
  for (float x : {1.f, 2.f, 3.7f}) w.PostButtonEvent(7, 0, 0, 0, x, 9, 0);
  w.PostButtonEvent(1, 1, 0, 0, 10, 10, 0);
  // This event and the next one have no handler in the window. They are taken from the queue
  // without a call, and nothing for them appears in the expected list.
  w.PostPointerEvent(&w);
  w.PostIntEvent(5);
  w.PostButtonEvent(7, 0, 0, 0, 4, 4, 0);
  w.PostButtonEvent(7, 0, 0, 0, 5, 5, 0);
  w.PostWheelEvent(9, 0, 0, 0, 5, 5, 0, -120);
  w.PostCharEvent('q');
  w.PostSizeEvent(320, 200);
  w.PostLeaveEvent();
  w.PostReserved2Event();
  w.PostButtonEvent(7, 0, 0, 0, 6, 6, 0);
  // Three moves, a press, two events without a handler, two moves, a wheel step, a character, a
  // size, a leave, a reserved event and a move make 14. The merging therefore happens when the
  // queue is processed, not when events are posted.
  EXPECT_EQ(w.QueuedEvents(), 14u);
  w.ProcessEvents();
  const std::vector<std::string> expected = {
      "move 3,9", "down2 10,10 10", "move 5,5", "wheel -120", "char 113",
      "size 320x200", "leave", "reserved2", "move 6,6"};
  EXPECT_EQ(w.calls, expected);
  EXPECT_EQ(w.QueuedEvents(), 0u);
}

TEST(ViewWindowQueue, ButtonTypesAndRepeatedPresses) {
  RecordingWindow w;
  // Types 1 to 6 are not ordered by button: in turn they are button 2 down, button 1 down, button
  // 2 up, button 1 up, button 3 down and button 3 up.
  for (int type = 1; type <= 6; ++type) w.PostButtonEvent(type, 0, 1, 0, 10, 10, 0);
  // Presses at one place in quick succession stay presses: the queue makes no clicks.
  w.PostButtonEvent(1, 0, 0, 0, 10, 10, 0);
  w.PostButtonEvent(1, 0, 0, 0, 11, 10, 0);
  w.ProcessEvents();
  const std::vector<std::string> expected = {"down2 10,10 01", "down1", "up2", "up1", "down3",
                                             "up3", "down2 10,10 00", "down2 11,10 00"};
  EXPECT_EQ(w.calls, expected);
}

TEST(ViewWindow, NestedAnimationsShareOneTimer) {
  // Value initialisation zeroes the whole record, so the view starts without any host data.
  HostViewRecord host{};
  CTavoView w(&host);
  // (operation, count after it): a second begin nests, an end below one stays at zero.
  const std::vector<std::pair<char, int>> steps = {
      {'b', 1}, {'b', 2}, {'b', 3}, {'e', 2}, {'e', 1}, {'e', 0}, {'e', 0}, {'b', 1}};
  // Walks the count up to 3 and back down. The extra end at zero must not push it to -1: the begin
  // after it has to give 1 again, or an unmatched end would swallow the next animation.
  for (const auto& [op, count] : steps) {
    op == 'b' ? w.BeginAnimation() : w.EndAnimation();
    EXPECT_EQ(w.GetAnimationCount(), count);
  }
  CInteractionRegistry::ReleaseInstance();
}

// Slice records.

TEST(SliceRecordTransform, IdentityAndTranslation) {
  std::vector<int16_t> pixels(8 * 6 * 3, 0);
  SliceVolumeSource source;
  source.dims[0] = 8, source.dims[1] = 6, source.dims[2] = 3;
  source.spacing[2] = 2;
  source.pixels = pixels.data();
  // A quarter turn about z plus a shift by (5, -3, 7). With the directions turned away from x and
  // y, a transform that assumed the default orientation would show.
  const double turned[4][4] = {{0, -1, 0, 5}, {1, 0, 0, -3}, {0, 0, 1, 7}, {0, 0, 0, 1}};
  std::memcpy(source.matrix, turned, sizeof turned);
  SliceHeaderList* list = WriteSliceHeaderList(source);
  ASSERT_NE(list, nullptr);
  // A copy of the records, because TransformSliceRecords changes the list in place.
  std::vector<SliceHeaderRecord> before(list->Records, list->Records + list->Count);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  TAVOIMAGEVIEWER::CImageViewerController::TransformSliceRecords(list, identity);
  // Compares the raw bytes of all records: the identity may not disturb any field, not even by
  // rounding.
  EXPECT_EQ(std::memcmp(before.data(), list->Records, before.size() * sizeof before[0]), 0);
  // The matrix is stored row by row, so the shift (1, 2, 3) sits at indices 3, 7 and 11.
  // Directions must ignore it, and only the centre moves.
  const double shift[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  TAVOIMAGEVIEWER::CImageViewerController::TransformSliceRecords(list, shift);
  for (int k = 0; k < list->Count; ++k) {
    const SliceHeaderRecord& a = before[k];
    const SliceHeaderRecord& b = list->Records[k];
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(b.RowDirection[i], a.RowDirection[i]);
      EXPECT_FLOAT_EQ(b.ColumnDirection[i], a.ColumnDirection[i]);
      EXPECT_NEAR(b.CenterPosition[i], a.CenterPosition[i] + (i + 1), 1e-5) << k << " " << i;
    }
  }
  // A quarter turn about z turns the directions and the centre alike.
  const double quarter[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Copied after the shift, since that is the state the quarter turn starts from.
  const SliceHeaderRecord moved = list->Records[1];
  TAVOIMAGEVIEWER::CImageViewerController::TransformSliceRecords(list, quarter);
  // The turn maps (x, y) to (-y, x), so the new x of a direction is the old y negated, and the new
  // y of the centre is the old x.
  EXPECT_FLOAT_EQ(list->Records[1].RowDirection[0], -moved.RowDirection[1]);
  EXPECT_FLOAT_EQ(list->Records[1].CenterPosition[1], moved.CenterPosition[0]);
  FreeSliceHeaderList(list);
}

// MetaImage volumes.

std::string temp_dir() {
  // A writable array and not a string literal, because mkdtemp replaces the six X characters in
  // place. If no directory can be made, the tests write to /tmp itself.
  char pattern[] = "/tmp/zx_volume_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

TEST(LoadVolume, MetaImagesOfTheFourTypes) {
  const std::string dir = temp_dir();
  struct Row {
    int vtkType;
    int type;
    float lo, hi;
    bool compressed;
  };
  // The expected range belongs to the element type and not to the data: the voxels run only from 0
  // to 96, yet an unsigned short volume reports 0 to 65535. Two of the types are written
  // compressed, so both ways of reading are covered.
  const Row rows[] = {{VTK_UNSIGNED_SHORT, 0, 0, 65535, false},
                      {VTK_SHORT, 1, -1024, 10000, true},
                      {VTK_FLOAT, 2, 0, 100000, false},
                      {VTK_UNSIGNED_CHAR, 3, 0, 255, true}};
  for (const Row& r : rows) {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(7, 5, 3);
    image->SetSpacing(0.5, 0.75, 2.0);
    image->AllocateScalars(r.vtkType, 1);
    const int n = 7 * 5 * 3;
    // The pattern repeats every 97 values while a row has 7 and a slice 35, so rows or slices that
    // end up out of place change the bytes.
    for (int i = 0; i < n; ++i) image->GetPointData()->GetScalars()->SetComponent(i, 0, i % 97);
    const std::string path = dir + "/v" + std::to_string(r.type) + ".mhd";
    auto writer = vtkSmartPointer<vtkMetaImageWriter>::New();
    writer->SetInputData(image);
    writer->SetFileName(path.c_str());
    writer->SetCompression(r.compressed);
    writer->Write();
    TAVOIMAGEVIEWER::LoadedVolume* v =
        TAVOIMAGEVIEWER::CImageViewerController::LoadVolume(path.c_str());
    ASSERT_NE(v, nullptr) << r.type;
    EXPECT_EQ(v->type, r.type);
    EXPECT_EQ(v->dims[0], 7);
    EXPECT_EQ(v->dims[2], 3);
    EXPECT_FLOAT_EQ(v->spacing[1], 0.75f);
    EXPECT_FLOAT_EQ(v->valueMin, r.lo);
    EXPECT_FLOAT_EQ(v->valueMax, r.hi);
    EXPECT_EQ(v->matrix[0], 1.0f);
    EXPECT_EQ(v->matrix[1], 0.0f);
    // All 7 * 5 * 3 = 105 voxels are compared in their own type, so the loader must neither
    // convert nor rescale them.
    EXPECT_EQ(std::memcmp(v->voxels, image->GetScalarPointer(),
                          static_cast<size_t>(n) * image->GetScalarSize()),
              0);
    // The loaded volume belongs to the caller, and FreeVolume is the way to give it back.
    TAVOIMAGEVIEWER::CImageViewerController::FreeVolume(v);
  }
}

TEST(LoadVolume, HeadersThatDisagreeWithTheirDataAreRefused) {
  const std::string dir = temp_dir();
  // Writes a header file and, for a local one, appends the voxel bytes right after the header,
  // where "LOCAL" says they are.
  auto write = [&](const std::string& name, const std::string& header, size_t dataBytes,
                   bool local) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << header;
    if (local) out << std::string(dataBytes, '\x01');
  };
  // 1000 bytes are exactly 10 * 10 * 5 voxels of two bytes, so the first row fits to the byte, and
  // the rows that reuse this size are refused for another reason.
  std::ofstream(dir + "/data.raw", std::ios::binary) << std::string(1000, '\x02');
  const std::string head = "ObjectType = Image\nNDims = 3\nBinaryData = True\n";
  struct Row {
    const char* name;
    std::string header;
    size_t bytes;
    bool local;
    bool loads;
  };
  // The huge header asks for 2 * 10^13 bytes against the 1000 in the file, and the short one has
  // 999 where 1000 are needed. The double volume would fit, 5 * 5 * 5 * 8 = 1000, but its element
  // type is not one of the four that load. The others are refused for a path that leaves the
  // directory, a compressed size that is no plain number, and a file name pattern.
  const std::vector<Row> rows = {
      {"fits.mhd", head + "DimSize = 10 10 5\nElementType = MET_USHORT\nElementDataFile = data.raw\n",
       0, false, true},
      {"huge.mhd",
       head + "DimSize = 100000 100000 1000\nElementType = MET_USHORT\nElementDataFile = data.raw\n",
       0, false, false},
      {"short.mha", head + "DimSize = 10 10 10\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
       999, true, false},
      {"exact.mha", head + "DimSize = 10 10 10\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
       1000, true, true},
      {"escape.mhd",
       head + "DimSize = 10 10 5\nElementType = MET_USHORT\nElementDataFile = ../data.raw\n", 0,
       false, false},
      {"unsized.mhd",
       head + "DimSize = 10 10 5\nElementType = MET_USHORT\nCompressedData = True\n"
              "CompressedDataSize = 1e3\nElementDataFile = data.raw\n",
       0, false, false},
      {"pattern.mhd",
       head + "DimSize = 10 10 5\nElementType = MET_USHORT\nElementDataFile = d%03d.raw 1 5 1\n",
       0, false, false},
      {"double.mhd", head + "DimSize = 5 5 5\nElementType = MET_DOUBLE\nElementDataFile = data.raw\n",
       0, false, false},
  };
  for (const Row& r : rows) {
    write(r.name, r.header, r.bytes, r.local);
    TAVOIMAGEVIEWER::LoadedVolume* v =
        TAVOIMAGEVIEWER::CImageViewerController::LoadVolume((dir + "/" + r.name).c_str());
    EXPECT_EQ(v != nullptr, r.loads) << r.name;
    // Also called for the refused files, so FreeVolume has to accept a null pointer.
    TAVOIMAGEVIEWER::CImageViewerController::FreeVolume(v);
  }
  EXPECT_EQ(TAVOIMAGEVIEWER::CImageViewerController::LoadVolume((dir + "/none.mhd").c_str()),
            nullptr);
}

// Segmentation entries.

TEST(SegmentationEntries, RegionAndPointNamesPaintAsBrushAndSweep) {
  const int n = 24;
  // Describes the voxels without owning them: the vector behind the pointer has to stay alive and
  // keep its size while the description is in use.
  auto info = [n](void* voxels) {
    SegmentVolumeInfo v{};
    v.voxels = voxels;
    v.dims[0] = v.dims[1] = n;
    v.dims[2] = 4;
    v.spacing[0] = v.spacing[1] = v.spacing[2] = 1;
    v.type = 0;
    return v;
  };
  const size_t voxels = static_cast<size_t>(n) * n * 4;
  // Two masks of their own for the two names, both starting at zero, so that equal results mean
  // the same voxels were painted.
  std::vector<uint16_t> viaBrush(voxels, 0), viaRegion(voxels, 0);
  const SegmentVolumeInfo brushMask = info(viaBrush.data()), regionMask = info(viaRegion.data());
  const float centre[3] = {12, 12, 1};
  CImageViewerController::BrushAtPoint(&brushMask, nullptr, centre, true, 7, 3);
  EXPECT_EQ(CImageViewerController::SegmentRegion(&regionMask, nullptr, centre, true, 7, 3), 0);
  EXPECT_EQ(viaRegion, viaBrush);

  std::vector<uint16_t> viaSweep(voxels, 0), viaPoints(voxels, 0);
  const SegmentVolumeInfo sweepMask = info(viaSweep.data()), pointsMask = info(viaPoints.data());
  // Four corners as x, y, z triples: a rectangle from (4, 4) to (18, 16) in slice 1, swept along
  // z. The count passed with it is the number of points, 4, not of floats.
  const float outline[] = {4, 4, 1, 18, 4, 1, 18, 16, 1, 4, 16, 1};
  const float direction[3] = {0, 0, 1};
  CImageViewerController::SweepOutline(&sweepMask, outline, 4, direction, true, 9);
  CImageViewerController::SegmentAlongPoints(&pointsMask, outline, 4, direction, true, 9);
  EXPECT_EQ(viaPoints, viaSweep);
  // Two masks that were both left empty would be equal as well, so the counts make sure that
  // something was painted.
  const size_t painted = static_cast<size_t>(std::count(viaBrush.begin(), viaBrush.end(), 7));
  EXPECT_GT(painted, 20u);
  EXPECT_GT(std::count(viaSweep.begin(), viaSweep.end(), 9), 100);
  // Gives back the tool bound to this thread, which would otherwise stay in the registry for the
  // tests that follow.
  CImageViewerController::Shutdown();
}

TEST(ControllerShutdown, FreesTheListBoundUnderItsId) {
  // Runs on its own thread because the registry is kept per thread, so the shutdown can't touch
  // what the main thread has bound.
  std::thread worker([] {
    // The list is allocated here and handed over: Shutdown frees it and clears the slot, so
    // deleting it here as well would free it twice.
    thread_registry_set(kRegShutdownList, new TAVOIMAGEVIEWER::ViewerShutdownList{nullptr});
    CImageViewerController::Shutdown();
    EXPECT_EQ(thread_registry_get(kRegShutdownList), nullptr);
  });
  worker.join();
}

// The two threads take turns. The first paints and stores an outline, the second erases, brushes
// and shuts down with its own tool, and then the first erases. Its outline must still be there
// after the other thread's shutdown, which it would not be if they shared a tool.
TEST(SegmentationEntries, EachThreadHasItsOwnTool) {
  const int n = 32;
  std::vector<uint16_t> source(n * n * 3, 0);
  // Every slice gets a disc of value 500 around (16, 16), with squared distance below 64 and so a
  // radius just under 8, on a background of 0.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if ((x - 16) * (x - 16) + (y - 16) * (y - 16) < 64) source[(z * n + y) * n + x] = 500;
  auto info = [n](void* voxels) {
    SegmentVolumeInfo v{};
    v.voxels = voxels;
    v.dims[0] = v.dims[1] = n;
    v.dims[2] = 3;
    v.spacing[0] = v.spacing[1] = v.spacing[2] = 1;
    v.type = 0;
    return v;
  };
  // Counts the voxels holding 255, the value both threads paint with.
  auto painted = [](const std::vector<uint16_t>& m) {
    size_t k = 0;
    for (uint16_t v : m) k += v == 255;
    return k;
  };
  std::vector<uint16_t> maskA(source.size(), 0), maskB;
  const segmentTool* toolA = nullptr;
  const segmentTool* toolB = nullptr;
  std::atomic<int> step{0};
  // Waits until the other thread has raised the step. The step is atomic, so everything written
  // before it was raised can be read after the wait.
  auto wait_for = [&step](int s) {
    while (step < s) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  size_t paintedA = 0;
  std::thread a([&] {
    const SegmentVolumeInfo src = info(source.data()), mask = info(maskA.data());
    const float seed[3] = {16, 16, 1};
    CImageViewerController::SegmentAtPoint(&src, &mask, seed, false, true, 250, 255);
    toolA = segmentToolForThread();
    EXPECT_GT(toolA->storedCount(), 0);
    paintedA = painted(maskA);
    // The second thread gets a copy of the painted mask but not the outline, which exists only in
    // this thread's tool. The copy has to be made before the step is raised.
    maskB = maskA;
    step = 1;
    // Keeps this thread and its tool alive until the second one is done. Both tools therefore
    // exist at the same time, and comparing their addresses at the end means something.
    wait_for(2);
    CImageViewerController::ErasePoints(&mask);  // the outline this thread painted
    EXPECT_EQ(painted(maskA), 0u);
    CImageViewerController::Shutdown();
  });
  std::thread b([&] {
    wait_for(1);
    // Taken after the wait, because the first thread's assignment gives the vector its memory;
    // before that there are no voxels to point to.
    const SegmentVolumeInfo mask = info(maskB.data());
    CImageViewerController::ErasePoints(&mask);  // this thread's tool stores nothing
    toolB = segmentToolForThread();
    EXPECT_EQ(toolB->storedCount(), 0);
    // The brush of radius 2 at (5, 5) is well clear of the disc, so its voxels add to the count.
    // More voxels than before means that it painted and that the erase above removed nothing.
    const float centre[3] = {5, 5, 1};
    CImageViewerController::BrushAtPoint(&mask, nullptr, centre, false, 255, 2);
    EXPECT_GT(painted(maskB), paintedA) << "the brush painted, nothing was erased";
    CImageViewerController::Shutdown();
    // After Shutdown the slot is empty, so a later call on this thread would have to make a new
    // tool.
    EXPECT_EQ(thread_registry_get(kRegSegmentTool), nullptr);
    step = 2;
  });
  a.join();
  b.join();
  EXPECT_GT(paintedA, 20u);
  EXPECT_NE(toolA, toolB);
}

TEST(SegmentationEntries, AFullRegistryLeavesTheMaskAlone) {
  // The source is 500 everywhere, so with a working tool the segmentation would have plenty to
  // paint. A mask of zeros is then a real result.
  std::vector<uint16_t> source(8 * 8 * 2, 500), mask(source.size(), 0);
  auto info = [](void* voxels) {
    SegmentVolumeInfo v{};
    v.voxels = voxels;
    v.dims[0] = v.dims[1] = 8;
    v.dims[2] = 2;
    v.spacing[0] = v.spacing[1] = v.spacing[2] = 1;
    v.type = 0;
    return v;
  };
  // On its own thread, so only this thread's registry is filled up and the main thread keeps its
  // free slots.
  std::thread t([&] {
    // Take every free slot, so that no tool can be bound for this thread.
    static int filler;
    std::vector<int> taken;
    // Binds ids from 90000 upwards until the registry refuses one, which makes the test
    // independent of the number of slots. The ids are remembered so that they can be given back.
    for (int id = 90000; thread_registry_set(id, &filler); ++id) taken.push_back(id);
    ASSERT_EQ(segmentToolForThread(), nullptr);
    const SegmentVolumeInfo src = info(source.data()), dst = info(mask.data());
    const float seed[3] = {4, 4, 1};
    // Both calls have to return quietly when no tool can be bound, without using the null pointer
    // and without writing to the mask.
    CImageViewerController::ErasePoints(&dst);
    CImageViewerController::SegmentAtPoint(&src, &dst, seed, false, true, 250, 255);
    // Binding null to an id frees its slot again.
    for (int id : taken) thread_registry_set(id, nullptr);
  });
  t.join();
  // Every one of the 8 * 8 * 2 = 128 voxels must still be zero.
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<long>(mask.size()));
}

}  // namespace
