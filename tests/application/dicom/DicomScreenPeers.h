#pragma once
// Peers and references for the DICOM screen tests and benchmark: a logging dcmqrscp with
// one storage area per title, findscu's answers, and generated studies with every field
// the query screen shows.
#include <map>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace zxdcmui {

using Answer = std::map<std::string, std::string>;  // "(gggg,eeee)" -> value

/// dcmqrscp in verbose mode, so that every query's identifiers go to its log,
/// each title with its own storage area indexed from its files by dcmqridx.
class LoggedQrscp {
 public:
  struct Area {
    std::string title;
    std::vector<std::string> files;
  };
  bool start(const std::vector<Area>& areas, bool verbose = true);
  int port() const { return port_; }
  std::string log() const;

 private:
  zxtest::TempDir dir_;
  zxtest::Background proc_;
  int port_ = 0;
};

/// findscu's answers (study root) to the keys, values with trailing blanks removed; the
/// query-retrieve level is one of the keys. Empty when findscu fails.
std::vector<Answer> findscu(int port, const std::string& title, const std::vector<std::string>& keys);
/// The study and series keys the query screen asks for.
std::vector<std::string> studyKeys(const std::string& patientPattern);
std::vector<std::string> seriesKeys(const std::string& studyUID);

/// One generated series: its study's fields, its own, and `images` CT images.
struct StudySpec {
  std::string patientName, patientID, birthDate, sex, studyUID, studyID, studyDate, studyTime,
      institution, studyDescription;
  std::string seriesUID, seriesNumber, modality, seriesDate, seriesTime, seriesDescription;
  int images = 1;
};
/// Writes the series below dir/<n>/; returns every file.
std::vector<std::string> writeStudies(const std::string& dir, const std::vector<StudySpec>& specs);

}  // namespace zxdcmui
