/*
 * Checks the texture cache from files on disk to drawn pixels. The fixture fills a temporary
 * directory with copies of one known PNG and makes it the search path, so tests name files
 * relatively while the cache stores them under full paths. Synchronous loads return at once;
 * asynchronous ones deliver through a callback that needs scheduler updates, which the frame
 * helpers supply while a loader thread works. The other tests follow reference counts, withdrawn
 * callbacks, reloading, removal, kept text pictures and nine-patch insets. Callbacks capture test
 * locals by reference, so a test must run or withdraw them before it returns.
 */
#include "engine/renderer/TextureCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Scheduler.h"
#include "engine/math/Rect.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::Texture2D;
using ge::TextureCache;

// The source picture is copied from here and not written to, so tests may overwrite or break their
// own copies.
const std::string kPng = zxtest::sourcePath(ZX_RENDERER_TEST_DATA) + "/texels8x8.png";

// The texel colours the fixture PNG was written with (row 0 is its top row).
zxtest::Pixel texel(int x, int y) {
  // For example, texel (1, 2) is red 39, green 75 and blue 3 * 29 + 3 = 90. For x and y in 0..7
  // the largest values are 231, 235 and 206, so the masks cut nothing off and each of the 64
  // texels has its own red and green pair. A shifted, flipped or swapped picture therefore shows
  // up as a wrong colour.
  return {(x * 32 + 7) & 255, (y * 32 + 11) & 255, ((x ^ y) * 29 + 3) & 255, 255};
}

class TextureCacheGl : public zxtest::DrawGl {
 protected:
  void SetUp() override {
    DrawGl::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be asked
    // about here before going on.
    if (HasFatalFailure()) return;
    std::filesystem::copy_file(kPng, dir_.file("a.png"));
    std::filesystem::create_directory(dir_.file("sub"));
    std::filesystem::copy_file(kPng, dir_.file("sub/b.png"));
    // The same relative names recur from test to test, so paths remembered from earlier lookups
    // must go before the new search path is set.
    ge::FileUtils::getInstance()->purgeCachedEntries();
    ge::FileUtils::getInstance()->setSearchPaths({dir_.path() + "/"});
  }
  void TearDown() override {
    // FileUtils is a singleton shared with other tests, so the path into this test's directory is
    // taken back out, along with what was found through it.
    ge::FileUtils::getInstance()->setSearchPaths({});
    ge::FileUtils::getInstance()->purgeCachedEntries();
    DrawGl::TearDown();
  }

  // Runs scheduler updates (frames) until `finished` holds, leaving the loading thread a
  // millisecond between frames; false after 30 s.
  template <typename Finished>
  bool runFrames(Finished finished) {
    // The steady clock keeps the limit right even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished() && std::chrono::steady_clock::now() < deadline) {
      scheduler_->update(1.0f / 60);
      // The second check saves a pointless sleep when the update just made has finished the work.
      if (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked again instead of returning false on a timeout, so work finished by the last update
    // counts even when the deadline has passed.
    return finished();
  }
  // The flag is taken by reference and captured by reference, so each check sees what a callback
  // has written since; a copy would stay false until the timeout.
  bool runFramesUntil(const bool& done) { return runFrames([&] { return done; }); }

  // Draws the texture over the whole target with nearest filtering and compares every
  // pixel with the fixture's texels (2 x 2 pixels each; drawInRect shows row 0 on top).
  void expectFixturePixels(Texture2D* texture) {
    ASSERT_NE(nullptr, texture);
    // With smoothing, pixels near a texel's edge would mix neighbouring colours and an exact
    // comparison would fail.
    texture->setAliasTexParameters();
    clear();
    // The rectangle from (-1, -1) with size 2 x 2 covers the whole target, so no cleared
    // background is left to compare.
    texture->drawInRect(ge::Rect(-1, -1, 2, 2));
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // Pixel row 0 is the bottom of the target while texel row 0 is the top of the picture,
        // hence the flip: y = 0 and 1 read texel row 7, y = 14 and 15 read row 0.
        const zxtest::Pixel want = texel(x / 2, 7 - y / 2);
        const zxtest::Pixel got = pixel(x, y);
        ASSERT_TRUE(want.r == got.r && want.g == got.g && want.b == got.b && want.a == got.a)
            << "pixel " << x << "," << y << " got " << got.r << "," << got.g << "," << got.b
            << "," << got.a << " want " << want.r << "," << want.g << "," << want.b;
      }
  }

  // The root of the search path set in SetUp; tests also write their own pictures here.
  zxtest::TempDir dir_;
};

TEST_F(TextureCacheGl, SynchronousPngDrawsPixelExact) {
  Texture2D* texture = cache_->addImage("a.png");
  expectFixturePixels(texture);
  EXPECT_EQ(8, texture->getPixelsWide());
  // Another relative path to the same file gives the same texture.
  ge::FileUtils::getInstance()->addSearchPath(dir_.path() + "/sub/");
  // The entry was made through a relative name, yet the absolute path finds it, because both
  // resolve to the same full path. The added search directory must not disturb this, and the count
  // below stays at one.
  EXPECT_EQ(texture, cache_->addImage(dir_.file("a.png")));
  EXPECT_EQ(texture, cache_->getTextureForKey("a.png")) << "relative key finds the full path";
  EXPECT_EQ(1u, cache_->TEST_textureCount());
}

TEST_F(TextureCacheGl, MissingOrUndecodableFilesCacheNothing) {
  EXPECT_EQ(nullptr, cache_->addImage("missing.png"));
  std::FILE* f = std::fopen(dir_.file("broken.png").c_str(), "wb");
  // The first four bytes are those of a real PNG signature and the rest is not, so the file looks
  // like a PNG at a glance but cannot be decoded. The escape ends at 0x89 because P is not a hex
  // digit.
  std::fputs("\x89PNG not really", f);
  std::fclose(f);
  EXPECT_EQ(nullptr, cache_->addImage("broken.png"));
  EXPECT_EQ(0u, cache_->TEST_textureCount());
}

// Text pictures are kept by key, the latest first, within a count and a size.
TEST_F(TextureCacheGl, TextTexturesAreKeptByKeyTheLatestFirst) {
  auto make = [](int width, int height) {
    auto* t = new Texture2D();
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4, 255);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so cannot
    // stand in a lambda that returns the texture.
    EXPECT_TRUE(t->initWithData(rgba.data(), static_cast<ssize_t>(rgba.size()),
                                Texture2D::PixelFormat::RGBA8888, width, height,
                                ge::Size(static_cast<float>(width), static_cast<float>(height))));
    return t;
  };
  // The count limit comes from the cache itself, so the test follows if it changes. It must be
  // large enough for the fixed keys below to exist and be distinct.
  const size_t most = ge::TextureCache::kMaxTextTextures;
  std::vector<Texture2D*> made;
  // Six more than fit. When the cache is first full, reading "text 0" moves it to the front, so
  // the six later additions push out "text 1" to "text 6". What remains is "text 0" and "text 7"
  // to "text most+5", which is 1 + (most - 1) = most pictures.
  for (size_t i = 0; i < most + 6; ++i) {
    made.push_back(make(8, 4));
    cache_->keepTextTexture("text " + std::to_string(i), made.back());
    if (i == most - 1) EXPECT_EQ(made[0], cache_->getTextTexture("text 0")) << "taken: the latest now";
  }
  EXPECT_EQ(most, cache_->TEST_textTextureCount());
  EXPECT_EQ(made[0], cache_->getTextTexture("text 0"));
  EXPECT_EQ(nullptr, cache_->getTextTexture("text 1")) << "the oldest go first";
  EXPECT_EQ(nullptr, cache_->getTextTexture("text 6"));
  // The oldest survivor by insertion; together with the missing "text 6" it pins the exact edge of
  // what was dropped.
  EXPECT_EQ(made[7], cache_->getTextTexture("text 7"));
  EXPECT_EQ(made.back(), cache_->getTextTexture("text " + std::to_string(most + 5)));
  EXPECT_EQ(2u, made[0]->getReferenceCount()) << "the cache's reference and the maker's";
  EXPECT_EQ(1u, made[1]->getReferenceCount()) << "let go";
  // The key is taken, so the call changes nothing: made[1] gains no reference, which the count of
  // one in the closing loop confirms.
  cache_->keepTextTexture("text 0", made[1]);
  EXPECT_EQ(made[0], cache_->getTextTexture("text 0")) << "a key keeps its first texture";
  // A picture of more than a quarter of the bytes is not kept.
  Texture2D* large = make(1024, 300);
  // The picture holds 1024 * 300 * 4 = 1,228,800 bytes. It is refused for its size alone, as the
  // count limit would simply have dropped an older entry.
  cache_->keepTextTexture("large", large);
  EXPECT_EQ(nullptr, cache_->getTextTexture("large"));
  cache_->removeAllTextures();
  EXPECT_EQ(0u, cache_->TEST_textTextureCount());
  EXPECT_EQ(nullptr, cache_->getTextTexture("text 0"));
  // With the cache emptied, each count is back to the maker's single reference, whether the
  // picture was dropped early, refused as a duplicate or kept to the end. The release here is
  // therefore the last one.
  for (Texture2D* t : made) {
    EXPECT_EQ(1u, t->getReferenceCount());
    t->release();
  }
  large->release();
}

// Removing unused textures also lets go of the kept text pictures that only the cache
// holds; one a label still holds stays.
TEST_F(TextureCacheGl, UnusedTextPicturesGoWithTheUnusedTextures) {
  Texture2D* made[2];
  // A reference to the pointer, so that the array's own slots are filled.
  for (Texture2D*& t : made) {
    t = new Texture2D();
    std::vector<unsigned char> rgba(8 * 4 * 4, 255);
    ASSERT_TRUE(t->initWithData(rgba.data(), static_cast<ssize_t>(rgba.size()),
                                Texture2D::PixelFormat::RGBA8888, 8, 4, ge::Size(8, 4)));
  }
  cache_->keepTextTexture("held", made[0]);
  cache_->keepTextTexture("unused", made[1]);
  // From here made[1] has a count of one and made[0] a count of two, which is the difference the
  // removal below goes by. The test must not touch made[1] again after that removal.
  made[1]->release();  // the cache's reference is its last
  cache_->removeUnusedTextures();
  EXPECT_EQ(1u, cache_->TEST_textTextureCount());
  EXPECT_EQ(made[0], cache_->getTextTexture("held"));
  EXPECT_EQ(nullptr, cache_->getTextTexture("unused"));
  cache_->removeAllTextures();
  EXPECT_EQ(1u, made[0]->getReferenceCount());
  made[0]->release();
}

TEST_F(TextureCacheGl, FailedUploadIsNotCached) {
  // One pixel wider than the GL can take: decodes, but cannot become a texture.
  const int width = ge::Configuration::getInstance()->getMaxTextureSize() + 1;
  // One row is enough to exceed the limit, which keeps the buffer small: the width times four
  // bytes.
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * 4, 200);
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), width, 1, 8));
  ASSERT_TRUE(image->saveToFile(dir_.file("wide.png"), false));
  // The overload taking a decoded image fails at the upload, and the next call reaches the same
  // failure by way of a file.
  EXPECT_EQ(nullptr, cache_->addImage(image, "wide-key"));
  image->release();
  EXPECT_EQ(nullptr, cache_->addImage("wide.png"));
  EXPECT_EQ(0u, cache_->TEST_textureCount());

  bool done = false;
  // A marker that is neither null nor a real texture and is not dereferenced. It tells a callback
  // that delivered null from one that did not write at all.
  Texture2D* delivered = reinterpret_cast<Texture2D*>(1);
  // The loader can decode this file, so the failure comes only when the texture is made; the
  // callback must still run, with null, or a caller would wait for ever.
  cache_->addImageAsync("wide.png", [&](Texture2D* t) {
    delivered = t;
    done = true;
  });
  ASSERT_TRUE(runFramesUntil(done));
  EXPECT_EQ(nullptr, delivered);
  EXPECT_EQ(0u, cache_->TEST_textureCount());
}

TEST_F(TextureCacheGl, AsynchronousPngDrawsPixelExact) {
  bool done = false;
  Texture2D* delivered = nullptr;
  cache_->addImageAsync("a.png", [&](Texture2D* t) {
    delivered = t;
    done = true;
  });
  // However fast the loader is, the callback waits for a scheduler update, and none has been made
  // yet. Callers can rely on finishing their own set-up after the call.
  EXPECT_FALSE(done) << "never inside addImageAsync";
  EXPECT_TRUE(cache_->TEST_loaderRunning());
  ASSERT_TRUE(runFramesUntil(done));
  expectFixturePixels(delivered);
  EXPECT_EQ(delivered, cache_->getTextureForKey("a.png"));
  EXPECT_EQ(0, cache_->TEST_pendingCount());

  // Cached now: delivered in the next update, not at once.
  done = false;
  Texture2D* again = nullptr;
  cache_->addImageAsync("a.png", [&](Texture2D* t) {
    again = t;
    done = true;
  });
  EXPECT_FALSE(done);
  // A single update instead of runFrames, because a cached texture has nothing to load and one
  // frame must be enough.
  scheduler_->update(1.0f / 60);
  EXPECT_TRUE(done);
  EXPECT_EQ(delivered, again);
}

// The file is looked up before a loader is started, so a missing one costs no thread. The null
// result still takes the usual way through an update and is not delivered inside the call.
TEST_F(TextureCacheGl, MissingFileAsyncDeliversNullWithoutLoader) {
  bool done = false;
  Texture2D* delivered = reinterpret_cast<Texture2D*>(1);
  cache_->addImageAsync("missing.png", [&](Texture2D* t) {
    delivered = t;
    done = true;
  });
  EXPECT_FALSE(cache_->TEST_loaderRunning());
  scheduler_->update(1.0f / 60);
  EXPECT_TRUE(done);
  EXPECT_EQ(nullptr, delivered);
}

TEST_F(TextureCacheGl, TwoRequestsForOneFileMakeOneTexture) {
  int calls = 0;
  Texture2D* first = nullptr;
  Texture2D* second = nullptr;
  // The assignment binds tighter than the comma, so the texture is stored first and the call
  // counted second.
  cache_->addImageAsync("a.png", [&](Texture2D* t) { first = t, ++calls; });
  cache_->addImageAsync("a.png", [&](Texture2D* t) { second = t, ++calls; });
  // The result can be ignored here, since the assertion on calls fails just as well after a
  // timeout.
  runFrames([&] { return calls >= 2; });
  ASSERT_EQ(2, calls);
  EXPECT_NE(nullptr, first);
  // The second request arrives before the first has finished, so nothing is cached yet; both must
  // still end up with the one texture and not a duplicate each.
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, cache_->TEST_textureCount());
}

TEST_F(TextureCacheGl, UnbindByOwnerWithdrawsPendingAndQueuedCallbacks) {
  // Only the addresses of the two owners matter, as tokens to withdraw callbacks by.
  int ownerA = 0, ownerB = 0;
  int ranA = 0;
  bool doneB = false;
  // Cached: its callback goes straight to the scheduler queue, which holds the texture.
  Texture2D* a = cache_->addImage("a.png");
  ASSERT_NE(nullptr, a);
  // Later counts are compared with this base instead of a fixed number, so other holders at this
  // moment do not matter.
  const unsigned int held = a->getReferenceCount();
  cache_->addImageAsync("a.png", [&](Texture2D*) { ++ranA; }, &ownerA);
  EXPECT_EQ(held + 1, a->getReferenceCount());
  cache_->addImageAsync("sub/b.png", [&](Texture2D*) { ++ranA; }, &ownerA);
  // The same file as the request before but another owner: withdrawing A's callback must leave B's
  // in place on the shared load.
  cache_->addImageAsync("sub/b.png", [&](Texture2D* t) { doneB = t != nullptr; }, &ownerB);
  cache_->unbindImageAsyncForOwner(&ownerA);
  EXPECT_EQ(held, a->getReferenceCount()) << "a withdrawn callback releases its texture";
  ASSERT_TRUE(runFramesUntil(doneB));
  // Extra frames give a callback that was wrongly left queued the chance to run and be counted.
  for (int i = 0; i < 3; ++i) scheduler_->update(1.0f / 60);
  EXPECT_EQ(0, ranA);
  EXPECT_EQ(2u, cache_->TEST_textureCount()) << "withdrawn requests still complete";
  EXPECT_EQ(held, a->getReferenceCount());
}

TEST_F(TextureCacheGl, CallFromAWorkerThreadIsHandedToTheMainThread) {
  const std::thread::id mainThread = std::this_thread::get_id();
  bool done = false;
  std::thread::id ranOn;
  Texture2D* delivered = nullptr;
  std::thread worker([&] {
    // The captured variables belong to the test body and not to the worker's lambda, so they are
    // still there when the callback runs after the worker has ended.
    cache_->addImageAsync("a.png", [&](Texture2D* t) {
      ranOn = std::this_thread::get_id();
      delivered = t;
      done = true;
    });
  });
  // Joined before the first update, so the request has been handed over but not acted on, and the
  // count of zero below is certain rather than a matter of timing.
  worker.join();
  EXPECT_EQ(0u, cache_->TEST_textureCount());
  ASSERT_TRUE(runFramesUntil(done));
  EXPECT_EQ(mainThread, ranOn);
  expectFixturePixels(delivered);
}

TEST_F(TextureCacheGl, RemovalAndDebugListing) {
  // One picture is 256 * 256 * 4 = 262,144 bytes, or 256 KB; the two make the 512 KB and 0.50 MB
  // looked for in the listing.
  std::vector<unsigned char> rgba(256 * 256 * 4, 7);
  for (const char* key : {"one", "two"}) {
    auto* image = new ge::Image();
    ASSERT_TRUE(image->initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), 256, 256, 8));
    ASSERT_NE(nullptr, cache_->addImage(image, key));
    image->release();
  }
  // The listing is expected to show a count of one, the cache's own reference, so the pool is
  // drained before it is read.
  zxtest::drainPool();
  const std::string info = cache_->getCachedTextureInfo();
  EXPECT_NE(std::string::npos, info.find("\"one\" rc=1")) << info;
  EXPECT_NE(std::string::npos, info.find("256 x 256 @ 32 bpp => 256 KB")) << info;
  EXPECT_NE(std::string::npos,
            info.find("TextureCache dumpDebugInfo: 2 textures, for 512 KB (0.50 MB)\n"))
      << info;

  Texture2D* held = cache_->getTextureForKey("one");
  // The extra reference marks the texture as in use, so only "two" is removed. It also keeps the
  // pointer valid after removeTexture, until the release at the end.
  held->retain();
  cache_->removeUnusedTextures();
  EXPECT_EQ(held, cache_->getTextureForKey("one"));
  EXPECT_EQ(nullptr, cache_->getTextureForKey("two"));
  // The texture came from memory under a plain key, and that key is what comes back as its path.
  EXPECT_EQ("one", cache_->getTextureFilePath(held));
  cache_->removeTexture(held);
  EXPECT_EQ(nullptr, cache_->getTextureForKey("one"));
  held->release();
}

// Writes an 8 x 8 PNG of one opaque colour.
void writeSolidPng(const std::string& path, unsigned char r, unsigned char g, unsigned char b) {
  // Filling with 255 sets the alpha bytes, which the loop below leaves alone.
  std::vector<unsigned char> rgba(8 * 8 * 4, 255);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
  }
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), 8, 8, 8));
  ASSERT_TRUE(image->saveToFile(path, false));
  image->release();
}

TEST_F(TextureCacheGl, ReloadRefillsTheCachedTextureFromTheFile) {
  Texture2D* texture = cache_->addImage("a.png");
  ASSERT_NE(nullptr, texture);
  // The new colour has no part in the fixture's pattern's centre, so drawing it proves that the
  // file was read again and the old texels replaced.
  writeSolidPng(dir_.file("a.png"), 250, 10, 20);
  EXPECT_TRUE(cache_->reloadTexture("a.png"));
  EXPECT_EQ(texture, cache_->getTextureForKey("a.png")) << "the same object, refilled";
  EXPECT_EQ(1u, cache_->TEST_textureCount());
  clear();
  texture->drawInRect(ge::Rect(-1, -1, 2, 2));
  // One pixel is enough, as the whole picture has one colour.
  const zxtest::Pixel p = pixel(kSize / 2, kSize / 2);
  EXPECT_TRUE(p.r == 250 && p.g == 10 && p.b == 20) << p.r << "," << p.g << "," << p.b;

  // A file that no longer decodes: false, and the texture stays cached as it was.
  std::FILE* f = std::fopen(dir_.file("a.png").c_str(), "wb");
  std::fputs("\x89PNG not really", f);
  std::fclose(f);
  EXPECT_FALSE(cache_->reloadTexture("a.png"));
  EXPECT_EQ(texture, cache_->getTextureForKey("a.png"));

  // An uncached file is added; a missing one is not.
  EXPECT_TRUE(cache_->reloadTexture("sub/b.png"));
  EXPECT_NE(nullptr, cache_->getTextureForKey("sub/b.png"));
  // The count below stays at two, for a.png and sub/b.png: neither the failed decode nor the
  // missing file adds or drops an entry.
  EXPECT_FALSE(cache_->reloadTexture("missing.png"));
  EXPECT_EQ(2u, cache_->TEST_textureCount());
}

TEST_F(TextureCacheGl, UnbindByNameOrAllWithdrawsOnlyPendingCallbacks) {
  // By name: the other file's callback runs; both files are still cached.
  int ranA = 0, ranB = 0;
  cache_->addImageAsync("a.png", [&](Texture2D*) { ++ranA; });
  cache_->addImageAsync("sub/b.png", [&](Texture2D*) { ++ranB; });
  cache_->unbindImageAsync("a.png");
  // Waiting for ranB alone could stop too early; a.png no longer has a callback to tell of its
  // end, so the pending count is watched as well.
  ASSERT_TRUE(runFrames([&] { return ranB == 1 && cache_->TEST_pendingCount() == 0; }));
  for (int i = 0; i < 3; ++i) scheduler_->update(1.0f / 60);
  EXPECT_EQ(0, ranA);
  EXPECT_EQ(2u, cache_->TEST_textureCount());

  // All: nothing pending runs, the new file is still cached; a callback already handed to
  // the scheduler (a cached file) still runs.
  writeSolidPng(dir_.file("c.png"), 1, 2, 3);
  writeSolidPng(dir_.file("d.png"), 4, 5, 6);
  int pending = 0, queued = 0;
  cache_->addImageAsync("c.png", [&](Texture2D*) { ++pending; });
  cache_->addImageAsync("d.png", [&](Texture2D*) { ++pending; });
  // Already cached by the first half, so this callback goes to the scheduler queue and is out of
  // reach of unbindAllImageAsync, unlike the two above.
  cache_->addImageAsync("a.png", [&](Texture2D* t) { queued += t != nullptr; });
  cache_->unbindAllImageAsync();
  ASSERT_TRUE(runFrames([&] { return cache_->TEST_pendingCount() == 0; }));
  for (int i = 0; i < 3; ++i) scheduler_->update(1.0f / 60);
  EXPECT_EQ(0, pending);
  EXPECT_EQ(1, queued);
  // a.png, sub/b.png, c.png and d.png: losing its callback does not cancel a load.
  EXPECT_EQ(4u, cache_->TEST_textureCount());
}

TEST_F(TextureCacheGl, RemovalByKeyFindsTheFullPath) {
  ASSERT_NE(nullptr, cache_->addImage("a.png"));
  ASSERT_NE(nullptr, cache_->addImage("sub/b.png"));
  EXPECT_EQ("<TextureCache | Number of textures = 2>", cache_->getDescription());
  cache_->removeTextureForKey("a.png");  // stored under its full path
  EXPECT_EQ(nullptr, cache_->getTextureForKey("a.png"));
  // The full path works as a key just as the relative name did above.
  cache_->removeTextureForKey(dir_.file("sub/b.png"));
  EXPECT_EQ(0u, cache_->TEST_textureCount());
  cache_->removeTextureForKey("missing.png");
  EXPECT_EQ("<TextureCache | Number of textures = 0>", cache_->getDescription());
}

// Writes a 10 x 10 nine-patch picture: the top row is opaque over x = 3..5, the left
// column over y = 2..6, and the inside is opaque grey.
void writeNinePatchPng(const std::string& path) {
  constexpr int kSide = 10;
  // Zeroed, so whatever is not set below stays transparent, including the right column and the
  // bottom row.
  std::vector<unsigned char> rgba(kSide * kSide * 4, 0);
  auto set = [&](int x, int y) {
    // Four bytes a pixel, row by row: (3, 0) starts at byte 12 and (0, 2) at byte 80.
    unsigned char* p = &rgba[(y * kSide + x) * 4];
    p[0] = p[1] = p[2] = 0;
    p[3] = 255;
  };
  for (int x = 3; x <= 5; ++x) set(x, 0);
  for (int y = 2; y <= 6; ++y) set(0, y);
  for (int y = 1; y < kSide - 1; ++y)
    for (int x = 1; x < kSide - 1; ++x) {
      unsigned char* p = &rgba[(y * kSide + x) * 4];
      p[0] = p[1] = p[2] = 128;
      p[3] = 255;
    }
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), kSide, kSide, 8));
  ASSERT_TRUE(image->saveToFile(path, false));
  image->release();
}

TEST_F(TextureCacheGl, NinePatchFileGetsItsCapInsets) {
  writeNinePatchPng(dir_.file("button.9.png"));
  // The same pixels under a name without ".9", so any difference in the result comes from the file
  // name.
  writeNinePatchPng(dir_.file("plain.png"));
  // Both ends of a marker count: x = 3..5 gives width 3 and y = 2..6 gives height 5. The origin is
  // measured in the full picture, with the border included.
  const ge::Rect want(3, 2, 3, 5);

  Texture2D* nine = cache_->addImage("button.9.png");
  ASSERT_NE(nullptr, nine);
  EXPECT_TRUE(want.equals(nine->getSpriteFrameCapInset(nullptr)))
      << nine->getSpriteFrameCapInset(nullptr).origin.x << "," << nine->getSpriteFrameCapInset(nullptr).origin.y << " "
      << nine->getSpriteFrameCapInset(nullptr).size.width << "x" << nine->getSpriteFrameCapInset(nullptr).size.height;

  Texture2D* plain = cache_->addImage("plain.png");
  ASSERT_NE(nullptr, plain);
  EXPECT_TRUE(ge::Rect::ZERO.equals(plain->getSpriteFrameCapInset(nullptr)))
      << "no markers are read from an ordinary file";

  // The loader thread's path parses too.
  writeNinePatchPng(dir_.file("async.9.png"));
  bool done = false;
  Texture2D* delivered = nullptr;
  cache_->addImageAsync("async.9.png", [&](Texture2D* t) {
    delivered = t;
    done = true;
  });
  ASSERT_TRUE(runFramesUntil(done));
  ASSERT_NE(nullptr, delivered);
  EXPECT_TRUE(want.equals(delivered->getSpriteFrameCapInset(nullptr)));
}

}  // namespace
