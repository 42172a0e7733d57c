// The study list: its cells, the phone layout's touches and swipe menu, the thumbnail strip
// and the deletion of a study, over a study database of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "application/browse/studyList.h"
#include "application/browsing/favoriteList.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/viewer/imageViewerPhone.h"
#include "engine/2d/Label.h"
#include "engine/platform/Device.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTableViewCell.h"
#include "tests/application/browse/BrowseFixture.h"

namespace {

namespace fs = std::filesystem;
using zxbrowse::BrowseGl;

// The DICOM screens as the study list reaches them: the send scenes and windows asked for.
class FakeNodes : public dicomNodeDirectory {
 public:
  std::vector<std::pair<std::string, std::string>> scenes, windows;
  ge::Node* queryPanel() override { return nullptr; }
  ge::Node* sendWindow(const std::string& folder, const std::string& title) override {
    windows.emplace_back(folder, title);
    return nullptr;
  }
  void showSendScene(const std::string& folder, const std::string& title) override { scenes.emplace_back(folder, title); }
  ge::Node* nodeListWindow() override { return nullptr; }
};

using Row = std::vector<std::string>;
Row studyRow(const std::string& id, const std::string& desc) { return {"study", id, "1", "H" + id, "2024.01.01 10:00:00", desc, ""}; }
// A series line of request type 1: ID, patient, date, description, path, images, columns,
// rows, institution, modality, exposure, number, study.
Row seriesRow(const std::string& id, const std::string& study, const std::string& number, const std::string& desc = "desc",
              const std::string& images = "12", const std::string& size = "16",
              const std::string& institution = "Unknown Institution") {
  return {id, "1", "2024.01.01 10:00:00", desc, "p/s/" + id, images, size, size, institution, "CT", "120kV 200mA",
          number, study};
}
std::unique_ptr<KyUI::KyDBDataModel> answer(const std::vector<Row>& rows) {
  auto model = std::make_unique<KyUI::KyDBDataModel>();
  for (const Row& row : rows) {
    for (const std::string& v : row) model->addValue(v);
    model->endRow();
  }
  return model;
}

class StudyListGl : public BrowseGl {
 protected:
  void TearDown() override {
    KyUI::TEST_setDeviceKind(0);
    AppConfig::TEST_setPortraitLayout(false);
    studyList::TEST_setThumbnailMemoryLimit(0);
    BrowseGl::TearDown();
  }
  // A panel of the size in a scene of its own, pushed over the home scene.
  studyList* pushPanel(const ge::Size& size) {
    studyList* panel = studyList::create(screenLinks(&nodes, &cloud, nullptr));
    panel->setContentSize(size);
    panel->buildLayout(3);
    ge::Scene* own = ge::Scene::create();
    own->addChild(panel);
    director->pushScene(own);
    frames();
    return panel;
  }
  // Imports a CT series of the patient and opens its studies beside the patient table;
  // the series row (index 1) once its thumbnails show.
  studyList::listObject* openSeries(const std::string& name, int images, int tag) {
    zxtest::TempDir source;
    writePatient(source.path(), name, images, tag);
    list->importFromPath(source.path(), false);
    const std::string counts = "1-1-" + std::to_string(images);
    EXPECT_TRUE(pumpUntil([&] { return rowIndexOf(name) >= 0 && cellText(rowIndexOf(name), "imageNumber") == counts; }));
    const int index = rowIndexOf(name);
    if (index < 0) return nullptr;
    list->tableCellTouched(table(), table()->getOrCreateCell(index), ge::Vec2(1, 1));
    EXPECT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->isLoaded(); }));
    if (studies() == nullptr || studies()->getStudyTable()->getItemCount() < 2) return nullptr;
    EXPECT_TRUE(pumpUntil([&] { return scene->getDescendantByName("thrumb0")->isVisible(); }));
    return static_cast<studyList::listObject*>(studies()->getStudyTable()->getItem(1));
  }
  std::vector<int> visibleSlots() {
    std::vector<int> slots;
    for (int i = 0; i < 6; ++i)
      if (scene->getDescendantByName("thrumb" + std::to_string(i))->isVisible()) slots.push_back(i);
    return slots;
  }
  // A touch in window points (y up), as the window delivers it.
  void touch(int phase, float x, float y) {
    intptr_t id = 0;
    float xs = x, ys = windowSize.height - y;
    if (phase == 0) view->handleTouchesBegin(1, &id, &xs, &ys);
    if (phase == 1) view->handleTouchesMove(1, &id, &xs, &ys);
    if (phase == 2) view->handleTouchesEnd(1, &id, &xs, &ys);
  }
  void tap(float x, float y) {
    touch(0, x, y);
    frames(1);
    touch(2, x, y);
    frames(1);
  }
  void swipe(float x, float y, float dx) {
    touch(0, x, y);
    for (float d = 5; d <= dx; d += 5) {
      frames(1);
      touch(1, x + d, y);
    }
    frames(1);
    touch(2, x + dx, y);
    frames(2);
  }
  // The world centre of a node.
  static ge::Vec2 centre(ge::Node* node) {
    return node->convertToWorldSpace(ge::Vec2(node->getContentSize().width / 2, node->getContentSize().height / 2));
  }
  // Sends the folder's files to the home screen's storage server with DCMTK's storescu,
  // the frames running meanwhile.
  zxtest::RunResult storescu(const std::string& folder) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::vector<std::string> argv = {"storescu", "-aec", std::string(host).substr(0, 16), "+sd", "127.0.0.1",
                                           dataService::getInstance()->getStorePort(), folder};
    zxtest::RunResult result;
    std::atomic<bool> done{false};
    std::thread tool([&] {
      result = zxtest::run(argv, 120);
      done = true;
    });
    pumpUntil([&] { return done.load(); }, 150);
    tool.join();
    EXPECT_EQ(0, result.exitCode) << result.output;
    return result;
  }
  // One query of the study database with the sqlite3 tool.
  std::string sql(const std::string& statement) {
    return zxtest::run({"sqlite3", dicomFolder + "dicomDB", statement}).output;
  }
  appleMenu* openAppleMenu() {
    for (ge::Node* child : director->getRunningScene()->getChildren())
      if (auto* menu = dynamic_cast<appleMenu*>(child)) return menu;
    return nullptr;
  }

  FakeNodes nodes;
};

// Every cell that scrolling reuses holds one layout, the one of its row's kind: a series
// cell reused for a study loses its series layout and the reverse.
TEST_F(StudyListGl, ReusedCellsHoldOnlyTheLayoutOfTheirRow) {
  studyList* panel = pushPanel(ge::Size(700, 640));
  std::vector<Row> rows;
  for (int s = 1; s <= 4; ++s) {
    rows.push_back(studyRow(std::to_string(s), "study " + std::to_string(s)));
    for (int k = 1; k <= 5; ++k) rows.push_back(seriesRow(std::to_string(s * 10 + k), std::to_string(s), std::to_string(k)));
  }
  panel->onStudiesLoaded(answer(rows).get());
  KyUI::KyListView* table = panel->getStudyTable();
  ASSERT_EQ(24, table->getItemCount());
  int checked = 0;
  for (int target : {0, 23, 5, 17, 0, 12, 23}) {
    table->scrollToIndex(target, false);
    frames(2);
    for (int i = 0; i < table->getItemCount(); ++i) {
      KyUI::KyTableViewCell* cell = table->cellAtIndex(i);
      if (cell == nullptr) continue;
      const bool study = static_cast<studyList::listObject*>(table->getItem(i))->kind == 0;
      ge::Node* own = cell->getChildByTag(study ? studyList::kStudyLayoutTag : studyList::kSeriesLayoutTag);
      ge::Node* other = cell->getChildByTag(study ? studyList::kSeriesLayoutTag : studyList::kStudyLayoutTag);
      ASSERT_NE(nullptr, own) << "row " << i << " after scrolling to " << target;
      EXPECT_EQ(nullptr, other) << "row " << i << " after scrolling to " << target;
      EXPECT_NE(nullptr, own->getChildByName(study ? "time" : "seriesPara")) << "row " << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
}

// The protocol column lists what the protocol configuration offers for the selected series:
// a series of fewer than 6 images, or an MR localizer (its description holds "Loc", in
// that case), is no volume; a touched study row with no series selected empties it.
TEST_F(StudyListGl, ProtocolColumnFollowsTheFlagsOfTheSelectedSeries) {
  studyList* panel = pushPanel(ge::Size(900, 640));
  auto types = [](int images, bool volume, bool ct, bool mr, bool pt) {
    std::vector<rzImageSDK::rzProtocolEntry> entries;
    rzImageSDK::appManager::listProtocols(&entries, 1, images, volume, ct, mr, pt);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.type);
    return out;
  };
  // The flags must change the list, or this test could not see them.
  ASSERT_NE(types(200, true, true, false, false), types(200, false, true, false, false));
  ASSERT_NE(types(40, true, false, true, false), types(40, false, false, true, false));
  struct Case {
    const char* modality;
    const char* images;
    const char* desc;
    bool volume;
  } cases[] = {
      {"CT", "200", "Axial", true},       {"CT", "6", "Axial", true},
      {"CT", "5", "Axial", false},        {"MR", "40", "Axial Loc", false},
      {"MR", "40", "AXIAL LOC", true},    {"PT", "200", "WB", true},
      {"CT", "40", "Scout Loc", true},  // only an MR localizer
  };
  KyUI::KyListView* table = panel->getStudyTable();
  KyUI::KyListView* protocols = panel->getProtocolTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.modality) + " " + c.images + " " + c.desc);
    Row series = seriesRow("11", "1", "1", c.desc, c.images);
    series[9] = c.modality;
    table->recycleAllCells();
    panel->onStudiesLoaded(answer({studyRow("1", "study"), series}).get());
    frames();
    std::vector<std::string> shown;
    for (int i = 0; i < protocols->getItemCount(); ++i)
      shown.push_back(static_cast<studyList::protocalObject*>(protocols->getItem(i))->type);
    const std::string m = c.modality;
    EXPECT_EQ(types(std::atoi(c.images), c.volume, m == "CT", m == "MR", m == "PT"), shown);
  }
  // The study row touched with no series selected: an empty column.
  table->selectIndex(0);
  panel->tableCellTouched(table, table->getOrCreateCell(0), ge::Vec2(1, 1));
  EXPECT_EQ(0, protocols->getItemCount());
}

// Answers act on what was asked about, whatever moved meanwhile: a patient asked for while
// another one loads is shown after that load (also for a panel given its first patient
// after it was shown); the delete confirmation deletes the series it named after a row
// arrived above it; the row menu acts on the row it was opened on, not on the row touched
// since.
TEST_F(StudyListGl, AnswersActOnWhatWasAskedAbout) {
  studyList* panel = pushPanel(ge::Size(900, 640));
  panel->setPatient("1");
  panel->setPatient("2");
  ASSERT_TRUE(pumpUntil([&] { return panel->getPatient() == "2" && panel->isLoaded(); }, 10)) << panel->getPatient();

  KyUI::KyListView* table = panel->getStudyTable();
  panel->onStudiesLoaded(answer({studyRow("1", "one"), seriesRow("11", "1", "1"), seriesRow("12", "1", "2")}).get());
  frames();
  panel->confirmDelete(2);
  appleMenu* question = openAppleMenu();
  ASSERT_NE(nullptr, question);
  EXPECT_EQ("Series:2", question->title);
  auto* arrived = new studyList::listObject();
  arrived->kind = 1;
  arrived->studyID = "1";
  arrived->seriesID = "13";
  table->insertItem(1, arrived);
  arrived->release();
  question->tableCellTouched(question->getList(), question->getList()->getOrCreateCell(0), ge::Vec2(1, 1));
  frames();
  std::vector<std::string> left;
  for (int i = 1; i < table->getItemCount(); ++i) left.push_back(static_cast<studyList::listObject*>(table->getItem(i))->seriesID);
  EXPECT_EQ((std::vector<std::string>{"13", "11"}), left);

  panel->tableCellMouseEvent(table, table->getOrCreateCell(2), ge::Vec2(300, 300));
  table->selectIndex(1);
  panel->tableCellTouched(table, table->getOrCreateCell(1), ge::Vec2(1, 1));
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, 2055, nullptr, panel, true);
  frames(2);
  ASSERT_EQ(1u, nodes.windows.size());
  EXPECT_EQ(dicomFolder + "p/s/11/", nodes.windows[0].first);
  EXPECT_EQ("11", nodes.windows[0].second);
}

// The thumbnail job reads a file only when twice its size fits in the memory left.
TEST_F(StudyListGl, ThumbnailJobSkipsFilesTooLargeForTheMemory) {
  studyList::listObject* series = openSeries("Large^Files", 4, 43);
  ASSERT_NE(nullptr, series);
  dicomDB* db = dataService::getInstance()->getDicomDB();
  const std::string folder = dicomFolder + series->path + "/";
  KyUI::KyDBDataModel files;
  db->getImageFiles(&files, series->seriesID);
  ASSERT_EQ(4, files.getRowCount());
  uintmax_t largest = 0;
  for (int i = 0; i < 4; ++i) largest = std::max(largest, fs::file_size(folder + files.getString(i, 1)));
  struct Case {
    uint64_t limit;
    std::vector<int> made;  // four images: slots 0, 2, 3 and 5
  };
  for (const Case& c : {Case{2 * largest - 1, {}}, Case{2 * largest, {0, 2, 3, 5}}}) {
    for (int i = 0; i < 6; ++i) fs::remove(folder + "thrumb" + std::to_string(i));
    studyList::TEST_setThumbnailMemoryLimit(c.limit);
    std::string job;
    KyUI::UIJson::setJsonValue(job, "id", series->seriesID, true);
    KyUI::UIJson::setJsonValue(job, "folder", series->path, true);
    db->retain();
    auto busy = std::make_shared<std::atomic<bool>>(true);
    studyList::makeThumbnailsJob(db, busy, job);
    EXPECT_FALSE(busy->load());
    std::vector<int> made;
    for (int i = 0; i < 6; ++i)
      if (fs::exists(folder + "thrumb" + std::to_string(i))) made.push_back(i);
    EXPECT_EQ(c.made, made) << "limit " << c.limit;
  }
}

// Thumbnails removed by a new image of the series shown last are made again and shown
// when the series is touched again.
TEST_F(StudyListGl, PicturesMadeAgainForTheSeriesShownLastShow) {
  studyList::listObject* series = openSeries("Again^Shown", 3, 42);
  ASSERT_NE(nullptr, series);
  EXPECT_EQ((std::vector<int>{0, 2, 4}), visibleSlots());
  const std::string folder = dicomFolder + series->path + "/";

  // A fourth image of the series: the database removes its pictures.
  zxdcm::CtSeries ct;
  ct.patientName = "Again^Shown";
  ct.patientID = "ID42";
  ct.studyUID = "1.2.826.0.1.3680043.10.511.54.42";
  ct.seriesUID = ct.studyUID + ".1";
  zxtest::TempDir more;
  ASSERT_TRUE(zxdcm::writeCtImage(more.path() + "/ct4.dcm", ct, ct.seriesUID + ".4", 16, 16));
  list->importFromPath(more.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return series->imageCount == 4 && !fs::exists(folder + "thrumb0"); }));

  KyUI::KyListView* rows = studies()->getStudyTable();
  studies()->tableCellTouched(rows, rows->getOrCreateCell(1), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return visibleSlots() == std::vector<int>{0, 2, 3, 5}; })) << visibleSlots().size();
}

// One thumbnail job at a time: a series touched while another one's pictures are being
// made gets none (it only changes the selection).
TEST_F(StudyListGl, ASecondSeriesTouchedWhileAJobRunsStartsNoJob) {
  ASSERT_NE(nullptr, openSeries("Busy^Jobs", 3, 63));
  zxtest::TempDir more;
  for (int k : {2, 3}) {
    zxdcm::CtSeries ct;
    ct.patientName = "Busy^Jobs";
    ct.patientID = "ID63";
    ct.studyUID = "1.2.826.0.1.3680043.10.511.54.63";
    ct.seriesUID = ct.studyUID + "." + std::to_string(k);
    ct.rows = ct.columns = 16;
    const std::string folder = more.path() + "/" + std::to_string(k);
    fs::create_directories(folder);
    ASSERT_EQ(3u, zxdcm::writeCtSeries(folder, ct, 3, zxdcm::Encoding::ExplicitLittle).size());
  }
  list->importFromPath(more.path(), false);
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_TRUE(pumpUntil([&] {
    int full = 0;
    for (int i = 1; i < rows->getItemCount(); ++i) full += static_cast<studyList::listObject*>(rows->getItem(i))->imageCount == 3;
    return rows->getItemCount() == 4 && full == 3;
  }));
  std::vector<studyList::listObject*> fresh;
  for (int i = 1; i < 4; ++i) {
    auto* row = static_cast<studyList::listObject*>(rows->getItem(i));
    if (!studyList::hasThumbnails(dicomFolder + row->path + "/")) fresh.push_back(row);
  }
  ASSERT_EQ(2u, fresh.size());
  dicomDB* db = dataService::getInstance()->getDicomDB();
  const unsigned int held = db->getReferenceCount();  // each job holds the database
  // The first job waits for the database until both series were touched.
  db->lockDatabase();
  studies()->showSeriesThumbnails(fresh[0]);
  studies()->showSeriesThumbnails(fresh[1]);
  db->unlockDatabase();
  ASSERT_TRUE(pumpUntil([&] { return db->getReferenceCount() == held && visibleSlots() == std::vector<int>{0, 2, 4}; }));
  EXPECT_TRUE(studyList::hasThumbnails(dicomFolder + fresh[0]->path + "/"));
  EXPECT_FALSE(studyList::hasThumbnails(dicomFolder + fresh[1]->path + "/"));
  // The job over, a touch makes the other series' pictures.
  studies()->showSeriesThumbnails(fresh[1]);
  ASSERT_TRUE(pumpUntil([&] { return studyList::hasThumbnails(dicomFolder + fresh[1]->path + "/"); }));
}

// A second study of the patient shown arrives from storescu: its header row shows the
// hospital's study ID, date and description at once, as the database holds them.
TEST_F(StudyListGl, AStudyReceivedWhileItsPatientIsShownShowsItsHeader) {
  ASSERT_NE(nullptr, openSeries("Second^Study", 3, 61));
  zxdcm::CtSeries ct;
  ct.patientName = "Second^Study";
  ct.patientID = "ID61";
  ct.studyUID = "1.2.826.0.1.3680043.10.511.54.61.2";
  ct.seriesUID = ct.studyUID + ".1";
  ct.rows = ct.columns = 16;
  zxtest::TempDir sent;
  ASSERT_EQ(2u, zxdcm::writeCtSeries(sent.path(), ct, 2, zxdcm::Encoding::ExplicitLittle).size());
  retag(sent.path(), {{DCM_StudyDescription, "Second PH study"}, {DCM_StudyDate, "20261220"},
                      {DCM_StudyTime, "101500"}, {DCM_StudyID, "PH2"}});
  ASSERT_EQ(0, storescu(sent.path()).exitCode);
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_TRUE(pumpUntil([&] {
    return rows->getItemCount() == 4 && static_cast<studyList::listObject*>(rows->getItem(1))->imageCount == 2;
  }));
  EXPECT_EQ("Second PH study|20261220|101500|PH2\n",
            sql("select studyDesc,date,time,studyIDHospital from study where studyUID='" + ct.studyUID + "'"));
  auto* study = static_cast<studyList::listObject*>(rows->getItem(0));
  ASSERT_EQ(0, study->kind);
  EXPECT_EQ("PH2", study->studyIDHospital);
  EXPECT_EQ("2026.12.20 10:15:00", study->studyDate);
  EXPECT_EQ("Second PH study", study->studyDesc);
  frames();
  ge::Node* layout = rows->getOrCreateCell(0)->getChildByTag(studyList::kStudyLayoutTag);
  ASSERT_NE(nullptr, layout);
  auto text = [&](const char* name) { return static_cast<ge::ui::Text*>(layout->getChildByName(name))->getString(); };
  EXPECT_EQ("PH2", text("id"));
  EXPECT_EQ("2026.12.20 10:15:00", text("time"));
  // The description's field may cut it to fit ("Seco…").
  const std::string desc = text("desc");
  EXPECT_GE(desc.size(), 4u);
  EXPECT_EQ(0u, study->studyDesc.find(desc.substr(0, desc.find("\u2026")))) << desc;
}

// Rows made while an import runs show names and descriptions holding ',' ']' '}' or ':'
// whole: the new patient row, and the header row of a second study of the patient shown.
TEST_F(StudyListGl, RowsMadeDuringAnImportShowTextsHoldingSeparatorsWhole) {
  const std::string name = "Doe, Jane";
  zxtest::TempDir first;
  const std::string folder = writePatient(first.path(), name, 2, 63);
  retag(folder, {{DCM_StudyDescription, "Chest, PA"}});
  list->importFromPath(first.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return table()->getItemCount() == 1 && cellText(0, "imageNumber") == "1-1-2"; }))
      << cellText(0, "name");
  auto* patient = static_cast<patientList::listObject*>(table()->getItem(0));
  EXPECT_EQ(name, patient->name);
  EXPECT_EQ("Chest, PA", patient->studyDesc);
  EXPECT_EQ(name, cellText(0, "name"));
  EXPECT_EQ("Chest, PA", cellText(0, "desc"));

  list->tableCellTouched(table(), table()->getOrCreateCell(0), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->isLoaded(); }));
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_EQ(2, rows->getItemCount());
  zxdcm::CtSeries ct;
  ct.patientName = name;
  ct.patientID = "ID63";
  ct.studyUID = "1.2.826.0.1.3680043.10.511.54.63.2";
  ct.seriesUID = ct.studyUID + ".1";
  ct.rows = ct.columns = 16;
  zxtest::TempDir second;
  ASSERT_EQ(2u, zxdcm::writeCtSeries(second.path(), ct, 2, zxdcm::Encoding::ExplicitLittle).size());
  const std::string desc = "CT, Head [late]: {axial}";
  retag(second.path(), {{DCM_StudyDescription, desc}, {DCM_StudyID, "S,2"}});
  list->importFromPath(second.path(), false);
  ASSERT_TRUE(pumpUntil([&] {
    return rows->getItemCount() == 4 && static_cast<studyList::listObject*>(rows->getItem(1))->imageCount == 2;
  }));
  auto* study = static_cast<studyList::listObject*>(rows->getItem(0));
  ASSERT_EQ(0, study->kind);
  EXPECT_EQ(desc, study->studyDesc);
  EXPECT_EQ("S,2", study->studyIDHospital);
  frames();
  ge::Node* layout = rows->getOrCreateCell(0)->getChildByTag(studyList::kStudyLayoutTag);
  ASSERT_NE(nullptr, layout);
  auto text = [&](const char* control) {
    return static_cast<ge::ui::Text*>(layout->getChildByName(control))->getString();
  };
  EXPECT_EQ("S,2", text("id"));
  // The description's field may cut it to fit, at its end ("CT, H…").
  const std::string shown = text("desc");
  EXPECT_GE(shown.size(), 4u) << shown;
  EXPECT_EQ(0u, desc.find(shown.substr(0, shown.find("\u2026")))) << shown;
}

// A right click on a series row makes it the row shown: the strip shows its pictures and
// the protocols and the read-ahead follow it, as after a touch.
TEST_F(StudyListGl, ARightClickedSeriesShowsItsOwnThumbnails) {
  studyList::listObject* ct = openSeries("Pet^Ct", 12, 62);
  ASSERT_NE(nullptr, ct);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), visibleSlots());
  zxdcm::CtSeries pt;
  pt.patientName = "Pet^Ct";
  pt.patientID = "ID62";
  pt.studyUID = "1.2.826.0.1.3680043.10.511.54.62";
  pt.seriesUID = pt.studyUID + ".2";
  pt.rows = pt.columns = 16;
  zxtest::TempDir sent;
  ASSERT_EQ(3u, zxdcm::writeCtSeries(sent.path(), pt, 3, zxdcm::Encoding::ExplicitLittle).size());
  retag(sent.path(), {{DCM_Modality, "PT"}, {DCM_SeriesDescription, "PET WB"}});
  list->importFromPath(sent.path(), false);
  KyUI::KyListView* rows = studies()->getStudyTable();
  int petIndex = -1;
  ASSERT_TRUE(pumpUntil([&] {
    for (int i = 0; i < rows->getItemCount(); ++i) {
      auto* row = static_cast<studyList::listObject*>(rows->getItem(i));
      if (row->modality == "PT" && row->imageCount == 3) petIndex = i;
    }
    return rows->getItemCount() == 3 && petIndex >= 0;
  }));
  auto* pet = static_cast<studyList::listObject*>(rows->getItem(petIndex));
  const std::vector<std::string> ctProtocols = [&] {
    std::vector<std::string> types;
    for (int i = 0; i < studies()->getProtocolTable()->getItemCount(); ++i)
      types.push_back(static_cast<studyList::protocalObject*>(studies()->getProtocolTable()->getItem(i))->type);
    return types;
  }();

  studies()->tableCellMouseEvent(rows, rows->getOrCreateCell(petIndex), ge::Vec2(900, 400));
  EXPECT_EQ(pet, rows->getSelectedItems().at(0));
  // Three images fill every other slot.
  ASSERT_TRUE(pumpUntil([&] { return visibleSlots() == std::vector<int>{0, 2, 4}; })) << visibleSlots().size();
  EXPECT_TRUE(fs::exists(dicomFolder + pet->path + "/thrumb4"));
  EXPECT_EQ(pet->seriesID, studies()->readAheadSeries());
  std::vector<std::string> petProtocols;
  for (int i = 0; i < studies()->getProtocolTable()->getItemCount(); ++i)
    petProtocols.push_back(static_cast<studyList::protocalObject*>(studies()->getProtocolTable()->getItem(i))->type);
  EXPECT_FALSE(petProtocols.empty());
  EXPECT_NE(ctProtocols, petProtocols) << "a three-image PET series is no CT volume";
  if (auto* menu = scene->getChildByName("cellMenu")) menu->removeFromParent();
}

// Deleting a study row names the study and deletes all its series in the database: its
// rows and the pictures of its series leave, and the study stays gone when the patient is
// shown again.
TEST_F(StudyListGl, DeletingAStudyDeletesItsSeriesAndNamesIt) {
  zxtest::TempDir source;
  zxdcm::CtSeries ct;
  ct.patientName = "Two^Studies";
  ct.patientID = "ID44";
  ct.rows = ct.columns = 16;
  for (const std::string& n : {std::string("1"), std::string("2")}) {
    ct.studyUID = "1.2.826.0.1.3680043.10.511.55." + n;
    ct.seriesUID = ct.studyUID + ".1";
    const std::string dir = source.path() + "/" + n;
    fs::create_directories(dir);
    ASSERT_EQ(2u, zxdcm::writeCtSeries(dir, ct, 2, zxdcm::Encoding::ExplicitLittle).size());
    retag(dir, {{DCM_StudyDescription, n == "1" ? "Head first" : "Chest second"}});
  }
  writePatient(source.path(), "Other^Patient", 1, 45);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] { return rowIndexOf("Two^Studies") >= 0 && rowIndexOf("Other^Patient") >= 0; }));
  auto idOf = [&](const std::string& name) {
    return static_cast<patientList::listObject*>(table()->getItem(rowIndexOf(name)))->ID;
  };
  auto show = [&](const std::string& name) {
    list->tableCellTouched(table(), table()->getOrCreateCell(rowIndexOf(name)), ge::Vec2(1, 1));
    return pumpUntil([&] { return studies() != nullptr && studies()->getPatient() == idOf(name) && studies()->isLoaded(); });
  };
  ASSERT_TRUE(show("Two^Studies"));
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_EQ(4, rows->getItemCount());
  auto rowAt = [&](int i) { return static_cast<studyList::listObject*>(rows->getItem(i)); };
  int head = -1;
  for (int i = 0; i < 4; ++i)
    if (rowAt(i)->kind == 0 && rowAt(i)->studyDesc == "Head first") head = i;
  ASSERT_GE(head, 0);
  const std::string headStudy = rowAt(head)->studyID;
  const std::string headFolder = dicomFolder + rowAt(head + 1)->path;
  rows->selectIndex(head + 1);
  studies()->tableCellTouched(rows, rows->getOrCreateCell(head + 1), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(headFolder + "/thrumb3") && visibleSlots() == std::vector<int>{0, 3}; }));

  const std::string counts = cellText(rowIndexOf("Two^Studies"), "imageNumber");
  EXPECT_EQ("2-2-4", counts);
  studies()->confirmDelete(head);
  frames();
  appleMenu* menu = openAppleMenu();
  ASSERT_NE(nullptr, menu);
  EXPECT_EQ("Study:Head first", menu->title);
  menu->tableCellTouched(menu->getList(), menu->getList()->getOrCreateCell(0), ge::Vec2(1, 1));
  frames();
  ASSERT_EQ(2, rows->getItemCount()) << "the study row and its series row leave";
  EXPECT_TRUE(visibleSlots().empty()) << "with the pictures of its series";
  EXPECT_EQ("Chest second", rowAt(0)->studyDesc);
  EXPECT_EQ(rowAt(0)->studyID, rowAt(1)->studyID);
  ASSERT_TRUE(pumpUntil([&] { return !fs::exists(headFolder); })) << "the series' files go";
  // The patient's row counts what is left (and, at the end, a study imported again once more).
  EXPECT_TRUE(pumpUntil([&] { return cellText(rowIndexOf("Two^Studies"), "imageNumber") == "1-1-2"; }))
      << cellText(rowIndexOf("Two^Studies"), "imageNumber");

  // Shown again after another patient, the patient has the one study left.
  ASSERT_TRUE(show("Other^Patient"));
  ASSERT_TRUE(show("Two^Studies"));
  ASSERT_EQ(2, rows->getItemCount());
  EXPECT_EQ("Chest second", rowAt(0)->studyDesc);
  for (int i = 0; i < rows->getItemCount(); ++i) EXPECT_NE(headStudy, rowAt(i)->studyID);
  list->importFromPath(source.path() + "/1", false);
  EXPECT_TRUE(pumpUntil([&] { return cellText(rowIndexOf("Two^Studies"), "imageNumber") == "2-2-4"; }))
      << cellText(rowIndexOf("Two^Studies"), "imageNumber");
  ASSERT_TRUE(pumpUntil([&] { return !list->lastImportReport().running(); }));
}

// The phone layout: a touch in the last 60 points of a series row opens the phone viewer on
// it, a touch elsewhere does not; a swipe from the left of a series row uncovers its
// delete, upload, send and share buttons, which act on that row; study rows and desktop
// rows have no swipe menu; upload asks first and the favourites are the phone's.
TEST_F(StudyListGl, PhoneRowsOpenAtTheirEndAndSwipeOutTheirActions) {
  KyUI::TEST_setDeviceKind(2);
  AppConfig::TEST_setPortraitLayout(true);
  studyList* panel = pushPanel(windowSize);
  ge::Scene* own = director->getRunningScene();
  KyUI::KyListView* table = panel->getStudyTable();
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(nullptr, panel->getProtocolTable());
  panel->onStudiesLoaded(answer({studyRow("1", "phone"), seriesRow("11", "1", "1"), seriesRow("12", "1", "2")}).get());
  frames();
  // Rows from the table's top: the study row (60 points), then series rows of 80.
  const float top = table->convertToWorldSpace(ge::Vec2(0, table->getContentSize().height)).y;
  const float studyY = top - 30, secondSeriesY = top - 60 - 80 - 40;
  const float width = table->getContentSize().width;

  tap(width - 30, secondSeriesY);
  frames(2);
  auto* viewer = dynamic_cast<imageViewer*>(director->getRunningScene()->getChildByName("imageViewer"));
  ASSERT_NE(nullptr, viewer) << "the row's end opens the phone viewer";
  EXPECT_EQ("p/s/12", viewer->getSeriesPath());
  director->popScene();
  frames(2);
  ASSERT_EQ(own, director->getRunningScene());
  for (float y : {studyY, secondSeriesY}) {
    tap(y == studyY ? width - 30 : width / 2, y);
    frames(2);
    EXPECT_EQ(own, director->getRunningScene()) << "at y " << y;
  }

  // The swipe menu of the second series row; its buttons act on that row.
  auto openMenu = [&]() -> KyUI::KyTableViewMenu* {
    swipe(40, secondSeriesY, 200);
    KyUI::KyTableViewCell* cell = table->cellAtIndex(2);
    return cell == nullptr ? nullptr : dynamic_cast<KyUI::KyTableViewMenu*>(cell->getChildByName("leftMenu"));
  };
  KyUI::KyTableViewCell* cell = table->cellAtIndex(2);
  ASSERT_NE(nullptr, cell);
  KyUI::KyTableViewMenu* menu = openMenu();
  ASSERT_NE(nullptr, menu) << "a series row swipes out its menu";
  ASSERT_TRUE(menu->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return cell->getPositionX() == 280; }, 5)) << "and slides it open";
  EXPECT_FLOAT_EQ(280, menu->getContentSize().width);
  for (const char* name : {"del", "cloudshare", "send", "share"}) ASSERT_NE(nullptr, menu->getDescendantByName(name)) << name;
  const ge::Vec2 del = centre(menu->getDescendantByName("del"));
  tap(del.x, del.y);
  appleMenu* question = openAppleMenu();
  ASSERT_NE(nullptr, question) << "delete asks first";
  EXPECT_EQ("Series:2", question->title);
  question->removeFromParent();
  EXPECT_FLOAT_EQ(280, cell->getPositionX()) << "the menu stays open";

  const ge::Vec2 send = centre(menu->getDescendantByName("send"));
  tap(send.x, send.y);
  ASSERT_EQ(1u, nodes.scenes.size()) << "the phone sends from a scene of its own";
  EXPECT_EQ(dicomFolder + "p/s/12/", nodes.scenes[0].first);
  EXPECT_EQ("12", nodes.scenes[0].second);
  EXPECT_TRUE(nodes.windows.empty());
  EXPECT_FLOAT_EQ(0, cell->getPositionX()) << "the menu closes at once";

  // Upload asks in a menu of its own whose entry posts 2050 to the panel.
  panel->onButton(panel->getDescendantByName("btnUpload"));
  question = openAppleMenu();
  ASSERT_NE(nullptr, question);
  EXPECT_EQ("Menu", question->title);
  ASSERT_EQ(2, question->getList()->getItemCount());
  auto* upload = static_cast<KyUI::KyMenu::menuObject*>(question->getList()->getItem(0));
  EXPECT_EQ("Upload", upload->title);
  EXPECT_EQ(2050, upload->messageId1);
  EXPECT_EQ(panel, upload->target1);
  question->removeFromParent();

  // The favourites open in their phone scene.
  panel->onButton(panel->getDescendantByName("btnFavorite"));
  frames(2);
  ge::Scene* favourites = director->getRunningScene();
  ASSERT_NE(own, favourites);
  EXPECT_TRUE(std::any_of(favourites->getChildren().begin(), favourites->getChildren().end(),
                          [](ge::Node* child) { return dynamic_cast<favoriteListPhone*>(child) != nullptr; }));
  director->popScene();
  frames(2);
  ASSERT_EQ(own, director->getRunningScene());

  // A study row, and any row on the desktop, swipe out nothing.
  swipe(40, studyY, 200);
  EXPECT_EQ(nullptr, table->cellAtIndex(0)->getChildByName("leftMenu"));
  EXPECT_FLOAT_EQ(0, table->cellAtIndex(0)->getPositionX());
  KyUI::TEST_setDeviceKind(0);
  KyUI::KyTableViewMenu* desktop = KyUI::KyTableViewMenu::create();
  desktop->setCell(table->cellAtIndex(1));
  panel->tableCellLeftMenu(table, desktop);
  EXPECT_FALSE(desktop->isVisible());
  EXPECT_TRUE(desktop->getChildren().empty());
  director->popScene();
  frames();
}

// At the program's default window (960 x 640 with its design size), every text of a study
// or series row shows whole inside the table: four-digit image counts and sizes, the
// institution the database gives files without one, and series descriptions of up to 40
// bytes whole, longer ones as their first and last 20 bytes around "...".
class StudyListDefaultWindowGl : public StudyListGl {
 protected:
  StudyListDefaultWindowGl() {
    windowSize = ge::Size(960, 640);
    // The program's design size: the window in millimetres / 0.15, diagonal clamped.
    const int dpi = ge::Device::getDPI() > 0 ? ge::Device::getDPI() : 96;
    ge::Size design(960 * 25.4f / dpi / 0.15f, 640 * 25.4f / dpi / 0.15f);
    const float diagonal = std::sqrt(design.width * design.width + design.height * design.height);
    const float clamped = std::min(std::max(diagonal, 1081.6654f), 2202.9072f);
    designSize = ge::Size(design.width * clamped / diagonal, design.height * clamped / diagonal);
  }
};

TEST_F(StudyListDefaultWindowGl, RowTextsShowWholeInsideTheTable) {
  list->onPatientsLoaded(patientsAnswer({"Fits^Whole"}).get());
  list->tableCellTouched(table(), table()->getOrCreateCell(0), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->isLoaded(); }));
  const std::string forty = "Thorax 1.0 B31f Lung Window Axial Series";       // 40 bytes
  const std::string fortyOne = "Thorax 1.0 B31f Lung Window Axial Series2";   // 41 bytes
  const std::string longer = "Abdomen 3.0 B30f Venous Phase Coronal Reformat";
  ASSERT_EQ(40u, forty.size());
  struct Case {
    Row row;
    std::string description;  // as shown
  };
  const std::vector<Case> cases = {
      {seriesRow("11", "1", "1001", forty, "200", "256"), forty},
      {seriesRow("12", "1", "2", fortyOne, "1200", "1024"), "Thorax 1.0 B31f Lung...Window Axial Series2"},
      {seriesRow("13", "1", "3", longer, "12", "512"), "Abdomen 3.0 B30f Ven...ase Coronal Reformat"},
  };
  std::vector<Row> rows{studyRow("1", "CT Chest Abdomen Pelvis")};
  for (const Case& c : cases) rows.push_back(c.row);
  studyList* panel = studies();
  KyUI::KyListView* table = panel->getStudyTable();
  table->recycleAllCells();
  panel->onStudiesLoaded(answer(rows).get());
  frames();
  const float width = table->getContentSize().width;
  for (int i = 0; i < table->getItemCount(); ++i) {
    KyUI::KyTableViewCell* cell = table->getOrCreateCell(i);
    auto* row = static_cast<studyList::listObject*>(table->getItem(i));
    const bool study = row->kind == 0;
    ge::Node* layout = cell->getChildByTag(study ? studyList::kStudyLayoutTag : studyList::kSeriesLayoutTag);
    ASSERT_NE(nullptr, layout) << i;
    for (ge::Node* child : layout->getChildren()) {
      auto* text = dynamic_cast<ge::ui::Text*>(child);
      if (text == nullptr) continue;
      SCOPED_TRACE("row " + std::to_string(i) + " " + text->getName() + ": " + text->getString());
      EXPECT_EQ(std::string::npos, text->getString().find("\u2026")) << "cut to fit";
      EXPECT_LE(text->getAutoRenderSize().width, text->getContentSize().width);
      EXPECT_LE(text->getPositionX() + text->getContentSize().width, width);
    }
    if (study) continue;
    const Case& c = *std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return k.row[0] == row->seriesID; });
    EXPECT_EQ(c.description, static_cast<ge::ui::Text*>(layout->getChildByName("seriesDesc"))->getString());
    EXPECT_EQ(c.row[6] + "x" + c.row[7] + " of " + c.row[5],
              static_cast<ge::ui::Text*>(layout->getChildByName("imageDesc"))->getString());
  }

  // A CT and a PET series selected: every protocol's caption shows whole.
  Row pet = seriesRow("14", "1", "4", "PET WB", "200", "128");
  pet[9] = "PT";
  panel->getStudyTable()->recycleAllCells();
  panel->onStudiesLoaded(answer({rows[0], rows[1], pet}).get());
  frames();
  panel->setMultiSelect(true);
  table->selectIndex(2);
  panel->tableCellTouched(table, table->getOrCreateCell(2), ge::Vec2(1, 1));
  KyUI::KyListView* protocols = panel->getProtocolTable();
  std::vector<std::string> titles;
  for (int i = 0; i < protocols->getItemCount(); ++i) {
    auto* label = dynamic_cast<ge::Label*>(protocols->getOrCreateCell(i)->getChildByTag(101));
    ASSERT_NE(nullptr, label);
    titles.push_back(label->getString());
    // The caption's height when it may grow, against its box.
    const ge::Size box = label->getDimensions();
    label->setDimensions(box.width, 0);
    EXPECT_LE(label->getContentSize().height, box.height) << label->getString();
    label->setDimensions(box.width, box.height);
  }
  EXPECT_NE(titles.end(), std::find(titles.begin(), titles.end(), "PET/CT Fusion 4 Views"));
}

}  // namespace
