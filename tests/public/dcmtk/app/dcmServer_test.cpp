#include "public/dcmtk/app/dcmServer.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcostrmz.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/scu.h"
#include "public/dcmtk/app/dcmDriverArgs.h"
#include "public/dcmtk/app/dcmEcho.h"
#include "public/dcmtk/app/dcmHelpers.h"
#include "public/dcmtk/app/dcmStorageInternal.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr const char* kTitle = "ZXSTORE";

// A listening socket that keeps a port busy.
class PortBlocker {
 public:
  explicit PortBlocker(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
  }
  ~PortBlocker() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// How a test got the small disk it needs.
enum class SmallDisk { Mounted, RanInNamespace, Unavailable };

// Mounts a tmpfs of `size` at `dir`. Where this process may not mount, the running test
// runs again inside a user and mount namespace of its own (`unshare -Urm`), where an
// unprivileged user may mount one; its result is checked here and the caller returns.
// Unavailable (the caller skips) where neither works.
SmallDisk mountSmallDisk(const std::string& dir, const char* size) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0)
    return SmallDisk::Mounted;
  if (std::getenv("ZX_TEST_OWN_MOUNTS") != nullptr) return SmallDisk::Unavailable;
  if (!zxtest::haveProgram("unshare") || zxtest::run({"unshare", "-Urm", "true"}).exitCode != 0)
    return SmallDisk::Unavailable;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return SmallDisk::Unavailable;
  exe[n] = '\0';
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const zxtest::RunResult r =
      zxtest::run({"unshare", "-Urm", "env", "ZX_TEST_OWN_MOUNTS=1", exe, filter}, 240);
  if (r.output.find("[  SKIPPED ]") != std::string::npos) return SmallDisk::Unavailable;
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test.")) << r.output;
  return SmallDisk::RanInNamespace;
}

bool isTempName(const std::string& rel) { return rel.find(".part") != std::string::npos; }

size_t countLog(zxdcm::EventRecorder& rec, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : rec.logLines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

std::string modalityOf(const std::map<std::string, std::string>& d) {
  auto it = d.find("(0008,0016)");
  return dcmSOPClassUIDToModality(it == d.end() ? "" : it->second.c_str(), "UNKNOWN");
}

std::string valueOf(const std::map<std::string, std::string>& d, const char* tag) {
  auto it = d.find(tag);
  return it == d.end() ? std::string() : it->second;
}

// The data set of a stored file equals its source, apart from what storing changes on
// purpose: the meta header, the character set (made UTF-8) and group lengths.
void expectSameDataset(const std::map<std::string, std::string>& a,
                       const std::map<std::string, std::string>& b, const std::string& what) {
  auto strip = [](std::map<std::string, std::string> m) {
    for (auto it = m.begin(); it != m.end();) {
      const std::string& t = it->first;
      if (t.compare(0, 11, "(0008,0005)") == 0 || t.compare(6, 5, "0000)") == 0)
        it = m.erase(it);
      else
        ++it;
    }
    return m;
  };
  const auto sa = strip(a), sb = strip(b);
  for (const auto& kv : sa) {
    auto it = sb.find(kv.first);
    if (it == sb.end())
      ADD_FAILURE() << what << ": " << kv.first << " missing in the stored file";
    else
      EXPECT_EQ(kv.second, it->second) << what << ": " << kv.first;
  }
  for (const auto& kv : sb)
    if (!sa.count(kv.first)) ADD_FAILURE() << what << ": " << kv.first << " added";
}

class StorageServerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = zxtest::freeLoopbackPort();
    store_ = tmp_.file("store");
    ASSERT_TRUE(dcmSDK::createDirectories(store_));
    server_.reset(new dcmSDK::dcmServer);
    server_->setConfig(kTitle, std::to_string(port_).c_str(), "vantorel");
    server_->setOutputFolder((store_ + "/").c_str());
    server_->setBindAddress("127.0.0.1");
    server_->setDimseTimeout(5);
    server_->setKnownNodes({}, false);  // process-wide: no test inherits another's
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  void startServer() {
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(zxtest::waitForListener(port_, 20));
  }
  zxtest::RunResult storescu(const std::vector<std::string>& files,
                             const std::string& called = kTitle) {
    std::vector<std::string> argv = {"storescu", "-v", "-nh", "-aec", called, "127.0.0.1",
                                     std::to_string(port_)};
    argv.insert(argv.end(), files.begin(), files.end());
    return zxtest::run(argv, 120);
  }
  zxtest::RunResult dcmsend(const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"dcmsend", "-v", "-aec", kTitle, "127.0.0.1",
                                     std::to_string(port_)};
    argv.insert(argv.end(), files.begin(), files.end());
    return zxtest::run(argv, 120);
  }
  // Where a source file must land, from its own dump.
  std::string expectedPath(const std::map<std::string, std::string>& d) {
    std::string name = valueOf(d, "(0010,0010)");
    std::string id = valueOf(d, "(0010,0020)");
    std::string study = valueOf(d, "(0020,000d)");
    std::string series = valueOf(d, "(0020,000e)");
    if (name.empty()) name = "ANONYMOUS";
    if (id.empty()) id = "EmptyID";
    if (study.empty()) study = "unknownStudy";
    if (series.empty()) series = "unknownSeries";
    return dcmSDK::toFileNameText(name + "_" + id) + "/" + dcmSDK::hashText(study) + "/" +
           dcmSDK::hashText(series) + "/" +
           dcmSDK::hashText(modalityOf(d) + "." + valueOf(d, "(0008,0018)"));
  }

  zxtest::TempDir tmp_;
  zxdcm::EventRecorder rec_;
  std::unique_ptr<dcmSDK::dcmServer> server_;
  std::string store_;
  int port_ = 0;
};

TEST(DcmServer, ConfigTitles) {
  dcmSDK::dcmServer s;
  s.setConfig("", "4587", "vantorel");
  EXPECT_STREQ("vantorel", s.config().aeTitle);
  EXPECT_STREQ("4587", s.config().port);
  s.setConfig("Ward3 Mac", "104", "vantorel");
  EXPECT_STREQ("Ward3 Mac", s.config().aeTitle);
  s.setConfig("ABCDEFGHIJKLMNOPQRS", "104", "vantorel");
  EXPECT_STREQ("ABCDEFGHIJKLMNOP", s.config().aeTitle);  // AE titles hold 16 characters
  s.setOutputFolder("/data/dr/dicom/");
  EXPECT_STREQ("/data/dr/dicom/", s.getOutputFolder());
  s.stop();  // never started: returns at once
  EXPECT_FALSE(s.getRunning());
}

TEST_F(StorageServerPeer, StoresFilesFromStorescuAndDcmsendAsDumped) {
  // storescu proposes uncompressed syntaxes only; dcmsend proposes each file's own.
  zxdcm::CtSeries ct;
  std::vector<std::string> viaStorescu = {zxtest::pydicomFile("CT_small.dcm"),
                                          zxtest::pydicomFile("MR_small.dcm"),
                                          zxtest::pydicomFile("rtdose.dcm")};
  std::vector<std::string> viaDcmsend = {zxtest::pydicomFile("JPEG2000.dcm"),
                                         zxtest::pydicomFile("JPEG-lossy.dcm"),
                                         zxtest::pydicomFile("SC_rgb_rle.dcm")};
  const struct {
    zxdcm::Encoding enc;
    const char* dir;
    bool storescu;
  } series[] = {{zxdcm::Encoding::ExplicitLittle, "el", true},
                {zxdcm::Encoding::ImplicitLittle, "il", true},
                {zxdcm::Encoding::JpegLossless, "jpeg", false},
                {zxdcm::Encoding::Jpeg2000Lossless, "j2k", false}};
  int n = 0;
  for (const auto& s : series) {
    ct.seriesUID = "1.2.826.0.1.3680043.10.511.1.2." + std::to_string(++n);
    std::vector<std::string> files = zxdcm::writeCtSeries(tmp_.file(s.dir), ct, 3, s.enc);
    ASSERT_EQ(3u, files.size()) << s.dir;
    (s.storescu ? viaStorescu : viaDcmsend).insert(
        (s.storescu ? viaStorescu : viaDcmsend).end(), files.begin(), files.end());
  }
  startServer();
  zxtest::RunResult r = storescu(viaStorescu);
  EXPECT_EQ(0, r.exitCode) << r.output;
  r = dcmsend(viaDcmsend);
  EXPECT_EQ(0, r.exitCode) << r.output;
  const size_t total = viaStorescu.size() + viaDcmsend.size();
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() >= total; }, 30));

  std::vector<std::string> all = viaStorescu;
  all.insert(all.end(), viaDcmsend.begin(), viaDcmsend.end());
  const std::vector<dcmSDK::dcmImageRecord> records = rec_.records();
  ASSERT_EQ(total, records.size());
  std::vector<std::string> expectedTree;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::map<std::string, std::string> src = zxdcm::dumpDataset(all[i]);
    ASSERT_FALSE(src.empty()) << all[i];
    const std::string rel = expectedPath(src);
    expectedTree.push_back(rel);
    const std::map<std::string, std::string> stored = zxdcm::dumpDataset(store_ + "/" + rel);
    ASSERT_FALSE(stored.empty()) << all[i] << " not at " << rel << "; stored: "
                                 << ::testing::PrintToString(zxdcm::listFiles(store_));
    expectSameDataset(src, stored, all[i]);

    const dcmSDK::dcmImageRecord& rec = records[i];  // one association: arrival order
    const std::string dir = rel.substr(0, rel.find_last_of('/'));
    EXPECT_EQ(rel.substr(rel.find_last_of('/') + 1), rec.fileName) << all[i];
    EXPECT_EQ(dir, rec.directory) << all[i];
    EXPECT_EQ(valueOf(src, "(0008,0060)"), rec.modality) << all[i];
    EXPECT_EQ(valueOf(src, "(0008,0018)"), rec.sopInstanceUID) << all[i];
    EXPECT_EQ(valueOf(src, "(0020,000d)"), rec.studyInstanceUID) << all[i];
    EXPECT_EQ(valueOf(src, "(0020,000e)"), rec.seriesInstanceUID) << all[i];
    EXPECT_EQ(valueOf(src, "(0010,0010)"), rec.patientName) << all[i];
    EXPECT_EQ(dcmSDK::toFileNameText(valueOf(src, "(0010,0020)")), rec.patientID) << all[i];
    EXPECT_EQ(valueOf(src, "(0010,0030)"), rec.birthDate) << all[i];
    const std::string sex = valueOf(src, "(0010,0040)");
    // As the importer stores it: F, M and O (CT_small.dcm) kept, the rest "U".
    EXPECT_EQ(sex == "F" || sex == "M" || sex == "O" ? sex : "U", rec.sex) << all[i];
    const std::string number = valueOf(src, "(0020,0013)");
    EXPECT_EQ(number.empty() ? "0" : number, rec.instanceNumber) << all[i];
    EXPECT_EQ(valueOf(src, "(0008,0020)"), rec.studyDate) << all[i];
    EXPECT_EQ(valueOf(src, "(0008,0030)").substr(0, 6), rec.studyTime) << all[i];
    EXPECT_EQ(valueOf(src, "(0008,0031)").substr(0, 6), rec.seriesTime) << all[i];
    std::string desc = valueOf(src, "(0008,103e)");
    EXPECT_EQ(dcmSDK::trim(desc), rec.seriesDescription) << all[i];
  }
  std::sort(expectedTree.begin(), expectedTree.end());
  EXPECT_EQ(expectedTree, zxdcm::listFiles(store_));  // nothing else, no temporary files

  // The generated CT: Test^Case, ID 123, study "S", series "R".
  EXPECT_EQ(0u, rec_.count(99));
  const std::string ctDir = "Test_Case_123/" + dcmSDK::hashText(ct.studyUID);
  bool found = false;
  for (const auto& rec : records)
    found = found || std::string(rec.directory).compare(0, ctDir.size(), ctDir) == 0;
  EXPECT_TRUE(found);
  // Our identification in the files written.
  const zxtest::RunResult meta =
      zxtest::run({"dcmdump", "-q", "+P", "0002,0012", "+P", "0002,0013",
                   store_ + "/" + expectedTree[0]});
  EXPECT_NE(std::string::npos, meta.output.find("1.2.840.987654.88.21.0.1.0")) << meta.output;
  EXPECT_NE(std::string::npos, meta.output.find("TORVIK_5.8.7")) << meta.output;
  // The change lines name the patient folder, not a hash of it.
  std::string lastPatient;
  for (const std::string& l : rec_.logLines())
    if (l.compare(0, 16, "patient changed:") == 0) lastPatient = l.substr(16);
  while (!lastPatient.empty() && lastPatient.back() == '\n') lastPatient.pop_back();
  const std::string lastDir = records.back().directory;
  EXPECT_EQ(lastDir.substr(0, lastDir.find('/')), lastPatient);
}

// The data set of `path` as bytes, in its own compressed syntax or else explicit little
// endian, without what storing changes on purpose (character set, group lengths, the
// padding at its end); empty when it cannot be read.
std::string datasetBytes(const std::string& path, const std::string& out) {
  DcmFileFormat ff;
  if (ff.loadFile(path.c_str()).bad()) return std::string();
  DcmDataset* ds = ff.getDataset();
  ds->loadAllDataIntoMemory();
  delete ds->remove(DCM_SpecificCharacterSet);
  delete ds->remove(DCM_DataSetTrailingPadding);
  const E_TransferSyntax xfer = DcmXfer(ds->getOriginalXfer()).isEncapsulated()
                                    ? ds->getOriginalXfer()
                                    : EXS_LittleEndianExplicit;
  if (ds->saveFile(out.c_str(), xfer, EET_ExplicitLength, EGL_withoutGL).bad()) return std::string();
  std::string bytes;
  zxtest::readFile(out, &bytes);
  return bytes;
}

long long fileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Real files in every syntax, and images whose pixel data the server holds back until it
// is whole, are stored with the same data set and at about the size they came in.
TEST_F(StorageServerPeer, ReceivedFilesAreStoredWholeAtTheSizeTheyCameIn) {
  std::vector<std::string> files;
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm",
                           "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                           "MR_small_jpeg_ls_lossless.dcm", "JPEG2000.dcm", "JPEG-lossy.dcm",
                           "rtdose.dcm", "SC_rgb_rle_2frame.dcm", "SC_rgb_jpeg_dcmtk.dcm"})
    files.push_back(zxtest::pydicomFile(name));
  zxdcm::CtSeries ct;
  for (int size : {1024, 2048}) {
    files.push_back(tmp_.file("ct" + std::to_string(size) + ".dcm"));
    ASSERT_TRUE(zxdcm::writeCtImage(files.back(), ct,
                                    "1.2.826.0.1.3680043.10.511.13." + std::to_string(size),
                                    size, size));
  }
  startServer();
  // One at a time: the MR files are one instance in several syntaxes.
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const zxtest::RunResult r = dcmsend({files[i]});
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == i + 1; }, 60));
    const dcmSDK::dcmImageRecord record = rec_.records().back();
    const std::string stored = store_ + "/" + record.directory + "/" + record.fileName;
    const long long in = fileSize(files[i]), out = fileSize(stored);
    EXPECT_LE(std::llabs(out - in), 1024 + in / 100) << in << " bytes sent, " << out << " stored";
    const std::string a = datasetBytes(files[i], tmp_.file("a.raw"));
    const std::string b = datasetBytes(stored, tmp_.file("b.raw"));
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << a.size() << " bytes of the source's data set, " << b.size()
                        << " stored";
  }
}

TEST_F(StorageServerPeer, SameInstanceTwiceOverwritesAndReportsTwice) {
  startServer();
  zxtest::RunResult r = storescu({zxtest::pydicomFile("MR_small.dcm")});
  ASSERT_EQ(0, r.exitCode) << r.output;
  r = storescu({zxtest::pydicomFile("MR_small_implicit.dcm")});
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 2; }, 20));
  EXPECT_EQ(1u, zxdcm::listFiles(store_).size());
  const std::vector<dcmSDK::dcmImageRecord> recs = rec_.records();
  EXPECT_STREQ(recs[0].fileName, recs[1].fileName);
}

// A stored instance sent again: refused from a node the list does not know, with the
// first file's bytes kept; from a known node it replaces the file and names the sender.
TEST_F(StorageServerPeer, ReplacingAStoredInstanceNeedsAKnownNodeAndIsLogged) {
  startServer();
  const std::string first = zxtest::pydicomFile("MR_small.dcm");
  // The same instance with another instance number.
  const std::string again = tmp_.file("again.dcm");
  ASSERT_EQ(0, zxtest::run({"cp", first, again}).exitCode);
  ASSERT_EQ(0, zxtest::run({"dcmodify", "-q", "-nb", "-m", "(0020,0013)=77", again}).exitCode);
  auto send = [&](const std::string& title, const std::string& file) {
    return zxtest::run({"storescu", "-aet", title, "-aec", kTitle, "127.0.0.1",
                        std::to_string(port_), file}, 60);
  };
  zxtest::RunResult r = send("WARD1", first);
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const std::vector<std::string> files = zxdcm::listFiles(store_);
  ASSERT_EQ(1u, files.size());
  const std::string stored = store_ + "/" + files[0];
  std::string firstBytes;
  ASSERT_TRUE(zxtest::readFile(stored, &firstBytes));

  server_->setKnownNodes({{"127.0.0.1", "WARD1"}}, true);
  r = send("INTRUDER", again);
  EXPECT_NE(0, r.exitCode) << r.output;
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(stored, &bytes));
  EXPECT_TRUE(firstBytes == bytes);
  EXPECT_EQ(1u, rec_.records().size());
  EXPECT_EQ(1u, countLog(rec_, "association refused: unknown node INTRUDER at 127.0.0.1"));
  EXPECT_EQ(0u, countLog(rec_, "replacing stored instance"));

  r = send("WARD1", again);
  EXPECT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 2; }, 20));
  EXPECT_EQ(files, zxdcm::listFiles(store_));
  ASSERT_TRUE(zxtest::readFile(stored, &bytes));
  EXPECT_TRUE(firstBytes != bytes);
  EXPECT_STREQ("77", rec_.records()[1].instanceNumber);
  EXPECT_EQ(1u, countLog(rec_, "replacing stored instance " + stored + " from WARD1 at 127.0.0.1"))
      << ::testing::PrintToString(rec_.logLines());
}

// The one socket the server listens on is the configured one.
TEST_F(StorageServerPeer, ListensOnlyOnTheConfiguredAddress) {
  startServer();
  const zxtest::RunResult ss = zxtest::run({"ss", "-Hltnp"});
  ASSERT_EQ(0, ss.exitCode) << ss.output;
  const std::string ours = "pid=" + std::to_string(getpid()) + ",";
  std::vector<std::string> listening;
  std::istringstream lines(ss.output);
  for (std::string line; std::getline(lines, line);)
    if (line.find(ours) != std::string::npos) listening.push_back(line);
  ASSERT_EQ(1u, listening.size()) << ss.output;
  EXPECT_NE(std::string::npos, listening[0].find("127.0.0.1:" + std::to_string(port_)))
      << listening[0];
}

using zxdcm::be32;
using zxdcm::pdvHeader;
using zxdcm::putTag;
using zxdcm::residentKiB;
using zxdcm::resetPeakResident;
using zxdcm::sendAll;
using zxdcm::socketTo;
using zxdcm::storeCommand;
using zxdcm::us;

// Peers that would hold the single server thread: one that sends an object a few bytes
// at a time, one that keeps its association busy with echoes and never stores.
class HostilePeer {
 public:
  enum class Kind { TrickledObject, EchoesOnly };
  ~HostilePeer() { stop(); }

  bool start(int port, Kind kind) {
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &net_).bad()) return false;
    T_ASC_Parameters* params = nullptr;
    if (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).bad()) return false;
    ASC_setAPTitles(params, "SLOWPEER", kTitle, nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* ts[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
    ASC_addPresentationContext(params, 3, UID_CTImageStorage, ts, 1);
    if (ASC_requestAssociation(net_, params, &assoc_).bad()) return false;
    const T_ASC_PresentationContextID echoID =
        ASC_findAcceptedPresentationContextID(assoc_, UID_VerificationSOPClass);
    const T_ASC_PresentationContextID storeID =
        ASC_findAcceptedPresentationContextID(assoc_, UID_CTImageStorage);
    if (echoID == 0 || storeID == 0) return false;
    const int fd = socketTo(port);
    if (fd < 0) return false;
    thread_ = std::thread([this, kind, fd, echoID, storeID] {
      if (kind == Kind::TrickledObject)
        trickle(fd, storeID);
      else
        echo(echoID);
    });
    return true;
  }
  /// Waits until the peer is at work (its first trickle or echo is out).
  bool waitBusy(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!busy_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return busy_.load();
  }
  /// True once the server closed the association on the peer.
  bool wasCut() const { return cut_.load(); }
  void stop() {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
    if (assoc_ != nullptr) {
      ASC_abortAssociation(assoc_);
      ASC_destroyAssociation(&assoc_);
    }
    if (net_ != nullptr) ASC_dropNetwork(&net_);
  }

 private:
  // A C-STORE request in implicit VR whose data set then arrives 8 bytes a second.
  void trickle(int fd, T_ASC_PresentationContextID id) {
    const std::string command = storeCommand("1.2.826.0.1.3680043.10.511.3.99");
    if (!sendAll(fd, pdvHeader(id, true, command.size()) + command) ||
        !sendAll(fd, pdvHeader(id, false, 4096, false)))
      return;
    for (int i = 0; i < 120 && !quit_.load(); ++i) {
      if (!sendAll(fd, std::string(8, '\x11'))) break;
      busy_.store(true);
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) break;  // the server aborted or closed
    }
    cut_.store(!quit_.load());
  }
  void echo(T_ASC_PresentationContextID) {
    for (DIC_US id = 1; id < 240 && !quit_.load(); ++id) {
      DIC_US status = 0;
      DcmDataset* detail = nullptr;
      const OFCondition c = DIMSE_echoUser(assoc_, id, DIMSE_BLOCKING, 0, &status, &detail);
      delete detail;
      if (c.bad()) break;
      busy_.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    cut_.store(!quit_.load());
  }

  T_ASC_Network* net_ = nullptr;
  T_ASC_Association* assoc_ = nullptr;
  std::thread thread_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> quit_{false};
};

// An association on which the test writes a C-STORE request itself, PDV by PDV, and
// reads the answer through the library.
class RawStorePeer {
 public:
  ~RawStorePeer() {
    if (assoc_ != nullptr) {
      ASC_abortAssociation(assoc_);
      ASC_destroyAssociation(&assoc_);
    }
    if (net_ != nullptr) ASC_dropNetwork(&net_);
  }
  bool open(int port, const char* transferSyntax = UID_LittleEndianImplicitTransferSyntax) {
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &net_).bad()) return false;
    T_ASC_Parameters* params = nullptr;
    if (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).bad()) return false;
    ASC_setAPTitles(params, "RAWPEER", kTitle, nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* ts[] = {transferSyntax};
    ASC_addPresentationContext(params, 1, UID_CTImageStorage, ts, 1);
    if (ASC_requestAssociation(net_, params, &assoc_).bad()) return false;
    id_ = ASC_findAcceptedPresentationContextID(assoc_, UID_CTImageStorage);
    fd_ = socketTo(port);
    return id_ != 0 && fd_ >= 0;
  }
  /// Sends the request, then the data set: `head`, `count` times `repeated`, `tail`, in
  /// PDVs of the size the server takes (the pieces are not copied: the test's own memory
  /// stays flat).
  bool store(const std::string& sopInstance, const std::string& head, const std::string& repeated,
             size_t count, const std::string& tail) {
    const std::string command = storeCommand(sopInstance);
    if (!sendAll(fd_, pdvHeader(id_, true, command.size()) + command)) return false;
    if (!sendAll(fd_, pdvHeader(id_, false, head.size(), false)) || !sendAll(fd_, head)) return false;
    const size_t perPdv = std::max<size_t>(1, (assoc_->sendPDVLength - 16) / repeated.size());
    std::string block;
    for (size_t i = 0; i < perPdv; ++i) block += repeated;
    const std::string blockHeader = pdvHeader(id_, false, block.size(), false);
    size_t left = count;
    for (; left >= perPdv; left -= perPdv)
      if (!sendAll(fd_, blockHeader) || !sendAll(fd_, block)) return false;
    std::string last;
    for (; left > 0; --left) last += repeated;
    last += tail;
    return sendAll(fd_, pdvHeader(id_, false, last.size(), true)) && sendAll(fd_, last);
  }
  /// The status of the C-STORE answer, -1 when none came.
  int status() {
    T_ASC_PresentationContextID id = 0;
    T_DIMSE_Message rsp;
    if (DIMSE_receiveCommand(assoc_, DIMSE_NONBLOCKING, 60, &id, &rsp, nullptr).bad() ||
        rsp.CommandField != DIMSE_C_STORE_RSP)
      return -1;
    return rsp.msg.CStoreRSP.DimseStatus;
  }
  bool release() { return ASC_releaseAssociation(assoc_).good(); }

 private:
  T_ASC_Network* net_ = nullptr;
  T_ASC_Association* assoc_ = nullptr;
  T_ASC_PresentationContextID id_ = 0;
  int fd_ = -1;
};

// The environment as the process started, before any part of the DICOM layer ran.
const std::string g_startNoDelay = getenv("TCP_NODELAY") != nullptr ? getenv("TCP_NODELAY") : "<unset>";

// Nagle's algorithm is off on the server's connections by socket option; the environment,
// which every program the process starts inherits, is left as it was.
TEST_F(StorageServerPeer, NagleOffByOptionNotByTheEnvironment) {
  startServer();
  HostilePeer peer;
  ASSERT_TRUE(peer.start(port_, HostilePeer::Kind::EchoesOnly));
  ASSERT_TRUE(peer.waitBusy(10));
  int served = -1;
  for (int fd = 3; fd < 4096 && served < 0; ++fd) {
    sockaddr_in local{}, remote{};
    socklen_t a = sizeof local, b = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port_)
      served = fd;
  }
  ASSERT_GE(served, 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(0, getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &on, &len));
  EXPECT_NE(0, on);
  const char* now = getenv("TCP_NODELAY");
  EXPECT_EQ(g_startNoDelay, now != nullptr ? now : "<unset>");
}

TEST_F(StorageServerPeer, SlowPeersAreCutAndOthersServed) {
  zxdcm::CtSeries s;
  const std::string good = tmp_.file("good.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(good, s, "1.2.826.0.1.3680043.10.511.3.1"));
  // Silence alone never ends these peers: each sends something every second.
  server_->setDimseTimeout(30);
  constexpr int kIdle = 3, kGrace = 2;
  server_->setPeerLimits(kIdle, kGrace, 64);
  const struct {
    HostilePeer::Kind kind;
    const char* reason;
  } cases[] = {{HostilePeer::Kind::TrickledObject, "object slower than the minimum rate"},
               {HostilePeer::Kind::EchoesOnly, "association idle too long"}};
  startServer();
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    HostilePeer peer;
    ASSERT_TRUE(peer.start(port_, c.kind));
    ASSERT_TRUE(peer.waitBusy(10));
    // Each normal peer finishes within the deadline plus its own time.
    const double limit = kIdle + kGrace + 15;
    zxtest::RunResult r = zxtest::run({"echoscu", "-aec", kTitle, "127.0.0.1",
                                       std::to_string(port_)}, limit);
    EXPECT_EQ(0, r.exitCode) << r.output << ::testing::PrintToString(rec_.logLines());
    r = zxtest::run({"storescu", "-aec", kTitle, "127.0.0.1", std::to_string(port_), good},
                    limit);
    EXPECT_EQ(0, r.exitCode) << r.output;
    ++stored;
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == stored; }, 10));
    EXPECT_TRUE(rec_.waitFor([&] { return peer.wasCut(); }, 5));
    EXPECT_EQ(1u, countLog(rec_, std::string("association with SLOWPEER at 127.0.0.1 cut: ") +
                                     c.reason))
        << ::testing::PrintToString(rec_.logLines());
    // Nothing of the slow object, no temporary file: only the good one.
    const std::vector<std::string> files = zxdcm::listFiles(store_);
    ASSERT_EQ(1u, files.size()) << ::testing::PrintToString(files);
    EXPECT_FALSE(isTempName(files[0]));
  }
}

// A data set of four million empty items (32 MiB) would cost the library gigabytes: it
// is refused with a failure status, its memory is bounded and freed, nothing is stored,
// and the association goes on.
TEST_F(StorageServerPeer, SequenceOfEmptyItemsIsRefusedAndFreed) {
  startServer();
  const long before = residentKiB(false);
  ASSERT_GT(before, 0);
  const bool peakKnown = resetPeakResident();
  RawStorePeer peer;
  ASSERT_TRUE(peer.open(port_));
  std::string head;
  putTag(head, 0x0016, UID_CTImageStorage, 0x0008);
  putTag(head, 0x0018, "1.2.826.0.1.3680043.10.511.3.7", 0x0008);
  head += std::string("\x08\x00\x40\x11\xff\xff\xff\xff", 8);  // a sequence of undefined length
  const std::string emptyItem("\xfe\xff\x00\xe0\x00\x00\x00\x00", 8);
  const std::string end("\xfe\xff\xdd\xe0\x00\x00\x00\x00", 8);
  ASSERT_TRUE(peer.store("1.2.826.0.1.3680043.10.511.3.7", head, emptyItem, 4u << 20, end));
  EXPECT_EQ(STATUS_STORE_Refused_OutOfResources, peer.status());
  EXPECT_TRUE(peer.release());
  ASSERT_TRUE(rec_.waitFor([&] { return countLog(rec_, "C-STORE data set from RAWPEER at 127.0.0.1 refused") == 1; }, 10))
      << ::testing::PrintToString(rec_.logLines());
  const long peak = residentKiB(true), after = residentKiB(false);
  if (peakKnown) {
    EXPECT_LT(peak - before, 200 * 1024);
  }
  EXPECT_LT(after - before, 100 * 1024);
  std::cout << "resident KiB: before " << before << ", peak " << peak << ", after " << after << "\n";
  EXPECT_TRUE(zxdcm::listFiles(store_).empty());
  EXPECT_TRUE(rec_.records().empty());
  // The server goes on.
  zxdcm::CtSeries s;
  const std::string good = tmp_.file("good.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(good, s, "1.2.826.0.1.3680043.10.511.3.8"));
  EXPECT_EQ(0, storescu({good}).exitCode);
}

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// One element in explicit VR little endian (VRs with a 2-byte length only).
void putExplicit(std::string& out, uint16_t group, uint16_t element, const char* vr,
                 const std::string& value) {
  std::string v = value;
  if (v.size() % 2 != 0) v += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
  out += zxdcm::us(group) + zxdcm::us(element) + vr + zxdcm::us(static_cast<uint16_t>(v.size()));
  out += v;
}

// Data sets whose parser would read a length where there is none: a data set of 886
// bytes whose sequence of undefined length holds two items of 4 bytes each (inside the
// first item the parser takes the next item's tag as a length of 3.7 GB, and the writer
// puts out the whole value), and values longer than what follows them. Each is refused,
// in either encoding, without memory to match the length, and nothing is written.
TEST_F(StorageServerPeer, DataSetWhoseParsedFormOutgrowsItsBytesIsRefused) {
  startServer();
  const std::string item4("\xfe\xff\x00\xe0\x04\x00\x00\x00\x00\x00\x00\x00", 12);
  const std::string itemEnd("\xfe\xff\x0d\xe0\x00\x00\x00\x00", 8);
  const std::string sequenceEnd("\xfe\xff\xdd\xe0\x00\x00\x00\x00", 8);
  const std::string undefinedItem("\xfe\xff\x00\xe0\xff\xff\xff\xff", 8);
  // (0011,1010): a private value of 3.7 GB announced, 8 bytes sent.
  const std::string longValueImplicit = std::string("\x11\x00\x10\x10", 4) + le32(0xe000fffe) +
                                        std::string(8, '\x02');
  const std::string longValueExplicit = std::string("\x11\x00\x10\x10OB\x00\x00", 8) +
                                        le32(0xe000fffe) + std::string(8, '\x02');
  const struct {
    const char* name;
    bool explicitVR;
    std::string inSequence;  // between (0040,0275) of undefined length and its end
    std::string last;        // after the pixels
    bool exact886;
  } cases[] = {
      {"implicit VR, items of 4 bytes", false, item4 + item4, "", true},
      {"explicit VR, items of 4 bytes", true, item4 + item4, "", true},
      {"implicit VR, a long value in an item", false,
       undefinedItem + longValueImplicit + itemEnd, "", false},
      {"explicit VR, a long value in an item", true,
       undefinedItem + longValueExplicit + itemEnd, "", false},
      {"implicit VR, a long value at the end", false, "", longValueImplicit, false},
      {"explicit VR, a long value at the end", true, "", longValueExplicit, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sop = "1.2.826.0.1.3680043.10.511.12." + std::to_string(++n);
    struct Element {
      uint16_t group, element;
      const char* vr;
      std::string value;
    };
    const Element elements[] = {{0x0008, 0x0016, "UI", UID_CTImageStorage},
                                {0x0008, 0x0018, "UI", sop},
                                {0x0008, 0x0060, "CS", "CT"},
                                {0x0010, 0x0010, "PN", "Hostile^Store"},
                                {0x0010, 0x0020, "LO", "886"},
                                {0x0020, 0x000d, "UI", "1.2.826.0.1.3680043.10.511.12"},
                                {0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.10.511.12.1"}};
    std::string data;
    for (const Element& e : elements) {
      if (c.explicitVR)
        putExplicit(data, e.group, e.element, e.vr, e.value);
      else
        putTag(data, e.element, e.value, e.group);
    }
    data += c.explicitVR ? std::string("\x40\x00\x75\x02SQ\x00\x00\xff\xff\xff\xff", 12)
                         : std::string("\x40\x00\x75\x02\xff\xff\xff\xff", 8);
    data += c.inSequence + sequenceEnd;
    const size_t pixelHeader = c.explicitVR ? 12 : 8;
    const size_t sampleBytes = c.exact886 ? 886 - data.size() - pixelHeader : 512;
    data += c.explicitVR ? std::string("\xe0\x7f\x10\x00OW\x00\x00", 8)
                         : std::string("\xe0\x7f\x10\x00", 4);
    data += le32(static_cast<uint32_t>(sampleBytes)) + std::string(sampleBytes, '\x01') + c.last;
    if (c.exact886) {
      ASSERT_EQ(886u, data.size());
    }

    const long before = residentKiB(false);
    const bool peakKnown = resetPeakResident();
    RawStorePeer peer;
    ASSERT_TRUE(peer.open(port_, c.explicitVR ? UID_LittleEndianExplicitTransferSyntax
                                              : UID_LittleEndianImplicitTransferSyntax));
    ASSERT_TRUE(peer.store(sop, data.substr(0, data.size() - 8), "-", 0, data.substr(data.size() - 8)));
    const int status = peer.status();
    EXPECT_TRUE(status == STATUS_STORE_Error_CannotUnderstand ||
                status == STATUS_STORE_Refused_OutOfResources)
        << std::hex << status;
    EXPECT_TRUE(peer.release());
    EXPECT_TRUE(zxdcm::listFiles(store_).empty()) << ::testing::PrintToString(zxdcm::listFiles(store_));
    EXPECT_TRUE(rec_.records().empty());
    EXPECT_TRUE(rec_.waitFor([&] {
      return countLog(rec_, "C-STORE data set from RAWPEER at 127.0.0.1 refused") == 1;
    }, 10)) << ::testing::PrintToString(rec_.logLines());
    if (peakKnown) {
      EXPECT_LT(residentKiB(true) - before, 100 * 1024);
    }
    rec_.clear();
  }
  // The server goes on.
  zxdcm::CtSeries s;
  const std::string good = tmp_.file("good.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(good, s, "1.2.826.0.1.3680043.10.511.12.99"));
  EXPECT_EQ(0, storescu({good}).exitCode);
  EXPECT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
}

int connectTo(int port);

// A peer's SOP instance UID with escape sequences and a line break reaches neither
// standard output nor standard error, and every log line of the store is one escaped line;
// the library's per-PDU progress is never printed.
TEST_F(StorageServerPeer, HostileUidReachesNoConsoleAndTheLogStaysOneLinePerLine) {
  const std::string hostile = "1.2.3\x1b]0;title\x07\x1b[2JFAKE LOG LINE\n";
  startServer();
  zxdcm::ConsoleCapture console;
  RawStorePeer peer;
  ASSERT_TRUE(peer.open(port_));
  std::string data;
  putTag(data, 0x0016, UID_CTImageStorage, 0x0008);
  putTag(data, 0x0018, hostile, 0x0008);
  putTag(data, 0x0010, "Hostile^Uid", 0x0010);
  ASSERT_TRUE(peer.store(hostile, data.substr(0, 8), "-", 0, data.substr(8)));
  EXPECT_EQ(STATUS_STORE_Error_CannotUnderstand, peer.status());
  EXPECT_TRUE(peer.release());
  zxdcm::CtSeries s;
  const std::string good = tmp_.file("good.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(good, s, "1.2.826.0.1.3680043.10.511.15.1", 512, 512));
  EXPECT_EQ(0, storescu({good}).exitCode);
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  ASSERT_TRUE(rec_.waitFor([&] {
    return countLog(rec_, "C-STORE from RAWPEER at 127.0.0.1 refused: its SOP instance UID is no UID") == 1;
  }, 10)) << ::testing::PrintToString(rec_.logLines());
  const std::string printed = console.restore();
  EXPECT_EQ(std::string::npos, printed.find('\x1b')) << printed;
  EXPECT_EQ(std::string::npos, printed.find("FAKE LOG LINE")) << printed;
  EXPECT_EQ(std::string::npos, printed.find("RECV")) << printed;
  for (const std::string& l : rec_.logLines()) {
    EXPECT_EQ(l.size() - 1, l.find('\n')) << l;
    EXPECT_EQ(std::string::npos, l.find('\x1b')) << l;
    EXPECT_EQ(std::string::npos, l.find('\x07')) << l;
  }
}

// The lines of one kind of refusal from one address, and what they held back.
struct Throttled {
  size_t lines = 0;
  unsigned long long events = 0;
};
Throttled throttledLines(zxdcm::EventRecorder& rec, const std::string& text) {
  Throttled t;
  const std::string mark = " more like it held back)";
  for (const std::string& l : rec.logLines()) {
    if (l.find(text) == std::string::npos) continue;
    ++t.lines;
    ++t.events;
    const size_t end = l.rfind(mark);
    if (end == std::string::npos) continue;
    const size_t open = l.rfind('(', end);
    t.events += std::stoull(l.substr(open + 1, end - open - 1));
  }
  return t;
}

// A peer that keeps connecting is refused every time, but the log takes at most a line a
// second per kind of refusal and address, each with the count it held back: the line of
// an earlier replacement is not pushed out of the bounded log by the flood.
TEST_F(StorageServerPeer, RefusalFloodsAreThrottledAndTheReplacementLineOutlivesThem) {
  startServer();
  const std::string mr = zxtest::pydicomFile("MR_small.dcm");
  ASSERT_EQ(0, storescu({mr}).exitCode);
  ASSERT_EQ(0, storescu({mr}).exitCode);
  ASSERT_TRUE(rec_.waitFor([&] { return countLog(rec_, "replacing stored instance") == 1; }, 20));
  const size_t linesBefore = rec_.logLines().size();

  // Associations of a calling title the node list does not hold for the address.
  server_->setKnownNodes({{"127.0.0.1", "WARD1"}}, true);
  constexpr int kIntruders = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kIntruders; ++i)
    EXPECT_NE(0, zxtest::run({"echoscu", "-aet", "INTRUDER", "-aec", kTitle, "127.0.0.1",
                              std::to_string(port_)}).exitCode);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string intruder = "association refused: unknown node INTRUDER at 127.0.0.1";
  ASSERT_TRUE(rec_.waitFor([&] { return throttledLines(rec_, intruder).events == kIntruders; }, 10))
      << ::testing::PrintToString(rec_.logLines());
  EXPECT_LE(throttledLines(rec_, intruder).lines, static_cast<size_t>(2 + seconds));

  // Connections from an address the node list does not know.
  server_->setKnownNodes({{"127.0.0.9", ""}}, true);
  constexpr int kConnections = 300;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(0, recv(fd, &byte, 1, 0));  // closed by the server
    close(fd);
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string unknown = "connection refused: unknown node at 127.0.0.1";
  ASSERT_TRUE(rec_.waitFor([&] { return throttledLines(rec_, unknown).events == kConnections; }, 10))
      << ::testing::PrintToString(rec_.logLines());
  const Throttled flood = throttledLines(rec_, unknown);
  EXPECT_LE(flood.lines, static_cast<size_t>(2 + seconds)) << seconds << " s";
  // Far less than the 2 MiB the program's log keeps.
  size_t bytes = 0;
  const std::vector<std::string> lines = rec_.logLines();
  for (size_t i = linesBefore; i < lines.size(); ++i) bytes += lines[i].size();
  EXPECT_LT(bytes, 200 * (4 + static_cast<size_t>(2 * seconds)));
  EXPECT_EQ(1u, countLog(rec_, "replacing stored instance"));
}

// A connection to the server's port from 127.0.0.1, nothing sent yet.
int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A peer that sends its association request a byte at a time holds no one up: storescu,
// with its default time-outs, stores its images meanwhile, and the trickling connection
// is closed once its request has taken longer than the request deadline.
TEST_F(StorageServerPeer, TrickledAssociationRequestHoldsNoOneUp) {
  server_->setRequestTimeout(2);
  startServer();
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::atomic<bool> quit{false}, closed{false};
  std::thread trickler([&] {
    const std::string request = std::string("\x01\x00", 2) + be32(300) + std::string(300, 'A');
    for (size_t i = 0; i < request.size() && !quit.load(); ++i) {
      if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 500) > 0) {  // the server closed it
        closed.store(true);
        break;
      }
    }
  });
  const std::vector<std::string> files =
      zxdcm::writeCtSeries(tmp_.file("series"), zxdcm::CtSeries(), 100, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(100u, files.size());
  std::vector<std::string> argv = {"storescu", "-aec", kTitle, "127.0.0.1", std::to_string(port_)};
  argv.insert(argv.end(), files.begin(), files.end());
  const zxtest::RunResult r = zxtest::run(argv, 120);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 100; }, 20));
  EXPECT_TRUE(rec_.waitFor([&] { return closed.load(); }, 10));
  EXPECT_EQ(1u, countLog(rec_, "association request from 127.0.0.1 cut: request not complete in time"))
      << ::testing::PrintToString(rec_.logLines());
  quit.store(true);
  trickler.join();
  close(fd);
}

// While a peer is still trickling its association request, well within the request
// deadline, storescu with its default time-outs is served at once: the requests are read
// side by side, not one after the other.
TEST_F(StorageServerPeer, OthersAreServedWhileARequestIsStillTrickling) {
  server_->setRequestTimeout(120);
  startServer();
  const int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::atomic<bool> quit{false}, closed{false};
  std::thread trickler([&] {
    const std::string request = std::string("\x01\x00", 2) + be32(300) + std::string(300, 'A');
    for (size_t i = 0; i < request.size() && !quit.load(); ++i) {
      if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 300) > 0) {  // the server closed it
        closed.store(true);
        break;
      }
    }
  });
  const std::vector<std::string> files =
      zxdcm::writeCtSeries(tmp_.file("series"), zxdcm::CtSeries(), 100, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(100u, files.size());
  std::vector<std::string> argv = {"storescu", "-aec", kTitle, "127.0.0.1", std::to_string(port_)};
  argv.insert(argv.end(), files.begin(), files.end());
  const zxtest::RunResult r = zxtest::run(argv, 120);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 100; }, 20));
  // The trickling peer is still connected and has not been cut.
  EXPECT_FALSE(closed.load());
  EXPECT_EQ(0u, countLog(rec_, "association request from 127.0.0.1 cut"))
      << ::testing::PrintToString(rec_.logLines());
  quit.store(true);
  trickler.join();
  close(fd);
}

// Many idle connections and associations from one address keep no one out: the idlest
// of them make room, and an echo is answered within echoscu's 5-second time-outs.
TEST_F(StorageServerPeer, IdleAssociationsFromOneAddressKeepNoOneOut) {
  startServer();
  std::vector<int> silent;
  for (int i = 0; i < 25; ++i) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  T_ASC_Network* net = nullptr;
  ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net).good());
  std::vector<T_ASC_Association*> idle;
  for (int i = 0; i < 25; ++i) {
    T_ASC_Parameters* params = nullptr;
    ASSERT_TRUE(ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).good());
    ASC_setAPTitles(params, "IDLEPEER", kTitle, nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port_);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* ts[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
    T_ASC_Association* assoc = nullptr;
    const OFCondition c = ASC_requestAssociation(net, params, &assoc);
    ASSERT_TRUE(c.good()) << c.text();
    idle.push_back(assoc);
  }
  const zxtest::RunResult r = zxtest::run({"echoscu", "-to", "5", "-ta", "5", "-td", "5", "-aec",
                                           kTitle, "127.0.0.1", std::to_string(port_)}, 30);
  EXPECT_EQ(0, r.exitCode) << r.output << ::testing::PrintToString(rec_.logLines());
  EXPECT_GE(countLog(rec_, "at 127.0.0.1 cut: idle while other peers wait"), 1u);
  for (T_ASC_Association* a : idle) {
    ASC_abortAssociation(a);
    ASC_destroyAssociation(&a);
  }
  ASC_dropNetwork(&net);
  for (int fd : silent) close(fd);
}

TEST_F(StorageServerPeer, MissingIdentifiersUseFallbacks) {
  zxdcm::CtSeries s;
  s.patientName = "";
  s.patientID = "";
  s.studyUID = "";
  s.seriesUID = "";
  const std::string file = tmp_.file("bare.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(file, s, "1.2.826.0.1.3680043.10.511.9.1"));
  ASSERT_EQ(0, zxtest::run({"dcmodify", "-q", "-nb", "-ea", "(0020,0013)", "-ea", "(0010,0040)",
                            "-ea", "(0010,0010)", "-ea", "(0010,0020)", "-ea", "(0020,000d)",
                            "-ea", "(0020,000e)", file}).exitCode);
  startServer();
  zxtest::RunResult r = storescu({file});
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const dcmSDK::dcmImageRecord rec = rec_.records()[0];
  EXPECT_STREQ("unknownStudy", rec.studyInstanceUID);
  EXPECT_STREQ("unknownSeries", rec.seriesInstanceUID);
  EXPECT_STREQ("ANONYMOUS", rec.patientName);
  EXPECT_STREQ("EmptyID", rec.patientID);
  EXPECT_STREQ("0", rec.instanceNumber);
  EXPECT_STREQ("U", rec.sex);
  EXPECT_EQ("ANONYMOUS_EmptyID/" + dcmSDK::hashText("unknownStudy") + "/" +
                dcmSDK::hashText("unknownSeries"),
            std::string(rec.directory));
}

// The patient's name is recorded as stored, stripped: empty component groups stay.
TEST_F(StorageServerPeer, PatientNameIsRecordedAsStored) {
  zxdcm::CtSeries s;
  s.patientName = "Doe^Jane=";
  s.patientID = "5";
  const std::string file = tmp_.file("groups.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(file, s, "1.2.826.0.1.3680043.10.511.9.2"));
  startServer();
  zxtest::RunResult r = storescu({file});
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const dcmSDK::dcmImageRecord rec = rec_.records()[0];
  EXPECT_STREQ("Doe^Jane=", rec.patientName);
  EXPECT_EQ(0u, std::string(rec.directory).find("Doe_Jane__5/")) << rec.directory;
}

// With the switch on, a name that cannot be made UTF-8 goes through the name-conversion
// hook (here GB 18030 to UTF-8 with iconv), and the folder maps its UTF-8 bytes.
void gb18030ToUtf8(const char* in, char* out, int size) {
  memset(out, 0, static_cast<size_t>(size));
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  char* src = const_cast<char*>(in);
  size_t srcLeft = strlen(in), dstLeft = static_cast<size_t>(size - 1);
  char* dst = out;
  if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1))
    strncpy(out, in, static_cast<size_t>(size - 1));
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

// The name is stored as it came, whether no set is declared at all or one only inside an
// item (which leaves the top level without one): the stored file keeps its bytes.
TEST_F(StorageServerPeer, NameConversionHookForNamesThatAreNotUtf8) {
  const std::string gb = "\xD5\xC5\xC8\xFD";  // Zhang San in GB 18030
  const struct {
    const char* what;
    const char* itemSet;
  } cases[] = {{"no character set", nullptr}, {"a set inside an item only", "ISO_IR 100"}};
  server_->setNameConversion(1);
  dcmSDK::setNameConvertCallback(&gb18030ToUtf8);
  struct Unhook {
    ~Unhook() { dcmSDK::setNameConvertCallback(nullptr); }
  } unhook;
  startServer();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zxdcm::CtSeries s;
    s.patientName = gb;
    s.patientID = "77";
    const std::string file = tmp_.file("gb" + std::to_string(n) + ".dcm");
    ASSERT_TRUE(zxdcm::writeCtImage(file, s, "1.2.826.0.1.3680043.10.511.6." + std::to_string(++n)));
    if (c.itemSet != nullptr) {
      DcmFileFormat f;
      ASSERT_TRUE(f.loadFile(file.c_str()).good());
      DcmItem* item = nullptr;
      ASSERT_TRUE(f.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, 0).good());
      item->putAndInsertString(DCM_SpecificCharacterSet, c.itemSet);
      item->putAndInsertString(DCM_StudyDescription, "Ren\xe9");
      ASSERT_TRUE(f.saveFile(file.c_str(), EXS_LittleEndianExplicit).good());
    }
    const size_t before = rec_.records().size();
    zxtest::RunResult r = storescu({file});
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == before + 1; }, 20));
    const dcmSDK::dcmImageRecord rec = rec_.records()[before];
    EXPECT_STREQ("\xE5\xBC\xA0\xE4\xB8\x89", rec.patientName);  // UTF-8
    EXPECT_EQ(0u, std::string(rec.directory).find("a__ae___77/")) << rec.directory;
    DcmFileFormat stored;
    ASSERT_TRUE(stored.loadFile((store_ + "/" + rec.directory + "/" + rec.fileName).c_str()).good());
    const char* name = nullptr;
    ASSERT_TRUE(stored.getDataset()->findAndGetString(DCM_PatientName, name).good());
    EXPECT_EQ(gb, std::string(name));
    if (c.itemSet != nullptr) {
      DcmItem* item = nullptr;
      ASSERT_TRUE(stored.getDataset()->findAndGetSequenceItem(DCM_ReferencedImageSequence, item).good());
      const char* text = nullptr;
      ASSERT_TRUE(item->findAndGetString(DCM_StudyDescription, text).good());
      EXPECT_EQ(std::string("Ren\xe9"), text);
      ASSERT_TRUE(item->findAndGetString(DCM_SpecificCharacterSet, text).good());
      EXPECT_EQ(std::string(c.itemSet), text);
    }
  }
}

TEST_F(StorageServerPeer, HostileInputIsRefusedAndLosesNothing) {
  zxdcm::CtSeries s;
  const std::string good = tmp_.file("good.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(good, s, "1.2.826.0.1.3680043.10.511.7.1"));
  const std::string escape = tmp_.file("escape.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(escape, s, "1.2/../../../../escaped"));
  zxdcm::CtSeries longName = s;
  longName.patientName = std::string(200, '\xC4');  // 400 characters in file-name form
  const std::string tooLong = tmp_.file("long.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(tooLong, longName, "1.2.826.0.1.3680043.10.511.7.2"));

  startServer();
  zxtest::RunResult r = storescu({good});
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const std::vector<std::string> before = zxdcm::listFiles(store_);
  ASSERT_EQ(1u, before.size());
  std::string goodBytes;
  ASSERT_TRUE(zxtest::readFile(store_ + "/" + before[0], &goodBytes));

  r = storescu({escape, tooLong, good});
  EXPECT_NE(std::string::npos, r.output.find("CannotUnderstand")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("OutOfResources")) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 2; }, 20));  // good again
  EXPECT_EQ(2u, rec_.records().size());
  EXPECT_EQ(before, zxdcm::listFiles(store_));
  std::string after;
  ASSERT_TRUE(zxtest::readFile(store_ + "/" + before[0], &after));
  EXPECT_EQ(goodBytes, after);
  for (const std::string& f : zxdcm::listFiles(tmp_.path()))
    EXPECT_EQ(std::string::npos, f.find("escaped")) << f;
  EXPECT_FALSE(zxtest::fileExists("/escaped"));
}

TEST_F(StorageServerPeer, FullDiskFailsTheObjectAndKeepsWhatWasStored) {
  const std::string mnt = tmp_.file("small");
  ASSERT_TRUE(dcmSDK::createDirectories(mnt));
  const SmallDisk disk = mountSmallDisk(mnt, "256k");
  if (disk == SmallDisk::Unavailable) GTEST_SKIP() << "cannot mount a small tmpfs here";
  if (disk == SmallDisk::RanInNamespace) return;
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  server_.reset(new dcmSDK::dcmServer);
  server_->setConfig(kTitle, std::to_string(port_).c_str(), "vantorel");
  server_->setOutputFolder((mnt + "/").c_str());
  server_->setBindAddress("127.0.0.1");
  server_->setMinFreeSpace(0);  // the disk itself runs full

  zxdcm::CtSeries s;
  const std::string small = tmp_.file("small.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(small, s, "1.2.826.0.1.3680043.10.511.8.1", 64, 64));
  const std::string big = tmp_.file("big.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(big, s, "1.2.826.0.1.3680043.10.511.8.2", 512, 512));
  const std::string small2 = tmp_.file("small2.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(small2, s, "1.2.826.0.1.3680043.10.511.8.3", 64, 64));

  startServer();
  zxtest::RunResult r = storescu({small});
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const std::vector<std::string> first = zxdcm::listFiles(mnt);
  ASSERT_EQ(1u, first.size());
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(mnt + "/" + first[0], &bytes));

  r = storescu({big, small2});
  EXPECT_NE(std::string::npos, r.output.find("OutOfResources")) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 2; }, 20));
  const std::vector<std::string> files = zxdcm::listFiles(mnt);
  EXPECT_EQ(2u, files.size());  // the first and small2; nothing of the big one
  for (const std::string& f : files) EXPECT_FALSE(isTempName(f)) << f;
  std::string again;
  ASSERT_TRUE(zxtest::readFile(mnt + "/" + first[0], &again));
  EXPECT_EQ(bytes, again);
}

// The disk margin counts what is written, not what came in: a data set in a character
// set whose text takes three bytes in UTF-8 (half-width katakana) grows threefold as it
// is stored. On a disk of 8 MiB keeping 4 MiB free, its 1.5 MiB of text would leave 3.5:
// it is refused, while as much ASCII text is stored.
TEST_F(StorageServerPeer, DiskMarginCountsTheConvertedDataSet) {
  const std::string mnt = tmp_.file("eight");
  ASSERT_TRUE(dcmSDK::createDirectories(mnt));
  const SmallDisk disk = mountSmallDisk(mnt, "8m");
  if (disk == SmallDisk::Unavailable) GTEST_SKIP() << "cannot mount a small tmpfs here";
  if (disk == SmallDisk::RanInNamespace) return;
  struct Unmount {
    std::string p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  server_.reset(new dcmSDK::dcmServer);
  server_->setConfig(kTitle, std::to_string(port_).c_str(), "vantorel");
  server_->setOutputFolder((mnt + "/").c_str());
  server_->setBindAddress("127.0.0.1");
  server_->setMinFreeSpace(4);

  const size_t textBytes = 3u << 19;  // 1.5 MiB
  auto withText = [&](const std::string& name, const std::string& uid, char byte) {
    zxdcm::CtSeries s;
    const std::string path = tmp_.file(name);
    EXPECT_TRUE(zxdcm::writeCtImage(path, s, uid, 16, 16));
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 13");
    const std::string text(textBytes, byte);
    ds->putAndInsertOFStringArray(DCM_TextValue, OFString(text.data(), text.size()));
    EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    return path;
  };
  const std::string katakana = withText("katakana.dcm", "1.2.826.0.1.3680043.10.511.15.1", '\xB1');
  const std::string ascii = withText("ascii.dcm", "1.2.826.0.1.3680043.10.511.15.2", 'A');

  startServer();
  zxtest::RunResult r = storescu({katakana});
  EXPECT_NE(std::string::npos, r.output.find("OutOfResources")) << r.output;
  EXPECT_TRUE(rec_.waitFor([&] { return countLog(rec_, "MiB are kept free") == 1; }, 10))
      << ::testing::PrintToString(rec_.logLines());
  EXPECT_TRUE(zxdcm::listFiles(mnt).empty());
  EXPECT_TRUE(rec_.records().empty());

  r = storescu({ascii});
  EXPECT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  const std::vector<std::string> files = zxdcm::listFiles(mnt);
  ASSERT_EQ(1u, files.size());
  struct stat st;
  ASSERT_EQ(0, stat((mnt + "/" + files[0]).c_str(), &st));
  EXPECT_GT(st.st_size, static_cast<off_t>(textBytes));
}

// An object that would leave less than the configured room on the store's disk is
// refused as out of resources, nothing of it is written, and the refusal is logged.
TEST_F(StorageServerPeer, ObjectIsRefusedWhenItsDiskWouldKeepTooLittleFree) {
  struct statvfs disk{};
  ASSERT_EQ(0, statvfs(store_.c_str(), &disk));
  const long long freeMiB = static_cast<long long>(disk.f_bavail) * disk.f_frsize >> 20;
  ASSERT_LT(freeMiB + 1024, 0x7fffffffLL);
  zxdcm::CtSeries s;
  const std::string image = tmp_.file("ct.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(image, s, "1.2.826.0.1.3680043.10.511.14.1"));

  server_->setMinFreeSpace(static_cast<int32_t>(freeMiB + 1024));
  startServer();
  zxtest::RunResult r = storescu({image});
  EXPECT_NE(std::string::npos, r.output.find("OutOfResources")) << r.output;
  EXPECT_TRUE(rec_.waitFor([&] { return countLog(rec_, "MiB are kept free") == 1; }, 10))
      << ::testing::PrintToString(rec_.logLines());
  EXPECT_TRUE(zxdcm::listFiles(store_).empty());
  EXPECT_TRUE(rec_.records().empty());

  server_->stop();
  server_->setMinFreeSpace(0);
  startServer();
  r = storescu({image});
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
}

// Any called title is served, and answered with the server's own; with the node list on,
// only its nodes (address and calling title) are.
TEST_F(StorageServerPeer, AnswersEveryCalledTitleAndOnlyKnownNodesWhenAsked) {
  startServer();
  const std::string port = std::to_string(port_);
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aec", kTitle, "127.0.0.1", port}).exitCode);
  zxtest::RunResult r = zxtest::run({"echoscu", "-v", "-aec", "OTHER", "127.0.0.1", port});
  EXPECT_EQ(0, r.exitCode) << r.output;
  char title[256] = "", version[256] = "";
  dcmSDK::ArgumentVector echo({".", "127.0.0.1", port, "-q", "-aec", "OTHER"});
  EXPECT_EQ(0, dicomEcho(echo.argc(), echo.argv(), title, version));
  EXPECT_STREQ(kTitle, title);
  // Bound to 127.0.0.1 only: another loopback address finds nobody.
  EXPECT_NE(0, zxtest::run({"echoscu", "-aec", kTitle, "127.0.0.2", port}).exitCode);

  server_->setKnownNodes({{"127.0.0.1", "WARD1"}}, true);
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aet", "WARD1", "-aec", kTitle, "127.0.0.1", port}).exitCode);
  EXPECT_NE(0, zxtest::run({"echoscu", "-aet", "WARD2", "-aec", kTitle, "127.0.0.1", port}).exitCode);
  server_->setKnownNodes({{"127.0.0.9", ""}}, true);
  EXPECT_NE(0, zxtest::run({"echoscu", "-aet", "WARD1", "-aec", kTitle, "127.0.0.1", port}).exitCode);
  server_->setKnownNodes({}, false);
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aet", "ANY", "-aec", kTitle, "127.0.0.1", port}).exitCode);
}

// The storage main run with options of its own on a thread of the test, until stop().
class StorageMainRun {
 public:
  ~StorageMainRun() { stop(); }
  void start(const std::vector<std::string>& words) {
    args_.reset(new dcmSDK::ArgumentVector(words));
    dcmSDK::storage::networkStop().store(false);
    thread_ = std::thread([this] { dcmSDK::storage::runStorageMain(args_->argc(), args_->argv()); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    dcmSDK::storage::networkStop().store(true);
    thread_.join();
    dcmSDK::storage::networkStop().store(false);
  }

 private:
  std::unique_ptr<dcmSDK::ArgumentVector> args_;
  std::thread thread_;
};

// The library's process-wide write settings that runs of the storage main change, as they
// were before the test, whatever the test ends with.
struct WriteSettingsKept {
  const bool newVRs = dcmEnableUnlimitedTextVRGeneration.get() == OFTrue;
  const int level = dcmZlibCompressionLevel.get();
  ~WriteSettingsKept() {
    if (newVRs) dcmEnableGenerationOfNewVRs();
    else dcmDisableGenerationOfNewVRs();
    dcmZlibCompressionLevel.set(level);
  }
};

// Options the server's own option set does not use still do what they say: promiscuous
// mode takes storage classes the library does not list, an association profile decides
// what is accepted, and "--abort-after" aborts once the object is in, storing nothing.
TEST_F(StorageServerPeer, OptionsOfTheStorageMainTakeEffect) {
  zxdcm::CtSeries s;
  const std::string ct = tmp_.file("ct.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(ct, s, "1.2.826.0.1.3680043.10.511.16.1"));
  const std::string privateClass = tmp_.file("private.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(privateClass, s, "1.2.826.0.1.3680043.10.511.16.2"));
  {
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(privateClass.c_str()).good());
    ff.getDataset()->putAndInsertString(DCM_SOPClassUID, "1.2.826.0.1.3680043.10.511.99");
    ASSERT_TRUE(ff.saveFile(privateClass.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength,
                            EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta).good());
  }
  const std::string profile = tmp_.file("profile.cfg");
  ASSERT_TRUE(zxtest::writeFile(profile, "[[TransferSyntaxes]]\n[Uncompressed]\n"
      "TransferSyntax1 = LittleEndianExplicit\nTransferSyntax2 = LittleEndianImplicit\n"
      "[[PresentationContexts]]\n[Only]\nPresentationContext1 = MRImageStorage\\Uncompressed\n"
      "[[Profiles]]\n[Default]\nPresentationContexts = Only\n"));
  const std::string mr = zxtest::pydicomFile("MR_small.dcm");
  const std::string port = std::to_string(port_);
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> files;
    size_t stored;
  } cases[] = {
      {"the library's classes only", {}, {privateClass, ct}, 1},
      {"promiscuous", {"--promiscuous"}, {privateClass, ct}, 2},
      {"profile", {"-xf", profile, "Default"}, {ct, mr}, 1},
      {"abort after", {"--abort-after"}, {ct}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp_.file("out" + std::to_string(++n));
    ASSERT_TRUE(dcmSDK::createDirectories(out));
    std::vector<std::string> words = {".", "-od", out, "+xa", "+t=", "-q", "-spss"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.push_back(port);
    StorageMainRun run;
    run.start(words);
    ASSERT_TRUE(zxtest::waitForListener(port_, 20));
    std::vector<std::string> send = {"dcmsend", "-nh", "-aec", kTitle, "127.0.0.1", port};
    send.insert(send.end(), c.files.begin(), c.files.end());
    const zxtest::RunResult r = zxtest::run(send, 60);
    run.stop();
    SCOPED_TRACE(r.output);
    EXPECT_EQ(c.stored, zxdcm::listFiles(out).size()) << ::testing::PrintToString(zxdcm::listFiles(out));
  }
}

// "+u" and "-u" switch the library's generation of the newer value representations for
// what the storage main writes: without it a text of VR UT is stored as OB, as dcmdump
// reads the file back.
TEST_F(StorageServerPeer, NewValueRepresentationOptionsDecideHowReceivedObjectsAreWritten) {
  WriteSettingsKept kept;
  zxdcm::CtSeries s;
  const std::string image = tmp_.file("text.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(image, s, "1.2.826.0.1.3680043.10.511.18.1"));
  {
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(image.c_str()).good());
    ASSERT_TRUE(ff.getDataset()->putAndInsertString(DCM_TextValue, "unlimited text").good());
    ASSERT_TRUE(ff.saveFile(image.c_str(), EXS_LittleEndianExplicit).good());
  }
  const std::string port = std::to_string(port_);
  const struct {
    std::vector<std::string> options;
    const char* vr;
  } cases[] = {
      {{}, "UT"},
      {{"-u"}, "OB"},
      {{"--enable-new-vr"}, "UT"},
      {{"--disable-new-vr"}, "OB"},
      {{"+u"}, "UT"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const std::string out = tmp_.file("vr" + std::to_string(++n));
    ASSERT_TRUE(dcmSDK::createDirectories(out));
    std::vector<std::string> words = {".", "-od", out, "+xa", "+t=", "-q", "-spss"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.push_back(port);
    StorageMainRun run;
    run.start(words);
    ASSERT_TRUE(zxtest::waitForListener(port_, 20));
    const zxtest::RunResult sent =
        zxtest::run({"storescu", "-xe", "-aec", kTitle, "127.0.0.1", port, image}, 60);
    run.stop();
    EXPECT_EQ(0, sent.exitCode) << sent.output;
    const std::vector<std::string> stored = zxdcm::listFiles(out);
    ASSERT_EQ(1u, stored.size());
    const zxtest::RunResult dump = zxtest::run({"dcmdump", out + "/" + stored[0]}, 30);
    EXPECT_NE(std::string::npos, dump.output.find(std::string("(0040,a160) ") + c.vr))
        << dump.output;
  }
}

// A deflated write takes the deflate level "+cl" gives.
TEST_F(StorageServerPeer, DeflatedObjectsAreWrittenAtTheCompressionLevelGiven) {
  WriteSettingsKept kept;
  zxdcm::CtSeries s;
  const std::string image = tmp_.file("ct.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(image, s, "1.2.826.0.1.3680043.10.511.19.1"));
  const std::string port = std::to_string(port_);
  long long sizes[2] = {0, 0};
  const char* levels[2] = {"0", "9"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(levels[i]);
    const std::string out = tmp_.file(std::string("level") + levels[i]);
    ASSERT_TRUE(dcmSDK::createDirectories(out));
    StorageMainRun run;
    run.start({".", "-od", out, "+xa", "+td", "+cl", levels[i], "-q", "-spss", port});
    ASSERT_TRUE(zxtest::waitForListener(port_, 20));
    const zxtest::RunResult sent =
        zxtest::run({"storescu", "-aec", kTitle, "127.0.0.1", port, image}, 60);
    run.stop();
    EXPECT_EQ(0, sent.exitCode) << sent.output;
    const std::vector<std::string> stored = zxdcm::listFiles(out);
    ASSERT_EQ(1u, stored.size());
    const std::string path = out + "/" + stored[0];
    sizes[i] = fileSize(path);
    const zxtest::RunResult dump = zxtest::run({"dcmdump", path}, 30);
    EXPECT_NE(std::string::npos, dump.output.find("=DeflatedLittleEndianExplicit")) << dump.output.substr(0, 600);
  }
  EXPECT_GT(sizes[0], sizes[1] + 1000);
}

// Options that end the run before it listens: a level without deflated writing or out of
// range, an unknown log level, and "--help" and "--version", which print what they show.
TEST(StorageMainOptions, RunsThatEndBeforeListening) {
  WriteSettingsKept kept;
  const struct {
    std::vector<std::string> options;
    dcmSDK::storage::RunResult result;
    const char* printed;
  } cases[] = {
      {{"+cl", "5"}, dcmSDK::storage::RunResult::Failed, ""},
      {{"+td", "+cl", "10"}, dcmSDK::storage::RunResult::Failed, ""},
      {{"+td", "+cl", "5"}, dcmSDK::storage::RunResult::Stopped, ""},
      {{"-ll", "loud"}, dcmSDK::storage::RunResult::Failed, ""},
      {{"-ll", "error"}, dcmSDK::storage::RunResult::Stopped, ""},
      {{"--help"}, dcmSDK::storage::RunResult::Failed, "set my AE title (default: dicom receiver)"},
      {{"--help"}, dcmSDK::storage::RunResult::Failed,
       "sort studies using the Patient's Name and study and series"},
      {{"--version"}, dcmSDK::storage::RunResult::Failed, " v1.0"},
  };
  zxtest::TempDir tmp;
  dcmSDK::dcmServer server;  // the process-wide configuration the main reads
  const auto level = static_cast<OFLogger::LogLevel>(dcmSDK::storage::logger().getLogLevel());
  const int port = zxtest::freeLoopbackPort();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> words = {".", "-od", tmp.path(), "+xa", "-q"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.push_back(std::to_string(port));
    dcmSDK::ArgumentVector args(words);
    // A run that parses returns at once: the stop switch is set before it listens.
    dcmSDK::storage::networkStop().store(true);
    ::testing::internal::CaptureStdout();
    const dcmSDK::storage::RunResult result = dcmSDK::storage::runStorageMain(args.argc(), args.argv());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    dcmSDK::storage::networkStop().store(false);
    EXPECT_EQ(c.result, result);
    EXPECT_NE(std::string::npos, printed.find(c.printed)) << printed;
  }
  dcmSDK::storage::logger().setLogLevel(level);
}

// Study and series UIDs name folders only by their hashes: values that are no UIDs are
// stored and reported as they came.
TEST_F(StorageServerPeer, StudyAndSeriesUidsThatAreNoUidsAreStoredUnderTheirHashes) {
  zxdcm::CtSeries s;
  s.studyUID = "1.2.x/../../study";
  s.seriesUID = "series-7";
  const std::string image = tmp_.file("odd.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(image, s, "1.2.826.0.1.3680043.10.511.17.1"));
  startServer();
  EXPECT_EQ(0, storescu({image}).exitCode);
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  EXPECT_STREQ("1.2.x/../../study", rec_.records()[0].studyInstanceUID);
  EXPECT_STREQ("series-7", rec_.records()[0].seriesInstanceUID);
  EXPECT_EQ((std::vector<std::string>{"Test_Case_123/" + dcmSDK::hashText(s.studyUID) + "/" +
                                      dcmSDK::hashText(s.seriesUID) + "/" +
                                      dcmSDK::hashText("CT.1.2.826.0.1.3680043.10.511.17.1")}),
            zxdcm::listFiles(store_));
}

TEST_F(StorageServerPeer, OrthancEchoesAndStoresIntoServer) {
  if (!zxtest::haveProgram("Orthanc") && !zxtest::fileExists("/usr/sbin/Orthanc"))
    GTEST_SKIP() << "no Orthanc";
  startServer();
  const int dicomPort = zxtest::freeLoopbackPort();
  const int httpPort = zxtest::freeLoopbackPort();
  const std::string dir = tmp_.file("orthanc");
  ASSERT_TRUE(dcmSDK::createDirectories(dir));
  const std::string cfg =
      "{\"Name\":\"TESTPACS\",\"StorageDirectory\":\"" + dir + "\",\"IndexDirectory\":\"" + dir +
      "\",\"DicomAet\":\"TESTPACS\",\"DicomPort\":" + std::to_string(dicomPort) +
      ",\"HttpPort\":" + std::to_string(httpPort) +
      ",\"RemoteAccessAllowed\":false,\"AuthenticationEnabled\":false,"
      "\"DicomCheckCalledAet\":false,\"DicomAlwaysAllowEcho\":true,"
      "\"DicomModalities\":{\"viewer\":[\"" + std::string(kTitle) + "\",\"127.0.0.1\"," +
      std::to_string(port_) + "]},\"Plugins\":[]}";
  ASSERT_TRUE(zxtest::writeFile(tmp_.file("orthanc.json"), cfg));
  zxtest::Background orthanc;
  ASSERT_TRUE(orthanc.start({"/usr/sbin/Orthanc", tmp_.file("orthanc.json")}, tmp_.file("orthanc.log")));
  ASSERT_TRUE(zxtest::waitForListener(httpPort, 30));
  const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
  zxtest::RunResult r = zxtest::run({"curl", "-sf", "-X", "POST", "-d", "{}",
                                     base + "/modalities/viewer/echo"});
  EXPECT_EQ(0, r.exitCode) << r.output;
  // Orthanc sends an instance it holds into our server.
  r = zxtest::run({"curl", "-sf", "-X", "POST", "--data-binary",
                   "@" + zxtest::pydicomFile("CT_small.dcm"), base + "/instances"});
  ASSERT_EQ(0, r.exitCode) << r.output;
  const size_t idPos = r.output.find("\"ID\"");
  ASSERT_NE(std::string::npos, idPos) << r.output;
  const size_t q1 = r.output.find('"', r.output.find(':', idPos) + 1);
  const std::string id = r.output.substr(q1 + 1, r.output.find('"', q1 + 1) - q1 - 1);
  r = zxtest::run({"curl", "-sf", "-X", "POST", "-d", "[\"" + id + "\"]",
                   base + "/modalities/viewer/store"});
  EXPECT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() == 1; }, 20));
  EXPECT_STREQ("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322", rec_.records()[0].sopInstanceUID);
}

TEST_F(StorageServerPeer, StopsWhileIdle) {
  startServer();
  EXPECT_TRUE(server_->start());  // already running: no second thread
  EXPECT_EQ(1u, countLog(rec_, "begin dicom thread."));
  EXPECT_TRUE(server_->getRunning());
  server_->stop();
  EXPECT_FALSE(server_->getRunning());
  EXPECT_FALSE(zxtest::isListening(port_));  // the listening socket is closed
  // And starts again.
  startServer();
  EXPECT_EQ(0, zxtest::run({"echoscu", "-aec", kTitle, "127.0.0.1", std::to_string(port_)}).exitCode);
}

TEST_F(StorageServerPeer, StopDuringTransferCompletesTheAssociation) {
  zxdcm::CtSeries s;
  const std::vector<std::string> files = zxdcm::writeCtSeries(tmp_.file("many"), s, 60,
                                                              zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(60u, files.size());
  startServer();
  std::vector<std::string> argv = {"storescu", "-aec", kTitle, "127.0.0.1", std::to_string(port_)};
  argv.insert(argv.end(), files.begin(), files.end());
  zxtest::Background sender;
  ASSERT_TRUE(sender.start(argv, tmp_.file("storescu.log")));
  ASSERT_TRUE(rec_.waitFor([&] { return rec_.records().size() >= 5; }, 30));
  server_->stop();
  EXPECT_FALSE(server_->getRunning());
  const std::vector<std::string> stored = zxdcm::listFiles(store_);
  EXPECT_EQ(rec_.records().size(), stored.size());
  for (const std::string& f : stored) {
    EXPECT_FALSE(isTempName(f)) << f;
    EXPECT_FALSE(zxdcm::dumpDataset(store_ + "/" + f).empty()) << f;
  }
}

TEST_F(StorageServerPeer, StopWithSilentPeerIsBounded) {
  server_->setDimseTimeout(1);
  startServer();
  // A peer that opens an association and then sends nothing.
  T_ASC_Network* net = nullptr;
  ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 5, &net).good());
  T_ASC_Parameters* params = nullptr;
  ASSERT_TRUE(ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).good());
  ASC_setAPTitles(params, "SILENT", kTitle, nullptr);
  const std::string peer = "127.0.0.1:" + std::to_string(port_);
  ASC_setPresentationAddresses(params, "localhost", peer.c_str());
  const char* ts[] = {UID_LittleEndianImplicitTransferSyntax};
  ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
  T_ASC_Association* assoc = nullptr;
  ASSERT_TRUE(ASC_requestAssociation(net, params, &assoc).good());
  // The silent association is aborted; the abort waits at most the time-out for the
  // peer to close, so stop is bounded even though this peer never answers.
  server_->stop();
  EXPECT_FALSE(server_->getRunning());
  ASC_abortAssociation(assoc);
  ASC_destroyAssociation(&assoc);
  ASC_dropNetwork(&net);
}

// A sender that stops inside a data set: its progress hook blocks once `stallAt` bytes
// are out, until release(). The stall cannot be outrun by a fast sender.
class StallingSender : public DcmSCU {
 public:
  explicit StallingSender(unsigned long stallAt) : stallAt_(stallAt) {}
  ~StallingSender() override { finish(); }

  /// Sends `file` on a thread of its own.
  bool start(int port, const std::string& file) {
    setAETitle("STALLER");
    setPeerAETitle(kTitle);
    setPeerHostName("127.0.0.1");
    setPeerPort(static_cast<Uint16>(port));
    setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    setDIMSETimeout(30);
    setACSETimeout(30);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    if (addPresentationContext(UID_CTImageStorage, ts).bad() || initNetwork().bad() ||
        negotiateAssociation().bad())
      return false;
    const T_ASC_PresentationContextID id =
        findPresentationContextID(UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax);
    if (id == 0) return false;
    thread_ = std::thread([this, id, file] {
      Uint16 status = 0;
      sendSTORERequest(id, file.c_str(), nullptr, status);
    });
    return true;
  }
  /// Waits until the sender is blocked inside the data set.
  bool waitUntilStalled(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stalled_; });
  }
  /// Lets the sender go on and waits for it to finish.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 protected:
  void notifySENDProgress(const unsigned long byteCount) override {
    if (byteCount < stallAt_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    stalled_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }

 private:
  const unsigned long stallAt_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stalled_ = false;   // guarded by mutex_
  bool released_ = false;  // guarded by mutex_
};

TEST_F(StorageServerPeer, StopWithPeerStalledInsideADataSet) {
  zxdcm::CtSeries s;
  const std::string big = tmp_.file("big.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(big, s, "1.2.826.0.1.3680043.10.511.4.1", 4096, 4096));
  server_->setDimseTimeout(1);
  startServer();
  // The sender freezes once a few megabytes of the 32 MB data set are on their way.
  StallingSender sender(4 * 1024 * 1024);
  ASSERT_TRUE(sender.start(port_, big));
  ASSERT_TRUE(sender.waitUntilStalled(30));
  server_->stop();  // bounded by the time-out, although the peer never goes on
  EXPECT_FALSE(server_->getRunning());
  sender.finish();
  EXPECT_TRUE(zxdcm::listFiles(store_).empty());  // nothing half-written is left
  EXPECT_EQ(0u, rec_.records().size());
}

TEST_F(StorageServerPeer, BusyPortIsRetriedWithBackoffUntilFree) {
  PortBlocker blocker(port_);
  ASSERT_TRUE(blocker.ok());
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(rec_.waitFor([&] { return countLog(rec_, "cannot create network: ") >= 2; }, 10));
  blocker.release();
  ASSERT_TRUE(rec_.waitFor(
      [&] { return zxtest::run({"echoscu", "-aec", kTitle, "127.0.0.1",
                                std::to_string(port_)}).exitCode == 0; }, 15));
  // About one attempt per pause (1 s, then 2 s): never a busy loop.
  EXPECT_LE(countLog(rec_, "cannot create network: "), 4u);
  server_->stop();
  EXPECT_FALSE(server_->getRunning());
}

std::mutex g_pausesMutex;
std::vector<long long> g_pauses;  // guarded by g_pausesMutex

void recordPause(long long ms) {
  std::lock_guard<std::mutex> lock(g_pausesMutex);
  g_pauses.push_back(ms);
}

std::vector<long long> pauses() {
  std::lock_guard<std::mutex> lock(g_pausesMutex);
  return g_pauses;
}

// The pause before each new attempt on a busy port starts at a second and doubles.
TEST_F(StorageServerPeer, PausesBetweenAttemptsOnABusyPortDouble) {
  PortBlocker blocker(port_);
  ASSERT_TRUE(blocker.ok());
  g_pauses.clear();
  dcmSDK::TEST_setRetryPauseObserver(&recordPause);
  struct NoObserver {
    ~NoObserver() { dcmSDK::TEST_setRetryPauseObserver(nullptr); }
  } noObserver;
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(rec_.waitFor([&] { return pauses().size() >= 2; }, 10));
  server_->stop();
  const std::vector<long long> seen = pauses();
  EXPECT_EQ(1000, seen[0]);
  EXPECT_EQ(2000, seen[1]);
  EXPECT_EQ(2u, countLog(rec_, "cannot create network: "));
}

TEST_F(StorageServerPeer, StopWithPortInUse) {
  PortBlocker blocker(port_);
  ASSERT_TRUE(blocker.ok());
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(rec_.waitFor([&] { return countLog(rec_, "cannot create network: ") >= 1; }, 10));
  server_->stop();
  EXPECT_FALSE(server_->getRunning());
  EXPECT_EQ(1u, countLog(rec_, "dicom server stopped!"));
}

}  // namespace
