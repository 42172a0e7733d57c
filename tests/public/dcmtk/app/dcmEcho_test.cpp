/*
 * Checks DICOM verification from the parts up: argument vectors, the choice of a peer's name and
 * the report text as plain calls, then the queue, then whole exchanges with peers on loopback. A
 * request is a comma-separated text of address, port and optional called title, and its outcome
 * returns as a JSON event that the recorder keeps and answers() parses. Tests with a worker wait
 * for a number of events before reading them, since reports arrive from another thread. The last
 * two tests call dicomEcho directly and touch its logger and time-outs, which are shared by the
 * whole process and outlive a test.
 */
#include "public/dcmtk/app/dcmEcho.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/oflog/appender.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/oflog/spi/logevent.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmLibrary.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmServer.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmEcho;

namespace {

// One parsed report. Every field is text, the port too, and `ok` is "1" or "0".
struct EchoAnswer {
  std::string name, ip, port, appid, ok;
};

// Accepts only an object of exactly five members, all strings. rapidjson counts a repeated key as
// another member, so a report with two "ip" entries fails on the count. On failure `a` is left as
// it was.
bool parseAnswer(const std::string& text, EchoAnswer* a) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 5) return false;
  for (const char* k : {"name", "ip", "port", "appid", "ok"})
    if (!d.HasMember(k) || !d[k].IsString()) return false;
  *a = {d["name"].GetString(), d["ip"].GetString(), d["port"].GetString(),
        d["appid"].GetString(), d["ok"].GetString()};
  return true;
}

// The echo reports in the order recorded. One that does not parse is left out, so a malformed
// report shows up in the tests as a missing answer and a wait that runs out.
std::vector<EchoAnswer> answers(zxdcm::EventRecorder& rec) {
  std::vector<EchoAnswer> out;
  for (const zxdcm::RecordedEvent& e : rec.events()) {
    EchoAnswer a;
    if (e.code == dcmSDK::kEventEchoAnswer && parseAnswer(e.text, &a)) out.push_back(a);
  }
  return out;
}

}  // namespace

// "--log-level" of the tools and the storage main: each of the six names sets its level;
// any other name, another case or none leaves the level as it was.
TEST(DcmToolLogLevel, NamesSetTheirLevelOthersLeaveIt) {
  OFLogger logger = OFLog::getLogger("zx.test.loglevel");
  const struct {
    const char* name;
    bool known;
    OFLogger::LogLevel level;
  } cases[] = {{"fatal", true, OFLogger::FATAL_LOG_LEVEL}, {"error", true, OFLogger::ERROR_LOG_LEVEL},
               {"warn", true, OFLogger::WARN_LOG_LEVEL},   {"info", true, OFLogger::INFO_LOG_LEVEL},
               {"debug", true, OFLogger::DEBUG_LOG_LEVEL}, {"trace", true, OFLogger::TRACE_LOG_LEVEL},
               {"loud", false, OFLogger::OFF_LOG_LEVEL},   {"DEBUG", false, OFLogger::OFF_LOG_LEVEL},
               {"", false, OFLogger::OFF_LOG_LEVEL},       {nullptr, false, OFLogger::OFF_LOG_LEVEL}};
  for (const auto& c : cases) {
    // None of the six names stands for OFF, so starting from it shows both outcomes: a known name
    // must move the level, an unknown one must leave OFF in place.
    logger.setLogLevel(OFLogger::OFF_LOG_LEVEL);
    EXPECT_EQ(c.known, dcmSDK::setNamedLogLevel(logger, c.name)) << (c.name ? c.name : "(none)");
    EXPECT_EQ(c.level, logger.getLogLevel()) << (c.name ? c.name : "(none)");
  }
}

TEST(DcmEchoArguments, RequestsAndVector) {
  std::vector<std::string> args;
  ASSERT_TRUE(dcmEcho::makeArguments("10.0.0.5,104", args));
  EXPECT_EQ((std::vector<std::string>{".", "10.0.0.5", "104", "-q", "-to", "1", "-ta", "1",
                                      "-td", "1"}),
            args);
  // A third field is the called title.
  ASSERT_TRUE(dcmEcho::makeArguments("10.0.0.5,104,PACS", args));
  // `args` still held the ten entries of the first call, so this comparison also shows that a call
  // replaces the vector instead of adding to it.
  EXPECT_EQ((std::vector<std::string>{".", "10.0.0.5", "104", "-q", "-to", "1", "-ta", "1",
                                      "-td", "1", "-aec", "PACS"}),
            args);
  // Four fields, one field, a third field that is present but empty, and no text at all. An empty
  // title is refused, not taken as the default one.
  for (const char* bad : {"10.0.0.5,104,x,y", "10.0.0.5", "10.0.0.5,104,", ""})
    EXPECT_FALSE(dcmEcho::makeArguments(bad, args)) << bad;
  // The field count is right here; it is the host of 256 characters that is refused.
  EXPECT_FALSE(dcmEcho::makeArguments(std::string(256, 'h') + ",104", args));
}

// A called title of its own wins over the version. The default "ANY-SCP" or an empty title gives
// way to the version name, but not to every one: "ABC" leaves "ANY-SCP" standing. With neither,
// the name is "Unknown-SCP".
TEST(DcmEchoName, Choice) {
  static const struct {
    const char* title;
    const char* version;
    const char* name;
  } cases[] = {
      {"PACS", "OFFIS_DCMTK_367", "PACS"},
      {"ANY-SCP", "OFFIS_DCMTK_367", "OFFIS_DCMTK_367"},
      {"ANY-SCP", "ABC", "ANY-SCP"},
      {"", "ORTHANC", "ORTHANC"},
      {"", "", "Unknown-SCP"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.name, dcmEcho::chooseName(c.title, c.version)) << c.title << "/" << c.version;
}

TEST(DcmEchoReport, EscapesPeerTexts) {
  EchoAnswer a;
  // The name carries a quote and the text of a second "ip" member. Unescaped it would close early
  // and give six members, which parseAnswer refuses; escaped, it comes back whole as the name.
  ASSERT_TRUE(parseAnswer(dcmEcho::reportText("X\",\"ip\":\"6.6.6.6", "10.0.0.5", "104", true), &a));
  EXPECT_EQ("X\",\"ip\":\"6.6.6.6", a.name);
  EXPECT_EQ("10.0.0.5", a.ip);
  EXPECT_EQ("10.0.0.5-104", a.appid);
  EXPECT_EQ("1", a.ok);
  // Compares the exact text, which also fixes the order of the members and the "ip-port" form of
  // appid.
  EXPECT_EQ("{\"name\":\"n\",\"ip\":\"i\",\"port\":\"p\",\"appid\":\"i-p\",\"ok\":\"0\"}",
            dcmEcho::reportText("n", "i", "p", false));
}

TEST(DcmEchoQueue, FrontAndBack) {
  // Only requests that the worker drops (wrong field count): nothing touches the network.
  zxdcm::EventRecorder rec;
  dcmEcho echo;
  const char* waiting[] = {"a", "b", "c"};
  echo.setEchoList(waiting, 3, false);
  // The address already holds three fields, so with the port the request has four and is dropped
  // like the single letters.
  echo.addEcho("x,y,z", "1");
  // An empty list with `true` replaces what waits by nothing, so the queue is empty at once,
  // however far the worker had come.
  echo.setEchoList(waiting, 0, true);
  EXPECT_EQ(0u, echo.TEST_queueSize());
  echo.setEchoList(waiting, 2, true);
  echo.addEcho("front,x,y", "9");
  ASSERT_TRUE(rec.waitFor([&] { return echo.TEST_queueSize() == 0; }, 30));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventEchoAnswer));  // all dropped: no report
}

TEST(DicomEchoPeer, DcmtkServersAnswer) {
  zxdcm::EventRecorder rec;
  zxdcm::StorescpPeer scp;
  ASSERT_TRUE(scp.start("ANY-SCP"));
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start({zxtest::pydicomFile("CT_small.dcm")}, "ANY-SCP"));  // the default called title
  // Nothing listens on this port, so the echo to it has to fail.
  const int closed = zxtest::freeLoopbackPort();
  {
    dcmEcho echo;
    const std::string entries[] = {"127.0.0.1," + std::to_string(scp.port()),
                                   "127.0.0.1," + std::to_string(qr.port()),
                                   "127.0.0.1," + std::to_string(closed)};
    const char* list[] = {entries[0].c_str(), entries[1].c_str(), entries[2].c_str()};
    // The answers are read by index below, which relies on the list being served in its own order.
    echo.setEchoList(list, 3, true);
    ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 3; }, 30));
  }
  const std::vector<EchoAnswer> a = answers(rec);
  EXPECT_EQ("1", a[0].ok);
  EXPECT_EQ("OFFIS_DCMTK_367", a[0].name);  // "ANY-SCP" answers under its version name
  EXPECT_EQ(std::to_string(scp.port()), a[0].port);
  EXPECT_EQ("1", a[1].ok);
  EXPECT_EQ("0", a[2].ok);
  // No association was made, so there is neither a title nor a version to name the peer by.
  EXPECT_EQ("Unknown-SCP", a[2].name);
  EXPECT_EQ("127.0.0.1-" + std::to_string(closed), a[2].appid);
}

TEST(DicomEchoPeer, OrthancAnswers) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxdcm::EventRecorder rec;
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start({}));
  dcmEcho echo;
  echo.addEcho("127.0.0.1", std::to_string(orthanc.port()).c_str());
  ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 1; }, 20));
  EXPECT_EQ("1", answers(rec)[0].ok);
}

// A node that checks the title it is called by answers only an echo calling its own title;
// a title that cannot travel in the request falls back to the default one.
TEST(DicomEchoPeer, CalledTitleReachesCheckingNode) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxdcm::EventRecorder rec;
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start({}, true));
  const std::string port = std::to_string(orthanc.port());
  dcmEcho echo;
  // Each echo is awaited before the next is queued, so a[0], a[1] and a[2] belong to the calls in
  // order. This one calls the default title, which the node does not answer to.
  echo.addEcho("127.0.0.1", port.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 1; }, 20));
  echo.addEcho("127.0.0.1", port.c_str(), "TESTPACS");
  ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 2; }, 20));
  // The comma would split the title and make a fourth field. The echo goes out under the default
  // title instead, and so fails like the first.
  echo.addEcho("127.0.0.1", port.c_str(), "TEST,PACS");
  ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 3; }, 20));
  const std::vector<EchoAnswer> a = answers(rec);
  EXPECT_EQ("0", a[0].ok);
  EXPECT_EQ("1", a[1].ok);
  EXPECT_EQ("TESTPACS", a[1].name);
  EXPECT_EQ("127.0.0.1-" + port, a[1].appid);
  EXPECT_EQ("0", a[2].ok);
}

TEST(DicomEchoPeer, OwnServerIsNotListed) {
  zxdcm::EventRecorder rec;
  zxtest::TempDir tmp;
  const int port = zxtest::freeLoopbackPort();
  dcmSDK::dcmServer server;
  server.setConfig("ANY-SCP", std::to_string(port).c_str(), "vantorel");
  server.setOutputFolder((tmp.path() + "/").c_str());
  server.setBindAddress("127.0.0.1");
  ASSERT_TRUE(server.start());
  // An echo sent before the server listens would only test a closed port.
  ASSERT_TRUE(zxtest::waitForListener(port, 20));
  // Picked while the server holds its own port, so the two cannot be the same.
  const int closed = zxtest::freeLoopbackPort();
  {
    dcmEcho echo;
    const std::string own = "127.0.0.1," + std::to_string(port);
    const std::string gone = "127.0.0.1," + std::to_string(closed);
    const char* list[] = {own.c_str(), gone.c_str()};
    echo.setEchoList(list, 2, false);
    // The closed port is served after our own server: once it is reported, both are done.
    ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 1; }, 20));
  }
  server.stop();
  // Counted again after the echo object and the server are done: a late report of our own server
  // would make it two.
  ASSERT_EQ(1u, answers(rec).size());
  EXPECT_EQ(std::to_string(closed), answers(rec)[0].port);
}

// A peer that accepts the association and then aborts instead of answering the echo.
TEST(DicomEchoPeer, AcceptedButUnansweredEchoIsAFailure) {
  zxdcm::EventRecorder rec;
  zxdcm::AbortingScp fake;
  ASSERT_TRUE(fake.start());
  {
    dcmEcho echo;
    echo.addEcho("127.0.0.1", std::to_string(fake.port()).c_str());
    ASSERT_TRUE(rec.waitFor([&] { return answers(rec).size() == 1; }, 20));
  }
  // Shows that the failure came after the association was accepted, not from a connection that was
  // never made.
  EXPECT_TRUE(fake.acceptedAssociation());
  EXPECT_EQ("0", answers(rec)[0].ok);
}

// A request never rewrites the library's process-wide connection time-out, which the
// other drivers and every file read share.
namespace {

// Keeps the messages of a library logger.
class LogCapture : public dcmtk::log4cplus::Appender {
 public:
  // log4cplus needs this call in the derived destructor: it closes the appender through the
  // virtual close(), which can no longer reach this class once the base destructor runs.
  ~LogCapture() override { destructorImpl(); }
  void close() override {}
  std::vector<std::string> lines;

 protected:
  void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
    lines.push_back(event.getMessage().c_str());
  }
};

}  // namespace

// The tool's messages of a verification, as its debug level shows them, in order.
TEST(DicomEchoPeer, ToolLogsTheExchange) {
  zxdcm::StorescpPeer scp;
  ASSERT_TRUE(scp.start());
  const struct {
    const char* option;
    const char* ending;
  } cases[] = {{"-d", "Releasing Association"}, {"--abort", "Aborting Association"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Owned by `appender` below; the raw pointer is kept only to reach `lines` and is valid as
    // long as that owner lives.
    auto* capture = new LogCapture;
    dcmtk::log4cplus::SharedAppenderPtr appender(capture);
    // Loggers are found by name, so this is the same object the tool logs to under that name.
    OFLogger logger = OFLog::getLogger("dicom echo");
    logger.addAppender(appender);
    // "-d" is given in both cases, because "--abort" alone would not bring out the debug messages
    // compared below.
    dcmSDK::ArgumentVector args({".", "127.0.0.1", std::to_string(scp.port()), "-d", c.option});
    char title[256] = "", version[256] = "";
    EXPECT_EQ(0, dicomEcho(args.argc(), args.argv(), title, version));
    const std::vector<std::string> lines = capture->lines;
    logger.removeAppender(appender);
    // The logger outlives the test, so the debug level asked for above is put back to warnings.
    logger.setLogLevel(OFLogger::WARN_LOG_LEVEL);
    const std::vector<std::string> expected = {
        "Request Parameters:", "Requesting Association", "Association Parameters Negotiated:",
        "Association Accepted (Max Send PDV: ", "Sending Echo Request (MsgID 1)",
        "Received Echo Response (Success)", c.ending};
    // Matches the expected texts as prefixes, in order, with other lines allowed between them.
    // `at` moves on only at a match, so it ends at 7 when all were seen; if it stops at 3,
    // expected[3] is the message reported missing. The prefix form lets the PDV size after "Max
    // Send PDV: " be any number.
    size_t at = 0;
    for (const std::string& l : lines)
      if (at < expected.size() && l.compare(0, expected[at].size(), expected[at]) == 0) ++at;
    EXPECT_EQ(expected.size(), at) << "missing: " << (at < expected.size() ? expected[at] : "")
                                   << ::testing::PrintToString(lines);
  }
}

// "--timeout" sets the library's process-wide connection time-out and "--dimse-timeout"
// the echo's message time-out, both staying as the last call that was given them set them.
TEST(DicomEchoPeer, TimeOutOptionsStayAsTheLastCallSetThem) {
  // With no listener each call returns -1, and what remains to compare is the time-outs its
  // options left behind.
  const int closed = zxtest::freeLoopbackPort();
  char title[256] = "", version[256] = "";
  dcmSDK::ArgumentVector seven({".", "127.0.0.1", std::to_string(closed), "-q", "-to", "7"});
  EXPECT_EQ(-1, dicomEcho(seven.argc(), seven.argv(), title, version));
  EXPECT_EQ(7, dcmConnectionTimeout.get());
  // Gives no time-out at all, so whatever is read after it was left by an earlier call.
  dcmSDK::ArgumentVector none({".", "127.0.0.1", std::to_string(closed), "-q"});
  EXPECT_EQ(-1, dicomEcho(none.argc(), none.argv(), title, version));
  EXPECT_EQ(7, dcmConnectionTimeout.get());
  dcmSDK::ArgumentVector one({".", "127.0.0.1", std::to_string(closed), "-q", "-to", "1"});
  EXPECT_EQ(-1, dicomEcho(one.argc(), one.argv(), title, version));
  EXPECT_EQ(1, dcmConnectionTimeout.get());
  EXPECT_STREQ("", title);

  dcmSDK::ArgumentVector five({".", "127.0.0.1", std::to_string(closed), "-q", "-td", "5"});
  EXPECT_EQ(-1, dicomEcho(five.argc(), five.argv(), title, version));
  EXPECT_EQ(5, dcmSDK::TEST_echoDimseTimeout());
  // The same bare arguments again, now showing that the message time-out of 5 stays too.
  EXPECT_EQ(-1, dicomEcho(none.argc(), none.argv(), title, version));
  EXPECT_EQ(5, dcmSDK::TEST_echoDimseTimeout());
  dcmSDK::ArgumentVector two({".", "127.0.0.1", std::to_string(closed), "-q", "-td", "2"});
  EXPECT_EQ(-1, dicomEcho(two.argc(), two.argv(), title, version));
  EXPECT_EQ(2, dcmSDK::TEST_echoDimseTimeout());
}
