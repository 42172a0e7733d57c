/*
 * Plays short generated tones through the audio player, the manager and the simple engine, and
 * checks positions, callbacks and shared state as a game would see them. Messages from worker
 * threads arrive only while a test pumps the environment's scheduler, so checks on callbacks wait
 * in pumpUntil(). Positions are compared with wall time, because the sound goes on while the test
 * runs. The manager and its mode outlive a single test, so the manager fixture ends the one and
 * resets the other after each test.
 */
#include "engine/audio/SDAudioManager.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/audio/SDPropertyModifier.h"
#include "engine/audio/SDSimpleAudioEngine.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/Application.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/engine/audio/AudioTestSupport.h"

namespace {

using namespace ge::audio;

// Wall time since construction. A play position cannot run ahead of the time since the
// play began by more than the mixer's look-ahead, however loaded the machine is.
class Stopwatch {
 public:
  // The steady clock ignores changes to the system time, so the bounds built on it hold.
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
constexpr double kMixAhead = 0.1;

// Keeps the flag of each finish callback in order, so the size counts the plays that ended. A
// natural end gives true and a stop gives false.
struct FinishLog : AVAudioPlayerDelegate {
  std::vector<bool> calls;
  void audioPlayerDidFinishPlaying(AVAudioPlayer*, bool successfully) override {
    calls.push_back(successfully);
  }
};

// Members are destroyed in reverse order, so the environment, declared first, goes last. The
// engine is released earlier still, in TearDown(), while the scheduler it may report to exists.
class AudioPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The player plays on the current context, which the effect engine makes.
    engine = new SDSoundEngine();
    // A fatal failure here skips the test body, but TearDown() still runs and releases the engine.
    ASSERT_TRUE(engine->functioning());
    shortTone = dir.file("short.wav");
    longTone = dir.file("long.flac");
    // The short tone can end within a test, while the 4 s one leaves room to pause, resume and
    // seek to 3.0.
    ASSERT_TRUE(zxtest::writeFile(shortTone, zxtest::toneWave(0.3)));
    ASSERT_TRUE(zxtest::writeFile(dir.file("long.wav"), zxtest::toneWave(4.0, 22050, 2)));
    longTone = dir.file("long.wav");
  }
  void TearDown() override { engine->release(); }

  zxtest::AudioEnvironment env;
  zxtest::TempDir dir;
  SDSoundEngine* engine = nullptr;
  std::string shortTone, longTone;
};

TEST_F(AudioPlayer, PlaysOnceAndTellsTheDelegate) {
  // An arbitrary starting value: finding it unchanged shows that the constructor did not touch the
  // output.
  int error = -7;
  AVAudioPlayer player(shortTone, &error);
  EXPECT_EQ(error, -7) << "the error output is never written";
  ASSERT_TRUE(player.valid());
  EXPECT_EQ(player.url(), nullptr);
  EXPECT_EQ(player.data(), nullptr);
  FinishLog log;
  player.setDelegate(&log);
  // 0.3 s at 44100 Hz is exactly 13230 frames. One frame too many or too few would be off by about
  // 2.3e-5 s, well outside the tolerance.
  EXPECT_NEAR(player.duration(), 0.3, 1e-6);
  player.setNumberOfLoops(3);
  EXPECT_EQ(player.numberOfLoops(), 0) << "positive counts play once";
  ASSERT_TRUE(player.play());
  EXPECT_TRUE(player.isPlaying());
  // The finish callback needs the scheduler to run, so waiting without pumping would never see it.
  ASSERT_TRUE(env.pumpUntil([&] { return !log.calls.empty(); }));
  EXPECT_EQ(log.calls, std::vector<bool>{true});
  EXPECT_FALSE(player.isPlaying());
  // Played again from the start after it ended.
  ASSERT_TRUE(player.play());
  // The log is not cleared between the plays, so a size of two means the second play ended as
  // well.
  ASSERT_TRUE(env.pumpUntil([&] { return log.calls.size() == 2; }));
}

TEST_F(AudioPlayer, LoopsForEverUntilStopped) {
  AVAudioPlayer player(shortTone, nullptr);
  FinishLog log;
  player.setDelegate(&log);
  player.setNumberOfLoops(-1);
  EXPECT_EQ(player.numberOfLoops(), -1);
  ASSERT_TRUE(player.play());
  // 1.0 s covers the 0.3 s tone more than three times, so a player that ignored the loop count
  // would have reported an end by now.
  env.pumpFor(1.0);
  EXPECT_TRUE(log.calls.empty()) << "three times its length and still playing";
  EXPECT_TRUE(player.isPlaying());
  player.stop();
  // A stop is reported through the scheduler too, so the false flag has to be pumped for.
  ASSERT_TRUE(env.pumpUntil([&] { return !log.calls.empty(); }));
  EXPECT_EQ(log.calls, std::vector<bool>{false});
  // Stopping rewinds, unlike pausing, which keeps the position.
  EXPECT_EQ(player.currentTime(), 0.0);
}

TEST_F(AudioPlayer, PauseKeepsThePositionAndPlayContinues) {
  AVAudioPlayer player(longTone, nullptr);
  ASSERT_TRUE(player.valid());
  // Started before play(), so it has run at least as long as the sound and gives a true upper
  // bound. The same order is used for the resume and the seek below.
  const Stopwatch played;
  ASSERT_TRUE(player.play());
  env.pumpFor(0.5);
  player.pause();
  const double paused = player.currentTime();
  // The lower bound is loose, 0.2 for 0.5 s of pumping, to leave time for the output to start.
  EXPECT_GT(paused, 0.2);
  EXPECT_LT(paused, played.seconds() + kMixAhead);
  env.pumpFor(0.4);
  // An exact match after another 0.4 s shows that the position is frozen, not merely slow.
  EXPECT_DOUBLE_EQ(player.currentTime(), paused);
  EXPECT_FALSE(player.isPlaying());
  // A new stopwatch leaves the paused time out: the position may grow only by the time since the
  // resume.
  const Stopwatch resumed;
  ASSERT_TRUE(player.play());
  env.pumpFor(0.3);
  EXPECT_GT(player.currentTime(), paused + 0.1);
  EXPECT_LT(player.currentTime(), paused + resumed.seconds() + kMixAhead);
  const Stopwatch moved;
  player.setCurrentTime(3.0);
  // The 0.05 s margin allows a seek to land slightly early. The tone lasts 4 s, so the player does
  // not reach its end during these checks.
  EXPECT_GT(player.currentTime(), 3.0 - 0.05);
  EXPECT_LT(player.currentTime(), 3.0 + moved.seconds() + kMixAhead);
  EXPECT_TRUE(player.playAtTime(1.0));
  player.setVolume(0.25f);
  EXPECT_FLOAT_EQ(player.volume(), 0.25f);
}

TEST_F(AudioPlayer, AFileOrDataThatCannotPlayStillMakesAPlayer) {
  const std::string six = dir.file("six.wav");
  // The file is well formed and differs from playable ones in its six channels, so the refusal
  // comes from the layout and not from damage.
  ASSERT_TRUE(zxtest::writeFile(six, zxtest::toneWave(0.1, 8000, 6)));
  // One path cannot be opened and the other opens but cannot be played; callers must see the same
  // silent player for both.
  for (const std::string& path : {dir.file("missing.ogg"), six}) {
    int error = 5;
    AVAudioPlayer player(path, &error);
    EXPECT_EQ(error, 5) << path;
    EXPECT_FALSE(player.play()) << path;
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.duration(), 0.0);
    EXPECT_EQ(player.currentTime(), 0.0);
  }
  const std::string junk = "not a sound";
  AVAudioPlayer fromJunk(junk.data(), junk.size(), nullptr);
  EXPECT_FALSE(fromJunk.play());
  AVAudioPlayer fromNothing(nullptr, 0, nullptr);
  EXPECT_FALSE(fromNothing.play());
}

TEST_F(AudioPlayer, APlayerMadeFromDataPlaysItsOwnCopy) {
  std::string bytes = zxtest::toneWave(0.3, 22050, 2);
  AVAudioPlayer player(bytes.data(), bytes.size(), nullptr);
  // The new contents have the same length, so a player still reading the caller's memory would
  // find zeros instead of a wave header and samples.
  bytes.assign(bytes.size(), '\0');  // the player keeps its own copy
  ASSERT_TRUE(player.valid());
  EXPECT_NEAR(player.duration(), 0.3, 1e-6);
  FinishLog log;
  player.setDelegate(&log);
  ASSERT_TRUE(player.play());
  ASSERT_TRUE(env.pumpUntil([&] { return !log.calls.empty(); }));
  EXPECT_EQ(log.calls, std::vector<bool>{true});
  // The play has ended, so the position stays where the seek puts it and can be checked closely
  // without a stopwatch.
  player.setCurrentTime(0.2);
  EXPECT_NEAR(player.currentTime(), 0.2, 0.01);
}

class AudioManager : public ::testing::Test {
 protected:
  void SetUp() override {
    music = dir.file("music.wav");
    ASSERT_TRUE(zxtest::writeFile(music, zxtest::toneWave(2.0)));
  }
  // Ends the manager while the environment still has its scheduler and dispatcher. The configured
  // mode is static, so without the reset the next test's manager would start in whatever mode this
  // one chose.
  void TearDown() override {
    SDAudioManager::end();
    SDAudioManager::configure(SDAudioModeMusicUnlessOtherAudio);
  }
  zxtest::AudioEnvironment env;
  zxtest::TempDir dir;
  std::string music;
};

TEST_F(AudioManager, ModesDecideWhetherMusicPlays) {
  // 42 matches none of the modes above it and is expected to act like the solo ambient ones, with
  // music playing.
  const struct {
    int mode;
    bool plays;
    const char* category;
  } cases[] = {
      {SDAudioModeEffectsOnly, false, "AVAudioSessionCategoryAmbient"},
      {SDAudioModeEffectsAndMusic, true, "AVAudioSessionCategorySoloAmbient"},
      {SDAudioModeMusicUnlessOtherAudio, true, "AVAudioSessionCategorySoloAmbient"},
      {SDAudioModeMediaPlayback, true, "AVAudioSessionCategoryPlayback"},
      {SDAudioModePlayAndRecord, true, "AVAudioSessionCategoryPlayAndRecord"},
      {42, true, "AVAudioSessionCategorySoloAmbient"},
  };
  for (const auto& c : cases) {
    // The mode has to be set before sharedManager(), which makes the manager that takes it up.
    SDAudioManager::configure(c.mode);
    SDAudioManager* manager = SDAudioManager::sharedManager();
    EXPECT_EQ(manager->category(), c.category) << c.mode;
    manager->playBackgroundMusic(music, false);
    // The file is loaded even in the mode that refuses to play it, so the path is checked for each
    // case.
    EXPECT_EQ(manager->backgroundMusic()->audioSourceFilePath(), music);
    EXPECT_EQ(manager->isBackgroundMusicPlaying(), c.plays) << c.mode;
    // Without this the next round would get the same manager back, still in the old mode.
    SDAudioManager::end();
  }
}

TEST_F(AudioManager, TransportOfTheBackgroundMusic) {
  SDAudioManager* manager = SDAudioManager::sharedManager();
  EXPECT_EQ(SDAudioManager::sharedManagerState(), SDManagerInitialised);
  int finished = 0;
  // Counts ended plays. The exact counts awaited below also show that restarting and preloading do
  // not report an end.
  manager->setBackgroundMusicCompletionListener([&] { ++finished; });
  manager->playBackgroundMusic(music, true);
  env.pumpFor(0.4);
  AVAudioPlayer* player = manager->backgroundMusic()->audioSourcePlayer();
  EXPECT_GT(player->currentTime(), 0.2);
  // The same file again restarts it.
  const Stopwatch restarted;
  manager->playBackgroundMusic(music, true);
  // The same pointer means that the loaded player was rewound, not replaced.
  EXPECT_EQ(manager->backgroundMusic()->audioSourcePlayer(), player);
  // About 0.4 s had been played, so a player that carried on would exceed this bound of little
  // more than 0.1 s.
  EXPECT_LT(player->currentTime(), restarted.seconds() + kMixAhead);
  EXPECT_TRUE(manager->isBackgroundMusicPlaying());
  env.pumpFor(0.2);
  // Preloading it leaves it paused at the start.
  manager->preloadBackgroundMusic(music);
  EXPECT_FALSE(manager->isBackgroundMusicPlaying());
  EXPECT_LT(player->currentTime(), 0.05);
  // Preloading marks the channel as paused, which is what lets resumeBackgroundMusic() start it
  // below.
  EXPECT_TRUE(manager->backgroundMusic()->paused());
  manager->resumeBackgroundMusic();
  EXPECT_TRUE(manager->isBackgroundMusicPlaying()) << "a preloaded channel resumes";
  manager->stopBackgroundMusic();
  ASSERT_TRUE(env.pumpUntil([&] { return finished == 1; })) << "a stop ends the play too";
  manager->resumeBackgroundMusic();
  EXPECT_FALSE(manager->isBackgroundMusicPlaying()) << "a stopped channel is not paused";
  manager->playBackgroundMusic(music, false);
  manager->pauseBackgroundMusic();
  manager->resumeBackgroundMusic();
  EXPECT_TRUE(manager->isBackgroundMusicPlaying());
  // This play does not loop, so the 2 s tone ends by itself and brings the second callback.
  ASSERT_TRUE(env.pumpUntil([&] { return finished == 2; }));
  EXPECT_FALSE(manager->isBackgroundMusicPlaying());
}

TEST_F(AudioManager, MuteReachesEngineAndChannels) {
  SDAudioManager* manager = SDAudioManager::sharedManager();
  SDLongAudioSource* channel = manager->audioSourceLoad(music, 1);
  // Loading into channel 1 fills that slot alone; asking for an unused channel gives null and does
  // not create one.
  ASSERT_EQ(channel, manager->audioSourceForChannel(1));
  EXPECT_EQ(manager->audioSourceForChannel(2), nullptr);
  channel->setVolume(0.8f);
  manager->setMute(true);
  EXPECT_TRUE(manager->soundEngine()->mute());
  EXPECT_TRUE(manager->backgroundMusic()->mute());
  EXPECT_TRUE(channel->mute());
  EXPECT_FLOAT_EQ(channel->audioSourcePlayer()->volume(), 0.0f);
  // A volume set while muted is remembered but held back from the player. Unmuting then applies
  // 0.4, the latest value, not the 0.8 that was set before.
  channel->setVolume(0.4f);
  EXPECT_FLOAT_EQ(channel->audioSourcePlayer()->volume(), 0.0f);
  manager->playBackgroundMusic(music, false);
  EXPECT_FALSE(manager->isBackgroundMusicPlaying()) << "no music while muted";
  EXPECT_FLOAT_EQ(manager->backgroundMusic()->audioSourcePlayer()->volume(), 0.0f)
      << "a file loaded while muted stays silent";
  manager->setMute(false);
  EXPECT_FLOAT_EQ(channel->audioSourcePlayer()->volume(), 0.4f);
  EXPECT_FALSE(manager->soundEngine()->mute());

  // Enabling is a separate switch from muting: a muted channel keeps its player at volume 0, while
  // a disabled one refuses to play.
  manager->setEnabled(false);
  EXPECT_FALSE(manager->soundEngine()->enabled());
  channel->play();
  EXPECT_FALSE(channel->isPlaying()) << "a disabled channel does not play";
  manager->setEnabled(true);

  SDLongAudioSourceFader* fader =
      new SDLongAudioSourceFader(channel, SDInterpolationLinear, 1.0f, 0.0f);
  // The channel must be playing first, or the paused state checked after the fade would prove
  // nothing.
  channel->play();
  fader->setStopTargetWhenComplete(true);
  // The argument is the fraction of the fade: halfway from 1.0 to 0.0 gives 0.5 and replaces the
  // channel's own 0.4.
  fader->modify(0.5f);
  EXPECT_FLOAT_EQ(channel->volume(), 0.5f);
  // A fraction beyond 1 counts as complete, so the request to stop the target takes effect. It
  // leaves the channel paused, not rewound to a stopped state.
  fader->modify(1.5f);
  EXPECT_TRUE(channel->paused());
  EXPECT_FALSE(channel->isPlaying());
  fader->release();
}

TEST_F(AudioManager, FocusLossPausesAndRegainResumes) {
  SDAudioManager* manager = SDAudioManager::sharedManager();
  // With true the manager reacts to the focus events by itself. The second half passes false and
  // calls the two handlers directly.
  manager->setResignBehavior(SDResignPauseAndResume, true);
  manager->playBackgroundMusic(music, true);
  ASSERT_TRUE(manager->isBackgroundMusicPlaying());
  ge::getEventDispatcher()->dispatchCustomEvent(ge::GLViewImpl::EVENT_FOCUS_LOST);
  EXPECT_FALSE(manager->isBackgroundMusicPlaying());
  // A pause made by the system has its own flag, which the regained focus clears again.
  EXPECT_TRUE(manager->backgroundMusic()->systemPaused());
  EXPECT_EQ(manager->category(), "AVAudioSessionCategorySoloAmbient");
  ge::getEventDispatcher()->dispatchCustomEvent(ge::GLViewImpl::EVENT_FOCUS_GAINED);
  EXPECT_TRUE(manager->isBackgroundMusicPlaying());
  EXPECT_FALSE(manager->backgroundMusic()->systemPaused());
  ge::getEventDispatcher()->dispatchCustomEvent(ge::Application::EVENT_WILL_TERMINATE);
  EXPECT_FALSE(manager->isBackgroundMusicPlaying());

  manager->setResignBehavior(SDResignStop, false);
  manager->playBackgroundMusic(music, true);
  // The music loops, so only the resign handler can have ended it by the time the check is made.
  manager->applicationWillResignActive();
  manager->applicationDidBecomeActive();
  EXPECT_FALSE(manager->isBackgroundMusicPlaying()) << "stopped, not resumed";
  EXPECT_FALSE(manager->audioSessionSetActive(true)) << "the desktop has no session";
  EXPECT_FALSE(manager->isOtherAudioPlaying());
}

TEST_F(AudioManager, InterruptionDropsTheContextAndAFailedPlayBringsItBack) {
  SDAudioManager* manager = SDAudioManager::sharedManager();
  SDSoundEngine* engine = manager->soundEngine();
  // Buffer 0 is loaded while the context is still current, so a later failure to play can only
  // come from the missing context.
  ASSERT_TRUE(engine->loadBuffer(0, music));
  int badContexts = 0;
  ge::getEventDispatcher()->addCustomEventListener(kSDN_BadAlContext,
                                                   [&](ge::EventCustom*) { ++badContexts; });
  manager->beginInterruption();
  // The OpenAL context is current for the whole process, so the test can look at it directly.
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  // Without a context the play fails; the manager hears of it and restores the context.
  EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), SD_NO_FREE_SOURCE);
  // The failed call restores the context but does not try again: it still returns the error, and
  // the next call is the one that plays.
  EXPECT_EQ(badContexts, 1);
  EXPECT_EQ(alcGetCurrentContext(), engine->openALContext());
  const uint32_t source = engine->playSound(0, 0, 1, 0, 1, false);
  EXPECT_TRUE(engine->effectIsPlaying(source));
  // A failed play outside an interruption leaves the context alone.
  alcMakeContextCurrent(nullptr);
  EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), SD_NO_FREE_SOURCE);
  // The engine reports the bad context again, but the manager leaves it alone, because the earlier
  // recovery also closed the interruption.
  EXPECT_EQ(badContexts, 2);
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  // The end of an interruption brings the engine's context back.
  manager->beginInterruption();
  manager->endInterruption();
  EXPECT_EQ(alcGetCurrentContext(), engine->openALContext());
}

TEST_F(AudioManager, AsynchronousInitialisationMakesOneManager) {
  int initialised = 0;
  ge::getEventDispatcher()->addCustomEventListener(kSDN_AudioManagerInitialised,
                                                  [&](ge::EventCustom*) { ++initialised; });
  SDAudioManager::initAsynchronously(SDAudioModeEffectsOnly);
  // Asks for another mode so that the check on mode() can tell which call won.
  SDAudioManager::initAsynchronously(SDAudioModeMediaPlayback);
  ASSERT_TRUE(env.pumpUntil([&] { return initialised == 1; }));
  EXPECT_EQ(SDAudioManager::sharedManagerState(), SDManagerInitialised);
  SDAudioManager* manager = SDAudioManager::sharedManager();
  EXPECT_EQ(manager->mode(), SDAudioModeEffectsOnly) << "the second call did nothing";
  EXPECT_TRUE(manager->soundEngine()->functioning());
  SDAudioManager::initAsynchronously(SDAudioModeMediaPlayback);
  // Gives a wrongly sent second announcement time to arrive before the count is checked.
  env.pumpFor(0.1);
  EXPECT_EQ(initialised, 1);
  EXPECT_EQ(SDAudioManager::sharedManager(), manager);
}

// Ids come from a stack. Files 0 to 2 take ids 0, 1 and 2, and the missing file takes 3 and gives
// it back. Releasing 0 and then 1 leaves 1 on top, then 0, then 3, which is the order the last
// three requests receive.
TEST_F(AudioManager, BufferIdsAreReusedMostRecentlyFreedFirst) {
  SDAudioManager* manager = SDAudioManager::sharedManager();
  SDBufferManager* buffers = new SDBufferManager(manager->soundEngine());
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(dir.file("e" + std::to_string(i) + ".wav"));
    ASSERT_TRUE(zxtest::writeFile(files.back(), zxtest::toneWave(0.05)));
  }
  // With false this is a pure lookup. It uses up no id, as the next call still gets 0.
  EXPECT_EQ(buffers->bufferForFile(files[0], false), -1);
  EXPECT_EQ(buffers->bufferForFile(files[0], true), 0);
  EXPECT_EQ(buffers->bufferForFile(files[1], true), 1);
  EXPECT_EQ(buffers->bufferForFile(files[2], true), 2);
  EXPECT_EQ(buffers->bufferForFile(files[1], true), 1) << "decoded once";
  EXPECT_EQ(buffers->bufferForFile(dir.file("missing.wav"), true), -1);
  buffers->releaseBufferForFile(files[0]);
  buffers->releaseBufferForFile(files[1]);
  // Releasing a file that was never loaded must not push an id, or the next request would not get
  // 1.
  buffers->releaseBufferForFile(dir.file("never.wav"));
  EXPECT_FALSE(manager->soundEngine()->validateBufferId(0));
  // 3 went back to the stack when the missing file failed, then 0 and 1.
  EXPECT_EQ(buffers->bufferForFile(files[3], true), 1);
  EXPECT_EQ(buffers->bufferForFile(files[4], true), 0);
  // 0x80 is the middle level of unsigned 8-bit samples, so this is silence.
  const std::string pcm(1000, '\x80');
  EXPECT_EQ(buffers->bufferFromBuffer("raw", pcm.data(), 1, int(pcm.size()), 8000), 3);
  // 1000 one-byte samples at 8000 Hz last 1000 / 8000 = 0.125 s.
  EXPECT_EQ(manager->soundEngine()->bufferDurationInSeconds(3), 0.125f);
  EXPECT_EQ(buffers->bufferFromBuffer("bad", nullptr, 3, 10, 8000), -1);
  buffers->release();
}

TEST_F(AudioManager, SimpleEngineEffectsShareOneDecode) {
  const std::string effect = dir.file("dingdong.wav");
  ASSERT_TRUE(zxtest::writeFile(effect, zxtest::toneWave(1.0)));
  SimpleAudioEngine* simple = SimpleAudioEngine::sharedEngine();
  EXPECT_EQ(simple, SimpleAudioEngine::sharedEngine());
  const uint32_t a = simple->playEffect(effect, false);
  const uint32_t b = simple->playEffect(effect, false);
  // Each play gets a source of its own, so the two sounds overlap instead of the second cutting
  // off the first.
  EXPECT_NE(a, b);
  EXPECT_TRUE(simple->effectIsPlaying(a));
  EXPECT_TRUE(simple->effectIsPlaying(b));
  // The loop flag reaches the source that plays the effect.
  const uint32_t looped = simple->playEffect(effect, true);
  ALint loops = AL_FALSE;
  // The returned id is the OpenAL source name itself, which is why the flag can be read straight
  // from the library.
  alGetSourcei(looped, AL_LOOPING, &loops);
  EXPECT_EQ(AL_TRUE, loops);
  alGetSourcei(a, AL_LOOPING, &loops);
  EXPECT_EQ(AL_FALSE, loops);
  // A lookup that may not load finds id 0, the first one handed out, so the three plays share one
  // buffer.
  EXPECT_EQ(simple->bufferManager()->bufferForFile(effect, false), 0);
  // This is the length of the whole effect, not how far it has played.
  EXPECT_DOUBLE_EQ(simple->getEffectTime(a), 1.0);
  EXPECT_EQ(simple->playEffect(dir.file("missing.wav"), false), SD_SOUND_REFUSED);
  EXPECT_EQ(simple->soundSourceForFile(dir.file("missing.wav")), nullptr);
  simple->setEffectsVolume(0.25f);
  simple->setMute(true);
  // Muting does not overwrite the stored effects volume.
  EXPECT_FLOAT_EQ(simple->effectsVolume(), 0.25f);
  EXPECT_TRUE(SDAudioManager::sharedManager()->mute());
  // Unmuting the manager behind the engine's back: the same value does not reach it.
  SDAudioManager::sharedManager()->setMute(false);
  simple->setMute(true);
  EXPECT_FALSE(SDAudioManager::sharedManager()->mute());
  SimpleAudioEngine::end();
  // A second end must be harmless, since there is no engine left to take down.
  SimpleAudioEngine::end();
  EXPECT_EQ(SimpleAudioEngine::existingEngine(), nullptr);
  // Ending the simple engine takes the manager with it, so the call in TearDown() finds none.
  EXPECT_EQ(SDAudioManager::sharedManagerState(), SDManagerUninitialised);
}

}  // namespace
