#include "public/dcmtk/app/dcmToolCommandLine.h"

#include <zlib.h>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/ofstd/ofconsol.h"
#include "dcmtk/dcmnet/scu.h"
#include "public/dcmtk/app/dcmLibrary.h"

namespace dcmSDK {

dcmToolCommandLine::dcmToolCommandLine(OFLogger& logger, const char* title, bool repeatAndAbort)
    : ourTitle(title), logger_(logger), repeatAndAbort_(repeatAndAbort) {
  cmd.addParam("peer");
  cmd.addParam("port");
  cmd.addOption("--help", "-h", "");
  cmd.addOption("--version", "");
  cmd.addOption("--arguments", "");
  cmd.addOption("--quiet", "-q", "");
  cmd.addOption("--verbose", "-v", "");
  cmd.addOption("--debug", "-d", "");
  cmd.addOption("--log-level", "-ll", 1, "[l]evel", "");
  cmd.addOption("--log-config", "-lc", 1, "[f]ilename", "");
  const OFString titleHelp = OFString("set my calling AE title (default: ") + title + ")";
  cmd.addOption("--aetitle", "-aet", 1, "[a]etitle", titleHelp.c_str());
  cmd.addOption("--call", "-aec", 1, "[a]etitle", "set called AE title of peer (default: ANY-SCP)");
  cmd.addOption("--timeout", "-to", 1, "[s]econds", "");
  cmd.addOption("--acse-timeout", "-ta", 1, "[s]econds", "");
  cmd.addOption("--dimse-timeout", "-td", 1, "[s]econds", "");
  cmd.addOption("--max-pdu", "-pdu", 1, "[n]umber", "");
  if (repeatAndAbort) {
    cmd.addOption("--repeat", 1, "[n]umber", "");
    cmd.addOption("--abort", "");
  }
}

dcmToolCommandLine::Outcome dcmToolCommandLine::parse(int argc, char** argv,
                                                      const char* versionText, bool portFallback) {
  const OFCommandLine::E_ParseStatus status = cmd.parseLine(argc, argv);
  if (cmd.findOption("--version")) {
    COUT << versionText << OFendl << "External libraries used:" << OFendl << "- ZLIB, Version "
         << zlibVersion() << OFendl;
    return Outcome::Version;
  }
  if (cmd.findOption("--help")) {
    OFString syntax, options;
    cmd.getSyntaxString(syntax);
    cmd.getOptionString(options);
    COUT << "usage: " << syntax << OFendl << options << OFendl;
    return Outcome::Failed;
  }
  if (status != OFCommandLine::PS_Normal) {
    OFString text;
    cmd.getStatusString(status, text);
    OFLOG_ERROR(logger_, "error: " << text);
    return Outcome::Failed;
  }
  if (cmd.findOption("--quiet")) {
    // Quiet silences the library's own loggers too, for the whole process.
    logger_.setLogLevel(OFLogger::FATAL_LOG_LEVEL);
    OFLog::getLogger("dcmtk").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
  }
  if (cmd.findOption("--verbose")) logger_.setLogLevel(OFLogger::INFO_LOG_LEVEL);
  if (cmd.findOption("--debug")) logger_.setLogLevel(OFLogger::DEBUG_LOG_LEVEL);

  cmd.getParam(1, peer);
  if (cmd.getParamAndCheckMinMax(2, port, 1, 65535) != OFCommandLine::PVS_Normal) {
    if (!portFallback) {
      OFLOG_ERROR(logger_, "error: invalid port number");
      return Outcome::Failed;
    }
    OFLOG_ERROR(logger_, "error: port must be a number from 1 to 65535, using 104");
    port = 104;
  }
  OFCmdSignedInt value = 0;
  if (cmd.findOption("--aetitle")) cmd.getValue(ourTitle);
  if (cmd.findOption("--call")) cmd.getValue(peerTitle);
  // The connection time-out is a process-wide library setting, set once for all drivers
  // (initNetworkSettings): a request does not rewrite what other threads read.
  if (cmd.findOption("--timeout")) cmd.getValueAndCheckMin(value, 1);
  if (cmd.findOption("--acse-timeout") &&
      cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    acseTimeout = value;
  if (cmd.findOption("--dimse-timeout") &&
      cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    dimseTimeout = value;
  if (cmd.findOption("--max-pdu"))
    cmd.getValueAndCheckMinMax(maxPDU, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE);
  if (repeatAndAbort_) {
    if (cmd.findOption("--repeat")) cmd.getValueAndCheckMin(repeat, 1);
    abort = cmd.findOption("--abort");
  }
  initNetworkSettings();
  if (!dcmDataDict.isDictionaryLoaded())
    OFLOG_WARN(logger_, "no data dictionary loaded, check environment variable: "
                            << DCM_DICT_ENVIRONMENT_VARIABLE);
  return Outcome::Run;
}

void dcmToolCommandLine::configure(DcmSCU& scu) const {
  scu.setAETitle(ourTitle);
  scu.setPeerHostName(peer);
  scu.setPeerPort(static_cast<Uint16>(port));
  scu.setPeerAETitle(peerTitle);
  scu.setACSETimeout(static_cast<Uint32>(acseTimeout));
  scu.setDIMSETimeout(static_cast<Uint32>(dimseTimeout));
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
}

}  // namespace dcmSDK
