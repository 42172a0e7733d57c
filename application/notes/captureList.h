#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/math/Rect.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIJson.h"

class dicomDB;
namespace ge {
class Sprite;
}
namespace KyUI {
class KyDBDataModel;
class KyListView;
class KyNotificationData;
}  // namespace KyUI
struct captureThumbnailQueue;

/// The history of all favourites, shown like a chat: picture and DICOM captures, typed and
/// voice notes and time marks, oldest at the top. Loads the favourites from the study
/// database, appends those that arrive while it is open, deletes rows with their files,
/// exports ticked captures to a folder, plays voice notes and hands a touched capture to
/// its owner.
///
/// The display tidy (no two time marks in a row, no trailing mark, a placeholder when
/// empty) only changes what is shown: database rows are deleted only by the user.
///
/// Threads: main thread, except the thumbnail worker: one thread per list that makes the
/// missing ".png" of each DICOM capture once (one queued job per favourite id), touching no
/// member of the list, and reports each thumbnail by 2035 scoped to the list.
class captureList : public KyUI::KyLayout, public KyUI::KyTableViewDelegate {
 public:
  enum Kind { kJpeg = 1, kDicom = 2, kTimeMark = 3, kPlaceholder = 4, kTextNote = 5, kVoiceNote = 6 };
  static constexpr int kThumbnailReady = 2035;

  /// One row.
  class listObject : public ge::Ref, public KyUI::UIJson {
   public:
    std::string image;
    std::string updateTime;
    int type = 0;
    int id = 0;
    std::string icon;
    std::string message;
    float scale = 1.0f;
    ge::Size cellSize;
    ge::Size textSize;
    bool checked = false;
    ge::Rect voiceRect;
  };
  using SelectCallback = std::function<void(std::string path, int type)>;

  static captureList* create();
  ~captureList() override;
  bool init() override;
  void cleanup() override;
  void onEnterTransitionDidFinish() override;

  /// Builds the list view (first call), loads the favourites and registers the observers.
  void setupList();
  void loadFavorites() { setupList(); }
  void setSelectCallback(SelectCallback callback) { selectCallback_ = std::move(callback); }
  void addImageCapture(const std::string& path, int id, float scale);
  void addDicomCapture(const std::string& path, int id, float scale);
  void addImageRow(const std::string& path, int id, float scale) { addImageCapture(path, id, scale); }
  void addDicomRow(const std::string& path, int id, float scale) { addDicomCapture(path, id, scale); }
  void refresh();
  void reload() { refresh(); }
  void setAllChecked(bool value);
  void selectAll(bool value) { setAllChecked(value); }
  void exportChecked();
  void exportSelected() { exportChecked(); }
  /// Copies the ticked captures' files into the folder; the number copied.
  int exportCheckedTo(const std::string& folder);
  void deleteChecked();
  void removeSelected() { deleteChecked(); }
  void deleteItem(int id);
  void select(listObject* row);
  void openRow(listObject* row) { select(row); }

  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  void onFavorites(KyUI::KyDBDataModel* table);

  // Cells (captureListCells.cpp).
  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;
  void tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) override;
  void tableCellWillRecycle(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell) override;
  void onCheckBox(ge::Ref* sender, int event);
  void onDeleteButton(ge::Ref* sender);
  void updateVoiceIcon(float delta);

  /// The thumbnail file of a DICOM capture: its path with the last three characters "png".
  static std::string thumbnailPath(const std::string& image);
  /// The bubble width of a voice note of that many seconds.
  static float voiceBubbleWidth(double seconds);
  /// Makes a thumbnail from {"file", "id"}; true when written (any thread).
  static bool makeThumbnail(const std::string& json, int scopeId);

  KyUI::KyListView* getListView() const { return listView_; }
  listObject* rowAt(int index) const;
  int rowCount() const;
  ge::Sprite* getPlayingIcon() const { return playingIcon_; }
  /// Thumbnail jobs queued so far (each favourite id once).
  int thumbnailJobsQueued() const;
  const ge::Size& getTimeTextSize() const { return timeTextSize_; }

 protected:
  captureList() = default;

 private:
  dicomDB* database();
  void appendRow(int type, const std::string& image, const std::string& message, int id, float scale);
  /// keepTrailingMark: a time mark just appended waits for the note posted after it.
  void tidyRows(bool keepTrailingMark = false);
  void removeCaptureFiles(listObject* row);
  void stopVoiceIcon();

  KyUI::KyListView* listView_ = nullptr;
  SelectCallback selectCallback_;
  bool pendingScroll_ = false;
  ge::Sprite* playingIcon_ = nullptr;  // retained while set
  int playDuration_ = 0;
  KyUI::KyTimeOfDay playStart_;
  int minRowHeight_ = 40;
  int landscapePictureHeight_ = 80;
  int portraitPictureHeight_ = 160;
  int topMargin_ = 10;
  int rightMargin_ = 3;
  int checkColumnWidth_ = 30;
  int smallFontSize_ = 12;
  int textFontSize_ = 15;
  int rowWidth_ = 0;
  ge::Size timeTextSize_;
  dicomDB* db_ = nullptr;
  KyUI::UIControlGenerater loader_;
  std::shared_ptr<captureThumbnailQueue> thumbnails_;
};
