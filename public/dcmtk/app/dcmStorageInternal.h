#pragma once
// Shared by the storage server's units only.
#include <atomic>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmServer.h"

namespace dcmSDK {
namespace storage {

/// How long one peer may hold the server (which serves one association at a time).
struct PeerLimits {
  int silenceSeconds = 30;  ///< no byte at all from the peer
  int idleSeconds = 60;     ///< from the association's start or its last object, no object
  int graceSeconds = 10;    ///< the first seconds of an object, whatever its rate
  unsigned long long minBytesPerSecond = 16 * 1024;  ///< an object's average after that
};

/// Option values of one run of the storage main; fresh for every run, so that a run
/// never inherits the values of an earlier one.
struct Options {
  std::string outputDirectory = ".";
  OFCmdUnsignedInt port = 0;
  std::string respondingTitle = "dicom receiver";
  OFCmdUnsignedInt maxPDU = ASC_DEFAULTMAXPDU;
  int acseTimeout = 30;
  int dimseTimeout = 30;
  int idleTimeout = 60;          // --idle-timeout, seconds
  int objectGrace = 10;          // --object-grace, seconds
  OFCmdUnsignedInt minRateKB = 16;  // --min-rate, KiB per second (0: no minimum)
  bool hostLookup = true;
  bool refuse = false;
  bool reject = false;
  bool ignore = false;
  bool promiscuous = false;
  bool uidPadding = false;
  bool bitPreserving = false;
  bool acceptAll = false;
  E_TransferSyntax networkXfer = EXS_Unknown;  // preferred proposal, EXS_Unknown: default
  bool implicitOnly = false;
  E_TransferSyntax writeXfer = EXS_Unknown;    // EXS_Unknown: as received
  E_GrpLenEncoding groupLength = EGL_recalcGL;
  E_EncodingType lengthEncoding = EET_ExplicitLength;
  E_PaddingEncoding padding = EPD_noChange;
  OFCmdUnsignedInt filePad = 0;
  OFCmdUnsignedInt itemPad = 0;
  bool useMetaheader = true;
  int sortMode = 0;  // 0 none, 1 study UID, 2 patient name, 3 patient/study/series
  std::string sortPrefix;
  bool uniqueFilenames = false;
  std::string extension;
  OFCmdUnsignedInt sleepAfter = 0;
  OFCmdUnsignedInt sleepDuring = 0;
  bool abortDuring = false;
  bool abortAfter = false;
};

/// Result of a run of the storage main.
enum class RunResult { Stopped, Failed };

RunResult runStorageMain(int argc, char** argv);

/// Process-wide state of the storage service.
dcmServerConfig* config();
void setConfig(dcmServerConfig* cfg);
std::atomic<bool>& stopFlag();     // set by stop, cleared by the server thread
std::atomic<bool>& networkStop();  // the accept wait gives up when set
/// The installed record sink, null when none.
dcmRecordSink* recordSink();
bool knownNodeAccepted(const std::string& address, const std::string& callingTitle,
                       bool checkTitle);
void setKnownNodes(const std::vector<dcmKnownNode>& nodes, bool onlyKnown);

OFLogger& logger();

/// The peer being served: who it is, as the logs name it.
struct Peer {
  std::string address;
  std::string callingTitle = "-";  // printable characters only; "-" before it is known
};

// Deadlines of the association being served (dcmStoragePeer.cpp); server thread only.
/// Makes every connection the network takes read and write under the deadlines below and
/// with Nagle's algorithm off. The network owns the layer.
bool usePeerDeadlines(T_ASC_Network* net);
/// A new connection: its clocks start now.
void peerConnected(const PeerLimits& limits);
/// A C-STORE data set begins, or was received whole (its rate no longer counts).
void peerObjectStarted();
void peerObjectEnded();
/// True once the association went without an object (or without a byte) for too long.
bool peerIdleTooLong();
/// Why the peer was cut (a deadline passed), or null.
const char* peerCutReason();

/// One association on an accepted socket; answers only our own called AE title.
/// `fd` is the accepted socket, which the library owns from here on.
OFCondition acceptAssociation(T_ASC_Network* net, const Options& opt, const std::string& peer);
OFCondition processCommands(T_ASC_Association* assoc, const Options& opt, const Peer& peer);
OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID);
OFCondition storeSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID, const Options& opt, const Peer& peer);

}  // namespace storage
}  // namespace dcmSDK
