// The history and sharing panels in a window over the data service's study database.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/notes/captureList.h"
#include "application/notes/cloudLink.h"
#include "application/notes/editMsg.h"
#include "application/notes/shareTo.h"
#include "application/notes/spriteView.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/audio/AudioRecorderBackend.h"
#include "engine/base/EventKeyboard.h"
#include "engine/platform/Application.h"
#include "engine/platform/AudioRecorder.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/ui/Button.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyZipRoutines.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/KyTableViewCell.h"
#include "engine/2d/Sprite.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyTextField.h"
#include "tests/application/browsing/BrowsingGl.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"
#include "engine/platform/Image.h"

namespace {

// The tests that record build one of these on the stack before the recorder is set up. Its
// callbacks have nothing to do, because the tests drive the frames themselves through the fixture.
class NotesTestApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Adds to the browsing fixture what these tests share: observers that collect messages, a history
// list over prepared records, and helpers that look at the window from outside (typing, clipboard,
// pixels).
class NotesGl : public browsetest::BrowsingGl {
 protected:
  // The clock and the recorder factory are process-wide, and tests install lambdas there that
  // capture their own locals by reference. Those locals are gone once the test body returns, so
  // both hooks and the recorder's input file are reset before the base class takes the scene down.
  void TearDown() override {
    editMsg::TEST_setClock(nullptr);
    ge::audio::setRecorderInputFile("");
    ge::AudioRecorder::factory() = nullptr;
    browsetest::BrowsingGl::TearDown();
  }
  // Observes one message id; the values seen.
  struct Seen {
    // observe() pushes to both vectors for each message, a null payload counting as "" and 0, so
    // entry i of one belongs to entry i of the other and either size is the number of messages
    // seen.
    std::vector<std::string> texts;
    std::vector<int> ints;
  };
  // The observer keeps the raw pointer, so the Seen has to outlive the last post of this id. The
  // scene is the registered owner of the observer.
  void observe(int id, Seen* seen) {
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        scene, nullptr,
        [seen](ge::Ref*, int, KyUI::KyNotificationData* d) {
          seen->texts.push_back(d != nullptr ? d->getString() : "");
          seen->ints.push_back(d != nullptr ? d->getIntValue() : 0);
        },
        id, nullptr);
  }
  // Gives the list its size and its parent before setupList() runs. It sits at the scene's origin,
  // and the default 600 by 700 is the same box that colourCount() scans. The pointer returned is
  // borrowed from the scene, so removeFromParent() is how a test ends the list.
  captureList* makeList(float w = 600, float h = 700) {
    captureList* list = captureList::create();
    list->setContentSize(ge::Size(w, h));
    scene->addChild(list);
    list->setupList();
    return list;
  }
  // Replaces the stored history with one row per type, in the order given. The seconds start at 10
  // so that they have two digits without padding: {3, 3, 5} becomes n10, n11 and n12 at 10:00:10,
  // 10:00:11 and 10:00:12. More than 50 types would run past second 59.
  void insertFavorites(const std::vector<int>& types) {
    std::string statement = "delete from favorite;";
    int second = 10;
    for (int type : types) {
      statement += "insert into favorite (type,message,icon,image,valid,updateTime,scale) values (" +
                   std::to_string(type) + ",'n" + std::to_string(second) +
                   "','','',1,'2026-01-01 10:00:" + std::to_string(second) + "',1.0);";
      ++second;
    }
    // Neither the delete nor the inserts give output, so text here is an error message. An ASSERT
    // in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ("", sql(statement));
  }
  // Runs xdotool on the window while the frame loop keeps going.
  void xdotool(std::vector<std::string> args) {
    // The window handle's value is passed on as a decimal window id. The first argument has to be
    // the xdotool command, since the option is inserted right behind it: {"key", "Return"} becomes
    // xdotool key --window <id> Return.
    const std::string window = std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
    args.insert(args.begin() + 1, {"--window", window});
    args.insert(args.begin(), "xdotool");
    // The tool runs on a worker thread because the keys it sends are handled only while this
    // thread draws frames. The result is written before the flag is set and read only after the
    // join, so the two threads never touch it together.
    std::atomic<bool> done{false};
    zxtest::RunResult r;
    std::thread worker([&] {
      r = zxtest::run(args, 60);
      done = true;
    });
    while (!done.load()) frames(1);
    worker.join();
    ASSERT_EQ(0, r.exitCode) << r.output;
    frames(2);
  }
  // What another program reads from the clipboard, while this one keeps answering.
  std::string xclipOutput(const std::string& expected) {
    // Under X11 the program that owns the clipboard hands the text over when another asks for it.
    // Waiting for xclip without drawing frames would therefore block both sides, so it runs in the
    // background and its log is read once a frame. The expected text only ends the wait early;
    // after 300 frames the last text read is returned, so that a mismatch shows up in the caller's
    // message.
    const std::string log = home->path() + "/xclip.log";
    // The share test asks for the same link twice, and a log left from an earlier call could pass
    // for the new answer.
    std::remove(log.c_str());
    zxtest::Background xclip;
    if (!xclip.start({"xclip", "-selection", "clipboard", "-o"}, log)) return "<no xclip>";
    std::string text;
    for (int i = 0; i < 300; ++i) {
      frames(1);
      std::ifstream in(log);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (text == expected) break;
    }
    xclip.stop();
    return text;
  }
  // Pixels of the list's box near a colour in the last frame; the frame saved as
  // <build>/tests/application/notes/screens/<name>.png.
  int colourCount(const std::string& name, int r, int g, int b) {
    // Two frames are drawn first, so that the pixels show changes made just before the call.
    frames(2);
    const int w = 1280, h = 800;
    int count = 0;
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 600; ++x) {
        // Four bytes a pixel, rows of 1280 from the bottom up: x = 2, y = 1 starts at byte (1 *
        // 1280 + 2) * 4 = 5128. The loops cover the lower left 600 by 700, where makeList() puts
        // the list.
        const unsigned char* p = &framePixels[(static_cast<size_t>(y) * w + x) * 4];
        // Each channel may be up to 11 off, which allows for blending at edges: 0x56 (86) accepts
        // 75 to 97. Alpha is ignored.
        if (std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12) ++count;
      }
    std::vector<unsigned char> flipped(framePixels.size());
    // The frame starts with its bottom row and the picture file with its top row, so row 0 of the
    // copy is row 799 of the frame.
    for (int y = 0; y < h; ++y)
      std::copy_n(&framePixels[static_cast<size_t>(h - 1 - y) * w * 4], w * 4, &flipped[static_cast<size_t>(y) * w * 4]);
    const std::string dir = zxtest::binaryDir() + "/tests/application/notes/screens";
    std::filesystem::create_directories(dir);
    ge::Image image;
    if (image.initWithRawData(flipped.data(), flipped.size(), w, h, 8)) image.saveToFile(dir + "/" + name + ".png");
    return count;
  }
  std::vector<int> shownTypes(captureList* list) {
    std::vector<int> types;
    for (int i = 0; i < list->rowCount(); ++i) types.push_back(list->rowAt(i)->type);
    return types;
  }
};

}  // namespace

// Type 3 is a time mark and 4 the placeholder. A mark is shown only when something other than a
// mark follows it: in {3, 6, 3, 3, 5, 3} one of the neighbouring pair goes and so does the last,
// leaving {3, 6, 3, 5}. When nothing remains, the placeholder stands in.
TEST_F(NotesGl, DisplayTidyKeepsTheDatabaseRows) {
  using V = std::vector<int>;
  static const struct {
    V stored;
    V shown;
  } cases[] = {
      {{3, 3, 5}, {3, 5}},        // the first mark leaves at load
      {{5, 3}, {5}},              // a trailing mark is not shown
      {{3, 3, 3}, {4}},           // only marks: the placeholder
      {{}, {4}},
      {{3, 6, 3, 3, 5, 3}, {3, 6, 3, 5}},
  };
  for (const auto& c : cases) {
    insertFavorites(c.stored);
    const std::string before = sql("select ID,type from favorite order by ID");
    captureList* list = makeList();
    // Rows arrive some frames after setupList(), hence the wait. The same check two frames later
    // makes sure the tidied list is also the settled one.
    EXPECT_TRUE(pumpUntil([&] { return shownTypes(list) == c.shown; }));
    frames(2);
    EXPECT_EQ(c.shown, shownTypes(list));
    // IDs are compared along with types, so a row deleted and written again would be noticed too.
    EXPECT_EQ(before, sql("select ID,type from favorite order by ID")) << "the tidy deletes no row";
    // The next case fills the table afresh and needs its own list as the only one in the scene.
    list->removeFromParent();
    frames(1);
  }
}

TEST_F(NotesGl, RowHeightsByKind) {
  captureList* list = makeList();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  EXPECT_EQ(captureList::kPlaceholder, list->rowAt(0)->type);
  EXPECT_EQ(250, list->tableCellSizeForIndex(list->getListView(), 0, list->rowAt(0)).height);
  EXPECT_GT(colourCount("history-empty", 0x56, 0x60, 0x6b), 5000) << "the no-picture image";
  EXPECT_EQ(0, colourCount("history-empty", 0x3a, 0x46, 0x53)) << "no bubble yet";
  // Notifications append rows; the placeholder gives way to the first.
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  // Here 91 is the record id of the new time mark; message 2041 adds a text note and 2042 a voice
  // note. Together with the two direct calls this gives types 3, 5, 1, 2, 6 in the order of the
  // calls.
  center->postIntNotification(nullptr, 2045, 91, nullptr, true);
  center->postStringNotification(nullptr, 2041, "hi", nullptr, true);
  frames(2);
  // Neither path exists. A capture row is added without its file, and its height comes from the
  // scale passed along.
  list->addImageCapture("/nowhere/a.jpg", 93, 0.99f);
  list->addDicomCapture("/nowhere/b.dcm", 94, 0.98f);
  // For a voice note the string is the sound's path below the writable folder, the int value the
  // record id and the object id the length in seconds. The length ends up as the row's message,
  // "3". The release after the post gives up the reference that came with new.
  auto* voice = new KyUI::KyNotificationData();
  voice->setString("dr/favorite/voice/x.ogg");
  voice->setIntValue(95);
  voice->setObjectId(3);
  center->postNotification(nullptr, 2042, voice, nullptr, true);
  voice->release();
  frames(3);
  ASSERT_EQ((std::vector<int>{3, 5, 1, 2, 6}), shownTypes(list));
  // Back to the top, so that the time mark and the two bubbles are inside the frame whose colours
  // are counted.
  list->getListView()->scrollToIndex(0, false);
  EXPECT_GT(colourCount("history-rows", 0x3a, 0x46, 0x53), 500) << "note and voice bubbles";
  EXPECT_GT(colourCount("history-rows", 0x2f, 0x6f, 0xa8), 100) << "the time mark's background";
  EXPECT_LT(colourCount("history-rows", 0x56, 0x60, 0x6b), 1000) << "the placeholder is gone";
  KyUI::KyTableView* table = list->getListView();
  auto height = [&](int i) { return list->tableCellSizeForIndex(table, i, list->rowAt(i)).height; };
  EXPECT_FLOAT_EQ(list->getTimeTextSize().height + 20, height(0));
  // A short note: one line, and at least the minimum row.
  EXPECT_LT(list->rowAt(1)->textSize.height, 30);
  // The row is the text plus 20, but never under 40: a text 18 high would give 38 and so 40, one
  // 24 high gives 44.
  EXPECT_FLOAT_EQ(std::max(40.0f, list->rowAt(1)->textSize.height + 20), height(1));
  EXPECT_FLOAT_EQ(90, height(2));   // scale 0.99: landscape
  EXPECT_FLOAT_EQ(200, height(3));  // scale 0.98: portrait
  EXPECT_FLOAT_EQ(40, height(4));
  EXPECT_EQ(ge::FileUtils::getInstance()->getWritablePath() + "dr/favorite/voice/x.ogg", list->rowAt(4)->image);
  EXPECT_EQ("3", list->rowAt(4)->message);
  // Deleting a time mark changes nothing.
  list->deleteItem(91);
  // Id 91 belongs to the first row, which is on screen, so the count would fall to 4 if marks
  // could be deleted by id.
  EXPECT_EQ(5, list->rowCount());
}

TEST_F(NotesGl, DeleteRemovesFilesAndExportCopiesTheFileName) {
  const std::string dir = home->path() + "/caps";
  std::filesystem::create_directories(dir);
  // The contents do not matter here, only which files exist afterwards. Each PNG is the thumbnail
  // that lies beside the capture of the same name.
  for (const char* f : {"/c.jpg", "/c.png", "/d.dcm", "/d.png", "/v.ogg"}) {
    ASSERT_TRUE(zxtest::writeFile(dir + f, "x"));
  }
  captureList* list = makeList();
  // The captures are added after the load has put up the placeholder. The first one replaces it,
  // which makes the JPEG row 0.
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  list->addImageCapture(dir + "/c.jpg", 1, 1.0f);
  list->addDicomCapture(dir + "/d.dcm", 2, 1.0f);
  std::string chosen;
  list->setSelectCallback([&](std::string path, int type) { chosen = path + "#" + std::to_string(type); });
  // Export of the ticked JPEG: the chooser starts at home; "Choose" takes it.
  list->rowAt(0)->checked = true;
  const std::string out = home->path() + "/out";
  std::filesystem::create_directories(out);
  // The return value is the number of files copied. The thumbnail stays behind, as it can be made
  // again from the capture.
  EXPECT_EQ(1, list->exportCheckedTo(out));
  EXPECT_TRUE(std::filesystem::exists(out + "/c.jpg"));
  EXPECT_FALSE(std::filesystem::exists(out + "/c.png"));
  // The swipe delete of the JPEG takes its file and thumbnail; the DICOM row is chosen next.
  list->deleteItem(1);
  EXPECT_FALSE(std::filesystem::exists(dir + "/c.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/c.png"));
  // Deleting a capture hands the selection to its neighbour through the select callback, written
  // here as path, "#" and type, 2 being DICOM.
  EXPECT_EQ(dir + "/d.dcm#2", chosen);
  // A ticked voice note goes with its sound file.
  auto* voice = new KyUI::KyNotificationData();
  voice->setString("../caps/v.ogg");
  voice->setIntValue(7);
  voice->setObjectId(4);
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2042, voice, nullptr, true);
  voice->release();
  frames(2);
  ASSERT_EQ(captureList::kVoiceNote, list->rowAt(list->rowCount() - 1)->type);
  // The posted path was resolved against the writable folder. The row is pointed straight at the
  // file made above, so the deletion below does not depend on where that folder lies.
  list->rowAt(list->rowCount() - 1)->image = dir + "/v.ogg";
  // Ticks the two rows that are left, the DICOM capture and the voice note. One deleteChecked()
  // has to remove a sound file as well as a capture with its thumbnail.
  list->setAllChecked(true);
  list->deleteChecked();
  EXPECT_FALSE(std::filesystem::exists(dir + "/v.ogg"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.dcm"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/d.png"));
  EXPECT_EQ(std::vector<int>{captureList::kPlaceholder}, shownTypes(list));
}

TEST_F(NotesGl, ThumbnailsAreMadeOnceWhileScrolling) {
  const std::string dir = home->path() + "/dcm";
  std::filesystem::create_directories(dir);
  dataService::installHooks();  // the program installs them at start-up: the PNG writer
  // A file that is not DICOM leaves the default picture.
  ASSERT_TRUE(zxtest::writeFile(dir + "/bad.dcm", "not dicom"));
  // makeThumbnail() takes its job as JSON text with the file and the row's id, and returns whether
  // it wrote the PNG. On failure no PNG may be left, since a file there would pass for a finished
  // thumbnail.
  EXPECT_FALSE(captureList::makeThumbnail("{\"file\":\"" + dir + "/bad.dcm\",\"id\":1}", 0));
  EXPECT_FALSE(std::filesystem::exists(dir + "/bad.png"));
  std::filesystem::copy_file(browsetest::kCtSmall, dir + "/one.dcm");
  EXPECT_TRUE(captureList::makeThumbnail("{\"file\":\"" + dir + "/one.dcm\",\"id\":1}", 0));
  EXPECT_TRUE(std::filesystem::exists(dir + "/one.png"));
  captureList* list = makeList(600, 700);
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  // Each row gets its own copy of the image, and so its own PNG and its own job; rows sharing one
  // file could not show whether a job was queued twice.
  for (int i = 0; i < 200; ++i) {
    const std::string file = dir + "/f" + std::to_string(i) + ".dcm";
    std::filesystem::copy_file(browsetest::kCtSmall, file);
    list->addDicomCapture(file, 1000 + i, 1.0f);
  }
  KyUI::KyListView* table = list->getListView();
  // Down and up, twice over, so rows leave the view and come back. At 90 a row, a step of 4 moves
  // 360, about half of the 700 shown, and skips no row. A list that queued a job at each drawing
  // would count far beyond 200.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 200; i += 4) {
      table->scrollToIndex(i, false);
      frames(1);
    }
    for (int i = 199; i >= 0; i -= 4) {
      table->scrollToIndex(i, false);
      frames(1);
    }
  }
  EXPECT_EQ(200, list->thumbnailJobsQueued()) << "every row drawn, each queued once";
  // The jobs are still being worked off after the scrolling ends. Waiting for the first and the
  // last file does not assume the order in which the worker takes them.
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir + "/f199.png") && std::filesystem::exists(dir + "/f0.png"); }));
  // Threads of the process stay few: one worker per list. The GL driver's rasteriser
  // threads (one per core) are not the program's.
  int threads = 0;
  std::string names;
  // Linux lists one directory per thread here, with the thread's name in its comm file. The limit
  // of 40 leaves room for threads of the libraries, while one thread for each of the 200 rows
  // would go far beyond it.
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe", 0) == 0) continue;
    ++threads;
    names += name + " ";
  }
  EXPECT_LT(threads, 40) << names;
}

TEST_F(NotesGl, TypedNotePostsAndAddsARow) {
  captureList* list = makeList();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  Seen notes;
  observe(editMsg::kTextNote, &notes);
  editMsg* editor = editMsg::create();
  editor->setContentSize(ge::Size(600, 100));
  scene->addChild(editor);
  editor->setupControls();
  auto* box = dynamic_cast<ge::ui::EditBox*>(editor->getTextInput());
  ASSERT_NE(nullptr, box);
  // Return on an empty box is sent straight to the handler. It has to be checked before the
  // typing, while the list of seen notes is still empty.
  box->setText("");
  editor->editBoxReturn(box);
  frames(2);
  EXPECT_TRUE(notes.texts.empty()) << "an empty text is not sent";
  // Typed into the window: a touch opens the box, then the keys and Return.
  tap(box);
  // The pause of 60 ms between keys gives the frame loop time to take each one. The "--" ends
  // xdotool's options, so the text could even begin with a dash.
  xdotool({"type", "--delay", "60", "--", "left lung nodule"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(pumpUntil([&] { return list->rowAt(list->rowCount() - 1)->type == captureList::kTextNote; }));
  // One Return has four effects, checked in turn: a single message, a row with the same text, an
  // emptied box and a stored record of type 5.
  EXPECT_EQ(std::vector<std::string>{"left lung nodule"}, notes.texts);
  EXPECT_EQ("left lung nodule", list->rowAt(list->rowCount() - 1)->message);
  EXPECT_EQ(std::string(""), box->getText());
  EXPECT_EQ("1", sql("select count(*) from favorite where type=5"));
}

TEST_F(NotesGl, VoiceNoteAfterConsentFromAnInjectedTone) {
  const std::string tone = home->path() + "/tone.wav";
  // Three seconds of a 440 Hz sine, mono at 16 kHz and 16 bits, at half volume. This file takes
  // the place of the microphone.
  ASSERT_EQ(0, zxtest::run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "3",
                            "sine", "440", "vol", "0.5"}).exitCode);
  NotesTestApp app;
  ge::audio::installAudioRecorder();
  ge::audio::setRecorderInputFile(tone);
  // Two clocks are at work. This one decides the length that is posted with the note, while the
  // sound in the file grows with real time. Both have to move for a note to come out right.
  long long fakeSeconds = 1000;
  editMsg::TEST_setClock([&](KyUI::KyTimeOfDay& t) {
    t.seconds = fakeSeconds;
    t.microseconds = 0;
  });
  Seen voices;
  observe(editMsg::kVoiceNote, &voices);
  editMsg* editor = editMsg::create();
  editor->setContentSize(ge::Size(600, 100));
  scene->addChild(editor);
  editor->setupControls();
  auto* speak = dynamic_cast<ge::ui::Button*>(editor->getDescendantByName("btnTouchSpeak"));
  ASSERT_NE(nullptr, speak);
  // Switches the bar from typing to speaking: the speak button appears and the text box hides.
  editor->onButton(editor->getDescendantByName("btnVoice"));
  EXPECT_TRUE(speak->isVisible());
  EXPECT_FALSE(editor->getTextInput()->isVisible());

  // Consent first: the click asks and records nothing; "Agree" stores "2".
  writeEncodedSetting("mac_voice_prompt", "1", true);
  // With the setting at "1" this click only raises the question. The answer arrives as a message
  // for this editor and stores "2", and a further click is needed to start recording.
  editor->onButton(speak);
  EXPECT_FALSE(editor->isRecording());
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, editMsg::kMicrophoneAgreed, nullptr,
                                                              editor, true);
  frames(2);
  EXPECT_EQ("2", readEncodedSetting("mac_voice_prompt", "0", true));

  editor->onButton(speak);
  ASSERT_TRUE(editor->isRecording());
  EXPECT_EQ("Stop", speak->getTitleText());
  const std::string file = editor->getVoicePath();
  // 3.4 s of real time let the 3 s tone run out completely. The recording ends with its input,
  // which is why the file is checked for 3.0 s and not 3.4 s.
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(3400)) frames(1);
  fakeSeconds += 3;
  editor->onButton(speak);
  EXPECT_FALSE(editor->isRecording());
  EXPECT_NE("Stop", speak->getTitleText());
  frames(2);
  ASSERT_EQ(std::vector<int>{3}, voices.ints);
  // The message carries the path relative to the writable folder, so it stays right if that folder
  // moves; getVoicePath() gives the full path.
  EXPECT_EQ("dr/favorite/voice/" + std::filesystem::path(file).filename().string(), voices.texts[0]);
  zxtest::RunResult kind = zxtest::run({"file", "-b", file});
  EXPECT_NE(std::string::npos, kind.output.find("Opus audio")) << kind.output;
  zxtest::RunResult length = zxtest::run({"soxi", "-D", file});
  if (length.exitCode == 0) {
    EXPECT_NEAR(3.0, std::atof(length.output.c_str()), 0.1) << length.output;
  } else {
    // sox without its Opus handler (libsox-fmt-all): libsndfile reads the length.
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, sound) << length.output;
    // The format word holds container and codec together, so each is masked out before it is
    // compared.
    EXPECT_EQ(SF_FORMAT_OGG, info.format & SF_FORMAT_TYPEMASK);
    EXPECT_EQ(SF_FORMAT_OPUS, info.format & SF_FORMAT_SUBMASK);
    // Frames divided by rate give seconds: 144000 frames at 48000 a second are 3.0.
    EXPECT_NEAR(3.0, static_cast<double>(info.frames) / info.samplerate, 0.1);
    sf_close(sound);
  }

  // Under two seconds: no file, nothing posted.
  editor->onButton(speak);
  ASSERT_TRUE(editor->isRecording());
  const std::string shortFile = editor->getVoicePath();
  frames(5);
  // The fake clock moves by 1 s, below the limit of 2 s, whatever real time the five frames took.
  fakeSeconds += 1;
  editor->onButton(speak);
  frames(2);
  EXPECT_FALSE(std::filesystem::exists(shortFile));
  // The one entry is the note of 3 seconds from above; the short one added none.
  EXPECT_EQ(1u, voices.ints.size());
}

// A start that fails still turns the title to "Stop"; the next click ends nothing and
// gives the title back, without a note.
TEST_F(NotesGl, FailedRecorderStartShowsStopUntilTheNextClick) {
  NotesTestApp app;
  ge::AudioRecorder::factory() = nullptr;  // no recorder at all
  // Consent is stored beforehand, so the first click goes straight to starting the recorder and
  // meets the missing factory.
  writeEncodedSetting("mac_voice_prompt", "2", true);
  editMsg* editor = editMsg::create();
  editor->setContentSize(ge::Size(600, 100));
  scene->addChild(editor);
  editor->setupControls();
  auto* speak = dynamic_cast<ge::ui::Button*>(editor->getDescendantByName("btnTouchSpeak"));
  ASSERT_NE(nullptr, speak);
  const std::string title = speak->getTitleText();
  editor->onButton(speak);
  EXPECT_FALSE(editor->isRecording());
  EXPECT_EQ("Stop", speak->getTitleText());
  editor->onButton(speak);
  EXPECT_FALSE(editor->isRecording());
  EXPECT_EQ(title, speak->getTitleText());
}

TEST_F(NotesGl, FolderExportZipsIntoTheChosenFolder) {
  const std::string source = home->path() + "/store/study";
  ASSERT_TRUE(zxtest::writeFile(source + "/a.dcm", "aaaa"));
  ASSERT_TRUE(zxtest::writeFile(source + "/s1/b.dcm", "bbbb"));
  // The second name contains path separators. Used as it stands in a path it would lead out of the
  // chosen folder, so finding two archives directly in that folder shows that a name cannot move
  // the file elsewhere.
  for (const char* name : {"DOE^JOHN", "../../x"}) {
    shareTo* panel = shareTo::create();
    // The panel takes itself out of the scene when the export is over. Without this reference it
    // could be gone before getParent() is asked.
    panel->retain();
    scene->addChild(panel);
    panel->share(source, name);
    frames(2);
    // The chooser is added to the scene and not to the panel, so it is looked up there.
    ge::Node* chooser = scene->getChildByName("chooseFolder");
    ASSERT_NE(nullptr, chooser);
    tap(chooser->getDescendantByName("btnChoose"));
    ASSERT_TRUE(pumpUntil([&] { return panel->getParent() == nullptr; }));
    panel->release();
  }
  std::vector<std::string> zips;
  // Only the folder itself is read, not the folders below it, so an archive written anywhere
  // deeper is not counted.
  for (auto& e : std::filesystem::directory_iterator(home->path()))
    if (e.path().extension() == ".zip") zips.push_back(e.path().string());
  ASSERT_EQ(2u, zips.size()) << "both archives in the chosen folder";
  for (const std::string& zip : zips) {
    zxtest::RunResult list = zxtest::run({"unzip", "-l", zip});
    // Entries keep the name of the exported folder and the structure below it.
    EXPECT_NE(std::string::npos, list.output.find("study/a.dcm")) << list.output;
    EXPECT_NE(std::string::npos, list.output.find("study/s1/b.dcm")) << list.output;
  }
  // Cancel in the chooser: no archive, the panel goes.
  shareTo* panel = shareTo::create();
  panel->retain();
  scene->addChild(panel);
  panel->share(source, "C");
  frames(2);
  ge::Node* chooser = scene->getChildByName("chooseFolder");
  ASSERT_NE(nullptr, chooser);
  tap(chooser->getDescendantByName("btnCancel"));
  frames(2);
  EXPECT_EQ(nullptr, panel->getParent());
  panel->release();
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(home->path())) count += e.path().extension() == ".zip";
  EXPECT_EQ(2, count);
}

// The chooser's hold on the panel goes with the chooser: answered (Cancel) or not (its
// scene torn down under it, as when the program's window closes).
TEST_F(NotesGl, FolderExportPanelIsReleasedWithItsChooser) {
  const std::string source = home->path() + "/store/study";
  ASSERT_TRUE(zxtest::writeFile(source + "/a.dcm", "aaaa"));
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "cancelled" : "chooser gone without an answer");
    shareTo* panel = shareTo::create();
    panel->retain();
    scene->addChild(panel);
    panel->share(source, "N");
    frames(2);
    ge::Node* chooser = scene->getChildByName("chooseFolder");
    ASSERT_NE(nullptr, chooser);
    if (answered)
      tap(chooser->getDescendantByName("btnCancel"));
    else
      chooser->removeFromParent();
    frames(2);
    // After Cancel the panel has already left the scene, and this call changes nothing. Without an
    // answer it is still there and has to be taken out, so that both rounds end with the same
    // count.
    panel->removeFromParent();
    // The reference from create() went with the frame's pool and the scene's with the removal.
    // Anything above 1 would be a hold left over from the chooser's callback.
    EXPECT_EQ(1u, panel->getReferenceCount()) << "only the test holds the panel";
    panel->release();
  }
}

TEST_F(NotesGl, CancelledFolderExportKeepsWhatItWrote) {
  const std::string source = home->path() + "/big/study";
  // 200 files of 256 KB of noise, about 50 MB, which hardly compresses. That keeps the zip busy
  // long enough for the cancel to arrive while it runs.
  std::string noise(256 * 1024, '\0');
  unsigned state = 12345;
  // A linear congruential generator with a fixed seed, so each run gets the same bytes. The top
  // byte is taken because the low bits of such a generator repeat after short periods.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(zxtest::writeFile(source + "/f" + std::to_string(i) + ".dcm", noise + std::to_string(i)));
  const std::string out = home->path() + "/out";
  std::filesystem::create_directories(out);
  shareTo* panel = shareTo::create();
  panel->retain();
  scene->addChild(panel);
  panel->share(source, "BIG");
  frames(2);
  ge::Node* chooser = scene->getChildByName("chooseFolder");
  ASSERT_NE(nullptr, chooser);
  // Into "out", then choose it.
  auto* entries = chooser->getDescendantByName("entries");
  ASSERT_NE(nullptr, entries);
  ge::Node* outEntry = entries->getDescendantByName("out");
  ASSERT_NE(nullptr, outEntry);
  // A tap on a folder's entry goes into it, and "Choose" then takes the folder being shown.
  tap(outEntry);
  tap(chooser->getDescendantByName("btnChoose"));
  // The zip has to be under way by now, or the cancel below would reach a panel with nothing to
  // stop.
  ASSERT_TRUE(panel->isZipping());
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, shareTo::kCancelPressed, nullptr,
                                                              nullptr, true);
  ASSERT_TRUE(pumpUntil([&] { return panel->getParent() == nullptr; }));
  panel->release();
  frames(2);
  int archives = 0;
  for (auto& e : std::filesystem::directory_iterator(out)) archives += e.path().extension() == ".zip";
  EXPECT_EQ(1, archives) << "a partly written archive is not removed";
}

namespace {
// The zip below waits in its first progress report until the test lets it go on.
std::atomic<bool> g_zipWaiting{false}, g_zipGoOn{false};
// Runs on the zipping thread. Once the test has set g_zipGoOn, later reports pass straight
// through.
void holdingProgress(int, ge::Ref*) {
  g_zipWaiting = true;
  while (!g_zipGoOn) std::this_thread::yield();
}
}  // namespace

// The overlay's cancel (1003) reaches every export panel and stops whichever zip runs, also
// one this panel did not start: the zip routine's cancel request is process-wide.
TEST_F(NotesGl, CancelStopsTheRunningZipWhoeverStartedIt) {
  const std::string source = home->path() + "/other/study";
  // Laid out like a command line: a stand-alone first element where a program's name would be, the
  // output option with the archive, the source folder, then the files one by one.
  std::vector<std::string> args = {".", "-o", home->path() + "/other.zip", source};
  for (int i = 0; i < 3; ++i) {
    const std::string file = source + "/f" + std::to_string(i) + ".dcm";
    ASSERT_TRUE(zxtest::writeFile(file, "data " + std::to_string(i)));
    args.push_back(file);
  }
  shareTo* idle = shareTo::create();
  idle->retain();
  scene->addChild(idle);
  ASSERT_FALSE(idle->isZipping());
  // The flags are globals and keep their values between runs in one process, so they are set back
  // before the thread starts.
  g_zipWaiting = false;
  g_zipGoOn = false;
  // Starts at 1, so a result that was never written cannot be mistaken for the cancel's -1000.
  int result = 1;
  // No ASSERT may stand between here and the join: it would return from the test with the thread
  // still joinable, and that ends the process. The argv pointers point into args, which outlives
  // the join.
  std::thread zipper([&] {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    result = zipMain(static_cast<int>(argv.size()), argv.data(), holdingProgress, nullptr);
  });
  while (!g_zipWaiting) std::this_thread::yield();
  // The zip is now held inside its first report, so the cancel surely falls into a running zip. It
  // is let go only after the message has been delivered.
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, shareTo::kCancelPressed, nullptr,
                                                              nullptr, true);
  frames(2);
  g_zipGoOn = true;
  zipper.join();
  EXPECT_EQ(-1000, result) << "cancelled before its next file";
  EXPECT_EQ(scene, idle->getParent()) << "the idle panel stays";
  idle->removeFromParent();
  idle->release();
}

TEST_F(NotesGl, ShareLinkIsCopiedOnOpeningAndAgainOnAClickAndPastedLinksAreChecked) {
  // Set before the panels are made: this is the service that the pasted links further down are
  // measured against.
  writeEncodedSetting("app_server_url", "https://links.example.org", true);
  // A known other text, so that finding the link later proves the panel put it there.
  ge::Device::setClipboardString("before");
  cloudLink* share = cloudLink::create(scene);
  ASSERT_NE(nullptr, share);
  const std::string link = "https://links.example.org/l.php?" + std::string(40, 'k');
  // The first argument picks the use of the panel: 1 shows a link to pass on, while 0 below takes
  // one from the clipboard.
  share->setLink(1, link);
  frames(2);
  colourCount("share-link", 0, 0, 0);  // draws and saves the window
  {
    // The field draws its own frame ("uitoolres/editfocus.png", 7d8893) along its left edge.
    KyUI::KyTextField* field = share->getTextField();
    ASSERT_NE(nullptr, field);
    const ge::Vec2 corner = field->convertToWorldSpace(ge::Vec2(0, 0));
    const int y = static_cast<int>(corner.y + field->getContentSize().height / 2);
    int edge = 0;
    // Looks at four pixels at half the field's height, from its left edge inwards. One pixel near
    // the frame's colour is enough, and the wide tolerance of 30 allows for scaling and blending.
    for (int x = static_cast<int>(corner.x); x < static_cast<int>(corner.x) + 4; ++x) {
      unsigned char rgb[3];
      pixel(x, y, rgb);
      edge += std::abs(rgb[0] - 0x7d) < 30 && std::abs(rgb[1] - 0x88) < 30 && std::abs(rgb[2] - 0x93) < 30;
    }
    EXPECT_GT(edge, 0) << "the link field's frame";
  }
  EXPECT_EQ(link, ge::Device::getClipboardString()) << "copied on opening, before any click";
  // The check above asks this program itself; xclip shows that another program is given the same
  // text.
  EXPECT_EQ(link, xclipOutput(link));
  ASSERT_NE(nullptr, share->getTextField());
  // The field shows a shortened form: of the 72 characters the first 15, six dots and the last 25,
  // which makes 46. The clipboard has the whole link.
  EXPECT_EQ(link.substr(0, 15) + "......" + link.substr(link.size() - 25), share->getTextField()->getString());
  // The button copies it again after something else took the clipboard.
  ge::Device::setClipboardString("between");
  EXPECT_EQ("between", xclipOutput("between"));
  share->onButton(share->getDescendantByName("btnClipboard"));
  EXPECT_EQ(link, ge::Device::getClipboardString());
  EXPECT_EQ(link, xclipOutput(link));
  share->onButton(share->getDescendantByName("btnCmd"));
  frames(2);

  Seen pasted;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      scene, scene,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { pasted.texts.push_back(d->getString()); },
      cloudLink::kPastedLinkMessage, nullptr);
  // The first text names another server and has to be dropped without a message. The second is the
  // link shared above and has to arrive in full, not in the field's shortened form.
  for (const std::string& text : {std::string("https://other.example.org/l.php?kkk"), link}) {
    cloudLink* download = cloudLink::create(scene);
    download->setLink(0, "");
    ge::Device::setClipboardString(text);
    download->onButton(download->getDescendantByName("btnClipboard"));
    download->onButton(download->getDescendantByName("btnCmd"));
    frames(3);
  }
  EXPECT_EQ(std::vector<std::string>{link}, pasted.texts) << "only the service's link, whole";
}

TEST_F(NotesGl, PictureViewFillsTheWindowBelowItsHeaderAndEscapePops) {
  // At this size the expected numbers are fixed: 768 less a header of 100 leaves the picture 668.
  // The fixture's 1280 by 800 is put back at the end, since colourCount() and other positions rely
  // on it.
  view->setDesignResolutionSize(1024, 768, ge::ResolutionPolicy::EXACT_FIT);
  spriteViewScene* picture = spriteView::createScene();
  ASSERT_NE(nullptr, picture);
  director->pushScene(picture);
  frames(3);
  auto* sprite = dynamic_cast<KyUI::KySpriteView*>(picture->getDescendantByTag(spriteViewScene::kSpriteViewTag));
  ASSERT_NE(nullptr, sprite);
  EXPECT_FLOAT_EQ(1024, sprite->getContentSize().width);
  EXPECT_FLOAT_EQ(668, sprite->getContentSize().height);
  ge::Node* back = picture->getDescendantByName("goBack");
  ge::Node* share = picture->getDescendantByName("btnExport");
  ASSERT_NE(nullptr, back);
  ASSERT_NE(nullptr, share);
  // The middle of the export button's right edge, in world coordinates. It has to lie 15 in from
  // the window's right side, at 1009.
  const ge::Vec2 right = share->convertToWorldSpace(ge::Vec2(share->getContentSize().width, share->getContentSize().height / 2));
  const ge::Vec2 level = back->convertToWorldSpace(ge::Vec2(0, back->getContentSize().height * back->getAnchorPoint().y));
  EXPECT_NEAR(1024 - 15, right.x, 0.5);
  // A node's position is given in its parent's space, so it is converted through the parent. Both
  // buttons have to hang at the same height.
  EXPECT_NEAR(level.y, share->getParent()->convertToWorldSpace(share->getPosition()).y, 0.5);
  ge::EventKeyboard escape(ge::EventKeyboard::KeyCode::KEY_ESCAPE, false);
  ge::getEventDispatcher()->dispatchEvent(&escape);
  frames(3);
  // pushScene() kept the first scene underneath, so popping the picture makes it the running one
  // again.
  EXPECT_EQ(scene, director->getRunningScene());
  view->setDesignResolutionSize(1280, 800, ge::ResolutionPolicy::EXACT_FIT);
}

TEST_F(NotesGl, VoiceBubblePlaysTheNoteWithSpeakerFrames) {
  // A child run of the next test names the tone; alone it makes its own.
  std::string tone = std::getenv("ZX_NOTES_TONE") != nullptr ? std::getenv("ZX_NOTES_TONE") : "";
  if (tone.empty()) {
    tone = home->path() + "/note.wav";
    ASSERT_EQ(0, zxtest::run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "2",
                              "sine", "440", "vol", "0.5"}).exitCode);
  }
  captureList* list = makeList();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  for (int id : {501, 502}) {
    auto* voice = new KyUI::KyNotificationData();
    voice->setString("x.ogg");
    voice->setIntValue(id);
    // The length of 2 s matches the tone. It also sets how long the speaker animation runs, which
    // the end of the test checks.
    voice->setObjectId(2);
    KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2042, voice, nullptr, true);
    voice->release();
  }
  frames(3);
  ASSERT_EQ(2, list->rowCount());
  // The posted name has no sound behind it. The rows are pointed at the tone and the table is then
  // reloaded, so that its cells are built from the changed rows.
  for (int i = 0; i < 2; ++i) list->rowAt(i)->image = tone;
  KyUI::KyListView* table = list->getListView();
  table->reloadData();
  frames(2);
  KyUI::KyTableViewCell* first = table->cellAtIndex(0);
  KyUI::KyTableViewCell* second = table->cellAtIndex(1);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // The rectangle is in the cell's own coordinates, as are the touch points made from it. The
  // notes have equal lengths and so equal bubbles, which is why the first one's rectangle also
  // serves for the second.
  const ge::Rect bubble = list->rowAt(0)->voiceRect;
  // Left of the bubble: nothing plays.
  list->tableCellTouched(table, first, ge::Vec2(bubble.origin.x - 5, bubble.size.height / 2));
  EXPECT_EQ(nullptr, list->getPlayingIcon());
  list->tableCellTouched(table, second, ge::Vec2(bubble.origin.x + 10, bubble.size.height / 2));
  ASSERT_NE(nullptr, list->getPlayingIcon());
  EXPECT_EQ(second, list->getPlayingIcon()->getParent());
  // A touch on the other note moves the animation there.
  list->tableCellTouched(table, first, ge::Vec2(bubble.origin.x + 10, bubble.size.height / 2));
  ge::Sprite* speaker = list->getPlayingIcon();
  ASSERT_NE(nullptr, speaker);
  EXPECT_EQ(first, speaker->getParent());
  // Tag 302 is the speaker picture of a voice cell, and its user string is the number of the frame
  // it shows. "1" means that the second note's picture is at rest again.
  EXPECT_EQ("1", second->getDescendantByTag(302)->getUserString());
  std::string frameSequence = speaker->getUserString();
  const auto begin = std::chrono::steady_clock::now();
  // Samples the speaker for one second and notes a frame only when it changes: 1, 1, 2, 2, 3, 1 is
  // kept as "1231".
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(1000)) {
    frames(1);
    const std::string n = speaker->getUserString();
    if (n != std::string(1, frameSequence.back())) frameSequence += n;
  }
  EXPECT_EQ(0u, std::string("1231231").find(frameSequence.substr(0, 4))) << frameSequence;
  // The check above would also accept a start as short as "12". Four entries within the second
  // mean at least three changes, so the animation really went round.
  EXPECT_GE(frameSequence.size(), 4u) << frameSequence;
  // Let the note play out, then rebuild its cell: the list lets go of the speaker.
  while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(3500)) frames(1);
  EXPECT_EQ("1", speaker->getUserString()) << "back to the first frame after the note's length";
  table->updateCellAtIndex(0);
  frames(1);
  // The rebuilt cell no longer has the old speaker, and a pointer kept to it would be stale.
  EXPECT_EQ(nullptr, list->getPlayingIcon());
}

TEST_F(NotesGl, VoicePlaybackReachesTheLoopbackRender) {
  const std::string tone = home->path() + "/note.wav";
  ASSERT_EQ(0, zxtest::run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "2",
                            "sine", "440", "vol", "0.5"}).exitCode);
  const std::string mix = home->path() + "/mix.wav";
  const std::string conf = home->path() + "/alsoft.conf";
  // Makes OpenAL Soft write its mix to a wave file instead of playing it. The setting has to be
  // there when the library starts, so the playing is done by a child process with its own
  // environment.
  ASSERT_TRUE(zxtest::writeFile(conf, "[general]\ndrivers=wave\nsample-type=int16\nfrequency=44100\n"
                                      "channels=stereo\n[wave]\nfile=" + mix + "\n"));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink() does not terminate what it writes, which is why one byte of the buffer was held
  // back for the zero.
  self[n] = 0;
  // Runs this same program with only the bubble test. ALSOFT_DRIVERS is removed because it would
  // override the driver named in the configuration, and ZX_NOTES_TONE hands over the tone, so that
  // both tests speak of the same sound.
  const zxtest::RunResult child = zxtest::run(
      {"env", "-u", "ALSOFT_DRIVERS", "ALSOFT_CONF=" + conf, "ZX_NOTES_TONE=" + tone, self,
       "--gtest_filter=NotesGl.VoiceBubblePlaysTheNoteWithSpeakerFrames"},
      120);
  ASSERT_EQ(0, child.exitCode) << child.output;
  const zxtest::RunResult stat = zxtest::run({"sox", mix, "-n", "remix", "1", "stat"});
  const size_t at = stat.output.find("Rough   frequency:");
  ASSERT_NE(std::string::npos, at) << stat.output;
  // The label is 18 characters long, three spaces included, so the number is read from right
  // behind it; atof() skips the blanks in between. From 410 to 470 Hz is accepted, as the estimate
  // is rough.
  const double hz = std::atof(stat.output.c_str() + at + 18);
  EXPECT_NEAR(440, hz, 30) << stat.output;
}

TEST_F(NotesGl, NothingTickedLeavesTheHistoryAndSaysSo) {
  const std::string dir = home->path() + "/caps";
  ASSERT_TRUE(zxtest::writeFile(dir + "/c.jpg", "x"));
  captureList* list = makeList();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() > 0; }));
  list->addImageCapture(dir + "/c.jpg", 1, 1.0f);
  int selected = 0;
  list->setSelectCallback([&](std::string, int) { ++selected; });
  const std::string status = AppConfig::getInstance()->getText("favorite_status1");
  ASSERT_FALSE(status.empty());
  // Both commands go through the same checks, called through pointers to members. With nothing
  // ticked each shows the status text and leaves rows, files and selection alone.
  for (void (captureList::*command)() : {&captureList::deleteChecked, &captureList::exportChecked}) {
    // The text from the first command would otherwise still be there and satisfy the check for the
    // second.
    if (auto* old = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"))) old->setString("");
    (list->*command)();
    frames(2);
    auto* toast = dynamic_cast<ge::ui::Text*>(scene->getDescendantByName("messageBox.text"));
    ASSERT_NE(nullptr, toast);
    EXPECT_EQ(status, toast->getString());
    EXPECT_EQ(nullptr, scene->getChildByName("chooseFolder")) << "no folder asked for";
    EXPECT_EQ(0, selected) << "no row chosen";
    EXPECT_EQ(std::vector<int>{captureList::kJpeg}, shownTypes(list));
    EXPECT_TRUE(std::filesystem::exists(dir + "/c.jpg"));
  }
}

TEST_F(NotesGl, HistoryScrollsToItsEndAtThePaceOfEachChange) {
  insertFavorites(std::vector<int>(30, captureList::kTextNote));
  // Thirty notes of at least 40 each make 1200 or more in a list 300 high, so there is a long way
  // to scroll.
  captureList* list = makeList(600, 300);
  KyUI::KyListView* table = list->getListView();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() == 30; }));
  frames(2);
  EXPECT_FALSE(table->isAutoScrolling()) << "the load jumps to the end";
  // Offset 0 is the end of the list, and the top has a negative offset.
  EXPECT_NEAR(0, table->getContentOffset().y, 0.5);
  EXPECT_GT(colourCount("history-indicator", 0x3d, 0x9b, 0xe9), 100) << "the blue scroll indicator";
  EXPECT_LT(colourCount("history-indicator", 0xff, 0xff, 0xff), 100);
  // From the top: the share of the way covered 0.1 s after the start, then the end.
  auto covered = [&](const std::function<void()>& start) {
    table->jumpToTop();
    start();
    // Read after the start, because an added row makes the content longer and so moves the top
    // further away.
    const float from = table->getContentOffset().y;
    EXPECT_LT(from, -100);
    EXPECT_TRUE(table->isAutoScrolling());
    // The table is stepped by hand rather than by frames, so the time that has passed is exactly
    // 0.1 s. From -900 to -450 would be a share of 450 / 900 = 0.5. The loop below then gives the
    // scroll up to 2 s more to arrive.
    table->update(0.1f);
    const float share = (table->getContentOffset().y - from) / -from;
    for (int i = 0; i < 100 && table->isAutoScrolling(); ++i) table->update(0.02f);
    EXPECT_NEAR(0, table->getContentOffset().y, -from * 0.01) << "at the end";
    return share;
  };
  EXPECT_NEAR(0.5, covered([&] { list->addImageCapture("/nowhere/a.jpg", 900, 1.0f); }), 0.02)
      << "an added capture: 0.2 s at an even pace";
  // A third of the 0.3 s has passed. With a quadratic slowing the share is 1 - (2/3)^2 = 5/9,
  // about 0.56, against 1/3 at an even pace. This has to follow the added capture directly, since
  // that capture is what makes the next refresh scroll.
  EXPECT_NEAR(5.0 / 9.0, covered([&] { list->refresh(); }), 0.02) << "the next refresh: 0.3 s, slowing";
  table->jumpToTop();
  list->refresh();
  EXPECT_FALSE(table->isAutoScrolling()) << "only the first refresh after an append scrolls";
}

TEST_F(NotesGl, FolderExportPanelDestroyedUncleanedLeavesNoObserver) {
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  ASSERT_FALSE(center->hasObservers(shareTo::kCancelPressed));
  // The observer is registered by create() itself. A panel that was never in a scene also never
  // leaves one, so only its destructor can take the observer away.
  ASSERT_NE(nullptr, shareTo::create());  // never added: the frame's pool takes it
  EXPECT_TRUE(center->hasObservers(shareTo::kCancelPressed));
  frames(1);
  EXPECT_FALSE(center->hasObservers(shareTo::kCancelPressed));
  // With the panel gone, the message must find nobody; an observer left behind would be called on
  // a destroyed object.
  center->postNotification(nullptr, shareTo::kCancelPressed, nullptr, nullptr, true);
  frames(1);
}

namespace {
// Writes a few bytes at once and counts its stops.
class NotesFakeRecorder : public ge::AudioRecorder {
 public:
  // The counter belongs to the test and has to outlive the recorder.
  NotesFakeRecorder(std::string url, int* stops) : url_(std::move(url)), stops_(stops) {}
  // The file appears as soon as recording starts, so the note has a sound file without a
  // microphone or any waiting.
  bool record() override { return zxtest::writeFile(url_, "sound"); }
  void stop() override { ++*stops_; }
  void updateMeters() override {}
  float peakPower(int) override { return -20; }

 private:
  std::string url_;
  int* stops_;
};
}  // namespace

TEST_F(NotesGl, RemovedBarEndsItsRecordingAndASecondStartKeepsTheFirst) {
  NotesTestApp app;
  int stops = 0;
  ge::AudioRecorder::factory() = [&](const std::string& url, const ge::AudioRecorderSettings&) {
    return std::unique_ptr<ge::AudioRecorder>(new NotesFakeRecorder(url, &stops));
  };
  long long fakeSeconds = 1000;
  editMsg::TEST_setClock([&](KyUI::KyTimeOfDay& t) {
    t.seconds = fakeSeconds;
    t.microseconds = 0;
  });
  Seen voices;
  observe(editMsg::kVoiceNote, &voices);
  editMsg* editor = editMsg::create();
  // Keeps the bar alive after its removal, as its state is read afterwards.
  editor->retain();
  editor->setContentSize(ge::Size(600, 100));
  scene->addChild(editor);
  editor->setupControls();
  editor->onTouchSpeak(nullptr, ge::ui::Widget::TouchEventType::BEGAN);
  ASSERT_TRUE(editor->isRecording());
  const std::string file = editor->getVoicePath();
  // The recording picture is a child of the scene, not of the bar. It does not vanish with the
  // bar, which has to remove it itself.
  EXPECT_NE(nullptr, scene->getChildByTag(editMsg::kRecordSpriteTag));
  fakeSeconds += 3;
  // A second touch without an end to the first. The path must stay the same, and so must the
  // starting time, which the length below shows.
  editor->onTouchSpeak(nullptr, ge::ui::Widget::TouchEventType::BEGAN);
  EXPECT_EQ(file, editor->getVoicePath());
  fakeSeconds += 1;
  editor->removeFromParent();
  EXPECT_EQ(1, stops) << "the microphone is let go";
  EXPECT_FALSE(editor->isRecording());
  EXPECT_EQ(nullptr, scene->getChildByTag(editMsg::kRecordSpriteTag));
  frames(2);
  // The clock went from 1000 to 1003 at the second touch and to 1004 at the removal: 4 s from the
  // first start, where a restart would have given 1 s and no note.
  EXPECT_EQ(std::vector<int>{4}, voices.ints) << "measured from the first start";
  EXPECT_EQ("dr/favorite/voice/" + std::filesystem::path(file).filename().string(),
            voices.texts.empty() ? "" : voices.texts[0]);
  editor->release();
}

// A row's swipe menu holds the trash button "del" for captures and notes and nothing for
// time marks or the placeholder; "del" deletes its row and its record. Only capture rows
// have a tick box, and a tap on it ticks the row; a tap on a capture's picture chooses it.
TEST_F(NotesGl, RowMenusTickBoxesAndPictureTapsActOnTheirRow) {
  // The time mark stands between two other rows, so the tidy at load leaves it and four rows are
  // shown.
  insertFavorites({captureList::kJpeg, captureList::kTimeMark, captureList::kTextNote, captureList::kVoiceNote});
  captureList* list = makeList();
  ASSERT_TRUE(pumpUntil([&] { return list->rowCount() == 4; }));
  frames(2);
  KyUI::KyTableView* table = list->getListView();
  ASSERT_EQ((std::vector<int>{captureList::kJpeg, captureList::kTimeMark, captureList::kTextNote,
                              captureList::kVoiceNote}),
            shownTypes(list));
  // Prepares a menu as for a swipe on the row: no width yet, a height of 60 and the row's index.
  // The list fills it and widens it to its button. Nothing here retains the menu, so it is used
  // before the next frame.
  auto menuOf = [&](int index) {
    KyUI::KyTableViewMenu* menu = KyUI::KyTableViewMenu::create();
    menu->setContentSize(ge::Size(0, 60));
    menu->setIndex(index);
    list->tableCellLeftMenu(table, menu);
    return menu;
  };
  for (int i = 0; i < list->rowCount(); ++i) {
    SCOPED_TRACE(i);
    const bool mark = list->rowAt(i)->type == captureList::kTimeMark;
    KyUI::KyTableViewMenu* menu = menuOf(i);
    auto* del = dynamic_cast<ge::ui::Button*>(menu->getChildByName("del"));
    EXPECT_EQ(!mark, menu->isVisible());
    ASSERT_EQ(!mark, del != nullptr);
    if (del != nullptr) {
      EXPECT_GT(menu->getContentSize().width, 0.f);
      EXPECT_FLOAT_EQ(del->getNormalTextureSize().width, menu->getContentSize().width);
    }
    KyUI::KyTableViewCell* cell = table->cellAtIndex(i);
    ASSERT_NE(nullptr, cell);
    // Tag 200 is the tick box, and row 0 is the only capture among the four.
    EXPECT_EQ(i == 0, cell->getChildByTag(200) != nullptr) << "a tick box on the capture only";
  }

  // A tap on the tick box ticks the row; a tap on the picture chooses the capture, a tap
  // beside it in the row does not.
  int chosen = 0;
  // A JPEG adds 1 and another type 100, so a total of 1 means exactly one choice and of the right
  // kind.
  list->setSelectCallback([&](std::string, int type) { chosen += type == 1 ? 1 : 100; });
  KyUI::KyTableViewCell* capture = table->cellAtIndex(0);
  tap(capture->getChildByTag(200));
  EXPECT_TRUE(list->rowAt(0)->checked);
  EXPECT_EQ(0, chosen) << "the tick box chooses nothing";
  // The picture hangs from its top right corner: a point just inside it.
  const ge::Vec2 corner = capture->getChildByTag(100)->getPosition();
  const ge::Vec2 inside = director->convertToUI(capture->convertToWorldSpace(corner - ge::Vec2(10, 10)));
  tapScreen(inside.x, inside.y);
  EXPECT_EQ(1, chosen);
  const ge::Vec2 beside = director->convertToUI(capture->convertToWorldSpace(ge::Vec2(20, 20)));
  tapScreen(beside.x, beside.y);
  EXPECT_EQ(1, chosen);

  // "del" of the note, the capture and the voice note: the time mark left alone goes too,
  // and the placeholder has no menu.
  const int stored = std::stoi(sql("select count(*) from favorite"));
  // Rows move up with each deletion, so the index is looked up anew. After the note and the
  // capture are gone, mark and voice note remain; deleting the voice note leaves the mark last,
  // and it is no longer shown.
  for (int type : {captureList::kTextNote, captureList::kJpeg, captureList::kVoiceNote}) {
    int index = -1;
    for (int i = 0; i < list->rowCount(); ++i)
      if (list->rowAt(i)->type == type) index = i;
    ASSERT_GE(index, 0) << type;
    KyUI::KyTableViewMenu* menu = menuOf(index);
    list->onDeleteButton(menu->getChildByName("del"));
    frames(2);
  }
  EXPECT_EQ(std::vector<int>{captureList::kPlaceholder}, shownTypes(list));
  // Of four records one is left, the mark: it is hidden from the list but not deleted from the
  // database.
  EXPECT_EQ(stored - 3, std::stoi(sql("select count(*) from favorite")))
      << "the three records; the time mark stays stored";
  EXPECT_FALSE(menuOf(0)->isVisible());
  EXPECT_EQ(nullptr, menuOf(0)->getChildByName("del"));
}
