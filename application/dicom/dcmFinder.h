#pragma once
#include <map>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/KyThreadSafeDestroy.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIJson.h"
#include "public/kyui/UILocalConfig.h"

namespace ge {
class Scene;
}
namespace KyUI {
class KyListView;
class KyNotificationData;
}  // namespace KyUI
struct dcmFindStudyRecord;
struct dcmFindSeriesRecord;

/// The query screen: the node fields (address, port, called title, remembered between
/// runs), a patient name and the list of the studies the node answers, each followed by
/// its series with a download button. Queries and retrieves go through the data service;
/// the screen follows its notifications 2009/2010 (results) and 2004-2006 (retrieves).
///
/// A search carries its node: the series queries and downloads of a study row go to the
/// node that answered it, whatever the fields hold later. Each search tags its queries;
/// answers of an earlier search are dropped.
///
/// A download is done when its images are in the study database: the files a retrieve
/// wrote (2027) are followed through the import (importMessage::kFileDone), and a file that
/// could not be saved turns the row to retry.
///
/// Threads: main thread only. After cleanup no notification reaches the screen.
class dcmFinder : public ge::Node,
                  public KyUI::KyTableViewDelegate,
                  public KyUI::UIJson,
                  public KyUI::UIControlGenerater,
                  public KyUI::KyThreadSafeDestroy,
                  public KyUI::UILocalConfig {
 public:
  /// The queried node.
  struct Node {
    std::string ip, port, title;
  };
  /// One row: a study, or a series beneath its study.
  class listObject : public ge::Ref {
   public:
    bool isStudy = true;
    std::string studyDateTime, institution, studyDescription, patientName, patientID, birthDate, sex,
        studyUID, studyID;
    std::string seriesDateTime, modality, seriesDescription, seriesUID, seriesNumber, instances;
    float progress = 0;
    int state = kNotDownloaded;
    Node node;
    /// The files of its last retrieve still being saved: path -> -1 waiting, 1 saved.
    std::map<std::string, int> saving;
  };
  enum State { kDownloading = 0, kNotDownloaded = 1, kFailed = 2, kDone = 3 };
  static constexpr int kSeriesTag = 100;
  static constexpr int kStudyTag = 200;

  static dcmFinder* create();
  static ge::Scene* createScene();
  static ge::Node* createWindow();

  bool init() override;
  void cleanup() override;
  ~dcmFinder() override;
  void setupLayout(int mode);
  void onButton(ge::Ref* sender);
  void onNotification(int messageId, KyUI::KyNotificationData* data);
  void search();
  void download(listObject* row);

  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  KyUI::KyListView* getList() const { return list_; }
  /// The folder retrieves go to ("<writable>dr/tmp/dicomdown/").
  static std::string downloadFolder();

 private:
  dcmFinder() = default;
  void onStudy(const dcmFindStudyRecord& record);
  void onSeries(const dcmFindSeriesRecord& record);
  listObject* seriesRow(const std::string& seriesUID) const;
  void onRetrieveEnded(const std::string& seriesUID, bool succeeded);
  void onFileSaved(const std::string& path, bool saved);
  void refresh(listObject* row);

  KyUI::KyListView* list_ = nullptr;
  ge::Node* layout_ = nullptr;
  Node searchNode_;
  std::string searchTag_;  // the reserved text of the current search's queries
  // The files written by the retrieve under way (the retrieve role serves one request at a
  // time, so they belong to the next one that ends), with the saves told before its end.
  std::vector<std::string> retrieved_;
  std::map<std::string, int> savedEarly_;
};
