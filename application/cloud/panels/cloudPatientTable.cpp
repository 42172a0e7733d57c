/*
 * Fills the panel's table and keeps it consistent while rows are filtered, touched or removed. A
 * refresh puts the service's uploads and downloads at the top as command rows and then asks the
 * service for the cloud data. Rows that fail the name filter move from the list view to
 * hiddenRows_, and each row's order value tells where it belongs when it returns. A row's status
 * selects both its icon and what a touch does, while commandIndex separates command rows (zero or
 * more) from patient rows (negative).
 */
#include "application/cloud/panels/cloudPatient.h"

#include <cstdlib>

#include "application/cloud/ossService.h"
#include "application/cloud/panels/cloudPanelInternal.h"
#include "application/shell/AppConfig.h"
#include "application/shell/login.h"
#include "application/shell/panelTools.h"
#include "engine/2d/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyProgress.h"
#include "public/kyui/KyTableViewCell.h"

// The panel's table: its rows from the cloud service's lists, the name filter, the cells
// and their touches, and the rows of commands and patients.

namespace {

// These tags let a reused cell find its layout and progress bar again.
constexpr int kCellNodeTag = 100;
constexpr int kCellBarTag = 101;

using cloudpanel::loadLayout;
using cloudpanel::setLabel;
using cloudpanel::text;

}  // namespace

void cloudPatient::refresh() {
  const std::string id = login::getLoggedInId();
  auto* message = dynamic_cast<ge::ui::Text*>(getChildByName("txtMsg"));
  if (id.empty()) {
    // Forgetting the user makes the next login load again, even with the same id, because the
    // early return below compares against userId_.
    userId_.clear();
    resetPanel();
    if (message != nullptr) {
      message->setString(text("cloud_status14"));
      message->setVisible(true);
    }
    return;
  }
  // The same user keeps the current rows unless a reload was requested.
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
    // Walking backwards while inserting at the top keeps the service's order: A, B, C is inserted
    // as C, B, A and reads A, B, C. The signed index also makes an empty list skip the loop.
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
      // atoi gives 0 for text without a number; such a row still counts as a command row, but a
      // touch does not retry its upload.
      row->commandIndex = std::atoi(entry->commandIndex.c_str());
      row->id = s.slots[ossSeriesRecord::kPatientIDHospital];
      row->name = s.slots[ossSeriesRecord::kPatientName];
      row->birthday = s.slots[ossSeriesRecord::kPatientBirthDate];
      row->sex = s.slots[ossSeriesRecord::kPatientSex];
      // Date and time are joined without a separator because formatDateTime expects 14 characters,
      // eight for the date and six for the time.
      row->seriesDate = formatDateTime(s.slots[ossSeriesRecord::kSeriesDate] +
                                       s.slots[ossSeriesRecord::kSeriesTime]);
      const std::string& study = s.slots[ossSeriesRecord::kStudyDesc];
      // A study description of five bytes or fewer is replaced by the series description.
      row->desc = (study.size() <= 5 ? s.slots[ossSeriesRecord::kSeriesDesc] : study) + "  [" +
                  s.slots[ossSeriesRecord::kModality] + "]  [" +
                  s.slots[ossSeriesRecord::kImageDesc] + "]";
      // Each row inserted at the top gets a smaller order than the one before, so order rises from
      // top to bottom. applyFilter relies on this to put hidden rows back.
      row->order = --topOrder_;
      listView_->insertItem(0, row);
    }
    const ge::Vector<ossService::ossObject*> downloads = service->getDownloadList();
    // Downloads are inserted after the uploads and therefore end up above them.
    for (ssize_t i = downloads.size() - 1; i >= 0; --i) {
      const ossService::ossObject* entry = downloads.at(i);
      listObject* row = newRow();
      row->status = entry->done ? 2 : 4;
      if (!entry->done) row->statusText = text("cloud_status6");
      row->commandIndex = std::atoi(entry->commandIndex.c_str());
      row->url = entry->object;
      // The name column carries a label and the object's size, so the name filter searches that
      // text for download rows.
      row->name = text("cloud_status7") + objectSizeText(entry->series.size);
      row->order = --topOrder_;
      listView_->insertItem(0, row);
    }
  }
  const ge::Size size = getContentSize();
  showWait("cloudinfoWait", ge::Vec2(size.width - 60, size.height - 30 - topMargin_));
  showWait("waitQueryPatient", ge::Vec2(size.width / 2, size.height / 2));
  // The request goes out last, when the command rows and the wait indicators are already in place.
  // It is sent even without a list view.
  service->refreshCloud(id);
}

void cloudPatient::applyFilter(ge::ui::Button* filter, const std::string& filterText) {
  if (listView_ == nullptr) return;
  ge::Vector<ge::Ref*>& items = listView_->getItems();
  // Set-aside rows go back before the first row of a greater order.
  auto mergeBack = [&] {
    for (ge::Ref* hidden : hiddenRows_) {
      const int order = static_cast<listObject*>(hidden)->order;
      // The insertion point is after all rows of a smaller or equal order. With shown rows -3 and
      // 1, a hidden row of order 0 goes to index 1. This works only while the shown rows are
      // sorted by order.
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
      // The user string records whether a filter is active, "0" for no and "1" for yes.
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
  // Earlier hidden rows return first, so the new text is tested against every row and not just
  // those the previous filter left.
  mergeBack();
  // The matches are collected separately so that items does not change while it is being walked.
  // Both lists keep the rows' relative order.
  ge::Vector<ge::Ref*> kept;
  for (ge::Ref* item : items) {
    const std::string name = foldCase(static_cast<listObject*>(item)->name);
    if (name.find(wanted) != std::string::npos) kept.pushBack(item);
    else hiddenRows_.pushBack(item);
  }
  items = kept;
  listView_->reloadData();
}

ge::Size cloudPatient::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  // The width follows the table, or is 0 without one; the height depends only on the layout, 80 in
  // portrait and 75 otherwise.
  const float width = table != nullptr ? table->getContentSize().width : 0;
  return ge::Size(width, AppConfig::getInstance()->usesPortraitLayout() ? 80 : 75);
}

KyUI::KyTableViewCell* cloudPatient::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                      const ge::Size& size) {
  if (table == nullptr) return nullptr;
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  // A cell already shown at this index is preferred, then a reusable one; the layout is loaded
  // only when a new cell must be created.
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
  // Without a row or a layout there is nothing to fill, and the cell is returned as it is.
  if (row == nullptr || node == nullptr) return cell;
  // Every label is written, even with empty text, because a reused cell may still show another
  // row's values.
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
    // Status is the index into frames, so only 0 to 3 are valid; a row in progress has status 4
    // and shows no icon.
    if (row->status >= 0 && row->status <= 3) {
      icon->setSpriteFrame(frames[row->status]);
      // Both flips are set each time because the reused sprite may keep the state of its previous
      // row.
      icon->setFlippedY(row->status == 1 || row->status == 2);
      icon->setFlippedX(false);
      icon->setVisible(true);
    } else {
      icon->setVisible(false);
    }
  }
  if (auto* bar = dynamic_cast<KyUI::KyProgress*>(cell->getChildByTag(kCellBarTag))) {
    bar->setPercent(row->progress);
    // The bar stays hidden until progress rises above zero.
    bar->setVisible(row->progress > 0);
  }
  return cell;
}

cloudPatient::listObject* cloudPatient::touchedRow() const {
  if (listView_ == nullptr) return nullptr;
  KyUI::KyTableViewCell* cell = listView_->getTouchedCell();
  // Null is returned when no cell is touched, when the cell has no valid index, or when its item
  // is not a listObject.
  if (cell == nullptr || cell->getIdx() < 0) return nullptr;
  return dynamic_cast<listObject*>(listView_->getItem(static_cast<int>(cell->getIdx())));
}

void cloudPatient::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                    const ge::Vec2& point) {
  if (table == nullptr || cell == nullptr || cell->getIdx() < 0) return;
  // Only the rightmost 64 units react: in a table 400 wide, a touch at x below 336 is ignored.
  if (point.x < table->getContentSize().width - 64) return;
  const int index = static_cast<int>(cell->getIdx());
  auto* row = dynamic_cast<listObject*>(table->getItem(index));
  if (row == nullptr) return;
  ossService* service = ossService::getInstance();
  if (row->status == 3) {
    openViewer(row->result);
  } else if (row->status == 2) {
    service->retryDownload(std::to_string(row->commandIndex));
    // Status 4 hides the icon when the cell is redrawn, and the new text shows that the command is
    // running again.
    row->status = 4;
    row->statusText = text("cloud_status6");
    table->updateCellAtIndex(index);
  } else if (row->status != 0 && row->status != 3 && row->commandIndex >= 1) {
    row->status = 4;
    row->statusText = text("cloud_status6");
    table->updateCellAtIndex(index);
    // Reached only with a command index of at least 1 and a status other than 0, 2 or 3.
    service->retryUpload(row->commandIndex);
  } else if (row->status == 0) {
    openStudies(row);
  }
}

int cloudPatient::leadingCommandRows() const {
  // The count is also the index of the first patient row: command indices 5, 2, -1 give 2. Only
  // shown rows are counted, and listView_ must not be null.
  int k = 0;
  while (k < listView_->getItemCount() &&
         static_cast<listObject*>(listView_->getItem(k))->commandIndex >= 0)
    ++k;
  return k;
}

cloudPatient::listObject* cloudPatient::patientRow(int patientId) const {
  // A row the filter has set aside is still the panel's: it comes back with the filter.
  const ge::Vector<ge::Ref*>* lists[] = {&listView_->getItems(), &hiddenRows_};
  for (const ge::Vector<ge::Ref*>* rows : lists)
    for (ge::Ref* item : *rows) {
      auto* row = static_cast<listObject*>(item);
      // Command rows are skipped, so a patientId held by one of them cannot match.
      if (row->commandIndex < 0 && row->patientId == patientId) return row;
    }
  return nullptr;
}

void cloudPatient::removePatientRow(int patientId) {
  listObject* row = patientRow(patientId);
  if (row == nullptr) return;
  // The row is in one of the two lists. Taking it out of hiddenRows_ matters too, or clearing the
  // filter would bring the removed patient back.
  if (listView_->getItems().contains(row))
    listView_->removeItem(row);
  else
    hiddenRows_.eraseObject(row);
}

void cloudPatient::rowsArrived() {
  auto* message = dynamic_cast<ge::ui::Text*>(getChildByName("txtMsg"));
  // Only the "no data" text is hidden; other messages, such as those refresh sets, stay visible.
  if (message != nullptr && message->isVisible() && message->getString() == text("cloud_no_data"))
    message->setVisible(false);
}
