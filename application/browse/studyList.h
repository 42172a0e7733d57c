#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/2d/Layer.h"
#include "application/shell/screenLinks.h"
#include "engine/base/Vector.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlBase.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

class dicomDB;
class firstSlicePrefetch;
namespace ge {
class Scene;
}
namespace KyUI {
class KyDBDataModel;
class KyListView;
class KyNotificationData;
}  // namespace KyUI

/// The studies and series of one patient: the study table (a study row followed by the
/// rows of its series, newest study first, series by number), the protocol column of the
/// selected series and a strip of six thumbnails of the series touched last. Embedded
/// beside the patient table ("studylistpc") or in a scene of its own (tag 100).
///
/// Threads: main thread only. The thumbnail and delete jobs run on detached threads and
/// come back through notifications 2018 and 2015; the thumbnail job's busy flag is shared
/// with it, so the panel may go first.
class studyList : public ge::Layer,
                  public KyUI::KyTableViewDelegate,
                  public KyUI::UIJson,
                  public KyUI::UIControlBase,
                  public KyUI::UILocalConfig {
 public:
  /// One row: kind 0 a study, 1 a series.
  class listObject : public ge::Ref, public KyUI::UIJson {
   public:
    int kind = -1;
    std::string studyID;
    std::string studyDate;
    std::string studyIDHospital;
    std::string studyDesc;
    std::string seriesID;
    std::string seriesNumber;
    std::string seriesDateTime;
    std::string exposure;
    std::string patientID;
    int imageCount = 0;
    int columns = 0;
    int rows = 0;
    std::string institution;
    std::string seriesDesc;
    std::string modality;
    std::string path;  ///< series folder relative to the DICOM folder, as the database holds it (ending in "/")
  };
  /// One viewing protocol of the column.
  class protocalObject : public ge::Ref {
   public:
    std::string file;
    std::string title;
    std::string type;
  };

  static constexpr int kStudyLayoutTag = 100;
  static constexpr int kSeriesLayoutTag = 101;
  static constexpr int kPanelTag = 100;

  /// The links reach the DICOM send window, the cloud account and (through the account
  /// window) the home screen.
  static studyList* create(const screenLinks& links);
  static ge::Scene* createScene(int layoutMode, const screenLinks& links);
  ~studyList() override;

  bool init() override;
  void buildLayout(int layoutMode);
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void cleanup() override;

  /// Shows another patient; one asked for while a load runs is shown after it.
  void setPatient(const std::string& patientID);
  const std::string& getPatient() const { return patientId; }
  /// Shows no patient: empty rows, no pictures; the next setPatient loads its patient.
  void showNoPatient();
  void setMultiSelect(bool multi);
  bool isLoaded() const { return loaded; }
  KyUI::KyListView* getStudyTable() const { return studyTable; }
  KyUI::KyListView* getProtocolTable() const { return protocolTable; }

  // Table delegate.
  void tableCellMouseEvent(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                           const ge::Vec2& point) override;
  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  void tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);

  // Rows.
  void onStudiesLoaded(KyUI::KyDBDataModel* table);
  void insertRow(const std::string& studyID, listObject* row);
  void applySeriesRecord(KyUI::KyDBDataModel* table);

  // Protocols and the viewer.
  void refreshProtocols();
  void openSelectedSeries();
  /// Readies the opening of the series selected: makes the viewer's screen ahead while any
  /// is selected, and begins reading the first slice of the one the list would open (the one
  /// series selected and touched). Lets both go when there is nothing to open.
  void readAheadFirstSlice();
  /// The series whose first slice is read ahead, or empty.
  std::string readAheadSeries() const;

  // Thumbnails.
  void showThumbnails(const std::string& folder);
  void showSeriesThumbnails(listObject* row);
  static bool hasThumbnails(const std::string& folder);
  /// Thread body: writes up to six pictures of the series and posts 2018.
  /// The database is retained by the caller and released by the job.
  static void makeThumbnailsJob(dicomDB* db, std::shared_ptr<std::atomic<bool>> busy, const std::string& job);
  /// The memory the thumbnail job compares twice a file's size with; 0 (the default) reads
  /// the memory available.
  static void TEST_setThumbnailMemoryLimit(uint64_t bytes);

  // Actions on a series.
  void showCellMenu(const ge::Vec2& worldPoint);
  /// Asks whether to delete the series of the row, or for a study row the study with all
  /// its series; the answer names the database ID.
  void confirmDelete(int index);
  void confirmDeleteSelected();
  void sendSeries(KyUI::KyTableViewCell* cell);
  void shareSeries(KyUI::KyTableViewCell* cell);
  void uploadCloud(KyUI::KyTableViewCell* cell);
  /// Thread body: removes the series' volume cache and the series from the database, then
  /// releases the database (retained by the caller).
  static void deleteSeriesJob(dicomDB* db, const std::string& job);
  /// Starts the derived copy of the row's series (the patient's name replaced); the copy
  /// shows below its study.
  void copySeries(KyUI::KyTableViewCell* cell);
  void onCopiedSeries(KyUI::KyDBDataModel* table);

 protected:
  studyList() = default;

 private:
  void requestStudies();
  void onNewSeries(KyUI::KyNotificationData* data);
  /// Deletes what the confirmation named: a series ID, or "study:" and a study ID.
  void deleteSeries(const std::string& target);
  /// Asks the database to delete the study of the row and removes its rows.
  void deleteStudyRows(int index);
  /// The phone layout: the viewer of the series opened by a touch at the row's end, and
  /// the upload question of the upload buttons.
  void openPhoneViewer(listObject* row);
  void askUpload();
  /// The cell of the swipe menu the button sits in, or null.
  static KyUI::KyTableViewCell* swipeMenuCell(ge::Node* button);
  void hideThumbnails();
  /// Hides the strip when it shows the row's series.
  void hideThumbnailsOf(const listObject* row);
  void emptyPanel();
  listObject* rowAt(int index) const;
  listObject* rowOf(KyUI::KyTableViewCell* cell) const;
  KyUI::KyTableViewCell* cellOrTouched(KyUI::KyTableViewCell* cell) const;
  // The cell of the row the row menu was opened on, else the touched or selected one.
  KyUI::KyTableViewCell* menuCell();
  std::string seriesFolder(const listObject* row) const;
  /// What the row of the cell sends: a series its folder, a study the folder of its series
  /// (the study's own), with the title the task list shows. False when there is none.
  bool sendTarget(KyUI::KyTableViewCell* cell, std::string* folder, std::string* title) const;

  KyUI::KyListView* studyTable = nullptr;
  KyUI::KyListView* protocolTable = nullptr;
  ge::Vector<KyUI::KyNotificationData*> pendingNotices;
  bool loaded = false;
  bool needsLoad = true;
  std::string patientId;
  std::string nextPatientId;  // asked for while a load ran
  std::string thumbnailFolder;
  std::vector<std::string> thumbnailTextures;
  bool loading = false;
  std::shared_ptr<std::atomic<bool>> thumbnailsBusy = std::make_shared<std::atomic<bool>>(false);
  float protocolWidth = 140;
  float stripHeight = 140;
  float thumbnailSize = 1;
  float barHeight = 100;
  bool observing = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // false once cleaned up
  listObject* menuRow = nullptr;  // the row the row menu was opened on (retained)
  screenLinks links_;
  std::unique_ptr<firstSlicePrefetch> readAhead;  // made with the first read ahead
};
