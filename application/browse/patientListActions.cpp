// The patient list's commands, notifications, row actions, imports, account state and
// status marks.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "application/browse/browseMessages.h"
#include "application/browse/browseTools.h"
#include "application/browse/patientList.h"
#include "application/browse/studyList.h"
#include "application/browsing/favoriteList.h"
#include "application/dicomDB.h"
#include "application/importDcm.h"
#include "application/remoteview/httpServerNode.h"
#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/cloudAccount.h"
#include "application/shell/dicomNodeDirectory.h"
#include "application/shell/folderPlaces.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/login.h"
#include "application/shell/myaccount.h"
#include "engine/actions/ActionTransform.h"
#include "engine/base/Scheduler.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/TextField.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/kyui/KyActivity.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyMenu.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyRunableThread.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UILocalConfig.h"

namespace bm = browseMessage;

namespace {
// The count badges over the side bar's buttons: a dot and its number.
constexpr float kBadgeSize = 30;
constexpr float kBadgeFont = 20;
// The red of the dots, darkened under their white text.
const ge::Color3B kBadgeShade(200, 200, 200);
}  // namespace

// Null when the table is missing or reports no touched cell, so callers must test the answer
// before they read an index from it.
KyUI::KyTableViewCell* patientList::currentCell() const {
  return patientTable == nullptr ? nullptr : patientTable->getTouchedCell();
}

// Looks the row up again by the database ID that tableCellMouseEvent stored, because a filter or
// an import can move rows between the opening of the menu and the choice. With no stored ID, or
// with no shown row that has it, the touched cell is the answer.
KyUI::KyTableViewCell* patientList::menuCell() {
  // The table and the ID are tested in the loop condition, so a missing table or an empty ID skips
  // the search and falls through to currentCell().
  for (int i = 0; patientTable != nullptr && !menuRowId.empty() && i < patientTable->getItemCount(); ++i)
    if (rowAt(i) != nullptr && rowAt(i)->ID == menuRowId) return patientTable->getOrCreateCell(i);
  return currentCell();
}

// ---- notifications -----------------------------------------------------------------------

void patientList::onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
  // A message may come without data. It then reads as an empty text and the value 0, which the
  // cases below must be able to take: an unzip message without data counts as failed, for example.
  const std::string text = data != nullptr ? data->getString() : std::string();
  const int value = data != nullptr ? data->getIntValue() : 0;
  KyUI::KyTableViewCell* cell = currentCell();
  // -1 stands for no touched cell; the "del" action tests for it before it asks its question.
  const int index = cell != nullptr ? static_cast<int>(cell->getIdx()) : -1;
  auto* panel = dynamic_cast<studyList*>(studyPanel());
  switch (messageId) {
    case bm::kFavoriteImage:
    // -1 is no count: it tells updateFavoriteBadge to add one to the number it keeps on the
    // button.
    case bm::kFavoriteDicom: updateFavoriteBadge(-1); break;
    case bm::kRecordSaved: onFileSaved(text); break;
    case bm::kPatientChanged: onPatientChanged(text); break;
    case bm::kUnzipped: onUnzipped(value, text); break;
    // The object ID serves as a flag here: a value other than 0 lets the import delete its source,
    // while a message without data keeps it.
    case bm::kImportPath: importFromPath(text, data != nullptr && data->getObjectId() != 0); break;
    case bm::kForeground: autoLogin(); break;
    // One number drives two marks. 3 shows the badge with "3" and hides the bar, 0 hides both, and
    // a negative value hides the badge and shows the network bar.
    case bm::kNetworkDevices:
      updateSendBadge(value);
      showNetworkBar(value < 0);
      break;
    case bm::kLoginChanged: updateAccountButton(); break;
    case bm::kOutOfMemory: KyUI::showMessageBox("Memory is not enough.", 5); break;
    case bm::kSeriesPanelEntered: {
      // The answer carries the patient table itself. The reference made by new is given up after
      // the post, so whoever keeps the data longer must hold a reference of its own.
      auto* answer = new KyUI::KyNotificationData();
      answer->setObject(patientTable);
      KyUI::KyNotificationCenter::getInstance()->postNotification(this, bm::kPatientTable, answer, sender, true);
      answer->release();
      break;
    }
    case bm::kRemoteView:
      // A message without data switches the server on; it takes data with the value 0 to switch it
      // off.
      if (data == nullptr || value != 0) startWebServer();
      else removeChildByName("http_service");  // switched off: the node stops its server
      break;
    case bm::kOpenCloud:
      // Goes through the button's own handler, so the message does the same as a click, including
      // closing the main menu. A layout without this button ignores the message.
      if (ge::Node* button = getDescendantByName("btnCloud")) onButtonClicked(button);
      break;
    case bm::kSliceLoadFailed: KyUI::showMessageBox("Failed to load dicom file", 2); break;
    // The two upload messages differ in their row: this one takes the row touched last, the next
    // one the row on which the row menu was opened.
    case bm::kUploadChosen: uploadPatient(cell); break;
    case bm::kUploadPatient: uploadPatient(menuCell()); break;
    // Sent by the "patient" entry of the menu made in getActionTargetMenu; the text is the action
    // written into that entry. It acts on the touched row.
    case bm::kPatientAction:
      if (text == "del") {
        if (index >= 0) confirmDeletePatient(index);
      } else if (text == "share") {
        sharePatient(cell);
      } else if (text == "upload") {
        uploadPatient(cell);
      } else if (text == "send") {
        sendPatient(cell);
      }
      break;
    // The "series" entry of the same menu. The work is done by the study panel on its own
    // selection, so nothing happens when that panel is not there.
    case bm::kSeriesAction:
      if (panel == nullptr) break;
      if (text == "del") panel->confirmDeleteSelected();
      else if (text == "share") panel->shareSeries(nullptr);
      else if (text == "upload") panel->uploadCloud(nullptr);
      else if (text == "send") panel->sendSeries(nullptr);
      break;
    // The answer to confirmDeletePatient; the text is the patient's database ID.
    case bm::kDeletePatient: deletePatient(text); break;
    case bm::kSendPatient: sendPatient(menuCell()); break;
    case bm::kSharePatient: sharePatient(menuCell()); break;
    // The row menu's delete entry. It asks first; the deletion itself follows with kDeletePatient.
    case bm::kConfirmDeletePatient:
      if (KyUI::KyTableViewCell* target = menuCell())
        if (target->getIdx() >= 0) confirmDeletePatient(static_cast<int>(target->getIdx()));
      break;
    case bm::kFilterText:
      if (ge::Node* button = getDescendantByName("filter")) {
        // A copy, since applyFilter changes the text in place. An empty text is dropped here and
        // leaves the rows as they are.
        std::string typed = text;
        if (!typed.empty()) applyFilter(button, typed);
      }
      break;
    default: break;
  }
}

// The dot and the number are children of the button's parent, found again by name. They are made
// at the first positive count, then reused: later counts change the text, and a count of zero or
// less hides them without removing them.
void patientList::updateSendBadge(int value) {
  ge::Node* button = getDescendantByName("btnSend");
  if (button == nullptr || button->getParent() == nullptr) return;
  ge::Node* parent = button->getParent();
  ge::Node* label = parent->getChildByName("activeNodes");
  ge::Node* background = parent->getChildByName("activeNodesBK");
  if (value <= 0) {
    if (label != nullptr) label->setVisible(false);
    if (background != nullptr) background->setVisible(false);
    return;
  }
  if (auto* text = dynamic_cast<ge::Label*>(label)) {
    text->setVisible(true);
    if (background != nullptr) background->setVisible(true);
    text->setString(std::to_string(value));
    return;
  }
  // In the coordinates of the button's parent, which also holds the badge: 15 units left of and
  // above the button's position.
  const ge::Vec2 at = button->getPosition() + ge::Vec2(-15, 15);
  if (ge::Sprite* mark = ge::Sprite::createWithSpriteFrameName("imgs/newFiles.png")) {
    mark->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    mark->setPosition(at);
    // Brings the picture to a width of kBadgeSize whatever its own size: one 60 wide is scaled by
    // 0.5. The lower limit of 1 keeps a picture of width 0 from causing a division by zero.
    mark->setScale(kBadgeSize / std::max(1.0f, mark->getContentSize().width));
    mark->setColor(kBadgeShade);
    parent->addChild(mark, button->getLocalZOrder() + 1, "activeNodesBK");
  }
  if (ge::Label* text = ge::Label::createWithSystemFont(std::to_string(value), "", kBadgeFont)) {
    text->setTextColor(ge::Color4B::WHITE);
    text->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    text->setPosition(at);
    // One level above the dot, which is itself one above the button, so the number is drawn on the
    // dot.
    parent->addChild(text, button->getLocalZOrder() + 2, "activeNodes");
  }
}

// The child node is the record that the server runs: while it is there, another request changes
// nothing, so repeated messages do not start a second server.
void patientList::startWebServer() {
  if (getChildByName(httpServerNode::kName) != nullptr) return;
  if (httpServerNode* node = httpServerNode::create()) {
    addChild(node);
    node->start(dcmConfig::httpPort());
  }
}

// ---- commands ----------------------------------------------------------------------------

void patientList::onButtonClicked(ge::Ref* sender) {
  // Commands are chosen by the sender's node name, so tool bar buttons, main menu entries and
  // calls from onNotification share this one path. A name without a branch does no more than end
  // the filter editing and hide the main menu.
  auto* button = dynamic_cast<ge::Node*>(sender);
  if (button == nullptr) return;
  endFilterEditing();
  const std::string name = button->getName();
  // Must return before the next step, which would hide the menu that was just shown.
  if (name == "btnMenu") {
    showMainMenu();
    return;
  }
  if (ge::Node* menu = getChildByName("menuMain")) menu->setVisible(false);
  AppConfig* config = AppConfig::getInstance();
  if (name == "btnHelp") {
    // In the user's browser.
    const std::string page = ge::FileUtils::getInstance()->fullPathForFilename("help/index.html");
    if (ge::Application* app = ge::Application::getInstance()) app->openURL(("file://" + page).c_str());
  } else if (name == "filter") {
    onFilterButton(button);
  } else if (name == "btnFavorite" || name == "menuMain.favorite") {
    if (ge::Scene* scene = favoriteList::createScene(links_)) ge::Director::getInstance()->pushScene(scene);
  } else if (name == "btnStart") {
    if (auto* panel = dynamic_cast<studyList*>(studyPanel())) panel->openSelectedSeries();
  } else if (name == "logo") {
    myaccount::createWindow(this, links_);
  } else if (name == "importImage" || name == "menuMain.import") {
    // The answer comes through the callback. A path shorter than two characters, such as an empty
    // one or "/", starts nothing; false keeps the user's own files in place.
    chooseFolder(config->getText("importDicomTitle"), config->getText("importDicomMsg"), true,
                 [this](const std::string& path) {
                   if (path.size() >= 2) importFromPath(path, false);
                 });
  } else if (name == "cloudshare" || name == "btnUpload") {
    placeActionMenu("upload", button, false);
  } else if (name == "share" || name == "btnShare" || name == "menuMain.share") {
    placeActionMenu("share", button, true);
  } else if (name == "del" || name == "btnDel") {
    placeActionMenu("del", button, false);
  } else if (name == "send" || name == "btnSend") {
    placeActionMenu("send", button, false);
  } else if (name == "btnCloud") {
    // Added to the scene, not to this panel as the other windows here are, so it needs a panel
    // that already stands in a scene.
    if (getScene() != nullptr)
      if (ge::Node* window = links_.cloud().patientWindow()) getScene()->addChild(window);
  } else if (name == "search" || name == "menuMain.pacs") {
    if (ge::Node* finder = links_.dicomNodes().queryPanel()) addChild(finder);
  } else if (name == "btnReceive" || name == "btnProject" || name == "wifi") {
    const int kind = name == "btnReceive" ? 3 : name == "btnProject" ? 2 : 1;
    if (ge::Node* window = dcmConfig::createWindow(kind, links_)) addChild(window);
  }
}

// Puts the menu's top 50 units below the button's position: with the button at y 600 and a menu
// 200 high, its lower edge is at 350. It extends to the left or to the right of the button as the
// caller asks.
void patientList::placeActionMenu(const std::string& action, ge::Node* button, bool leftOfButton) {
  KyUI::KyMenu* menu = getActionTargetMenu(true, action);
  if (menu == nullptr) return;
  const ge::Vec2 at = button->getPosition();
  const ge::Size size = menu->getMenuSize();
  ge::Vec2 place(leftOfButton ? at.x - size.width : at.x, at.y - 50 - menu->getMenuHeight());
  // A button near the right or lower edge would put the menu partly outside the window.
  const ge::Size room = getContentSize();
  // In a window 1000 wide, a menu 200 wide for a button at x 900 moves back to 800. The outer max
  // wins when the menu is larger than the window, so its left and lower edges stay visible.
  place.x = std::max(0.0f, std::min(place.x, room.width - size.width));
  place.y = std::max(0.0f, std::min(place.y, room.height - size.height));
  menu->setPosition(place);
}

// The menu is built at the first call and then kept as a hidden child; later calls just make it
// visible again, with the place and the language it got when it was built.
void patientList::showMainMenu() {
  auto* menu = dynamic_cast<KyUI::KyMenuLoader*>(getChildByName("menuMain"));
  if (menu == nullptr) {
    menu = KyUI::KyMenuLoader::create();
    if (menu == nullptr) return;
    // Made whether or not its layout loads: an empty menu, which the next touch hides.
    menu->loadLayout("menuMain.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    AppConfig::getInstance()->applyLanguage(menu, "menuMain");
    menu->setName("menuMain");
    menu->setAnchorPoint(ge::Vec2(0, 0));
    const ge::Size size = getContentSize();
    const ge::Size menuSize = menu->getContentSize();
    // Against the right edge, directly under the title bar: a menu of 200 by 300 in a window of
    // 1280 by 800 with a title bar of 80 goes to (1080, 420).
    menu->setPosition(ge::Vec2(size.width - menuSize.width, size.height - titleBarHeight - menuSize.height));
    addChild(menu);
    // The entries send their own names into onButtonClicked, so an entry added to the layout needs
    // its name here and a branch there.
    for (const char* name : {"btnShare", "search", "importImage", "btnFavorite", "menuMain.import",
                             "menuMain.favorite", "menuMain.share", "menuMain.pacs"})
      browseTools::wireButton(browseTools::findButton(menu, name), true,
                              [this](ge::Ref* sender) { onButtonClicked(sender); });
  }
  menu->setVisible(true);
}

// The event type is ignored: the state is read from the check button itself, so a call with any
// type brings the study panel in line with it.
void patientList::onMultiSelectChanged(ge::Ref* sender, int) {
  if (patientTable == nullptr) return;
  auto* check = dynamic_cast<ge::ui::AbstractCheckButton*>(sender);
  auto* panel = dynamic_cast<studyList*>(studyPanel());
  if (check != nullptr && panel != nullptr) panel->setMultiSelect(check->isSelected());
}

// ---- row menus and actions ---------------------------------------------------------------

void patientList::tableCellMouseEvent(KyUI::KyTableView*, KyUI::KyTableViewCell* cell, const ge::Vec2& point) {
  // The menu acts on the row it was opened on, which need not be the row touched last.
  listObject* row = cell != nullptr ? rowAt(static_cast<int>(cell->getIdx())) : nullptr;
  // Kept as an ID and not as a cell or an index, which can stand for another row by the time an
  // entry is chosen. Cleared when there is no row, so that the ID of an earlier menu is not used
  // again.
  menuRowId = row != nullptr ? row->ID : std::string();
  if (row != nullptr) patientTable->selectIndex(static_cast<int>(cell->getIdx()));
  showCellMenu(point);
}

// The entries carry message IDs and no row. The messages come back to onNotification, where
// menuCell finds the row from menuRowId, so that ID must be set before the menu opens.
void patientList::showCellMenu(const ge::Vec2& worldPoint) {
  browseTools::showRowMenu(this, worldPoint,
                           {{"study_menu_2", bm::kSendPatient},
                            {"study_menu_3", bm::kUploadPatient},
                            {"study_menu_4", bm::kSharePatient},
                            {"study_menu_5", bm::kConfirmDeletePatient}});
}

// One menu serves the four actions share, send, upload and del: the user picks patient or series,
// and the entry's message ID tells which. The action travels as the entry's value. With show false
// it hides an existing menu and builds none.
KyUI::KyMenu* patientList::getActionTargetMenu(bool show, const std::string& action) {
  auto* menu = dynamic_cast<KyUI::KyMenu*>(getDescendantByName("patientObjectMenu"));
  if (menu == nullptr) {
    if (!show) return nullptr;
    menu = browseTools::createToolMenu();
    if (menu == nullptr) return nullptr;
    AppConfig* config = AppConfig::getInstance();
    // Both entries get the same action text; the message alone separates the patient
    // (kPatientAction) from the series (kSeriesAction).
    menu->addItem(config->getText("patient_object_menu_patient"), this, bm::kPatientAction, action, "", 0,
                  nullptr, 0, "");
    menu->addItem(config->getText("patient_object_menu_series"), this, bm::kSeriesAction, action, "", 0,
                  nullptr, 0, "");
    menu->layoutMenu(200, 600);
    menu->setName("patientObjectMenu");
    addChild(menu, KyUI::KyMenu::kZOrder);
  }
  // An existing menu still holds the action of its last use. Without this rewrite, a menu first
  // opened for "share" and then for "del" would share instead of delete.
  if (show)
    if (ge::Vector<ge::Ref*>* items = menu->getItems())
      for (ge::Ref* item : *items)
        if (auto* entry = dynamic_cast<KyUI::KyMenu::menuObject*>(item)) entry->value = action;
  menu->setVisible(show);
  return menu;
}

// The row's folder is relative, so the DICOM folder is put in front of it. The cell menu is closed
// even when the row is gone or no panel could be made.
void patientList::sharePatient(KyUI::KyTableViewCell* cell) {
  if (cell == nullptr) return;
  listObject* row = rowAt(static_cast<int>(cell->getIdx()));
  if (row != nullptr)
    if (ge::Node* panel = browseTools::sharePanel(dicomFolder + row->folder, row->name)) addChild(panel);
  patientTable->closeCellMenu(false);
  browseTools::addEvent(15);
}

// Works like sharePatient, but the window comes from the DICOM node directory, which gets the full
// folder and the patient's name.
void patientList::sendPatient(KyUI::KyTableViewCell* cell) {
  if (cell == nullptr) return;
  listObject* row = rowAt(static_cast<int>(cell->getIdx()));
  if (row != nullptr)
    if (ge::Node* window = links_.dicomNodes().sendWindow(dicomFolder + row->folder, row->name)) addChild(window);
  patientTable->closeCellMenu(false);
}

// The first half of an upload: it checks the login and the cloud space, then asks the database for
// the patient's studies. The uploads are queued in onUploadStudiesLoaded when the answer arrives.
// Both refusals return early and leave the cell menu as it is.
void patientList::uploadPatient(KyUI::KyTableViewCell* cell) {
  if (cell == nullptr) return;
  const std::string account = login::getLoggedInId();
  if (account.empty()) {
    AppConfig::getInstance()->openAccountPage(links_);
    showMessage(AppConfig::getInstance()->getText("account_need_login"), 2);
    return;
  }
  const long long space = links_.cloud().space(account);
  // The smallest space that passes is 1024; 1023 is refused.
  if (space <= 1023) {
    KyUI::showMessageBox("The space of cloud is not enouth", 2);
    return;
  }
  listObject* row = rowAt(static_cast<int>(cell->getIdx()));
  dicomDB* db = browseTools::studyDatabase();
  if (row != nullptr && db != nullptr)
    db->requestStudies([this](KyUI::KyDBDataModel* table) { onUploadStudiesLoaded(table); }, row->ID, this);
  patientTable->closeCellMenu(false);
}

// The second half of uploadPatient. The login state is read again, because the user may have
// logged out or changed the account while the query ran; the account read here is the one that
// gets the studies.
void patientList::onUploadStudiesLoaded(KyUI::KyDBDataModel* table) {
  std::string loggedIn, account;
  login::readLoginState(loggedIn, account);
  if (loggedIn != "1" || account.empty() || table == nullptr) return;
  for (int i = 0; i < table->getRowCount(); ++i) {
    const std::string first = table->getString(i, 0);
    // The first column holds the study's database ID as decimal text. Rows where it is empty or
    // the word "study" are passed over, since atoi would turn them into study 0.
    if (first.empty() || first == "study") continue;
    links_.cloud().upload(account, std::atoi(first.c_str()));
    // Posted once for each study handed over, so a patient with three studies causes three
    // messages.
    KyUI::KyNotificationCenter::getInstance()->postNotification(this, bm::kUploadQueued, nullptr, nullptr, true);
  }
}

void patientList::confirmDeletePatient(int index) {
  listObject* row = rowAt(index);
  if (row == nullptr) return;
  // The answer names the patient, not the row: rows move while the question is open.
  browseTools::confirmDelete(row->name, this, bm::kDeletePatient, row->ID);
}

// Finds the row by ID among the shown and the hidden ones, because the filter may have changed
// while the question was open. The row leaves the list at once; files and database follow on a
// thread of their own.
void patientList::deletePatient(const std::string& patientID) {
  if (patientTable == nullptr || patientID.empty()) return;
  listObject* row = nullptr;
  for (int i = 0; i < patientTable->getItemCount() && row == nullptr; ++i)
    if (rowAt(i) != nullptr && rowAt(i)->ID == patientID) row = rowAt(i);
  for (listObject* hidden : hiddenRows)
    if (row == nullptr && hidden->ID == patientID) row = hidden;
  if (row == nullptr) return;
  // Keeps the row alive to the end of the method: the table and hiddenRows give up their
  // references below, while the pointer is still in use.
  row->retain();
  KyUI::KyNotificationCenter::getInstance()->postStringNotification(this, bm::kPatientDeleted, row->ID, nullptr,
                                                                    true);
  // The thread gets its data as text, so it needs neither the row nor the scene, both of which may
  // be gone before it ends.
  std::string job;
  KyUI::UIJson::setJsonValue(job, "patientID", row->ID, true);
  KyUI::UIJson::setJsonValue(job, "folder", dicomFolder + row->folder, true);
  if (dicomDB* db = browseTools::studyDatabase()) {
    // This reference belongs to the thread, and runDeletePatient releases it. It must be taken
    // before the thread starts, or the release could come first. The thread is detached: nothing
    // waits for its end.
    db->retain();
    std::thread(&patientList::runDeletePatient, db, job).detach();
  }
  // A filter may have moved the row out of the table, so both holders are asked to drop it.
  patientTable->removeItem(row);
  hiddenRows.eraseObject(row);
  row->release();
  updateNoDataHint();
}

// Walks two levels below the patient's folder, first the studies and then their series, and
// removes the volume cache of each series found. A patient without folders skips the loops and
// still leaves the database.
void patientList::runDeletePatient(dicomDB* db, const std::string& job) {
  const std::string id = KyUI::UIJson::getJsonString(job, "patientID");
  const std::string folder = KyUI::UIJson::getJsonString(job, "folder");
  std::vector<std::string> studies;
  KyUI::listFolders(folder, studies, true);
  for (const std::string& study : studies) {
    std::vector<std::string> series;
    KyUI::listFolders(study, series, true);
    for (const std::string& one : series) rzImageSDK::rzDcmScan::removeRaw(one + "/");
  }
  // Comes after the walk, which needs the folders to be still on disk.
  db->deletePatient(id);
  // Gives back the reference deletePatient took for this thread; db must not be used after it.
  db->release();
}

// ---- import ------------------------------------------------------------------------------

std::string patientList::unzipFolder() {
  return ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/unzip/";
}

std::string patientList::importLogPath() {
  return ge::FileUtils::getInstance()->getWritablePath() + "dr/import.log";
}

std::string patientList::importJournalPath() {
  return ge::FileUtils::getInstance()->getWritablePath() + "dr/import.running";
}

importReport patientList::lastImportReport() const {
  return importer != nullptr ? importer->report() : importReport();
}

// Folders and single files go straight to the importer. A zip archive is first unpacked on a
// thread, and its import goes on in onUnzipped. A path that does not exist is ignored without a
// message.
void patientList::importFromPath(std::string path, bool deleteSource) {
  if (importer == nullptr) return;
  if (path.compare(0, 15, "file:///storage") == 0) path.erase(0, 7);
  ge::FileUtils* files = ge::FileUtils::getInstance();
  // The user's own imports (not the data service's transfers) come back as places of the
  // folder chooser.
  if (!deleteSource && (files->directoryExists(path) || files->fileExists(path))) folderPlaces::rememberImport(path);
  // The direct call shows the bar without waiting for the first tick. The timer needs no stop
  // here: updateImportBar removes it by the name "importBar" once the report says that nothing
  // runs.
  auto import = [this](const std::string& what, bool owned) {
    importer->importPath(what, owned);
    updateImportBar();
    schedule([this](float) { updateImportBar(); }, 0.1f, "importBar");
  };
  // Tested before the file name's ending, so a folder called "study.zip" is imported as a folder
  // and not unpacked.
  if (files->directoryExists(path)) {
    import(path, deleteSource);
    return;
  }
  if (!files->fileExists(path)) return;
  // A lower-cased copy for the test alone, so ".ZIP" is recognised too; the import keeps the
  // original spelling, which matters where file names are case-sensitive.
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length test comes first because size() - 4 is unsigned and would wrap to a huge position
  // for a shorter name.
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".zip") != 0) {
    import(path, deleteSource);
    return;
  }
  // One archive at a time: the job text and the folder belong to the running one.
  if (unzipRunning) return;
  const std::string folder = unzipFolder();
  // Emptied first: files left by an earlier archive would otherwise be imported along with this
  // one.
  files->removeDirectory(folder);
  files->createDirectory(folder);
  // The member stays behind for onUnzipped, which reads the folder to import, or the archive's
  // name for a refusal, from it.
  KyUI::UIJson::setJsonValue(unzipJob, "file", path, true);
  KyUI::UIJson::setJsonValue(unzipJob, "path", folder, true);
  if (KyUI::KyActivity* activity = KyUI::KyActivity::show(this)) {
    activity->setBackGroundColor(ge::Color3B::BLACK);
    // Out of 255: about a quarter opaque on the desktop, about 85 percent elsewhere.
    activity->setBackGroundColorOpacity(KyUI::isDesktopPlatform() ? 64 : 217);
    activity->setTextColor(ge::Color4B::WHITE);
    activity->setText(AppConfig::getInstance()->getText("decompressData"));
    activity->showCancelButton(AppConfig::getInstance()->getText("cancelButton"), ge::Color3B(21, 170, 254), 25);
  }
  // Set here and cleared in onUnzipped, both on the main thread, so the flag needs no lock. Until
  // then further archives are turned away above.
  unzipRunning = true;
  // A local copy for the lambda to capture; naming the member there would capture the scene, which
  // may go before the thread ends.
  const std::string job = unzipJob;
  KyUI::KyRunableThread::create([job](void*) { runUnzip(job); }, nullptr);
}

void patientList::runUnzip(const std::string& job) {
  bool stoppedAtBound = false;
  const bool ok = KyUI::unzipFile(KyUI::UIJson::getJsonString(job, "file"), KyUI::UIJson::getJsonString(job, "path"),
                                  "", nullptr, &stoppedAtBound);
  auto* data = new KyUI::KyNotificationData();
  data->setIntValue(ok ? 1 : 0);
  // Set for this one kind of failure, so that onUnzipped can tell an archive stopped at a bound
  // from one that failed otherwise.
  if (!ok && stoppedAtBound) data->setString("bound");
  // The sender is null because the thread knows no scene. The work of the main thread starts again
  // in onUnzipped.
  KyUI::KyNotificationCenter::getInstance()->postNotification(nullptr, bm::kUnzipped, data, nullptr, false);
  data->release();
}

// Back on the main thread, the second half of a zip import. The indicator goes and the flag is
// cleared before the result is looked at, so a failed archive does not block the next one.
void patientList::onUnzipped(int result, const std::string& why) {
  KyUI::KyActivity::hide();
  unzipRunning = false;
  if (importer == nullptr) return;
  if (result < 1) {
    // Nothing of it is imported; the report and the logs say so, and why.
    importer->refuseArchive(KyUI::UIJson::getJsonString(unzipJob, "file"), why == "bound");
    updateImportBar();
    return;
  }
  const std::string folder = KyUI::UIJson::getJsonString(unzipJob, "path");
  if (folder.empty()) return;
  // true, because the unpacked files are temporary copies that the import may delete; the user's
  // archive is not among them.
  importer->importPath(folder, true);
  updateImportBar();
  schedule([this](float) { updateImportBar(); }, 0.1f, "importBar");
}

// Builds the bar when there is first something to tell, refreshes its text and progress on later
// calls, and stops its own timer. It works from one copy of the report, so the numbers in a pass
// fit together.
void patientList::updateImportBar() {
  if (importer == nullptr || patientTable == nullptr || patientTable->getParent() == nullptr) return;
  const importReport report = importer->report();
  ge::Node* parent = patientTable->getParent();
  ge::Node* bar = parent->getChildByTag(kImportBarTag);
  // The bar takes its room from the table once the table stands still: the network bar's
  // move would put the table back where it was going, over the bar's room.
  if (bar == nullptr && (report.total > 0 || report.hasNotes()) && patientTable->getNumberOfRunningActions() > 0) {
    // Tries again by timer instead of waiting for the next call: a refused archive calls this
    // method once, with no timer running, and its report would otherwise not appear.
    schedule([this](float) { updateImportBar(); }, 0.1f, "importBar");
    return;
  }
  // The timer ends here, but this pass goes on, so the final report is still written into the bar.
  if (!report.running()) unschedule("importBar");
  if (report.total == 0 && !report.hasNotes()) return;
  constexpr float kHeight = 56;
  const float width = patientTable->getContentSize().width;
  if (bar == nullptr) {
    // At the table's lowest visible strip (the network bar may have moved the table partly
    // below the window), which the table gives up: no row hides behind the bar. Its top
    // stays where it is.
    const ge::Vec2 at(patientTable->getPositionX(), std::max(0.0f, patientTable->getPositionY()));
    bar = ge::Node::create();
    bar->setTag(kImportBarTag);
    bar->setName("importBar");
    bar->setAnchorPoint(ge::Vec2(0, 0));
    bar->setPosition(at);
    bar->setContentSize(ge::Size(width, kHeight));
    // Two levels above the table; the network bar takes the level between them.
    parent->addChild(bar, patientTable->getLocalZOrder() + 2);
    bar->addChild(ge::LayerColor::create(ge::Color4B(238, 238, 238, 255), width, kHeight));
    ge::LayerColor* done = ge::LayerColor::create(ge::Color4B(21, 170, 254, 255), width, 4);
    done->setName("importDone");
    done->setPosition(ge::Vec2(0, kHeight - 4));
    bar->addChild(done, 1);
    if (ge::Label* text = ge::Label::createWithSystemFont("", "", 22)) {
      text->setName("importText");
      text->setTextColor(ge::Color4B(51, 51, 51, 255));
      text->setDimensions(width - 60, 0);
      text->setAnchorPoint(ge::Vec2(0, 0.5f));
      text->setPosition(ge::Vec2(12, kHeight / 2 - 2));
      bar->addChild(text, 1);
    }
    ge::ui::Button* close = ge::ui::Button::create();
    // Keeps the button at the size set next instead of letting it follow its title, so the small
    // sign gets a touch area of 44 by 44.
    close->ignoreContentAdaptWithSize(false);
    close->setContentSize(ge::Size(44, 44));
    close->setTitleText("\xC3\x97");  // multiplication sign
    close->setTitleFontSize(24);
    close->setTitleColor(ge::Color3B(51, 51, 51));
    close->setName("btnImportClose");
    close->setAnchorPoint(ge::Vec2(1, 0.5f));
    close->setPosition(ge::Vec2(width - 6, kHeight / 2 - 2));
    close->addClickEventListener([this](ge::Ref*) { closeImportBar(); });
    bar->addChild(close, 1);
    // How far the table's lower edge rises to stand on the bar. With the table at y 0 it is 56;
    // with the table pushed to -50 by the network bar it is 0 + 56 + 50 = 106. Moving up and
    // shrinking by the same amount keeps the top in place.
    importBarHeight = at.y + kHeight - patientTable->getPositionY();
    patientTable->setPosition(patientTable->getPosition() + ge::Vec2(0, importBarHeight));
    const ge::Size size = patientTable->getContentSize();
    patientTable->setContentSize(ge::Size(size.width, size.height - importBarHeight));
  }
  AppConfig* config = AppConfig::getInstance();
  // In importOutcome order, then the report's own words.
  const importReport::Words words = {
      "", "",
      config->getText("import_not_dicom"), config->getText("import_unreadable"),
      config->getText("import_no_pixels"), config->getText("import_dicomdir"),
      config->getText("import_conflict"), config->getText("import_not_copied"),
      config->getText("import_not_saved"),
      config->getText("import_imported"), config->getText("import_already"),
      config->getText("import_refused"), config->getText("import_running"),
      config->getText("import_archive_stopped"), config->getText("import_archive_refused"),
      config->getText("import_cut_short"), config->getText("import_files_done")};
  if (auto* text = dynamic_cast<ge::Label*>(bar->getChildByName("importText")))
    text->setString(report.text(words));
  if (ge::Node* done = bar->getChildByName("importDone")) {
    // The progress strip goes when the import ends; the text stays until the bar is closed.
    done->setVisible(report.running());
    // With 30 of 120 files finished, a bar 450 wide gets a strip of 112.5. A report that has notes
    // but no files has total 0 and gets 0 instead of a division by zero.
    const float fraction =
        report.total > 0 ? static_cast<float>(report.finished()) / static_cast<float>(report.total) : 0.0f;
    done->setContentSize(ge::Size(bar->getContentSize().width * fraction, 4));
  }
  bar->setVisible(true);
}

// Reverses the change to the table by the stored height rather than working it out anew: the
// network bar may have moved the table since, and a new calculation would give a different amount.
void patientList::closeImportBar() {
  if (patientTable == nullptr || patientTable->getParent() == nullptr) return;
  ge::Node* bar = patientTable->getParent()->getChildByTag(kImportBarTag);
  if (bar == nullptr) return;
  bar->removeFromParent();
  patientTable->setPosition(patientTable->getPosition() - ge::Vec2(0, importBarHeight));
  const ge::Size size = patientTable->getContentSize();
  patientTable->setContentSize(ge::Size(size.width, size.height + importBarHeight));
  importBarHeight = 0;
}

// ---- account -----------------------------------------------------------------------------

void patientList::updateAccountButton() {
  // The picture shows the state: "logo" for a logged-in account, "logout" for none.
  const char* frame = login::getLoggedInId().empty() ? "imgs/logout.png" : "imgs/logo.png";
  browseTools::setButtonFrame(browseTools::findButton(this, "logo"), frame, true);
}

// Runs when the program comes to the foreground. It performs no login: for a session that still
// exists it records the current time twice, as text and as a number, and starts the cloud sync.
void patientList::autoLogin() {
  // Only a session is kept (never a password), so a logged-out user logs in again by hand.
  const std::string account = login::getLoggedInId();
  if (account.empty()) return;
  writeEncodedSetting("app_login_time", KyUI::getCurrentDateTimeString(), true);
  writeEncodedSetting("app_login_timestamp", std::to_string(KyUI::getCurrentMicroseconds()), true);
  links_.cloud().startSync(account);
}

// ---- entry work and status marks ---------------------------------------------------------

void patientList::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  dicomDB* db = browseTools::studyDatabase();
  // Runs at the first entry. The method is called again when a scene pushed over this one, such as
  // the favorites, is closed, and the rows must not be requested a second time then.
  if (firstEnter) {
    updateAccountButton();
    // The rows arrive later through the callback; the code below must not count on them.
    if (db != nullptr) db->requestPatients([this](KyUI::KyDBDataModel* t) { onPatientsLoaded(t); }, this);
    // Copies an import left without rows (the program ended in the middle of it) come in.
    // A first run has no earlier import to finish, and its example import stays silent.
    if (!installExample() && importer != nullptr && importer->importUnsaved(db))
      schedule([this](float) { updateImportBar(); }, 0.1f, "importBar");
    rzImageSDK::rzDcmScan::clearOldBuffers();
    // The folder "js/" is the sign of a finished installation, which is why installWebResources
    // removes a failed one.
    if (!ge::FileUtils::getInstance()->directoryExists(resFolder + "js/")) {
      // A copy for the thread, which must not read the member of a scene that may be gone.
      const std::string folder = resFolder;
      KyUI::KyRunableThread::create([folder](void*) { installWebResources(folder); }, nullptr);
    }
    firstEnter = false;
  }
  // Done at each entry: the count from the database replaces the number that onNotification raised
  // one by one.
  updateFavoriteBadge(db != nullptr ? db->getNewCaptureCount() : 0);
}

// Tells the first run by a stored setting and starts the example's import then. On later runs it
// removes the example's unpacked files, which could not go earlier because the import, running on
// its own thread, still read them.
bool patientList::installExample() {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string folder = files->getWritablePath() + "dr/tmp/example/";
  if (std::atoi(readEncodedSetting("app_init_db", "0", true).c_str()) > 0) {
    // Cleared before the work, so a failed example is not tried again at the next start.
    writeEncodedSetting("app_init_db", "0", true);
    const std::string archive = files->fullPathForFilename("example.zip");
    // Still true: it is the first run even without an example, and the caller skips its search for
    // unfinished copies on the strength of that.
    if (archive.empty() || importer == nullptr) return true;
    const std::string copy = folder + "1.tmp";
    const bool unpacked = KyUI::copyFile(archive, copy, true) &&
                          KyUI::unzipFile(copy, KyUI::getParentPath(copy) + "/", "", nullptr);
    // The archive's copy is not a study file: left beside them, the import reported it as
    // a refused file the user never chose.
    files->removeFile(copy);
    if (unpacked) importer->importPath(folder, false);
    return true;
  }
  if (files->directoryExists(folder)) files->removeDirectory(folder);
  return false;
}

// Thread body; it gets its folder as an argument and touches no scene. It copies the archive out
// of the program's resources and unpacks it beside the copy.
void patientList::installWebResources(const std::string& resFolder) {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  files->createDirectory(resFolder);
  const std::string archive = files->fullPathForFilename("js.zip");
  if (archive.empty() || !KyUI::copyFile(archive, resFolder + "js.zip", true)) return;
  // A half-unpacked "js" folder would pass the test in onEnterTransitionDidFinish and stay
  // incomplete. Removing the whole folder makes the next start install it again.
  if (!KyUI::unzipFile(resFolder + "js.zip", resFolder + "js", "", nullptr)) files->removeDirectory(resFolder);
}

void patientList::onExit() {
  KyUI::KyLayout::onExit();
  browseTools::addEvent(4);
}

// Sets the count, or adds one when the value is negative. The button's user string holds the
// number between calls, hidden badge or not.
void patientList::updateFavoriteBadge(int value) {
  ge::Node* button = getDescendantByName("btnFavorite");
  if (button == nullptr || button->getParent() == nullptr) return;
  // "4" becomes 5; a button without a number yet reads as 0 and becomes 1.
  if (value < 0) value = std::atoi(button->getUserString().c_str()) + 1;
  button->setUserString(std::to_string(value));
  ge::Node* parent = button->getParent();
  auto* label = dynamic_cast<ge::Label*>(parent->getChildByName("favoriteNodes"));
  ge::Node* background = parent->getChildByName("favoriteNodesBK");
  // Unlike the send badge, dot and number are made at the first call even for a count of 0; the
  // lines at the end then hide them.
  if (label == nullptr) {
    const ge::Vec2 at = button->getPosition() + ge::Vec2(-10, 15);
    background = ge::Sprite::createWithSpriteFrameName("imgs/newFiles.png");
    if (background != nullptr) {
      background->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
      background->setPosition(at);
      background->setScale(kBadgeSize / std::max(1.0f, background->getContentSize().width));
      background->setColor(kBadgeShade);
      parent->addChild(background, button->getLocalZOrder() + 1, "favoriteNodesBK");
    }
    label = ge::Label::createWithSystemFont(std::to_string(value), "", kBadgeFont);
    if (label == nullptr) return;
    label->setTextColor(ge::Color4B::WHITE);
    label->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
    label->setPosition(at);
    parent->addChild(label, button->getLocalZOrder() + 2, "favoriteNodes");
  }
  const bool shown = value >= 1;
  label->setVisible(shown);
  if (background != nullptr) background->setVisible(shown);
  if (shown) label->setString(std::to_string(value));
}

// The bar hangs under the title bar, and the table slides 50 units, the bar's height, to make
// room. The bar is built at the first call and afterwards shown or hidden. In portrait nothing is
// done.
void patientList::showNetworkBar(bool show) {
  if (KyUI::isPortraitScreen() || patientTable == nullptr || patientTable->getParent() == nullptr) return;
  ge::Node* parent = patientTable->getParent();
  ge::Node* bar = parent->getChildByTag(kNetworkBarTag);
  const int z = patientTable->getLocalZOrder();
  if (bar == nullptr) {
    const bool phone = AppConfig::getInstance()->usesPortraitLayout();
    const float width = phone ? getContentSize().width : listPanelWidth;
    bar = ge::Node::create();
    bar->setTag(kNetworkBarTag);
    // Placed by its upper left corner: in a window 800 high with a title bar of 80, it reaches
    // from 720 down to 670.
    bar->setAnchorPoint(ge::Vec2(0, 1));
    bar->setPosition(ge::Vec2(phone ? 0 : toolbarWidth, getContentSize().height - titleBarHeight));
    bar->setContentSize(ge::Size(width, 50));
    // Starts hidden so that the comparison below sees a change when the first call wants it shown;
    // a first call with false ends there and leaves the table alone.
    bar->setVisible(false);
    parent->addChild(bar, z + 1);
    bar->addChild(ge::LayerColor::create(ge::Color4B(111, 111, 111, 255), width, 50));
    if (ge::Sprite* mark = ge::Sprite::createWithSpriteFrameName("res/redCircle.png")) {
      mark->setPosition(ge::Vec2(25, 25));
      mark->setScale(0.5f);
      mark->setColor(kBadgeShade);
      bar->addChild(mark, z + 100);
    }
    if (ge::Label* bang = ge::Label::createWithSystemFont("!", "", 25)) {
      bang->setPosition(ge::Vec2(25, 25));
      bar->addChild(bang, z + 200);
    }
    if (ge::Label* text =
            ge::Label::createWithSystemFont(AppConfig::getInstance()->getText("dicomSendCheckWifi"), "", 20)) {
      text->setAnchorPoint(ge::Vec2(0, 0.5f));
      text->setPosition(ge::Vec2(55, 25));
      bar->addChild(text, z + 100);
    }
  }
  // The bar's visibility is also the record of whether the table has been moved. Without this
  // test, a repeated message would push the table another 50 units.
  if (bar->isVisible() == show) return;
  bar->setVisible(show);
  // A relative move, so it also fits a table that the import bar has raised. updateImportBar waits
  // for the 0.2 seconds to pass before it builds its bar.
  patientTable->runAction(ge::MoveBy::create(0.2f, ge::Vec2(0, show ? -50.0f : 50.0f)));
}
