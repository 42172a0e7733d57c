/*
 * Runs the patient list: a table of patients filled from a query result and kept up to date by
 * messages, the studies of the chosen patient, and a filter by name. A row lives in patientTable
 * or, while the filter hides it, in hiddenRows; updates by patient ID search both, and the row's
 * order number leads it back to its place. The panel needs its size before setupLayout, which
 * makes the table and registers the observers. Loading, updating and filtering do nothing while
 * there is no table. cleanup gives up the importer, the observers and the open requests.
 */
#include "application/browse/patientList.h"

#include <cstdlib>
#include <new>

#include "application/browse/browseMessages.h"
#include "application/browse/browseTools.h"
#include "application/browse/studyList.h"
#include "application/browsing/searchUI.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "application/shell/AppConfig.h"
#include "application/shell/cloudAccount.h"
#include "application/shell/login.h"
#include "application/shell/statApplication.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/TextField.h"
#include "public/dcmtk/app/dcmDateTime.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"

// tableCellTouched gives the study panel this name and studyPanel finds it by the name among the
// table's siblings, so no pointer to it has to be kept valid.
const char* const patientList::kStudyPanelName = "studylistpc";

namespace {
// The first 19 characters of a date-time text ("2016-05-04 13:02:11").
std::string dateTimeHead(const std::string& text) { return text.substr(0, 19); }

// A series path P/S/X/ gives the patient folder P.
std::string patientFolderOf(const std::string& seriesPath) {
  return KyUI::getParentPath(KyUI::getParentPath(seriesPath));
}

std::string textOf(KyUI::KyDBDataModel* table, int row, int column) {
  return table->getString(row, column);
}
}  // namespace

selectSeries::PatientFields patientList::listObject::pickerFields() const {
  // The values are matched by position, so their order must follow that of the fields in
  // PatientFields.
  return {ID, patientIDHospital, name, studyDesc, seriesTime};
}

patientList* patientList::create(const screenLinks& links) {
  patientList* panel = KyUI::initAutoreleased(new (std::nothrow) patientList());
  // The links arrive only after initAutoreleased has returned, so nothing that runs inside it can
  // use them.
  if (panel != nullptr) panel->links_ = links;
  return panel;
}

ge::Scene* patientList::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  patientList* panel = create(links);
  if (scene == nullptr || panel == nullptr) return scene;
  scene->addChild(panel);
  // setupLayout computes all positions from the content size, so the size has to be set before it.
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->setupLayout(1);
  return scene;
}

patientList::~patientList() {
  // cleanup may have run before. It sets the importer to null after releasing it, so a second call
  // does not release it twice.
  cleanup();
  hiddenRows.clear();
}

bool patientList::init() {
  if (!KyUI::KyLayout::init()) return false;
  // The starting point for the order numbers. Rows loaded at the start get 10000, 10001 and so on;
  // patients that arrive later go on top with 9999, then 9998, so ascending order is the order of
  // the list.
  rowOrderCounter = 10000;
  resFolder = ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/res/";
  // First values only: setupLayout fits the list's width to the window. A portrait screen has the
  // studies in a strip 600 high below the table and no toolbar column; other screens have them
  // beside the table, with a toolbar column 80 wide at the left.
  listPanelWidth = KyUI::isLargeLandscapeScreen() ? 1350 : 450;
  studyAreaHeight = KyUI::isPortraitScreen() ? 600 : 0;
  titleBarHeight = 80;
  toolbarWidth = KyUI::isPortraitScreen() ? 0 : 80;
  setControlNode(this);
  setHttpOwner(this);
  importer = importDcm::create();
  // This reference keeps the importer alive as long as the panel uses it; cleanup gives it back.
  if (importer != nullptr) importer->retain();
  dicomFolder = browseTools::dicomFolder();
  if (importer != nullptr) {
    importer->setTargetFolder(dicomFolder);
    importer->setLogFile(importLogPath());
    importer->setJournalFile(importJournalPath());
  }
  firstEnter = true;
  return true;
}

// Builds the screen in the order its parts depend on: the title row, whose height the table needs,
// then the layout for the kind of screen, the observers, the table, and last the handlers of the
// controls. If the layout does not load, the method ends there, with no table and no observers.
void patientList::setupLayout(int mode) {
  layoutMode = mode;
  browseTools::addEvent(3);
  const ge::Size size = getContentSize();
  const float W = size.width, H = size.height;
  AppConfig* config = AppConfig::getInstance();

  const bool large = KyUI::isLargeLandscapeScreen();
  const bool portrait = KyUI::isPortraitScreen();
  const char* file = large ? "patientListBS.gsb" : portrait ? "patientListPS.gsb" : "patientListPC.gsb";
  // Stays 0 when there is no title row, so the table takes that height as well.
  float titleRowHeight = 0;
  if (large || portrait) {
    ge::Node* title = ge::LayoutLoader::getInstance()->createNode(
        "patientRecordBSTitle.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    if (title != nullptr) {
      titleRowHeight = title->getContentSize().height;
      if (portrait) {
        title->setContentSize(ge::Size(W - toolbarWidth, titleRowHeight));
        ge::ui::Helper::doLayout(title);
      }
      config->applyLanguage(title, "");
      addChild(title, 100);
      title->setAnchorPoint(ge::Vec2(0, 1));
      title->setPosition(ge::Vec2(toolbarWidth, H - titleBarHeight));
    }
  }

  ge::Node* layout = browseTools::loadLayout(file, W, H, "patientList");
  if (layout == nullptr) return;
  addChild(layout);
  registerObservers();

  patientTable = KyUI::KyListView::create();
  addChild(patientTable);
  patientTable->blueIndicator = true;
  if (portrait) {
    // From the bottom up come the study area, a bar, the table, the title row and the title bar,
    // which is why titleBarHeight counts twice. With H 1920 and a title row of 40, the table is
    // 1920 - 160 - 40 - 600 = 1120 high and reaches from y 680 to 1800.
    patientTable->setContentSize(
        ge::Size(W - toolbarWidth, H - 2 * titleBarHeight - titleRowHeight - studyAreaHeight));
    patientTable->setPosition(ge::Vec2(toolbarWidth, studyAreaHeight + titleBarHeight));
  } else {
    const float w = W - toolbarWidth;
    // A large screen keeps at least 600 for the studies: with W 1900, w is 1820 and a list of 1350
    // would leave 470, so the list shrinks to 1220. Other landscape screens give the list half of
    // the width.
    if (!large) {
      listPanelWidth = w * 0.5f;
    } else if (w - listPanelWidth < 600) {
      listPanelWidth = w - 600;
    }
    patientTable->setContentSize(ge::Size(listPanelWidth, H - titleBarHeight - titleRowHeight));
    patientTable->setPosition(ge::Vec2(toolbarWidth, 0));
  }
  patientTable->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
  patientTable->setAnchorPoint(ge::Vec2(0, 0));
  patientTable->delegate = this;
  setHighlightColor(config->getThemeColor().highlight);
  // The delegate must be set by now, since the table gets its cells and their sizes from it.
  patientTable->reloadData();

  // Controls.
  auto click = [this](ge::Ref* sender) { onButtonClicked(sender); };
  if (auto* check = dynamic_cast<ge::ui::CheckBox*>(getDescendantByName("chkMultiSel"))) {
    check->setSelected(false);
    check->addEventListener([this](ge::Ref* sender, ge::ui::CheckBox::EventType type) {
      onMultiSelectChanged(sender, static_cast<int>(type));
    });
  }
  // The search covers the whole panel, so buttons in the title row are found too. A name that the
  // chosen layout lacks gives null, which wireButton skips.
  for (const char* name : {"importImage", "logo", "btnDel", "btnMenu", "btnCloud", "btnUpload",
                           "btnReceive", "btnProject", "btnShare", "search"})
    browseTools::wireButton(browseTools::findButton(this, name), true, click);
  if (ge::ui::Button* wifi = browseTools::findButton(this, "wifi")) {
    wifi->setScale(0.8f);
    browseTools::wireButton(wifi, true, click);
    wifi->setLocalZOrder(1000);
  }
  for (const char* name : {"filter", "btnStart", "btnSend"}) {
    ge::ui::Button* button = browseTools::findButton(this, name);
    browseTools::wireButton(button, true, click);
    if (button != nullptr) button->setLocalZOrder(1000);
  }
  for (const char* name : {"btnFavorite", "btnHelp"}) {
    ge::ui::Button* button = browseTools::findButton(this, name);
    browseTools::wireButton(button, false, click);
    if (button != nullptr) button->setLocalZOrder(1000);
  }

  // The filter field: an edit box takes the place holder's place.
  if (auto* field = dynamic_cast<ge::ui::TextField*>(layout->getChildByName("editFilter"))) {
    ge::Size boxSize = field->getContentSize();
    boxSize.height += 5;
    ge::ui::Scale9Sprite* background =
        ge::ui::Scale9Sprite::createWithSpriteFrameName("uitoolres/editfocuspc.png", ge::Rect(5, 5, 40, 40));
    KyUI::KyEditBox* box = KyUI::KyEditBox::create(boxSize, background);
    if (box != nullptr) {
      box->setPosition(field->getPosition());
      box->setAnchorPoint(field->getAnchorPoint());
      layout->addChild(box, field->getLocalZOrder());
      const AppTheme& theme = config->getThemeColor();
      box->setFontColor(theme.text);
      box->setFontSize(field->getFontSize());
      box->setPlaceholderFontSize(field->getFontSize());
      box->setPlaceholderFontColor(theme.placeholder);
      box->setPlaceHolder(config->getText("patient_filter").c_str());
      // onFilterButton and endFilterEditing look the box up by this name, which keeps it apart
      // from the place holder "editFilter".
      box->setName("editFilterPC");
      box->setDelegate(this);
    }
    // Removed last, because the box copies its place, order and font size, and the layout may hold
    // the only reference to it.
    field->removeFromParent();
  }

  updateNoDataHint();
  const std::string account = login::getLoggedInId();
  if (KyUI::isDesktopPlatform() && !account.empty()) links_.cloud().load(account);
}

// Scoped messages are observed with this panel as the scope, the same object that the row menu and
// confirmDelete take as target, so the menus of another list do not act here. The unscoped ones
// are observed with null in its place. An id added to the message lists also needs its case in
// onNotification.
void patientList::registerObservers() {
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : browseMessage::kPatientListUnscoped)
    centre->addObserver(this, nullptr, callback, id, nullptr);
  for (int id : browseMessage::kPatientListScoped) centre->addObserver(this, this, callback, id, nullptr);
}

void patientList::cleanup() {
  KyUI::KyLayout::cleanup();
  if (importer != nullptr) {
    importer->release();
    importer = nullptr;
  }
  // The callbacks capture the panel as a plain pointer, so they have to be removed before it is
  // destroyed. The same holds for the requests cancelled below.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  cancelHttpRequests();
  if (browseTools::studyDatabase() != nullptr)
    browseTools::studyDatabase()->cancelRequestsFor(this);
}

// ---- rows --------------------------------------------------------------------------------

patientList::listObject* patientList::rowAt(int index) const {
  return patientTable == nullptr ? nullptr : dynamic_cast<listObject*>(patientTable->getItem(index));
}

// Appends a row for each line of the result; rows already in the table stay. The columns are read
// by number, so the query and this method must change together. Column 8 holds a series path, from
// which the patient's folder is taken.
void patientList::onPatientsLoaded(KyUI::KyDBDataModel* table) {
  if (patientTable == nullptr || table == nullptr) return;
  const int count = table->getRowCount();
  for (int i = 0; i < count; ++i) {
    auto* row = new (std::nothrow) listObject();
    if (row == nullptr) continue;
    row->autorelease();
    row->ID = textOf(table, i, 0);
    row->patientIDHospital = textOf(table, i, 1);
    row->name = textOf(table, i, 2);
    row->birthday = textOf(table, i, 3);
    row->sex = textOf(table, i, 4);
    row->updateTime = textOf(table, i, 5);
    row->seriesTime = dateTimeHead(textOf(table, i, 6));
    row->studyDesc = textOf(table, i, 7);
    row->folder = patientFolderOf(textOf(table, i, 8));
    // The table gives the counts as text; atoi turns a text that does not begin with a number into
    // 0.
    row->studyCount = static_cast<unsigned>(std::atoi(textOf(table, i, 9).c_str()));
    row->seriesCount = static_cast<unsigned>(std::atoi(textOf(table, i, 10).c_str()));
    row->imageCount = static_cast<unsigned>(std::atoi(textOf(table, i, 11).c_str()));
    row->order = rowOrderCounter + i;
    patientTable->pushBackItem(row);
  }
  if (count > 0) statApplication::getInstance()->addEvent(19, std::to_string(count));
  updateNoDataHint();
  if (patientTable->getItemCount() > 0) {
    patientTable->selectIndex(0);
    // Opens the first patient as if it had been touched. The portrait layout is left out, since a
    // touch there pushes a new scene. Elsewhere the point is not looked at, so (1, 1) will do.
    if (!AppConfig::getInstance()->usesPortraitLayout())
      tableCellTouched(patientTable, patientTable->getOrCreateCell(0), ge::Vec2(1, 1));
  }
}

// Counts one saved image for its patient, looking first in the table, then among the hidden rows,
// and otherwise adding a new row on top. The study and series numbers of the summary are added to
// the counts: with "0" and "1", a row showing 1-2-40 becomes 1-3-41.
void patientList::onFileSaved(const std::string& summary) {
  if (patientTable == nullptr) return;
  const std::string id = KyUI::UIJson::getJsonString(summary, "patientID");
  auto number = [&](const char* key) {
    return static_cast<unsigned>(std::atoi(KyUI::UIJson::getJsonString(summary, key).c_str()));
  };
  for (int i = 0; i < patientTable->getItemCount(); ++i) {
    listObject* row = rowAt(i);
    if (row == nullptr || row->ID != id) continue;
    row->studyCount += number("studyNumber");
    row->seriesCount += number("seriesNumber");
    row->imageCount += 1;
    row->hasNewFiles = true;
    patientTable->updateCellAtIndex(i);
    return;
  }
  // A row the filter hides counts the file too, instead of getting a twin.
  for (listObject* row : hiddenRows) {
    if (row->ID != id) continue;
    row->studyCount += number("studyNumber");
    row->seriesCount += number("seriesNumber");
    row->imageCount += 1;
    row->hasNewFiles = true;
    return;
  }
  auto* row = new (std::nothrow) listObject();
  if (row == nullptr) return;
  row->autorelease();
  row->ID = id;
  row->name = KyUI::UIJson::getJsonString(summary, "name");
  row->patientIDHospital = KyUI::UIJson::getJsonString(summary, "patientIDHospital");
  // The summary's birthday is turned into display form here, whereas rows from the query show
  // theirs as it comes.
  row->birthday = dcmSDK::displayDate(KyUI::UIJson::getJsonString(summary, "birthday"));
  row->sex = KyUI::UIJson::getJsonString(summary, "sex");
  row->updateTime = dateTimeHead(KyUI::UIJson::getJsonString(summary, "updateTime"));
  row->seriesTime = dateTimeHead(KyUI::UIJson::getJsonString(summary, "studyDate"));
  row->studyDesc = KyUI::UIJson::getJsonString(summary, "studyDesc");
  row->studyCount = number("studyNumber");
  row->seriesCount = number("seriesNumber");
  row->imageCount = 1;
  row->folder = patientFolderOf(KyUI::UIJson::getJsonString(summary, "dcmFolder"));
  row->hasNewFiles = true;
  // Lower than the number of any row so far, to match the place at index 0. Without it,
  // mergeHiddenRows would put the row elsewhere after a filter.
  row->order = --rowOrderCounter;
  patientTable->insertItem(0, row);
  updateNoDataHint();
}

void patientList::onPatientChanged(const std::string& patientID) {
  if (patientTable == nullptr) return;
  dicomDB* db = browseTools::studyDatabase();
  // Without a database the patient counts as gone too, and the row is removed.
  const bool gone = db == nullptr || !db->hasPatient(patientID);
  // A patient that keeps studies shows what is left of them: the row's counts are read
  // again, for deleted studies are counted nowhere else.
  auto recount = [&](listObject* row) {
    unsigned studies = 0, series = 0, images = 0;
    // When the counts cannot be read, the row keeps its old ones and is not redrawn.
    if (db == nullptr || !db->countPatient(patientID, &studies, &series, &images)) return false;
    row->studyCount = studies;
    row->seriesCount = series;
    row->imageCount = images;
    return true;
  };
  for (int i = 0; i < patientTable->getItemCount(); ++i) {
    listObject* row = rowAt(i);
    if (row == nullptr || row->ID != patientID) continue;
    if (gone) {
      patientTable->removeItemAt(i);
      updateNoDataHint();
    } else if (recount(row)) {
      patientTable->updateCellAtIndex(i);
    }
    // An ID has one row at most, shown or hidden, so the search ends here. It also keeps the loop
    // from going on with an index that the removal has shifted.
    return;
  }
  // A row the filter hides goes or is counted again too, not only once it shows again.
  for (listObject* row : hiddenRows) {
    if (row->ID != patientID) continue;
    if (gone)
      hiddenRows.eraseObject(row);
    else
      recount(row);
    // Leaving at once is needed after the erase, which makes the loop's iterator invalid.
    return;
  }
}

// The test for a large landscape or portrait screen is the same as in tableCellAtIndex, where it
// picks the cell's layout, so both must change together: 35 goes with patientRecordBS.gsb and 105
// with patientRecord.gsb.
ge::Size patientList::tableCellSizeForIndex(KyUI::KyTableView*, int, ge::Ref*) {
  if (KyUI::isLargeLandscapeScreen() || KyUI::isPortraitScreen())
    return ge::Size(getContentSize().width, 35);
  const float width =
      AppConfig::getInstance()->usesPortraitLayout() ? getContentSize().width : listPanelWidth;
  return ge::Size(width, 105);
}

// Takes the cell already shown for the index, then a spare one, and builds a new one only when
// there is neither. A spare cell may still show another patient, so all the texts and the mark are
// set again each time.
KyUI::KyTableViewCell* patientList::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                     const ge::Size& size) {
  listObject* row = dynamic_cast<listObject*>(table->getItem(index));
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  ge::Node* content = nullptr;
  if (cell != nullptr) {
    content = cell->getChildByTag(kContentTag);
    // A cell whose layout did not load has no tagged content and stays blank.
    if (content == nullptr) return cell;
  } else {
    cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    const bool wide = KyUI::isLargeLandscapeScreen() || KyUI::isPortraitScreen();
    content = browseTools::loadLayout(wide ? "patientRecordBS.gsb" : "patientRecord.gsb", size.width,
                                      size.height, "");
    if (content == nullptr) return cell;
    cell->addChild(content);
  }
  if (row != nullptr) {
    browseTools::setChildText(content, "name", row->name);
    browseTools::setChildText(content, "id", row->patientIDHospital);
    browseTools::setChildText(content, "birthday", row->birthday);
    browseTools::setChildText(content, "sex", row->sex);
    browseTools::setChildText(content, "seriesDate", row->seriesTime);
    browseTools::setChildText(content, "desc", row->studyDesc);
    browseTools::setChildText(content, "imageNumber",
                              std::to_string(row->studyCount) + "-" + std::to_string(row->seriesCount) +
                                  "-" + std::to_string(row->imageCount));
    if (ge::Node* mark = content->getChildByName("newFiles")) mark->setVisible(row->hasNewFiles);
  }
  // The tag is how the content is found when the cell is used again.
  content->setTag(kContentTag);
  return cell;
}

ge::Node* patientList::studyPanel() const {
  if (patientTable == nullptr || patientTable->getParent() == nullptr) return nullptr;
  return patientTable->getParent()->getChildByName(kStudyPanelName);
}

// Opens the studies of the touched row: in the portrait layout as a new scene, otherwise in the
// study panel, which is made on the first touch and reused after that. In the portrait layout only
// the right-hand 64 points of a row open it: in a table 400 wide, a touch at x 335 is ignored and
// one at 336 counts.
void patientList::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                   const ge::Vec2& point) {
  const bool phone = AppConfig::getInstance()->usesPortraitLayout();
  if (phone && point.x < table->getContentSize().width - 64) return;
  endFilterEditing();
  const int index = cell == nullptr ? -1 : static_cast<int>(cell->getIdx());
  listObject* row = rowAt(index);
  if (row == nullptr) return;
  // Opening the patient clears the mark that onFileSaved set, and the row is then redrawn without
  // it.
  row->hasNewFiles = false;
  patientTable->updateItem(row);
  if (phone) {
    ge::Scene* scene = studyList::createScene(layoutMode, links_);
    if (auto* panel = dynamic_cast<studyList*>(scene->getChildByTag(kContentTag))) panel->setPatient(row->ID);
    ge::Director::getInstance()->pushScene(scene);
    return;
  }
  if (auto* panel = dynamic_cast<studyList*>(studyPanel())) {
    panel->setPatient(row->ID);
    return;
  }
  studyList* panel = studyList::create(links_);
  if (panel == nullptr) return;
  const ge::Size size = getContentSize();
  if (KyUI::isPortraitScreen()) {
    panel->setContentSize(ge::Size(size.width, studyAreaHeight));
    panel->setPosition(ge::Vec2(0, 0));
  } else {
    panel->setContentSize(
        ge::Size(size.width - listPanelWidth - toolbarWidth - 1, size.height - titleBarHeight));
    panel->setPosition(ge::Vec2(listPanelWidth + toolbarWidth + 2, 0));
  }
  // With the anchor at the lower-left corner, the positions set above are the panel's lower-left
  // corner.
  panel->setAnchorPoint(ge::Vec2(0, 0));
  panel->setName(kStudyPanelName);
  panel->setLocalZOrder(patientTable->getLocalZOrder());
  panel->buildLayout(3);
  panel->setPatient(row->ID);
  patientTable->getParent()->addChild(panel);
}

void patientList::tableCellLeftMenu(KyUI::KyTableView*, KyUI::KyTableViewMenu* menu) {
  // Desktop rows have no swipe menu.
  if (menu != nullptr) menu->setVisible(false);
}

// The picture is made on the first call and found by its name afterwards, so later calls after a
// load, an insertion or a removal only show or hide it.
void patientList::updateNoDataHint() {
  if (patientTable == nullptr) return;
  ge::Node* hint = getChildByName("nodata");
  if (hint == nullptr) {
    hint = ge::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png");
    if (hint == nullptr) return;
    addChild(hint, patientTable->getLocalZOrder() + 10, "nodata");
    hint->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    hint->setPosition(ge::Vec2(getContentSize().width / 2, getContentSize().height / 2));
  }
  hint->setVisible(patientTable->getItemCount() <= 0);
}

// ---- filter ------------------------------------------------------------------------------

void patientList::mergeHiddenRows() {
  if (patientTable == nullptr) return;
  ge::Vector<ge::Ref*>& items = patientTable->getItems();
  for (listObject* row : hiddenRows) {
    // The row goes before the first shown row with a higher order, or to the end if there is none.
    // With 10000 and 10003 shown, a hidden 10001 is put at index 1 and a hidden 10005 at the end.
    ssize_t at = static_cast<ssize_t>(items.size());
    for (ssize_t i = 0; i < static_cast<ssize_t>(items.size()); ++i) {
      auto* shown = dynamic_cast<listObject*>(items.at(i));
      if (shown != nullptr && shown->order > row->order) {
        at = i;
        break;
      }
    }
    items.insert(at, row);
  }
  // Cleared only now that the items hold the rows. The items were changed directly, so the caller
  // has to reload the table.
  hiddenRows.clear();
}

// Shows the rows whose name contains the text and moves the others to hiddenRows; an empty text
// brings them all back. The caller's string is upper-cased in place. The button's user string
// records the state, "1" for filtered and "0" for not, and onFilterButton decides by it.
void patientList::applyFilter(ge::Node* filterButton, std::string& text) {
  if (patientTable == nullptr) return;
  text = browseTools::upperAscii(text);
  auto* button = dynamic_cast<ge::ui::Button*>(filterButton);
  if (text.empty()) {
    browseTools::setButtonFrame(button, "imgs/filter.png", false);
    if (filterButton != nullptr) filterButton->setUserString("0");
    mergeHiddenRows();
    patientTable->reloadData();
    showStudiesOfShownRow();
    return;
  }
  browseTools::setButtonFrame(button, "imgs/removefilter.png", false);
  if (filterButton != nullptr) filterButton->setUserString("1");
  // Bringing the hidden rows back first lets a new text search all patients, not just those the
  // former filter left.
  mergeHiddenRows();
  ge::Vector<ge::Ref*>& items = patientTable->getItems();
  ge::Vector<ge::Ref*> matches;
  for (ge::Ref* item : items) {
    auto* row = dynamic_cast<listObject*>(item);
    if (row == nullptr) continue;
    // Both sides are upper-cased, so "test" finds "Phantom Test 2". Letters outside ASCII match
    // only in the same case.
    if (browseTools::upperAscii(row->name).find(text) != std::string::npos)
      matches.pushBack(row);
    else
      hiddenRows.pushBack(row);
  }
  // The rows outlive this, since each is held by matches or hiddenRows.
  items.clear();
  for (ge::Ref* row : matches) items.pushBack(row);
  patientTable->reloadData();
  showStudiesOfShownRow();
}

void patientList::showStudiesOfShownRow() {
  auto* panel = dynamic_cast<studyList*>(studyPanel());
  // Without a panel, or with one that shows nobody, there is nothing to bring into line, so
  // filtering alone opens no patient.
  if (panel == nullptr || panel->getPatient().empty()) return;
  for (int i = 0; i < patientTable->getItemCount(); ++i)
    if (rowAt(i) != nullptr && rowAt(i)->ID == panel->getPatient()) return;
  // The patient shown is hidden: the first row shown opens, as the first row does on
  // loading; with none the panel shows nobody.
  if (patientTable->getItemCount() == 0) {
    panel->showNoPatient();
    return;
  }
  patientTable->selectIndex(0);
  tableCellTouched(patientTable, patientTable->getOrCreateCell(0), ge::Vec2(1, 1));
}

void patientList::onFilterFieldEvent(ge::Ref* sender, int eventType) {
  // Other events of the field, such as typing, do not filter.
  if (eventType != static_cast<int>(KyUI::KyTextField::EventType::ENTER)) return;
  auto* field = dynamic_cast<KyUI::KyTextField*>(sender);
  ge::Node* button = getDescendantByName("filter");
  if (field == nullptr || button == nullptr) return;
  std::string text = field->getString();
  applyFilter(button, text);
}

// Typing leaves the table alone; the text is applied in editBoxReturn.
void patientList::editBoxTextChanged(ge::ui::EditBox*, const std::string&) {}

void patientList::editBoxReturn(ge::ui::EditBox* box) {
  ge::Node* button = getDescendantByName("filter");
  if (button == nullptr || box == nullptr) return;
  std::string text = box->getText();
  applyFilter(button, text);
  // The time in milliseconds lets onFilterButton recognise the click that ended this editing.
  box->setUserString(std::to_string(KyUI::getCurrentMicroseconds() / 1000));
}

void patientList::endFilterEditing() {
  if (auto* box = dynamic_cast<ge::ui::EditBox*>(getDescendantByName("editFilterPC"))) box->closeKeyboard();
}

// One button both applies and removes the filter, by the state that applyFilter left on it. Any
// user string but "1", as before the first filter, counts as not applied.
void patientList::onFilterButton(ge::Node* button) {
  const bool applied = button->getUserString() == "1";
  if (AppConfig::getInstance()->usesPortraitLayout()) {
    // Phones ask for the text in the search panel, which answers with 2071.
    if (applied) {
      std::string none;
      applyFilter(button, none);
    } else if (searchUI* search = searchUI::createWindow()) {
      search->target = this;
      search->answerId = browseMessage::kFilterText;
    }
    return;
  }
  auto* box = dynamic_cast<ge::ui::EditBox*>(getDescendantByName("editFilterPC"));
  if (applied) {
    if (box != nullptr) {
      const uint64_t stored = std::strtoull(box->getUserString().c_str(), nullptr, 10);
      // A click on the button also ends the editing, and editBoxReturn has then just applied the
      // filter; without this test the same click would remove it again. With 5000 stored, clicks
      // before 5100 are ignored. A stored text without digits reads as 0 and holds no click back.
      if (KyUI::getCurrentMicroseconds() / 1000 < stored + 100) return;
      box->setText("");
    }
    if (auto* field = dynamic_cast<ge::ui::TextField*>(getDescendantByName("editFilter"))) field->setString("");
    std::string none;
    applyFilter(button, none);
    return;
  }
  // Without a filter: the text of the field. The desktop's edit box has applied its text
  // already, when the click ended its editing.
  auto* field = dynamic_cast<ge::ui::TextField*>(button->getParent() != nullptr
                                                      ? button->getParent()->getChildByName("editFilter")
                                                      : nullptr);
  if (field == nullptr) return;
  std::string text = field->getString();
  // An empty text would mean removing the filter, and none is applied here.
  if (!text.empty()) applyFilter(button, text);
}
