// The image SDK's volume viewer through the installed VRView hook, in a real window: the
// phantom it shows lies where the viewer's camera projects it, for volumes placed and
// turned in several ways (each pose and slice order is a case).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/VolumeViewHook.h"
#include "engine/platform/Image.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/imageSDK/viewer/rzPresetReader.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "tests/support/TempDir.h"
#include "public/imageSDK/viewer/rzActorVR.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/imageSDK/viewer/rzViewerVR.h"
#include "public/imageSDK/viewer/rzVolumeViewHook.h"
#include "tests/public/imageSDK/viewer/rzViewerUiFixture.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;
using HookClock = std::chrono::steady_clock;

struct PlacedVolume {
  const char* name;
  ge::Vec3 row, column, normal, origin;
  int pose, entry;
  ge::Mat4 matrix() const {
    ge::Mat4 m;
    m.set(row, column, normal, origin);
    return m;
  }
};

// Two balls of bone in air, off the middle along both in-plane axes and the slice axis,
// so that a shift, a turn or a mirror of the volume moves them on the screen. Centres as
// fractions of the side from the middle voxel, radii as fractions of the side.
struct BoneBall {
  double at[3], radius;
};
const BoneBall kBalls[2] = {{{0.2, 0.05, 0.1}, 0.2}, {{-0.18, -0.22, -0.1}, 0.12}};

rzImageData* twoBalls(const PlacedVolume& placed, int n) {
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = n;
  spec.spacing[0] = spec.spacing[1] = 1.0f;
  spec.spacing[2] = 1.0f;
  spec.matrix = placed.matrix();
  const double c = (n - 1) / 2.0;
  rzImageData* d = rztest::makeVolume(spec, [=](int x, int y, int z) {
    auto inside = [&](double ox, double oy, double oz, double r) {
      const double dx = x - c - ox * n, dy = y - c - oy * n, dz = z - c - oz * n;
      return dx * dx + dy * dy + dz * dz < r * r * n * n;
    };
    for (const BoneBall& b : kBalls)
      if (inside(b.at[0], b.at[1], b.at[2], b.radius)) return 1000.0;
    return -1000.0;
  });
  if (!d) return nullptr;
  for (int i = 0; i < d->getSliceCount(); ++i) {
    rzSlice* s = d->getSliceInfo(i);
    s->windowWidth = 400;
    s->windowCenter = 40;
    s->patientPosition = placed.pose;
    s->patientEntry = placed.entry;
    s->name.clear();
  }
  return d;
}

struct LitShape {
  std::vector<bool> lit;
  std::vector<int> brightness;  // red + green + blue
  long count = 0;
  double cx = 0, cy = 0;
};

class VolumeViewerHookGl : public rztest::ViewerUiTest {
 protected:
  void TearDown() override {
    removeVolumeViewHook();
    if (viewer) viewer->removeFromParentAndCleanup(true);
    viewer = nullptr;
    frames(scene, 2);
    ViewerUiTest::TearDown();
  }

  // Shows the volume in a viewer filling the window until no new frame came for a second,
  // then reads the window.
  LitShape shown(rzImageData* volume, rzViewport* camera) {
    LitShape out;
    if (!open(volume)) return out;
    out = settled();
    *camera = viewer->getViewport();
    const ge::Vec2 corner = viewer->convertToWorldSpace(ge::Vec2::ZERO);
    EXPECT_FLOAT_EQ(corner.x, 0.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.0f);
    viewer->removeFromParentAndCleanup(true);
    viewer = nullptr;
    frames(scene, 2);
    return out;
  }

  // A volume viewer filling the window shows the volume through the hook.
  rzActorVR* open(rzImageData* volume) {
    installVolumeViewHook();
    viewer = rzViewerVR::create();
    viewer->setContentSize(ge::Size(kW, kH));
    scene->addChild(viewer);
    viewer->setVR();
    viewer->setImageData(volume);
    rzActorVR* actor = viewer->getActor();
    EXPECT_NE(actor, nullptr);
    if (!actor) return nullptr;
    EXPECT_TRUE(actor->usesView());
    EXPECT_FALSE(viewer->getCamera()->usesPerspective());
    return actor;
  }

  // Runs frames until the viewer's actor showed no new frame for 1.5 s, then reads the
  // window.
  LitShape settled() {
    LitShape out;
    rzActorVR* actor = viewer->getActor();
    int seen = actor->getImagesShown();
    bool fresh = false;
    auto changed = HookClock::now();
    const auto deadline = HookClock::now() + std::chrono::seconds(120);
    while (HookClock::now() < deadline) {
      frames(scene, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (actor->getImagesShown() != seen) {
        seen = actor->getImagesShown();
        fresh = true;
        changed = HookClock::now();
      }
      if (fresh && HookClock::now() - changed > std::chrono::milliseconds(1500)) break;
    }
    EXPECT_TRUE(fresh) << "no new frame shown";
    frames(scene, 2);
    out.lit.assign(static_cast<size_t>(kW) * kH, false);
    out.brightness.assign(out.lit.size(), 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Pixel p = at(x, y);
        out.brightness[static_cast<size_t>(y) * kW + x] = p.r + p.g + p.b;
        if (p.r + p.g + p.b < 90) continue;
        out.lit[static_cast<size_t>(y) * kW + x] = true;
        ++out.count;
        out.cx += x;
        out.cy += y;
      }
    if (out.count) {
      out.cx /= out.count;
      out.cy /= out.count;
    }
    return out;
  }

  // The mean brightness (red + green + blue) of the pixels within 0.6 of a ball's radius
  // where the camera projects it.
  static double discBrightness(const LitShape& view, const rzViewport& camera, const ge::Mat4& m, int n,
                        const BoneBall& b) {
    ge::Vec3 centre(m.m[12], m.m[13], m.m[14]);
    for (int a = 0; a < 3; ++a)
      centre += ge::Vec3(m.m[4 * a], m.m[4 * a + 1], m.m[4 * a + 2]) * float((n - 1) / 2.0 + b.at[a] * n);
    const ge::Vec3 d = centre - camera.focus;
    const double sx = kW / 2.0 + d.dot(camera.right) / camera.zoom;
    const double sy = kH / 2.0 + d.dot(camera.up) / camera.zoom;
    const double r = 0.6 * b.radius * n / camera.zoom;
    double sum = 0;
    int count = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if ((x + 0.5 - sx) * (x + 0.5 - sx) + (y + 0.5 - sy) * (y + 0.5 - sy) < r * r) {
          sum += view.brightness[static_cast<size_t>(y) * kW + x];
          ++count;
        }
    return count ? sum / count : -1;
  }

  rzViewerVR* viewer = nullptr;
};

TEST_F(VolumeViewerHookGl, ThePhantomLiesWhereTheViewersCameraProjectsIt) {
  const PlacedVolume cases[] = {
      {"axial, head first supine", ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0),
       ge::Vec3(-30, 40, 12), 0, 0},
      {"scene axes, feet first prone", ge::Vec3(1, 0, 0), ge::Vec3(0, 1, 0), ge::Vec3(0, 0, 1),
       ge::Vec3(15, -25, 60), 1, 1},
      {"turned in plane, decubitus left", ge::Vec3(0.8f, 0.6f, 0), ge::Vec3(-0.6f, 0.8f, 0),
       ge::Vec3(0, 0, 1), ge::Vec3(-5, 8, -20), 3, 0},
      {"slices against the normal", ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, 1, 0),
       ge::Vec3(10, -12, 3), 0, 0},
  };
  constexpr int n = 40;
  for (const PlacedVolume& placed : cases) {
    SCOPED_TRACE(placed.name);
    rzImageData* volume = twoBalls(placed, n);
    ASSERT_NE(volume, nullptr);
    rzViewport camera{};
    const LitShape view = shown(volume, &camera);
    volume->release();
    ASSERT_GT(view.count, 200) << "the view shows the balls";
    ASSERT_GT(camera.zoom, 0.0f);
    // Where the viewer's camera puts the balls: scene millimetres through the volume's
    // matrix, then along the camera's right and up axes at zoom millimetres a pixel.
    std::vector<bool> want(view.lit.size(), false);
    const ge::Mat4& m = placed.matrix();
    for (const BoneBall& b : kBalls) {
      ge::Vec3 centre(m.m[12], m.m[13], m.m[14]);
      for (int a = 0; a < 3; ++a)
        centre += ge::Vec3(m.m[4 * a], m.m[4 * a + 1], m.m[4 * a + 2]) * float((n - 1) / 2.0 + b.at[a] * n);
      const ge::Vec3 d = centre - camera.focus;
      const double sx = kW / 2.0 + d.dot(camera.right) / camera.zoom;
      const double sy = kH / 2.0 + d.dot(camera.up) / camera.zoom;
      const double r = b.radius * n / camera.zoom;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if ((x + 0.5 - sx) * (x + 0.5 - sx) + (y + 0.5 - sy) * (y + 0.5 - sy) < r * r)
            want[static_cast<size_t>(y) * kW + x] = true;
    }
    long both = 0, either = 0, wanted = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      both += want[i] && view.lit[i];
      either += want[i] || view.lit[i];
      wanted += want[i];
    }
    EXPECT_GT(double(both) / double(either), 0.85)
        << view.count << " pixels lit, " << wanted << " under the projected balls";
  }
}

// A ball of bone wider than the distance the viewer's camera keeps to its focus (100 mm):
// the view still shows its front, lit by the headlight (brightest in the middle), and not
// its inside cut open by the near plane (unlit, as the inside has no gradient).
TEST_F(VolumeViewerHookGl, ABallLargerThanTheCamerasDistanceShowsItsLitFront) {
  constexpr int n = 48;
  constexpr float spacing = 6.0f;  // 282 mm a side, the ball's radius 121 mm
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = n;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = spacing;
  spec.matrix.set(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 1), ge::Vec3(0, -1, 0), ge::Vec3(-140, 140, -140));
  const double c = (n - 1) / 2.0;
  rzImageData* volume = rztest::makeVolume(spec, [=](int x, int y, int z) {
    const double dx = x - c, dy = y - c, dz = z - c;
    return dx * dx + dy * dy + dz * dz < 0.42 * 0.42 * n * n ? 1000.0 : -1000.0;
  });
  ASSERT_NE(volume, nullptr);
  for (int i = 0; i < volume->getSliceCount(); ++i) {
    rzSlice* s = volume->getSliceInfo(i);
    s->windowWidth = 400;
    s->windowCenter = 40;
    s->name.clear();
  }
  rzViewport camera{};
  const LitShape view = shown(volume, &camera);
  volume->release();
  ASSERT_GT(view.count, 400) << "the view shows the ball";
  const double radius = std::sqrt(view.count / M_PI);
  double middle = 0, rim = 0;
  int inMiddle = 0, onRim = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double r = std::hypot(x - view.cx, y - view.cy) / radius;
      const int b = view.brightness[static_cast<size_t>(y) * kW + x];
      if (r < 0.25) middle += b, ++inMiddle;
      if (r > 0.75 && r < 0.9) rim += b, ++onRim;
    }
  ASSERT_GT(inMiddle, 0);
  ASSERT_GT(onRim, 0);
  middle /= inMiddle;
  rim /= onRim;
  EXPECT_GT(middle, 1.3 * rim) << "mean brightness in the middle " << middle << ", near the rim " << rim;
}

// A preset chosen from the menu (9149 to the volume viewer) reaches the view: CT Bone shows
// the ball of bone and hides the ball of lung, CT Lung the other way round.
TEST_F(VolumeViewerHookGl, ChosenPresetsChangeTheRenderedPicture) {
  ASSERT_TRUE(rzPresetReader::loadPresets("imageSDK/preset.dat"));
  const rzVRPreset* bone = nullptr;
  const rzVRPreset* lung = nullptr;
  for (const rzVRPreset& p : rzPresetReader::getPresets()) {
    if (std::strcmp(p.name, "CT Bone") == 0) bone = &p;
    if (std::strcmp(p.name, "CT Lung") == 0) lung = &p;
  }
  ASSERT_NE(nullptr, bone);
  ASSERT_NE(nullptr, lung);
  // Soft tissue (40 HU, hidden by both presets) holding a ball of bone and one of lung,
  // side by side across the view.
  constexpr int n = 40;
  const BoneBall balls[2] = {{{-0.22, 0, 0}, 0.18}, {{0.22, 0, 0}, 0.18}};
  const double values[2] = {1000.0, -800.0};
  const PlacedVolume placed{"axial", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {-20, 20, -20}, 0, 0};
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = spec.dims[2] = n;
  spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = 1.0f;
  spec.matrix = placed.matrix();
  const double c = (n - 1) / 2.0;
  rzImageData* volume = rztest::makeVolume(spec, [&](int x, int y, int z) {
    for (int k = 0; k < 2; ++k) {
      const double dx = x - c - balls[k].at[0] * n, dy = y - c - balls[k].at[1] * n,
                   dz = z - c - balls[k].at[2] * n;
      if (dx * dx + dy * dy + dz * dz < balls[k].radius * balls[k].radius * n * n) return values[k];
    }
    return 40.0;
  });
  ASSERT_NE(nullptr, volume);
  for (int i = 0; i < volume->getSliceCount(); ++i) {
    volume->getSliceInfo(i)->windowWidth = 400;
    volume->getSliceInfo(i)->windowCenter = 40;
  }
  ASSERT_NE(nullptr, open(volume));
  struct Seen {
    const char* preset;
    double bone, lung;
  } seen[2] = {{"CT Bone", 0, 0}, {"CT Lung", 0, 0}};
  for (Seen& s : seen) {
    auto* data = new KyUI::KyNotificationData();
    data->setOwnedData(new rzVRPreset(std::strcmp(s.preset, "CT Bone") == 0 ? *bone : *lung),
                       [](void* p) { delete static_cast<rzVRPreset*>(p); });
    viewer->command(9149, data, nullptr);
    data->release();
    const LitShape view = settled();
    const rzViewport camera = viewer->getViewport();
    s.bone = discBrightness(view, camera, placed.matrix(), n, balls[0]);
    s.lung = discBrightness(view, camera, placed.matrix(), n, balls[1]);
  }
  std::string report;
  for (const Seen& s : seen)
    report += std::string(s.preset) + ": bone ball " + std::to_string(s.bone) + ", lung ball " +
              std::to_string(s.lung) + "; ";
  EXPECT_GT(seen[0].bone, 90) << "CT Bone shows the bone; " << report;
  EXPECT_LT(seen[0].lung, 10) << "CT Bone hides the lung; " << report;
  EXPECT_LT(seen[1].bone, 10) << "CT Lung hides the bone; " << report;
  EXPECT_GT(seen[1].lung, seen[0].lung + 30) << "CT Lung shows the lung; " << report;
  viewer->removeFromParentAndCleanup(true);
  viewer = nullptr;
  frames(scene, 2);
  volume->release();
  rzPresetReader::clearPresets();
}

bool writePng(unsigned width, int height, const unsigned char* rgb, const char* path) {
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    std::memcpy(&rgba[i * 4], rgb + i * 3, 3);
    rgba[i * 4 + 3] = 255;
  }
  ge::Image image;
  return image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), static_cast<int>(width), height, 8) &&
         image.saveToFile(path, true);
}

class Menu : public ge::Ref {};

// With the hook installed, the presets whose thumbnails are missing are rendered one by
// one and announced to the menu as the volume's, each with its picture of 100 x 100.
TEST_F(VolumeViewerHookGl, MissingPresetThumbnailsAreRenderedAndAnnouncedForTheVolume) {
  installVolumeViewHook();
  dcmSDK::setImageWriterCallback(&writePng);
  ASSERT_TRUE(rzPresetReader::loadPresets("imageSDK/preset.dat"));
  zxtest::TempDir folder;
  const PlacedVolume placed{"axial", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0, 0};
  rzImageData* volume = twoBalls(placed, 24);
  ASSERT_NE(nullptr, volume);
  volume->getSliceInfo(0)->name = folder.path() + "/slice0.dcm";
  int suiting = 0;
  for (const rzVRPreset& p : rzPresetReader::getPresets())
    suiting += p.type == 0 || p.type == volume->getSliceInfo(0)->modality + 1;
  ASSERT_GT(suiting, 1);
  Menu* menu = new Menu();
  std::map<std::string, int> announced;  // path -> object id
  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  centre->addObserver(
      menu, menu,
      [&](ge::Ref*, int, KyUI::KyNotificationData* data) { announced[data->getString()] = data->getObjectId(); },
      9148, nullptr);
  rzPresetReader reader;
  EXPECT_EQ(0, reader.read(volume, menu)) << "no thumbnail yet";
  const auto deadline = HookClock::now() + std::chrono::seconds(180);
  while (static_cast<int>(announced.size()) < suiting && HookClock::now() < deadline) {
    frames(scene, 1);
    centre->tick(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(suiting, static_cast<int>(announced.size()));
  for (const auto& entry : announced) {
    EXPECT_EQ(0u, entry.first.rfind(folder.path() + "/thrumb/", 0)) << entry.first;
    EXPECT_EQ(static_cast<int>(volume->getObjectID()), entry.second) << entry.first;
    ge::Image png;
    ASSERT_TRUE(png.initWithImageFileThreadSafe(entry.first)) << entry.first;
    EXPECT_EQ(100, png.getWidth());
    EXPECT_EQ(100, png.getHeight());
  }
  // Now that they exist, the next reading offers them all at once.
  announced.clear();
  EXPECT_EQ(suiting, reader.read(volume, menu));
  centre->removeObserver(menu);
  menu->release();
  volume->release();
  rzPresetReader::clearPresets();
  dcmSDK::setImageWriterCallback(nullptr);
}

}  // namespace
