/*
 * Tests the copying of a stored series into a new series of the same study. storeSeries() builds
 * the source from a real CT file by running dcmodify, and seriesCopy::run() or start() then copies
 * the folder. The results are judged from outside the copying code: DCMTK tools dump the files and
 * the sqlite3 tool reads the rows. Source and copy are compared element by element, so an
 * attribute lost, added or altered by the copy makes a test fail. Other tests cover over-long
 * UIDs, refused rows, unreadable files, folders that are turned down and an owner that has gone.
 */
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

// Identifying attributes put into every source file with DCMTK's dcmodify: the copy keeps
// them all (it replaces only the patient's name and the institution).
const char* const kPlanted[][2] = {
    {"(0008,0020)", "20240102"},      {"(0008,0021)", "20240103"},   {"(0008,0030)", "101010"},
    {"(0008,0031)", "111111"},        {"(0008,0050)", "ACC123"},     {"(0008,0080)", "St Elsewhere"},
    {"(0008,0090)", "Ref^Doctor"},    {"(0008,1030)", "Chest pain"}, {"(0008,103e)", "Axial"},
    {"(0008,1070)", "Op^Erator"},     {"(0010,0010)", "Doe^Jane"},   {"(0010,0020)", "MRN-77"},
    {"(0010,0030)", "19700101"},      {"(0010,0040)", "F"},          {"(0010,1000)", "OTHER-1"},
    {"(0010,1040)", "3 High Street"}, {"(0020,0010)", "STUDY9"},     {"(0020,4000)", "Image comment"},
};

// Comes from the test data of the system's pydicom package, which must be installed: copy_file
// throws when the file is missing.
const char* kCtSmall = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

class SeriesCopyTest : public apptest::StudyDBTest {
 protected:
  // A stored series of `count` files with every planted attribute, a referenced image and
  // a frame of reference shared by the files; returns the series folder.
  std::string storeSeries(int count, const std::string& seriesUID = "1.2.826.0.1.3680043.10.511.1.7") {
    // Creates the patient, study and series rows the copy is attached to. This first series is why
    // a test that makes two copies counts three series.
    postRecord(record(0, 0, 0, 0));
    EXPECT_EQ(1u, patients().size());
    const std::string folder = dicomFolder_ + "P0/S0/E0/";
    std::filesystem::create_directories(folder);
    // A real scanner's file (with its private elements), once per instance.
    files.clear();
    for (int i = 0; i < count; ++i) {
      const std::string path = folder + "ct" + std::to_string(i) + ".dcm";
      std::filesystem::copy_file(kCtSmall, path);
      // The files start out identical, so each gets an instance UID of its own, ending in 1, 2, 3
      // and so on. -nb stops dcmodify from leaving backup files, which would otherwise lie in the
      // series folder as well.
      const zxtest::RunResult r = zxtest::run(
          {"dcmodify", "-nb", "-m", "(0008,0018)=1.2.826.0.1.3680043.10.511.1.2." + std::to_string(i + 1), path});
      EXPECT_EQ(0, r.exitCode) << r.output;
      files.push_back(path);
    }
    // The values shared by all files are set in one run over the whole list. -i inserts an element
    // or overwrites the one already there.
    std::vector<std::string> argv = {"dcmodify", "-nb", "-imt"};
    for (const auto& p : kPlanted) {
      argv.push_back("-i");
      argv.push_back(std::string(p[0]) + "=" + p[1]);
    }
    // The bracketed paths create sequence items, so nested elements are compared too, among them a
    // second patient ID. The referenced instance UID, ending in 2.1, is the one given to ct0.dcm
    // above.
    for (const std::string& extra :
         {std::string("(0020,000e)=") + seriesUID, std::string("(0020,0052)=1.2.826.0.1.3680043.10.511.1.99"),
          std::string("(0008,1140)[0].(0008,1150)=1.2.840.10008.5.1.4.1.1.2"),
          std::string("(0008,1140)[0].(0008,1155)=1.2.826.0.1.3680043.10.511.1.2.1"),
          std::string("(0010,1002)[0].(0010,0020)=MRN-OTHER")}) {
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

// Checks the form of a UID: 1 to 64 characters, digits and dots only, with no dot at either end
// and no two in a row. The test for emptiness must come first, since front() and back() are
// undefined on an empty string.
bool isUID(const std::string& uid) {
  return !uid.empty() && uid.size() <= 64 && uid.find_first_not_of("0123456789.") == std::string::npos &&
         uid.front() != '.' && uid.back() != '.' && uid.find("..") == std::string::npos;
}

TEST_F(SeriesCopyTest, CopyChangesNameSeriesAndInstanceAndKeepsEverythingElse) {
  const std::string folder = storeSeries(3);
  // Taken before the copy runs and compared again at the end, to show that the source file was not
  // written to.
  const std::map<std::string, std::string> first = zxdcm::dumpDataset(files[0]);
  for (const auto& p : kPlanted) EXPECT_EQ(p[1], first.at(p[0])) << "the source lacks " << p[0];
  ASSERT_TRUE(first.count("(0009,0010)")) << "the source has private elements";

  const seriesCopy::Result result = seriesCopy::run(db_, folder, studyID());
  EXPECT_EQ(3, result.copied);
  ASSERT_FALSE(result.seriesID.empty());
  // The new folder lies beside the source's E0, under the same patient and study.
  EXPECT_EQ(dicomFolder_ + "P0/S0/", result.folder.substr(0, (dicomFolder_ + "P0/S0/").size()));
  const std::vector<std::string> written = zxdcm::listFiles(result.folder);
  ASSERT_EQ(3u, written.size());

  // The elements the copy gives values of its own; every other one is the source's.
  const std::set<std::string> changed = {"(0008,0008)", "(0008,0018)", "(0008,0080)",
                                         "(0010,0010)", "(0020,000e)", "(0020,0011)"};
  std::set<std::string> sops, seriesUIDs;
  for (const std::string& name : written) {
    const std::string path = result.folder + name;
    // Source and copy are paired by file name, which the copy keeps.
    const std::map<std::string, std::string> source = zxdcm::dumpDataset(folder + name);
    std::map<std::string, std::string> copy = zxdcm::dumpDataset(path);
    ASSERT_FALSE(copy.empty()) << path;
    EXPECT_EQ("XXXXXX", copy.at("(0010,0010)")) << name;
    EXPECT_EQ("Unknown", copy.at("(0008,0080)")) << name;
    EXPECT_EQ("DERIVED\\SECONDARY\\AXIAL", copy.at("(0008,0008)")) << name;
    EXPECT_EQ("XXX." + source.at("(0020,0011)"), copy.at("(0020,0011)")) << name;
    const std::string& seriesUID = copy.at("(0020,000e)");
    // The new series UID is the old one, a dot and a time stamp. Microseconds since 1970 have 16
    // digits from 2001 until 2286, hence the fixed length.
    const std::string head = source.at("(0020,000e)") + ".";
    ASSERT_EQ(0u, seriesUID.find(head)) << seriesUID;
    const std::string stamp = seriesUID.substr(head.size());
    EXPECT_EQ(16u, stamp.size()) << "microseconds since 1970: " << stamp;
    EXPECT_EQ(std::string::npos, stamp.find_first_not_of("0123456789")) << stamp;
    const std::string& sop = copy.at("(0008,0018)");
    EXPECT_NE(source.at("(0008,0018)"), sop);
    EXPECT_TRUE(isUID(sop)) << sop;
    EXPECT_EQ(0u, sop.find("1.2.840.987654.88.21.1.4.")) << "not under the program's root: " << sop;
    // The meta header names the new instance.
    const zxtest::RunResult meta = zxtest::run({"dcmdump", "-q", "-M", "+P", "0002,0003", path});
    EXPECT_NE(std::string::npos, meta.output.find(sop)) << meta.output;
    sops.insert(sop);
    seriesUIDs.insert(seriesUID);
    // Puts the source's values back over the elements that are meant to differ. The comparison of
    // the whole maps then covers everything else, including elements the copy may have added or
    // dropped.
    for (const std::string& tag : changed) copy[tag] = source.count(tag) ? source.at(tag) : "";
    EXPECT_EQ(source, copy) << name;
  }
  EXPECT_EQ(3u, sops.size()) << "one new SOP Instance UID per file";
  EXPECT_EQ(1u, seriesUIDs.size()) << "one series UID for the copy";

  // The source is untouched, and the copy is a new series of the same study whose row
  // holds what the copied files hold.
  EXPECT_EQ(first, zxdcm::dumpDataset(files[0]));
  const Rows rows = series("{\"seriesid\":\"" + result.seriesID + "\"}");
  ASSERT_EQ(1u, rows.size());
  // Date and time are the planted series values 20240103 and 111111, not the study's 20240102 and
  // 101010. The path is stored relative to the store's folder.
  EXPECT_EQ(*seriesUIDs.begin() + "|20240103|111111|Chest pain|Axial|" + result.folder.substr(dicomFolder_.size()),
            value("select seriesUID,date,time,studyDesc,seriesDesc,path from series where ID=" + result.seriesID));
  std::string uids;
  // The set iterates in string order, which matches the query's "order by imageUID", and
  // group_concat joins with commas by default.
  for (const std::string& sop : sops) uids += (uids.empty() ? "" : ",") + sop;
  EXPECT_EQ(uids, value("select group_concat(imageUID) from (select imageUID from image where seriesID=" +
                        result.seriesID + " order by imageUID)"));
}

// A series UID that leaves no room for "." and the time stamp within the 64 characters of a
// UID gets one derived from it and the stamp: the same for every file of the copy.
TEST_F(SeriesCopyTest, ASeriesUIDTooLongForTheStampIsDerivedInstead) {
  const std::string longUID = "1.2.826.0.1.3680043.10.511.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15";
  // 62 characters plus the dot and 16 digits would make 79, well over the limit of 64. A UID of up
  // to 47 characters still has room for the stamp.
  ASSERT_EQ(62u, longUID.size());
  const std::string folder = storeSeries(2, longUID);
  const seriesCopy::Result result = seriesCopy::run(db_, folder, studyID());
  ASSERT_EQ(2, result.copied);
  std::set<std::string> seriesUIDs;
  for (const std::string& name : zxdcm::listFiles(result.folder))
    seriesUIDs.insert(zxdcm::dumpDataset(result.folder + name).at("(0020,000e)"));
  ASSERT_EQ(1u, seriesUIDs.size());
  const std::string uid = *seriesUIDs.begin();
  EXPECT_TRUE(isUID(uid)) << uid;
  EXPECT_NE(longUID, uid);
  EXPECT_EQ(0u, uid.find("1.2.840.987654.88.21.1.3.")) << uid;
  EXPECT_EQ(uid, value("select seriesUID from series where ID=" + result.seriesID));
}

TEST_F(SeriesCopyTest, TwoCopiesGetTheirOwnFoldersRowsAndUIDs) {
  const std::string folder = storeSeries(2);
  const seriesCopy::Result a = seriesCopy::run(db_, folder, studyID());
  // Runs straight after the first copy and from the same source, so the names and UIDs must differ
  // even for copies made in quick succession.
  const seriesCopy::Result b = seriesCopy::run(db_, folder, studyID());
  ASSERT_EQ(2, a.copied);
  ASSERT_EQ(2, b.copied);
  EXPECT_NE(a.folder, b.folder);
  EXPECT_NE(a.seriesID, b.seriesID);
  EXPECT_NE(value("select seriesUID from series where ID=" + a.seriesID),
            value("select seriesUID from series where ID=" + b.seriesID));
  // The source series and its two copies.
  EXPECT_EQ("3", value("select count(*) from series"));
}

// The files go in the order the folder lists them, and every image row tried takes the
// next instance number, 1, 2, 3: one the database refuses leaves its number out.
TEST_F(SeriesCopyTest, EachImageRowTriedTakesTheNextInstanceNumber) {
  const std::string folder = storeSeries(3);
  std::vector<std::string> listed;
  // The expected order is taken from the folder listing itself, because that order need not be
  // alphabetical.
  KyUI::listFiles(folder, listed, false, false);
  ASSERT_EQ(3u, listed.size());
  // The trigger makes the database refuse the row of the second listed file. The numbers then run
  // 1 and 3, and the refused file is not counted in copied.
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

// A file that is no DICOM is skipped and leaves nothing; a file whose pixels carry burned-in
// text is copied as the others are.
TEST_F(SeriesCopyTest, UnreadableFilesAreSkippedAndAFolderOutsideTheStoreRefused) {
  const std::string folder = storeSeries(2);
  ASSERT_TRUE(zxtest::writeFile(folder + "junk.dcm", "not dicom"));
  const zxtest::RunResult r =
      zxtest::run({"dcmodify", "-nb", "-i", "(0028,0301)=YES", files[1]});
  ASSERT_EQ(0, r.exitCode) << r.output;
  const seriesCopy::Result result = seriesCopy::run(db_, folder, studyID());
  EXPECT_EQ(2, result.copied);
  EXPECT_EQ((std::vector<std::string>{"ct0.dcm", "ct1.dcm"}), zxdcm::listFiles(result.folder))
      << "nothing half-written is left";

  zxtest::TempDir outside;
  // The last three paths all begin with the store's folder, so comparing prefixes would let them
  // through. They lead to the folder above the store, to the study folder S0 and to the store
  // itself, none of which is a series folder.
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
                      // The rows are copied inside the callback, so the checks do not depend on
                      // the table living on after it.
                      delivered = apptest::rowsOf(*t);
                    },
                    this, alive);
  ASSERT_TRUE(pumpUntil([&] { return called; }));
  ASSERT_EQ(1u, delivered.size());
  ASSERT_EQ(25u, delivered[0].size());

  called = false;
  auto gone = std::make_shared<bool>(true);
  // The flag is cleared after the start but before any frame is pumped, so the owner is already
  // gone when the result could be delivered.
  seriesCopy::start(db_, folder, studyID(), [&](KyUI::KyDBDataModel*) { called = true; }, this,
                    gone);
  *gone = false;
  // The third series row shows that the second copy did its work although nobody waits for it. The
  // 50 frames after it give a wrongly kept callback time to arrive.
  ASSERT_TRUE(pumpUntil([&] { return value("select count(*) from series") == "3"; }));
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_FALSE(called);
}

}  // namespace
