/*
 * Queries a DICOM node for studies and series, lists them together and follows a series download
 * until its images are saved. A search clears the list and sends the study query under a new tag;
 * a study answer adds a row and asks for its series, whose rows go in beneath it. During a
 * retrieve the written files are collected, and after its end the import's save results decide
 * between done and retry. setupLayout has to follow create, since it builds the list that the
 * answers fill; without a list, answers are dropped.
 */
#include "application/dicom/dcmFinder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "application/browse/browseTools.h"
#include "application/dataService.h"
#include "application/dicom/dicomScreenTools.h"
#include "application/importDcm.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UILocalConfig.h"

namespace {

const char* const kFinderLayout = "dcmFind.gsb";
// The send panel reads and writes the same three settings, so changing a key here would make the
// two screens remember different nodes.
const char* const kIPKey = "dicomServerIP";
const char* const kPortKey = "dicomServerPort";
const char* const kTitleKey = "dicomServerTitle";

// Tags of searches, unique in the process (two screens never share one).
std::string nextSearchTag() {
  // The pre-increment makes the first tag "search1" and the second "search2". The counter has no
  // lock, so tags must be drawn on the main thread.
  static unsigned counter = 0;
  return "search" + std::to_string(++counter);
}

// An answer of another search than the current one (answers that name none are kept).
bool staleAnswer(const dcmFindOrigin& origin, const std::string& current) {
  // With "search3" current, an answer tagged "search2" is stale, while one with an empty tag
  // passes.
  return !origin.reserved.empty() && origin.reserved != current;
}

// The first `count` characters of a UTF-8 text (the whole text when it has no more).
std::string firstCharacters(const std::string& text, size_t count) {
  // Counts lead bytes and skips UTF-8 continuation bytes, so the cut falls between characters. For
  // "aéb" and a count of 2, the lead bytes stand at 0, 1 and 3; the third one meets seen == 2 and
  // the result is the first three bytes, "aé".
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
  return text;
}

// The text cut to its first `count` characters, a cut one marked with "…" as the other
// lists mark theirs (a name cut short must not read as a whole one); a text still wider
// than its field ends in "…" within it, so no text runs over its neighbour.
void setCutText(ge::Node* part, const char* name, const std::string& text, size_t count) {
  // firstCharacters returns a prefix, so fewer bytes than the original means that something was
  // cut and the mark is due.
  std::string shown = firstCharacters(text, count);
  if (shown.size() < text.size()) shown += "\u2026";
  browseTools::fitChildText(part, name, shown);
}

// Blank text has to return early, because the first position would be npos. Otherwise a last
// non-blank exists too: for "  Li " the positions are 2 and 3, which gives a length of 3 - 2 + 1 =
// 2.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

dcmFinder* dcmFinder::create() { return KyUI::initAutoreleased(new (std::nothrow) dcmFinder()); }

// Builds the full-screen form: a frame with the title bar, and the query screen in the space below
// it. If the frame or the screen can't be made, the scene is returned without it; null means that
// the scene itself failed.
ge::Scene* dcmFinder::createScene() {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  scene->enableEscapeToClose();
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  // Android's phone resources have a frame of their own, with a lower title bar.
  const bool androidPhone = KyUI::isAndroidPlatform() && KyUI::isMobileLayout();
  const float bar = androidPhone ? 80 : 100;
  ge::Node* frame =
      browseTools::loadLayout(androidPhone ? "bkScene_android.gsb" : "bkScene.gsb", win.width, win.height, "");
  if (frame == nullptr) return scene;
  scene->addChild(frame);
  dcmFinder* screen = create();
  if (screen == nullptr) return scene;
  browseTools::wireButton(browseTools::findButton(frame, "goBack"), false,
                          [](ge::Ref*) { ge::Director::getInstance()->popScene(); });
  if (ge::ui::Button* next = browseTools::findButton(frame, "next")) {
    next->setVisible(true);
    // onButton chooses its action by button name, so the new name is what makes the frame's button
    // open the task list.
    next->setName("dcmUISending");
    next->setTitleText(AppConfig::getInstance()->getText("dcm_task_title"));
    browseTools::wireButton(next, true, [screen](ge::Ref* sender) { screen->onButton(sender); });
  }
  browseTools::setChildText(frame, "title", AppConfig::getInstance()->getText("dcm_find_title"));
  frame->addChild(screen);
  // The size must be set before setupLayout, which stretches the layout to a size it finds and
  // otherwise takes the layout's own. A window 1300 high leaves 1200 under the normal bar and 1220
  // under the lower one.
  screen->setContentSize(ge::Size(win.width, win.height - bar));
  screen->setPosition(ge::Vec2(0, 0));
  screen->setAnchorPoint(ge::Vec2(0, 0));
  screen->setupLayout(1);
  return scene;
}

// Builds the pop-up form. Unlike createScene it sets no size before setupLayout, so the screen can
// take the size of its layout. If just the screen fails, the caller gets an empty window.
ge::Node* dcmFinder::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  dcmFinder* screen = create();
  if (window == nullptr || screen == nullptr) return window;
  window->enableEscapeToClose();
  screen->setupLayout(1);
  window->addChild(screen, 0, "dcmFinder");
  const ge::Size size = window->getContentSize();
  if (ge::Node* layout = screen->getChildByName(kFinderLayout)) {
    const float margin = KyUI::isDesktopPlatform() ? 0 : 30;
    // Anchored at its top centre, the layout hangs from the window's upper edge, lowered by the
    // margin and the theme's top offset, however high the layout is.
    layout->setAnchorPoint(ge::Vec2(0.5f, 1));
    layout->setPosition(ge::Vec2(size.width / 2,
                                 size.height - margin - AppConfig::getInstance()->getThemeColor().topOffset));
    AppConfig::getInstance()->applyLanguage(layout, "dcmFind");
  }
  window->setAnchorPoint(ge::Vec2(0, 0));
  window->setPosition(ge::Vec2(0, 0));
  // The window stacked the screen's z orders above its own when it was added; stacking
  // them again would lift them above windows opened later, which then lose their clicks.
  return window;
}

bool dcmFinder::init() {
  if (!ge::Node::init()) return false;
  using namespace dataServiceMessage;
  // One handler takes these seven messages and tells them apart by id. The callbacks hold a plain
  // this, so they have to be removed before the object goes.
  for (int id : {kFoundStudy, kFoundSeries, kGetDone, kGetProgress, kGetFailed, kFileRetrieved,
                 importMessage::kFileDone})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) { onNotification(messageId, data); },
        id, nullptr);
  return true;
}

// Ends the subscriptions when the node is taken down, not when its last reference goes, since a
// screen that is still referenced must no longer react to messages.
void dcmFinder::cleanup() {
  waitDone();
  ge::Node::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// Covers a screen that is released without having gone through cleanup.
dcmFinder::~dcmFinder() { KyUI::KyNotificationCenter::getInstance()->removeObserver(this); }

// Builds the controls for the size the screen has at this moment. Mode 2 picks the layout with a
// title and other list margins. Call it once per screen: it adds a layout and a list and removes
// no earlier ones.
void dcmFinder::setupLayout(int mode) {
  layout_ = dicomScreenTools::loadLayout(mode == 2 ? "dcmFindWithTitle.gsb" : "dcmFind.gsb", "");
  if (layout_ == nullptr) return;
  // Both modes get the same name, so createWindow can find the layout without knowing which file
  // was loaded.
  layout_->setName(kFinderLayout);
  if (getContentSize().width > 0) {
    layout_->setContentSize(getContentSize());
    ge::ui::Helper::doLayout(layout_);
  } else {
    setContentSize(layout_->getContentSize());
  }
  AppConfig::getInstance()->applyLanguage(layout_, "dcmFind");
  addChild(layout_);

  const ge::Size size = getContentSize();
  list_ = KyUI::KyListView::create();
  if (list_ != nullptr) {
    layout_->addChild(list_, 1);
    list_->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
    const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
    const float bottom = mode == 2 ? 50 : 35;
    // The amount taken off covers the strip below the list and the fields above it. At a height of
    // 1000 in landscape the list is 810 high and reaches from 35 to 845, which leaves 155 for the
    // fields; portrait in mode 2 gives 685, from 50 to 735.
    const float height = size.height - (!portrait ? 190 : mode == 2 ? 315 : 180);
    list_->setContentSize(ge::Size(size.width - 20, height));
    list_->setPosition(ge::Vec2(10, bottom));
    list_->setAnchorPoint(ge::Vec2(0, 0));
    list_->setMaxInertiaSpeed(4000);
    // The delegate supplies row sizes and cells, so it has to be in place before the reload.
    list_->delegate = this;
    list_->reloadData();
  }
  auto click = [this](ge::Ref* sender) { onButton(sender); };
  // Buttons are looked up from the screen itself, which works because the layout was added as its
  // child above.
  if (ge::ui::Button* back = browseTools::findButton(this, "btn_back")) {
    back->setLocalZOrder(1);
    browseTools::wireButton(back, false, click);
  }
  for (const char* name : {"btnSearch", "dcmUISending"})
    if (ge::ui::Button* button = browseTools::findButton(this, name)) {
      button->setLocalZOrder(1);
      browseTools::wireButton(button, true, click);
    }
  dicomScreenTools::replaceTextField(layout_, "editIP", KyUI::KyTextField::kAnyText);
  dicomScreenTools::replaceTextField(layout_, "editPort", KyUI::KyTextField::kDigits);
  dicomScreenTools::replaceTextField(layout_, "editTitle", KyUI::KyTextField::kAnyText);
  dicomScreenTools::replaceTextField(layout_, "editPatient", KyUI::KyTextField::kAnyText);
  // Runs after the fields were replaced, so the remembered texts land in the new ones. The key
  // tests compare pointers, which holds because the loop goes over those very constants; a key
  // written here as a literal could end up in editTitle.
  for (const char* key : {kIPKey, kPortKey, kTitleKey}) {
    const std::string stored = KyUI::UILocalConfig::getStringForKey(key, "", true);
    const char* field = key == kIPKey ? "editIP" : key == kPortKey ? "editPort" : "editTitle";
    if (!stored.empty()) dicomScreenTools::setFieldText(layout_, field, stored);
  }
  if (auto* memo = dynamic_cast<ge::ui::Text*>(getDescendantByName("memo"))) {
    // Gives the memo a fixed area, 80 narrower than the screen, in place of a size that follows
    // its text.
    memo->ignoreContentAdaptWithSize(false);
    memo->setTextAreaSize(ge::Size(size.width - 80, 100));
  }
}

// The button names from the layouts choose the action here, so renaming a button in a layout
// disconnects it.
void dcmFinder::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string& name = button->getName();
  if (name == "dcmUISending") {
    dicomScreenTools::openTaskList(this);
  } else if (name == "btn_back") {
    dicomScreenTools::closePanel(this);
  } else if (name == "btnSearch") {
    search();
  } else if (name == "btnDownload" || name == "retry") {
    // First download and retry take the same path. The row is the user object that
    // tableCellAtIndex put on the button; if there is none, download returns at once.
    download(dynamic_cast<listObject*>(button->getUserObject()));
  }
}

void dcmFinder::search() {
  Node node{dicomScreenTools::fieldText(this, "editIP"), dicomScreenTools::fieldText(this, "editPort"),
            dicomScreenTools::fieldText(this, "editTitle")};
  // The stars are DICOM wildcards, so " Li " becomes "*Li*" and finds the text anywhere in a name.
  // An empty field becomes "**", which does not narrow the search.
  const std::string pattern = "*" + trimmed(dicomScreenTools::fieldText(this, "editPatient")) + "*";
  // Tested before anything changes, so a refused search leaves the old results, the saved settings
  // and the tag as they were. The title may be empty.
  if (node.ip.empty() || node.port.empty()) {
    dicomScreenTools::toast("Check the IP and PORT", 2.0f);
    return;
  }
  // Rows of downloads still under way go as well; their end message then finds no row and just
  // empties the collected files.
  if (list_ != nullptr)
    while (list_->getItemCount() > 0) list_->removeLastItem();
  KyUI::UILocalConfig::setStringForKey(kIPKey, node.ip, true);
  KyUI::UILocalConfig::setStringForKey(kPortKey, node.port, true);
  KyUI::UILocalConfig::setStringForKey(kTitleKey, node.title, true);
  searchNode_ = node;
  // The tag changes before the query goes out, so from here on tagged answers to the previous
  // search count as stale.
  searchTag_ = nextSearchTag();
  if (dataService* service = dataService::current())
    service->findStudies(node.ip, node.port, node.title, searchTag_, pattern);
}

// The payload depends on the message: found records come as a data pointer, progress as text split
// at '|', retrieve ends as text split at ',' and file messages as a path.
void dcmFinder::onNotification(int messageId, KyUI::KyNotificationData* data) {
  using namespace dataServiceMessage;
  if (data == nullptr) return;
  switch (messageId) {
    case kFoundStudy:
      // The cast is unchecked; the message id alone says which record type the pointer holds.
      if (const auto* record = static_cast<const dcmFindStudyRecord*>(data->getData())) onStudy(*record);
      return;
    case kFoundSeries:
      if (const auto* record = static_cast<const dcmFindSeriesRecord*>(data->getData())) onSeries(*record);
      return;
    case kGetProgress: {
      const std::vector<std::string> parts = dicomScreenTools::split(data->getString(), '|');
      // The parts are series UID, remaining, completed, failed and warning. "uid|6|3|1|0" has a
      // total of 10 and a progress of (10 - 6) / 10 = 0.4, so failed images move the bar too.
      if (parts.size() != 5) return;
      listObject* row = seriesRow(parts[0]);
      if (row == nullptr) return;
      const int remaining = std::atoi(parts[1].c_str()), completed = std::atoi(parts[2].c_str()),
                failed = std::atoi(parts[3].c_str()), warning = std::atoi(parts[4].c_str());
      const int total = remaining + completed + failed + warning;
      if (parts[1] != "0") {
        row->state = kDownloading;
        row->progress = total > 0 ? static_cast<float>(total - remaining) / total : 0.0f;
      } else {
        // With nothing remaining the bar is hidden. Failures or warnings offer retry; otherwise
        // the state stays until the end message, because the files may still have to be saved.
        if (failed != 0 || warning != 0) row->state = kFailed;
        row->progress = 0;
      }
      refresh(row);
      return;
    }
    case kGetDone:
    case kGetFailed: {
      const std::vector<std::string> parts = dicomScreenTools::split(data->getString(), ',');
      // The text carries the ten request fields in the order download fills them, which puts the
      // series UID at index 5.
      if (parts.size() != 10) return;
      onRetrieveEnded(parts[5], messageId == kGetDone);
      return;
    }
    case kFileRetrieved:
      // A retrieved file the patient list imports (and removes once its rows are saved).
      if (data->getObjectId() != 0 && data->getString().compare(0, downloadFolder().size(), downloadFolder()) == 0)
        retrieved_.push_back(data->getString());
      return;
    case importMessage::kFileDone: onFileSaved(data->getString(), data->getIntValue() == 1); return;
    default: return;
  }
}

void dcmFinder::onStudy(const dcmFindStudyRecord& r) {
  if (list_ == nullptr || staleAnswer(r.origin, searchTag_)) return;
  // The node that answered; an answer naming no request belongs to the current search.
  const Node node = r.origin.ip.empty() ? searchNode_ : Node{r.origin.ip, r.origin.port, r.origin.title};
  // The series query goes to the node that answered, under the current tag, so its answers are
  // accepted until the next search begins.
  if (dataService* service = dataService::current())
    service->findSeries(node.ip, node.port, node.title, searchTag_, r.studyUID);
  auto* row = new (std::nothrow) listObject();
  if (row == nullptr) return;
  row->autorelease();
  row->isStudy = true;
  row->studyDateTime = r.dateTime;
  row->institution = r.institution;
  row->studyDescription = r.description;
  row->patientName = r.patientName;
  row->patientID = r.patientID;
  row->birthDate = r.birthDate;
  row->sex = r.sex;
  row->studyUID = r.studyUID;
  row->studyID = r.studyID;
  row->node = node;
  list_->pushBackItem(row);
}

// Places a series directly beneath its study. The insert position is the one after the study, so a
// later answer stands above earlier ones: with series A at row 1, series B takes row 1 and A moves
// to row 2. Without a matching study the row goes to the end.
void dcmFinder::onSeries(const dcmFindSeriesRecord& r) {
  if (list_ == nullptr || staleAnswer(r.origin, searchTag_)) return;
  auto* row = new (std::nothrow) listObject();
  if (row == nullptr) return;
  row->autorelease();
  row->isStudy = false;
  row->studyUID = r.studyUID;
  row->seriesDateTime = r.dateTime;
  row->modality = r.modality;
  row->seriesDescription = r.description;
  row->seriesUID = r.seriesUID;
  row->seriesNumber = r.seriesNumber;
  row->instances = r.instances;
  row->node = r.origin.ip.empty() ? searchNode_ : Node{r.origin.ip, r.origin.port, r.origin.title};
  int at = list_->getItemCount();
  for (int i = 0; i < list_->getItemCount(); ++i) {
    auto* study = static_cast<listObject*>(list_->getItem(i));
    if (study->isStudy && study->studyUID == r.studyUID) {
      // The study row supplies the patient's name, which download passes on, and its node replaces
      // the one taken from this answer.
      row->patientName = study->patientName;
      row->node = study->node;
      at = i + 1;
      break;
    }
  }
  list_->insertItem(at, row);
}

// Settles a row when its retrieve ends. Take files A, B and C with A already reported saved: B and
// C go into saving as -1 and the row keeps downloading until onFileSaved hears of both. Had B been
// reported as not saved, the row would offer retry.
void dcmFinder::onRetrieveEnded(const std::string& seriesUID, bool succeeded) {
  std::vector<std::string> files;
  // Both collections are emptied before the row is looked up, so a failed retrieve or a vanished
  // row leaves no files to be counted for the next retrieve.
  files.swap(retrieved_);
  std::map<std::string, int> early;
  early.swap(savedEarly_);
  listObject* row = seriesRow(seriesUID);
  if (row == nullptr) return;
  row->progress = 0;
  row->saving.clear();
  if (!succeeded) {
    row->state = kFailed;
    refresh(row);
    return;
  }
  bool failed = false;
  for (const std::string& file : files) {
    const auto told = early.find(file);
    if (told == early.end()) row->saving[file] = -1;
    else failed = failed || told->second == 0;
  }
  // Done once every image it wrote is saved; a download whose images could not be saved
  // offers retry (the kept files are saved by the next one).
  row->state = failed ? kFailed : row->saving.empty() ? kDone : kDownloading;
  // Forgetting the waiting files keeps a later successful save from turning the failed row to
  // done.
  if (failed) row->saving.clear();
  refresh(row);
}

// Handles one save result, which can come before or after the end of the retrieve. A path still in
// retrieved_ belongs to a retrieve under way, so its result is kept for onRetrieveEnded; otherwise
// the row waiting for the path is searched.
void dcmFinder::onFileSaved(const std::string& path, bool saved) {
  if (std::find(retrieved_.begin(), retrieved_.end(), path) != retrieved_.end()) {
    savedEarly_[path] = saved ? 1 : 0;
    return;
  }
  if (list_ == nullptr) return;
  for (ge::Ref* item : list_->getItems()) {
    auto* row = static_cast<listObject*>(item);
    const auto file = row->saving.find(path);
    if (file == row->saving.end()) continue;
    // One lost image settles the row. Clearing the rest makes later results of the same download
    // match no row.
    if (!saved) {
      row->saving.clear();
      row->state = kFailed;
    } else {
      row->saving.erase(file);
      if (row->saving.empty()) row->state = kDone;
    }
    refresh(row);
    return;
  }
}

// The row belongs to the list, so use the pointer before rows are removed. Study rows are skipped.
dcmFinder::listObject* dcmFinder::seriesRow(const std::string& seriesUID) const {
  if (list_ == nullptr) return nullptr;
  for (ge::Ref* item : list_->getItems()) {
    auto* row = static_cast<listObject*>(item);
    if (!row->isStudy && row->seriesUID == seriesUID) return row;
  }
  return nullptr;
}

void dcmFinder::refresh(listObject* row) {
  if (list_ != nullptr) list_->updateItem(row);
}

// The closing slash matters: onNotification uses this text as a prefix, and without it a folder
// whose name merely begins the same would match too.
std::string dcmFinder::downloadFolder() {
  return ge::FileUtils::getInstance()->getWritablePath() + "dr/tmp/dicomdown/";
}

// Requests one series from the node its row remembers, whatever the address fields hold by now.
// Null and study rows are ignored.
void dcmFinder::download(listObject* row) {
  if (row == nullptr || row->isStudy) return;
  const std::string folder = downloadFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // This test decides, not the error of the creation: it accepts a folder that already existed and
  // refuses a plain file of that name.
  if (!std::filesystem::is_directory(folder, error)) {
    dicomScreenTools::toast("Failed to create buffer", 2.0f);
    return;
  }
  // The state changes before the request goes out, so the redraw takes the download or retry
  // button away while the series is being fetched.
  row->state = kDownloading;
  row->saving.clear();
  refresh(row);
  dataService* service = dataService::current();
  if (service == nullptr) return;
  // Comes before the new request for the same series UID; in the reverse order the removal could
  // hit the new task.
  service->removeGetTask(row->seriesUID);
  // Receivers read these fields by position, and onNotification takes the series UID back from
  // index 5, so the order is fixed. The last three are display texts.
  const std::string fields[10] = {row->node.ip,   row->node.port,     row->node.title,  "",
                                  row->studyUID,  row->seriesUID,     folder,           row->patientName,
                                  row->seriesNumber, row->modality};
  service->addGetRequest(fields);
}

ge::Size dcmFinder::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref* item) {
  const auto* row = static_cast<listObject*>(item);
  // A missing row gets the series height. The size returned here is also the one the row layouts
  // are fitted to.
  const float height = row != nullptr && row->isStudy ? (AppConfig::getInstance()->usesPortraitLayout() ? 110 : 80) : 60;
  return ge::Size(table->getContentSize().width, height);
}

// Builds or refills the cell of a row. A cell carries both the study and the series layout with
// one of them shown, so a recycled cell can serve either kind of row.
KyUI::KyTableViewCell* dcmFinder::tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) {
  auto* row = static_cast<listObject*>(table->getItem(index));
  // A cell already standing at this index is refilled first, then a spare one, and a new one is
  // made when neither exists.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    const std::pair<const char*, int> parts[] = {{"dcmFindSeries.gsb", kSeriesTag}, {"dcmFindPatient.gsb", kStudyTag}};
    for (const auto& part : parts)
      if (ge::Node* content = browseTools::loadLayout(part.first, size.width, size.height, "")) {
        content->setAnchorPoint(ge::Vec2(0, 0));
        content->setPosition(ge::Vec2(0, 0));
        content->setVisible(false);
        cell->addChild(content, 0, part.second);
      }
  }
  if (row == nullptr) return cell;
  ge::Node* series = cell->getChildByTag(kSeriesTag);
  ge::Node* study = cell->getChildByTag(kStudyTag);
  using browseTools::setChildText;
  for (ge::Node* part : {series, study}) {
    if (part == nullptr) continue;
    // For a study row this is true for the study part and false for the series part; for a series
    // row it is the other way round.
    const bool shown = (part == study) == row->isStudy;
    part->setVisible(shown);
    if (!shown) continue;
    // A recycled cell may have served a row of another height, so the shown part is fitted again.
    part->setContentSize(size);
    ge::ui::Helper::doLayout(part);
  }
  if (row->isStudy && study != nullptr) {
    setCutText(study, "name", row->patientName, 11);
    setCutText(study, "id", row->patientID, 7);
    setChildText(study, "sex", row->sex);
    setChildText(study, "birthday", row->birthDate);
    setCutText(study, "hospital", row->institution, 30);
    setCutText(study, "studyid", row->studyID, 11);
    setChildText(study, "studydate", row->studyDateTime);
    setCutText(study, "desc", row->studyDescription, 30);
  } else if (!row->isStudy && series != nullptr) {
    setChildText(series, "seriesid", row->seriesNumber);
    setChildText(series, "modality", row->modality);
    setChildText(series, "number", row->instances);
    setCutText(series, "desc", row->seriesDescription, 30);
    setChildText(series, "time", row->seriesDateTime);
    if (ge::Node* bar = series->getDescendantByName("cellbk")) {
      bar->setVisible(row->progress > 0);
      // The width follows the progress: at 0.4 in a row 600 wide the bar is 240 wide. The minimum
      // of 1 keeps the very start visible.
      if (row->progress > 0) bar->setContentSize(ge::Size(std::max(1.0f, size.width * row->progress), 2));
    }
    auto click = [this](ge::Ref* sender) { onButton(sender); };
    const std::pair<const char*, int> buttons[] = {{"btnDownload", kNotDownloaded}, {"retry", kFailed}};
    // Two buttons here and two captions below stand for the four row states, so exactly one of
    // them is meant for each state.
    for (const auto& entry : buttons)
      if (ge::ui::Button* button = browseTools::findButton(series, entry.first)) {
        button->setVisible(row->state == entry.second);
        button->setLocalZOrder(table->getLocalZOrder() + 1);
        // Set on each fill, since a recycled button would otherwise still point to the row it
        // served before.
        button->setUserObject(row);
        // The user string marks a button as wired, so refilling does not wire it again. One
        // handler is enough because it captures no row and finds it through the user object.
        if (button->getUserString() != "wired") {
          browseTools::wireButton(button, true, click);
          button->setUserString("wired");
        }
      }
    setChildText(series, "txtOK", "OK");
    if (ge::Node* ok = series->getChildByName("txtOK")) ok->setVisible(row->state == kDone);
    setChildText(series, "txtDownload", AppConfig::getInstance()->getText("dcmtask_get_doing"));
    if (ge::Node* doing = series->getChildByName("txtDownload")) doing->setVisible(row->state == kDownloading);
  }
  return cell;
}
