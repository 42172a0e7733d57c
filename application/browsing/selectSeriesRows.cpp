// The picker's rows: copies of the patient list's rows, series rows of request type 1,
// their cells and the name filter.
#include <cctype>

#include "application/browsing/selectSeries.h"
#include "application/shell/AppConfig.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Text.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyListView.h"
#include "public/kyui/KyTableViewCell.h"

namespace {

// Marks the loaded record inside a cell, so that a reused cell's labels can be found again.
constexpr int kContentTag = 100;

// At most `count` characters (UTF-8 sequences are not split).
std::string firstCharacters(const std::string& text, size_t count) {
  // Each pass takes one lead byte and then its continuation bytes, those of the form 10xxxxxx.
  // With a count of 2, "aéb" gives "aé", which is three bytes.
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// A label that the record layout does not have is skipped.
void setText(ge::Node* content, const std::string& name, const std::string& text) {
  if (auto* label = dynamic_cast<ge::ui::Text*>(content->getChildByName(name))) label->setString(text);
}

// "YYYYMMDD HHMMSS" as "YYYY-MM-DD HH:MM:SS"; any other text unchanged.
std::string dateTimeText(const std::string& v) {
  // Only the length is tested, not the digits. "20240131 093005" becomes "2024-01-31 09:30:05",
  // while a time with a fraction is longer and stays as it is.
  if (v.size() != 15) return v;
  return v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2) + " " + v.substr(9, 2) + ":" +
         v.substr(11, 2) + ":" + v.substr(13, 2);
}

}  // namespace

std::string selectSeries::upperCased(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of non-ASCII names can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Makes the picker's own copies, so filtering here never touches the patient list's rows. Rows of
// either known kind are read into the same fields first.
void selectSeries::copyPatientRows(KyUI::KyListView* source, int selected) {
  for (int i = 0; i < source->getItemCount(); ++i) {
    ge::Ref* item = source->getItem(i);
    PatientFields fields;
    if (auto* own = dynamic_cast<listObject*>(item)) {
      fields = {own->ID, own->patientIDHospital, own->name, own->studyDesc, own->seriesTime};
    } else if (auto* other = dynamic_cast<patientRow*>(item)) {
      fields = other->pickerFields();
    } else {
      continue;
    }
    auto* row = new listObject();
    row->autorelease();
    row->ID = fields.ID;
    row->patientIDHospital = fields.patientIDHospital;
    row->name = fields.name;
    row->seriesTime = fields.seriesTime;
    row->studyDesc = firstCharacters(fields.studyDesc, 30);
    // The key records the row's place in the source, not in this table. With row 2 of four
    // selected, the table reads 10002, 10000, 10001, 10003.
    row->order = kRowOrderBase + i;
    if (i == selected)
      patientTable_->insertItem(0, row);
    else
      patientTable_->pushBackItem(row);
  }
}

// Replaces the series table's content with the rows of a finished request. A null result leaves
// the table as it was.
void selectSeries::onStudiesLoaded(KyUI::KyDBDataModel* table) {
  if (seriesTable_ == nullptr || table == nullptr) return;
  seriesTable_->recycleAllCells();
  for (int r = 0; r < table->getRowCount(); ++r) {
    // Values a short row lacks read as empty texts.
    if (table->getRowColumnCount(r) == 0 || table->getString(r, 0) == "study") continue;
    auto* row = new studyObject();
    row->autorelease();
    row->seriesID = table->getString(r, 0);
    row->patientID = table->getString(r, 1);
    row->dateTime = dateTimeText(table->getString(r, 2));
    row->seriesDesc = firstCharacters(table->getString(r, 3), 30);
    row->path = table->getString(r, 4);
    // atoi gives 0 for a text that is empty or not a number, so a missing count or size shows as
    // 0.
    row->imageCount = std::atoi(table->getString(r, 5).c_str());
    row->columns = std::atoi(table->getString(r, 6).c_str());
    row->rows = std::atoi(table->getString(r, 7).c_str());
    row->modality = table->getString(r, 9);
    row->seriesNumber = table->getString(r, 11);
    seriesTable_->pushBackItem(row);
  }
  seriesTable_->reloadData();
  seriesTable_->selectIndex(0);
}

// A touch has no effect of its own; "btnSelectSeries" later reads the touched cell from the table.
void selectSeries::tableCellTouched(KyUI::KyTableView*, KyUI::KyTableViewCell*, const ge::Vec2&) {}

ge::Size selectSeries::tableCellSizeForIndex(KyUI::KyTableView* table, int, ge::Ref*) {
  const bool patients = table == patientTable_;
  // The condition groups as (patients or portrait): patient rows are 75 high in either layout,
  // series rows 75 in portrait and 60 otherwise.
  const float height = patients || AppConfig::getInstance()->usesPortraitLayout() ? 75 : 60;
  return ge::Size(table->getContentSize().width, height);
}

KyUI::KyTableViewCell* selectSeries::tableCellAtIndex(KyUI::KyTableView* table, int index,
                                                      const ge::Size& size) {
  ge::Ref* item = table->getItem(index);
  // Takes the cell already at this index, then a spare one, and loads a record layout only when
  // neither exists. The two tables use different layouts, so the choice depends on the asking
  // table.
  KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
  if (cell == nullptr) cell = table->dequeueCell();
  if (cell == nullptr) {
    cell = KyUI::KyTableViewCell::create();
    ge::Node* content = ge::LayoutLoader::getInstance()->createNode(
        table == patientTable_ ? "patientFilterRecord.gsb" : "studyFilterRecord.gsb",
        AppConfig::layoutContentEncoded(), AppConfig::layoutNamesEncoded());
    if (content != nullptr) {
      content->setContentSize(size);
      ge::ui::Helper::doLayout(content);
      cell->addChild(content, 0, kContentTag);
    }
  }
  ge::Node* content = cell->getChildByTag(kContentTag);
  // A cell whose layout failed to load is returned blank, not as null.
  if (content == nullptr) return cell;
  if (auto* p = dynamic_cast<listObject*>(item)) {
    setText(content, "name", p->name);
    setText(content, "id", p->patientIDHospital);
    setText(content, "seriesDate", p->seriesTime);
    setText(content, "desc", p->studyDesc);
  } else if (auto* s = dynamic_cast<studyObject*>(item)) {
    setText(content, "id", s->seriesNumber);
    // Reads, for example, "512x512 of 120": columns, rows, then the number of images.
    setText(content, "imageDesc", std::to_string(s->columns) + "x" + std::to_string(s->rows) +
                                      " of " + std::to_string(s->imageCount));
    setText(content, "modality", s->dateTime + " " + s->modality);
    setText(content, "seriesDesc", s->seriesDesc);
  }
  return cell;
}

// Applies, changes or removes the name filter by moving rows between the table and hiddenRows_.
// The text must come in upper-cased, since only the row names are converted here. The button may
// be null, in which case just the rows change.
void selectSeries::applyFilter(ge::ui::Button* button, const std::string& text) {
  if (patientTable_ == nullptr) return;
  const bool on = !text.empty();
  if (button != nullptr) {
    const char* image = on ? "imgs/removefilter.png" : "imgs/filter.png";
    button->loadTextures(image, image, "", ge::ui::Widget::TextureResType::PLIST);
    button->setUserString(on ? "1" : "0");
  }
  // The hidden rows go back by their order keys.
  ge::Vector<ge::Ref*>& items = patientTable_->getItems();
  // Hidden rows return before the new text is tried, so each filter searches all the patients and
  // not just the last result. Each goes in front of the first row with a larger key, or at the
  // end: 10001 lands between 10000 and 10003.
  for (listObject* hidden : hiddenRows_) {
    ssize_t at = static_cast<ssize_t>(items.size());
    for (ssize_t i = 0; i < static_cast<ssize_t>(items.size()); ++i) {
      auto* row = dynamic_cast<listObject*>(items.at(i));
      if (row != nullptr && row->order > hidden->order) {
        at = i;
        break;
      }
    }
    items.insert(at, hidden);
  }
  hiddenRows_.clear();
  if (on) {
    ge::Vector<ge::Ref*> shown;
    for (ge::Ref* item : items) {
      auto* row = dynamic_cast<listObject*>(item);
      // Matches anywhere in the name: "LI" keeps "Oliver". An item that is not a listObject stays
      // visible.
      if (row != nullptr && upperCased(row->name).find(text) == std::string::npos)
        hiddenRows_.pushBack(row);
      else
        shown.pushBack(item);
    }
    items = shown;
  }
  patientTable_->reloadData();
  if (seriesTable_ != nullptr) seriesTable_->recycleAllCells();
}

void selectSeries::onFilterFieldEvent(ge::Ref* sender, KyUI::KyTextField::EventType type) {
  // Typing alone does not filter; Enter does. Enter in an empty field passes the empty text and so
  // removes the filter.
  if (type != KyUI::KyTextField::EventType::ENTER) return;
  auto* field = dynamic_cast<KyUI::KyTextField*>(sender);
  auto* button = dynamic_cast<ge::ui::Button*>(getDescendantByName("filter"));
  if (field == nullptr || button == nullptr) return;
  applyFilter(button, upperCased(field->getString()));
}
