/*
 * Builds the cloud patient panel and prepares it for use. A scene or a window takes its panel from
 * newPanel, which sets the size before setupUI because the positions there are computed from it.
 * setupUI loads the layout, swaps its list and filter placeholders for live controls, subscribes
 * to the notification ids and adds the account labels. Data is first asked for when the enter
 * transition has ended, through refresh. Wait spinners are plain children known by name, so a
 * spinner's presence also tells that a request is under way.
 */
#include "application/cloud/panels/cloudPatient.h"

#include <algorithm>

#include "application/cloud/panels/cloudPanelInternal.h"
#include "application/shell/myaccount.h"
#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInterval.h"
#include "engine/actions/ActionTransform.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyEditBox.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyText.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIControlGenerater.h"

// The panel: its making as a scene or a window, its layout and controls, its waits and
// its entry. Its texts are in cloudPatientFormat.cpp, its table in cloudPatientTable.cpp and
// its commands and notifications in cloudPatientCommands.cpp.

namespace {

const ge::Color4B kInfoColor(221, 174, 21, 255);
// The rows lie on the panel's dark ground: a dark selection keeps their light text readable.
const ge::Color4B kSelectionColor(32, 64, 96, 255);

using cloudpanel::loadLayout;
using cloudpanel::text;

// The process's control generator for the panel's texts.
KyUI::UIControlGenerater& generator() {
  static KyUI::UIControlGenerater instance;
  return instance;
}

// The returned panel is autoreleased, so the caller has to add it to a parent before the pool
// drains. Null means that creation or init failed.
cloudPatient* newPanel(const ge::Size& size, const screenLinks& links) {
  cloudPatient* panel = cloudPatient::create(links);
  if (panel == nullptr) return nullptr;
  panel->setTag(cloudPatient::kPanelTag);
  panel->setContentSize(size);
  panel->setupUI();
  return panel;
}

}  // namespace

cloudPatient* cloudPatient::create(const screenLinks& links) {
  auto* panel = new (std::nothrow) cloudPatient();
  // The links are copied into the panel before init runs. If init fails, the panel has not been
  // autoreleased yet, so it is deleted here and the caller gets null.
  if (panel != nullptr) panel->links_ = links;
  if (panel != nullptr && panel->init()) {
    panel->autorelease();
    return panel;
  }
  delete panel;
  return nullptr;
}

ge::Scene* cloudPatient::createScene(const screenLinks& links) {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  // Without a panel the scene is still returned, only empty.
  if (cloudPatient* panel = newPanel(ge::Director::getInstance()->getWinSize(), links))
    scene->addChild(panel);
  return scene;
}

KyUI::KyResponseWindow* cloudPatient::createWindow(const screenLinks& links) {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  const ge::Size win = ge::Director::getInstance()->getWinSize();
  cloudPatient* panel =
      newPanel(ge::Size(std::min(win.width, 900.0f), std::min(win.height, 600.0f)), links);
  // The caller still gets a window when the panel could not be made; it then has no content.
  if (panel == nullptr) return window;
  panel->enableEscapeToClose();
  // Adding stacks the panel's z orders above the window's (once: again would lift them
  // above windows opened later).
  window->addChild(panel, 1, kPanelTag);
  // The anchor is the middle of the top edge, so the panel hangs below the top offset. In a 1280 x
  // 720 view with an offset of 20, a 900 x 600 panel spans x 190 to 1090 and y 100 to 700.
  panel->setAnchorPoint(ge::Vec2(0.5f, 1.0f));
  panel->setPosition(ge::Vec2(win.width / 2, win.height - AppConfig::getInstance()->getThemeColor().topOffset));
  window->setAnchorPoint(ge::Vec2(0, 0));
  window->setPosition(ge::Vec2(0, 0));
  return window;
}

// Inside a destructor the call resolves to this class's own cleanup. It may already have run when
// the panel left its parent, so cleanup must stand being run twice.
cloudPatient::~cloudPatient() { cleanup(); }

bool cloudPatient::init() {
  if (!KyUI::KyLayout::init()) return false;
  setControlNode(this);
  setHttpOwner(this);
  // The margin lowers the account labels: 20 on Android in the mobile layout, 40 on other mobile
  // devices, and 0 on desktops, where the field keeps its initial value.
  if (KyUI::isMobileDevice())
    topMargin_ = KyUI::isAndroidPlatform() && KyUI::isMobileLayout() ? 20.0f : 40.0f;
  return true;
}

// The notification handlers capture the bare panel pointer, so they must be unregistered before
// the panel dies. After this call the panel hears nothing more, since only setupUI registers them.
void cloudPatient::cleanup() {
  KyUI::KyLayout::cleanup();
  cancelHttpRequests();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
}

// The row is autoreleased: put it in the list or retain it before the current pool drains.
cloudPatient::listObject* cloudPatient::newRow() {
  auto* row = new listObject();
  row->autorelease();
  return row;
}

void cloudPatient::setupUI() {
  const ge::Size size = getContentSize();
  // One layout serves desktops, one Android in the mobile layout, and the last everything else,
  // Android in the other layout included. The controls looked up below may be absent from any of
  // them, hence the null checks.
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
    // The height left free at the top is 80, or 100 on mobile devices outside the Android mobile
    // layout: a panel 600 high gets a list of 520 or 500.
    float height = size.height - 80;
    if (KyUI::isMobileDevice() && !(KyUI::isAndroidPlatform() && KyUI::isMobileLayout()))
      height = size.height - 100;
    listView_->setContentSize(ge::Size(size.width, height));
    setHighlightColor(kSelectionColor);
    listView_->setAnchorPoint(ge::Vec2(0, 0));
    listView_->setPosition(ge::Vec2(0, 0));
    // The layout's own "list" node only holds the place; the live list replaces it.
    if (root != nullptr)
      if (ge::Node* placeholder = root->getChildByName("list")) placeholder->removeFromParentAndCleanup(true);
    // The delegate supplies the cells and their sizes, so it has to be set before the first
    // reload.
    listView_->delegate = this;
    enableHighlight();
    listView_->reloadData();
  }

  // A name the layout lacks is skipped. The buttons share one handler, which tells them apart by
  // name, so renaming one in the layout disconnects it. The filter button is lifted above the
  // list, which lies at order +10.
  for (const char* name : {"btnCloud", "btnDel", "goBack", "btnShare", "btnSync", "filter"}) {
    auto* button = dynamic_cast<ge::ui::Button*>(findNamed(this, name));
    if (button == nullptr) continue;
    button->setPressedActionEnabled(true);
    button->addClickEventListener([this](ge::Ref* sender) { onButton(sender); });
    if (std::string(name) == "filter") button->setLocalZOrder(getLocalZOrder() + 1000);
  }

  // The layout's text field serves as a template: its size, position, anchor and font size go to
  // the real control, then it is removed. macOS gets an edit box named "editFilterPC", other
  // platforms a text field named "editFilter"; onButton looks for both names.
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
      root->addChild(field, studio->getLocalZOrder() + 100);
      field->setPosition(studio->getPosition());
      field->setAnchorPoint(studio->getAnchorPoint());
      field->setTextColor(theme.darkText);
      field->setFontSize(fontSize);
      field->setPlaceHolderFontSize(fontSize);
      field->setPlaceHolderColor(theme.darkPlaceholder);
      field->setPlaceHolder(text("patient_filter"));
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
  // An id handled in onNotification must also stand in this list, or its case never runs. 2049 (a
  // pasted link) and 2071 (the search panel's text) are answers to one particular panel, so they
  // are registered with this panel as the second argument; the others pass null there.
  for (int id : {11002, 11003, 11000, 11001, 11005, 11007, 11009, 11006, 11008, 11010, 11011,
                 11004, 11012, 2049, 11017, 11016, 11018, 11013, 11019, 11022, 11023, 2067, 2071,
                 2036})
    center->addObserver(this, id == 2049 || id == 2071 ? this : nullptr,
                        [this](ge::Ref* sender, int messageId, KyUI::KyNotificationData* data) {
                          onNotification(sender, messageId, data);
                        },
                        id, nullptr);

  const float w = size.width, h = size.height;
  // The lines lie 26 apart below the margin: with a height of 600 and no margin, at 586, 560 and
  // 534. The first is a fixed heading without a name; the other two stay empty until the counts
  // notification fills them by name.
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
  // The message starts out empty and lies above the list; addPatients writes into it when the
  // account has no rows.
  if (KyUI::KyText* message = generator().createText("", ge::Vec2(w / 2, h / 2), ge::Vec2(0.5f, 0.5f),
                                                     ge::Size(0, 0), 0, 35, 0)) {
    message->setTextColor(kInfoColor);
    message->setName("txtMsg");
    addChild(message, getLocalZOrder() + 1000);
  }
}

void cloudPatient::showWait(const std::string& name, const ge::Vec2& position) {
  // A spinner that already exists is moved and shown again, not doubled. If neither image can be
  // loaded, nothing is added, and a later test by name finds no wait.
  ge::Node* spinner = getChildByName(name);
  if (spinner == nullptr) {
    spinner = ge::Sprite::createWithSpriteFrameName("uitoolres/rotation.png");
    if (spinner == nullptr) spinner = ge::Sprite::create("UIRes/rotation.png");
    if (spinner == nullptr) return;
    spinner->setName(name);
    spinner->setScale(0.3f);
    // One full turn takes two seconds and repeats until the node is removed.
    spinner->runAction(ge::RepeatForever::create(ge::RotateBy::create(2.0f, 360.0f)));
    addChild(spinner, getLocalZOrder() + 1000);
  }
  spinner->setPosition(position);
  spinner->setVisible(true);
}

void cloudPatient::resetPanel() {
  if (listView_ != nullptr) listView_->recycleAllCells();
  if (ge::Node* message = getChildByName("txtMsg")) message->setVisible(false);
  // The search covers the whole subtree and repeats until no spinner of that name is left, so an
  // interrupted request cannot keep blocking its button.
  for (const char* name :
       {"cloudinfoWait", "waitQueryPatient", "cloudSyncWait", "cloudShareWait", "removePatientWait"})
    while (ge::Node* spinner = findNamed(this, name)) spinner->removeFromParentAndCleanup(true);
}

void cloudPatient::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  // Coming back from a pushed scene, such as the viewer, enters the panel again; the flag keeps
  // the account page from opening a second time.
  if (firstEnter_) {
    if (login::getLoggedInId().empty()) {
      // The account page goes over this window, which lies above the rest of the scene.
      if (ge::Scene* scene = getScene()) cloudpanel::raiseOverScene(scene, myaccount::createWindow(scene, links_));
      showMessage(text("account_need_login"), 2.0f);
    }
    firstEnter_ = false;
  }
  // Runs on each entry, so an account change made while another scene was in front is picked up on
  // return.
  refresh();
}
