/*
 * Turns queued C-FIND requests into command lines and runs them on the driver's worker thread.
 * findStudies and findSeries pack their parameters into one comma-joined text; serve has
 * makeArguments turn it into arguments and calls dicomFind, which parses them, opens the
 * association and queries. The library hands the responses to dicomFindCallback during the query,
 * and emitFindAnswer sends them out as events. The request text and the answer count are shared
 * through two thread_local variables, so serve sets them before the call and reads the count after
 * it. Options that change library settings or logger levels act process-wide and outlast the
 * query.
 */
#include "public/dcmtk/app/dcmFind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcostrmz.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dfindscu.h"
#include "dcmtk/dcmnet/dcmlayer.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmNoDelay.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"

namespace dcmSDK {

/// Reports each response as event 5; also extracts and cancels when asked to.
class dicomFindCallback : public DcmFindSCUCallback {
 public:
  dicomFindCallback(bool extract, int cancelAfter, const std::string& dir)
      : extract_(extract), cancelAfter_(cancelAfter), dir_(dir) {}
  void callback(T_DIMSE_C_FindRQ* request, int& responseCount, T_DIMSE_C_FindRSP* rsp,
                DcmDataset* responseIdentifiers) override;

 private:
  bool extract_;
  // Negative means that no cancel is sent.
  int cancelAfter_;
  std::string dir_;
};

namespace {

// A function-local static is built on first use, so a driver constructed during static
// initialization still finds a working lock.
std::recursive_mutex& findLock() {
  static std::recursive_mutex m;
  return m;
}

// The request the worker is serving: its answers name it (see dcmFind::kRequestMark).
thread_local std::string servedRequest;
// The answers it has had so far.
thread_local int servedAnswers = 0;

OFLogger& findLogger() {
  static OFLogger l = OFLog::getLogger("dicom find");
  return l;
}

// Keys without "=value" ask the peer to return the attribute without restricting the match.
// makeArguments splits this text at spaces, so "-k" and its tag become two arguments and no entry
// may contain a space of its own.
const char* const kStudyKeys =
    "-k 0010,0020 -k 0008,0020 -k 0008,0030 -k 0010,0030 -k 0010,0040 -k 0020,000d "
    "-k 0020,0010 -k 0008,0050 -k 0008,0080 -k 0008,0090 -k 0008,1030 -k 0008,1050";
const char* const kSeriesKeys =
    "-k 0008,103e -k 0008,0021 -k 0008,0031 -k 0008,0060 -k 0008,0080 -k 0008,0090 "
    "-k 0008,1050 -k 0020,000e -k 0020,1209 -k 0020,0011";

// The options of the find tool beyond the common ones.
void addFindToolOptions(OFCommandLine& cmd) {
  const char* flags[][2] = {
      {"--worklist", "-W"},
      {"--patient", "-P"},
      {"--study", "-S"},
      {"--psonly", "-O"},
      {"--enable-new-vr", "+u"},
      {"--disable-new-vr", "-u"},
      {"--propose-uncompr", "-x="},
      {"--propose-little", "-xe"},
      {"--propose-big", "-xb"},
      {"--propose-deflated", "-xd"},
      {"--propose-implicit", "-xi"},
      {"--enable-correction", "+dc"},
      {"--disable-correction", "-dc"},
      {"--show-responses", "+sr"},
      {"--hide-responses", "-sr"},
      {"--extract", "-X"},
  };
  for (auto& f : flags) cmd.addOption(f[0], f[1], "");
  const char* valued[][2] = {
      {"--key", "-k"},
      {"--compression-level", "+cl"},
      {"--cancel", nullptr},
      {"--output-directory", "-od"},
  };
  for (auto& v : valued) {
    // --cancel has no short name; its nullptr selects the addOption overload that takes the long
    // name alone.
    if (v[1]) cmd.addOption(v[0], v[1], 1, "[v]alue", "");
    else cmd.addOption(v[0], 1, "[v]alue", "");
  }
}

}  // namespace

namespace {

// One response as event 5: the data set as text without its NUL bytes, then the line
// naming the served request.
void emitFindAnswer(DcmDataset& answer) {
  std::ostringstream out;
  answer.print(out, 0, 0, nullptr);
  std::string text = out.str();
  // DICOM pads odd-length UIDs with a NUL. The event text travels as a C string, so a NUL left
  // inside would end it early and cut off the later elements and the request line.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  OFLOG_INFO(OFLog::getLogger("dcmtk.dcmnet.responses"), text);
  if (!servedRequest.empty()) {
    // The mark must start a line of its own, so a missing line end is added first. Outside serve
    // the request is empty and the text goes out without a mark.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::string(dcmFind::kRequestMark) + servedRequest + "]\n";
  }
  ++servedAnswers;
  emitEvent(kEventFindResponse, text.c_str());
}

// Step 2 of the tool: how the responses are logged.
void setResponseLogging(OFCommandLine& cmd) {
  // Looking the logger up by name yields the same logger that emitFindAnswer writes to, so the
  // level set here applies there and stays set after this query.
  OFLogger responses = OFLog::getLogger("dcmtk.dcmnet.responses");
  // The tests run in order of precedence: hiding beats showing, and an explicit choice beats a log
  // configuration. Without any of these, --extract silences the text, and the default of showing
  // it applies when no general verbosity option was given.
  if (cmd.findOption("--hide-responses")) {
    responses.setLogLevel(OFLogger::OFF_LOG_LEVEL);
  } else if (cmd.findOption("--show-responses")) {
    responses.setLogLevel(OFLogger::INFO_LOG_LEVEL);
  } else if (!cmd.findOption("--log-config")) {
    if (cmd.findOption("--extract"))
      responses.setLogLevel(OFLogger::OFF_LOG_LEVEL);
    else if (!cmd.findOption("--quiet") && !cmd.findOption("--verbose") &&
             !cmd.findOption("--debug") && !cmd.findOption("--log-level"))
      responses.setLogLevel(OFLogger::INFO_LOG_LEVEL);
  }
}

}  // namespace

// Runs inside performQuery, on the thread that called dicomFind, which is why the thread_local
// request and counter are the right ones here.
void dicomFindCallback::callback(T_DIMSE_C_FindRQ* request, int& responseCount,
                                 T_DIMSE_C_FindRSP* /*rsp*/, DcmDataset* responseIdentifiers) {
  if (responseIdentifiers != nullptr) {
    emitFindAnswer(*responseIdentifiers);
    if (extract_) {
      char name[32];
      // The number is padded to at least four digits: response 7 becomes rsp0007.dcm and response
      // 12345 becomes rsp12345.dcm.
      snprintf(name, sizeof name, "rsp%04d.dcm", responseCount);
      DcmFindSCU::writeToFile((dir_ + "/" + name).c_str(), responseIdentifiers);
    }
  }
  // Testing for equality rather than "at least" keeps later responses, which may still arrive
  // after the cancel, from sending it again. With --cancel 3 it goes out at the third response,
  // naming the message ID of the running request.
  if (cancelAfter_ >= 0 && responseCount == cancelAfter_) {
    DIMSE_sendCancelRequest(assoc_, presId_, request->MessageID);
  }
}

// The worker is started in the body, when queue_ is already constructed, because it may begin
// taking requests at once.
dcmFind::dcmFind() : dcmDriver("dicom find"), queue_(findLock(), dcmRequestQueue::Mode::TakeFirst) {
  serveQueue(queue_, [this](const std::string& request) { serve(request); });
}

// The worker must be gone before queue_ is destroyed, and members are destroyed before the base
// class destructor runs, so the stop has to happen here.
dcmFind::~dcmFind() { stopWorkers(); }

// Constructing a std::string from a null pointer is undefined, so null becomes an empty field and
// the field count stays at six.
static std::string text(const char* s) { return s ? s : ""; }

// The leading "1" is the level that makeArguments reads back. Fields are joined without escaping,
// so a comma inside a parameter adds a field and the request no longer passes the six-field check.
void dcmFind::findStudies(const char* ip, const char* port, const char* calledTitle,
                          const char* reserved, const char* patientPattern) {
  queue_.pushBack("1," + text(ip) + "," + text(port) + "," + text(calledTitle) + "," +
                  text(reserved) + "," + text(patientPattern));
}

// Same layout as findStudies with level "2"; the last field is the study UID instead of the name
// pattern.
void dcmFind::findSeries(const char* ip, const char* port, const char* calledTitle,
                         const char* reserved, const char* studyInstanceUID) {
  queue_.pushBack("2," + text(ip) + "," + text(port) + "," + text(calledTitle) + "," +
                  text(reserved) + "," + text(studyInstanceUID));
}

// For "1,host,104,PACS,x,DOE*" the result starts with ". host 104 -aec PACS" and carries the keys
// 0008,0052=STUDY and 0010,0010=DOE*, followed by the return keys. The reserved field is checked
// for length but not passed on.
bool dcmFind::makeArguments(const std::string& request, std::vector<std::string>& args) {
  std::vector<std::string> f;
  split(request, ",", f);
  if (f.size() != 6) return false;
  for (const std::string& s : f)
    if (s.size() > 255) return false;
  std::string level;
  std::string key;
  const char* keys = nullptr;
  if (f[0] == "1") {
    level = "0008,0052=STUDY";
    key = "0010,0010=" + f[5];
    keys = kStudyKeys;
  } else if (f[0] == "2") {
    level = "0008,0052=SERIES";
    key = "0020,000d=" + f[5];
    keys = kSeriesKeys;
  } else {
    return false;
  }
  // The tag and "=" add 10 characters, so a value of 246 passes the field check above but makes a
  // key of 256 and is refused here; 245 is the longest that fits.
  if (key.size() > 255) return false;
  // This assignment replaces the contents of args, so the return keys have to be split in after
  // it.
  args = {".", f[1], f[2], "-aec", f[3], "-q", "-S", "-xe", "-to", "2", "-k", level, "-k", key};
  split(keys, " ", args);
  return true;
}

void dcmFind::serve(const std::string& request) {
  std::vector<std::string> args;
  if (!makeArguments(request, args)) return;
  ArgumentVector vec(args);
  // The answers name the request they answer.
  servedRequest = request;
  // The counter belongs to the thread and still holds the previous query's total, so it starts
  // again from zero here.
  servedAnswers = 0;
  const int result = dicomFind(vec.argc(), vec.argv());
  servedRequest.clear();
  // One line per query: its level, its node, its answers and its result (no key values:
  // they name patients).
  std::vector<std::string> f;
  // makeArguments has already accepted this request, so there are six fields and f[0] is "1" or
  // "2"; the indexing below relies on that.
  split(request, ",", f);
  const std::string node = (f[3].empty() ? std::string("ANY-SCP") : f[3]) + " at " + f[1] + ":" + f[2];
  const char* level = f[0] == "1" ? "study" : "series";
  const char* answers = servedAnswers == 1 ? "answer" : "answers";
  if (result != 0)
    log("%s query of %s failed (%i) after %i %s", level, node.c_str(), result, servedAnswers, answers);
  else
    log("%s query of %s: %i %s", level, node.c_str(), servedAnswers, answers);
  // The event text is "100" for either failure result; the log line above tells 1 from 100.
  if (result != 0) emitEvent(kEventFindFailed, "100");
}

}  // namespace dcmSDK

// Parses and checks everything that can fail locally first, then connects. The network is dropped
// on the success and the failure path of the query alike.
int dicomFind(int argc, char** argv) {
  using namespace dcmSDK;
  OFLogger& logger = findLogger();
  dcmToolCommandLine line(logger, "dicom-find", true);
  OFCommandLine& cmd = line.cmd;
  cmd.addParam("dcmfile-in", OFCmdParam::PM_MultiOptional);
  addFindToolOptions(cmd);
  switch (line.parse(argc, argv, "dicom find v1.0", true)) {
    case dcmToolCommandLine::Outcome::Version:
      return 0;
    case dcmToolCommandLine::Outcome::Failed:
    case dcmToolCommandLine::Outcome::Exclusive:
      return 1;  // never connect to an undefined peer
    case dcmToolCommandLine::Outcome::Run:
      break;
  }
  setResponseLogging(cmd);

  OFList<OFString> files;
  // Parameters count from 1, and the first two are the peer and its port, so query files start at
  // 3.
  for (int i = 3; i <= cmd.getParamCount(); ++i) {
    const char* name = nullptr;
    cmd.getParam(i, name);
    if (access(name, R_OK) != 0) {
      OFLOG_ERROR(logger, "cannot access file: " << name);
      return 1;
    }
    files.push_back(name);
  }

  // Without a model option the worklist model is queried; requests from the driver pass -S and so
  // use the study root model.
  const char* model = UID_FINDModalityWorklistInformationModel;
  cmd.beginOptionBlock();
  if (cmd.findOption("--worklist")) model = UID_FINDModalityWorklistInformationModel;
  if (cmd.findOption("--patient")) model = UID_FINDPatientRootQueryRetrieveInformationModel;
  if (cmd.findOption("--study")) model = UID_FINDStudyRootQueryRetrieveInformationModel;
  if (cmd.findOption("--psonly")) model = UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel;
  cmd.endOptionBlock();

  // The library's generation of the value representations newer than its first edition:
  // process-wide, shared with every file the program writes.
  cmd.beginOptionBlock();
  if (cmd.findOption("--enable-new-vr")) dcmEnableGenerationOfNewVRs();
  if (cmd.findOption("--disable-new-vr")) dcmDisableGenerationOfNewVRs();
  cmd.endOptionBlock();

  // EXS_Unknown expresses no preference among the uncompressed syntaxes; the driver's -xe changes
  // it to explicit little endian.
  E_TransferSyntax xfer = EXS_Unknown;
  cmd.beginOptionBlock();
  if (cmd.findOption("--propose-uncompr")) xfer = EXS_Unknown;
  if (cmd.findOption("--propose-little")) xfer = EXS_LittleEndianExplicit;
  if (cmd.findOption("--propose-big")) xfer = EXS_BigEndianExplicit;
  if (cmd.findOption("--propose-deflated")) xfer = EXS_DeflatedLittleEndianExplicit;
  if (cmd.findOption("--propose-implicit")) xfer = EXS_LittleEndianImplicit;
  cmd.endOptionBlock();

  // The library's automatic data correction is shared with every file the program reads:
  // switched off by a query, answers would keep their padding ("O " for "O") and files
  // read afterwards would parse otherwise than before. The options are accepted. "+cl"
  // sets the process-wide deflate level (deflated proposals only).
  OFCmdUnsignedInt level = 0;
  // A level given without the deflated proposal is logged and ignored, and the query still runs.
  if (cmd.findOption("--compression-level")) {
    if (xfer != EXS_DeflatedLittleEndianExplicit) {
      OFLOG_ERROR(logger, "--compression-level only with --propose-deflated");
    } else if (cmd.getValueAndCheckMinMax(level, 0, 9) == OFCommandLine::VS_Normal) {
      dcmZlibCompressionLevel.set(static_cast<int>(level));
    }
  }
  OFCmdSignedInt cancelAfter = -1;
  if (cmd.findOption("--cancel")) cmd.getValueAndCheckMin(cancelAfter, 0);
  const bool extract = cmd.findOption("--extract");
  const char* outputDir = ".";
  if (cmd.findOption("--output-directory")) cmd.getValue(outputDir);

  OFList<OFString> keys;
  // --key may be repeated, so the occurrences are walked in command-line order with First and
  // Next. A driver study query brings 14 keys: the level, the name and 12 return keys.
  if (cmd.findOption("--key", 0, OFCommandLine::FOM_First)) {
    do {
      const char* k = nullptr;
      cmd.getValue(k);
      keys.push_back(k);
    } while (cmd.findOption("--key", 0, OFCommandLine::FOM_Next));
  }
  if (files.empty() && keys.empty()) {
    OFLOG_ERROR(logger, "either query file or override keys (or both) must be specified");
    return 1;
  }
  // Checked before connecting, so that a bad folder costs no association; without --extract
  // nothing is written there and the check is skipped.
  if (extract) {
    struct stat st;
    if (stat(outputDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
      OFLOG_ERROR(logger, "specified output directory does not exist");
      return 1;
    }
    if (access(outputDir, W_OK) != 0) {
      OFLOG_ERROR(logger, "specified output directory is not writeable");
      return 1;
    }
  }
  DcmFindSCU findscu;
  OFCondition cond = findscu.initializeNetwork(static_cast<int>(line.acseTimeout));
  if (cond.bad()) {
    OFString msg;
    OFLOG_ERROR(logger, DimseCondition::dump(msg, cond));
    return 1;
  }
  // The layer is attached to the network that initializeNetwork created, hence this position. The
  // pointer keeps ownership here, and the layer has to live until dropNetwork below.
  std::unique_ptr<DcmTransportLayer> noDelay(newNoDelayLayer());
  findscu.setTransportLayer(noDelay.get());
  dicomFindCallback callback(extract, static_cast<int>(cancelAfter), outputDir);
  // Blocks until the query has ended, with the callback called along the way. FEM_none leaves
  // extraction to our callback, and a null file list makes the keys alone form the query.
  cond = findscu.performQuery(line.peer, static_cast<unsigned>(line.port), line.ourTitle,
                              line.peerTitle, model, xfer, DIMSE_NONBLOCKING,
                              static_cast<int>(line.dimseTimeout), static_cast<Uint32>(line.maxPDU),
                              OFFalse, line.abort, static_cast<unsigned>(line.repeat), FEM_none,
                              static_cast<int>(cancelAfter), &keys, &callback,
                              files.empty() ? nullptr : &files, outputDir, nullptr);
  int result = 0;
  if (cond.bad()) {
    OFString msg;
    OFLOG_ERROR(logger, "query failed: " << DimseCondition::dump(msg, cond));
    // Condition codes are unique only within a module, so both are compared. This must happen
    // before cond is reused for dropNetwork, whose failure is logged but does not change the
    // result.
    result = (cond.module() == OFM_dcmnet && cond.code() == DULC_REQUESTASSOCIATIONFAILED) ? 100 : 1;
  }
  cond = findscu.dropNetwork();
  if (cond.bad()) OFLOG_ERROR(logger, "cannot drop network: " << cond.text());
  return result;
}
