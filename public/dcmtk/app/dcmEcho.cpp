/*
 * Checks whether DICOM peers answer a verification request and reports each result as a JSON
 * event. Requests are queued as comma-separated text, turned into command-line arguments by the
 * worker thread and passed to dicomEcho, which opens an association, sends the echo and closes it
 * again. The peer's title and version name come back through two buffers and are used to choose
 * the reported name. Queue operations share one lock across all driver objects, and the message
 * time-out is shared by all dicomEcho calls.
 */
#include "public/dcmtk/app/dcmEcho.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmIdentity.h"
#include "public/dcmtk/app/dcmJson.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"

namespace dcmSDK {
namespace {

// The message time-out stays as the last call that was given one set it.
std::atomic<long> g_dimseTimeout{2};

// Recursive because setEchoList holds it while calling queue operations that take it again.
std::recursive_mutex& echoLock() {
  static std::recursive_mutex m;
  return m;
}

OFLogger& echoLogger() {
  static OFLogger l = OFLog::getLogger("dicom echo");
  return l;
}

// Proposed in this order; the first n are proposed when n is chosen.
const char* const kTransferSyntaxes[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.52",
    "1.2.840.10008.1.2.4.53", "1.2.840.10008.1.2.4.54", "1.2.840.10008.1.2.4.55",
    "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.58",
    "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60", "1.2.840.10008.1.2.4.61",
    "1.2.840.10008.1.2.4.62", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64",
    "1.2.840.10008.1.2.4.65", "1.2.840.10008.1.2.4.66", "1.2.840.10008.1.2.4.70",
    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91",
    "1.2.840.10008.1.2.4.100", "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.92",
    "1.2.840.10008.1.2.4.93", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103",
};
constexpr int kTransferSyntaxCount = sizeof kTransferSyntaxes / sizeof kTransferSyntaxes[0];

// Copies at most limit characters and then writes the terminator, so out needs room for limit + 1
// bytes.
void copyOut(char* out, const char* text, size_t limit) {
  const size_t n = strnlen(text, limit);
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int TEST_echoDimseTimeout() { return static_cast<int>(g_dimseTimeout.load()); }

dcmEcho::dcmEcho() : dcmDriver("dicom echo"), queue_(echoLock(), dcmRequestQueue::Mode::TakeFirst) {
  serveQueue(queue_, &dcmEcho::serve);
}

// The worker loop refers to queue_, which is destroyed before the base destructor runs, so the
// loop has to end here.
dcmEcho::~dcmEcho() { stopWorkers(); }

// Requests added here go to the front, ahead of a waiting list from setEchoList; of two added in a
// row, the later one is served first if neither has started. Null ip or port becomes empty text.
void dcmEcho::addEcho(const char* ip, const char* port, const char* title) {
  std::string request = std::string(ip ? ip : "") + "," + (port ? port : "");
  // A title with the separator in it cannot travel in the request: the default is called.
  if (title != nullptr && title[0] != '\0' && std::strchr(title, ',') == nullptr)
    request += std::string(",") + title;
  queue_.pushFront(request);
}

void dcmEcho::setEchoList(const char* const* entries, int count, bool clearFirst) {
  // One lock over both steps: no request slips in between.
  std::lock_guard<std::recursive_mutex> lock(queue_.lock());
  // An echo already in progress is not affected, since the worker has taken its request out of the
  // queue.
  if (clearFirst) queue_.clear();
  for (int i = 0; i < count; ++i) queue_.pushBack(entries[i] ? entries[i] : "");
}

// Accepts "ip,port" or "ip,port,title" and returns false for other field counts or an empty title.
// For example, "host,104,STORE" yields the fixed options with host and 104 as the peer, followed
// by -aec STORE.
bool dcmEcho::makeArguments(const std::string& request, std::vector<std::string>& args) {
  std::vector<std::string> fields;
  split(request, ",", fields);
  if (fields.size() != 2 && (fields.size() != 3 || fields[2].empty())) return false;
  // ArgumentVector gives each argument 256 bytes including the terminator, so a longer field would
  // be cut and a different peer or title used. Such a request is rejected instead.
  for (const std::string& f : fields)
    if (f.size() > 255) return false;
  // The first entry stands in for the program name. The one-second time-outs keep an unresponsive
  // peer from holding up the queue for long; -td also replaces the shared message time-out, which
  // starts at 2.
  args = {".", fields[0], fields[1], "-q", "-to", "1", "-ta", "1", "-td", "1"};
  if (fields.size() == 3) {
    args.push_back("-aec");
    args.push_back(fields[2]);
  }
  return true;
}

// The appid joins address and port, so "host" and "104" give "host-104"; ok is 1 or 0 as text.
std::string dcmEcho::reportText(const std::string& name, const std::string& ip,
                                const std::string& port, bool ok) {
  return jsonObject({{"name", name}, {"ip", ip}, {"port", port}, {"appid", ip + "-" + port},
                     {"ok", format("%i", ok ? 1 : 0)}});
}

// Prefers the title the peer answered with. The generic "ANY-SCP" gives way to a version name of
// at least four characters: with version "ABC" it stays "ANY-SCP", with "ABCD" the name is "ABCD".
// An empty title takes a version of any length, and if both are empty the name is "Unknown-SCP".
std::string dcmEcho::chooseName(const std::string& title, const std::string& version) {
  std::string name = title;
  if (name == "ANY-SCP" && version.size() >= 4) name = version;
  if (name.empty()) name = version;
  if (name.empty()) name = "Unknown-SCP";
  return name;
}

// Runs on the worker thread. A malformed request is dropped without an event, while a failed echo
// is still reported, with ok 0.
void dcmEcho::serve(const std::string& request) {
  std::vector<std::string> args;
  if (!makeArguments(request, args)) return;
  ArgumentVector vec(args);
  // Both start empty because dicomEcho leaves them untouched when it gets no successful answer;
  // the report then carries the name "Unknown-SCP".
  char title[256] = "";
  char version[256] = "";
  const int result = dicomEcho(vec.argc(), vec.argv(), title, version);
  if (strcmp(version, kImplementationVersionName) == 0) return;  // our own server
  const std::string text = reportText(chooseName(title, version), args[1], args[2], result == 0);
  emitEvent(kEventEchoAnswer, text.c_str());
}

}  // namespace dcmSDK

// Returns 0 on success and nonzero on failure. The two output buffers need at least 17 bytes each
// and are written only after the echo has succeeded and the association has been closed.
int dicomEcho(int argc, char** argv, char* respondingTitle, char* versionName) {
  using namespace dcmSDK;
  OFLogger& logger = echoLogger();
  dcmToolCommandLine line(logger, "dicom-echo", true);
  OFCommandLine& cmd = line.cmd;
  cmd.addOption("--propose-ts", "-pts", 1, "[n]umber", "");
  cmd.addOption("--propose-pc", "-ppc", 1, "[n]umber", "");
  switch (line.parse(argc, argv, "dicom echo v1.0", true)) {
    case dcmToolCommandLine::Outcome::Version:
      return 0;
    case dcmToolCommandLine::Outcome::Failed:
    case dcmToolCommandLine::Outcome::Exclusive:
      return -1;  // never connect to an undefined peer
    case dcmToolCommandLine::Outcome::Run:
      break;
  }
  // Stored only when the option was given; a call without it uses the value left by an earlier
  // call.
  if (cmd.findOption("--dimse-timeout")) g_dimseTimeout.store(static_cast<long>(line.dimseTimeout));
  const int dimseTimeout = static_cast<int>(g_dimseTimeout.load());
  OFCmdUnsignedInt tsCount = 1, pcCount = 1;
  if (cmd.findOption("--propose-ts")) cmd.getValueAndCheckMinMax(tsCount, 1, kTransferSyntaxCount);
  if (cmd.findOption("--propose-pc")) cmd.getValueAndCheckMinMax(pcCount, 1, 128);
  const char* peer = line.peer;
  const OFCmdUnsignedInt port = line.port;

  T_ASC_Network* net = nullptr;
  OFCondition cond =
      ASC_initializeNetwork(NET_REQUESTOR, 0, static_cast<int>(line.acseTimeout), &net);
  if (cond.bad()) {
    OFLOG_ERROR(logger, cond.text());
    return -1;
  }
  useNoDelay(net);
  T_ASC_Parameters* params = nullptr;
  T_ASC_Association* assoc = nullptr;
  // Stays at failure until the echoes and the closing of the association have all succeeded, so
  // each path that falls through early reports an error.
  int result = -1;
  cond = ASC_createAssociationParameters(&params, static_cast<long>(line.maxPDU));
  if (cond.good()) {
    OFStandard::strlcpy(params->ourImplementationClassUID, kImplementationClassUID,
                        sizeof params->ourImplementationClassUID);
    OFStandard::strlcpy(params->ourImplementationVersionName, kImplementationVersionName,
                        sizeof params->ourImplementationVersionName);
    ASC_setAPTitles(params, line.ourTitle, line.peerTitle, nullptr);
    cond = ASC_setTransportLayerType(params, OFFalse);
    // No association owns the parameters yet, so they and the network are freed here before
    // leaving.
    if (cond.bad()) {
      ASC_destroyAssociationParameters(&params);
      ASC_dropNetwork(&net);
      return 1;
    }
    char localHost[129] = "";
    // One byte less than the buffer is offered, so the zero from the initialiser still ends a
    // truncated host name.
    gethostname(localHost, sizeof localHost - 1);
    const std::string peerAddress = format("%s:%d", peer, static_cast<int>(port));
    ASC_setPresentationAddresses(params, localHost, peerAddress.c_str());
    // Presentation context IDs must be odd: i = 0, 1, 2 gives 1, 3, 5, and the 128th context gets
    // 255, the largest value one byte holds. Each context proposes the same first tsCount transfer
    // syntaxes.
    for (unsigned i = 0; cond.good() && i < pcCount; ++i)
      cond = ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(2 * i + 1),
                                        UID_VerificationSOPClass, const_cast<const char**>(kTransferSyntaxes),
                                        static_cast<int>(tsCount));
  }
  if (cond.good()) {
    OFString text;
    OFLOG_DEBUG(logger, "Request Parameters:" << OFendl << ASC_dumpParameters(text, params, ASC_ASSOC_RQ));
    OFLOG_INFO(logger, "Requesting Association");
    cond = ASC_requestAssociation(net, params, &assoc);
    if (cond.bad()) {
      if (cond == DUL_ASSOCIATIONREJECTED) {
        T_ASC_RejectParameters rej;
        ASC_getRejectParameters(params, &rej);
        OFLOG_INFO(logger, "Association Rejected:" << OFendl << ASC_printRejectParameters(text, &rej));
      } else {
        OFLOG_INFO(logger, "Association Request Failed: " << cond.text());
      }
    } else {
      OFLOG_DEBUG(logger, "Association Parameters Negotiated:" << OFendl
                              << ASC_dumpParameters(text, params, ASC_ASSOC_AC));
    }
    if (cond.bad()) {
      // reported above
    } else if (ASC_countAcceptedPresentationContexts(params) == 0) {
      OFLOG_INFO(logger, "No Acceptable Presentation Contexts");
      cond = NET_EC_NoAcceptablePresentationContexts;
    } else {
      OFLOG_INFO(logger, "Association Accepted (Max Send PDV: " << assoc->sendPDVLength << ")");
      for (unsigned long n = 0; cond.good() && n < line.repeat; ++n) {
        // Every repetition takes a fresh message ID from the association, and the first failure
        // ends the loop.
        DIC_US id = assoc->nextMsgID++;
        DIC_US status = 0;
        DcmDataset* detail = nullptr;
        OFLOG_INFO(logger, "Sending Echo Request (MsgID " << id << ")");
        cond = DIMSE_echoUser(assoc, id, DIMSE_NONBLOCKING, dimseTimeout, &status, &detail);
        if (cond.good()) {
          OFLOG_INFO(logger, "Received Echo Response (" << DU_cechoStatusString(status) << ")");
          // A response with any other status counts as a failure, which leads to the abort below
          // instead of a normal release.
          if (status != STATUS_Success) cond = DIMSE_BADMESSAGE;
        }
        // The status detail belongs to the caller, so it is deleted in each round, whether or not
        // the echo succeeded.
        if (detail != nullptr) {
          OFLOG_DEBUG(logger, "Status Detail (should never be any):" << OFendl << DcmObject::PrintHelper(*detail));
          delete detail;
        }
      }
      if (cond.good()) {
        OFLOG_INFO(logger, (line.abort ? "Aborting Association" : "Releasing Association"));
        // A failed release or abort leaves result at -1, even though the echoes were answered.
        cond = line.abort ? ASC_abortAssociation(assoc) : ASC_releaseAssociation(assoc);
        if (cond.good()) {
          char calling[64] = "", called[64] = "", responding[64] = "";
          // Read now because params is freed along with the association below. DICOM limits both
          // the title and the version name to 16 characters, hence the limit in the copies.
          ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, responding,
                          sizeof responding);
          copyOut(respondingTitle, responding, 16);
          copyOut(versionName, params->theirImplementationVersionName, 16);
          result = 0;
        }
      } else if (cond == DUL_PEERREQUESTEDRELEASE) {
        OFLOG_INFO(logger, "Protocol Error: Peer requested release (Aborting)");
        OFLOG_INFO(logger, "Aborting Association");
        ASC_abortAssociation(assoc);
      } else if (cond == DUL_PEERABORTEDASSOCIATION) {
        OFLOG_INFO(logger, "Peer Aborted Association");
      } else {
        OFLOG_INFO(logger, "Aborting Association");
        ASC_abortAssociation(assoc);
      }
      // An association that was accepted but did not answer the echo is a failure.
    }
  }
  // Destroying the association also frees the parameters attached to it, so they are destroyed
  // separately only when no association was created.
  if (assoc != nullptr) {
    if (ASC_destroyAssociation(&assoc).bad()) result = -1;
  } else if (params != nullptr) {
    ASC_destroyAssociationParameters(&params);
  }
  // The network goes last, after the association that uses it. A failure here also turns a
  // successful echo into -1, although the output texts are already filled.
  if (ASC_dropNetwork(&net).bad()) result = -1;
  return result;
}
