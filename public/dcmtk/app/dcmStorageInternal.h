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

/// Option values of one run of the storage main; fresh for every run, so that a run
/// never inherits the values of an earlier one.
struct Options {
  std::string outputDirectory = ".";
  OFCmdUnsignedInt port = 0;
  std::string respondingTitle = "dicom receiver";
  OFCmdUnsignedInt maxPDU = ASC_DEFAULTMAXPDU;
  int acseTimeout = 30;
  int dimseTimeout = 30;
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
/// The installed record sink (a copy), empty when none.
RecordSink recordSink();
bool knownNodeAccepted(const std::string& address, const std::string& callingTitle,
                       bool checkTitle);
void setKnownNodes(const std::vector<dcmKnownNode>& nodes, bool onlyKnown);

OFLogger& logger();

/// One association on an accepted socket; answers only our own called AE title.
/// `fd` is the accepted socket, which the library owns from here on.
OFCondition acceptAssociation(T_ASC_Network* net, const Options& opt, const std::string& peer,
                              int fd);
OFCondition processCommands(T_ASC_Association* assoc, const Options& opt);
OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID);
OFCondition storeSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID, const Options& opt);

}  // namespace storage
}  // namespace dcmSDK
