// The storage main: option parsing and the accept loop of the storage server.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcostrmz.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmnet/dcasccff.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/ofstd/ofcmdln.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmLogLimit.h"
#include "public/dcmtk/app/dcmStorageInternal.h"
#include "public/dcmtk/app/dcmToolCommandLine.h"

namespace dcmSDK {
namespace storage {
namespace {

// Runs the storage server once: it turns an argument vector into options, opens the listening
// socket and serves associations until a stop flag is set or polling fails. One thread polls the
// listening socket and the connections whose association request is still arriving; a complete
// request moves to a detached thread with its own copy of the options. Both threads hold the
// association's PeerSession, whose atomics let the polling thread ask an idle association to go
// and see when one has ended. The network object must exist before the first association and
// outlive the last, so the run waits for its serving threads before dropping it.
constexpr int kAcceptSliceMs = 250;
// Used while connections wait. A complete request is no longer polled and an ending association
// wakes no poll, so only this shorter time-out makes tick() notice new room or a passed deadline
// promptly.
constexpr int kBusySliceMs = 50;
// An association request is a few kilobytes; more than this is no request of a peer.
constexpr uint32_t kMaxRequestBytes = 1u << 20;

using Clock = std::chrono::steady_clock;

// One row of the option table. A null shortName registers the long form only; values is the number
// of arguments that follow the option, 2 for --config-file (file, then profile).
struct OptionInfo {
  const char* longName;
  const char* shortName;
  int values;
  const char* help = "";
};

constexpr const char* kRespondingTitle = "dicom receiver";
// Must stay defined ahead of kOptions, which stores its c_str(): objects of one source file are
// initialised in the order of their definitions, and the constant string keeps that pointer valid.
const std::string kTitleHelp = std::string("set my AE title (default: ") + kRespondingTitle + ")";

// storescp's options as the storage main accepts them.
const OptionInfo kOptions[] = {
    {"--help", "-h", 0}, {"--version", nullptr, 0}, {"--arguments", nullptr, 0},
    {"--quiet", "-q", 0}, {"--verbose", "-v", 0}, {"--debug", "-d", 0},
    {"--log-level", "-ll", 1}, {"--log-config", "-lc", 1}, {"--verbose-pc", "+v", 0},
    {"--single-process", nullptr, 0}, {"--fork", nullptr, 0}, {"--config-file", "-xf", 2},
    {"--prefer-uncompr", "+x=", 0}, {"--prefer-little", "+xe", 0}, {"--prefer-big", "+xb", 0},
    {"--prefer-lossless", "+xs", 0}, {"--prefer-jpeg8", "+xy", 0}, {"--prefer-jpeg12", "+xx", 0},
    {"--prefer-j2k-lossless", "+xv", 0}, {"--prefer-j2k-lossy", "+xw", 0},
    {"--prefer-jls-lossless", "+xt", 0}, {"--prefer-jls-lossy", "+xu", 0},
    {"--prefer-mpeg2", "+xm", 0}, {"--prefer-mpeg2-high", "+xh", 0}, {"--prefer-mpeg4", "+xn", 0},
    {"--prefer-mpeg4-bd", "+xl", 0}, {"--prefer-rle", "+xr", 0}, {"--prefer-deflated", "+xd", 0},
    {"--implicit", "+xi", 0}, {"--accept-all", "+xa", 0}, {"--inetd", "-id", 0},
    {"--acse-timeout", "-ta", 1}, {"--dimse-timeout", "-td", 1},
    {"--aetitle", "-aet", 1, kTitleHelp.c_str()},
    {"--max-pdu", "-pdu", 1}, {"--disable-host-lookup", "-dhl", 0}, {"--refuse", nullptr, 0},
    {"--reject", nullptr, 0}, {"--ignore", nullptr, 0}, {"--sleep-after", nullptr, 1},
    {"--sleep-during", nullptr, 1}, {"--abort-after", nullptr, 0}, {"--abort-during", nullptr, 0},
    {"--promiscuous", "-pm", 0}, {"--uid-padding", "-up", 0}, {"--output-directory", "-od", 1},
    {"--normal", "-B", 0}, {"--bit-preserving", "+B", 0}, {"--write-file", "+F", 0},
    {"--write-dataset", "-F", 0}, {"--write-xfer-same", "+t=", 0},
    {"--write-xfer-little", "+te", 0}, {"--write-xfer-big", "+tb", 0},
    {"--write-xfer-implicit", "+ti", 0}, {"--write-xfer-deflated", "+td", 0},
    {"--enable-new-vr", "+u", 0}, {"--disable-new-vr", "-u", 0},
    {"--group-length-recalc", "+g=", 0}, {"--group-length-create", "+g", 0},
    {"--group-length-remove", "-g", 0}, {"--length-explicit", "+e", 0},
    {"--length-undefined", "-e", 0}, {"--padding-off", "-p", 0}, {"--padding-create", "+p", 2},
    {"--compression-level", "+cl", 1}, {"--sort-on-study-uid", "-ssd", 1},
    {"--sort-on-patientname", "-sp", 0},
    {"--sort-on-patient-study-series", "-spss", 0,
     "sort studies using the Patient's Name and study and series"},
    {"--default-filenames", "-uf", 0}, {"--unique-filenames", "+uf", 0},
    {"--timenames", "-tn", 0}, {"--filename-extension", "-fe", 1},
    {"--exec-on-reception", "-xcr", 1}, {"--exec-on-eostudy", "-xcs", 1},
    {"--rename-on-eostudy", "-rns", 0}, {"--eostudy-timeout", "-tos", 1},
    {"--exec-sync", "-xs", 0},
    // Bounds on what one peer may hold the single server thread for.
    {"--idle-timeout", nullptr, 1}, {"--object-grace", nullptr, 1}, {"--min-rate", nullptr, 1},
    {"--request-timeout", nullptr, 1},
    // Room the store leaves on its disk.
    {"--min-free", nullptr, 1},
};

void fail(const char* text) { OFLOG_ERROR(logger(), text); }

// Parses the vector into `opt`. False on any error: the run then ends without
// listening, so that no value of an earlier run is used by mistake.
bool parseOptions(int argc, char** argv, Options& opt) {
  OFCommandLine cmd;
  cmd.addParam("port", OFCmdParam::PM_Optional);
  for (const OptionInfo& o : kOptions) {
    if (o.shortName != nullptr)
      cmd.addOption(o.longName, o.shortName, o.values, o.values ? "[v]alue" : "", o.help);
    else
      cmd.addOption(o.longName, o.values, o.values ? "[v]alue" : "", o.help);
  }
  // The status is judged only after --version and --help, which end the run whatever it says.
  const OFCommandLine::E_ParseStatus status = cmd.parseLine(argc, argv);
  // As storescp prints them; the run then ends without listening.
  if (cmd.findOption("--version")) {
    COUT << " v1.0" << OFendl;
    // False here makes runStorageMain report Failed, the same result as for a wrong option.
    return false;
  }
  if (cmd.findOption("--help")) {
    OFString syntax, options;
    cmd.getSyntaxString(syntax);
    cmd.getOptionString(options);
    COUT << "DICOM storage (C-STORE) SCP" << OFendl << "usage: " << syntax << OFendl << options
         << OFendl;
    return false;
  }
  if (status != OFCommandLine::PS_Normal) {
    OFString text;
    cmd.getStatusString(status, text);
    OFLOG_ERROR(logger(), "error: " << text);
    return false;
  }

  // These tests run in this fixed order whatever the order on the command line, so --debug
  // overrides --quiet when both are given, and --log-level overrides all three.
  if (cmd.findOption("--quiet")) logger().setLogLevel(OFLogger::FATAL_LOG_LEVEL);
  if (cmd.findOption("--verbose")) logger().setLogLevel(OFLogger::INFO_LOG_LEVEL);
  if (cmd.findOption("--debug")) logger().setLogLevel(OFLogger::DEBUG_LOG_LEVEL);
  if (cmd.findOption("--log-level")) {
    const char* level = nullptr;
    cmd.getValue(level);
    if (!setNamedLogLevel(logger(), level)) {
      OFLOG_ERROR(logger(), "error: invalid logger level: " << (level ? level : ""));
      return false;
    }
  }

  if (cmd.findOption("--fork") || cmd.findOption("--inetd")) {
    // Forking a process that owns windows and threads is never safe here, and the
    // program's standard input is no peer's connection.
    fail("only single-process mode is supported");
    return false;
  }
  if (cmd.findOption("--config-file")) {
    const char* file = nullptr;
    const char* profile = nullptr;
    cmd.getValue(file);
    cmd.getValue(profile);
    // Shared, because the options are copied for each association's thread: the copies all point
    // to this one loaded configuration, which lives until the last of them is gone.
    auto config = std::make_shared<DcmAssociationConfiguration>();
    const OFCondition loaded = DcmAssociationConfigurationFile::initialize(*config, file);
    if (loaded.bad()) {
      OFLOG_ERROR(logger(), "cannot read config file: " << loaded.text());
      return false;
    }
    // The upper-case form is looked up and kept in opt.profile, so the case typed on the command
    // line does not matter. The messages below show the name as typed.
    OFString key = profile;
    key = OFStandard::toUpper(key);
    if (!config->isKnownProfile(key.c_str())) {
      OFLOG_ERROR(logger(), "unknown configuration profile name: " << profile);
      return false;
    }
    if (!config->isValidSCPProfile(key.c_str())) {
      OFLOG_ERROR(logger(), "profile '" << profile << "' is not valid for SCP use, duplicate abstract syntaxes found");
      return false;
    }
    opt.associationConfig = config;
    opt.profile = key.c_str();
  }
  // The parser was told that the port is optional, so a missing one is caught here. The count is
  // tested first, so the value is fetched only when there is exactly one parameter.
  if (cmd.getParamCount() != 1 ||
      cmd.getParamAndCheckMinMax(1, opt.port, 1, 65535) != OFCommandLine::PVS_Normal) {
    fail("error: port must be a number from 1 to 65535");
    return false;
  }

  // Within an option block the last of the competing options on the command line wins, not the
  // last one tested here: --prefer-big followed by --prefer-little gives little endian although
  // big endian is tested later. The blocks further down work the same way.
  cmd.beginOptionBlock();
  if (cmd.findOption("--prefer-uncompr")) opt.networkXfer = EXS_Unknown;
  if (cmd.findOption("--prefer-little")) opt.networkXfer = EXS_LittleEndianExplicit;
  if (cmd.findOption("--prefer-big")) opt.networkXfer = EXS_BigEndianExplicit;
  if (cmd.findOption("--prefer-lossless")) opt.networkXfer = EXS_JPEGProcess14SV1;
  if (cmd.findOption("--prefer-jpeg8")) opt.networkXfer = EXS_JPEGProcess1;
  if (cmd.findOption("--prefer-jpeg12")) opt.networkXfer = EXS_JPEGProcess2_4;
  if (cmd.findOption("--prefer-j2k-lossless")) opt.networkXfer = EXS_JPEG2000LosslessOnly;
  if (cmd.findOption("--prefer-j2k-lossy")) opt.networkXfer = EXS_JPEG2000;
  if (cmd.findOption("--prefer-jls-lossless")) opt.networkXfer = EXS_JPEGLSLossless;
  if (cmd.findOption("--prefer-jls-lossy")) opt.networkXfer = EXS_JPEGLSLossy;
  if (cmd.findOption("--prefer-mpeg2")) opt.networkXfer = EXS_MPEG2MainProfileAtMainLevel;
  if (cmd.findOption("--prefer-mpeg2-high")) opt.networkXfer = EXS_MPEG2MainProfileAtHighLevel;
  if (cmd.findOption("--prefer-mpeg4")) opt.networkXfer = EXS_MPEG4HighProfileLevel4_1;
  if (cmd.findOption("--prefer-mpeg4-bd")) opt.networkXfer = EXS_MPEG4BDcompatibleHighProfileLevel4_1;
  if (cmd.findOption("--prefer-rle")) opt.networkXfer = EXS_RLELossless;
  if (cmd.findOption("--prefer-deflated")) opt.networkXfer = EXS_DeflatedLittleEndianExplicit;
  if (cmd.findOption("--implicit")) opt.implicitOnly = true;
  if (cmd.findOption("--accept-all")) opt.acceptAll = true;
  cmd.endOptionBlock();

  // Shared by the time-outs below; each is copied to its option only after the range check passed,
  // so a refused value never reaches opt.
  OFCmdSignedInt value = 0;
  if (cmd.findOption("--acse-timeout")) {
    if (cmd.getValueAndCheckMin(value, 1) != OFCommandLine::VS_Normal) return false;
    opt.acseTimeout = static_cast<int>(value);
  }
  if (cmd.findOption("--dimse-timeout")) {
    if (cmd.getValueAndCheckMin(value, 1) != OFCommandLine::VS_Normal) return false;
    opt.dimseTimeout = static_cast<int>(value);
  }
  if (cmd.findOption("--idle-timeout")) {
    if (cmd.getValueAndCheckMin(value, 1) != OFCommandLine::VS_Normal) return false;
    opt.idleTimeout = static_cast<int>(value);
  }
  if (cmd.findOption("--request-timeout")) {
    if (cmd.getValueAndCheckMin(value, 1) != OFCommandLine::VS_Normal) return false;
    opt.requestTimeout = static_cast<int>(value);
  }
  // Zero is accepted here, unlike for the time-outs above: the average rate then counts from the
  // object's first moment.
  if (cmd.findOption("--object-grace")) {
    if (cmd.getValueAndCheckMin(value, 0) != OFCommandLine::VS_Normal) return false;
    opt.objectGrace = static_cast<int>(value);
  }
  if (cmd.findOption("--min-rate") &&
      cmd.getValueAndCheckMin(opt.minRateKB, 0) != OFCommandLine::VS_Normal)
    return false;
  if (cmd.findOption("--min-free") &&
      cmd.getValueAndCheckMin(opt.minFreeMB, 0) != OFCommandLine::VS_Normal)
    return false;
  // The text belongs to the command line object, which ends with this function, so it is copied
  // into a std::string. The other text options are kept the same way.
  if (cmd.findOption("--aetitle")) {
    const char* t = nullptr;
    cmd.getValue(t);
    opt.respondingTitle = t;
  }
  if (cmd.findOption("--max-pdu") &&
      cmd.getValueAndCheckMinMax(opt.maxPDU, ASC_MINIMUMPDUSIZE, ASC_MAXIMUMPDUSIZE) !=
          OFCommandLine::VS_Normal)
    return false;
  if (cmd.findOption("--disable-host-lookup")) opt.hostLookup = false;
  if (cmd.findOption("--refuse")) opt.refuse = true;
  if (cmd.findOption("--reject")) opt.reject = true;
  if (cmd.findOption("--ignore")) opt.ignore = true;
  if (cmd.findOption("--sleep-after")) cmd.getValueAndCheckMin(opt.sleepAfter, 0);
  if (cmd.findOption("--sleep-during")) cmd.getValueAndCheckMin(opt.sleepDuring, 0);
  if (cmd.findOption("--abort-after")) opt.abortAfter = true;
  if (cmd.findOption("--abort-during")) opt.abortDuring = true;
  if (cmd.findOption("--promiscuous")) opt.promiscuous = true;
  if (cmd.findOption("--uid-padding")) opt.uidPadding = true;
  if (cmd.findOption("--output-directory")) {
    const char* d = nullptr;
    cmd.getValue(d);
    opt.outputDirectory = d;
  }

  cmd.beginOptionBlock();
  if (cmd.findOption("--normal")) opt.bitPreserving = false;
  if (cmd.findOption("--bit-preserving")) opt.bitPreserving = true;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--write-file")) opt.useMetaheader = true;
  if (cmd.findOption("--write-dataset")) opt.useMetaheader = false;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--write-xfer-same")) opt.writeXfer = EXS_Unknown;
  if (cmd.findOption("--write-xfer-little")) opt.writeXfer = EXS_LittleEndianExplicit;
  if (cmd.findOption("--write-xfer-big")) opt.writeXfer = EXS_BigEndianExplicit;
  if (cmd.findOption("--write-xfer-implicit")) opt.writeXfer = EXS_LittleEndianImplicit;
  if (cmd.findOption("--write-xfer-deflated")) opt.writeXfer = EXS_DeflatedLittleEndianExplicit;
  cmd.endOptionBlock();
  // Comes after the transfer syntax block because it judges the syntax that won there:
  // --write-xfer-deflated --write-xfer-little --compression-level 5 is refused, since little
  // endian is what remains.
  if (cmd.findOption("--compression-level")) {
    if (opt.writeXfer != EXS_DeflatedLittleEndianExplicit) {
      fail("error: --compression-level only allowed with --write-xfer-deflated");
      return false;
    }
    OFCmdUnsignedInt level = 0;
    if (cmd.getValueAndCheckMinMax(level, 0, 9) != OFCommandLine::VS_Normal) return false;
    // Levels run from 0 to 9, which leaves -1 free to mean that the process-wide level is not
    // touched. Level 0 is therefore a real setting.
    opt.compressionLevel = static_cast<int>(level);
  }
  cmd.beginOptionBlock();
  if (cmd.findOption("--enable-new-vr")) opt.newVRs = 1;
  if (cmd.findOption("--disable-new-vr")) opt.newVRs = 0;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--group-length-recalc")) opt.groupLength = EGL_recalcGL;
  if (cmd.findOption("--group-length-create")) opt.groupLength = EGL_withGL;
  if (cmd.findOption("--group-length-remove")) opt.groupLength = EGL_withoutGL;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--length-explicit")) opt.lengthEncoding = EET_ExplicitLength;
  if (cmd.findOption("--length-undefined")) opt.lengthEncoding = EET_UndefinedLength;
  cmd.endOptionBlock();
  cmd.beginOptionBlock();
  if (cmd.findOption("--padding-off")) opt.padding = EPD_withoutPadding;
  if (cmd.findOption("--padding-create")) {
    cmd.getValueAndCheckMin(opt.filePad, 0);
    cmd.getValueAndCheckMin(opt.itemPad, 0);
    opt.padding = EPD_withPadding;
  }
  cmd.endOptionBlock();

  cmd.beginOptionBlock();
  if (cmd.findOption("--sort-on-study-uid")) {
    const char* p = nullptr;
    cmd.getValue(p);
    opt.sortPrefix = p;
    opt.sortMode = 1;
  }
  if (cmd.findOption("--sort-on-patientname")) opt.sortMode = 2;
  if (cmd.findOption("--sort-on-patient-study-series")) opt.sortMode = 3;
  cmd.endOptionBlock();
  // Tests the values that came out of the blocks, not the mere presence of the options:
  // --bit-preserving --normal --sort-on-patientname passes, because --normal has set bitPreserving
  // back to false.
  if (opt.sortMode != 0 && opt.bitPreserving) {
    fail("error: sorting and --bit-preserving cannot be combined");
    return false;
  }
  cmd.beginOptionBlock();
  if (cmd.findOption("--default-filenames")) opt.uniqueFilenames = false;
  if (cmd.findOption("--unique-filenames")) opt.uniqueFilenames = true;
  cmd.endOptionBlock();
  if (cmd.findOption("--timenames") && opt.uniqueFilenames) {
    fail("error: --timenames and --unique-filenames cannot be combined");
    return false;
  }
  if (cmd.findOption("--filename-extension")) {
    const char* e = nullptr;
    cmd.getValue(e);
    opt.extension = e;
  }
  // --exec-on-reception, --exec-on-eostudy, --rename-on-eostudy and --exec-sync are
  // accepted without effect: the server never runs commands or renames studies.
  if (cmd.findOption("--eostudy-timeout") && opt.sortMode == 0) {
    fail("error: --eostudy-timeout only in combination with --sort-conc-studies, "
         "--sort-on-study-uid, --sort-on-patientname, --exec-on-eostudy or --rename-on-eostudy");
    return false;
  }
  return true;
}

// Checks the folder once per run, before the port is taken. stat follows symbolic links, so a link
// that leads to a directory is accepted.
bool checkOutputDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fail("specified output directory does not exist");
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    fail("specified output directory is not writeable");
    return false;
  }
  return true;
}

// The listening socket on the configured interface; -1 on failure (logged).
int openListenSocket(const char* bindAddress, unsigned port) {
  // Builds an IPv4 address in network byte order. inet_pton takes numeric text only, so a host
  // name as bind address ends in the failure below rather than in a name lookup.
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bindAddress == nullptr || bindAddress[0] == '\0') {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, bindAddress, &addr.sin_addr) != 1) {
    log("cannot create network: bad interface address");
    return -1;
  }
  // Non-blocking because the main loop accepts until the call fails; on a blocking socket the
  // accept after the last pending connection would hang the server thread, and with it the stop
  // flag and all deadlines. Close-on-exec keeps the port from being inherited by programs the
  // process starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    log("cannot create network: %s", strerror(errno));
    return -1;
  }
  int one = 1;
  // The storage main is run again and again on the same port. Without this, bind could fail with
  // "address in use" while connections of the previous run linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno before the message is chosen.
    const int err = errno;
    close(fd);
    if (err == EACCES && port < 1024)
      log("cannot listen on port %u, insufficient privileges", port);
    else
      log("cannot create network: %s", strerror(err));
    return -1;
  }
  if (listen(fd, 64) != 0) {
    log("cannot create network: %s", strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Gives the address without the port, so all connections from one host yield the same text. The
// known-node check and the per-address limits compare that text.
std::string peerAddress(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// Uses the steady clock, so setting the system time neither cuts a peer early nor keeps one
// longer.
long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Who is served. Every accepted connection first waits here while the server thread reads
// its association request (several at once, each within a deadline); a whole request is
// served on a thread of its own, as long as its address and the server have room. Where
// they have none, the association that has been idle longest (no command and no object
// for a moment) makes room, so idle peers cannot keep others out; a request that finds
// no room in time is rejected as over the local limit.
class Admission {
 public:
  // The network is not owned and must live until finish() has returned; the options and limits are
  // copied.
  Admission(T_ASC_Network* net, const Options& opt, const PeerLimits& limits)
      : net_(net), opt_(opt), limits_(limits) {}

  // Takes the descriptor over: from here on it is closed by drop(), finish() or a failed serve(),
  // or goes to acceptAssociation. Complete requests that wait for room count and can be dropped
  // like incomplete ones.
  void add(int fd, const std::string& address) {
    // The oldest waiting connection of the address, or of all, gives way.
    size_t ofAddress = 0;
    // Adds 1 for each match, as the comparison yields a bool. With 16 waiting from this address
    // its oldest goes and the new one makes 16 again. If 128 were waiting in all, that drop leaves
    // 127, so the second test does not remove another.
    for (const Waiting& w : waiting_) ofAddress += w.address == address;
    if (ofAddress >= admit_.waitingPerAddress) dropOldest(&address);
    if (waiting_.size() >= admit_.waitingTotal) dropOldest(nullptr);
    waiting_.push_back(Waiting{fd, address, Clock::now(), std::string(), false, {}});
  }

  // The connections whose request is still coming in.
  void pollSet(std::vector<pollfd>& fds) const {
    // Complete requests are left out: nothing more is read from them here, so further data or a
    // hang-up would make poll return at once, round after round.
    for (const Waiting& w : waiting_)
      if (!w.complete) fds.push_back(pollfd{w.fd, POLLIN, 0});
  }

  // Finds the connection by its descriptor; one that is no longer waiting is ignored. The function
  // returns straight after a drop because the iterator is then invalid.
  void onReadable(int fd) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->fd != fd) continue;
      if (!readRequest(*it)) drop(it, nullptr);
      return;
    }
  }

  // Deadlines, room and the threads that ended.
  void tick() {
    // Ended associations go first, so the room they leave can be given away in this same pass.
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [](const std::shared_ptr<PeerSession>& s) {
                                    return s->finished.load();
                                  }),
                   running_.end());
    // The list is in order of arrival, so among complete requests the longest waiting is offered
    // room first. Each path either advances the iterator or takes the next one from drop() or
    // reject().
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      Waiting& w = *it;
      if (!w.complete) {
        // Measured from the accept, not from the last byte, so a peer that sends its request a
        // byte at a time gains nothing by it.
        if (msSince(w.since) > opt_.requestTimeout * 1000LL) {
          it = drop(it, "request not complete in time");
          continue;
        }
        ++it;
        continue;
      }
      // Counts the associations being served from this address; room needs both this count and the
      // total below their limits.
      size_t ofAddress = 0;
      for (const auto& s : running_) ofAddress += s->address == w.address;
      if (ofAddress < admit_.perAddress && running_.size() < admit_.total) {
        // The iterator moves on before its element is erased, which a list allows. The erase does
        // not close the socket: serve() has taken the descriptor over, and closes it itself if no
        // thread could be started.
        std::list<Waiting>::iterator served = it++;
        serve(*served);
        waiting_.erase(served);
        continue;
      }
      // Only asks an association to go; the room appears in a later pass, once that one has
      // finished. If the address is at its own limit, only one of its own associations can help:
      // with 16 served from it, ending another host's would still leave 16.
      makeRoom(w, ofAddress >= admit_.perAddress);
      // The start is the accept here too, not the moment the request was complete: a request that
      // took 8 seconds to arrive has 12 of the 20 left to wait for room.
      if (msSince(w.since) > admit_.waitSeconds * 1000LL) {
        it = reject(it);
        continue;
      }
      ++it;
    }
  }

  bool busy() const { return !waiting_.empty(); }

  // At the end of the run: the waiting go, the served finish (they see the stop flag).
  void finish() {
    // Connections still waiting are closed without an answer. The wait that follows is needed
    // because the serving threads use the network and workers_, both of which go away soon after
    // this returns.
    for (const Waiting& w : waiting_) close(w.fd);
    waiting_.clear();
    std::unique_lock<std::mutex> lock(workers_.mutex);
    workers_.done.wait(lock, [this] { return workers_.running == 0; });
  }

 private:
  // A connection accepted but not yet served. Its descriptor is a plain number, so erasing the
  // element alone would leave the socket open. makingRoom is weak so that a waiting request does
  // not keep an ended session alive.
  struct Waiting {
    int fd;
    std::string address;
    Clock::time_point since;
    std::string bytes;  // of the association request
    bool complete;
    std::weak_ptr<PeerSession> makingRoom;  // the association asked to go for it
  };
  // One address may hold at most half of the served places (16 of 32), so a single host cannot
  // take them all.
  struct Limits {
    size_t perAddress = 16;         // associations served at once from one address
    size_t total = 32;              // and from all
    size_t waitingPerAddress = 16;  // connections waiting from one address
    size_t waitingTotal = 128;
    long long idleMs = 1000;        // an association idle this long makes room
    int waitSeconds = 20;           // a whole request waits at most this long for room
  };
  // Counts threads, whereas running_ lists sessions. A session counts as finished slightly before
  // its thread has let go of this object, so finish() has to wait on this count.
  struct Workers {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;  // guarded by mutex
  };

  // Reads what has come of the request; false when the connection is no peer's request.
  bool readRequest(Waiting& w) {
    // Reads until the request is whole or nothing more has arrived, and keeps the partial bytes
    // for the next call.
    for (;;) {
      // The PDU starts with six bytes: type, a reserved byte and a four-byte big-endian length of
      // the rest. Those are fetched first, then exactly the rest: length bytes 00 00 00 CD mean
      // 205, so need becomes 211 and recv asks for at most 205 more. Nothing beyond the request is
      // taken from the socket, so what follows is left for the library.
      size_t need = 6;
      if (w.bytes.size() >= 6) {
        const uint8_t* h = reinterpret_cast<const uint8_t*>(w.bytes.data());
        const uint32_t length = static_cast<uint32_t>(h[2]) << 24 | static_cast<uint32_t>(h[3]) << 16 |
                                static_cast<uint32_t>(h[4]) << 8 | h[5];
        // Type 1 is an association request. The length is checked before any of the body is read,
        // which bounds the memory a waiting connection can take to about 1 MiB.
        if (h[0] != 0x01 || length > kMaxRequestBytes) return false;
        need = 6 + length;
      }
      // Testing need > 6 keeps a header that announces a length of zero from passing as a whole
      // request.
      if (w.bytes.size() == need && need > 6) {
        w.complete = true;
        return true;
      }
      char buf[16 * 1024];
      // Accepted sockets are blocking, so each read has to ask not to wait; otherwise one slow
      // peer would stop the thread that watches all the others.
      const ssize_t n = recv(w.fd, buf, std::min(sizeof buf, need - w.bytes.size()), MSG_DONTWAIT);
      // Nothing there at the moment is no failure: the connection stays in the list, and tick()
      // cuts it if the rest does not come in time.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      // Zero means the peer closed its side before the request was whole.
      if (n <= 0) return false;
      w.bytes.append(buf, static_cast<size_t>(n));
    }
  }

  // Closes and removes a waiting connection and returns the one after it, so loops can go on. A
  // null reason means it goes without a log line.
  std::list<Waiting>::iterator drop(std::list<Waiting>::iterator it, const char* why) {
    if (why != nullptr)
      logLimited(std::string("request cut: ") + why + "|" + it->address,
                 "association request from %s cut: %s", it->address.c_str(), why);
    close(it->fd);
    return waiting_.erase(it);
  }

  // New connections are added at the end, so the first match is the oldest. A null address matches
  // every connection.
  void dropOldest(const std::string* address) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (address != nullptr && it->address != *address) continue;
      drop(it, "too many connections waiting");
      return;
    }
  }

  // A-ASSOCIATE-RJ: rejected transient, by the service provider, local limit exceeded.
  std::list<Waiting>::iterator reject(std::list<Waiting>::iterator it) {
    static const unsigned char kReject[] = {0x03, 0, 0, 0, 0, 4, 0, 0x02, 0x03, 0x02};
    // Sent without waiting, so a peer that does not read cannot hold the server thread, and
    // without SIGPIPE if it has already gone. The result is not needed because the connection is
    // closed next either way.
    send(it->fd, kReject, sizeof kReject, MSG_DONTWAIT | MSG_NOSIGNAL);
    return drop(it, "no room for the association in time");
  }

  // Each waiting request has at most one association on its way out. Without this check every
  // pass, some 50 ms apart, would ask a further one to go while the first is still ending.
  void makeRoom(Waiting& w, bool fromItsAddress) {
    if (auto asked = w.makingRoom.lock())
      if (!asked->finished.load()) return;  // already on its way out
    // Picks the longest idle among the evictable sessions, limited to the request's own address
    // when that is what is full.
    std::shared_ptr<PeerSession> idlest;
    for (const auto& s : running_) {
      if (fromItsAddress && s->address != w.address) continue;
      if (!s->evictable(admit_.idleMs)) continue;
      if (!idlest || s->idleMs() > idlest->idleMs()) idlest = s;
    }
    // With nobody idle the request just keeps waiting; a later pass tries again until its time is
    // up.
    if (!idlest) return;
    idlest->evict.store(true);
    w.makingRoom = idlest;
  }

  // Hands a complete request to a thread of its own. The caller must have checked that there is
  // room.
  void serve(Waiting& w) {
    auto session = std::make_shared<PeerSession>(w.address, limits_);
    // These bytes have already left the socket, so the session carries them and the library's
    // connection reads them first, as if they had just arrived.
    session->prefetch.swap(w.bytes);
    {
      // Counted before the thread exists; counted inside it, finish() could see zero while a
      // thread is just about to start.
      std::lock_guard<std::mutex> lock(workers_.mutex);
      ++workers_.running;
    }
    // The thread gets copies and the worker pointer instead of this object, so waiting_ and
    // running_ stay with the server thread and need no lock.
    T_ASC_Network* net = net_;
    Workers* workers = &workers_;
    const int fd = w.fd;
    try {
      std::thread([net, opt = opt_, session, fd, workers] {
        setCurrentPeer(session.get());
        acceptAssociation(net, opt, session, fd);
        setCurrentPeer(nullptr);
        // Set only once the library is done with the connection, as the next tick() then gives the
        // place to someone else.
        session->finished.store(true);
        // The last thing the thread does with shared state. Notifying while the mutex is held
        // keeps finish() from returning, and the condition variable from being destroyed, before
        // notify_all is done.
        std::lock_guard<std::mutex> lock(workers->mutex);
        --workers->running;
        workers->done.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      logLimited("not served|" + w.address, "association from %s not served: %s",
                 w.address.c_str(), e.what());
      // The thread never started, so the descriptor is still ours and the count has to be taken
      // back. No notification is needed, because finish() runs on this same thread.
      close(fd);
      std::lock_guard<std::mutex> lock(workers_.mutex);
      --workers_.running;
      return;
    }
    // The association may already be over by now; the next tick() then removes it.
    running_.push_back(session);
  }

  T_ASC_Network* const net_;
  const Options opt_;
  const PeerLimits limits_;
  const Limits admit_{};
  std::list<Waiting> waiting_;
  // Touched by the server thread only; the serving threads reach their session through their own
  // shared pointer.
  std::vector<std::shared_ptr<PeerSession>> running_;  // served, until finished
  Workers workers_;
};

}  // namespace

// One complete run. Every failure before the loop gives Failed after releasing what was opened so
// far; a run that ends through a stop flag gives Stopped.
RunResult runStorageMain(int argc, char** argv) {
  Options opt;
  if (!parseOptions(argc, argv, opt)) return RunResult::Failed;
  // Process-wide: every file the program writes (received objects among them) is encoded
  // by it.
  if (opt.newVRs == 1) dcmEnableGenerationOfNewVRs();
  if (opt.newVRs == 0) dcmDisableGenerationOfNewVRs();
  if (opt.compressionLevel >= 0) dcmZlibCompressionLevel.set(opt.compressionLevel);
  dcmServerConfig* cfg = config();
  if (cfg == nullptr) return RunResult::Failed;
  // The silence limit bounds every wait on a peer, also the association request, so that
  // stop() is never held up by a stalled peer for long.
  opt.acseTimeout = std::min(opt.acseTimeout, opt.dimseTimeout);
  PeerLimits limits;
  limits.silenceSeconds = opt.dimseTimeout;
  limits.idleSeconds = opt.idleTimeout;
  limits.graceSeconds = opt.objectGrace;
  // Widened before the multiplication, so a large rate cannot overflow a 32-bit type. 16 KiB/s
  // becomes 16384 bytes per second.
  limits.minBytesPerSecond = static_cast<unsigned long long>(opt.minRateKB) * 1024;
  if (!checkOutputDirectory(opt.outputDirectory)) return RunResult::Failed;

  const int listenFd = openListenSocket(cfg->bindAddress, static_cast<unsigned>(opt.port));
  if (listenFd < 0) return RunResult::Failed;

  T_ASC_Network* net = nullptr;
  // With an external socket handle set, the library opens no listening socket of its own
  // (it would listen on all interfaces); connections come from ours. The handle is only
  // a marker here: the library neither uses nor closes it.
  dcmExternalSocketHandle.set(listenFd);
  OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, 0, opt.acseTimeout, &net);
  // Reset at once, on failure too, because the handle is process-wide: a network created later
  // would otherwise take it for its own.
  dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
  if (cond.bad()) {
    log("cannot create network: %s", cond.text());
    close(listenFd);
    return RunResult::Failed;
  }
  // Has to happen before the first association, since the deadlines work through the connections
  // this layer makes.
  if (!usePeerDeadlines(net)) {
    log("cannot create network: transport layer refused");
    ASC_dropNetwork(&net);
    close(listenFd);
    return RunResult::Failed;
  }

  // Peers' host names are not looked up: a lookup waits on whatever name server the
  // peer's address leads to.
  dcmDisableGethostbyaddr.set(OFTrue);
  RunResult result = RunResult::Stopped;
  {
    // The inner scope ends the admission object before the network it points to is dropped.
    Admission admission(net, opt, limits);
    std::vector<pollfd> fds;
    while (!stopFlag().load() && !networkStop().load()) {
      // Entry 0 is always the listening socket, followed by the incomplete requests. The set is
      // rebuilt each round because connections come and go in between.
      fds.assign(1, pollfd{listenFd, POLLIN, 0});
      admission.pollSet(fds);
      // The time-out also limits how late a stop is noticed: about 250 ms with nobody waiting.
      const int n = poll(fds.data(), fds.size(), admission.busy() ? kBusySliceMs : kAcceptSliceMs);
      // An interrupted poll is no failure. With n negative both loops below are skipped, but
      // tick() still runs and the deadlines are kept.
      if (n < 0 && errno != EINTR) {
        log("cannot wait for associations: %s", strerror(errno));
        result = RunResult::Failed;
        break;
      }
      // Must come before the accepts: a descriptor closed here can be given out again by accept4,
      // and a poll result handled after that would be applied to the wrong connection.
      for (size_t i = 1; n > 0 && i < fds.size(); ++i)
        if (fds[i].revents != 0) admission.onReadable(fds[i].fd);
      while (n > 0 && (fds[0].revents & POLLIN) != 0) {
        sockaddr_in from;
        socklen_t len = sizeof from;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        // Usually the queue is empty. Other errors, such as too few descriptors, also just end
        // this round, and the next poll tries again.
        if (fd < 0) break;
        const std::string peer = peerAddress(from);
        // Only the address can be judged here, as the calling title comes with the request, which
        // has not been read yet.
        if (!knownNodeAccepted(peer, std::string(), false)) {
          logLimited("unknown node|" + peer, "connection refused: unknown node at %s", peer.c_str());
          close(fd);
          continue;
        }
        admission.add(fd, peer);
        // Its request may be there already.
        admission.onReadable(fd);
      }
      // Runs after the reads and accepts, so a request completed in this round can be served
      // without waiting for the next poll.
      admission.tick();
      flushLimitedLogs();
    }
    // Also reached after a failed poll. No stop flag need be set then, so the wait can last as
    // long as the associations still being served.
    admission.finish();
  }
  flushLimitedLogs();

  cond = ASC_dropNetwork(&net);
  // Only logged: the result of the run stays what the loop made it.
  if (cond.bad()) OFLOG_FATAL(logger(), "cannot drop network: " << cond.text());
  close(listenFd);
  return result;
}

}  // namespace storage
}  // namespace dcmSDK
