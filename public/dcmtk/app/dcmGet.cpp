/*
 * Retrieves DICOM series with C-GET on a worker thread and reports the progress as events.
 * addRequest packs ten fields into one escaped text; serve unpacks it through makeArguments, runs
 * __dcmGetSCU with the resulting command line and files the request under the results if that
 * returned 0. __dcmGetSCU negotiates, sends one request per query data set and judges the outcome
 * from the counters of the dcmGetUser object. Tool options persist in g_options between calls,
 * while override keys start afresh. Three locks divide the state: one for the lists, one for the
 * current series and one held for a whole retrieval.
 */
#include "public/dcmtk/app/dcmGet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpath.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmGetUser.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmParseScope.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"

namespace {

OFLogger& getLogger() {
  static OFLogger l = OFLog::getLogger("dicom get");
  return l;
}

// Guards both the queue and results_: the constructor hands this same mutex to requests_, so
// requests_.lock() and listLock() are interchangeable.
std::recursive_mutex& listLock() {
  static std::recursive_mutex m;
  return m;
}

// The series UID of the retrieval in progress, for the progress records.
std::mutex g_seriesMutex;
std::string g_currentSeries;  // guarded by g_seriesMutex

// Held for a whole call of __dcmGetSCU: retrievals of several drivers never overlap,
// so the override keys below belong to the one running call.
std::mutex g_retrieveMutex;
OFList<OFString> g_overrideKeys;  // guarded by g_retrieveMutex

// The tool's option values: each call changes those it is given, the others stay as the
// last call that set them left them. Guarded by g_retrieveMutex.
struct GetOptions {
  // The titles and the folder are kept as strings because the argv they come from need not outlive
  // the call that set them. The model can stay a bare pointer, since it is only pointed at UID
  // constants.
  std::string ourTitle = "dicom-get";
  std::string peerTitle = "ANY-SCP";
  OFCmdSignedInt acseTimeout = 2;
  OFCmdSignedInt dimseTimeout = 2;
  OFCmdUnsignedInt maxPDU = 16384;
  OFCmdUnsignedInt repeat = 1;
  // Once a call has asked for an abort it stays set, as later calls can only add to it.
  bool abort = false;
  const char* model = UID_GETPatientRootQueryRetrieveInformationModel;
  E_TransferSyntax proposed = EXS_Unknown;
  std::string outputDir = ".";
};
GetOptions g_options;

// The preferred syntaxes besides the uncompressed ones.
struct CompressedChoice {
  const char* longName;
  const char* shortName;
  E_TransferSyntax xfer;
};
// One table drives both the option registration and the lookup in __dcmGetSCU. A new row with an
// encapsulated syntax needs no other change, because __dcmstk_prepareTS handles those in its
// default case.
const CompressedChoice kCompressedChoices[] = {
    {"--prefer-lossless", "+xs", EXS_JPEGProcess14SV1},
    {"--prefer-jpeg8", "+xy", EXS_JPEGProcess1},
    {"--prefer-jpeg12", "+xx", EXS_JPEGProcess2_4},
    {"--prefer-j2k-lossless", "+xv", EXS_JPEG2000LosslessOnly},
    {"--prefer-j2k-lossy", "+xw", EXS_JPEG2000},
    {"--prefer-jls-lossless", "+xt", EXS_JPEGLSLossless},
    {"--prefer-jls-lossy", "+xu", EXS_JPEGLSLossy},
    {"--prefer-mpeg2", "+xm", EXS_MPEG2MainProfileAtMainLevel},
    {"--prefer-mpeg2-high", "+xh", EXS_MPEG2MainProfileAtHighLevel},
    {"--prefer-mpeg4", "+xn", EXS_MPEG4HighProfileLevel4_1},
    {"--prefer-mpeg4-bd", "+xl", EXS_MPEG4BDcompatibleHighProfileLevel4_1},
    {"--prefer-rle", "+xr", EXS_RLELossless},
    {"--prefer-deflated", "+xd", EXS_DeflatedLittleEndianExplicit},
};

// The series has a mutex of its own because progress records read it while the running call holds
// g_retrieveMutex, which is not recursive; sharing that one would deadlock.
void setCurrentSeries(const std::string& uid) {
  std::lock_guard<std::mutex> lock(g_seriesMutex);
  g_currentSeries = uid;
}

std::string currentSeries() {
  std::lock_guard<std::mutex> lock(g_seriesMutex);
  return g_currentSeries;
}

}  // namespace

// Writes the keys into the data set in command-line order, so a later key for the same element
// wins. The caller must hold g_retrieveMutex. A key that cannot be applied is logged and the
// remaining ones still take effect.
void __dcmstk_applyOverrideKeys(DcmDataset* dataset) {
  DcmPathProcessor proc;
  // Item wildcards are refused in key paths, and private elements may be set without their
  // reservation being present.
  proc.setItemWildcardSupport(OFFalse);
  proc.checkPrivateReservations(OFFalse);
  for (const OFString& key : g_overrideKeys) {
    const OFCondition cond = proc.applyPathWithValue(dataset, key);
    if (cond.bad()) OFLOG_ERROR(getLogger(), "Bad override key/path: " << key << ": " << cond.text());
  }
}

// Appends syntaxes in order of preference. For EXS_JPEGProcess14SV1 the list gets four entries:
// that syntax, then explicit little endian, explicit big endian and implicit little endian.
// EXS_Unknown gets the last three.
void __dcmstk_prepareTS(E_TransferSyntax ts, OFList<OFString>& syntaxes) {
  switch (ts) {
    case EXS_LittleEndianImplicit:
      syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
      return;
    case EXS_BigEndianExplicit:
      syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
      syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
      syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
      return;
    // Deflated is not an encapsulated syntax, so the default case would not add it; it needs its
    // own.
    case EXS_DeflatedLittleEndianExplicit:
      syntaxes.push_back(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
      break;
    case EXS_Unknown:
    case EXS_LittleEndianExplicit:
      break;
    default: {
      DcmXfer xfer(ts);
      if (xfer.isEncapsulated()) syntaxes.push_back(xfer.getXferID());
      break;
    }
  }
  syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
  syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
  syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
}

namespace dcmSDK {

// KeepUntilServed leaves the request in the list while it is being retrieved, so listRequests and
// getRequestCount include it.
dcmGet::dcmGet()
    : dcmDriver("dicom get"), requests_(listLock(), dcmRequestQueue::Mode::KeepUntilServed) {
  serveQueue(requests_, [this](const std::string& request) { serve(request); });
}

// Must run before requests_ and results_ are destroyed, as the worker uses both.
dcmGet::~dcmGet() { stopWorkers(); }

void dcmGet::addRequest(const char* ip, const char* port, const char* calledTitle,
                        const char* reserved, const char* studyUID, const char* seriesUID,
                        const char* outputFolder, const char* text7, const char* text8,
                        const char* text9) {
  // A null argument becomes an empty field rather than being left out, which keeps the positions
  // fixed and the count at ten.
  std::vector<std::string> fields;
  for (const char* field : {ip, port, calledTitle, reserved, studyUID, seriesUID, outputFolder, text7,
                            text8, text9})
    fields.push_back(field != nullptr ? field : "");
  requests_.pushBack(joinFields(fields));
}

// Escaping "%" as well as "," makes the text reversible: "a,b" becomes "a%2Cb", while a literal
// "a%2Cb" becomes "a%252Cb" and cannot be mistaken for the first.
std::string dcmGet::joinFields(const std::vector<std::string>& fields) {
  std::string request;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) request += ",";
    for (char c : fields[i]) {
      if (c == '%')
        request += "%25";
      else if (c == ',')
        request += "%2C";
      else
        request += c;
    }
  }
  return request;
}

std::vector<std::string> dcmGet::splitFields(const std::string& request, size_t count) {
  std::vector<std::string> raw;
  split(request, ",", raw);
  // Commas inside fields are still escaped at this point, so counting the pieces counts the
  // fields.
  if (raw.size() != count) return {};
  for (std::string& field : raw) {
    std::string plain;
    for (size_t i = 0; i < field.size(); ++i) {
      // One pass from left to right, without looking at its own output again: "%252C" gives "%"
      // and then the plain characters "2C", not a comma. The 2 added to i and the loop's own step
      // together pass the three characters. A "%" that starts neither escape is copied as it is.
      if (field[i] == '%' && field.compare(i, 3, "%25") == 0) {
        plain += '%';
        i += 2;
      } else if (field[i] == '%' && field.compare(i, 3, "%2C") == 0) {
        plain += ',';
        i += 2;
      } else {
        plain += field[i];
      }
    }
    field = plain;
  }
  return raw;
}

void dcmGet::removeRequest(const char* seriesUID) {
  const std::string uid = seriesUID != nullptr ? seriesUID : "";
  // The request being retrieved stays: the worker removes it when it is done.
  requests_.removeWaiting([&](const std::string& r) {
    // The raw field is compared without unescaping, which is enough for a UID, made of digits and
    // dots. A null seriesUID matches requests whose series field is empty.
    std::vector<std::string> f;
    split(r, ",", f);
    return f.size() > 5 && f[5] == uid;
  });
}

int32_t dcmGet::getRequestCount() { return static_cast<int32_t>(requests_.size()); }

int32_t dcmGet::getResultCount() {
  std::lock_guard<std::recursive_mutex> lock(listLock());
  return static_cast<int32_t>(results_.size());
}

std::vector<std::string> dcmGet::listRequests() { return requests_.list(); }

std::vector<std::string> dcmGet::takeResults() {
  std::lock_guard<std::recursive_mutex> lock(listLock());
  // Returns a copy made under the lock, so the caller can read it while the worker goes on adding.
  return results_;
}

// The prefixes "0020,000d=" and "0020,000e=" take 10 characters, leaving 245 for a UID. The
// reserved field and the last three texts are not checked, since they never reach the command line
// and travel only in the request text of the events.
bool dcmGet::makeArguments(const std::string& request, std::vector<std::string>& args) {
  const std::vector<std::string> f = splitFields(request);
  if (f.size() != 10) return false;
  const std::string study = "0020,000d=" + f[4];
  const std::string series = "0020,000e=" + f[5];
  for (const std::string& s : {f[0], f[1], f[2], f[6], study, series})
    if (s.size() > 255) return false;
  // Called title, timeouts, model, syntax and folder are given in full each time, because
  // __dcmGetSCU would otherwise reuse what an earlier call left in g_options.
  args = {".",  f[0], f[1], "-aec", f[2], "-q", "-S", "-xe", "-to", "2", "-ta", "2", "-td", "2",
          "-k", "0008,0052=SERIES", "-k", study, "-k", series, "-od", f[6]};
  return true;
}

void dcmGet::getProgressRecord(RetrieveResponse* response, const char* text) {
  if (response != nullptr) {
    char record[1500];
    // For a series 1.2.3 with 4 images to go and 6 done the record reads "1.2.3|4|6|0|0". snprintf
    // cuts off a record that would not fit.
    snprintf(record, sizeof record, "%s|%i|%i|%i|%i", currentSeries().c_str(),
             response->m_numberOfRemainingSubops, response->m_numberOfCompletedSubops,
             response->m_numberOfFailedSubops, response->m_numberOfWarningSubops);
    emitEvent(kEventGetProgress, record);
  } else if (text != nullptr) {
    emitEvent(kEventGetFileWritten, text);
  }
}

void dcmGet::serve(const std::string& request) {
  std::vector<std::string> args;
  if (!makeArguments(request, args)) return;
  // makeArguments has just accepted the request, so field 5 exists. The series is set before the
  // retrieval starts because progress records read it while that runs.
  setCurrentSeries(splitFields(request)[5]);
  ArgumentVector vec(args);
  if (__dcmGetSCU(vec.argc(), vec.argv()) != 0) {
    emitEvent(kEventGetFailed, request.c_str());
    return;
  }
  {
    // The request is filed before event 9 goes out, so a handler that asks for the results finds
    // it. The braces release the lock first, so a slow handler does not hold up other threads
    // using the lists.
    std::lock_guard<std::recursive_mutex> lock(requests_.lock());
    results_.push_back(request);
  }
  emitEvent(kEventGetDone, request.c_str());
}

}  // namespace dcmSDK

// Returns 0 only after the association has ended and the counters have passed the final test.
// Failures after negotiation abort the association before returning.
int __dcmGetSCU(int argc, char** argv) {
  using namespace dcmSDK;
  // Held until return and not recursive: code called from here, such as a progress handler, must
  // not start another retrieval on the same thread.
  std::lock_guard<std::mutex> retrieving(g_retrieveMutex);
  OFLogger& logger = getLogger();
  dcmToolCommandLine line(logger, "dicom-get", true);
  OFCommandLine& cmd = line.cmd;
  cmd.addParam("dcmfile-in", OFCmdParam::PM_MultiOptional);
  cmd.addOption("--patient", "-P", "");
  cmd.addOption("--study", "-S", "");
  cmd.addOption("--psonly", "-O", "");
  cmd.addOption("--prefer-uncompr", "+x=", "");
  cmd.addOption("--prefer-little", "+xe", "");
  cmd.addOption("--prefer-big", "+xb", "");
  cmd.addOption("--implicit", "+xi", "");
  for (const CompressedChoice& c : kCompressedChoices) cmd.addOption(c.longName, c.shortName, "");
  cmd.addOption("--propose-uncompr", "-x=", "");
  cmd.addOption("--propose-little", "-xe", "");
  cmd.addOption("--propose-big", "-xb", "");
  cmd.addOption("--propose-implicit", "-xi", "");
  cmd.addOption("--propose-deflated", "-xd", "");
  cmd.addOption("--key", "-k", 1, "[k]ey: gggg,eeee=\"str\"", "");
  cmd.addOption("--output-directory", "-od", 1, "[d]irectory", "");
  GetOptions& opt = g_options;
  // The parser starts from the values of the last call, so an option missing from this command
  // line keeps its earlier value.
  line.ourTitle = opt.ourTitle.c_str();
  line.peerTitle = opt.peerTitle.c_str();
  line.acseTimeout = opt.acseTimeout;
  line.dimseTimeout = opt.dimseTimeout;
  line.maxPDU = opt.maxPDU;
  line.repeat = opt.repeat;
  // Never retrieve from a half-parsed command line: it would go to whatever node and folder
  // the last call named.
  if (line.parse(argc, argv, "dicom get v1.0", false) != dcmToolCommandLine::Outcome::Run) return 1;
  // After parsing, line.ourTitle may still point into opt.ourTitle itself, so a temporary copy is
  // taken before the assignment.
  opt.ourTitle = std::string(line.ourTitle);
  opt.peerTitle = std::string(line.peerTitle);
  // The assignment may have moved the strings' buffers, so line is pointed at them again; it is
  // used below to configure the connection.
  line.ourTitle = opt.ourTitle.c_str();
  line.peerTitle = opt.peerTitle.c_str();
  opt.acseTimeout = line.acseTimeout;
  opt.dimseTimeout = line.dimseTimeout;
  opt.maxPDU = line.maxPDU;
  opt.repeat = line.repeat;
  opt.abort = opt.abort || line.abort;
  // References into g_options: a choice made below also becomes the default of later calls.
  const char*& model = opt.model;
  E_TransferSyntax& proposed = opt.proposed;
  cmd.beginOptionBlock();
  if (cmd.findOption("--patient")) model = UID_GETPatientRootQueryRetrieveInformationModel;
  if (cmd.findOption("--study")) model = UID_GETStudyRootQueryRetrieveInformationModel;
  if (cmd.findOption("--psonly")) model = UID_RETIRED_GETPatientStudyOnlyQueryRetrieveInformationModel;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--prefer-uncompr") || cmd.findOption("--propose-uncompr")) proposed = EXS_Unknown;
  if (cmd.findOption("--prefer-little") || cmd.findOption("--propose-little")) proposed = EXS_LittleEndianExplicit;
  if (cmd.findOption("--prefer-big") || cmd.findOption("--propose-big")) proposed = EXS_BigEndianExplicit;
  if (cmd.findOption("--implicit") || cmd.findOption("--propose-implicit")) proposed = EXS_LittleEndianImplicit;
  if (cmd.findOption("--propose-deflated")) proposed = EXS_DeflatedLittleEndianExplicit;
  for (const CompressedChoice& c : kCompressedChoices)
    if (cmd.findOption(c.longName)) proposed = c.xfer;
  cmd.endOptionBlock();
  // Keys left over from the previous retrieval would otherwise narrow or redirect this one.
  g_overrideKeys.clear();
  if (cmd.findOption("--key", 0, OFCommandLine::FOM_First)) {
    do {
      const char* key = nullptr;
      if (cmd.getValue(key) == OFCommandLine::VS_Normal) g_overrideKeys.push_back(key);
    } while (cmd.findOption("--key", 0, OFCommandLine::FOM_Next));
  }
  if (cmd.findOption("--output-directory")) {
    const char* dir = nullptr;
    cmd.getValue(dir);
    opt.outputDir = dir;
  }
  const char* outputDir = opt.outputDir.c_str();
  const int queryFiles = cmd.getParamCount() - 2;
  if (queryFiles <= 0 && g_overrideKeys.empty())
    OFLOG_ERROR(logger, "either query file or override keys (or both) must be specified");

  struct stat st;
  if (stat(outputDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    OFLOG_FATAL(logger, "specified output directory does not exist");
    return 1;
  }
  if (access(outputDir, W_OK) != 0) {
    OFLOG_FATAL(logger, "specified output directory is not writeable");
    return 1;
  }

  dcmGetUser scu;
  // Set before any request is sent, so that the first response is already reported.
  scu.progressHook = &dcmGet::getProgressRecord;
  line.configure(scu);
  scu.setMaxReceivePDULength(static_cast<Uint32>(line.maxPDU));
  scu.setStorageMode(DCMSCU_STORAGE_DISK);
  scu.setStorageDir(outputDir);

  OFList<OFString> syntaxes;
  __dcmstk_prepareTS(proposed, syntaxes);
  scu.addPresentationContext(model, syntaxes);
  OFList<OFString> storeSyntaxes;
  __dcmstk_prepareTS(proposed, storeSyntaxes);
  // 128 contexts at most per association, one of them the C-GET model.
  const int storageClasses = std::min(numberOfDcmLongSCUStorageSOPClassUIDs, 127);
  // In C-GET the peer sends the instances back as C-STORE requests on this same association, so we
  // must negotiate the provider role for the storage classes.
  for (int i = 0; i < storageClasses; ++i)
    scu.addPresentationContext(dcmLongSCUStorageSOPClassUIDs[i], storeSyntaxes, ASC_SC_ROLE_SCP);

  OFCondition cond = scu.initNetwork();
  if (cond.bad()) {
    OFLOG_FATAL(logger, "cannot initialize network: " << cond.text());
    return 1;
  }
  // The network exists only after initNetwork, and the connection is opened by
  // negotiateAssociation, so this belongs between the two.
  useNoDelay(scu);
  cond = scu.negotiateAssociation();
  if (cond.bad()) {
    OFLOG_FATAL(logger, "cannot negotiate network association: " << cond.text());
    return 1;
  }
  // 0 is not a valid context ID; it means that the peer accepted no context for the chosen model,
  // so there is nothing to send the request on.
  const T_ASC_PresentationContextID presID = scu.findAnyPresentationContextID(model, "");
  if (presID == 0) {
    scu.abortAssociation();
    return 1;
  }

  std::vector<std::unique_ptr<DcmFileFormat>> queries;
  for (int i = 3; i <= cmd.getParamCount(); ++i) {
    const char* name = nullptr;
    cmd.getParam(i, name);
    std::unique_ptr<DcmFileFormat> q(new DcmFileFormat);
    OFCondition loaded;
    {
      // Lives in a block of its own so that the strict setting covers this load and nothing after
      // it.
      const dcmParseScope strict(dcmParseScope::Strict);
      loaded = q->loadFile(name);
    }
    if (loaded.bad()) {
      OFLOG_FATAL(logger, "cannot access file: " << name);
      scu.abortAssociation();
      return 1;
    }
    queries.push_back(std::move(q));
  }
  // Without query files one empty data set is used, and the override keys alone make up the
  // identifier.
  if (queries.empty()) queries.emplace_back(new DcmFileFormat);

  bool ok = true;
  // Two query files with a repeat of 3 give six requests. The first failure ends both loops: break
  // leaves the inner one and ok stops the outer.
  for (OFCmdUnsignedInt n = 0; ok && n < line.repeat; ++n) {
    for (const auto& q : queries) {
      // The keys are applied to a copy, so each repetition starts from the data set as it was
      // loaded.
      DcmDataset identifier(*q->getDataset());
      __dcmstk_applyOverrideKeys(&identifier);
      OFList<RetrieveResponse*> responses;
      cond = scu.sendCGETRequest(presID, &identifier, &responses);
      // The response objects are ours to free, and this happens before the check of cond so that a
      // failed request does not leak them.
      for (RetrieveResponse* r : responses) delete r;
      if (cond.bad()) {
        OFLOG_ERROR(logger, "C-GET request failed: " << cond.text());
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    scu.abortAssociation();
    return 1;
  }
  OFLOG_DEBUG(logger, "final C-GET status 0x" << STD_NAMESPACE hex << scu.finalStatus() << ", "
                                              << scu.failedSubops() << " failed, "
                                              << scu.stored() << " stored");
  if (opt.abort)
    scu.abortAssociation();
  else
    scu.releaseAssociation();
  // A failure status, a failed sub-operation, an instance we did not write, or a series
  // with nothing in it is a failed retrieval. A warning whose sub-operations all completed
  // (none failed, everything written) is a retrieval done.
  const bool completed =
      scu.finalStatus() == STATUS_Success ||
      (scu.finalStatus() == STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures &&
       scu.failedSubops() == 0);
  // A warning status with 12 instances stored and none failed or refused returns 0; a success
  // status with nothing stored returns 1, and so does a single refused instance among many stored.
  if (!scu.sawFinalResponse() || !completed || scu.failedSubops() > 0 || scu.refused() > 0 ||
      scu.stored() == 0)
    return 1;
  return 0;
}
