/*
 * Shows the known DICOM nodes, marks those seen within the last 10 seconds and queues a path to be
 * sent to the chosen one. init loads the layout; setupControls then builds the list and fields,
 * once the panel has its final size. Rows come from stored neighbours, discovery messages, echo
 * answers and manual entry, and are matched by appid. A timer redraws rows whose mark has expired
 * and echoes the DICOM nodes again. send joins the touched row with the path given to setSendPath.
 */
#include "application/dicom/dcmSend.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "application/browse/browseTools.h"
#include "application/dataService.h"
#include "application/dcmTask.h"
#include "application/dicom/dicomScreenTools.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/sniffer.h"

namespace {

constexpr int kNodeCellTag = 100;
const char* const kSendLayout = "dcmSend.gsb";

// Holds the clock that stands in for the system time. It is returned by reference so that
// TEST_setClock can replace it, and it is empty until then.
std::function<std::string()>& clockFunction() {
  static std::function<std::string()> clock;
  return clock;
}

std::string sendText(const char* key) { return AppConfig::getInstance()->getText(key); }

// A scene that leaves by popping itself, so the frame's back button can simply call close.
class dcmSendScene : public ge::Scene {
 public:
  static dcmSendScene* create() { return KyUI::initAutoreleased(new (std::nothrow) dcmSendScene()); }
  bool close() override {
    ge::Director::getInstance()->popScene();
    return true;
  }
};

// Makes an autoreleased row object, which must reach the list to stay alive. The wifi text is the
// time the node was last seen, as seenRecently reads it. The called title is not set here; callers
// that know it add it themselves.
dcmNodeObject* makeNode(const std::string& appid, const std::string& ip, const std::string& port,
                        const std::string& name, const std::string& wifi, int device) {
  auto* node = new (std::nothrow) dcmNodeObject();
  if (node == nullptr) return nullptr;
  node->autorelease();
  node->appid = appid;
  node->ip = ip;
  node->port = port;
  node->name = name;
  node->wifi = wifi;
  node->device = device;
  return node;
}

}  // namespace

// An empty function brings the system time back, because now tests the clock before calling it.
void dcmSend::TEST_setClock(std::function<std::string()> clock) { clockFunction() = std::move(clock); }

std::string dcmSend::now() {
  return clockFunction() ? clockFunction()() : KyUI::getCurrentDateTimeString();
}

// Decides between the green and the red icon. Text that doesn't parse counts as not recent.
bool dcmSend::seenRecently(const std::string& time) {
  KyUI::KyDateTime seen{}, current{};
  if (!KyUI::parseDateTime(time, seen) || !KyUI::parseDateTime(now(), current)) return false;
  // With the dates equal, the difference can be taken from the time of day alone.
  if (seen.year != current.year || seen.month != current.month || seen.day != current.day) return false;
  // Seen at 10:00:55 and read at 10:01:03, this gives 0 + 60 - 52 = 8 seconds, which is recent;
  // two seconds later it gives 10, which is not.
  const int ago = (current.hour - seen.hour) * 3600 + (current.minute - seen.minute) * 60 +
                  (current.second - seen.second);
  return ago < 10;
}

dcmSend* dcmSend::create() { return KyUI::initAutoreleased(new (std::nothrow) dcmSend()); }

// Builds the full-screen form. The panel gets its size first, then the layout is stretched to it
// and setupControls comes last, because the list takes its measures from the panel.
ge::Scene* dcmSend::createScene() {
  dcmSendScene* scene = dcmSendScene::create();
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
  dcmSend* panel = create();
  if (panel == nullptr) return scene;
  if (ge::ui::Button* back = browseTools::findButton(frame, "goBack")) {
    back->setLocalZOrder(2);
    browseTools::wireButton(back, false, [scene](ge::Ref*) { scene->close(); });
  }
  if (ge::ui::Button* next = browseTools::findButton(frame, "next")) {
    next->setVisible(true);
    // onButton goes by name, so this name makes the frame's button open the task list.
    next->setName("dcmUISending");
    next->setTitleText(sendText("dcm_task_title"));
    browseTools::wireButton(next, true, [panel](ge::Ref* sender) { panel->onButton(sender); });
  }
  browseTools::setChildText(frame, "title", sendText("dcm_send_title"));
  frame->addChild(panel);
  panel->setContentSize(ge::Size(win.width, win.height - bar));
  panel->setPosition(ge::Vec2(0, 0));
  panel->setAnchorPoint(ge::Vec2(0, 0));
  if (ge::Node* root = panel->getChildByName(kSendLayout)) {
    root->setContentSize(panel->getContentSize());
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "dcmSend");
  }
  panel->setupControls();
  return scene;
}

// Builds the pop-up form, in which the panel keeps the size init took from the layout. If just the
// panel fails, the window is returned empty.
ge::Node* dcmSend::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  dcmSend* panel = create();
  if (window == nullptr || panel == nullptr) return window;
  panel->enableEscapeToClose();
  // Comes before the panel is added, so the z orders of the list and buttons are already there
  // when the window stacks them.
  panel->setupControls();
  // Adding stacks the panel's z orders above the window's (once: again would lift them
  // above windows opened later).
  window->addChild(panel, 0, "dcmSend");
  const ge::Size size = window->getContentSize();
  const float margin = KyUI::isDesktopPlatform() ? 0 : 30;
  // Anchored at the top centre, the panel hangs from the window's upper edge, lowered by the
  // margin and the theme's top offset.
  panel->setAnchorPoint(ge::Vec2(0.5f, 1));
  panel->setPosition(ge::Vec2(size.width * 0.5f,
                              size.height - margin - AppConfig::getInstance()->getThemeColor().topOffset));
  AppConfig::getInstance()->applyLanguage(panel, "dcmSend");
  window->setAnchorPoint(ge::Vec2(0, 0));
  window->setPosition(ge::Vec2(0, 0));
  return window;
}

bool dcmSend::init() {
  if (!ge::Node::init()) return false;
  // Records the opening; onExit records event 10 as its counterpart.
  browseTools::addEvent(9);
  insertRow_ = 0;
  // Discovery is put off until the entering transition has finished.
  discoveryPending_ = true;
  setName("dcmSend");
  layout_ = dicomScreenTools::loadLayout(kSendLayout, "");
  // A missing layout does not fail the creation; the panel then simply has no content.
  if (layout_ == nullptr) return true;
  layout_->setAnchorPoint(ge::Vec2(0, 0));
  setControlNode(layout_);
  addChild(layout_);
  // The panel takes the layout's size here, which createScene later replaces with the size of the
  // window.
  setContentSize(layout_->getContentSize());
  layout_->setName(kSendLayout);
  // The rows' light texts stay readable on the chosen row: a dark blue, not the light one
  // of the dark-on-light lists.
  setHighlightColor(ge::Color4B(36, 62, 100, 255));
  return true;
}

// Builds the list, the fields and the subscriptions. Call it once, after the panel has its final
// size: it reads that size for the list and adds its parts without removing earlier ones.
void dcmSend::setupControls() {
  list_ = KyUI::KyListView::create();
  if (list_ != nullptr) {
    list_->blueIndicator = true;
    addChild(list_, 1);
    const ge::Size size = getContentSize();
    const bool portrait = AppConfig::getInstance()->usesPortraitLayout();
    // In portrait a panel 1000 high gets a list of 720, reaching from 60 to 780, with the fields
    // in the 220 above. Otherwise the list has a fixed height and stands on the lower edge.
    list_->setContentSize(portrait ? ge::Size(size.width, size.height - 280) : ge::Size(size.width, 370));
    list_->setAnchorPoint(ge::Vec2(0, 0));
    list_->setPosition(portrait ? ge::Vec2(0, 60) : ge::Vec2(0, 0));
    enableHighlight();
    list_->delegate = this;
    insertRow_ = 0;
    std::vector<neighborRecord> rows;
    // Without a service the list starts empty and fills from discovery and manual entry.
    if (dataService* service = dataService::current()) service->getNeighbors(rows);
    // Filled before the reload, which sets the rows in view.
    ge::Vector<ge::Ref*>& items = list_->getItems();
    for (const neighborRecord& r : rows) {
      dcmNodeObject* node = makeNode(r.appid, r.ip, r.port, r.name, r.wifi, r.device);
      if (node == nullptr) continue;
      node->title = r.title;
      // Recent nodes go to the top and older ones to the end. Rows A (recent), B (old) and C
      // (recent) end up as C, A, B, since each recent one is put in at the same row.
      if (seenRecently(r.wifi))
        items.insert(insertRow_, node);
      else
        items.pushBack(node);
    }
    list_->reloadData();
    // A node seen longer ago shows red though it may answer now: ask the DICOM nodes again,
    // calling the title each answers to (the answers come as 2003).
    for (ge::Ref* item : items)
      if (auto* node = static_cast<dcmNodeObject*>(item); node->device == 5 && !seenRecently(node->wifi))
        verify(node);
    // Green says "answered in the last 10 s": the watch keeps it so while the panel shows.
    schedule([this](float dt) { watchNodes(dt); }, 1.0f, "watchNodes");
  }
  dicomScreenTools::replaceTextField(layout_, "editIP", KyUI::KyTextField::kAnyText);
  dicomScreenTools::replaceTextField(layout_, "editPort", KyUI::KyTextField::kDigits);
  dicomScreenTools::replaceTextField(layout_, "editTitle", KyUI::KyTextField::kAnyText);
  // The texts are set after the fields were replaced, so they land in the new ones. The port falls
  // back to 4587 when none was saved.
  dicomScreenTools::setFieldText(layout_, "editIP", KyUI::UILocalConfig::getStringForKey("dicomServerIP", "", true));
  dicomScreenTools::setFieldText(layout_, "editPort",
                                 KyUI::UILocalConfig::getStringForKey("dicomServerPort", "4587", true));
  const std::string title = KyUI::UILocalConfig::getStringForKey("dicomServerTitle", "", true);
  // Without a saved title the field keeps what the layout shows; addNode reads an empty field as
  // "ANY-SCP".
  if (!title.empty()) dicomScreenTools::setFieldText(layout_, "editTitle", title);

  auto click = [this](ge::Ref* sender) { onButton(sender); };
  const std::pair<const char*, bool> buttons[] = {
      {"btnSend", true}, {"btn_back", false}, {"dcmAddList", true}, {"dcmUISending", true}};
  for (const auto& entry : buttons)
    if (ge::ui::Button* button = browseTools::findButton(layout_, entry.first)) {
      button->setLocalZOrder(1);
      browseTools::wireButton(button, entry.second, click);
    }
  // The callbacks hold a plain this, which is why cleanup and the destructor both remove them.
  for (int id : {dataServiceMessage::kDeviceFound, dataServiceMessage::kEchoResult})
    KyUI::KyNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this](ge::Ref*, int messageId, KyUI::KyNotificationData* data) { onNotification(messageId, data); },
        id, nullptr);
}

// Names what send transfers; the label becomes the task's description. Call it before the entering
// transition ends, because onEnterTransitionDidFinish hides the send button when the path is empty
// and this method does not bring it back.
void dcmSend::setSendPath(const std::string& path, const std::string& label) {
  sendPath_ = path;
  sendLabel_ = label;
  if (!path.empty())
    if (ge::Node* mark = getDescendantByName("dcmNode_send")) mark->setVisible(true);
}

void dcmSend::onEnterTransitionDidFinish() {
  ge::Node::onEnterTransitionDidFinish();
  // The flag makes discovery start once per panel. Coming back from another scene enters the panel
  // again but does not start it anew.
  if (discoveryPending_) {
    KyUI::sniffer::getInstance()->start();
    discoveryPending_ = false;
  }
  // With nothing to send, the panel serves just for viewing and adding nodes.
  if (sendPath_.empty())
    if (ge::Node* button = getDescendantByName("btnSend")) button->setVisible(false);
}

void dcmSend::onExit() {
  ge::Node::onExit();
  browseTools::addEvent(10);
}

// A closing is recorded once, by onExit.
void dcmSend::cleanup() {
  ge::Node::cleanup();
  // Stops the messages when the node is taken down, even if something still holds a reference to
  // it.
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// Covers a panel that is released without having gone through cleanup.
dcmSend::~dcmSend() { KyUI::KyNotificationCenter::getInstance()->removeObserver(this); }

bool dcmSend::close() {
  dicomScreenTools::closePanel(this);
  return true;
}

// The button's name picks the action, for the panel's own buttons and for the one createScene
// renamed in the frame.
void dcmSend::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string& name = button->getName();
  if (name == "dcmUISending") {
    dicomScreenTools::openTaskList(this);
  } else if (name == "dcmAddList") {
    addNode();
  } else if (name == "btn_back") {
    close();
  } else if (name == "btnSend") {
    send();
  }
}

// Adds the node typed into the fields, remembers it as the current server and asks it for an echo.
// Both input checks come before the settings are written, so refused input changes nothing.
void dcmSend::addNode() {
  if (getDescendantByName("editIP") == nullptr || getDescendantByName("editPort") == nullptr) return;
  const std::string ip = dicomScreenTools::fieldText(this, "editIP");
  const std::string port = dicomScreenTools::fieldText(this, "editPort");
  const std::string title = dicomScreenTools::fieldText(this, "editTitle");
  if (!KyUI::checkIPAddress(ip)) {
    dicomScreenTools::toast("Not valid IP", 1.0f);
    return;
  }
  // A test of length, not of value: "104" passes and "8" is refused.
  if (port.size() < 2) {
    dicomScreenTools::toast("Not valid port", 1.0f);
    return;
  }
  const std::string called = title.empty() ? "ANY-SCP" : title;
  // The node's address, port and title are kept together: the query screen and the DICOM
  // settings show these three settings as one node.
  KyUI::UILocalConfig::setStringForKey("dicomServerIP", ip, true);
  KyUI::UILocalConfig::setStringForKey("dicomServerPort", port, true);
  KyUI::UILocalConfig::setStringForKey("dicomServerTitle", called, true);
  // The appid is the address and the port joined by a hyphen, and the echo answer finds this row
  // by its appid. The current time makes the row green at first; a failed echo turns it red.
  dcmNodeObject* node = makeNode(ip + "-" + port, ip, port, "Unknown", now(), 5);
  if (node == nullptr) return;
  node->title = called;
  // The row goes in before the echo is asked for, so the answer updates it and does not add a
  // second one.
  if (list_ != nullptr) list_->insertItem(insertRow_, node);
  verify(node);
}

// Asks a node for an echo with its own called title. The answer comes back as a kEchoResult
// message.
void dcmSend::verify(dcmNodeObject* node) {
  dataService* service = dataService::current();
  if (service == nullptr) return;
  // Noted before the call, so that an answer, however quick, finds the entry to erase. Without a
  // service nothing is noted and the node does not count as pending.
  verifying_[node->appid] = clock_;
  service->echoNode(node->ip, node->port, node->title);
}

void dcmSend::watchNodes(float dt) {
  // The panel's own running seconds, added up from the timer, so the waiting times below don't
  // depend on the system time or on a replaced clock.
  clock_ += dt;
  if (list_ == nullptr) return;
  // The nodes are gathered first, so the loops below don't walk the list's own container while
  // rows are updated.
  std::vector<dcmNodeObject*> nodes;
  for (ge::Ref* item : list_->getItems())
    if (auto* node = dynamic_cast<dcmNodeObject*>(item)) nodes.push_back(node);
  // No timer of the list turns a green icon red: the watch draws such rows again.
  for (dcmNodeObject* node : nodes)
    if (seenRecently(node->wifi) != node->shownRecent) list_->updateItem(node);
  // Icons are checked at every tick, while echoes go out at the slower pace of kVerifyEvery.
  if (clock_ - lastVerify_ < kVerifyEvery) return;
  lastVerify_ = clock_;
  // An echo that never answers (a node that does not exist drops it) is asked again later.
  constexpr double kAnswerLost = 30;
  for (dcmNodeObject* node : nodes) {
    // Other kinds of device are not echoed; their time is renewed by discovery messages.
    if (node->device != 5) continue;
    const auto pending = verifying_.find(node->appid);
    // A node asked at second 12 is passed over at 40, since 28 is below 30, and may be asked again
    // from 42 on. This keeps a slow node from gathering several open echoes.
    if (pending != verifying_.end() && clock_ - pending->second < kAnswerLost) continue;
    verify(node);
  }
}

// Queues the path for the touched row's node and starts the transfer.
void dcmSend::send() {
  KyUI::KyTableViewCell* cell = list_ != nullptr ? list_->getTouchedCell() : nullptr;
  // The touched cell gives just an index; the node comes from the list. With no cell touched the
  // node stays null and the user is asked to choose one.
  auto* node = cell != nullptr ? dynamic_cast<dcmNodeObject*>(list_->getItem(static_cast<int>(cell->getIdx()))) : nullptr;
  if (node != nullptr && !sendPath_.empty()) {
    auto* task = new (std::nothrow) dcmSendingObject();
    if (task == nullptr) return;
    task->autorelease();
    task->address = node->ip;
    task->port = node->port;
    task->nodeName = node->name;
    // An empty title is fine here, as the task takes it to mean "ANY-SCP".
    task->calledTitle = node->title;
    task->path = sendPath_;
    task->description = sendLabel_;
    task->sendState = dcmSendingObject::kWaiting;
    // The task list follows the transfer from its first event: open it before the start.
    dataService* service = dataService::current();
    if (service != nullptr) service->addSendTask(task, false);
    dicomScreenTools::openTaskList(this);
    if (service != nullptr) service->startNextSend();
  } else if (!sendPath_.empty()) {
    dicomScreenTools::toast(sendText("dcm_selectIP"), 1.5f);
  } else {
    dicomScreenTools::toast(sendText("cloud_noseries"), 1.5f);
  }
}

// Both messages carry JSON text. Keys that are absent get the defaults given here, such as port
// 4587 and device 5 for a found device.
void dcmSend::onNotification(int messageId, KyUI::KyNotificationData* data) {
  if (data == nullptr) return;
  const std::string& json = data->getString();
  using KyUI::UIJson;
  if (messageId == dataServiceMessage::kEchoResult) {
    // A failed answer is an answer too: it ends the wait, so the next round may ask the node
    // again.
    verifying_.erase(UIJson::getJsonString(json, "appid", ""));
    const int ok = UIJson::getJsonInt(json, "ok", 0);
    std::string time = now();
    // A failed echo is stamped with the start of the current day, so the row no longer looks
    // recent. At 14:20:05 the stamp 00:00:00 is 51605 seconds old, far beyond the limit of 10.
    if (ok != 1) {
      KyUI::KyDateTime midnight{};
      KyUI::parseDateTime(time, midnight);
      midnight.hour = midnight.minute = midnight.second = 0;
      time = KyUI::dateToString(midnight);
    }
    onEchoResult(UIJson::getJsonString(json, "ip", ""), UIJson::getJsonString(json, "port", ""),
                 UIJson::getJsonString(json, "name", ""), UIJson::getJsonString(json, "appid", ""), time, ok);
  } else if (messageId == dataServiceMessage::kDeviceFound) {
    onDeviceFound(UIJson::getJsonString(json, "ip", ""), UIJson::getJsonString(json, "port", "4587"),
                  UIJson::getJsonString(json, "name", ""), UIJson::getJsonString(json, "device", "5"),
                  UIJson::getJsonString(json, "appid", "5"));
  }
}

// Finds a row by appid; the index is filled in when the caller passes a place for it. Both hold
// just until the list changes.
dcmNodeObject* dcmSend::findNode(const std::string& appid, int* index) const {
  if (list_ == nullptr) return nullptr;
  for (int i = 0; i < list_->getItemCount(); ++i) {
    auto* node = static_cast<dcmNodeObject*>(list_->getItem(i));
    if (node->appid == appid) {
      if (index != nullptr) *index = i;
      return node;
    }
  }
  return nullptr;
}

// Applies an echo answer. A known node is updated whether it answered or not, so its icon can turn
// red as well; an unknown one gets a row if it answered.
void dcmSend::onEchoResult(const std::string& ip, const std::string& port, const std::string& name,
                           const std::string& appid, const std::string& time, int ok) {
  if (ip.empty() || list_ == nullptr) return;
  if (dcmNodeObject* node = findNode(appid, nullptr)) {
    // A node that did not answer keeps its name: the echo's "Unknown-SCP" names nobody.
    if (ok != 0) node->name = name;
    // The caller has already chosen the time: now for a success, midnight for a failure.
    node->wifi = time;
    node->ip = ip;
    node->port = port;
    node->device = 5;
    list_->updateItem(node);
    // The node's called title goes with it into the database.
    dicomDB* db = browseTools::studyDatabase();
    // A failed echo is not stored, so the database keeps what it held about the node.
    if (ok == 1 && db != nullptr) db->saveNeighbor(5, name, ip, port, appid, node->title);
    return;
  }
  if (ok != 0)
    if (dcmNodeObject* node = makeNode(appid, ip, port, name, time, 5)) list_->insertItem(insertRow_, node);
}

// Applies a discovery message. A device seen within the last 10 seconds is updated in place, so
// steady announcements don't shuffle the list; one that was silent for longer is taken out and
// comes back at the top.
void dcmSend::onDeviceFound(const std::string& ip, const std::string& port, const std::string& name,
                            const std::string& device, const std::string& appid) {
  if (ip.empty() || list_ == nullptr) return;
  // Text that is no number gives 0, which gets the PC icon and is left out of the echo rounds.
  const int kind = std::atoi(device.c_str());
  int index = -1;
  if (dcmNodeObject* node = findNode(appid, &index)) {
    if (seenRecently(node->wifi)) {
      node->name = name;
      node->wifi = now();
      node->device = kind;
      node->ip = ip;
      node->port = port;
      list_->updateItem(node);
      return;
    }
    // The index from findNode is still right, as nothing has changed the list since. The old node
    // must not be used after this, because the list may have held its last reference.
    list_->removeItemAt(index);
  }
  if (dcmNodeObject* node = makeNode(appid, ip, port, name, now(), kind)) list_->insertItem(insertRow_, node);
}

ge::Size dcmSend::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  return ge::Size(table->getContentSize().width, AppConfig::getInstance()->usesPortraitLayout() ? 70 : 60);
}

// Fills the cell of a node, reusing the one at this index or a spare one before making another.
// The layout is loaded once per cell and found again by its tag.
KyUI::KyTableViewCell* dcmSend::tableCellAtIndex(KyUI::KyTableView* table, int index, const ge::Size& size) {
  auto* node = dynamic_cast<dcmNodeObject*>(table->getItem(index));
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    if (ge::Node* content = browseTools::loadLayout("dcmSendInfo.gsb", size.width, size.height, ""))
      cell->addChild(content, 0, kNodeCellTag);
  }
  ge::Node* content = cell->getChildByTag(kNodeCellTag);
  if (content == nullptr || node == nullptr) return cell;
  ge::Node* controls[5];
  // The order fixes the indexes used below: 1 is the name, 3 the device icon and 4 the signal
  // icon.
  const char* names[5] = {"ip", "name", "last", "device", "wifi"};
  for (int i = 0; i < 5; ++i) {
    controls[i] = content->getChildByName(names[i]);
    // If one of the five controls is missing, the cell is returned as it is, so the code below can
    // use them without further checks.
    if (controls[i] == nullptr) return cell;
  }
  for (ge::Node* control : controls) control->setVisible(true);
  controls[1]->setPositionX(35);
  browseTools::setChildText(content, "name", node->name);
  browseTools::setChildText(content, "ip", node->ip + ":" + node->port);
  // Kinds without an icon of their own, among them the DICOM nodes of kind 5, get the PC icon.
  const char* icon = node->device == 1   ? "imgs/device_Android.png"
                     : node->device == 3 ? "imgs/device_iOS.png"
                     : node->device == 4 ? "imgs/device_Mac.png"
                                         : "imgs/device_PC.png";
  if (auto* sprite = dynamic_cast<ge::Sprite*>(controls[3])) sprite->setSpriteFrame(icon);
  // Remembers the colour being drawn. watchNodes compares it with the current answer and redraws
  // the row when the two differ.
  node->shownRecent = seenRecently(node->wifi);
  if (auto* sprite = dynamic_cast<ge::Sprite*>(controls[4]))
    sprite->setSpriteFrame(node->shownRecent ? "imgs/Wi-Fi-Green.png" : "imgs/Wi-Fi-Red.png");
  return cell;
}
