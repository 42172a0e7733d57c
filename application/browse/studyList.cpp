/*
 * Drives a panel that lists one patient's studies with their series beneath, a strip of thumbnails
 * and, off the phone, a table of protocols. setPatient or the end of the enter transition starts a
 * database request; onStudiesLoaded turns the answer into rows, and touches on those rows fill the
 * strip and the protocols. New-series notices patch the same rows, but are held in pendingNotices
 * until loaded is set. The flags needsLoad, loading and loaded decide which of these steps may
 * run. Buttons, swipe menus and row menus end in onButton or onNotification, which work out the
 * cell meant before acting on it.
 */
#include "application/browse/studyList.h"

#include <cstdlib>
#include <new>

#include "application/browse/browseMessages.h"
#include "application/browse/browseTools.h"
#include "application/browsing/favoriteList.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/appleMenu.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/viewer/firstSliceRead.h"
#include "application/viewer/imageViewerPhone.h"
#include "application/viewer/viewerScenes.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/renderer/TextureCache.h"
#include "engine/ui/Button.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KySpriteView.h"
#include "public/kyui/KyStringFunctions.h"

namespace bm = browseMessage;

namespace {
// A tablet does not count as a phone: it gets the same arrangement as the desktop, protocol table
// included.
bool phoneLayout() { return !KyUI::isDesktopPlatform() && !KyUI::isTabletDevice(); }
bool androidPhone() { return KyUI::isAndroidPlatform() && KyUI::isMobileLayout(); }
// Asks AppConfig, not the device or the screen, so its answer need not agree with phoneLayout or
// KyUI::isPortraitScreen.
bool portraitLayout() { return AppConfig::getInstance()->usesPortraitLayout(); }

// "2" before "10"; texts that are not numbers by byte order.
bool sortsBefore(const std::string& number, const std::string& other) {
  // Both texts must be numbers for a comparison by value; a number against a plain text falls
  // through to byte order.
  if (KyUI::isNumberString(number) && KyUI::isNumberString(other))
    return std::atoi(number.c_str()) < std::atoi(other.c_str());
  return number < other;
}

// At most 40 bytes whole, else the first and last 20 around "...".
std::string shortDescription(const std::string& desc) {
  if (desc.size() <= 40) return desc;
  return browseTools::utf8Head(desc, 20) + "..." + browseTools::utf8Tail(desc, 20);
}
}  // namespace

// The links are stored only after initAutoreleased has returned, so code that runs during
// initialisation must not rely on links_.
studyList* studyList::create(const screenLinks& links) {
  studyList* panel = KyUI::initAutoreleased(new (std::nothrow) studyList());
  if (panel != nullptr) panel->links_ = links;
  return panel;
}

// The size must be set before buildLayout, which places everything from getContentSize. If the
// panel can't be made, the caller still gets the scene, only without a panel in it.
ge::Scene* studyList::createScene(int layoutMode, const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  studyList* panel = create(links);
  if (scene == nullptr || panel == nullptr) return scene;
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->buildLayout(layoutMode);
  panel->setTag(kPanelTag);
  scene->addChild(panel);
  scene->enableEscapeToClose();
  return scene;
}

// cleanup may have run by now; its observing flag makes the second call skip the unregistering.
// The release balances the retain in tableCellMouseEvent.
studyList::~studyList() {
  cleanup();
  if (menuRow != nullptr) menuRow->release();
}

bool studyList::init() {
  if (!ge::Layer::init()) return false;
  browseTools::addEvent(5);
  // Both heights must be known before buildLayout, which cuts the study list to what they leave
  // over.
  stripHeight = portraitLayout() ? 300 : 140;
  barHeight = androidPhone() ? 80 : 100;
  auto* centre = KyUI::KyNotificationCenter::getInstance();
  auto callback = [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
    onNotification(sender, id, data);
  };
  for (int id : {bm::kNewSeries, bm::kThumbnailsMade, bm::kPatientDeleted})
    centre->addObserver(this, nullptr, callback, id, nullptr);
  for (int id : {bm::kUploadChosen, bm::kAnonymiseSeries, bm::kSendSeries, bm::kUploadSeries, bm::kShareSeries,
                 bm::kConfirmDeleteSeries, bm::kDeleteSeries})
    centre->addObserver(this, this, callback, id, nullptr);
  // Tells cleanup that there are observers to remove. It stays unset when the base init fails.
  observing = true;
  return true;
}

// If the layout can't be loaded, the method stops before either table is created. That is why the
// other methods test studyTable and protocolTable for null, and on the phone protocolTable is not
// created at all.
void studyList::buildLayout(int) {
  const ge::Size size = getContentSize();
  const char* file = androidPhone() ? "studyList_android.gsb" : "studyList.gsb";
  ge::Node* layout = browseTools::loadLayout(file, size.width, size.height, "studyList");
  if (layout == nullptr) return;
  addChild(layout);

  studyTable = KyUI::KyListView::create();
  addChild(studyTable);
  studyTable->blueIndicator = true;
  if (phoneLayout()) {
    // The list gives up the bar above and the strip below: a panel 1334 high with a bar of 80 and
    // a strip of 300 leaves 954.
    studyTable->setContentSize(ge::Size(size.width, size.height - barHeight - stripHeight));
    studyTable->setSwipeParameters(0.2f, 0.4f, 0.5f);
  } else {
    studyTable->setContentSize(ge::Size(size.width - protocolWidth, size.height - stripHeight));
    studyTable->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
    protocolTable = KyUI::KyListView::create();
    addChild(protocolTable, getLocalZOrder() + 1);
    protocolTable->blueIndicator = true;
    protocolTable->setContentSize(ge::Size(protocolWidth, size.height - 40));
    protocolTable->setAnchorPoint(ge::Vec2(0, 0));
    protocolTable->setPosition(ge::Vec2(size.width - protocolWidth + 1, 0));
    protocolTable->delegate = this;
    protocolTable->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
  }
  studyTable->setAnchorPoint(ge::Vec2(0, 0));
  // The anchor is the lower left corner, so this lifts the list clear of the thumbnail strip at
  // the bottom.
  studyTable->setPosition(ge::Vec2(0, stripHeight));
  // The delegate has to be in place before reloadData, since this panel supplies the cells and
  // their sizes.
  studyTable->delegate = this;
  setHighlightColor(AppConfig::getInstance()->getThemeColor().highlight);
  studyTable->reloadData();

  auto click = [this](ge::Ref* sender) { onButton(sender); };
  browseTools::wireButton(browseTools::findButton(this, "goBack"), false, click);
  for (const char* name : {"btnFavorite", "btnDel", "btnShare", "btnUpload", "wifi"}) {
    ge::ui::Button* button = browseTools::findButton(this, name);
    browseTools::wireButton(button, true, click);
    if (button != nullptr) button->setLocalZOrder(1000);
  }

  thumbnailSize = 1;
  if (!phoneLayout()) {
    // Six square places share the width left of the protocols, limited by the strip's height. With
    // 1200 points of width and a strip of 140, the edge is min(200, 140) = 140, the thumbnails
    // measure 130 and their centres stand at 70, 210 and so on up to 770.
    const float edge = std::min((size.width - protocolWidth) / 6, stripHeight);
    thumbnailSize = edge - 10;
    for (int i = 0; i < 6; ++i) {
      if (ge::Node* node = getDescendantByName("thrumb" + std::to_string(i))) {
        node->setVisible(false);
        node->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
        node->setPosition(ge::Vec2((i + 0.5f) * edge, stripHeight * 0.5f));
      }
    }
  } else {
    // Sized for three columns in two rows: a width of 750 and a strip of 300 give min(250, 150) -
    // 10 = 140.
    thumbnailSize = std::min(size.width / 3, stripHeight * 0.5f) - 10;
  }
  showThumbnails("");
}

// Without a database or a patient nothing is requested and loading stays false, so a later
// setPatient is not made to wait. The panel itself is passed along with the request, and cleanup
// and showNoPatient cancel by that same pointer.
void studyList::requestStudies() {
  dicomDB* db = browseTools::studyDatabase();
  if (db == nullptr || patientId.empty()) return;
  // Set ahead of the request, so that onStudiesLoaded can clear it however early the answer comes.
  loading = true;
  db->requestStudies([this](KyUI::KyDBDataModel* table) { onStudiesLoaded(table); }, patientId, this);
}

// The first load waits for the end of the transition. needsLoad is cleared then, so a later return
// to this panel keeps its rows and only starts the read-ahead again, which onExit had cleared.
void studyList::onEnterTransitionDidFinish() {
  ge::Layer::onEnterTransitionDidFinish();
  if (loaded) readAheadFirstSlice();  // back from the viewer
  if (!needsLoad) return;
  needsLoad = false;
  requestStudies();
}

// Handles three states: no patient yet, a load under way, and a patient already shown. Asking
// again for the patient already shown does nothing.
void studyList::setPatient(const std::string& patientID) {
  if (patientId.empty() && !loading) {
    patientId = patientID;
    // While needsLoad is still set, storing the ID is enough: onEnterTransitionDidFinish makes the
    // request.
    if (!needsLoad) requestStudies();
    return;
  }
  if (loading) {
    // Shown once the running load is in; the latest wish wins.
    nextPatientId = patientID == patientId ? std::string() : patientID;
    return;
  }
  if (patientID == patientId) return;
  // With loaded unset, notices that arrive before the new patient's rows are kept for later
  // instead of being applied to a list that is being replaced.
  loaded = false;
  pendingNotices.clear();
  patientId = patientID;
  if (studyTable != nullptr) studyTable->recycleAllCells();
  hideThumbnails();
  requestStudies();
}

void studyList::showNoPatient() {
  // A load under way is for the patient that goes: it is not delivered.
  if (loading)
    if (dicomDB* db = browseTools::studyDatabase()) db->cancelRequestsFor(this);
  // Because the cancelled load no longer reports back, the flag must be cleared here; otherwise
  // the next setPatient would queue its patient behind a load that never ends. The empty patientId
  // then makes that call take its first branch.
  loading = false;
  nextPatientId.clear();
  pendingNotices.clear();
  patientId.clear();
  emptyPanel();
}

void studyList::setMultiSelect(bool multi) {
  if (studyTable != nullptr) studyTable->setMultiSelect(multi);
}

// Drops only what was prepared for opening the viewer. The rows and the observers stay, since the
// panel may be entered again.
void studyList::onExit() {
  ge::Layer::onExit();
  if (readAhead != nullptr) readAhead->clear();
  dropPreparedViewerScene();
  browseTools::addEvent(6);
}

// Can run twice, once from the engine and once from the destructor, so everything after the
// observing test happens a single time. Removing the observers and cancelling the requests matters
// because their callbacks hold a bare pointer to this panel.
void studyList::cleanup() {
  ge::Layer::cleanup();
  readAhead.reset();
  dropPreparedViewerScene();
  if (!observing) return;
  observing = false;
  *alive = false;
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (KyUI::isMobileDevice()) {
    for (const std::string& path : thumbnailTextures)
      ge::TextureCache::getInstance()->removeTextureForKey(path);
    thumbnailTextures.clear();
  }
  if (dicomDB* db = browseTools::studyDatabase()) {
    db->cancelRequestsFor(this);
    db->setNewSeriesFlag(false);
  }
}

// ---- rows --------------------------------------------------------------------------------

studyList::listObject* studyList::rowAt(int index) const {
  return studyTable == nullptr ? nullptr : dynamic_cast<listObject*>(studyTable->getItem(index));
}

studyList::listObject* studyList::rowOf(KyUI::KyTableViewCell* cell) const {
  return cell == nullptr ? nullptr : rowAt(static_cast<int>(cell->getIdx()));
}

// Reads a flat table in which a study's record comes before the records of its series. The text
// "study" in column 0 marks a study; in other records that column is the series ID and the
// remaining columns have a different meaning.
void studyList::onStudiesLoaded(KyUI::KyDBDataModel* table) {
  std::string lastStudy;
  const int count = table != nullptr ? table->getRowCount() : 0;
  for (int i = 0; i < count; ++i) {
    if (table->getRowColumnCount(i) == 0) continue;
    auto* row = new (std::nothrow) listObject();
    if (row == nullptr) continue;
    row->autorelease();
    auto value = [&](int column) { return table->getString(i, column); };
    if (value(0) == "study") {
      row->kind = 0;
      row->studyID = value(1);
      row->patientID = value(2);
      row->studyIDHospital = value(3);
      row->studyDate = value(4);
      row->studyDesc = value(5);
      // Series that follow are placed under this study. A series record that comes before any
      // study finds lastStudy empty, and insertRow drops it.
      lastStudy = row->studyID;
    } else {
      row->kind = 1;
      row->seriesID = value(0);
      row->patientID = value(1);
      row->seriesDateTime = value(2);
      row->seriesDesc = value(3);
      row->path = value(4);
      row->imageCount = std::atoi(value(5).c_str());
      row->columns = std::atoi(value(6).c_str());
      row->rows = std::atoi(value(7).c_str());
      row->institution = value(8);
      row->modality = value(9);
      row->exposure = value(10);
      row->seriesNumber = value(11);
      row->studyID = value(12);
    }
    insertRow(lastStudy, row);
  }
  // Must precede the replay below: with loaded unset, onNewSeries would put each notice straight
  // back into pendingNotices. The replay walks a copy, as the member is emptied first.
  loaded = true;
  ge::Vector<KyUI::KyNotificationData*> notices = pendingNotices;
  pendingNotices.clear();
  for (KyUI::KyNotificationData* notice : notices) onNewSeries(notice);
  if (studyTable != nullptr && studyTable->getItemCount() >= 2) {
    // Row 0 is a study title, so the first series is expected at index 1. Touching it from code
    // fills the strip and the protocols; x = 1 keeps the point out of the right-hand zone that
    // opens the phone viewer.
    studyTable->selectIndex(1);
    tableCellTouched(studyTable, studyTable->getOrCreateCell(1), ge::Vec2(1, 1));
  }
  // Cleared before setPatient is called, which would otherwise only queue the waiting patient
  // again.
  loading = false;
  if (!nextPatientId.empty()) {
    // Copied because setPatient takes a reference and the member is emptied before the call.
    const std::string next = nextPatientId;
    nextPatientId.clear();
    setPatient(next);
  }
}

// Walks to the title of the study, then stops at the next title or at the first series that sorts
// after the new one. With a title at 0 and series 1, 2 and 10 at 1 to 3, series 3 goes in at index
// 3. Equal numbers keep their order of arrival. A study that isn't in the list yet is not found,
// so its title goes to the end.
void studyList::insertRow(const std::string& studyID, listObject* row) {
  if (studyTable == nullptr || studyID.empty() || row == nullptr) return;
  const int count = studyTable->getItemCount();
  int at = count;
  bool passed = false;
  for (int i = 0; i < count; ++i) {
    listObject* item = rowAt(i);
    if (item == nullptr) continue;
    if (!passed) {
      passed = item->kind == 0 && item->studyID == studyID;
      continue;
    }
    if (item->kind == 0 || sortsBefore(row->seriesNumber, item->seriesNumber)) {
      at = i;
      break;
    }
  }
  studyTable->insertItem(at, row);
}

// A notice for a series already listed adds one to its image count. Otherwise the missing rows are
// created from the JSON summary and the series is completed from the attached table by
// applySeriesRecord.
void studyList::onNewSeries(KyUI::KyNotificationData* data) {
  if (data == nullptr) return;
  if (!loaded) {
    pendingNotices.pushBack(data);
    return;
  }
  if (studyTable == nullptr) return;
  auto* table = static_cast<KyUI::KyDBDataModel*>(data->getData());
  const std::string& summary = data->getString();
  const std::string patient = KyUI::UIJson::getJsonString(summary, "patientID");
  const std::string study = KyUI::UIJson::getJsonString(summary, "studyID");
  const std::string series = KyUI::UIJson::getJsonString(summary, "seriesID");
  int studyPos = -1, seriesPos = -1;
  for (int i = 0; i < studyTable->getItemCount() && (studyPos < 0 || seriesPos < 0); ++i) {
    listObject* item = rowAt(i);
    if (item == nullptr) continue;
    // A single row of another patient shows that the notice is not for this list.
    if (item->patientID != patient) return;
    if (item->kind == 0 && item->studyID == study) studyPos = i;
    if (item->kind == 1 && item->seriesID == series) seriesPos = i;
  }
  if (studyPos >= 0 && seriesPos >= 0) {
    rowAt(seriesPos)->imageCount += 1;
    studyTable->updateCellAtIndex(seriesPos);
    return;
  }
  auto* seriesRow = new (std::nothrow) listObject();
  if (seriesRow == nullptr) return;
  seriesRow->autorelease();
  seriesRow->kind = 1;
  seriesRow->studyID = study;
  seriesRow->seriesID = series;
  seriesRow->patientID = patient;
  if (studyPos >= 0) {
    // The new series goes directly beneath its title, not in numeric order: its number is known
    // only once applySeriesRecord has run.
    studyTable->insertItem(studyPos + 1, seriesRow);
  } else {
    // An empty list has no row to compare the patient with in the loop above, so the notice is
    // checked against patientId here.
    if (studyTable->getItemCount() == 0 && patient != patientId) return;
    auto* studyRow = new (std::nothrow) listObject();
    if (studyRow == nullptr) return;
    studyRow->autorelease();
    studyRow->kind = 0;
    studyRow->studyID = study;
    studyRow->patientID = patient;
    studyRow->studyIDHospital = KyUI::UIJson::getJsonString(summary, "studyIDHospital");
    studyRow->studyDate = KyUI::UIJson::getJsonString(summary, "studyDate");
    studyRow->studyDesc = KyUI::UIJson::getJsonString(summary, "studyDesc");
    studyTable->insertItem(0, studyRow);
    studyTable->insertItem(1, seriesRow);
  }
  applySeriesRecord(table);
}

// Uses only the first record of the table. That record carries no patient ID, so from the date on
// its columns stand one lower than in onStudiesLoaded: the path is column 3 here and 4 there. The
// image count is replaced, not added to. Without a record the row keeps the few fields it has.
void studyList::applySeriesRecord(KyUI::KyDBDataModel* table) {
  if (studyTable == nullptr || table == nullptr || table->getRowCount() == 0) return;
  const std::string id = table->getString(0, 0);
  for (int i = 0; i < studyTable->getItemCount(); ++i) {
    listObject* row = rowAt(i);
    if (row == nullptr || row->kind != 1 || row->seriesID != id) continue;
    row->seriesDateTime = table->getString(0, 1);
    row->seriesDesc = table->getString(0, 2);
    row->path = table->getString(0, 3);
    row->imageCount = std::atoi(table->getString(0, 4).c_str());
    row->columns = std::atoi(table->getString(0, 5).c_str());
    row->rows = std::atoi(table->getString(0, 6).c_str());
    row->institution = table->getString(0, 7);
    row->modality = table->getString(0, 8);
    row->exposure = table->getString(0, 9);
    row->seriesNumber = table->getString(0, 10);
    studyTable->updateCellAtIndex(i);
    return;
  }
}

void studyList::emptyPanel() {
  if (studyTable != nullptr) studyTable->recycleAllCells();
  if (protocolTable != nullptr) protocolTable->recycleAllCells();
  hideThumbnails();
  thumbnailFolder.clear();
  // From here on, new-series notices are held back until another load completes.
  loaded = false;
}

// ---- cells -------------------------------------------------------------------------------

ge::Size studyList::tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref*) {
  const bool tall = KyUI::isPortraitScreen();
  if (table == protocolTable) return ge::Size(protocolWidth, tall ? protocolWidth * 0.7f : protocolWidth);
  if (table != studyTable) return ge::Size(0, 0);
  listObject* row = rowAt(index);
  if (row != nullptr && row->kind == 0)
    return ge::Size(getContentSize().width, portraitLayout() ? 60 : 50);
  // These heights go with the series layouts that tableCellAtIndex picks by the same
  // isPortraitScreen test, so the two places must change together.
  return ge::Size(getContentSize().width, tall ? 35 : 80);
}

// Prefers the cell already at this index, then a recycled one, and creates one only if neither
// exists. A reused cell still holds its old children, which are found by tag and refilled.
KyUI::KyTableViewCell* studyList::tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) {
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  const bool fresh = cell == nullptr;
  if (fresh) cell = KyUI::KyTableViewCell::create();
  if (cell == nullptr) return nullptr;

  if (table == protocolTable) {
    auto* protocol = dynamic_cast<protocalObject*>(table->getItem(index));
    auto* picture = dynamic_cast<KyUI::KySpriteView*>(cell->getChildByTag(100));
    auto* label = dynamic_cast<ge::Label*>(cell->getChildByTag(101));
    // Picture and caption are built together, so a missing picture stands for a cell not yet
    // filled.
    if (picture == nullptr) {
      picture = KyUI::KySpriteView::create();
      // The picture above, the caption in up to two lines below it.
      constexpr float kCaption = 48;
      if (picture != nullptr) {
        picture->setContentSize(ge::Size(protocolWidth, size.height - kCaption - 8));
        picture->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
        // In a cell 200 high the picture is 144 high and centred at 120, so it spans 48 to 192 and
        // leaves 8 free above. The caption below is centred at 26.
        picture->setPosition(ge::Vec2(size.width / 2, (size.height - kCaption - 8) / 2 + kCaption));
        picture->setTouchEnabled(false);
        cell->addChild(picture, 0, 100);
      }
      label = ge::Label::create("", "", 20, ge::Size(size.width - 4, kCaption), ge::TextHAlignment::CENTER,
                                ge::TextVAlignment::CENTER);
      if (label != nullptr) {
        label->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
        label->setPosition(ge::Vec2(size.width / 2, kCaption / 2 + 2));
        label->setTextColor(ge::Color4B(60, 60, 60, 255));
        cell->addChild(label, 0, 101);
      }
    }
    if (protocol != nullptr) {
      if (picture != nullptr) picture->setImage(protocol->file, 0);
      if (label != nullptr) label->setString(protocol->title);
    }
    return cell;
  }

  listObject* row = rowAt(index);
  if (row == nullptr) return cell;
  const bool study = row->kind == 0;
  // A recycled cell may have shown the other kind of row; without this, both layouts would lie on
  // top of each other.
  if (ge::Node* other = cell->getChildByTag(study ? kSeriesLayoutTag : kStudyLayoutTag)) other->removeFromParent();
  ge::Node* layout = cell->getChildByTag(study ? kStudyLayoutTag : kSeriesLayoutTag);
  if (layout == nullptr) {
    const char* file = study ? "studyRecordTitle.gsb"
                             : KyUI::isPortraitScreen() ? "studyRecordBS.gsb" : "studyRecord.gsb";
    layout = browseTools::loadLayout(file, size.width, size.height, "");
    if (layout == nullptr) return cell;
    cell->addChild(layout);
  }
  // Texts of any length end in "…" where a narrow window leaves their field too short.
  using browseTools::fitChildText;
  if (study) {
    fitChildText(layout, "id", row->studyIDHospital);
    fitChildText(layout, "time", row->studyDate);
    fitChildText(layout, "desc", row->studyDesc);
  } else {
    fitChildText(layout, "id", row->seriesNumber);
    fitChildText(layout, "seriesPara", row->exposure);
    // Columns come before rows: 512 columns, 256 rows and 120 images read "512x256 of 120".
    fitChildText(layout, "imageDesc", std::to_string(row->columns) + "x" + std::to_string(row->rows) + " of " +
                                          std::to_string(row->imageCount));
    fitChildText(layout, "hospital", row->institution);
    fitChildText(layout, "modality", row->modality);
    fitChildText(layout, "seriesDesc", shortDescription(row->seriesDesc));
  }
  // The tag is how the next call for this cell finds the layout again, or removes it when the kind
  // changes.
  layout->setTag(study ? kStudyLayoutTag : kSeriesLayoutTag);
  return cell;
}

// Touches in the protocol table arrive here too and are ignored.
void studyList::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell, const ge::Vec2& point) {
  if (table != studyTable) return;
  listObject* row = rowOf(cell);
  // On the phone the last 60 points of a series row open it in the phone viewer.
  if (portraitLayout() && point.x > studyTable->getContentSize().width - 60) {
    if (row != nullptr && row->kind == 1) openPhoneViewer(row);
    return;
  }
  if (row != nullptr) showSeriesThumbnails(row);
  refreshProtocols();
}

void studyList::openPhoneViewer(listObject* row) {
  ge::Scene* scene = imageViewer::createScene(row->path);
  if (scene == nullptr) return;
  // The links are handed over before the scene is pushed, so the viewer has them when it comes on
  // screen.
  if (auto* viewer = dynamic_cast<imageViewer*>(scene->getChildByName("imageViewer"))) viewer->setLinks(links_);
  ge::Director::getInstance()->pushScene(scene);
}

void studyList::tableCellMouseEvent(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell, const ge::Vec2& point) {
  if (table != studyTable) return;
  // The menu acts on the row it was opened on, which need not be the row touched last.
  listObject* row = rowOf(cell);
  // Retaining before releasing matters when the menu is opened twice on the same row: the other
  // order could free the row in between. The reference keeps the row alive even if the list drops
  // it while the menu is open.
  if (row != nullptr) row->retain();
  if (menuRow != nullptr) menuRow->release();
  menuRow = row;
  if (row != nullptr) {
    // The row clicked is the row shown, as after a touch: the strip and the protocols
    // follow the highlight.
    studyTable->selectIndex(static_cast<int>(cell->getIdx()));
    showSeriesThumbnails(row);
    refreshProtocols();
  }
  showCellMenu(point);
}

// Looks the row up by its pointer, because an index noted when the menu opened would be wrong once
// a new series has been inserted above it. If the row has left the list, or no menu row is set,
// cellOrTouched decides.
KyUI::KyTableViewCell* studyList::menuCell() {
  if (menuRow != nullptr && studyTable != nullptr)
    for (int i = 0; i < studyTable->getItemCount(); ++i)
      if (rowAt(i) == menuRow) return studyTable->getOrCreateCell(i);
  return cellOrTouched(nullptr);
}

void studyList::tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) {
  if (menu == nullptr) return;
  // Only the phone's series rows have a swipe menu.
  listObject* row = phoneLayout() && table == studyTable ? rowOf(menu->getCell()) : nullptr;
  ge::Node* tools = row != nullptr && row->kind == 1
                        ? ge::LayoutLoader::getInstance()->createNode("studyTool.gsb", AppConfig::layoutContentEncoded(),
                                                                      AppConfig::layoutNamesEncoded())
                        : nullptr;
  if (tools == nullptr) {
    // Study titles, other tables and a layout that fails to load all end here with the menu
    // hidden.
    menu->setVisible(false);
    return;
  }
  menu->addChild(tools);
  menu->setContentSize(ge::Size(tools->getContentSize().width, menu->getContentSize().height));
  // The buttons find their cell through the menu they sit in (onButton): the cell holds
  // the menu, so a cell held by its buttons would never be freed.
  auto click = [this](ge::Ref* sender) { onButton(sender); };
  for (const char* name : {"del", "cloudshare", "send", "share"})
    browseTools::wireButton(browseTools::findButton(tools, name), false, click);
}

// Climbs from the button through its parents to the enclosing swipe menu. A toolbar button has
// none and yields null.
KyUI::KyTableViewCell* studyList::swipeMenuCell(ge::Node* button) {
  for (ge::Node* node = button; node != nullptr; node = node->getParent())
    if (auto* menu = dynamic_cast<KyUI::KyTableViewMenu*>(node)) return menu->getCell();
  return nullptr;
}

// ---- buttons and notifications -----------------------------------------------------------

void studyList::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::Node*>(sender);
  if (button == nullptr) return;
  const std::string name = button->getName();
  // A swipe button acts on the cell it belongs to, whichever row is selected; for other buttons
  // cellOrTouched is given null and chooses.
  KyUI::KyTableViewCell* cell = cellOrTouched(swipeMenuCell(button));
  if (name == "btnFavorite") {
    ge::Scene* scene = portraitLayout() ? favoriteListPhone::createScene(links_) : favoriteList::createScene(links_);
    if (scene != nullptr) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "goBack") {
    ge::Director::getInstance()->popScene(0);
  } else if (name == "del" || name == "btnDel") {
    if (cell != nullptr && cell->getIdx() >= 0) confirmDelete(static_cast<int>(cell->getIdx()));
  } else if (name == "cloudshare" || name == "btnUpload") {
    if (cell == nullptr) return;
    // The phone asks first, and the choice comes back through onNotification as kUploadChosen;
    // elsewhere the upload starts at once.
    if (phoneLayout())
      askUpload();
    else
      uploadCloud(cell);
  } else if (name == "share" || name == "btnShare") {
    shareSeries(cell);
  } else if (name == "send" || name == "wifi") {
    if (!phoneLayout()) {
      sendSeries(cell);
    } else if (std::string folder, title; sendTarget(cell, &folder, &title)) {
      studyTable->closeCellMenu(true);
      links_.dicomNodes().showSendScene(folder, title);
    }
  }
}

void studyList::askUpload() {
  appleMenu* menu = appleMenu::create();
  if (menu == nullptr) return;
  AppConfig* config = AppConfig::getInstance();
  menu->addItem(config->getText("ui_btn_cloudup"), this, bm::kUploadChosen, "", "", 0, nullptr, 0, "");
  // This entry has no target and message 0, which matches no case in onNotification, so choosing
  // it uploads nothing.
  menu->addItem(config->getText("study_delete_2"), nullptr, 0, "", "", 0, nullptr, 0, "");
  menu->title = config->getText("ui_menu_title");
  menu->setupLayout();
}

void studyList::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string text = data != nullptr ? data->getString() : std::string();
  // Rests on the numeric order of the message IDs: one that should act on the row under the menu
  // must lie between these two, or it gets the cell from cellOrTouched instead.
  const bool fromRowMenu = messageId >= bm::kAnonymiseSeries && messageId <= bm::kConfirmDeleteSeries;
  KyUI::KyTableViewCell* cell = fromRowMenu ? menuCell() : cellOrTouched(nullptr);
  switch (messageId) {
    case bm::kNewSeries: onNewSeries(data); break;
    case bm::kThumbnailsMade: showThumbnails(text); break;
    case bm::kPatientDeleted:
      // The text is the ID of the deleted patient; the panel is emptied only if that is the one on
      // show.
      if (text == patientId) emptyPanel();
      break;
    case bm::kUploadChosen:
    case bm::kUploadSeries:
      if (cell != nullptr) uploadCloud(cell);
      break;
    case bm::kAnonymiseSeries: copySeries(cell); break;
    case bm::kSendSeries: sendSeries(cell); break;
    case bm::kShareSeries: shareSeries(cell); break;
    case bm::kConfirmDeleteSeries:
      if (cell != nullptr && cell->getIdx() >= 0) confirmDelete(static_cast<int>(cell->getIdx()));
      break;
    case bm::kDeleteSeries: deleteSeries(text); break;
    default: break;
  }
}
