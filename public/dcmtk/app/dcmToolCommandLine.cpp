/*
 * Builds one command line shared by the network tools, parses it into plain fields and hands the
 * connection values to a DcmSCU. The order of calls matters: the constructor registers the common
 * entries, the tool adds its own to `cmd`, parse() reads everything, and configure() then relies
 * on the peer and the checked port. Log levels and the connection time-out reach beyond the
 * object, so one tool's arguments can affect others in the process.
 */
#include "public/dcmtk/app/dcmToolCommandLine.h"

#include <zlib.h>

#include <cstring>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/ofstd/ofconsol.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/scu.h"

namespace dcmSDK {

bool setNamedLogLevel(OFLogger& logger, const char* name) {
  const struct {
    const char* name;
    OFLogger::LogLevel level;
  } levels[] = {{"fatal", OFLogger::FATAL_LOG_LEVEL}, {"error", OFLogger::ERROR_LOG_LEVEL},
                {"warn", OFLogger::WARN_LOG_LEVEL},   {"info", OFLogger::INFO_LOG_LEVEL},
                {"debug", OFLogger::DEBUG_LOG_LEVEL}, {"trace", OFLogger::TRACE_LOG_LEVEL}};
  // A null name is skipped before strcmp could read it, so it ends in false like an unknown name.
  // Case counts: "debug" matches, "Debug" does not.
  for (const auto& l : levels) {
    if (name == nullptr || strcmp(name, l.name) != 0) continue;
    logger.setLogLevel(l.level);
    return true;
  }
  return false;
}

// Keeps the title as a pointer and the logger as a reference, so both must outlive this object.
dcmToolCommandLine::dcmToolCommandLine(OFLogger& logger, const char* title, bool repeatAndAbort,
                                       const char* acseHelp)
    : ourTitle(title), logger_(logger), repeatAndAbort_(repeatAndAbort) {
  cmd.setOptionColumns(32, 0);
  // The order of registration fixes the positions parse() reads: peer is 1, port is 2. A parameter
  // the tool adds later starts at 3.
  cmd.addParam("peer", "hostname of DICOM peer");
  cmd.addParam("port", "tcp/ip port number of peer");
  cmd.addGroup("general options:", 2);
  cmd.addOption("--help", "-h", "print this help text and exit", OFCommandLine::AF_Exclusive);
  cmd.addOption("--version", "print version information and exit", OFCommandLine::AF_Exclusive);
  cmd.addOption("--arguments", "print expanded command line arguments");
  cmd.addOption("--quiet", "-q", "quiet mode, print no warnings and errors");
  cmd.addOption("--verbose", "-v", "verbose mode, print processing details");
  cmd.addOption("--debug", "-d", "debug mode, print debug information");
  cmd.addOption("--log-level", "-ll", 1, "[l]evel: string constant",
                "(fatal, error, warn, info, debug, trace)\nuse level l for the logger");
  cmd.addOption("--log-config", "-lc", 1, "[f]ilename: string", "use config file f for the logger");
  cmd.addGroup("network options:");
  cmd.addSubGroup("application entity titles:");
  const OFString titleHelp = OFString("set my calling AE title (default: ") + title + ")";
  cmd.addOption("--aetitle", "-aet", 1, "[a]etitle: string", titleHelp.c_str());
  cmd.addOption("--call", "-aec", 1, "[a]etitle: string",
                "set called AE title of peer (default: ANY-SCP)");
  cmd.addSubGroup("other network options:");
  cmd.addOption("--timeout", "-to", 1, "[s]econds: integer (default: unlimited)",
                "timeout for connection requests");
  const OFString acse = OFString("[s]econds: integer (default: ") + acseHelp + ")";
  cmd.addOption("--acse-timeout", "-ta", 1, acse.c_str(), "timeout for ACSE messages");
  cmd.addOption("--dimse-timeout", "-td", 1, "[s]econds: integer (default: unlimited)",
                "timeout for DIMSE messages");
  cmd.addOption("--max-pdu", "-pdu", 1, "[n]umber of bytes: integer (4096..131072)",
                "set max receive pdu to n bytes (default: 16384)");
  if (repeatAndAbort) {
    cmd.addOption("--repeat", 1, "[n]umber: integer", "repeat n times");
    cmd.addOption("--abort", "abort association instead of releasing it");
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
  // Must come before the test for PS_Normal, which would report a lone exclusive option as an
  // error. Help and version have already returned, so what arrives here is an option the tool
  // added.
  if (status == OFCommandLine::PS_ExclusiveOption) return Outcome::Exclusive;
  if (status != OFCommandLine::PS_Normal) {
    OFString text;
    cmd.getStatusString(status, text);
    OFLOG_ERROR(logger_, "error: " << text);
    return Outcome::Failed;
  }
  // The logging options are applied in this fixed order, not as typed, and the last one found
  // decides the level of `logger_`: "-v -q" ends at info, and "-v -q -ll error" at error.
  if (cmd.findOption("--quiet")) {
    // Quiet silences the library's own loggers too, for the whole process.
    logger_.setLogLevel(OFLogger::FATAL_LOG_LEVEL);
    OFLog::getLogger("dcmtk").setLogLevel(OFLogger::FATAL_LOG_LEVEL);
  }
  if (cmd.findOption("--verbose")) logger_.setLogLevel(OFLogger::INFO_LOG_LEVEL);
  if (cmd.findOption("--debug")) logger_.setLogLevel(OFLogger::DEBUG_LOG_LEVEL);
  if (cmd.findOption("--log-level")) {
    // getValue() reads the value of the option findOption() has just located, so no other lookup
    // may come between the two.
    const char* level = nullptr;
    cmd.getValue(level);
    if (!setNamedLogLevel(logger_, level)) {
      OFLOG_ERROR(logger_, "error: invalid logger level: " << (level ? level : ""));
      return Outcome::Failed;
    }
  }
  // "--log-config" is accepted; the library's messages stay with the log hook.

  cmd.getParam(1, peer);
  if (cmd.getParamAndCheckMinMax(2, port, 1, 65535) != OFCommandLine::PVS_Normal) {
    if (!portFallback) {
      OFLOG_ERROR(logger_, "error: invalid port number");
      return Outcome::Failed;
    }
    // The failed check may have left another number in `port`, so 104 is assigned again: with
    // "70000" the tool logs the error and goes on with 104.
    OFLOG_ERROR(logger_, "error: port must be a number from 1 to 65535, using 104");
    port = 104;
  }
  // Scratch variable for the time-outs: a field is overwritten only after the check succeeds. With
  // "--acse-timeout 0" the minimum of 1 is missed and `acseTimeout` keeps its default of 2.
  OFCmdSignedInt value = 0;
  if (cmd.findOption("--aetitle")) cmd.getValue(ourTitle);
  if (cmd.findOption("--call")) cmd.getValue(peerTitle);
  // The connection time-out is the library's process-wide setting (under its own lock):
  // it stays as the last tool that was given one set it.
  if (cmd.findOption("--timeout") &&
      cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    dcmConnectionTimeout.set(static_cast<Sint32>(value));
  if (cmd.findOption("--acse-timeout") &&
      cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    acseTimeout = value;
  if (cmd.findOption("--dimse-timeout") &&
      cmd.getValueAndCheckMin(value, 1) == OFCommandLine::VS_Normal)
    dimseTimeout = value;
  if (cmd.findOption("--max-pdu"))
    cmd.getValueAndCheckMinMax(maxPDU, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE);
  // Looked up only if the constructor registered them; otherwise `repeat` stays 1 and `abort`
  // false.
  if (repeatAndAbort_) {
    if (cmd.findOption("--repeat")) cmd.getValueAndCheckMin(repeat, 1);
    abort = cmd.findOption("--abort");
  }
  if (!dcmDataDict.isDictionaryLoaded())
    OFLOG_WARN(logger_, "no data dictionary loaded, check environment variable: "
                            << DCM_DICT_ENVIRONMENT_VARIABLE);
  return Outcome::Run;
}

void dcmToolCommandLine::configure(DcmSCU& scu) const {
  scu.setAETitle(ourTitle);
  scu.setPeerHostName(peer);
  // The cast loses nothing after a Run outcome, because parse() leaves `port` within 1 to 65535;
  // 65536 would turn into 0.
  scu.setPeerPort(static_cast<Uint16>(port));
  scu.setPeerAETitle(peerTitle);
  scu.setACSETimeout(static_cast<Uint32>(acseTimeout));
  scu.setDIMSETimeout(static_cast<Uint32>(dimseTimeout));
  // The DIMSE time-out set above takes effect only in non-blocking mode; in blocking mode the
  // library waits for a message without limit.
  scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
}

}  // namespace dcmSDK
