/*
 * Drives the series picker window in a live scene against a store that holds one series for each
 * of three patients. The fixture plays the patient list: it keeps a table with BERT selected,
 * answers the picker's request for that table and collects the series paths the picker sends back.
 * Where a series is expected, tests start with open(), which waits for the series query, and then
 * tap buttons by node name or call the panel's handlers directly. The panel switches between a
 * series view and a patient view, so what goBack or btnSelectSeries does depends on the taps
 * before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "application/browsing/selectSeries.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventKeyboard.h"
#include "engine/ui/Button.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "tests/application/browsing/BrowsingGl.h"

namespace {

// A row of the patient list as that screen keeps it; the picker reads it through the
// reader the patient list installs.
class PatientRow : public ge::Ref, public selectSeries::patientRow {
 public:
  std::string id, hospitalID, name, time, desc;
  // The values go out as id, hospitalID, name, desc, time, which is not the order they are
  // declared in above. All five are strings here, so the compiler would not catch two of them
  // being swapped.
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
    // A fatal assertion leaves only the function it stands in, so a failed base set-up returns
    // here as if all were well. Without this check the code below would run on a half-built scene.
    if (HasFatalFailure()) return;
    // Three patients with series of their own in the store.
    zxtest::TempDir src;
    int n = 0;
    for (const char* name : {"ANNA", "BERT", "CARL"}) {
      const std::string uid = "1.2.826.0.1.3680043.10.511.4." + std::to_string(++n);
      // The last argument is 3 for ANNA, 4 for BERT and 5 for CARL. Tests tell the loaded series
      // apart by these numbers: imageCount is 4 for BERT and 5 for CARL.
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
      // The store gives out the patient IDs during the import, so the row reads its ID back by
      // name instead of assuming one.
      row->id = sql(std::string("select ID from patient where name='") + name + "'");
      row->hospitalID = std::string("H") + name;
      row->name = name;
      // Forty characters are more than the picker keeps, so the cut to 30 shows in studyDesc.
      row->desc = std::string(40, 'd');
      list->table->pushBackItem(row);
    }
    list->table->reloadData();
    frames();
    // Rows were pushed as ANNA, BERT, CARL. Selecting the middle one lets a test see that the
    // picker moves the selected patient to the front, which a selected first row would hide.
    list->table->selectIndex(1);  // BERT
    auto* center = KyUI::KyNotificationCenter::getInstance();
    // Plays the answering half of the exchange: a kAskPatients request is met with a kPatients
    // notification that carries the table. The sender of the request is passed on in the post, so
    // the reply is tied to the panel that asked.
    center->addObserver(list, nullptr,
                        [this](ge::Ref* sender, int, KyUI::KyNotificationData*) {
                          // The reference that comes with new is given up only after the post, so
                          // the data stays valid for the whole call.
                          auto* data = new KyUI::KyNotificationData();
                          data->setObject(list->table);
                          KyUI::KyNotificationCenter::getInstance()->postNotification(
                              list, selectSeries::kPatients, data, sender, true);
                          data->release();
                        },
                        selectSeries::kAskPatients, nullptr);
    // Records the string of each answer that arrives for this node. Tests compare the record with
    // a series path, or require it to be empty when the window was closed without a choice.
    center->addObserver(list, list,
                        [this](ge::Ref*, int, KyUI::KyNotificationData* data) {
                          list->chosen.push_back(data->getString());
                        },
                        selectSeries::kSeriesChosen, nullptr);
  }
  ge::Size tableCellSizeForIndex(KyUI::KyTableView*, int, ge::Ref*) override {
    return ge::Size(300, 40);
  }
  // Hands back the cell the table already has at this index, or else a new empty one. The cells
  // carry no content because the tests need the items and the selection of this table, not its
  // looks.
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* t, int index, const ge::Size&) override {
    KyUI::KyTableViewCell* cell = t->cellAtIndex(index);
    return cell ? cell : KyUI::KyTableViewCell::create();
  }

  // Opens the picker over the scene and waits for the selected patient's series.
  selectSeries* open() {
    KyUI::KyResponseWindow* window = selectSeries::createWindow(list);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and a null is returned. Callers therefore check the result with an ASSERT_NE of their own.
    EXPECT_NE(nullptr, window);
    if (window == nullptr) return nullptr;
    scene->addChild(window, 50);
    auto* panel = dynamic_cast<selectSeries*>(window->getChildren().at(0));
    // The series arrive some frames after the window opens, so frames are pumped until the first
    // row is there. A test that expects no series must build the window itself, or this wait would
    // fail.
    EXPECT_TRUE(pumpUntil([&] { return panel->getSeriesTable()->getItemCount() > 0; }));
    return panel;
  }
  // The names come in table order, so comparisons with this list check the sequence of the rows as
  // well as which ones are shown.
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
  // The local point (0, 700) lies on the top edge of the 700 high panel, so this pins that edge to
  // world height 800.
  EXPECT_FLOAT_EQ(800, panel->convertToWorldSpace(ge::Vec2(0, 700)).y) << "hangs from the top";
  EXPECT_EQ((std::vector<std::string>{"BERT", "ANNA", "CARL"}), patientNames(panel));
  std::vector<int> orders;
  for (ge::Ref* item : panel->getPatientTable()->getItems()) {
    auto* row = static_cast<selectSeries::listObject*>(item);
    orders.push_back(row->order);
    EXPECT_EQ(30u, row->studyDesc.size());
  }
  // The order key is 10000 plus the row's place in the patient list: ANNA 10000, BERT 10001, CARL
  // 10002. BERT is shown first but keeps 10001, and the filter later uses these keys to put hidden
  // rows back.
  EXPECT_EQ((std::vector<int>{10001, 10000, 10002}), orders);
  ASSERT_EQ(1, panel->getSeriesTable()->getItemCount()) << "study rows are not series rows";
  auto* series = static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(0));
  EXPECT_EQ(4, series->imageCount);
  EXPECT_EQ(16, series->columns);
  EXPECT_EQ("CT", series->modality);
  // The expected path comes straight from the database through the patient's name, so it does not
  // depend on what the panel loaded.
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
  // A bystander listens for the same message, to show that the answer goes to the node that opened
  // the picker and is not broadcast.
  auto* other = ge::Node::create();
  scene->addChild(other);
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      other, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { others.push_back(d->getString()); },
      selectSeries::kSeriesChosen, nullptr);
  // Closing the window takes the panel out of the scene and may drop the last other reference to
  // it. This one keeps the pointer valid for the getScene() check, and the release() after that
  // gives it back.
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
  // "r" is applied as "R", which occurs in BERT and CARL but not in ANNA. The match may lie
  // anywhere in the name.
  EXPECT_EQ((std::vector<std::string>{"BERT", "CARL"}), patientNames(panel));
  // The button's user string holds the filter's state: "1" while a filter is applied and "0" once
  // it is cleared. The same button applies or clears depending on it.
  EXPECT_EQ("1", filter->getUserString());
  EXPECT_EQ(0, panel->getSeriesTable()->getItemCount()) << "filtering empties the series";
  // The filter button clears it: ANNA goes before the first row with a greater key.
  tap(filter);
  // ANNA, key 10000, is put before BERT, key 10001. The list therefore does not return to its
  // opening order BERT, ANNA, CARL.
  EXPECT_EQ((std::vector<std::string>{"ANNA", "BERT", "CARL"}), patientNames(panel));
  EXPECT_EQ("", field->getString());
  EXPECT_EQ("0", filter->getUserString());

  // The cases run on one panel, each starting from what the last one left. "ANNAB" hides all three
  // rows, so "AR" passes only if CARL is brought back from the hidden ones.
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
    // Filtering moves rows between the table and the hidden set without losing or doubling any.
    // For "AR" one row is shown and two are hidden.
    EXPECT_EQ(3u, panel->getPatientTable()->getItemCount() + panel->getHiddenRows().size());
  }

  // Choosing CARL: the series view, emptied at once, then CARL's series; filter hidden.
  panel->getPatientTable()->selectIndex(2);
  // In the patient view this button opens the selected patient's series instead of answering the
  // opener. Index 2 is CARL because the last case, the empty text, left all three rows showing.
  tap(named(panel, "btnSelectSeries"));
  EXPECT_FALSE(field->isVisible());
  EXPECT_FALSE(filter->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return panel->getSeriesTable()->getItemCount() == 1; }));
  EXPECT_EQ(5, static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(0))->imageCount);
  // Escape closes the window as goBack does.
  {
    // A second picker is opened over the first with the same opener, so the first one stays as it
    // is for the goBack steps further down.
    KyUI::KyResponseWindow* other = selectSeries::createWindow(list);
    ASSERT_NE(nullptr, other);
    scene->addChild(other, 50);
    frames();
    auto* second = dynamic_cast<selectSeries*>(other->getChildren().at(0));
    ASSERT_NE(nullptr, second);
    // Holds the window past its removal so that its parent can still be asked for.
    other->retain();
    second->onEscapeKeyReleased(static_cast<int>(ge::EventKeyboard::KeyCode::KEY_ESCAPE), nullptr);
    EXPECT_EQ(nullptr, other->getParent());
    other->release();
  }
  // goBack twice closes.
  panel->retain();
  // The panel is in CARL's series view, so the first tap goes back to the patients and leaves the
  // window in the scene. The second tap, made in the patient view, closes it.
  tap(named(panel, "goBack"));
  EXPECT_NE(nullptr, panel->getScene());
  tap(named(panel, "goBack"));
  EXPECT_EQ(nullptr, panel->getScene());
  // Neither Escape nor goBack sends an answer, and choosing CARL in the patient view did not count
  // as choosing a series.
  EXPECT_TRUE(list->chosen.empty());
  panel->release();
}

TEST_F(selectSeriesGl, SeriesRowsRewriteTheirDateAndCutLongDescriptions) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  KyUI::KyDBDataModel model;
  // Appends the values one by one and then closes the row, so rows of different lengths can be
  // built.
  auto addRow = [&](std::vector<std::string> values) {
    for (const std::string& v : values) model.addValue(v);
    model.addRow();
  };
  addRow({"study", "1", "x"});
  // Counted from 0, value 2 is the date, 3 the description, 5 the image count, 6 and 7 the image
  // size, 9 the modality and 11 the series number. Here 80, 512 and 256 become "512x256 of 80".
  addRow({"7", "1", "20240102 101112", std::string(31, 's'), "P/S/E/", "80", "512", "256", "I",
          "MR", "", "4"});
  // The description has 31 characters in 33 bytes, since each accented letter takes two. Cutting
  // after 30 characters leaves 31 bytes; cutting after 30 bytes would lose one "e" too many. The
  // date "2024" lacks the full form and is passed through unchanged.
  addRow({"8", "1", "2024", "\xC3\xA9" + std::string(29, 'e') + "\xC3\xA9", "P/S/F/", "1", "2", "3",
          "I", "CT", "", ""});
  addRow({"9", "1", "20240102 101112", "short", "P/S/G/", "3", "4", "5", "I", "US"});  // no values 10, 11
  model.addRow();  // no values
  // The table still holds BERT's series from open(), so the count of 3 below also shows that a
  // load replaces the old rows. Of the five rows given, the three-value study row and the empty
  // one are dropped.
  panel->onStudiesLoaded(&model);
  frames();
  ASSERT_EQ(3, panel->getSeriesTable()->getItemCount());
  auto* shortRow = static_cast<selectSeries::studyObject*>(panel->getSeriesTable()->getItem(2));
  EXPECT_EQ("US", shortRow->modality);
  EXPECT_EQ("", shortRow->seriesNumber);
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

// An edit box "editFilterPC" beside the filter button: Return applies its text, a click on
// the button right after that Return keeps the filter, a later one clears box and field.
TEST_F(selectSeriesGl, EditBoxReturnFiltersAndAClickRightAfterItKeepsTheFilter) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  tap(named(panel, "goBack"));
  auto* filter = dynamic_cast<ge::ui::Button*>(named(panel, "filter"));
  auto* field = dynamic_cast<KyUI::KyTextField*>(named(panel, "editFilter"));
  ASSERT_NE(nullptr, filter);
  ASSERT_NE(nullptr, field);
  KyUI::KyEditBox* box = KyUI::KyEditBox::create(ge::Size(200, 40), static_cast<ge::ui::Scale9Sprite*>(nullptr));
  ASSERT_NE(nullptr, box);
  box->setName("editFilterPC");
  filter->getParent()->addChild(box);
  // Field and box hold different texts so that the result tells which one was used: "an" leaves
  // ANNA, while "carl" would leave CARL.
  field->setString("carl");
  box->setText("an");
  // Microseconds divided by 1000 give milliseconds, the unit of the stamp. The two readings around
  // the call bracket the time it may contain.
  const long long before = KyUI::getCurrentMicroseconds() / 1000;
  panel->editBoxReturn(box);
  const long long after = KyUI::getCurrentMicroseconds() / 1000;
  EXPECT_EQ(std::vector<std::string>{"ANNA"}, patientNames(panel)) << "the box's text, upper-cased";
  EXPECT_EQ("1", filter->getUserString());
  const long long returnedAt = std::atoll(box->getUserString().c_str());
  EXPECT_GE(returnedAt, before);  // stamped at the return
  EXPECT_LE(returnedAt, after);

  // A click less than 100 ms after the stamp keeps the filter. The stamp is renewed just
  // before the click; a click that the clock shows came later is restored and tried again.
  bool timely = false;
  for (int attempt = 0; attempt < 5 && !timely; ++attempt) {
    const long long stamped = KyUI::getCurrentMicroseconds() / 1000;
    box->setUserString(std::to_string(stamped));
    panel->onButtonClicked(filter);
    // The clock is read after the click. If less than 100 ms have passed by now, less had passed
    // when the handler looked, so the click surely fell inside the limit.
    timely = KyUI::getCurrentMicroseconds() / 1000 - stamped < 100;
    if (!timely) {
      // A click that came too late has cleared the filter and the box, so both are set up again
      // before the next attempt.
      box->setText("an");
      panel->editBoxReturn(box);
    }
  }
  ASSERT_TRUE(timely);
  EXPECT_EQ(std::vector<std::string>{"ANNA"}, patientNames(panel)) << "a click within 100 ms";
  EXPECT_EQ("1", filter->getUserString());
  // Moves the stamp back by the whole limit. With a return at 5000 the stamp becomes 4900, so a
  // click at 5000 or later is at least 100 ms old and clears the filter.
  box->setUserString(std::to_string(returnedAt - 100));
  panel->onButtonClicked(filter);
  EXPECT_EQ((std::vector<std::string>{"ANNA", "BERT", "CARL"}), patientNames(panel));
  EXPECT_EQ("", std::string(box->getText()));
  EXPECT_EQ("", field->getString());
  EXPECT_EQ("0", filter->getUserString());

  // Applying takes the text field only; with neither input present clearing does nothing.
  box->setText("bert");
  // The box says "bert" but the field is empty. The state stays "0", which shows that the button
  // does not read the box when it applies a filter.
  panel->onButtonClicked(filter);
  EXPECT_EQ("0", filter->getUserString()) << "an empty field applies nothing";
  // Sets a filter first, so that the next click is a clearing one and a change in the rows would
  // show. Box and field may be freed by their removal and are not touched again.
  panel->applyFilter(filter, "R");
  box->removeFromParent();
  field->removeFromParent();
  panel->onButtonClicked(filter);
  EXPECT_EQ((std::vector<std::string>{"BERT", "CARL"}), patientNames(panel));
  EXPECT_EQ("1", filter->getUserString());
}

// The lists leave the title bar's height free (more in the portrait layout), series rows
// grow there, and the filter field takes the layout's font in a frame of its own.
TEST_F(selectSeriesGl, ListsRowsAndFilterFieldFollowTheLayout) {
  // The layout setting is global. The destructor puts it back even when an ASSERT leaves the test
  // early, so it cannot leak into later tests.
  struct Portrait {
    explicit Portrait(bool on) { AppConfig::TEST_setPortraitLayout(on); }
    ~Portrait() { AppConfig::TEST_setPortraitLayout(false); }
  };
  // Of the panel's 700 units the lists leave 60 free in the normal layout (640) and 100 in
  // portrait (600). Patient rows are 75 high in both; series rows reach 75 in portrait alone.
  const struct {
    bool portrait;
    float listHeight, seriesRow;
  } cases[] = {{false, 640, 60}, {true, 600, 75}};
  for (const auto& c : cases) {
    // Must come before open(), so that the panel is built under the layout being checked.
    Portrait layout(c.portrait);
    selectSeries* panel = open();
    ASSERT_NE(nullptr, panel);
    for (KyUI::KyListView* table : {panel->getPatientTable(), panel->getSeriesTable()}) {
      EXPECT_FLOAT_EQ(c.listHeight, table->getContentSize().height) << c.portrait;
      EXPECT_TRUE(table->blueIndicator);
    }
    KyUI::KyTableViewCell* cell = panel->getSeriesTable()->cellAtIndex(0);
    ASSERT_NE(nullptr, cell);
    EXPECT_FLOAT_EQ(c.seriesRow, cell->getChildByTag(100)->getContentSize().height) << c.portrait;
    EXPECT_FLOAT_EQ(75, panel->tableCellSizeForIndex(panel->getPatientTable(), 0, nullptr).height);
    panel->getParent()->removeFromParent();
    frames();
  }

  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  tap(named(panel, "goBack"));
  frames();
  auto* field = dynamic_cast<KyUI::KyTextField*>(named(panel, "editFilter"));
  ASSERT_NE(nullptr, field);
  EXPECT_FLOAT_EQ(20, field->getTextLabel()->getSystemFontSize()) << "the layout's font size";
  EXPECT_FLOAT_EQ(40, field->getContentSize().height);
  // Its frame's left edge is drawn over the dark title bar.
  const ge::Vec2 edge = field->convertToWorldSpace(ge::Vec2(0, field->getContentSize().height / 2));
  int brightest = 0;
  unsigned char rgb[3];
  // Looks at three neighbouring pixels and keeps the strongest green value, because the thin edge
  // need not fall exactly on the rounded position.
  for (int dx = 0; dx < 3; ++dx) {
    pixel(static_cast<int>(edge.x) + dx, static_cast<int>(edge.y), rgb);
    brightest = std::max(brightest, static_cast<int>(rgb[1]));
  }
  EXPECT_GT(brightest, 90) << "the field's frame";
}

// A selected row of the patient list that is no patient row asks for no series.
TEST_F(selectSeriesGl, SelectedRowThatIsNoPatientAsksForNoSeries) {
  ge::Node* placeholder = ge::Node::create();
  // The plain node goes in front of the three patients, which moves BERT to index 2, and is then
  // selected in BERT's place.
  list->table->insertItem(0, placeholder);
  list->table->reloadData();
  frames();
  list->table->selectIndex(0);
  // open() is not used here, because it waits for a series row and this test requires that none
  // comes.
  KyUI::KyResponseWindow* window = selectSeries::createWindow(list);
  ASSERT_NE(nullptr, window);
  scene->addChild(window, 50);
  auto* panel = dynamic_cast<selectSeries*>(window->getChildren().at(0));
  ASSERT_TRUE(pumpUntil([&] { return panel->getPatientTable()->getItemCount() == 3; }));
  // A request queued after the panel's would be has come back: the panel asked for none.
  bool answered = false;
  ge::Node* requester = ge::Node::create();
  scene->addChild(requester);
  db()->requestStudies([&](KyUI::KyDBDataModel*) { answered = true; },
                       sql("select ID from patient where name='CARL'"), requester);
  ASSERT_TRUE(pumpUntil([&] { return answered; }));
  frames();
  EXPECT_EQ(0, panel->getSeriesTable()->getItemCount());
  // With no patient selected, no row is moved to the front and the order is that of the patient
  // list. The placeholder itself is not taken over as a row.
  EXPECT_EQ((std::vector<std::string>{"ANNA", "BERT", "CARL"}), patientNames(panel));
}

// The longest texts of a row (descriptions cut to 30 characters, a large series) fit
// their columns.
TEST_F(selectSeriesGl, LongestRowTextsFitTheirColumns) {
  selectSeries* panel = open();
  ASSERT_NE(nullptr, panel);
  KyUI::KyDBDataModel model;
  // The description is exactly 30 characters long, the most that is kept, and the size text
  // becomes "512x512 of 1200".
  for (const std::string& v : {std::string("7"), std::string("1"), std::string("20240102 101112"),
                               std::string("Axial 1.25mm Soft Tissue Recon"), std::string("P/S/E/"),
                               std::string("1200"), std::string("512"), std::string("512"), std::string("I"),
                               std::string("CT"), std::string(""), std::string("12345")})
    model.addValue(v);
  model.addRow();
  panel->onStudiesLoaded(&model);
  tap(named(panel, "goBack"));
  frames();
  const struct {
    KyUI::KyListView* table;
    std::vector<const char*> labels;
  } rows[] = {{panel->getSeriesTable(), {"modality", "seriesDesc", "id", "imageDesc"}},
              {panel->getPatientTable(), {"name", "id", "desc"}}};
  for (const auto& row : rows) {
    KyUI::KyTableViewCell* cell = row.table->cellAtIndex(0);
    ASSERT_NE(nullptr, cell);
    ge::Node* content = cell->getChildByTag(100);
    for (const char* name : row.labels) {
      auto* text = dynamic_cast<ge::ui::Text*>(content->getChildByName(name));
      ASSERT_NE(nullptr, text) << name;
      // An empty label would pass the width checks without testing anything, so it has to hold
      // text.
      EXPECT_FALSE(text->getString().empty()) << name;
      // Compares the width the text needs with the width of its column. The next check keeps the
      // column's right end within the 500 wide panel.
      EXPECT_LE(text->getAutoRenderSize().width, text->getContentSize().width) << name << ": " << text->getString();
      EXPECT_LE(text->getPositionX() + text->getContentSize().width, 500) << name;
    }
  }
}

}  // namespace
