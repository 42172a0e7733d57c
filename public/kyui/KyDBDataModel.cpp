/*
 * Collects values in current_ and moves them into rows_ when a row ends; the getters see finished
 * rows only and share one bounds check in at().
 */
#include "public/kyui/KyDBDataModel.h"

#include <cstdlib>

namespace KyUI {

void KyDBDataModel::clear() {
  rows_.clear();
  current_.clear();
}

void KyDBDataModel::addValue(const std::string& value) { current_.push_back(value); }

void KyDBDataModel::addInt(int value) { current_.push_back(std::to_string(value)); }

void KyDBDataModel::endRow() {
  rows_.push_back(std::move(current_));
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  current_.clear();
}

int KyDBDataModel::getRowColumnCount(int row) const {
  if (row < 0 || row >= getRowCount()) return 0;
  return static_cast<int>(rows_[row].size());
}

const std::string* KyDBDataModel::at(int row, int column) const {
  // A bad row has a column count of 0, so this one test rejects it too.
  if (column < 0 || column >= getRowColumnCount(row)) return nullptr;
  return &rows_[row][column];
}

std::string KyDBDataModel::getString(int row, int column) const {
  const std::string* value = at(row, column);
  return value != nullptr ? *value : std::string();
}

int KyDBDataModel::getInt(int row, int column) const {
  const std::string* value = at(row, column);
  // Text without a leading number, such as "None", reads as 0; "12mm" reads as 12.
  return value != nullptr ? std::atoi(value->c_str()) : 0;
}

float KyDBDataModel::getFloat(int row, int column) const {
  const std::string* value = at(row, column);
  return value != nullptr ? static_cast<float>(std::atof(value->c_str())) : 0.0f;
}

}  // namespace KyUI
