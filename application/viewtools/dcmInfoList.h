#pragma once
#include <functional>
#include <memory>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlGenerater.h"
#include "public/kyui/UIJson.h"

namespace KyUI {
class KyListView;
class KyResponseWindow;
}  // namespace KyUI

/// The DICOM tag list: every element of one file as rows (tag, attribute, value), listed on
/// a worker thread, known elements first and elements the dictionary does not know last.
/// Shown in a modal window (createWindow) or as a scene (createScene); the panel is the
/// descendant "dcmInfo", and its file is set before it enters the scene.
///
/// Threads: the panel lives on the main thread. The listing runs on a worker that owns its
/// rows and a cancel flag (a job shared with the panel); closing the panel cancels the job
/// and never waits for the worker, and the job's completion fills only a panel that is
/// still there. Values are converted by the file's own character set; where it cannot
/// be, they go through the name-conversion hook for a Chinese interface only.
class dcmInfoList : public ge::Node,
                    public KyUI::KyTableViewDelegate,
                    public KyUI::UIJson,
                    public KyUI::UIControlGenerater {
 public:
  /// One table row.
  class listObject : public ge::Ref {
   public:
    std::string tag;
    std::string attribute;  ///< at most 20 characters
    std::string value;
  };

  static KyUI::KyResponseWindow* createWindow();
  static ge::Scene* createScene();
  /// Autoreleased; null when init fails.
  static dcmInfoList* create();

  ~dcmInfoList() override;
  bool init() override;
  void cleanup() override;
  void onEnterTransitionDidFinish() override;

  /// The file to list; before the panel enters the scene.
  void setFile(const std::string& path) { path_ = path; }
  const std::string& getFile() const { return path_; }
  /// Creates the table inside the frame and wires "btn_back".
  void buildTable();
  KyUI::KyListView* getList() const { return list_; }
  void onButton(ge::Ref* sender);

  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  /// Listings still running or waiting for their completion (any panel).
  static int pendingListings();
  /// Runs on the worker before it opens the file (tests hold a listing with it); empty
  /// for none.
  static void TEST_setWorkerHook(std::function<void()> hook);

  struct Job;

 protected:
  dcmInfoList() = default;

 private:
  void fillList(Job& job);

  KyUI::KyListView* list_ = nullptr;  // child of the frame
  bool needsLoading_ = true;
  std::string path_;
  std::shared_ptr<Job> job_;
};
