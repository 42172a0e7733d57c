/*
 * Drives dcmSender against real DICOM listeners on the loopback address and judges each transfer
 * by the events, log lines and result code it leaves. A transfer needs a target first, then a
 * start that returns at once; the outcome arrives later as either a done or a failed event, with
 * progress events before it for the instances handled. Most tests gather these events in an
 * EventRecorder, while the cancelling and throwing tests install their own callback and share its
 * state through globals. The tests that reuse a sender rely on it being free as soon as the
 * outcome event is heard.
 */
#include "public/dcmtk/app/dcmSender.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "public/dcmtk/app/MyDcmStorageSCU.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TempDir.h"

using dcmSDK::dcmSender;
using zxdcm::EventRecorder;
using zxdcm::RecordedEvent;

namespace {

// Keeps the order in which the events arrived. The result is empty when the code never occurred,
// so callers that index [0] first assert that the count is 1.
std::vector<RecordedEvent> codes(EventRecorder& rec, uint64_t code) {
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : rec.events())
    if (e.code == code) out.push_back(e);
  return out;
}

// Either outcome ends the wait, so a test that expects success does not sit out the time limit
// when the transfer fails. Progress events do not count.
bool outcomeSeen(EventRecorder& rec) {
  return rec.count(dcmSDK::kEventSendDone) + rec.count(dcmSDK::kEventSendFailed) > 0;
}

// Sends `path` to 127.0.0.1:port and waits for the outcome event.
bool sendAndWait(dcmSender& sender, EventRecorder& rec, int port, const std::string& path,
                 const char* title = "ANY-SCP", int32_t task = 7) {
  // The target has to be accepted before the start. A false here means no transfer was begun, so
  // no event will follow.
  if (!sender.setTarget("127.0.0.1", std::to_string(port).c_str(), title)) return false;
  if (!sender.startSendThread(task, path.c_str())) return false;
  // True only says that an outcome arrived, not that it was a success; callers still check
  // lastResult() or which event came.
  return rec.waitFor([&] { return outcomeSeen(rec); }, 60);
}

// Skipping names that begin with a dot leaves out "." and ".." as well as hidden files. A folder
// that cannot be opened counts as 0, the same as an empty one.
size_t filesIn(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Returns the whole event texts in order of arrival, so one comparison with a list checks the
// number of values, their order and their format.
std::vector<std::string> progressValues(EventRecorder& rec) {
  std::vector<std::string> out;
  for (const RecordedEvent& e : codes(rec, dcmSDK::kEventSendProgress)) out.push_back(e.text);
  return out;
}

// The task number is written as a quoted string, not a JSON number: progress(3, "33.333332") gives
// {"taskID":"3","value":"33.333332"}.
std::string progress(int task, const char* value) {
  return "{\"taskID\":\"" + std::to_string(task) + "\",\"value\":\"" + value + "\"}";
}

}  // namespace

TEST(DcmSenderProgress, PercentageIsRoundedToSinglePrecision) {
  // The float nearest to 100/3 is about 33.33333206, which prints with six decimals as 33.333332;
  // a double would print 33.333333. In the same way 200/3 becomes 66.666664 rather than 66.666667.
  EXPECT_EQ(progress(3, "33.333332"),
            dcmSDK::MyDcmStorageSCU::progressText(3, dcmSDK::MyDcmStorageSCU::percentage(1, 3)));
  EXPECT_EQ(progress(3, "66.666664"),
            dcmSDK::MyDcmStorageSCU::progressText(3, dcmSDK::MyDcmStorageSCU::percentage(2, 3)));
  EXPECT_EQ(progress(3, "100.000000"),
            dcmSDK::MyDcmStorageSCU::progressText(3, dcmSDK::MyDcmStorageSCU::percentage(3, 3)));
}

TEST(DcmSenderTarget, RefusesTextsThatDoNotFit) {
  dcmSender sender;
  EXPECT_TRUE(sender.setTarget("127.0.0.1", "104", "ARCHIVE"));
  EXPECT_FALSE(sender.setTarget("a-host-name-of-twenty", "104"));
  EXPECT_FALSE(sender.setTarget("127.0.0.1", ""));
  // 17 characters, one more than DICOM allows in an application entity title.
  EXPECT_FALSE(sender.setTarget("127.0.0.1", "104", "SEVENTEEN-CHARSXX"));
  // A path of 256 characters is refused by the call itself, with no thread left running: the
  // sender must not be busy afterwards.
  EXPECT_FALSE(sender.startSendThread(1, std::string(256, 'a').c_str()));
  EXPECT_FALSE(sender.getBusy());
}

// The tool's help names its defaults: the calling title and the ACSE time-out.
TEST(DcmSenderTool, HelpShowsTheDefaults) {
  dcmSender sender;
  zxdcm::ConsoleCapture console;
  // The first entry takes the place of the program name, as in any argv, so the option has to come
  // second.
  dcmSDK::ArgumentVector help({".", "--help"});
  EXPECT_EQ(21, sender.send(help.argc(), help.argv()));
  dcmSDK::ArgumentVector decoders({".", "--list-decoders"});
  EXPECT_EQ(0, sender.send(decoders.argc(), decoders.argv()));
  // One capture spans both calls, so a text looked for below may come from the help or from the
  // decoder list.
  const std::string printed = console.restore();
  for (const char* text : {"set my calling AE title (default: dicom sender)",
                           "[s]econds: integer (default: 2)", "timeout for ACSE messages",
                           "--read-from-dicomdir", "--single-association", "--max-send-pdu",
                           "JPEG-LS Lossless"})
    EXPECT_NE(std::string::npos, printed.find(text)) << text << "\n" << printed;
}

TEST(DcmSenderPeer, ThreeFilesGiveThreeProgressValuesThenDone) {
  zxdcm::StorescpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir dir;
  // Two slices lie in the folder itself and one in a subfolder. Reaching three instances shows
  // that subfolders are searched too.
  mkdir(dir.file("sub").c_str(), 0700);
  ASSERT_EQ(2u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 2, zxdcm::Encoding::ExplicitLittle).size());
  zxdcm::CtSeries other;
  // The suffix makes this a second series, so the transfer mixes two series under one running
  // count.
  other.seriesUID += ".9";
  ASSERT_EQ(1u, zxdcm::writeCtSeries(dir.file("sub"), other, 1, zxdcm::Encoding::ExplicitLittle).size());

  EventRecorder rec;
  dcmSender sender;
  ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), dir.path(), "ANY-SCP", 12));
  EXPECT_EQ((std::vector<std::string>{progress(12, "33.333332"), progress(12, "66.666664"),
                                      progress(12, "100.000000")}),
            progressValues(rec));
  ASSERT_EQ(1u, rec.count(dcmSDK::kEventSendDone));
  EXPECT_EQ("{\"taskID\":\"12\"}", codes(rec, dcmSDK::kEventSendDone)[0].text);
  const std::vector<std::string> lines = rec.logLines();
  // The match is on the full line, line break included, and the count of 1 also rules out a
  // repeated summary.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                          "send to ANY-SCP at 127.0.0.1:" + std::to_string(peer.port()) + ": 3 of 3 instances stored\n"));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventSendFailed));
  EXPECT_EQ(0, sender.lastResult());
  // Read right after the outcome event without waiting for the thread, so the sender must already
  // be free when a listener hears of the outcome.
  EXPECT_FALSE(sender.getBusy());
}

TEST(DcmSenderPeer, SkippedFileCountsInTotalButIsNeverSent) {
  zxdcm::StorescpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir dir;
  ASSERT_EQ(2u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 2, zxdcm::Encoding::ExplicitLittle).size());
  ASSERT_TRUE(zxtest::writeFile(dir.file("notes.txt"), "not a DICOM file"));
  EventRecorder rec;
  dcmSender sender;
  ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), dir.path(), "ANY-SCP", 2));
  // The text file is part of the total of 3 but gives no progress value of its own: the two slices
  // report 1/3 and 2/3. The last value therefore stays below 100 although the transfer ends with
  // the done event.
  EXPECT_EQ((std::vector<std::string>{progress(2, "33.333332"), progress(2, "66.666664")}),
            progressValues(rec));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendDone));
}

TEST(DcmSenderPeer, InputProblemsGiveTheFailureEvent) {
  zxdcm::StorescpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir dir;
  mkdir(dir.file("empty").c_str(), 0700);
  static const struct {
    const char* path;
    int result;
    const char* reason;
  } cases[] = {{"empty", 21, "no input files"},
               {"missing.dcm", 23, "no DICOM instances to send"},
               {"", 23, "no DICOM instances to send"}};
  for (const auto& c : cases) {
    EventRecorder rec;
    dcmSender sender;
    // The empty case is passed on as an empty string instead of being joined to the folder's path.
    const std::string path = c.path[0] != '\0' ? dir.file(c.path) : std::string();
    // The start succeeds even for these inputs. The problem is found during the transfer and
    // reaches the caller only through the failure event and lastResult().
    ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), path, "ANY-SCP", 4)) << c.path;
    EXPECT_EQ(0u, rec.count(dcmSDK::kEventSendProgress)) << c.path;
    ASSERT_EQ(1u, rec.count(dcmSDK::kEventSendFailed)) << c.path;
    EXPECT_EQ("{\"taskID\":\"4\",\"reason\":\"" + std::string(c.reason) + "\"}",
              codes(rec, dcmSDK::kEventSendFailed)[0].text) << c.path;
    EXPECT_EQ(c.result, sender.lastResult()) << c.path;
  }
}

// A node that is not there, or one that refuses the association: the failure event says
// why, and the transfer's one log line names the node, the count and the reason.
TEST(DcmSenderPeer, UnreachableOrRefusingNodeSaysWhy) {
  zxtest::TempDir out;
  const int refusing = zxtest::freeLoopbackPort(), absent = zxtest::freeLoopbackPort();
  zxtest::Background scp;
  ASSERT_TRUE(scp.start({"storescp", "--refuse", "-od", out.path(), std::to_string(refusing)}));
  // Without this wait the sender could try the port before storescp listens, and the case would
  // show "Connection refused" instead of a rejected association.
  ASSERT_TRUE(zxtest::waitForListener(refusing, 20));
  zxtest::TempDir dir;
  ASSERT_EQ(2u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 2, zxdcm::Encoding::ExplicitLittle).size());
  static const struct {
    int port;
    const char* reason;
  } cases[] = {{absent, "Connection refused"}, {refusing, "Association Rejected"}};
  for (const auto& c : cases) {
    EventRecorder rec;
    dcmSender sender;
    ASSERT_TRUE(sendAndWait(sender, rec, c.port, dir.path(), "PACS", 3));
    ASSERT_EQ(1u, rec.count(dcmSDK::kEventSendFailed));
    const std::string text = codes(rec, dcmSDK::kEventSendFailed)[0].text;
    // A find result of 0 means the text starts with this prefix; the reason's exact wording is
    // left open and only searched for the part in the table.
    EXPECT_EQ(0u, text.find("{\"taskID\":\"3\",\"reason\":\"")) << text;
    EXPECT_EQ(61, sender.lastResult());
    EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
    std::vector<std::string> lines;
    // Other log lines may be recorded as well, so only those that begin with "send to " are
    // counted.
    for (const std::string& line : rec.logLines())
      if (line.find("send to ") == 0) lines.push_back(line);
    ASSERT_EQ(1u, lines.size()) << c.reason;
    EXPECT_EQ(0u, lines[0].find("send to PACS at 127.0.0.1:" + std::to_string(c.port) + " failed (61): ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(c.reason)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("; 0 of 2 instances stored\n")) << lines[0];
  }
}

TEST(DcmSenderPeer, RefusedAssociationGivesTheFailureEvent) {
  const int port = zxtest::freeLoopbackPort();
  zxtest::TempDir out;
  zxtest::Background scp;
  ASSERT_TRUE(scp.start({"storescp", "--refuse", "-od", out.path(), std::to_string(port)}));
  ASSERT_TRUE(zxtest::waitForListener(port, 20));
  zxtest::TempDir dir;
  ASSERT_EQ(1u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle).size());
  EventRecorder rec;
  dcmSender sender;
  ASSERT_TRUE(sendAndWait(sender, rec, port, dir.path()));
  // Progress follows the handling of an instance, and a refused association never gets that far.
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventSendProgress));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendFailed));
  EXPECT_EQ(61, sender.lastResult());
}

TEST(DcmSenderPeer, RefusedStoreEndsTheTransfer) {
  // storescp answers "out of resources" once its output folder is gone.
  const int port = zxtest::freeLoopbackPort();
  zxtest::TempDir out;
  const std::string gone = out.file("gone");
  mkdir(gone.c_str(), 0700);
  zxtest::Background scp;
  ASSERT_TRUE(scp.start({"storescp", "-od", gone, std::to_string(port)}));
  ASSERT_TRUE(zxtest::waitForListener(port, 20));
  // The folder has to exist while storescp starts, since it checks its output folder then, and may
  // go only once it is listening.
  ASSERT_EQ(0, rmdir(gone.c_str()));
  zxtest::TempDir dir;
  ASSERT_EQ(3u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 3, zxdcm::Encoding::ExplicitLittle).size());
  EventRecorder rec;
  dcmSender sender;
  ASSERT_TRUE(sendAndWait(sender, rec, port, dir.path()));
  // The refused instance still gives its progress event. The count of 1 out of 3 shows that the
  // transfer ends there and the other two slices are not tried.
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendProgress));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventSendDone));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendFailed));
  EXPECT_EQ(62, sender.lastResult());
}

// A node whose association profile takes only the SOP classes given: the sender must not
// report success for instances that no association could carry.
TEST(DcmSenderPeer, InstancesNoContextCarriedGiveTheFailureEvent) {
  static const struct {
    const char* accepted;   // SOP class keyword the node takes
    size_t storedFiles;     // of the two CT slices and the MR image
  } cases[] = {
      {"VerificationSOPClass", 0},  // nothing of the folder
      {"CTImageStorage", 2},        // the CT slices, not the MR image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accepted);
    zxtest::TempDir cfgDir;
    const std::string cfg = cfgDir.file("profile.cfg");
    // The profile accepts a single SOP class, in the two uncompressed little endian syntaxes, so
    // the node turns down presentation contexts for other classes.
    ASSERT_TRUE(zxtest::writeFile(cfg, std::string("[[TransferSyntaxes]]\n[Uncompressed]\n"
        "TransferSyntax1 = LittleEndianExplicit\nTransferSyntax2 = LittleEndianImplicit\n"
        "[[PresentationContexts]]\n[Only]\nPresentationContext1 = ") + c.accepted +
        "\\Uncompressed\n[[Profiles]]\n[Default]\nPresentationContexts = Only\n"));
    const int port = zxtest::freeLoopbackPort();
    zxtest::TempDir out;
    zxtest::Background scp;
    ASSERT_TRUE(scp.start({"storescp", "-xf", cfg, "Default", "-od", out.path(), std::to_string(port)}));
    ASSERT_TRUE(zxtest::waitForListener(port, 20));
    zxtest::TempDir dir;
    ASSERT_EQ(2u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 2, zxdcm::Encoding::ExplicitLittle).size());
    std::string mr;
    ASSERT_TRUE(zxtest::readFile(zxtest::pydicomFile("MR_small.dcm"), &mr));
    ASSERT_TRUE(zxtest::writeFile(dir.file("mr.dcm"), mr));
    EventRecorder rec;
    dcmSender sender;
    ASSERT_TRUE(sendAndWait(sender, rec, port, dir.path()));
    EXPECT_EQ(0u, rec.count(dcmSDK::kEventSendDone));
    EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendFailed));
    EXPECT_NE(0, sender.lastResult());
    // In the second case the two CT slices do reach the node although the transfer is reported as
    // failed: a failure event does not mean that nothing was stored.
    EXPECT_EQ(c.storedFiles, filesIn(out.path()));
  }
}

TEST(DcmSenderPeer, CalledTitleIsSent) {
  // dcmqrscp refuses associations called with a title it does not serve.
  zxtest::TempDir toSend;  // the image the sender sends
  const std::vector<std::string> files =
      zxdcm::writeCtSeries(toSend.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::ExplicitLittle);
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start({}, "ARCHIVE", true));
  static const struct {
    const char* title;
    int result;
  } cases[] = {{"ARCHIVE", 0}, {"ANY-SCP", 61}};
  for (const auto& c : cases) {
    EventRecorder rec;
    dcmSender sender;
    // Passes the path of one file, where most other tests pass a folder. Only the called title
    // differs between the cases, so the 61 comes from the title.
    ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), files[0], c.title)) << c.title;
    EXPECT_EQ(c.result, sender.lastResult()) << c.title;
  }
}

namespace {
// The event callback is a plain function without a user argument, so what it shares with the test
// has to be global. The mutex guards the event list, and both the cancelling and the throwing test
// clear the list before they install their callback.
std::mutex g_cancelMutex;
std::condition_variable g_cancelCv;
std::vector<RecordedEvent> g_cancelEvents;
dcmSender* g_cancelSender = nullptr;

void cancelOnFirstProgress(uint64_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_cancelMutex);
  g_cancelEvents.push_back({code, text});
  // The flag is set from inside the progress event, before the sender can go on to the next
  // instance; that makes the number of instances sent predictable.
  if (code == dcmSDK::kEventSendProgress) g_cancelSender->setCancel(true);
  g_cancelCv.notify_all();
}
}  // namespace

TEST(DcmSenderPeer, CancelStopsAfterTheCurrentInstanceAndIsReportedAsCancelled) {
  zxdcm::StorescpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir dir;
  ASSERT_EQ(20u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 20, zxdcm::Encoding::ExplicitLittle).size());
  dcmSender sender;
  // Must be set before the callback is installed, because the callback uses the pointer unchecked.
  // It points at a local of this test, so the callback is removed again before the test ends.
  g_cancelSender = &sender;
  g_cancelEvents.clear();
  dcmSDK::setEventCallback(&cancelOnFirstProgress);
  ASSERT_TRUE(sender.setTarget("127.0.0.1", std::to_string(peer.port()).c_str()));
  ASSERT_TRUE(sender.startSendThread(5, dir.path().c_str()));
  EXPECT_FALSE(sender.startSendThread(6, dir.path().c_str()));  // busy
  {
    std::unique_lock<std::mutex> lock(g_cancelMutex);
    // Waits for the first event that is not progress, which is the outcome. The test for an empty
    // list comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(g_cancelCv.wait_for(lock, std::chrono::seconds(60), [] {
      return !g_cancelEvents.empty() && g_cancelEvents.back().code != dcmSDK::kEventSendProgress;
    }));
  }
  dcmSDK::setEventCallback(nullptr);
  // Exactly one progress value, 1 of 20 or 5 percent, and then the failure. A sender that noticed
  // the flag later would have added more progress events.
  ASSERT_EQ(2u, g_cancelEvents.size());
  EXPECT_EQ(progress(5, "5.000000"), g_cancelEvents[0].text);
  EXPECT_EQ(dcmSDK::kEventSendFailed, g_cancelEvents[1].code);
  EXPECT_EQ("{\"taskID\":\"5\",\"reason\":\"cancelled\"}", g_cancelEvents[1].text);

  // The next transfer starts with the flag cleared.
  EventRecorder rec;
  // Uses the same sender on purpose: a cancel flag left over from task 5 would stop this transfer
  // before all 20 instances are through.
  ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), dir.path(), "ANY-SCP", 6));
  EXPECT_EQ(20u, rec.count(dcmSDK::kEventSendProgress));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendDone));
}

namespace {
// An outside hook that throws while the transfer reports its first instance.
void throwOnFirstProgress(uint64_t code, const char* text) {
  // The event is recorded and the waiting test notified before the throw, so the throwing call is
  // counted too. Unwinding releases the lock, which lets the following failure event enter.
  std::lock_guard<std::mutex> lock(g_cancelMutex);
  g_cancelEvents.push_back({code, text});
  g_cancelCv.notify_all();
  // The size check limits the throw to the very first event; later ones, the failure report above
  // all, pass through normally.
  if (code == dcmSDK::kEventSendProgress && g_cancelEvents.size() == 1)
    throw std::runtime_error("hook failed");
}
}  // namespace

// A transfer that throws is reported as failed with -1, and the sender is free again.
TEST(DcmSenderPeer, TransferThatThrowsIsReportedAsFailed) {
  zxdcm::StorescpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir dir;
  ASSERT_EQ(3u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 3, zxdcm::Encoding::ExplicitLittle).size());
  dcmSender sender;
  g_cancelEvents.clear();
  dcmSDK::setEventCallback(&throwOnFirstProgress);
  ASSERT_TRUE(sender.setTarget("127.0.0.1", std::to_string(peer.port()).c_str()));
  ASSERT_TRUE(sender.startSendThread(9, dir.path().c_str()));
  {
    std::unique_lock<std::mutex> lock(g_cancelMutex);
    ASSERT_TRUE(g_cancelCv.wait_for(lock, std::chrono::seconds(60), [] {
      return !g_cancelEvents.empty() && g_cancelEvents.back().code != dcmSDK::kEventSendProgress;
    }));
  }
  dcmSDK::setEventCallback(nullptr);
  // The progress event that threw and the failure event, nothing else: the remaining two slices
  // are not reported after the exception.
  ASSERT_EQ(2u, g_cancelEvents.size());
  EXPECT_EQ(dcmSDK::kEventSendFailed, g_cancelEvents[1].code);
  EXPECT_EQ("{\"taskID\":\"9\",\"reason\":\"the transfer stopped on an error\"}",
            g_cancelEvents[1].text);
  EXPECT_EQ(-1, sender.lastResult());
  EXPECT_FALSE(sender.getBusy());

  // The same sender then completes a whole transfer, so the exception has left neither a busy
  // state nor a broken target behind.
  EventRecorder rec;
  ASSERT_TRUE(sendAndWait(sender, rec, peer.port(), dir.path(), "ANY-SCP", 10));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventSendDone));
}

TEST(DcmSenderPeer, CompressedInstanceIsSentAsStored) {
  const int port = zxtest::freeLoopbackPort();
  zxtest::TempDir out;
  zxtest::Background scp;
  // With +xa storescp accepts all transfer syntaxes it supports, compressed ones included, so the
  // node does not force the sender to decompress.
  ASSERT_TRUE(scp.start({"storescp", "+xa", "-od", out.path(), std::to_string(port)}));
  ASSERT_TRUE(zxtest::waitForListener(port, 20));
  zxtest::TempDir dir;
  ASSERT_EQ(1u, zxdcm::writeCtSeries(dir.path(), zxdcm::CtSeries(), 1, zxdcm::Encoding::JpegLossless).size());
  EventRecorder rec;
  dcmSender sender;
  ASSERT_TRUE(sendAndWait(sender, rec, port, dir.path()));
  ASSERT_EQ(0, sender.lastResult());
  const std::vector<std::string> got = zxdcm::listFiles(out.path());
  ASSERT_EQ(1u, got.size());
  // Element (0002,0010) of the meta header names the transfer syntax of the stored file. As
  // storescp keeps the syntax it received, this shows how the instance travelled.
  const zxtest::RunResult dump = zxtest::run({"dcmdump", "-M", "+P", "0002,0010", out.file(got[0])});
  EXPECT_NE(std::string::npos, dump.output.find("JPEGLossless:Non-hierarchical-1stOrderPrediction")) << dump.output;
}
