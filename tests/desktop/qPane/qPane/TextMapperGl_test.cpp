// The locked text mapper drawing into real windows: what takes its lock, and eight worker
// threads rendering changing texts at once, each frame equal to a single-threaded render.
#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextMapper.h>
#include <vtkTextProperty.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/CActorText.h"
#include "desktop/qPane/qPane/vtkOpenGLMacTextMapper.h"
#include "tests/desktop/qPane/qPane/OffscreenView.h"

namespace {

// A text actor on a view, as the actor manager makes one.
struct TextOnView {
  TextOnView(OffscreenView& view, int fontSize) {
    text.SetRenderer(view.renderer());
    vtkActor2D* actor = text.GetActor();
    view.renderer()->AddViewProp(actor);
    actor->Delete();
    text.SetFontSize(fontSize);
    text.SetColor(1, 1, 0.5);
    text.SetDisplayPosition(4, 6);
  }
  CActorText text;
};

std::string textOf(int view, int frame) {
  return "view " + std::to_string(view) + std::string(view % 3, '#') + " frame " +
         std::to_string(frame * 7 + view);
}

unsigned long locks() { return vtkOpenGLMacTextMapper::GetLockCount(); }

TEST(TextMapperGl, OnlyRenderingAndMeasuringTakeTheLock) {
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  OffscreenView view(200, 60, 61);
  TextOnView t(view, 16);
  t.text.SetText("Window 400");
  const int width = t.text.GetSize()[0];
  EXPECT_GT(width, 40);
  view.render();  // the first frame gives the actor its texture key: measured once more
  view.render();
  unsigned long before = locks();
  view.render();
  view.render();
  EXPECT_EQ(before, locks()) << "an unchanged frame takes no lock";
  t.text.GetSize();
  EXPECT_EQ(before, locks());

  // A moved actor measures its box again but renders no image.
  t.text.SetDisplayPosition(20, 10);
  view.render();
  EXPECT_EQ(before + 1, locks());

  // A new text renders and measures.
  before = locks();
  t.text.SetText("Window 1200");
  view.render();
  EXPECT_EQ(before + 2, locks());
  const int newWidth = t.text.GetSize()[0];

  // A new DPI alone renders again, at that DPI.
  before = locks();
  view.window()->SetDPI(144);
  EXPECT_NEAR(2.0, static_cast<double>(t.text.GetSize()[0]) / newWidth, 0.25);
  view.render();
  EXPECT_EQ(before + 2, locks());
  view.render();
  EXPECT_EQ(before + 2, locks());
}

// A size query without a text hands the text renderer the empty string: it measures what
// an empty text measures, not a blank.
TEST(TextMapperGl, SizeWithoutATextIsTheEmptyStringsSize) {
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  OffscreenView view(120, 40, 63);
  auto none = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  auto empty = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  auto blank = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
  empty->SetInput("");
  blank->SetInput(" ");
  int a[2] = {-1, -1}, b[2] = {-1, -1}, c[2] = {-1, -1};
  none->GetSize(view.renderer(), a);
  empty->GetSize(view.renderer(), b);
  blank->GetSize(view.renderer(), c);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_NE(c[0], a[0]) << "a blank is wider than nothing";
}

// The font-size searches give what VTK's text mapper gives for the same texts and targets.
TEST(TextMapperGl, FontSizeSearchesMatchVtk) {
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  OffscreenView view(300, 200, 62);
  vtkRenderer* r = view.renderer();
  const char* texts[3] = {"Patient", "Study 2026-12-16", "Se 4 Im 120"};
  vtkSmartPointer<vtkOpenGLMacTextMapper> ours[3];
  vtkSmartPointer<vtkTextMapper> theirs[3];
  for (int i = 0; i < 3; ++i) {
    ours[i] = vtkSmartPointer<vtkOpenGLMacTextMapper>::New();
    theirs[i] = vtkSmartPointer<vtkTextMapper>::New();
    ours[i]->SetInput(texts[i]);
    theirs[i]->SetInput(texts[i]);
  }
  struct Target {
    int w, h;
  };
  for (const Target& t : {Target{120, 30}, Target{40, 200}, Target{290, 9}, Target{0, 0}}) {
    EXPECT_EQ(theirs[1]->SetConstrainedFontSize(r, t.w, t.h), ours[1]->SetConstrainedFontSize(r, t.w, t.h))
        << t.w << "x" << t.h;
    int a[2], b[2];
    vtkOpenGLMacTextMapper* o[3] = {ours[0], nullptr, ours[2]};
    vtkTextMapper* v[3] = {theirs[0], nullptr, theirs[2]};
    EXPECT_EQ(vtkTextMapper::SetMultipleConstrainedFontSize(r, t.w, t.h, v, 3, b),
              vtkOpenGLMacTextMapper::SetMultipleConstrainedFontSize(r, t.w, t.h, o, 3, a));
    EXPECT_EQ(b[0], a[0]);
    EXPECT_EQ(b[1], a[1]);
  }
  int window[2] = {300, 200}, a[2], b[2];
  EXPECT_EQ(vtkTextMapper::SetRelativeFontSize(theirs[2], r, window, b, 0.05f),
            vtkOpenGLMacTextMapper::SetRelativeFontSize(ours[2], r, window, a, 0.05f));
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(vtkTextMapper::SetRelativeFontSize(theirs[0], r, window, b),
            vtkOpenGLMacTextMapper::SetRelativeFontSize(ours[0], r, window, a));
  EXPECT_EQ(b[1], a[1]);
  vtkTextMapper* v[3] = {theirs[0], theirs[1], theirs[2]};
  vtkOpenGLMacTextMapper* o[3] = {ours[0], ours[1], ours[2]};
  EXPECT_EQ(vtkTextMapper::SetMultipleRelativeFontSize(r, v, 3, window, b, 0.04f),
            vtkOpenGLMacTextMapper::SetMultipleRelativeFontSize(r, o, 3, window, a, 0.04f));
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
}

TEST(TextMapperGl, EightThreadsRenderTheirOwnTexts) {
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  constexpr int kThreads = 8, kFrames = 6, kWidth = 240, kHeight = 40;
  std::vector<std::vector<std::vector<unsigned char>>> frames(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      OffscreenView view(kWidth, kHeight, 200 + i);
      TextOnView t(view, 14 + i % 3);
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int k = 0; k < kFrames; ++k) {
        t.text.SetText(textOf(i, k).c_str());
        frames[i].push_back(view.render());
      }
    });
  }
  for (std::thread& t : threads) t.join();

  OffscreenView view(kWidth, kHeight, 300);
  for (int i = 0; i < kThreads; ++i) {
    TextOnView t(view, 14 + i % 3);
    for (int k = 0; k < kFrames; ++k) {
      t.text.SetText(textOf(i, k).c_str());
      const std::vector<unsigned char>& want = view.render();
      ASSERT_EQ(static_cast<size_t>(kFrames), frames[i].size());
      EXPECT_EQ(want, frames[i][k]) << textOf(i, k);
      size_t lit = 0;
      for (unsigned char c : want) lit += c != 0;
      EXPECT_GT(lit, 100u) << textOf(i, k);
    }
    view.renderer()->RemoveViewProp(t.text.GetActor());
  }
}

}  // namespace
