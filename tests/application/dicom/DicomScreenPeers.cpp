/*
 * Runs DICOM command-line tools as reference peers and turns their results into values tests can
 * compare. A server is started by indexing each area's files, writing a configuration that names
 * those areas, then launching the process and waiting for its port; its log can then be read back.
 * Queries run as a separate client whose verbose output is cut into one tag map per answer. Test
 * images are generated first and then edited in place to carry the requested fields.
 */
#include "tests/application/dicom/DicomScreenPeers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/public/dcmtk/app/NetworkTestSupport.h"

namespace zxdcmui {

namespace {

// DICOM pads odd-length values with a space or NUL; only the tail is stripped, so leading blanks
// survive and an all-blank value becomes empty.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

bool LoggedQrscp::start(const std::vector<Area>& areas, bool verbose) {
  port_ = zxtest::freeLoopbackPort();
  std::string table;
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::string db = dir_.file("db" + std::to_string(i));
    mkdir(db.c_str(), 0700);
    // dcmqrscp keeps at most 500 studies in one area.
    table += areas[i].title + " " + db + " RW (500, 1024mb) ANY\n";
    std::vector<std::string> idx = {"dcmqridx", db};
    // Files are indexed in batches of 200 to bound the command line: 450 files take three runs of
    // 200, 200 and 50. An area without files runs no indexer.
    for (size_t at = 0; at < areas[i].files.size(); at += 200) {
      std::vector<std::string> argv = idx;
      for (size_t k = at; k < std::min(areas[i].files.size(), at + 200); ++k) argv.push_back(areas[i].files[k]);
      if (zxtest::run(argv, 120).exitCode != 0) return false;
    }
  }
  const std::string cfg = "NetworkTCPPort = " + std::to_string(port_) +
                          "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                          "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                          "AETable BEGIN\n" + table + "AETable END\n";
  {
    // The inner scope closes the file, flushing it before dcmqrscp reads it.
    std::ofstream out(dir_.file("dcmqrscp.cfg"));
    out << cfg;
    if (!out) return false;
  }
  // Forking per association (a single process serves one association and ends).
  std::vector<std::string> argv = {"dcmqrscp", "-c", dir_.file("dcmqrscp.cfg")};
  if (verbose) argv.insert(argv.begin() + 1, "-v");
  return proc_.start(argv, dir_.file("dcmqrscp.log")) &&
         zxtest::waitForListener(port_, 20);
}

// Reads the file afresh on each call, so a later call also sees what the server has logged since;
// an unreadable file gives an empty string.
std::string LoggedQrscp::log() const {
  std::ifstream in(dir_.file("dcmqrscp.log"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Answer> findscu(int port, const std::string& title, const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"findscu", "-v", "-S", "-aec", title};
  for (const std::string& k : keys) {
    argv.push_back("-k");
    argv.push_back(k);
  }
  argv.push_back("127.0.0.1");
  argv.push_back(std::to_string(port));
  const zxtest::RunResult r = zxtest::run(argv, 120);
  std::vector<Answer> answers;
  // A failed run returns the same empty list as a query without matches; only the stderr line
  // tells them apart.
  if (r.exitCode != 0) {
    std::fprintf(stderr, "findscu failed (%d): %s\n", r.exitCode, r.output.c_str());
    return answers;
  }
  // Each answer: the lines after "Find Response: n (Pending)" up to the next blank one.
  std::istringstream in(r.output);
  std::string line, block;
  bool inside = false;
  // Does nothing on an empty block, so it can be called at every boundary without adding blank
  // answers.
  auto flush = [&] {
    if (!block.empty()) {
      Answer a;
      for (auto& [tag, value] : zxdcm::parseDump(block)) a[tag] = rtrim(value);
      answers.push_back(a);
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    // The logger's prefix must go first, since the dashed-line test below looks at column 0.
    if (line.rfind("I: ", 0) == 0) line = line.substr(3);
    if (line.find("Find Response:") != std::string::npos && line.find("Pending") != std::string::npos) {
      flush();
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.find("Final Find Response") != std::string::npos || line.find("-----") == 0) {
      flush();
      inside = false;
      continue;
    }
    // Blank lines are kept as well; an answer ends at the next Pending header, the final response,
    // a dashed line or the end of output.
    block += line + "\n";
  }
  flush();
  return answers;
}

// A key with "=" carries a value to match; a bare tag asks the peer to return that attribute.
std::vector<std::string> studyKeys(const std::string& patientPattern) {
  return {"0008,0052=STUDY", "0010,0010=" + patientPattern, "0010,0020", "0008,0020", "0008,0030",
          "0010,0030",       "0010,0040",                   "0020,000d", "0020,0010", "0008,0080",
          "0008,1030"};
}

std::vector<std::string> seriesKeys(const std::string& studyUID) {
  return {"0008,0052=SERIES", "0020,000d=" + studyUID, "0008,103e", "0008,0021", "0008,0031",
          "0008,0060",        "0020,000e",             "0020,1209", "0020,0011"};
}

std::vector<std::string> writeStudies(const std::string& dir, const std::vector<StudySpec>& specs) {
  std::vector<std::string> files;
  int n = 0;
  for (const StudySpec& s : specs) {
    zxdcm::CtSeries ct;
    ct.patientName = s.patientName;
    ct.patientID = s.patientID;
    ct.studyUID = s.studyUID;
    ct.seriesUID = s.seriesUID;
    ct.rows = ct.columns = 8;
    const std::string folder = dir + "/" + std::to_string(n++);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::vector<std::string> written =
        zxdcm::writeCtSeries(folder, ct, s.images, zxdcm::Encoding::ExplicitLittle);
    // Any failure returns an empty list, even when earlier specs were already written to disk.
    if (written.empty()) return {};
    std::vector<std::string> argv = {"dcmodify", "-nb", "-q"};
    const std::pair<const char*, const std::string*> values[] = {
        {"0010,0030", &s.birthDate},     {"0010,0040", &s.sex},
        {"0020,0010", &s.studyID},       {"0008,0020", &s.studyDate},
        {"0008,0030", &s.studyTime},     {"0008,0080", &s.institution},
        {"0008,1030", &s.studyDescription}, {"0020,0011", &s.seriesNumber},
        {"0008,0060", &s.modality},      {"0008,0021", &s.seriesDate},
        {"0008,0031", &s.seriesTime},    {"0008,103e", &s.seriesDescription}};
    // An empty field is skipped, leaving whatever writeCtSeries wrote for that tag.
    for (const auto& [tag, value] : values)
      if (!value->empty()) {
        argv.push_back("-i");
        argv.push_back("(" + std::string(tag) + ")=" + *value);
      }
    argv.insert(argv.end(), written.begin(), written.end());
    // The 3 counts dcmodify and its two options: two images without fields give 5 arguments, so no
    // run; one field makes 7.
    if (argv.size() > 3 + written.size() && zxtest::run(argv, 120).exitCode != 0) return {};
    files.insert(files.end(), written.begin(), written.end());
  }
  return files;
}

}  // namespace zxdcmui
