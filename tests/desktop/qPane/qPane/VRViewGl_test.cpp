// Volume views in the engine's window under X: VRViews on their workers render a CT
// phantom, their frames come back composited and are shown as textures; drags by xdotool
// reach the view as event commands; stopping in every state; refused views.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/CImageViewerController.h"
#include "desktop/qPane/qPane/CTavoView.h"
#include "desktop/qPane/qPane/MedicalViewNode.h"
#include "desktop/qPane/qPane/VRPresetRecord.h"
#include "desktop/qPane/qPane/VRView.h"
#include "desktop/qPane/qPane/VolumeViewHook.h"
#include "desktop/qPane/qPane/viewCommandRecords.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "engine/renderer/Texture2D.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzVRPreset.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIJson.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"

namespace {

using rzImageSDK::rzImageData;
using Clock = std::chrono::steady_clock;

// Runs volume views on worker threads over a synthetic CT volume and checks the frames they send,
// the pixels in the window and the commands queued on the way in. The usual order is to create a
// view, give it a size and a frame sink, start it and then hand it a volume. Frames reach the sink
// while the test pumps the director's main loop, so each wait is a pumping loop with a time limit.
// Some tests go through the volume view hook, others use the view or its child node directly. The
// hook, the creation function and the image writer are process-wide, so each is put back when its
// test ends.
constexpr int kSide = 256;

// A CT phantom: air, a soft-tissue ball and an off-centre bone ball (window 400 / 40).
rzImageData* ctPhantom(int n) {
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = n;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
  // The centre falls between voxels for an even size: 31.5 for 64, the point the cameras further
  // down look at.
  const double c = (n - 1) / 2.0;
  return rztest::makeVolume(spec, [=](int x, int y, int z) {
    const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    // For 64 voxels the bone ball is shifted 9.6 along x and has radius 12.8, so it reaches 22.4
    // from the centre and stays inside the soft ball of radius 26.88.
    const double b = std::sqrt((x - c - 0.15 * n) * (x - c - 0.15 * n) + (y - c) * (y - c) +
                               (z - c) * (z - c));
    // Bone has to be tested first: it lies wholly within the soft ball and would otherwise come
    // out as 40.
    if (b < 0.2 * n) return 1000.0;
    return r < 0.42 * n ? 40.0 : -1000.0;
  });
}

// The number of pixels that differ from the background, and their mean position; the position
// stays (0, 0) when nothing is lit.
struct Lit {
  long count = 0;
  double cx = 0, cy = 0;
};

Lit lit(const std::vector<uint8_t>& rgba, int w, int h, int bg = 0) {
  Lit out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      // The three channel differences are added up and must exceed 30, so (10, 10, 10) on black is
      // still background and (11, 10, 10) is lit.
      if (std::abs(p[0] - bg) + std::abs(p[1] - bg) + std::abs(p[2] - bg) > 30) {
        ++out.count;
        out.cx += x;
        out.cy += y;
      }
    }
  if (out.count) {
    out.cx /= out.count;
    out.cy /= out.count;
  }
  return out;
}

// Makes a texture of every frame and shows it on a sprite whose bottom-left corner is at
// (x, 0) of the window (frames run bottom row first, so the sprite is flipped).
struct ShownFrames : rzImageSDK::rzVolumeFrameReceiver, QMSDK::CCallbackBase {
  ge::Sprite* sprite = nullptr;
  int count = 0;
  int width = 0, height = 0;
  // A copy, so the tests can read the pixels after the callback has returned.
  std::vector<uint8_t> last;
  std::vector<std::vector<uint8_t>> all;
  // Holds the clock's epoch until a frame arrives, which settle would usually take for long quiet.
  // Wait for a first frame before settling.
  Clock::time_point lastAt;

  void show(const uint8_t* pixels, int w, int h) {
    ++count;
    width = w;
    height = h;
    lastAt = Clock::now();
    last.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    all.push_back(last);
    auto* texture = new ge::Texture2D();
    texture->initWithData(pixels, static_cast<ssize_t>(w) * h * 4,
                          ge::Texture2D::PixelFormat::RGBA8888, w, h, ge::Size(w, h));
    sprite->setTexture(texture);
    sprite->setTextureRect(ge::Rect(0, 0, w, h));
    sprite->setFlippedY(true);
    // Gives up the reference from new; the sprite's own reference keeps the texture until the next
    // frame replaces it.
    texture->release();
  }
  // Sources made through the hook deliver by this entry, while views and nodes with a frame sink
  // use receive. Both end in show, so one sink type serves either route.
  void onVolumeFrame(const rzImageSDK::rzVolumeFrame& f) override { show(f.pixels, f.width, f.height); }
  void receive(int, QMSDK::FrameRecord* f) override { show(f->pixels, f->width, f->height); }
};

// Provides a window two frames wide and one high, an empty scene and a 64-voxel phantom. The
// fixture holds a reference to the volume until TearDown, so a test may hand the same one to
// several views.
class VRViewGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so the sizes are in place when it runs.
    viewW = 2 * kSide;
    viewH = kSide;
    DrawGlTest::SetUp();
    // A fatal failure in the base only returns from the base function, so without this check the
    // lines below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    // The design size equals the window size, which makes one scene unit one pixel; expectShown
    // relies on that.
    view->setDesignResolutionSize(viewW, viewH, ge::ResolutionPolicy::EXACT_FIT);
    ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
    scene = makeScene();
    showFrame(scene);
    volume = ctPhantom(64);
    ASSERT_NE(volume, nullptr);
  }
  void TearDown() override {
    // Still null if SetUp stopped early.
    if (volume) volume->release();
    // Puts back the normal creation function for the next test, also when a test that replaced it
    // ended early.
    TEST_setMedicalViewCreateView(nullptr);
    DrawGlTest::TearDown();
  }
  ge::Sprite* addSprite(float x) {
    ge::Sprite* s = ge::Sprite::create();
    s->setAnchorPoint(ge::Vec2(0, 0));
    s->setPosition(ge::Vec2(x, 0));
    scene->addChild(s);
    return s;
  }
  // Runs the main loop until the condition holds or the time is up. The condition is checked once
  // more at the end, so success on the last pass still counts. With a condition that is always
  // false it serves as a pause during which frames and events keep flowing.
  bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < deadline) {
      director->mainLoop();
      drainPool();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // Until no frame arrived for `quiet` seconds.
  void settle(const std::vector<ShownFrames*>& sinks, double quiet = 1.5) {
    // All the sinks must be quiet at the same moment. Running out of the 120 seconds is not
    // reported here; the test goes on with the latest frames.
    pumpUntil(
        [&] {
          for (ShownFrames* s : sinks)
            if (Clock::now() - s->lastAt < std::chrono::duration<double>(quiet)) return false;
          return true;
        },
        120);
    // A few more passes, so that the last texture is also drawn and the window's pixels catch up
    // with the sink's copy.
    for (int i = 0; i < 3; ++i) {
      director->mainLoop();
      drainPool();
    }
  }
  // The window's pixels under a sprite at (x0, 0) equal the frame within one level.
  void expectShown(const ShownFrames& s, int x0) {
    // The sizes are checked first because the loops below index both buffers without further
    // checks.
    ASSERT_EQ(s.width, kSide);
    ASSERT_EQ(s.height, kSide);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(viewW) * viewH * 4);
    long off = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k) {
          // Rows are viewW pixels long in the window but kSide in the frame. Both buffers start
          // with the bottom row, so y is the same in each.
          const int got = pixels[(static_cast<size_t>(y) * viewW + x0 + x) * 4 + k];
          const int want = s.last[(static_cast<size_t>(y) * kSide + x) * 4 + k];
          off += std::abs(got - want) > 1;
        }
    EXPECT_EQ(off, 0) << "channels off by more than one level";
  }
  void xdotool(const std::vector<std::string>& args) {
    // Despite the getter's name, the value is used here as the X window id that xdotool expects.
    const std::string window = std::to_string(
        reinterpret_cast<uintptr_t>(static_cast<ge::GLViewImpl*>(view)->getCocoaWindow()));
    // Raised before each command, so that no other window covers the spot where the pointer acts.
    ASSERT_EQ(0, zxtest::run({"xdotool", "windowraise", window}, 20).exitCode);
    // The window option goes right after the subcommand: mousemove 10 20 becomes xdotool mousemove
    // --window ID 10 20, which makes the coordinates relative to the window.
    std::vector<std::string> argv{"xdotool", args.at(0), "--window", window};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    zxtest::RunResult r = zxtest::run(argv, 20);
    ASSERT_EQ(0, r.exitCode) << r.output;
  }

  ge::Scene* scene = nullptr;
  rzImageData* volume = nullptr;
};

TEST_F(VRViewGl, TwoViewsThroughTheHookShowTheirFramesInTheWindow) {
  installVolumeViewHook();
  // Declared before the sources, so that on an early return the sources are destroyed first and
  // can't deliver to a dead sink.
  ShownFrames a, b;
  a.sprite = addSprite(0);
  b.sprite = addSprite(kSide);
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> sa(
      rzImageSDK::createVolumeViewSource(kSide, kSide, &a));
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> sb(
      rzImageSDK::createVolumeViewSource(kSide, kSide, &b));
  ASSERT_TRUE(sa && sb);
  sa->setVolume(volume, nullptr, nullptr);
  sb->setVolume(volume, nullptr, nullptr);
  sb->changeWindowLevel(200, 100);  // the second view looks different
  ASSERT_TRUE(pumpUntil([&] { return a.count > 0 && b.count > 0; }, 240));
  settle({&a, &b});
  const Lit la = lit(a.last, kSide, kSide), lb = lit(b.last, kSide, kSide);
  // At least a tenth of the 65536 pixels, so more than 6553, has to be lit.
  EXPECT_GT(la.count, kSide * kSide / 10) << "the phantom is drawn";
  EXPECT_GT(lb.count, kSide * kSide / 10);
  if (std::getenv("ZX_DUMP_FRAMES")) {
    FILE* out = std::fopen("/tmp/vr69-frame-a.ppm", "wb");
    std::fprintf(out, "P6 %d %d 255\n", kSide, kSide);
    // PPM files start with the top row and frames with the bottom one, so the rows are written
    // from last to first.
    for (int y = kSide - 1; y >= 0; --y)
      for (int x = 0; x < kSide; ++x) std::fwrite(&a.last[(y * kSide + x) * 4], 1, 3, out);
    std::fclose(out);
  }
  EXPECT_EQ(a.last[0], 0) << "the corner is the black background";
  // The views deliver composited frames, so no pixel may keep a translucent alpha.
  for (size_t i = 3; i < a.last.size(); i += 4) ASSERT_EQ(a.last[i], 255);
  float w = 0, l = 0;
  sb->getWindowLevel(&w, &l);
  EXPECT_NE(w, 0.0f);
  expectShown(a, 0);
  expectShown(b, kSide);
  // The sources go before the hook is removed and before the sinks leave scope.
  sa.reset();
  sb.reset();
  removeVolumeViewHook();
  // Without the hook there is nothing to build a source, and the caller gets null.
  EXPECT_EQ(rzImageSDK::createVolumeViewSource(kSide, kSide, &a), nullptr);
}

// A preset chosen while a volume request still waits for its turn (the view was given its
// volume twice, as on opening 3D) is what the window shows at the end, with no input event
// after the choice: the waiting request's own default (HotMetal for a CT) does not come back
// over it.
TEST_F(VRViewGl, APresetChosenWhileAVolumeWaitsIsTheOneShown) {
  installVolumeViewHook();
  ShownFrames shown;
  shown.sprite = addSprite(0);
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> source(
      rzImageSDK::createVolumeViewSource(kSide, kSide, &shown));
  ASSERT_TRUE(source);
  source->setVolume(volume, nullptr, nullptr);
  source->setVolume(volume, nullptr, nullptr);  // waits for the first one's frame
  // 256 RGB entries with only the third byte set, a pure blue table that can't be mistaken for the
  // default colours.
  uint8_t blue[768] = {};
  for (int k = 0; k < 256; ++k) blue[k * 3 + 2] = 255;
  rzImageSDK::rzVRPreset preset;
  MedicalViewNode::buildDefaultPreset(blue, 300, 600, &preset);
  source->setPreset(preset);
  // One frame isn't enough: it may belong to the first volume request, with the second one still
  // waiting.
  ASSERT_TRUE(pumpUntil([&] { return shown.count >= 2; }, 240));
  settle({&shown});
  ASSERT_EQ(pixels.size(), static_cast<size_t>(viewW) * viewH * 4);
  // Summed over the window's own pixels rather than the sink's copy, because the claim is about
  // what is shown. Near-black pixels are skipped, so the background doesn't count towards the
  // drawn area.
  long red = 0, bluePart = 0, count = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const unsigned char* p = &pixels[(static_cast<size_t>(y) * viewW + x) * 4];
      if (p[0] + p[1] + p[2] < 30) continue;
      red += p[0];
      bluePart += p[2];
      ++count;
    }
  ASSERT_GT(count, kSide * kSide / 10) << "the phantom is drawn";
  EXPECT_GT(bluePart, 4 * red) << "the window shows the default colours, not the chosen ones";
  source.reset();
  removeVolumeViewHook();
}

// Keeps the uncomposited copy of every frame it receives, by frame address.
class TeeNode : public MedicalViewNode {
 public:
  // The node is autoreleased, so it has to be added to a parent before the pool is next drained.
  static TeeNode* make() {
    auto* n = new TeeNode();
    n->init();
    n->autorelease();
    return n;
  }
  void receive(int channel, QMSDK::FrameRecord* frame) override {
    {
      // The copy must be taken before the base class sees the frame, since compositing overwrites
      // the same pixel buffer. The lock ends with this block because the sink takes the same
      // mutex, which is not recursive.
      std::lock_guard<std::mutex> lock(mutex);
      raw[frame].assign(frame->pixels, frame->pixels + frame->pixelCount * 4);
    }
    MedicalViewNode::receive(channel, frame);
  }
  std::mutex mutex;
  // CompositeCheck erases an entry once it has compared it, so the copies don't pile up and a
  // reused frame address starts afresh.
  std::map<QMSDK::FrameRecord*, std::vector<uint8_t>> raw;
};

// Recomputes both possible composites from the raw copy and sorts each frame by the one it matches
// in every pixel. A single wrong channel is enough to put a frame under neither.
struct CompositeCheck : QMSDK::CCallbackBase {
  TeeNode* node = nullptr;
  int overBlack = 0, overWhite = 0, neither = 0;
  long partial = 0;
  void receive(int, QMSDK::FrameRecord* f) override {
    std::vector<uint8_t> raw;
    {
      std::lock_guard<std::mutex> lock(node->mutex);
      raw = node->raw[f];
      node->raw.erase(f);
    }
    ASSERT_EQ(raw.size(), static_cast<size_t>(f->pixelCount) * 4);
    bool black = true, white = true;
    for (int i = 0; i < f->pixelCount; ++i) {
      const uint8_t* r = &raw[i * 4];
      const uint8_t* c = &f->pixels[i * 4];
      // Counts translucent pixels. Without them both formulas would only be tried on fully clear
      // or fully opaque ones.
      partial += r[3] > 0 && r[3] < 255;
      if (c[3] != 255) black = white = false;
      for (int k = 0; k < 3; ++k) {
        // Colour is limited to alpha: a raw 200 with alpha 128 gives 128 over black. Over white
        // the uncovered share is added, 255 * 127 / 255 = 127, which makes 255.
        const int premultiplied = std::min(r[k], r[3]);
        if (c[k] != premultiplied) black = false;
        if (c[k] != premultiplied + 255 * (255 - r[3]) / 255) white = false;
      }
    }
    // A frame with only opaque pixels fits both formulas and raises both counters.
    overBlack += black;
    overWhite += white;
    neither += !black && !white;
  }
};

TEST_F(VRViewGl, FramesAreCompositedOverBlackAndOverWhitePixelByPixel) {
  TeeNode* node = TeeNode::make();
  scene->addChild(node);
  CompositeCheck check;
  check.node = node;
  node->setFrameSink(&check);
  // The rectangle starts at x 5000, far to the right of the 512-pixel window; the frames are
  // judged in the sink, not on screen.
  ASSERT_TRUE(node->startView(2, ge::Rect(5000, 0, 128, 128)));
  node->setVolume(volume, nullptr, nullptr);  // CT: the default preset over black
  // Waits for a frame over black first, so that the later white one can only come from the preset
  // set below.
  ASSERT_TRUE(pumpUntil([&] { return check.overBlack > 0; }, 240));
  unsigned char* table = rzImageSDK::rzClut::readClutPlist("imageSDK/HotMetal.plist");
  ASSERT_NE(table, nullptr);
  auto white = std::make_unique<rzImageSDK::rzVRPreset>();
  MedicalViewNode::buildDefaultPreset(table, 40, 400, white.get());
  // The table belongs to the caller and is freed with free, which is possible here because the
  // preset has been built from it.
  std::free(table);
  white->bkcolor[0] = white->bkcolor[1] = white->bkcolor[2] = 255;
  node->setPreset(white.get());
  // Used only in the failure message, to tell whether frames stopped coming or came with the wrong
  // background.
  const int framesBefore = check.overBlack + check.neither;
  ASSERT_TRUE(pumpUntil([&] { return check.overWhite > 0; }, 120))
      << check.overBlack << " over black, " << check.neither << " neither, "
      << check.overBlack + check.neither - framesBefore << " since the preset";
  EXPECT_EQ(check.neither, 0);
  EXPECT_GT(check.partial, 100) << "the frames have translucent pixels to composite";
  node->removeFromParent();
}

// An absolute window (command 13) is cached as given and sent truncated; deltas (command
// 12) add to the view's own window, so a second delta shows the first one reached the view.
TEST_F(VRViewGl, WindowCommandsSetTheViewsWindowAndShiftIt) {
  MedicalViewNode* node = MedicalViewNode::create();
  scene->addChild(node);
  ShownFrames shown;
  shown.sprite = addSprite(0);
  node->setFrameSink(&shown);
  ASSERT_TRUE(node->startView(2, ge::Rect(5000, 0, 64, 64)));
  node->setVolume(volume, nullptr, nullptr);
  // Window commands travel as JSON text with the keys ww and wl.
  auto window = [](float ww, float wl) {
    std::string t;
    KyUI::UIJson::setJsonFloat(t, "ww", ww);
    KyUI::UIJson::setJsonFloat(t, "wl", wl);
    return t;
  };
  auto cachedIs = [node](float w, float l) {
    float cw = 0, cl = 0;
    node->getWindowLevel(&cw, &cl);
    return std::fabs(cw - w) < 1e-3f && std::fabs(cl - l) < 1e-3f;
  };
  // The first step caches 400.7 / 40.9 but the view receives 400 / 40. The delta of 10 / -20
  // therefore gives 410 / 20, not 410.7 / 20.9, and the next one gives 410.5 / 20.25.
  struct Step {
    int type;
    float ww, wl, width, level;
  } steps[] = {{kViewWindowLevel, 400.7f, 40.9f, 400.7f, 40.9f},
               {kViewWindowDelta, 10, -20, 410, 20},
               {kViewWindowDelta, 0.5f, 0.25f, 410.5f, 20.25f}};
  for (const Step& st : steps) {
    node->postTextCommand(st.type, window(st.ww, st.wl));
    // The worker handles the command and the cache changes later, so the value is polled; each
    // step has to arrive before the next is posted.
    EXPECT_TRUE(pumpUntil([&] { return cachedIs(st.width, st.level); }, 120))
        << "command " << st.type << " (" << st.ww << ", " << st.wl << ")";
  }
  node->removeFromParent();
}

// Turns the window's mouse events over the sprite into view event records (command 7).
class EventSource {
 public:
  EventSource(VRView* target, float x0) : target_(target), x0_(x0) {
    listener_ = ge::EventListenerMouse::create();
    listener_->onMouseDown = [this](ge::Event* e) { button(static_cast<ge::EventMouse*>(e), true); };
    listener_->onMouseUp = [this](ge::Event* e) { button(static_cast<ge::EventMouse*>(e), false); };
    listener_->onMouseMove = [this](ge::Event* e) { post(7, static_cast<ge::EventMouse*>(e)); };
    listener_->onMouseScroll = [this](ge::Event* e) {
      auto* m = static_cast<ge::EventMouse*>(e);
      ViewEventRecord r = record(8, m);
      r.wheelDelta = static_cast<int16_t>(m->getScrollY() > 0 ? 120 : -120);
      send(r);
    };
    // The listener's callbacks hold this object's address, so the destructor has to remove it; the
    // source must also not outlive the view it posts to.
    ge::getEventDispatcher()->addEventListenerWithFixedPriority(listener_, 1);
  }
  ~EventSource() { ge::getEventDispatcher()->removeEventListener(listener_); }
  int sent = 0;

 private:
  ViewEventRecord record(int type, ge::EventMouse* m) {
    ViewEventRecord r{};
    r.type = type;
    // Turns the window's x into the sprite's own; y needs no shift because the sprites stand at
    // the bottom of the window.
    r.x = m->getCursorX() - x0_;
    r.y = m->getCursorY();
    r.source = m->getMouseButton();
    return r;
  }
  void button(ge::EventMouse* m, bool down) {
    // Indexed by the engine's button number: button 2, for example, sends type 5 when pressed and
    // 6 when let go.
    static const int kDown[3] = {1, 2, 5}, kUp[3] = {3, 4, 6};
    const int b = m->getMouseButton();
    // Other buttons have no entry in the tables and are dropped before the lookup.
    if (b < 0 || b > 2) return;
    post(down ? kDown[b] : kUp[b], m);
  }
  void post(int type, ge::EventMouse* m) { send(record(type, m)); }
  void send(const ViewEventRecord& r) {
    auto* data = new KyUI::KyNotificationData();
    // The record is copied to the heap and handed over with its deleter, because the worker may
    // read it long after this function has returned. The release below gives up only this
    // function's reference.
    data->setOwnedData(new ViewEventRecord(r),
                       [](void* p) { delete static_cast<ViewEventRecord*>(p); });
    target_->postCommand(kViewEvent, data);
    data->release();
    ++sent;
  }
  VRView* target_;
  float x0_;
  ge::EventListenerMouse* listener_ = nullptr;
};

TEST_F(VRViewGl, DragsByXdotoolReachTheViewAsEventCommands) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  ShownFrames shown;
  shown.sprite = addSprite(0);
  VRView* vr = VRView::create();
  scene->addChild(vr);
  vr->setContentSize(ge::Size(kSide, kSide));
  vr->setFrameSink(&shown);
  ASSERT_TRUE(vr->startRendering());
  vr->setVolume(volume, nullptr, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return shown.count > 0; }, 240));
  settle({&shown});
  // Listens only from here on, so pointer events during start-up are neither sent nor counted.
  EventSource source(vr, 0);

  auto refreshWindowLevel = [&](float* w, float* l) {
    // A zero delta makes the worker read the view's window back.
    std::string text;
    KyUI::UIJson::setJsonFloat(text, "ww", 0.0f);
    KyUI::UIJson::setJsonFloat(text, "wl", 0.0f);
    vr->getChild()->postTextCommand(kViewWindowDelta, text);
    // An empty queue means only that the worker has taken the command, not that it has finished
    // it; the short pause after this gives it time to store the window.
    pumpUntil([&] { return vr->getChild()->queuedCommands().empty(); }, 30);
    pumpUntil([] { return false; }, 0.3);
    vr->getWindowLevel(w, l);
  };
  // Presses, moves in six steps and lets go, pumping in between so that the moves arrive as
  // separate events. It then requires at least one new frame and waits until the picture rests, so
  // the next drag starts from a stable view.
  auto drag = [&](int button, int x0, int y0, int x1, int y1) {
    const int before = shown.count;
    xdotool({"mousemove", std::to_string(x0), std::to_string(y0)});
    pumpUntil([] { return false; }, 0.1);
    xdotool({"mousedown", std::to_string(button)});
    for (int i = 1; i <= 6; ++i) {
      pumpUntil([] { return false; }, 0.06);
      // Multiplying before dividing keeps the integer steps even and ends exactly on the target:
      // 128 to 190 passes 138, 148, 159, 169, 179 and 190.
      xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * i / 6),
               std::to_string(y0 + (y1 - y0) * i / 6)});
    }
    pumpUntil([] { return false; }, 0.06);
    xdotool({"mouseup", std::to_string(button)});
    EXPECT_TRUE(pumpUntil([&] { return shown.count > before; }, 60)) << "button " << button;
    settle({&shown});
  };

  float w0 = 0, l0 = 0;
  refreshWindowLevel(&w0, &l0);
  // Left: window and level.
  drag(1, 128, 128, 190, 80);
  float w1 = 0, l1 = 0;
  refreshWindowLevel(&w1, &l1);
  EXPECT_TRUE(w1 != w0 || l1 != l0) << w0 << "/" << l0 << " stays";
  // Right: the volume turns; the picture changes but stays in place.
  std::vector<uint8_t> before = shown.last;
  const Lit b0 = lit(before, kSide, kSide);
  drag(3, 100, 128, 180, 128);
  const Lit b1 = lit(shown.last, kSide, kSide);
  long changed = 0;
  // Counts channel bytes rather than pixels, so one changed pixel can add up to three.
  for (size_t i = 0; i < before.size(); ++i) changed += std::abs(before[i] - shown.last[i]) > 8;
  EXPECT_GT(changed, 500) << "the turned volume looks different";
  // Turning about the centre leaves the picture roughly where it was, while a pan by mistake would
  // shift its middle.
  EXPECT_NEAR(b1.cx, b0.cx, 20);
  // Middle: pans.
  drag(2, 128, 128, 168, 128);
  const Lit p = lit(shown.last, kSide, kSide);
  // The pointer moves 40 pixels; a shift of more than 15 in any direction is accepted, so the
  // exact pan scale is left open.
  EXPECT_GT(std::hypot(p.cx - b1.cx, p.cy - b1.cy), 15) << "the picture moves";
  // Wheel: zooms.
  const int beforeWheel = shown.count;
  xdotool({"mousemove", "128", "128"});
  // X reports a wheel notch upwards as a click of button 4.
  for (int i = 0; i < 3; ++i) {
    xdotool({"click", "4"});
    pumpUntil([] { return false; }, 0.1);
  }
  EXPECT_TRUE(pumpUntil([&] { return shown.count > beforeWheel; }, 60));
  settle({&shown});
  const Lit z = lit(shown.last, kSide, kSide);
  // Compared with the area after the pan, it must change by over a tenth; the direction of the
  // zoom is left open.
  EXPECT_GT(std::abs(z.count - p.count), p.count / 10) << "the lit area grows or shrinks";
  // Each drag can send nine events: the first move, the press, six steps and the release. Three
  // drags make 27 before the wheel adds its own.
  EXPECT_GT(source.sent, 20);
  vr->stopRendering();
  vr->removeFromParent();
}

TEST_F(VRViewGl, AViewWithoutAFreeHostViewIsRefused) {
  installVolumeViewHook();
  // Taking host views until none is left shows the size of the pool, ten, and makes the next view
  // fail for want of one.
  std::vector<void*> taken;
  while (void* h = view->takeHostView()) taken.push_back(h);
  EXPECT_EQ(taken.size(), 10u);
  ShownFrames shown;
  EXPECT_EQ(rzImageSDK::createVolumeViewSource(kSide, kSide, &shown), nullptr);
  VRView* vr = VRView::create();
  vr->setContentSize(ge::Size(64, 64));
  EXPECT_FALSE(vr->startRendering());
  EXPECT_EQ(vr->getChild(), nullptr);
  vr->setVolume(volume, nullptr, nullptr);  // no child: nothing happens
  // With one host view back in the pool, exactly one source can be made.
  view->returnHostView(taken.back());
  taken.pop_back();
  std::unique_ptr<rzImageSDK::rzVolumeViewSource> source(
      rzImageSDK::createVolumeViewSource(64, 64, &shown));
  EXPECT_NE(source, nullptr);
  EXPECT_EQ(view->takeHostView(), nullptr) << "the source holds the last one";
  // Destroying the source has to return its host view, otherwise the pool would shrink with each
  // view opened and closed.
  source.reset();
  void* back = view->takeHostView();
  EXPECT_NE(back, nullptr) << "given back with the source";
  taken.push_back(back);
  // The views taken by hand are returned too, so the pool is full again at the end.
  for (void* h : taken) view->returnHostView(h);
  removeVolumeViewHook();
}

TEST_F(VRViewGl, StopsWhileTheWorkerStartsAndWhileItRenders) {
  for (int round = 0; round < 3; ++round) {
    VRView* vr = VRView::create();
    // This view is not added to a scene, so the test's own reference keeps it alive when the
    // autorelease pool is drained.
    vr->retain();
    vr->setContentSize(ge::Size(96, 96));
    ASSERT_TRUE(vr->startRendering());
    vr->setVolume(volume, nullptr, nullptr);
    vr->stopRendering();  // the thread may not have begun
    // The worker must have ended by the time stopRendering returns, even if it was stopped before
    // its first step.
    EXPECT_FALSE(vr->getChild()->workerRunning());
    vr->cleanup();
    vr->release();
  }
  ShownFrames shown;
  shown.sprite = addSprite(0);
  for (int round = 0; round < 2; ++round) {
    VRView* vr = VRView::create();
    vr->retain();
    vr->setContentSize(ge::Size(128, 128));
    vr->setFrameSink(&shown);
    ASSERT_TRUE(vr->startRendering());
    vr->setVolume(volume, nullptr, nullptr);
    // The sink is shared by both rounds and its count keeps growing, so each round compares with
    // its own starting value.
    const int before = shown.count;
    ASSERT_TRUE(pumpUntil([&] { return shown.count > before; }, 240));
    // Keep it rendering: a new camera per pass, then stop in the middle.
    for (int i = 0; i < 4; ++i) {
      CameraRecord camera{};
      // The camera moves on a circle of radius 200 in steps of 0.3 radians, about 17 degrees, so
      // each command asks for a different picture.
      camera.position[0] = 200.0 * std::cos(i * 0.3);
      camera.position[1] = 200.0 * std::sin(i * 0.3);
      camera.focalPoint[0] = camera.focalPoint[1] = camera.focalPoint[2] = 31.5;
      camera.viewUp[2] = 1;
      camera.clippingRange[0] = 1;
      camera.clippingRange[1] = 1000;
      camera.parallelScale = 40;
      auto* data = new KyUI::KyNotificationData();
      data->setOwnedData(new CameraRecord(camera),
                         [](void* p) { delete static_cast<CameraRecord*>(p); });
      vr->postCommand(kViewCamera, data);
      data->release();
      pumpUntil([] { return false; }, 0.03);
    }
    vr->stopRendering();
    EXPECT_FALSE(vr->getChild()->workerRunning());
    // No main loop pass runs between the stop and cleanup, so a frame finished just before the
    // stop is still waiting then. The count staying put shows that it is not delivered afterwards.
    const int atStop = shown.count;
    vr->cleanup();  // frames still queued for the main thread are dropped
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(shown.count, atStop);
    vr->release();
  }
}

// The program's writer puts PNG files through the same hook; here through ge::Image.
bool writePng(unsigned width, int height, const unsigned char* rgb, const char* path) {
  // The writer is handed three bytes per pixel while the image is built from four, so an opaque
  // alpha is added.
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    std::memcpy(&rgba[i * 4], rgb + i * 3, 3);
    rgba[i * 4 + 3] = 255;
  }
  ge::Image image;
  return image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()),
                               static_cast<int>(width), height, 8) &&
         image.saveToFile(path, true);
}

// A bare reference-counted object, needed only for its object ID, which serves as the scope of the
// thumbnail notification.
class Scope : public ge::Ref {};

TEST_F(VRViewGl, TheFirstFrameWithAPresetIsItsThumbnailWrittenTopRowFirst) {
  dcmSDK::setImageWriterCallback(&writePng);
  const std::string path = ::testing::TempDir() + "vr69-thumbnail.png";
  // A file left by an earlier run would otherwise pass for this run's thumbnail.
  std::remove(path.c_str());
  Scope* scope = new Scope();
  std::string announced;
  int announcedScope = -1;
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  // The callback writes to local variables by reference, so the observer has to be removed before
  // the test returns.
  centre->addObserver(
      scope, scope,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) {
        announced = data->getString();
        announcedScope = static_cast<rzImageSDK::rzVRPreset*>(data->getData())->thumbnailScope;
      },
      9148, nullptr);
  unsigned char* table = rzImageSDK::rzClut::readClutPlist("imageSDK/HotMetal.plist");
  ASSERT_NE(table, nullptr);
  auto preset = std::make_unique<rzImageSDK::rzVRPreset>();
  MedicalViewNode::buildDefaultPreset(table, 40, 400, preset.get());
  std::free(table);
  preset->bkcolor[2] = 200;  // over blue
  // The path is cut off if it doesn't fit the preset's fixed array, and the comparison of the
  // announced path below would then fail.
  std::snprintf(preset->thumbnail, sizeof preset->thumbnail, "%s", path.c_str());
  preset->thumbnailScope = scope->getObjectID();

  ShownFrames shown;
  shown.sprite = addSprite(0);
  VRView* vr = VRView::create();
  scene->addChild(vr);
  vr->setContentSize(ge::Size(96, 64));
  vr->setFrameSink(&shown);
  ASSERT_TRUE(vr->startRendering());
  vr->setVolume(volume, preset.get(), nullptr);
  ASSERT_TRUE(pumpUntil(
      [&] {
        // The centre is ticked by hand on each pass, so that a posted notification reaches the
        // observer.
        centre->tick(0);
        return !announced.empty();
      },
      240));
  EXPECT_EQ(announced, path);
  EXPECT_EQ(announcedScope, scope->getObjectID());
  ge::Image png;
  ASSERT_TRUE(png.initWithImageFileThreadSafe(path));
  ASSERT_EQ(png.getWidth(), 96);
  ASSERT_EQ(png.getHeight(), 64);
  const int bpp = png.getBitPerPixel() / 8;
  // The file is one of the shown frames (bottom row first), rows reversed.
  pumpUntil([] { return false; }, 0.5);
  // Searches all the frames received, since newer ones may have followed the one that was saved.
  bool found = false;
  for (const std::vector<uint8_t>& f : shown.all) {
    // A frame of another size is ruled out first, which keeps the indexing below within its
    // bounds.
    bool same = f.size() == size_t(96) * 64 * 4;
    // Row 0 of the file is compared with row 63 of the frame, and row 63 with row 0.
    for (int y = 0; same && y < 64; ++y)
      for (int x = 0; same && x < 96; ++x)
        for (int k = 0; k < 3; ++k)
          same = same && png.getData()[(static_cast<size_t>(y) * 96 + x) * bpp + k] ==
                             f[(static_cast<size_t>(63 - y) * 96 + x) * 4 + k];
    found = found || same;
  }
  EXPECT_TRUE(found) << "the thumbnail is a frame, top row first";
  EXPECT_EQ(png.getData()[2], 200) << "its corner is the preset's background";
  // A preset without a scope writes nothing.
  std::remove(path.c_str());
  announced.clear();
  preset->thumbnailScope = 0;
  vr->setVolume(volume, preset.get(), nullptr);
  // Frames arrive only while pumping, so reading the count after setVolume can't miss one.
  const int before = shown.count;
  pumpUntil([&] { centre->tick(0); return shown.count > before; }, 120);
  // Another second of ticking, so that a late announcement would still be noticed before its
  // absence is checked.
  pumpUntil([&] { centre->tick(0); return false; }, 1.0);
  EXPECT_TRUE(announced.empty());
  EXPECT_FALSE(zxtest::fileExists(path));
  centre->removeObserver(scope);
  scope->release();
  vr->stopRendering();
  vr->removeFromParent();
  dcmSDK::setImageWriterCallback(nullptr);
}

// Views whose creation waits for the test, so the queue can be looked at.
std::atomic<bool> g_releaseCreation{false};
// Holds the worker inside the creation step until the flag is set, then creates the view as usual.
// A test has to set the flag before it stops the view, or the worker would not get out of the
// loop.
int waitingCreate(HostViewRecord* host) {
  while (!g_releaseCreation) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return TAVOIMAGEVIEWER::CImageViewerController::CreateView(host);
}
std::atomic<bool> g_releaseFailure{false};
// Reports failure with -1 once released and leaves the host record untouched.
int failingCreate(HostViewRecord*) {
  // Commands queue up meanwhile.
  while (!g_releaseFailure) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return -1;
}

TEST_F(VRViewGl, NotificationsBecomeCommandsForTheSelectedTarget) {
  // The flag outlives a single test, so it is cleared before a worker can read it.
  g_releaseCreation = false;
  TEST_setMedicalViewCreateView(&waitingCreate);
  VRView* vr = VRView::create();
  vr->retain();
  // Sends one notification straight to the view, with a mask record for 20004 and a two-point
  // preset for the other ids; value goes along as the integer.
  auto notify = [&](int id, int value) {
    auto* data = new KyUI::KyNotificationData();
    data->setIntValue(value);
    if (id == 20004) {
      // A mask of its own voxels: a 4^3 cube of label 1.
      static std::vector<uint16_t> voxels(64, 1);
      MaskVolumeRecord mask{};
      // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this is the identity.
      for (int k = 0; k < 16; ++k) mask.Matrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
      mask.Voxels = voxels.data();
      mask.Dimensions[0] = mask.Dimensions[1] = mask.Dimensions[2] = 4;
      mask.Spacing[0] = mask.Spacing[1] = mask.Spacing[2] = 1.0f;
      mask.VoxelType = 3;
      mask.ValueMin = 0;
      mask.ValueMax = 1;
      // The size is given in bytes, 64 voxels of two bytes each, 128. The notification owns the
      // copy and frees it with the matching release function.
      data->setOwnedData(MedicalViewNode::copyMaskRecord(mask, voxels.size() * 2),
                         &MedicalViewNode::releaseMaskRecord);
    } else {
      auto* preset = new rzImageSDK::rzVRPreset();
      preset->num = 2;
      preset->pixel[0] = {1, 1, 1, 0, -100};
      preset->pixel[1] = {1, 0, 0, 1, 500};
      data->setOwnedData(preset, [](void* p) { delete static_cast<rzImageSDK::rzVRPreset*>(p); });
    }
    vr->onNotification(nullptr, id, data);
    data->release();
  };
  notify(20000, 9);  // no child yet: nothing
  vr->setContentSize(ge::Size(64, 64));
  ASSERT_TRUE(vr->startRendering());
  ASSERT_EQ(vr->getChild()->getTag(), VRView::kChildTag);
  // The latest selection decides where a preset (20000) goes: 20005 with 2 sends the next one to
  // mask 2, 20006 with 5 to volume 5, and 20005 with -1 leaves no target, so the next one is
  // ignored. The preset's own value 9 is not used. A mask volume (20004) carries its number
  // itself.
  struct Step {
    int id, value;
    int command;  // 0: none
    int intValue;
  } steps[] = {
      {20000, 9, kViewPreset, 0},  {20005, 2, 0, 0},           {20000, 9, kViewMaskPreset, 2},
      {20006, 5, 0, 0},            {20000, 9, kViewPreset, 5}, {20005, -1, 0, 0},
      {20000, 9, 0, 0},            {20004, 3, kViewMaskVolume, 3},
  };
  // The worker takes the create command off and waits inside it.
  ASSERT_TRUE(pumpUntil([&] { return vr->getChild()->queuedCommands().empty(); }, 30));
  size_t expected = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.id << " " << s.value);
    notify(s.id, s.value);
    const auto q = vr->getChild()->queuedCommands();
    if (s.command) ++expected;
    ASSERT_EQ(q.size(), expected);
    if (s.command) {
      EXPECT_EQ(q.back().type, s.command);
      EXPECT_EQ(q.back().intValue, s.intValue);
    }
  }
  // Through the notification centre, scoped to the node.
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(4);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 20006, data, vr, true);
  data->release();
  // Delivery through the centre is not immediate, so the main loop runs until the target has
  // changed.
  pumpUntil([&] { return vr->getVolumeTarget() == 4; }, 5);
  EXPECT_EQ(vr->getMaskTarget(), -1);
  // Lets the worker go on; from here the queued commands can drain.
  g_releaseCreation = true;
  ASSERT_TRUE(pumpUntil([&] { return vr->getChild()->queuedCommands().empty(); }, 60))
      << "they run once the view exists";
  vr->stopRendering();
  vr->cleanup();
  vr->release();
}

// Frames reach the sink unchanged, by either name of the entry; without a sink they are
// dropped.
TEST_F(VRViewGl, FramesGoToTheSinkOrAreDropped) {
  struct Sink : QMSDK::CCallbackBase {
    std::vector<std::pair<int, QMSDK::FrameRecord*>> got;
    void receive(int kind, QMSDK::FrameRecord* f) override { got.emplace_back(kind, f); }
  } sink;
  VRView* vr = VRView::create();
  vr->retain();
  uint8_t pixels[4] = {1, 2, 3, 4};
  QMSDK::FrameRecord frame{1, pixels, 1, 1};
  // Kind 3 must not turn up later either: a frame without a sink is dropped, not kept for the next
  // one.
  vr->onFrame(3, &frame);  // no sink yet
  vr->setFrameSink(&sink);
  vr->onFrame(7, &frame);
  // Called through the base type, as a sender that knows only the callback interface would do; it
  // has to end in the same place as onFrame.
  static_cast<QMSDK::CCallbackBase*>(vr)->receive(2, &frame);
  ASSERT_EQ(sink.got.size(), 2u);
  EXPECT_EQ(sink.got[0], std::make_pair(7, &frame));
  EXPECT_EQ(sink.got[1], std::make_pair(2, &frame));
  vr->cleanup();
  vr->release();
}

TEST_F(VRViewGl, AFailedViewDropsItsCommandsAndReportsIt) {
  g_releaseFailure = false;
  TEST_setMedicalViewCreateView(&failingCreate);
  VRView* vr = VRView::create();
  vr->retain();
  vr->setContentSize(ge::Size(64, 64));
  ASSERT_TRUE(vr->startRendering());
  bool reported = false;
  // Set while the creation is still held, so the failure can't happen before there is a handler.
  vr->getChild()->setFailureHandler([&] { reported = true; });
  vr->setVolume(volume, nullptr, nullptr);
  vr->getChild()->postBareCommand(kViewInteractive);
  // The creation waits: the commands stay queued until it fails.
  EXPECT_FALSE(vr->getChild()->queuedCommands().empty());
  // From here the creation returns -1, and the view has to discard what was queued behind it.
  g_releaseFailure = true;
  ASSERT_TRUE(pumpUntil([&] { return reported; }, 30));
  EXPECT_TRUE(vr->getChild()->viewFailed());
  EXPECT_TRUE(vr->getChild()->queuedCommands().empty());
  // The volume request is dropped along with its command, so nothing is left waiting for a frame
  // that won't come.
  EXPECT_EQ(vr->getChild()->requestCount(), 0u);
  vr->getChild()->postBareCommand(kViewInteractive);
  vr->setVolume(volume, nullptr, nullptr);
  EXPECT_TRUE(vr->getChild()->queuedCommands().empty()) << "later commands are refused";
  vr->stopRendering();
  vr->cleanup();
  vr->release();
}

}  // namespace
