#pragma once
// Helpers of the DICOM network tests: a recorder behind the layer's hooks, generated CT
// series, and dcmdump read-back.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "public/dcmtk/app/dcmImageRecord.h"

namespace zxdcm {

struct RecordedEvent {
  uint64_t code;
  std::string text;
};

/// Installs hooks that record every event (records of event 3 are copied and freed) and
/// log line; removes them on destruction. One at a time.
class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  /// Waits until pred() holds (checked on every event and log line, and every 50 ms).
  bool waitFor(const std::function<bool()>& pred, double seconds);
  size_t count(uint64_t code);
  std::vector<RecordedEvent> events();
  std::vector<dcmSDK::dcmImageRecord> records();
  std::vector<std::string> logLines();
  void clear();
};

/// One generated CT series of unsigned 12-bit images.
struct CtSeries {
  std::string patientName = "Test^Case";
  std::string patientID = "123";
  std::string studyUID = "1.2.826.0.1.3680043.10.511.1";
  std::string seriesUID = "1.2.826.0.1.3680043.10.511.1.2";
  int rows = 64;
  int columns = 64;
  /// Window Center and Width, stored when not empty.
  std::string windowCenter;
  std::string windowWidth;
};

enum class Encoding { ExplicitLittle, ImplicitLittle, JpegLossless, Jpeg2000Lossless };

/// Writes `count` images into `dir` as ct<i>.dcm; returns their paths (empty on failure).
/// SOP instance UIDs are the series UID + "." + (i + 1).
std::vector<std::string> writeCtSeries(const std::string& dir, const CtSeries& s, int count,
                                       Encoding enc);

/// Writes one CT image with the given SOP instance UID and patient name (as given, no
/// check), explicit little endian. Returns false on failure.
bool writeCtImage(const std::string& path, const CtSeries& s, const std::string& sopUID,
                  int rows = 64, int columns = 64);

/// Element values of a DICOM file as dcmdump prints them: tag text "(gggg,eeee)" to the
/// value between the brackets (or the whole rest of the line when there are none).
/// Meta header elements are skipped. Empty when dcmdump fails.
std::map<std::string, std::string> dumpDataset(const std::string& path);
/// The same for a data set printed as text (event 5).
std::map<std::string, std::string> parseDump(const std::string& text);

/// Regular files below dir (recursively), as paths relative to dir, sorted.
std::vector<std::string> listFiles(const std::string& dir);

/// Waits until a peer listens on `port`, without connecting to it (a single-process peer
/// would have to serve the probe first); false when it does not come up.
bool waitForPort(int port);

// Raw PDUs, for test peers that write their messages themselves.
/// The socket of this process connected to `port` (the library keeps its own to itself).
int socketTo(int port);
/// One element of a command or data set in implicit VR little endian, group 0000 or 0008.
void putTag(std::string& out, uint16_t element, const std::string& value, uint16_t group = 0);
std::string us(uint16_t v);
std::string be32(uint32_t v);
/// The header of a P-DATA-TF PDU with one PDV of `dataBytes` bytes.
std::string pdvHeader(uint8_t presentationContext, bool command, size_t dataBytes,
                      bool last = true);
bool sendAll(int fd, const std::string& bytes);
/// The command of a C-STORE request for a CT image (message id 1), in implicit VR.
std::string storeCommand(const std::string& sopInstance);

/// Standard output and error of this process (file descriptors 1 and 2), collected into
/// a file while it lives; restore() gives them back and returns what was written.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string restore();

 private:
  std::string file_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

/// The resident size of this process in KiB, or its peak since resetPeakResident().
long residentKiB(bool peak);
/// False when the system cannot reset the peak.
bool resetPeakResident();

}  // namespace zxdcm
