#include "application/cloud/panels/cloudPatient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "application/cloud/ossService.h"
#include "application/cloud/ossThread.h"
#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInterval.h"
#include "engine/actions/ActionTransform.h"
#include "engine/base/Base64.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyProgress.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyText.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIControlGenerater.h"

namespace {

constexpr int kCellNodeTag = 100;
constexpr int kCellBarTag = 101;
const ge::Color4B kInfoColor(221, 174, 21, 255);

std::string text(const std::string& key) { return AppConfig::getInstance()->getText(key); }

// The process's control generator for the panel's texts.
KyUI::UIControlGenerater& generator() {
  static KyUI::UIControlGenerater instance;
  return instance;
}

ge::Node* loadLayout(const std::string& name) {
  return ge::LayoutLoader::getInstance()->createNode(name, AppConfig::layoutContentEncoded(),
                                                     AppConfig::layoutNamesEncoded());
}

void setLabel(ge::Node* parent, const std::string& name, const std::string& value) {
  if (auto* label = dynamic_cast<ge::ui::Text*>(parent->getChildByName(name)))
    label->setString(value);
}

cloudPatient* newPanel(const ge::Size& size) {
  cloudPatient* panel = cloudPatient::create();
  if (panel == nullptr) return nullptr;
  panel->setTag(cloudPatient::kPanelTag);
  panel->setContentSize(size);
  panel->setupUI();
  return panel;
}

}  // namespace

cloudPatient* cloudPatient::create() {
  auto* panel = new (std::nothrow) cloudPatient();
  if (panel != nullptr && panel->init()) {
    panel->autorelease();
    return panel;
  }
  delete panel;
  return nullptr;
}

ge::Scene* cloudPatient::createScene() {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  if (cloudPatient* panel = newPanel(ge::Director::getInstance()->getWinSize()))
    scene->addChild(panel);
  return scene;
}

KyUI::KyResponseWindow* cloudPatient::createWindow() {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  cloudPatient* panel = newPanel(ge::Size(std::min(win.width, 900.0f), std::min(win.height, 600.0f)));
  if (panel == nullptr) return window;
  panel->enableEscapeToClose();
  window->addChild(panel, 1, kPanelTag);
  window->stackChildrenZOrder();
  panel->setAnchorPoint(ge::Vec2(0.5f, 1.0f));
  panel->setPosition(ge::Vec2(win.width / 2, win.height - AppConfig::getInstance()->getThemeColor().topOffset));
  window->setAnchorPoint(ge::Vec2(0, 0));
  window->setPosition(ge::Vec2(0, 0));
  return window;
}

cloudPatient::~cloudPatient() { cleanup(); }

bool cloudPatient::init() {
  if (!KyUI::KyLayout::init()) return false;
  setControlNode(this);
  setHttpOwner(this);
  if (KyUI::isMobileDevice())
    topMargin_ = KyUI::isAndroidPlatform() && KyUI::isMobileLayout() ? 20.0f : 40.0f;
  return true;
}

void cloudPatient::cleanup() {
  KyUI::KyLayout::cleanup();
  cancelHttpRequests();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

cloudPatient::listObject* cloudPatient::newRow() {
  auto* row = new listObject();
  row->autorelease();
  return row;
}

void cloudPatient::setupUI() {
  const ge::Size size = getContentSize();
  const std::string layout = KyUI::isDesktopPlatform() ? "cloudPatientPC.gsb"
                             : KyUI::isAndroidPlatform() && KyUI::isMobileLayout()
                                 ? "cloudPatient_android.gsb"
                                 : "cloudPatient.gsb";
  ge::Node* root = loadLayout(layout);
  if (root != nullptr) {
    root->setContentSize(size);
    ge::ui::Helper::doLayout(root);
    AppConfig::getInstance()->applyLanguage(root, "cloudPatient");
    addChild(root);
  }

  listView_ = KyUI::KyListView::create();
  if (listView_ != nullptr) {
    addChild(listView_, getLocalZOrder() + 10);
    float height = size.height - 80;
    if (KyUI::isMobileDevice() && !(KyUI::isAndroidPlatform() && KyUI::isMobileLayout()))
      height = size.height - 100;
    listView_->setContentSize(ge::Size(size.width, height));
    setHighlightColor(AppConfig::getInstance()->getThemeColor().highlight);
    listView_->setAnchorPoint(ge::Vec2(0, 0));
    listView_->setPosition(ge::Vec2(0, 0));
    if (root != nullptr)
      if (ge::Node* placeholder = root->getChildByName("list")) placeholder->removeFromParentAndCleanup(true);
    listView_->delegate = this;
    enableHighlight();
    listView_->reloadData();
  }

  for (const char* name : {"btnCloud", "btnDel", "goBack", "btnShare", "btnSync", "filter"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(findNamed(this, name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    if (std::string(name) == "filter") button->setLocalZOrder(getLocalZOrder() + 1000);
  }

  auto* studio = root != nullptr ? dynamic_cast<ge::ui::TextField*>(root->getChildByName("editFilter"))
                                 : nullptr;
  if (studio != nullptr) {
    const AppTheme& theme = AppConfig::getInstance()->getThemeColor();
    const int fontSize = static_cast<int>(studio->getFontSize());
    if (KyUI::isMacPlatform()) {
      ge::Size boxSize = studio->getContentSize();
      boxSize.height += 5;
      auto* background = ge::ui::Scale9Sprite::createWithSpriteFrameName(
          "uitoolres/editfocuspc.png", ge::Rect(5, 5, 40, 40));
      if (KyUI::KyEditBox* box = KyUI::KyEditBox::create(boxSize, background)) {
        root->addChild(box, studio->getLocalZOrder());
        box->setPosition(studio->getPosition());
        box->setAnchorPoint(studio->getAnchorPoint());
        box->setFontColor(theme.text);
        box->setFontSize(fontSize);
        box->setPlaceholderFontSize(fontSize);
        box->setPlaceholderFontColor(theme.placeholder);
        box->setPlaceHolder(text("patient_filter").c_str());
        box->setName("editFilterPC");
        box->setDelegate(this);
      }
    } else if (KyUI::KyTextField* field = KyUI::KyTextField::create(studio->getContentSize())) {
      field->setBackgroundImage("uitoolres/editfocuspc.png", "uitoolres/editfocuspc.png", true);
      root->addChild(field, studio->getLocalZOrder() + 100);
      field->setPosition(studio->getPosition());
      field->setAnchorPoint(studio->getAnchorPoint());
      field->setTextColor(theme.text);
      field->setFontSize(fontSize);
      field->setPlaceHolderFontSize(fontSize);
      field->setPlaceHolderColor(theme.placeholder);
      field->setPlaceHolder(text("patient_filter"));
      field->createBackground();
      field->setName("editFilter");
      field->addEventListener([this](ge::Ref* sender, KyUI::KyTextField::EventType type) {
        onFilterTextEvent(sender, static_cast<int>(type));
      });
    }
    studio->removeFromParent();
  }

  // The results of the service, its workers and the database thread; their handling is
  // the panel's notification handler.
  KyUI::KyNotificationCenter* center = KyUI::KyNotificationCenter::getInstance();
  for (int id : {11002, 11003, 11000, 11001, 11005, 11007, 11009, 11006, 11008, 11010, 11011,
                 11004, 11012, 2049, 11017, 11016, 11018, 11013, 11019, 11022, 11023, 2067, 2071,
                 2036})
    center->addObserver(this, id == 2049 || id == 2071 ? this : nullptr,
                        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
                          onNotification(sender, messageId, data);
                        },
                        id, nullptr);

  const float w = size.width, h = size.height;
  struct Info {
    const char* name;
    std::string value;
    float y;
  } infos[] = {{"", text("cloud_cloudinfo"), h - 15 - topMargin_},
               {"cloudinfo_space", "", h - 30 - topMargin_},
               {"cloudinfo_flow", "", h - 45 - topMargin_}};
  for (const Info& info : infos) {
    KyUI::KyText* label = generator().createText(info.value, ge::Vec2(w - 10, info.y),
                                                 ge::Vec2(1, 0.5f), ge::Size(0, 0), 0, 15, 0);
    if (label == nullptr) continue;
    label->setTextColor(kInfoColor);
    if (*info.name != '\0') label->setName(info.name);
    addChild(label);
  }
  if (KyUI::KyText* message = generator().createText("", ge::Vec2(w / 2, h / 2), ge::Vec2(0.5f, 0.5f),
                                                     ge::Size(0, 0), 0, 35, 0)) {
    message->setTextColor(kInfoColor);
    message->setName("txtMsg");
    addChild(message, getLocalZOrder() + 1000);
  }
}

void cloudPatient::showWait(const std::string& name, const ge::Vec2& position) {
  ge::Node* spinner = getChildByName(name);
  if (spinner == nullptr) {
    spinner = ge::Sprite::createWithSpriteFrameName("uitoolres/rotation.png");
    if (spinner == nullptr) spinner = ge::Sprite::create("UIRes/rotation.png");
    if (spinner == nullptr) return;
    spinner->setName(name);
    spinner->setScale(0.3f);
    spinner->runAction(ge::RepeatForever::create(ge::RotateBy::create(2.0f, 360.0f)));
    addChild(spinner, getLocalZOrder() + 1000);
  }
  spinner->setPosition(position);
  spinner->setVisible(true);
}

void cloudPatient::resetPanel() {
  if (listView_ != nullptr) listView_->recycleAllCells();
  if (ge::Node* message = getChildByName("txtMsg")) message->setVisible(false);
  for (const char* name :
       {"cloudinfoWait", "waitQueryPatient", "cloudSyncWait", "cloudShareWait", "removePatientWait"})
    while (ge::Node* spinner = findNamed(this, name)) spinner->removeFromParentAndCleanup(true);
}

std::string cloudPatient::formatDateTime(const std::string& dateTime) {
  if (dateTime.size() != 14) return dateTime;
  return dateTime.substr(0, 4) + "-" + dateTime.substr(4, 2) + "-" + dateTime.substr(6, 2) + " " +
         dateTime.substr(8, 2) + ":" + dateTime.substr(10, 2) + ":" + dateTime.substr(12, 2);
}

std::string cloudPatient::allowanceText(int kilobytes) {
  char out[32];
  if (kilobytes <= 1024)
    std::snprintf(out, sizeof out, "%i KB", kilobytes);
  else if (kilobytes <= 1048576)
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<float>(kilobytes) / 1024.0f);
  else
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<float>(kilobytes) / 1048576.0f);
  return out;
}

std::string cloudPatient::makeShareLink(const std::string& base,
                                        const std::vector<std::pair<std::string, int>>& items) {
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += ",";
    list += item.first + "_" + std::to_string(item.second);
  }
  return base + "/l.php?" + ge::textEncodeToString(list);
}

std::vector<std::pair<std::string, int>> cloudPatient::readShareLink(const std::string& link) {
  std::vector<std::pair<std::string, int>> items;
  const size_t at = link.find("php?");
  if (at == std::string::npos) return items;
  const std::string list = ge::textDecodeToString(link.substr(at + 4));
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar = item.find('_'); ; bar = item.find('_', from)) {
      parts.push_back(item.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (parts.size() == 3) items.emplace_back(parts[0] + "_" + parts[1], std::atoi(parts[2].c_str()));
    start = end + 1;
  }
  return items;
}

void cloudPatient::refresh() {
  const std::string id = login::getLoggedInId();
  auto* message = dynamic_cast<ge::ui::Text*>(getChildByName("txtMsg"));
  if (id.empty()) {
    userId_.clear();
    resetPanel();
    if (message != nullptr) {
      message->setString(text("cloud_status14"));
      message->setVisible(true);
    }
    return;
  }
  if (id == userId_ && !reloadRequested_) return;
  userId_ = id;
  resetPanel();
  if (readEncodedSetting("oss_cloud_isready_" + id, "0", true) == "0") {
    if (message != nullptr) {
      message->setString(text("cloud_status13"));
      message->setVisible(true);
    }
    return;
  }
  ossService* service = ossService::getInstance();
  if (listView_ != nullptr) {
    const ge::Vector<ossService::ossObject*> uploads = service->getUploadList();
    for (ssize_t i = uploads.size() - 1; i >= 0; --i) {
      const ossService::ossObject* entry = uploads.at(i);
      const ossSeriesRecord& s = entry->series;
      listObject* row = newRow();
      if (!entry->done) {
        row->status = 4;
        row->statusText = text("cloud_status6");
      } else {
        row->status = 1;
        if (entry->duplicate) row->statusText = text("cloud_status8");
      }
      row->commandIndex = std::atoi(entry->commandIndex.c_str());
      row->id = s.slots[ossSeriesRecord::kPatientIDHospital];
      row->name = s.slots[ossSeriesRecord::kPatientName];
      row->birthday = s.slots[ossSeriesRecord::kPatientBirthDate];
      row->sex = s.slots[ossSeriesRecord::kPatientSex];
      row->seriesDate = formatDateTime(s.slots[ossSeriesRecord::kSeriesDate] +
                                       s.slots[ossSeriesRecord::kSeriesTime]);
      const std::string& study = s.slots[ossSeriesRecord::kStudyDesc];
      row->desc = (study.size() <= 5 ? s.slots[ossSeriesRecord::kSeriesDesc] : study) + "  [" +
                  s.slots[ossSeriesRecord::kModality] + "]  [" +
                  s.slots[ossSeriesRecord::kImageDesc] + "]";
      row->order = --topOrder_;
      listView_->insertItem(0, row);
    }
    const ge::Vector<ossService::ossObject*> downloads = service->getDownloadList();
    for (ssize_t i = downloads.size() - 1; i >= 0; --i) {
      const ossService::ossObject* entry = downloads.at(i);
      listObject* row = newRow();
      row->status = entry->done ? 2 : 4;
      if (!entry->done) row->statusText = text("cloud_status6");
      row->commandIndex = std::atoi(entry->commandIndex.c_str());
      row->url = entry->object;
      row->name = text("cloud_status7") + ossThread::sizeText(entry->series.size);
      row->order = --topOrder_;
      listView_->insertItem(0, row);
    }
  }
  const ge::Size size = getContentSize();
  showWait("cloudinfoWait", ge::Vec2(size.width - 60, size.height - 30 - topMargin_));
  showWait("waitQueryPatient", ge::Vec2(size.width / 2, size.height / 2));
  service->refreshCloud(id);
}

void cloudPatient::applyFilter(ge::ui::Button* filter, const std::string& filterText) {
  if (listView_ == nullptr) return;
  ge::Vector<ge::Ref*>& items = listView_->getItems();
  // Set-aside rows go back before the first row of a greater order.
  auto mergeBack = [&] {
    for (ge::Ref* hidden : hiddenRows_) {
      const int order = static_cast<listObject*>(hidden)->order;
      ssize_t at = 0;
      while (at < items.size() && static_cast<listObject*>(items.at(at))->order <= order) ++at;
      items.insert(at, hidden);
    }
    hiddenRows_.clear();
  };
  if (filterText.empty()) {
    if (filter != nullptr) {
      filter->loadTextures("imgs/filter.png", "imgs/filter.png", "",
                           ge::ui::Widget::TextureResType::PLIST);
      filter->setUserString("0");
    }
    mergeBack();
    listView_->reloadData();
    return;
  }
  std::string wanted = filterText;
  for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (filter != nullptr) {
    filter->loadTextures("imgs/removefilter.png", "imgs/removefilter.png", "",
                         ge::ui::Widget::TextureResType::PLIST);
    filter->setUserString("1");
  }
  mergeBack();
  ge::Vector<ge::Ref*> kept;
  for (ge::Ref* item : items) {
    std::string name = static_cast<listObject*>(item)->name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.find(wanted) != std::string::npos) kept.pushBack(item);
    else hiddenRows_.pushBack(item);
  }
  items = kept;
  listView_->reloadData();
}

void cloudPatient::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  if (firstEnter_) {
    if (login::getLoggedInId().empty()) {
      AppConfig::getInstance()->openAccountPage();
      showMessage(text("account_need_login"), 2.0f);
    }
    firstEnter_ = false;
  }
  refresh();
}

ge::Size cloudPatient::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  const float width = table != nullptr ? table->getContentSize().width : 0;
  return ge::Size(width, AppConfig::getInstance()->usesPortraitLayout() ? 80 : 75);
}

KyUI::KyTableViewCell* cloudPatient::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                      const ge::Size& size) {
  if (table == nullptr) return nullptr;
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    if (cell == nullptr) return nullptr;
    if (ge::Node* node = loadLayout("cloudPatientUpload.gsb")) {
      node->setContentSize(size);
      ge::ui::Helper::doLayout(node);
      AppConfig::getInstance()->applyLanguage(node, "");
      node->setLocalZOrder(table->getLocalZOrder() + 10);
      node->setTag(kCellNodeTag);
      cell->addChild(node);
      if (KyUI::KyProgress* bar = KyUI::KyProgress::create()) {
        bar->setSize(size.width, 3);
        bar->setAnchorPoint(ge::Vec2(0, 0));
        bar->setPositionY(2);
        bar->setVisible(false);
        bar->setTag(kCellBarTag);
        cell->addChild(bar, node->getLocalZOrder() + 1);
      }
    }
  }
  ge::Node* node = cell->getChildByTag(kCellNodeTag);
  if (row == nullptr || node == nullptr) return cell;
  setLabel(node, "name", row->name);
  setLabel(node, "id", row->id);
  setLabel(node, "birthday", row->birthday);
  setLabel(node, "sex", row->sex);
  setLabel(node, "seriesDate", row->seriesDate);
  setLabel(node, "desc", row->desc);
  setLabel(node, "status", row->statusText);
  if (auto* icon = dynamic_cast<ge::Sprite*>(node->getChildByName("cmd"))) {
    const char* frames[] = {"imgs/goBack.png", "imgs/cloudup.png", "imgs/clouddown.png",
                            "imgs/goBack.png"};
    if (row->status >= 0 && row->status <= 3) {
      icon->setSpriteFrame(frames[row->status]);
      icon->setFlippedY(row->status == 1 || row->status == 2);
      icon->setFlippedX(false);
      icon->setVisible(true);
    } else {
      icon->setVisible(false);
    }
  }
  if (auto* bar = dynamic_cast<KyUI::KyProgress*>(cell->getChildByTag(kCellBarTag))) {
    bar->setPercent(row->progress);
    bar->setVisible(row->progress > 0);
  }
  return cell;
}

void cloudPatient::editBoxReturn(ge::ui::EditBox* editBox) {
  if (editBox == nullptr) return;
  if (auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter"))) {
    applyFilter(filter, editBox->getText());
    editBox->setUserString(std::to_string(KyUI::getCurrentMicroseconds() / 1000));
  }
}

void cloudPatient::onFilterTextEvent(ge::Ref* sender, int eventType) {
  if (eventType != static_cast<int>(KyUI::KyTextField::EventType::ENTER)) return;
  auto* field = dynamic_cast<KyUI::KyTextField*>(sender);
  auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter"));
  if (field != nullptr && filter != nullptr) applyFilter(filter, field->getString());
}

// The buttons, row touches and notifications act once their handling is in place; until
// then the panel shows what refresh and the filter build.
void cloudPatient::onButton(ge::Ref*) {}

void cloudPatient::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData*) {
  if (messageId == 2067) reloadRequested_ = true;
  if (messageId == 2036) refresh();
}
