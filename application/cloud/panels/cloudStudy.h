#pragma once

#include <string>

#include "application/shell/screenLinks.h"
#include "public/kyui/KyLayout.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIJson.h"

namespace KyUI {
class KyListView;
class KyNotificationData;
class UIHttpResponse;
}  // namespace KyUI
namespace ge {
class Scene;
}

/// The studies and series one patient keeps in the cloud account: a study row, then its
/// series rows by series number. From a series row the user downloads, retries, removes or
/// shares it; downloads follow the cloud service's messages.
///
/// Main thread only.
class cloudStudy : public KyUI::KyLayout, public KyUI::KyTableViewDelegate {
 public:
  /// One row; kind 0 study, 1 series (fields as the cloud database's studies table).
  class listObject : public ge::Ref, public KyUI::UIJson {
   public:
    int kind = 0;
    std::string studyId, studyDateTime, studyIDHospital, studyDesc, studyUID;
    std::string seriesId, seriesIDHospital, seriesDateTime, seriesDesc, imageDesc,
        protocalDesc, seriesUID, localFolder, hospital, modality, url, size;
    int commandIndex = 0;
    std::string statusText;
    float progress = 0.0f;
    /// 0 only in the cloud, 1 downloaded, 2 downloading, 3 download failed
    int status = 0;
    bool removing = false;  ///< its removal from the cloud is under way
  };

  /// The links go on to the viewer it opens.
  static cloudStudy* create(const screenLinks& links);
  /// A scene holding a panel (tag 100) of the window's size.
  static ge::Scene* createScene(const screenLinks& links);

  void setPatient(const std::string& userId, int patientId, const std::string& title);
  void setupUI();
  bool init() override;
  void cleanup() override;
  void onEnterTransitionDidFinish() override;

  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;
  void tableCellTouched(KyUI::KyTableView* table, KyUI::KyTableViewCell* cell,
                        const ge::Vec2& point) override;
  void onHttpResponse(KyUI::UIHttpResponse* response) override;
  void onButton(ge::Ref* sender);
  void onNotification(ge::Ref* sender, int messageId, KyUI::KyNotificationData* data);
  /// Inserts a row under the study of that id (a study row only once).
  void insertRow(const std::string& studyId, listObject* row);
  /// Queues the removal of a series row from the cloud; the row (and its study row when it
  /// was the study's last) leaves when the removal has succeeded.
  void removeSeriesAt(int index);

  KyUI::KyListView* getListView() const { return listView_; }
  /// The folder of a downloaded series in the DICOM store (its UIDs hashed as the importer
  /// names them); empty before the store is known.
  std::string localSeriesFolder(const listObject& row) const;
  /// The last share link made (empty before the first).
  const std::string& getShareLink() const { return shareLink_; }

  static constexpr int kPanelTag = 100;

 protected:
  explicit cloudStudy(const screenLinks& links) : links_(links) {}
  ~cloudStudy() override;

 private:
  screenLinks links_;
  // The row of the touched or selected cell; null without one.
  listObject* selectedRow() const;
  // The download of a series row (or its retry); false when the flow is too small.
  bool startDownload(listObject* row, int index);
  void closePanel();
  void confirmRemoval(listObject* row);
  // Removes a series row, its study row when it was the last, and the panel when empty.
  void dropSeriesAt(int index);
  void onRemoved(int messageId, const std::string& record);

  KyUI::KyListView* listView_ = nullptr;
  bool firstEnter_ = true;
  int patientId_ = 0;
  std::string title_;
  std::string userId_;
  std::string shareLink_;
};
