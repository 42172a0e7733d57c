/*
 * Shows the DICOM transfers of the data service, sends first and retrieves after them, in one list
 * that opens as a scene of its own or inside a response window. buildList copies the service's
 * tasks into the list once and registers for the progress messages; each message finds its task by
 * key, changes the task object and redraws that row. viewOf turns a task into texts and flags, and
 * tableCellAtIndex puts them into a recycled cell. The panel needs its final size before buildList
 * runs, because the list is sized from it. The row buttons all end in onButton, which tells them
 * apart by name.
 */
#include "application/dicom/dcmTaskList.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "application/browse/browseTools.h"
#include "application/dataService.h"
#include "application/dcmTask.h"
#include "application/dicom/dicomScreenTools.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyResponseWindow.h"

namespace {

// Set on a cell's content when the cell is built and used to find it again when the cell is
// reused, so both places must keep the same value.
constexpr int kTaskCellTag = 100;
// Taken off the window height in createScene, so the panel leaves room for the title bar of the
// frame around it.
constexpr float kTitleBarHeight = 100;

std::string taskText(const char* key) { return AppConfig::getInstance()->getText(key); }

// "Not sent: " and the end of the sender's reason ("TCP Initialization Error: Connection
// refused" says "Connection refused"); the whole reason is in the program's log.
std::string failureText(const std::string& reason) {
  // The search runs from the end, so with several ": " only the last part stays. A reason without
  // one is kept whole, and an empty cause, as in "Error: ", leaves just the "not sent" text
  // without a dangling colon.
  const std::string notSent = taskText("dcmtask_send_failed");
  const size_t colon = reason.rfind(": ");
  const std::string cause = colon == std::string::npos ? reason : reason.substr(colon + 2);
  return cause.empty() ? notSent : notSent + ": " + cause;
}

// Expects a value already on the 0 to 100 scale and rounds it to a whole number: 69.6 gives "70%".
std::string percent(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", value);
  return buffer;
}

class dcmTaskListScene : public ge::Scene {
 public:
  static dcmTaskListScene* create() { return KyUI::initAutoreleased(new (std::nothrow) dcmTaskListScene()); }
  bool close() override {
    ge::Director::getInstance()->popScene();
    return true;
  }
};

}  // namespace

// The nothrow new yields null instead of throwing when memory runs out, so callers have to test
// the result, as createScene and createWindow do.
dcmTaskList* dcmTaskList::create() { return KyUI::initAutoreleased(new (std::nothrow) dcmTaskList()); }

// The result can be partly filled: without the frame layout it is an empty scene that still has
// escape-to-close, and without a panel it is the frame with its title and back button.
ge::Scene* dcmTaskList::createScene() {
  dcmTaskListScene* scene = dcmTaskListScene::create();
  if (scene == nullptr) return nullptr;
  scene->enableEscapeToClose();
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  ge::Node* frame = browseTools::loadLayout("bkScene.gsb", win.width, win.height, "");
  if (frame == nullptr) return scene;
  scene->addChild(frame);
  browseTools::wireButton(browseTools::findButton(frame, "btn_back"), true,
                          [scene](ge::Ref*) { scene->close(); });
  browseTools::setChildText(frame, "title", taskText("dcm_task_title"));
  if (dcmTaskList* panel = create()) {
    frame->addChild(panel);
    // Must come before buildList, which reads this size for the list and for the place of the
    // empty picture.
    panel->setContentSize(ge::Size(win.width, win.height - kTitleBarHeight));
    AppConfig::getInstance()->applyLanguage(panel, "dcmTask");
    panel->buildList();
  }
  return scene;
}

// Here the panel keeps the size its own layout gave it in init, so buildList can run before the
// panel is added to the window. If the panel can't be created, the window is returned without it.
ge::Node* dcmTaskList::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  dcmTaskList* panel = create();
  if (window == nullptr || panel == nullptr) return window;
  panel->enableEscapeToClose();
  panel->buildList();
  window->addChild(panel, 0, "dcmTask");
  const ge::Size size = window->getContentSize();
  panel->setAnchorPoint(ge::Vec2(0.5f, 1));
  // With the anchor at the middle of the top edge, the panel is centred across the window and
  // hangs down from the theme's top offset.
  panel->setPosition(ge::Vec2(size.width / 2, size.height - AppConfig::getInstance()->getThemeColor().topOffset));
  AppConfig::getInstance()->applyLanguage(panel, "dcmTask");
  return window;
}

// Loads only the fixed layout. The list waits for buildList, since createScene still changes the
// panel's size after this. A missing layout is no failure: the panel then simply has no controls
// from it.
bool dcmTaskList::init() {
  if (!ge::Node::init()) return false;
  setName("dcmTask");
  layout_ = dicomScreenTools::loadLayout("dcmTask.gsb", "");
  if (layout_ != nullptr) {
    setControlNode(layout_);
    addChild(layout_);
    setContentSize(layout_->getContentSize());
    layout_->setName("dcmTask.gsb");
  }
  setHighlightColor(AppConfig::getInstance()->getThemeColor().highlight);
  return true;
}

// Call it once per panel: a second call would add another list and register the observers again.
// The rows are a snapshot, as no message handler adds one, so a task queued later doesn't appear
// through them.
void dcmTaskList::buildList() {
  list_ = KyUI::KyListView::create();
  if (list_ == nullptr) return;
  addChild(list_);
  const ge::Size size = getContentSize();
  const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
  // In landscape the list is 60 lower than the panel and starts at its bottom edge, which leaves
  // that strip free at the top.
  list_->setContentSize(portrait ? size : ge::Size(size.width, size.height - 60));
  list_->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
  list_->setAnchorPoint(ge::Vec2(0, 0));
  // Set before reloadData, because the list gets its row sizes and cells from this delegate.
  list_->delegate = this;
  // Filled before the reload, which sets the rows in view.
  if (dataService* service = dataService::current()) {
    for (dcmSendingObject* task : service->getSendTasks()) list_->getItems().pushBack(task);
    for (dcmGetingObject* task : service->getGetTaskList()) list_->getItems().pushBack(task);
  }
  list_->reloadData();
  browseTools::wireButton(browseTools::findButton(layout_, "btn_back"), true,
                          [this](ge::Ref* sender) { onButton(sender); });
  for (int id : {dataServiceMessage::kSendProgress, dataServiceMessage::kSendDone,
                 dataServiceMessage::kSendFailed, dataServiceMessage::kGetProgress,
                 dataServiceMessage::kGetFailed})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) { onNotification(messageId, data); },
        id, nullptr);
  // Also reached when there is no data service, since nothing was put in the list then. The
  // picture goes one z-order above the hidden list.
  if (list_->getItemCount() == 0) {
    list_->setVisible(false);
    if (ge::Sprite* empty = ge::Sprite::createWithSpriteFrameName("uitoolres/noPicture.png")) {
      empty->setPosition(ge::Vec2(size.width / 2, size.height / 2));
      addChild(empty, list_->getLocalZOrder() + 1, kNoTasksTag);
    }
  }
}

bool dcmTaskList::close() {
  dicomScreenTools::closePanel(this);
  return true;
}

// Removes the observers added in buildList. Their callbacks capture this panel, so they must not
// outlive it.
void dcmTaskList::onExit() {
  ge::Node::onExit();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  browseTools::addEvent(10);
}

// Retrieves are matched by series UID. Only dcmGetingObject rows can be returned, which is what
// makes the static_cast in onNotification valid. An unknown key gives null.
dcmTask* dcmTaskList::findRetrieve(const std::string& key) const {
  if (list_ == nullptr) return nullptr;
  for (ge::Ref* item : list_->getItems())
    if (auto* task = dynamic_cast<dcmGetingObject*>(item))
      if (task->seriesUID() == key) return task;
  return nullptr;
}

// Sends are matched by object id, and only dcmSendingObject rows are returned, so the caller may
// cast the result down. Null means the task has no row here, for example after it was removed.
dcmTask* dcmTaskList::findSend(int id) const {
  if (list_ == nullptr) return nullptr;
  for (ge::Ref* item : list_->getItems())
    if (auto* task = dynamic_cast<dcmSendingObject*>(item))
      if (static_cast<int>(task->getObjectID()) == id) return task;
  return nullptr;
}

// Accepts null, so it may be called before the list exists or without a task.
void dcmTaskList::refresh(dcmTask* task) {
  if (list_ != nullptr && task != nullptr) list_->updateItem(task);
}

void dcmTaskList::onNotification(int messageId, KyUI::KyNotificationData* data) {
  using namespace dataServiceMessage;
  if (data == nullptr) return;
  switch (messageId) {
    case kSendProgress:
    case kSendDone:
    case kSendFailed: {
      auto* task = static_cast<dcmSendingObject*>(findSend(data->getObjectId()));
      if (task == nullptr) return;
      if (messageId == kSendProgress) {
        task->progress = data->getFloatValue();
        task->sendState = dcmSendingObject::kSending;
      } else if (messageId == kSendDone) {
        task->progress = 100;
        task->sendState = dcmSendingObject::kSent;
      } else {
        task->sendState = dcmSendingObject::kFailed;
        // The reason comes as JSON in the message text. When it is missing or empty, the failure
        // text already stored in the task stays.
        const std::string reason = getJsonString(data->getString(), "reason", "");
        if (!reason.empty()) task->failure = reason;
      }
      refresh(task);
      return;
    }
    case kGetProgress: {
      // The text has five parts: series UID, remaining, completed, failed and warning. Any other
      // number of parts is ignored.
      const std::vector<std::string> parts = dicomScreenTools::split(data->getString(), '|');
      if (parts.size() != 5) return;
      auto* task = static_cast<dcmGetingObject*>(findRetrieve(parts[0]));
      if (task == nullptr) return;
      const int remaining = std::atoi(parts[1].c_str()), completed = std::atoi(parts[2].c_str()),
                failed = std::atoi(parts[3].c_str()), warning = std::atoi(parts[4].c_str());
      // Nothing remaining means the retrieve is over, and a single failed or warning item is
      // enough to mark it as failed. The test compares the text, so an empty or malformed count is
      // not taken for the end.
      if (parts[1] == "0") {
        task->getState = failed != 0 || warning != 0 ? dcmGetingObject::kFailed : dcmGetingObject::kRetrieved;
      } else {
        const int total = remaining + completed + failed + warning;
        // Failed and warning items count as handled: "uid|30|60|5|5" gives a total of 100 and a
        // progress of 70. The check on total avoids a division by zero.
        task->progress = total > 0 ? (total - remaining) * 100.0f / total : 0.0f;
        if (task->getState != dcmGetingObject::kRetrieving) {
          task->getState = dcmGetingObject::kRetrieving;
          // Stored only on the change to retrieving, so the count shown in the row stays the total
          // of the first progress message.
          task->extra = std::to_string(total);
        }
      }
      refresh(task);
      return;
    }
    case kGetFailed: {
      const std::vector<std::string> parts = dicomScreenTools::split(data->getString(), ',');
      // This message carries the task's whole field list, separated by commas, and part 5 is the
      // series UID. A text with another number of fields is dropped.
      if (parts.size() != dcmGetingObject::kFields) return;
      if (auto* task = static_cast<dcmGetingObject*>(findRetrieve(parts[5]))) {
        task->getState = dcmGetingObject::kFailed;
        refresh(task);
      }
      return;
    }
    default: return;
  }
}

void dcmTaskList::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string& name = button->getName();
  dataService* service = dataService::current();
  if (name == "btn_back") {
    close();
  } else if (name == "del") {
    auto* cell = dynamic_cast<KyUI::KyTableViewCell*>(button->getUserObject());
    // The menu button carries its cell, so the row is looked up by the index the cell has at the
    // moment of the click. Without a cell or an item, both casts below give null and nothing
    // happens.
    ge::Ref* item = cell != nullptr && list_ != nullptr ? list_->getItem(static_cast<int>(cell->getIdx())) : nullptr;
    if (auto* get = dynamic_cast<dcmGetingObject*>(item)) {
      if (get->getState == dcmGetingObject::kRetrieving) {
        dicomScreenTools::toast("The downloading task can not be removed.", 1.5f);
        return;
      }
      // The service is told first, while the list still holds the task; after removeItem the
      // pointer is not used again.
      if (service != nullptr) service->removeGetTask(get->seriesUID());
      list_->removeItem(get);
    } else if (auto* send = dynamic_cast<dcmSendingObject*>(item)) {
      if (send->sendState == dcmSendingObject::kSending) {
        dicomScreenTools::toast(taskText("dcm_sending_msg"), 1.5f);
        return;
      }
      list_->closeMenu(true);
      // The task is still needed for removeSendTask after the list has let go of it, so an own
      // reference keeps it alive until then.
      send->retain();
      list_->removeItem(send);
      if (service != nullptr) service->removeSendTask(send);
      send->release();
    }
  } else if (name == "dcmNodeSend_retry") {
    // Unlike "del", the retry button carries the task itself, set anew each time tableCellAtIndex
    // fills the row.
    ge::Ref* item = button->getUserObject();
    if (auto* get = dynamic_cast<dcmGetingObject*>(item)) {
      get->progress = 0;
      refresh(get);
      if (service != nullptr) {
        // The task's fields outlive the removal: the list holds the record.
        service->removeGetTask(get->seriesUID());
        service->addGetRequest(get->fields);
      }
    } else if (auto* send = dynamic_cast<dcmSendingObject*>(item)) {
      send->sendState = dcmSendingObject::kWaiting;
      send->progress = 0;
      refresh(send);
    }
  }
}

// The ratio and the retry button are opposites: a failed task shows retry, any other state shows
// the ratio. Only sends fill in a reason.
dcmTaskList::RowView dcmTaskList::viewOf(const dcmTask& task) {
  RowView view;
  if (const auto* send = dynamic_cast<const dcmSendingObject*>(&task)) {
    // A node name "CT1" with the address "host" reads "CT1---host"; without a name the address
    // stands alone.
    view.ip = send->nodeName.empty() ? send->address : send->nodeName + "---" + send->address;
    view.path = send->description;
    view.ratioShown = send->sendState != dcmSendingObject::kFailed;
    view.retryShown = !view.ratioShown;
    view.reasonShown = view.retryShown;
    if (view.reasonShown) view.reason = failureText(send->failure);
    switch (send->sendState) {
      case dcmSendingObject::kWaiting: view.ratio = taskText("dcmtask_send_doing"); break;
      case dcmSendingObject::kSent: view.ratio = taskText("dcmtask_send_done"); break;
      default: view.ratio = taskText("dcmtask_send_doing") + percent(send->progress); break;
    }
  } else if (const auto* get = dynamic_cast<const dcmGetingObject*>(&task)) {
    view.ip = get->fields[7].empty() ? get->fields[0] : get->fields[7];
    const bool counted = get->getState == dcmGetingObject::kRetrieving || get->getState == dcmGetingObject::kRetrieved;
    // With "Head" and "CT" in fields 8 and 9 and a count of 120 this gives "Head(CT 120)". A
    // queued or failed retrieve leaves the count out: "Head(CT)".
    view.path = get->fields[8] + "(" + get->fields[9] + (counted ? " " + get->extra : std::string()) + ")";
    view.ratioShown = get->getState != dcmGetingObject::kFailed;
    view.retryShown = !view.ratioShown;
    switch (get->getState) {
      case dcmGetingObject::kQueued: view.ratio = taskText("dcmtask_get_doing"); break;
      case dcmGetingObject::kRetrieved: view.ratio = taskText("dcmtask_get_done"); break;
      default: view.ratio = taskText("dcmtask_get_doing") + percent(get->progress); break;
    }
  }
  return view;
}

ge::Size dcmTaskList::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  return ge::Size(table->getContentSize().width, AppConfig::getInstance()->usesPortraitLayout() ? 80 : 60);
}

KyUI::KyTableViewCell* dcmTaskList::tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) {
  auto* task = dynamic_cast<dcmTask*>(table->getItem(index));
  if (task == nullptr) return nullptr;
  // Takes the cell already at this index, then a recycled one, and builds a new one only when both
  // are missing. The retry callback is therefore wired once per cell, while its task changes with
  // the row.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    if (ge::Node* content = browseTools::loadLayout("dcmTaskInfo.gsb", size.width, size.height, "dcmTaskInfo")) {
      content->setTag(kTaskCellTag);
      cell->addChild(content);
      browseTools::wireButton(browseTools::findButton(content, "dcmNodeSend_retry"), false,
                              [this](ge::Ref* sender) { onButton(sender); });
    }
  }
  ge::Node* content = cell->getChildByTag(kTaskCellTag);
  if (content == nullptr) return cell;
  const RowView view = viewOf(*task);
  browseTools::setChildText(content, "ip", view.ip);
  browseTools::setChildText(content, "path", view.path);
  browseTools::setChildText(content, "ratio", view.ratio);
  // Visibility is set both ways on each fill, because a reused cell still has the state of the row
  // it showed before.
  if (ge::Node* ratio = content->getChildByName("ratio")) ratio->setVisible(view.ratioShown);
  browseTools::fitChildText(content, "reason", view.reason);
  if (ge::Node* reason = content->getChildByName("reason")) reason->setVisible(view.reasonShown);
  if (ge::ui::Button* retry = browseTools::findButton(content, "dcmNodeSend_retry")) {
    retry->setUserObject(task);
    retry->setLocalZOrder(table->getLocalZOrder() + 1);
    retry->setVisible(view.retryShown);
  }
  return cell;
}

void dcmTaskList::tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) {
  if (menu == nullptr) return;
  if (table != list_) {
    menu->setVisible(false);
    return;
  }
  ge::Node* tool = dicomScreenTools::loadLayout("dcmTaskTool.gsb", "");
  if (tool == nullptr) return;
  // The tool takes its height from the menu and then gives the menu its width, so the menu is as
  // wide as the tool and keeps its own height.
  tool->setContentSize(ge::Size(tool->getContentSize().width, menu->getContentSize().height));
  menu->addChild(tool);
  menu->setContentSize(ge::Size(tool->getContentSize().width, menu->getContentSize().height));
  if (ge::ui::Button* del = browseTools::findButton(tool, "del")) {
    del->setLocalZOrder(table->getLocalZOrder() + 1);
    // onButton reads the row to delete from this cell.
    del->setUserObject(menu->getCell());
    browseTools::wireButton(del, false, [this](ge::Ref* sender) { onButton(sender); });
  }
}
