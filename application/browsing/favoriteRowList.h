#pragma once
#include <functional>
#include <set>
#include <string>

#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"

class dicomDB;
namespace KyUI {
class KyDBDataModel;
class KyListView;
}  // namespace KyUI

/// The list of the favourites panels: one row per favourite of the study database
/// (request type 4, oldest first): picture and DICOM captures, time marks, text and voice
/// notes, each with a tick. Choosing a capture row reports its file path and type.
///
/// This is the favourites panels' own simple list; the viewers' capture list with its cell
/// designs per type is a later piece of work.
///
/// Main thread only.
class favoriteRowList : public KyUI::KyLayout, public KyUI::KyTableViewDelegate {
 public:
  enum Type { kPicture = 1, kDicom = 2, kTimeMark = 3, kTextNote = 5, kVoiceNote = 6 };
  /// One favourite.
  class row : public ge::Ref {
   public:
    int id = 0;
    int type = 0;
    std::string message;  ///< note text, or the voice note's seconds
    std::string path;     ///< full path of the file (captures and voice notes)
    std::string time;
    float scale = 1;
  };
  using SelectCallback = std::function<void(const std::string& path, int type)>;

  static favoriteRowList* create();
  bool init() override;
  void cleanup() override;
  void setContentSize(const ge::Size& size) override;

  /// Empties the list and asks the study database for the favourites.
  void loadFavorites();
  void reload() { loadFavorites(); }
  void setSelectCallback(SelectCallback callback) { select_ = std::move(callback); }
  /// Appends a capture that was just stored.
  void addImageRow(const std::string& path, int id, float scale);
  void addDicomRow(const std::string& path, int id, float scale);

  void setTicked(int id, bool ticked);
  bool isTicked(int id) const { return ticked_.count(id) != 0; }
  void selectAll(bool ticked);
  /// Deletes the ticked favourites (rows, their files and ".png" thumbnails), reloads
  /// and opens the first remaining capture. Nothing ticked: the "favorite_status1" text.
  void removeSelected();
  /// Copies the ticked picture and DICOM files into a folder the user picks. Nothing
  /// ticked: the "favorite_status1" text.
  void exportSelected();
  /// Copies the ticked capture files into the folder; the number copied.
  int exportTo(const std::string& folder);

  KyUI::KyListView* getList() const { return list_; }
  /// The row of a favourite id, or null.
  row* findRow(int id) const;
  /// The row's text as its cell shows it.
  static std::string describe(const row& r);

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

 protected:
  favoriteRowList() = default;

 private:
  /// The data service's study database, retained from the first use until cleanup.
  dicomDB* database();
  void onFavoritesLoaded(KyUI::KyDBDataModel* table);
  void addRow(int type, const std::string& path, int id, float scale);
  void chooseFirst();

  KyUI::KyListView* list_ = nullptr;
  SelectCallback select_;
  std::set<int> ticked_;
  bool chooseFirstWhenLoaded_ = false;
  dicomDB* db_ = nullptr;
};
