#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/browsing/selectSeries.h"
#include "application/dicomDB.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventKeyboard.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyTextField.h"
#include "tests/application/browsing/BrowsingGl.h"

namespace {

// A row of the patient list as that screen keeps it; the picker reads it through the
// reader the patient list installs.
class PatientRow : public ge::Ref, public selectSeries::patientRow {
 public:
  std::string id, hospitalID, name, time, desc;
  selectSeries::PatientFields pickerFields() const override { return {id, hospitalID, name, desc, time}; }
};

// The patient list's side of the exchange: its table of rows, one of them selected, and
// the answer to 2046.
class PatientListStandIn : public ge::Node {
 public:
  KyUI::KyListView* table = nullptr;
  std::vector<std::string> chosen;  // 2048 answers that reached this node
};

class selectSeriesGl : public browsetest::BrowsingGl, public KyUI::KyTableViewDelegate {
 protected:
  void SetUp() override {
    BrowsingGl::SetUp();
    if (HasFatalFailure()) return;
    // Three patients with series of their own in the store.
    zxtest::TempDir src;
    int n = 0;
    for (const char* name : {"ANNA", "BERT", "CARL"}) {
      const std::string uid = "1.2.826.0.1.3680043.10.511.4." + std::to_string(++n);
      importFiles(browsetest::writeSeries(src.file(name), name, std::string("H") + name, uid, 2 + n));
    }
    list = new PatientListStandIn();
    list->autorelease();
    scene->addChild(list);
    list->table = KyUI::KyListView::create();
    list->table->setContentSize(ge::Size(300, 400));
    list->table->delegate = this;
    list->addChild(list->table);
    for (const char* name : {"ANNA", "BERT", "CARL"}) {
      auto* row = new PatientRow();
      row->autorelease();
      row->id = sql(std::string("select ID from patient where name='") + name + "'");
      row->hospitalID = std::string("H") + name;
      row->name = name;
      row->desc = std::string(40, 'd');
      list->table->pushBackItem(row);
    }
    list->table->reloadData();
    frames();
    list->table->selectIndex(1);  // BERT
    auto* center = KyUI::KyNotificationCenter::getInstance();
    center->addObserver(list, nullptr,
                        [this](ge::Ref* sender, int, KyUI::KyNotificationData*) {
                          auto* data = new KyUI::KyNotificationData();
                          data->setObject(list->table);
                          KyUI::KyNotificationCenter::getInstance()->postNotification(
                              list, selectSeries::kPatients, data, sender, true);
                          data->release();
                        },
                        selectSeries::kAskPatients, nullptr);
    center->addObserver(list, list,
                        [this](ge::Ref*, int, KyUI::KyNotificationData* data) {
                          list->chosen.push_back(data->getString());
                        },
                        selectSeries::kSeriesChosen, nullptr);
  }
  ge::Size tableCellSizeForIndex(KyUI::KyTableView*, int, ge::Ref*) override {
    return ge::Size(300, 40);
  }
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* t, int index, const ge::Size&) override {
    KyUI::KyTableViewCell* cell = t->cellAtIndex(index);
    return cell ? cell : KyUI::KyTableViewCell::create();
  }

  // Opens the picker over the scene and waits for the selected patient's series.
  selectSeries* open() {
    KyUI::KyResponseWindow* window = selectSeries::createWindow(list);
    EXPECT_NE(nullptr, window);
    if (window == nullptr) return nullptr;
    scene->addChild(window, 50);
    auto* panel = dynamic_cast<selectSeries*>(window->getChildren().at(0));
    EXPECT_TRUE(pumpUntil([&] { return panel->getSeriesTable()->getItemCount() > 0; }));
    return panel;
  }
  std::vector<std::string> patientNames(selectSeries* panel) {
    std::vector<std::string> names;
    for (ge::Ref* item : panel->getPatientTable()->getItems())
      names.push_back(static_cast<selectSeries::listObject*>(item)->name);
    return names;
  }
  ge::Node* named(ge::Node* root, const std::string& name) { return root->getDescendantByName(name); }

  PatientListStandIn* list = nullptr;
};

TEST_F(selectSeriesGl, OpensOnTheSelectedPatientsSeriesAndAnswersTheOpenerOnly) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(500, panel->getContentSize().width);
  EXPECT_EQ(700, panel->getContentSize().height);
  EXPECT_FLOAT_EQ(800, panel->convertToWorldSpace(ge::Vec2(0, 700)).y) << "hangs from the top";
  EXPECT_EQ((std::vector<std::string>{"BERT", "ANNA", "CARL"}), patientNames(panel));
  std::vector<int> orders;
  for (ge::Ref* item : panel->getPatientTable()->getItems()) {
    auto* row = static_cast<selectSeries::listObject*>(item);
    orders.push_back(row->order);
    EXPECT_EQ(30u, row->studyDesc.size());
  }
  EXPECT_EQ((std::vector<int>{10001, 10000, 10002}), orders);
  ASSERT_EQ(1, panel->getSeriesTable()->getItemCount()) << "study rows are not series rows";
  auto* series = static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(0));
  EXPECT_EQ(4, series->imageCount);
  EXPECT_EQ(16, series->columns);
  EXPECT_EQ("CT", series->modality);
  const std::string bertPath =
      sql("select series.path from series,study,patient where series.studyID=study.ID and "
          "study.patientID=patient.ID and patient.name='BERT'");
  EXPECT_EQ(bertPath, series->path);
  // The cell shows the series' size.
  KyUI::KyTableViewCell* cell = panel->getSeriesTable()->cellAtIndex(0);
  ASSERT_NE(nullptr, cell);
  auto* text = dynamic_cast<ge::ui::Text*>(cell->getChildByTag(100)->getChildByName("imageDesc"));
  ASSERT_NE(nullptr, text);
  EXPECT_EQ("16x16 of 4", text->getString());
  EXPECT_EQ(60, cell->getChildByTag(100)->getContentSize().height) << "series rows are 60 high";

  // Another node hears nothing; the answer is queued and comes after the panel closed.
  std::vector<std::string> others;
  auto* other = ge::Node::create();
  scene->addChild(other);
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      other, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { others.push_back(d->getString()); },
      selectSeries::kSeriesChosen, nullptr);
  panel->retain();
  tap(named(panel, "btnSelectSeries"));
  frames();
  EXPECT_EQ(std::vector<std::string>{bertPath}, list->chosen);
  EXPECT_TRUE(others.empty());
  EXPECT_EQ(nullptr, panel->getScene()) << "the window is gone";
  panel->release();
}

TEST_F(selectSeriesGl, GoBackListsPatientsWhoseFilterHidesAndMergesRowsByOrder) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  tap(named(panel, "goBack"));
  EXPECT_TRUE(panel->getPatientTable()->isVisible());
  EXPECT_FALSE(panel->getSeriesTable()->isVisible());
  auto* field = dynamic_cast<KyUI::KyTextField*>(named(panel, "editFilter"));
  auto* filter = dynamic_cast<ge::ui::Button*>(named(panel, "filter"));
  ASSERT_NE(nullptr, field);
  ASSERT_NE(nullptr, filter);
  EXPECT_TRUE(field->isVisible());
  EXPECT_TRUE(filter->isVisible());

  // Enter in the field applies the text upper-cased.
  field->setString("r");
  panel->onFilterFieldEvent(field, KyUI::KyTextField::EventType::ENTER);
  EXPECT_EQ((std::vector<std::string>{"BERT", "CARL"}), patientNames(panel));
  EXPECT_EQ("1", filter->getUserString());
  EXPECT_EQ(0, panel->getSeriesTable()->getItemCount()) << "filtering empties the series";
  // The filter button clears it: ANNA goes before the first row with a greater key.
  tap(filter);
  EXPECT_EQ((std::vector<std::string>{"ANNA", "BERT", "CARL"}), patientNames(panel));
  EXPECT_EQ("", field->getString());
  EXPECT_EQ("0", filter->getUserString());

  const struct {
    const char* text;
    std::vector<std::string> shown;
  } cases[] = {
      {"ANNAB", {}},              // longer than every name
      {"AR", {"CARL"}},
      {"\xC3\xA9", {}},           // no folding beyond ASCII
      {"", {"ANNA", "BERT", "CARL"}},
  };
  for (const auto& c : cases) {
    panel->applyFilter(filter, c.text);
    EXPECT_EQ(c.shown, patientNames(panel)) << '"' << c.text << '"';
    EXPECT_EQ(3u, panel->getPatientTable()->getItemCount() + panel->getHiddenRows().size());
  }

  // Choosing CARL: the series view, emptied at once, then CARL's series; filter hidden.
  panel->getPatientTable()->selectIndex(2);
  tap(named(panel, "btnSelectSeries"));
  EXPECT_FALSE(field->isVisible());
  EXPECT_FALSE(filter->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return panel->getSeriesTable()->getItemCount() == 1; }));
  EXPECT_EQ(5, static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(0))->imageCount);
  // Escape closes the window as goBack does.
  {
    KyUI::KyResponseWindow* other = selectSeries::createWindow(list);
    ASSERT_NE(nullptr, other);
    scene->addChild(other, 50);
    frames();
    auto* second = dynamic_cast<selectSeries*>(other->getChildren().at(0));
    ASSERT_NE(nullptr, second);
    other->retain();
    second->onEscapeKeyReleased(static_cast<int>(ge::EventKeyboard::KeyCode::KEY_ESCAPE), nullptr);
    EXPECT_EQ(nullptr, other->getParent());
    other->release();
  }
  // goBack twice closes.
  panel->retain();
  tap(named(panel, "goBack"));
  EXPECT_NE(nullptr, panel->getScene());
  tap(named(panel, "goBack"));
  EXPECT_EQ(nullptr, panel->getScene());
  EXPECT_TRUE(list->chosen.empty());
  panel->release();
}

TEST_F(selectSeriesGl, SeriesRowsRewriteTheirDateAndCutLongDescriptions) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  KyUI::KyDBDataModel model;
  auto addRow = [&](std::vector<std::string> values) {
    for (const std::string& v : values) model.addValue(v);
    model.addRow();
  };
  addRow({"study", "1", "x"});
  addRow({"7", "1", "20240102 101112", std::string(31, 's'), "P/S/E/", "80", "512", "256", "I",
          "MR", "", "4"});
  addRow({"8", "1", "2024", "\xC3\xA9" + std::string(29, 'e') + "\xC3\xA9", "P/S/F/", "1", "2", "3",
          "I", "CT", "", ""});
  panel->onStudiesLoaded(&model);
  frames();
  ASSERT_EQ(2, panel->getSeriesTable()->getItemCount());
  auto* a = static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(0));
  auto* b = static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(1));
  EXPECT_EQ("2024-01-02 10:11:12", a->dateTime);
  EXPECT_EQ(std::string(30, 's'), a->seriesDesc);
  EXPECT_EQ("2024", b->dateTime);
  EXPECT_EQ("\xC3\xA9" + std::string(29, 'e'), b->seriesDesc) << "a character is not split";
  KyUI::KyTableViewCell* cell = panel->getSeriesTable()->cellAtIndex(0);
  ASSERT_NE(nullptr, cell);
  ge::Node* content = cell->getChildByTag(100);
  EXPECT_EQ("512x256 of 80", static_cast<ge::ui::Text*>(content->getChildByName("imageDesc"))->getString());
  EXPECT_EQ("2024-01-02 10:11:12 MR", static_cast<ge::ui::Text*>(content->getChildByName("modality"))->getString());
  EXPECT_EQ("4", static_cast<ge::ui::Text*>(content->getChildByName("id"))->getString());
  EXPECT_EQ(a, panel->getSeriesTable()->getSelectedItems().at(0)) << "the first row is selected";
}

}  // namespace
