/*
 * Sends DICOM files to one node on a detached worker thread and reports the outcome once through
 * the event hook. The owner's call to startSendThread turns the stored target and path into a
 * command line; the worker runs it through send(), and finish() turns the exit code into one log
 * line and one event. send() can also be called directly, as it parses its own options, lists the
 * files and then opens associations one after another until no instance is left. The worker hands
 * its account to finish() through failure_, stored_ and instances_, which are plain members, while
 * the cancel, busy, task and result values are atomics shared with the owner.
 */
#include "public/dcmtk/app/dcmSender.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcostrmz.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/ofstd/ofconsol.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/ofstd/ofstd.h"
#include "public/dcmtk/app/MyDcmStorageSCU.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmJson.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmParseScope.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"

namespace dcmSDK {
namespace {

OFLogger& senderLogger() {
  static OFLogger l = OFLog::getLogger("dicom sender");
  return l;
}

// Exit codes of send() besides 0 for success. A cancelled transfer returns kCancelled, which lives
// in the class with the value 70, so 70 must stay unused here. sendThreadMain adds -1 for a
// transfer ended by an exception.
enum ExitCode {
  kNoInputFiles = 21,
  kInvalidInputFile = 22,
  kNoValidInputFiles = 23,
  kCannotWriteReport = 43,
  kCannotInitNetwork = 60,
  kCannotNegotiate = 61,
  kCannotSend = 62,
  kCannotAddContexts = 65,
  kInstancesNotSent = 66,
};

// The transfer syntaxes the registered decoders turn into uncompressed data.
void listDecoders() {
  COUT << "Transfer syntaxes supported natively:" << OFendl;
  for (E_TransferSyntax xfer : {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit,
                                EXS_BigEndianExplicit})
    COUT << "- " << DcmXfer(xfer).getXferName() << OFendl;
  COUT << OFendl << "Transfer syntaxes supported by decoders:" << OFendl;
  // Walks the numeric range of the enumeration instead of a fixed list, so a value without a known
  // syntax comes back as EXS_Unknown and is skipped. Syntaxes that are not encapsulated need no
  // decoder and are skipped too. The answer depends on the codecs registered so far, so
  // registerCodecs() has to run first.
  for (int x = EXS_LittleEndianImplicit; x <= EXS_PrivateGE_LEI_WithBigEndianPixelData; ++x) {
    const E_TransferSyntax xfer = static_cast<E_TransferSyntax>(x);
    const DcmXfer d(xfer);
    if (d.getXfer() == EXS_Unknown || !d.isEncapsulated()) continue;
    if (DcmCodecList::canChangeCoding(xfer, EXS_LittleEndianExplicit))
      COUT << "- " << d.getXferName() << OFendl;
  }
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as no directory; send() then lists it as a file, and adding it fails there.
bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

dcmSender::dcmSender() : dcmDriver("dicom sender") {}

// The wait has to happen here and not in the base class: the worker uses members of this class,
// which are already destroyed when the base destructor runs.
dcmSender::~dcmSender() { stopWorkers(); }

bool dcmSender::setTarget(const char* peer, const char* port, const char* calledTitle) {
  if (peer == nullptr || port == nullptr || calledTitle == nullptr) return false;
  // All three lengths are checked before the first assignment, so a refused call leaves the
  // earlier target whole. A title of 16 characters passes and one of 17 is refused, 16 being the
  // longest application entity title DICOM allows.
  const size_t p = strlen(peer), n = strlen(port), t = strlen(calledTitle);
  if (p == 0 || p > 19 || n == 0 || n > 19 || t == 0 || t > 16) return false;
  peer_ = peer;
  port_ = port;
  calledTitle_ = calledTitle;
  return true;
}

bool dcmSender::startSendThread(int32_t taskID, const char* path) {
  if (busy_.load() || path == nullptr || strlen(path) > 255) return false;
  path_ = path;
  // The flags are set before the worker exists. If busy_ were set after the start, a short
  // transfer could clear it first and the object would then stay busy for good; a cancel_ cleared
  // later could wipe out a request made in the meantime.
  cancel_.store(false);
  busy_.store(true);
  taskID_.store(taskID);
  const std::vector<std::string> args = {".",          "-dn", "+sd", "+r",  "-nh", "-aec",
                                         calledTitle_, peer_, port_, path_, "-q"};
  const Target target{peer_, port_, calledTitle_};
  // The lambda holds its own copies of args and target, so a setTarget() during the transfer
  // changes neither the running transfer nor its log line.
  if (!startOnce([this, args, target] { sendThreadMain(args, target); })) {
    busy_.store(false);
    return false;
  }
  return true;
}

// Resets the account of the previous transfer before calling send(), because send() can return
// before it has any counts to store. While the transfer runs, lastResult() gives -1. No exception
// leaves this function from send(), so finish() runs after a failure as well.
void dcmSender::sendThreadMain(const std::vector<std::string>& args, const Target& target) {
  ArgumentVector vec(args);
  result_.store(-1);
  failure_.clear();
  stored_ = instances_ = 0;
  try {
    result_.store(send(vec.argc(), vec.argv()));
  } catch (...) {
    result_.store(-1);  // the outcome is still reported
    failure_ = "the transfer stopped on an error";
  }
  finish(target);
}

// Reads everything it needs from the members before it clears busy_, since from that moment the
// owner may start a transfer that overwrites them.
void dcmSender::finish(const Target& target) {
  const int result = result_.load();
  const std::string id = format("%i", taskID_.load());
  std::string text;
  if (result == 0) {
    text = jsonObject({{"taskID", id}});
  } else {
    // A cancel outranks any recorded text, and "failed" is the fallback when none was recorded.
    // For example, code 62 with failure_ set to "store refused" gives the reason "store refused".
    const std::string reason = result == kCancelled ? "cancelled" : failure_.empty() ? "failed" : failure_;
    text = jsonObject({{"taskID", id}, {"reason", reason}});
  }
  const std::string node = target.calledTitle + " at " + target.peer + ":" + target.port;
  if (result == 0)
    log("send to %s: %zu of %zu instances stored", node.c_str(), stored_, instances_);
  else
    log("send to %s failed (%i): %s; %zu of %zu instances stored", node.c_str(), result,
        result == kCancelled ? "cancelled" : failure_.c_str(), stored_, instances_);
  // Cleared before the event goes out, so a receiver of the event already finds getBusy() false
  // and can start the next transfer.
  busy_.store(false);
  emitEvent(result == 0 ? kEventSendDone : kEventSendFailed, text.c_str());
}

// Works in stages: define and parse the options, collect the input files, add them to the SCU's
// transfer list, then loop over associations. A failing stage sets failure_ and returns its own
// exit code, which finish() later combines into the reported reason.
int dcmSender::send(int argc, char** argv) {
  OFLogger& logger = senderLogger();
  dcmToolCommandLine line(logger, "dicom sender", false, "2");
  OFCommandLine& cmd = line.cmd;
  cmd.addParam("dcmfile-in", "DICOM file or directory to be transmitted",
               OFCmdParam::PM_MultiMandatory);
  cmd.addGroup("general options:");
  cmd.addOption("--list-decoders", "list transfer syntaxes of decoders and exit",
                OFCommandLine::AF_Exclusive);
  cmd.addOption("--verbose-pc", "+v", "show presentation contexts in verbose mode");
  cmd.addGroup("input options:");
  cmd.addSubGroup("input file format:");
  cmd.addOption("--read-file", "+f", "read file format or data set");
  cmd.addOption("--read-file-only", "+fo", "read file format only (default)");
  cmd.addOption("--read-dataset", "-f", "read data set without file meta information");
  cmd.addSubGroup("input files:");
  cmd.addOption("--read-from-dicomdir", "+rd", "read information on input files from DICOMDIR");
  cmd.addOption("--scan-directories", "+sd", "scan directories for input files (dcmfile-in)");
  cmd.addOption("--scan-pattern", "+sp", 1, "[p]attern: string (only w/ --scan-directories)",
                "pattern for filename matching (wildcards)");
  cmd.addOption("--no-recurse", "-r", "do not recurse within directories (default)");
  cmd.addOption("--recurse", "+r", "recurse within specified directories");
  cmd.addGroup("processing options:");
  cmd.addSubGroup("transfer syntax conversion:");
  cmd.addOption("--decompress-never", "-dn", "never decompress compressed data sets");
  cmd.addOption("--decompress-lossless", "+dls", "only decompress lossless compression (default)");
  cmd.addOption("--decompress-lossy", "+dly", "decompress both lossy and lossless compression");
  cmd.addSubGroup("deflate compression level:");
  cmd.addOption("--compression-level", "+cl", 1, "[l]evel: integer (default: 6)",
                "0=uncompressed, 1=fastest, 9=best compression");
  cmd.addSubGroup("other processing options:");
  cmd.addOption("--no-halt", "-nh",
                "do not halt on first invalid input file\nor if unsuccessful store encountered");
  cmd.addOption("--no-illegal-proposal", "-nip",
                "do not propose any presentation context that\ndoes not contain the default TS "
                "(if needed)");
  cmd.addOption("--no-uid-checks", "-nuc", "do not check UID values of input files");
  cmd.addGroup("network options:");
  cmd.addSubGroup("association handling:");
  cmd.addOption("--multi-associations", "+ma",
                "use multiple associations (one after the other)\nif needed to transfer the "
                "instances (default)");
  cmd.addOption("--single-association", "-ma", "always use a single association");
  cmd.addSubGroup("other network options:");
  cmd.addOption("--max-send-pdu", 1, "[n]umber of bytes: integer (4096..131072)",
                "restrict max send pdu to n bytes");
  cmd.addGroup("output options:");
  cmd.addSubGroup("general:");
  cmd.addOption("--create-report-file", "+crf", 1, "[f]ilename: string",
                "create a detailed report on the transfer\n(if successful) and write it to text "
                "file f");
  // An invalid command line never sends to a half-parsed target.
  const dcmToolCommandLine::Outcome outcome = line.parse(argc, argv, "dicom sender v 1.0", false);
  if (outcome == dcmToolCommandLine::Outcome::Exclusive && cmd.findOption("--list-decoders")) {
    registerCodecs();
    listDecoders();
    return 0;
  }
  if (outcome != dcmToolCommandLine::Outcome::Run) {
    failure_ = "invalid command line";
    return kNoInputFiles;
  }
  bool scanDirs = false, recurse = false, haltOnInvalid = true, checkUIDs = true;
  bool fromDicomdir = false, illegalProposals = true, multipleAssociations = true;
  DcmStorageSCU::E_DecompressionMode decompression = DcmStorageSCU::DM_default;
  E_FileReadMode readMode = ERM_fileOnly;
  const char* pattern = "";
  const char* reportFile = nullptr;
  // Options between beginOptionBlock and endOptionBlock exclude each other, and the last one on
  // the command line wins. With "-f +f" just --read-file is found, so the mode is ERM_autoDetect.
  // With none given, the initial values above stay in force.
  cmd.beginOptionBlock();
  if (cmd.findOption("--read-file")) readMode = ERM_autoDetect;
  if (cmd.findOption("--read-file-only")) readMode = ERM_fileOnly;
  if (cmd.findOption("--read-dataset")) readMode = ERM_dataset;
  cmd.endOptionBlock();
  if (cmd.findOption("--read-from-dicomdir")) fromDicomdir = true;
  cmd.beginOptionBlock();
  if (cmd.findOption("--scan-directories")) scanDirs = true;
  cmd.endOptionBlock();
  if (cmd.findOption("--scan-pattern")) cmd.getValue(pattern);
  cmd.beginOptionBlock();
  if (cmd.findOption("--no-recurse")) recurse = false;
  if (cmd.findOption("--recurse")) recurse = true;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--decompress-never")) decompression = DcmStorageSCU::DM_never;
  if (cmd.findOption("--decompress-lossless")) decompression = DcmStorageSCU::DM_losslessOnly;
  if (cmd.findOption("--decompress-lossy")) decompression = DcmStorageSCU::DM_lossyAndLossless;
  cmd.endOptionBlock();
  OFCmdUnsignedInt value = 0;
  // The deflate level and the largest PDU sent are the library's process-wide settings:
  // changed only when given, they stay for the process.
  if (cmd.findOption("--compression-level") &&
      cmd.getValueAndCheckMinMax(value, 0, 9) == OFCommandLine::VS_Normal)
    dcmZlibCompressionLevel.set(static_cast<int>(value));
  if (cmd.findOption("--max-send-pdu") &&
      cmd.getValueAndCheckMinMax(value, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE) ==
          OFCommandLine::VS_Normal)
    dcmMaxOutgoingPDUSize.set(static_cast<Uint32>(value));
  if (cmd.findOption("--no-uid-checks")) checkUIDs = false;
  if (cmd.findOption("--no-halt")) haltOnInvalid = false;
  if (cmd.findOption("--no-illegal-proposal")) illegalProposals = false;
  cmd.beginOptionBlock();
  if (cmd.findOption("--multi-associations")) multipleAssociations = true;
  if (cmd.findOption("--single-association")) multipleAssociations = false;
  cmd.endOptionBlock();
  if (cmd.findOption("--create-report-file")) cmd.getValue(reportFile);
  const bool verbosePC = cmd.findOption("--verbose-pc");

  // Compressed input is sent as stored, but reading its pixel data needs the decoders.
  registerCodecs();

  OFList<OFFilename> inputFiles;
  const int paramCount = cmd.getParamCount();
  // Parameters 1 and 2 are the peer and the port, so the files start at 3.
  for (int i = 3; i <= paramCount; ++i) {
    const char* param = nullptr;
    cmd.getParam(i, param);
    // A folder is expanded into the files found in it, while other paths go on the list unchecked.
    // An empty folder thus ends with kNoInputFiles, whereas a single path that does not exist gets
    // past that check and, with --no-halt, ends with kNoValidInputFiles.
    if (scanDirs && isDirectory(param))
      OFStandard::searchDirectoryRecursively(param, inputFiles, pattern, "", recurse);
    else
      inputFiles.push_back(param);
  }
  if (inputFiles.empty()) {
    OFLOG_ERROR(logger, "no input files to be processed");
    failure_ = "no input files";
    return kNoInputFiles;
  }

  MyDcmStorageSCU scu;
  // The counts of every way out of here, for the transfer's log line.
  struct Counts {
    dcmSender* sender;
    MyDcmStorageSCU& scu;
    // Declared after scu, counts is destroyed before it, so the SCU can still be asked here. This
    // also runs when an exception leaves send(). Returns above this point leave both counts at the
    // zeros set by sendThreadMain.
    ~Counts() {
      sender->stored_ = scu.storedCount();
      sender->instances_ = scu.getNumberOfSOPInstances();
    }
  } counts{this, scu};
  scu.setReadFromDICOMDIRMode(fromDicomdir);
  size_t added = 0;
  for (const OFFilename& file : inputFiles) {
    // With the DICOMDIR mode on, a DICOMDIR adds the files it lists.
    OFCondition cond;
    {
      const dcmParseScope strict(dcmParseScope::Strict);
      cond = scu.addDicomFile(file, readMode, checkUIDs);
    }
    if (cond.bad()) {
      OFLOG_WARN(logger, "cannot add DICOM file to the transfer list: " << file << ": " << cond.text());
      if (haltOnInvalid) {
        failure_ = std::string("cannot add a file: ") + cond.text();
        return kInvalidInputFile;
      }
      // Reached with --no-halt, which startSendThread passes: one unreadable file in a folder
      // costs a warning and the rest is still sent.
      continue;
    }
    ++added;
  }
  // added counts the successful calls, not the instances. The second test covers calls that
  // succeeded without putting an instance on the list.
  if (added == 0 || scu.getNumberOfSOPInstances() == 0) {
    OFLOG_ERROR(logger, "no valid SOP instances to be sent");
    failure_ = "no DICOM instances to send";
    return kNoValidInputFiles;
  }

  line.configure(scu);
  scu.setMaxReceivePDULength(static_cast<Uint32>(line.maxPDU));
  scu.setVerbosePCMode(verbosePC);
  scu.setProgressNotificationMode(OFFalse);  // no call per PDV: progress is per instance
  scu.setDatasetConversionMode(OFFalse);
  scu.setDecompressionMode(decompression);
  // A store that does not succeed ends the transfer even with --no-halt, which relaxes just the
  // adding of files above.
  scu.setHaltOnUnsuccessfulStoreMode(OFTrue);
  scu.setAllowIllegalProposalMode(illegalProposals);
  scu.total = static_cast<int32_t>(inputFiles.size());
  scu.sentCount = 0;
  scu.taskID = taskID_.load();
  // The SCU gets the address of cancel_, not its value, so a setCancel(true) during sending is
  // visible to it.
  scu.cancelFlag = &cancel_;

  OFCondition cond;
  unsigned long associations = 0;
  // Each pass takes the next batch of unsent instances, as one association can carry no more than
  // 128 presentation contexts. When nothing is left to propose, the call returns
  // NET_EC_NoPresentationContextsDefined, which is the normal way out and is told apart from real
  // errors after the loop.
  while ((cond = scu.addPresentationContexts()).good()) {
    if (scu.cancelled() || cancel_.load()) break;
    // With --single-association the second pass stops here. Instances still waiting then show up
    // in the unsent count below.
    if (associations > 0 && !multipleAssociations) break;
    if (++associations > 1) OFLOG_INFO(logger, "starting association #" << associations);
    cond = scu.initNetwork();
    if (cond.bad()) {
      OFLOG_FATAL(logger, "cannot initialize network: " << cond.text());
      failure_ = cond.text();
      return kCannotInitNetwork;
    }
    // Placed after initNetwork and before negotiateAssociation, because the latter opens the
    // connection.
    useNoDelay(scu);
    cond = scu.negotiateAssociation();
    if (cond.bad()) {
      if (cond == NET_EC_NoAcceptablePresentationContexts) {
        OFLOG_ERROR(logger, "cannot negotiate network association: " << cond.text());
        // cond is bad at this point, but the loop head assigns it anew, so this refusal alone does
        // not end the transfer.
        continue;  // the remaining instances go on a new association
      }
      OFLOG_FATAL(logger, "cannot negotiate network association: " << cond.text());
      failure_ = cond.text();
      return kCannotNegotiate;
    }
    cond = scu.sendSOPInstances();
    // Both tests are needed: cond reports trouble with the association or the exchange, while
    // storeFailed() can be set with cond still good, and "store refused" is the reason then.
    if (cond.bad() || scu.storeFailed()) {
      failure_ = cond.bad() ? cond.text() : "store refused";
      OFLOG_FATAL(logger, "cannot send SOP instance: " << failure_);
      // A release is requested from the peer just when the peer has neither asked for one nor
      // aborted; in those two cases the association is closed to match what the peer did.
      if (cond == DUL_PEERREQUESTEDRELEASE)
        scu.closeAssociation(DCMSCU_PEER_REQUESTED_RELEASE);
      else if (cond == DUL_PEERABORTEDASSOCIATION)
        scu.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
      else
        scu.releaseAssociation();
      return kCannotSend;
    }
    scu.releaseAssociation();
  }
  if (cond.bad() && cond != NET_EC_NoPresentationContextsDefined) {
    OFLOG_FATAL(logger, "cannot add presentation contexts: " << cond.text());
    failure_ = cond.text();
    return kCannotAddContexts;
  }
  // Comes before the cancel and unsent checks, so a cancelled or incomplete transfer gets its
  // report too, and a failure to write it outranks both of those outcomes.
  if (reportFile != nullptr && scu.createReportFile(reportFile).bad()) {
    failure_ = "cannot write the report file";
    return kCannotWriteReport;
  }
  // A cancel that arrives when no instance is waiting any more has stopped nothing, so the
  // transfer goes on to the normal checks and can still return 0.
  if ((scu.cancelled() || cancel_.load()) && scu.getNumberOfSOPInstancesToBeSent() > 0) {
    OFLOG_INFO(logger, "transfer cancelled after " << scu.sentCount << " instances");
    return kCancelled;
  }
  // Instances on associations whose node accepted none of their presentation contexts never
  // reached the node: the transfer did not do what was asked, though no association failed.
  const size_t unsent = scu.getNumberOfSOPInstances() - scu.storedCount();
  if (unsent > 0) {
    OFLOG_FATAL(logger, unsent << " SOP instances were not sent: the node accepted no presentation context for them");
    failure_ = "the node accepted no presentation context for " + std::to_string(unsent) + " instances";
    return kInstancesNotSent;
  }
  OFString summary;
  scu.getStatusSummary(summary);
  OFLOG_INFO(logger, summary);
  return 0;
}

}  // namespace dcmSDK
