/*
 * Builds the pages of a tool menu and lays each one out in a frame. A show method describes its
 * page as a list of items, buildPage replaces the present children with them, and layoutDisk
 * sizes, frames and places the result. An item either sends its messages to target_ or names
 * another page, which onItemSelected opens. Target, presets and the volume option are read while a
 * page is being built, so they must be set before it is shown.
 */
#include "application/viewtools/toolDisk.h"

#include <algorithm>

#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Helper.h"
#include "public/kyui/KyCreate.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/UIJson.h"
#include "public/imageSDK/viewer/rzWindowPresets.h"
#include "application/viewtools/viewToolShared.h"

namespace {

using viewtools::kMsgDefaultWindow;
using viewtools::kMsgWindowEditor;
using viewtools::kMsgWindowJson;
using viewtools::kMsgClut;
using viewtools::kMsgWindowByTouch;

enum : int {
  kMsgRampLinear = 9032,
  kMsgRampLog = 9033,
  kMsgRampLogInverse = 9034,
  kMsgWindowChanged = 9036,
  kMsgLayout1x1 = 9023,
  kMsgLayout1x2 = 9024,
  kMsgLayout2x1 = 9025,
  kMsgLayout2x2 = 9026,
  kMsgRoiSelect = 9059,
  kMsgRoiLabel = 9058,
  kMsgRoiLength = 9053,
  kMsgRoiAngle = 9055,
  kMsgRoiPolygon = 9057,
  kMsgRoiPoint = 9054,
  kMsgRoiCircle = 9056,
  kMsgAxial = 9012,
  kMsgSagittal = 9013,
  kMsgCoronal = 9014,
  kMsgVolume = 9016,
};

constexpr float kMinWidth = 250;
constexpr int kIconWidthLimit = 250;
constexpr int kHeightLimit = 1000;
constexpr float kFrameExtra = 30;

// The language text of "tool_ww_" + key, each space a line break.
std::string toolText(const std::string& key) {
  std::string text = AppConfig::getInstance()->getText("tool_ww_" + key);
  std::replace(text.begin(), text.end(), ' ', '\n');
  return text;
}

}  // namespace

toolDisk* toolDisk::create() { return KyUI::initAutoreleased(new (std::nothrow) toolDisk()); }

toolDisk::~toolDisk() = default;

bool toolDisk::init() {
  if (!KyMenu::init()) return false;
  page_ = kNone;
  target_ = nullptr;
  backTitle_ = AppConfig::getInstance()->getText("str_return");
  recentre_ = true;
  hideVolumeItem_ = false;
  return true;
}

void toolDisk::cleanup() {
  KyMenu::cleanup();
  presets_.clear();
}

void toolDisk::show() { setVisible(true); }

// The parameters come as level, then width, but the record stores width first; keep the order in
// mind when touching either side.
void toolDisk::addWindowPreset(const std::string& name, float level, float width) {
  presets_.push_back({name, width, level});
}

// Carries no message. Its value is the one onItemSelected answers by opening the image page.
toolDisk::Item toolDisk::backItem() const {
  return {backTitle_, "ImageText", 0, 0, "imgs/return.png", false};
}

// The items with a value and no message lead to further pages; their values must match the strings
// compared in onItemSelected.
void toolDisk::showImagePage() {
  buildPage(kImage, {{toolText("Input"), "", kMsgWindowEditor, 0, nullptr, false},
                     {toolText("Default"), "", kMsgDefaultWindow, kMsgWindowChanged, nullptr, false},
                     {toolText("WL_WW"), "WW", 0, 0, nullptr, true},
                     {toolText("ByTouch"), "", kMsgWindowByTouch, 0, nullptr, false},
                     {toolText("Opacity"), "Opacity", 0, 0, nullptr, true},
                     {toolText("ClutList"), "Clut", 0, 0, nullptr, true}});
}

void toolDisk::showPresetPage() {
  // buildPage makes the same test, but here it also saves composing the items. Presets added while
  // this page is open do not appear until another page has been shown in between.
  if (page_ == kPresets) return;
  std::vector<Item> items{backItem()};
  for (const windowPreset& p : presets_) {
    std::string value;
    // The value holds both numbers as JSON text under the keys ww and wl, so one message can set
    // the whole window; the second message then names the change.
    KyUI::UIJson::setJsonFloat(value, "ww", p.width, false);
    KyUI::UIJson::setJsonFloat(value, "wl", p.level, false);
    items.push_back({p.name, value, kMsgWindowJson, kMsgWindowChanged, nullptr, false});
  }
  buildPage(kPresets, items);
}

void toolDisk::showOpacityPage() {
  buildPage(kOpacity, {backItem(),
                       {toolText("Linear"), "", kMsgRampLinear, 0, "imgs/Linear.png", false},
                       {toolText("Log10"), "", kMsgRampLog, 0, "imgs/Log10.png", false},
                       {toolText("Log10Inverse"), "", kMsgRampLogInverse, 0, "imgs/Log10Inv.png",
                        false}});
}

// Here the message is the same for each table, and the value tells which one is meant by its plist
// name.
void toolDisk::showClutPage() {
  buildPage(kClut,
            {backItem(),
             {"WhiteBlack", "bwInverse.plist", kMsgClut, 0, "imgs/bwInverse.png", false},
             {"BlackWhite", "noClut.plist", kMsgClut, 0, "imgs/noClut.png", false},
             {"HotMetal", "imageSDK/HotMetal.plist", kMsgClut, 0, "imgs/hotMetal.png", false},
             {"GE Color", "imageSDK/GEcolor.plist", kMsgClut, 0, "imgs/geColor.png", false},
             {"Perfusion", "imageSDK/Perfusion.plist", kMsgClut, 0, "imgs/perfusion.png", false}});
}

void toolDisk::showLayoutPage() {
  buildPage(kLayout, {{"win1x1", "", kMsgLayout1x1, 0, "imgs/win1x1.png", false},
                      {"win1x2", "", kMsgLayout1x2, 0, "imgs/win1x2.png", false},
                      {"win2x1", "", kMsgLayout2x1, 0, "imgs/win2x1.png", false},
                      {"win2x2", "", kMsgLayout2x2, 0, "imgs/win2x2.png", false}});
}

void toolDisk::showMeasurePage() {
  buildPage(kMeasure, {{"Select", "", kMsgRoiSelect, 0, "imgs/arrow.png", false},
                       {"Label", "", kMsgRoiLabel, 0, "imgs/roiLabel.png", false},
                       {"Length", "", kMsgRoiLength, 0, "imgs/roiLine.png", false},
                       {"Angle", "", kMsgRoiAngle, 0, "imgs/angle.png", false},
                       {"Polygon", "", kMsgRoiPolygon, 0, "imgs/curve.png", false},
                       {"Point", "", kMsgRoiPoint, 0, "imgs/cross.png", false},
                       {"Circle", "", kMsgRoiCircle, 0, "imgs/point.png", false}});
}

void toolDisk::showViewPage() {
  std::vector<Item> items{{"Axial", "", kMsgAxial, 0, "imgs/AxialSmall.png", false},
                          {"Sagittal", "", kMsgSagittal, 0, "imgs/SagSmall.png", false},
                          {"Coronal", "", kMsgCoronal, 0, "imgs/CorSmall.png", false}};
  // Read only while building: changing the flag has no effect on a view page already open.
  if (!hideVolumeItem_) items.push_back({"3D Object", "", kMsgVolume, 0, "imgs/vr.png", false});
  buildPage(kView, items);
}

// Asking for the page already shown does nothing, so changed contents need a different page first.
void toolDisk::buildPage(int page, const std::vector<Item>& items) {
  if (page_ == page) return;
  page_ = page;
  // A page can be opened from an item of the disk itself, inside the list's touch
  // handling: the old list lives until the end of the frame.
  if (KyUI::KyListView* old = getList()) {
    // The extra reference is given back when the autorelease pool is emptied. Until then no new
    // list can receive the old one's address, which the comparison in layoutDisk depends on.
    old->retain();
    old->autorelease();
  }
  removeAllChildrenWithCleanup(true);
  // Items keep the target of this moment; a target set later counts from the next page on.
  ge::Ref* scope = target_;
  for (const Item& item : items) {
    // Items that open another page are addressed to the disk itself, the others to the target.
    ge::Ref* itemScope = item.selfScope ? static_cast<ge::Ref*>(this) : scope;
    // An icon may be null, and a std::string must not be made from a null pointer, so it becomes
    // an empty text. The scope for the second message is passed only when there is such a message.
    addItem(item.title, itemScope, item.message, item.value, item.icon ? item.icon : "",
            item.icon ? 1 : 0, item.second != 0 ? scope : nullptr, item.second, "");
  }
  layoutDisk();
}

// Runs once per page, after its items have been added.
void toolDisk::layoutDisk() {
  minWidth = static_cast<int>(kMinWidth);
  KyUI::KyListView* before = getList();
  layoutMenu(kIconWidthLimit, kHeightLimit);
  KyUI::KyListView* list = getList();
  // Goes on only when layoutMenu has made a new list inside this node; framing the same list again
  // would add a second frame.
  if (list == nullptr || list == before || list->getParent() != this) return;
  ge::Node* frame = ge::LayoutLoader::getInstance()->createNode(
      "toolDisk.gsb", AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
  if (frame == nullptr) return;
  const ge::Size tableSize = list->getContentSize();
  // A table of 180 by 300 is widened to 250, and the frame becomes 250 by 330.
  const float w = std::max(tableSize.width, kMinWidth), h = tableSize.height;
  list->setContentSize(ge::Size(w, h));
  frame->setContentSize(ge::Size(w, h + kFrameExtra));
  ge::ui::Helper::doLayout(frame);
  setContentSize(frame->getContentSize());
  frame->setAnchorPoint(ge::Vec2::ZERO);
  addChild(frame, getLocalZOrder() - 10, "toolDiskFrame");
  frame->stackChildrenZOrder();
  // A page opened from outside is centred: a list of 250 by 300 in a window of 1000 by 800 puts
  // the disk at (375, 250).
  if (recentre_) {
    const ge::Size win = ge::Director::getInstance()->getWinSize();
    setAnchorPoint(ge::Vec2::ZERO);
    setPosition(ge::Vec2((win.width - w) * 0.5f, (win.height - h) * 0.5f));
  }
  // Leaving the place alone holds for one layout only, so the flag returns to its default here.
  recentre_ = true;
}

void toolDisk::onItemSelected(const std::string& value) {
  // Must be cleared before the page is built, so that moving between pages keeps the disk where it
  // stands.
  recentre_ = false;
  if (value == "ImageText")
    showImagePage();
  else if (value == "WW")
    showPresetPage();
  else if (value == "Opacity")
    showOpacityPage();
  else if (value == "Clut")
    showClutPage();
  // Applies to an unrecognised value as well: the page stays the same and the disk is visible.
  setVisible(true);
}

// Replaces the contents of the list instead of adding to them. A null list is ignored.
void fillWindowPresets(int modality, std::vector<windowPreset>* list) {
  if (list == nullptr) return;
  std::vector<rzImageSDK::rzWindowPreset> table;
  // The qualified name selects the SDK's function of the same name, whose records are then copied
  // into this module's own type.
  rzImageSDK::fillWindowPresets(modality, &table);
  list->clear();
  for (const rzImageSDK::rzWindowPreset& p : table) list->push_back({p.name, p.width, p.level});
}
