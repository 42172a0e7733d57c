#include "public/dcmtk/app/dcmFind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dfindscu.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "public/dcmtk/app/KyRunableThread.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmLibrary.h"
#include "public/dcmtk/app/dcmThreadSync.h"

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
  int cancelAfter_;
  std::string dir_;
};

namespace {

std::recursive_mutex& findLock() {
  static std::recursive_mutex m;
  return m;
}

OFLogger& findLogger() {
  static OFLogger l = OFLog::getLogger("dicom find");
  return l;
}

const char* const kStudyKeys =
    "-k 0010,0020 -k 0008,0020 -k 0008,0030 -k 0010,0030 -k 0010,0040 -k 0020,000d "
    "-k 0020,0010 -k 0008,0050 -k 0008,0080 -k 0008,0090 -k 0008,1030 -k 0008,1050";
const char* const kSeriesKeys =
    "-k 0008,103e -k 0008,0021 -k 0008,0031 -k 0008,0060 -k 0008,0080 -k 0008,0090 "
    "-k 0008,1050 -k 0020,000e -k 0020,1209 -k 0020,0011";

}  // namespace

void dicomFindCallback::callback(T_DIMSE_C_FindRQ* request, int& responseCount,
                                 T_DIMSE_C_FindRSP* /*rsp*/, DcmDataset* responseIdentifiers) {
  if (responseIdentifiers != nullptr) {
    std::ostringstream out;
    responseIdentifiers->print(out, 0, 0, nullptr);
    std::string text = out.str();
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    emitEvent(kEventFindResponse, text.c_str());
    if (extract_) {
      char name[32];
      snprintf(name, sizeof name, "rsp%04d.dcm", responseCount);
      DcmFindSCU::writeToFile((dir_ + "/" + name).c_str(), responseIdentifiers);
    }
  }
  if (cancelAfter_ >= 0 && responseCount == cancelAfter_) {
    DIMSE_sendCancelRequest(assoc_, presId_, request->MessageID);
  }
}

dcmFind::dcmFind() : sync_(new dcmThreadSync) {
  initNetworkSettings();
  if (!KyRunableThread::launch(&dcmFind::findWorker, this, sync_.get()))
    log("dicom find: no worker thread, queries are not served");
}

dcmFind::~dcmFind() {
  stop_.store(true);
  sync_->waitDone();
  std::lock_guard<std::recursive_mutex> lock(findLock());
  queue_.clear();
}

void dcmFind::queue(const std::string& request) {
  std::lock_guard<std::recursive_mutex> lock(findLock());
  queue_.push_back(request);
}

static std::string text(const char* s) { return s ? s : ""; }

void dcmFind::findStudies(const char* ip, const char* port, const char* calledTitle,
                          const char* reserved, const char* patientPattern) {
  queue("1," + text(ip) + "," + text(port) + "," + text(calledTitle) + "," + text(reserved) +
        "," + text(patientPattern));
}

void dcmFind::findSeries(const char* ip, const char* port, const char* calledTitle,
                         const char* reserved, const char* studyInstanceUID) {
  queue("2," + text(ip) + "," + text(port) + "," + text(calledTitle) + "," + text(reserved) +
        "," + text(studyInstanceUID));
}

size_t dcmFind::TEST_queueSize() {
  std::lock_guard<std::recursive_mutex> lock(findLock());
  return queue_.size();
}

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
  if (key.size() > 255) return false;
  args = {".", f[1], f[2], "-aec", f[3], "-q", "-S", "-xe", "-to", "2", "-k", level, "-k", key};
  split(keys, " ", args);
  return true;
}

void dcmFind::findWorker(void* selfPtr) {
  dcmFind* self = static_cast<dcmFind*>(selfPtr);
  while (!self->stop_.load()) {
    std::string request;
    bool have = false;
    {
      std::lock_guard<std::recursive_mutex> lock(findLock());
      if (!self->queue_.empty()) {
        request = self->queue_.front();
        self->queue_.pop_front();
        have = true;
      }
    }
    if (!have) {
      sleepMs(50);
      continue;
    }
    std::vector<std::string> args;
    if (!makeArguments(request, args)) continue;
    ArgumentVector vec(args);
    if (dicomFind(vec.argc(), vec.argv()) != 0) emitEvent(kEventFindFailed, "100");
  }
}

}  // namespace dcmSDK

int dicomFind(int argc, char** argv) {
  using namespace dcmSDK;
  OFLogger& logger = findLogger();
  OFCommandLine cmd;
  cmd.addParam("peer");
  cmd.addParam("port");
  cmd.addParam("dcmfile-in", OFCmdParam::PM_MultiOptional);
  const char* flags[][2] = {
      {"--help", "-h"}, {"--version", nullptr}, {"--arguments", nullptr}, {"--quiet", "-q"},
      {"--verbose", "-v"}, {"--debug", "-d"}, {"--worklist", "-W"}, {"--patient", "-P"},
      {"--study", "-S"}, {"--psonly", "-O"}, {"--enable-new-vr", "+u"},
      {"--disable-new-vr", "-u"}, {"--propose-uncompr", "-x="}, {"--propose-little", "-xe"},
      {"--propose-big", "-xb"}, {"--propose-deflated", "-xd"}, {"--propose-implicit", "-xi"},
      {"--abort", nullptr}, {"--enable-correction", "+dc"}, {"--disable-correction", "-dc"},
      {"--show-responses", "+sr"}, {"--hide-responses", "-sr"}, {"--extract", "-X"},
  };
  for (auto& f : flags) {
    if (f[1]) cmd.addOption(f[0], f[1], "");
    else cmd.addOption(f[0], "");
  }
  const char* valued[][2] = {
      {"--log-level", "-ll"}, {"--log-config", "-lc"}, {"--key", "-k"}, {"--aetitle", "-aet"},
      {"--call", "-aec"}, {"--compression-level", "+cl"}, {"--timeout", "-to"},
      {"--acse-timeout", "-ta"}, {"--dimse-timeout", "-td"}, {"--max-pdu", "-pdu"},
      {"--repeat", nullptr}, {"--cancel", nullptr}, {"--output-directory", "-od"},
  };
  for (auto& v : valued) {
    if (v[1]) cmd.addOption(v[0], v[1], 1, "[v]alue", "");
    else cmd.addOption(v[0], 1, "[v]alue", "");
  }

  const OFCommandLine::E_ParseStatus status = cmd.parseLine(argc, argv);
  if (cmd.findOption("--version")) {
    OFLOG_INFO(logger, "dicom find v1.0");
    return 0;
  }
  if (status != OFCommandLine::PS_Normal || cmd.findOption("--help")) {
    OFString msg;
    cmd.getStatusString(status, msg);
    OFLOG_ERROR(logger, "error: " << msg);
    return 1;  // never connect to an undefined peer
  }
  if (cmd.findOption("--quiet")) logger.setLogLevel(OFLogger::FATAL_LOG_LEVEL);
  if (cmd.findOption("--verbose")) logger.setLogLevel(OFLogger::INFO_LOG_LEVEL);
  if (cmd.findOption("--debug")) logger.setLogLevel(OFLogger::DEBUG_LOG_LEVEL);

  const char* peer = nullptr;
  cmd.getParam(1, peer);
  OFCmdUnsignedInt port = 104;
  if (cmd.getParamAndCheckMinMax(2, port, 1, 65535) != OFCommandLine::PVS_Normal) {
    OFLOG_ERROR(logger, "error: port must be a number from 1 to 65535, using 104");
    port = 104;
  }
  OFList<OFString> files;
  for (int i = 3; i <= cmd.getParamCount(); ++i) {
    const char* name = nullptr;
    cmd.getParam(i, name);
    if (access(name, R_OK) != 0) {
      OFLOG_ERROR(logger, "cannot access file: " << name);
      return 1;
    }
    files.push_back(name);
  }

  const char* model = UID_FINDModalityWorklistInformationModel;
  cmd.beginOptionBlock();
  if (cmd.findOption("--worklist")) model = UID_FINDModalityWorklistInformationModel;
  if (cmd.findOption("--patient")) model = UID_FINDPatientRootQueryRetrieveInformationModel;
  if (cmd.findOption("--study")) model = UID_FINDStudyRootQueryRetrieveInformationModel;
  if (cmd.findOption("--psonly")) model = UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel;
  cmd.endOptionBlock();

  const char* ourTitle = "dicom-find";
  const char* peerTitle = "ANY-SCP";
  if (cmd.findOption("--aetitle")) cmd.getValue(ourTitle);
  if (cmd.findOption("--call")) cmd.getValue(peerTitle);

  E_TransferSyntax xfer = EXS_Unknown;
  cmd.beginOptionBlock();
  if (cmd.findOption("--propose-uncompr")) xfer = EXS_Unknown;
  if (cmd.findOption("--propose-little")) xfer = EXS_LittleEndianExplicit;
  if (cmd.findOption("--propose-big")) xfer = EXS_BigEndianExplicit;
  if (cmd.findOption("--propose-deflated")) xfer = EXS_DeflatedLittleEndianExplicit;
  if (cmd.findOption("--propose-implicit")) xfer = EXS_LittleEndianImplicit;
  cmd.endOptionBlock();

  // The connection time-out, the automatic data correction and the deflate level are
  // process-wide library settings that other threads read while they load files: they
  // are set once at start-up, never by a query. The options are accepted.
  OFCmdSignedInt value = 0, acseTimeout = 2, dimseTimeout = 2, cancelAfter = -1;
  OFCmdUnsignedInt maxPDU = ASC_DEFAULTMAXPDU, repeat = 1;
  if (cmd.findOption("--timeout")) cmd.getValueAndCheckMin(value, 1);
  if (cmd.findOption("--acse-timeout") && cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    acseTimeout = value;
  if (cmd.findOption("--dimse-timeout") && cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    dimseTimeout = value;
  if (cmd.findOption("--max-pdu")) cmd.getValueAndCheckMinMax(maxPDU, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE);
  if (cmd.findOption("--repeat")) cmd.getValueAndCheckMin(repeat, 1);
  if (cmd.findOption("--cancel")) cmd.getValueAndCheckMin(cancelAfter, 0);
  const bool abortAssoc = cmd.findOption("--abort");
  const bool extract = cmd.findOption("--extract");
  const char* outputDir = ".";
  if (cmd.findOption("--output-directory")) cmd.getValue(outputDir);

  OFList<OFString> keys;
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
  if (!dcmDataDict.isDictionaryLoaded())
    OFLOG_WARN(logger, "no data dictionary loaded, check environment variable: " << DCM_DICT_ENVIRONMENT_VARIABLE);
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
  initNetworkSettings();

  DcmFindSCU findscu;
  OFCondition cond = findscu.initializeNetwork(static_cast<int>(acseTimeout));
  if (cond.bad()) {
    OFString msg;
    OFLOG_ERROR(logger, DimseCondition::dump(msg, cond));
    return 1;
  }
  dicomFindCallback callback(extract, static_cast<int>(cancelAfter), outputDir);
  cond = findscu.performQuery(peer, static_cast<unsigned>(port), ourTitle, peerTitle, model, xfer,
                              DIMSE_NONBLOCKING, static_cast<int>(dimseTimeout),
                              static_cast<Uint32>(maxPDU), OFFalse, abortAssoc,
                              static_cast<unsigned>(repeat), FEM_none,
                              static_cast<int>(cancelAfter), &keys, &callback,
                              files.empty() ? nullptr : &files, outputDir, nullptr);
  int result = 0;
  if (cond.bad()) {
    OFString msg;
    OFLOG_ERROR(logger, "query failed: " << DimseCondition::dump(msg, cond));
    result = (cond.module() == OFM_dcmnet && cond.code() == DULC_REQUESTASSOCIATIONFAILED) ? 100 : 1;
  }
  cond = findscu.dropNetwork();
  if (cond.bad()) OFLOG_ERROR(logger, "cannot drop network: " << cond.text());
  return result;
}
