/*
 * Tests C-FIND queries at two levels: dcmFind, which queues study and series queries and reports
 * through events, and dicomFind, the tool behind it, called directly with a command line. A
 * recorder collects events and log lines, and the tests wait on it with a time limit, because
 * answers arrive after the query call. The peers range from one that hangs up to an in-process
 * provider, a qrscp server and Orthanc. Answers are parsed into maps from tag to value and, for
 * the real servers, compared with what findscu gets for the same arguments.
 */
#include "public/dcmtk/app/dcmFind.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmdata/dcostrmz.h"
#include "dcmtk/dcmdata/dcobject.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmFind;

namespace {

using Dump = std::map<std::string, std::string>;

// One response event carries the text dump of one answer; the result keeps the order in which the
// events were recorded.
std::vector<Dump> ourResponses(zxdcm::EventRecorder& rec) {
  std::vector<Dump> out;
  for (const zxdcm::RecordedEvent& e : rec.events())
    if (e.code == dcmSDK::kEventFindResponse) out.push_back(zxdcm::parseDump(e.text));
  return out;
}

// What findscu answers for the same argument vector, read back from its extracted
// response files with dcmdump.
std::vector<Dump> findscuResponses(const std::vector<std::string>& args) {
  zxtest::TempDir dir;
  std::vector<std::string> argv = {"findscu", "-X", "-od", dir.path()};
  // The first argument is the "." in the program-name position, which is dropped because findscu
  // takes that place here.
  argv.insert(argv.end(), args.begin() + 1, args.end());
  zxtest::RunResult r = zxtest::run(argv, 60);
  // A failed run gives an empty list, so a comparison that expects answers fails on the count.
  if (r.exitCode != 0) return {};
  std::vector<Dump> out;
  for (const std::string& f : zxdcm::listFiles(dir.path())) out.push_back(zxdcm::dumpDataset(dir.file(f)));
  return out;
}

// The driver's one log line per query.
std::vector<std::string> queryLines(zxdcm::EventRecorder& rec) {
  // Only lines containing " query of " count, so other log output does not disturb the tests that
  // wait for a number of finished queries.
  std::vector<std::string> out;
  for (const std::string& line : rec.logLines())
    if (line.find(" query of ") != std::string::npos) out.push_back(line);
  return out;
}

// The tool's argument vector as 256-byte slots, the first one ".".
int runDicomFind(std::vector<std::string> args) {
  args.insert(args.begin(), ".");
  std::vector<std::vector<char>> slots;
  std::vector<char*> argv;
  for (const std::string& a : args) {
    // Each slot is zeroed and takes at most 255 characters, so it stays terminated however long
    // the argument is; a longer one is cut.
    slots.emplace_back(256, '\0');
    a.copy(slots.back().data(), 255);
  }
  // The pointers are collected once the slots have stopped growing. The slots live until the tool
  // returns, as it works on their memory.
  for (auto& slot : slots) argv.push_back(slot.data());
  return dicomFind(static_cast<int>(argv.size()), argv.data());
}

// An in-process C-FIND provider (study root) on 127.0.0.1 for one association: each query
// is answered with one match whose values hold NUL bytes, then success.
class NulAnswerScp {
 public:
  // The thread uses the listening socket, so it is joined before the socket is closed. If no
  // client has connected, the join can take as long as the 20-second poll in run().
  ~NulAnswerScp() {
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
  }
  bool start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname
    // then reads the choice back for port(). When a step fails, the socket is left to the
    // destructor.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    // The socket is already listening at this point, so a client that connects straight after
    // start() is queued even if the thread has not reached its poll.
    thread_ = std::thread(&NulAnswerScp::run, this);
    return true;
  }
  int port() const { return port_; }

 private:
  // Called by DIMSE_findProvider for one response after another, with responseCount starting at 1,
  // until the status is no longer pending. The first call delivers the match, the second ends the
  // query with success and no data set.
  static void answer(void*, OFBool, T_DIMSE_C_FindRQ*, DcmDataset*, int responseCount,
                     T_DIMSE_C_FindRSP* rsp, DcmDataset** identifiers, DcmDataset** detail) {
    *detail = nullptr;
    if (responseCount > 1) {
      rsp->DimseStatus = STATUS_Success;
      *identifiers = nullptr;
      return;
    }
    rsp->DimseStatus = STATUS_Pending;
    // Ownership passes to DIMSE_findProvider, which deletes the data set once it has been sent.
    auto* ds = new DcmDataset;
    ds->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    // The length has to be passed because a plain C string would end at the first NUL: 3 + 1 + 4 =
    // 8 bytes here, and 4 + 2 + 4 = 10 in the next value.
    ds->putAndInsertString(DcmTag(DCM_PatientName), "Nul\0Name", Uint32(8), OFTrue);
    ds->putAndInsertString(DcmTag(DCM_StudyDescription), "Head\0\0Neck", Uint32(10), OFTrue);
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.511.77");
    *identifiers = ds;
  }
  void run() {
    pollfd p = {listenFd_, POLLIN, 0};
    // The limit lets the thread end, and with it the destructor's join, when a test never gets as
    // far as connecting.
    if (poll(&p, 1, 20000) <= 0) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    T_ASC_Network* net = nullptr;
    if (ASC_initializeNetwork(NET_ACCEPTOR, 0, 10, &net).bad()) return;
    // Hands the accepted connection to DCMTK through its process-wide handle. The receive below
    // then uses this socket instead of waiting for a client on a listener of the library's own.
    dcmExternalSocketHandle.set(fd);
    T_ASC_Association* assoc = nullptr;
    if (ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse,
                               DUL_NOBLOCK, 10).good()) {
      const char* as[] = {UID_FINDStudyRootQueryRetrieveInformationModel};
      const char* ts[] = {UID_LittleEndianExplicitTransferSyntax,
                          UID_LittleEndianImplicitTransferSyntax};
      ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, as, 1, ts, 2);
      if (ASC_acknowledgeAssociation(assoc).good()) {
        // Serves query after query on the association. The peer's release request also surfaces as
        // a failed receive, which ends the loop and leads to the acknowledgement after it.
        for (;;) {
          T_ASC_PresentationContextID id = 0;
          T_DIMSE_Message msg;
          if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &id, &msg, nullptr).bad()) break;
          if (msg.CommandField != DIMSE_C_FIND_RQ) break;
          if (DIMSE_findProvider(assoc, id, &msg.msg.CFindRQ, &NulAnswerScp::answer, nullptr,
                                 DIMSE_BLOCKING, 0).bad())
            break;
        }
        ASC_acknowledgeRelease(assoc);
      }
    }
    // Stands outside the success branch because a receive that fails may still have created the
    // association object.
    if (assoc != nullptr) {
      ASC_dropSCPAssociation(assoc);
      ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
  }

  // -1 means no socket was opened, so the destructor has nothing to close.
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Compares two sets of answers without regard to their order. The check runs one way: each element
// in findscu's answer must be in ours with the same value, while ours may hold more.
void expectSameResponses(std::vector<Dump> ours, std::vector<Dump> theirs) {
  // Maps compare by their tags and values, so sorting both lists brings equal answers to the same
  // index.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    for (const auto& kv : theirs[i]) {
      // In "(gggg,eeee)" the element number starts at position 6, so "(0008,0000)" is skipped.
      // Group lengths depend on how the data set was encoded, not on what the query matched.
      if (kv.first.compare(6, 5, "0000)") == 0) continue;  // group lengths
      auto it = ours[i].find(kv.first);
      ASSERT_NE(ours[i].end(), it) << "missing " << kv.first;
      EXPECT_EQ(kv.second, it->second) << kv.first;
    }
    // Checked on our side separately, since the loop above would not notice a study UID that is
    // absent from both answers.
    EXPECT_NE(ours[i].end(), ours[i].find("(0020,000d)"));
  }
}

}  // namespace

TEST(DcmFindArguments, StudyAndSeriesVectors) {
  std::vector<std::string> args;
  // A request is six fields separated by commas: 1 for studies or 2 for series, address, port,
  // called title, a field that may be empty, and the search value.
  ASSERT_TRUE(dcmFind::makeArguments("1,10.0.0.5,104,PACS,,*SMITH*", args));
  // The keys sit at the odd positions from 11 on, each after its "-k". Up to 37 that makes 14 keys
  // for studies; the series vector below ends at 33 and has 12.
  ASSERT_EQ(38u, args.size());
  EXPECT_EQ(".", args[0]);
  EXPECT_EQ("10.0.0.5", args[1]);
  EXPECT_EQ("PACS", args[4]);
  EXPECT_EQ("0008,0052=STUDY", args[11]);
  EXPECT_EQ("0010,0010=*SMITH*", args[13]);
  EXPECT_EQ("-k", args[36]);
  EXPECT_EQ("0008,1050", args[37]);

  // The same vector is passed again, so the call has to replace the 38 earlier entries instead of
  // adding to them.
  ASSERT_TRUE(dcmFind::makeArguments("2,10.0.0.5,104,PACS,,1.2.3", args));
  ASSERT_EQ(34u, args.size());
  EXPECT_EQ("0008,0052=SERIES", args[11]);
  EXPECT_EQ("0020,000d=1.2.3", args[13]);
  EXPECT_EQ("0020,0011", args[33]);

  // In order: five fields, seven fields, an unknown kind, and a kind that merely begins with a
  // known digit, which shows that the whole first field counts.
  for (const char* bad : {"1,10.0.0.5,104,PACS,", "1,10.0.0.5,104,PACS,,x,y", "3,a,104,T,,x",
                          "12,a,104,T,,x"})
    EXPECT_FALSE(dcmFind::makeArguments(bad, args)) << bad;
  // With "0010,0010=" in front, the value comes to 260 characters, more than the 255 that fit a
  // 256-byte slot with its terminator.
  EXPECT_FALSE(dcmFind::makeArguments("1,a,104,T,," + std::string(250, 'x'), args));
}

// Command lines that must not reach the peer: version, help, no keys, a query file that
// cannot be read, an output folder for extraction that does not exist.
TEST(DicomFindTool, IncompleteCommandLinesNeverConnect) {
  zxdcm::HangUpPeer peer;
  ASSERT_TRUE(peer.start());
  const std::string port = std::to_string(peer.port());
  // The last three give the real port of the listening peer, so a connection attempt would be
  // counted. Help returns 1 like the incomplete command lines; only the version request returns 0.
  const struct {
    std::vector<std::string> args;
    int result;
  } cases[] = {
      {{"--version"}, 0},
      {{"--help"}, 1},
      {{"127.0.0.1", port, "-aec", "QRSCP", "-S"}, 1},
      {{"127.0.0.1", port, "-S", "/nonexistent/query.dcm", "-k", "0008,0052=STUDY"}, 1},
      {{"127.0.0.1", port, "-S", "-X", "-od", "/nonexistent", "-k", "0008,0052=STUDY"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(c.result, runDicomFind(c.args));
  }
  EXPECT_EQ(0, peer.accepted());
}

// A query sets the library's process-wide deflate level with "+cl" (deflated proposals
// only), its connection time-out with "-to" and its generation of the newer value
// representations with "+u" and "-u"; the data correction, which every file read of the
// program shares, stays as it is.
TEST(DicomFindTool, QueriesSetTheLibrarysProcessWideSettings) {
  // The peer never answers a query, which is enough here: only the settings left behind are
  // checked, and the tool's result is ignored.
  zxdcm::HangUpPeer peer;
  ASSERT_TRUE(peer.start());
  const std::string port = std::to_string(peer.port());
  // The cases build on each other, because a setting stays until a later command line changes it.
  // The first sets level 3, which the next two still expect: "+cl 5" comes without "-xd" and has
  // no effect. The time-out of 2 from the second case likewise holds to the end.
  const struct {
    std::vector<std::string> options;
    int level;
    int timeout;
    bool newVRs;
  } cases[] = {
      {{"+dc", "-xd", "+cl", "3", "-to", "4"}, 3, 4, true},
      {{"-to", "2", "-dc", "-u"}, 3, 2, false},
      {{"+cl", "5"}, 3, 2, false},
      {{"-xd", "+cl", "9", "--enable-new-vr"}, 9, 2, true},
      {{"--disable-new-vr"}, 9, 2, false},
      {{"+u"}, 9, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"127.0.0.1", port, "-q", "-S", "-k", "0008,0052=STUDY"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    runDicomFind(args);
    // The first two cases pass "+dc" and "-dc", and neither may switch the correction off.
    EXPECT_EQ(OFTrue, dcmEnableAutomaticInputDataCorrection.get());
    EXPECT_EQ(c.level, dcmZlibCompressionLevel.get());
    EXPECT_EQ(c.timeout, dcmConnectionTimeout.get());
    EXPECT_EQ(c.newVRs, dcmEnableUnlimitedTextVRGeneration.get() == OFTrue);
    EXPECT_EQ(c.newVRs, dcmEnableUnlimitedCharactersVRGeneration.get() == OFTrue);
  }
  // Later tests run in the same process, so the compression level and the newer value
  // representations are put back.
  dcmZlibCompressionLevel.set(6);
  dcmEnableGenerationOfNewVRs();
}

// A response whose values hold NUL bytes is reported whole, without them.
TEST(DicomFindPeer, NulBytesOfAnAnswerAreDropped) {
  NulAnswerScp scp;
  ASSERT_TRUE(scp.start());
  zxdcm::EventRecorder rec;
  dcmFind find;
  find.findStudies("127.0.0.1", std::to_string(scp.port()).c_str(), "NULSCP", "", "*");
  // Waits for the log line of the query, which states the number of answers, so a surplus answer
  // would already have been recorded when they are counted.
  ASSERT_TRUE(rec.waitFor([&] { return queryLines(rec).size() == 1; }, 20));
  const std::vector<Dump> answers = ourResponses(rec);
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("NulName", answers[0].at("(0010,0010)"));
  EXPECT_EQ("HeadNeck", answers[0].at("(0008,1030)"));
  EXPECT_EQ("1.2.826.0.1.3680043.10.511.77", answers[0].at("(0020,000d)"));
}

TEST(DicomFindPeer, ClosedPortReportsFailure) {
  zxdcm::EventRecorder rec;
  // Nothing listens on this port, so the connection is refused and the query ends with a failure
  // event and no answers.
  const int closed = zxtest::freeLoopbackPort();
  {
    // The inner scope destroys the client before the recorded events are examined, so whatever it
    // sent up to its end is included.
    dcmFind find;
    find.findStudies("127.0.0.1", std::to_string(closed).c_str(), "QRSCP", "", "*");
    ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindFailed) == 1; }, 20));
  }
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindResponse));
  for (const auto& e : rec.events()) {
    if (e.code == dcmSDK::kEventFindFailed) {
      EXPECT_EQ("100", e.text);
    }
  }
}

TEST(DicomFindPeer, QrscpStudiesAndSeriesAgreeWithFindscu) {
  zxtest::TempDir tmp;
  zxdcm::CtSeries a;
  a.patientName = "Smith^John";
  a.patientID = "P1";
  // The copy keeps the remaining attributes and gets its own patient, study and series, so the
  // server holds two separate studies.
  zxdcm::CtSeries b = a;
  b.patientName = "Smithers^Ann";
  b.patientID = "P2";
  b.studyUID = "1.2.826.0.1.3680043.10.511.2";
  b.seriesUID = "1.2.826.0.1.3680043.10.511.2.2";
  std::vector<std::string> files = zxdcm::writeCtSeries(tmp.file("a"), a, 2, zxdcm::Encoding::ExplicitLittle);
  std::vector<std::string> more = zxdcm::writeCtSeries(tmp.file("b"), b, 2, zxdcm::Encoding::ExplicitLittle);
  files.insert(files.end(), more.begin(), more.end());
  files.push_back(zxtest::pydicomFile("CT_small.dcm"));
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start(files));
  const std::string port = std::to_string(qr.port());

  zxdcm::EventRecorder rec;
  dcmFind find;
  // "Smith*" matches both Smith^John and Smithers^Ann, hence two answers; the sample file added to
  // the server must not turn up as a third.
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Smith*");
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 2; }, 20));
  std::vector<std::string> args;
  // Built from the same values as the call above, so findscu sends the query that the client sent.
  ASSERT_TRUE(dcmFind::makeArguments("1,127.0.0.1," + port + ",QRSCP,,Smith*", args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
  // Each answer ends naming its request.
  const std::string named = "\n# request [1,127.0.0.1," + port + ",QRSCP,,Smith*]\n";
  for (const zxdcm::RecordedEvent& e : rec.events()) {
    if (e.code != dcmSDK::kEventFindResponse) continue;
    // Taking the smaller size keeps the start position at 0 for a text shorter than the expected
    // ending. Otherwise the unsigned subtraction would wrap and substr would throw.
    EXPECT_EQ(named, e.text.substr(e.text.size() - std::min(e.text.size(), named.size())));
  }

  // Clearing restarts the counts, so that the wait below sees only the answers of the series
  // query.
  rec.clear();
  find.findSeries("127.0.0.1", port.c_str(), "QRSCP", "", b.studyUID.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 1; }, 20));
  ASSERT_TRUE(dcmFind::makeArguments("2,127.0.0.1," + port + ",QRSCP,," + b.studyUID, args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
  EXPECT_EQ(b.seriesUID, ourResponses(rec)[0]["(0020,000e)"]);

  // A query that matches nothing succeeds silently: no answer, no failure, and a
  // successful query sends no report of its end.
  rec.clear();
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Nobody*");
  // The second query gives the silent one a visible neighbour: queries run in order, and two log
  // lines mean that both are done. The single answer then belongs to this one.
  find.findStudies("127.0.0.1", port.c_str(), "QRSCP", "", "Smithers*");
  ASSERT_TRUE(rec.waitFor([&] { return queryLines(rec).size() == 2; }, 20));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventFindResponse));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindFailed));
  for (const zxdcm::RecordedEvent& e : rec.events()) EXPECT_EQ(dcmSDK::kEventFindResponse, e.code);
  EXPECT_EQ((std::vector<std::string>{"study query of QRSCP at 127.0.0.1:" + port + ": 0 answers\n",
                                      "study query of QRSCP at 127.0.0.1:" + port + ": 1 answer\n"}),
            queryLines(rec));
}

// The tool reads query files and extracts each response into the output folder.
TEST(DicomFindPeer, ToolReadsQueryFilesAndExtracts) {
  zxtest::TempDir tmp;
  zxdcm::CtSeries a;
  a.patientName = "Query^File";
  a.patientID = "QF";
  zxdcm::QrscpPeer qr;
  ASSERT_TRUE(qr.start(zxdcm::writeCtSeries(tmp.file("a"), a, 1, zxdcm::Encoding::ExplicitLittle)));
  DcmFileFormat query;
  query.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  query.getDataset()->putAndInsertString(DCM_PatientName, "Query*");
  // An empty value is a return key: it restricts nothing and asks the server to fill in the study
  // UID, which the extracted file is checked for below.
  query.getDataset()->putAndInsertString(DCM_StudyInstanceUID, "");
  const std::string file = tmp.file("query.dcm");
  ASSERT_TRUE(query.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
  const std::string out = tmp.file("out");
  ASSERT_EQ(0, mkdir(out.c_str(), 0700));

  zxdcm::EventRecorder rec;
  // The tool is called directly and returns when the query is over, so the checks below need no
  // waiting.
  EXPECT_EQ(0, runDicomFind({"127.0.0.1", std::to_string(qr.port()), "-aec", "QRSCP", "-S", "-q",
                             "-X", "-od", out, file}));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventFindResponse));
  EXPECT_EQ(std::vector<std::string>{"rsp0001.dcm"}, zxdcm::listFiles(out));
  EXPECT_EQ(a.studyUID, zxdcm::dumpDataset(out + "/rsp0001.dcm")["(0020,000d)"]);
}

TEST(DicomFindPeer, OrthancAgreesWithFindscu) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxdcm::OrthancPeer orthanc;
  // The two sample files belong to different studies, so "*" is expected to bring two answers.
  ASSERT_TRUE(orthanc.start({zxtest::pydicomFile("CT_small.dcm"), zxtest::pydicomFile("MR_small.dcm")}));
  const std::string port = std::to_string(orthanc.port());
  zxdcm::EventRecorder rec;
  dcmFind find;
  find.findStudies("127.0.0.1", port.c_str(), "TESTPACS", "", "*");
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 2; }, 20));
  std::vector<std::string> args;
  ASSERT_TRUE(dcmFind::makeArguments("1,127.0.0.1," + port + ",TESTPACS,,*", args));
  expectSameResponses(ourResponses(rec), findscuResponses(args));
}

// Queued queries run in order, each through the tool on an association of its own; a query
// to another node in between goes to that node, and each answer names its request.
TEST(DicomFindPeer, QueuedQueriesRunInOrderOneAssociationEach) {
  zxtest::TempDir tmp;
  zxdcm::CtSeries a;
  a.patientName = "Reuse^A";
  a.patientID = "RA";
  a.studyUID = "1.2.826.0.1.3680043.10.511.31";
  a.seriesUID = "1.2.826.0.1.3680043.10.511.31.1";
  // Same patient ID as the first series but another study, so a study query for "Reuse*" on the
  // first server gives two answers.
  zxdcm::CtSeries a2 = a;
  a2.patientName = "Reuse^A2";
  a2.studyUID = "1.2.826.0.1.3680043.10.511.32";
  a2.seriesUID = "1.2.826.0.1.3680043.10.511.32.1";
  zxdcm::CtSeries b = a;
  b.patientName = "Reuse^B";
  b.studyUID = "1.2.826.0.1.3680043.10.511.33";
  b.seriesUID = "1.2.826.0.1.3680043.10.511.33.1";
  std::vector<std::string> filesA = zxdcm::writeCtSeries(tmp.file("a"), a, 1, zxdcm::Encoding::ExplicitLittle);
  std::vector<std::string> moreA = zxdcm::writeCtSeries(tmp.file("a2"), a2, 1, zxdcm::Encoding::ExplicitLittle);
  filesA.insert(filesA.end(), moreA.begin(), moreA.end());
  zxdcm::QrscpPeer peerA, peerB;
  ASSERT_TRUE(peerA.start(filesA));
  ASSERT_TRUE(peerB.start(zxdcm::writeCtSeries(tmp.file("b"), b, 1, zxdcm::Encoding::ExplicitLittle)));
  const std::string portA = std::to_string(peerA.port());
  const std::string portB = std::to_string(peerB.port());
  const int before = peerA.associationCount();  // the start-up probe
  const int beforeB = peerB.associationCount();

  zxdcm::EventRecorder rec;
  dcmFind find;
  // The fifth request field, "s" here and "1" to "5" below, comes back in the request line of each
  // answer and ties the answer to its query.
  find.findStudies("127.0.0.1", portA.c_str(), "QRSCP", "s", "Reuse*");
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "1", a.studyUID.c_str());
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "2", a2.studyUID.c_str());
  // Two answers to the study query and one to each of the two series queries.
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 4; }, 30));
  // Then A, B, A: the middle one reaches B and only B.
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "3", a.studyUID.c_str());
  find.findSeries("127.0.0.1", portB.c_str(), "QRSCP", "4", b.studyUID.c_str());
  find.findSeries("127.0.0.1", portA.c_str(), "QRSCP", "5", a2.studyUID.c_str());
  ASSERT_TRUE(rec.waitFor([&] { return rec.count(dcmSDK::kEventFindResponse) == 7; }, 30));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventFindFailed));

  struct Expected {
    std::string reserved, port, uidTag, uid;
  } expected[] = {
      {"1", portA, "(0020,000e)", a.seriesUID},  {"2", portA, "(0020,000e)", a2.seriesUID},
      {"3", portA, "(0020,000e)", a.seriesUID},  {"4", portB, "(0020,000e)", b.seriesUID},
      {"5", portA, "(0020,000e)", a2.seriesUID},
  };
  std::vector<std::string> texts;
  for (const zxdcm::RecordedEvent& e : rec.events())
    if (e.code == dcmSDK::kEventFindResponse) texts.push_back(e.text);
  ASSERT_EQ(7u, texts.size());
  int studies = 0;
  // Counts the answers that name the study query in full; both studies on the first server must do
  // so.
  for (const std::string& t : texts) studies += t.find("# request [1,127.0.0.1," + portA + ",QRSCP,s,Reuse*]") != std::string::npos;
  EXPECT_EQ(2, studies);
  for (const Expected& x : expected) {
    // The field before the last comma differs for each series query, so this beginning of a
    // request picks out one answer, and the port in it shows which server was addressed.
    const std::string level2 = "2,127.0.0.1," + x.port + ",QRSCP," + x.reserved + ",";
    auto it = std::find_if(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find("# request [" + level2) != std::string::npos; });
    ASSERT_NE(texts.end(), it) << x.reserved;
    EXPECT_EQ(x.uid, zxdcm::parseDump(*it)[x.uidTag]) << x.reserved;
  }
  // One association per query: five on A, one on B.
  EXPECT_TRUE(rec.waitFor([&] { return peerA.associationCount() - before >= 5; }, 10));
  // One study query and the series queries 1, 2, 3 and 5 went to this server. The wait above lets
  // a late count catch up, and the exact comparison then also catches a surplus association.
  EXPECT_EQ(5, peerA.associationCount() - before);
  EXPECT_EQ(1, peerB.associationCount() - beforeB);
}
