#pragma once
// The command-line part that the tool functions of the network drivers share; used by
// their .cpp files only.
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/oflog/oflog.h"
#include "dcmtk/ofstd/ofcmdln.h"

class DcmSCU;

namespace dcmSDK {

/// Sets `logger` to the level "--log-level" names (fatal, error, warn, info, debug, trace);
/// false, and the level unchanged, for any other name or none.
bool setNamedLogLevel(OFLogger& logger, const char* name);

/// One tool function's command line: the parameters peer and port, and the options every
/// tool has (help, version, logging, titles, time-outs, PDU size; repeat and abort on
/// request). The tool adds its own parameters and options to `cmd` before parse().
class dcmToolCommandLine {
 public:
  /// `ourTitle`: the calling title unless "--aetitle" gives one; `acseHelp`: the default the
  /// help text of "--acse-timeout" names.
  dcmToolCommandLine(OFLogger& logger, const char* ourTitle, bool repeatAndAbort,
                     const char* acseHelp = "30");

  enum class Outcome {
    Run,      ///< parsed; the common values below are read
    Version,  ///< "--version": the version text is logged, nothing else is to be done
    Exclusive,  ///< another option of the tool that stands alone ("--list-decoders")
    Failed,   ///< not parsed, or "--help": the reason is logged; never connect then
  };
  /// Parses `argv`. On Run, sets the log level from "--quiet" (the library's loggers too),
  /// "--verbose" or "--debug", sets the library's process-wide connection time-out when
  /// "--timeout" is given (unlimited until a tool is given one), warns when no data
  /// dictionary is loaded and reads the common values; a port outside 1..65535 becomes
  /// 104 when `portFallback`, else the outcome is Failed.
  Outcome parse(int argc, char** argv, const char* versionText, bool portFallback);

  /// Gives `scu` the peer, both titles and the time-outs; messages in non-blocking mode.
  void configure(DcmSCU& scu) const;

  OFCommandLine cmd;

  // The common values, read by parse().
  const char* peer = nullptr;
  OFCmdUnsignedInt port = 104;
  const char* ourTitle;
  const char* peerTitle = "ANY-SCP";
  OFCmdSignedInt acseTimeout = 2;
  OFCmdSignedInt dimseTimeout = 2;
  OFCmdUnsignedInt maxPDU = ASC_DEFAULTMAXPDU;
  OFCmdUnsignedInt repeat = 1;
  bool abort = false;

 private:
  OFLogger& logger_;
  const bool repeatAndAbort_;
};

}  // namespace dcmSDK
