/*
 * Checks the application object from launch to quit, along with the services it offers: frame
 * interval, language, opening URLs, recording and resource paths. Small subclasses decide whether
 * the launch succeeds and note the order of the closing hooks. Much of what is touched is shared
 * by the whole process, such as the environment, the director, the recorder factory and the file
 * utilities. The tests therefore put back or drop what they changed before they end, so that the
 * next one starts from a known state.
 */
#include "engine/platform/Application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EventDispatcher.h"
#include "engine/platform/AudioRecorder.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLView.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"

namespace {

class TestApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return launches; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
  // The answer given to run(). Left at false it stands for a launch that failed.
  bool launches = false;
};

TEST(Application, AnimationIntervalInWholeMilliseconds) {
  TestApp app;
  EXPECT_EQ(&app, ge::Application::getInstance());
  // The interval is cut to whole milliseconds, not rounded: 1000 / 60 is 16.67 and gives 16, and
  // 1000 / 30 is 33.3 and gives 33.
  EXPECT_EQ(16, app.getAnimationIntervalMs());
  static const struct { float seconds; int64_t ms; } cases[] = {
      {1.0f / 60, 16}, {1.0f / 30, 33}, {0.25f, 250}};
  for (const auto& c : cases) {
    app.setAnimationInterval(c.seconds);
    EXPECT_EQ(c.ms, app.getAnimationIntervalMs()) << c.seconds;
  }
}

TEST(Application, FailedLaunchReturnsOneWithoutAFrame) {
  {
    TestApp app;
    EXPECT_EQ(1, app.run());
    // A failed launch must not create the director as a side effect.
    EXPECT_FALSE(ge::Director::exists());
  }
  // The inner block ends the app's life; its destructor has to clear the instance pointer, or it
  // would dangle.
  EXPECT_EQ(nullptr, ge::Application::getInstance());
}

TEST(Application, LaunchWithoutWindowReturnsOneAndPurgesTheDirector) {
  TestApp app;
  // The launch succeeds but sets no view, so run() has nothing to draw into. It reports 1 and also
  // removes the director.
  app.launches = true;
  EXPECT_EQ(1, app.run());
  EXPECT_FALSE(ge::Director::exists());
}

// A window that is closed from the start: the loop draws no frame.
class ClosedView : public ge::GLView {
 public:
  void end() override { release(); }
  bool isOpenGLReady() override { return false; }
  void swapBuffers() override {}
  void setIMEKeyboardState(bool) override {}
  void* getCocoaWindow() override { return nullptr; }
  // True from the first question on, so the loop ends before any frame.
  bool windowShouldClose() override { return true; }
};

// Supplies the closed window during launch and writes down the closing hooks in the order they are
// called.
class ClosingApp : public TestApp {
 public:
  bool applicationDidFinishLaunching() override {
    auto* view = new ClosedView();
    view->setFrameSize(64, 64);
    ge::Director::getInstance()->setOpenGLView(view);
    view->release();
    return true;
  }
  void onBeforeQuit() override { steps.push_back("onBeforeQuit"); }
  void shutdownServices() override { steps.push_back("shutdownServices"); }
  std::vector<std::string> steps;
};

TEST(Application, ClosedWindowGoesStraightToOnBeforeQuit) {
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  ClosingApp app;
  // Would add "event" to the steps if the event were sent. The list expected below does not
  // contain it, so closing the window ends the run without it.
  dispatcher->addCustomEventListener("application_will_terminate",
                                     [&app](ge::EventCustom*) { app.steps.push_back("event"); });
  EXPECT_EQ(0, app.run());
  EXPECT_EQ((std::vector<std::string>{"onBeforeQuit", "shutdownServices"}), app.steps);
  // After a run that had a window the director is still there. end() only asks for the shutdown;
  // the next mainLoop() carries it out.
  ASSERT_TRUE(ge::Director::exists());
  ge::Director::getInstance()->end();
  ge::Director::getInstance()->mainLoop();
  EXPECT_FALSE(ge::Director::exists());
  // The listener refers to app, so the dispatcher is disconnected while app still exists.
  ge::disconnectEventDispatcher();
}

TEST(Application, LanguageFromLocale) {
  using L = ge::ApplicationProtocol::LanguageType;
  // Only the leading language code counts, in either case: region, encoding and modifier are
  // ignored, and of a list such as fr:de the first entry decides. A language outside the supported
  // set, such as sv, becomes English.
  static const struct { const char* locale; L language; } cases[] = {
      {"de_CH.UTF-8", L::GERMAN}, {"zh_CN.UTF-8", L::CHINESE}, {"nb_NO", L::NORWEGIAN},
      {"pt_BR.UTF-8@x", L::PORTUGUESE}, {"fr:de", L::FRENCH}, {"bg", L::BULGARIAN},
      {"sv_SE.UTF-8", L::ENGLISH}, {"C.UTF-8", L::ENGLISH}, {"", L::ENGLISH},
      {"DE_de", L::GERMAN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.language, ge::Application::languageFromLocale(c.locale)) << c.locale;
}

TEST(Application, LanguageVariablesInOrder) {
  TestApp app;
  const char* saved[3];
  const char* names[] = {"LANGUAGE", "LC_ALL", "LANG"};
  std::string keep[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    // Copied at once, because changing the environment may invalidate the pointer from getenv.
    // Afterwards saved[i] only tells whether the variable was set at all.
    if (saved[i]) keep[i] = saved[i];
    unsetenv(names[i]);
  }
  EXPECT_STREQ("en", app.getCurrentLanguageCode());
  // The variables are added from the weakest to the strongest and the earlier ones stay set. Each
  // new answer therefore shows that LC_ALL beats LANG and that LANGUAGE beats both.
  setenv("LANG", "ru_RU.UTF-8", 1);
  EXPECT_EQ(ge::ApplicationProtocol::LanguageType::RUSSIAN, app.getCurrentLanguage());
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_STREQ("ja", app.getCurrentLanguageCode());
  setenv("LANGUAGE", "uk:ru", 1);
  EXPECT_EQ(ge::ApplicationProtocol::LanguageType::UKRAINIAN, app.getCurrentLanguage());
  // A variable that was not set is removed again, since an empty one would not be the same thing.
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

// A stand-in xdg-open on PATH writes its arguments, one per line, to a file.
TEST(Application, OpenURLRunsXdgOpenWithoutShellForWebMailAndLocalPagesOnly) {
  zxtest::TempDir dir;
  const std::string out = dir.file("args");
  const std::string script = dir.file("xdg-open");
  // The script writes to a temporary name and renames it at the end, so a test waiting for the
  // file never reads half of it.
  ASSERT_TRUE(zxtest::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                           out + ".tmp\nmv " + out + ".tmp " + out + "\n"));
  chmod(script.c_str(), 0755);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The directory comes first in PATH, so the script is found before an installed xdg-open.
  setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);

  TestApp app;
  ASSERT_TRUE(zxtest::writeFile(dir.file("help/index.html"), "<p>help</p>"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("run.desktop"), "[Desktop Entry]\nExec=touch x\n"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("page.html.sh"), "touch x"));
  ASSERT_EQ(0, mkdir(dir.file("folder.html").c_str(), 0755));
  // Local files need an absolute path to an existing regular file whose last extension is that of
  // a page. A directory named folder.html, a page.html.sh and a page with a query added all fail
  // one of these conditions.
  const std::string refusedFiles[] = {"file://" + dir.file("run.desktop"), "file://" + dir.file("page.html.sh"),
                                      "file://" + dir.file("folder.html"), "file://" + dir.file("missing.html"),
                                      "file://" + dir.file("help/index.html") + "?x=1",
                                      "file://relative/index.html"};
  for (const std::string& refused : refusedFiles) EXPECT_FALSE(app.openURL(refused.c_str())) << refused;
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "nocolon",
                              "sh -c 'touch x':"})
    EXPECT_FALSE(app.openURL(refused)) << refused;
  struct stat st;
  EXPECT_NE(0, stat(out.c_str(), &st));

  // The capital scheme must be accepted. The blank, $(...), ; and | would all mean something to a
  // shell, so getting them back unchanged, with no pwned file, shows that none was involved.
  const std::string url = "HTTPS://example.org/a b?q=$(touch " + dir.file("pwned") + ");x|y";
  ASSERT_TRUE(app.openURL(url.c_str()));
  std::string args;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // openURL returns without waiting for the script, so the test polls for its output and gives up
  // after ten seconds.
  while (!zxtest::readFile(out, &args) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(url + "\n", args);   // one argument, untouched
  EXPECT_NE(0, stat(dir.file("pwned").c_str(), &st));
  EXPECT_TRUE(app.openURL("mailto:someone@example.org"));
  // Its launcher writes the same file as the help page's: it must be done first.
  const std::string mail = "mailto:someone@example.org\n";
  const auto mailDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The file from the first URL still exists, so the loop waits for the new content and not just
  // for a readable file.
  while (!(zxtest::readFile(out, &args) && args == mail) &&
         std::chrono::steady_clock::now() < mailDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mail, args);

  // The help page, as the home screen's Help opens it.
  std::remove(out.c_str());
  const std::string page = "file://" + dir.file("help/index.html");
  ASSERT_TRUE(app.openURL(page.c_str()));
  args.clear();
  const auto pageDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!zxtest::readFile(out, &args) && std::chrono::steady_clock::now() < pageDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(page + "\n", args);
  setenv("PATH", savedPath.c_str(), 1);
}

// xdg-open answers by its exit status once it has ended: 0 opened the URL; another status
// or a signal did not.
TEST(Application, OpenURLTellsWhetherXdgOpenOpenedIt) {
  zxtest::TempDir dir;
  const std::string script = dir.file("xdg-open");
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
  TestApp app;
  static const struct { const char* body; bool opened; } cases[] = {
      {"exit 0", true},
      {"exit 3", false},
      {"kill -KILL $$", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zxtest::writeFile(script, std::string("#!/bin/sh\n") + c.body + "\n"));
    chmod(script.c_str(), 0755);
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    // Starts as the opposite of the expected answer, so only the callback can make the comparison
    // below succeed.
    bool opened = !c.opened;
    ASSERT_TRUE(app.openURL("https://example.org/help", [&](bool answer) {
      // The answer may come from another thread, so both variables are changed and read under the
      // lock.
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      opened = answer;
      changed.notify_all();
    })) << c.body;
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before waiting, so an answer that arrived earlier is not missed.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; })) << c.body;
    EXPECT_EQ(1, calls) << c.body;
    EXPECT_EQ(c.opened, opened) << c.body;
  }
  bool called = false;
  EXPECT_FALSE(app.openURL("ftp://example.org", [&](bool) { called = true; }));
  EXPECT_FALSE(called) << "a URL refused before xdg-open runs has no answer to wait for";
  setenv("PATH", savedPath.c_str(), 1);
}

// Counts stops in a variable of the test, which is still readable after the app has destroyed the
// recorder.
class FakeRecorder : public ge::AudioRecorder {
 public:
  explicit FakeRecorder(int* stops) : stops_(stops) {}
  bool record() override { return true; }
  void stop() override { ++*stops_; }
  void updateMeters() override {}
  float peakPower(int) override { return db; }
  // Decibels become a linear level as 10^(-20 / 20).
  float db = -20.0f;   // linear 0.1
  int* stops_;
};

TEST(Application, RecordingKeepsTheFirstRecorderAndSmoothsTheLevel) {
  int created = 0, stops = 0;
  ge::AudioRecorderSettings seen;
  // The factory is shared by the whole process and this one captures locals, so it is reset at the
  // end of the test.
  ge::AudioRecorder::factory() = [&](const std::string& url, const ge::AudioRecorderSettings& s)
      -> std::unique_ptr<ge::AudioRecorder> {
    ++created;
    seen = s;
    if (url.empty()) return nullptr;
    return std::make_unique<FakeRecorder>(&stops);
  };
  {
    TestApp app;
    EXPECT_EQ(0.0f, app.getRecordingLevel());
    EXPECT_FALSE(app.startRecording(""));
    EXPECT_TRUE(app.startRecording("file:///tmp/a.m4a"));
    EXPECT_TRUE(app.startRecording("file:///tmp/b.m4a"));
    // One call for the start that failed and one for a.m4a. The start with b.m4a answers true but
    // keeps the running recorder and creates none.
    EXPECT_EQ(2, created);
    EXPECT_EQ(0x61616320u, seen.formatId);
    EXPECT_EQ(1000, seen.sampleRate);
    EXPECT_EQ(2, seen.channels);
    EXPECT_EQ(8, seen.linearPCMBitDepth);
    EXPECT_FALSE(seen.bigEndian);
    EXPECT_FALSE(seen.floatSamples);
    EXPECT_NEAR(0.08f, app.getRecordingLevel(), 1e-6);           // 0 x 0.2 + 0.1 x 0.8
    // Each reading moves the level on: a fifth of the old value plus 0.8 of the new peak, so 0.08
    // is followed by 0.016 + 0.08 = 0.096. Reading twice is therefore not the same as reading
    // once.
    EXPECT_NEAR(0.08f * 0.2f + 0.08f, app.getRecordingLevel(), 1e-6);
    app.stopRecording();
    EXPECT_EQ(1, stops);
    EXPECT_EQ(0.0f, app.getRecordingLevel());
    // Started again and left running, so that the end of the block has something to stop.
    EXPECT_TRUE(app.startRecording("file:///tmp/c.m4a"));
  }
  EXPECT_EQ(2, stops);   // the destructor stops a running recording
  ge::AudioRecorder::factory() = nullptr;
}

TEST(Application, ResourceRootAndStartupScript) {
  TestApp app;
  app.setResourceRootPath("/opt/res");
  EXPECT_EQ("/opt/res/", app.getResourceRootPath());
  // The root is also put at the front of the search paths, so it is looked through first.
  EXPECT_EQ("/opt/res/", ge::FileUtils::getInstance()->getSearchPaths().front());
  app.setResourceRootPath("/opt/other/");
  // A path that already ends in a slash gets no second one.
  EXPECT_EQ("/opt/other/", app.getResourceRootPath());
  app.setStartupScriptFilename("scripts\\main\\boot.lua");
  EXPECT_EQ("scripts/main/boot.lua", app.getStartupScriptFilename());
  // Drops the shared file utilities along with the search paths set here, which later tests would
  // otherwise inherit.
  ge::FileUtils::destroyInstance();
}

}  // namespace
