/*
 * Shows one patient's cloud series in a list and keeps the rows in step with the messages of the
 * cloud service. A caller creates the panel, then calls setPatient before the first enter
 * transition ends, because that is when the studies are requested. The reply reaches
 * onNotification, which turns records into rows and places them through insertRow. Downloads and
 * removals only send a request and mark the row; later messages find that row again, by command
 * index or by series id and object, and change it. The row objects in the list hold this state,
 * while the cells are reused and redrawn from it.
 */
#include "application/cloud/panels/cloudStudy.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "application/cloud/ossThread.h"
#include "application/cloud/panels/cloudPanelInternal.h"
#include "application/cloud/panels/cloudPatient.h"
#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/notes/cloudLink.h"
#include "application/shell/panelTools.h"
#include "application/shell/shellForm.h"
#include "application/viewer/viewerScenes.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "public/kyui/CityHash64.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyProgress.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/UIHttpResponse.h"

using cloudpanel::loadLayout;
using cloudpanel::setLabel;
using cloudpanel::text;
using KyUI::UIJson;

namespace {

constexpr int kStudyNodeTag = 100;
constexpr int kSeriesNodeTag = 101;
// The rows lie on the panel's dark ground: a dark selection keeps their light text readable.
const ge::Color4B kSeriesSelectionColor(32, 64, 96, 255);
constexpr int kBarTag = 1001;

// Whether series number a sorts after b: numerically when both are digits, else by bytes.
bool sortsAfter(const std::string& a, const std::string& b) {
  // Digits compare as numbers because bytes would put "10" before "9". Otherwise the shared length
  // decides first and then the longer string sorts after: "12a" comes after "12". Equal numbers
  // give false, so a new row lands behind its equals.
  if (KyUI::isNumberString(a) && KyUI::isNumberString(b))
    return std::atoi(a.c_str()) > std::atoi(b.c_str());
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order > 0 || (order == 0 && a.size() > b.size());
}

}  // namespace

cloudStudy* cloudStudy::create(const screenLinks& links) {
  // A panel whose init fails is deleted here and never reaches the autorelease pool. On success
  // the caller gets an autoreleased panel and must add it to a parent or retain it.
  auto* panel = new (std::nothrow) cloudStudy(links);
  if (panel != nullptr && panel->init()) {
    panel->autorelease();
    return panel;
  }
  delete panel;
  return nullptr;
}

ge::Scene* cloudStudy::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  cloudStudy* panel = create(links);
  // Without a panel the caller still gets the bare scene, so a lookup by kPanelTag may find
  // nothing.
  if (scene == nullptr || panel == nullptr) return scene;
  // setupUI lays everything out from the content size, so the size has to be set before it.
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->setupUI();
  panel->setTag(kPanelTag);
  scene->addChild(panel);
  scene->enableEscapeToClose();
  return scene;
}

// Covers a panel that is destroyed without having been cleaned up by its parent. After an ordinary
// cleanup this is a second run, so whatever is added to cleanup must bear being repeated.
cloudStudy::~cloudStudy() { cleanup(); }

bool cloudStudy::init() {
  if (!KyUI::KyLayout::init()) return false;
  // These resets run inside create, so a patient can be set only after create has returned.
  firstEnter_ = true;
  patientId_ = 0;
  setHttpOwner(this);
  return true;
}

void cloudStudy::cleanup() {
  KyUI::KyLayout::cleanup();
  // Requests and observers both refer back to this panel by plain pointer. They have to go before
  // the object does, or a late reply would call into freed memory.
  cancelHttpRequests();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// The title does more than label: localSeriesFolder uses it as the patient's folder name in the
// store. It must be in place before the study records arrive, or downloaded series would not be
// recognised.
void cloudStudy::setPatient(const std::string& userId, int patientId, const std::string& title) {
  userId_ = userId;
  patientId_ = patientId;
  title_ = title;
}

void cloudStudy::setupUI() {
  const ge::Size size = getContentSize();
  std::string layout = "cloudStudy.gsb";
  // Desktop has its own layout, Android has one for the mobile layout, and all else keeps the
  // default. If the file does not load, the list is still built, without the buttons.
  if (KyUI::isDesktopPlatform()) layout = "cloudStudyPC.gsb";
  else if (KyUI::isAndroidPlatform() && KyUI::isMobileLayout()) layout = "cloudStudy_android.gsb";
  if (ge::Node* root = loadLayout(layout)) {
    root->setContentSize(size);
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "");
    addChild(root);
  }
  listView_ = KyUI::KyListView::create();
  if (listView_ != nullptr) {
    addChild(listView_);
    setHighlightColor(kSeriesSelectionColor);
    // The list keeps the full width but leaves a strip of the height free. At a height of 800 it
    // gets 720, or 700 on a mobile device that is not Android in its mobile layout.
    float height = size.height - 80;
    if (KyUI::isMobileDevice() && !(KyUI::isAndroidPlatform() && KyUI::isMobileLayout()))
      height = size.height - 100;
    listView_->setContentSize(ge::Size(size.width, height));
    listView_->setAnchorPoint(ge::Vec2(0, 0));
    listView_->setPosition(ge::Vec2(0, 0));
    // The delegate supplies row sizes and cells, so it is set before reloadData asks for them.
    listView_->delegate = this;
    enableHighlight();
    listView_->reloadData();
  }
  for (const char* name : {"goBack", "btnCloud", "btnDel", "btnShare"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName(name));
    // A layout may lack some of these buttons; the missing ones are passed over. The shared
    // handler tells them apart by name, so a renamed button in a layout stops working without an
    // error.
    if (button == nullptr) continue;
    if (std::strcmp(name, "goBack") != 0) button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
  }
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  // One handler serves all these messages and sorts them by id and by the command in their text.
  // cleanup takes the observers away again.
  for (int id : {11000, 11001, 11006, 11008, 11010, 11011, 11004, 11002, 11003, 11018})
    center->addObserver(this, nullptr,
                        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
                          onNotification(sender, messageId, data);
                        },
                        id, nullptr);
}

void cloudStudy::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  // The transition also ends when the user comes back from the viewer pushed over this panel. A
  // second request would list the series twice, since insertRow turns away repeated study rows but
  // not repeated series rows.
  if (!firstEnter_) return;
  firstEnter_ = false;
  ossService::getInstance()->requestStudies(userId_, patientId_, "study");
}

void cloudStudy::onHttpResponse(KyUI::UIHttpResponse* response) {
  // A null response counts as a failed connection. Success needs nothing here, because the data
  // arrives through notifications.
  if (response == nullptr || !response->succeeded || response->responseCode != 200)
    KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
}

std::string cloudStudy::localSeriesFolder(const listObject& row) const {
  // current() does not create the data service, so asking for a path has no side effect. Without a
  // service or database the result is empty, which callers must check before using it.
  dataService* data = dataService::current();
  dicomDB* db = data != nullptr ? data->getDicomDB() : nullptr;
  if (db == nullptr) return std::string();
  // The importer names the study and series folders by hashes of their UIDs.
  return db->getDicomFolder() + title_ + "/" + KyUI::hashText(row.studyUID) + "/" +
         KyUI::hashText(row.localFolder) + "/";
}

// Places a row in one pass: first it looks for the study row with this id, then it walks that
// study's series until one sorts after the new row or the next study begins. With study A, series
// 1, series 3, study B, a new series 2 for A goes to index 2, before series 3. A new study goes to
// the end, and so does a series whose study is not listed, so the study row has to be inserted
// first.
void cloudStudy::insertRow(const std::string& studyId, listObject* row) {
  if (listView_ == nullptr || studyId.empty() || row == nullptr) return;
  bool inside = false;
  const int count = listView_->getItemCount();
  for (int i = 0; i < count; ++i) {
    auto* at = static_cast<listObject*>(listView_->getItem(i));
    if (!inside) {
      if (at->kind == 0 && at->studyId == studyId) {
        // The study is already listed. Records repeat their study for each series, and this return
        // keeps it to one row.
        if (row->kind == 0) return;
        inside = true;
      }
      continue;
    }
    if (at->kind == 0 || sortsAfter(at->seriesIDHospital, row->seriesIDHospital)) {
      listView_->insertItem(i, row);
      return;
    }
  }
  // Reached when no later row stopped the walk: the list was empty, the study is new, or the
  // series belongs last in the last study.
  listView_->insertItem(count, row);
}

ge::Size cloudStudy::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref* item) {
  if (table != listView_ || table == nullptr) return ge::Size(0, 0);
  auto* row = dynamic_cast<listObject*>(item);
  const float width = table->getContentSize().width;
  // Study rows are headings of 50 units; series rows take 80 in the mobile layout and 75
  // elsewhere. tableCellAtIndex receives the size and stretches the row's layout to it.
  if (row != nullptr && row->kind == 0) return ge::Size(width, 50);
  return ge::Size(width, KyUI::isMobileLayout() ? 80 : 75);
}

KyUI::KyTableViewCell* cloudStudy::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                    const ge::Size& size) {
  if (table != listView_ || table == nullptr) return nullptr;
  // A cell already showing this index is preferred, then a spare one, and a new one is made last.
  // Any cell may therefore still carry the content of another row, of either kind.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) cell = KyUI::KyTableViewCell::create();
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  if (cell == nullptr || row == nullptr) return cell;
  // Finds the layout a cell already has under this tag, or loads and sizes one without attaching
  // it. Callers note beforehand whether it was missing, so that a node is added to the cell just
  // once.
  auto layoutOf = [&](int tag, const char* file) {
    ge::Node* node = cell->getChildByTag(tag);
    if (node != nullptr) return node;
    node = loadLayout(file);
    if (node == nullptr) return node;
    node->setContentSize(size);
    ge::ui::Helper::doLayout(node);
    AppConfig::getInstance()->applyLanguage(node, "");
    node->setTag(tag);
    return node;
  };
  if (row->kind == 0) {
    // A reused cell may have shown a series. Its layout and progress bar must go, or they would
    // lie over the study heading.
    if (ge::Node* old = cell->getChildByTag(kSeriesNodeTag)) old->removeFromParentAndCleanup(true);
    if (ge::Node* bar = cell->getChildByTag(kBarTag)) bar->removeFromParentAndCleanup(true);
    const bool fresh = cell->getChildByTag(kStudyNodeTag) == nullptr;
    ge::Node* node = layoutOf(kStudyNodeTag, "cloudStudyRecordTitle.gsb");
    if (node == nullptr) return cell;
    if (fresh) cell->addChild(node);
    setLabel(node, "id", row->studyIDHospital);
    setLabel(node, "time", row->studyDateTime);
    setLabel(node, "desc", row->studyDesc);
    return cell;
  }
  if (ge::Node* old = cell->getChildByTag(kStudyNodeTag)) old->removeFromParentAndCleanup(true);
  const bool fresh = cell->getChildByTag(kSeriesNodeTag) == nullptr;
  ge::Node* node = layoutOf(kSeriesNodeTag, "cloudStudyRecord.gsb");
  if (node == nullptr) return cell;
  // The bar is made together with the series layout and sits one z-order above it, so that the row
  // does not cover it. It starts hidden.
  if (fresh) {
    if (KyUI::KyProgress* bar = KyUI::KyProgress::create()) {
      bar->setSize(size.width, 3);
      bar->setAnchorPoint(ge::Vec2(0, 0));
      bar->setVisible(false);
      bar->setTag(kBarTag);
      bar->setLocalZOrder(node->getLocalZOrder() + 1);
      bar->setPositionY(2);
      cell->addChild(bar);
    }
    cell->addChild(node);
  }
  setLabel(node, "id", row->seriesIDHospital);
  setLabel(node, "status", row->statusText);
  setLabel(node, "imageDesc", row->protocalDesc + " -- " + row->imageDesc);
  setLabel(node, "hospital", row->hospital);
  setLabel(node, "modality", row->modality);
  setLabel(node, "seriesDesc", row->seriesDesc);
  if (auto* icon = dynamic_cast<ge::Sprite*>(node->getChildByName("cmd"))) {
    // The icon shows what a touch will do: open a downloaded series, or fetch one that is in the
    // cloud or has failed. While a download runs there is nothing to do, so it is hidden.
    icon->setVisible(row->status != 2);
    if (row->status == 1) {
      icon->setSpriteFrame("imgs/goBack.png");
      // Both flips are set in each branch because the sprite outlives the row it was drawn for; a
      // flip left from the download icon would turn the other one over.
      icon->setFlippedX(false);
      icon->setFlippedY(false);
    } else if (row->status != 2) {
      icon->setSpriteFrame("imgs/clouddown.png");
      icon->setFlippedX(false);
      icon->setFlippedY(true);
    }
  }
  if (auto* bar = dynamic_cast<KyUI::KyProgress*>(cell->getChildByTag(kBarTag))) {
    // A progress of 0 hides the bar, so a stage that starts at 0 shows its text alone.
    bar->setPercent(row->progress);
    bar->setVisible(row->progress > 0);
  }
  return cell;
}

// Marks the row as downloading and redraws it before asking the service. A new download stores the
// returned command index, which onNotification needs to find the row; a retry goes on under the
// index it already has.
bool cloudStudy::startDownload(listObject* row, int index) {
  // Both amounts start at 0, so an account whose data is not filled in is refused like one without
  // flow. The limit is 1024: 1023 is refused, 1024 passes.
  int64_t space = 0, flow = 0;
  ossService* service = ossService::getInstance();
  service->getCloudInfo(userId_, &space, &flow);
  if (flow < 1024) {
    KyUI::showMessageBox(text("cloud_no_flow"), 2.0f);
    return false;
  }
  // The old status is kept because the next line overwrites it, and it decides between a retry and
  // a new download.
  const int before = row->status;
  row->status = 2;
  row->statusText = text("cloud_status1");
  listView_->updateCellAtIndex(index);
  if (before == 3)
    service->retryDownload(std::to_string(row->commandIndex));
  else
    row->commandIndex =
        service->download(userId_, row->url, std::strtoll(row->size.c_str(), nullptr, 10));
  return true;
}

void cloudStudy::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                  const ge::Vec2& point) {
  if (table != listView_ || table == nullptr || cell == nullptr || cell->getIdx() < 0) return;
  // Only the rightmost 64 units act: in a table 400 wide, a touch at x 336 or beyond. Touches
  // further left end here.
  if (point.x < table->getContentSize().width - 64) return;
  const int index = static_cast<int>(cell->getIdx());
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  if (row == nullptr || row->kind == 0) return;
  // Status 2 matches neither branch, so touching a running download does not start it again.
  if (row->status == 0 || row->status == 3) {
    startDownload(row, index);
  } else if (row->status == 1) {
    // The viewer gets the series' folder in the store, not the bare UID.
    const std::string folder = localSeriesFolder(*row);
    if (folder.empty()) return;
    if (ge::Scene* scene = createViewerScene(folder, "", links_))
      ge::Director::getInstance()->pushScene(scene);
  }
}

cloudStudy::listObject* cloudStudy::selectedRow() const {
  if (listView_ == nullptr) return nullptr;
  KyUI::KyTableViewCell* cell = listView_->getTouchedCell();
  // A negative index means that the cell stands for no row at present.
  if (cell == nullptr || cell->getIdx() < 0) return nullptr;
  return dynamic_cast<listObject*>(listView_->getItem(static_cast<int>(cell->getIdx())));
}

void cloudStudy::closePanel() {
  // It may close from inside its own handlers: freed after the frame.
  retain();
  autorelease();
  // On desktop the panel is taken out of its parent and the scene stays; elsewhere it has a scene
  // to itself, which is popped.
  if (KyUI::isDesktopPlatform())
    removeFromParent();
  else
    ge::Director::getInstance()->popScene(0);
}

void cloudStudy::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr || listView_ == nullptr) return;
  const std::string name = button->getName();
  if (name == "goBack") {
    closePanel();
  } else if (name == "btnDel") {
    listObject* row = selectedRow();
    if (row != nullptr && row->kind == 1) confirmRemoval(row);
  } else if (name == "btnCloud") {
    int64_t space = 0, flow = 0;
    ossService::getInstance()->getCloudInfo(userId_, &space, &flow);
    // The flow is checked before the selection, so a user without flow is told so even when no row
    // is selected.
    if (flow < 1024) {
      KyUI::showMessageBox(text("cloud_no_flow"), 2.0f);
      return;
    }
    listObject* row = selectedRow();
    if (row == nullptr) return;
    // Downloads and links are of series: a study row has no object.
    if (row->kind == 0) {
      showMessage(text("cloud_noseries"), 2.0f);
      return;
    }
    startDownload(row, listView_->getItems().getIndex(row));
  } else if (name == "btnShare") {
    listObject* row = selectedRow();
    if (row == nullptr || row->kind == 0) {
      showMessage(text("cloud_noseries"), 2.0f);
      return;
    }
    // The link is built from a list of objects with their sizes, here a single one. It is kept in
    // the panel so that getShareLink can return it after the window has gone.
    shareLink_ = cloudPatient::makeShareLink(
        AppConfig::getInstance()->getServerBaseUrl(),
        {{row->url, std::strtoll(row->size.c_str(), nullptr, 10)}});
    if (cloudLink* window = cloudLink::create(this)) window->setLink(1, shareLink_);
  }
}

void cloudStudy::confirmRemoval(listObject* row) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  // The window's name doubles as a lock: while one confirmation is open, a second press does
  // nothing.
  if (scene == nullptr || findNamed(scene, "cloudRemoveConfirm") != nullptr) return;
  // The window holds the panel and the row until it is gone.
  retain();
  row->retain();
  // Each deleter gives back the retain made just above. The window's callback holds copies of both
  // pointers, so panel and row live at least as long as the callback does.
  std::shared_ptr<cloudStudy> keep(this, [](cloudStudy* panel) { panel->release(); });
  std::shared_ptr<listObject> series(row, [](listObject* r) { r->release(); });
  ge::Node* window = shellForm::create(
      scene, "cloudRemoveConfirm",
      text("cloud_remove_confirm") + "\n" + row->seriesIDHospital + "  " + row->seriesDesc, {},
      {{"btnRemoveYes", text("cloud_remove_yes")}, {"btnRemoveNo", text("cloud_remove_no")}},
      [keep, series](ge::Node* window, const std::string& action) {
        shellForm::close(window);
        cloudStudy* panel = keep.get();
        if (action != "btnRemoveYes" || panel->listView_ == nullptr) return;
        // The list may have changed while the window was open, so the row is looked up again
        // instead of using an index from before. If it has left the list, the index is -1 and
        // nothing is removed.
        const ssize_t index = panel->listView_->getItems().getIndex(series.get());
        if (index >= 0) panel->removeSeriesAt(static_cast<int>(index));
      });
  cloudpanel::raiseOverScene(scene, window);
}

void cloudStudy::removeSeriesAt(int index) {
  auto* row = dynamic_cast<listObject*>(listView_->getItem(index));
  // Study rows have no cloud object of their own, and a row already being removed must not send a
  // second request.
  if (row == nullptr || row->kind == 0 || row->removing) return;
  // The row leaves on the removal's success (11000), so a failed one stays listed.
  row->removing = true;
  ossService::getInstance()->removeFromCloud(userId_, row->url, std::to_string(patientId_),
                                             row->studyId, row->seriesId);
}

void cloudStudy::dropSeriesAt(int index) {
  // The neighbours are read before the removal, which shifts the indexes behind it.
  auto* before = index > 0 ? static_cast<listObject*>(listView_->getItem(index - 1)) : nullptr;
  auto* after = index + 1 < listView_->getItemCount()
                    ? static_cast<listObject*>(listView_->getItem(index + 1))
                    : nullptr;
  listView_->removeItemAt(index);
  // The study row goes when a study, or nothing, follows the removed series directly. From study
  // A, series 1, study B, dropping index 1 removes A as well; with another series on either side A
  // stays.
  if (before != nullptr && before->kind == 0 && (after == nullptr || after->kind == 0))
    listView_->removeItem(before);
  if (listView_->getItemCount() == 0) closePanel();
}

void cloudStudy::onRemoved(int messageId, const std::string& record) {
  // The message may concern another account or patient. The patient id is compared as text because
  // that is how removeSeriesAt sent it.
  if (UIJson::getJsonString(record, "userid", "") != userId_ ||
      UIJson::getJsonString(record, "patientID", "") != std::to_string(patientId_))
    return;
  const std::string seriesId = UIJson::getJsonString(record, "seriesID", "");
  const std::string object = UIJson::getJsonString(record, "object", "");
  for (int i = 0; i < listView_->getItemCount(); ++i) {
    auto* row = static_cast<listObject*>(listView_->getItem(i));
    // Series id and object must both match, and the row must be waiting for a removal; a message
    // about a series this panel did not ask to remove changes nothing.
    if (row->kind != 1 || !row->removing || row->seriesId != seriesId || row->url != object) continue;
    // Cleared on failure too, so that the user can ask again.
    row->removing = false;
    if (messageId == ossMessage::kCompleted) {
      dropSeriesAt(i);
    } else {
      KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
    }
    // dropSeriesAt may have removed two rows or closed the panel, so the loop must not go on over
    // the list.
    return;
  }
}

void cloudStudy::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  if (data == nullptr || listView_ == nullptr) return;
  const std::string& message = data->getString();
  if (messageId == ossMessage::kStudies) {
    const auto* model = static_cast<const KyUI::KyDBDataModel*>(data->getData());
    // The tag is the one given to requestStudies on entering. Replies to other requests share this
    // message id and are ignored.
    if (UIJson::getJsonString(message, "tag", "") != "study" || model == nullptr ||
        model->getRowCount() == 0)
      return;
    for (int r = 0; r < model->getRowCount(); ++r) {
      auto column = [&](int c) { return model->getString(r, c); };
      // Each record holds a study and one of its series, so a study object is made per record and
      // insertRow turns the repeats away. The column numbers follow the order of the query and
      // must change together with it.
      auto* study = new listObject();
      study->studyId = column(0);
      study->studyDateTime = cloudPatient::formatDateTime(column(1) + column(2));
      study->studyIDHospital = column(3);
      study->studyDesc = column(4);
      study->studyUID = column(5);
      auto* series = new listObject();
      series->kind = 1;
      series->studyId = study->studyId;
      series->studyDateTime = study->studyDateTime;
      series->studyIDHospital = study->studyIDHospital;
      series->studyDesc = study->studyDesc;
      series->studyUID = study->studyUID;
      series->seriesId = column(6);
      series->seriesIDHospital = column(7);
      series->seriesDateTime = cloudPatient::formatDateTime(column(8) + column(9));
      series->seriesDesc = column(10);
      series->size = column(17);
      series->imageDesc =
          column(11) + cloudPatient::objectSizeText(std::strtoll(series->size.c_str(), nullptr, 10));
      series->protocalDesc = column(12);
      series->seriesUID = column(13);
      // The local folder is named by the part of the UID before ".ac.": "1.2.ac.7" gives "1.2".
      // Without that mark find returns npos and the whole UID is kept.
      series->localFolder = series->seriesUID.substr(0, series->seriesUID.find(".ac."));
      series->hospital = column(14);
      series->modality = column(15);
      series->url = column(16);
      // With an error code, is_directory reports a bad path as false instead of throwing. A folder
      // that exists makes the row start as downloaded.
      std::error_code error;
      const std::string folder = localSeriesFolder(*series);
      if (!folder.empty() && std::filesystem::is_directory(folder, error)) series->status = 1;
      insertRow(study->studyId, study);
      insertRow(study->studyId, series);
      // new left one reference held here. Giving it back leaves the list as owner, and frees a
      // study row that insertRow turned away.
      study->release();
      series->release();
    }
    return;
  }
  const std::string command = UIJson::getJsonString(message, "ossCommand", "");
  // Removals and downloads share the message ids for completion and failure, so the command in the
  // text is looked at before the id.
  if (command == "remove") {
    if (messageId == ossMessage::kCompleted || messageId == ossMessage::kFailed)
      onRemoved(messageId, message);
    return;
  }
  if (command != "download") return;
  const int commandIndex = UIJson::getJsonInt(message, "commandIndex", 0);
  for (int i = 0; i < listView_->getItemCount(); ++i) {
    auto* row = static_cast<listObject*>(listView_->getItem(i));
    if (row->commandIndex != commandIndex) continue;
    // The value arrives as an integer in hundredths: 4550 becomes 45.5.
    const float value = static_cast<float>(data->getIntValue()) / 100.0f;
    auto stage = [&](const char* key, float progress, int status) {
      row->statusText = text(key);
      row->progress = progress;
      row->status = status;
    };
    // The stages reuse one bar: it returns to 0 as a stage begins and climbs with that stage's
    // progress messages. The status stays 2 until completion sets 1, which turns the row's touch
    // into opening the viewer.
    switch (messageId) {
      case ossMessage::kDownloadStarted: stage("cloud_status1", 0, 2); break;
      case ossMessage::kTransferProgress: stage("cloud_status1", value, 2); break;
      case ossMessage::kFetched: stage("cloud_status5", 0, 2); break;
      case ossMessage::kDecoded: stage("cloud_status2", 0, 2); break;
      case ossMessage::kPackProgress: stage("cloud_status2", value, 2); break;
      case ossMessage::kUnzipped: stage("cloud_status3", 0, 2); break;
      case ossMessage::kImported: stage("cloud_status3", value, 2); break;
      case ossMessage::kCompleted: stage("cloud_status4", 0, 1); break;
      case ossMessage::kFailed: {
        const std::string info = UIJson::getJsonString(message, "info", "");
        row->statusText = info.empty() ? text("cloud_failed_conn") : info;
        row->progress = 0;
        // Status 3 makes the next startDownload a retry. The command index is left as it is, since
        // the retry is asked for by that number.
        row->status = 3;
        break;
      }
      default: return;
    }
    listView_->updateCellAtIndex(i);
    return;
  }
}
