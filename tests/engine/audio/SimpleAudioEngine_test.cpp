#include "engine/audio/SimpleAudioEngine.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/audio/SDAudioManager.h"
#include "engine/audio/SDSimpleAudioEngine.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/audio/AudioTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using ge::audio::SDAudioManager;
constexpr unsigned kRefused = 0xFEEDBAB;

// The resource tree of a test: "res/" under a temporary folder on the search path.
class SoundFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    files = ge::FileUtils::getInstance();
    savedPaths = files->getSearchPaths();
    files->setSearchPaths({dir.path()});
    files->purgeCachedEntries();
    ASSERT_TRUE(zxtest::writeFile(dir.file("res/dingdong.wav"), zxtest::toneWave(0.4)));
    ASSERT_TRUE(zxtest::writeFile(dir.file("res/waterfall.wav"), zxtest::toneWave(0.8, 22050, 2)));
    ASSERT_TRUE(zxtest::writeFile(dir.file("res/voice.wav"), zxtest::toneWave(1.5, 22050)));
  }
  void TearDown() override {
    sound::SimpleAudioEngine::end();
    files->setSearchPaths(savedPaths);
    files->purgeCachedEntries();
  }
  sound::SimpleAudioEngine* audio() { return sound::SimpleAudioEngine::getInstance(); }
  SDAudioManager* manager() { return SDAudioManager::sharedManager(); }

  zxtest::AudioEnvironment env;
  zxtest::TempDir dir;
  ge::FileUtils* files = nullptr;
  std::vector<std::string> savedPaths;
};

TEST_F(SoundFacade, TheApplicationsUses) {
  // Start scene: the two effects are preloaded.
  audio()->preloadEffect("res/dingdong.wav");
  audio()->preloadEffect("res/waterfall.wav");
  ge::audio::SDBufferManager* buffers = ge::audio::SimpleAudioEngine::sharedEngine()->bufferManager();
  EXPECT_EQ(buffers->bufferForFile(dir.file("res/dingdong.wav"), false), 0);
  EXPECT_EQ(buffers->bufferForFile(dir.file("res/waterfall.wav"), false), 1);
  // A notification sound.
  const unsigned id = audio()->playEffect("res/dingdong.wav", false, 1.0f, 0.0f, 1.0f);
  EXPECT_LT(id, kRefused);
  EXPECT_TRUE(audio()->effectIsPlaying(id));
  EXPECT_NEAR(audio()->getEffectTime(id), 0.4f, 1e-4);
  // A voice note on the background channel, with the full path.
  const std::string note = dir.file("res/voice.wav");
  if (audio()->isBackgroundMusicPlaying()) audio()->stopBackgroundMusic();
  audio()->preloadBackgroundMusic(note.c_str(), true);
  audio()->playBackgroundMusic(note.c_str(), false, true);
  EXPECT_TRUE(audio()->isBackgroundMusicPlaying());
  env.pumpFor(0.3);
  EXPECT_TRUE(audio()->isBackgroundMusicPlaying());
  // The panel closes.
  audio()->stopBackgroundMusic();
  EXPECT_FALSE(audio()->isBackgroundMusicPlaying());
  // Shut-down: the delegate and the studio tear-down both end the module.
  sound::SimpleAudioEngine::getInstance();
  sound::SimpleAudioEngine::end();
  sound::SimpleAudioEngine::end();
  EXPECT_EQ(ge::audio::SimpleAudioEngine::existingEngine(), nullptr);
  EXPECT_EQ(SDAudioManager::sharedManagerState(), ge::audio::SDManagerUninitialised);
}

TEST_F(SoundFacade, VolumesAreClamped) {
  const struct {
    float in, out;
  } cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {std::nanf(""), 0.0f}};
  for (const auto& c : cases) {
    audio()->setEffectsVolume(c.in);
    EXPECT_FLOAT_EQ(audio()->getEffectsVolume(), c.out) << c.in;
    audio()->setBackgroundMusicVolume(c.in);
    EXPECT_FLOAT_EQ(audio()->getBackgroundMusicVolume(), c.out) << c.in;
  }
}

TEST_F(SoundFacade, PathsAreResolvedUnlessFull) {
  audio()->preloadBackgroundMusic("res/voice.wav", true);
  EXPECT_EQ(manager()->backgroundMusic()->audioSourceFilePath(), "res/voice.wav");
  audio()->preloadBackgroundMusic("res/voice.wav", false);
  EXPECT_EQ(manager()->backgroundMusic()->audioSourceFilePath(), dir.file("res/voice.wav"));
  audio()->playBackgroundMusic("res/voice.wav", true, false);
  EXPECT_TRUE(audio()->isBackgroundMusicPlaying());
  audio()->stopBackgroundMusic(true);
  EXPECT_FALSE(audio()->isBackgroundMusicPlaying());
  audio()->playBackgroundMusic("res/voice.wav", true, false);
  audio()->stopBackgroundMusic(false);
  EXPECT_FALSE(audio()->isBackgroundMusicPlaying());
  // A name no search path holds resolves to "" and plays nothing.
  EXPECT_EQ(audio()->playEffect("res/none.wav"), kRefused);
  EXPECT_LT(audio()->playEffectAtFullPath("res/dingdong.wav", false, 1, 0, 1), kRefused)
      << "the module looks a relative name up itself";
  EXPECT_LT(audio()->playEffectAtFullPath(dir.file("res/dingdong.wav").c_str(), false, 1, 0, 1),
            kRefused);
  audio()->unloadEffectAtFullPath(dir.file("res/dingdong.wav").c_str());
  audio()->unloadEffect("res/waterfall.wav");
  EXPECT_EQ(audio()->getEffectTime(12345), 0.0f);
}

TEST_F(SoundFacade, RawSamplesPlayAsBuffers) {
  void* samples = nullptr;
  int code = 0, size = 0, freq = 0;
  ASSERT_TRUE(audio()->getSoundData("res/dingdong.wav", &samples, &code, &size, &freq));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(size, int(0.4 * 44100) * 2);
  EXPECT_EQ(freq, 44100);
  const unsigned id = audio()->playBuffer("ding", samples, code, size, freq, false, 1, 0, 1);
  std::free(samples);
  EXPECT_LT(id, kRefused);
  EXPECT_TRUE(audio()->effectIsPlaying(id));
  EXPECT_NEAR(audio()->getEffectTime(id), 0.4f, 1e-4);
  // A file that does not decode: true with a null buffer.
  samples = &code;
  EXPECT_TRUE(audio()->getSoundData("res/none.wav", &samples, &code, &size, &freq));
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(audio()->playBuffer("empty", nullptr, 3, 0, 44100, false, 1, 0, 1), kRefused);
}

TEST_F(SoundFacade, EndWithoutInstanceAndAfterwards) {
  sound::SimpleAudioEngine::end();
  EXPECT_EQ(SDAudioManager::sharedManagerState(), ge::audio::SDManagerUninitialised);
  sound::SimpleAudioEngine* first = audio();
  ASSERT_NE(first, nullptr);
  EXPECT_LT(first->playEffect("res/dingdong.wav"), kRefused);
  sound::SimpleAudioEngine::end();
  EXPECT_LT(audio()->playEffect("res/dingdong.wav"), kRefused) << "a new working facade";
  audio()->pauseAllEffects();
  audio()->resumeAllEffects();
  audio()->stopAllEffects();
}

// ---------------------------------------------------------------- the mix, through the wave back end

constexpr double kRate = 44100;
struct Span {
  double start, end;
};

// Non-silent spans of 16-bit mono samples: 10 ms windows above the RMS threshold, gaps
// shorter than 150 ms closed.
std::vector<Span> spans(const std::vector<int16_t>& s, double threshold) {
  std::vector<Span> out;
  const size_t window = size_t(kRate / 100);
  for (size_t i = 0; i + window <= s.size(); i += window) {
    double sum = 0;
    for (size_t j = i; j < i + window; ++j) sum += double(s[j]) * s[j];
    if (std::sqrt(sum / window) / 32768.0 < threshold) continue;
    const double t = i / kRate;
    if (!out.empty() && t - out.back().end < 0.15)
      out.back().end = t + window / kRate;
    else
      out.push_back({t, t + window / kRate});
  }
  return out;
}

std::vector<int16_t> monoSamples(const std::string& file) {
  zxtest::TempDir tmp;
  const std::string raw = tmp.file("m.raw");
  const zxtest::RunResult r = zxtest::run({"sox", file, "-t", "raw", "-e", "signed", "-b", "16",
                                           "-c", "1", "-r", "44100", raw});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string bytes;
  zxtest::readFile(raw, &bytes);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// sox's RMS amplitude of [start, start + length).
double soxRms(const std::string& file, double start, double length) {
  const zxtest::RunResult r = zxtest::run({"sox", file, "-n", "remix", "-", "trim",
                                           std::to_string(start), std::to_string(length), "stat"});
  const size_t at = r.output.find("RMS     amplitude:");
  EXPECT_NE(at, std::string::npos) << r.output;
  return at == std::string::npos ? -1 : std::atof(r.output.c_str() + at + 18);
}

// The scenario, run in a child process whose OpenAL writes its mix to a file. For each step
// it writes to times.txt the device's own clock (the samples mixed so far, in seconds after
// the scenario began) read right before and right after the step's calls: whatever lands in
// the mix from those calls lands between the two, however late this thread or the mixer runs.
TEST(AudioWaveChild, Scenario) {
  const char* folder = std::getenv("ZX_AUDIO_WAVE_DIR");
  if (!folder) GTEST_SKIP() << "run by AudioWaveOutput";
  const std::string base(folder);
  zxtest::AudioEnvironment env(false);
  ge::FileUtils::getInstance()->setSearchPaths({base});
  sound::SimpleAudioEngine* audio = sound::SimpleAudioEngine::getInstance();
  ge::audio::SimpleAudioEngine* platform = ge::audio::SimpleAudioEngine::sharedEngine();
  audio->preloadEffect("res/dingdong.wav");
  audio->preloadEffect("res/waterfall.wav");
  env.pumpFor(0.3);
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(alcIsExtensionPresent(device, "ALC_SOFT_device_clock"));
  const auto deviceClock =
      reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
  ASSERT_NE(deviceClock, nullptr);
  auto mixed = [&] {
    ALCint64SOFT nanoseconds = 0;
    deviceClock(device, ALC_DEVICE_CLOCK_SOFT, 1, &nanoseconds);
    return nanoseconds / 1e9;
  };
  const double t0 = mixed();
  auto now = [&] { return mixed() - t0; };
  auto waitUntil = [&](double seconds) {
    while (now() < seconds) env.pumpFor(std::min(seconds - now(), 0.05));
  };
  std::vector<std::pair<double, double>> steps;
  auto step = [&](const std::function<void()>& calls) {
    const double before = now();
    calls();
    steps.emplace_back(before, now());
  };
  const double note = std::atof(std::getenv("ZX_AUDIO_NOTE_SECONDS"));
  step([&] { EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused); });
  waitUntil(0.8);
  step([&] {
    audio->setEffectsVolume(0.5f);
    EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused);
  });
  waitUntil(1.6);
  step([&] {
    platform->setMute(true);
    EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused);
  });
  waitUntil(2.3);
  step([&] { platform->setMute(false); });
  const std::string path = base + "/voice.wav";
  if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic();
  audio->preloadBackgroundMusic(path.c_str(), true);
  step([&] { audio->playBackgroundMusic(path.c_str(), false, true); });
  waitUntil(steps.back().second + note / 2);
  step([&] { audio->stopBackgroundMusic(); });
  waitUntil(steps.back().second + 0.8);
  step([] {});
  sound::SimpleAudioEngine::end();
  sound::SimpleAudioEngine::end();
  std::ofstream out(base + "/times.txt");
  for (const auto& s : steps) out << s.first << " " << s.second << "\n";
}

TEST(AudioWaveOutput, EffectsMusicAndMuteReachTheMix) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the times it measures do not hold under ThreadSanitizer";
#endif
  for (const char* tool : {"sox", "espeak-ng", "env"})
    if (!zxtest::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("res/.made"), ""));
  // The effect: 0.3 s at amplitude 0.5; the voice note: speech.
  ASSERT_EQ(zxtest::run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.file("res/dingdong.wav"),
                         "synth", "0.3", "sine", "660", "gain", "-6.0206"}).exitCode, 0);
  ASSERT_EQ(zxtest::run({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", dir.file("res/waterfall.wav"),
                         "synth", "0.5", "pinknoise"}).exitCode, 0);
  const zxtest::RunResult spoken = zxtest::run(
      {"espeak-ng", "-w", dir.file("voice.wav"), "This voice note describes the second series."});
  ASSERT_EQ(spoken.exitCode, 0) << spoken.output;
  const std::vector<int16_t> voice = monoSamples(dir.file("voice.wav"));
  const double noteSeconds = voice.size() / kRate;
  ASSERT_GT(noteSeconds, 1.0);
  const std::string mix = dir.file("mix.wav");
  constexpr int kPeriod = 256;
  ASSERT_TRUE(zxtest::writeFile(dir.file("alsoft.conf"),
                                "[general]\ndrivers=wave\nsample-type=int16\nfrequency=44100\n"
                                "channels=stereo\nperiod_size=" + std::to_string(kPeriod) +
                                "\n[wave]\nfile=" + mix + "\n"));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const zxtest::RunResult child = zxtest::run(
      {"env", "-u", "ALSOFT_DRIVERS", "ALSOFT_CONF=" + dir.file("alsoft.conf"),
       "ZX_AUDIO_WAVE_DIR=" + dir.path(), "ZX_AUDIO_NOTE_SECONDS=" + std::to_string(noteSeconds),
       self, "--gtest_filter=AudioWaveChild.Scenario"},
      120);
  ASSERT_EQ(child.exitCode, 0) << child.output;
  // Each step: the device clock right before and right after its calls.
  struct Step {
    double before, after;
  };
  std::ifstream timesFile(dir.file("times.txt"));
  std::vector<Step> t;
  for (Step s; timesFile >> s.before >> s.after;) t.push_back(s);
  ASSERT_EQ(t.size(), 7u);
  enum { kLoud, kSoft, kMuted, kUnmuted, kNote, kStop, kEnd };

  const std::vector<int16_t> out = monoSamples(mix);
  const double threshold = 0.01;
  const std::vector<Span> found = spans(out, threshold);
  ASSERT_GE(found.size(), 3u);
  // A call reaches the mix at the mixer's next period after it; a span is found to the
  // 10 ms window, so it may start up to one window before its sound.
  const double lag = 2.0 * kPeriod / kRate, window = 0.01;
  // Where the device clock's zero lies in the file, from each effect's start: the two
  // must agree, which places the second effect at its step.
  struct Range {
    double lo, hi;
  };
  auto originFrom = [&](const Span& s, const Step& at) {
    return Range{s.start - at.after - lag, s.start - at.before + window};
  };
  const Range first = originFrom(found[0], t[kLoud]), second = originFrom(found[1], t[kSoft]);
  const Range origin{std::max(first.lo, second.lo), std::min(first.hi, second.hi)};
  ASSERT_LE(origin.lo, origin.hi) << "the second effect starts " << found[1].start - found[0].start
                                  << " s after the first, its step "
                                  << t[kSoft].before - t[kLoud].after << " to "
                                  << t[kSoft].after - t[kLoud].before << " s";
  EXPECT_NEAR(found[0].end - found[0].start, 0.3, 0.05);
  EXPECT_NEAR(found[1].end - found[1].start, 0.3, 0.05);
  // Gain 1 then 0.5.
  const double loud = soxRms(mix, found[0].start + 0.05, 0.2);
  const double soft = soxRms(mix, found[1].start + 0.05, 0.2);
  EXPECT_NEAR(soft / loud, 0.5, 0.05) << loud << " " << soft;
  // Muted: nothing from the mute (with the third play) to the unmuting.
  const double mutedFrom = origin.hi + t[kMuted].after + lag + 0.02;
  const double mutedTo = origin.lo + t[kUnmuted].before - 0.02;
  ASSERT_GT(mutedTo - mutedFrom, 0.1);
  EXPECT_LT(soxRms(mix, mutedFrom, mutedTo - mutedFrom), 0.0005);
  // The voice note's spans, from the note's own, cut at the stop; the mix carries the
  // note at the level the effect shows (0.5 in, `loud` out). The stop lands somewhere
  // in its step.
  const double pathGain = loud / (0.5 / std::sqrt(2.0));
  const std::vector<Span> said = spans(voice, threshold / pathGain);
  const Range stop{origin.lo + t[kStop].before, origin.hi + t[kStop].after + lag};
  // Spans of 60 ms and less are left out on both sides: the stop may leave one such at the cut.
  std::vector<Span> heard;
  for (const Span& s : found)
    if (s.start > origin.lo + t[kUnmuted].before && s.end - s.start > 0.06) heard.push_back(s);
  ASSERT_FALSE(heard.empty());
  ASSERT_FALSE(said.empty());
  // The note's place in the mix, from its first span: within its play step.
  const double offset = heard[0].start - said[0].start;
  EXPECT_GE(offset, origin.lo + t[kNote].before - 0.05);
  EXPECT_LE(offset, origin.hi + t[kNote].after + lag + 0.05);
  auto cutAt = [&](double at) {
    std::vector<Span> expected;
    for (const Span& s : said) {
      const Span e{offset + s.start, std::min(offset + s.end, at)};
      if (e.end - e.start > 0.06) expected.push_back(e);
    }
    return expected;
  };
  const std::vector<Span> early = cutAt(stop.lo), late = cutAt(stop.hi);
  ASSERT_FALSE(early.empty());
  ASSERT_GE(heard.size(), early.size());
  ASSERT_LE(heard.size(), late.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_NEAR(heard[i].start, late[i].start, 0.05) << "voice span " << i;
    EXPECT_GE(heard[i].end, (i < early.size() ? early[i].end : stop.lo) - 0.05) << "voice span " << i;
    EXPECT_LE(heard[i].end, late[i].end + 0.05) << "voice span " << i;
  }
  // Silence after the stop.
  const double quietFrom = stop.hi + 0.1, quietTo = origin.lo + t[kEnd].before - 0.1;
  ASSERT_GT(quietTo - quietFrom, 0.1);
  EXPECT_LT(soxRms(mix, quietFrom, quietTo - quietFrom), 0.0005);
}

}  // namespace
