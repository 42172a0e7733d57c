#pragma once
#include <string>

#include "engine/base/Vector.h"
#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/KyTextField.h"
#include "public/kyui/UIJson.h"

namespace ge {
class Scene;
namespace ui {
class Button;
}
}  // namespace ge
class dicomDB;
namespace KyUI {
class KyDBDataModel;
class KyListView;
class KyNotificationData;
class KyResponseWindow;
}  // namespace KyUI

/// The series picker of the image viewers: the series of the patient selected in the
/// patient list (first view), or all patients with a name filter ("goBack"), from which
/// another patient's series are reached. "btnSelectSeries" on a series posts 2048 with the
/// series folder (relative to the DICOM folder) to the viewer that opened the picker, and
/// closes it.
///
/// On entry it posts 2046; the patient list answers 2047 to the panel with its patient
/// table as the data's object. The rows of that table are patient rows (patientRow, which
/// the patient list's rows implement); rows of other kinds are left out. The series come
/// from the study database's request type 1.
///
/// The name filter is a KyUI text field ("editFilter") on this platform; an edit box named
/// "editFilterPC" is served as well (Return applies its text, and a click on the clearing
/// filter button less than 100 ms after that Return is ignored).
///
/// Main thread only.
class selectSeries : public KyUI::KyLayout,
                     public KyUI::KyTableViewDelegate,
                     public ge::ui::EditBoxDelegate {
 public:
  static constexpr int kAskPatients = 2046;
  static constexpr int kPatients = 2047;
  static constexpr int kSeriesChosen = 2048;
  static constexpr int kRowOrderBase = 10000;

  /// One patient row.
  class listObject : public ge::Ref, public KyUI::UIJson {
   public:
    std::string ID, patientIDHospital, name, studyDesc, seriesTime;
    int order = 0;
  };
  /// One series row, from a series row of request type 1.
  class studyObject : public ge::Ref, public KyUI::UIJson {
   public:
    std::string seriesID, seriesNumber, dateTime, patientID;
    int imageCount = 0, columns = 0, rows = 0;
    std::string seriesDesc, modality;
    std::string path;  ///< relative to the DICOM folder, ending with "/": the answer
  };
  /// What the picker reads of a patient list row.
  struct PatientFields {
    std::string ID, patientIDHospital, name, studyDesc, seriesTime;
  };
  /// A row of the patient list's table as the picker reads it (main thread only).
  class patientRow {
   public:
    virtual ~patientRow() = default;
    virtual PatientFields pickerFields() const = 0;
  };

  /// A modal window (500 x 700 panel hanging from its top edge, centred) holding a new
  /// picker; the opener adds it to its scene. Escape closes it. Null on failure.
  static KyUI::KyResponseWindow* createWindow(ge::Node* requester);
  /// A scene of its own filled by a new picker; the opener pushes it.
  static ge::Scene* createScene(ge::Node* requester);

  bool init() override;
  void cleanup() override;
  void onEnterTransitionDidFinish() override;
  /// Escape: closes as closePanel does.
  bool close() override;
  /// Loads "selectSeries.gsb" into the panel's size and builds the tables and the filter.
  void setupLayout(bool sceneMode);

  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  void onButtonClicked(ge::Ref* sender);
  void closePanel();

  /// Copies the rows of the patient list's table, its selected row first.
  void copyPatientRows(KyUI::KyListView* source, int selected);
  void onStudiesLoaded(KyUI::KyDBDataModel* table);
  /// A non-empty (upper-cased) text hides the patient rows whose upper-cased name does not
  /// hold it; the empty text shows them all. Both empty the series table.
  void applyFilter(ge::ui::Button* button, const std::string& text);
  void onFilterFieldEvent(ge::Ref* sender, KyUI::KyTextField::EventType type);
  /// Return in "editFilterPC": applies its text with the "filter" button and keeps the time
  /// in milliseconds as the box's user string.
  void editBoxReturn(ge::ui::EditBox* editBox) override;
  /// A copy upper-cased byte by byte (ASCII letters only).
  static std::string upperCased(std::string text);

  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  KyUI::KyListView* getPatientTable() const { return patientTable_; }
  KyUI::KyListView* getSeriesTable() const { return seriesTable_; }
  const ge::Vector<listObject*>& getHiddenRows() const { return hiddenRows_; }
  ge::Node* getRequester() const { return requester_; }

 protected:
  selectSeries() = default;

 private:
  void requestStudies(const std::string& patientID);
  void showPatients(bool show);

  KyUI::KyListView* patientTable_ = nullptr;
  KyUI::KyListView* seriesTable_ = nullptr;
  bool firstEnter_ = true;
  ge::Vector<listObject*> hiddenRows_;
  bool sceneMode_ = false;
  ge::Node* requester_ = nullptr;  // not retained; only its id scopes the answer
  dicomDB* db_ = nullptr;          // retained from the first request until cleanup
};
