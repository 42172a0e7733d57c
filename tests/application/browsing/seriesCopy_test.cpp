#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "application/browsing/seriesCopy.h"
#include "application/dicomFileRecord.h"
#include "public/kyui/KyFileFunctions.h"
#include "tests/application/StudyTree.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"

namespace {

using apptest::Rows;

// Identifying attributes put into every source file with DCMTK's dcmodify, and what the
// copy must hold: "" removed, "=" present but empty, any other text that value.
struct Planted {
  const char* tag;
  const char* value;
  const char* expected;
};
const Planted kPlanted[] = {
    {"(0008,0020)", "20240102", "="},          {"(0008,0021)", "20240102", ""},
    {"(0008,0022)", "20240102", ""},           {"(0008,0023)", "20240102", "="},
    {"(0008,002a)", "20240102101010", ""},     {"(0008,0030)", "101010", "="},
    {"(0008,0031)", "101010", ""},             {"(0008,0032)", "101010", ""},
    {"(0008,0033)", "101010", "="},            {"(0008,0050)", "ACC123", "="},
    {"(0008,0080)", "St Elsewhere", "Unknown"}, {"(0008,0081)", "1 Main Street", ""},
    {"(0008,0090)", "Ref^Doctor", "="},        {"(0008,0092)", "2 Side Road", ""},
    {"(0008,0094)", "555-0100", ""},           {"(0008,1010)", "STATION7", ""},
    {"(0008,1030)", "Chest pain", ""},         {"(0008,103e)", "Axial", ""},
    {"(0008,1040)", "Radiology", ""},          {"(0008,1048)", "Rec^Doctor", ""},
    {"(0008,1050)", "Perf^Doctor", ""},        {"(0008,1060)", "Read^Doctor", ""},
    {"(0008,1070)", "Op^Erator", ""},          {"(0008,1080)", "Fracture", ""},
    {"(0008,2111)", "Derived somehow", ""},    {"(0008,4000)", "Comment", ""},
    {"(0010,0010)", "Doe^Jane", "XXXXXX"},     {"(0010,0020)", "MRN-77", "="},
    {"(0010,0021)", "Hospital", ""},           {"(0010,0030)", "19700101", "="},
    {"(0010,0032)", "101010", ""},             {"(0010,0040)", "F", "="},
    {"(0010,1000)", "OTHER-1", ""},            {"(0010,1001)", "Roe^Jane", ""},
    {"(0010,1005)", "Birth^Name", ""},         {"(0010,1010)", "054Y", ""},
    {"(0010,1020)", "1.70", ""},               {"(0010,1030)", "60", ""},
    {"(0010,1040)", "3 High Street", ""},      {"(0010,1060)", "Mother^Name", ""},
    {"(0010,1090)", "Locator", ""},            {"(0010,2000)", "Alert", ""},
    {"(0010,2110)", "Penicillin", ""},         {"(0010,2150)", "Elbonia", ""},
    {"(0010,2154)", "555-0199", ""},           {"(0010,2160)", "Group", ""},
    {"(0010,2180)", "Painter", ""},            {"(0010,21b0)", "History", ""},
    {"(0010,4000)", "Patient comment", ""},    {"(0018,1000)", "SN-1", ""},
    {"(0018,1030)", "Protocol X", ""},         {"(0018,4000)", "Acq comment", ""},
    {"(0020,0010)", "STUDY9", "="},            {"(0020,4000)", "Image comment", ""},
    {"(0032,1032)", "Req^Doctor", ""},         {"(0032,1060)", "Procedure", ""},
    {"(0032,4000)", "Study comment", ""},      {"(0038,0010)", "ADM-1", ""},
    {"(0038,0300)", "Ward 3", ""},             {"(0040,0244)", "20240102", ""},
    {"(0040,0253)", "PPS-1", ""},              {"(0040,0254)", "PPS description", ""},
    {"(0040,1001)", "RP-1", ""},               {"(0040,2016)", "PLACER", "="},
    {"(0040,2017)", "FILLER", "="},            {"(0040,a075)", "Ver^Ifier", ""},
    {"(4008,0300)", "Impressions", ""},        {"(6000,3000)", "1", ""},
    {"(6000,4000)", "overlay comment", ""},
};

const char* kCtSmall = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

bool isEmptyValue(const std::string& dumped) {
  return dumped.empty() || dumped.find("no value available") != std::string::npos;
}

class SeriesCopyTest : public apptest::StudyDBTest {
 protected:
  // A stored series of `count` files with every planted attribute, a referenced image and
  // a frame of reference shared by the files; returns the series folder.
  std::string storeSeries(int count) {
    postRecord(record(0, 0, 0, 0));
    EXPECT_EQ(1u, patients().size());
    const std::string folder = dicomFolder_ + "P0/S0/E0/";
    std::filesystem::create_directories(folder);
    // A real scanner's file (with its private elements), once per instance.
    files.clear();
    for (int i = 0; i < count; ++i) {
      const std::string path = folder + "ct" + std::to_string(i) + ".dcm";
      std::filesystem::copy_file(kCtSmall, path);
      const zxtest::RunResult r = zxtest::run(
          {"dcmodify", "-nb", "-m", "(0008,0018)=1.2.826.0.1.3680043.10.511.1.2." + std::to_string(i + 1), path});
      EXPECT_EQ(0, r.exitCode) << r.output;
      files.push_back(path);
    }
    std::vector<std::string> argv = {"dcmodify", "-nb", "-imt"};
    for (const Planted& p : kPlanted) {
      argv.push_back("-i");
      argv.push_back(std::string(p.tag) + "=" + p.value);
    }
    for (const char* extra :
         {"(0020,0052)=1.2.826.0.1.3680043.10.511.1.99",
          "(0008,1140)[0].(0008,1150)=1.2.840.10008.5.1.4.1.1.2",
          "(0008,1140)[0].(0008,1155)=1.2.826.0.1.3680043.10.511.1.2.1",
          "(0010,1002)[0].(0010,0020)=MRN-OTHER"}) {
      argv.push_back("-i");
      argv.push_back(extra);
    }
    argv.insert(argv.end(), files.begin(), files.end());
    const zxtest::RunResult r = zxtest::run(argv);
    EXPECT_EQ(0, r.exitCode) << r.output;
    return folder;
  }
  // One value of the sqlite3 tool, without its line end.
  std::string value(const std::string& statement) {
    std::string v = sql(statement);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }
  std::string studyID() { return value("select ID from study"); }
  std::vector<std::string> files;
};

TEST_F(SeriesCopyTest, CopyCarriesNoPlantedIdentityAndConsistentNewUIDs) {
  const std::string folder = storeSeries(3);
  const std::map<std::string, std::string> source = zxdcm::dumpDataset(files[0]);
  for (const Planted& p : kPlanted)
    ASSERT_TRUE(source.count(p.tag)) << "the source lacks " << p.tag;
  ASSERT_TRUE(source.count("(0009,0010)")) << "the source has private elements";

  const seriesCopy::Result result = seriesCopy::run(db_, folder, studyID());
  EXPECT_EQ(3, result.copied);
  ASSERT_FALSE(result.seriesID.empty());
  EXPECT_EQ(dicomFolder_ + "P0/S0/", result.folder.substr(0, (dicomFolder_ + "P0/S0/").size()));
  const std::vector<std::string> written = zxdcm::listFiles(result.folder);
  ASSERT_EQ(3u, written.size());

  std::set<std::string> sops, studies, seriesUIDs, frames, refs;
  for (const std::string& name : written) {
    const std::string path = result.folder + name;
    const std::map<std::string, std::string> d = zxdcm::dumpDataset(path);
    ASSERT_FALSE(d.empty()) << path;
    for (const Planted& p : kPlanted) {
      const auto it = d.find(p.tag);
      const std::string expected = p.expected;
      if (expected.empty()) {
        EXPECT_TRUE(it == d.end()) << name << " still has " << p.tag << " = " << it->second;
      } else if (expected == "=") {
        ASSERT_TRUE(it != d.end()) << name << " lost " << p.tag;
        EXPECT_TRUE(isEmptyValue(it->second)) << name << " " << p.tag << " = " << it->second;
      } else {
        ASSERT_TRUE(it != d.end()) << name << " lost " << p.tag;
        EXPECT_EQ(expected, it->second) << name << " " << p.tag;
      }
    }
    EXPECT_EQ("DERIVED\\SECONDARY", d.at("(0008,0008)").substr(0, 17));
    EXPECT_EQ("YES", d.at("(0012,0062)"));
    EXPECT_EQ("113100", d.at("(0008,0100)")) << "the method's code";
    EXPECT_TRUE(d.find("(0010,1002)") == d.end()) << "other patient IDs sequence";
    EXPECT_TRUE(d.find("(0008,1140)") == d.end()) << "referenced image sequence";
    const zxtest::RunResult raw = zxtest::run({"dcmdump", "-q", "-M", path});
    EXPECT_EQ(std::string::npos, raw.output.find("GEMS_")) << "private elements";
    EXPECT_EQ(std::string::npos, raw.output.find("(0009,")) << "private elements";
    EXPECT_EQ(std::string::npos, raw.output.find("MRN-"));
    // The meta header names the new instance.
    const zxtest::RunResult meta = zxtest::run({"dcmdump", "-q", "-M", "+P", "0002,0003", path});
    EXPECT_NE(std::string::npos, meta.output.find(d.at("(0008,0018)"))) << meta.output;
    sops.insert(d.at("(0008,0018)"));
    studies.insert(d.at("(0020,000d)"));
    seriesUIDs.insert(d.at("(0020,000e)"));
    frames.insert(d.at("(0020,0052)"));
    EXPECT_EQ(source.at("(0008,0016)"), d.at("(0008,0016)")) << "the SOP class stays";
  }
  EXPECT_EQ(3u, sops.size()) << "one new SOP Instance UID per file";
  EXPECT_EQ(1u, studies.size()) << "one study UID for the series";
  EXPECT_EQ(1u, seriesUIDs.size());
  EXPECT_EQ(1u, frames.size()) << "the shared frame of reference stays shared";
  std::set<std::string> all = sops;
  all.insert(studies.begin(), studies.end());
  all.insert(seriesUIDs.begin(), seriesUIDs.end());
  all.insert(frames.begin(), frames.end());
  EXPECT_EQ(6u, all.size());
  for (const std::string& uid : all) {
    EXPECT_LE(uid.size(), 64u) << uid;
    EXPECT_EQ(std::string::npos, uid.find_first_not_of("0123456789.")) << uid;
    EXPECT_EQ(0u, uid.find("1.2.840.987654.88.21.")) << "not under the program's root: " << uid;
  }

  // The source is untouched, and the copy is a new series of the same study.
  EXPECT_EQ(source, zxdcm::dumpDataset(files[0]));
  const Rows rows = series("{\"seriesid\":\"" + result.seriesID + "\"}");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(value("select path from series where ID=" + result.seriesID),
            result.folder.substr(dicomFolder_.size()));
  EXPECT_EQ("3", value("select count(*) from image where seriesID=" + result.seriesID));
  EXPECT_EQ(*seriesUIDs.begin(), value("select seriesUID from series where ID=" + result.seriesID));
}

TEST_F(SeriesCopyTest, TwoCopiesGetTheirOwnFoldersRowsAndUIDs) {
  const std::string folder = storeSeries(2);
  const seriesCopy::Result a = seriesCopy::run(db_, folder, studyID());
  const seriesCopy::Result b = seriesCopy::run(db_, folder, studyID());
  ASSERT_EQ(2, a.copied);
  ASSERT_EQ(2, b.copied);
  EXPECT_NE(a.folder, b.folder);
  EXPECT_NE(a.seriesID, b.seriesID);
  EXPECT_NE(value("select seriesUID from series where ID=" + a.seriesID),
            value("select seriesUID from series where ID=" + b.seriesID));
  EXPECT_EQ("3", value("select count(*) from series"));
}

// The files go in the order the folder lists them, and every image row tried takes the
// next instance number, 1, 2, 3: one the database refuses leaves its number out.
TEST_F(SeriesCopyTest, EachImageRowTriedTakesTheNextInstanceNumber) {
  const std::string folder = storeSeries(3);
  std::vector<std::string> listed;
  KyUI::listFiles(folder, listed, false, false);
  ASSERT_EQ(3u, listed.size());
  ASSERT_EQ(0, zxtest::run({"sqlite3", dicomFolder_ + "dicomDB",
                            "create trigger refuse before insert on image when new.file='" + listed[1] +
                                "' begin select raise(abort,'refused'); end;"})
                   .exitCode);
  const seriesCopy::Result copy = seriesCopy::run(db_, folder, studyID());
  EXPECT_EQ(2, copy.copied);
  EXPECT_EQ(listed[0] + ":1," + listed[2] + ":3",
            value("select group_concat(file || ':' || instanceID) from (select file, instanceID from image "
                  "where seriesID=" + copy.seriesID + " order by ID)"));
}

TEST_F(SeriesCopyTest, UnreadableAndBurnedInFilesAreSkippedAndAFolderOutsideTheStoreRefused) {
  const std::string folder = storeSeries(2);
  ASSERT_TRUE(zxtest::writeFile(folder + "junk.dcm", "not dicom"));
  const zxtest::RunResult r =
      zxtest::run({"dcmodify", "-nb", "-i", "(0028,0301)=YES", files[1]});
  ASSERT_EQ(0, r.exitCode) << r.output;
  const seriesCopy::Result result = seriesCopy::run(db_, folder, studyID());
  EXPECT_EQ(1, result.copied);
  EXPECT_EQ(1u, zxdcm::listFiles(result.folder).size()) << "nothing half-written is left";

  zxtest::TempDir outside;
  for (const std::string& path : {outside.path(), dicomFolder_ + "P0/S0/E0/../../../..",
                                  dicomFolder_ + "P0/S0/E0/..", dicomFolder_ + "."}) {
    const seriesCopy::Result refused = seriesCopy::run(db_, path, studyID());
    EXPECT_TRUE(refused.folder.empty()) << path;
    EXPECT_EQ(0, refused.copied) << path;
  }
}

TEST_F(SeriesCopyTest, StartDeliversTheNewSeriesOnlyWhileItsOwnerLives) {
  const std::string folder = storeSeries(2);
  auto alive = std::make_shared<bool>(true);
  Rows delivered;
  bool called = false;
  seriesCopy::start(db_, folder, studyID(),
                    [&](KyUI::KyDBDataModel* t) {
                      called = true;
                      delivered = apptest::rowsOf(*t);
                    },
                    this, alive);
  ASSERT_TRUE(pumpUntil([&] { return called; }));
  ASSERT_EQ(1u, delivered.size());
  ASSERT_EQ(25u, delivered[0].size());

  called = false;
  auto gone = std::make_shared<bool>(true);
  seriesCopy::start(db_, folder, studyID(), [&](KyUI::KyDBDataModel*) { called = true; }, this,
                    gone);
  *gone = false;
  ASSERT_TRUE(pumpUntil([&] { return value("select count(*) from series") == "3"; }));
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_FALSE(called);
}

}  // namespace
