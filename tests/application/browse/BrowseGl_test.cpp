#include <GL/gl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "application/viewer/imageViewerPC.h"
#include "application/browse/patientList.h"
#include "application/browse/studyList.h"
#include "application/browsing/searchUI.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "application/shell/cloudAccount.h"
#include "application/shell/login.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/LogSink.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/FontFallback.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <GL/gl.h>

#include "engine/base/LogSink.h"
#include "tests/application/browse/BrowseFixture.h"

namespace {

namespace fs = std::filesystem;
using zxbrowse::BrowseGl;
using zxbrowse::FakeCloud;

// Import a folder: the patients appear as top rows with the new-files mark, the first
// patient's studies and thumbnails beside them, and Start opens the viewer scene.
TEST_F(BrowseGl, ImportedFolderShowsPatientsStudiesThumbnailsAndOpensTheSeries) {
  EXPECT_TRUE(list->getChildByName("nodata")->isVisible()) << "empty database";
  EXPECT_NE(nullptr, scene->getDescendantByName("editFilterPC"));
  EXPECT_EQ(nullptr, scene->getDescendantByName("editFilter"));
  zxtest::TempDir source;
  writePatient(source.path(), "Alpha^One", 12, 1);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1 && cellText(0, "imageNumber") == "1-1-12"; }))
      << cellText(0, "imageNumber");
  EXPECT_FALSE(list->getChildByName("nodata")->isVisible());
  EXPECT_EQ("Alpha^One", cellText(0, "name"));
  EXPECT_EQ("ID1", cellText(0, "id"));
  auto* row = static_cast<patientList::listObject*>(table()->getItem(0));
  EXPECT_TRUE(row->hasNewFiles);
  EXPECT_TRUE(table()->getOrCreateCell(0)->getChildByTag(patientList::kContentTag)->getChildByName("newFiles")->isVisible());

  // Touching the row hides the mark and opens the studies beside the table.
  list->tableCellTouched(table(), table()->getOrCreateCell(0), ge::Vec2(1, 1));
  EXPECT_FALSE(row->hasNewFiles);
  ASSERT_NE(nullptr, studies());
  ASSERT_TRUE(pumpUntil([&] { return studies()->isLoaded(); }));
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_EQ(2, rows->getItemCount()) << "a study row and its series";
  // Twelve images: thumbnails of images 0, 2, 4, 6, 8 and 10, one for each slot.
  auto* series = static_cast<studyList::listObject*>(rows->getItem(1));
  EXPECT_EQ(series->seriesID, studies()->readAheadSeries()) << "the series selected on loading";
  EXPECT_TRUE(imageViewerPC::hasPrepared()) << "and the viewer's screen made ahead";
  const std::string folder = dicomFolder + series->path + "/";
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(folder + "thrumb5"); }));
  ASSERT_TRUE(pumpUntil([&] { return scene->getDescendantByName("thrumb5")->isVisible(); }));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(scene->getDescendantByName("thrumb" + std::to_string(i))->isVisible()) << i;

  // The row menu's first entry: a derived copy shows right below its study.
  studies()->tableCellMouseEvent(rows, rows->getOrCreateCell(1), ge::Vec2(900, 400));
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2054, nullptr, studies(), true);
  ASSERT_TRUE(pumpUntil([&] { return rows->getItemCount() == 3; }));
  auto* copy = static_cast<studyList::listObject*>(rows->getItem(1));
  EXPECT_NE(series->seriesID, copy->seriesID);
  EXPECT_EQ(12, copy->imageCount);
  EXPECT_NE(series->path, copy->path);
  // The series menu is still open; a right click on a patient row gets the patient menu.
  ASSERT_NE(nullptr, list->getChildByName("cellMenu"));
  list->tableCellMouseEvent(table(), table()->getOrCreateCell(0), ge::Vec2(300, 300));
  EXPECT_EQ(nullptr, list->getChildByName("cellMenu"));
  auto* rowMenu = dynamic_cast<KyUI::KyMenu*>(scene->getChildByName("cellMenu"));
  ASSERT_NE(nullptr, rowMenu);
  EXPECT_EQ(4, rowMenu->getList()->getItemCount());
  rowMenu->removeFromParent();
  rows->selectIndex(2);
  studies()->tableCellTouched(rows, rows->getOrCreateCell(2), ge::Vec2(1, 1));

  ASSERT_GT(studies()->getProtocolTable()->getItemCount(), 0) << "protocols for one CT volume";
  EXPECT_EQ(series->seriesID, studies()->readAheadSeries()) << "the series touched";
  const int opened = imageViewerPC::lastOpened().count;
  list->onButtonClicked(scene->getDescendantByName("btnStart"));
  EXPECT_EQ(opened + 1, imageViewerPC::lastOpened().count);
  EXPECT_EQ(series->path, imageViewerPC::lastOpened().study);
  EXPECT_EQ("", studies()->readAheadSeries()) << "the read went to the viewer";
  EXPECT_FALSE(imageViewerPC::hasPrepared()) << "and the screen";
  auto* first = static_cast<studyList::protocalObject*>(studies()->getProtocolTable()->getItem(0));
  EXPECT_EQ(first->type, imageViewerPC::lastOpened().protocol);
  frames();
  auto* viewer = dynamic_cast<imageViewerPC*>(director->getRunningScene()->getChildByName("imageViewPC"));
  ASSERT_NE(nullptr, viewer);
  // Back in the list, the series is read ahead again for the next opening.
  director->popScene();
  frames();
  EXPECT_EQ(scene, director->getRunningScene());
  EXPECT_EQ(series->seriesID, studies()->readAheadSeries());
  EXPECT_TRUE(imageViewerPC::hasPrepared());
}

// The confirmation names a patient; rows arriving at the top while it is open do not make
// the answer delete another one.
TEST_F(BrowseGl, DeletingWhileANewPatientArrivesDeletesThePatientNamed) {
  zxtest::TempDir source;
  writePatient(source.path(), "Keep^Me", 1, 2);
  writePatient(source.path(), "Delete^Me", 1, 3);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 2; }));
  const int victim = rowIndexOf("Delete^Me");
  ASSERT_GE(victim, 0);
  const std::string victimId = static_cast<patientList::listObject*>(table()->getItem(victim))->ID;
  // Touch the other patient, then open the row menu on the victim: its "delete" entry
  // asks about the row the menu was opened on.
  const int other = 1 - victim;
  list->tableCellTouched(table(), table()->getOrCreateCell(other), ge::Vec2(1, 1));
  list->tableCellMouseEvent(table(), table()->getOrCreateCell(victim), ge::Vec2(300, 300));
  auto* rowMenu = dynamic_cast<KyUI::KyMenu*>(scene->getChildByName("cellMenu"));
  ASSERT_NE(nullptr, rowMenu);
  ASSERT_EQ(4, rowMenu->getList()->getItemCount());
  rowMenu->tableCellTouched(rowMenu->getList(), rowMenu->getList()->getOrCreateCell(3), ge::Vec2(1, 1));
  frames();
  appleMenu* menu = nullptr;
  for (ge::Node* child : director->getRunningScene()->getChildren())
    if (auto* m = dynamic_cast<appleMenu*>(child)) menu = m;
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ("Delete^Me", menu->title);

  zxtest::TempDir later;
  writePatient(later.path(), "New^Arrival", 1, 4);
  list->importFromPath(later.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 3; }));
  EXPECT_EQ("New^Arrival", names()[0]) << "inserted at the top";

  // The first entry of the confirmation.
  const std::string answer = static_cast<KyUI::KyMenu::menuObject*>(menu->getList()->getItem(0))->value;
  EXPECT_EQ(victimId, answer);
  menu->tableCellTouched(menu->getList(), menu->getList()->getOrCreateCell(0), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 2; }));
  EXPECT_EQ(-1, rowIndexOf("Delete^Me"));
  EXPECT_GE(rowIndexOf("Keep^Me"), 0);
  EXPECT_GE(rowIndexOf("New^Arrival"), 0);
  dicomDB* db = dataService::getInstance()->getDicomDB();
  ASSERT_TRUE(pumpUntil([&] { return !db->hasPatient(victimId); }));
  for (const std::string& name : {"Keep^Me", "New^Arrival"}) {
    const int at = rowIndexOf(name);
    EXPECT_TRUE(db->hasPatient(static_cast<patientList::listObject*>(table()->getItem(at))->ID)) << name;
  }
}

// A zip whose entry climbs out of the unzip folder is refused whole: nothing is written
// outside it and nothing is imported; a sound archive is unpacked and imported.
TEST_F(BrowseGl, ZipArchivesAreUnpackedAndAClimbingEntryIsRefused) {
  zxtest::TempDir source;
  const std::string folder = writePatient(source.path(), "Zip^Patient", 2, 5);
  const std::string good = source.file("CT.ZIP");
  const std::string bad = source.file("evil.zip");
  const std::string script =
      "import zipfile,sys,os\n"
      "d=sys.argv[1]\n"
      "with zipfile.ZipFile(sys.argv[2],'w') as z:\n"
      "  for f in sorted(os.listdir(d)): z.write(os.path.join(d,f),'s/'+f)\n"
      "with zipfile.ZipFile(sys.argv[3],'w') as z:\n"
      "  z.write(os.path.join(d,sorted(os.listdir(d))[0]),'ok.dcm')\n"
      "  z.writestr('../../escaped.dcm','x')\n";
  ASSERT_EQ(0, zxtest::run({"/usr/bin/python3", "-c", script, folder, good, bad}).exitCode);

  const std::string unzip = patientList::unzipFolder();
  const std::string escaped = fs::path(unzip).parent_path().parent_path().string() + "/escaped.dcm";
  list->importFromPath(bad, false);
  ASSERT_TRUE(pumpUntil([&] { return KyUI::KyActivity::current() == nullptr; }));
  frames(20);
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_FALSE(fs::exists(fs::path(unzip).parent_path().parent_path().parent_path() / "escaped.dcm"));
  EXPECT_EQ(0, table()->getItemCount()) << "nothing imported";

  list->importFromPath(good, false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1 && cellText(0, "imageNumber") == "1-1-2"; }));
  EXPECT_EQ("Zip^Patient", names()[0]);
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& entry : fs::recursive_directory_iterator(unzip))
      if (entry.is_regular_file()) return false;
    return true;
  })) << "the unpacked copies are removed after their import";
}

// Archives of which nothing is imported say so on the bar and in both logs: one a bound
// stopped (an entry that unpacks to far more than it holds, or many that together do),
// and one that could not be unpacked (an entry climbing out of the folder, a file that is no
// archive).
TEST_F(BrowseGl, ArchivesNotImportedAreToldOnTheBarAndInTheLogs) {
  zxtest::TempDir source;
  const std::string script =
      "import zipfile,sys\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  with z.open('big.dcm','w',force_zip64=True) as f:\n"
      "    for _ in range(100): f.write(bytes(1<<20))\n"
      "with zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED) as z:\n"
      "  for i in range(10): z.writestr('s/%04d.dcm'%i,bytes(4<<20))\n"
      "with zipfile.ZipFile(sys.argv[3],'w') as z:\n"
      "  z.writestr('../../escaped.dcm','x')\n"
      "open(sys.argv[4],'w').write('not an archive')\n";
  const struct {
    const char* file;
    const char* shown;
    const char* logged;
  } cases[] = {
      {"one-big.zip", "Imported: 0, archive stopped, it unpacks to too much: 1",
       "archive stopped, it unpacks to more than its bound allows: "},
      {"many.zip", "Imported: 0, archive stopped, it unpacks to too much: 1",
       "archive stopped, it unpacks to more than its bound allows: "},
      {"climbing.zip", "Imported: 0, archive not unpacked: 1", "archive not unpacked: "},
      {"text.zip", "Imported: 0, archive not unpacked: 1", "archive not unpacked: "},
  };
  ASSERT_EQ(0, zxtest::run({"/usr/bin/python3", "-c", script, source.file(cases[0].file), source.file(cases[1].file),
                            source.file(cases[2].file), source.file(cases[3].file)})
                   .exitCode);
  static std::vector<std::string> programLog;
  programLog.clear();
  ge::TEST_setLogSink([](const char* line) { programLog.push_back(line); });
  std::error_code ec;
  fs::remove(patientList::importLogPath(), ec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    programLog.clear();
    list->importFromPath(source.file(c.file), false);
    ASSERT_TRUE(pumpUntil([&] { return KyUI::KyActivity::current() == nullptr; }, 60));
    auto* text = dynamic_cast<ge::Label*>(list->getDescendantByName("importText"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.shown, text->getString());
    const std::string line = c.logged + source.file(c.file) + "; none of its files imported";
    std::string log;
    ASSERT_TRUE(zxtest::readFile(patientList::importLogPath(), &log));
    EXPECT_NE(std::string::npos, log.find(line + "\n")) << log;
    EXPECT_EQ(1, std::count(programLog.begin(), programLog.end(), line));
    EXPECT_EQ(0, table()->getItemCount());
  }
  ge::TEST_setLogSink(nullptr);
}

// A bar that comes while the network bar still moves the table (a report at start-up, with
// no network) takes its room once the table stands still: the table keeps its top under the
// network bar and ends where the bar begins.
TEST_F(BrowseGl, TheImportBarWaitsForTheTableToStandStill) {
  list->showNetworkBar(true);
  ASSERT_GT(table()->getNumberOfRunningActions(), 0);
  zxtest::TempDir source;
  ASSERT_TRUE(zxtest::writeFile(source.file("text.zip"), "not an archive"));
  list->importFromPath(source.file("text.zip"), false);
  ASSERT_TRUE(pumpUntil([&] { return list->getDescendantByName("importBar") != nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return table()->getNumberOfRunningActions() == 0; }));
  ge::Node* bar = list->getDescendantByName("importBar");
  const float networkBarBottom = list->getContentSize().height - 80 - 50;
  EXPECT_FLOAT_EQ(networkBarBottom, table()->getPositionY() + table()->getContentSize().height);
  EXPECT_FLOAT_EQ(bar->getPositionY() + bar->getContentSize().height, table()->getPositionY());
}

// A path is unpacked only when it is a file whose name ends in ".zip" in any case: a
// folder named "series.zip" is imported as a folder, a file "CT.zip.dcm" as one file.
TEST_F(BrowseGl, OnlyFilesEndingInZipAreUnpacked) {
  zxtest::TempDir source;
  const std::string folder = source.file("series.zip");
  fs::rename(writePatient(source.path(), "Folder^Zip", 2, 21), folder);
  list->importFromPath(folder, false);
  EXPECT_EQ(nullptr, KyUI::KyActivity::current()) << "no unpacking";
  ASSERT_TRUE(pumpUntil([&] { return rowIndexOf("Folder^Zip") >= 0 && cellText(rowIndexOf("Folder^Zip"), "imageNumber") == "1-1-2"; }));

  const std::string single = writePatient(source.path(), "Single^File", 1, 22);
  const std::string file = source.file("CT.zip.dcm");
  fs::rename(fs::directory_iterator(single)->path(), file);
  list->importFromPath(file, false);
  EXPECT_EQ(nullptr, KyUI::KyActivity::current()) << "no unpacking";
  ASSERT_TRUE(pumpUntil([&] { return rowIndexOf("Single^File") >= 0 && cellText(rowIndexOf("Single^File"), "imageNumber") == "1-1-1"; }));
}

// A folder of images, a text file, a DICOMDIR and a cut file: the bar under the table
// shows the import running, then how many files came in and why each other one did not,
// drawn over no row; the log names each refused file and the report. Its button closes it.
TEST_F(BrowseGl, ImportReportNamesTheRefusalsOnTheHomeScreenAndInTheLog) {
  zxtest::TempDir source;
  const std::string images = writePatient(source.path(), "Report^Patient", 3, 7);
  std::string cut;
  ASSERT_TRUE(zxtest::readFile(images + "/" + fs::directory_iterator(images)->path().filename().string(), &cut));
  ASSERT_TRUE(zxtest::writeFile(source.file("cut.dcm"), cut.substr(0, 400)));
  ASSERT_TRUE(zxtest::writeFile(source.file("notes.txt"), "not a DICOM file\n"));
  std::string dicomdir;
  ASSERT_TRUE(zxtest::readFile("/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/DICOMDIR",
                               &dicomdir));
  ASSERT_TRUE(zxtest::writeFile(source.file("DICOMDIR"), dicomdir));
  std::error_code ec;
  fs::remove(patientList::importLogPath(), ec);
  // Without a network the bar above the table pushes the table partly below the window.
  list->showNetworkBar(true);
  ASSERT_TRUE(pumpUntil([&] { return table()->getNumberOfRunningActions() == 0; }));
  const ge::Rect tableBefore(table()->getPosition(), table()->getContentSize());
  ASSERT_LT(tableBefore.origin.y, 0);

  list->importFromPath(source.path(), false);
  ge::Node* bar = list->getDescendantByName("importBar");
  ASSERT_NE(nullptr, bar);
  auto* text = dynamic_cast<ge::Label*>(bar->getChildByName("importText"));
  ASSERT_NE(nullptr, text);
  // The copies' rows are committed in later frames: the import is still running.
  const std::string running = text->getString();
  EXPECT_EQ(0u, running.find("Importing ")) << running;
  EXPECT_EQ(running.size() - 4, running.rfind(" / 6")) << running;

  const std::string report = "Imported: 3, refused: 3 (not DICOM: 1, unreadable: 1, DICOMDIR: 1)";
  ASSERT_TRUE(pumpUntil([&] { return text->getString() == report; })) << text->getString();
  EXPECT_EQ(3, list->lastImportReport().count(importOutcome::imported));
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1; }));
  EXPECT_FALSE(bar->getChildByName("importDone")->isVisible()) << "no progress line once done";

  // The bar takes the table's lowest strip in the window; the table gives it up and keeps
  // its top.
  const ge::Rect barBox(bar->convertToWorldSpace(ge::Vec2::ZERO), bar->getContentSize());
  EXPECT_FLOAT_EQ(std::max(0.0f, tableBefore.origin.y), barBox.origin.y);
  EXPECT_FLOAT_EQ(barBox.getMaxY(), table()->getPosition().y);
  EXPECT_FLOAT_EQ(tableBefore.getMaxY(), table()->getPosition().y + table()->getContentSize().height);
  // Drawn: its ground below the text, and dark text inside the label's box.
  std::vector<unsigned char> pixels;
  auto* afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
        pixels.assign(1280u * 720u * 4u, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
  frames(2);
  ge::getEventDispatcher()->removeEventListener(afterDraw);
  ASSERT_FALSE(pixels.empty());
  auto at = [&](float x, float y) { return &pixels[(static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4]; };
  const unsigned char* ground = at(barBox.origin.x + 4, barBox.origin.y + 3);
  EXPECT_EQ((std::vector<int>{238, 238, 238}), (std::vector<int>{ground[0], ground[1], ground[2]}));
  const ge::Rect label(text->convertToWorldSpace(ge::Vec2::ZERO), text->getContentSize());
  int dark = 0;
  for (float y = label.origin.y; y < label.getMaxY(); ++y)
    for (float x = label.origin.x; x < label.getMaxX(); ++x)
      if (at(x, y)[0] < 100) ++dark;
  EXPECT_GT(dark, 200) << "the report's letters";

  std::string log;
  ASSERT_TRUE(zxtest::readFile(patientList::importLogPath(), &log));
  for (const std::string& line : {"refused, not DICOM: " + source.file("notes.txt"),
                                  "refused, unreadable: " + source.file("cut.dcm"),
                                  "refused, DICOMDIR: " + source.file("DICOMDIR"),
                                  "import of " + source.path() + ": 6 files", "import done: " + report})
    EXPECT_NE(std::string::npos, log.find(line + "\n")) << line << "\n" << log;
  EXPECT_EQ(std::string::npos, log.find("Report^Patient")) << "imported files are not listed";

  // Closing gives the room back.
  auto* close = dynamic_cast<ge::ui::Button*>(bar->getChildByName("btnImportClose"));
  ASSERT_NE(nullptr, close);
  list->closeImportBar();
  EXPECT_EQ(nullptr, list->getDescendantByName("importBar"));
  EXPECT_FLOAT_EQ(tableBefore.origin.y, table()->getPosition().y);
  EXPECT_FLOAT_EQ(tableBefore.size.height, table()->getContentSize().height);
}

// The patient table's column in a 1280 x 720 window, by the design height the window shows:
// half of what the tool bar leaves below 1800 points; on a large landscape screen 1350
// points, unless fewer than 600 would be left for the studies beside it.
struct ColumnCase {
  float designHeight;  // 0: the window's own size
  const char* rule;
};
class PatientColumnGl : public BrowseGl, public ::testing::WithParamInterface<ColumnCase> {
 protected:
  PatientColumnGl() {
    if (GetParam().designHeight > 0) designSize = ge::Size(1, GetParam().designHeight);
  }
};

TEST_P(PatientColumnGl, TableAndStudiesShareTheWidth) {
  const ge::Size win = director->getWinSize();
  const float w = win.width - 80;  // beside the tool bar
  float expected = 0;
  const std::string rule = GetParam().rule;
  if (rule == "half") {
    ASSERT_LT(win.width, 1800);
    expected = w * 0.5f;
  } else if (rule == "600 for the studies") {
    ASSERT_LT(w - 1350, 600);
    expected = w - 600;
  } else {
    ASSERT_GE(w - 1350, 600);
    expected = 1350;
  }
  EXPECT_FLOAT_EQ(expected, table()->getContentSize().width) << win.width << " points wide";
  list->onPatientsLoaded(patientsAnswer({"Anna"}).get());
  ASSERT_NE(nullptr, studies());
  EXPECT_FLOAT_EQ(expected + 80 + 2, studies()->getPositionX());
  EXPECT_FLOAT_EQ(win.width - expected - 80 - 1, studies()->getContentSize().width);
}

INSTANTIATE_TEST_SUITE_P(Widths, PatientColumnGl,
                         ::testing::Values(ColumnCase{0, "half"}, ColumnCase{1100, "600 for the studies"},
                                           ColumnCase{1500, "1350"}),
                         [](const ::testing::TestParamInfo<ColumnCase>& info) {
                           std::string name;
                           for (const char* c = info.param.rule; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Filter cases over rows loaded from a patients answer.
TEST_F(BrowseGl, FilterShowsMatchingRowsAndClearingRestoresTheOrder) {
  KyUI::KyDBDataModel answer;
  int id = 1;
  for (const char* name : {"Anna", "BERT", "johanna", "\xc3\xa9lise"}) {
    for (const std::string& value :
         {std::to_string(id++), std::string("H"), std::string(name), std::string(), std::string(),
          std::string("2024-01-01 10:00:00.123456"), std::string("2024-01-01 10:00:00.123456"), std::string(),
          std::string("P/S/X/"), std::string("1"), std::string("2"), std::string("3")})
      answer.addValue(value);
    answer.endRow();
  }
  list->onPatientsLoaded(&answer);
  ASSERT_EQ(4, table()->getItemCount());
  EXPECT_EQ(10001, static_cast<patientList::listObject*>(table()->getItem(1))->order);
  EXPECT_EQ("P", static_cast<patientList::listObject*>(table()->getItem(0))->folder);
  EXPECT_EQ("2024-01-01 10:00:00", cellText(0, "seriesDate"));
  EXPECT_EQ("1-2-3", cellText(0, "imageNumber"));
  ge::Node* filter = scene->getDescendantByName("filter");
  ASSERT_NE(nullptr, filter);
  struct Case {
    std::string text;
    std::vector<std::string> shown;
    std::string state;
    std::string upper;  // the caller's text afterwards: upper-cased in place
  };
  const Case cases[] = {
      {"ann", {"Anna", "johanna"}, "1", "ANN"},
      {"bert", {"BERT"}, "1", "BERT"},  // all rows searched again
      {"zzz", {}, "1", "ZZZ"},
      {"\xc3\x89LISE", {}, "1", "\xc3\x89LISE"},  // no case folding beyond ASCII
      {"\xc3\xa9lise", {"\xc3\xa9lise"}, "1", "\xc3\xa9LISE"},
      {"", {"Anna", "BERT", "johanna", "\xc3\xa9lise"}, "0", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    list->applyFilter(filter, text);
    EXPECT_EQ(c.upper, text) << c.text;
    EXPECT_EQ(c.shown, names()) << c.text;
    EXPECT_EQ(c.state, filter->getUserString()) << c.text;
    EXPECT_EQ(4u, names().size() + list->getHiddenRows().size()) << c.text;
  }

  // A file of a hidden patient counts in its hidden row instead of adding a twin.
  std::string bert = "bert", none;
  list->applyFilter(filter, bert);
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(
      nullptr, 2002, "{\"patientID\":\"1\",\"studyNumber\":\"0\",\"seriesNumber\":\"0\",\"name\":\"Anna\"}", nullptr,
      true);
  frames();
  EXPECT_EQ(std::vector<std::string>{"BERT"}, names());
  list->applyFilter(filter, none);
  EXPECT_EQ(4, table()->getItemCount());
  EXPECT_EQ(4u, static_cast<patientList::listObject*>(table()->getItem(0))->imageCount);
}

// A filter that hides the patient whose studies are shown opens the first patient it
// shows instead; one that shows nobody empties the studies, and a touch opens a patient
// again.
TEST_F(BrowseGl, FilterThatHidesThePatientShownShowsAPatientItShows) {
  zxtest::TempDir source;
  writePatient(source.path(), "Anna^First", 2, 71);
  writePatient(source.path(), "Bert^Second", 3, 72);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return rowIndexOf("Anna^First") >= 0 && rowIndexOf("Bert^Second") >= 0; }));
  auto idOf = [&](const std::string& name) {
    return static_cast<patientList::listObject*>(table()->getItem(rowIndexOf(name)))->ID;
  };
  const std::string anna = idOf("Anna^First"), bert = idOf("Bert^Second");
  auto shownImages = [&] {
    KyUI::KyListView* rows = studies()->getStudyTable();
    return rows->getItemCount() == 2 ? static_cast<studyList::listObject*>(rows->getItem(1))->imageCount : -1;
  };
  list->tableCellTouched(table(), table()->getOrCreateCell(rowIndexOf("Anna^First")), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->getPatient() == anna && studies()->isLoaded(); }));
  EXPECT_EQ(2, shownImages());

  ge::Node* filter = scene->getDescendantByName("filter");
  ASSERT_NE(nullptr, filter);
  std::string text = "bert";
  list->applyFilter(filter, text);
  ASSERT_EQ(std::vector<std::string>{"Bert^Second"}, names());
  ASSERT_TRUE(pumpUntil([&] { return studies()->getPatient() == bert && studies()->isLoaded(); }));
  EXPECT_EQ(3, shownImages()) << "the studies of the patient shown";

  text = "nobody";
  list->applyFilter(filter, text);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ("", studies()->getPatient());
  EXPECT_EQ(0, studies()->getStudyTable()->getItemCount()) << "no studies of a hidden patient";

  text.clear();
  list->applyFilter(filter, text);
  EXPECT_EQ(0, studies()->getStudyTable()->getItemCount());
  list->tableCellTouched(table(), table()->getOrCreateCell(rowIndexOf("Anna^First")), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies()->getPatient() == anna && studies()->isLoaded(); }));
  EXPECT_EQ(2, shownImages());
}

// The filter field filters when its editing ends (Return, or the funnel, which ends it),
// not while the user types; the funnel clicked a moment after that clears the filter.
TEST_F(BrowseGl, FilterAppliesWhenTheFieldIsLeftAndTheFunnelClearsIt) {
  list->onPatientsLoaded(patientsAnswer({"Anna", "BERT", "johanna"}).get());
  auto* box = dynamic_cast<ge::ui::EditBox*>(scene->getDescendantByName("editFilterPC"));
  ge::Node* filter = scene->getDescendantByName("filter");
  ASSERT_NE(nullptr, box);
  ASSERT_NE(nullptr, filter);
  const std::vector<std::string> all = {"Anna", "BERT", "johanna"};
  const std::vector<std::string> ann = {"Anna", "johanna"};
  auto press = [&](ge::EventKeyboard::KeyCode key) {
    ge::EventKeyboard down(key, true), up(key, false);
    ge::getEventDispatcher()->dispatchEvent(&down);
    ge::getEventDispatcher()->dispatchEvent(&up);
    frames(1);
  };
  // A click on the field starts its editing, as the user's does.
  auto click = [&] {
    const ge::Vec2 centre =
        box->convertToWorldSpace(ge::Vec2(box->getContentSize().width / 2, box->getContentSize().height / 2));
    intptr_t id = 0;
    float x = centre.x, y = windowSize.height - centre.y;
    view->handleTouchesBegin(1, &id, &x, &y);
    frames(1);
    view->handleTouchesEnd(1, &id, &x, &y);
    frames(1);
  };

  // Return.
  click();
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("ann", 3);
  frames();
  EXPECT_EQ("ann", std::string(box->getText()));
  EXPECT_EQ(all, names()) << "typing alone filters nothing";
  press(ge::EventKeyboard::KeyCode::KEY_ENTER);
  EXPECT_EQ(ann, names());
  EXPECT_EQ("1", filter->getUserString());

  // The funnel while typing: its click ends the editing, which applies the new text, and
  // that same click does not clear it again.
  click();
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  ge::IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
  ge::IMEDispatcher::sharedDispatcher()->dispatchInsertText("bert", 4);
  frames();
  EXPECT_EQ(ann, names());
  list->onButtonClicked(filter);
  EXPECT_EQ(std::vector<std::string>{"BERT"}, names());
  EXPECT_EQ("1", filter->getUserString());

  // A later click clears the field and the filter.
  const uint64_t applied = std::strtoull(box->getUserString().c_str(), nullptr, 10);
  ASSERT_TRUE(pumpUntil([&] { return KyUI::getCurrentMicroseconds() / 1000 >= applied + 100; }, 5));
  list->onButtonClicked(filter);
  EXPECT_EQ(all, names());
  EXPECT_EQ("0", filter->getUserString());
  EXPECT_EQ("", std::string(box->getText()));
  // Text in the box that no editing ended: the funnel does nothing with it.
  box->setText("ann");
  list->onButtonClicked(filter);
  EXPECT_EQ(all, names());
  EXPECT_EQ("0", filter->getUserString());

  // The events of a text field as the filter field: only Enter applies its text, and
  // Enter in an empty field clears the filter.
  KyUI::KyTextField* field = KyUI::KyTextField::create(ge::Size(200, 30));
  ASSERT_NE(nullptr, field);
  const struct {
    const char* text;
    KyUI::KyTextField::EventType event;
    std::vector<std::string> shown;
  } events[] = {{"ann", KyUI::KyTextField::EventType::INSERT_TEXT, all},
                {"ann", KyUI::KyTextField::EventType::ENTER, ann},
                {"", KyUI::KyTextField::EventType::DETACH_WITH_IME, ann},
                {"", KyUI::KyTextField::EventType::ENTER, all}};
  for (const auto& e : events) {
    field->setString(e.text);
    list->onFilterFieldEvent(field, static_cast<int>(e.event));
    EXPECT_EQ(e.shown, names()) << e.text << " " << static_cast<int>(e.event);
  }
}

// On phones the funnel asks for the text in the search panel; its answer filters the list
// and the funnel then clears it.
TEST_F(BrowseGl, PhoneFunnelAsksTheSearchPanelForTheText) {
  list->onPatientsLoaded(patientsAnswer({"Anna", "BERT", "johanna"}).get());
  ge::Node* filter = scene->getDescendantByName("filter");
  ASSERT_NE(nullptr, filter);
  AppConfig::TEST_setPortraitLayout(true);
  struct Reset {
    ~Reset() { AppConfig::TEST_setPortraitLayout(false); }
  } reset;
  list->onButtonClicked(filter);
  searchUI* search = nullptr;  // in its window over the scene
  for (ge::Node* window : director->getRunningScene()->getChildren())
    for (ge::Node* child : window->getChildren())
      if (auto* found = dynamic_cast<searchUI*>(child)) search = found;
  ASSERT_NE(nullptr, search);
  EXPECT_EQ(list, search->target);
  EXPECT_EQ(2071, search->answerId);
  ASSERT_NE(nullptr, search->getInput());
  search->getInput()->setString("ann");
  search->submit();
  frames();
  EXPECT_EQ((std::vector<std::string>{"Anna", "johanna"}), names());
  EXPECT_EQ("1", filter->getUserString());
  list->onButtonClicked(filter);
  EXPECT_EQ((std::vector<std::string>{"Anna", "BERT", "johanna"}), names());
  EXPECT_EQ("0", filter->getUserString());
}

// Series of a study stand by number; an answer without studies still ends the load, so
// the panel follows the next patient.
TEST_F(BrowseGl, StudyRowsSortSeriesByNumberAndAnEmptyAnswerEndsTheLoad) {
  studyList* panel = studyList::create(screenLinks());
  panel->setContentSize(ge::Size(700, 640));
  panel->buildLayout(3);
  scene->addChild(panel);
  auto table = [](std::vector<std::vector<std::string>> rows) {
    auto* model = new KyUI::KyDBDataModel();
    for (auto& row : rows) {
      for (auto& v : row) model->addValue(v);
      model->endRow();
    }
    return model;
  };
  auto seriesRow = [](const std::string& id, const std::string& number) {
    return std::vector<std::string>{id, "1", "", "desc", "p/s/" + id, "12", "16", "16", "", "CT", "", number, "1"};
  };
  struct Case {
    std::vector<std::string> numbers;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{{"10", "2", "1"}, {"1", "2", "10"}}, Case{{"A", "10", "B"}, {"10", "A", "B"}}}) {
    std::vector<std::vector<std::string>> rows{{"study", "1", "1", "H1", "20240101", "first", ""}};
    for (size_t i = 0; i < c.numbers.size(); ++i) rows.push_back(seriesRow(std::to_string(i + 1), c.numbers[i]));
    std::unique_ptr<KyUI::KyDBDataModel> model(table(rows));
    panel->getStudyTable()->recycleAllCells();
    panel->onStudiesLoaded(model.get());
    std::vector<std::string> got;
    for (int i = 1; i < panel->getStudyTable()->getItemCount(); ++i)
      got.push_back(static_cast<studyList::listObject*>(panel->getStudyTable()->getItem(i))->seriesNumber);
    EXPECT_EQ(c.order, got);
  }

  // Patient 77 has no studies: its empty answer ends the load, and the next patient shows.
  panel->setPatient("77");
  frames();
  panel->setPatient("78");
  ASSERT_TRUE(pumpUntil([&] { return panel->getPatient() == "78"; }, 10)) << panel->getPatient();
  EXPECT_EQ(0, panel->getStudyTable()->getItemCount());
}

// The patient-or-series menu of the bar's buttons lies wholly in the window, also for the
// buttons at its right end.
TEST_F(BrowseGl, ActionMenusOfTheBarStayInsideTheWindow) {
  const ge::Size room = list->getContentSize();
  for (const char* name : {"btnDel", "btnUpload", "btnSend", "btnShare"}) {
    SCOPED_TRACE(name);
    ge::ui::Button* button = dynamic_cast<ge::ui::Button*>(scene->getDescendantByName(name));
    ASSERT_NE(nullptr, button);
    list->onButtonClicked(button);
    frames(1);
    auto* menu = dynamic_cast<KyUI::KyMenu*>(list->getChildByName("patientObjectMenu"));
    ASSERT_NE(nullptr, menu);
    EXPECT_TRUE(menu->isVisible());
    const ge::Vec2 at = menu->getPosition();
    const ge::Size size = menu->getMenuSize();
    EXPECT_GE(at.x, 0.0f);
    EXPECT_GE(at.y, 0.0f);
    EXPECT_LE(at.x + size.width, room.width) << "button at x " << button->getPositionX();
    EXPECT_LE(at.y + size.height, room.height);
  }
}

// A series of three images gets pictures of images 0, 1 and 2 in slots 0, 2 and 4; deleting
// the patient's only series removes its study row and then the patient's row.
TEST_F(BrowseGl, ThreeImagesFillEveryOtherSlotAndDeletingTheLastSeriesDropsThePatient) {
  zxtest::TempDir source;
  writePatient(source.path(), "Short^Series", 3, 6);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1 && cellText(0, "imageNumber") == "1-1-3"; }));
  list->tableCellTouched(table(), table()->getOrCreateCell(0), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->isLoaded(); }));
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_EQ(2, rows->getItemCount());
  const std::string folder = dicomFolder + static_cast<studyList::listObject*>(rows->getItem(1))->path + "/";
  ASSERT_TRUE(pumpUntil([&] { return scene->getDescendantByName("thrumb4")->isVisible(); }));
  for (int i = 0; i < 6; ++i) {
    const bool made = i % 2 == 0;
    EXPECT_EQ(made, fs::exists(folder + "thrumb" + std::to_string(i))) << i;
    EXPECT_EQ(made, scene->getDescendantByName("thrumb" + std::to_string(i))->isVisible()) << i;
  }

  studies()->confirmDelete(1);
  frames();
  appleMenu* menu = nullptr;
  for (ge::Node* child : director->getRunningScene()->getChildren())
    if (auto* m = dynamic_cast<appleMenu*>(child)) menu = m;
  ASSERT_NE(nullptr, menu);
  menu->tableCellTouched(menu->getList(), menu->getList()->getOrCreateCell(0), ge::Vec2(1, 1));
  frames();
  EXPECT_EQ(0, rows->getItemCount()) << "the study row goes with its only series";
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(scene->getDescendantByName("thrumb" + std::to_string(i))->isVisible()) << "and its pictures " << i;
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 0; })) << "the patient is gone";
  EXPECT_TRUE(list->getChildByName("nodata")->isVisible());
  EXPECT_FALSE(fs::exists(folder));
}

// With multiple selection the viewer gets every selected series, in selection order.
TEST_F(BrowseGl, MultipleSelectionOpensEverySelectedSeries) {
  studyList* panel = studyList::create(screenLinks());
  panel->setContentSize(ge::Size(900, 640));
  panel->buildLayout(3);
  scene->addChild(panel);
  KyUI::KyDBDataModel answer;
  for (const std::vector<std::string>& row :
       {std::vector<std::string>{"study", "1", "1", "H1", "20240101", "first", ""},
        {"11", "1", "", "a", "p/s/a", "40", "16", "16", "", "CT", "", "1", "1"},
        {"12", "1", "", "b", "p/s/b", "40", "16", "16", "", "CT", "", "2", "1"},
        {"13", "1", "", "c", "p/s/c", "40", "16", "16", "", "CT", "", "3", "1"}}) {
    for (const std::string& v : row) answer.addValue(v);
    answer.endRow();
  }
  panel->onStudiesLoaded(&answer);
  frames();
  panel->setMultiSelect(true);
  KyUI::KyListView* rows = panel->getStudyTable();
  for (int index : {3, 2}) {
    rows->selectIndex(index);
    panel->tableCellTouched(rows, rows->getOrCreateCell(index), ge::Vec2(1, 1));
  }
  ASSERT_GT(panel->getProtocolTable()->getItemCount(), 0);
  const int opened = imageViewerPC::lastOpened().count;
  panel->openSelectedSeries();
  ASSERT_EQ(opened + 1, imageViewerPC::lastOpened().count);
  const std::string study = imageViewerPC::lastOpened().study;
  EXPECT_EQ("p/s/a", KyUI::UIJson::getJsonString(study, "series1")) << study;  // selected on load
  EXPECT_EQ("p/s/c", KyUI::UIJson::getJsonString(study, "series2")) << study;
  EXPECT_EQ("p/s/b", KyUI::UIJson::getJsonString(study, "series3")) << study;
  EXPECT_EQ("3", KyUI::UIJson::getJsonString(study, "num")) << study;
}

// The favourites badge counts captures; the devices badge and the network bar follow 2029.
TEST_F(BrowseGl, BadgesAndTheNetworkBarFollowTheirNotices) {
  // The data service's own once-a-second count would interleave with the posts here.
  director->getScheduler()->unscheduleAllForTarget(dataService::current());
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  for (int i = 0; i < 3; ++i) centre->postNotification(nullptr, 1004, nullptr, nullptr, true);
  frames();
  ge::Node* favorite = scene->getDescendantByName("btnFavorite");
  auto* count = dynamic_cast<ge::Label*>(favorite->getParent()->getChildByName("favoriteNodes"));
  ASSERT_NE(nullptr, count);
  EXPECT_EQ("3", count->getString());
  EXPECT_TRUE(count->isVisible());
  list->updateFavoriteBadge(0);
  EXPECT_FALSE(count->isVisible());

  ge::Node* send = scene->getDescendantByName("btnSend");
  centre->postIntNotification(nullptr, 2029, 3, nullptr, true);
  frames();
  auto* devices = dynamic_cast<ge::Label*>(send->getParent()->getChildByName("activeNodes"));
  ASSERT_NE(nullptr, devices);
  EXPECT_EQ("3", devices->getString());
  centre->postIntNotification(nullptr, 2029, 5, nullptr, true);
  frames();
  EXPECT_EQ("5", devices->getString());

  // Each badge's dot stands on the corner of its own button, inside the window, and on no
  // other button of the bars.
  const ge::Rect window(0, 0, 1280, 720);
  const struct {
    const char* dot;
    ge::Node* button;
  } badges[] = {{"favoriteNodesBK", favorite}, {"activeNodesBK", send}};
  for (const auto& b : badges) {
    ge::Node* dot = b.button->getParent()->getChildByName(b.dot);
    ASSERT_NE(nullptr, dot) << b.dot;
    const ge::Rect box = worldBox(dot);
    EXPECT_TRUE(worldBox(b.button).containsPoint(ge::Vec2(box.getMidX(), box.getMidY()))) << b.dot;
    EXPECT_TRUE(window.containsPoint(box.origin) && window.containsPoint(ge::Vec2(box.getMaxX(), box.getMaxY())))
        << b.dot;
    for (const char* other : {"btnStart", "btnShare", "importImage", "search", "btnReceive"}) {
      ge::Node* node = scene->getDescendantByName(other);
      ASSERT_NE(nullptr, node) << other;
      EXPECT_FALSE(worldBox(node).intersectsRect(box)) << b.dot << " over " << other;
    }
  }

  const float top = table()->getPositionY();
  centre->postIntNotification(nullptr, 2029, -1, nullptr, true);
  frames();
  ge::Node* bar = list->getChildByTag(patientList::kNetworkBarTag);
  ASSERT_NE(nullptr, bar);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(devices->isVisible());
  // The table slides down under the bar.
  EXPECT_TRUE(pumpUntil([&] { return table()->getNumberOfRunningActions() == 0; }, 10));
  EXPECT_FLOAT_EQ(top - 50, table()->getPositionY());
  centre->postIntNotification(nullptr, 2029, -1, nullptr, true);  // no second move
  frames();
  // A second slide would still be running now (it takes a fifth of a second) or have
  // moved the table already.
  EXPECT_EQ(0, table()->getNumberOfRunningActions());
  EXPECT_FLOAT_EQ(top - 50, table()->getPositionY());
  centre->postIntNotification(nullptr, 2029, 0, nullptr, true);
  frames();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(pumpUntil([&] { return table()->getNumberOfRunningActions() == 0; }, 10));
  EXPECT_FLOAT_EQ(top, table()->getPositionY());
}

// The account button shows who is in: its three pictures are the signed-in one after a
// login and the signed-out one after a logout (and on a start without a session).
TEST_F(BrowseGl, AccountButtonShowsTheLoginState) {
  auto* button = dynamic_cast<ge::ui::Button*>(scene->getDescendantByName("logo"));
  ASSERT_NE(nullptr, button);
  auto shows = [&](const char* name) {
    ge::SpriteFrame* frame = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(name);
    if (frame == nullptr) return ::testing::AssertionFailure() << "no frame " << name;
    for (ge::ui::Scale9Sprite* picture :
         {button->getRendererNormal(), button->getRendererClicked(), button->getRendererDisabled()}) {
      ge::Sprite* sprite = picture != nullptr ? picture->getSprite() : nullptr;
      if (sprite == nullptr || sprite->getTexture() != frame->getTexture() ||
          !sprite->getTextureRect().equals(frame->getRect()))
        return ::testing::AssertionFailure() << "a picture other than " << name;
    }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(shows("imgs/logout.png"));
  login::storeSession("42", "user@example.org", "session");
  KyUI::KyNotificationCenter::getInstance()->postIntNotification(nullptr, 2036, 1, nullptr, true);
  frames();
  EXPECT_TRUE(shows("imgs/logo.png"));
  login::logout();  // posts 2036 with -1
  frames();
  EXPECT_TRUE(shows("imgs/logout.png"));
}

// Back in the foreground (2028) a signed-in account's session is renewed: the login time
// and its stamp are written again and the cloud synchronisation starts for the account.
// Signed out, nothing is sent or synchronised (no password is kept to log in with).
TEST_F(BrowseGl, ForegroundRenewsTheSessionOfASignedInAccountOnly) {
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  writeEncodedSetting("app_login_time", "", true);
  writeEncodedSetting("app_login_timestamp", "", true);
  centre->postNotification(nullptr, 2028, nullptr, nullptr, true);
  frames();
  EXPECT_TRUE(cloud.synced.empty());
  EXPECT_EQ("", readEncodedSetting("app_login_time", "", true));

  login::storeSession("42", "user@example.org", "session");
  const uint64_t before = KyUI::getCurrentMicroseconds();
  centre->postNotification(nullptr, 2028, nullptr, nullptr, true);
  frames();
  EXPECT_EQ(std::vector<std::string>{"42"}, cloud.synced);
  const std::string time = readEncodedSetting("app_login_time", "", true);
  EXPECT_EQ(KyUI::getCurrentDateTimeString().substr(0, 10), time.substr(0, 10)) << time;
  EXPECT_GE(std::strtoull(readEncodedSetting("app_login_timestamp", "0", true).c_str(), nullptr, 10), before);
  login::logout();
}

// The main menu is one node, made on the first click and only shown again later; any other
// command hides it before it runs.
TEST_F(BrowseGl, MainMenuIsOneNodeThatOtherCommandsHide) {
  ge::Node* button = scene->getDescendantByName("btnMenu");
  ASSERT_NE(nullptr, button);
  list->onButtonClicked(button);
  ge::Node* menu = list->getChildByName("menuMain");
  ASSERT_NE(nullptr, menu);
  EXPECT_TRUE(menu->isVisible());
  // Under the title bar at the right edge of the scene.
  EXPECT_FLOAT_EQ(list->getContentSize().width, menu->getPositionX() + menu->getContentSize().width);
  EXPECT_FLOAT_EQ(list->getContentSize().height - 80, menu->getPositionY() + menu->getContentSize().height);
  ge::Node* filter = scene->getDescendantByName("filter");
  ASSERT_NE(nullptr, filter);
  list->onButtonClicked(filter);
  EXPECT_FALSE(menu->isVisible());
  list->onButtonClicked(button);
  EXPECT_TRUE(menu->isVisible());
  int menus = 0;
  for (ge::Node* child : list->getChildren()) menus += child->getName() == "menuMain" ? 1 : 0;
  EXPECT_EQ(1, menus);
  // Its entries reach the same handler: "menuMain.share" opens the share target menu as
  // "btnShare" does, and hides the main menu first.
  ge::Node* share = menu->getDescendantByName("menuMain.share");
  ASSERT_NE(nullptr, share);
  list->onButtonClicked(share);
  EXPECT_FALSE(menu->isVisible());
  auto* target = dynamic_cast<KyUI::KyMenu*>(list->getChildByName("patientObjectMenu"));
  ASSERT_NE(nullptr, target);
  EXPECT_TRUE(target->isVisible());
  EXPECT_EQ("share", static_cast<KyUI::KyMenu::menuObject*>(target->getItems()->at(0))->value);
}

// A main menu whose layout is missing is made all the same, empty, and the next touch
// hides it.
TEST_F(BrowseGl, MainMenuWithoutItsLayoutIsAnEmptyMenu) {
  ge::Node* button = scene->getDescendantByName("btnMenu");
  ASSERT_NE(nullptr, button);
  zxtest::TempDir empty;
  const std::vector<std::string> paths = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({empty.path() + "/"});
  list->onButtonClicked(button);
  ge::FileUtils::getInstance()->setSearchPaths(paths);
  ge::Node* menu = list->getChildByName("menuMain");
  ASSERT_NE(nullptr, menu);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(nullptr, menu->getDescendantByName("menuMain.share"));
}

// An upload asks the cloud for the account's space first: 1023 or less stops it with a
// toast, more queues the patient's series and posts 2067 for each.
TEST_F(BrowseGl, UploadWaitsForMoreThan1023OfCloudSpace) {
  zxtest::TempDir source;
  writePatient(source.path(), "Up^Load", 2, 7);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1 && cellText(0, "imageNumber") == "1-1-2"; }));
  login::storeSession("42", "user@example.org", "session");
  int queued = 0;
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  ge::Node* observer = ge::Node::create();
  observer->retain();
  centre->addObserver(observer, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData*) { ++queued; }, 2067,
                      nullptr);

  cloud.spaceKB = 1023;
  list->uploadPatient(table()->getOrCreateCell(0));
  EXPECT_EQ(std::vector<std::string>{"42"}, cloud.asked);
  EXPECT_NE(nullptr, director->getRunningScene()->getChildByName("ky_fun_messageBox")) << "the toast";
  // The second upload's answer comes after any answer to the first: one series in all
  // means the first asked for nothing.
  cloud.spaceKB = 1024;
  list->uploadPatient(table()->getOrCreateCell(0));
  ASSERT_TRUE(pumpUntil([&] { return !cloud.uploads.empty() && queued > 0; }));
  frames(5);
  ASSERT_EQ(1u, cloud.uploads.size());
  EXPECT_EQ("42", cloud.uploads[0].first);
  const auto* row = static_cast<patientList::listObject*>(table()->getItem(0));
  dicomDB* db = dataService::getInstance()->getDicomDB();
  KyUI::KyDBDataModel files;
  db->getImageFiles(&files, std::to_string(cloud.uploads[0].second));
  EXPECT_EQ(2, files.getRowCount()) << "the patient's series " << cloud.uploads[0].second << " of patient " << row->ID;
  EXPECT_EQ(1, queued);
  centre->removeObserver(observer);
  observer->release();
  login::logout();
}

// Help hands the help page to xdg-open; whether xdg-open opens it or not, the home screen
// shows no message of its own (DesktopProgramGl.HelpOpensTheHelpPageThroughXdgOpen sees the page reach
// xdg-open).
TEST_F(BrowseGl, HelpHandsThePageToXdgOpenAndSaysNothingOfItsOwn) {
  struct HelpApp : ge::Application {
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
  } app;
  zxtest::TempDir bin;
  const std::string record = bin.file("args");
  const std::string xdgOpen = bin.file("xdg-open");
  zxtest::TempDir empty;
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  static const struct { const char* what; const char* status; } cases[] = {
      {"xdg-open opens it", "0"},
      {"xdg-open exits 3", "3"},
      {"no xdg-open", nullptr},
  };
  for (const auto& c : cases) {
    ::unlink(record.c_str());
    if (c.status != nullptr) {
      ASSERT_TRUE(zxtest::writeFile(xdgOpen, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".tmp'\n/bin/mv '" +
                                                 record + ".tmp' '" + record + "'\nexit " + c.status + "\n"));
      chmod(xdgOpen.c_str(), 0755);
    }
    setenv("PATH", (c.status != nullptr ? bin.path() : empty.path()).c_str(), 1);
    list->onButtonClicked(scene->getDescendantByName("btnHelp"));
    setenv("PATH", savedPath.c_str(), 1);
    // The test's resources may hold no help page; the program's test hands the real one over.
    if (c.status != nullptr && !ge::FileUtils::getInstance()->fullPathForFilename("help/index.html").empty()) {
      std::string page;
      ASSERT_TRUE(pumpUntil([&] { return zxtest::readFile(record, &page); }, 10)) << c.what;
      EXPECT_EQ(0u, page.rfind("file://", 0)) << page;
      EXPECT_NE(std::string::npos, page.find("help/index.html")) << page;
    }
    frames(30);
    ge::Node* toast = scene->getChildByName("messageBox");
    EXPECT_TRUE(toast == nullptr || !toast->isVisible()) << c.what;
  }
}

// On the first run the example study of the resources is imported into the list.
TEST_F(BrowseGl, FirstRunImportsTheExampleStudy) {
  writeEncodedSetting("app_init_db", "1", true);
  ge::Scene* again = patientList::createScene(screenLinks());
  ASSERT_NE(nullptr, again);
  for (ge::Node* child : again->getChildren())
    if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
  director->replaceScene(again);
  ASSERT_TRUE(pumpUntil([&] {
    const auto rows = names();
    return std::find(rows.begin(), rows.end(), "Example^Patient") != rows.end();
  }));
  EXPECT_EQ("0", readEncodedSetting("app_init_db", "", true));
  // The example comes in silently: no import bar, and the list keeps its place and height.
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running(); }));
  frames(10);
  EXPECT_EQ(nullptr, list->getDescendantByName("importBar"));
  // Only the study's files are imported: the archive's copy is gone from their folder.
  const std::string unpacked = ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/example/";
  EXPECT_TRUE(fs::is_directory(unpacked));
  EXPECT_FALSE(fs::exists(unpacked + "1.tmp"));
  // The first entry also unpacks the local pages' scripts into the data folder.
  const std::string script = ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/res/js/help.js";
  EXPECT_TRUE(pumpUntil([&] { return fs::exists(script); })) << script;
  EXPECT_EQ(fs::file_size(zxtest::binaryPath(ZX_RES_ROOT) + "/help/help.js"), fs::file_size(script));
}

// A picture's ink: coverage 0..1 per pixel, cut to the bounding box of what is drawn.
struct Ink {
  int w = 0, h = 0;
  std::vector<float> value;
};

Ink cutToInk(const std::vector<float>& coverage, int w, int h) {
  int minX = w, minY = h, maxX = -1, maxY = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (coverage[static_cast<size_t>(y) * w + x] > 0.25f) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  Ink ink;
  if (maxX < 0) return ink;
  ink.w = maxX - minX + 1;
  ink.h = maxY - minY + 1;
  for (int y = minY; y <= maxY; ++y)
    for (int x = minX; x <= maxX; ++x) ink.value.push_back(coverage[static_cast<size_t>(y) * w + x]);
  return ink;
}

// How alike two inks are: the normalised correlation (1 = the same picture) at the best
// placement of one on the other within a pixel, as the screen may blur or shift an edge.
double likeness(const Ink& a, const Ink& b) {
  if (a.value.empty() || b.value.empty()) return 0;
  const int w = std::max(a.w, b.w) + 2, h = std::max(a.h, b.h) + 2;
  auto canvas = [&](const Ink& ink, int dx, int dy) {
    std::vector<double> out(static_cast<size_t>(w) * h, 0.0);
    for (int y = 0; y < ink.h; ++y)
      for (int x = 0; x < ink.w; ++x) out[static_cast<size_t>(y + 1 + dy) * w + x + 1 + dx] = ink.value[static_cast<size_t>(y) * ink.w + x];
    return out;
  };
  const std::vector<double> fixed = canvas(a, 0, 0);
  double best = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const std::vector<double> moved = canvas(b, dx, dy);
      double ma = 0, mb = 0;
      for (size_t i = 0; i < fixed.size(); ++i) ma += fixed[i], mb += moved[i];
      ma /= fixed.size(), mb /= fixed.size();
      double ab = 0, aa = 0, bb = 0;
      for (size_t i = 0; i < fixed.size(); ++i) {
        ab += (fixed[i] - ma) * (moved[i] - mb);
        aa += (fixed[i] - ma) * (fixed[i] - ma);
        bb += (moved[i] - mb) * (moved[i] - mb);
      }
      if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
  return best;
}

// The text as FreeType draws it from one font file on one line, at twice the size in
// pixels and then halved (as the screen shows system-font text), with the halving's
// pixel grid moved by (phaseX, phaseY) of the doubled pixels.
Ink freeTypeInk(const char* path, int index, int pixels, const std::u32string& text, int phaseX, int phaseY) {
  const int big = 2 * pixels;
  const int w = big * static_cast<int>(text.size() + 2), h = big * 3;
  std::vector<float> coverage(static_cast<size_t>(w) * h, 0.0f);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return Ink();
  FT_Face face = nullptr;
  if (FT_New_Face(library, path, index, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, big) == 0) {
    long pen = 0;  // 26.6
    for (char32_t c : text) {
      if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      for (unsigned y = 0; y < g->bitmap.rows; ++y)
        for (unsigned x = 0; x < g->bitmap.width; ++x) {
          const long px = big / 2 + phaseX + std::lround(pen / 64.0) + g->bitmap_left + x;
          const long py = 2 * big + phaseY - g->bitmap_top + y;
          if (px >= 0 && px < w && py >= 0 && py < h)
            coverage[static_cast<size_t>(py) * w + px] = g->bitmap.buffer[y * g->bitmap.pitch + x] / 255.0f;
        }
      pen += g->advance.x;
    }
  }
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  std::vector<float> half(static_cast<size_t>(w / 2) * (h / 2));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += coverage[static_cast<size_t>(2 * y + k / 2) * w + 2 * x + k % 2];
      half[static_cast<size_t>(y) * (w / 2) + x] = sum / 4;
    }
  return cutToInk(half, w / 2, h / 2);
}

// How alike the screen's ink is to the font's drawing of the text, at the best grid.
double likenessToFont(const Ink& shown, const char* path, int pixels, const std::u32string& text) {
  double best = 0;
  for (int phase = 0; phase < 4; ++phase)
    best = std::max(best, likeness(freeTypeInk(path, 0, pixels, text, phase % 2, phase / 2), shown));
  return best;
}

// Patient names in Chinese, Japanese and Korean show in the list as Noto Sans CJK draws
// them at the label's size, not as the Latin font's empty boxes; redrawing the list looks
// up no font again.
TEST_F(BrowseGl, NamesInChineseJapaneseAndKoreanShowAsACjkFontDrawsThem) {
  static const struct {
    const char* name;
    std::u32string text;
  } cases[] = {
      {"\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e", U"\u5C71\u7530\u592A\u90CE"},  // Japanese
      {"\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x9d\xb1", U"\u738B\u5C0F\u6771"},                        // Chinese
      {"\xea\xb9\x80\xed\x9d\xac\xec\xa4\x91", U"\uAE40\uD76C\uC911"},                        // Korean
  };
  zxtest::TempDir source;
  int tag = 0;
  for (const auto& c : cases) {
    retag(writePatient(source.path(), "X", 1, ++tag),
          {{DCM_SpecificCharacterSet, "ISO_IR 192"}, {DCM_PatientName, c.name}});
  }
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 3; }));
  // The new-files marks overlap the names' boxes: out of the picture.
  for (int i = 0; i < 3; ++i)
    table()->getOrCreateCell(i)->getChildByTag(patientList::kContentTag)->getChildByName("newFiles")->setVisible(false);
  frames(5);

  const int w = static_cast<int>(view->getFrameSize().width), h = static_cast<int>(view->getFrameSize().height);
  std::vector<unsigned char> pixels;
  auto* listener = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [&](ge::EventCustom*) {
        pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
  frames(2);
  ge::getEventDispatcher()->removeEventListener(listener);
  ASSERT_FALSE(pixels.empty());
  const int searches = ge::FontFallback::TEST_searchCount();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = rowIndexOf(c.name);
    ASSERT_GE(row, 0);
    ge::Node* content = table()->getOrCreateCell(row)->getChildByTag(patientList::kContentTag);
    auto* text = dynamic_cast<ge::ui::Text*>(content->getChildByName("name"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(c.name, text->getString());
    // The label's box on the screen, top row first; coverage from the distance between
    // the background and the text colour.
    const ge::Vec2 corner = text->convertToWorldSpace(ge::Vec2::ZERO);
    const int x0 = static_cast<int>(std::lround(corner.x)), y0 = static_cast<int>(std::lround(corner.y));
    const int bw = static_cast<int>(text->getContentSize().width), bh = static_cast<int>(text->getContentSize().height);
    ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x0 + bw <= w && y0 + bh <= h);
    const unsigned char* background = &pixels[(static_cast<size_t>(y0) * w + x0 + bw - 1) * 4];
    const ge::Color4B ink = text->getTextColor();
    std::vector<float> coverage(static_cast<size_t>(bw) * bh);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const unsigned char* p = &pixels[(static_cast<size_t>(y0 + bh - 1 - y) * w + x0 + x) * 4];
        float sum = 0;
        for (int k = 0; k < 3; ++k) {
          const float span = static_cast<float>(background[k]) - (&ink.r)[k];
          sum += std::abs(span) < 1 ? 0 : (background[k] - p[k]) / span;
        }
        coverage[static_cast<size_t>(y) * bw + x] = std::clamp(sum / 3, 0.0f, 1.0f);
      }
    const Ink shown = cutToInk(coverage, bw, bh);
    const int size = static_cast<int>(text->getFontSize() * view->getScaleY());
    const char* cjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    const char* latinFont = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    const Ink cjk = freeTypeInk(cjkFont, 0, size, c.text, 0, 0);
    ASSERT_FALSE(shown.value.empty());
    EXPECT_NEAR(cjk.w, shown.w, 1);
    EXPECT_NEAR(cjk.h, shown.h, 1);
    EXPECT_GT(likenessToFont(shown, cjkFont, size, c.text), 0.9);
    EXPECT_LT(likenessToFont(shown, latinFont, size, c.text), 0.5) << "the Latin font's boxes";
  }

  for (int i = 0; i < table()->getItemCount(); ++i) table()->updateCellAtIndex(i);
  frames(3);
  EXPECT_EQ(searches, ge::FontFallback::TEST_searchCount());
}

// A patient row shows its study's date and time in one form, the same while the files
// come in and after the program starts again over the same database (not the time the
// files were saved); without a study date the series' date stands in.
TEST_F(BrowseGl, RowsShowTheStudyDateBeforeAndAfterARestart) {
  static const struct {
    const char* studyDate;
    const char* studyTime;
    const char* seriesDate;
    const char* seriesTime;
    const char* shown;
  } cases[] = {
      {"20240102", "101112.123", "20240102", "101213.5", "2024.01.02 10:11:12"},
      {"2024.03.05", "08:30", "", "", "2024.03.05 08:30:00"},  // ACR-NEMA forms
      {"", "", "20240406", "0700", "2024.04.06 07:00:00"},      // only the series' date
      {"20240507", "", "20240508", "090000", "2024.05.07"},     // a date without a time
  };
  zxtest::TempDir source;
  int tag = 0;
  for (const auto& c : cases) {
    ++tag;
    retag(writePatient(source.path(), "Dates^" + std::to_string(tag), 2, tag),
          {{DCM_StudyDate, c.studyDate}, {DCM_StudyTime, c.studyTime},
           {DCM_SeriesDate, c.seriesDate}, {DCM_SeriesTime, c.seriesTime}});
  }
  list->importFromPath(source.path(), false);
  const int count = static_cast<int>(std::size(cases));
  ASSERT_TRUE(pumpUntil([&] {
    if (table()->getItemCount() != count) return false;
    for (int i = 0; i < count; ++i)
      if (static_cast<patientList::listObject*>(table()->getItem(i))->imageCount != 2) return false;
    return true;
  }));
  auto shownDates = [&] {
    std::map<std::string, std::string> out;
    for (int i = 0; i < table()->getItemCount(); ++i)
      out[static_cast<patientList::listObject*>(table()->getItem(i))->name] = cellText(i, "seriesDate");
    return out;
  };
  std::map<std::string, std::string> expected;
  for (int i = 0; i < count; ++i) expected["Dates^" + std::to_string(i + 1)] = cases[i].shown;
  EXPECT_EQ(expected, shownDates()) << "while importing";

  // Start again: the screens and the data service go, the database is opened anew.
  director->getRunningScene()->removeAllChildrenWithCleanup(true);
  frames(2);
  dataService::destroyInstance();
  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(data->getDicomDB()->isOpened());
  scene = patientList::createScene(screenLinks());
  ASSERT_NE(nullptr, scene);
  list = nullptr;
  for (ge::Node* child : scene->getChildren())
    if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
  ASSERT_NE(nullptr, list);
  director->replaceScene(scene);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == count; }));
  EXPECT_EQ(expected, shownDates()) << "after the restart";
}

// Copies whose rows were lost (the program was killed in the middle of an import) come in
// at the next start, and the bar says so.
TEST_F(BrowseGl, CopiesLeftWithoutRowsAreImportedAtTheNextStart) {
  zxtest::TempDir source;
  writePatient(source.path(), "Lost^Rows", 5, 61);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running() && table()->getItemCount() == 1; }));
  director->getRunningScene()->removeAllChildrenWithCleanup(true);
  frames(2);
  dataService::destroyInstance();
  const std::string statement = "delete from image where ID in (select ID from image order by ID limit 3);";
  ASSERT_EQ(0, zxtest::run({"sqlite3", dicomFolder + "dicomDB", statement}).exitCode);

  dataService* data = dataService::getInstance();
  data->getDicomDB()->setServerBindAddress("127.0.0.1");
  data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
  scene = patientList::createScene(screenLinks());
  ASSERT_NE(nullptr, scene);
  for (ge::Node* child : scene->getChildren())
    if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
  director->replaceScene(scene);
  ASSERT_TRUE(pumpUntil([&] {
    auto* text = dynamic_cast<ge::Label*>(list->getDescendantByName("importText"));
    return text != nullptr && text->getString() == "Imported: 3";
  }));
  const std::string count = zxtest::run({"sqlite3", dicomFolder + "dicomDB", "select count() from image;"}).output;
  EXPECT_EQ("5\n", count);
}

// While an import runs, a mark in the data folder names it and its files done; it goes when
// the import ends. One an earlier run left (the program went in the middle of the import:
// the mark as it was then) is told at the next start, on the bar with its files done of its
// total and what it imported, and in the log; once only.
TEST_F(BrowseGl, AnImportCutShortIsToldAtTheNextStart) {
  zxtest::TempDir source;
  writePatient(source.path(), "Cut^Short", 400, 62);
  std::error_code ec;
  fs::remove(patientList::importLogPath(), ec);
  const std::string journal = patientList::importJournalPath();
  list->importFromPath(source.path(), false);
  std::string left;
  int done = -1, total = -1;
  ASSERT_TRUE(zxtest::readFile(journal, &left)) << "the mark of the import under way";
  ASSERT_EQ(2, std::sscanf(left.c_str(), "done %d of %d", &done, &total)) << left;
  EXPECT_EQ(400, total);
  EXPECT_LE(done, list->lastImportReport().finished());
  EXPECT_NE(std::string::npos, left.find("\n" + source.path() + "\n")) << left;
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running(); }, 60));
  EXPECT_FALSE(fs::exists(journal)) << "gone with the end of the import";

  auto restart = [&] {
    director->getRunningScene()->removeAllChildrenWithCleanup(true);
    frames(2);
    dataService::destroyInstance();
    dataService* data = dataService::getInstance();
    data->getDicomDB()->setServerBindAddress("127.0.0.1");
    data->setStorePort(std::to_string(zxtest::freeLoopbackPort()));
    scene = patientList::createScene(screenLinks());
    ASSERT_NE(nullptr, scene);
    for (ge::Node* child : scene->getChildren())
      if (auto* panel = dynamic_cast<patientList*>(child)) list = panel;
    director->replaceScene(scene);
  };
  // The mark as the program left it when it went, 37 files into the import.
  director->getRunningScene()->removeAllChildrenWithCleanup(true);
  frames(2);
  char counts[64];
  std::snprintf(counts, sizeof counts, "done %010d of %010d\n", 37, 400);
  ASSERT_TRUE(zxtest::writeFile(journal, counts + source.path() + "\n"));
  restart();
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running() && list->getDescendantByName("importText"); }));
  const importReport report = list->lastImportReport();
  EXPECT_EQ(400, report.cutShortTotal);
  EXPECT_EQ(37, report.cutShortDone);
  EXPECT_EQ(source.path(), report.cutShortSources);
  auto* text = dynamic_cast<ge::Label*>(list->getDescendantByName("importText"));
  EXPECT_EQ("Imported: 0. The import before was cut short: 37 / 400 files done (" + source.path() + ")",
            text->getString());
  std::string log;
  ASSERT_TRUE(zxtest::readFile(patientList::importLogPath(), &log));
  EXPECT_NE(std::string::npos, log.find("the import of " + source.path() + " was cut short: 37 of its 400 files were done"))
      << log;
  EXPECT_FALSE(fs::exists(journal));

  // Told once: the start after that says nothing of it.
  restart();
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running(); }));
  frames(5);
  EXPECT_EQ(0, list->lastImportReport().cutShortTotal);
}

}  // namespace

