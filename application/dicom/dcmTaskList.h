#pragma once
#include <string>

#include "engine/2d/Node.h"
#include "public/kyui/KyTableViewDelegate.h"
#include "public/kyui/UIControlBase.h"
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
class dcmTask;

/// The list of the data service's DICOM transfers: its storage tasks, then its retrieve
/// tasks, each row with the node, what moves and the state with its percentage. A row can
/// be deleted from its swipe menu (not while it runs) and a failed transfer retried; a
/// failed storage task says why. Rows follow the send (2011-2013) and retrieve (2004,
/// 2006) notifications.
///
/// Threads: main thread only; the task records are changed only there. After exit no
/// notification reaches the panel.
class dcmTaskList : public ge::Node,
                    public KyUI::KyTableViewDelegate,
                    public KyUI::UIJson,
                    public KyUI::UIControlGenerater,
                    public KyUI::UIControlBase,
                    public KyUI::UILocalConfig {
 public:
  static constexpr int kNoTasksTag = 300;

  static dcmTaskList* create();
  /// A scene holding the frame and the panel (portrait layout).
  static ge::Scene* createScene();
  /// A modal window holding the panel.
  static ge::Node* createWindow();

  bool init() override;
  bool close() override;
  void onExit() override;
  /// Fills the list from the data service and starts following the transfers.
  void buildList();
  void onButton(ge::Ref* sender);
  void onNotification(int messageId, KyUI::KyNotificationData* data);

  void tableCellLeftMenu(KyUI::KyTableView* table, KyUI::KyTableViewMenu* menu) override;
  ge::Size tableCellSizeForIndex(KyUI::KyTableView* table, int index, ge::Ref* item) override;
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override;

  KyUI::KyListView* getList() const { return list_; }
  /// The row texts "ip", "path", "ratio" and "reason" of a task and whether "ratio", the
  /// retry button and "reason" (why a storage task failed) show.
  struct RowView {
    std::string ip, path, ratio, reason;
    bool ratioShown = false, retryShown = false, reasonShown = false;
  };
  static RowView viewOf(const dcmTask& task);

 private:
  dcmTaskList() = default;
  void refresh(dcmTask* task);
  dcmTask* findRetrieve(const std::string& key) const;
  dcmTask* findSend(int id) const;

  KyUI::KyListView* list_ = nullptr;
  ge::Node* layout_ = nullptr;
};
