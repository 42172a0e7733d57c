#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "application/dataService.h"
#include "application/viewtools/dcmInfoList.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/platform/Application.h"
#include "engine/ui/Text.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "tests/application/viewtools/ViewToolsGl.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace viewtoolstest {
namespace {

const std::string kPydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

struct Element {
  std::string tag, attribute, value;
  bool bracketed;  // a string value that dcmdump shows in brackets
};

std::string trim(const std::string& text) {
  const size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

// The elements of a file as dcmdump lists them (item lines left out; UIDs of the
// dictionary by name, as the listing shows them), each with the first word of its
// dictionary name.
std::vector<Element> dcmdumpElements(const std::string& file) {
  zxtest::RunResult r = zxtest::run({"dcmdump", "-q", "+L", file}, 60);
  EXPECT_EQ(0, r.exitCode) << r.output;
  std::vector<Element> out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t open = line.find_first_not_of(' ');
    if (open == std::string::npos || line[open] != '(' || line.size() < open + 15 ||
        line[open + 10] != ')')
      continue;
    const std::string tag = line.substr(open, 11);
    if (tag.rfind("(fffe,", 0) == 0) continue;
    const size_t hash = line.rfind('#');
    if (hash == std::string::npos || hash < open + 15) continue;
    const std::string shown = trim(line.substr(open + 15, hash - open - 15));
    // "#  12, 1 Name": the name's first word after the length and multiplicity.
    std::istringstream tail(line.substr(hash + 1));
    std::string length, multiplicity, name;
    tail >> length >> multiplicity >> name;
    Element e{tag, name, "", false};
    if (shown.size() >= 2 && shown.front() == '[' && shown.back() == ']') {
      e.value = trim(shown.substr(1, shown.size() - 2));
      e.bracketed = true;
    }
    out.push_back(e);
  }
  return out;
}

class dcmInfoListGl : public ViewToolsGl {
 protected:
  void TearDown() override {
    dcmInfoList::TEST_setWorkerHook(nullptr);
    runUntil([] { return dcmInfoList::pendingListings() == 0; });
    dropWindow();
    ViewToolsGl::TearDown();
  }
  // The owners' way: window, panel "dcmInfo", file, then into the scene.
  dcmInfoList* open(const std::string& file) {
    dropWindow();
    window = dcmInfoList::createWindow();
    window->retain();  // kept to look at after it closes
    auto* panel = dynamic_cast<dcmInfoList*>(window->getDescendantByName("dcmInfo"));
    if (panel == nullptr) return nullptr;
    panel->setFile(file);
    scene->addChild(window);
    return panel;
  }
  struct Shown {
    std::string tag, attribute, value;
  };
  static std::vector<Shown> shown(dcmInfoList* panel) {
    std::vector<Shown> out;
    for (ge::Ref* r : panel->getList()->getItems()) {
      auto* item = static_cast<dcmInfoList::listObject*>(r);
      out.push_back({item->tag, item->attribute, item->value});
    }
    return out;
  }
  // A file with a private block the dictionary does not know, between known elements.
  std::string privateFile() {
    const std::string path = temp->file("private.dcm");
    const std::string script =
        "import sys\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "m = FileMetaDataset()\n"
        "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
        "m.MediaStorageSOPInstanceUID = generate_uid()\n"
        "m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "d = Dataset(); d.file_meta = m\n"
        "d.SOPClassUID = m.MediaStorageSOPClassUID\n"
        "d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
        "d.PatientName = 'Tag^List'; d.PatientID = 'T1'; d.Modality = 'OT'\n"
        "d.ReferencedPerformedProcedureStepSequence = []\n"
        "b = d.private_block(0x0099, 'ZERBANIX TEST', create=True)\n"
        "b.add_new(0x01, 'LO', 'first private')\n"
        "b.add_new(0x02, 'UN', b'\\x01\\x02\\x03' * 10)\n"
        "d.StudyDescription = 'after the private block'\n"
        "d.is_little_endian = True; d.is_implicit_VR = False\n"
        "d.save_as(sys.argv[1], write_like_original=False)\n";
    zxtest::RunResult r = zxtest::run({"/usr/bin/python3", "-c", script, path}, 60);
    EXPECT_EQ(0, r.exitCode) << r.output;
    return path;
  }

  void dropWindow() {
    if (window == nullptr) return;
    window->removeFromParent();
    window->release();
    window = nullptr;
  }

  KyUI::KyResponseWindow* window = nullptr;
};

// The rows of real files equal dcmdump's elements: known ones in order, then those the
// dictionary does not know; attributes cut to 20 characters.
TEST_F(dcmInfoListGl, RowsEqualDcmdump) {
  for (const std::string& file :
       {kPydicom + "CT_small.dcm", kPydicom + "MR_small.dcm", kPydicom + "reportsi.dcm", privateFile()}) {
    SCOPED_TRACE(file);
    dcmInfoList* panel = open(file);
    ASSERT_NE(nullptr, panel);
    ASSERT_NE(nullptr, panel->getList());
    const std::vector<Element> want = dcmdumpElements(file);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(runUntil([&] { return panel->getList()->getItemCount() > 0; }));
    const std::vector<Shown> got = shown(panel);
    ASSERT_EQ(want.size(), got.size()) << [&] {
      std::string a, b;
      for (const Element& e : want) a += e.tag + " ";
      for (const Shown& e : got) b += e.tag + " ";
      return "dcmdump: " + a + "\nrows: " + b;
    }();
    std::vector<Element> ordered;
    for (int pass = 0; pass < 2; ++pass)
      for (const Element& e : want)
        if ((e.attribute == "Unknown") == (pass == 1)) ordered.push_back(e);
    int unknown = 0, cut = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(ordered[i].tag);
      EXPECT_EQ(ordered[i].tag, got[i].tag);
      EXPECT_EQ(ordered[i].attribute.substr(0, 20), got[i].attribute);
      // dcmdump prints values as stored: compare the ASCII ones.
      const bool ascii = std::all_of(ordered[i].value.begin(), ordered[i].value.end(),
                                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      if (ordered[i].bracketed && ascii && ordered[i].value.size() < 200 &&
          ordered[i].attribute != "Unknown")
        EXPECT_EQ(ordered[i].value, got[i].value);
      unknown += got[i].attribute == "Unknown";
      cut += ordered[i].attribute.size() > 20;
    }
    if (file.find("private") != std::string::npos) {
      EXPECT_EQ(2, unknown);
      EXPECT_EQ("(0099,1001)", got[got.size() - 2].tag);
      EXPECT_EQ("Unknown", got.back().attribute);
    }
    if (file.find("CT_small") != std::string::npos) EXPECT_GT(cut, 0);
    window->removeFromParent();
    frames(1);
  }
}

// The table draws its rows from the row layout; a short path or a file that is not DICOM
// gives an empty table.
TEST_F(dcmInfoListGl, TableShowsRowsAndRefusesBadFiles) {
  dcmInfoList* panel = open(kPydicom + "CT_small.dcm");
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(runUntil([&] { return panel->getList()->getItemCount() > 20; }));
  frames(3);
  saveFrame("dcmInfoList");
  KyUI::KyTableViewCell* cell = panel->getList()->getOrCreateCell(0);
  ASSERT_NE(nullptr, cell);
  ge::Node* row = cell->getChildByTag(100);
  ASSERT_NE(nullptr, row);
  auto* tag = dynamic_cast<ge::ui::Text*>(row->getDescendantByName("tag"));
  ASSERT_NE(nullptr, tag);
  EXPECT_EQ("(0002,0000)", tag->getString());
  // The first row's tag shows in the top row of the table, light on the dark frame.
  float t[4];
  worldBox(tag, t);
  EXPECT_GT(countUnlike(static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2]),
                        static_cast<int>(t[3]), {34, 42, 51}),
            30);
  float list[4];
  worldBox(panel->getList(), list);
  EXPECT_NEAR(list[1] + list[3], t[1] + t[3], 35);
  window->removeFromParent();

  zxtest::writeFile(temp->file("plain.txt"), "not a DICOM file");
  for (const std::string& file : {std::string("ab"), temp->file("plain.txt"), temp->file("missing.dcm")}) {
    dcmInfoList* empty = open(file);
    ASSERT_NE(nullptr, empty);
    ASSERT_TRUE(runUntil([] { return dcmInfoList::pendingListings() == 0; }));
    frames(2);
    EXPECT_EQ(0, empty->getList()->getItemCount()) << file;
    window->removeFromParent();
  }
}

// Closing while the listing is held: the next frames draw at once, the late completion
// finds no panel, and nothing is freed under the worker.
TEST_F(dcmInfoListGl, ClosingDuringAListingNeverWaits) {
  std::mutex mutex;
  std::condition_variable condition;
  bool entered = false, released = false;
  dcmInfoList::TEST_setWorkerHook([&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    condition.notify_all();
    condition.wait(lock, [&] { return released; });
  });
  dcmInfoList* panel = open(kPydicom + "CT_small.dcm");
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }));
  ge::Node* back = panel->getDescendantByName("btn_back");
  ASSERT_NE(nullptr, back);
  clickNode(back);
  ASSERT_TRUE(runUntil([&] { return window->getParent() == nullptr; }));
  // The main thread goes on drawing while the worker is held: the frames are done and
  // the listing is still pending.
  frames(5);
  EXPECT_EQ(1, dcmInfoList::pendingListings());
  dropWindow();  // the panel goes with its window while the worker is held
  frames(3);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  condition.notify_all();
  ASSERT_TRUE(runUntil([] { return dcmInfoList::pendingListings() == 0; }));
  frames(3);
}

}  // namespace
}  // namespace viewtoolstest

namespace viewtoolstest {
namespace {

// A name stored in GB 18030 under its character set shows as UTF-8, whatever the user's
// language: the file's own character set decides.
TEST_F(dcmInfoListGl, NamesFollowTheFilesCharacterSet) {
  const std::string path = temp->file("gb18030.dcm");
  const std::string script =
      "import sys\n"
      "from pydicom.dataset import Dataset, FileMetaDataset\n"
      "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
      "m = FileMetaDataset()\n"
      "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
      "m.MediaStorageSOPInstanceUID = generate_uid()\n"
      "m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
      "d = Dataset(); d.file_meta = m\n"
      "d.is_little_endian = True; d.is_implicit_VR = False\n"
      "d.SpecificCharacterSet = 'GB18030'\n"
      "d.SOPClassUID = m.MediaStorageSOPClassUID\n"
      "d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
      "d.PatientName = '\\u5f20\\u4e09'\n"
      "d.save_as(sys.argv[1], write_like_original=False)\n";
  zxtest::RunResult r = zxtest::run({"/usr/bin/python3", "-c", script, path}, 60);
  ASSERT_EQ(0, r.exitCode) << r.output;
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(path, &bytes));
  ASSERT_NE(std::string::npos, bytes.find("\xd5\xc5\xc8\xfd"));  // stored as GB 18030
  dcmInfoList* panel = open(path);
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(runUntil([&] { return panel->getList()->getItemCount() > 0; }));
  std::string name;
  for (const Shown& row : shown(panel))
    if (row.tag == "(0010,0010)") name = row.value;
  EXPECT_EQ("\xe5\xbc\xa0\xe4\xb8\x89", name);  // UTF-8
}

// An application whose interface language a test picks.
class LanguageApp : public ge::Application {
 public:
  explicit LanguageApp(LanguageType language) : language_(language) {}
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
  LanguageType getCurrentLanguage() override { return language_; }

 private:
  LanguageType language_;
};

// A name stored as GB 18030 bytes in a file that names no character set goes through the
// name-conversion hook for a Chinese interface only; other languages show the stored bytes.
TEST_F(dcmInfoListGl, UnnamedCharacterSetConvertsForChineseOnly) {
  const std::string path = temp->file("nocharset.dcm");
  const std::string script =
      "import sys\n"
      "from pydicom.dataset import Dataset, FileMetaDataset\n"
      "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
      "m = FileMetaDataset()\n"
      "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.7'\n"
      "m.MediaStorageSOPInstanceUID = generate_uid()\n"
      "m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
      "d = Dataset(); d.file_meta = m\n"
      "d.is_little_endian = True; d.is_implicit_VR = False\n"
      "d.SOPClassUID = m.MediaStorageSOPClassUID\n"
      "d.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
      "d.PatientName = 'QXZW'\n"
      "d.save_as(sys.argv[1], write_like_original=False)\n"
      "b = open(sys.argv[1], 'rb').read().replace(b'QXZW', b'\\xd5\\xc5\\xc8\\xfd', 1)\n"
      "open(sys.argv[1], 'wb').write(b)\n";
  zxtest::RunResult r = zxtest::run({"/usr/bin/python3", "-c", script, path}, 60);
  ASSERT_EQ(0, r.exitCode) << r.output;
  const dcmSDK::NameConvertCallback before = dcmSDK::nameConvertCallback();
  dcmSDK::setNameConvertCallback(&dataService::onDcmNameConvert);
  using Language = ge::ApplicationProtocol::LanguageType;
  struct Case {
    const char* what;
    Language language;
    bool withApp;
    std::string want;
  };
  const std::string stored = "\xd5\xc5\xc8\xfd", utf8 = "\xe5\xbc\xa0\xe4\xb8\x89";
  const std::vector<Case> cases = {
      {"Chinese", Language::CHINESE, true, utf8},
      {"English", Language::ENGLISH, true, stored},
      {"Japanese", Language::JAPANESE, true, stored},
      {"no application", Language::CHINESE, false, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<LanguageApp> app;
    if (c.withApp) app = std::make_unique<LanguageApp>(c.language);
    dcmInfoList* panel = open(path);
    ASSERT_NE(nullptr, panel);
    ASSERT_TRUE(runUntil([&] { return panel->getList()->getItemCount() > 0; }));
    std::string name;
    for (const Shown& row : shown(panel))
      if (row.tag == "(0010,0010)") name = row.value;
    EXPECT_EQ(c.want, name);
    window->removeFromParent();
    frames(1);
  }
  dcmSDK::setNameConvertCallback(before);
}

}  // namespace
}  // namespace viewtoolstest
