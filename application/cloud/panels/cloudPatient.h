#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "application/shell/screenLinks.h"
#include "engine/base/Vector.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIJson.h"

namespace KyUI {
class KyDBDataModel;
class KyListView;
class UIHttpResponse;
class KyResponseWindow;
class KyNotificationData;
}  // namespace KyUI
namespace ge {
class Scene;
namespace ui {
class Button;
}
}  // namespace ge

/// The cloud patient panel: one row per patient of the logged-in account's cloud database
/// and, above them, one row per upload or download the cloud service still holds. It reads
/// the service's lists, asks it for database requests and follows its notifications.
///
/// Main thread only.
class cloudPatient : public KyUI::KyLayout,
                     public KyUI::KyTableViewDelegate,
                     public ge::ui::EditBoxDelegate {
 public:
  /// One row of the list.
  class listObject : public ge::Ref, public KyUI::UIJson {
   public:
    std::string id, name, birthday, sex, seriesDate, desc;
    std::string result;  ///< downloads: the import text, then the study to open
    std::string url;     ///< downloads: the object key
    int commandIndex = -1;  ///< -1 on patient rows
    int patientId = 0;      ///< cloud database id; 0 on command rows
    std::string statusText;
    float progress = 0.0f;
    /// 0 patient; 1 upload to re-queue; 2 download to re-queue; 3 download done; 4 running
    int status = 0;
    int order = 0;  ///< sort key when the filter merges rows back
  };

  /// The links serve the account page it opens signed out (its data-folder chooser).
  static cloudPatient* create(const screenLinks& links);
  /// A scene holding a panel (tag 123) of the window's size.
  static ge::Scene* createScene(const screenLinks& links);
  /// A modal window holding a panel (tag 123) of the window's size, at most 900 x 600.
  static KyUI::KyResponseWindow* createWindow(const screenLinks& links);

  bool init() override;
  void cleanup() override;
  void onEnterTransitionDidFinish() override;

  void setupUI();
  /// Reloads the list when the logged-in account changed (or always after a 2067).
  void refresh();
  void resetPanel();
  /// Keeps the rows whose name holds the text (any case); an empty text shows all again.
  void applyFilter(ge::ui::Button* filter, const std::string& text);

  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;
  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  void onHttpResponse(KyUI::UIHttpResponse* response) override;
  void editBoxReturn(ge::ui::EditBox* editBox) override;
  void onFilterTextEvent(ge::Ref* sender, int eventType);

  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  KyUI::KyListView* getListView() const { return listView_; }
  /// The last share link made from a patient's series (empty before the first).
  const std::string& getShareLink() const { return shareLink_; }
  const ge::Vector<ge::Ref*>& getHiddenRows() const { return hiddenRows_; }

  /// "1024 KB", "1.0 MB", "1.0 GB": an allowance in KB.
  static std::string allowanceText(int64_t kilobytes);
  /// " (1024 Byte)", " (1.00 KB)", " (1.00 MB)", " (1.00 GB)": an object size in bytes.
  static std::string objectSizeText(int64_t bytes);
  /// The text with its letters upper-cased, ASCII and the common two-byte UTF-8 scripts
  /// (Latin-1, Latin Extended-A, Greek, Cyrillic); other bytes stay.
  static std::string foldCase(const std::string& text);
  /// "YYYY-MM-DD hh:mm:ss" for 14 digits of date and time; anything else unchanged.
  static std::string formatDateTime(const std::string& dateTime);
  /// A share link of (object key, size in bytes) items: base + "/l.php?" + encoded list.
  static std::string makeShareLink(const std::string& base,
                                   const std::vector<std::pair<std::string, int64_t>>& items);
  /// The items of a share link of the web service at `base` (anything else gives none):
  /// object keys of digits, "_", digits with a positive decimal size; others are skipped.
  static std::vector<std::pair<std::string, int64_t>> readShareLink(const std::string& link,
                                                                    const std::string& base);

  static constexpr int kPanelTag = 123;

 protected:
  cloudPatient() = default;
  ~cloudPatient() override;

 private:
  listObject* newRow();
  // A named wait spinner over the panel, made on first use.
  void showWait(const std::string& name, const ge::Vec2& position);
  // Shows the spinner at the node unless it exists (among the children, or anywhere).
  bool startWait(const std::string& name, ge::Node* at, bool anywhere);
  void removeWait(const std::string& name);
  listObject* touchedRow() const;
  int leadingCommandRows() const;
  // The patient row of that id, listed or set aside by the filter; null when none.
  listObject* patientRow(int patientId) const;
  void removePatientRow(int patientId);
  // Hides "No cloud data." once rows have come (a sync's answer, an upload, a pasted link).
  void rowsArrived();
  void addPastedLink(const std::string& link);
  void addPatients(const KyUI::KyDBDataModel* model);
  void onStudies(const std::string& request, const KyUI::KyDBDataModel* model);
  void onCommand(int messageId, KyUI::KyNotificationData* data);
  void onUploadFinished(listObject* command, int index, int localPatientId);
  // The end of one series' removal: the patient's row leaves after the last one.
  void onRemoved(int messageId, const std::string& record);
  // Asks before removing the patient of the row from the cloud.
  void confirmRemoval(listObject* row, ge::ui::Button* button);
  void openViewer(const std::string& study);
  // The cloud study panel of a patient row, over this panel (desktop) or as a scene.
  void openStudies(const listObject* row);

  KyUI::KyListView* listView_ = nullptr;
  ge::Vector<ge::Ref*> hiddenRows_;
  int topOrder_ = 1000000;
  // Orders run from the top of the list down, so that rows set aside by the filter go
  // back where they were: command rows count down from 1000000 as they are put on top,
  // patient rows from 2000000 as each is put above the earlier ones.
  int bottomOrder_ = 2000000;
  bool firstEnter_ = true;
  screenLinks links_;
  std::string userId_;
  float topMargin_ = 0.0f;
  bool reloadRequested_ = false;
  std::string shareLink_;
  // Series removals still running, by patient id.
  std::map<int, int> pendingRemovals_;
};
