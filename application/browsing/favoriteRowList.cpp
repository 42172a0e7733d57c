/*
 * Keeps the favourites of the study database as a table of one-line rows with ticks. loadFavorites
 * sends a request, onFavoritesLoaded turns the answer into row objects, and the table then asks
 * tableCellAtIndex for the cells. Ticks are a set of favourite ids held apart from the rows, so a
 * change to them shows only after reloadData. Touching a capture row reports it through the select
 * callback, while removing and exporting work on the ticked ids. Requests in flight hold a plain
 * pointer to the list, so cleanup has to cancel them.
 */
#include "application/browsing/favoriteRowList.h"

#include <cstdlib>
#include <filesystem>

#include "application/dataService.h"
#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "engine/platform/Director.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyTableViewCell.h"

namespace {

// Marks the label inside a cell so that it can be found again when the cell is reused.
constexpr int kTextTag = 100;
// Serves both as the height of a row and as the width of the tick area at its left end.
constexpr float kRowHeight = 44;

}  // namespace

favoriteRowList* favoriteRowList::create() {
  auto* list = new favoriteRowList();
  if (!list->init()) {
    delete list;
    return nullptr;
  }
  list->autorelease();
  return list;
}

bool favoriteRowList::init() {
  if (!KyUI::KyLayout::init()) return false;
  list_ = KyUI::KyListView::create();
  // Without the inner list init fails and create returns null, so most methods can use list_
  // without a check.
  if (list_ == nullptr) return false;
  list_->delegate = this;
  setHighlightColor(AppConfig::getInstance()->getThemeColor().highlight);
  addChild(list_);
  return true;
}

void favoriteRowList::cleanup() {
  KyUI::KyLayout::cleanup();
  if (db_ != nullptr) {
    // Cancelling comes before the release because the request's callback would otherwise run on a
    // list that is gone. Clearing db_ lets cleanup run again without a second release.
    db_->cancelRequestsFor(this);
    db_->release();
    db_ = nullptr;
  }
}

dicomDB* favoriteRowList::database() {
  // A null answer from the data service is not remembered as final: the next call asks again.
  if (db_ == nullptr) {
    db_ = dataService::getInstance()->getDicomDB();
    if (db_ != nullptr) db_->retain();
  }
  return db_;
}

void favoriteRowList::setContentSize(const ge::Size& size) {
  KyUI::KyLayout::setContentSize(size);
  // The check covers a size that is set before init has made the inner list.
  if (list_ != nullptr) {
    list_->setContentSize(size);
    list_->reloadData();
  }
}

void favoriteRowList::loadFavorites() {
  dicomDB* db = database();
  if (db == nullptr) return;
  db->resetNewCaptureCount();
  // An earlier request of this list is dropped first, so its answer cannot arrive on top of the
  // new one. The rows are not touched here but when the answer reaches onFavoritesLoaded.
  db->cancelRequestsFor(this);
  db->requestFavorites([this](KyUI::KyDBDataModel* t) { onFavoritesLoaded(t); }, this);
}

void favoriteRowList::onFavoritesLoaded(KyUI::KyDBDataModel* table) {
  list_->recycleAllCells();
  for (int r = 0; table != nullptr && r < table->getRowCount(); ++r) {
    // Column 6 is the last one read, so a record with fewer than seven columns is skipped whole. A
    // null table simply adds no rows.
    if (table->getRowColumnCount(r) < 7) continue;
    auto* item = new row();
    item->autorelease();
    item->id = std::atoi(table->getString(r, 0).c_str());
    item->type = std::atoi(table->getString(r, 1).c_str());
    item->message = table->getString(r, 2);
    // Only types that own a file get a path. removeSelected relies on this: an empty path means
    // there is no file to delete.
    if (item->type == kPicture || item->type == kDicom || item->type == kVoiceNote)
      item->path = table->getString(r, 4);
    item->time = table->getString(r, 5);
    item->scale = static_cast<float>(std::atof(table->getString(r, 6).c_str()));
    list_->pushBackItem(item);
  }
  list_->reloadData();
  if (chooseFirstWhenLoaded_) {
    // The flag is cleared before the choice is reported, so a reload started from the callback
    // does not choose again.
    chooseFirstWhenLoaded_ = false;
    chooseFirst();
  }
}

// A row added this way has no time text, because the caller supplies none; a later load reads it
// from the database.
void favoriteRowList::addRow(int type, const std::string& path, int id, float scale) {
  auto* item = new row();
  item->autorelease();
  item->id = id;
  item->type = type;
  item->path = path;
  item->scale = scale;
  list_->pushBackItem(item);
  list_->reloadData();
}

void favoriteRowList::addImageRow(const std::string& path, int id, float scale) {
  addRow(kPicture, path, id, scale);
}

void favoriteRowList::addDicomRow(const std::string& path, int id, float scale) {
  addRow(kDicom, path, id, scale);
}

favoriteRowList::row* favoriteRowList::findRow(int id) const {
  for (ge::Ref* item : list_->getItems()) {
    // The cast is unchecked and relies on list_ holding nothing but row objects, which is all this
    // class pushes into it.
    auto* r = static_cast<row*>(item);
    if (r->id == id) return r;
  }
  return nullptr;
}

void favoriteRowList::setTicked(int id, bool ticked) {
  if (ticked)
    ticked_.insert(id);
  else
    ticked_.erase(id);
  list_->reloadData();
}

void favoriteRowList::selectAll(bool ticked) {
  // Clearing first also drops ids whose rows are no longer listed.
  ticked_.clear();
  if (ticked)
    for (ge::Ref* item : list_->getItems()) ticked_.insert(static_cast<row*>(item)->id);
  list_->reloadData();
}

void favoriteRowList::removeSelected() {
  if (ticked_.empty()) {
    KyUI::showMessageBox(AppConfig::getInstance()->getText("favorite_status1"), 2);
    return;
  }
  dicomDB* db = database();
  for (int id : ticked_) {
    if (row* r = findRow(id)) {
      if (!r->path.empty()) {
        // The error code overload keeps a missing or locked file from throwing, and the result is
        // ignored so that the remaining favourites are still processed.
        std::error_code ec;
        std::filesystem::remove(r->path, ec);
        // The thumbnail's name is the full file name with ".png" added, so "a.jpg" has
        // "a.jpg.png".
        std::filesystem::remove(r->path + ".png", ec);
      }
    }
    if (db != nullptr) db->deleteFavorite(id);
  }
  ticked_.clear();
  // Set before the request so that it is in place whenever the answer comes; the choice can only
  // be made once the remaining rows are known.
  chooseFirstWhenLoaded_ = true;
  loadFavorites();
}

int favoriteRowList::exportTo(const std::string& folder) {
  int copied = 0;
  for (int id : ticked_) {
    row* r = findRow(id);
    if (r == nullptr || (r->type != kPicture && r->type != kDicom)) continue;
    std::error_code ec;
    const std::filesystem::path source(r->path);
    // The file keeps its own name in the target folder, and one of that name already there is left
    // untouched.
    std::filesystem::copy_file(source, std::filesystem::path(folder) / source.filename(),
                               std::filesystem::copy_options::skip_existing, ec);
    if (!ec) ++copied;
  }
  return copied;
}

void favoriteRowList::exportSelected() {
  if (ticked_.empty()) {
    KyUI::showMessageBox(AppConfig::getInstance()->getText("favorite_status1"), 2);
    return;
  }
  // The folder answer may come after the panel has let go of the list, so the list holds itself
  // until then. The callback releases it for a cancelled choice too, and does so last because the
  // release may destroy the list.
  retain();
  AppConfig* config = AppConfig::getInstance();
  chooseFolder(config->getText("exportImageTitle"), config->getText("exportImageMsg"), false,
               [this](const std::string& folder) {
                 if (!folder.empty()) exportTo(folder);
                 release();
               });
}

// Reports the first capture in list order, passing over time marks and notes. With no capture or
// no callback nothing happens.
void favoriteRowList::chooseFirst() {
  for (ge::Ref* item : list_->getItems()) {
    auto* r = static_cast<row*>(item);
    if ((r->type == kPicture || r->type == kDicom) && select_) {
      select_(r->path, r->type);
      return;
    }
  }
}

// A voice note whose message is "12" reads "Voice 12 s", and a time mark at "10:30" reads "- 10:30
// -". Unknown types fall back to their time.
std::string favoriteRowList::describe(const row& r) {
  switch (r.type) {
    case kPicture: return "Picture  " + r.time;
    case kDicom: return "DICOM  " + r.time;
    case kTimeMark: return "- " + r.time + " -";
    case kTextNote: return r.message;
    case kVoiceNote: return "Voice " + r.message + " s";
    default: return r.time;
  }
}

void favoriteRowList::tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                                       const ge::Vec2& point) {
  auto* r = dynamic_cast<row*>(table->getItem(static_cast<int>(cell->getIdx())));
  if (r == nullptr) return;
  // The left end of a row is its tick.
  if (point.x < kRowHeight) {
    // With a limit of 44, a touch at x = 43 toggles the tick and one at x = 44 counts as choosing
    // the row.
    setTicked(r->id, !isTicked(r->id));
    return;
  }
  if ((r->type == kPicture || r->type == kDicom) && select_) select_(r->path, r->type);
}

ge::Size favoriteRowList::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  return ge::Size(table->getContentSize().width, kRowHeight);
}

KyUI::KyTableViewCell* favoriteRowList::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                         const ge::Size& size) {
  // Uses the cell already at this index, then a spare one, and creates a new one only when neither
  // exists.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    ge::ui::Text* text = ge::ui::Text::create("", "", 20);
    text->setAnchorPoint(ge::Vec2(0, 0.5f));
    cell->addChild(text, 0, kTextTag);
  }
  auto* text = static_cast<ge::ui::Text*>(cell->getChildByTag(kTextTag));
  auto* r = dynamic_cast<row*>(table->getItem(index));
  if (text != nullptr && r != nullptr) {
    text->setPosition(ge::Vec2(10, size.height / 2));
    // Written on every call, since a reused cell still shows the text of its former row or tick
    // state.
    text->setString((isTicked(r->id) ? "[x] " : "[ ] ") + describe(*r));
  }
  return cell;
}
