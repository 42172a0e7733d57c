/*
 * Runs the downloader against real HTTP servers on this machine and checks the files on disk, the
 * reports that arrive and the requests the servers logged. A typical test puts files in the served
 * folder, starts a download and then pumps the director's scheduler on its own thread, because
 * asynchronous reports wait in that queue until the scheduler is updated. The callbacks gather the
 * reports in one shared record. A test with several rounds must replace that record before each
 * round, or its waits end on reports of the round before.
 */
#include "engine/network/Downloader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/Director.h"
#include "engine/base/Scheduler.h"
#include "tests/support/HttpPeers.h"
#include "tests/support/Processes.h"
#include "tests/support/SchedulerPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::network::Downloader;
using ge::network::DownloadUnit;
using ge::network::DownloadUnits;
using Code = Downloader::ErrorCode;

struct Success {
  std::string url, path, id;
  bool fileThere;  // the file had its final name when the report arrived
};

// What the callbacks have gathered since the record was last replaced. The end of a batch also
// arrives as a success, with the batch's id and an empty url and path, so a batch of 19 good units
// gives 20 successes.
struct Reports {
  std::vector<Success> successes;
  std::vector<Downloader::Error> errors;
  std::vector<std::pair<double, double>> progress;  // (total, downloaded)
  std::vector<std::string> order;                   // "s:ID" and "e:ID" as they arrived
};

// Content that the same n and seed always reproduce. Without the i / 97 term the pattern would
// repeat every 256 bytes, and a block written at the wrong offset could go unnoticed. With seed 1
// the byte at 0 is 7, and the byte at 97 is (12707 + 7 + 1) & 0xff = 171.
std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 97) & 0xff);
  return s;
}

// The digest as md5sum prints it: an answer independent of the downloader's own.
std::string md5sum(const std::string& path) {
  zxtest::RunResult r = zxtest::run({"md5sum", path});
  // The tool prints 32 hex digits and then the file name, so only the digits are kept. A failed
  // run gives an empty string, which the caller catches by checking for a length of 32.
  return r.exitCode == 0 ? r.output.substr(0, 32) : std::string();
}

// A file that can't be read gives a marker and not "", so that a missing file never passes for an
// empty one.
std::string fileText(const std::string& path) {
  std::string text;
  return zxtest::readFile(path, &text) ? text : std::string("<missing>");
}

class DownloaderPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    director_ = ge::Director::getInstance();
    director_->startAnimation();  // records this thread as the engine thread
    // Running requests share ownership of the downloader, so it can outlive this pointer.
    downloader_ = std::make_shared<Downloader>();
    downloader_->onSuccess = [this](const std::string& url, const std::string& path,
                                    const std::string& id) {
      // The file is looked up while the report is being delivered; a check made after the wait
      // could not tell whether the rename came before or after the report.
      reports_.successes.push_back({url, path, id, zxtest::fileExists(path)});
      // Successes and errors both go in here, which lets pumpUntilReports() wait for an outcome of
      // either kind.
      reports_.order.push_back("s:" + id);
    };
    downloader_->onError = [this](const Downloader::Error& e) {
      reports_.errors.push_back(e);
      reports_.order.push_back("e:" + e.customId);
    };
    downloader_->onProgress = [this](double total, double now, const std::string&,
                                     const std::string&) {
      reports_.progress.emplace_back(total, now);
    };
  }

  void TearDown() override {
    // The fixture gives up its downloader first, while the director whose queue carries the
    // reports is still running.
    downloader_.reset();
    director_->end();
    director_->mainLoop();
  }

  // Writes into the folder that both servers are started on and returns the path on disk, not a
  // URL. The check is an EXPECT because the ASSERT macros can't be used in a function that returns
  // a value.
  std::string serve(const std::string& name, const std::string& content) {
    EXPECT_TRUE(zxtest::writeFile(root_.file(name), content));
    return root_.file(name);
  }
  // Starts the server at the first call and hands out the running one after that. The rate
  // therefore counts only in the call that starts it; a different rate needs a stop and a new
  // start.
  zxtest::NginxPeer& nginx(int bytesPerSecond = 0) {
    if (!nginx_.running()) {
      if (!nginx_.start(root_.path(), work_.path(), bytesPerSecond)) ADD_FAILURE() << "no nginx";
    }
    return nginx_;
  }
  // Started on first use, like nginx(), and on the same served folder, so one served file can be
  // fetched from either server.
  zxtest::PythonHttpPeer& python() {
    if (!python_.running() && !python_.start(root_.path(), work_.path()))
      ADD_FAILURE() << "no python http server";
    return python_;
  }

  bool pumpUntil(const std::function<bool()>& done, double seconds = 30) {
    return zxtest::pumpSchedulerUntil(director_->getScheduler(), done, seconds);
  }
  // Ends when the newest success carries the batch's id. No unit may share that id, or the wait
  // would end early, and a second batch with the same id needs a fresh Reports first, or the wait
  // would end at once.
  bool pumpUntilBatchEnd(const std::string& batchId, double seconds = 30) {
    return pumpUntil(
        [&] { return !reports_.successes.empty() && reports_.successes.back().id == batchId; },
        seconds);
  }
  // The count is the total since reports_ was last replaced, not the number of new reports: a
  // second download in the same round waits for 2.
  bool pumpUntilReports(size_t count, double seconds = 30) {
    return pumpUntil([&] { return reports_.order.size() >= count; }, seconds);
  }
  // The server logs a request once it has finished it, which can be after the client has
  // the whole answer: the count is read again for up to 5 s until it reaches `expected`.
  int countRequests(const zxtest::HttpPeer& peer, const std::string& prefix, int expected) {
    int n = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      // Each pass goes through the whole log again, so the count must restart from zero.
      n = 0;
      for (const std::string& line : peer.requests())
        n += line.compare(0, prefix.size(), prefix) == 0;
      // Stops at or above the expected number, so a surplus already in the log shows in the result
      // instead of being cut to the expected value.
      if (n >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return n;
  }

  ge::Director* director_ = nullptr;
  std::shared_ptr<Downloader> downloader_;
  Reports reports_;
  zxtest::TempDir root_;  // served files
  zxtest::TempDir work_;  // server configuration and logs
  zxtest::TempDir out_;   // download targets
  // Declared after the folders, so the servers are destroyed before the folders they were started
  // on.
  zxtest::NginxPeer nginx_;
  zxtest::PythonHttpPeer python_;
};

// Sets only the address, the target and the id. Tests that need a digest or a resumed transfer set
// those fields on the result.
DownloadUnit unit(const std::string& url, const std::string& path, const std::string& id) {
  DownloadUnit u;
  u.srcUrl = url;
  u.storagePath = path;
  u.customId = id;
  return u;
}

TEST_F(DownloaderPeer, FileReplacesTargetOnlyWhenComplete) {
  const std::string content = bytes(70000, 1);
  serve("a.bin", content);
  const std::string target = out_.file("sub/dir/a.bin");
  // Old content at the target lets the test tell a replaced file from one that was left alone.
  ASSERT_TRUE(zxtest::writeFile(target, "old"));

  downloader_->downloadAsync(nginx().url("/a.bin"), target, "one");
  ASSERT_TRUE(pumpUntilReports(1));
  ASSERT_TRUE(reports_.errors.empty()) << reports_.errors[0].message;
  EXPECT_EQ(nginx().url("/a.bin"), reports_.successes[0].url);
  EXPECT_EQ(target, reports_.successes[0].path);
  EXPECT_EQ("one", reports_.successes[0].id);
  EXPECT_EQ(content, fileText(target));
  EXPECT_FALSE(zxtest::fileExists(target + ".temp"));
  // The wait above ended at the success report, which says nothing about progress reports still in
  // the queue, so pumping goes on until the last one shows all 70000 bytes.
  pumpUntil([&] { return !reports_.progress.empty() && reports_.progress.back().second == 70000; });
  EXPECT_EQ(70000, reports_.progress.back().first);

  // A failed transfer (404) leaves the target as it was and no temporary file.
  downloader_->downloadAsync(python().url("/plain/none.bin"), target, "two");
  ASSERT_TRUE(pumpUntilReports(2));
  ASSERT_EQ(1u, reports_.errors.size());
  const Downloader::Error& e = reports_.errors[0];
  EXPECT_EQ(Code::CURL_EASY_ERROR, e.code);
  EXPECT_EQ(22, e.curleCode);  // HTTP status 400 or above
  EXPECT_EQ("two", e.customId);
  EXPECT_EQ(0u, e.message.find("Unable to download file: [curl error]")) << e.message;
  EXPECT_EQ(content, fileText(target));
  EXPECT_FALSE(zxtest::fileExists(target + ".temp"));
}

// A complete transfer whose file cannot take its final name (a folder holds the name) is a
// failure: the folder stays as it was and the temporary file goes.
TEST_F(DownloaderPeer, FileThatCannotTakeItsNameIsAFailure) {
  serve("r.bin", bytes(2000, 7));
  const std::string target = out_.file("taken");
  // Writing a file below the target's name makes that name a folder with something in it, and a
  // file can't be renamed over a folder.
  ASSERT_TRUE(zxtest::writeFile(target + "/inside", "kept"));
  downloader_->downloadSync(python().url("/plain/r.bin"), target, "taken");
  ASSERT_TRUE(pumpUntilReports(1));
  EXPECT_TRUE(reports_.successes.empty());
  ASSERT_EQ(1u, reports_.errors.size());
  EXPECT_EQ(Code::CREATE_FILE, reports_.errors[0].code);
  EXPECT_EQ("taken", reports_.errors[0].customId);
  // Only the text up to the errno is compared; the number after it is left open.
  EXPECT_EQ(0u, reports_.errors[0].message.find("Can not create file " + target + ": errno "))
      << reports_.errors[0].message;
  EXPECT_EQ("kept", fileText(target + "/inside"));
  EXPECT_FALSE(zxtest::fileExists(target + ".temp"));
}

// A batch unit whose every announced byte came but whose transfer failed (its file is
// /dev/full, so the write fails) is incomplete, whatever its counts say.
TEST_F(DownloaderPeer, BatchUnitWhoseTransferFailedIsIncomplete) {
  serve("f.bin", bytes(9000, 8));
  const std::string target = out_.file("full.bin");
  // The transfer writes to the target's name plus ".temp". A link put there beforehand sends those
  // bytes to /dev/full, where writes fail for lack of space although the network side is complete.
  ASSERT_EQ(0, ::symlink("/dev/full", (target + ".temp").c_str()));
  DownloadUnits units;
  units["full"] = unit(python().url("/plain/f.bin"), target, "full");
  downloader_->batchDownloadAsync(units, "b");
  ASSERT_TRUE(pumpUntilBatchEnd("b"));
  ASSERT_EQ(1u, reports_.errors.size());
  EXPECT_EQ("full", reports_.errors[0].customId);
  EXPECT_EQ(Code::INCOMPLETE_TRANSFER, reports_.errors[0].code);
  EXPECT_EQ(1u, reports_.successes.size()) << "only the end of the batch";
  EXPECT_FALSE(zxtest::fileExists(target));
}

// The body has 5000 bytes. Buffers of 5000 and 9000 take it, while one of 4999 is a single byte
// short and must end in an error, not in a success with a cut body.
TEST_F(DownloaderPeer, BufferMustHoldTheWholeBody) {
  const std::string content = bytes(5000, 2);
  serve("b.bin", content);
  const struct {
    int64_t size;
    bool ok;
  } cases[] = {{5000, true}, {4999, false}, {9000, true}};
  for (const auto& c : cases) {
    reports_ = Reports();
    // The transfer writes straight into this memory, so the buffer has to live until the report
    // has arrived; the wait below is in the same scope for that reason.
    std::vector<unsigned char> buffer(static_cast<size_t>(c.size), 0);
    downloader_->downloadToBufferAsync(nginx().url("/b.bin"), buffer.data(), c.size, "buf");
    ASSERT_TRUE(pumpUntilReports(1)) << c.size;
    if (c.ok) {
      ASSERT_EQ(1u, reports_.successes.size()) << c.size;
      EXPECT_EQ("", reports_.successes[0].path);
      EXPECT_EQ(content, std::string(buffer.begin(), buffer.begin() + 5000)) << c.size;
    } else {
      ASSERT_EQ(1u, reports_.errors.size()) << c.size;
      EXPECT_EQ(Code::CURL_EASY_ERROR, reports_.errors[0].code);
      EXPECT_EQ(23, reports_.errors[0].curleCode);  // write error
      EXPECT_EQ(0u,
                reports_.errors[0].message.find("Unable to download file to buffer: [curl error]"));
    }
  }
  // A null buffer does nothing at all.
  downloader_->downloadToBufferSync(nginx().url("/b.bin"), nullptr, 10, "null");
  // One request for each of the three sizes; the call with the null buffer adds none to the log.
  EXPECT_EQ(3, countRequests(nginx(), "GET /b.bin", 3));
}

TEST_F(DownloaderPeer, PathWithoutFolderIsRefusedBeforeAnyRequest) {
  // Building the URL starts the server, so the empty request log at the end comes from a server
  // that could have been asked.
  const std::string url = python().url("/plain/x");
  downloader_->downloadSync(url, "bare-name", "bare");
  ASSERT_TRUE(pumpUntilReports(1));
  ASSERT_EQ(1u, reports_.errors.size());
  EXPECT_EQ(Code::INVALID_PATH, reports_.errors[0].code);
  EXPECT_EQ("Invalid url or filename not exist error: " + url, reports_.errors[0].message);
  EXPECT_EQ("bare", reports_.errors[0].customId);
  EXPECT_FALSE(zxtest::fileExists("bare-name.temp"));
  EXPECT_TRUE(python().requests().empty());
}

TEST_F(DownloaderPeer, SyncDownloadOnEngineThreadSucceedsBeforeItsQueuedProgress) {
  serve("c.bin", bytes(3000, 3));
  const std::string target = out_.file("c.bin");
  downloader_->downloadSync(nginx().url("/c.bin"), target, "sync");
  // Checked without pumping: on the engine thread the success is delivered inside the call itself,
  // while progress goes through the queue.
  ASSERT_EQ(1u, reports_.successes.size());
  EXPECT_TRUE(reports_.successes[0].fileThere);
  EXPECT_TRUE(reports_.progress.empty());
  // A single update is enough to deliver the progress that was queued during the call.
  director_->getScheduler()->update(0.016f);
  ASSERT_FALSE(reports_.progress.empty());
  EXPECT_EQ(3000, reports_.progress.back().second);
}

// The wrapper probes for ranges once per batch and once per group of 20: the number of
// header requests shows the grouping.
TEST_F(DownloaderPeer, BatchRunsInGroupsOfTwenty) {
  // One probe for the batch plus one for each group begun: 20 units make 1 + 1 = 2, 21 make 1 + 2
  // = 3, and 45 split into 20, 20 and 5 make 1 + 3 = 4. An empty batch probes nothing but still
  // reports its end.
  const struct {
    int units;
    int headRequests;
  } cases[] = {{0, 0}, {19, 2}, {20, 2}, {21, 3}, {45, 4}};
  int headsBefore = 0;
  for (const auto& c : cases) {
    reports_ = Reports();
    DownloadUnits units;
    for (int i = 0; i < c.units; ++i) {
      const std::string name = "g" + std::to_string(c.units) + "_" + std::to_string(i);
      // At least 100 bytes each, because a batch reports an empty file as incomplete.
      serve(name, bytes(100 + i, i));
      units[name] = unit(nginx().url("/" + name), out_.file("batch/" + name), name);
    }
    const std::string batchId = "batch" + std::to_string(c.units);
    downloader_->batchDownloadAsync(units, batchId);
    ASSERT_TRUE(pumpUntilBatchEnd(batchId)) << c.units;
    EXPECT_TRUE(reports_.errors.empty()) << c.units;
    ASSERT_EQ(static_cast<size_t>(c.units) + 1, reports_.successes.size()) << c.units;
    const Success& end = reports_.successes.back();
    EXPECT_EQ("", end.url);
    EXPECT_EQ("", end.path);
    // Stops one short of the last entry, which is the end of the batch and has no file.
    for (size_t i = 0; i + 1 < reports_.successes.size(); ++i) {
      const Success& s = reports_.successes[i];
      EXPECT_TRUE(s.fileThere) << s.id;
      EXPECT_EQ(fileText(root_.file(s.id)), fileText(s.path)) << s.id;
      EXPECT_FALSE(zxtest::fileExists(s.path + ".temp")) << s.id;
    }
    for (const auto& u : units) {  // the caller's copy is untouched
      EXPECT_EQ(0, u.second.downloaded);
      EXPECT_EQ(nullptr, u.second.stream);
    }
    // The log keeps growing over the rounds, so each round waits for the running total and
    // subtracts the earlier one. The totals go 0, 2, 4, 7, 11. The empty batch skips the log.
    const int heads =
        c.units == 0 ? 0 : countRequests(nginx(), "HEAD ", headsBefore + c.headRequests);
    EXPECT_EQ(c.headRequests, heads - headsBefore) << c.units << " units";
    headsBefore = heads;
  }
}

// Batch files served without a length, or empty, announce no size: they are reported
// incomplete and keep their temporary files. A single download of either arrives.
TEST_F(DownloaderPeer, BatchFilesWithoutLengthOrEmptyAreIncomplete) {
  serve("n.bin", bytes(12345, 4));
  serve("empty.bin", "");
  DownloadUnits units;
  units["n"] = unit(python().url("/nolength/n.bin"), out_.file("n.bin"), "n");
  units["e"] = unit(python().url("/plain/empty.bin"), out_.file("empty.bin"), "e");
  downloader_->batchDownloadAsync(units, "b");
  ASSERT_TRUE(pumpUntilBatchEnd("b"));
  // A multiset, because the units may report in either order and a repeated report must still
  // count.
  std::multiset<std::pair<std::string, Code>> errors;
  for (const auto& e : reports_.errors) {
    errors.emplace(e.customId, e.code);
    EXPECT_EQ("Unable to download file", e.message) << e.customId;
  }
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ((std::multiset<std::pair<std::string, Code>>{{"n", Code::INCOMPLETE_TRANSFER},
                                                         {"e", Code::INCOMPLETE_TRANSFER}}),
            errors);
  EXPECT_EQ(1u, reports_.successes.size()) << "only the end of the batch";
  EXPECT_FALSE(zxtest::fileExists(out_.file("n.bin")));
  EXPECT_FALSE(zxtest::fileExists(out_.file("empty.bin")));
  // All the bytes did arrive; the unit fails only because no size was announced to compare them
  // with.
  EXPECT_EQ(fileText(root_.file("n.bin")), fileText(out_.file("n.bin.temp")));
  EXPECT_TRUE(zxtest::fileExists(out_.file("empty.bin.temp")));

  downloader_->downloadSync(python().url("/nolength/n.bin"), out_.file("single.bin"), "s");
  EXPECT_EQ(fileText(root_.file("n.bin")), fileText(out_.file("single.bin")));
  downloader_->downloadSync(python().url("/plain/empty.bin"), out_.file("single0.bin"), "s0");
  EXPECT_TRUE(zxtest::fileExists(out_.file("single0.bin")));
  EXPECT_EQ("", fileText(out_.file("single0.bin")));
}

// A unit whose file cannot be opened gets no transfer; the others of its group go on.
TEST_F(DownloaderPeer, BatchUnitWithoutFileIsReportedAndSkipped) {
  serve("ok.bin", "fine");
  // A plain file where the target path needs a folder, so nothing can be opened below it.
  ASSERT_TRUE(zxtest::writeFile(out_.file("blocker"), "a file, not a folder"));
  DownloadUnits units;
  units["bare"] = unit(python().url("/plain/ok.bin"), "bare", "bare");
  units["blocked"] = unit(python().url("/plain/ok.bin"), out_.file("blocker/x"), "blocked");
  units["ok"] = unit(python().url("/plain/ok.bin"), out_.file("ok.bin"), "ok");
  downloader_->batchDownloadAsync(units, "b");
  ASSERT_TRUE(pumpUntilBatchEnd("b"));
  std::multiset<std::pair<std::string, Code>> errors;
  for (const auto& e : reports_.errors) errors.emplace(e.customId, e.code);
  // Each unit that can't be opened is reported twice, first with the reason and then as
  // incomplete, since it never received its bytes.
  EXPECT_EQ((std::multiset<std::pair<std::string, Code>>{
                {"bare", Code::INVALID_PATH},
                {"bare", Code::INCOMPLETE_TRANSFER},
                {"blocked", Code::CREATE_FILE},
                {"blocked", Code::INCOMPLETE_TRANSFER}}),
            errors);
  EXPECT_EQ("fine", fileText(out_.file("ok.bin")));
  // Only the good unit sent a GET; the other two use the same URL and would have raised the count.
  EXPECT_EQ(1, countRequests(python(), "GET ", 1));
}

TEST_F(DownloaderPeer, SingleTransfersKeepRedirectsBatchesFollowTwo) {
  serve("r.bin", "redirected body");
  downloader_->downloadSync(python().url("/redirect/1/r.bin"), out_.file("single"), "single");
  ASSERT_EQ(1u, reports_.successes.size());
  // A single download doesn't follow the redirect and counts it as a success, so the target exists
  // and is empty.
  EXPECT_EQ("", fileText(out_.file("single")));  // the redirect's own empty body

  DownloadUnits units;
  units["two"] = unit(python().url("/redirect/2/r.bin"), out_.file("two"), "two");
  units["three"] = unit(python().url("/redirect/3/r.bin"), out_.file("three"), "three");
  downloader_->batchDownloadAsync(units, "b");
  ASSERT_TRUE(pumpUntilBatchEnd("b"));
  EXPECT_EQ("redirected body", fileText(out_.file("two")));
  ASSERT_EQ(1u, reports_.errors.size());
  EXPECT_EQ("three", reports_.errors[0].customId);
  EXPECT_EQ(Code::INCOMPLETE_TRANSFER, reports_.errors[0].code);
  EXPECT_EQ("Unable to download file", reports_.errors[0].message);
  EXPECT_FALSE(zxtest::fileExists(out_.file("three")));
}

TEST_F(DownloaderPeer, BatchFilesMustMatchTheirDigest) {
  const std::string source = serve("d.bin", bytes(40000, 5));
  std::string md5 = md5sum(source);
  ASSERT_EQ(32u, md5.size());
  std::string upper = md5;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  std::string wrong = md5;
  // Changes one digit to a value it surely didn't have, so the digest keeps its length but can't
  // match.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // Letter case doesn't matter. A digest that is given must match even when digests aren't
  // required; an empty one fails only when they are.
  const struct {
    std::string md5;
    bool required;
    bool ok;
  } cases[] = {{md5, true, true},
               {upper, true, true},
               {wrong, false, false},
               {"", true, false},
               {"", false, true}};
  int n = 0;
  for (const auto& c : cases) {
    reports_ = Reports();
    const std::string target = out_.file("d" + std::to_string(n++));
    // Stands for an earlier version of the file, which a digest failure must leave in place.
    ASSERT_TRUE(zxtest::writeFile(target, "installed"));
    DownloadUnits units;
    units["d"] = unit(nginx().url("/d.bin"), target, "d");
    units["d"].md5 = c.md5;
    downloader_->setDigestRequired(c.required);
    downloader_->batchDownloadAsync(units, "b");
    ASSERT_TRUE(pumpUntilBatchEnd("b")) << c.md5;
    // The temporary file goes in both outcomes. A digest failure differs here from an incomplete
    // transfer, which keeps its partial file for a later resume.
    EXPECT_FALSE(zxtest::fileExists(target + ".temp")) << c.md5;
    if (c.ok) {
      EXPECT_TRUE(reports_.errors.empty()) << c.md5;
      EXPECT_EQ(fileText(source), fileText(target)) << c.md5;
    } else {
      ASSERT_EQ(1u, reports_.errors.size()) << c.md5;
      EXPECT_EQ(Code::DIGEST_MISMATCH, reports_.errors[0].code);
      EXPECT_EQ("installed", fileText(target)) << c.md5;
      EXPECT_EQ(1u, reports_.successes.size()) << "only the end of the batch";
    }
  }
}

TEST_F(DownloaderPeer, StalledTransferFailsSlowOneDoesNot) {
  serve("s.bin", bytes(24, 6));
  downloader_->downloadAsync(python().url("/stall/s.bin"), out_.file("stalled"), "stalled");
  std::vector<unsigned char> buffer(24);
  // A second downloader with no callbacks set, so its transfer adds nothing to reports_ and the
  // single report waited for is that of the stalled one.
  auto other = std::make_shared<Downloader>();
  const std::string slowUrl = python().url("/slow/s.bin");
  // The call blocks until the transfer ends, so it gets its own thread while this one pumps the
  // queue for the stalled download.
  std::thread slow([&] { other->downloadToBufferSync(slowUrl, buffer.data(), 24, "slow"); });
  ASSERT_TRUE(pumpUntilReports(1, 30));
  // The buffer may be read only after this, since the other thread fills it.
  slow.join();
  ASSERT_EQ(1u, reports_.errors.size());
  EXPECT_EQ(Code::CURL_EASY_ERROR, reports_.errors[0].code);
  EXPECT_EQ(28, reports_.errors[0].curleCode);  // timed out by the low-speed rule
  EXPECT_FALSE(zxtest::fileExists(out_.file("stalled.temp")));
  EXPECT_EQ(fileText(root_.file("s.bin")), std::string(buffer.begin(), buffer.end()));
}

// A batch whose server goes away leaves its partial files; the next batch asks for the
// rest of each with a range starting at the partial file's size.
TEST_F(DownloaderPeer, KilledBatchResumesFromTemporaryFileSizes) {
  const size_t kSize = 300000;
  DownloadUnits units;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "big" + std::to_string(i);
    serve(name, bytes(kSize, 10 + i));
    // A rate of 60000 against files of 300000 bytes leaves time to stop the server while every
    // file is partly there. Only the first pass of the loop starts the server.
    units[name] = unit(nginx(60000).url("/slow/" + name), out_.file(name), name);
    units[name].resumeDownload = true;
  }
  std::map<std::string, double> seen;
  // Replaces the fixture's handler, which doesn't keep the id, because the test needs the progress
  // of each file separately.
  downloader_->onProgress = [&](double, double now, const std::string&, const std::string& id) {
    seen[id] = now;
  };
  downloader_->batchDownloadAsync(units, "first");
  ASSERT_TRUE(pumpUntil([&] {
    // A unit without any progress has no entry yet, so the number of entries is checked before
    // their values.
    if (seen.size() < 3) return false;
    for (const auto& s : seen)
      if (s.second < 60000) return false;
    return true;
  }));
  // Uses the member directly, because nginx() would start a server again if none were running.
  nginx_.stop();
  ASSERT_TRUE(pumpUntilBatchEnd("first"));
  ASSERT_EQ(3u, reports_.errors.size());
  std::map<std::string, long> partial;
  for (const auto& e : reports_.errors) {
    EXPECT_EQ(Code::INCOMPLETE_TRANSFER, e.code) << e.customId;
    std::string text;
    ASSERT_TRUE(zxtest::readFile(out_.file(e.customId) + ".temp", &text)) << e.customId;
    EXPECT_GT(text.size(), 0u);
    EXPECT_LT(text.size(), kSize);
    // What is on disk must be an exact beginning of the file, or a resume at its size would join
    // the wrong bytes.
    EXPECT_EQ(fileText(root_.file(e.customId)).substr(0, text.size()), text);
    partial[e.customId] = static_cast<long>(text.size());
  }

  reports_ = Reports();
  // The units still hold the URLs of the first run, so the new server has to answer at the same
  // address. The much higher rate lets the remainder come through quickly.
  ASSERT_TRUE(nginx_.start(root_.path(), work_.path(), 50000000));
  downloader_->batchDownloadAsync(units, "second");
  ASSERT_TRUE(pumpUntilBatchEnd("second"));
  EXPECT_TRUE(reports_.errors.empty());
  for (const auto& p : partial) {
    EXPECT_EQ(fileText(root_.file(p.first)), fileText(out_.file(p.first))) << p.first;
    // The log line shows the requested range after the path. A partial file of 65536 bytes, for
    // example, must lead to "GET /slow/big0 bytes=65536-".
    EXPECT_EQ(1, countRequests(nginx_,
                               "GET /slow/" + p.first + " bytes=" + std::to_string(p.second) + "-",
                               1))
        << p.first;
  }
}

TEST_F(DownloaderPeer, HeaderQueries) {
  serve("h.bin", bytes(777, 7));
  // A port with no listener, so the connection fails and there is no HTTP status: the code stays
  // 0.
  const int closedPort = zxtest::freeLoopbackPort();
  // A size of -2 means that the size isn't compared. An answer without a length gives -1 and
  // counts as invalid although its status is 200.
  const struct {
    std::string url;
    bool valid;
    int64_t code;
    double size;
  } cases[] = {
      {nginx().url("/h.bin"), true, 200, 777},
      {python().url("/plain/none"), false, 404, -2},
      {python().url("/nolength/h.bin"), false, 200, -1},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/h.bin", false, 0, -2},
      {"file:///etc/hostname", false, 0, -2},  // only http and https
  };
  for (const auto& c : cases) {
    const ge::network::HeaderInfo info = downloader_->getHeader(c.url);
    EXPECT_EQ(c.valid, info.valid) << c.url;
    EXPECT_EQ(c.code, info.responseCode) << c.url;
    if (c.size != -2) {
      EXPECT_EQ(c.size, info.contentSize) << c.url;
    }
    EXPECT_EQ(c.valid ? c.url : "", info.url) << c.url;
    EXPECT_EQ(c.valid ? "application/octet-stream" : "", info.contentType) << c.url;
  }
}

// Running requests keep the downloader; once the last of them ends it goes, and reports
// still queued for it are dropped.
TEST_F(DownloaderPeer, ReleasedDownloaderFinishesItsBatchSilently) {
  DownloadUnits units;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "r" + std::to_string(i);
    serve(name, bytes(20000, i));
    units[name] = unit(nginx().url("/" + name), out_.file(name), name);
  }
  // Taken before the reset below, so the test can see when the last request lets go of the
  // downloader without keeping it alive itself.
  std::weak_ptr<Downloader> weak = downloader_;
  downloader_->batchDownloadAsync(units, "b");
  downloader_.reset();
  // Nothing runs the queue meanwhile: every report of the batch waits there.
  for (int i = 0; i < 3000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(weak.expired());
  // Shows that reports really were waiting, so the empty order after the update means they were
  // dropped and not that none were made.
  EXPECT_GT(director_->getScheduler()->pendingFunctionCount(), 0u);
  director_->getScheduler()->update(0.016f);
  EXPECT_TRUE(reports_.order.empty());
  // The files reached their final names although no report was delivered, so finishing a file
  // doesn't depend on the queue being run.
  for (const auto& u : units)
    EXPECT_EQ(fileText(root_.file(u.first)), fileText(u.second.storagePath)) << u.first;
}

// The name is what follows the last slash or backslash. With no separator, or nothing after it,
// the result is empty: "plain" doesn't come back as its own name.
TEST(DownloaderNames, FileNameFromUrl) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://h/a/b.zip", "b.zip"}, {"a\\b\\c.txt", "c.txt"}, {"plain", ""}, {"dir/", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.out, Downloader::getFileNameFromUrl(c.in)) << c.in;
}

}  // namespace
