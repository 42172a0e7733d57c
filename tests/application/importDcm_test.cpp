#include "application/importDcm.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "application/dicomDB.h"
#include "public/kyui/CityHash64.h"
#include "public/dcmtk/app/dcmFileInfo.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/kyui/KyDebugLogSink.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "application/dicomFileRecord.h"
#include "tests/application/StudyTree.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace fs = std::filesystem;
using apptest::Rows;
using apptest::StudyDBTest;

namespace {

const char* kPydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// What dcmdump says of a file: whether it is a Part 10 file it reads to the end, and
// the values of its top-level elements.
struct Dump {
  bool part10 = false;
  bool pixels = false;  // pixel data at the top level, native or encapsulated
  std::map<std::string, std::string> values;
  std::string value(const char* tag) const {
    auto it = values.find(tag);
    return it == values.end() ? std::string() : it->second;
  }
  // Pixel data, Rows and Columns: an image the viewer can show.
  bool image() const {
    return pixels && std::atoi(value("(0028,0010)").c_str()) > 0 &&
           std::atoi(value("(0028,0011)").c_str()) > 0;
  }
};

// dcmdump's answers for many files from one run of it ("+F" heads each file's part): the
// output a run of its own gives each file, and a failure where that run fails (dcmdump
// prints nothing of a file it cannot read). While a batch lives, run() answers from it.
class DcmdumpBatch {
 public:
  DcmdumpBatch(const std::vector<std::string>& options, const std::vector<std::string>& paths)
      : options_(options) {
    std::vector<std::string> argv{"dcmdump"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("+F");
    argv.insert(argv.end(), paths.begin(), paths.end());
    const std::string out = zxtest::run(argv, 300).output;
    size_t at = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string head =
          "# dcmdump (" + std::to_string(i + 1) + "/" + std::to_string(paths.size()) + "): ";
      at = out.find(head, at);
      if (at == std::string::npos) break;  // the files left run one by one
      const size_t start = out.find('\n', at) + 1;
      const size_t end = out.find("\n# dcmdump (", start);
      zxtest::RunResult& r = results_[paths[i]];
      r.output = out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
      r.exitCode = r.output.find_first_not_of('\n') == std::string::npos ? 1 : 0;
      at = start;
    }
    live().push_back(this);
  }
  ~DcmdumpBatch() { live().erase(std::find(live().begin(), live().end(), this)); }
  DcmdumpBatch(const DcmdumpBatch&) = delete;
  DcmdumpBatch& operator=(const DcmdumpBatch&) = delete;

  // dcmdump with the options on one file.
  static zxtest::RunResult run(const std::vector<std::string>& options, const std::string& path) {
    for (const DcmdumpBatch* batch : live()) {
      auto it = batch->results_.find(path);
      if (batch->options_ == options && it != batch->results_.end()) return it->second;
    }
    std::vector<std::string> argv{"dcmdump"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    return zxtest::run(argv, 60);
  }

 private:
  static std::vector<const DcmdumpBatch*>& live() {
    static std::vector<const DcmdumpBatch*> batches;
    return batches;
  }
  std::vector<std::string> options_;
  std::map<std::string, zxtest::RunResult> results_;
};

// The regular files below the folder.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

Dump dump(const std::string& path) {
  Dump d;
  zxtest::RunResult r = DcmdumpBatch::run({"-q", "+L", "-Un"}, path);
  d.part10 = r.exitCode == 0 && r.output.find("# Dicom-Meta-Information-Header") != std::string::npos;
  if (d.part10) d.values = zxdcm::parseDump(r.output);
  d.pixels = r.output.find("\n(7fe0,0010)") != std::string::npos;
  return d;
}

std::string orDefault(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

// The store's place of a file, computed from dcmdump's values.
std::string expectedCopy(const Dump& d, const std::string& sourceName) {
  const std::string sop = d.value("(0008,0018)");
  return importDcm::mapFileNameChars(orDefault(d.value("(0010,0010)"), "ANONYMOUS") + "_" +
                                     orDefault(d.value("(0010,0020)"), "EmptyID")) +
         "/" + KyUI::hashText(orDefault(d.value("(0020,000d)"), "unknownStudy")) + "/" +
         KyUI::hashText(orDefault(d.value("(0020,000e)"), "unknownSeries")) + "/" +
         KyUI::hashText(sop.empty() ? sourceName : sop);
}

std::string readBytes(const std::string& path) {
  std::string bytes;
  zxtest::readFile(path, &bytes);
  return bytes;
}

class ImportTest : public StudyDBTest {
 protected:
  void SetUp() override {
    StudyDBTest::SetUp();
    importer_ = new importDcm();
    ASSERT_TRUE(importer_->init());
    importer_->setTargetFolder(dicomFolder_);
  }
  void TearDown() override {
    importer_->close();
    importer_->release();
    StudyDBTest::TearDown();
  }
  // Imports and waits until the worker is through and the saves are done.
  void importAll(const std::string& path, bool deleteSource = false) {
    const int target = importer_->finishedCount() + importer_->importPath(path, deleteSource);
    ASSERT_TRUE(pumpUntil([&] { return importer_->finishedCount() == target; }));
    patients();
  }
  importDcm* importer_ = nullptr;
};

}  // namespace

TEST_F(ImportTest, TreeWithRealFilesAndJunkIsCopiedAndIndexedAsDcmdumpSees) {
  zxtest::TempDir src;
  std::vector<std::string> tree = apptest::writeTree(src.file("tree"), 3, 2, 3, 20);
  ASSERT_EQ(360u, tree.size());
  for (const char* name : {"CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "JPEG2000.dcm",
                           "rtdose.dcm", "no_meta.dcm", "MR_truncated.dcm", "meta_missing_tsyntax.dcm"})
    ASSERT_TRUE(zxtest::writeFile(src.file(std::string("real/") + name), readBytes(std::string(kPydicom) + name)));
  ASSERT_TRUE(zxtest::writeFile(src.file("junk/notes.txt"), "not a dicom file"));
  ASSERT_TRUE(zxtest::writeFile(src.file("junk/empty.dcm"), ""));
  ASSERT_TRUE(zxtest::writeFile(src.file("junk/cut.dcm"), readBytes(tree[0]).substr(0, 400)));
  ASSERT_TRUE(zxtest::writeFile(src.file("junk/.DS_Store"), readBytes(tree[1])));

  importAll(src.path());

  // Every file dcmdump reads to the end, with meta information and an image, is in the
  // store, byte for byte, and in the rows; nothing else is. Files of one instance share a copy: the first
  // one's.
  std::map<std::string, std::vector<std::string>> sources;  // copy -> files
  std::map<std::string, Dump> dumps;
  const DcmdumpBatch dumped({"-q", "+L", "-Un"}, filesBelow(src.path()));
  for (const auto& entry : fs::recursive_directory_iterator(src.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == ".DS_Store") continue;
    const std::string path = entry.path().string();
    Dump d = dump(path);
    if (!d.part10 || !d.image()) continue;
    sources[expectedCopy(d, entry.path().filename().string())].push_back(path);
    dumps[path] = d;
  }
  // The image rows by their UID, read at once: "path|file|instanceID\n".
  std::map<std::string, std::string> rows;
  {
    const std::string all = sql("select imageUID,path,file,instanceID from image,series where image.seriesID=series.ID");
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = all.substr(at, end + 1 - at);
      const size_t bar = line.find('|');
      if (bar != std::string::npos) rows[line.substr(0, bar)] = line.substr(bar + 1);
    }
  }
  std::set<std::string> copies;
  for (const auto& [copy, files] : sources) {
    SCOPED_TRACE(copy);
    const std::string stored = readBytes(dicomFolder_ + copy);
    auto same = std::find_if(files.begin(), files.end(), [&](const auto& f) { return readBytes(f) == stored; });
    ASSERT_NE(files.end(), same);
    const Dump& d = dumps[*same];
    const size_t slash = copy.rfind('/');
    const std::string instance = d.value("(0020,0013)");
    const std::string sop = d.value("(0008,0018)");
    const std::string uid =
        sop.empty() ? "unknownImageUID_" + (instance.empty() ? copy.substr(slash + 1) : instance) : sop;
    const std::string row = rows[uid];
    const std::string placed = copy.substr(0, slash) + "/|" + copy.substr(slash + 1) + "|";
    EXPECT_EQ(placed, row.substr(0, placed.size()));
    if (!instance.empty()) EXPECT_EQ(instance + "\n", row.substr(row.rfind('|') + 1));
    copies.insert(copy);
  }
  EXPECT_GE(copies.size(), 360u + 3u);
  std::set<std::string> stored;
  for (const auto& entry : fs::recursive_directory_iterator(dicomFolder_)) {
    const std::string rel = entry.path().string().substr(dicomFolder_.size());
    if (entry.is_regular_file() && rel.rfind("dicomDB", 0) != 0) stored.insert(rel);
  }
  EXPECT_EQ(copies, stored);
  EXPECT_EQ(std::to_string(copies.size()) + "\n", sql("select count() from image"));
  const std::string counts = sql("select count() from patient;select count() from study;select count() from series");

  // A second import adds nothing.
  importAll(src.path());
  EXPECT_EQ(std::to_string(copies.size()) + "\n", sql("select count() from image"));
  EXPECT_EQ(counts, sql("select count() from patient;select count() from study;select count() from series"));

  // The lists, position by position.
  Rows list = patients();
  const std::string id = sql("select ID from patient where name='Tree^Patient1'");
  auto row = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r[0] + "\n" == id; });
  ASSERT_NE(list.end(), row);
  const std::string patientID = (*row)[0];
  const std::string first = sql("select path from series,study where series.studyID=study.ID and "
                                "study.patientID=" + patientID + " order by series.updateTime, series.ID limit 1");
  EXPECT_EQ((std::vector<std::string>{patientID, "T1", "Tree^Patient1", "1970.01.01", "O", (*row)[5],
                                      "2024.01.02 10:11:12", "Chest", first.substr(0, first.size() - 1), "2", "6", "120"}),
            *row);

  Rows studies = this->studies(patientID);
  ASSERT_EQ(8u, studies.size());
  for (int s = 0; s < 2; ++s) {
    const auto& study = studies[s * 4];
    ASSERT_EQ(7u, study.size());
    EXPECT_EQ("study", study[0]);
    EXPECT_EQ((std::vector<std::string>{patientID, "42", "2024.01.02 10:11:12", "Chest", "T1"}),
              std::vector<std::string>(study.begin() + 2, study.end()));
    for (int e = 1; e <= 3; ++e) {
      const auto& series = studies[s * 4 + e];
      ASSERT_EQ(13u, series.size());
      EXPECT_EQ((std::vector<std::string>{patientID, "2024.01.02 10:12:13", "Axial 1mm"}),
                std::vector<std::string>(series.begin() + 1, series.begin() + 4));
      EXPECT_EQ((std::vector<std::string>{"20", "16", "16", "Unknown Institution", "CT", "kV mA", "", study[1]}),
                std::vector<std::string>(series.begin() + 5, series.end()));
    }
  }
  const std::string seriesID = studies[1][0];
  Rows detail = series("{\"seriesid\":\"" + seriesID + "\",\"userid\":\"u7\"}");
  ASSERT_EQ(1u, detail.size());
  ASSERT_EQ(25u, detail[0].size());
  EXPECT_EQ("Tree^Patient1", detail[0][0]);
  EXPECT_EQ((std::vector<std::string>{"Unknown", "Unknown Institution", "CT", "kV mA", "16 x 16", "20", "16", "16", seriesID, "u7"}),
            std::vector<std::string>(detail[0].begin() + 15, detail[0].end()));
  bool delivered = false;
  EXPECT_TRUE(series("{\"seriesid\":\"9999\"}", &delivered).empty());
  EXPECT_TRUE(delivered);
  // A patient without studies gets an empty answer, so that its panel stops waiting.
  delivered = false;
  EXPECT_TRUE(this->studies("9999", &delivered).empty());
  EXPECT_TRUE(delivered);
}

// A disc's tree: its DICOMDIR files (which only index the others) and its files without
// pixel data are refused, every patient, study and series of the images is listed once
// with dcmdump's image counts.
TEST_F(ImportTest, DiscTreeListsItsImagesAndNotItsDirectories) {
  const std::string tree = std::string(kPydicom) + "dicomdirtests";
  // patient name -> studies, series and instances of the images, as dcmdump reads them.
  struct Expected {
    std::set<std::string> studies, series, images;
  };
  std::map<std::string, Expected> expected;
  int directories = 0, withoutPixels = 0;
  const DcmdumpBatch metas({"-q", "-M", "+P", "0002,0002"}, filesBelow(tree));
  const DcmdumpBatch dumped({"-q", "+L", "-Un"}, filesBelow(tree));
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const zxtest::RunResult meta = DcmdumpBatch::run({"-q", "-M", "+P", "0002,0002"}, path);
    if (meta.output.find("=MediaStorageDirectoryStorage") != std::string::npos) {
      ++directories;
      continue;
    }
    Dump d = dump(path);
    if (!d.part10) continue;
    if (!d.image()) {
      ++withoutPixels;
      continue;
    }
    Expected& e = expected[d.value("(0010,0010)")];
    e.studies.insert(d.value("(0020,000d)"));
    e.series.insert(d.value("(0020,000d)") + "/" + d.value("(0020,000e)"));
    e.images.insert(d.value("(0008,0018)"));
  }
  ASSERT_GE(directories, 8);
  ASSERT_EQ(50, withoutPixels) << "Citizen^Jan's images are headers only";
  ASSERT_EQ(2u, expected.size()) << "Doe^Archibald, Doe^Peter";

  importAll(tree);
  const importReport report = importer_->report();
  EXPECT_EQ(directories, report.count(importOutcome::directory));
  EXPECT_EQ(withoutPixels, report.count(importOutcome::noPixels));

  std::string want;
  for (const auto& [name, e] : expected)
    want += name + "|" + std::to_string(e.studies.size()) + "|" + std::to_string(e.series.size()) + "|" +
            std::to_string(e.images.size()) + "\n";
  EXPECT_EQ(want, sql("select patient.name,count(distinct study.ID),count(distinct series.ID),count(image.ID) "
                      "from patient,study,series,image where study.patientID=patient.ID and "
                      "series.studyID=study.ID and image.seriesID=series.ID group by patient.ID "
                      "order by patient.name"));
  EXPECT_EQ("2\n", sql("select count() from patient"));
  EXPECT_EQ("0\n", sql("select count() from patient where name='ANONYMOUS'"));
  EXPECT_FALSE(fs::exists(dicomFolder_ + "ANONYMOUS_EmptyID"));
}

TEST_F(ImportTest, MissingValuesGetSubstitutesAndNamesAreMapped) {
  zxtest::TempDir src;
  struct Case {
    const char* name;
    std::vector<std::string> modify;  // dcmodify arguments
    const char* folder;               // patient folder
    const char* imageUID;             // empty: the file's own
    const char* sex;
  } cases[] = {
      {"plain.dcm", {"-m", "(0010,0010)=Doe^John", "-m", "(0010,0020)=12-3", "-m", "(0010,0040)=M"},
       "Doe_John_12_3", "", "M"},
      {"anon.dcm", {"-ea", "(0010,0010)", "-ea", "(0010,0020)", "-m", "(0010,0040)=F"}, "ANONYMOUS_EmptyID", "", "F"},
      // The written sex, O, is one of the defined values: kept.
      {"nosop.dcm", {"-ea", "(0008,0018)", "-m", "(0020,0013)=7"}, "Test_Case_123", "unknownImageUID_7", "O"},
      {"sexx.dcm", {"-m", "(0010,0010)=Sex^X", "-m", "(0010,0040)=X", "-m", "(0008,0030)=101530.123456", "-m",
                     "(0020,000d)=1.2.826.0.1.3680043.10.511.3.99"}, "Sex_X_123", "", "U"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = src.file(c.name);
    ASSERT_TRUE(zxdcm::writeCtImage(path, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.3." + std::to_string(++i)));
    std::vector<std::string> argv = {"dcmodify", "-nb"};
    argv.insert(argv.end(), c.modify.begin(), c.modify.end());
    argv.push_back(path);
    ASSERT_EQ(0, zxtest::run(argv).exitCode);
  }
  importAll(src.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dump d = dump(src.file(c.name));
    const std::string uid = *c.imageUID ? c.imageUID : d.value("(0008,0018)");
    EXPECT_EQ(std::string(c.folder) + "|" + c.sex + "\n",
              sql("select substr(path,1,instr(path,'/')-1),sex from image,series,study,patient where "
                  "image.seriesID=series.ID and series.studyID=study.ID and study.patientID=patient.ID "
                  "and imageUID='" + uid + "'"));
    EXPECT_TRUE(fs::exists(dicomFolder_ + expectedCopy(d, c.name)));
  }
  EXPECT_EQ("101530\n", sql("select distinct time from study where time like '1015%'"));
}

TEST_F(ImportTest, InstancesWithoutNumberCountUp) {
  dcmFileInfo reader;
  zxtest::TempDir src;
  std::vector<std::string> numbers;
  KyUI::KyNotificationCenter::getInstance();
  for (int i = 0; i < 2; ++i) {
    const std::string path = src.file("n" + std::to_string(i));
    ASSERT_TRUE(zxdcm::writeCtImage(path, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.4." + std::to_string(i)));
    ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-ea", "(0020,0013)", path}).exitCode);
    std::string summary;
    ASSERT_TRUE(importDcm::importFile(path, reader, dicomFolder_, false, summary));
  }
  patients();
  const std::string rows = sql("select instanceID from image order by ID");
  const int first = std::stoi(rows);
  EXPECT_EQ(std::to_string(first) + "\n" + std::to_string(first + 1) + "\n", rows);
}

// The files of a folder come into the database in the order the folder lists them,
// whichever worker copies which: the image rows follow it, and files without an Instance
// Number are numbered in it. The first file is large, so that its copy ends last.
TEST_F(ImportTest, FilesComeInTheOrderTheFolderListsThem) {
  zxtest::TempDir src;
  const std::string dir = src.file("series");
  fs::create_directories(dir);
  const std::string root = "1.2.826.0.1.3680043.10.511.5.";
  std::vector<std::string> argv = {"dcmodify", "-nb", "-ea", "(0020,0013)"};
  for (int i = 0; i < 24; ++i) {
    const std::string path = dir + "/f" + std::to_string(i);
    const int size = i == 0 ? 1024 : 16;
    ASSERT_TRUE(zxdcm::writeCtImage(path, zxdcm::CtSeries(), root + std::to_string(i), size, size));
    argv.push_back(path);
  }
  ASSERT_EQ(0, zxtest::run(argv).exitCode);
  std::string listed;  // image UIDs in the order the folder lists the files
  for (const auto& e : fs::recursive_directory_iterator(dir))
    listed += root + e.path().filename().string().substr(1) + "\n";
  importAll(dir);
  ASSERT_TRUE(pumpUntil([&] { return sql("select count() from image") == "24\n"; }));
  EXPECT_EQ(listed, sql("select imageUID from image order by ID"));
  const std::string numbers = sql("select instanceID from image order by ID");
  std::string counted;
  for (int i = 0, first = std::stoi(numbers); i < 24; ++i) counted += std::to_string(first + i) + "\n";
  EXPECT_EQ(counted, numbers);
}

// The language is the interface's when each file is read: one made Chinese after the
// importer was made converts a name its file's character set cannot decode.
TEST_F(ImportTest, NamesAreReadInTheLanguageOfTheMoment) {
  struct Reset {
    ~Reset() {
      dcmSDK::setReaderLanguage(0);
      dcmSDK::setNameConvertCallback(nullptr);
    }
  } reset;
  // As a GB 18030 hook: the name converted, ASCII (every other text) as it is.
  dcmSDK::setNameConvertCallback([](const char* in, char* out, int size) {
    std::snprintf(out, size, "%s", std::strcmp(in, "\xD6\xD0\xCE\xC4") == 0 ? "Zhong^Wen" : in);
  });
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    dcmSDK::setReaderLanguage(language);
    zxtest::TempDir src;
    zxdcm::CtSeries ct;
    ct.patientName = "\xD6\xD0\xCE\xC4";  // GB 18030, and no Specific Character Set
    ct.patientID = "L" + std::to_string(language);
    ct.studyUID += "." + std::to_string(language + 1);
    ct.seriesUID = ct.studyUID + ".1";
    ASSERT_EQ(1u, zxdcm::writeCtSeries(src.path(), ct, 1, zxdcm::Encoding::ExplicitLittle).size());
    importAll(src.path());
    ASSERT_TRUE(pumpUntil([&] { return !sql("select name from patient where patientIDHospital='" + ct.patientID + "'").empty(); }));
    EXPECT_EQ(language == 1, sql("select name from patient where patientIDHospital='" + ct.patientID + "'") == "Zhong^Wen\n");
  }
}

TEST_F(ImportTest, RefusalsLeaveSourceAndStoreAlone) {
  dcmFileInfo reader;
  zxtest::TempDir src;
  std::string summary;
  static std::vector<std::string> debug;
  debug.clear();
  KyUI::TEST_setDebugLogSink([](const char* line) { debug.push_back(line); });
  EXPECT_FALSE(importDcm::importFile("noslash.dcm", reader, dicomFolder_, true, summary));
  EXPECT_TRUE(summary.empty());
  EXPECT_TRUE(debug.empty()) << "a path without a folder does nothing at all";
  ASSERT_TRUE(zxtest::writeFile(src.file("junk"), "junk"));
  EXPECT_FALSE(importDcm::importFile(src.file("junk"), reader, dicomFolder_, true, summary));
  EXPECT_TRUE(fs::exists(src.file("junk")));
  // Each failure leaves the debug log's line.
  EXPECT_EQ(std::vector<std::string>{"import fail:" + src.file("junk")}, debug);
  KyUI::TEST_setDebugLogSink(nullptr);

  // deleteSource removes an imported file.
  const std::string a = src.file("a.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(a, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.5.1"));
  const std::string bytes = readBytes(a);
  ASSERT_TRUE(importDcm::importFile(a, reader, dicomFolder_, true, summary));
  EXPECT_TRUE(pumpUntil([&] { return !fs::exists(a); })) << "gone once its rows are saved";
  const std::string folder = summary.substr(0, summary.find(','));
  EXPECT_EQ(folder + ",123,Test^Case,O,19700101", summary);
  const std::string copy = dicomFolder_ + folder + "/" + KyUI::hashText("1.2.826.0.1.3680043.10.511.5.1");
  EXPECT_EQ(bytes, readBytes(copy));

  // Another file under the same instance UID does not replace the stored copy.
  zxdcm::CtSeries other;
  other.rows = other.columns = 8;
  ASSERT_TRUE(zxdcm::writeCtImage(a, other, "1.2.826.0.1.3680043.10.511.5.1", 8, 8));
  EXPECT_FALSE(importDcm::importFile(a, reader, dicomFolder_, true, summary));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(bytes, readBytes(copy));
}

// Every file gets one outcome, named by what is wrong with it; a refused source stays
// even when the import owns it.
TEST_F(ImportTest, EachFileEndsWithItsNamedOutcome) {
  zxtest::TempDir src;
  const std::string dirtests = std::string(kPydicom) + "dicomdirtests/";
  const std::string ct = src.file("ct.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(ct, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.7.1"));
  const std::string ctBytes = readBytes(ct);
  const std::string noRows = src.file("norows.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(noRows, zxdcm::CtSeries(), "1.2.826.0.1.3680043.10.511.7.2"));
  ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-m", "(0028,0010)=0", noRows}).exitCode);
  const std::string other = src.file("other.dcm");
  zxdcm::CtSeries wide;
  wide.rows = wide.columns = 8;
  ASSERT_TRUE(zxdcm::writeCtImage(other, wide, "1.2.826.0.1.3680043.10.511.7.1", 8, 8));
  struct Case {
    std::string name;
    std::string bytes;  // written as src/name; a missing value keeps an existing file
    importOutcome outcome;
  } cases[] = {
      {"notes.txt", "not a dicom file", importOutcome::notDicom},
      {"empty.dcm", "", importOutcome::notDicom},
      {"no_meta.dcm", readBytes(std::string(kPydicom) + "no_meta.dcm"), importOutcome::notDicom},
      {"cut.dcm", readBytes(ct).substr(0, 400), importOutcome::unreadable},
      {"MR_truncated.dcm", readBytes(std::string(kPydicom) + "MR_truncated.dcm"), importOutcome::unreadable},
      {"DICOMDIR", readBytes(dirtests + "DICOMDIR"), importOutcome::directory},
      {"headers.dcm", readBytes(dirtests + "TINY_ALPHA/PT000000/ST000000/SE000000/IM00000A"),
       importOutcome::noPixels},
      {"norows.dcm", std::string(), importOutcome::noPixels},
      {"ct.dcm", std::string(), importOutcome::imported},
      {"ct.dcm", std::string(), importOutcome::alreadyStored},
      {"other.dcm", std::string(), importOutcome::conflict},
      {"missing.dcm", std::string(), importOutcome::unreadable},
      {"folder", std::string(), importOutcome::unreadable},
  };
  fs::create_directories(src.file("folder"));
  dcmFileInfo reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = src.file(c.name);
    if (!c.bytes.empty() || c.name == "empty.dcm") {
      ASSERT_TRUE(zxtest::writeFile(path, c.bytes));
    }
    // Told on the database's thread for a saved copy.
    std::mutex toldMutex;
    std::vector<importOutcome> told;
    auto toldSoFar = [&] {
      std::lock_guard<std::mutex> lock(toldMutex);
      return told;
    };
    std::string summary;
    const bool copied = importDcm::importFile(path, reader, dicomFolder_, c.outcome != importOutcome::alreadyStored,
                                              summary, [&](const std::string& source, importOutcome outcome) {
                                                EXPECT_EQ(path, source);
                                                std::lock_guard<std::mutex> lock(toldMutex);
                                                told.push_back(outcome);
                                              });
    EXPECT_EQ(copied, c.outcome == importOutcome::imported || c.outcome == importOutcome::alreadyStored);
    ASSERT_TRUE(pumpUntil([&] { return !toldSoFar().empty(); }));
    const std::vector<importOutcome> outcomes = toldSoFar();
    EXPECT_EQ(std::vector<importOutcome>{c.outcome}, outcomes) << importReport::outcomeName(outcomes[0]);
    // A refused source stays; an owned imported one goes with its saved rows.
    if (c.name != "missing.dcm") {
      EXPECT_EQ(c.outcome != importOutcome::imported, fs::exists(path));
    }
    if (c.outcome == importOutcome::imported) {
      ASSERT_TRUE(zxtest::writeFile(path, ctBytes));  // for the next case
    }
  }
}

// Another program holds the database's write lock while files the import owns come in:
// no source goes before its rows are committed, each unsaved one is reported and kept,
// and importing the kept ones again once the lock is gone saves them all.
TEST_F(ImportTest, OwnedSourcesSurviveABusyDatabase) {
  zxtest::TempDir src;
  zxdcm::CtSeries ct;
  ct.studyUID = "1.2.826.0.1.3680043.10.511.9";
  ct.seriesUID = ct.studyUID + ".1";
  const std::vector<std::string> files = zxdcm::writeCtSeries(src.path(), ct, 10, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(10u, files.size());
  std::map<std::string, std::string> bytes;
  for (const std::string& f : files) bytes[f] = readBytes(f);
  const std::string log = home_->path() + "/import.log";
  importer_->setLogFile(log);

  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dicomFolder_ + "dicomDB").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "begin exclusive;", nullptr, nullptr, nullptr));
  ASSERT_EQ(10, importer_->importPath(src.path(), true));
  ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  EXPECT_EQ(10, importer_->report().count(importOutcome::notSaved)) << importer_->report().text();
  for (const std::string& f : files) EXPECT_EQ(bytes[f], readBytes(f)) << f;
  std::string logged;
  ASSERT_TRUE(zxtest::readFile(log, &logged));
  for (const std::string& f : files) EXPECT_NE(std::string::npos, logged.find("refused, not saved: " + f + "\n"));
  EXPECT_NE(std::string::npos, logged.find("import done: Imported: 0, refused: 10 (not saved: 10)\n")) << logged;
  EXPECT_EQ("0\n", sql("select count() from image"));

  // The lock goes while the next import runs: whatever was saved lost its source, whatever
  // was not kept it, and nothing is lost either way.
  ASSERT_EQ(10, importer_->importPath(src.path(), true));
  ASSERT_TRUE(pumpUntil([&] { return importer_->report().finished() > 0 || !importer_->report().running(); }));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "rollback;", nullptr, nullptr, nullptr));
  sqlite3_close(other);
  ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  const importReport mixed = importer_->report();
  EXPECT_EQ(10, mixed.count(importOutcome::imported) + mixed.count(importOutcome::notSaved)) << mixed.text();
  const int rows = std::stoi(sql("select count() from image"));
  EXPECT_EQ(mixed.count(importOutcome::imported), rows);
  int kept = 0;
  for (const std::string& f : files) kept += fs::exists(f) ? 1 : 0;
  EXPECT_EQ(10 - rows, kept) << "a source goes exactly when its rows are there";

  // The kept ones come in now.
  if (kept > 0) {
    importer_->importPath(src.path(), true);
    ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  }
  EXPECT_EQ("10\n", sql("select count() from image"));
  for (const std::string& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  std::set<std::string> stored;
  for (const auto& entry : fs::recursive_directory_iterator(dicomFolder_))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("dicomDB", 0) != 0)
      stored.insert(readBytes(entry.path().string()));
  for (const auto& [f, b] : bytes) EXPECT_EQ(1u, stored.count(b)) << f << " is in the store";
}

// Copies whose rows never committed (the process was killed in the middle of a batch)
// are found at the next start and imported where they lie: one row each, none
// twice for the copies that had rows, no second copy; a copy that cannot be read is
// reported; thumbnails and the "reformat" folder are not the store's copies.
TEST_F(ImportTest, CopiesWithoutRowsAreImportedAtTheNextStart) {
  zxtest::TempDir src;
  zxdcm::CtSeries lost, kept;
  lost.seriesUID = lost.studyUID + ".7";
  kept.seriesUID = kept.studyUID + ".8";
  const auto lostFiles = zxdcm::writeCtSeries(src.file("lost"), lost, 6, zxdcm::Encoding::ExplicitLittle);
  const auto keptFiles = zxdcm::writeCtSeries(src.file("kept"), kept, 4, zxdcm::Encoding::ExplicitLittle);
  ASSERT_EQ(6u, lostFiles.size());
  importAll(src.path());
  // The batch that held the lost series' rows never committed.
  sql("delete from image where seriesID=(select ID from series where seriesUID='" + lost.seriesUID +
      "'); delete from series where seriesUID='" + lost.seriesUID + "';");
  ASSERT_EQ("4\n", sql("select count() from image"));

  // The lost series' folder: a copy under another name (as the storage server names
  // them), an unreadable one, a thumbnail; a slice file waiting in "reformat".
  const std::string seriesFolder =
      dicomFolder_ + fs::path(expectedCopy(dump(lostFiles[0]), "")).parent_path().string() + "/";
  const std::string renamed = seriesFolder + "123";
  fs::rename(seriesFolder + KyUI::hashText(lost.seriesUID + ".1"), renamed);
  ASSERT_TRUE(zxtest::writeFile(seriesFolder + "456", "not a DICOM file"));
  ASSERT_TRUE(zxtest::writeFile(seriesFolder + "thrumb0", "png"));
  // A copy written after the check began belongs to an import under way.
  const std::string inFlight = seriesFolder + "654";
  fs::copy_file(seriesFolder + KyUI::hashText(lost.seriesUID + ".2"), inFlight);
  fs::last_write_time(inFlight, fs::file_time_type::clock::now() + std::chrono::hours(1));
  fs::copy_file(keptFiles[0], dicomFolder_ + "reformat/789");
  auto storeFiles = [&] {
    std::set<std::string> files;
    for (const std::string& f : filesBelow(dicomFolder_))
      if (fs::path(f).filename().string().rfind("dicomDB", 0) != 0) files.insert(f);
    return files;
  };
  const std::set<std::string> before = storeFiles();

  // The next start: a new database object and importer on the same folder.
  importer_->close();
  importer_->release();
  openDB();
  importer_ = importDcm::create();
  importer_->retain();
  importer_->setTargetFolder(dicomFolder_);
  const std::string log = home_->path() + "/import.log";
  importer_->setLogFile(log);
  ASSERT_TRUE(importer_->importUnsaved(db_));
  EXPECT_TRUE(importer_->report().running()) << "open until the check is through";
  ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  EXPECT_EQ("Imported: 6, refused: 1 (not DICOM: 1)", importer_->report().text());
  EXPECT_EQ("10\n", sql("select count() from image"));
  EXPECT_EQ("10\n", sql("select count(distinct imageUID) from image"));
  EXPECT_EQ("2\n", sql("select count() from series"));
  EXPECT_EQ("1\n", sql("select count() from patient"));
  EXPECT_EQ("123\n", sql("select file from image where imageUID='" + lost.seriesUID + ".1'"));
  EXPECT_EQ(before, storeFiles()) << "rows for the copies where they lie, no new copy";
  std::string logged;
  ASSERT_TRUE(zxtest::readFile(log, &logged));
  EXPECT_NE(std::string::npos, logged.find("import of copies without rows in " + dicomFolder_ + ": 7 files\n"))
      << logged;
  EXPECT_NE(std::string::npos, logged.find("refused, not DICOM: " + seriesFolder + "456\n")) << logged;
  EXPECT_EQ(std::string::npos, logged.find("thrumb0"));
  EXPECT_EQ(std::string::npos, logged.find("654"));

  // The start after that finds only the unreadable one.
  ASSERT_TRUE(importer_->importUnsaved(db_));
  ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  EXPECT_EQ("Imported: 0, refused: 1 (not DICOM: 1)", importer_->report().text());
  EXPECT_EQ("10\n", sql("select count() from image"));
  // Nothing is read while the database is closed.
  db_->closeDatabase();
  ASSERT_TRUE(importer_->importUnsaved(db_));
  ASSERT_TRUE(pumpUntil([&] { return !importer_->report().running(); }));
  EXPECT_EQ(0, importer_->report().total);
}

// The report counts outcomes and names only those that occurred, in the words given.
TEST(ImportReportText, CountsAndNamesTheOutcomesThatOccurred) {
  importReport r;
  r.total = 9;
  EXPECT_EQ("Importing 0 / 9", r.text());
  r.counts[static_cast<int>(importOutcome::imported)] = 3;
  r.counts[static_cast<int>(importOutcome::notDicom)] = 1;
  r.counts[static_cast<int>(importOutcome::unreadable)] = 1;
  r.counts[static_cast<int>(importOutcome::directory)] = 1;
  EXPECT_EQ("Importing 6 / 9", r.text());
  EXPECT_TRUE(r.running());
  r.counts[static_cast<int>(importOutcome::alreadyStored)] = 2;
  r.counts[static_cast<int>(importOutcome::notSaved)] = 1;
  EXPECT_FALSE(r.running());
  EXPECT_EQ(4, r.refused());
  EXPECT_EQ("Imported: 3, already stored: 2, refused: 4 (not DICOM: 1, unreadable: 1, DICOMDIR: 1, not saved: 1)",
            r.text());
  importReport::Words words(importReport::kOutcomes + 4);
  words[static_cast<int>(importOutcome::notDicom)] = "kein DICOM";
  words[importReport::kOutcomes] = "Importiert";
  EXPECT_EQ("Importiert: 3, already stored: 2, refused: 4 (kein DICOM: 1, unreadable: 1, DICOMDIR: 1, not saved: 1)",
            r.text(words));
  EXPECT_EQ("Imported: 0", importReport().text());
}

// Two workers storing one instance at the same moment: with other bytes exactly one copy
// wins and the other is refused; with the same bytes both succeed; no temporary is left.
TEST_F(ImportTest, RacingCopiesOfOneInstanceStoreOneFile) {
  zxtest::TempDir src;
  const std::string uid = "1.2.826.0.1.3680043.10.511.6.1";
  zxdcm::CtSeries wide;
  wide.rows = wide.columns = 8;
  const std::string a = src.file("a.dcm"), b = src.file("b.dcm"), c = src.file("c.dcm");
  ASSERT_TRUE(zxdcm::writeCtImage(a, zxdcm::CtSeries(), uid));
  ASSERT_TRUE(zxdcm::writeCtImage(b, wide, uid, 8, 8));
  ASSERT_TRUE(fs::copy_file(a, c));
  std::string folder;
  {
    std::string summary;
    dcmFileInfo reader;
    ASSERT_TRUE(importDcm::importFile(a, reader, dicomFolder_, false, summary));
    folder = dicomFolder_ + summary.substr(0, summary.find(','));
  }
  for (int round = 0; round < 20; ++round) {
    for (const std::string& second : {b, c}) {
      fs::remove_all(folder);
      bool ok[2] = {false, false};
      std::thread first([&] {
        dcmFileInfo reader;
        std::string summary;
        ok[0] = importDcm::importFile(a, reader, dicomFolder_, false, summary);
      });
      dcmFileInfo reader;
      std::string summary;
      ok[1] = importDcm::importFile(second, reader, dicomFolder_, false, summary);
      first.join();
      const std::string copy = readBytes(folder + "/" + KyUI::hashText(uid));
      if (second == c) {
        EXPECT_TRUE(ok[0] && ok[1]);
        EXPECT_EQ(readBytes(a), copy);
      } else {
        ASSERT_NE(ok[0], ok[1]) << "round " << round;
        EXPECT_EQ(readBytes(ok[0] ? a : b), copy);
      }
      EXPECT_EQ(1, std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
  }
  patients();  // the database takes the records of the copies announced
}

TEST(ImportNames, FolderNamesKeepOnlyLettersAndDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"Doe^John_12-3", "Doe_John_12_3"},
      {"M\xFCller", "Mueller"},          // Latin-1
      {"M\xC3\xBCller", "MA_ller"},      // UTF-8, byte by byte
      {"\xC4\xD6\xDC\xE4\xF6\xFC\xDF", "AeOeUeaeoeuess"},
      {"\xE9\xE8\xC7\xF1", "eeCn"},
      {"\xC6\xE6\xDE\xFE\xD7\xFF", "Aa___y"},  // as the storage server names folders
      {"../..", "_____"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(out, importDcm::mapFileNameChars(in)) << in;
}
