// Sending from the study list to a real archive (Orthanc on loopback): what each row sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/dcmTask.h"
#include "application/dicom/dcmSend.h"
#include "application/dicom/dicomScreens.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/sniffer.h"
#include "tests/application/browse/BrowseFixture.h"
#include "tests/public/dcmtk/app/DicomPeers.h"

namespace {

namespace fs = std::filesystem;

// The home screen with the program's own DICOM screens.
class StudySendGl : public zxbrowse::BrowseGl {
 protected:
  StudySendGl() { dicomNodes = &screens; }
  void SetUp() override {
    // The send panel starts the discovery side: no announcement round leaves this test.
    KyUI::sniffer::getInstance()->TEST_setSchedule(0, 0);
    BrowseGl::SetUp();
    for (const char* sheet : {"uitool/uitool.plist", "res/res.plist"})
      ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile(sheet);
  }
  void TearDown() override {
    if (director != nullptr) {
      if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
      frames(2);
    }
    KyUI::sniffer::destroyInstance();  // its thread reads the settings
    BrowseGl::TearDown();
  }
  // Writes a series of `images` CT images of the study into dir/<tag>/.
  void writeSeries(const std::string& dir, const std::string& name, const std::string& study, int series,
                   int images) {
    zxdcm::CtSeries ct;
    ct.patientName = name;
    ct.patientID = "ID-" + name;
    ct.studyUID = study;
    ct.seriesUID = study + "." + std::to_string(series);
    ct.rows = ct.columns = 16;
    const std::string folder = dir + "/" + std::to_string(series) + "-" + study;
    fs::create_directories(folder);
    ASSERT_EQ(static_cast<size_t>(images),
              zxdcm::writeCtSeries(folder, ct, images, zxdcm::Encoding::ExplicitLittle).size());
  }
  // Opens the row menu on the study table's row and chooses its send entry; the send
  // panel it opens, with a node for the archive chosen.
  dcmSend* sendFromRowMenu(int index, int port) {
    KyUI::KyListView* rows = studies()->getStudyTable();
    rows->selectIndex(index);
    studies()->tableCellTouched(rows, rows->getOrCreateCell(index), ge::Vec2(1, 1));
    studies()->tableCellMouseEvent(rows, rows->getOrCreateCell(index), ge::Vec2(700, 400));
    auto* menu = dynamic_cast<KyUI::KyMenu*>(studies()->getParent()->getChildByName("cellMenu"));
    EXPECT_NE(nullptr, menu);
    if (menu == nullptr) return nullptr;
    // The second entry sends.
    menu->tableCellTouched(menu->getList(), menu->getList()->getOrCreateCell(1), ge::Vec2(1, 1));
    frames(3);
    auto* panel = dynamic_cast<dcmSend*>(scene->getDescendantByName("dcmSend"));
    EXPECT_NE(nullptr, panel) << "the send window opened";
    if (panel == nullptr) return nullptr;
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"editIP", "127.0.0.1"},
                                      {"editPort", std::to_string(port)},
                                      {"editTitle", "TESTPACS"}})
      if (auto* field = dynamic_cast<KyUI::KyTextField*>(panel->getDescendantByName(name))) field->setString(value);
    panel->addNode();
    panel->getList()->selectIndex(0);
    return panel;
  }
  // Sends and waits for the task to end; false when it failed or did not end.
  bool sendAndWait(dcmSend* panel) {
    const size_t before = dataService::current()->getSendTasks().size();
    panel->send();
    if (dataService::current()->getSendTasks().size() != before + 1) return false;
    dcmSendingObject* task = dataService::current()->getSendTasks().back();
    return pumpUntil([&] { return task->sendState == dcmSendingObject::kSent || task->sendState == dcmSendingObject::kFailed; },
                     60) &&
           task->sendState == dcmSendingObject::kSent;
  }
  void closeWindows() {
    for (const char* name : {"dcmTask", "dcmSend"})
      while (ge::Node* panel = scene->getDescendantByName(name)) {
        ge::Node* window = panel;
        while (window->getParent() != scene) window = window->getParent();
        window->removeFromParent();
      }
    frames(2);
  }

  dicomScreens screens;
};

// The send of a study's header row sends that study's instances, every series of it, and
// nothing else: not the patient's other study, not another patient. A series row's send
// sends the series.
TEST_F(StudySendGl, AStudysRowSendsThatStudyAndASeriesRowThatSeries) {
  if (!zxdcm::OrthancPeer::available()) GTEST_SKIP() << "no Orthanc";
  zxdcm::OrthancPeer orthanc;
  ASSERT_TRUE(orthanc.start({}, true));
  ASSERT_EQ(0, orthanc.instanceCount());

  zxtest::TempDir source;
  const std::string first = "1.2.826.0.1.3680043.10.511.139.1", second = "1.2.826.0.1.3680043.10.511.139.2";
  writeSeries(source.path(), "Send^Study", first, 1, 3);
  writeSeries(source.path(), "Send^Study", first, 2, 2);
  writeSeries(source.path(), "Send^Study", second, 1, 4);
  writeSeries(source.path(), "Other^Patient", "1.2.826.0.1.3680043.10.511.139.3", 1, 6);
  list->importFromPath(source.path(), false);
  ASSERT_TRUE(pumpUntil([&] {
    return rowIndexOf("Send^Study") >= 0 && cellText(rowIndexOf("Send^Study"), "imageNumber") == "2-3-9" &&
           rowIndexOf("Other^Patient") >= 0;
  })) << cellText(rowIndexOf("Send^Study"), "imageNumber");
  list->tableCellTouched(table(), table()->getOrCreateCell(rowIndexOf("Send^Study")), ge::Vec2(1, 1));
  ASSERT_TRUE(pumpUntil([&] { return studies() != nullptr && studies()->isLoaded(); }));
  KyUI::KyListView* rows = studies()->getStudyTable();
  ASSERT_EQ(5, rows->getItemCount()) << "two study rows and three series rows";
  auto rowAt = [&](int i) { return static_cast<studyList::listObject*>(rows->getItem(i)); };
  // The study of five images (its two series follow its row) and the series of four.
  int firstStudy = -1, lastSeries = -1, study = -1, images = 0;
  for (int i = 0; i <= rows->getItemCount(); ++i) {
    if (i == rows->getItemCount() || rowAt(i)->kind == 0) {
      if (study >= 0 && images == 5) firstStudy = study;
      study = i;
      images = 0;
    } else {
      images += rowAt(i)->imageCount;
      if (rowAt(i)->imageCount == 4) lastSeries = i;
    }
  }
  ASSERT_GE(firstStudy, 0);
  ASSERT_GE(lastSeries, 0);

  dcmSend* panel = sendFromRowMenu(firstStudy, orthanc.port());
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(sendAndWait(panel));
  EXPECT_EQ(5, orthanc.instanceCount()) << "the study's two series, nothing else";
  closeWindows();

  panel = sendFromRowMenu(lastSeries, orthanc.port());
  ASSERT_NE(nullptr, panel);
  ASSERT_TRUE(sendAndWait(panel));
  EXPECT_EQ(9, orthanc.instanceCount()) << "and then the other study's one series";
}

}  // namespace
