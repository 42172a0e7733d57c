// One association of the storage server: negotiation, the command loop, and where and
// how each received object is written into the DICOM store.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "public/dcmtk/app/dcmCharset.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/dcmtk/app/dcmFileWriter.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmIdentity.h"
#include "public/dcmtk/app/dcmImageRecord.h"
#include "public/dcmtk/app/dcmLogLimit.h"
#include "public/dcmtk/app/dcmReaderInternal.h"
#include "public/dcmtk/app/dcmStorageInternal.h"

namespace dcmSDK {
namespace storage {
namespace {

constexpr int kCommandSliceSeconds = 1;

// Remembered between objects and associations for the life of the process; several
// associations are served at once.
std::mutex g_lastMutex;
std::string g_lastStudy;    // guarded by g_lastMutex
std::string g_lastSeries;   // guarded by g_lastMutex
std::string g_lastPatient;  // guarded by g_lastMutex
// The conversion output of the configuration is one buffer.
std::mutex g_convertMutex;

std::mutex& handOverMutex() {
  static std::mutex m;
  return m;
}

// Accepted transfer syntaxes with "+xa", in order of preference.
const char* const kAllTransferSyntaxes[] = {
    "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.51",
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103",
    "1.2.840.10008.1.2.1.99", UID_LittleEndianExplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
};

std::string trimmed(const char* text) {
  std::string s = text;
  return trim(s);
}

// What a peer's title may show in a log line: printable ASCII only.
std::string printable(const std::string& text) {
  std::string out;
  for (char c : text) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

struct StoreContext {
  const Options* opt;
  const Peer* peer;
  T_ASC_Association* assoc;
  DcmFileFormat* fileFormat;
  Uint16 refuseStatus;  // non-zero: the request was refused before any path was built
  bool aborted;           // by "--abort-during" or "--abort-after"
};

std::string getFirst(DcmDataset* ds, const DcmTagKey& tag) {
  OFString v;
  if (ds->findAndGetOFString(tag, v).good()) return v.c_str();
  return std::string();
}

std::string getAll(DcmDataset* ds, const DcmTagKey& tag) {
  OFString v;
  if (ds->findAndGetOFStringArray(tag, v).good()) return v.c_str();
  return std::string();
}

// Name conversion through the hook, when the data set could not be made UTF-8.
std::string converted(const std::string& text, bool utf8) {
  dcmServerConfig* cfg = config();
  NameConvertCallback fn = nameConvertCallback();
  if (utf8 || text.empty() || cfg == nullptr || cfg->nameConvert != 1 || fn == nullptr)
    return text;
  std::lock_guard<std::mutex> lock(g_convertMutex);
  memset(cfg->convertOutput, 0, sizeof cfg->convertOutput);
  fn(text.c_str(), cfg->convertOutput, static_cast<int>(sizeof cfg->convertOutput));
  cfg->convertOutput[sizeof cfg->convertOutput - 1] = '\0';
  return cfg->convertOutput;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Writes the object at the end of its reception. Returns the response status.
Uint16 storeObject(StoreContext& ctx, T_DIMSE_C_StoreRQ* req, DcmDataset* ds) {
  const Options& opt = *ctx.opt;
  dcmServerConfig* cfg = config();

  // The data set must be the object the request announced: checked before anything is
  // written, so that a refused object is neither stored nor reported.
  char sopClass[128] = "";
  char sopInstance[128] = "";
  if (!DU_findSOPClassAndInstanceInDataSet(ds, sopClass, sizeof sopClass, sopInstance,
                                           sizeof sopInstance, opt.uidPadding)) {
    OFLOG_ERROR(logger(), "bad DICOM file: SOP class or instance UID missing");
    return STATUS_STORE_Error_CannotUnderstand;
  }
  if (strcmp(sopClass, req->AffectedSOPClassUID) != 0 ||
      strcmp(sopInstance, req->AffectedSOPInstanceUID) != 0) {
    OFLOG_ERROR(logger(), "data set does not match the request's SOP class or instance");
    return STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
  }

  // 1. Character set: everything written and reported is UTF-8 when it can be, decoded as
  // the file reader decodes it (the library's conversion takes code extensions only in
  // part: Japanese names would be stored with their escape sequences).
  char storedCharset[100];
  const bool utf8 = reader::convertDataSetToUtf8(ds, storedCharset);

  // The store leaves room on its disk for the rest of the system, counting what will be
  // written: the converted data set, which UTF-8 can make up to three times the bytes
  // that came in, in the transfer syntax it is written in.
  dcmFileEncoding enc;
  enc.xfer = opt.writeXfer == EXS_Unknown ? ds->getOriginalXfer() : opt.writeXfer;
  enc.lengths = opt.lengthEncoding;
  enc.groupLengths = opt.groupLength;
  enc.padding = opt.padding;
  enc.filePad = static_cast<Uint32>(opt.filePad);
  enc.itemPad = static_cast<Uint32>(opt.itemPad);
  enc.metaHeader = opt.useMetaheader;
  // Counted by encoding the file as it will be written: whatever its lengths, encoding
  // or size. A data set that cannot be encoded so (compressed pixel data to be written
  // uncompressed) fails as its write would, below.
  unsigned long long written = 0;
  const OFCondition encodable = encodedFileBytes(*ctx.fileFormat, enc, written);
  struct statvfs disk;
  if (encodable.good() && statvfs(opt.outputDirectory.c_str(), &disk) == 0) {
    const unsigned long long freeBytes =
        static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    const unsigned long long margin = static_cast<unsigned long long>(opt.minFreeMB) << 20;
    if (freeBytes < margin + written) {
      logLimited("disk full|" + ctx.peer->address,
                 "C-STORE data set from %s at %s refused: the data folder's disk has %llu MiB "
                 "free, %llu MiB are kept free",
                 ctx.peer->callingTitle.c_str(), ctx.peer->address.c_str(), freeBytes >> 20,
                 static_cast<unsigned long long>(opt.minFreeMB));
      return STATUS_STORE_Refused_OutOfResources;
    }
  }

  // 2. Study and series: only their hashes name folders.
  std::string study = getFirst(ds, DCM_StudyInstanceUID);
  std::string series = getFirst(ds, DCM_SeriesInstanceUID);
  if (study.empty()) study = "unknownStudy";
  if (series.empty()) series = "unknownSeries";

  // 3. Patient.
  // As the importer reads it: stripped.
  std::string name = getFirst(ds, DCM_PatientName);
  if (!name.empty()) name = converted(utf8 ? toValidUtf8(trim(name)) : trim(name), utf8);
  if (name.empty()) {
    name = "ANONYMOUS";
    OFLOG_WARN(logger(), "element PatientName " << DCM_PatientName
                                                << " absent or empty in data set, using '"
                                                << name << "' instead");
  }
  std::string id = getFirst(ds, DCM_PatientID);
  trim(id);
  if (id.empty()) id = "EmptyID";
  const std::string patientFolder = toFileNameText(name + "_" + id);
  const std::string studyHash = hashText(study);
  const std::string seriesHash = hashText(series);

  // 4.-5. Subdirectory.
  std::string subName;
  switch (opt.sortMode) {
    case 1: subName = (opt.sortPrefix.empty() ? "" : opt.sortPrefix + "_") + studyHash; break;
    case 2: subName = patientFolder; break;
    case 3: subName = patientFolder + "/" + studyHash + "/" + seriesHash; break;
    default: break;
  }
  const std::string subdir = subName.empty() ? opt.outputDirectory
                                             : joinPath(opt.outputDirectory, subName);
  if (exists(subdir)) {
    OFLOG_WARN(logger(), "subdirectory for study already exists: " << subdir);
  } else {
    OFLOG_INFO(logger(), "creating new subdirectory for study: " << subdir);
    // A failure shows as the write's failure below.
    createFoldersDurably(subdir);
  }

  // 6. Output file: the hash of the default file name.
  const char* modality = dcmSOPClassUIDToModality(req->AffectedSOPClassUID, "UNKNOWN");
  std::string baseName = std::string(modality) + "." + req->AffectedSOPInstanceUID + opt.extension;
  if (opt.uniqueFilenames) {
    char uid[100];
    baseName = std::string(modality) + ".X." + dcmGenerateUniqueIdentifier(uid) + opt.extension;
  }
  const std::string fileHash = hashText(baseName);
  const std::string path = joinPath(subdir, fileHash);

  // 7. Change log.
  std::unique_lock<std::mutex> remembered(g_lastMutex);
  if (g_lastStudy != study) {
    log("study changed:%s", study.c_str());
    g_lastStudy = study;
  }
  if (g_lastPatient != patientFolder) {
    log("patient changed:%s", patientFolder.c_str());
    g_lastPatient = patientFolder;
  }
  if (g_lastSeries != series) {
    log("series changed:%s", series.c_str());
    g_lastSeries = series;
  }
  remembered.unlock();

  // 8.-9. Write (encoding above): a failure never leaves a partial file nor touches a
  // file stored earlier.
  OFLOG_INFO(logger(), "storing DICOM file: " << path);
  const bool existed = exists(path);
  if (existed) {
    OFLOG_WARN(logger(), "DICOM file already exists, overwriting: " << path);
    // A replaced image is named with who replaced it, whatever the log level.
    log("replacing stored instance %s from %s at %s", path.c_str(),
        ctx.peer->callingTitle.c_str(), ctx.peer->address.c_str());
  }
  const OFCondition cond =
      encodable.good() ? writeFileAtomically(*ctx.fileFormat, path, enc) : encodable;
  if (cond.bad()) {
    OFLOG_ERROR(logger(), "cannot write DICOM file: " << path << ": " << cond.text());
    return STATUS_STORE_Refused_OutOfResources;
  }

  // 10. Record.
  std::unique_ptr<dcmImageRecord> rec(new dcmImageRecord());
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const size_t cut = cfg != nullptr ? strnlen(cfg->storageFolder, sizeof cfg->storageFolder) : 0;
  copyRecordText(rec->fileName, sizeof rec->fileName, fileHash.c_str());
  copyRecordText(rec->directory, sizeof rec->directory,
                 dir.size() > cut ? dir.c_str() + cut : "");
  copyRecordText(rec->modality, sizeof rec->modality, getAll(ds, DCM_Modality).c_str());
  copyRecordText(rec->sopInstanceUID, sizeof rec->sopInstanceUID,
                 getAll(ds, DCM_SOPInstanceUID).c_str());
  std::string number = getAll(ds, DCM_InstanceNumber);
  copyRecordText(rec->instanceNumber, sizeof rec->instanceNumber,
                 number.empty() ? "0" : number.c_str());
  // Dates, times and sex as the importer stores them.
  copyRecordText(rec->birthDate, sizeof rec->birthDate,
                 normalDate(getAll(ds, DCM_PatientBirthDate)).c_str());
  copyRecordText(rec->sex, sizeof rec->sex, recordSex(getAll(ds, DCM_PatientSex)).c_str());
  copyRecordText(rec->studyDate, sizeof rec->studyDate, normalDate(getAll(ds, DCM_StudyDate)).c_str());
  copyRecordText(rec->studyTime, 7, normalTime(getAll(ds, DCM_StudyTime)).c_str());
  copyRecordText(rec->seriesDate, sizeof rec->seriesDate,
                 normalDate(getAll(ds, DCM_SeriesDate)).c_str());
  copyRecordText(rec->seriesTime, 7, normalTime(getAll(ds, DCM_SeriesTime)).c_str());
  copyRecordText(rec->studyInstanceUID, sizeof rec->studyInstanceUID, study.c_str());
  copyRecordText(rec->seriesInstanceUID, sizeof rec->seriesInstanceUID, series.c_str());
  copyRecordText(rec->patientName, sizeof rec->patientName, name.c_str());
  copyRecordText(rec->patientID, sizeof rec->patientID, toFileNameText(id).c_str());
  std::string text = getAll(ds, DCM_StudyID);
  copyRecordText(rec->studyID, sizeof rec->studyID, converted(trim(text), utf8).c_str());
  text = getAll(ds, DCM_StudyDescription);
  copyRecordText(rec->studyDescription, sizeof rec->studyDescription,
                 converted(trim(text), utf8).c_str());
  text = getAll(ds, DCM_SeriesDescription);
  copyRecordText(rec->seriesDescription, sizeof rec->seriesDescription,
                 converted(trim(text), utf8).c_str());
  // With a sink the sender hears of success only once the object was taken in.
  if (dcmRecordSink* sink = recordSink()) {
    if (sink->takeRecord(rec.release())) return STATUS_Success;
    OFLOG_ERROR(logger(), "received object not indexed: " << path);
    if (!existed) ::unlink(path.c_str());
    return STATUS_STORE_Refused_OutOfResources;
  }
  emitImageRecord(rec.release());
  return STATUS_Success;
}

void storeSCPCallback(void* callbackData, T_DIMSE_StoreProgress* progress,
                      T_DIMSE_C_StoreRQ* req, char* /*imageFileName*/,
                      DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* rsp,
                      DcmDataset** statusDetail) {
  StoreContext& ctx = *static_cast<StoreContext*>(callbackData);
  const Options& opt = *ctx.opt;
  // "--abort-after": once the object is in, before it is stored or answered.
  if (opt.abortDuring || (opt.abortAfter && progress->state == DIMSE_StoreEnd)) {
    OFLOG_INFO(logger(), "ABORT initiated (due to command line options)");
    ASC_abortAssociation(ctx.assoc);
    ctx.aborted = true;
    rsp->DimseStatus = STATUS_STORE_Refused_OutOfResources;
    return;
  }
  if (opt.sleepDuring > 0) sleepFor(static_cast<long>(opt.sleepDuring), 0);
  static OFLogger progressLogger = OFLog::getLogger(".progress");
  if (progress->state == DIMSE_StoreBegin)
    OFLOG_INFO(progressLogger, "RECV: " << req->AffectedSOPInstanceUID);
  else if (progress->state == DIMSE_StoreProgressing)
    OFLOG_INFO(progressLogger, "RECV: " << progress->progressBytes << " bytes");
  if (progress->state != DIMSE_StoreEnd) return;
  // The data set is in: writing it is our time, not the peer's.
  peerObjectEnded();
  *statusDetail = nullptr;
  if (ctx.refuseStatus != 0) {
    rsp->DimseStatus = ctx.refuseStatus;
    return;
  }
  if (opt.ignore || imageDataSet == nullptr || *imageDataSet == nullptr) return;
  if (rsp->DimseStatus != STATUS_Success) return;
  rsp->DimseStatus = storeObject(ctx, req, *imageDataSet);
}

// Promiscuous mode: storage of SOP classes the library does not list, with the first of
// our syntaxes the peer proposed.
void acceptUnknownStorage(T_ASC_Parameters* params, const char* const* ts, int tsCount) {
  const int n = ASC_countPresentationContexts(params);
  for (int i = 0; i < n; ++i) {
    T_ASC_PresentationContext pc;
    if (ASC_getPresentationContext(params, i, &pc).bad() || pc.resultReason == ASC_P_ACCEPTANCE)
      continue;
    const char* name = dcmFindNameOfUID(pc.abstractSyntax, nullptr);
    if (name != nullptr && !dcmIsaStorageSOPClassUID(pc.abstractSyntax)) continue;
    for (int k = 0; k < tsCount; ++k) {
      bool proposed = false;
      for (int j = 0; j < pc.transferSyntaxCount; ++j)
        proposed = proposed || strcmp(pc.proposedTransferSyntaxes[j], ts[k]) == 0;
      if (!proposed) continue;
      ASC_acceptPresentationContext(params, pc.presentationContextID, ts[k]);
      break;
    }
  }
}

}  // namespace

OFCondition acceptAssociation(T_ASC_Network* net, const Options& opt,
                              const std::shared_ptr<PeerSession>& session, int fd) {
  dcmServerConfig* cfg = config();
  const std::string& address = session->address;
  T_ASC_Association* assoc = nullptr;
  OFCondition cond = EC_Normal;
  {
    // The library takes the connected socket from a process-wide handle: one association
    // at a time. Its request is already read (session->prefetch), so this is quick.
    std::lock_guard<std::mutex> lock(handOverMutex());
    handOverSocket(fd, session);
    dcmExternalSocketHandle.set(fd);
    // Data sets are read in blocking mode (no poll per PDU); the connection's deadlines
    // (usePeerDeadlines) keep a slow or stalled peer from holding its association long.
    cond = ASC_receiveAssociation(net, &assoc, static_cast<int>(opt.maxPDU), nullptr, nullptr,
                                  OFFalse, DUL_NOBLOCK, opt.acseTimeout);
    dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
    // A socket the library made no connection of is still ours.
    if (forgetSocket(fd)) close(fd);
  }
  Peer peer;
  peer.address = address;
  if (cond.bad()) {
    if (cond != DUL_NOASSOCIATIONREQUEST) {
      OFLOG_ERROR(logger(), "Receiving Association failed: " << cond.text());
      logLimited("refused: bad request|" + address, "association request from %s refused: %s",
                 address.c_str(), cond.text());
    }
  } else {
    OFLOG_INFO(logger(), "Association Received");
    char calling[64] = "";
    char called[64] = "";
    char context[128] = "";
    ASC_getAPTitles(assoc->params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    ASC_getApplicationContextName(assoc->params, context, sizeof context);
    peer.callingTitle = printable(trimmed(calling));
    const std::string ownTitle = cfg != nullptr ? trimmed(cfg->aeTitle) : std::string();
    T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                  ASC_REASON_SU_NOREASON};
    bool rejected = true;
    if (opt.refuse) {
      OFLOG_INFO(logger(), "Refusing Association (forced via command line)");
    } else if (strcmp(context, UID_StandardApplicationContext) != 0) {
      rej.reason = ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED;
      OFLOG_INFO(logger(), "Association Rejected: Bad Application Context Name: " << context);
      logLimited("refused: context|" + address,
                 "association refused: bad application context name from %s at %s",
                 peer.callingTitle.c_str(), address.c_str());
    } else if (!knownNodeAccepted(address, trimmed(calling), true)) {
      rej.reason = ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED;
      OFLOG_INFO(logger(), "Association Rejected: calling node not known");
      logLimited("refused: unknown node|" + address, "association refused: unknown node %s at %s",
                 peer.callingTitle.c_str(), address.c_str());
    } else {
      rejected = false;
    }
    if (!rejected) {
      const char* verification[] = {UID_VerificationSOPClass};
      const char* defaultTs[] = {UID_LittleEndianExplicitTransferSyntax,
                                 UID_BigEndianExplicitTransferSyntax,
                                 UID_LittleEndianImplicitTransferSyntax};
      const char* implicitTs[] = {UID_LittleEndianImplicitTransferSyntax};
      const char* const* ts = defaultTs;
      int tsCount = 3;
      std::string preferred;
      const char* preferredTs[4];
      if (opt.acceptAll) {
        ts = kAllTransferSyntaxes;
        tsCount = static_cast<int>(sizeof kAllTransferSyntaxes / sizeof kAllTransferSyntaxes[0]);
      } else if (opt.implicitOnly) {
        ts = implicitTs;
        tsCount = 1;
      } else if (opt.networkXfer != EXS_Unknown) {
        preferred = DcmXfer(opt.networkXfer).getXferID();
        preferredTs[0] = preferred.c_str();
        for (int i = 0; i < 3; ++i) preferredTs[i + 1] = defaultTs[i];
        ts = preferredTs;
        tsCount = 4;
      }
      if (opt.associationConfig) {
        cond = opt.associationConfig->evaluateAssociationParameters(opt.profile.c_str(), *assoc);
      } else {
        cond = ASC_acceptContextsWithPreferredTransferSyntaxes(
            assoc->params, verification, 1, const_cast<const char**>(ts), tsCount);
        if (cond.good())
          cond = ASC_acceptContextsWithPreferredTransferSyntaxes(
              assoc->params, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs,
              const_cast<const char**>(ts), tsCount);
        if (cond.good() && opt.promiscuous) acceptUnknownStorage(assoc->params, ts, tsCount);
      }
      if (cond.good()) {
        // No calling title, our own as the called one (the answer carries it, whatever the
        // peer called), the option's as the responding one.
        ASC_setAPTitles(assoc->params, nullptr, ownTitle.c_str(), opt.respondingTitle.c_str());
        OFStandard::strlcpy(assoc->params->ourImplementationClassUID, kImplementationClassUID,
                            sizeof assoc->params->ourImplementationClassUID);
        OFStandard::strlcpy(assoc->params->ourImplementationVersionName,
                            kImplementationVersionName,
                            sizeof assoc->params->ourImplementationVersionName);
        if (opt.reject) {
          OFLOG_INFO(logger(), "Association Rejected: forced via command line");
          ASC_rejectAssociation(assoc, &rej);
        } else {
          cond = ASC_acknowledgeAssociation(assoc);
          if (cond.good()) {
            OFLOG_INFO(logger(), "Association Acknowledged (Max Send PDV: "
                                     << assoc->sendPDVLength << ")");
            cond = processCommands(assoc, opt, peer);
          }
        }
      }
    } else {
      ASC_rejectAssociation(assoc, &rej);
    }
  }
  if (const char* reason = peerCutReason())
    logLimited(std::string("cut: ") + reason + "|" + address, "association with %s at %s cut: %s",
               peer.callingTitle.c_str(), address.c_str(), reason);
  if (assoc != nullptr) {
    OFCondition c = ASC_dropSCPAssociation(assoc);
    if (c.bad()) {
      OFLOG_FATAL(logger(), "cannot drop association: " << c.text());
      cond = c;
    }
    c = ASC_destroyAssociation(&assoc);
    if (c.bad()) {
      OFLOG_FATAL(logger(), "cannot destroy association: " << c.text());
      cond = c;
    }
  }
  return cond;
}

OFCondition processCommands(T_ASC_Association* assoc, const Options& opt, const Peer& peer) {
  OFCondition cond = EC_Normal;
  int idleSeconds = 0;
  while (cond.good()) {
    // Commands that store nothing (echoes, or nothing at all) hold the server only so long.
    if (peerIdleTooLong()) {
      ASC_abortAssociation(assoc);
      return DIMSE_NODATAAVAILABLE;
    }
    T_ASC_PresentationContextID presID = 0;
    T_DIMSE_Message msg;
    DcmDataset* statusDetail = nullptr;
    cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, kCommandSliceSeconds, &presID, &msg,
                                &statusDetail);
    delete statusDetail;
    if (cond == DIMSE_NODATAAVAILABLE) {
      // A silent peer is dropped after the DIMSE time-out, and at once when stopping.
      idleSeconds += kCommandSliceSeconds;
      if (stopFlag().load() || idleSeconds >= opt.dimseTimeout) {
        OFLOG_INFO(logger(), "Aborting Association (peer silent)");
        ASC_abortAssociation(assoc);
        return DIMSE_NODATAAVAILABLE;
      }
      cond = EC_Normal;
      continue;
    }
    idleSeconds = 0;
    if (cond.bad()) break;
    switch (msg.CommandField) {
      case DIMSE_C_ECHO_RQ:
        cond = echoSCP(assoc, &msg, presID);
        peerServed();
        break;
      case DIMSE_C_STORE_RQ:
        cond = storeSCP(assoc, &msg, presID, opt, peer);
        break;
      default:
        OFLOG_ERROR(logger(), "Expected C-ECHO or C-STORE request but received DIMSE command 0x"
                                  << STD_NAMESPACE hex << msg.CommandField);
        cond = DIMSE_BADCOMMANDTYPE;
        break;
    }
  }
  if (cond == DUL_PEERREQUESTEDRELEASE) {
    OFLOG_INFO(logger(), "Association Release");
    cond = ASC_acknowledgeRelease(assoc);
  } else if (cond == DUL_PEERABORTEDASSOCIATION) {
    OFLOG_INFO(logger(), "Association Aborted");
  } else {
    OFLOG_ERROR(logger(), "DIMSE failure (aborting association): " << cond.text());
    ASC_abortAssociation(assoc);
  }
  return cond;
}

OFCondition echoSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                    T_ASC_PresentationContextID presID) {
  OFLOG_INFO(logger(), "Received Echo Request");
  OFCondition cond = DIMSE_sendEchoResponse(assoc, presID, &msg->msg.CEchoRQ, STATUS_Success,
                                            nullptr);
  if (cond.bad()) OFLOG_ERROR(logger(), "Echo SCP Failed: " << cond.text());
  return cond;
}

namespace {

// Progress of the data set being received, for the store callback.
struct ReceiveProgress {
  StoreContext* ctx;
  T_DIMSE_StoreProgress* progress;
  T_DIMSE_C_StoreRQ* req;
  DcmDataset** ds;
  T_DIMSE_C_StoreRSP* rsp;
  DcmDataset** statusDetail;
};

void onDataReceived(void* data, unsigned long bytes) {
  ReceiveProgress& r = *static_cast<ReceiveProgress*>(data);
  r.progress->state = DIMSE_StoreProgressing;
  ++r.progress->callbackCount;
  r.progress->progressBytes = static_cast<long>(bytes);
  storeSCPCallback(r.ctx, r.progress, r.req, nullptr, r.ds, r.rsp, r.statusDetail);
}

}  // namespace

OFCondition storeSCP(T_ASC_Association* assoc, T_DIMSE_Message* msg,
                     T_ASC_PresentationContextID presID, const Options& opt, const Peer& peer) {
  T_DIMSE_C_StoreRQ* req = &msg->msg.CStoreRQ;
  StoreContext ctx = {&opt, &peer, assoc, nullptr, 0, false};
  // No path is ever built from a UID that is not one.
  if (!isValidUID(req->AffectedSOPInstanceUID)) {
    OFLOG_ERROR(logger(), "invalid SOP instance UID in C-STORE request, object refused");
    logLimited("invalid UID|" + peer.address,
               "C-STORE from %s at %s refused: its SOP instance UID is no UID",
               peer.callingTitle.c_str(), peer.address.c_str());
    ctx.refuseStatus = STATUS_STORE_Error_CannotUnderstand;
  }
  // Held as long as the data set is (declared first, it goes last).
  NodeReservation reservation;
  DcmFileFormat fileFormat;
  ctx.fileFormat = &fileFormat;
  DcmDataset* ds = fileFormat.getDataset();

  T_DIMSE_C_StoreRSP rsp;
  memset(&rsp, 0, sizeof rsp);
  rsp.MessageIDBeingRespondedTo = req->MessageID;
  OFStandard::strlcpy(rsp.AffectedSOPClassUID, req->AffectedSOPClassUID,
                      sizeof rsp.AffectedSOPClassUID);
  OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, req->AffectedSOPInstanceUID,
                      sizeof rsp.AffectedSOPInstanceUID);
  rsp.DataSetType = DIMSE_DATASET_NULL;
  rsp.DimseStatus = STATUS_Success;
  rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
  T_DIMSE_StoreProgress progress = {DIMSE_StoreBegin, 0, 0, 0};
  DcmDataset* statusDetail = nullptr;
  storeSCPCallback(&ctx, &progress, req, nullptr, &ds, &rsp, &statusDetail);
  if (ctx.aborted) return DUL_PEERABORTEDASSOCIATION;

  // The data set is received within its bounds (dcmStoreReceive.cpp).
  ReceiveProgress receiving = {&ctx, &progress, req, &ds, &rsp, &statusDetail};
  ReceiveOutcome outcome = ReceiveOutcome::Received;
  std::string why;
  peerObjectStarted();
  OFCondition cond = receiveDataSet(assoc, presID, ds, DIMSE_BLOCKING, opt.dimseTimeout,
                                    &onDataReceived, &receiving, outcome, why, reservation);
  peerObjectEnded();
  if (cond.bad()) {
    OFLOG_ERROR(logger(), "Store SCP Failed: " << cond.text());
    delete statusDetail;
    return cond;
  }
  if (outcome == ReceiveOutcome::Refused) {
    logLimited("data set refused|" + peer.address, "C-STORE data set from %s at %s refused: %s",
               peer.callingTitle.c_str(), peer.address.c_str(), why.c_str());
    rsp.DimseStatus = STATUS_STORE_Refused_OutOfResources;
  } else if (outcome == ReceiveOutcome::Unreadable) {
    OFLOG_ERROR(logger(), "cannot read the C-STORE data set: " << why);
    logLimited("data set unreadable|" + peer.address,
               "C-STORE data set from %s at %s refused as unreadable: %s",
               peer.callingTitle.c_str(), peer.address.c_str(), why.c_str());
    rsp.DimseStatus = STATUS_STORE_Error_CannotUnderstand;
  } else {
    progress.state = DIMSE_StoreEnd;
    ++progress.callbackCount;
    storeSCPCallback(&ctx, &progress, req, nullptr, &ds, &rsp, &statusDetail);
  }
  // What was received is freed before the answer, whatever the outcome.
  fileFormat.clear();
  if (ctx.aborted) {
    delete statusDetail;
    return DUL_PEERABORTEDASSOCIATION;
  }
  cond = DIMSE_sendStoreResponse(assoc, presID, req, &rsp, statusDetail);
  delete statusDetail;
  if (cond.bad()) OFLOG_ERROR(logger(), "Store SCP Failed: " << cond.text());
  if (opt.sleepAfter > 0) sleepFor(static_cast<long>(opt.sleepAfter), 0);
  return cond;
}

}  // namespace storage
}  // namespace dcmSDK
