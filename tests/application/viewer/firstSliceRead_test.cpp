// The first slice's read beside the making of the screen, against reading the same file
// with the slice reader on the calling thread.
#include "application/viewer/firstSliceRead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "application/dicomDB.h"
#include "application/dicomFileRecord.h"
#include "application/viewer/viewerSceneBase.h"
#include "public/imageSDK/viewer/rzDcmReader.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "tests/application/viewer/viewerPhantom.h"
#include "tests/support/TempDir.h"

namespace {

using rzImageSDK::rzImageData;
using rzImageSDK::rzSlice;

// The slice's pixels as the reader on this thread decodes them.
std::vector<unsigned char> pixelsReadHere(const std::string& path) {
  std::vector<unsigned char> out;
  rzImageSDK::rzDcmReader* reader = rzImageSDK::rzDcmReader::create();
  reader->setFileName(path);
  reader->update();
  if (rzImageData* data = reader->getOutput())
    if (rzSlice* slice = data->getSliceInfo(0); slice != nullptr && slice->pixels != nullptr) {
      const auto* bytes = static_cast<const unsigned char*>(slice->pixels);
      out.assign(bytes, bytes + slice->pixelBytes());
    }
  reader->release();
  return out;
}

class FirstSliceRead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(viewerphantom::writePhantomSeries(dir.path(), 6)); }
  std::string slice(int k) const { return dir.file("ph" + std::to_string(k) + ".dcm"); }
  zxtest::TempDir dir;
};

TEST_F(FirstSliceRead, GivesTheSliceTheReaderGivesOnce) {
  std::shared_ptr<firstSliceRead> read = firstSliceRead::start(slice(2));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(slice(2), read->path());
  rzImageData* data = read->take();
  ASSERT_NE(nullptr, data);
  rzSlice* s = data->getSliceInfo(0);
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->loaded.load());
  EXPECT_EQ(slice(2), s->name);
  EXPECT_EQ(3, s->instanceNumber);
  EXPECT_EQ(viewerphantom::kPhantomSize, s->columns);
  const std::vector<unsigned char> expected = pixelsReadHere(slice(2));
  ASSERT_EQ(expected.size(), s->pixelBytes());
  EXPECT_EQ(0, std::memcmp(expected.data(), s->pixels, expected.size()));
  EXPECT_EQ(1u, data->getReferenceCount()) << "the caller's reference alone";
  EXPECT_EQ(nullptr, read->take()) << "taken once";
  data->release();
}

// Reads queued together come back each with its own file, whatever the order of taking.
TEST_F(FirstSliceRead, ReadsStartedTogetherEachGiveTheirFile) {
  std::vector<std::shared_ptr<firstSliceRead>> reads;
  for (int k = 0; k < 6; ++k) reads.push_back(firstSliceRead::start(slice(k)));
  for (int k = 5; k >= 0; --k) {
    rzImageData* data = reads[k]->take();
    ASSERT_NE(nullptr, data) << k;
    EXPECT_EQ(slice(k), data->getSliceInfo(0)->name);
    EXPECT_EQ(k + 1, data->getSliceInfo(0)->instanceNumber);
    data->release();
  }
}

TEST_F(FirstSliceRead, NoFileGivesNoSlice) {
  EXPECT_EQ(nullptr, firstSliceRead::start(""));
  {
    std::ofstream(dir.file("text.dcm")) << "not a DICOM file";
  }
  for (const std::string& path : {dir.file("missing.dcm"), dir.file("text.dcm"), dir.path()}) {
    std::shared_ptr<firstSliceRead> read = firstSliceRead::start(path);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(nullptr, read->take()) << path;
  }
}

// A read read on the caller's thread (no reading thread involved) gives the same.
TEST_F(FirstSliceRead, ARunHereIsTheSameRead) {
  firstSliceRead read(slice(4));
  read.run();
  rzImageData* data = read.take();
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(pixelsReadHere(slice(4)).size(), data->getSliceInfo(0)->pixelBytes());
  data->release();
}

// Reads that are never taken let their slices go (the address sanitizer's leak check).
TEST_F(FirstSliceRead, ReadsNeverTakenLetTheirSlicesGo) {
  for (int k = 0; k < 6; ++k) firstSliceRead::start(slice(k));
  std::shared_ptr<firstSliceRead> last = firstSliceRead::start(slice(0));
  rzImageData* data = last->take();
  ASSERT_NE(nullptr, data);
  data->release();
}

// A file replaced, written again or removed after its read (as a read begun at the study
// list's selection may see before the opening) is taken as it is at the taking.
TEST_F(FirstSliceRead, AFileChangedAfterTheReadIsReadAgainWhenTaken) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    int instance;  // of the slice taken; 0: none
  } cases[] = {{"unchanged", 3}, {"replaced", 5}, {"written again in place", 5}, {"removed", 0}};
  for (const auto& c : cases) {
    const std::string path = dir.file("changing.dcm");
    fs::copy_file(slice(2), path, fs::copy_options::overwrite_existing);
    firstSliceRead read(path);
    read.run();
    const std::string what = c.what;
    if (what == "replaced") {
      fs::copy_file(slice(4), dir.file("next.dcm"), fs::copy_options::overwrite_existing);
      fs::rename(dir.file("next.dcm"), path);
    } else if (what == "written again in place") {
      const auto when = fs::last_write_time(path);
      fs::copy_file(slice(4), path, fs::copy_options::overwrite_existing);
      fs::last_write_time(path, when + std::chrono::seconds(1));  // the same size: the time tells
    } else if (what == "removed") {
      fs::remove(path);
    }
    rzImageData* data = read.take();
    if (c.instance == 0) {
      EXPECT_EQ(nullptr, data) << c.what;
      continue;
    }
    ASSERT_NE(nullptr, data) << c.what;
    EXPECT_EQ(c.instance, data->getSliceInfo(0)->instanceNumber) << c.what;
    const std::vector<unsigned char> expected = pixelsReadHere(path);
    ASSERT_EQ(expected.size(), data->getSliceInfo(0)->pixelBytes()) << c.what;
    EXPECT_EQ(0, std::memcmp(expected.data(), data->getSliceInfo(0)->pixels, expected.size())) << c.what;
    data->release();
  }
}

// The study list's read ahead: the series' middle file from the study database, read once
// for the series, handed over once, and not read on a selection alone when it is too large.
TEST_F(FirstSliceRead, TheReadAheadIsOfTheSeriesMiddleFileUpToItsLimit) {
  zxtest::TempHome home;
  dicomDB* db = new dicomDB();
  db->prepareFolders();
  db->reopenDatabase();
  std::string seriesID;
  for (int k : {4, 0, 2, 5, 1, 3}) {  // the order of an import, not of the instances
    dicomFileRecord r;
    dicomFileRecord::set(r.modality, "CT");
    dicomFileRecord::set(r.name, "Phantom^Read");
    dicomFileRecord::set(r.patientIDHospital, "P1");
    dicomFileRecord::set(r.studyUID, "1.2.3");
    dicomFileRecord::set(r.seriesUID, "1.2.3.4");
    dicomFileRecord::set(r.imageUID, "1.2.3.4." + std::to_string(k + 1));
    dicomFileRecord::set(r.instanceID, std::to_string(k + 1));
    dicomFileRecord::set(r.file, "ph" + std::to_string(k) + ".dcm");
    dicomFileRecord::set(r.path, "p/");
    dicomRecordIds ids;
    ASSERT_TRUE(db->findRecordIds(r.name, r.patientIDHospital, r.studyUID, r.seriesUID, r.imageUID, ids));
    ASSERT_TRUE(ids.imageFound || db->saveRecord(r, ids));
    seriesID = ids.seriesID;
  }
  const std::string folder = dir.path() + "/";  // as the database's folders end
  firstSlicePrefetch prefetch;
  prefetch.select(db, seriesID, folder);
  EXPECT_EQ(seriesID, prefetch.seriesID());
  std::string file;
  std::shared_ptr<firstSliceRead> read;
  EXPECT_FALSE(prefetch.take(seriesID + "0", &file, &read)) << "another series";
  ASSERT_TRUE(prefetch.take(seriesID, &file, &read));
  EXPECT_EQ(slice(2), file) << "the middle of six, by instance";
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(slice(2), read->path());
  rzImageData* data = read->take();
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(3, data->getSliceInfo(0)->instanceNumber);
  data->release();
  EXPECT_EQ("", prefetch.seriesID()) << "handed over";
  EXPECT_FALSE(prefetch.take(seriesID, &file, &read));

  prefetch.select(db, seriesID, folder, 1000);  // smaller than the file
  EXPECT_EQ("", prefetch.seriesID());
  db->close();
  db->release();
}

// Nothing is read ahead for a series without a middle file in the database.
TEST_F(FirstSliceRead, NoDatabaseNoReadAhead) {
  firstSlicePrefetch prefetch;
  prefetch.select(nullptr, "1", dir.path());
  EXPECT_EQ("", prefetch.seriesID());
  std::string file;
  std::shared_ptr<firstSliceRead> read;
  EXPECT_FALSE(prefetch.take("1", &file, &read));
  EXPECT_EQ(nullptr, read);
}

// Only a file directly inside the one folder of a study stands for its series (and is read
// before the screen).
TEST(FirstSliceOfAStudy, OnlyAFileDirectlyInItsOneFolder) {
  const struct {
    const char* study;
    const char* file;
    bool first;
  } cases[] = {
      {"a/b", "a/b/ct1.dcm", true},
      {"a/b/", "a/b/ct1.dcm", true},
      {"/data/a", "/data/a/x", true},
      {"{\"num\":\"1\",\"series1\":\"a/b\"}", "a/b/ct1.dcm", true},
      {"{\"num\":\"2\",\"series1\":\"a/b\",\"series2\":\"a/c\"}", "a/b/ct1.dcm", false},
      {"a/b", "a/b", false},
      {"a/b", "a/b/", false},
      {"a/b", "a/bc/ct1.dcm", false},
      {"a/b", "a/b/c/ct1.dcm", false},
      {"a/b", "a/b/..", false},
      {"a/b", "a/b/.", false},
      {"a/b", "a/ct1.dcm", false},
      {"a/b", "", false},
      {"", "ct1.dcm", false},
      {"/", "/ct1.dcm", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.first, viewerSceneBase::isFirstSliceOf(c.study, c.file)) << c.study << " " << c.file;
}

}  // namespace
