/*
 * Runs the picker's life and control flow: building it as a window or a scene, laying out its two
 * tables, answering its buttons and closing it. After the first entry the panel asks for the
 * patient rows, and the answer both fills the patient table and starts the series request for the
 * row selected there. One table is visible at a time, and that visibility decides what the select
 * and back buttons do. The database pointer is taken at the first request and given back in
 * cleanup, and the layout must be set up after init and after the panel has its size.
 */
#include "application/browsing/selectSeries.h"

#include <cctype>
#include <cstdlib>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/platform/Director.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/TextField.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyResponseWindow.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIControlGenerater.h"

namespace {

// Connects a named button of the layout to the panel's shared click handler, which tells buttons
// apart by name. A name that is absent, or belongs to another kind of node, is skipped, so a
// layout may leave a button out.
void wireButton(ge::Node* root, const std::string& name, selectSeries* panel, int zOrder) {
  auto* button = dynamic_cast<ge::ui::Button*>(root->getDescendantByName(name));
  if (button == nullptr) return;
  button->setPressedActionEnabled(true);
  button->setLocalZOrder(zOrder);
  button->addClickEventListener([panel](ge::Ref* sender) { panel->onButtonClicked(sender); });
}

// Whole milliseconds; the value is only compared with an earlier one from this same function.
long long nowMilliseconds() { return static_cast<long long>(KyUI::getCurrentMicroseconds() / 1000); }

void setVisibleIfPresent(ge::Node* root, const std::string& name, bool visible) {
  if (ge::Node* node = root->getDescendantByName(name)) node->setVisible(visible);
}

}  // namespace

KyUI::KyResponseWindow* selectSeries::createWindow(ge::Node* requester) {
  KyUI::KyResponseWindow* window = KyUI::KyResponseWindow::create();
  if (window == nullptr) return nullptr;
  auto* panel = new selectSeries();
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  panel->enableEscapeToClose();
  // The size has to be set before setupLayout, which fits the loaded layout and both tables to it.
  panel->setContentSize(ge::Size(500, 700));
  panel->setupLayout(false);
  // Set only after init, which resets the requester to null.
  panel->requester_ = requester;
  window->addChild(panel);
  window->stackChildrenZOrder();
  const ge::Size size = window->getContentSize();
  panel->setAnchorPoint(ge::Vec2(0.5f, 1.0f));
  // With the anchor in the middle of the panel's top edge, this point is where that edge lies: at
  // the window's top on desktop, 30 points lower elsewhere.
  panel->setPosition(ge::Vec2(size.width * 0.5f, size.height - (KyUI::isDesktopPlatform() ? 0 : 30)));
  window->setAnchorPoint(ge::Vec2::ZERO);
  window->setPosition(ge::Vec2::ZERO);
  return window;
}

ge::Scene* selectSeries::createScene(ge::Node* requester) {
  ge::Scene* scene = ge::Scene::create();
  if (scene == nullptr) return nullptr;
  auto* panel = new selectSeries();
  if (!panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  scene->addChild(panel);
  // The scene variant fills the whole window, and again the size must be known before setupLayout
  // reads it.
  panel->setContentSize(ge::Director::getInstance()->getWinSize());
  panel->setupLayout(true);
  panel->requester_ = requester;
  return scene;
}

// Puts the fields in their starting state and starts listening for the patient list's answer. The
// observer is registered here, before the panel can enter a scene and ask, so the answer finds it
// in place; cleanup takes it out again.
bool selectSeries::init() {
  if (!KyUI::KyLayout::init()) return false;
  patientTable_ = seriesTable_ = nullptr;
  firstEnter_ = true;
  requester_ = nullptr;
  sceneMode_ = false;
  KyUI::KyNotificationCenter::getInstance()->addObserver(
      this, this,
      [this](ge::Ref* sender, int id, KyUI::KyNotificationData* data) {
        onNotification(sender, id, data);
      },
      kPatients, nullptr);
  return true;
}

// Builds the panel's content once its size is set. If the layout can't be loaded it returns early
// with both tables still null, which is why the handlers test patientTable_ before they work.
void selectSeries::setupLayout(bool sceneMode) {
  sceneMode_ = sceneMode;
  const bool androidPhone = KyUI::isAndroidPlatform() && KyUI::isMobileLayout();
  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(
      androidPhone ? "selectSeries_android.gsb" : "selectSeries.gsb", AppConfig::layoutContentEncoded(),
      AppConfig::layoutNamesEncoded());
  if (root == nullptr) return;
  root->setContentSize(getContentSize());
  ge::ui::Helper::doLayout(root);
  AppConfig::getInstance()->applyLanguage(root, "selectSeries");
  addChild(root);
  wireButton(root, "goBack", this, getLocalZOrder() + 200);
  wireButton(root, "btnSelectSeries", this, getLocalZOrder() + 200);

  // Height left to the tables below the title bar. For a panel 700 high that is 640, or 600 in the
  // portrait layout and 620 there on an Android phone.
  float h = getContentSize().height - 60;
  if (AppConfig::getInstance()->usesPortraitLayout())
    h = getContentSize().height - (androidPhone ? 80 : 100);
  setHighlightColor(AppConfig::getInstance()->getThemeColor().highlight);
  auto makeTable = [this, h]() {
    KyUI::KyListView* table = KyUI::KyListView::create();
    addChild(table);
    table->blueIndicator = true;
    // The rows' dark text reads on a light ground, also under the highlight.
    table->setSolidBackGround(true, ge::Color3B::WHITE, 1.0f);
    table->setContentSize(ge::Size(getContentSize().width, h));
    table->setAnchorPoint(ge::Vec2::ZERO);
    table->setPosition(ge::Vec2::ZERO);
    table->delegate = this;
    table->reloadData();
    return table;
  };
  // Both tables cover the same area, so only one may be visible. The series table is the first
  // view, hence the patient table and the filter controls start hidden.
  patientTable_ = makeTable();
  patientTable_->setVisible(false);
  seriesTable_ = makeTable();

  if (auto* filter = dynamic_cast<ge::ui::Button*>(getDescendantByName("filter"))) {
    filter->setPressedActionEnabled(true);
    filter->addClickEventListener([this](ge::Ref* sender) { onButtonClicked(sender); });
    filter->setLocalZOrder(1000);
    filter->setVisible(false);
  }
  // The layout's "editFilter" gives place and style; a text field takes its place (this
  // platform has no native edit box).
  auto* place = dynamic_cast<ge::ui::Widget*>(root->getChildByName("editFilter"));
  if (place == nullptr) return;
  KyUI::KyTextField* field = KyUI::KyTextField::create(
      ge::Size(place->getContentSize().width, place->getContentSize().height + 15));
  if (field != nullptr) {
    // The field takes the placeholder's name, so lookups of "editFilter" in the click handler and
    // in showPatients reach it once the placeholder is removed below. Until then the placeholder
    // is still needed for its position, anchor and font size.
    root->addChild(field, place->getLocalZOrder() + 100, "editFilter");
    field->setPosition(place->getPosition());
    field->setAnchorPoint(place->getAnchorPoint());
    field->setBackgroundImage("uitoolres/editfocus.png", "uitoolres/editfocus.png", true);
    field->setTextColor(ge::Color3B(244, 244, 244));
    if (auto* style = dynamic_cast<ge::ui::TextField*>(place)) {
      field->setFontSize(style->getFontSize());
      field->setPlaceHolderFontSize(style->getFontSize());
    }
    // The placeholder in the light grey that reads on the dark title bar.
    field->setPlaceHolderColor(AppConfig::getInstance()->getThemeColor().darkPlaceholder);
    field->setPlaceHolder(AppConfig::getInstance()->getText("patient_filter"));
    field->initCursor();
    field->addEventListener([this](ge::Ref* sender, KyUI::KyTextField::EventType type) {
      onFilterFieldEvent(sender, type);
    });
    field->setSwallowTouches();
    field->setVisible(false);
  }
  place->removeFromParent();
}

void selectSeries::onEnterTransitionDidFinish() {
  KyUI::KyLayout::onEnterTransitionDidFinish();
  // Asks once only. A second answer would append the patient rows to the table again, since
  // copyPatientRows does not empty it first.
  if (!firstEnter_) return;
  firstEnter_ = false;
  KyUI::KyNotificationCenter::getInstance()->postNotification(this, kAskPatients, nullptr,
                                                              nullptr, true);
}

// Cuts the ties through which others could still call the panel: the observer and the pending
// database requests both hold callbacks on this object. The requests are cancelled before the
// reference to the database is given up.
void selectSeries::cleanup() {
  KyUI::KyLayout::cleanup();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (db_ != nullptr) {
    db_->cancelRequestsFor(this);
    db_->release();
    db_ = nullptr;
  }
}

bool selectSeries::close() {
  closePanel();
  return true;
}

void selectSeries::onNotification(ge::Ref* /*sender*/, int messageId,
                                  KyUI::KyNotificationData* data) {
  if (messageId != kPatients || data == nullptr || patientTable_ == nullptr) return;
  auto* source = dynamic_cast<KyUI::KyListView*>(data->getObject());
  if (source == nullptr) return;
  KyUI::KyTableViewCell* cell = source->getTouchedCell();
  if (cell == nullptr) return;
  // The touched cell's index is checked against the item count before it is used to copy and fetch
  // rows.
  const int selected = static_cast<int>(cell->getIdx());
  if (selected < 0 || selected >= source->getItemCount()) return;
  copyPatientRows(source, selected);
  ge::Ref* chosen = source->getItem(selected);
  // The answering table may hold this picker's own row type or rows that implement patientRow; a
  // chosen row of another kind starts no request.
  if (auto* own = dynamic_cast<listObject*>(chosen))
    requestStudies(own->ID);
  else if (auto* row = dynamic_cast<patientRow*>(chosen))
    requestStudies(row->pickerFields().ID);
}

void selectSeries::requestStudies(const std::string& patientID) {
  if (db_ == nullptr) {
    db_ = dataService::getInstance()->getDicomDB();
    if (db_ == nullptr) return;
    db_->retain();
  }
  // The panel is passed as the requester too, the same key cleanup uses to cancel.
  db_->requestStudies([this](KyUI::KyDBDataModel* table) { onStudiesLoaded(table); }, patientID,
                     this);
}

void selectSeries::showPatients(bool show) {
  patientTable_->setVisible(show);
  seriesTable_->setVisible(!show);
  for (const char* name : {"editFilter", "editFilterPC", "filter"}) setVisibleIfPresent(this, name, show);
}

void selectSeries::onButtonClicked(ge::Ref* sender) {
  auto* button = dynamic_cast<ge::ui::Button*>(sender);
  if (button == nullptr || patientTable_ == nullptr) return;
  const std::string& name = button->getName();
  if (name == "btnSelectSeries") {
    // The visible table gives the button its meaning: with the series showing it answers the
    // opener and closes, with the patients showing it moves on to the selected patient's series.
    if (seriesTable_->isVisible()) {
      KyUI::KyTableViewCell* cell = seriesTable_->getTouchedCell();
      if (cell == nullptr) return;
      auto* row = dynamic_cast<studyObject*>(seriesTable_->getItem(static_cast<int>(cell->getIdx())));
      if (row == nullptr) {
        KyUI::showMessageBox(AppConfig::getInstance()->getText("cloud_noseries"), 2);
        return;
      }
      KyUI::KyNotificationCenter::getInstance()->postStringNotification(
          this, kSeriesChosen, row->path, requester_, false);
      closePanel();
      return;
    }
    KyUI::KyTableViewCell* cell = patientTable_->getTouchedCell();
    if (cell == nullptr) return;
    auto* row = dynamic_cast<listObject*>(patientTable_->getItem(static_cast<int>(cell->getIdx())));
    if (row == nullptr) return;
    // Emptied before the switch, so the previous patient's series are not on show while the new
    // request runs.
    seriesTable_->recycleAllCells();
    showPatients(false);
    requestStudies(row->ID);
  } else if (name == "goBack") {
    // Going back from the series leads to the patients; going back from the patients closes the
    // picker.
    if (patientTable_->isVisible())
      closePanel();
    else
      showPatients(true);
  } else if (name == "filter") {
    ge::Node* parent = button->getParent();
    if (parent == nullptr) return;
    auto* field = dynamic_cast<KyUI::KyTextField*>(parent->getDescendantByName("editFilter"));
    auto* box = dynamic_cast<ge::ui::EditBox*>(parent->getDescendantByName("editFilterPC"));
    // applyFilter keeps the state in the button's user string: "1" means a filter is on and this
    // click clears it. Otherwise the click applies the text field's text, and an empty field does
    // nothing.
    if (button->getUserString() == "1") {
      if (field == nullptr && box == nullptr) return;
      // The click that follows a Return in the box (the box lost its focus to it) keeps
      // the filter just applied.
      if (box != nullptr && nowMilliseconds() - std::atoll(box->getUserString().c_str()) < 100) return;
      if (field != nullptr) field->setString("");
      if (box != nullptr) box->setText("");
      applyFilter(button, "");
    } else if (field != nullptr && !field->getString().empty()) {
      applyFilter(button, upperCased(field->getString()));
    }
  }
}

void selectSeries::closePanel() {
  if (sceneMode_) {
    ge::Director::getInstance()->popScene(0);
    return;
  }
  // This often runs inside a click handler of the panel's own button. The extra reference, dropped
  // later by the autorelease pool, keeps the panel alive until that handler has returned.
  retain();
  autorelease();
  // In window form the response window goes and takes the panel with it; removing the panel alone
  // would leave the empty window over the scene.
  if (auto* window = dynamic_cast<KyUI::KyResponseWindow*>(getParent()))
    window->removeFromParent();
  else
    removeFromParent();
}

void selectSeries::editBoxReturn(ge::ui::EditBox* editBox) {
  auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName("filter"));
  if (editBox == nullptr || button == nullptr) return;
  applyFilter(button, upperCased(editBox->getText()));
  // Stamped after the filter has been applied, so the time that applying takes does not count
  // against the 100 ms.
  editBox->setUserString(std::to_string(nowMilliseconds()));
}
