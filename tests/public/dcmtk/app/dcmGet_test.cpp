/*
 * Runs the C-GET tool and the request queue built around it against peers on loopback. Direct
 * tests hand an argument vector to `__dcmGetSCU` and judge it by its return value, the status the
 * peer saw and the output folder. Queue tests add requests to a `dcmGet`, wait until the
 * `EventRecorder` has seen their outcome events, and then compare request texts, lists and written
 * files. The recorder is declared ahead of the `dcmGet`, so it exists before the first event and
 * outlives the queue. The remaining tests check pure text functions without a network: request
 * text, argument vector, transfer syntax list and file name.
 */
#include "public/dcmtk/app/dcmGet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmGetUser.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/DicomPeers.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/support/TestPaths.h"

using dcmSDK::dcmGet;
using zxdcm::EventRecorder;
using zxdcm::RecordedEvent;

namespace {

// Keeps the order of recording, because callers compare the whole vector and so also check the
// order in which requests were served.
std::vector<std::string> texts(EventRecorder& rec, uint64_t code) {
  std::vector<std::string> out;
  for (const RecordedEvent& e : rec.events())
    if (e.code == code) out.push_back(e.text);
  return out;
}

// The text expected for a request made by add() with its default `text7`; the fourth field is
// empty, hence the two commas in a row. Nothing is escaped here, so it fits only values without
// "," or "%".
std::string requestText(int port, const std::string& title, const std::string& study,
                        const std::string& series, const std::string& out) {
  return "127.0.0.1," + std::to_string(port) + "," + title + ",," + study + "," + series + "," +
         out + ",a,b,c";
}

// Fills the ten fields in order; `text7` is field 7 counted from zero, the first of the three that
// requestText() ends with as "a,b,c".
void add(dcmGet& get, int port, const std::string& title, const std::string& study,
         const std::string& series, const std::string& out, const char* text7 = "a") {
  get.addRequest("127.0.0.1", std::to_string(port).c_str(), title.c_str(), "", study.c_str(),
                 series.c_str(), out.c_str(), text7, "b", "c");
}

// Counts both kinds of outcome, so that a wait ends as soon as a request is decided and the test
// then says which kind it had to be, instead of running into its time-out on the wrong one.
bool outcomes(EventRecorder& rec, size_t n) {
  return rec.count(dcmSDK::kEventGetDone) + rec.count(dcmSDK::kEventGetFailed) >= n;
}

// A loopback listener that never accepts: connections wait in its backlog until the
// peer gives up, so a retrieval against it stays in progress for the ACSE time-out.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still zero, so the system picks a free one; getsockname() below reads it
    // back.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening is enough for the system to complete a client's connection by itself, so
    // connecting succeeds although accept() is not called.
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }
  /// Waits until a connection is waiting to be accepted.
  bool waitForConnection() {
    // A listening socket becomes readable when a connection is pending, and polling leaves that
    // connection in the backlog. A time-out (0) and an error (-1) both give false after at most 20
    // s.
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An in-process C-GET provider (study root) for one association that answers the first
// C-GET with one C-STORE sub-operation and then a final response of the given status and
// counts. The sub-operation's data set is `dataSet` (implicit VR), or, when that is empty,
// four million empty items in a sequence (32 MiB), written PDV by PDV.
class GetScp {
 public:
  // The defaults describe one instance stored successfully. Tests fill this by position, as in
  // `Answer{dataSet, status, completed, failed, warning}`, so the order of the fields matters.
  struct Answer {
    std::string dataSet;
    Uint16 status = STATUS_Success;
    Uint16 completed = 1;
    Uint16 failed = 0;
    Uint16 warning = 0;
  };
  explicit GetScp(Answer answer) : answer_(std::move(answer)) {}
  // The thread polls and accepts on `listenFd_` and uses the members, so it has to end before the
  // descriptor is closed. If no client connects, the join waits for the 20 s poll in run() to
  // expire.
  ~GetScp() {
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
  }
  bool start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    // The port is stored before the thread starts, and the socket already listens, so a client may
    // connect as soon as start() returns true.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&GetScp::run, this);
    return true;
  }
  int port() const { return port_; }
  /// The status our side answered the sub-operation with; -1 before.
  int storeStatus() const { return storeStatus_.load(); }

  // Stands both in the C-STORE command and in the data set; tests that supply their own data set
  // build it with this UID so that the two agree.
  static constexpr const char* kInstance = "1.2.826.0.1.3680043.10.511.9.1";

 private:
  // Takes a single connection and ends. Problems are not reported from this thread; the test
  // notices them through the outcome of the retrieval and storeStatus().
  void run() {
    pollfd p = {listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    T_ASC_Network* net = nullptr;
    if (ASC_initializeNetwork(NET_ACCEPTOR, 0, 10, &net).bad()) return;
    // DCMTK takes the association over from the socket in this process-wide variable instead of
    // accepting one itself. That keeps `fd` known here, which serve() needs to write raw PDVs.
    dcmExternalSocketHandle.set(fd);
    T_ASC_Association* assoc = nullptr;
    if (ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse,
                               DUL_NOBLOCK, 10).good()) {
      // Cleared once the association has the socket, since the variable is shared by the whole
      // process and a later association would otherwise pick up this old descriptor.
      dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
      const char* ts[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax};
      const char* model[] = {UID_GETStudyRootQueryRetrieveInformationModel};
      const char* storage[] = {UID_CTImageStorage};
      ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, model, 1, ts, 2);
      // The count of 1 offers just the first syntax, implicit VR, because sendDataSet() sends
      // implicit VR bytes whatever is negotiated. The SCP role is the C-GET reversal: the side
      // that requested the association receives the C-STORE.
      ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, storage, 1, ts, 1, ASC_SC_ROLE_SCP);
      if (ASC_acknowledgeAssociation(assoc).good()) serve(assoc, fd);
    }
    // Checked apart from the result above, because a failed receive can also leave an association
    // object that has to be dropped and destroyed.
    if (assoc != nullptr) {
      ASC_dropSCPAssociation(assoc);
      ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
  }
  // Writes the data set straight to the socket, past the DIMSE layer, in fragments of at most
  // `pdv` bytes. The final fragment alone carries the last flag, which tells the receiver that the
  // data set is complete.
  bool sendDataSet(int fd, T_ASC_PresentationContextID storeID, size_t pdv) {
    if (!answer_.dataSet.empty()) {
      const std::string& d = answer_.dataSet;
      for (size_t at = 0; at < d.size(); at += pdv) {
        // With 10 bytes and a `pdv` of 4 the fragments are 4, 4 and 2 bytes; the flag is set on
        // the third, where 8 + 2 equals the size.
        const size_t n = std::min(pdv, d.size() - at);
        if (!zxdcm::sendAll(fd, zxdcm::pdvHeader(storeID, false, n, at + n == d.size()) + d.substr(at, n)))
          return false;
      }
      return true;
    }
    std::string head;
    zxdcm::putTag(head, 0x0016, UID_CTImageStorage, 0x0008);
    zxdcm::putTag(head, 0x0018, kInstance, 0x0008);
    // The length 8 is passed explicitly because the literal contains zero bytes, at which a plain
    // C string would end. The sequence has undefined length, so it runs until the delimiter in
    // `end` and its size need not be announced.
    head += std::string("\x08\x00\x40\x11\xff\xff\xff\xff", 8);
    // An empty item takes 8 bytes, tag and zero length, so a `pdv` of 16368 holds 2046 of them and
    // no item is split between two fragments.
    const size_t perPdv = pdv / 8;
    std::string block;
    for (size_t i = 0; i < perPdv; ++i) block += std::string("\xfe\xff\x00\xe0\x00\x00\x00\x00", 8);
    // One header and one block serve for the whole loop. The provider lives in the process whose
    // memory the test measures, so building the 32 MiB here would distort the result.
    const std::string blockHeader = zxdcm::pdvHeader(storeID, false, block.size(), false);
    const std::string end("\xfe\xff\xdd\xe0\x00\x00\x00\x00", 8);
    bool sent = zxdcm::sendAll(fd, zxdcm::pdvHeader(storeID, false, head.size(), false) + head);
    // Sends full blocks only and stops before passing 4194304 items: with 2046 per block that is
    // 2050 blocks or 4194300 items. A failed write, for instance when the receiver has closed,
    // ends the loop early.
    for (size_t items = 0; sent && items + perPdv <= (4u << 20); items += perPdv)
      sent = zxdcm::sendAll(fd, blockHeader) && zxdcm::sendAll(fd, block);
    return sent && zxdcm::sendAll(fd, zxdcm::pdvHeader(storeID, false, end.size(), true) + end);
  }
  // Plays the provider's side in the order the protocol fixes: request, identifier, C-STORE and
  // its answer, final response, release. On a step that fails or brings another message it
  // returns, and run() drops the association.
  void serve(T_ASC_Association* assoc, int fd) {
    T_ASC_PresentationContextID getID = 0;
    T_DIMSE_Message rq;
    if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &getID, &rq, nullptr).bad() ||
        rq.CommandField != DIMSE_C_GET_RQ)
      return;
    DcmDataset* identifier = nullptr;
    // The identifier has to be read off the association before the next message can be, but its
    // keys are ignored: the same instance is sent whatever was asked for.
    DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, 10, &getID, &identifier, nullptr, nullptr);
    delete identifier;
    const T_ASC_PresentationContextID storeID =
        ASC_findAcceptedPresentationContextID(assoc, UID_CTImageStorage);
    // Presentation context IDs are odd numbers, so 0 means that no storage context was accepted
    // and there is nothing to send the instance on.
    if (storeID == 0) return;
    const std::string command = zxdcm::storeCommand(kInstance);
    // Command and data set both travel in the storage context, not in that of the C-GET. Staying
    // 16 bytes under the association's PDV length keeps the fragments within what the receiver
    // takes.
    if (!zxdcm::sendAll(fd, zxdcm::pdvHeader(storeID, true, command.size()) + command) ||
        !sendDataSet(fd, storeID, assoc->sendPDVLength - 16))
      return;
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message rsp;
    if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 30, &id, &rsp, nullptr).bad() ||
        rsp.CommandField != DIMSE_C_STORE_RSP)
      return;
    // Stored before the final response goes out, so a test that has seen the outcome decided by
    // that response finds the status set.
    storeStatus_.store(rsp.msg.CStoreRSP.DimseStatus);
    T_DIMSE_Message done;
    // The message is a plain C structure; zeroing it also sets the number of remaining
    // sub-operations, which is sent below without being assigned, to 0.
    memset(&done, 0, sizeof done);
    done.CommandField = DIMSE_C_GET_RSP;
    T_DIMSE_C_GetRSP& g = done.msg.CGetRSP;
    // The requester matches a response to its request by this ID, so it is copied from the C-GET
    // received above.
    g.MessageIDBeingRespondedTo = rq.msg.CGetRQ.MessageID;
    OFStandard::strlcpy(g.AffectedSOPClassUID, UID_GETStudyRootQueryRetrieveInformationModel,
                        sizeof g.AffectedSOPClassUID);
    g.DataSetType = DIMSE_DATASET_NULL;
    g.DimseStatus = answer_.status;
    g.NumberOfCompletedSubOperations = answer_.completed;
    g.NumberOfFailedSubOperations = answer_.failed;
    g.NumberOfWarningSubOperations = answer_.warning;
    // These flags say which optional fields are present; a count without its flag would not be
    // sent, and the receiver could not judge the retrieval by it.
    g.opts = O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFREMAININGSUBOPERATIONS |
             O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS |
             O_GET_NUMBEROFWARNINGSUBOPERATIONS;
    if (DIMSE_sendMessageUsingMemoryData(assoc, getID, &done, nullptr, nullptr, nullptr, nullptr).bad())
      return;
    // Waits for the peer to end the association. Its release request comes back as this condition
    // rather than as a command, and acknowledging it lets the peer finish in order.
    if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 10, &id, &rsp, nullptr) == DUL_PEERREQUESTEDRELEASE)
      ASC_acknowledgeRelease(assoc);
  }

  // Constant after construction, so the thread reads it without a lock.
  const Answer answer_;
  int listenFd_ = -1;
  int port_ = 0;
  // Written by the provider's thread and read by the test's, hence atomic.
  std::atomic<int> storeStatus_{-1};
  std::thread thread_;
};

// The data set of a generated CT image with `sop` as instance UID, in implicit VR.
std::string ctDataSet(const std::string& dir, const std::string& sop) {
  // Goes through a file in each direction: the image is written, loaded and its data set saved
  // again without the file's meta header, as a C-STORE carries it. An empty result means failure,
  // and callers must assert against it, because GetScp takes an empty data set as the order to
  // send the four million items.
  const std::string file = dir + "/ct.dcm", raw = dir + "/ct.raw";
  if (!zxdcm::writeCtImage(file, zxdcm::CtSeries(), sop)) return std::string();
  DcmFileFormat ff;
  if (ff.loadFile(file.c_str()).bad() ||
      ff.getDataset()->saveFile(raw.c_str(), EXS_LittleEndianImplicit).bad())
    return std::string();
  std::string bytes;
  zxtest::readFile(raw, &bytes);
  return bytes;
}

}  // namespace

// A node that answers a retrieve with a data set of four million empty items: refused
// with 0xA700 within bounded memory, nothing written, the retrieval failed.
TEST(DcmGetFailurePeer, SequenceOfEmptyItemsIsRefused) {
  // `dataSet` stays empty, which selects the generated sequence.
  GetScp::Answer answer;
  answer.status = STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures;
  answer.completed = 0;
  answer.failed = 1;
  GetScp scp(answer);
  ASSERT_TRUE(scp.start());
  zxtest::TempDir out;
  // The baseline is taken first and the peak reset after it, so that the later reading covers this
  // retrieval and not an earlier test. Where the peak cannot be reset, the memory check is left
  // out.
  const long before = zxdcm::residentKiB(false);
  const bool peakKnown = zxdcm::resetPeakResident();
  // The first word takes the place of the program name, as in the argv of a real process.
  dcmSDK::ArgumentVector args({".", "127.0.0.1", std::to_string(scp.port()), "-aec", "GETSCP", "-q",
                               "-S", "-k", "0008,0052=SERIES", "-k", "0020,000d=1.2.3", "-od",
                               out.path()});
  EXPECT_EQ(1, __dcmGetSCU(args.argc(), args.argv()));
  EXPECT_EQ(STATUS_STORE_Refused_OutOfResources, scp.storeStatus());
  if (peakKnown) {
    // The values are in KiB, so the bound is 200 MiB. Shared among some four million items that is
    // about 50 bytes each, too little for keeping a DcmItem for every one.
    EXPECT_LT(zxdcm::residentKiB(true) - before, 200 * 1024);
  }
  EXPECT_TRUE(zxdcm::listFiles(out.path()).empty());
}

// The final status decides with the counts: a warning whose sub-operations all completed
// (0xB000 without a failed one, the instance written) is a retrieval done, event 9 through
// the driver; a failure or a failed sub-operation is a failed one, event 10.
TEST(DcmGetFinalStatus, WarningWithEverythingStoredIsDoneAndFailuresFail) {
  zxtest::TempDir work;
  const std::string dataSet = ctDataSet(work.path(), GetScp::kInstance);
  ASSERT_FALSE(dataSet.empty());
  const Uint16 kWarning = STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures;
  // The two warning rows have the same status and differ only in the counts: 0, 0, 1 is done,
  // while 0, 1, 0 is failed. In the last row the counts are all zero, so the status alone has to
  // make it a failure.
  const struct {
    const char* name;
    Uint16 status, completed, failed, warning;
    bool done;
  } cases[] = {
      {"success", STATUS_Success, 1, 0, 0, true},
      {"warning, all completed", kWarning, 0, 0, 1, true},
      {"warning, one failed", kWarning, 0, 1, 0, false},
      {"unable to process", STATUS_GET_Failed_UnableToProcess, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs twice, once judged by the tool's return value and once by the event of the
    // driver, so both have to agree.
    for (bool driver : {false, true}) {
      // Made anew for every run, since a GetScp serves one association and then ends.
      GetScp scp(GetScp::Answer{dataSet, c.status, c.completed, c.failed, c.warning});
      ASSERT_TRUE(scp.start());
      zxtest::TempDir out;
      if (!driver) {
        dcmSDK::ArgumentVector args({".", "127.0.0.1", std::to_string(scp.port()), "-aec", "GETSCP",
                                     "-q", "-S", "-k", "0008,0052=SERIES", "-k",
                                     "0020,000d=1.2.3", "-od", out.path()});
        EXPECT_EQ(c.done ? 0 : 1, __dcmGetSCU(args.argc(), args.argv()));
      } else {
        EventRecorder rec;
        dcmGet get;
        add(get, scp.port(), "GETSCP", "1.2.3", "1.2.3.4", out.path());
        ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 1); }, 30));
        EXPECT_EQ(c.done ? 1u : 0u, rec.count(dcmSDK::kEventGetDone));
        EXPECT_EQ(c.done ? 0u : 1u, rec.count(dcmSDK::kEventGetFailed));
      }
      // The sub-operation itself succeeds in every row and its file stays in the folder, also when
      // the retrieval counts as failed; the difference comes from the final response alone.
      EXPECT_EQ(STATUS_Success, scp.storeStatus());
      EXPECT_EQ(1u, zxdcm::listFiles(out.path()).size());
    }
  }
}

// The tool's option values stay as the last call that was given them set them: a call
// without "-od" writes where the call before it wrote.
TEST(DcmGetTool, OptionValuesStayForLaterCalls) {
  zxtest::TempDir work, first;
  const std::string dataSet = ctDataSet(work.path(), GetScp::kInstance);
  ASSERT_FALSE(dataSet.empty());
  // The order matters: the first pass sets the folder and the second depends on it having stayed,
  // in the same process. `first` is declared outside the loop so that the folder still exists
  // then.
  for (bool withFolder : {true, false}) {
    SCOPED_TRACE(withFolder ? "-od given" : "no -od");
    GetScp scp(GetScp::Answer{dataSet});
    ASSERT_TRUE(scp.start());
    std::vector<std::string> words = {".", "127.0.0.1", std::to_string(scp.port()), "-q", "-S",
                                      "-k", "0020,000d=1.2.3"};
    if (withFolder) {
      words.push_back("-od");
      words.push_back(first.path());
    }
    dcmSDK::ArgumentVector args(words);
    EXPECT_EQ(0, __dcmGetSCU(args.argc(), args.argv()));
    EXPECT_EQ(1u, zxdcm::listFiles(first.path()).size());
    // Emptied after each pass. The same instance comes again under the same name, so without this
    // the count of 1 in the second pass would be met by the old file.
    for (const std::string& f : zxdcm::listFiles(first.path())) unlink((first.path() + "/" + f).c_str());
  }
}

// The help of "--acse-timeout" keeps the library tool's text, though the default is 2 s.
TEST(DcmGetTool, HelpKeepsTheAcseText) {
  zxdcm::ConsoleCapture console;
  dcmSDK::ArgumentVector help({".", "--help"});
  EXPECT_EQ(1, __dcmGetSCU(help.argc(), help.argv()));
  // The console is given back before the checks, so that their own failure messages are shown and
  // not captured.
  const std::string printed = console.restore();
  EXPECT_NE(std::string::npos, printed.find("[s]econds: integer (default: 30)")) << printed;
  EXPECT_NE(std::string::npos, printed.find("set my calling AE title (default: dicom-get)")) << printed;
}

// The empty fourth field and the last three, "x,y,z", leave no trace in the vector; study and
// series become the keys 0020,000d and 0020,000e, and the three time-outs are given as 2.
TEST(DcmGetArguments, TenFieldsMakeTheC_GetVector) {
  std::vector<std::string> args;
  ASSERT_TRUE(dcmGet::makeArguments("10.0.0.5,104,PACS,,1.2.3,1.2.3.4,/tmp/out,x,y,z", args));
  const std::vector<std::string> expected = {
      ".",  "10.0.0.5", "104", "-aec", "PACS", "-q", "-S", "-xe", "-to", "2", "-ta", "2", "-td", "2",
      "-k", "0008,0052=SERIES", "-k", "0020,000d=1.2.3", "-k", "0020,000e=1.2.3.4", "-od", "/tmp/out"};
  EXPECT_EQ(expected, args);
  // Refused are a text of nine fields, one of eleven, and one with the right ten whose output
  // folder is 256 characters long.
  for (const std::string& bad : {std::string("a,104,PACS,,1.2.3,1.2.3.4,/tmp/out,x,y"), std::string("a,104,PACS,,1,2,/o,x,y,z,extra"),
                                "a,104,PACS,,1,2," + std::string(256, 'o') + ",x,y,z"})
    EXPECT_FALSE(dcmGet::makeArguments(bad, args)) << bad.substr(0, 60);
}

// Fields with "," and "%" survive the request text; the C-GET vector gets them whole.
TEST(DcmGetArguments, FieldsWithSeparatorsSurviveTheRequestText) {
  // The folder holds a literal "%2C", the very form a comma is escaped to. It comes back unchanged
  // only if "%" is escaped as well; otherwise it would be read as a comma.
  const std::vector<std::string> fields = {"10.0.0.5", "104", "PA,CS", "", "1.2.3", "1.2.3.4",
                                           "/tmp/o,ut%2C", "Doe,John", "100%", ","};
  const std::string text = dcmGet::joinFields(fields);
  EXPECT_EQ(fields, dcmGet::splitFields(text));
  // The comma in "PA,CS" stands before this field; left unescaped, it would shift the series UID
  // to index 6.
  EXPECT_EQ("1.2.3.4", dcmGet::splitFields(text)[5]);
  // A text that does not have the expected number of fields gives an empty vector, not a partial
  // one. The count defaults to ten, which is why "a,b,c" fails too.
  EXPECT_TRUE(dcmGet::splitFields(text, 9).empty()) << "ten fields, not nine";
  EXPECT_TRUE(dcmGet::splitFields("a,b,c").empty());
  std::vector<std::string> args;
  ASSERT_TRUE(dcmGet::makeArguments(text, args));
  EXPECT_NE(args.end(), std::find(args.begin(), args.end(), "PA,CS"));
  EXPECT_EQ("/tmp/o,ut%2C", args.back());
}

// The order of the list is part of the check, not just its contents. A compressed choice leads and
// the uncompressed syntaxes follow it: JPEG process 14 SV1 gives its own UID, then `le`, `be`,
// `il`.
TEST(DcmGetArguments, ProposedTransferSyntaxes) {
  const std::string le = "1.2.840.10008.1.2.1", be = "1.2.840.10008.1.2.2", il = "1.2.840.10008.1.2";
  static const struct {
    E_TransferSyntax ts;
    std::vector<std::string> uids;
  } cases[] = {
      {EXS_Unknown, {le, be, il}},
      {EXS_LittleEndianExplicit, {le, be, il}},
      {EXS_BigEndianExplicit, {be, le, il}},
      {EXS_LittleEndianImplicit, {le}},
      {EXS_DeflatedLittleEndianExplicit, {"1.2.840.10008.1.2.1.99", le, be, il}},
      {EXS_JPEGProcess14SV1, {"1.2.840.10008.1.2.4.70", le, be, il}},
      {EXS_RLELossless, {"1.2.840.10008.1.2.5", le, be, il}},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, so that entries of the case before cannot show up in the
    // comparison.
    OFList<OFString> list;
    __dcmstk_prepareTS(c.ts, list);
    std::vector<std::string> got;
    for (const OFString& u : list) got.push_back(u.c_str());
    EXPECT_EQ(c.uids, got) << DcmXfer(c.ts).getXferName();
  }
}

// Each option that chooses the syntaxes is taken: the tool goes on to the node (an option
// it did not know would end it before connecting).
TEST(DcmGetArguments, EveryTransferSyntaxOptionIsTaken) {
  zxdcm::HangUpPeer peer;
  ASSERT_TRUE(peer.start());
  zxtest::TempDir out;
  const char* const options[] = {
      "--prefer-uncompr", "--prefer-little", "--prefer-big", "--implicit", "--prefer-lossless",
      "--prefer-jpeg8", "--prefer-jpeg12", "--prefer-j2k-lossless", "--prefer-j2k-lossy",
      "--prefer-jls-lossless", "--prefer-jls-lossy", "--prefer-mpeg2", "--prefer-mpeg2-high",
      "--prefer-mpeg4", "--prefer-mpeg4-bd", "--prefer-rle", "--prefer-deflated",
      "--propose-uncompr", "--propose-little", "--propose-big", "--propose-implicit",
      "--propose-deflated", "+xy", "-xd"};
  int connections = 0;
  for (const char* option : options) {
    SCOPED_TRACE(option);
    dcmSDK::ArgumentVector args({".", "127.0.0.1", std::to_string(peer.port()), "-q", "-S", option,
                                 "-k", "0008,0052=SERIES", "-od", out.path()});
    // The result is 1 whether the option is unknown or the peer hangs up, so it proves little by
    // itself; the number of connections below tells the two apart.
    EXPECT_EQ(1, __dcmGetSCU(args.argc(), args.argv()));
    ++connections;
    EXPECT_EQ(connections, peer.accepted());  // it hung up after the connection
  }
}

// The name is "CT." plus the instance UID, and an empty string stands for a refusal. Slashes, a
// trailing dot, an empty UID and a space are each refused; the check after the loop does the same
// for the class UID.
TEST(DcmGetStorage, FileNamesComeFromCheckedUIDsOnly) {
  static const struct {
    const char* instance;
    const char* name;
  } cases[] = {
      {"1.2.3.4", "CT.1.2.3.4"},
      {"1.2/../../etc/x", ""},
      {"1.2.3.", ""},
      {"", ""},
      {"1.2.3 4", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.name, dcmSDK::dcmGetUser::storageName("1.2.840.10008.5.1.4.1.1.2", c.instance))
        << c.instance;
  EXPECT_EQ("", dcmSDK::dcmGetUser::storageName("1.2.840/../x", "1.2.3"));
}

// The silent peer keeps the queue busy with the first request, which gives the test time to list
// and remove the ones behind it.
TEST(DcmGetLists, WaitingRequestsAreListedAndRemovedButNotTheOneInProgress) {
  SilentListener silent;
  const int closed = zxtest::freeLoopbackPort();  // nothing listens: fails at once
  zxtest::TempDir out;
  EventRecorder rec;
  dcmGet get;
  EXPECT_TRUE(get.listRequests().empty());
  EXPECT_TRUE(get.takeResults().empty());
  add(get, silent.port(), "T", "1.2", "9.9", out.path());
  // Without this wait the first request might still be queued when "9.9" is removed below, and it
  // would then disappear from the list.
  ASSERT_TRUE(silent.waitForConnection());  // the first request is being retrieved
  add(get, closed, "T", "1.2", "1.1", out.path(), "first");
  add(get, closed, "T", "1.2", "2.2", out.path());
  add(get, closed, "T", "1.2", "1.1", out.path(), "second");
  // A comma inside a field is escaped: the request keeps its ten fields and is served.
  add(get, closed, "T", "1.2", "3.3", out.path(), "x,y");
  const std::string longText(2500, 'n');
  add(get, closed, "T", "1.2", "4.4", out.path(), longText.c_str());
  // The request in progress counts as well: one at the silent peer and five waiting.
  EXPECT_EQ(6, get.getRequestCount());

  get.removeRequest("9.9");  // in progress: stays
  get.removeRequest("1.1");  // two waiting requests
  // Removal goes by series UID and takes every waiting match, so both "1.1" requests go although
  // their `text7` differs. Four of six remain, in the order they were added.
  const std::vector<std::string> expected = {
      requestText(silent.port(), "T", "1.2", "9.9", out.path()),
      requestText(closed, "T", "1.2", "2.2", out.path()),
      "127.0.0.1," + std::to_string(closed) + ",T,,1.2,3.3," + out.path() + ",x%2Cy,b,c",
      "127.0.0.1," + std::to_string(closed) + ",T,,1.2,4.4," + out.path() + "," + longText + ",b,c"};
  EXPECT_EQ(expected, get.listRequests());

  // Waits for the empty list and not for the outcomes, because a request leaves the list only
  // after its outcome event. The first one fails once the association time-out has passed.
  ASSERT_TRUE(rec.waitFor([&] { return get.getRequestCount() == 0; }, 30));
  // The events carry the same texts in the same order as the list did, so the requests were served
  // first in, first out.
  EXPECT_EQ(expected, texts(rec, dcmSDK::kEventGetFailed));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventGetProgress));
  EXPECT_EQ(0, get.getResultCount());
  EXPECT_TRUE(get.takeResults().empty());
}

class DcmGetPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    series_.studyUID = "1.2.826.0.1.3680043.10.511.7";
    series_.seriesUID = "1.2.826.0.1.3680043.10.511.7.2";
    // Three images in one series; retrieveAndCheck() relies on the number and on instance UIDs
    // formed as the series UID plus ".1" to ".3".
    files_ = zxdcm::writeCtSeries(peerFiles_.path(), series_, 3, zxdcm::Encoding::ExplicitLittle);
    ASSERT_EQ(3u, files_.size());
  }

  // Retrieves the series (and an unknown one) and checks files, events and lists.
  void retrieveAndCheck(int port, const std::string& title) {
    zxtest::TempDir out;
    EventRecorder rec;
    dcmGet get;
    // Of the three requests the first must succeed; the second names a series the peer does not
    // have, the third a folder that does not exist. The failing ones come after the good one and
    // must not disturb its result.
    add(get, port, title, series_.studyUID, series_.seriesUID, out.path());
    add(get, port, title, series_.studyUID, series_.seriesUID + ".99", out.path());
    add(get, port, title, series_.studyUID, series_.seriesUID, out.path() + "/missing");
    ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 3); }, 60));

    const std::string good = requestText(port, title, series_.studyUID, series_.seriesUID, out.path());
    EXPECT_EQ(std::vector<std::string>{good}, texts(rec, dcmSDK::kEventGetDone));
    EXPECT_EQ(std::vector<std::string>{good}, get.takeResults());
    EXPECT_EQ(std::vector<std::string>{good}, get.takeResults());  // unchanged by reading
    EXPECT_EQ((std::vector<std::string>{
                  requestText(port, title, series_.studyUID, series_.seriesUID + ".99", out.path()),
                  requestText(port, title, series_.studyUID, series_.seriesUID, out.path() + "/missing")}),
              texts(rec, dcmSDK::kEventGetFailed));

    std::vector<std::string> written = texts(rec, dcmSDK::kEventGetFileWritten);
    // Sorted because the peer decides in which order it sends the instances.
    std::sort(written.begin(), written.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 3; ++i) expected.push_back(out.file("CT." + series_.seriesUID + "." + std::to_string(i)));
    EXPECT_EQ(expected, written);
    EXPECT_EQ((std::vector<std::string>{"CT." + series_.seriesUID + ".1", "CT." + series_.seriesUID + ".2",
                                        "CT." + series_.seriesUID + ".3"}),
              zxdcm::listFiles(out.path()));
    // The name alone does not show that the right image arrived, so the series UID is also read
    // from each file's contents.
    for (const std::string& f : written)
      EXPECT_EQ(series_.seriesUID, zxtest::dcmdumpValue(f, 0x0020, 0x000e)) << f;

    const std::vector<std::string> records = texts(rec, dcmSDK::kEventGetProgress);
    ASSERT_FALSE(records.empty());
    bool sawFinal = false;
    // Every record must have five fields separated by "|". How many records come is left open, as
    // long as one of them holds the series UID, "3" and "0" in its first, third and fourth fields.
    for (const std::string& r : records) {
      std::vector<std::string> f;
      dcmSDK::split(r, "|", f);
      ASSERT_EQ(5u, f.size()) << r;
      if (f[0] == series_.seriesUID && f[2] == "3" && f[3] == "0") sawFinal = true;
    }
    EXPECT_TRUE(sawFinal) << records.back();
  }

  zxtest::TempDir peerFiles_;  // the images the peers serve
  zxdcm::CtSeries series_;
  std::vector<std::string> files_;
};

// A forking peer: the retrieval takes two associations, and Debian's dcmqrscp in one
// process can crash on releasing the first (seen in DUL_DropAssociation).
TEST_F(DcmGetPeer, SeriesFromDcmqrscp) {
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start(files_, "QRSCP"));
  retrieveAndCheck(peer.port(), "QRSCP");
}

TEST_F(DcmGetPeer, SeriesFromOrthanc) {
  // Depends on a program that may not be installed, so its absence skips the test instead of
  // failing it.
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "Orthanc not installed";
  zxdcm::OrthancPeer peer;
  ASSERT_TRUE(peer.start(files_));
  retrieveAndCheck(peer.port(), "TESTPACS");
}

TEST_F(DcmGetPeer, RefusedAssociationFailsWithoutProgress) {
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start(files_, "QRSCP", true));
  zxtest::TempDir out;
  EventRecorder rec;
  dcmGet get;
  // The peer was started as "QRSCP" and is called by another title, so it refuses the association
  // before any C-GET is sent; hence no progress and no file.
  add(get, peer.port(), "NOT-QRSCP", series_.studyUID, series_.seriesUID, out.path());
  ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 1); }, 30));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventGetFailed));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventGetProgress));
  EXPECT_EQ(0u, rec.count(dcmSDK::kEventGetFileWritten));
}

TEST_F(DcmGetPeer, InstanceWithAPathInItsUIDIsRefusedAndTheRetrievalFails) {
  zxdcm::CtSeries hostile = series_;
  hostile.seriesUID = "1.2.826.0.1.3680043.10.511.8";
  const std::string evil = peerFiles_.file("evil.dcm");
  // Used unchecked in a file name, this instance UID would lead out of the output folder.
  ASSERT_TRUE(zxdcm::writeCtImage(evil, hostile, "1.2/../../escaped"));
  const std::string fine = peerFiles_.file("fine.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(fine, hostile, hostile.seriesUID + ".1"));
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start({evil, fine}, "QRSCP", true));
  zxtest::TempDir out;
  EventRecorder rec;
  dcmGet get;
  add(get, peer.port(), "QRSCP", hostile.studyUID, hostile.seriesUID, out.path());
  ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 1); }, 30));
  EXPECT_EQ(1u, rec.count(dcmSDK::kEventGetFailed));  // one failed sub-operation
  // The other instance of the series is still written: refusing one fails the retrieval as a whole
  // but does not stop the rest.
  EXPECT_EQ(std::vector<std::string>{"CT." + hostile.seriesUID + ".1"}, zxdcm::listFiles(out.path()));
  EXPECT_FALSE(zxtest::fileExists(out.path() + "/../escaped"));
}

TEST_F(DcmGetPeer, SameSeriesTwiceIsRetrievedTwice) {
  zxdcm::QrscpPeer peer;
  ASSERT_TRUE(peer.start(files_, "QRSCP"));
  zxtest::TempDir a, b;
  EventRecorder rec;
  dcmGet get;
  // The two requests differ only in their folder. Neither may be dropped as a duplicate, and each
  // folder must receive its own three files.
  add(get, peer.port(), "QRSCP", series_.studyUID, series_.seriesUID, a.path());
  add(get, peer.port(), "QRSCP", series_.studyUID, series_.seriesUID, b.path());
  ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 2); }, 60));
  const std::vector<std::string> expected = {
      requestText(peer.port(), "QRSCP", series_.studyUID, series_.seriesUID, a.path()),
      requestText(peer.port(), "QRSCP", series_.studyUID, series_.seriesUID, b.path())};
  EXPECT_EQ(expected, texts(rec, dcmSDK::kEventGetDone));
  EXPECT_EQ(expected, get.takeResults());
  EXPECT_EQ(3u, zxdcm::listFiles(a.path()).size());
  EXPECT_EQ(3u, zxdcm::listFiles(b.path()).size());
  // The worker takes a request off the list just after its outcome event.
  EXPECT_TRUE(rec.waitFor([&] { return get.getRequestCount() == 0; }, 10));
}

// Peers that fail the retrieval half-way: event 10, nothing written, and (checked by the
// leak checker at exit) nothing of the association left behind.
TEST(DcmGetFailurePeer, PeerThatHangsUpOrAbortsFailsTheRequest) {
  for (int kind = 0; kind < 2; ++kind) {
    // Both peers are constructed in each round but only the one under test is started: kind 0
    // hangs up after connecting, kind 1 aborts.
    zxdcm::HangUpPeer hangingUp;
    zxdcm::AbortingScp aborting;
    ASSERT_TRUE(kind == 0 ? hangingUp.start() : aborting.start());
    const int port = kind == 0 ? hangingUp.port() : aborting.port();
    zxtest::TempDir out;
    EventRecorder rec;
    {
      // The inner block destroys the queue before the checks below, while the recorder outlives it
      // and keeps its events.
      dcmGet get;
      add(get, port, "QRSCP", "1.2.826.0.1.3680043.10.511.7", "1.2.826.0.1.3680043.10.511.7.2",
          out.path());
      ASSERT_TRUE(rec.waitFor([&] { return outcomes(rec, 1); }, 30)) << kind;
    }
    EXPECT_EQ(1u, rec.count(dcmSDK::kEventGetFailed)) << kind;
    EXPECT_EQ(0u, rec.count(dcmSDK::kEventGetFileWritten)) << kind;
    EXPECT_TRUE(zxdcm::listFiles(out.path()).empty()) << kind;
    // Exactly one connection shows that the failed request was not tried again. For the other peer
    // it matters that the association was accepted first, so the failure came after its set-up and
    // not from a refusal.
    if (kind == 0) {
      EXPECT_EQ(1, hangingUp.accepted());
    } else {
      EXPECT_TRUE(aborting.acceptedAssociation());
    }
  }
}
