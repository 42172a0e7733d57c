#pragma once
// Shared by the storage server's units only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcasccfg.h"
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
  int requestTimeout = 10;       // --request-timeout: a whole association request, seconds
  int objectGrace = 10;          // --object-grace, seconds
  OFCmdUnsignedInt minRateKB = 16;  // --min-rate, KiB per second (0: no minimum)
  OFCmdUnsignedInt minFreeMB = 512;  // --min-free: MiB the output folder's disk keeps free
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
  /// --enable-new-vr (1) / --disable-new-vr (0): the library's process-wide generation of
  /// the newer value representations, set as the run starts; -1: left as it is.
  int newVRs = -1;
  /// --compression-level (deflated writing only): the library's process-wide deflate
  /// level, set as the run starts; -1: left as it is.
  int compressionLevel = -1;
  int sortMode = 0;  // 0 none, 1 study UID, 2 patient name, 3 patient/study/series
  std::string sortPrefix;
  bool uniqueFilenames = false;
  std::string extension;
  OFCmdUnsignedInt sleepAfter = 0;
  OFCmdUnsignedInt sleepDuring = 0;
  bool abortDuring = false;
  bool abortAfter = false;
  /// --config-file: the association profile to negotiate by (loaded once per run, read by
  /// every association's thread); null: the storage classes and syntaxes above.
  std::shared_ptr<DcmAssociationConfiguration> associationConfig;
  std::string profile;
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

// Deadlines of each association (dcmStoragePeer.cpp).
/// One accepted connection and its association. The server thread makes it, the thread
/// that serves the association uses its clocks; the atomics are read by the server thread,
/// which may ask it to go (evict) while other peers wait.
struct PeerSession {
  PeerSession(const std::string& address, const PeerLimits& limits);

  /// Not inside an object, not asked to go, and no command served or object received
  /// for `minIdleMs`.
  bool evictable(long long minIdleMs) const;
  /// Milliseconds since the last command served or object received.
  long long idleMs() const;

  const std::string address;
  const PeerLimits limits;
  std::string prefetch;   ///< the association request read by the server thread
  size_t prefetchAt = 0;  ///< how much of it the library has read
  std::atomic<bool> inObject{false};
  std::atomic<bool> evict{false};       ///< set by the server thread: cut it
  std::atomic<long long> progressMs{0};  ///< steady clock, ms, of the last progress
  std::atomic<bool> finished{false};     ///< its thread is done with the network

  // The serving thread's alone.
  std::chrono::steady_clock::time_point idleSince, lastByte, objectStart;
  unsigned long long objectBytes = 0;
  const char* cut = nullptr;  ///< why it was cut, once a deadline passed
};

/// Makes every connection the network takes read and write under the deadlines of its
/// session (handOverSocket) and with Nagle's algorithm off. The network owns the layer.
bool usePeerDeadlines(T_ASC_Network* net);
/// The session of a socket about to be given to the library (its connection reads the
/// prefetched request first); forgetSocket when the library did not take it.
void handOverSocket(int fd, std::shared_ptr<PeerSession> session);
/// True when the library had not taken it.
bool forgetSocket(int fd);
/// The session the calling thread serves (null: none).
void setCurrentPeer(PeerSession* session);
/// A C-STORE data set begins, or was received whole (its rate no longer counts).
void peerObjectStarted();
void peerObjectEnded();
/// A command was served: the association is not idle.
void peerServed();
/// True once the association went without an object (or without a byte) for too long,
/// or was asked to go.
bool peerIdleTooLong();
/// Why the peer was cut (a deadline passed), or null.
const char* peerCutReason();

/// What one received data set may take: the library builds a few hundred bytes for each
/// of its elements and items, so their number is bounded against the bytes they came in
/// (each of them takes 8 or more), with a floor and a cap; nesting is bounded as for files.
struct DataSetLimits {
  uint64_t freeNodes = 16384;     ///< elements and items any data set may have
  uint64_t bytesPerNode = 12;     ///< beyond them, one for every so many bytes
  uint64_t maxNodes = 250000;     ///< and never more
  int maxNesting = 64;            ///< sequences inside each other
  uint64_t inflateFree = 64u << 20;  ///< a deflated data set: bytes it may inflate to,
  uint64_t inflateRatio = 20;        ///< plus this many per byte received
  /// Elements and items of all the data sets held at once (several associations are
  /// served at once).
  uint64_t processNodes = 1000000;
  /// A value longer than this reaches the parser only once all its bytes are in (not in
  /// a deflated data set, whose bounds are those of its inflation).
  uint64_t holdValueBytes = 1u << 20;
};

/// A data set's share of the process-wide count of elements and items held; given back
/// when it goes (hold it as long as the data set lives).
class NodeReservation {
 public:
  NodeReservation() = default;
  ~NodeReservation();
  NodeReservation(const NodeReservation&) = delete;
  NodeReservation& operator=(const NodeReservation&) = delete;
  /// Grows the share to `nodes`; false (unchanged) when all shares would exceed `cap`.
  bool growTo(uint64_t nodes, uint64_t cap);

 private:
  uint64_t held_ = 0;
};

/// Counts the elements and items of a data set as its bytes arrive (in `xfer`), without
/// building them. feed() is false once the data set is over its limits (refusal() says
/// why); nothing is counted after that.
class DataSetBudget {
 public:
  /// `reservation` (may be null) takes the count from the process-wide one.
  DataSetBudget(E_TransferSyntax xfer, const DataSetLimits& limits,
                NodeReservation* reservation = nullptr);
  ~DataSetBudget();
  DataSetBudget(const DataSetBudget&) = delete;
  DataSetBudget& operator=(const DataSetBudget&) = delete;

  bool feed(const void* data, size_t n);
  const char* refusal() const { return refusal_; }
  /// Bytes of the data set walked so far (inflated ones for a deflated data set).
  uint64_t decoded() const { return decoded_; }
  /// Elements and items so far (every 8 bytes past a place the walk could not follow).
  uint64_t nodes() const;
  /// Where a value longer than holdValueBytes lies, from its header to the end of its
  /// value (offsets of the bytes fed), in order.
  struct Hold {
    uint64_t start;
    uint64_t end;
  };
  const std::vector<Hold>& holds() const { return holds_; }
  /// Forgets the holds that end at or before `offset`.
  void dropHoldsBefore(uint64_t offset);

 private:
  struct Syntax {
    bool explicitVR = true;
    bool bigEndian = false;
  };
  struct Level {
    uint64_t end;  // offset where a defined-length level ends
    bool undefined;
    bool item;
    bool fragments;  // encapsulated pixel data
    Syntax syntax;
  };
  enum class State { Header, LongLength, Peek };

  bool scan(const uint8_t* p, size_t n);
  bool onHeader();
  bool push(uint32_t length, bool item, bool fragments, Syntax syntax, uint64_t valueStart);
  void pop();
  void closeEnded();
  void closeThrough(bool item);
  void startHeader();
  bool withinBudget();
  bool refuse(const char* why);
  void hold(uint64_t headerStart, uint64_t valueStart, uint64_t length);

  const DataSetLimits limits_;
  NodeReservation* const reservation_;
  Syntax top_;
  bool deflated_ = false;
  void* zstream_ = nullptr;  // z_stream of a deflated data set
  bool inflateBroken_ = false;
  uint64_t received_ = 0;  // bytes fed
  uint64_t decoded_ = 0;   // bytes walked (inflated ones for a deflated data set)
  uint64_t offset_ = 0;    // of the walk
  uint64_t nodes_ = 0;
  uint64_t lostBytes_ = 0;  // bytes after the walk lost its way
  bool lost_ = false;
  uint64_t skip_ = 0;  // value bytes still to pass over
  uint8_t header_[12] = {};
  size_t have_ = 0;
  size_t need_ = 8;
  State state_ = State::Header;
  uint32_t peekLength_ = 0;
  Syntax peekSyntax_;
  std::vector<Hold> holds_;
  std::vector<Level> levels_;
  int sequences_ = 0;
  const char* refusal_ = nullptr;
};

enum class ReceiveOutcome {
  Received,    ///< a whole data set within its limits, in the data set given
  Refused,     ///< over its limits: freed, its remaining bytes read and dropped
  Unreadable,  ///< the parser refused it (freed)
};

/// Receives the data set of the command just read on `presID` into `ds` (empty), within
/// `limits` (also the data sets a retrieve receives). A data set whose values the parser
/// read as longer than the bytes that came in (a length taken where none was) is
/// Unreadable. `bytes` (when given) is set to the bytes of the data set walked (inflated
/// ones when deflated). The condition is the network's: bad when the association cannot
/// go on.
OFCondition receiveDataSet(T_ASC_Association* assoc, T_ASC_PresentationContextID presID,
                           DcmDataset* ds, T_DIMSE_BlockingMode mode, int timeout,
                           DIMSE_ProgressCallback callback,
                           void* callbackData, ReceiveOutcome& outcome, std::string& why,
                           NodeReservation& reservation,
                           const DataSetLimits& limits = DataSetLimits(),
                           uint64_t* bytes = nullptr);

/// One association on an accepted socket, whose request `session` holds; answers only our
/// own called AE title. Takes `fd` over (the library closes it with the association).
/// Runs on the association's own thread.
OFCondition acceptAssociation(T_ASC_Network* net, const Options& opt,
                              const std::shared_ptr<PeerSession>& session, int fd);
OFCondition processCommands(T_ASC_Association* assoc, const Options& opt, const Peer& peer);
OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID);
OFCondition storeSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID, const Options& opt, const Peer& peer);

}  // namespace storage
}  // namespace dcmSDK
