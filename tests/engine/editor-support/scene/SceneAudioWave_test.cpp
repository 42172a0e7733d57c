// Audio components heard: a child process plays a scene's sound records through OpenAL's
// wave back end, which writes the mix to a file that sox then measures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "engine/audio/SimpleAudioEngine.h"
#include "engine/editor-support/scene/ComAudio.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/audio/AudioTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

// sox's RMS amplitude of [start, start + length) of a file.
double sceneWaveRms(const std::string& file, double start, double length) {
  // The remix step folds the channels into one, so a stereo mix gives a single figure; -n means no
  // audio is written out.
  const zxtest::RunResult r = zxtest::run({"sox", file, "-n", "remix", "-", "trim",
                                           std::to_string(start), std::to_string(length), "stat"});
  const size_t at = r.output.find("RMS     amplitude:");
  // The label is 18 characters long, so the number is read from just behind it. Without the label
  // the result is -1, which no real amplitude can be.
  return at == std::string::npos ? -1 : std::atof(r.output.c_str() + at + 18);
}

// Does its work only in the child process that the test below starts; in an ordinary run the
// variable is unset and it skips.
TEST(SceneAudioWaveChild, Scenario) {
  const char* folder = std::getenv("ZX_SCENE_WAVE_DIR");
  if (!folder) GTEST_SKIP() << "run by SceneAudioWave";
  zxtest::AudioEnvironment env(false);
  ge::FileUtils::getInstance()->setSearchPaths({folder});
  studio::ComAudio* effect = studio::ComAudio::create();
  // Held by hand while the sound is pumped, and let go before the engine ends.
  effect->retain();
  rapidjson::Document record;
  record.Parse(R"({"classname": "GEComAudio", "fileData": {"path": "beep.wav", "resourceType": 0}})");
  studio::ComponentSource source;
  source.json = &record;
  ASSERT_TRUE(effect->serialize(&source));
  env.pumpFor(0.5);  // silence first
  EXPECT_NE(effect->playEffect(), 0u);
  env.pumpFor(1.0);
  effect->release();
  sound::SimpleAudioEngine::end();
}

TEST(SceneAudioWave, EffectRecordIsHeard) {
  for (const char* tool : {"sox", "env"})
    if (!zxtest::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  zxtest::TempDir dir;
  // A gain of -6.0206 dB halves the amplitude, so the 0.4 s sine peaks near 0.5 and its RMS is
  // about 0.35.
  ASSERT_EQ(zxtest::run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.file("beep.wav"),
                         "synth", "0.4", "sine", "660", "gain", "-6.0206"}).exitCode, 0);
  const std::string mix = dir.file("mix.wav");
  ASSERT_TRUE(zxtest::writeFile(dir.file("alsoft.conf"),
                                "[general]\ndrivers=wave\nsample-type=int16\nfrequency=44100\n"
                                "channels=stereo\nperiod_size=256\n[wave]\nfile=" + mix + "\n"));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink adds no terminator, which is why one byte of the array was held back.
  self[n] = 0;
  // ALSOFT_DRIVERS would take precedence over the drivers line of the configuration, so it is
  // removed for the child.
  const zxtest::RunResult child = zxtest::run(
      {"env", "-u", "ALSOFT_DRIVERS", "ALSOFT_CONF=" + dir.file("alsoft.conf"),
       "ZX_SCENE_WAVE_DIR=" + dir.path(), self, "--gtest_filter=SceneAudioWaveChild.Scenario"},
      60);
  ASSERT_EQ(child.exitCode, 0) << child.output;
  // The first 0.4 s are silent; somewhere in the next second the beep sounds.
  EXPECT_LT(sceneWaveRms(mix, 0.0, 0.4), 0.001);
  // At unchanged level, 0.4 s of beep in a 1 s window gives about 0.35 * sqrt(0.4) = 0.22, so 0.05
  // leaves room for a quieter mix.
  EXPECT_GT(sceneWaveRms(mix, 0.4, 1.0), 0.05);
}

}  // namespace
