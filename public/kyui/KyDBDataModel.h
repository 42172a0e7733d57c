#pragma once

#include <string>
#include <vector>

namespace KyUI {

/// A table of texts: the rows of a query, each a list of column values, and one row under
/// construction. Values that were NULL in the database arrive as "None".
/// Not thread-safe: one thread fills it, then hands it over.
class KyDBDataModel {
 public:
  KyDBDataModel() = default;
  virtual ~KyDBDataModel() = default;

  /// Removes every row and empties the row under construction.
  void clear();
  /// Appends a text to the row under construction.
  void addValue(const std::string& value);
  /// Appends the number written "%i" to the row under construction.
  void addInt(int value);
  /// Appends the row under construction to the table and starts an empty one.
  void endRow();
  /// The same as endRow.
  void addRow() { endRow(); }

  int getRowCount() const { return static_cast<int>(rows_.size()); }
  /// Column count of a row; 0 out of range.
  int getRowColumnCount(int row) const;
  /// The text at (row, column); empty out of range.
  std::string getString(int row, int column) const;
  /// atoi of the text; 0 out of range.
  int getInt(int row, int column) const;
  /// The text read as a double and narrowed to float; 0 out of range.
  float getFloat(int row, int column) const;

 private:
  const std::string* at(int row, int column) const;

  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> current_;
};

}  // namespace KyUI
