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
#include <sstream>
#include <string>
#include <thread>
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

// The scenario, run in a child process whose OpenAL writes its mix to a file. It writes
// the times of its steps, in seconds after the first effect, to times.txt. The times are
// the device's own clock (the samples mixed so far), so they fall where the steps land in
// the file however late the mixer or this thread runs.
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
  std::vector<double> times;
  auto now = [&] { return mixed() - t0; };
  auto at = [&](double seconds) {
    while (now() < seconds) env.pumpFor(std::min(seconds - now(), 0.05));
    times.push_back(now());
  };
  const double note = std::atof(std::getenv("ZX_AUDIO_NOTE_SECONDS"));
  at(0.0);
  EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused);
  at(0.8);
  audio->setEffectsVolume(0.5f);
  EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused);
  at(1.6);
  platform->setMute(true);
  EXPECT_LT(audio->playEffect("res/dingdong.wav"), kRefused);
  at(2.3);
  platform->setMute(false);
  const std::string path = base + "/voice.wav";
  if (audio->isBackgroundMusicPlaying()) audio->stopBackgroundMusic();
  audio->preloadBackgroundMusic(path.c_str(), true);
  audio->playBackgroundMusic(path.c_str(), false, true);
  // The note starts when play returns: reading and decoding it is not playback delay.
  times.back() = now();
  at(2.3 + note / 2);
  audio->stopBackgroundMusic();
  at(2.3 + note / 2 + 0.8);
  sound::SimpleAudioEngine::end();
  sound::SimpleAudioEngine::end();
  std::ofstream out(base + "/times.txt");
  for (double t : times) out << t << "\n";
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
  ASSERT_TRUE(zxtest::writeFile(dir.file("alsoft.conf"),
                                "[general]\ndrivers=wave\nsample-type=int16\nfrequency=44100\n"
                                "channels=stereo\nperiod_size=256\n[wave]\nfile=" + mix + "\n"));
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
  std::ifstream timesFile(dir.file("times.txt"));
  std::vector<double> t;
  for (double v; timesFile >> v;) t.push_back(v);
  ASSERT_EQ(t.size(), 6u);

  const std::vector<int16_t> out = monoSamples(mix);
  const double threshold = 0.01;
  const std::vector<Span> found = spans(out, threshold);
  ASSERT_GE(found.size(), 3u);
  // The effects set the clock: the mix began when the device opened.
  const double origin = (found[0].start - t[0] + found[1].start - t[1]) / 2;
  auto shifted = [&](double at) { return origin + at; };
  EXPECT_NEAR(found[0].end - found[0].start, 0.3, 0.05);
  EXPECT_NEAR(found[1].start - found[0].start, t[1] - t[0], 0.05);
  EXPECT_NEAR(found[1].end - found[1].start, 0.3, 0.05);
  // Gain 1 then 0.5.
  const double loud = soxRms(mix, found[0].start + 0.05, 0.2);
  const double soft = soxRms(mix, found[1].start + 0.05, 0.2);
  EXPECT_NEAR(soft / loud, 0.5, 0.05) << loud << " " << soft;
  // Muted: nothing between the third play and unmuting.
  EXPECT_LT(soxRms(mix, shifted(t[2]) + 0.02, t[3] - t[2] - 0.04), 0.0005);
  // The voice note's spans, from the note's own, cut at the stop; the mix carries the
  // note at the level the effect shows (0.5 in, `loud` out).
  const double pathGain = loud / (0.5 / std::sqrt(2.0));
  std::vector<Span> expected;
  for (const Span& s : spans(voice, threshold / pathGain)) {
    Span e{shifted(t[3]) + s.start, std::min(shifted(t[3]) + s.end, shifted(t[4]))};
    if (e.end - e.start > 0.06) expected.push_back(e);
  }
  std::vector<Span> heard;
  for (const Span& s : found)
    if (s.start > shifted(t[3]) - 0.05) heard.push_back(s);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(heard.size(), expected.size());
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_NEAR(heard[i].start, expected[i].start, 0.05) << "voice span " << i;
    EXPECT_NEAR(heard[i].end, expected[i].end, 0.05) << "voice span " << i;
  }
  // Silence after the stop.
  EXPECT_LT(soxRms(mix, shifted(t[4]) + 0.1, t[5] - t[4] - 0.2), 0.0005);
}

}  // namespace
