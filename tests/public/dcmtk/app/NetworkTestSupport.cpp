/*
 * Supports the network tests with recorded events, sample files, raw protocol bytes and process
 * probes. The hook callbacks append to globals under one mutex and wake EventRecorder::waitFor();
 * since the globals are shared, only one recorder should live at a time. The CT writers fill a
 * data set and save it, with outside tools for the compressed encodings, and dumpDataset() turns
 * files into maps that can be compared. The byte builders compose a C-STORE request piece by piece
 * for sendAll().
 */
#include "tests/public/dcmtk/app/NetworkTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace zxdcm {
namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<RecordedEvent> g_events;            // guarded by g_mutex
std::vector<dcmSDK::dcmImageRecord> g_records;  // guarded by g_mutex
std::vector<std::string> g_log;                 // guarded by g_mutex

// For kEventImageStored `text` is no string but a pointer to a heap record, which is copied and
// then deleted here; the event is kept with empty text. Record and event go in under one lock, so
// a test that sees the event also finds the record.
void onEvent(uint64_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (code == dcmSDK::kEventImageStored) {
    // The record is ours from here on.
    dcmSDK::dcmImageRecord* rec =
        reinterpret_cast<dcmSDK::dcmImageRecord*>(const_cast<char*>(text));
    g_records.push_back(*rec);
    delete rec;
    g_events.push_back({code, std::string()});
  } else {
    g_events.push_back({code, text ? text : ""});
  }
  g_cv.notify_all();
}

void onLog(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.push_back(line);
  g_cv.notify_all();
}

}  // namespace

// Clears before the callbacks are set: leftovers of an earlier recorder go, and an event that
// arrives right after registration is not wiped.
EventRecorder::EventRecorder() {
  clear();
  dcmSDK::setLogCallback(&onLog);
  dcmSDK::setEventCallback(&onEvent);
}

EventRecorder::~EventRecorder() {
  dcmSDK::setEventCallback(nullptr);
  dcmSDK::setLogCallback(nullptr);
}

// `pred` runs without the lock because count(), events() and the like take g_mutex themselves and
// would deadlock. A notification between `pred` and the wait can thus be missed, so each wait is
// capped at 50 ms. With 0.12 seconds and no events it checks at about 0, 50 and 100 ms, and a last
// time at the deadline.
bool EventRecorder::waitFor(const std::function<bool()>& pred, double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (true) {
    if (pred()) return true;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      lock.unlock();
      return pred();
    }
  }
}

size_t EventRecorder::count(uint64_t code) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<size_t>(std::count_if(g_events.begin(), g_events.end(),
                                           [code](const RecordedEvent& e) { return e.code == code; }));
}

// Returns a copy, so the caller can walk it while callbacks go on appending.
std::vector<RecordedEvent> EventRecorder::events() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

std::vector<dcmSDK::dcmImageRecord> EventRecorder::records() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

std::vector<std::string> EventRecorder::logLines() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_log;
}

void EventRecorder::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.clear();
  g_records.clear();
  g_log.clear();
}

static bool fillCt(DcmDataset* ds, const CtSeries& s, const std::string& sop, int index,
                   int rows, int columns) {
  bool ok = true;
  // `ok` latches: after the first failure the later insertions are skipped and the function
  // returns false.
  auto put = [&](const DcmTagKey& tag, const std::string& v) {
    ok = ok && ds->putAndInsertString(tag, v.c_str()).good();
  };
  put(DCM_SOPClassUID, UID_CTImageStorage);
  put(DCM_SOPInstanceUID, sop);
  put(DCM_StudyInstanceUID, s.studyUID);
  put(DCM_SeriesInstanceUID, s.seriesUID);
  put(DCM_PatientName, s.patientName);
  put(DCM_PatientID, s.patientID);
  put(DCM_PatientBirthDate, "19700101");
  put(DCM_PatientSex, "O");
  put(DCM_Modality, "CT");
  put(DCM_StudyDate, "20240102");
  put(DCM_StudyTime, "101112.123");
  put(DCM_SeriesDate, "20240102");
  put(DCM_SeriesTime, "101213.5");
  put(DCM_StudyID, " 42 ");
  put(DCM_StudyDescription, "Chest");
  put(DCM_SeriesDescription, "Axial 1mm");
  put(DCM_InstanceNumber, std::to_string(index + 1));
  put(DCM_ImagePositionPatient, "0\\0\\" + std::to_string(index));
  put(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
  put(DCM_PixelSpacing, "0.5\\0.5");
  put(DCM_SliceThickness, "1");
  put(DCM_PhotometricInterpretation, "MONOCHROME2");
  if (!s.windowCenter.empty()) put(DCM_WindowCenter, s.windowCenter);
  if (!s.windowWidth.empty()) put(DCM_WindowWidth, s.windowWidth);
  put(DCM_RescaleIntercept, "-1024");
  put(DCM_RescaleSlope, "1");
  ok = ok && ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good();
  ok = ok && ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(rows)).good();
  ok = ok && ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(columns)).good();
  ok = ok && ds->putAndInsertUint16(DCM_BitsAllocated, 16).good();
  ok = ok && ds->putAndInsertUint16(DCM_BitsStored, 12).good();
  ok = ok && ds->putAndInsertUint16(DCM_HighBit, 11).good();
  ok = ok && ds->putAndInsertUint16(DCM_PixelRepresentation, 0).good();
  std::vector<Uint16> px(static_cast<size_t>(rows) * columns);
  // Seeded by the slice index, so the noise is the same on every run but differs between slices.
  uint32_t seed = 301u + static_cast<uint32_t>(index);
  for (size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const int x = static_cast<int>(i % columns), y = static_cast<int>(i / columns);
    // A ramp plus noise of 0 to 15, cut to the 12 bits stored. For x = 2, y = 3, index = 1 the
    // ramp is 62 + 51 + 7 = 120; x = 150 alone gives 4650, which wraps to 554.
    px[i] = static_cast<Uint16>((x * 31 + y * 17 + index * 7 + ((seed >> 16) & 15)) & 0x0FFF);
  }
  ok = ok && ds->putAndInsertUint16Array(DCM_PixelData, px.data(),
                                         static_cast<unsigned long>(px.size())).good();
  return ok;
}

// The size comes from `rows` and `columns`, not from `s`, and the image is always slice 0. The
// directory must exist, as it is not created here.
bool writeCtImage(const std::string& path, const CtSeries& s, const std::string& sopUID,
                  int rows, int columns) {
  DcmFileFormat ff;
  if (!fillCt(ff.getDataset(), s, sopUID, 0, rows, columns)) return false;
  return ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// Wraps a JPEG 2000 code stream made by opj_compress as the pixel data of `src`.
static bool toJpeg2000(const std::string& src, const std::string& dst, const std::string& work) {
  DcmFileFormat ff;
  if (ff.loadFile(src.c_str()).bad()) return false;
  DcmDataset* ds = ff.getDataset();
  Uint16 rows = 0, cols = 0;
  const Uint16* px = nullptr;
  unsigned long n = 0;
  ds->findAndGetUint16(DCM_Rows, rows);
  ds->findAndGetUint16(DCM_Columns, cols);
  if (ds->findAndGetUint16Array(DCM_PixelData, px, &n).bad()) return false;
  const std::string pgm = work + ".pgm", j2k = work + ".j2k";
  {
    // The block closes the file before opj_compress reads it. A PGM maximum above 255 means two
    // bytes per sample, high byte first. `px` points into the data set, so it must be used before
    // the pixel data is replaced below.
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n" << cols << " " << rows << "\n4095\n";
    for (unsigned long i = 0; i < n; ++i) {
      const char be[2] = {static_cast<char>(px[i] >> 8), static_cast<char>(px[i] & 0xFF)};
      out.write(be, 2);
    }
  }
  zxtest::RunResult r = zxtest::run({"opj_compress", "-i", pgm, "-o", j2k}, 60);
  if (r.exitCode != 0) return false;
  std::string bytes;
  if (!zxtest::readFile(j2k, &bytes)) return false;
  if (bytes.size() % 2) bytes.push_back('\0');
  // Ownership moves up with each insertion: the sequence owns its items, the pixel data the
  // sequence, and the data set the pixel data. With the stream as original representation, saving
  // in the same syntax needs no encoder.
  DcmPixelSequence* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
  seq->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
  DcmPixelItem* frag = new DcmPixelItem(DCM_PixelItemTag);
  frag->putUint8Array(reinterpret_cast<const Uint8*>(bytes.data()),
                      static_cast<unsigned long>(bytes.size()));
  seq->insert(frag);
  DcmPixelData* pd = new DcmPixelData(DCM_PixelData);
  pd->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
  ds->insert(pd, OFTrue);
  return ff.saveFile(dst.c_str(), EXS_JPEG2000LosslessOnly).good();
}

// Slice 0 becomes ct0.dcm with the series UID plus ".1". Encodings other than explicit little
// endian are first saved as "<path>.plain", then converted or renamed to the final path. Any
// failure returns an empty list but leaves the files already written.
std::vector<std::string> writeCtSeries(const std::string& dir, const CtSeries& s, int count,
                                       Encoding enc) {
  std::vector<std::string> paths;
  // The result is ignored, so an existing directory will do.
  mkdir(dir.c_str(), 0700);
  for (int i = 0; i < count; ++i) {
    const std::string sop = s.seriesUID + "." + std::to_string(i + 1);
    const std::string path = dir + "/ct" + std::to_string(i) + ".dcm";
    const std::string plain = enc == Encoding::ExplicitLittle ? path : path + ".plain";
    DcmFileFormat ff;
    if (!fillCt(ff.getDataset(), s, sop, i, s.rows, s.columns)) return {};
    const E_TransferSyntax xfer =
        enc == Encoding::ImplicitLittle ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit;
    if (ff.saveFile(plain.c_str(), xfer).bad()) return {};
    if (enc == Encoding::JpegLossless) {
      if (zxtest::run({"dcmcjpeg", "+e1", plain, path}, 60).exitCode != 0) return {};
      unlink(plain.c_str());
    } else if (enc == Encoding::Jpeg2000Lossless) {
      if (!toJpeg2000(plain, path, path)) return {};
      unlink(plain.c_str());
      unlink((path + ".pgm").c_str());
      unlink((path + ".j2k").c_str());
    } else if (enc == Encoding::ImplicitLittle) {
      rename(plain.c_str(), path.c_str());
    }
    paths.push_back(path);
  }
  return paths;
}

// Reads lines such as "(0010,0020) LO [INNER]  # 6, 1 PatientID". The tag takes 11 characters, and
// the value starts at 15, after a blank, the VR and another blank; here it is INNER. Indentation
// does not matter, so elements in nested items land in the same flat map.
std::map<std::string, std::string> parseDump(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  bool meta = false;
  while (std::getline(in, line)) {
    if (line.find("# Dicom-Meta-Information-Header") != std::string::npos) meta = true;
    if (line.find("# Dicom-Data-Set") != std::string::npos) meta = false;
    const size_t p = line.find('(');
    if (meta || p == std::string::npos || line.size() < p + 11 || line[p + 5] != ',' ||
        line[p + 10] != ')')
      continue;
    std::string tag = line.substr(p, 11);
    std::string rest = line.size() > p + 15 ? line.substr(p + 15) : std::string();
    std::string value;
    if (!rest.empty() && rest[0] == '[') {
      // Takes the last bracket before the last " #", so a value may itself contain either.
      const size_t close = rest.rfind(']', rest.find(" #") == std::string::npos
                                               ? std::string::npos
                                               : rest.rfind(" #"));
      value = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (rest.compare(0, 20, "(no value available)") == 0) {
      // Tested before the branch below, which would drop it for its opening bracket; an empty
      // element must stay visible in the map.
      value.clear();
    } else if (rest[0] == '(' || tag.compare(0, 5, "(fffe") == 0 || tag == "(fffc,fffc)") {
      continue;  // sequence and item structure, and padding: encoding, not content
    } else {
      value = rest.substr(0, rest.find(" #"));
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    std::string key = tag;
    // Repeated tags keep their order: the second gets "#2" after the tag, the third "#3".
    for (int n = 2; out.count(key); ++n) key = tag + "#" + std::to_string(n);
    out[key] = value;
  }
  return out;
}

// UIDs are printed as numbers and long values in full, so two dumps compare exactly. A failed dump
// gives an empty map, so two failures would compare as equal.
std::map<std::string, std::string> dumpDataset(const std::string& path) {
  zxtest::RunResult r = zxtest::run({"dcmdump", "-q", "+L", "-Un", path}, 60);
  if (r.exitCode != 0) return {};
  return parseDump(r.output);
}

// Adds paths relative to `root`, without the directories themselves. lstat() does not follow
// links, so a link to a directory is listed as an entry and cannot cause a loop.
static void listInto(const std::string& root, const std::string& rel,
                     std::vector<std::string>& out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) listInto(root, r, out);
    else out.push_back(r);
  }
  closedir(d);
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> out;
  listInto(dir, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

bool waitForPort(int port) { return zxtest::waitForListener(port, 20); }

// Tries this process's descriptors past the standard streams; getpeername() fails on those that
// are not connected sockets. Returns the first whose IPv4 peer has the port, which is the
// connecting side, not the accepted one. The descriptor still belongs to whoever opened it.
int socketTo(int port) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port)
      return fd;
  }
  return -1;
}

void putTag(std::string& out, uint16_t element, const std::string& value, uint16_t group) {
  std::string v = value;
  if (v.size() % 2 != 0) v += '\0';
  const uint32_t n = static_cast<uint32_t>(v.size());
  const unsigned char head[8] = {static_cast<unsigned char>(group & 0xff),
                                 static_cast<unsigned char>(group >> 8),
                                 static_cast<unsigned char>(element & 0xff),
                                 static_cast<unsigned char>(element >> 8),
                                 static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16),
                                 static_cast<unsigned char>(n >> 24)};
  out.append(reinterpret_cast<const char*>(head), 8);
  out += v;
}

std::string us(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// PDU lengths are big endian, unlike the little endian elements that putTag() writes.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Builds the 12 bytes before the data of a P-DATA PDU with one item. The item length counts the
// context ID and the control byte, the PDU length also the item's own length field: 100 data bytes
// give 102 and 106. A command is marked as last whatever `last` says, so it must fit in one item.
std::string pdvHeader(uint8_t presentationContext, bool command, size_t dataBytes, bool last) {
  const uint32_t item = static_cast<uint32_t>(dataBytes + 2);
  const char control = static_cast<char>((command ? 0x01 : 0x00) | (command || last ? 0x02 : 0x00));
  return std::string{4, 0} + be32(item + 4) + be32(item) + static_cast<char>(presentationContext) +
         control;
}

// One send() without a retry: a partial write returns false. MSG_NOSIGNAL turns a closed peer into
// false too, where SIGPIPE would end the process.
bool sendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A C-STORE request with message ID 1. The value 0 in (0000,0800) announces a data set, since only
// 0x0101 means none. The body is built first because the group length in front must count it.
std::string storeCommand(const std::string& sopInstance) {
  std::string body;
  putTag(body, 0x0002, UID_CTImageStorage);
  putTag(body, 0x0100, us(0x0001));
  putTag(body, 0x0110, us(1));
  putTag(body, 0x0700, us(0));
  putTag(body, 0x0800, us(0x0000));
  putTag(body, 0x1000, sopInstance);
  std::string command;
  const uint32_t len = static_cast<uint32_t>(body.size());
  putTag(command, 0x0000, std::string{static_cast<char>(len), static_cast<char>(len >> 8),
                                      static_cast<char>(len >> 16), static_cast<char>(len >> 24)});
  return command + body;
}

// Flushes first so that earlier text still reaches the real console. The redirection is at
// descriptor level, so it catches stdio, iostreams and child processes alike; both outputs share
// one file and keep their order of writing.
ConsoleCapture::ConsoleCapture() {
  fflush(stdout);
  fflush(stderr);
  char name[] = "/tmp/zx_console_XXXXXX";
  const int fd = mkstemp(name);
  file_ = name;
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
}

ConsoleCapture::~ConsoleCapture() {
  restore();
  unlink(file_.c_str());
}

// Flushes before switching back, or buffered text would land on the console and not in the file.
// The saved descriptors are then set to -1, so a second call, such as the destructor's, only reads
// the file again.
std::string ConsoleCapture::restore() {
  if (savedOut_ >= 0) {
    std::cout.flush();
    std::cerr.flush();
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
  }
  std::ifstream in(file_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// VmHWM is the peak and VmRSS the current size. stol() skips the blanks and stops before "kB"; -1
// means that the line was not found.
long residentKiB(bool peak) {
  const char* field = peak ? "VmHWM:" : "VmRSS:";
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, strlen(field), field) == 0) return std::stol(line.substr(strlen(field)));
  return -1;
}

// Writing 5 makes Linux reset the peak to the current resident size. The stream is closed before
// the test because the write is buffered and its failure would not show earlier.
bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace zxdcm
