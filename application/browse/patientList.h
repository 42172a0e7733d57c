#pragma once
#include <cstdint>
#include <string>

#include "application/importDcm.h"
#include "engine/base/Vector.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "application/browsing/selectSeries.h"
#include "application/shell/screenLinks.h"
#include "public/kyui/UIJson.h"

namespace ge {
class Scene;
}
namespace KyUI {
class KyDBDataModel;
class KyListView;
class KyMenu;
class KyNotificationData;
}  // namespace KyUI
class dicomDB;
class importDcm;

/// The home scene: the tool bar, the title bar, the table of the patients of the study
/// database (one row per patient, newest first) and, beside it, the study list of the
/// patient touched last ("studylistpc"). Its buttons import folders, files and zip
/// archives, filter the rows by name and share, send, upload or delete patients.
///
/// Threads: main thread only. The import, unzip and delete jobs run on their own threads
/// and come back through notifications; after cleanup no notification reaches the scene.
class patientList : public KyUI::KyLayout,
                    public KyUI::KyTableViewDelegate,
                    public ge::ui::EditBoxDelegate {
 public:
  /// One patient row.
  class listObject : public ge::Ref, public KyUI::UIJson, public selectSeries::patientRow {
   public:
    std::string ID;                 ///< database ID (decimal text)
    std::string patientIDHospital;  ///< Patient ID of the files
    std::string name;
    std::string birthday;
    std::string sex;
    std::string updateTime;
    std::string studyDesc;
    std::string seriesTime;  ///< at most 19 characters
    std::string folder;      ///< the patient's folder, relative to the DICOM folder
    unsigned studyCount = 0;
    unsigned seriesCount = 0;
    unsigned imageCount = 0;
    int order = 0;  ///< smaller keys stand higher
    bool hasNewFiles = false;

    selectSeries::PatientFields pickerFields() const override;
  };

  static constexpr int kContentTag = 100;
  static constexpr int kNetworkBarTag = 9001;
  static constexpr int kImportBarTag = 9002;

  /// The links reach the DICOM, cloud and home screens; the panel hands them on to the
  /// screens it opens.
  static patientList* create(const screenLinks& links);
  /// A scene holding a new panel of the window's size, laid out in mode 1.
  static ge::Scene* createScene(const screenLinks& links);
  ~patientList() override;

  bool init() override;
  void setupLayout(int mode);
  void cleanup() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;

  // Table delegate.
  void tableCellMouseEvent(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                           const ge::Vec2& point) override;
  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  void tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;
  // Edit box delegate (the filter field "editFilterPC").
  void editBoxTextChanged(ge::ui::EditBox* box, const std::string& text) override;
  void editBoxReturn(ge::ui::EditBox* box) override;

  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  void onButtonClicked(ge::Ref* sender);
  void onMultiSelectChanged(ge::Ref* sender, int eventType);

  // Rows.
  void onPatientsLoaded(KyUI::KyDBDataModel* table);
  void updateNoDataHint();
  KyUI::KyListView* getTable() const { return patientTable; }
  /// The row shown at the index, or null.
  listObject* rowAt(int index) const;

  // Filter.
  /// Shows the rows whose name holds the text (upper-cased in place, ASCII letters only),
  /// or all rows for an empty text.
  void applyFilter(ge::Node* filterButton, std::string& text);
  void onFilterFieldEvent(ge::Ref* sender, int eventType);
  void endFilterEditing();
  const ge::Vector<listObject*>& getHiddenRows() const { return hiddenRows; }

  // Actions.
  void showCellMenu(const ge::Vec2& worldPoint);
  KyUI::KyMenu* getActionTargetMenu(bool show, const std::string& action);
  void sharePatient(KyUI::KyTableViewCell* cell);
  void sendPatient(KyUI::KyTableViewCell* cell);
  void uploadPatient(KyUI::KyTableViewCell* cell);
  /// Asks whether to delete the patient of the row; the answer names its database ID.
  void confirmDeletePatient(int index);
  void onUploadStudiesLoaded(KyUI::KyDBDataModel* table);
  /// Thread body: removes the patient's volume caches and the patient from the database,
  /// then releases the database (retained by the caller).
  static void runDeletePatient(dicomDB* db, const std::string& job);

  // Import.
  /// Imports a folder, a file or a zip archive, as the Import button does; the bar under
  /// the patient table shows the import's progress and then its report.
  void importFromPath(std::string path, bool deleteSource);
  /// Thread body: unpacks the archive "file" of the job text into its folder "path" and
  /// posts 2026 (queued) with 1 when that succeeded, else 0. It owns its copy of the job,
  /// so a scene that goes meanwhile is not touched.
  static void runUnzip(const std::string& job);
  /// The report of the running or last import (all zero before any).
  importReport lastImportReport() const;
  /// Brings the import bar up to date with the report (called every 0.1 s while an
  /// import runs).
  void updateImportBar();
  void closeImportBar();
  /// The file the imports log their refusals and reports to ("<writable>dr/import.log").
  static std::string importLogPath();
  /// The mark of the import under way ("<writable>dr/import.running"); one left at
  /// start-up is an import cut short, told in the next report.
  static std::string importJournalPath();
  /// The folder zip archives are unpacked into ("<writable>dr/tmp/unzip/").
  static std::string unzipFolder();

  // Account and status marks.
  void updateAccountButton();
  void autoLogin();
  void updateFavoriteBadge(int value);
  void showNetworkBar(bool show);

  static const char* const kStudyPanelName;  ///< "studylistpc"

 protected:
  patientList() = default;

 private:
  void showMainMenu();
  void placeActionMenu(const std::string& action, ge::Node* button, bool leftOfButton);
  void onFileSaved(const std::string& summary);
  /// 2015: studies of the patient were deleted; its row goes with the patient, else its
  /// counts are read again.
  void onPatientChanged(const std::string& patientID);
  void deletePatient(const std::string& patientID);
  /// 2026: 1 unpacked, 0 not (the text "bound" when a bound stopped it).
  void onUnzipped(int result, const std::string& why);
  void updateSendBadge(int value);
  void startWebServer();
  void onFilterButton(ge::Node* button);
  void mergeHiddenRows();
  /// After a filter: the study panel shows a patient of the rows shown.
  void showStudiesOfShownRow();
  void registerObservers();
  ge::Node* studyPanel() const;
  KyUI::KyTableViewCell* currentCell() const;
  // The cell of the row the row menu was opened on, else the current cell.
  KyUI::KyTableViewCell* menuCell();
  // The example study on the first run after installation: true when this is that run.
  bool installExample();
  static void installWebResources(const std::string& resFolder);

  KyUI::KyListView* patientTable = nullptr;
  bool firstEnter = false;
  std::string dicomFolder;
  importDcm* importer = nullptr;
  std::string unzipJob;
  bool unzipRunning = false;
  std::string resFolder;
  int rowOrderCounter = 0;
  ge::Vector<listObject*> hiddenRows;
  float listPanelWidth = 450;
  float titleBarHeight = 80;
  float toolbarWidth = 80;
  float studyAreaHeight = 0;
  int layoutMode = 0;
  float importBarHeight = 0;  // the patient table gave up this much of its foot to the bar
  std::string menuRowId;  // database ID of the row the row menu was opened on
  screenLinks links_;
};
