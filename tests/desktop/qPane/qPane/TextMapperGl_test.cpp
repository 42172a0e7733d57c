// The locked text mapper drawing into real windows: what takes its lock, and eight worker
// threads rendering changing texts at once, each frame equal to a single-threaded render.
#include <gtest/gtest.h>
#include <vtkActor2D.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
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
