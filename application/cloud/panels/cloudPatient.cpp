#include "application/cloud/panels/cloudPatient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "application/cloud/ossMessage.h"
#include "application/cloud/ossService.h"
#include "application/cloud/ossThread.h"
#include "application/cloud/panels/cloudPanelInternal.h"
#include "application/shell/myaccount.h"
#include "application/cloud/panels/cloudStudy.h"
#include "application/importDcm.h"
#include "application/notes/cloudLink.h"
#include "application/notes/shareLink.h"
#include "application/shell/shellForm.h"
#include "application/viewer/viewerScenes.h"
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
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyProgress.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTableViewCell.h"
#include "public/kyui/KyText.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIHttpResponse.h"

using KyUI::UIJson;

namespace {

constexpr int kCellNodeTag = 100;
constexpr int kCellBarTag = 101;
const ge::Color4B kInfoColor(221, 174, 21, 255);
// The rows lie on the panel's dark ground: a dark selection keeps their light text readable.
const ge::Color4B kSelectionColor(32, 64, 96, 255);
const char* const kConfirmName = "cloudRemoveConfirm";

using cloudpanel::loadLayout;
using cloudpanel::setLabel;
using cloudpanel::text;

// The process's control generator for the panel's texts.
KyUI::UIControlGenerater& generator() {
  static KyUI::UIControlGenerater instance;
  return instance;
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
  // Adding stacks the panel's z orders above the window's (once: again would lift them
  // above windows opened later).
  window->addChild(panel, 1, kPanelTag);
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
    setHighlightColor(kSelectionColor);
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
      field->setTextColor(theme.darkText);
      field->setFontSize(fontSize);
      field->setPlaceHolderFontSize(fontSize);
      field->setPlaceHolderColor(theme.darkPlaceholder);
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
  } infos[] = {{"", text("cloud_cloudinfo"), h - 14 - topMargin_},
               {"cloudinfo_space", "", h - 40 - topMargin_},
               {"cloudinfo_flow", "", h - 66 - topMargin_}};
  for (const Info& info : infos) {
    KyUI::KyText* label = generator().createText(info.value, ge::Vec2(w - 10, info.y),
                                                 ge::Vec2(1, 0.5f), ge::Size(0, 0), 0, 20, 0);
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

std::string cloudPatient::allowanceText(int64_t kilobytes) {
  char out[48];
  if (kilobytes <= 1024)
    std::snprintf(out, sizeof out, "%lld KB", static_cast<long long>(kilobytes));
  else if (kilobytes <= 1048576)
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(kilobytes) / 1024.0);
  else
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(kilobytes) / 1048576.0);
  return out;
}

std::string cloudPatient::objectSizeText(int64_t bytes) {
  char out[48];
  const double v = static_cast<double>(bytes);
  if (bytes > 1073741824)
    std::snprintf(out, sizeof out, " (%.2f GB)", v / 1073741824.0);
  else if (bytes > 1048576)
    std::snprintf(out, sizeof out, " (%.2f MB)", v / 1048576.0);
  else if (bytes > 1024)
    std::snprintf(out, sizeof out, " (%.2f KB)", v / 1024.0);
  else
    std::snprintf(out, sizeof out, " (%lld Byte)", static_cast<long long>(bytes));
  return out;
}

namespace {

// The upper-case letter of a code point of the two-byte scripts; others stay.
uint32_t cloudUpperCodePoint(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c == 0xB5) return 0x39C;                                         // micro sign
  if (c == 0xFF) return 0x178;                                         // y diaeresis
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;              // Latin-1
  if (c >= 0x100 && c <= 0x137) return c & ~1u;                        // pairs, capital even
  if (c >= 0x139 && c <= 0x148) return (c & 1u) ? c : c - 1;           // pairs, capital odd
  if (c >= 0x14A && c <= 0x177) return c & ~1u;
  if (c >= 0x179 && c <= 0x17E) return (c & 1u) ? c : c - 1;
  if (c == 0x3C2) return 0x3A3;                                        // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 32;                         // Greek
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;                         // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

void cloudAppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool cloudAllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string cloudPatient::foldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      cloudAppendUtf8(out, cloudUpperCodePoint(b));
      continue;
    }
    // Two-byte sequences (U+0080 to U+07FF) are folded; any other byte is copied.
    if ((b & 0xE0) == 0xC0 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (c >= 0x80) {
        cloudAppendUtf8(out, cloudUpperCodePoint(c));
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string cloudPatient::makeShareLink(const std::string& base,
                                        const std::vector<std::pair<std::string, int64_t>>& items) {
  std::string list;
  for (const auto& item : items) {
    if (!list.empty()) list += ",";
    list += item.first + "_" + std::to_string(item.second);
  }
  return base + shareLink::kPath + ge::textEncodeToString(list);
}

std::vector<std::pair<std::string, int64_t>> cloudPatient::readShareLink(const std::string& link,
                                                                        const std::string& base) {
  std::vector<std::pair<std::string, int64_t>> items;
  std::string encoded;
  if (!shareLink::isServiceLink(link, base, &encoded)) return items;
  const std::string list = ge::textDecodeToString(encoded);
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
    // Object keys are the account's digits, "_" and digits; the size is positive.
    if (parts.size() == 3 && cloudAllDigits(parts[0]) && cloudAllDigits(parts[1]) &&
        cloudAllDigits(parts[2]) && parts[2].size() <= 18) {
      const int64_t size = std::strtoll(parts[2].c_str(), nullptr, 10);
      if (size > 0) items.emplace_back(parts[0] + "_" + parts[1], size);
    }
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
      row->name = text("cloud_status7") + objectSizeText(entry->series.size);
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
  const std::string wanted = foldCase(filterText);
  if (filter != nullptr) {
    filter->loadTextures("imgs/removefilter.png", "imgs/removefilter.png", "",
                         ge::ui::Widget::TextureResType::PLIST);
    filter->setUserString("1");
  }
  mergeBack();
  ge::Vector<ge::Ref*> kept;
  for (ge::Ref* item : items) {
    const std::string name = foldCase(static_cast<listObject*>(item)->name);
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
      // The account page goes over this window, which lies above the rest of the scene.
      if (ge::Scene* scene = getScene()) cloudpanel::raiseOverScene(scene, myaccount::createWindow(scene));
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

bool cloudPatient::startWait(const std::string& name, ge::Node* at, bool anywhere) {
  if ((anywhere ? findNamed(this, name) : getChildByName(name)) != nullptr) return false;
  const ge::Size size = getContentSize();
  showWait(name, at != nullptr ? at->getPosition() : ge::Vec2(size.width / 2, size.height / 2));
  return true;
}

void cloudPatient::removeWait(const std::string& name) {
  if (ge::Node* spinner = findNamed(this, name)) spinner->removeFromParentAndCleanup(true);
}

cloudPatient::listObject* cloudPatient::touchedRow() const {
  if (listView_ == nullptr) return nullptr;
  KyUI::KyTableViewCell* cell = listView_->getTouchedCell();
  if (cell == nullptr || cell->getIdx() < 0) return nullptr;
  return dynamic_cast<listObject*>(listView_->getItem(static_cast<int>(cell->getIdx())));
}

void cloudPatient::onButton(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr) return;
  const std::string name = button->getName();
  ossService* service = ossService::getInstance();
  if (name == "goBack") {
    if (KyUI::isDesktopPlatform()) {
      if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(getParent()))
        window->removeFromParent();
      else
        removeFromParent();
    } else {
      ge::Director::getInstance()->popScene();
    }
    return;
  }
  if (userId_.empty()) return;
  if (name == "btnSync") {
    if (startWait("cloudSyncWait", button, false)) service->requestSync(userId_);
  } else if (name == "filter") {
    ge::Node* parent = button->getParent();
    auto* field = dynamic_cast<KyUI::KyTextField*>(findNamed(parent, "editFilter"));
    auto* box = dynamic_cast<ge::ui::EditBox*>(findNamed(parent, "editFilterPC"));
    if (button->getUserString() != "1") {
      if (field != nullptr && !field->getString().empty()) applyFilter(button, field->getString());
    } else if (field != nullptr || box != nullptr) {
      // The click that follows a Return in the edit box must not undo the filter it applied.
      const uint64_t now = KyUI::getCurrentMicroseconds() / 1000;
      if (box != nullptr && now < std::strtoull(box->getUserString().c_str(), nullptr, 10) + 100)
        return;
      if (field != nullptr) field->setString("");
      if (box != nullptr) box->setText("");
      applyFilter(button, "");
    }
  } else if (name == "share" || name == "btnShare") {
    if (findNamed(this, "cloudShareWait") != nullptr) return;
    listObject* row = nullptr;
    if (name == "share") {
      auto* cell = dynamic_cast<KyUI::KyTableViewCell*>(button->getUserObject());
      if (cell != nullptr && cell->getIdx() >= 0 && listView_ != nullptr)
        row = dynamic_cast<listObject*>(listView_->getItem(static_cast<int>(cell->getIdx())));
    } else {
      row = touchedRow();
    }
    if (row == nullptr) {
      KyUI::showMessageBox(text("cloud_noseries"), 2.0f);
      return;
    }
    if (row->commandIndex >= 0 || !row->url.empty()) return;
    startWait("cloudShareWait", button, true);
    service->requestStudies(userId_, row->patientId, "share");
  } else if (name == "btnCloud") {
    int64_t space = 0, flow = 0;
    service->getCloudInfo(userId_, &space, &flow);
    if (flow < 1024) {
      KyUI::showMessageBox(text("cloud_no_flow"), 2.0f);
      return;
    }
    // The link window's download button posts 2049 with the pasted link to this panel.
    if (cloudLink* window = cloudLink::create(this)) window->setLink(0, ge::Device::getClipboardString());
  } else if (name == "btnDel") {
    listObject* row = touchedRow();
    if (row == nullptr || listView_ == nullptr) return;
    if (row->commandIndex > 0) {
      if (row->url.empty())
        service->cancelUpload(row->commandIndex);
      else
        service->cancelDownload(std::to_string(row->commandIndex));
      listView_->removeItem(row);
    } else if (row->commandIndex < 0) {
      confirmRemoval(row, button);
    }
  }
}

void cloudPatient::confirmRemoval(listObject* row, ge::ui::Button* button) {
  ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
  if (scene == nullptr || findNamed(scene, kConfirmName) != nullptr) return;
  // The window holds the panel until it is gone; the row is looked up again on "yes".
  retain();
  std::shared_ptr<cloudPatient> keep(this, [](cloudPatient* panel) { panel->release(); });
  const int patientId = row->patientId;
  const ge::Vec2 at = button != nullptr ? button->getPosition() : ge::Vec2();
  ge::Node* window = shellForm::create(
      scene, kConfirmName, text("cloud_remove_confirm") + "\n" + row->name, {},
      {{"btnRemoveYes", text("cloud_remove_yes")}, {"btnRemoveNo", text("cloud_remove_no")}},
      [keep, patientId, at](ge::Node* window, const std::string& action) {
        shellForm::close(window);
        cloudPatient* panel = keep.get();
        if (action != "btnRemoveYes" || panel->userId_.empty() || panel->listView_ == nullptr ||
            panel->patientRow(patientId, nullptr) == nullptr)
          return;
        if (findNamed(panel, "removePatientWait") != nullptr) return;
        panel->showWait("removePatientWait", at);
        ossService::getInstance()->requestStudies(panel->userId_, patientId, "remove");
      });
  cloudpanel::raiseOverScene(scene, window);
}

void cloudPatient::openViewer(const std::string& study) {
  if (study.empty()) return;
  if (ge::Scene* scene = createViewerScene(study, "")) ge::Director::getInstance()->pushScene(scene);
}

void cloudPatient::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                    const ge::Vec2& point) {
  if (table == nullptr || cell == nullptr || cell->getIdx() < 0) return;
  if (point.x < table->getContentSize().width - 64) return;
  const int index = static_cast<int>(cell->getIdx());
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  if (row == nullptr) return;
  ossService* service = ossService::getInstance();
  if (row->status == 3) {
    openViewer(row->result);
  } else if (row->status == 2) {
    service->retryDownload(std::to_string(row->commandIndex));
    row->status = 4;
    row->statusText = text("cloud_status6");
    table->updateCellAtIndex(index);
  } else if (row->status != 0 && row->status != 3 && row->commandIndex >= 1) {
    row->status = 4;
    row->statusText = text("cloud_status6");
    table->updateCellAtIndex(index);
    service->retryUpload(row->commandIndex);
  } else if (row->status == 0) {
    openStudies(row);
  }
}

void cloudPatient::openStudies(const listObject* row) {
  // The patient's folder in the DICOM store, named as the importer names it.
  std::string title = importDcm::mapFileNameChars(row->name + "_" + row->id);
  if (title.size() > 1023) title.resize(1023);
  if (KyUI::isDesktopPlatform()) {
    if (auto* box = dynamic_cast<ge::ui::EditBox*>(findNamed(this, "editFilterPC"))) box->closeKeyboard();
    cloudStudy* panel = cloudStudy::create();
    if (panel == nullptr) return;
    panel->setContentSize(getContentSize());
    panel->setAnchorPoint(ge::Vec2(0, 0));
    panel->setPatient(userId_, row->patientId, title);
    panel->setupUI();
    panel->setLocalZOrder(getLocalZOrder() + 10010);
    panel->stackChildrenZOrder();
    addChild(panel);
    // The window stacked this panel's children above its own order: the study panel goes
    // over all of them, or it is drawn and touched beneath the patient list it covers.
    shellForm::raiseOverParent(panel);
  } else if (ge::Scene* scene = cloudStudy::createScene()) {
    if (auto* panel = dynamic_cast<cloudStudy*>(scene->getChildByTag(cloudStudy::kPanelTag)))
      panel->setPatient(userId_, row->patientId, title);
    ge::Director::getInstance()->pushScene(scene);
  }
}

void cloudPatient::onHttpResponse(KyUI::UIHttpResponse* response) {
  if (response == nullptr || !response->succeeded || response->responseCode != 200)
    KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
}

int cloudPatient::leadingCommandRows() const {
  int k = 0;
  while (k < listView_->getItemCount() &&
         static_cast<listObject*>(listView_->getItem(k))->commandIndex >= 0)
    ++k;
  return k;
}

cloudPatient::listObject* cloudPatient::patientRow(int patientId, int* index) const {
  for (int i = 0; i < listView_->getItemCount(); ++i) {
    auto* row = static_cast<listObject*>(listView_->getItem(i));
    if (row->commandIndex < 0 && row->patientId == patientId) {
      if (index != nullptr) *index = i;
      return row;
    }
  }
  return nullptr;
}

void cloudPatient::addPastedLink(const std::string& link) {
  if (link.size() <= 3) return;
  const std::string shown =
      link.size() > 45 ? link.substr(0, 20) + "......" + link.substr(link.size() - 25) : link;
  for (const auto& item : readShareLink(link, AppConfig::getInstance()->getServerBaseUrl())) {
    listObject* row = newRow();
    row->status = 4;
    row->commandIndex = ossService::getInstance()->download(userId_, item.first, item.second);
    row->desc = shown;
    row->url = item.first;
    row->name = text("cloud_status7") + objectSizeText(item.second);
    row->statusText = text("cloud_status6");
    row->order = --topOrder_;
    listView_->insertItem(0, row);
  }
}

void cloudPatient::addPatients(const KyUI::KyDBDataModel* model) {
  removeWait("waitQueryPatient");
  if (model == nullptr) return;
  if (model->getRowCount() == 0) {
    if (listView_->getItemCount() == 0)
      if (auto* message = dynamic_cast<ge::ui::Text*>(getChildByName("txtMsg"))) {
        message->setString(text("cloud_no_data"));
        message->setVisible(true);
      }
    return;
  }
  const int k = leadingCommandRows();
  for (int r = 0; r < model->getRowCount(); ++r) {
    if (model->getRowColumnCount(r) < 6) continue;
    const int patientId = std::atoi(model->getString(r, 0).c_str());
    if (patientRow(patientId, nullptr) != nullptr) continue;
    listObject* row = newRow();
    row->patientId = patientId;
    row->id = model->getString(r, 1);
    row->name = model->getString(r, 2);
    row->birthday = model->getString(r, 3);
    row->sex = model->getString(r, 4);
    row->seriesDate = model->getString(r, 5);
    row->order = --bottomOrder_;
    listView_->getItems().insert(k, row);
  }
  listView_->reloadData();
}

void cloudPatient::onStudies(const std::string& request, const KyUI::KyDBDataModel* model) {
  const std::string tag = UIJson::getJsonString(request, "tag", "");
  const std::string patient = UIJson::getJsonString(request, "patientID", "");
  ossService* service = ossService::getInstance();
  if (tag == "remove") {
    removeWait("removePatientWait");
    if (model == nullptr) return;
    const int patientId = std::atoi(patient.c_str());
    int queued = 0;
    if (model->getRowCount() > 0 && model->getRowColumnCount(0) == 18)
      for (int r = 0; r < model->getRowCount(); ++r) {
        service->removeFromCloud(userId_, model->getString(r, 16), patient, model->getString(r, 0),
                                 model->getString(r, 6));
        ++queued;
      }
    // The row leaves when the last removal has succeeded; with nothing stored, at once.
    if (queued > 0)
      pendingRemovals_[patientId] += queued;
    else if (listObject* row = patientRow(patientId, nullptr))
      listView_->removeItem(row);
  } else if (tag == "share") {
    removeWait("cloudShareWait");
    if (model == nullptr || model->getRowCount() == 0 || model->getRowColumnCount(0) != 18) return;
    std::vector<std::pair<std::string, int64_t>> items;
    for (int r = 0; r < model->getRowCount(); ++r)
      items.emplace_back(model->getString(r, 16),
                         std::strtoll(model->getString(r, 17).c_str(), nullptr, 10));
    shareLink_ = makeShareLink(AppConfig::getInstance()->getServerBaseUrl(), items);
    if (cloudLink* window = cloudLink::create(this)) window->setLink(1, shareLink_);
  }
}

void cloudPatient::onRemoved(int messageId, const std::string& record) {
  if (UIJson::getJsonString(record, "userid", "") != userId_) return;
  const int patientId = UIJson::getJsonInt(record, "patientID", 0);
  auto pending = pendingRemovals_.find(patientId);
  if (pending == pendingRemovals_.end()) return;
  if (messageId == ossMessage::kFailed) {
    // The patient stays listed: what is left of it is still in the cloud.
    pendingRemovals_.erase(pending);
    KyUI::showMessageBox(text("cloud_failed_conn"), 2.0f);
    return;
  }
  if (--pending->second > 0) return;
  pendingRemovals_.erase(pending);
  if (listObject* row = patientRow(patientId, nullptr)) listView_->removeItem(row);
}

void cloudPatient::onUploadFinished(listObject* command, int index, int localPatientId) {
  listObject* row = newRow();
  row->id = command->id;
  row->name = command->name;
  row->birthday = command->birthday;
  row->sex = command->sex;
  row->seriesDate = command->seriesDate;
  row->patientId = localPatientId;
  row->retain();
  listView_->removeItemAt(index);
  if (patientRow(localPatientId, nullptr) == nullptr) {
    const int k = leadingCommandRows();
    row->order = --bottomOrder_;
    if (k < listView_->getItemCount())
      listView_->insertItem(k, row);
    else
      listView_->pushBackItem(row);
  }
  row->release();
}

void cloudPatient::onCommand(int messageId, KyUI::KyNotificationData* data) {
  const std::string& record = data->getString();
  if (UIJson::getJsonString(record, "ossCommand", "") == "remove") {
    if (messageId == ossMessage::kCompleted || messageId == ossMessage::kFailed)
      onRemoved(messageId, record);
    return;
  }
  const int commandIndex = UIJson::getJsonInt(record, "commandIndex", 0);
  int index = -1;
  listObject* row = nullptr;
  for (int i = 0; i < listView_->getItemCount() && row == nullptr; ++i) {
    auto* candidate = static_cast<listObject*>(listView_->getItem(i));
    if (candidate->commandIndex == commandIndex) {
      row = candidate;
      index = i;
    }
  }
  if (row == nullptr) return;
  const std::string command = UIJson::getJsonString(record, "ossCommand", "");
  const float value = static_cast<float>(data->getIntValue()) / 100.0f;
  auto status = [&](const char* key, float progress) {
    row->statusText = text(key);
    row->progress = progress;
  };
  auto failed = [&](int newStatus) {
    row->progress = 0;
    const std::string info = UIJson::getJsonString(record, "info", "");
    row->statusText = info.empty() ? text("cloud_failed_conn") : info;
    row->status = newStatus;
  };
  if (command == "download") {
    switch (messageId) {
      case ossMessage::kCompleted: {
        row->progress = 0;
        row->desc.clear();
        row->status = 3;
        std::vector<std::string> fields;
        const std::string decoded = ge::textDecodeToString(row->result);
        for (size_t from = 0;;) {
          const size_t comma = decoded.find(',', from);
          fields.push_back(decoded.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        fields.resize(std::max<size_t>(fields.size(), 5));
        row->result = fields[0];
        row->statusText = text("cloud_status4") + fields[1] + " " + fields[2] + " " + fields[3] +
                          " " + fields[4];
        break;
      }
      case ossMessage::kFailed: failed(2); break;
      case ossMessage::kTransferProgress: status("cloud_status1", value); break;
      case ossMessage::kPackProgress: status("cloud_status2", value); break;
      case ossMessage::kImported: status("cloud_status3", value); break;
      case ossMessage::kFetched: status("cloud_status5", 0); break;
      case ossMessage::kDecoded: status("cloud_status2", 0); break;
      case ossMessage::kDownloadStarted: status("cloud_status1", 0); break;
      case ossMessage::kUnzipped: status("cloud_status3", 0); break;
      case ossMessage::kImportSummary:
        row->result = UIJson::getJsonString(record, "info", "");
        return;
      default: return;
    }
  } else if (command == "upload") {
    switch (messageId) {
      case ossMessage::kCompleted:
        onUploadFinished(row, index, UIJson::getJsonInt(record, "localPatientID", 0));
        return;
      case ossMessage::kFailed: failed(1); break;
      case ossMessage::kTransferProgress: status("cloud_status9", value); break;
      case ossMessage::kPackProgress: status("cloud_status10", value); break;
      case ossMessage::kZipped: status("cloud_status11", 0); break;
      case ossMessage::kUploadStarted: status("cloud_status12", 0); break;
      case ossMessage::kEncoded: status("cloud_status9", 0); break;
      case ossMessage::kAlreadyInCloud:
        status("cloud_status8", 0);
        row->desc = UIJson::getJsonString(record, "detail", "");
        row->status = 1;
        break;
      default: return;
    }
  } else {
    return;
  }
  listView_->updateCellAtIndex(index);
}

void cloudPatient::onNotification(ge::Ref*, int messageId, KyUI::KyNotificationData* data) {
  const std::string message = data != nullptr ? data->getString() : std::string();
  ossService* service = ossService::getInstance();
  switch (messageId) {
    case 2036: refresh(); return;
    case 2049: if (listView_ != nullptr) addPastedLink(message); return;
    case 2067: reloadRequested_ = true; return;
    case 2071:
      if (auto* filter = dynamic_cast<ge::ui::Button*>(findNamed(this, "filter")))
        if (!message.empty()) applyFilter(filter, message);
      return;
    case ossMessage::kCounts: {
      // Every account's changes arrive here (a sync, the worker's bookings): show only ours.
      const std::string account = UIJson::getJsonString(message, "userid", "");
      if (!account.empty() && account != userId_) return;
      removeWait("cloudinfoWait");
      const int64_t space = std::strtoll(UIJson::getJsonString(message, "space", "0").c_str(), nullptr, 10);
      const int64_t flow = std::strtoll(UIJson::getJsonString(message, "flow", "0").c_str(), nullptr, 10);
      setLabel(this, "cloudinfo_space", text("cloud_capacity") + allowanceText(space));
      setLabel(this, "cloudinfo_flow", text("cloud_bandwidth") + allowanceText(flow));
      return;
    }
    case ossMessage::kPatients:
      if (listView_ != nullptr)
        addPatients(data != nullptr ? static_cast<KyUI::KyDBDataModel*>(data->getData()) : nullptr);
      return;
    case ossMessage::kStudies:
      if (listView_ != nullptr)
        onStudies(message, data != nullptr ? static_cast<KyUI::KyDBDataModel*>(data->getData()) : nullptr);
      return;
    case ossMessage::kCloudReady:
      if (ge::Node* txt = getChildByName("txtMsg")) txt->setVisible(false);
      service->refreshCloud(userId_);
      return;
    case ossMessage::kSyncEnded:
      if (ge::Node* spinner = getChildByName("cloudSyncWait")) spinner->removeFromParentAndCleanup(true);
      if (data != nullptr && data->getIntValue() > 0) service->refreshCloud(userId_);
      return;
    case ossMessage::kPatientRemoved:
      if (listView_ != nullptr)
        if (listObject* row = patientRow(std::atoi(message.c_str()), nullptr)) listView_->removeItem(row);
      return;
    default:
      if (messageId >= ossMessage::kCompleted && messageId <= ossMessage::kAlreadyInCloud &&
          data != nullptr && listView_ != nullptr)
        onCommand(messageId, data);
      return;
  }
}
